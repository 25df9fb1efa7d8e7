// The remote update's two reports to the switch: the schedule received ("100100") and the result
// ("100101"), each with the update identifier in field 48.
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "host/iso8583.h"
#include "mhost/agent.h"
#include "mhost/comms.h"
#include "mhost/tmsupdate.h"
#include "mhost/trnmng.h"
#include "mui/idle.h"
#include "agent_step.h"

namespace {

// One report while its pending byte is 1: 1 when the switch answered it (a MAC-checked answer,
// whatever its field 39), which clears the pending byte and its attempt count.
int report(uint8_t &pending, uint8_t &attempts, const char *proc, const agentstep::Screen &screen) {
    if (pending != 1) return 0;
    int sent = 0;
    if (Agent_Connect() == 0) {
        const std::string id(sTmsData.updateKind, 2);
        if (agentstep::exchange(proc, screen, id.substr(0, strnlen(id.c_str(), 2))) == 0 && msg1.macVerified) {
            sent = 1;
        }
        ISO_FreeMem(&msg1);
    } else {
        COMMS_Disconnect();
    }
    if (sent) {
        pending = 0;
        attempts = 0;
        fileMng_UpdateTmsData(&sTmsData);
    }
    FN_Show_App_Idle(nullptr);
    return sent;
}

}  // namespace

extern "C" int SendTMSReciveInformation(void) {
    return report(sTmsData.confirmPending, sTmsData.byte52, "100100", {"Update confirmation", "تاييد بروزرساني"});
}

extern "C" int SendTMSResult(void) {
    return report(sTmsData.resultPending, sTmsData.byte53, "100101", {"Synchronization", "همگام سازي"});
}
