// What the test drivers share: the terminal's start-up in its data directory, the JSON text of
// their output and the check that a flow's end left no card data.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "core/filemng.h"
#include "core/state.h"
#include "core/termconfig.h"
#include "device/vqdes.h"
#include "mapp/startup.h"
#include "mcore/filemng.h"
#include "mdevice/vqprinter.h"
#include "mui/cardtrack.h"
#include "syscore/termroot.h"

// Works in the terminal's data directory ("/data" under the root) and loads the configuration,
// the serials and the keys as the start-up does, advices on or off by the acquirer id: false when
// the directory is not there.
inline bool drv_open_terminal() {
    const std::string data = term::map_path("/data");
    if (data.empty() || chdir(data.c_str()) != 0) return false;
    TermConfig_Load();
    Startup_SetFlagShaparak();
    fileMng_ReadTrnSerial(_TransSerial);
    fileMng_ReadConfigTrnSerial(_ConfigSerialNo);
    LoadKeys();
    return true;
}

// Opens the printer as the start-up does: the printer, the receipt font ("./res/font/kibtahoma.ttf"
// of the data directory, which the fixture lays down with the root's fonts) and a first page.
// Without the font no receipt text prints and each receipt counts as not printed: said on stderr.
inline void drv_open_printer() {
    DevPrinter_Open();
    if (DevPrinter_OpenFont("kibtahoma.ttf") != 0) fprintf(stderr, "driver: the receipt font did not load\n");
    VqPrnInit();
}

// Quotes and backslashes escaped, control and non-ASCII bytes as \u00XX.
inline std::string json_text(const std::string &s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x80) {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o + "\"";
}

// True when nothing of the card is left: the tracks, the PAN text, the phone-token text and the
// phone-token record all zero (what CardData_Wipe leaves). The drivers print it as "cards_wiped".
inline bool drv_cards_wiped() {
    auto zero = [](const void *p, size_t n) {
        const unsigned char *b = static_cast<const unsigned char *>(p);
        return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
    };
    return zero(Track1, sizeof Track1) && zero(Track2, sizeof Track2) && zero(Track3, sizeof Track3) &&
           zero(PANlen, sizeof PANlen) && zero(NFC_Buff, sizeof NFC_Buff) && zero(&NFC_Tag, sizeof NFC_Tag);
}
