// The pad's card readers: the stripe reader and card slot (0xFF classes 6 and 7), the contactless
// reader (0xF1 commands) and the idle poll of the pad's own event frames.
#include "mpinpad/events.h"

#include <string.h>

#include <memory>

#include "korva.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mpinpad/link.h"
#include "request.h"

namespace {

constexpr int kPadPort = 3;
constexpr int kSerialMax = 10;

int be16(const uint8_t *p) { return p[0] << 8 | p[1]; }

// One 0xF1 request: the command byte and its data as raw bytes; 1,000 ms, no keyboard watch.
struct Picc {
    // Here frameKind is the fixed 0xF1 kind and the command goes in cmdNumber, where a classic
    // request puts its number in frameKind itself.
    std::unique_ptr<PinpadCommand> c{new PinpadCommand()};
    explicit Picc(uint8_t command) {
        memset(c.get(), 0, sizeof *c);
        c->frameKind = PINPAD_KIND_F1;
        c->cmdNumber = command;
    }
    Picc &bytes(const void *data, int length) {
        // Data that does not fit is left out whole and sendLength stays as it was, so the copy
        // cannot run past sendData.
        if (length > 0 && length <= PINPAD_DATA_MAX - c->sendLength) {
            memcpy(c->sendData + c->sendLength, data, static_cast<size_t>(length));
            c->sendLength += length;
        }
        return *this;
    }
    Picc &byte(uint8_t b) { return bytes(&b, 1); }
    Picc &be16(int v) {
        // High byte first: 258 is sent as 01 02.
        const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        return bytes(b, 2);
    }
    // The exchange's non-zero code, else the status.
    int whole() {
        const int r = DataExchange(c.get(), 1000, 0);
        return r != 0 ? r : c->status;
    }
    // A negative link code is cut to its low byte too, so -1 reaches the caller as 255.
    int low() { return whole() & 0xFF; }
    // The status is 0 from the constructor on, so this says nothing about whether an exchange took
    // place; callers test the result of low() beside it.
    bool ok() const { return c->status == 0; }
    const uint8_t *reply() const { return c->replyData; }
    int reply_length() const { return c->replyLength; }
};

pinpad_detail::ItemRequest Mag(uint8_t sub) { return pinpad_detail::ItemRequest(6, sub); }

}  // namespace

// The reply is read as type, serial length, serial, CID, then the flag and the bytes after it.
// Clearing the result first gives an empty or null reply the value of all zeros.
void PadReadDetection(const uint8_t *data, int length, PadDetection *out) {
    memset(out, 0, sizeof *out);
    if (!data || length <= 0) return;
    // A position past the end reads as 0, so a short reply needs no further checks below.
    auto at = [&](int i) -> uint8_t { return i < length ? data[i] : 0; };
    out->type = at(0);
    const int announced = at(1);
    // Three limits apply to the serial: the announced length, the 10 bytes of room and the bytes
    // that came. With 12 announced in a 20-byte reply, 10 are kept and the CID is still read at
    // position 14.
    int n = announced < kSerialMax ? announced : kSerialMax;
    if (n > length - 2) n = length - 2 > 0 ? length - 2 : 0;
    out->serialLength = static_cast<uint8_t>(n);
    if (n > 0) memcpy(out->serial, data + 2, static_cast<size_t>(n));
    // The CID and what follows stand after the announced serial, whatever was kept of it.
    const int cid = 2 + announced;
    out->cid = at(cid);
    out->flag = at(cid + 1);
    // The copy starts at the flag byte itself, so other[0] equals flag and other[1] is the first
    // byte after it.
    for (int i = 0; i < 4; ++i) out->other[i] = at(cid + 1 + i);
}

