// The support requests (see settings/support.h).
#include "settings/support.h"

#include <string.h>

#include <string>

#include "core/state.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtime.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/trnmng.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "print/receipts.h"
#include "settings/password.h"
#include "settingstext.h"

// Sends one support request to the center and prints a receipt when the answer is accepted. The
// entry step stores the kind of request as a character and asks for a password; the exchange step
// takes no argument and reads that character back for both the message and the receipt. Whatever
// the outcome, the exchange frees its messages and ends at the idle screen.
char _SupportType = '0';

namespace {

// The text of field n of the answer; empty when absent.
std::string field_text(const IsoMessage &m, int n) {
    // The bytes are taken by the field's length and copied, so the text stays valid after
    // ISO_FreeMem.
    if (!HasField(&m, n) || !m.fields[n]) return "";
    return std::string(reinterpret_cast<const char *>(m.fields[n]->data), static_cast<size_t>(m.fields[n]->len));
}

void set_text(IsoMessage *m, int n, const std::string &v) { SetField(m, n, v.data(), static_cast<int>(v.size())); }

// The digit value of c, 0 for anything else.
unsigned digit(char c) { return c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0') : 0; }

void error_box(const char *text) { MSG_Generator(nullptr, text, nullptr, settings_tr("Error", "\xce\xd8\xc7"), nullptr, 1); }

}  // namespace

int fnSupport(unsigned char kind) {
    // The kind becomes one character, 2 giving '2'; a kind above 9 would give a character that is
    // no digit.
    _SupportType = static_cast<char>('0' + kind);
    if (!fnCheckPassword(0, settings_tr("Support", "\x81\xd4\xca\xed\xc8\xc7\xe4\xed"))) {
        FN_Show_App_Idle();
        return 0;
    }
    return fnSupport_GenerateISOMsg();
}

int fnSupport_GenerateISOMsg(void) {
    UnRegisterEvent(EVT_KEY);
    UnRegisterEvent(EVT_CARD);
    CalltoCenter();  // a link that does not come up fails the exchange below
    char serial[64], pn[64];
    memset(serial, 0, sizeof serial);
    memset(pn, 0, sizeof pn);
    VqReadSN(serial);
    VqEXReadSN(pn);
    // Ends both texts even if a reader filled its whole buffer.
    serial[sizeof serial - 1] = pn[sizeof pn - 1] = 0;
    IsoMessage request, answer;
    memset(&request, 0, sizeof request);
    memset(&answer, 0, sizeof answer);
    CreateMessage("0700", &request);
    set_text(&request, 3, "100010");
    set_text(&request, 48, std::string(1, _SupportType));
    set_text(&request, 55, std::string(AppInfo1.version, strnlen(AppInfo1.version, sizeof AppInfo1.version)));
    set_text(&request, 56, serial);
    set_text(&request, 57, pn);
    TrnMngOptions options;
    memset(&options, 0, sizeof options);
    const int r = trnMng_doTransaction(&request, &answer, &options);
    // The link is closed before the result is looked at, so failed exchanges close it too.
    COMMS_Disconnect();
    if (r != TRN_OK) {
        error_box(settings_tr("TXN Received Error", "\xce\xd8\xc7 \xcf\xd1 \xca\xd1\xc7\x98\xe4\xd4"));
    } else {
        const std::string code = field_text(answer, 39);
        char text[40] = {0};
        if (code.size() != 2) {
            error_box(settings_tr("TXN Received Error", "\xce\xd8\xc7 \xcf\xd1 \xca\xd1\xc7\x98\xe4\xd4"));
        } else if (Txn_TransResponse(code.c_str(), text) != 0) {
            error_box(text);
        } else {
            // The year of the terminal clock, then MMDD of field 13 and hhmmss of field 12 as BCD.
            unsigned char now[6] = {0};
            VqGetTime(now);
            // Missing or short fields are padded with zeros so that ten digits can be read below.
            // With "1225" in field 13 and "143005" in field 12 the digits are 1225143005, and the
            // bytes after the year become 12 25 14 30 05 in BCD.
            const std::string digits = (field_text(answer, 13) + "0000").substr(0, 4) + (field_text(answer, 12) + "000000").substr(0, 6);
            unsigned char when[6] = {now[0]};
            for (int i = 0; i < 5; ++i)
                when[1 + i] = static_cast<unsigned char>(digit(digits[2 * i]) << 4 | digit(digits[2 * i + 1]));
            const std::string trace = field_text(answer, 38);
            Rep_PrintSupport(when, _SupportType, trace.c_str());
        }
    }
    ISO_FreeMem(&request);
    ISO_FreeMem(&answer);
    FN_Show_App_Idle();
    return 0;
}
