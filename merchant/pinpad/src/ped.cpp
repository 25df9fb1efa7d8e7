// The pad's PED commands (0xFF class 2) that the terminal sends itself.
#include <string.h>

#include "mcore/language.h"
#include "mpinpad/link.h"
#include "request.h"

namespace {
// Starts a fresh request for one subcommand. The functions below chain their arguments onto it and
// finish with run, items_then_status or exchange; the order of the chained arguments belongs to
// the command, so it must not be rearranged.
pinpad_detail::ItemRequest Ped(uint8_t sub) { return pinpad_detail::ItemRequest(2, sub); }
}  // namespace

int ExPedOpen(void) { return Ped(1).run(); }
// The three outcomes are kept apart: a failed exchange returns its own code before the answer is
// touched, a missing version item gives -1, and otherwise the pad's status is the result. out
// needs room for 16 bytes.
int ExPedGetVer(uint8_t *out) {
    auto k = Ped(2);
    int r = k.exchange();
    if (r != 0) return r;
    if (k.item(0, out, 16) < 0) return -1;
    return k.c->status;
}
// InjectPinPadKeys calls this with 2000 before it writes the session keys.
int ExPedSetInterval(int32_t value) { return Ped(3).integer(value).run(); }
// Each entry in the list names an answer item, its destination and its size: here item 0 goes to
// out, which must hold 2 bytes.
int ExPedVerifyPlainPin(int32_t a, const char *text, int32_t b, int32_t c, uint8_t *out) {
    return Ped(4).integer(a).text(text).integer(b).integer(c).items_then_status({{0, out, 2}});
}
// record is sent as a fixed 276 bytes, so the caller must supply that many.
int ExPedVerifyCipherPin(int32_t a, const uint8_t *record, const char *text, int32_t b, int32_t c, uint8_t *out) {
    return Ped(5).integer(a).block(record, 276).text(text).integer(b).integer(c).items_then_status({{0, out, 2}});
}
int ExPedEraseKeys(void) { return Ped(6).run(); }
int ExPedSetFunctionKey(int32_t key) { return Ped(7).integer(key).run(); }
int ExPedClose(void) { return Ped(8).run(); }
int ExPedCancelPinEntry(void) { return Ped(9).run(); }
// The block goes out as 184 bytes however short the key in it is, so the caller's buffer must be
// full size and zeroed where unused. send_session_key in the pairing code builds such a block.
int ExPedWriteKey(const uint8_t *keyBlock) { return Ped(10).block(keyBlock, 184).run(); }
int ExPedWriteTIK(const uint8_t *keyBlock) { return Ped(11).block(keyBlock, 184).run(); }
int ExPedWriteKeyVar(int32_t a, int32_t b, int32_t c, const uint8_t *data) {
    return Ped(12).integer(a).integer(b).integer(c).block(data, 24).run();
}
// The last argument travels as a one-byte block, not as an integer like the four before it.
int ExPedSetAsteriskLayout(int32_t a, int32_t b, int32_t c, int32_t d, uint8_t e) {
    return Ped(13).integer(a).integer(b).integer(c).integer(d).block(&e, 1).run();
}
// Each icon is followed by its own length as a separate integer, so len1 and len2 must be the true
// sizes of the buffers.
int ExPedSetPinIconLayout(int32_t a, int32_t b, int32_t c, uint8_t d, const uint8_t *icon1, int32_t len1,
                          const uint8_t *icon2, int32_t len2) {
    return Ped(14).integer(a).integer(b).integer(c).block(&d, 1).block(icon1, len1).integer(len1)
        .block(icon2, len2).integer(len2).run();
}
// The pad gets the limit in milliseconds and the link waits one second longer, so the pad can
// report its own time-out first: 10 seconds gives 10000 for the pad and 11000 for the link.
int ExPedGetOkCancel(int seconds) {
    return Ped(42).integer(seconds * 1000).run(nullptr, 0, (seconds + 1) * 1000, 1);
}
// Waits up to 1000000 ms, close to 17 minutes.
int ExPedCancel(void) { return Ped(43).run(nullptr, 0, 1000000, 1); }
int ExPedLanguage(void) {
    // The shared value is atomic, so it is copied into a plain byte whose address can be passed
    // on.
    uint8_t lang = _TerminalLanguage.load();
    return Ped(44).raw(&lang, 1).run();
}
int ExPedFontSize(int size) {
    // Only the low byte is sent; 256 would arrive as 0.
    uint8_t b = static_cast<uint8_t>(size);
    return Ped(45).raw(&b, 1).run();
}
int ExPedWaitTimer(int seconds) { return Ped(48).integer(seconds * 1000).run(); }
int ExPedSetMerchantName(const char *text) {
    // The scan stops one past the limit, so a text that is too long yields a length above
    // PINPAD_DATA_MAX instead of being silently cut to one that fits. Null gives length 0.
    return Ped(46).raw(text, text ? static_cast<int>(strnlen(text, PINPAD_DATA_MAX + 1)) : 0).run();
}

