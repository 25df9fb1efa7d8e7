// Protocol 2's frames: the check and parse of the register's request, the card information, the
// segment list, the result frame, the PAN field and the response texts.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "device/vqdes.h"
#include "ecr/protocol2.h"

namespace {

// Turns received bytes into checked request fields and reply values into frames; sending and
// receiving are left to the callers. P2_ParseRequest copies the bytes into a padded buffer and
// lets a Cursor walk them in wire order, unpacking the BCD fields on the way. In the other
// direction, the card information and the result fill a zeroed data block by fixed offsets, and
// P2_BuildFrame wraps it in length, ETX and LRC; P2_BuildListFrame writes an envelope of its own.
// The card and result builders read _TermConfig, so the settings must be loaded before they run.
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// n bytes of packed BCD as 2n digit characters; false on a nibble above 9.
bool unpack(const unsigned char *bcd, int n, char *out) {
    // The buffer needs 2n + 1 characters: bytes 0x12 0x34 become "1234" and a terminator. On false
    // it holds only the pairs before the bad byte and no terminator, so it must not be used as a
    // string.
    for (int i = 0; i < n; ++i) {
        const int hi = bcd[i] >> 4, lo = bcd[i] & 0x0F;
        if (hi > 9 || lo > 9) return false;
        out[2 * i] = static_cast<char>('0' + hi);
        out[2 * i + 1] = static_cast<char>('0' + lo);
    }
    out[2 * n] = '\0';
    return true;
}

// The digits without leading zeros ("" for zero).
void strip_zeros(const char *digits, char *out, size_t cap) {
    while (*digits == '0') ++digits;
    // A text longer than cap - 1 loses its last digits, leaving room for the terminator.
    const size_t n = strnlen(digits, cap - 1);
    memcpy(out, digits, n);
    out[n] = '\0';
}

// The digits of text (at most 2n, right-aligned, '0'-filled) packed into n bytes; a text with
// another character packs as zero.
void pack(const char *text, int n, unsigned char *out) {
    // Clearing first makes zero the result of each early return below.
    memset(out, 0, static_cast<size_t>(n));
    if (!text) return;
    // Looking one character past the limit is enough to tell a text that is too long, without
    // scanning to its end.
    const size_t len = strnlen(text, static_cast<size_t>(2 * n) + 1);
    if (len > static_cast<size_t>(2 * n)) return;
    for (size_t i = 0; i < len; ++i)
        if (!digit(static_cast<unsigned char>(text[i]))) return;
    // The work area holds 64 digits, so n may be at most 32; the calls here pass 2 or 3.
    char digits[64];
    memset(digits, '0', sizeof digits);
    // Right-aligns the text over the '0' fill: with n = 3, "42" is copied to position 4, giving
    // "000042" and the bytes 00 00 42.
    memcpy(digits + 2 * n - len, text, len);
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(((digits[2 * i] - '0') << 4) | (digits[2 * i + 1] - '0'));
}

// A text copied into a fixed field, zero-filled and never longer than the field.
void field(unsigned char *dst, const char *text, size_t width) {
    // A text that fills the whole width has no terminating zero, so the field must be read by its
    // width.
    memset(dst, 0, width);
    if (text) memcpy(dst, text, strnlen(text, width));
}

// The cursor over the request's data: every take stays before ETX.
struct Cursor {
    const unsigned char *p;
    int at, end;
    bool take(void *dst, int n) {
        // A take that does not fit moves nothing and leaves dst untouched. A null dst just skips
        // the bytes.
        if (n < 0 || at + n > end) return false;
        if (dst) memcpy(dst, p + at, static_cast<size_t>(n));
        at += n;
        return true;
    }
    // Three ASCII digits.
    bool number3(int *v) {
        unsigned char d[3];
        // The three bytes are consumed even when one of them is not a digit, so a false result has
        // to end the parse. "042" gives 42.
        if (!take(d, 3) || !digit(d[0]) || !digit(d[1]) || !digit(d[2])) return false;
        *v = (d[0] - '0') * 100 + (d[1] - '0') * 10 + (d[2] - '0');
        return true;
    }
    // -1 cannot be mistaken for data, since a byte read here is 0 to 255.
    int peek() const { return at < end ? p[at] : -1; }
};

struct Text {
    int code;
    const char *text;
};
// Texts are cut at 16 characters by describe, and the longest entries, such as "PIN TRY EXCEEDED",
// are exactly that long.
const Text kTexts[] = {
    {0, "APPROVED"},          {12, "INVALID TXN"},      {13, "INVALID AMOUNT"},   {79, "INVALID AMOUNT"},
    {20, "INVALID RESPONSE"}, {26, "TXN ERROR"},        {27, "PAYBILL ERROR"},    {28, "NOT PAYABLE"},
    {30, "FORMAT ERROR"},     {33, "EXPIRED CARD"},     {34, "! WARNING !"},      {43, "! WARNING !"},
    {63, "! WARNING !"},      {38, "PIN TRY EXCEEDED"}, {69, "PIN TRY EXCEEDED"}, {75, "PIN TRY EXCEEDED"},
    {51, "NO FUNDS"},         {55, "INCORRECT PIN"},    {57, "NOT PERMITTED"},    {58, "NOT PERMITTED"},
    {61, "EXCEEDS WITHDRAW"}, {68, "LATE RESPONSE"},    {78, "CARD IS INACTIVE"}, {80, "ISSUER ID DOWN"},
    {84, "ISSUER ID DOWN"},   {91, "ISSUER ID DOWN"},   {97, "NO CONNECTION"},    {98, "CANCELED BY USER"},
    {99, "HOST TIMEOUT"},
};

// The code's two characters as a number; -1 unless both are digits.
int code_number(const char *code) {
    // The second character is read only once the first is a digit, so an empty string is not read
    // past its terminator.
    if (!code || !digit(static_cast<unsigned char>(code[0])) || !digit(static_cast<unsigned char>(code[1]))) return -1;
    return (code[0] - '0') * 10 + (code[1] - '0');
}

int describe(const char *code, char *out, bool lan) {
    const int n = code_number(code);
    // Stays for a code without a table entry, and for a malformed one, as no entry has the number
    // -1.
    const char *text = "NOT APPROVED";
    // The table has no entry 14, so the loop below leaves this LAN text in place.
    if (lan && n == 14) text = "INVALID TXN";
    for (const Text &t : kTexts)
        if (t.code == n) text = t.text;
    if (out) {
        // The caller's buffer must hold 17 bytes: 16 of text and the terminator.
        memset(out, 0, 17);
        memcpy(out, text, strnlen(text, 16));
    }
    return 0;
}

}  // namespace

