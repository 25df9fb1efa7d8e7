// Stand-ins of the cash-register answers (mstandin/ui_neighbours.h).
#include "mstandin/ui_neighbours.h"

// Most calls here take their result from standin_ui::answer under their own name, pass it with the
// arguments as text to standin_ui::record, and return it. The three void senders only record, with
// result 0, and BuildRspTlv takes no script because it fills its buffer itself. PcPosResp and
// GralvenorBuyType are shared values that standin_ui::reset puts back to 0 and -1.
std::atomic<int32_t> PcPosResp{0};

int SSP1126_ResultReceivedWithRespCode(int kind, const char *a, const char *resp, const char *b,
                                       const char *c, const char *d, int send) {
    // A null pointer is written as none without quotes and an empty string as two quotes, so a
    // test can tell them apart in the record.
    auto s = [](const char *t) { return t ? "\"" + std::string(t) + "\"" : std::string("none"); };
    int r = standin_ui::answer("SSP1126_ResultReceivedWithRespCode");
    standin_ui::record("SSP1126_ResultReceivedWithRespCode", r,
                       std::to_string(kind) + ", " + s(a) + ", " + s(resp) + ", " + s(b) + ", " + s(c) +
                           ", " + s(d) + ", " + std::to_string(send));
    return r;
}

int SSP1126_CancelOp(int reason) {
    int r = standin_ui::answer("SSP1126_CancelOp");
    standin_ui::record("SSP1126_CancelOp", r, std::to_string(reason));
    return r;
}

void Send_EOT(void) { standin_ui::record("Send_EOT", 0, ""); }
void VqLAN_Send_EOT(void) { standin_ui::record("VqLAN_Send_EOT", 0, ""); }
void Send_EOT_Gralvenor(void) { standin_ui::record("Send_EOT_Gralvenor", 0, ""); }

std::atomic<int32_t> GralvenorBuyType{-1};

namespace {
std::string q(const char *t) { return t ? "\"" + std::string(t) + "\"" : std::string("none"); }
// The answer is fetched first because the recorded line carries the result. The name is also the
// key of the script, so it must match the text a test scripts.
int answer_and_record(const char *name, const std::string &args) {
    int r = standin_ui::answer(name);
    standin_ui::record(name, r, args);
    return r;
}
}  // namespace

int fn_Send_Auth_Response(const char *resp, const char *ref, const char *batch, const char *stan,
                          const char *amount) {
    return answer_and_record("fn_Send_Auth_Response",
                             q(resp) + ", " + q(ref) + ", " + q(batch) + ", " + q(stan) + ", " + q(amount));
}

int VqLAN_Send_Auth_Response(const char *resp, const char *ref, const char *batch, const char *stan,
                             const char *amount) {
    return answer_and_record("VqLAN_Send_Auth_Response",
                             q(resp) + ", " + q(ref) + ", " + q(batch) + ", " + q(stan) + ", " + q(amount));
}

// This link's reply has no amount, so its recorded line has four arguments where the other two
// have five.
int fn_Send_Auth_Response_Gralvenor(const char *resp, const char *ref, const char *batch, const char *stan) {
    return answer_and_record("fn_Send_Auth_Response_Gralvenor",
                             q(resp) + ", " + q(ref) + ", " + q(batch) + ", " + q(stan));
}

// A one-element TLV: tag 0x01, length 1, the result.
int BuildRspTlv(unsigned char *out, int result) {
    // The caller's buffer needs room for three bytes, the count that is returned.
    out[0] = 0x01;
    out[1] = 1;
    // Only the low 8 bits are stored: 255 and -1 both give 0xFF, while the recorded text keeps the
    // full number.
    out[2] = static_cast<unsigned char>(result);
    standin_ui::record("BuildRspTlv", 3, std::to_string(result));
    return 3;
}
