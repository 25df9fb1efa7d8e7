// Card bytes from the fuzzer through the smart-card layer: cold reset and ATR reading, the ISO or
// EMV checks, PPS, the T=1 IFS request, then one exchange under each protocol. The first input
// byte picks the reset flags; every byte after it is what the card sends, whatever it is asked.
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "os/icc.h"
#include "simicc/reader.h"

namespace {

simicc::Reader *g_reader = nullptr;
constexpr int kFd = 7000;

int op_exists(const char *) { return 1; }
int op_open(const char *) { return kFd; }
int op_close(int) { return 0; }
int op_ioctl(int, uint32_t req, void *arg) { return g_reader->ioctl(0, 1, req, arg); }
int op_read(int, uint8_t *buf, int n) { return g_reader->read(0, 1, buf, n); }
int op_write(int, const uint8_t *buf, int n) { return g_reader->write(0, 1, buf, n); }
int op_notify(int, int) { return 0; }
const IccDriverOps kOps = {op_exists, op_open, op_close, op_ioctl, op_read, op_write, op_notify};

void exchange(int protocol) {
    IccParams p;
    if (icc_get_params(0, &p)) return;
    p.protocol = static_cast<uint32_t>(protocol);
    p.card_state = 3;
    icc_set_params(0, &p);
    static IccApdu cmd;
    static IccResponse rsp;
    cmd = IccApdu{};
    cmd.CLA = 0x00;
    cmd.INS = 0xA4;
    cmd.P1 = 0x04;
    cmd.Lc = 40;
    for (int i = 0; i < 40; ++i) cmd.data[i] = static_cast<uint8_t>(i);
    cmd.Le = 256;
    OsIccExchange(0, 1, &cmd, &rsp);
    if (rsp.len > ICC_MAX_DATA) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    auto reader = std::make_unique<simicc::Reader>(nullptr, nullptr);
    g_reader = reader.get();
    reader->insert_fuzz(0, data + 1, size - 1);
    icc_set_driver(&kOps);
    icc_slot_use_fd(0, -1);
    icc_slot_open(0);
    uint8_t atr[ICC_ATR_OUT_MAX];
    int flags = data[0] & 0x3F;
    int r = icc_slot_reset(0, flags, atr);
    if (r == 0 && atr[0] > ICC_ATR_OUT_MAX - 1) __builtin_trap();
    exchange(1);
    exchange(0);
    OsIccClose(0);
    icc_set_driver(nullptr);
    g_reader = nullptr;
    return 0;
}
