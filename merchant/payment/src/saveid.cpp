// The saved bill IDs of the bill services ("F29.DAT": ten groups of three records, oldest first)
// and their setting.
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "device/vqfile.h"
#include "mhost/agent.h"
#include "mdevice/vqnotify.h"
#include "mui/menutree.h"
#include "mui/screens.h"
#include "payment/dynamic.h"
#include "payment/screens.h"
#include "paytext.h"
#include "settings/password.h"
#include "settings/pickers.h"

using namespace pay;

// Keeps earlier bill IDs per bill service in brindleArray, offers to add a new one, and writes the
// array back to F29.DAT. SaveID_Brindle finds the service's group, asks the user, stores the ID
// and replaces the file; payment_saved_ids only reads the loaded array. The helpers view the raw
// bytes of brindleArray as records, so the two sizes must agree exactly. A separate
// password-protected screen switches the setting that payment_save_id_on reports.
static_assert(sizeof brindleArray == sizeof(SavedBillIdRecord) * PAY_SAVED_ID_RECORDS, "the loaded F29.DAT");

namespace {

SavedBillIdRecord *records() { return reinterpret_cast<SavedBillIdRecord *>(brindleArray); }
int32_t service_of(const SavedBillIdRecord &r) { return rd_les32(r.service); }
std::string id_of(const SavedBillIdRecord &r) { return field(r.id, sizeof r.id); }

// The first record of the service's group among the records present, or -1.
int group_of(int32_t service, int present) {
    // Only complete groups are tested: with 7 records present the groups at 0 and 3 are looked at,
    // and the one at 6 is not, because 6 + 3 exceeds 7.
    for (int g = 0; g + PAY_SAVED_ID_GROUP <= present; g += PAY_SAVED_ID_GROUP)
        if (service_of(records()[g]) == service) return g;
    return -1;
}

int present_records() {
    const uint32_t size = Vqfilesize("F29.DAT");
    const uint32_t n = size / sizeof(SavedBillIdRecord);
    // The comparison is unsigned, so an oversized file is capped at the array's record count
    // before the value becomes an int.
    return n < static_cast<uint32_t>(PAY_SAVED_ID_RECORDS) ? static_cast<int>(n) : static_cast<int>(PAY_SAVED_ID_RECORDS);
}

void store(SavedBillIdRecord &r, int32_t service, const std::string &id) {
    // Cleared first so that a shorter ID leaves no tail of the one it replaces. An ID that fills
    // the slot has no terminator, which is why id_of reads it with a length limit.
    memset(r.id, 0, sizeof r.id);
    memcpy(r.id, id.data(), id.size() < sizeof r.id ? id.size() : sizeof r.id);
    wr_les32(r.service, service);
}

const char *kMessage() { return tx("پيغام", "Message"); }

bool phone_hint() {
    // Rows up to and including the current one are looked at, so the question's wording depends on
    // what has been asked so far.
    for (int i = 0; i <= _pK && i < PAY_WALK_ROWS; ++i) {
        const std::string hint = field(_VQParam[i].paramCode, sizeof _VQParam[i].paramCode);
        if (hint.rfind("99", 0) == 0 || hint.rfind("10", 0) == 0) return true;
    }
    return false;
}

bool asked() {
    g_PaymentScreens.box(phone_hint() ? tx("شماره ذخيره گردد؟", "Sava  The Number?")
                                      : tx("شناسه ذخيره گردد؟", "Save  The  ID NO?"),
                         nullptr, nullptr, kMessage(), nullptr, 2);
    // Only key code 13 means yes; a time-out or another key leaves the records as they were.
    if (g_PaymentScreens.waitKey(200) != 13) return false;
    g_PaymentScreens.box(tx("عمليات موفق", "Successfully"), tx("موفق", "success"), nullptr, kMessage(), nullptr, 2);
    return true;
}

}  // namespace

int payment_saved_ids(int32_t service, std::string out[PAY_SAVED_ID_GROUP]) {
    const int g = group_of(service, PAY_SAVED_ID_RECORDS);
    int n = 0;
    // An unknown service gives g = -1 and a count of 0. Blank records are passed over, so out is
    // filled from its start without gaps.
    for (int i = 0; g >= 0 && i < PAY_SAVED_ID_GROUP; ++i)
        if (records()[g + i].id[0]) out[n++] = id_of(records()[g + i]);
    return n;
}

int SaveID_Brindle(int32_t service, const char *idText) {
    const std::string id = idText ? idText : "";
    const int g = group_of(service, present_records());
    // An ID too long for its slot is not offered: it would be kept cut.
    if (g >= 0 && !id.empty() && id.size() <= PAY_SAVED_ID_MAX) {
        SavedBillIdRecord *r = records() + g;
        int used = 0;
        bool same = false;
        // Counting stops at the first blank record, so used is also the index of the free slot. A
        // stored ID that begins with the new text counts as the same.
        for (int i = 0; i < PAY_SAVED_ID_GROUP && r[i].id[0]; ++i, ++used)
            if (id_of(r[i]).rfind(id, 0) == 0) same = true;
        if (!same && asked()) {
            // A full group drops its oldest ID: A, B, C with a new D becomes B, C, D.
            if (used == PAY_SAVED_ID_GROUP) {
                r[0] = r[1];
                r[1] = r[2];
                used = 2;
            }
            store(r[used], service, id);
        }
    }
    // The tag goes into every record on each call, and the file is written even when no ID was
    // added.
    for (int i = 0; i < PAY_SAVED_ID_RECORDS; ++i) {
        memset(records()[i].tag, 0, sizeof records()[i].tag);
        memcpy(records()[i].tag, "SVER_1", 6);
    }
    // Replaced whole: a stop during the write leaves the old file, never a part of the new one.
    return VqReplaceFile("F29.DAT", brindleArray, sizeof brindleArray) == 0 ? 0 : 255;
}

bool payment_save_id_on(void) {
    return _TermConfig && reinterpret_cast<const uint8_t *>(_TermConfig)[PAY_CFG_SAVE_ID] == 1;
}

int fn_Active_SaveID_Brindle(int) {
    const char *title = tx("ذخيره شناسه قبض", "Brindle save id");
    if (fnCheckPassword(0, title) != 1) return to_idle();
    uint8_t *cfg = reinterpret_cast<uint8_t *>(_TermConfig);
    // The form edits a copy, so leaving either form early keeps the running configuration
    // unchanged.
    uint8_t value = cfg[PAY_CFG_SAVE_ID];
    if (frm_getEnableDisableStatus(kMessage(), title, 0, 60, &value) < 0) return to_idle();
    uint8_t ok = 0;
    if (frm_getOkCancelStatus(kMessage(), tx("تغييرات ذخيره شود؟", "Changes Save?"), 0, 60, &ok) < 0) return to_idle();
    if (ok == 1) {
        const uint8_t before = cfg[PAY_CFG_SAVE_ID];
        cfg[PAY_CFG_SAVE_ID] = value;
        if (fileMng_UpdateTerminalConfig(_TermConfig) == 1) {
            Menu_Init();
        } else {
            // The old value is put back when the file could not be updated, so that memory does
            // not differ from what was stored.
            cfg[PAY_CFG_SAVE_ID] = before;
            g_PaymentScreens.box(tx("خطا", "Error"), tx("خطاي عمومي", "General Failure"), nullptr, kMessage(), nullptr, 1);
        }
    } else {
        g_PaymentScreens.box(tx("خطا در انجام عمليات", "Error in Operation"), nullptr, nullptr, tx("توجه", "Attention"),
                             nullptr, 1);
    }
    return to_idle();
}