namespace {
// The PAN block of the PIN-block requests by mode: 16, 8 or 6 bytes, or none.
int pan_block_length(int mode) {
    switch (mode) {
        case 0: case 2: return 16;
        case 1: return 8;
        case 3: return 6;
        default: return 0;
    }
}
// The PAN block of the DUKPT PIN request by mode: 16 or 6 bytes, or none.
int dukpt_pan_block_length(int mode) {
    switch (mode) {
        case 0x20: case 0x22: return 16;
        case 0x23: return 6;
        default: return 0;
    }
}
// Initial vectors left out are zeros (8 bytes for DES, 16 for AES and SM4).
const uint8_t kZeroIv[16] = {};
}  // namespace

// The PAN block is added only for modes 0 to 3; in other modes pan is not read and the request has
// one argument fewer. The link waits twice the PIN time-out plus a second: 30000 gives (30000 +
// 500) * 2 = 61000 ms. out receives 8 bytes.
int ExPedGetPinBlock(int32_t keyIndex, const uint8_t *pan, const char *lengths, int32_t mode, int32_t timeoutMs,
                     uint8_t *out) {
    auto k = Ped(15);
    k.integer(keyIndex);
    if (int n = pan_block_length(mode)) k.block(pan, n);
    k.text(lengths).integer(mode).integer(timeoutMs);
    return k.run(out, 8, (timeoutMs + 500) * 2, 1);
}
// Follows the same argument order as ExPedGetPinBlock under another subcommand, but the link waits
// only 2000 ms beyond the PIN time-out: 30000 gives 32000.
int ExPedGetPinBlockCustom(int keyIndex, const char *panField, const char *lengths, int mode, int timeoutMs,
                           uint8_t *out) {
    auto k = Ped(159);
    k.integer(keyIndex);
    if (int n = pan_block_length(mode)) k.block(panField, n);
    k.text(lengths).integer(mode).integer(timeoutMs);
    return k.run(out, 8, timeoutMs + 2000, 1);
}
int ExPedSetEventCheck(int on) {
    // The value is not reduced to 0 or 1: 2 is sent as 2.
    uint8_t mode = static_cast<uint8_t>(on);
    return Ped(49).raw(&mode, 1).run();
}
// pinBlock is both input and output: its 8 bytes are sent, then replaced by the pad's answer, so a
// caller that needs the old block must copy it first.
int ExPedUpdatePinBlock(int32_t a, const uint8_t *keyBlock, const uint8_t *data, uint8_t *pinBlock, int32_t b) {
    return Ped(16).integer(a).block(keyBlock, 184).block(data, 6).block(pinBlock, 8).integer(b)
        .items_then_status({{0, pinBlock, 8}});
}
int ExPedGetMac(int32_t keyIndex, const uint8_t *data, int32_t len, uint8_t *out, int32_t mode) {
    return Ped(17).integer(keyIndex).block(data, len).integer(len).integer(mode).run(out, 8);
}
// A null iv is sent as 8 zero bytes. The result is as long as the input, so out must hold len
// bytes.
int ExPedDes(int32_t keyIndex, const uint8_t *iv, const uint8_t *data, int32_t len, uint8_t *out, int32_t mode) {
    return Ped(18).integer(keyIndex).block(iv ? iv : kZeroIv, 8).block(data, len).integer(len).integer(mode)
        .run(out, len);
}
int ExPedGetKcv(int32_t a, int32_t b, int32_t c, int32_t len, const uint8_t *data, uint8_t *out) {
    // The check value takes 8 bytes when a is 16 and 3 bytes otherwise; out must be sized to
    // match.
    return Ped(19).integer(a).integer(b).integer(c).integer(len).block(data, len)
        .items_then_status({{0, out, a == 16 ? 8 : 3}});
}
int ExPedDeriveKey(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    return Ped(20).integer(a).integer(b).integer(c).integer(d).integer(e).integer(f).run();
}
// Returns two items, the 10-byte KSN first and the 8-byte PIN block second. The link wait is a
// fixed 300000 ms, five minutes, and does not grow with timeoutMs, so a PIN time-out should stay
// below it.
int ExPedGetPinDukpt(int32_t keyIndex, const uint8_t *pan, const char *lengths, int32_t mode, int32_t timeoutMs,
                     uint8_t *ksnOut, uint8_t *pinOut) {
    auto k = Ped(21);
    k.integer(keyIndex);
    if (int n = dukpt_pan_block_length(mode)) k.block(pan, n);
    k.text(lengths).integer(mode).integer(timeoutMs);
    return k.items_then_status({{0, ksnOut, 10}, {1, pinOut, 8}}, 300000, 1);
}
// Unlike ExPedGetMac, no separate length follows the data, and the MAC comes before the KSN in the
// answer, the reverse of ExPedGetPinDukpt.
int ExPedGetMacDukpt(int32_t keyIndex, const uint8_t *data, int32_t len, uint8_t *mac, uint8_t *ksn, int32_t mode) {
    return Ped(22).integer(keyIndex).block(data, len).integer(mode).items_then_status({{0, mac, 8}, {1, ksn, 10}});
}
// Here the length goes ahead of the data, and a null iv becomes 8 zero bytes. out must hold len
// bytes and ksn 10.
int ExPedDesDukpt(int32_t keyIndex, int32_t a, const uint8_t *iv, int32_t len, const uint8_t *data, uint8_t *out,
                  uint8_t *ksn, int32_t mode) {
    return Ped(23).integer(keyIndex).integer(a).block(iv ? iv : kZeroIv, 8).integer(len).block(data, len)
        .integer(mode).items_then_status({{0, out, len}, {1, ksn, 10}});
}
int ExPedGetKsnDukpt(int32_t keyIndex, uint8_t *out) {
    return Ped(24).integer(keyIndex).items_then_status({{0, out, 10}});
}
int ExPedIncreaseKsnDukpt(int32_t keyIndex) { return Ped(25).integer(keyIndex).run(); }
// The key record is 1160 bytes, the same size ExPedWriteRsaKey sends.
int ExPedReadRsaKey(int32_t keyIndex, uint8_t *out) {
    return Ped(26).integer(keyIndex).items_then_status({{0, out, 1160}});
}
int ExPedWriteRsaKey(int32_t keyIndex, const uint8_t *key) { return Ped(27).integer(keyIndex).block(key, 1160).run(); }
// out must hold as many bytes as were sent in, and info a further 128.
int ExPedRsaRecover(int32_t keyIndex, int32_t len, const uint8_t *data, uint8_t *out, uint8_t *info) {
    return Ped(28).integer(keyIndex).integer(len).block(data, len).items_then_status({{0, out, len}, {1, info, 128}});
}
// The size of the answer is not fixed, so outMax must give the real room in out.
int ExPedReadCipherRsaKey(int32_t keyIndex, uint8_t *out, int outMax) {
    return Ped(29).integer(keyIndex).items_then_status({{0, out, outMax}});
}
int ExPedWriteCipherRsaKey(int32_t keyIndex, int32_t len, const uint8_t *data) {
    return Ped(30).integer(keyIndex).integer(len).block(data, len).run();
}
int ExPedWriteAesKey(const uint8_t *keyBlock) { return Ped(31).block(keyBlock, 184).run(); }
int ExPedAes(int32_t keyIndex, const uint8_t *iv, const uint8_t *data, int32_t len, uint8_t *out, int32_t mode) {
    return Ped(32).integer(keyIndex).block(iv, 16).block(data, len).integer(len).integer(mode)
        .items_then_status({{0, out, len}});
}
int ExPedGenSM2Pair(uint8_t *privateKey, uint8_t *publicKey, int32_t n) {
    return Ped(33).integer(n).items_then_status({{0, privateKey, 32}, {1, publicKey, 64}});
}
// Kind 0x30 carries 32 bytes and 0x31 carries 64, the sizes of the private and public keys that
// ExPedGenSM2Pair returns. Any other kind is sent without a key block.
int ExPedWriteSM2Key(int32_t keyIndex, int32_t kind, const uint8_t *key) {
    auto k = Ped(34);
    k.integer(keyIndex).integer(kind);
    if (kind == 0x30) k.block(key, 32);
    if (kind == 0x31) k.block(key, 64);
    return k.run();
}
int ExPedSM2Sign(int32_t a, int32_t b, const uint8_t *data, int32_t len, const uint8_t *data2, int32_t len2,
                 uint8_t *out) {
    return Ped(35).integer(a).integer(b).block(data, len).integer(len).block(data2, len2).integer(len2)
        .items_then_status({{0, out, 64}});
}
// Nothing is copied out; the verdict is the return value alone.
int ExPedSM2Verify(int32_t a, const uint8_t *data, int32_t len, const uint8_t *data2, int32_t len2,
                   const uint8_t *signature) {
    return Ped(36).integer(a).block(data, len).integer(len).block(data2, len2).integer(len2).block(signature, 64)
        .run();
}
// Item 1 holds the length of the data in item 0, so it is read first. The caller gets the
// announced length even when it exceeds the buffer: with 100 announced and outMax 64, outLength is
// 100 and at most 64 bytes are copied. Comparing the two shows whether the data was cut.
int ExPedSM2Recover(int32_t keyIndex, const uint8_t *data, int32_t len, uint8_t *out, int32_t *outLength,
                    int outMax, int32_t mode) {
    auto k = Ped(37);
    int r = k.integer(keyIndex).block(data, len).integer(len).integer(mode).exchange();
    if (r != 0) return r;
    unsigned char n[4] = {};
    // This copy only proves that the item is there; the number itself is taken by GetIntParam on
    // the next line.
    if (k.item(1, n, 4) < 0) return -1;
    int32_t announced = GetIntParam(k.c->replyData, k.c->replyLength, 1);
    if (outLength) *outLength = announced;
    // Only the caller's room is filled, whatever the answer announces.
    int room = announced < 0 ? 0 : (announced < outMax ? announced : outMax);
    if (k.item(0, out, room) < 0) return -1;
    return k.c->status;
}
int ExPedSM3(const uint8_t *data, int32_t len, uint8_t *out, int32_t mode) {
    return Ped(38).block(data, len).integer(len).integer(mode).items_then_status({{0, out, 32}});
}
int ExPedSM4(int32_t keyIndex, const uint8_t *iv, const uint8_t *data, int32_t len, uint8_t *out, int32_t mode) {
    return Ped(39).integer(keyIndex).block(iv ? iv : kZeroIv, 16).block(data, len).integer(len).integer(mode)
        .items_then_status({{0, out, len}});
}
// Mode 0 yields a 16-byte MAC and any other mode 32 bytes, so out must be sized by mode. A null iv
// is sent as 16 zero bytes.
int ExPedGetMacSM(int32_t keyIndex, const uint8_t *iv, const uint8_t *data, int32_t len, uint8_t *out, int32_t mode) {
    return Ped(40).integer(keyIndex).block(iv ? iv : kZeroIv, 16).block(data, len).integer(len).integer(mode)
        .items_then_status({{0, out, mode == 0 ? 16 : 32}});
}
// The PAN block is a fixed 16 bytes here, with no choice by mode, and follows the lengths text.
// The answer is a 16-byte PIN block, double the DES size, and the link waits up to five minutes
// for it.
int ExPedGetPinBlockSM4(int32_t keyIndex, const char *lengths, const uint8_t *pan, uint8_t *out, int32_t a, int32_t b) {
    return Ped(41).integer(keyIndex).text(lengths).block(pan, 16).integer(a).integer(b)
        .items_then_status({{0, out, 16}}, 300000, 1);
}
