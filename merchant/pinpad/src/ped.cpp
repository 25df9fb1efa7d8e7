// The pad's PED commands (0xFF class 2) that the terminal sends itself.
#include <string.h>

#include "mcore/language.h"
#include "mpinpad/link.h"
#include "request.h"

namespace {
pinpad_detail::ItemRequest Ped(uint8_t sub) { return pinpad_detail::ItemRequest(2, sub); }
}  // namespace

int ExPedOpen(void) { return Ped(1).run(); }
int ExPedGetVer(uint8_t *out) {
    auto k = Ped(2);
    int r = k.exchange();
    if (r != 0) return r;
    if (k.item(0, out, 16) < 0) return -1;
    return k.c->status;
}
int ExPedSetInterval(int32_t value) { return Ped(3).integer(value).run(); }
int ExPedEraseKeys(void) { return Ped(6).run(); }
int ExPedSetFunctionKey(int32_t key) { return Ped(7).integer(key).run(); }
int ExPedClose(void) { return Ped(8).run(); }
int ExPedCancelPinEntry(void) { return Ped(9).run(); }
int ExPedWriteKey(const uint8_t *keyBlock) { return Ped(10).block(keyBlock, 184).run(); }
int ExPedWriteTIK(const uint8_t *keyBlock) { return Ped(11).block(keyBlock, 184).run(); }
int ExPedWriteKeyVar(int32_t a, int32_t b, int32_t c, const uint8_t *data) {
    return Ped(12).integer(a).integer(b).integer(c).block(data, 24).run();
}
int ExPedSetAsteriskLayout(int32_t a, int32_t b, int32_t c, int32_t d, uint8_t e) {
    return Ped(13).integer(a).integer(b).integer(c).integer(d).block(&e, 1).run();
}
int ExPedGetOkCancel(int seconds) {
    return Ped(42).integer(seconds * 1000).run(nullptr, 0, (seconds + 1) * 1000, 1);
}
int ExPedCancel(void) { return Ped(43).run(nullptr, 0, 1000000, 1); }
int ExPedLanguage(void) {
    uint8_t lang = _TerminalLanguage.load();
    return Ped(44).raw(&lang, 1).run();
}
int ExPedFontSize(int size) {
    uint8_t b = static_cast<uint8_t>(size);
    return Ped(45).raw(&b, 1).run();
}
int ExPedSetMerchantName(const char *text) {
    return Ped(46).raw(text, text ? static_cast<int>(strnlen(text, PINPAD_DATA_MAX + 1)) : 0).run();
}
