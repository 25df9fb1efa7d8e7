// Stand-ins for the cash-register links (see mstandin/ecr.h).
#include "mstandin/ecr.h"
#include "mstandin/hubscript.h"
#include <string.h>

#include "core/termconfig.h"
#include "korva.h"
#include "mdevice/vqport.h"
#include "sim/client.h"

std::atomic<int32_t> SSP1126Operation{0};
unsigned char Barcod_QRFlag = 0;
char Qr_Barcode_Ravo[1000];
std::atomic<uint8_t> SSP1126CancleRequest{0};
std::atomic<uint8_t> g_ucSspNetReconnectFlag{0};
std::atomic<uint8_t> g_ucSspNetReopenFlag{0};
std::atomic<int32_t> PcPosResp{0};
std::atomic<int32_t> GralvenorBuyType{-1};

namespace standin_ecr {
std::vector<PcPosCall> pcpos_calls;
std::vector<std::string> calls;
std::deque<int> lan_results;
std::deque<int> rs232_results;
std::deque<int> identify_results;
std::map<std::string, std::deque<int>> answers;
void reset() {
    pcpos_calls.clear();
    calls.clear();
    lan_results.clear();
    rs232_results.clear();
    identify_results.clear();
    answers.clear();
    PcPosResp = 0;
    GralvenorBuyType = -1;
    SSP1126Operation = 0;
    SSP1126CancleRequest = 0;
    g_ucSspNetReconnectFlag = 0;
    g_ucSspNetReopenFlag = 0;
    Barcod_QRFlag = 0;
    memset(Qr_Barcode_Ravo, 0, sizeof Qr_Barcode_Ravo);
}
}  // namespace standin_ecr

namespace {
void record(const std::string &call, long result) {
    standin_ecr::calls.push_back(call + " = " + std::to_string(result));
}
int next(std::deque<int> &q, int fallback) {
    if (q.empty()) return fallback;
    int v = q.front();
    q.pop_front();
    return v;
}
}  // namespace

// Recorded; on RS232 or USB the register's serial pipe is opened for real (the pipe reader and
// the protocol-1 answers are built), so that a register on the simulated port hears the answers.
int fn_PCPOS_Initialize(void *) {
    const auto *tc = reinterpret_cast<const uint8_t *>(_TermConfig);
    standin_ecr::pcpos_calls.push_back({tc[460], tc[461]});
    if (tc[460] != 0 && (tc[461] == 3 || tc[461] == 4)) VqPipeLInit();
    return 0;
}

int SSP1126LanReceiveEvent(void *) {
    int r = next(standin_ecr::lan_results, 255);
    record("SSP1126LanReceiveEvent()", r);
    return r;
}

int SSP1126RS232CheckEvent(void) {
    int r = next(standin_ecr::rs232_results, 255);
    record("SSP1126RS232CheckEvent()", r);
    return r;
}

int SSP1126IdentifyMsgType(int mode) {
    int r = next(standin_ecr::identify_results, 0);
    if (r == 8) SSP1126CancleRequest = 0;
    record("SSP1126IdentifyMsgType(" + std::to_string(mode) + ")", r);
    return r;
}

std::atomic<uint8_t> inOrderToWhenIWantTocancel{0};

namespace standin_ecr_cancel {
std::vector<std::string> calls;
void reset() {
    calls.clear();
    inOrderToWhenIWantTocancel = 0;
}
}  // namespace standin_ecr_cancel

int SSP1126_CancelOp(int reason) {
    standin_ecr_cancel::calls.push_back("SSP1126_CancelOp(" + std::to_string(reason) + ")");
    return 255;
}

int SSP1126Disconnect(void) {
    standin_ecr_cancel::calls.push_back("SSP1126Disconnect()");
    return 255;
}

char PrintAdditionalData[10000];

// ---- answers to the register ----

namespace {
std::string q(const char *t) { return t ? "\"" + std::string(t) + "\"" : std::string("none"); }

// Records the call in calls and in the call log.
int logged(const char *name, int result, const std::string &args) {
    record(std::string(name) + "(" + args + ")", result);
    sim::calllog(name, result, "%s", args.c_str());
    return result;
}

int scripted(const char *name, int fallback) {
    auto &q = standin_ecr::answers[name];
    return q.empty() ? standin_hub::answer(name, false, 0, fallback) : next(q, fallback);
}
}  // namespace