int PadReadApduAnswer(const uint8_t *data, int length, int withStatusWords, ApduResponse *out) {
    // The two-byte length must be there; without it out is left as it was.
    if (!data || !out || length < 2) return -1;
    // LenOut ends up as the count really copied: the announced length cut to what arrived and then
    // to the room in DataOut.
    int n = be16(data);
    if (n > length - 2) n = length - 2;
    if (n > static_cast<int>(sizeof out->DataOut)) n = sizeof out->DataOut;
    out->LenOut = static_cast<uint16_t>(n);
    if (n > 0) memcpy(out->DataOut, data + 2, static_cast<size_t>(n));
    if (withStatusWords) {
        // The status words follow the announced data.
        const int sw = 2 + be16(data);
        out->SWA = sw < length ? data[sw] : 0;
        out->SWB = sw + 1 < length ? data[sw + 1] : 0;
    }
    return 0;
}

/* ---- stripe reader and card slot ---- */

int ExPedMagOpen(void) { return Mag(1).run(); }
int ExPedMagClose(void) { return Mag(2).run(); }
int ExPedMagReset(void) { return Mag(3).run(); }

int ExPedMagSwipe(int seconds, char *out) {
    auto k = Mag(4);
    k.integer(seconds * 1000);
    const int r = k.exchange(seconds * 10000 + 1000, 1);
    if (r != 0) return r;
    // The track item is fetched on status 2 alone. For another status out keeps its old content,
    // so the caller must compare the result with 2 before using it.
    if (k.c->status == 2 && out) k.item(0, out, 37);
    return k.c->status;
}

int ExPedReadMag(int seconds, char *out) {
    auto k = Mag(5);
    k.integer(seconds * 1000);
    // For 5 seconds the pad is given 5000 ms and the exchange 6000 ms; the extra second lets the
    // pad's own time-out answer arrive.
    const int r = k.exchange((seconds + 1) * 1000, 1);
    if (r != 0) return r;
    // Here the status that brings an item is 7, not 2 as in ExPedMagSwipe.
    if (k.c->status == 7 && out) k.item(0, out, 2);
    return k.c->status;
}

int VqPP_IccInit(int slot) { return pinpad_detail::ItemRequest(7, 3).integer(slot).run(); }
int VqPP_IccClose(int slot) { return pinpad_detail::ItemRequest(7, 5).integer(slot).run(); }

/* ---- contactless reader ---- */

int ExPedPiccOpen(void) { return Picc(177).whole(); }
int VqPP_PiccClose(void) { return Picc(182).low(); }
int VqPP_PiccOpen(void) {
    // The close comes first and its result is dropped, so a reader that was already shut does not
    // stop the opening.
    VqPP_PiccClose();
    return Picc(177).whole();
}
int VqPP_PiccSetup(uint8_t mode) { return Picc(178).byte(mode).whole(); }

int VqPP_PiccDetect(uint8_t mode, uint8_t *typeOut, uint8_t *serialOut, uint8_t *cidOut, uint8_t *otherOut) {
    Picc k(179);
    k.byte(mode);
    const int r = k.low();
    if (r != 0 || !k.ok()) return r;
    PadDetection d;
    PadReadDetection(k.reply(), k.reply_length(), &d);
    if (typeOut) *typeOut = d.type;
    // The serial's length is not passed back here, and up to 10 bytes are written, so serialOut
    // needs that room. VqPP_PiccDetectSerial is the form that gives the length.
    if (serialOut && d.serialLength) memcpy(serialOut, d.serial, d.serialLength);
    if (cidOut) *cidOut = d.cid;
    if (otherOut) {
        // A zero flag clears all four bytes; otherwise the flag itself is the first byte copied.
        if (d.flag) memcpy(otherOut, d.other, 4);
        else memset(otherOut, 0, 4);
    }
    return r;
}

int VqPP_PiccDetectSerial(uint8_t mode, uint8_t *serialOut) {
    Picc k(179);
    k.byte(mode);
    const int r = k.low();
    if (r != 0 || !k.ok()) return r;
    PadDetection d;
    PadReadDetection(k.reply(), k.reply_length(), &d);
    if (serialOut) {
        // serialOut must hold 11 bytes: the length, then the serial, then zeros. A 4-byte serial
        // leaves six zero bytes at the end.
        memset(serialOut, 0, 11);
        serialOut[0] = d.serialLength;
        memcpy(serialOut + 1, d.serial, d.serialLength);
    }
    return r;
}