unsigned char Get_LRC(const unsigned char *data, int count) {
    // Null data or a count of zero gives 0, the neutral value of the XOR.
    unsigned char x = 0;
    for (int i = 0; data && i < count; ++i) x ^= data[i];
    return x;
}

int P2_Bcd2(const unsigned char *bcd, int *value) {
    char d[5];
    // Two bytes hold four digits: 0x01 0x23 gives 123. On a bad nibble value is left as it was.
    if (!unpack(bcd, 2, d)) return 0;
    *value = atoi(d);
    return 1;
}

int P2_BuildFrame(unsigned char type, const unsigned char *data, int n, unsigned char *out) {
    // With n at 9993 the length is 9995, still four BCD digits, and the whole frame is 10000
    // bytes.
    if (n < 0 || n > 9993) return -1;
    const int len = n + 2;  // type, data, the zero byte
    out[0] = P2_STX;
    // The length goes out as packed BCD, high digits first: 123 becomes 0x01 0x23.
    out[1] = static_cast<unsigned char>(((len / 1000) << 4) | ((len / 100) % 10));
    out[2] = static_cast<unsigned char>((((len / 10) % 10) << 4) | (len % 10));
    out[3] = type;
    // memmove lets data overlap its destination, but the four header bytes are already written, so
    // data must not start among them.
    if (n) memmove(out + 4, data, static_cast<size_t>(n));
    out[4 + n] = 0x00;
    out[5 + n] = P2_ETX;
    // Covers everything from the length to ETX and leaves out STX: two length bytes, the type, n
    // data bytes, the zero byte and ETX make 5 + n.
    out[6 + n] = Get_LRC(out + 1, 5 + n);
    return len + 5;
}

