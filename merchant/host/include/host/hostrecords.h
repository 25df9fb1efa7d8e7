// Byte views of the stored records that the codec reads and writes at their fixed offsets, and
// the link rule for the 2-byte length prefix.
#pragma once

#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/calendar.h"
#include "mcore/textops.h"
#include "mdevice/vqtime.h"
#include "mhost/comms.h"
#include "mcore/appstate.h"

template <class T>
inline unsigned char *rec(T &r) {
    return reinterpret_cast<unsigned char *>(&r);
}
template <class T>
inline const unsigned char *rec(const T &r) {
    return reinterpret_cast<const unsigned char *>(&r);
}

// TerminalConfig byte 584 is the connection type, byte 709 the switch profile.
inline unsigned char switch_profile() { return rec(*_TermConfig)[709]; }

// LAN, GPRS, Wi-Fi and Wi-Fi with GPRS, or the LAN-with-dial-up type while it runs on LAN.
inline bool lan_prefix() {
    unsigned char type = rec(*_TermConfig)[584];
    return type == 1 || type == 5 || type == 6 || type == 7 || CurrentConnectionType == 1;
}