namespace {
int iso_command(uint8_t cid, const ApduCommand *command, ApduResponse *response, int withStatusWords) {
    if (!command) return 0xFF;
    Picc k(180);
    // Cutting Lc to the size of DataIn keeps the length sent and the bytes read from the command
    // in step.
    const int lc = command->Lc < sizeof command->DataIn ? command->Lc : sizeof command->DataIn;
    // Both lengths are sent even when 0. With 5 data bytes the request is 1 + 4 + 2 + 5 + 2 = 14
    // bytes.
    k.byte(cid).bytes(command->Command, 4).be16(lc).bytes(command->DataIn, lc).be16(command->Le);
    const int r = k.low();
    if (r == 0 && k.ok() && response) PadReadApduAnswer(k.reply(), k.reply_length(), withStatusWords, response);
    return r;
}
}  // namespace

int VqPP_PiccIsoCommand(uint8_t cid, const ApduCommand *command, ApduResponse *response) {
    return iso_command(cid, command, response, 1);
}
int _VqPP_PiccIsoCommand(uint8_t cid, const ApduCommand *command, ApduResponse *response) {
    // With 0 the answer's SWA and SWB are not written, so they keep what the caller had in them.
    return iso_command(cid, command, response, 0);
}

int ExPedPiccRemove(uint8_t mode, uint8_t cid) { return Picc(181).byte(mode).byte(cid).whole(); }

int VqPP_M1Authority(uint8_t keyType, uint8_t block, const uint8_t *key, const uint8_t *serial) {
    // The request has a fixed layout of 18 bytes: key type, block, key at 2 to 7, serial at 8 to
    // 17. Ten bytes are read from serial however short the card's own serial is, so the buffer
    // must be that long.
    uint8_t data[18] = {keyType, block};
    if (key) memcpy(data + 2, key, 6);
    if (serial) memcpy(data + 8, serial, 10);
    return Picc(183).bytes(data, sizeof data).low();
}

int VqPP_M1ReadBlock(uint8_t block, uint8_t *out) {
    Picc k(184);
    k.byte(block);
    const int r = k.low();
    // The copy goes by the reply's length and not by r, so the caller must judge the contents of
    // out by the result.
    const int n = k.reply_length() < 16 ? k.reply_length() : 16;
    if (out && n > 0) memcpy(out, k.reply(), static_cast<size_t>(n));
    return r;
}

int VqPP_M1WriteBlock(uint8_t block, const uint8_t *data) {
    // The request is always 31 bytes: the block number, 16 data bytes and 14 zeros.
    uint8_t request[31] = {block};
    if (data) memcpy(request + 1, data, 16);
    return Picc(185).bytes(request, sizeof request).low();
}

int VqPP_PiccCmdExchange(int length, const uint8_t *data, int *outLength, uint8_t *out, int outMax) {
    Picc k(189);
    // Two bytes of the frame's data are reserved for the length that goes ahead of the command.
    const int n = length < 0 ? 0 : (length > PINPAD_DATA_MAX - 2 ? PINPAD_DATA_MAX - 2 : length);
    k.be16(n).bytes(data, data ? n : 0);
    const int r = k.low();
    if (k.reply_length() >= 2) {
        const int announced = be16(k.reply());
        // outLength gets the announced length, which can exceed what is copied: with 20 announced
        // and outMax 16 it says 20 while out holds 16 bytes.
        if (outLength) *outLength = announced;
        int copy = announced < k.reply_length() - 2 ? announced : k.reply_length() - 2;
        if (copy > outMax) copy = outMax;
        if (out && copy > 0) memcpy(out, k.reply() + 2, static_cast<size_t>(copy));
    }
    return r;
}

int VqPP_NFCDetected(void) {
    VQPPBeef(4, 100);
    VqPP_PiccLight(4, 1);
    VqDelayMs(70);
    // The result tells about switching the LED off; those of the beep and of switching it on are
    // dropped.
    return VqPP_PiccLight(4, 0);
}