int P2_BuildListFrame(unsigned char type, const char *text, int L, unsigned char *out) {
    // Unlike the length in P2_BuildFrame, this one counts STX and the whole seven-byte header. For
    // L = 20 the frame carries 00 27, then 00 00 20 as the text's own length, and 33 bytes are
    // returned. L may be at most 9992, because pack turns a five-digit total into zeros.
    const int whole = 7 + L;
    out[0] = P2_STX;
    pack(std::to_string(whole).c_str(), 2, out + 1);
    out[3] = type;
    pack(std::to_string(L).c_str(), 3, out + 4);
    if (L) memcpy(out + 7, text, static_cast<size_t>(L));
    out[7 + L] = Get_LRC(out + 1, 6 + L);
    // Five zero bytes follow the LRC and are part of the returned size; the LRC does not cover
    // them.
    memset(out + 8 + L, 0, 5);
    return 13 + L;
}

extern "C" int __android_log_print(int priority, const char *tag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

void P2_LogFrameChecks(int n, int checks) {
    if (!checks) return;
    // Priority 5 is Android's warning level. Only the size and the names of the failed checks are
    // logged, not the request's contents.
    __android_log_print(5, "pcpos", "request of %d bytes taken with%s%s%s not matching", n,
                        checks & P2_CHECK_LEN ? " LEN" : "", checks & P2_CHECK_ETX ? " ETX" : "",
                        checks & P2_CHECK_LRC ? " LRC" : "");
}

int P2_ParseRequest(const unsigned char *frame, int n, const P2Layout *layout, P2Request *out) {
    // The size is bounded here, before the copy into the fixed buffer below.
    if (!frame || !out || n <= 43 || n > P2_RECEIVE_MAX || frame[0] != P2_STX) return -1;
    // The receive buffer: the bytes that came, then spaces. Fields are read by position within
    // it, past the received length too; LEN, ETX and LRC are only noted when they disagree.
    unsigned char buffer[P2_RECEIVE_MAX];
    memset(buffer, ' ', sizeof buffer);
    memcpy(buffer, frame, static_cast<size_t>(n));
    // A refusal above leaves out untouched, whereas a later one leaves it partly filled, so its
    // fields count only when 0 is returned.
    memset(out, 0, sizeof *out);
    int len = 0;
    // LEN leaves out STX, its own two bytes, ETX and LRC, so a LEN of 95 belongs to a frame of 100
    // bytes.
    if (!P2_Bcd2(buffer + 1, &len) || len + 5 != n) out->frameChecks |= P2_CHECK_LEN;
    // The bound keeps the ETX and LRC positions, both derived from LEN, inside the buffer.
    if (P2_Bcd2(buffer + 1, &len) && 4 + len < P2_RECEIVE_MAX) {
        if (buffer[3 + len] != P2_ETX) out->frameChecks |= P2_CHECK_ETX;
        if (Get_LRC(buffer + 1, 3 + len) != buffer[4 + len]) out->frameChecks |= P2_CHECK_LRC;
    } else {
        // Without a usable LEN neither byte can be located, so both are noted as not matching.
        out->frameChecks |= P2_CHECK_ETX | P2_CHECK_LRC;
    }
    out->type = buffer[3];
    Cursor c{buffer, 4, P2_RECEIVE_MAX};
    if (out->type == P2_QR_INQUIRY) {
        char id[21] = {}, amount[13] = {};
        if (!c.take(id, 20) || !c.take(amount, 12)) return -1;
        // Drops the padding zeros at the front; an id of twenty zeros becomes an empty string.
        size_t skip = 0;
        while (skip < 20 && id[skip] == '0') ++skip;
        memcpy(out->qrId, id + skip, 20 - skip);
        memcpy(out->qrAmount, amount, 12);
        return 0;
    }
    if (out->type != P2_REQUEST) return -1;
    // Shared accounts take precedence when the layout sets both flags, and a null layout means
    // neither.
    const bool share = layout && layout->shareAcc;
    const bool qr = layout && layout->qr && !share;
    unsigned char segment[3], blocks[16];
    // The order of these takes is the wire order, as || runs them left to right. The 16 bytes of
    // blocks are only stepped over; nothing reads them later.
    if (!c.take(&out->echo, 1) || !c.take(out->reserved, 3) || !c.take(out->amount, 8) || !c.take(blocks, 16) ||
        !c.take(segment, 3) || !c.take(out->caller, 6) || !c.take(&out->printFlag, 1))
        return -1;
    char digits[17];
    if (!unpack(out->amount, 8, digits)) return -1;
    strip_zeros(digits, out->amountText, sizeof out->amountText);
    if (!unpack(segment, 3, digits)) return -1;
    out->segment = atoi(digits);
    uint8_t count = 0;
    // With a zero flag neither the print text nor the item count is in the request, so count stays
    // 0.
    if (out->printFlag != 0) {
        int pl = 0;
        if (!c.number3(&pl) || !c.take(out->print, pl)) return -1;
        out->printLength = pl;
        if (!c.take(&count, 1)) return -1;
    }
    // The items are counted against what is left before any is taken.
    if (count * 17 > c.end - c.at) return -1;
    out->itemCount = count;
    // Each item overwrites the one before, so lastItem ends up holding the last. The takes cannot
    // fail after the check above.
    for (int i = 0; i < count; ++i) c.take(out->lastItem, 17);
    if (share) {
        for (auto &a : out->accounts) {
            char d[17];
            // The digits in d are dropped; unpacking serves only to refuse an account that is not
            // BCD.
            if (!c.take(a, 8) || !unpack(a, 8, d)) return -1;
        }
    }
    if (!qr) {
        // The kind is peeked, not taken: a byte that fits neither branch stays unread, idKind
        // keeps its zero, and the two final bytes are taken from there.
        const int kind = c.peek();
        if (kind == '0') {
            unsigned char id[30];
            // The cursor moves over 30 bytes, of which the first 15 are unpacked into 30 digits.
            if (!c.take(nullptr, 1) || !c.take(id, 30) || !unpack(id, 15, out->singleId)) return -1;
            out->idKind = P2_ID_SINGLE;
        } else if (kind == '1' && !share) {
            int il = 0;
            if (!c.take(nullptr, 1) || !c.number3(&il) || !c.take(out->idList, il)) return -1;
            out->idListLength = il;
            out->idKind = P2_ID_LIST;
        }
    } else {
        if (!c.take(out->qrFactor, 20)) return -1;
    }
    // The two final bytes; whatever follows them is not read.
    if (!c.take(out->final, 2)) return -1;
    return 0;
}

int P2_SplitIdList(const char *list, int length, P2IdItem *items, int cap) {
    // Only a part closed by ';' counts, so text after the last one is ignored. The result counts
    // all closed parts, stored or not, and can therefore exceed cap; null items gives a pure
    // count.
    int count = 0, start = 0;
    for (int i = 0; list && i < length; ++i) {
        if (list[i] != ';') continue;
        const std::string part(list + start, static_cast<size_t>(i - start));
        start = i + 1;
        if (count < cap && items) {
            P2IdItem &it = items[count];
            // The zero fill also terminates the strings copied below, which are cut one short of
            // their fields.
            memset(&it, 0, sizeof it);
            const size_t c1 = part.find(':');
            if (c1 != std::string::npos) {
                const std::string id = part.substr(0, c1).substr(0, sizeof it.id - 1);
                memcpy(it.id, id.data(), id.size());
                const size_t c2 = part.find(':', c1 + 1);
                // An amount needs a colon on both sides: "12:500:;" gives id 12 and amount 500,
                // while "12:500;" leaves the amount empty. A part without a colon still takes up
                // an empty item.
                if (c2 != std::string::npos) {
                    const std::string amount = part.substr(c1 + 1, c2 - c1 - 1).substr(0, sizeof it.amount - 1);
                    memcpy(it.amount, amount.data(), amount.size());
                }
            }
        }
        ++count;
    }
    return count;
}

int ECRMaskPan(const char *pan, unsigned char *out) {
    // Cleared first, so that each 255 return leaves 20 zero bytes.
    memset(out, 0, 20);
    if (!pan) return 255;
    const size_t n = strnlen(pan, 20);
    // Permission 0 sends the number itself; any other value sends the first 20 bytes of its hash,
    // and then at least 16 characters are required.
    if (_TermConfig->pcposPermission == 0) {
        memcpy(out, pan, n);
        return 0;
    }
    if (n <= 15) return 255;
    unsigned char digest[64];
    if (VqHash(reinterpret_cast<const unsigned char *>(pan), static_cast<int>(n), digest, 1) != 0) return 255;
    memcpy(out, digest, 20);
    return 0;
}

int Get_Response_Code_Desc(const char *code, char *out) { return describe(code, out, false); }
int VqLAN_Get_Response_Code_Desc(const char *code, char *out) { return describe(code, out, true); }
int P2_Approved(const char *code) { return code && code[0] == '0' && code[1] == '0' ? 1 : 0; }

int P2_BuildCardInfo(const char *pan, unsigned char *out) {
    unsigned char data[40];
    memset(data, 0, sizeof data);
    // With permission 0 a missing PAN stops the frame. Otherwise the frame is still built, with
    // the PAN field left as zeros.
    if (ECRMaskPan(pan, data) != 0 && _TermConfig->pcposPermission == 0) return 255;
    data[29] = 0x03;  // offset 33 of the frame
    field(data + 30, _TermConfig->terminalId, 8);
    // For 38 data bytes P2_BuildFrame returns 45, so P2_CARD_INFO_SIZE has to agree with the
    // layout above.
    return P2_BuildFrame(P2_CARD_INFO, data, 38, out) == P2_CARD_INFO_SIZE ? 0 : 255;
}

int P2_SegmentText(const char *track2, char *out, int max) {
    out[0] = '\0';
    // Cards with any other prefix get an empty list and 0.
    if (!track2 || (strncmp(track2, "621986", 6) != 0 && strncmp(track2, "589463", 6) != 0)) return 0;
    std::string text;
    for (int row = 0; row < BuyTypeCount && row < BUYTYPE_CAP; ++row) {
        const BuyTypeRecord &b = BuyTypes[row];
        // A row matches when its cardSegment equals the characters right after the six-digit
        // prefix; a track of fewer than ten characters matches no row.
        if (strnlen(track2, 10) < 10 || memcmp(track2 + 6, b.cardSegment, sizeof b.cardSegment) != 0) continue;
        const std::string entry =
            std::to_string(row) + "*" + std::string(b.title, strnlen(b.title, sizeof b.title)) + "*";
        // Entries such as "3*Title*" go in whole or not at all, and the first one that does not
        // fit ends the list. The buffer needs max + 1 bytes for the terminator.
        if (text.size() + entry.size() > static_cast<size_t>(max)) break;
        text += entry;
    }
    memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return static_cast<int>(text.size());
}

namespace {
// The result frame's data (93 bytes at d): the protocol-2 layout.
void result_data(const P2Result *r, unsigned char *d) {
    // Bytes not set below stay zero. An offset in d is four less than in the finished frame.
    memset(d, 0, 93);
    d[0] = r->echo;
    memcpy(d + 1, r->code, 2);
    field(d + 7, r->text, 16);
    field(d + 23, r->approval, 6);
    memcpy(d + 29, r->amount, 6);
    memcpy(d + 37, r->second, 6);
    d[46] = 0x01;
    memcpy(d + 47, r->pan, 20);
    field(d + 67, _TermConfig->terminalId, 8);
    d[77] = 0x01;
    pack(r->stan, 3, d + 78);
    // Ends at byte 93, exactly filling the block.
    field(d + 81, r->rrn, 12);
}
}  // namespace

int P2_BuildResult(const P2Result *r, unsigned char *out) {
    unsigned char d[93];
    result_data(r, d);
    return P2_BuildFrame(P2_RESULT, d, 93, out);
}

int P2_ShareAccountsFit(const uint8_t total[8], const uint8_t accounts[10][8]) {
    // Sixteen digits fit an unsigned 64-bit number, and so does the sum of ten of them.
    auto value = [](const uint8_t *bcd, uint64_t *out) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            const int hi = bcd[i] >> 4, lo = bcd[i] & 0x0F;
            if (hi > 9 || lo > 9) return false;
            // Each byte is two decimal digits, so the value moves up by 100: 0x12 0x34 gives 12 *
            // 100 + 34 = 1234.
            v = v * 100 + static_cast<uint64_t>(hi * 10 + lo);
        }
        *out = v;
        return true;
    };
    uint64_t whole = 0, sum = 0;
    if (!value(total, &whole)) return 0;
    for (int i = 0; i < 10; ++i) {
        uint64_t a = 0;
        if (!value(accounts[i], &a)) return 0;
        sum += a;
        // The accounts may add up to less than the total or exactly to it, but not to more. A
        // field that is not BCD also gives 0.
        if (sum > whole) return 0;
    }
    return 1;
}
