// The discount campaigns of a wallet-scheme card: the inquiry, the reading of the host's list and
// the cashier's choice.
#include <string.h>

#include <string>
#include <vector>

#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/services.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqsys.h"
#include "mhost/comms.h"
#include "mhost/trnmng.h"
#include "mpinpad/notify.h"
#include "mpinpad/link.h"
#include "mui/cardtrack.h"
#include "payment/campaign.h"
#include "purchase/balance.h"
#include "payment/screens.h"
#include "payment/walk.h"
#include "paytext.h"

using namespace pay;

// Asks the host which discount campaigns a card may use and leads the cashier's choice into the
// next step. fnGetCampaign sends the inquiry, payment_campaigns_of_answer unpacks the hex text of
// field 48, and payment_read_campaigns decodes the binary entries into the shared table camps.
// Campaign_Temp is the menu built over that table; its items use the names held in camps, so camps
// must stay unchanged while the menu is open.
OptionItem Campaign_Temp[PAY_CAMPAIGNS_OFFERED];

namespace {

uint64_t be(const uint8_t *p, int n) {
    // Most significant byte first: 00 00 00 01 86 A0 gives 100000. Eight bytes are the most that
    // fit.
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void set(IsoMessage *m, int n, const std::string &v) { set_field(m, n, v); }

int g_type = 0;
// The menu passes only an index, so the service type is remembered in g_type: 9 continues with the
// balance, other types with the amount.
int chosen(int index) { return g_type == 9 ? fnBBalance(index) : fnPayment_GetParamAmount(index); }

}  // namespace

int payment_read_campaigns(const uint8_t *value, int len) {
    memset(camps, 0, sizeof camps);
    if (!value || len <= 0) return 0;
    int pos = 0, count = 0;
    // An entry is 27 fixed bytes plus a name whose length is in byte 26, so a 10-byte name puts
    // the next entry 37 bytes on. PAY_CAMPAIGN_ENTRY_MIN must cover those 27 bytes, as byte 26 is
    // read before the length check. A shorter remainder and entries past the table's size are
    // ignored.
    while (len - pos >= PAY_CAMPAIGN_ENTRY_MIN && count < PAY_CAMPAIGNS_OFFERED) {
        const uint8_t *e = value + pos;
        const int n = e[26];
        // An entry whose name runs past the value ends the list: none is offered.
        if (len - pos < 27 + n) {
            memset(camps, 0, sizeof camps);
            return 0;
        }
        CampaignInfo &c = camps[count];
        c.id = static_cast<int32_t>(be(e, 4));
        c.kind1 = e[4];
        c.currency = e[5];
        c.kind2 = e[6];
        c.instalment = e[7];
        c.fewest = e[8];
        c.most = e[9];
        c.percentWhole = e[12];
        c.percentHundredths = e[13];
        // Whole and hundredths are separate bytes: 12 and 50 give 12.5.
        c.percentage = e[12] + e[13] / 100.0;
        c.minDiscount = static_cast<int64_t>(be(e + 14, 6));
        c.maxDiscount = static_cast<int64_t>(be(e + 20, 6));
        // The name in the display code page; it keeps its NUL within the record's 64 bytes.
        unsigned char conv[256 + 1] = {0};
        int m = n > 0 ? ConvertCodePage(e + 27, n, conv, 1) : 0;
        if (m < 0) m = 0;
        if (m > static_cast<int>(sizeof c.name) - 1) m = sizeof c.name - 1;
        memcpy(c.name, conv, static_cast<size_t>(m));
        c.name[m] = '\0';
        ++count;
        pos += 27 + n;
    }
    return count;
}

int payment_campaigns_of_answer(const std::string &f48) {
    memset(camps, 0, sizeof camps);
    // Hex text to bytes; then the flat items (tag, 2-byte length), the campaigns under 0x42.
    std::vector<uint8_t> b;
    // Two digits make one byte, and an odd last digit is dropped. Any other character rejects the
    // whole field.
    for (size_t i = 0; i + 1 < f48.size(); i += 2) {
        const int hi = hexval(f48[i]), lo = hexval(f48[i + 1]);
        if (hi < 0 || lo < 0) return 0;
        b.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    // The bytes 42 00 25 announce a campaign list of 37 bytes. Other tags are skipped by their
    // length, and a length running past the end gives no campaigns.
    for (size_t pos = 0; pos + 3 <= b.size();) {
        const size_t n = static_cast<size_t>(b[pos + 1]) << 8 | b[pos + 2];
        if (pos + 3 + n > b.size()) return 0;
        if (b[pos] == 0x42) return payment_read_campaigns(b.data() + pos + 3, static_cast<int>(n));
        pos += 3 + n;
    }
    return 0;
}

int fnGetCampaign(int serviceType) {
    SelectedCampaign = -1;
    g_type = serviceType;
    VQPPScrCls();
    NotifyPinPad_OtherPayScreen(5);
    static IsoMessage req;
    memset(&req, 0, sizeof req);
    memset(&msg1, 0, sizeof msg1);
    cut_pan();
    CreateMessage("0100", &req);
    set(&req, 2, field(PANlen, sizeof PANlen));
    set(&req, 3, PAY_CAMPAIGN_PROC_CODE);
    char sn[64] = {0};
    const int sn_len = VqReadSN(sn);
    unsigned char item[80];
    int pos = 0;
    // A serial number length outside 1 to 63 is sent as an empty item, which also keeps the text
    // within item.
    fwTlvSet(item, &pos, 0x02, sn, sn_len > 0 && sn_len < 64 ? sn_len : 0);
    set(&req, 48, upper_hex(item, static_cast<size_t>(pos)));
    req.keepField48 = 1;
    const int r = trnMng_doTransaction(&req, &msg1, nullptr);
    // Every failure ends here, so both messages are freed once and the caller gets 0.
    auto fail = [&](const char *text) {
        COMMS_Disconnect();
        NotifyPinPad(1);
        NotificationAction(3);
        g_PaymentScreens.box(text, nullptr, nullptr, tx("خطا", "Error"), nullptr, 1);
        ISO_FreeMem(&req);
        ISO_FreeMem(&msg1);
        return 0;
    };
    if (r != 0) return fail(tx("خطا در دريافت اطلاعات", "TXN Received Error"));
    char message[128] = {0};
    const std::string f39 = msg_field(msg1, 39);
    if (Txn_TransResponse(f39.c_str(), message) != 0) {
        Txn_QuilletTransResponse(f39.c_str(), message);
        return fail(message);
    }
    const bool has48 = HasField(&msg1, 48);
    // Copied out because msg1 is freed before the list is read.
    const std::string f48 = msg_field(msg1, 48);
    ISO_FreeMem(&req);
    ISO_FreeMem(&msg1);
    if (!has48) return 0;
    const int n = payment_campaigns_of_answer(f48);
    memset(Campaign_Temp, 0, sizeof Campaign_Temp);
    for (int i = 0; i < n; ++i) Campaign_Temp[i] = OptionItem{camps[i].name, i, n, 0};
    VqTimerSet(0, 400);
    // A single campaign is taken without asking.
    if (n == 1) return chosen(0);
    return g_PaymentScreens.getMenu(tx("پيغام", "Message"), tx("انتخاب کمپين", "Select Campaign"), nullptr, chosen,
                                    Campaign_Temp, 10);
}
