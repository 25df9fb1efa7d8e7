// The PIN-pad frame codec and the request items.
#include "mpinpad/frame.h"

#include <string.h>

namespace {
// Turns a PinpadCommand record into a request frame and an answer frame back into the same record.
// PackData writes lead byte, length, data and check byte. GetRecvPackLen gives the size to expect
// from an answer's first bytes, and UnpackData checks length and check byte before it fills the
// reply fields. SetParam and SetIntParam build the length-prefixed items carried as data, and
// GetParam and GetIntParam walk such a sequence. Nothing here does I/O or keeps state between
// calls.
int be16(const unsigned char *p) { return p[0] << 8 | p[1]; }

// Each byte is widened to unsigned before its shift, because a top byte of 0x80 or more shifted by
// 24 would overflow a signed int.
int32_t be32(const unsigned char *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

void put16(unsigned char *p, int v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

// Tells a two-byte length at offset 1 from the classic single byte. GetRecvPackLen lists the same
// lead values, so the two must change together.
bool long_lead(uint8_t lead) {
    switch (lead) {
        case PINPAD_KIND_STX: case PINPAD_KIND_F0: case PINPAD_KIND_F1: case PINPAD_KIND_F2:
        case PINPAD_KIND_F3: case PINPAD_KIND_FF:
            return true;
        default:
            return false;
    }
}
}  // namespace

// XOR can be continued: the result over one piece, passed as seed, gives the same value as one
// pass over both pieces. A length of 0 returns the seed's low byte.
int PubCalcLRC(const unsigned char *data, int length, int seed) {
    unsigned x = static_cast<unsigned>(seed);
    for (int i = 0; i < length; ++i) x ^= data[i];
    return static_cast<int>(x & 0xFF);
}

int GetRecvPackLen(const unsigned char *frame) {
    switch (frame[0]) {
        case 0x02: case 0xF0: case 0xF1: case 0xF2: case 0xF3: case 0xFF:
            return (frame[1] << 8 | frame[2]) + 4;
        default:
            return frame[1] + 3;
    }
}

// Each size test comes before the first write to out, so a refused request leaves the buffer as it
// was.
int PackData(unsigned char *out, const PinpadCommand *c) {
    int n = c->sendLength;
    if (n < 0) return PINPAD_ERR_TOO_LONG;
    int len;
    switch (c->frameKind) {
        case PINPAD_KIND_STX:
            if (n + 6 > PINPAD_FRAME_MAX) return PINPAD_ERR_TOO_LONG;
            out[0] = PINPAD_KIND_STX;
            put16(out + 1, n + 1);
            out[3] = c->cmdNumber;
            memcpy(out + 4, c->sendData, static_cast<size_t>(n));
            out[4 + n] = 0x03;
            // The sum starts after the lead byte: n + 4 covers two length bytes, the command, n
            // data bytes and the closing 0x03. The other kinds include the lead.
            out[5 + n] = static_cast<unsigned char>(PubCalcLRC(out + 1, n + 4, 0));
            return n + 6;
        case PINPAD_KIND_F1:
            if (n + 5 > PINPAD_FRAME_MAX) return PINPAD_ERR_TOO_LONG;
            out[0] = PINPAD_KIND_F1;
            put16(out + 1, n + 1);
            out[3] = c->cmdNumber;
            len = 4;
            break;
        case PINPAD_KIND_FF:
            if (n + 6 > PINPAD_FRAME_MAX) return PINPAD_ERR_TOO_LONG;
            out[0] = PINPAD_KIND_FF;
            // The length counts class and command too: 3 data bytes give a length of 5 and a frame
            // of 9 bytes.
            put16(out + 1, n + 2);
            out[3] = c->cmdClass;
            out[4] = c->cmdNumber;
            len = 5;
            break;
        default:
            if (n > PINPAD_CLASSIC_MAX) return PINPAD_ERR_TOO_LONG;
            out[0] = c->frameKind;
            out[1] = static_cast<unsigned char>(n);
            len = 2;
            break;
    }
    memcpy(out + len, c->sendData, static_cast<size_t>(n));
    len += n;
    out[len] = static_cast<unsigned char>(PubCalcLRC(out, len, 0));
    return len + 1;
}

// The lead byte is read before count is tested, so frame needs one initialised byte even when
// count is 0.
int UnpackData(const unsigned char *frame, int count, PinpadCommand *c) {
    uint8_t lead = frame[0];
    int header, min_count;
    switch (lead) {
        case PINPAD_KIND_STX: header = 3; min_count = 6; break;
        case PINPAD_KIND_F1: header = 6; min_count = 5; break;
        case PINPAD_KIND_F2:
            c->frameKind = PINPAD_KIND_F2;
            header = 9; min_count = 6; break;
        case PINPAD_KIND_FF: header = 9; min_count = 6; break;
        default:
            // A classic answer (and a time-out's cleared buffer) must answer the request's command.
            if (!(c->frameKind & 0x80)) return PINPAD_ERR_MISMATCH;
            if (count < 3) return PINPAD_ERR_SHORT;
            // frameKind has bit 7 set by now, so a zero lead byte cannot match it.
            if (lead != c->frameKind) return PINPAD_ERR_MISMATCH;
            header = 2; min_count = 3;
            break;
    }
    if (count < min_count) return PINPAD_ERR_SHORT;
    // The frame's own length: it must all be there, and its reply data must fit the record.
    int total = long_lead(lead) ? be16(frame + 1) + 4 : frame[1] + 3;
    // For 0xFF, a length field of 8 gives total 12 and reply 12 - 9 - 1 = 2, since class, command
    // and the 4-byte status take the other 6.
    int reply = lead == PINPAD_KIND_STX ? be16(frame + 1) : total - header - 1;
    // Bytes after total are tolerated. The header test keeps reply from going negative and the
    // status reads inside the frame.
    if (total > count || total < header + 1 || reply > PINPAD_DATA_MAX) return PINPAD_ERR_SHORT;
    if (PubCalcLRC(frame, total - 1, 0) != frame[total - 1]) return PINPAD_ERR_CHECK;
    c->replyLength = reply;
    switch (lead) {
        case PINPAD_KIND_STX:
            return 0;
        case PINPAD_KIND_F1:
            c->cmdNumber = frame[3];
            // The cast keeps the sign: FF FF becomes -1, not 65535.
            c->status = static_cast<int16_t>(be16(frame + 4));
            break;
        case PINPAD_KIND_F2: case PINPAD_KIND_FF:
            c->cmdClass = frame[3];
            c->cmdNumber = frame[4];
            c->status = be32(frame + 5);
            break;
        default:
            break;
    }
    memcpy(c->replyData, frame + header, static_cast<size_t>(reply));
    return 0;
}

// Returns the bytes written, so a caller can advance out by it to append the next item. The length
// field holds only 16 bits.
int SetParam(unsigned char *out, const void *bytes, int length) {
    put16(out, length);
    if (length > 0) memcpy(out + 2, bytes, static_cast<size_t>(length));
    return length + 2;
}

int SetIntParam(unsigned char *out, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return SetParam(out, b, 4);
}

// For 00 02 41 42 00 01 43 and index 1, off moves from 0 to 4 and the byte 43 is copied. An empty
// item returns 0, distinct from the -1 of a missing one.
int GetParam(const unsigned char *data, int dataLength, int index, unsigned char *out, int outMax) {
    int off = 0;
    for (int i = 0;; ++i) {
        // An item whose header or bytes run past the data counts as missing.
        if (off + 2 > dataLength) return -1;
        int len = be16(data + off);
        if (len > dataLength - off - 2) return -1;
        if (i == index) {
            int n = len < outMax ? len : (outMax > 0 ? outMax : 0);
            if (n > 0) memcpy(out, data + off + 2, static_cast<size_t>(n));
            return n;
        }
        off += len + 2;
    }
}

int32_t GetIntParam(const unsigned char *data, int dataLength, int index) {
    // The zero fill supplies the low bytes of a short item: 12 34 reads as 0x12340000.
    unsigned char b[4] = {0, 0, 0, 0};
    if (index < 0 || GetParam(data, dataLength, index, b, 4) < 0) return 0;
    return be32(b);
}

// With "A|B|C", separator "|" and index 1, p stops at "B|C" and out gets "B". out has no size
// argument, so it must hold the field and its NUL; strlen(text) + 1 bytes always suffice.
int GetValueFS(const char *text, const char *separator, int index, char *out) {
    if (!text || !out) return -1;
    out[0] = 0;
    if (index < 0) return -2;
    // A null or empty separator makes the whole text field 0. Searching for an empty string would
    // match at once and yield empty fields.
    size_t sep = separator ? strlen(separator) : 0;
    const char *p = text;
    for (int i = 0; i < index; ++i) {
        const char *next = sep ? strstr(p, separator) : nullptr;
        if (!next) return -2;
        p = next + sep;
    }
    const char *end = sep ? strstr(p, separator) : nullptr;
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    memcpy(out, p, n);
    out[n] = 0;
    return 0;
}
