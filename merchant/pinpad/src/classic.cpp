// The classic one-byte pad commands: screen, beeper, LEDs, logos, input, identity, capabilities.
#include <string.h>

#include <algorithm>
#include <memory>

#include "mpinpad/link.h"

namespace {
// Commands answered without a person get the short wait. The long one, 120 s, serves input, menus
// and the keyboard test, which pass watch 1 with it.
constexpr int kShortWait = 1000;
constexpr int kInputWait = 120000;

// One classic request: the command number and its data.
struct Classic {
    // The request and its answer share this one object: DataExchange sends from it, then status,
    // replyData and replyLength are read back from it. The zeroing makes sendLength start at 0.
    std::unique_ptr<PinpadCommand> c{new PinpadCommand()};
    explicit Classic(uint8_t number) {
        memset(c.get(), 0, sizeof *c);
        c->frameKind = number;
    }
    // Adds bytes; a request longer than a classic frame carries fails in PackData.
    Classic &add(const void *bytes, int length) {
        if (length > 0) {
            // Once a request is overlong, sendLength stays at the maximum and the room is 0, so
            // further bytes in the chain cannot make it look sendable again.
            int room = PINPAD_DATA_MAX - c->sendLength;
            if (length > room) {
                c->sendLength = PINPAD_DATA_MAX;  // refused before sending
                return *this;
            }
            memcpy(c->sendData + c->sendLength, bytes, static_cast<size_t>(length));
            c->sendLength += length;
        } else if (length < 0) {
            // A negative length gets the same mark as an overlong one, so it cannot pass for an
            // empty text.
            c->sendLength = PINPAD_DATA_MAX;
        }
        return *this;
    }
    Classic &byte(int b) {
        // The low eight bits go out: 256 is sent as 0 and -1 as 255.
        uint8_t v = static_cast<uint8_t>(b);
        return add(&v, 1);
    }
    // A null text adds nothing, so a print then carries just its position. The bound stops the
    // scan on a text without a NUL.
    Classic &text(const char *t) { return add(t, t ? static_cast<int>(strnlen(t, PINPAD_DATA_MAX)) : 0); }
    int run(int timeout = kShortWait, int watch = 0) { return DataExchange(c.get(), timeout, watch); }
    // 255 for a failed exchange, else the status's low byte.
    int result(int timeout = kShortWait, int watch = 0) {
        // A status of 0x0102 comes back as 2. A pad status ending in FF looks the same as a failed
        // exchange.
        return run(timeout, watch) < 0 ? 255 : (c->status & 0xFF);
    }
};

int positioned(uint8_t number, int x, int line, const void *bytes, int length) {
    return Classic(number).byte(x).byte(line).add(bytes, length).result();
}

// Input commands: the reply as text, at most outMax - 1 bytes and a NUL.
int input(Classic &&k, char *out, int outMax) {
    int r = k.run(kInputWait, 1);
    if (r < 0) return 255;
    if (k.c->status == 0 && out && outMax > 0) {
        // The text ends at the first zero byte or at the reply's length, whichever comes first.
        // With outMax 10 a 12-character reply gives 9 characters and the NUL at out[9]. For a
        // non-zero status out is not touched.
        int n = std::min(static_cast<int>(strnlen(reinterpret_cast<char *>(k.c->replyData), k.c->replyLength)),
                         outMax - 1);
        memcpy(out, k.c->replyData, static_cast<size_t>(n));
        out[n] = 0;
    }
    return k.c->status & 0xFF;
}
}  // namespace

