// The TypeA pad link: frames with parameter items and an XOR check byte, one class-0x09 request
// per PED operation, the echo exchange that recovers an overtaken reply, and the RSA exchange
// that agrees the triple-DES transport key.
//
// The transport key travels under a 512-bit RSA key made here, with nothing that tells the pad
// apart from anything else on the line: the pads speak this exchange and no other.
#include <openssl/crypto.h>
#include <string.h>

#include <algorithm>

#include "applib_internal.h"
#include "keymgr/applib.h"
#include "keymgr/pedrki.h"
#include "kms_export.h"
#include "kms_internal.h"
#include "korva.h"

namespace {

// Each operation fills a TypeAPack through rki_request and the add_ helpers, and run() passes it
// to TypeA_DataExchange, which leaves the pad's answer in the same record. The exchange packs the
// record into a frame, sends it, receives one frame and unpacks it, turning to resync when the
// answer belongs to another request. The key kept here is shared by later calls: the first record
// with enc at 1 makes TypeA_CryptTxk agree it, in an exchange nested inside the packing of the
// outer one. PinpadPortRecv stops at the end of a frame only in download mode 1, so that mode must
// be set beforehand.
unsigned char g_txk[16];
// Set only after g_txk is filled; from then on records reuse the key without another RSA exchange.
bool g_txk_present = false;

constexpr int kItemsWait = 1000;
constexpr int kRsaBytes = 64;
constexpr int kResyncWait = 1000;
// Counts empty waits in a row, so resync gives up after about 6 x 1000 ms of silence.
constexpr int kResyncSilence = 6;

uint16_t be16(const unsigned char *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The bytes are widened to unsigned before shifting, since a first byte of 0x80 or more would not
// fit a signed int shifted by 24. FF FF FF FE reads as -2.
int32_t be32(const unsigned char *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 8 | p[3]);
}
void put16(unsigned char *p, int v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void clear(TypeAPack *p) { memset(p, 0, sizeof *p); }

// Appending items to a request, within its send data.
bool add_item(TypeAPack *p, const unsigned char *data, int len) {
    // The extra 2 is the item's length prefix, which also limits an item to 0xFFFF bytes. An empty
    // item may have null data and still takes two bytes. A refusal leaves send_len as it was.
    if (len < 0 || len > 0xFFFF || (len > 0 && !data) || p->send_len + 2 + len > TYPEA_BUF_SIZE) return false;
    p->send_len += TypeA_SetParam(p->send + p->send_len, data, len);
    return true;
}
bool add_int(TypeAPack *p, int32_t v) {
    if (p->send_len + 6 > TYPEA_BUF_SIZE) return false;
    p->send_len += TypeA_SetIntParam(p->send + p->send_len, v);
    return true;
}
bool add_byte(TypeAPack *p, unsigned char b) { return add_item(p, &b, 1); }

// Clearing the whole record also sets enc to 0, so these requests travel unencrypted unless the
// caller changes it.
void rki_request(TypeAPack *p, int sub) {
    clear(p);
    p->kind = 0xFF;
    p->cls = 0x09;
    p->cmd = static_cast<unsigned char>(sub);
}

// Exchange and result: the exchange's failure, else the pad's status.
int run(TypeAPack *p, int wait_ms) {
    int r = TypeA_DataExchange(p, wait_ms);
    // A positive status is handed on as it is; TypeA_PedRkiReadInfo, for one, uses it as the
    // number of bytes to copy.
    return r != 0 ? r : p->status;
}

// The reply command a 0x02 request accepts.
bool reply_cmd_ok(unsigned char req, unsigned char rep) {
    // 0xD0 answers any request. Otherwise 0xA5 expects 0xB5, 0xA2 takes 0xB2 or 0xC2, 0xF2 expects
    // itself, and requests from 0xB0 to 0xEF take any reply.
    if (rep == 0xD0) return true;
    if (req == 0xA2) return rep == 0xB2 || rep == 0xC2;
    if (req < 0xB0) return rep == static_cast<unsigned char>(req + 0x10);
    if (req >= 0xF0) return rep == req;
    return true;
}

// Copies data_len bytes from the frame to the record's receive data, when they lie inside both.
int take_data(const unsigned char *frame, int length, int from, int data_len, TypeAPack *p) {
    // The last byte of the frame is the check byte and never counts as data. A length field
    // smaller than the fixed fields gives a negative data_len: 5 in a 0xFF frame gives 5 - 7 = -2,
    // refused here.
    if (data_len < 0 || from + data_len > length - 1 || data_len > TYPEA_BUF_SIZE) return TYPEA_ERR_SHORT;
    memcpy(p->recv, frame + from, static_cast<size_t>(data_len));
    p->recv_len = data_len;
    return 0;
}

// Call it once per record: with enc at 1, packing encrypts the send data in place, and a second
// call would encrypt it again.
int send_frame(TypeAPack *p) {
    unsigned char frame[TYPEA_BUF_SIZE];
    int n = TypeA_PackData(frame, p);
    if (n < 0) return n;
    int r = PinpadPortSend(frame, n);
    return r < 0 ? r : 0;
}

// Sorting out an overtaken reply with an echo: the last frame seen before the echo's answer is
// the caller's.
int resync(TypeAPack *p) {
    char digits[8];
    // Random digits tell the answer to this echo from a late answer to an earlier one. The
    // caller's request is not sent again, so the pad is not asked to perform it twice.
    keymgr::rand_digits(digits, 8);
    TypeAPack echo;
    clear(&echo);
    echo.kind = 0xFF;
    echo.cls = 0x01;
    echo.cmd = 0x10;
    add_item(&echo, reinterpret_cast<const unsigned char *>(digits), 8);
    add_int(&echo, 8);
    int r = send_frame(&echo);
    if (r < 0) return r;

    unsigned char frame[TYPEA_BUF_SIZE];
    unsigned char kept[TYPEA_BUF_SIZE];
    int kept_len = 0, silent = 0;
    for (;;) {
        int n = PinpadPortRecv(frame, TYPEA_BUF_SIZE, kResyncWait);
        if (n < 0) return n;
        if (n == 0) {
            if (++silent >= kResyncSilence) return TYPEA_ERR_TIMEOUT;
            continue;
        }
        silent = 0;
        echo.recv_len = 0;
        echo.status = 0;
        r = TypeA_UnpackData(frame, n, &echo);
        if (r == 0 && echo.status > 0) {
            // One byte more than the digits: a longer item does not match.
            unsigned char got[9];
            // The echo's status is taken as the size of the echoed item. A status of 12 is cut to
            // 9, which then fails the test for 8.
            int len = TypeA_GetParam(echo.recv, echo.recv_len, 0, got, std::min<int>(echo.status, 9));
            if (len == 8 && memcmp(got, digits, 8) == 0) {
                // The echo has come back with no other frame before it, so there is nothing to
                // give the caller.
                if (kept_len == 0) return TYPEA_ERR_SHORT;
                // The kept frame is now checked against the caller's own record, its check byte
                // included. If it does not match either, that error is final, as no second echo
                // follows.
                return TypeA_UnpackData(kept, kept_len, p);
            }
        }
        // The caller's class 0x09 reply lands here, because it fails the class test against the
        // echo's 0x01. A later frame replaces the kept one; other errors, such as a wrong check
        // byte, end the search.
        if (r == 0 || r == TYPEA_ERR_KIND || r == TYPEA_ERR_CLASS || r == TYPEA_ERR_CMD) {
            memcpy(kept, frame, static_cast<size_t>(n));
            kept_len = n;
            continue;
        }
        return r;
    }
}

// Agrees a transport key with the pad: 0 with the key present, or the reason there is none.
int establish_txk() {
    unsigned char modulus[kRsaBytes], priv[kRsaBytes];
    // The public exponent 65537 as four big-endian bytes, sent to the pad in this form after the
    // modulus.
    unsigned char pub[4] = {0x00, 0x01, 0x00, 0x01};
    if (OsRSAKeyGen(modulus, priv, kRsaBytes * 8, pub, 4) != 0) return TYPEA_ERR_RSA;
    TypeAPack *p = new (std::nothrow) TypeAPack;
    if (!p) return TYPEA_ERR_RSA;
    clear(p);
    // This kind is packed by the default branch, which ignores enc, so the nested exchange cannot
    // come back into TypeA_CryptTxk. The data is 1 + 64 + 4 = 69 bytes.
    p->kind = 0xB1;
    p->send[0] = kRsaBytes;
    memcpy(p->send + 1, modulus, kRsaBytes);
    memcpy(p->send + 1 + kRsaBytes, pub, 4);
    p->send_len = 1 + kRsaBytes + 4;
    int r = TypeA_DataExchange(p, 2000);
    int result = TYPEA_ERR_NO_KEY;
    if (r != 0) {
        result = r;
    } else if (p->recv_len == 1 && p->recv[0] != 0) {
        // A single nonzero byte is the pad's refusal and is returned unchanged. A single zero byte
        // leaves the result at TYPEA_ERR_NO_KEY.
        result = p->recv[0];
    } else if (p->recv_len >= kRsaBytes) {
        unsigned char block[kRsaBytes];
        if (OsRSA(modulus, kRsaBytes, priv, kRsaBytes, p->recv, block) != 0) {
            result = TYPEA_ERR_RSA;
        } else {
            // The decrypted block holds the key length in its second byte and the key from the
            // third: with k at 16, bytes 2 to 17 are copied. A shorter key is filled up with
            // zeros.
            int k = block[1];
            unsigned char key[16] = {};
            static const unsigned char kZero[16] = {};
            if (k <= 16) memcpy(key, block + 2, static_cast<size_t>(k));
            // A key longer than 16 bytes or all zero would have the data go out under a key
            // anyone knows.
            if (k <= 16 && memcmp(key, kZero, 16) != 0) {
                memcpy(g_txk, key, 16);
                g_txk_present = true;
                result = 0;
            }
            OPENSSL_cleanse(key, sizeof key);
        }
        OPENSSL_cleanse(block, sizeof block);
    }
    // The private key and the record are wiped on success and failure alike. OPENSSL_cleanse is
    // used because a plain memset just before delete may be optimised away.
    OPENSSL_cleanse(priv, sizeof priv);
    OPENSSL_cleanse(p, sizeof *p);
    delete p;
    return result;
}

}  // namespace

// XOR over a frame including its check byte gives 0, which TypeA_UnpackData relies on: 31 01 00
// gives 30, and 30 ^ 30 is 0. Null data returns start.
KMS_EXPORT unsigned char TypeA_CalcLRC(const unsigned char *data, int length, unsigned char start) {
    for (int i = 0; data && i < length; ++i) start ^= data[i];
    return start;
}

// Needs three readable bytes. Wide kinds add 4 for the kind, two length bytes and check byte; the
// others add 3, so 31 01 means a frame of 4 bytes.
KMS_EXPORT int TypeA_GetRecvPackLen(const unsigned char *frame) {
    unsigned char k = frame[0];
    if (k == 0x02 || (k >= 0xF0 && k <= 0xF3) || k == 0xFF) return be16(frame + 1) + 4;
    return frame[1] + 3;
}

// Does not check for room; add_item does that first. The return value is the space used, 5 for
// three data bytes, by which send_len advances.
KMS_EXPORT int TypeA_SetParam(unsigned char *out, const unsigned char *data, int length) {
    put16(out, length);
    if (length > 0) memcpy(out + 2, data, static_cast<size_t>(length));
    return length + 2;
}

KMS_EXPORT int TypeA_SetIntParam(unsigned char *out, int32_t value) {
    out[0] = 0;
    out[1] = 4;
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    return 6;
}

// Walks the length prefixes from the start. In 00 01 07 00 04 00 00 00 08, index 1 skips 3 bytes
// and yields the last four. The result is the number of bytes copied, not the item's full length;
// -1 means there is no such item.
KMS_EXPORT int TypeA_GetParam(const unsigned char *items, int items_length, int index,
                              unsigned char *out, int capacity) {
    int pos = 0;
    for (int i = 0;; ++i) {
        if (pos + 2 > items_length) return -1;
        int len = be16(items + pos);
        // An item that runs past the items is not there.
        if (pos + 2 + len > items_length) return -1;
        if (i == index) {
            int n = std::max(0, std::min(len, capacity));
            if (n > 0 && out) memcpy(out, items + pos + 2, static_cast<size_t>(n));
            return out ? n : 0;
        }
        pos += 2 + len;
    }
}

KMS_EXPORT int32_t TypeA_GetIntParam(const unsigned char *items, int items_length, int index) {
    // A missing item reads as 0, just like a real zero. An item shorter than four bytes fills the
    // high end first, so the two bytes 01 00 read as 0x01000000.
    unsigned char b[4] = {0, 0, 0, 0};
    TypeA_GetParam(items, items_length, index, b, 4);
    return be32(b);
}

// Returns the frame length, with negative values for failure as send_frame reads them. The output
// must have room for TYPEA_BUF_SIZE bytes, the limit tested in the branches with a two-byte
// length.
KMS_EXPORT int TypeA_PackData(unsigned char *out, TypeAPack *p) {
    int L = p->send_len;
    if (L < 0 || L > TYPEA_BUF_SIZE) return TYPEA_ERR_PARAM;
    int n = 0;
    switch (p->kind) {
        case 0xFF: {
            if (p->enc == 1) {
                // Triple-DES works on 8-byte blocks, so 13 bytes become 16. The added bytes are
                // whatever follows the data in the send buffer, zeros in a record that was cleared
                // first.
                L = (L + 7) / 8 * 8;
                if (L > TYPEA_BUF_SIZE) return TYPEA_ERR_PARAM;
                int r = TypeA_CryptTxk(p->send, p->send, L, 10);
                // A pad's refusal of the key is its own number; without a key there is no frame.
                if (r != 0) return r < 0 ? r : TYPEA_ERR_NO_KEY;
                p->send_len = L;
            }
            if (L + 7 > TYPEA_BUF_SIZE) return TYPEA_ERR_PARAM;
            out[0] = 0xFF;
            // The length field counts class, command, enc byte and data. Five data bytes give a
            // field of 8 and a frame of 12, matching the field + 4 in TypeA_GetRecvPackLen.
            put16(out + 1, L + 3);
            out[3] = p->cls;
            out[4] = p->cmd;
            out[5] = static_cast<unsigned char>(p->enc);
            memcpy(out + 6, p->send, static_cast<size_t>(L));
            n = 6 + L;
            out[n] = TypeA_CalcLRC(out, n, 0);
            return n + 1;
        }
        case 0xF1:
            if (L + 5 > TYPEA_BUF_SIZE) return TYPEA_ERR_PARAM;
            out[0] = 0xF1;
            put16(out + 1, L + 1);
            out[3] = p->cmd;
            memcpy(out + 4, p->send, static_cast<size_t>(L));
            n = 4 + L;
            out[n] = TypeA_CalcLRC(out, n, 0);
            return n + 1;
        case 0x02:
            if (L + 6 > TYPEA_BUF_SIZE) return TYPEA_ERR_PARAM;
            out[0] = 0x02;
            put16(out + 1, L + 2);
            out[3] = p->cmd;
            memcpy(out + 4, p->send, static_cast<size_t>(L));
            out[4 + L] = 0x03;
            // This kind leaves its leading 0x02 out of the check byte, so unpacking also starts at
            // the second byte.
            out[5 + L] = TypeA_CalcLRC(out + 1, 4 + L, 0);
            return 6 + L;
        case 0xF0:
        case 0xF2:
        case 0xF3:
            if (L + 4 > TYPEA_BUF_SIZE) return TYPEA_ERR_PARAM;
            out[0] = p->kind;
            put16(out + 1, L);
            memcpy(out + 3, p->send, static_cast<size_t>(L));
            n = 3 + L;
            out[n] = TypeA_CalcLRC(out, n, 0);
            return n + 1;
        default:
            // The length has one byte here, so longer data is refused rather than cut.
            if (L > 0xFF) return TYPEA_ERR_PARAM;
            out[0] = p->kind;
            out[1] = static_cast<unsigned char>(L);
            memcpy(out + 2, p->send, static_cast<size_t>(L));
            n = 2 + L;
            out[n] = TypeA_CalcLRC(out, n, 0);
            return n + 1;
    }
}

// The record says what reply is expected and also receives it. Kind, class and command are tested
// before the check byte, so that TypeA_DataExchange can recognise a reply to some other request.
KMS_EXPORT int TypeA_UnpackData(const unsigned char *f, int length, TypeAPack *p) {
    if (!f || length < 0) return TYPEA_ERR_SHORT;
    switch (p->kind) {
        case 0xF1: {
            if (length < 7) return TYPEA_ERR_SHORT;
            if (f[0] != 0xF1) return TYPEA_ERR_KIND;
            if (f[3] != p->cmd) return TYPEA_ERR_CMD;
            if (TypeA_CalcLRC(f, length, 0) != 0) return TYPEA_ERR_LRC;
            p->status = static_cast<int16_t>(be16(f + 4));
            return take_data(f, length, 6, be16(f + 1) - 3, p);
        }
        case 0xFF: {
            if (length < 11) return TYPEA_ERR_SHORT;
            if (f[0] != 0xFF) return TYPEA_ERR_KIND;
            if (f[3] != p->cls) return TYPEA_ERR_CLASS;
            if (f[4] != p->cmd) return TYPEA_ERR_CMD;
            if (f[5] != static_cast<unsigned char>(p->enc)) return TYPEA_ERR_FLAG;
            if (TypeA_CalcLRC(f, length, 0) != 0) return TYPEA_ERR_LRC;
            p->status = be32(f + 6);
            // The length field also counts three header bytes and the four of the status, hence
            // the 7: a field of 12 leaves 5 data bytes, starting at offset 10.
            int r = take_data(f, length, 10, be16(f + 1) - 7, p);
            if (r != 0 || p->enc != 1 || p->recv_len == 0) return r;
            // Decrypts in place. Data that is not a multiple of 8 bytes is refused by
            // TypeA_CryptTxk.
            return TypeA_CryptTxk(p->recv, p->recv, p->recv_len, 11);
        }
        case 0x02: {
            if (length < 6) return TYPEA_ERR_SHORT;
            if (f[0] != 0x02) return TYPEA_ERR_KIND;
            if (!reply_cmd_ok(p->cmd, f[3])) return TYPEA_ERR_CMD;
            if (TypeA_CalcLRC(f + 1, length - 2, 0) != f[length - 1]) return TYPEA_ERR_LRC;
            // The record now holds the reply's command, which tells the caller whether 0xB2 or
            // 0xC2 answered 0xA2. It must be set again before the record is used for another
            // request.
            p->cmd = f[3];
            return take_data(f, length, 4, be16(f + 1) - 2, p);
        }
        default: {
            if (length < 3) return TYPEA_ERR_SHORT;
            // The reply may carry the request's kind or that kind less 0x80: a 0xB1 request
            // accepts 0x31.
            if (f[0] != p->kind && p->kind != static_cast<unsigned char>(f[0] + 0x80)) return TYPEA_ERR_KIND;
            if (p->kind == 0xF3 && (length < 4 || f[3] != p->send[0])) {
                return length < 4 ? TYPEA_ERR_SHORT : TYPEA_ERR_CMD;
            }
            if (TypeA_CalcLRC(f, length, 0) != 0) return TYPEA_ERR_LRC;
            // Decided before the next line overwrites the kind with the reply's own.
            bool wide = p->kind == 0xF2 || p->kind == 0xF3;
            p->kind = f[0];
            if (wide) return length < 4 ? TYPEA_ERR_SHORT : take_data(f, length, 3, be16(f + 1), p);
            return take_data(f, length, 2, f[1], p);
        }
    }
}

KMS_EXPORT int TypeA_DataExchange(TypeAPack *p, int wait_ms) {
    int r = PinpadInitComm();
    if (r < 0) return r;
    r = send_frame(p);
    if (r < 0) return r;
    unsigned char frame[TYPEA_BUF_SIZE];
    int n = PinpadPortRecv(frame, TYPEA_BUF_SIZE, wait_ms);
    if (n == 0) return TYPEA_ERR_TIMEOUT;
    if (n < 0) return n;
    r = TypeA_UnpackData(frame, n, p);
    // Only a reply with the wrong header leads to an echo. Silence, a short frame or a wrong check
    // byte is reported at once, and the request is not repeated.
    if (r == TYPEA_ERR_KIND || r == TYPEA_ERR_CLASS || r == TYPEA_ERR_CMD) return resync(p);
    return r < 0 ? r : 0;
}

KMS_EXPORT int TypeA_CryptTxk(unsigned char *out, const unsigned char *in, int length, int mode) {
    // No padding is added here: the caller must bring whole 8-byte blocks. Packing and unpacking
    // both pass the same buffer as input and output.
    if (!out || !in || length < 0 || length % 8 != 0) return TYPEA_ERR_PARAM;
    if (!g_txk_present) {
        int r = establish_txk();
        if (r != 0) return r;
        if (!g_txk_present) return TYPEA_ERR_NO_KEY;
    }
    return TdesEcbCrypt(out, in, length, g_txk, mode);
}

// ---- operations ----

KMS_EXPORT int TypeA_PedRkiOpen(void) {
    TypeAPack p;
    rki_request(&p, 1);
    return run(&p, kItemsWait);
}

KMS_EXPORT int TypeA_PedRkiClose(void) {
    TypeAPack p;
    rki_request(&p, 2);
    return run(&p, kItemsWait);
}

KMS_EXPORT int TypeA_PedRkiGetDevId(unsigned short limit, unsigned char *out) {
    TypeAPack p;
    rki_request(&p, 3);
    // The limit is sent to the pad and also bounds the copy below, so out must have room for that
    // many bytes.
    add_int(&p, limit);
    int r = run(&p, kItemsWait);
    if (r > 0 && out) TypeA_GetParam(p.recv, p.recv_len, 0, out, limit);
    return r;
}

// Operations that answer a length item and a data item, copied within the caller's capacity.
static int read_len_and_data(TypeAPack *p, int r, int *length, unsigned char *out) {
    // On entry *length is the room in out; on success it becomes the number of bytes copied. With
    // room for 256 and a reported 300, at most 256 are copied. A nonzero result leaves it
    // untouched.
    if (r != 0 || !length) return r;
    int cap = *length;
    int32_t n = TypeA_GetIntParam(p->recv, p->recv_len, 0);
    int copied = out ? TypeA_GetParam(p->recv, p->recv_len, 1, out, std::min<int32_t>(std::max(n, 0), cap)) : 0;
    *length = std::max(copied, 0);
    return r;
}

KMS_EXPORT int TypeA_PedRkiReadPuk(unsigned char index, int *length, unsigned char *out) {
    TypeAPack p;
    rki_request(&p, 4);
    add_byte(&p, index);
    add_int(&p, length ? *length : 0);
    return read_len_and_data(&p, run(&p, kItemsWait), length, out);
}

// Each length travels twice, as an integer item and as the prefix of its data item. The record is
// wiped before it is freed, as it may hold key data, and if an item does not fit nothing is sent.
static int write_two(int sub, int wait, unsigned char index, unsigned short l1, const unsigned char *d1,
                     unsigned short l2, const unsigned char *d2) {
    TypeAPack *p = new (std::nothrow) TypeAPack;
    if (!p) return TYPEA_ERR_PARAM;
    rki_request(p, sub);
    int r = TYPEA_ERR_PARAM;
    if (add_byte(p, index) && add_int(p, l1) && add_item(p, d1, l1) && add_int(p, l2) && add_item(p, d2, l2))
        r = run(p, wait);
    OPENSSL_cleanse(p, sizeof *p);
    delete p;
    return r;
}

KMS_EXPORT int TypeA_PedRkiWritePuk(unsigned char index, unsigned short l1, const unsigned char *d1,
                                    unsigned short l2, const unsigned char *d2) {
    return write_two(5, 30000, index, l1, d1, l2, d2);
}

KMS_EXPORT int TypeA_PedRkiWriteDevAuthKey(unsigned char index, unsigned short l1,
                                           const unsigned char *d1, unsigned short l2,
                                           const unsigned char *d2) {
    return write_two(6, kItemsWait, index, l1, d1, l2, d2);
}

KMS_EXPORT int TypeA_PedRkiGenDevKey(void) {
    TypeAPack p;
    rki_request(&p, 7);
    return run(&p, 30000);
}

KMS_EXPORT int TypeA_PedRkiGenDevAuthData(unsigned char a, unsigned char b) {
    TypeAPack p;
    rki_request(&p, 8);
    add_byte(&p, a);
    add_byte(&p, b);
    return run(&p, 30000);
}

// out_length is read before the exchange to tell the pad the room available, and rewritten
// afterwards by read_len_and_data.
KMS_EXPORT int TypeA_PedRkiGetDevAuthData(unsigned char index, unsigned short length,
                                          const unsigned char *data, int *out_length,
                                          unsigned char *out) {
    TypeAPack p;
    rki_request(&p, 9);
    if (!(add_byte(&p, index) && add_int(&p, length) && add_item(&p, data, length) &&
          add_int(&p, out_length ? *out_length : 0)))
        return TYPEA_ERR_PARAM;
    return read_len_and_data(&p, run(&p, kItemsWait), out_length, out);
}

KMS_EXPORT int TypeA_PedRkiVerifyDevAuthToken(unsigned char length, const unsigned char *token) {
    TypeAPack p;
    rki_request(&p, 10);
    if (!(add_byte(&p, length) && add_item(&p, token, length))) return TYPEA_ERR_PARAM;
    return run(&p, kItemsWait);
}

KMS_EXPORT int TypeA_PedRkiWriteInfo(unsigned char index, unsigned short length, const unsigned char *data) {
    TypeAPack p;
    rki_request(&p, 11);
    if (!(add_byte(&p, index) && add_int(&p, length) && add_item(&p, data, length))) return TYPEA_ERR_PARAM;
    return run(&p, kItemsWait);
}

// There is no capacity argument: out must take up to 2048 bytes, whatever larger status the pad
// reports.
KMS_EXPORT int TypeA_PedRkiReadInfo(unsigned char index, unsigned char *out) {
    TypeAPack p;
    rki_request(&p, 12);
    add_byte(&p, index);
    int r = run(&p, kItemsWait);
    // The flows read items into 2,048 bytes.
    if (r > 0 && out) TypeA_GetParam(p.recv, p.recv_len, 0, out, std::min(r, 2048));
    return r;
}

KMS_EXPORT int TypeA_PedRkiVerifyPuk(unsigned char index, unsigned short length, const unsigned char *data) {
    TypeAPack p;
    rki_request(&p, 13);
    if (!(add_byte(&p, index) && add_int(&p, length) && add_item(&p, data, length))) return TYPEA_ERR_PARAM;
    return run(&p, kItemsWait);
}

// Here the one-byte item comes last, after the length and the data, unlike the requests that begin
// with an index.
KMS_EXPORT int TypeA_PedRkiInjectKey(unsigned short length, const unsigned char *key_file, unsigned char mode) {
    TypeAPack p;
    rki_request(&p, 14);
    if (!(add_int(&p, length) && add_item(&p, key_file, length) && add_byte(&p, mode))) return TYPEA_ERR_PARAM;
    return run(&p, 3000);
}

// The count is also the byte length of the list, so each entry is one byte.
KMS_EXPORT int TypeA_PedRkiUnBind(int count, const unsigned char *list) {
    if (count < 1 || !list) return TYPEA_ERR_PARAM;
    TypeAPack p;
    rki_request(&p, 15);
    if (!(add_int(&p, count) && add_item(&p, list, count))) return TYPEA_ERR_PARAM;
    return run(&p, 3000);
}
