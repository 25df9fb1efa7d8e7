// The advice sender's checks of a stored advice, shared by the sender and the settlement.
#include <string>

#include "hostfields.h"
#include "mhost/advice.h"

using namespace hostfields;

// Tests the stored texts one after another and returns the message for the first that fails, or
// null when all pass. Each text is read back at the width trnMng_SaveVerify stored it with, so the
// two must change together.
extern "C" const char *ADV_CheckRecord(const AdviceRecord *rec) {
    if (!rec) return "وريفاي : کارت";
    const unsigned char *r = rec->raw;
    const std::string pan = get(r, ADV_OFF_PAN, 20);
    // No card number is accepted, since the builder stores one only when the request has field 2.
    if (!pan.empty() && (pan.size() < 16 || pan.size() > 19 || !digits(pan)))
        return "وريفاي : کارت";
    const std::string pc = get(r, ADV_OFF_PROC, 7);
    if (pc.size() < 6 || !digits(pc.substr(0, 6))) return "وريفاي:پراسس کد";
    const std::string amount = get(r, ADV_OFF_CONFIRM, 13);
    if (amount.empty() || amount.size() > 12 || !digits(amount)) return "وريفاي:مبلغ";
    const std::string trace = get(r, ADV_OFF_TRACE, 7);
    if (trace.size() < 6 || !digits(trace.substr(0, 6))) return "وريفاي:ش پيگيري";
    const std::string f22 = get(r, ADV_OFF_F22, 4);
    if (f22.size() < 3 || !digits(f22.substr(0, 3))) return "وريفاي:فيلد22";
    const std::string f32 = get(r, ADV_OFF_F32, 12);
    if (f32.empty() || f32.size() > 11 || !digits(f32)) return "وريفاي:فيلد 32";
    const std::string rrn = get(r, ADV_OFF_RRN, 13);
    // With configuration byte 709 at 2 the reference number may be empty; otherwise it needs 1 to
    // 12 digits.
    if (rrn.size() > 12 || (cfg()[709] != 2 && (rrn.empty() || !digits(rrn))))
        return "وريفاي:فيلد 37";
    const std::string tid = get(r, ADV_OFF_TID, 9);
    if (tid.empty() || tid.size() > 8 || !digits(tid)) return "وريفاي:ترمينال";
    return nullptr;
}
