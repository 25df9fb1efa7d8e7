// The deletion of the journals: behind the merchant password and a confirmation, after the
// switch's approval (without asking it under switch profile 2), the transaction journal and
// (except under profile 2) the charge-wallet journal go with their side files.
#include <string.h>

#include <string>

#include "core/redo.h"
#include "core/roller.h"
#include "core/termconfig.h"
#include "device/vqfile.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/trnmng.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "reports/journal.h"
#include "reports/settlement.h"
#include "reportlink.h"
#include "reporttext.h"
#include "settings/password.h"

using namespace reporttext;

namespace {

constexpr char kChargeJournal[] = "F25V2.DAT";

const char *title() { return tx("Delete Reports", "\xcd\xd0\xdd \x90\xd2\xc7\xd1\xd4\xc7\xca"); }
void box(const char *line1, const char *line2, const char *boxTitle) {
    MSG_Generator(line1, line2, nullptr, boxTitle, nullptr, 1);
}
void operation_error() {
    box(nullptr, tx("Error in Operation", "\xce\xd8\xc7 \xcf\xd1 \xda\xe3\xe1\xed\xc7\xca"),
        tx("Attention", "\xca\xe6\xcc\xe5"));
}

// Deletes a journal with its side files ("<name>.redo", "<name>.new"): true when it is gone
// afterwards (a journal that was not there counts as deleted).
bool delete_journal(const char *name) {
    Redo_RemoveFile(name);
    const std::string fresh = std::string(name) + ".new";
    Vqremove(fresh.c_str());
    return Vqfexist(name) != 0;
}

}  // namespace

int DeleteReports_GenerateISO(void) {
    IsoMessage req;
    memset(&req, 0, sizeof req);
    CreateMessage("0100", &req);
    char pan[17];
    Settlement_PlaceholderPan(pan);
    SetField(&req, 2, pan, 16);
    SetField(&req, 3, "750000", 6);
    const int r = reportlink::exchange(req);
    int result = -1;
    if (r != 0) {
        box(nullptr, tx("TXN Received Error", "\xce\xd8\xc7 \xcf\xd1 \xca\xd1\xc7\x98\xe4\xd4"), tx("Error", "\xce\xd8\xc7"));
    } else {
        std::string code;
        if (HasField(&msg1, 39) && msg1.fields[39])
            code.assign(reinterpret_cast<const char *>(msg1.fields[39]->data), static_cast<size_t>(msg1.fields[39]->len));
        char text[64] = {};
        if (code.size() == 2 && Txn_TransResponse(code.c_str(), text) == 0) {
            result = 0;
        } else {
            box(nullptr, code.size() == 2 ? text : tx("TXN Received Error", "\xce\xd8\xc7 \xcf\xd1 \xca\xd1\xc7\x98\xe4\xd4"),
                tx("Error", "\xce\xd8\xc7"));
        }
    }
    ISO_FreeMem(&req);
    ISO_FreeMem(&msg1);
    return result;
}

int DeleteReports(int) {
    if (fnCheckPassword(0, title()) != 1) return FN_Show_App_Idle();
    if (MSG_Generator(tx("Are", "\xc2\xed\xc7"), tx("You Sure?", "\xc7\xd8\xe3\xed\xe4\xc7\xe4 \xcf\xc7\xd1\xed\xcf\xbf"),
                      nullptr, title(), nullptr, 0) != 0)
        return FN_Show_App_Idle();
    const bool profile2 = _TermConfig && _TermConfig->switchProfile == 2;
    const int result = profile2 ? 0 : DeleteReports_GenerateISO();
    if (result != 0) {
        operation_error();
        return FN_Show_App_Idle();
    }
    // Both journals are tried; any that stays shows the failure.
    bool gone = delete_journal(ROLLER_JOURNAL_NAME);
    if (!profile2) gone = delete_journal(kChargeJournal) && gone;
    if (gone)
        box(tx("\xf6" "Delete Reports", "\xcd\xd0\xdd \x90\xd2\xc7\xd1\xd4\xc7\xca"), tx("success", "\xc7\xe4\xcc\xc7\xe3 \xd4\xcf"),
            title());
    else
        operation_error();
    return FN_Show_App_Idle();
}
