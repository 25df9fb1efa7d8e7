// The register's top-up order ("370000"): the cell number of its field 60 is kept, the card is
// asked for, and the swipe connects to the switch, sends the card data to the register and hands
// the number to the terminal's top-up.
#include <string.h>

#include <string>

#include "charge/topup.h"
#include "ecr/ssp1126.h"
#include "mcore/language.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mhost/callcenter.h"
#include "mstandin/ecr.h"
#include "mui/events.h"
#include "mui/msgbox.h"

char mciNumber[12];

namespace {

struct Text {
    const char *en, *fa;
};
const Text kSwipe = {"Swipe Card", "\x98\xc7\xd1\xca\x20\xd1\xc7\x20\xc8\x98\xd4\xed\xcf"};
const Text kTopup = {"Topup Charge", "\xd4\xc7\xd1\x8e\x20\xe3\xd3\xca\xde\xed\xe3"};
const Text kMessage = {"Message", "\x81\xed\xdb\xc7\xe3"};
const Text kInvalidData = {"Invalid Data", "\xcf\xc7\xcf\xe5\x20\xe4\xc7\xe3\xda\xca\xc8\xd1\x20\xe3\xed\xc8\xc7\xd4\xcf"};
const Text kConnection = {"Connection Error",
                          "\xda\xcf\xe3\x20\xc7\xd1\xca\xc8\xc7\xd8\x20\xc8\xc7\x20\xe3\xd1\x98\xd2"};
const Text kNoAnswer = {"No Proper Answer",
                        "\x20\xda\xcf\xe3\x20\xcf\xd1\xed\xc7\xdd\xca\x20\x81\xc7\xd3\xce\x20\xe3\xe4\xc7\xd3\xc8"};
// The card-data kind of a top-up ("370003").
constexpr int kTopupCardData = 5;

const char *t(const Text &x) { return _TerminalLanguage.load() == 0 ? x.fa : x.en; }

// Copies a field of the order into a buffer of `size` bytes; false when the order lacks it or it
// does not fit (nothing is cut short).
bool keep(const IsoMessage *m, int n, char *out, size_t size) {
    const std::string v = SSP1126_FieldText(m, n);
    memset(out, 0, size);
    if (v.empty() || v.size() >= size) return false;
    memcpy(out, v.data(), v.size());
    return true;
}

}  // namespace

int SSP1126TopupCharge_MagSwiped(void *) {
    if (CalltoCenter() != 0) {
        SSP1126_ResultReceivedWithRespCode(1, nullptr, "68", nullptr, "0", nullptr, 1);
        MSG_Generator(nullptr, t(kConnection), nullptr, t(kMessage), nullptr, 1);
        return 0;
    }
    NotificationAction(1);
    const int r = SSP1126SendCardData(kTopupCardData);
    if (r != 0) {
        MSG_Generator(t(kNoAnswer), nullptr, nullptr, t(kMessage), nullptr, 2);
        SSP1126_CancelOp(r);
        return 0;
    }
    SSP1126Operation = 255;
    return fnTopupCharge_SSP1126(mciNumber);
}

int SSP1126TopupCharge(IsoMessage *request) {
    SSP1126Operation = 255;
    memset(SSP1126ReferenceData, 0, sizeof SSP1126ReferenceData);
    memset(mciNumber, 0, sizeof mciNumber);
    RegisterEvent(EVT_CARD, SSP1126TopupCharge_MagSwiped, 0);
    RegisterEvent(EVT_KEY, SSP1126_KeyPress, 0);
    MSG_Generator(nullptr, t(kSwipe), nullptr, t(kTopup), nullptr, 2);
    is_block_RS232 = 0;
    keep(request, 48, PrintAdditionalData, sizeof PrintAdditionalData);
    keep(request, 56, SSP1126ReferenceData, sizeof SSP1126ReferenceData);
    if (!keep(request, 60, mciNumber, sizeof mciNumber)) {
        UnRegisterEvent(EVT_CARD);
        MSG_Generator(nullptr, t(kInvalidData), nullptr, t(kMessage), nullptr, 2);
        SSP1126_InvalidDataOp(0);
    }
    return 0;
}