int VQPPScrClrLine(int line) { return Classic(0x89).byte(line).result(); }
int VQPPScrPrint(int x, int line, const char *text) {
    return Classic(0x8A).byte(x).byte(line).text(text).result();
}
int VQPPScrPrint2(int x, int line, const char *text) {
    return Classic(0x9A).byte(x).byte(line).text(text).result();
}
int VQPPScrWrData(int x, int line, const uint8_t *bytes, int length) {
    return positioned(0x8B, x, line, bytes, length);
}
int VQPPScrCls(void) {
    if (!PinpadConfigured() || pedIsActive.load() != 1) return 255;
    return Classic(0x88).result();
}
int VQPPScrWrDataFarsi(int x, int line, const uint8_t *bytes, int length) {
    return positioned(0x99, x, line, bytes, length);
}
int VQPPScrWrDataFarsi2(int x, int line, const uint8_t *bytes, int length) {
    return positioned(0x97, x, line, bytes, length);
}
int VQPPInput(char *out, int outMax, int a, int b, int c) {
    // The chain returns an lvalue reference, so std::move is needed to bind it to input's
    // parameter. The temporary lives until the whole expression ends, after input has returned.
    return input(std::move(Classic(0x8C).byte(a).byte(b).byte(c)), out, outMax);
}
int VQPPInputAmt(char *out, int outMax, int, int, int, int) { return input(Classic(0x92), out, outMax); }
int VQPPInputCipher(char *out, int outMax, int a, int b, int c) {
    return input(std::move(Classic(0xB5).byte(a).byte(b).byte(c)), out, outMax);
}
int VQPPHwSetup(int a, int b) { return Classic(0x8D).byte(a).byte(b).result(); }
int VQPPSwSetup(int a, int b) { return Classic(0x93).byte(a).byte(b).result(); }
int VQPPCancel(void) {
    int r = Classic(0x8E).run();
    // The pad's own status is ignored here, and a link failure keeps its negative code instead of
    // becoming 255.
    return r < 0 ? r : 0;
}
int VQPPUpdateLogo(int number, const uint8_t *image) {
    // Exactly 244 bytes are read from image, whatever the picture, so the caller's buffer must
    // hold that many.
    return Classic(0x8F).byte(number).add(image, 244).result();
}
int VQPPUpdateLogoRefresh(void) {
    Classic k(0x94);
    int r = k.run();
    return r < 0 ? r : (k.c->status & 0xFF);
}
int VQPPReadVerInfo(uint8_t *out) {
    Classic k(0x90);
    if (k.run() < 0) return 255;
    // out needs room for 8 bytes and gets no NUL.
    if (k.c->status == 0 && out) memcpy(out, k.c->replyData, 8);
    return k.c->status & 0xFF;
}
int VQPPDispMenu(int a, int b, int count, const uint8_t *items, uint8_t *out) {
    // An item takes 16 bytes, so 15 items make 240, plus the three leading bytes 243.
    if (count < 0 || count > 15) return 255;  // more than a classic frame carries
    Classic k(0x91);
    k.byte(a).byte(b).byte(count).add(items, count * 16);
    if (k.run(kInputWait, 1) < 0) return 255;
    if (k.c->status == 0 && out) *out = k.c->replyData[0];
    return k.c->status & 0xFF;
}
int VQPPReadSN(char *out, int outMax) {
    Classic k(0xB0);
    if (k.run() < 0) return 255;
    if (k.c->status == 0 && out && outMax > 0) {
        // Unlike the input commands this goes by the reply's length, so a zero byte inside the
        // reply does not cut it.
        int n = std::min(k.c->replyLength, outMax - 1);
        memcpy(out, k.c->replyData, static_cast<size_t>(n));
        out[n] = 0;
    }
    return k.c->status & 0xFF;
}
int VQPPBeef(int tone, int32_t milliseconds) {
    // The time goes high byte first: 1000 (0x3E8) is sent as 00 00 03 E8. The unsigned copy keeps
    // the shifts free of sign bits.
    uint32_t ms = static_cast<uint32_t>(milliseconds);
    const uint8_t be[4] = {static_cast<uint8_t>(ms >> 24), static_cast<uint8_t>(ms >> 16),
                           static_cast<uint8_t>(ms >> 8), static_cast<uint8_t>(ms)};
    return Classic(0xB6).byte(tone).add(be, 4).result();
}
int VQPPLight(int led, int on) { return Classic(0xB7).byte(led).byte(on).result(); }
int VqPP_PiccLight(int led, int on) {
    Classic k(0xB7);
    k.byte(led).byte(on);
    int r = k.run();
    // Same command as VQPPLight, but the exchange's code and the status come back whole, not cut
    // to a byte.
    return r != 0 ? r : k.c->status;
}
int VQPPGetTermInfo(int item, uint8_t *out, int outMax, int *outLength) {
    Classic k(0xBA);
    if (k.byte(item).run() < 0) return 255;
    if (k.c->status == 0) {
        // outLength reports the bytes after the cut to outMax, even when out is null. A negative
        // outMax counts as 0.
        int n = std::min(k.c->replyLength, std::max(outMax, 0));
        if (out && n > 0) memcpy(out, k.c->replyData, static_cast<size_t>(n));
        if (outLength) *outLength = n;
    }
    return k.c->status & 0xFF;
}
int VQPPKbTest(void) { return Classic(0xBC).result(kInputWait, 1); }