/* ---- the pad's event frames ---- */

namespace {
// A frame read at idle: nothing (255) unless a whole frame's bytes came.
bool whole_frame(const unsigned char *buf, int n) {
    if (n <= 0 || n > PINPAD_FRAME_MAX) return false;
    // 255 is both the receiver's no-frame value and a possible frame length. The caller clears the
    // buffer first, so a zero first byte means nothing arrived, and a real frame must also
    // announce 255 itself.
    if (n == 255 && (buf[0] == 0 || GetRecvPackLen(buf) != 255)) return false;  // the receiver's "nothing"
    return true;
}
}  // namespace

int VQPinPadClessCheckEvent(uint8_t *typeOut, uint8_t *serialOut, uint8_t *cidOut, uint8_t *otherOut) {
    if (pedIsActive.load() == 0) return PINPAD_ERR_SHUT;
    std::lock_guard<std::recursive_mutex> hold(PinpadLinkLock());
    // Checked again because the link may have been shut while this thread waited for the lock. The
    // lock also covers the static frame buffer and g_stExCmdInfo, which other calls share.
    if (pedIsActive.load() == 0) return PINPAD_ERR_SHUT;
    (void)InitComm();
    static unsigned char frame[PINPAD_FRAME_MAX];
    memset(frame, 0, sizeof frame);
    const int n = _VqPinPadPortRecvIdle(kPadPort, frame, static_cast<int>(sizeof frame), 1000);
    if (!whole_frame(frame, n)) return 255;
    const int r = UnpackData(frame, n, &g_stExCmdInfo);
    if (r < 0) return r;
    const int status = g_stExCmdInfo.status;
    if (status == 0 && g_stExCmdInfo.cmdNumber == 179) {
        PadDetection d;
        PadReadDetection(g_stExCmdInfo.replyData, g_stExCmdInfo.replyLength, &d);
        if (typeOut) *typeOut = d.type;
        if (serialOut && d.serialLength) memcpy(serialOut, d.serial, d.serialLength);
        if (cidOut) *cidOut = d.cid;
        if (otherOut) *otherOut = d.other[1];  // the byte after the flag byte
    }
    // These four statuses under command number 5 are reported as the single value 1; under another
    // command number the status itself is returned.
    if ((status == 2 || status == 3 || status == 6 || status == 7) && g_stExCmdInfo.cmdNumber == 5) return 1;
    return status;
}

int VQPinPadMagCheckEvent(void) {
    if (pedIsActive.load() == 0) return PINPAD_ERR_SHUT;
    std::lock_guard<std::recursive_mutex> hold(PinpadLinkLock());
    if (pedIsActive.load() == 0) return PINPAD_ERR_SHUT;
    (void)InitComm();
    // Cleared before reading, so after a time-out the shared record does not still show an earlier
    // frame. The decoded frame is left there, since this function has no output parameters.
    memset(&g_stExCmdInfo, 0, sizeof g_stExCmdInfo);
    static unsigned char frame[PINPAD_FRAME_MAX];
    memset(frame, 0, sizeof frame);
    // The first byte within the second, then the frame as the idle receiver reads it.
    if (OsPortRecv(kPadPort, frame, 1, 1000) != 1) return 255;
    int n = 1;
    while (n < 3 && OsPortRecv(kPadPort, frame + n, 1, 100) == 1) ++n;
    // The frame's length is worked out from its first bytes, so fewer than three end the attempt.
    if (n < 3) return 255;
    const int total = GetRecvPackLen(frame);
    while (n < total && n < PINPAD_FRAME_MAX) {
        // Asks for just the bytes still due, so the start of a following frame stays in the port.
        // A gap of 100 ms without a byte gives up the frame.
        const int got = OsPortRecv(kPadPort, frame + n, total - n, 100);
        if (got <= 0) return 255;
        n += got;
    }
    return UnpackData(frame, n, &g_stExCmdInfo);
}
