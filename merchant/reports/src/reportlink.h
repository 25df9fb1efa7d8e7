// The report flows' one exchange with the switch: keys and card swipes off, a fresh link, the
// answer in msg1, the link closed again.
#pragma once

#include <string.h>

#include "host/iso8583.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/trnmng.h"
#include "mui/events.h"

namespace reportlink {

// One exchange of a ready request; the answer in msg1. 0 answered.
inline int exchange(IsoMessage &req) {
    UnRegisterEvent(0);
    UnRegisterEvent(1);
    CalltoCenter();
    ISO_FreeMem(&msg1);
    memset(&msg1, 0, sizeof msg1);
    TrnMngOptions o;
    memset(&o, 0, sizeof o);
    const int r = trnMng_doTransaction(&req, &msg1, &o);
    COMMS_Disconnect();
    return r;
}

}  // namespace reportlink