int SSP1126_ResultReceivedWithRespCode(int kind, const char *a, const char *resp, const char *b,
                                       const char *c, const char *d, int send) {
    return logged("SSP1126_ResultReceivedWithRespCode", scripted("SSP1126_ResultReceivedWithRespCode", 255),
                  std::to_string(kind) + ", " + q(a) + ", " + q(resp) + ", " + q(b) + ", " + q(c) + ", " + q(d) +
                      ", " + std::to_string(send));
}

void Send_EOT(void) { logged("Send_EOT", 0, ""); }
void VqLAN_Send_EOT(void) { logged("VqLAN_Send_EOT", 0, ""); }
void Send_EOT_Gralvenor(void) { logged("Send_EOT_Gralvenor", 0, ""); }

int fn_Send_Auth_Response(const char *resp, const char *ref, const char *batch, const char *stan,
                          const char *amount) {
    return logged("fn_Send_Auth_Response", scripted("fn_Send_Auth_Response", -1),
                  q(resp) + ", " + q(ref) + ", " + q(batch) + ", " + q(stan) + ", " + q(amount));
}

int VqLAN_Send_Auth_Response(const char *resp, const char *ref, const char *batch, const char *stan,
                             const char *amount) {
    return logged("VqLAN_Send_Auth_Response", scripted("VqLAN_Send_Auth_Response", -1),
                  q(resp) + ", " + q(ref) + ", " + q(batch) + ", " + q(stan) + ", " + q(amount));
}

int fn_Send_Auth_Response_Gralvenor(const char *resp, const char *ref, const char *batch, const char *stan) {
    return logged("fn_Send_Auth_Response_Gralvenor", scripted("fn_Send_Auth_Response_Gralvenor", -1),
                  q(resp) + ", " + q(ref) + ", " + q(batch) + ", " + q(stan));
}

uint8_t SSP1126DuringCurrentProcess = 0;

void SSP1126FillAuthorization(const PosAuthorization *auth) {
    standin_ecr::calls.push_back("SSP1126FillAuthorization()");
    if (!auth || !_TermConfig) return;
    auto *c = reinterpret_cast<unsigned char *>(_TermConfig);
    const unsigned char *p = auth->bytes;
    static const int map[][2] = {{257, 578}, {258, 573}, {260, 574}, {261, 577}, {262, 575},
                                 {263, 582}, {264, 579}, {265, 580}, {266, 581}, {267, 552}};
    for (const auto &m : map) c[m[1]] = p[m[0]];
    memset(c + 553, 0, 20);
    memcpy(c + 553, p + 242, strnlen(reinterpret_cast<const char *>(p + 242), 11));
}

/* ---- the idle screen's register calls ---- */
std::atomic<int32_t> QrRegisterWay{0};
char SSP1126ReferenceData[1000];
std::atomic<uint8_t> Cancelable{0};
char barcodeBuff_Gralvenor[1000];
int SSP1126_ResetVariables(int reopen) {
    return standin_hub::scripted_call("SSP1126_ResetVariables", 0, std::to_string(reopen));
}
int VqLANInit(void) { return standin_hub::scripted_call("VqLANInit", -1); }
int VQFindLastPurchaseTransaction(void) { return standin_hub::scripted_call("VQFindLastPurchaseTransaction", -1); }
int fn_Call_ECR(void) { return standin_hub::scripted_call("fn_Call_ECR", 255); }
int VqLAN_Call_PC(void) { return standin_hub::scripted_call("VqLAN_Call_PC", 255); }
int Central_Call_PC(void) { return standin_hub::scripted_call("Central_Call_PC", 255); }
int fn_Call_ECR_Gralvenor(void) { return standin_hub::scripted_call("fn_Call_ECR_Gralvenor", 255); }
int fn_Choose_TransactionType_Gralvenor(void) {
    return standin_hub::scripted_call("fn_Choose_TransactionType_Gralvenor", 0);
}
