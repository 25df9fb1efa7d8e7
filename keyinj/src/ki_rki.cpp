// Device authentication for remote and local key injection, and the tunnel that hands one of the
// key-injection client's calls the tool's bytes unchanged.
#include "ki_rki.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "keyinj/ki_chunk.h"
#include "keyinj/ki_comm.h"
#include "keyinj/ki_util.h"
#include "ki_log.h"
#include "kinja.h"
#include "korva_ped.h"
#include "syscore/properties.h"

// Set while a detached key-generation thread runs; set before the thread is created, so that a
// thread that ends at once cannot leave it set.
std::atomic<int> ki_keygen_busy{0};

// Claims the busy flag, then runs body on a detached thread. The body must set the flag back to 0
// as its last step, since nobody joins the thread. On a nonzero return body has not run, so arg
// still belongs to the caller.
int ki_keygen_start(void *(*body)(void *), void *arg) {
    int expected = 0;
    // Test and set are one atomic step, so of two callers arriving together one gets through and
    // the other is answered busy. A separate read and write could let both start a thread.
    if (!ki_keygen_busy.compare_exchange_strong(expected, 1)) return KI_ST_KEYGEN_BUSY;
    pthread_attr_t attr;
    pthread_t t;
    int r = pthread_attr_init(&attr);
    if (r == 0) {
        // A detached thread releases its resources when it ends. The handle t is dropped on
        // return, so a joinable thread could not be collected later.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        r = pthread_create(&t, &attr, body, arg);
        pthread_attr_destroy(&attr);
    }
    if (r != 0) {
        // No thread exists to clear the flag, so it is cleared here; left at 1 it would make later
        // starts answer busy for good.
        ki_keygen_busy = 0;
        return KI_ST_NO_THREAD;
    }
    return 0;
}

namespace {

// Output areas of the tunnel and the longest one-frame answer.
constexpr int kOutMax = 2048;
constexpr int kCsrOutMax = 1024;
constexpr int kAnswerMax = 3072;
constexpr int kTextMax = 127;

void send_text(const std::string &text) {
    ki_frame_write(KI_SI, reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()));
}

// The string is sized to two digits per byte before the conversion writes into its buffer. With n
// of zero or less the result is an empty string and no conversion is made.
std::string hex(const uint8_t *bytes, int n) {
    std::string s(static_cast<size_t>(n > 0 ? 2 * n : 0), '0');
    if (n > 0) ki_bin_to_hex(bytes, n, s.data());
    return s;
}

// A length a call reported, within 0..max.
int clamp_len(int n, int max) { return n < 0 ? 0 : n > max ? max : n; }

// Starts the text answers: two command characters, then the status as eight hex digits in two's
// complement. Status -390 for D3 gives "D3FFFFFE7A". That is 10 characters and a terminator,
// within the 16 of t.
std::string status_text(const char *cmd, int status) {
    char t[16];
    snprintf(t, sizeof t, "%.2s%08X", cmd, static_cast<uint32_t>(status));
    return t;
}

// Four hex digits of the low 16 bits, so 5 gives "0005". A length above 65,535 would lose its
// upper bits, so callers bound it first.
std::string u16_text(int v) {
    char t[8];
    snprintf(t, sizeof t, "%04X", static_cast<unsigned>(v & 0xFFFF));
    return t;
}

// ---- 0xD0 ----

void get_devid() {
    uint8_t id[256] = {};
    const int r = RkiGetDevId(sizeof id, id);
    // A length of 0 takes this path too: the answer is then D0, status 00000000 and length 0000,
    // with no TLV item.
    if (r <= 0) {
        send_text(status_text("D0", r) + "0000");
        return;
    }
    // Eight bytes beyond the value cover its tag and length: 256 value bytes need 3 for the tag
    // and 3 for the length, 262 of the 264.
    uint8_t tlv[sizeof id + 8];
    int pos = 0;
    // The call may report more than the array holds, so the item's length is cut to the array's
    // size before bytes are copied from it.
    rki_tlv_put(tlv, sizeof tlv, &pos, 0xFF0001, id, r > static_cast<int>(sizeof id) ? static_cast<int>(sizeof id) : r);
    send_text(status_text("D0", 0) + u16_text(pos) + hex(tlv, pos));
}

// ---- 0xD2 ----

int verify_token(const uint8_t *p, int len) {
    // The text is two command characters, four hex digits giving n, then 2n digits. For n = 20 the
    // whole text must be exactly 46 characters.
    if (len < 6) return KI_ST_MALFORMED;
    uint8_t head[2];
    if (ki_hex_to_bin(reinterpret_cast<const char *>(p) + 2, 4, head) != 2) return KI_ST_MALFORMED;
    const int n = ki_get_u16_be(head);
    // The limit on n comes before the digits are decoded because data holds 256 bytes.
    if (n > 256 || len != 6 + 2 * n) return KI_ST_MALFORMED;
    uint8_t data[256];
    if (ki_hex_to_bin(reinterpret_cast<const char *>(p) + 6, 2 * n, data) != n) return KI_ST_MALFORMED;
    int pos = 0, vlen = 0;
    uint32_t tag = 0;
    const uint8_t *value = nullptr;
    // The data must be one FF0103 item and nothing else: pos has to land exactly on n. The value
    // is held to 255 bytes because the library takes its length in one byte, and a longer one
    // would be cut by the cast.
    if (rki_tlv_next(data, n, &pos, &tag, &value, &vlen) != 1 || tag != 0xFF0103 || pos != n || vlen > 255)
        return KI_ST_MALFORMED;
    return RkiVerifyDevAuthToken(static_cast<unsigned char>(vlen), value);
}

// ---- 0xD3 ----

struct Part {
    // Points into the request's data and is not a copy, so a Part is valid just as long as the
    // buffer it was read from.
    const uint8_t *value = nullptr;
    int len = 0;
    // Tells an item that came with length 0 from one that did not come; len is 0 in both cases.
    bool present = false;
};

// Tags FF0104..FF0107 and FF010B..FF0110 as indexes 0..9 (-1 for others).
int dev_key_part(uint32_t tag) {
    // The indexes form pairs, the even one for a key's first field and the odd one for its second.
    // FF0105 gives 1, the second field of the first key; FF010B gives 4, the first field of the
    // third.
    if (tag >= 0xFF0104 && tag <= 0xFF0107) return static_cast<int>(tag - 0xFF0104);
    if (tag >= 0xFF010B && tag <= 0xFF0110) return static_cast<int>(tag - 0xFF010B) + 4;
    return -1;
}

// Works in two passes: the whole list is read into parts, then the keys are written. Items may
// therefore come in any order, a repeated tag replaces the earlier one, and an unknown tag or
// broken item is refused before any key is written.
int write_dev_keys(const uint8_t *data, int len) {
    Part parts[10];
    int pos = 0, vlen = 0, r = 0;
    uint32_t tag = 0;
    const uint8_t *value = nullptr;
    while ((r = rki_tlv_next(data, len, &pos, &tag, &value, &vlen)) == 1) {
        const int i = dev_key_part(tag);
        if (i < 0) return KI_ST_MALFORMED;
        parts[i] = Part{value, vlen, true};
    }
    if (r != 0) return KI_ST_MALFORMED;
    const uint8_t ids[5] = {4, 5, 7, 8, 9};
    int result = 0;
    for (int k = 0; k < 5; ++k) {
        const Part &a = parts[2 * k], &b = parts[2 * k + 1];
        // Keys 7, 8 and 9 are optional and are skipped without their first field. Keys 4 and 5 go
        // to the library even when absent, then with null pointers and length 0.
        if (k >= 2 && !a.present) continue;
        // A failure does not stop the later keys, and the result is 0 only if each call made gave
        // 0. Two different failures give their bitwise OR: -2 and -3 yield -1, so a nonzero result
        // need not be one call's own status.
        result |= RkiWriteDevAuthKey(ids[k], static_cast<unsigned short>(a.len), a.value,
                                     static_cast<unsigned short>(b.len), b.value);
    }
    return result;
}

// A chunk of a request added to the collection. kDone: the collected bytes are in *data and
// *data_len; kMore: no answer yet; kRefused: answer -390 (the collection dropped); kBadText:
// answer -390 (the collection kept).
enum Collect { kDone, kMore, kRefused, kBadText };

// Shared front end of the chunked commands. On kDone, *data points into the packet collection, so
// the caller must finish with it before calling ki_packet_free. On the other results *data and
// *data_len are left as they were.
Collect collect(const uint8_t *p, int len, const uint8_t **data, int *data_len) {
    // Static storage keeps the chunk off the stack, but calls share it, so this function must not
    // run on two threads at once.
    static ki_chunk chunk;
    if (ki_chunk_parse(p, len, &chunk) != 0) return kBadText;
    const int r = ki_packet_append(chunk.total, chunk.offset, chunk.data, chunk.len);
    // Wiped before the result is looked at, so that refused, partial and complete collections all
    // leave no chunk data in the static buffer.
    explicit_bzero(chunk.data, sizeof chunk.data);
    if (r == 0) return kRefused;
    // The append gives the count of bytes collected so far. With a total of 3,000 and a first
    // chunk of 1,024 the two differ, and the caller waits without answering.
    if (r != chunk.total) return kMore;
    *data = ki_packet_data(data_len);
    return kDone;
}

void dev_auth_keys(const uint8_t *p, int len) {
    const uint8_t *data = nullptr;
    int n = 0;
    const Collect c = collect(p, len, &data, &n);
    if (c == kMore) return;
    const int status = c == kDone ? write_dev_keys(data, n) : KI_ST_MALFORMED;
    // The collection is released after write_dev_keys, whose parts point into it. After an
    // unreadable text it is kept, so the chunks collected earlier are not lost.
    if (c != kBadText) ki_packet_free();
    send_text(status_text("D3", status));
}

// ---- 0xD1 ----

// The device-authentication data for local key injection: identity, authentication data and the
// temporary device public keys that read back, as TLV items.
using TwoPartFn = int (*)(unsigned short, const unsigned char *, unsigned short, const unsigned char *, int *,
                          unsigned char *);

// How the host's signed key and CRL are turned into an answer, with the log lines of each command.
struct AuthKind {
    TwoPartFn call;
    // A null string means that case is not logged. unknown_tag is printed as plain text; the
    // others are format strings: past_end takes two ints (position and length), devid_failed and
    // call_failed one each (the returned value).
    const char *unknown_tag, *past_end, *devid_failed, *call_failed;
};

// The walk of FF0101 (host's signed key) and FF0102 (CRL), then the identity item FF0001 and the
// call's item FF0002 into out.
int auth_items(const AuthKind &k, const uint8_t *data, int len, uint8_t *out, int cap, int *at) {
    // An item that does not come stays at null and length 0 and is passed to the call that way.
    // When a tag is repeated, the last one counts.
    Part cert, crl;
    int pos = 0, vlen = 0, r = 0;
    uint32_t tag = 0;
    const uint8_t *value = nullptr;
    while ((r = rki_tlv_next(data, len, &pos, &tag, &value, &vlen)) == 1) {
        if (tag == 0xFF0101) {
            cert = Part{value, vlen, true};
        } else if (tag == 0xFF0102) {
            crl = Part{value, vlen, true};
        } else {
            if (k.unknown_tag) KI_LOG("%s", k.unknown_tag);
            return KI_ST_MALFORMED;
        }
    }
    // The walk ends with 0 at the exact end of the data; any other value means an item could not
    // be read in full.
    if (r != 0) {
        if (k.past_end) KI_LOG(k.past_end, pos, len);
        return KI_ST_MALFORMED;
    }
    uint8_t buf[kOutMax];
    r = RkiGetDevId(kOutMax, buf);
    if (r < 0) {
        if (k.devid_failed) KI_LOG(k.devid_failed, r);
        return r;
    }
    // The identity has to be copied into out before the next call, because that call writes its
    // output over the same buf.
    if (rki_tlv_put(out, cap, at, 0xFF0001, buf, clamp_len(r, kOutMax)) != 0) return KI_ST_NO_MEMORY;
    // On entry n is the room in buf; the call replaces it with the length it reports, which is
    // clamped before use.
    int n = kOutMax;
    r = k.call(static_cast<unsigned short>(cert.len), cert.value, static_cast<unsigned short>(crl.len), crl.value, &n, buf);
    // If this item does not fit, the identity item stays in out and *at stays past it. The
    // commands send out just for status 0, so the partial result is not transmitted.
    if (r == 0 && rki_tlv_put(out, cap, at, 0xFF0002, buf, clamp_len(n, kOutMax)) != 0) r = KI_ST_NO_MEMORY;
    explicit_bzero(buf, sizeof buf);
    if (r != 0 && k.call_failed) KI_LOG(k.call_failed, r);
    return r;
}

// Extends the two items of auth_items by up to five key items, all appended at the same position.
// *out_len is set on success alone. The kind has null log lines, so this command's failures show
// in the answer's status but not in the log.
int dev_auth_data(const uint8_t *data, int len, uint8_t *out, int cap, int *out_len) {
    static const AuthKind kind = {LkiGetDevAuthData, nullptr, nullptr, nullptr, nullptr};
    int at = 0;
    int r = auth_items(kind, data, len, out, cap, &at);
    if (r != 0) return r;
    uint8_t buf[kOutMax];
    int n = 0;
    const struct {
        uint8_t id;
        uint32_t tag;
    } keys[] = {{4, 0xFF0003}, {5, 0xFF0004}, {7, 0xFF000A}, {8, 0xFF000B}, {9, 0xFF000C}};
    for (const auto &k : keys) {
        // Reset for each key, as the previous call left its own reported length in n.
        n = kOutMax;
        // A key that cannot be read is left out and the rest continue, so the receiver learns of
        // it by the missing tag, not by the status.
        if (RkiReadPukTmp(k.id, &n, buf) != 0) continue;
        // An item that does not fit is a failure, not a silent gap.
        if (rki_tlv_put(out, cap, &at, k.tag, buf, clamp_len(n, kOutMax)) != 0) return KI_ST_NO_MEMORY;
    }
    explicit_bzero(buf, sizeof buf);
    *out_len = at;
    return 0;
}

void dev_auth(const uint8_t *p, int len) {
    const uint8_t *data = nullptr;
    int n = 0;
    const Collect c = collect(p, len, &data, &n);
    if (c == kMore) return;
    int status = KI_ST_MALFORMED, out_len = 0;
    // Seven items of 2,048 bytes would need 7 * 2,054 = 14,378 bytes, more than this. The fit
    // checks while items are appended can therefore really fail, and the answer is then
    // KI_ST_NO_MEMORY without data.
    constexpr int kCap = 8192;
    uint8_t *out = nullptr;
    if (c == kDone) {
        out = static_cast<uint8_t *>(malloc(kCap));
        status = out ? dev_auth_data(data, n, out, kCap, &out_len) : KI_ST_NO_MEMORY;
    }
    // Must follow dev_auth_data, which reads from the collection.
    if (c != kBadText) ki_packet_free();
    ki_auth_note(ki_get_mode(), 0xD1, status);
    ki_send_hex_answer("D1", status, out, status == 0 ? out_len : 0);
    if (out) {
        // Wiped before the free, since freed heap memory keeps its contents until it is reused.
        explicit_bzero(out, kCap);
        free(out);
    }
}

// ---- 0xE0, 0xE1, 0xE5, 0xE6 ----

int auth_token(const uint8_t *p, int len) {
    // The text has the same layout as for verify_token, but each refusal has its own log line and
    // the token goes to LkiVerifyDevAuthToken.
    if (len <= 5) {
        KI_LOG("ERR: lki_cmd_auth_token len=%d, RKI_AUTH_TOKEN_DATA_OFFSET=%d", len, 6);
        return KI_ST_MALFORMED;
    }
    uint8_t head[2];
    // Unreadable length digits become -1, so that the next test refuses them together with lengths
    // that are too large or do not match the text.
    const int n = ki_hex_to_bin(reinterpret_cast<const char *>(p) + 2, 4, head) == 2 ? ki_get_u16_be(head) : -1;
    if (n < 0 || n > 256 || len != 6 + 2 * n) {
        KI_LOG("ERR: lki_cmd_auth_token len=%d, RKI_AUTH_TOKEN_DATA_OFFSET=%d, data_len=%d", len, 6, n);
        return KI_ST_MALFORMED;
    }
    uint8_t data[256];
    // The order matters: the digit count and n < 3 are tested before the three tag bytes are read,
    // so a short item ends the test without touching undecoded bytes.
    if (ki_hex_to_bin(reinterpret_cast<const char *>(p) + 6, 2 * n, data) != n || n < 3 ||
        (static_cast<uint32_t>(data[0]) << 16 | data[1] << 8 | data[2]) != 0xFF0103) {
        KI_LOG("ERR: lki_cmd_auth_token data_len=%d, RKI_TAG_LEN=%d", n, 3);
        return KI_ST_MALFORMED;
    }
    int pos = 0, vlen = 0;
    const uint8_t *value = nullptr;
    // The item must lie within the data (its length bytes and its value).
    if (rki_tlv_next(data, n, &pos, nullptr, &value, &vlen) != 1 || vlen > 255) {
        KI_LOG("ERR: lki_cmd_auth_token [rki_tlv_get_len] offset=%d", 3);
        return KI_ST_MALFORMED;
    }
    const int r = LkiVerifyDevAuthToken(static_cast<unsigned char>(vlen), value);
    if (r < 0) KI_LOG("ERR: lki_cmd_auth_token [LkiVerifyDevAuthToken] ret=%d", r);
    return r;
}

// A chunked command whose complete data gives a hex answer of at most 4,096 bytes. too_short and
// bad_length are the log lines of a refused text (the second with the chunk length); a refused
// chunk answers -390, or, with a refused_log, is logged and not answered.
void chunked_answer(const char *cmd, const uint8_t *p, int len, const char *too_short, const char *bad_length,
                    int (*make)(const uint8_t *, int, uint8_t *, int, int *), const char *refused_log = nullptr) {
    // Handed to make as its limit and also the size wiped at the end, so the allocation, the limit
    // and the wipe have to stay equal.
    constexpr int kCap = 4096;
    // The data digits start at character 14, so the data length is (len - 14) / 2: a text of 2,062
    // characters carries 1,024 bytes. A shorter text is answered at once and does not touch the
    // collection.
    if (len <= 13) {
        KI_LOG(too_short, len, 14);
        ki_send_hex_answer(cmd, KI_ST_MALFORMED, nullptr, 0);
        return;
    }
    const uint8_t *data = nullptr;
    int n = 0;
    const Collect c = collect(p, len, &data, &n);
    if (c == kMore) return;
    if (c == kRefused && refused_log) {
        KI_LOG(refused_log, (len - 14) / 2);
        return;
    }
    // Logs and goes on: status is still KI_ST_MALFORMED and out still null, so the common answer
    // below reports the refusal.
    if (c == kBadText) KI_LOG(bad_length, len, 14, (len - 14) / 2);
    int status = KI_ST_MALFORMED, out_len = 0;
    uint8_t *out = nullptr;
    if (c == kDone) {
        out = static_cast<uint8_t *>(malloc(kCap));
        // make reads from the packet collection and writes to out, so the collection can be
        // released only after it returns.
        status = out ? make(data, n, out, kCap, &out_len) : KI_ST_NO_MEMORY;
    }
    if (c != kBadText) ki_packet_free();
    ki_send_hex_answer(cmd, status, out, status == 0 ? out_len : 0);
    if (out) {
        explicit_bzero(out, kCap);
        free(out);
    }
}

int lki_auth_data(const uint8_t *data, int len, uint8_t *out, int cap, int *out_len) {
    static const AuthKind kind = {LkiGetCertTk, "ERR: lki_parse_cert_info unknow cert tag",
                                  "ERR: lki_parse_cert_info offset=%d, data_len=%d",
                                  "ERR: lki_parse_cert_info [RkiGetDevId] len=%d",
                                  "ERR: lki_parse_cert_info [LkiGetCertTk] ret=%d"};
    *out_len = 0;
    // auth_items appends at the position it is given, so out_len serves as both the start
    // position, zeroed above, and the resulting length.
    return auth_items(kind, data, len, out, cap, out_len);
}

// Differs from lki_auth_data in the library call and the log lines; the walk and the items are
// those of auth_items.
int rki_auth_data(const uint8_t *data, int len, uint8_t *out, int cap, int *out_len) {
    static const AuthKind kind = {RkiGetAuthTk, "ERR: rki_get_auth_data cert not match",
                                  "ERR: rki_get_auth_data offset = %d, data_len = %d",
                                  "ERR: rki_get_auth_data [RkiGetDevId] len = %d",
                                  "ERR: rki_get_auth_data [RkiGetAuthTk] ret = %d"};
    *out_len = 0;
    return auth_items(kind, data, len, out, cap, out_len);
}

int inject_encrykey(const uint8_t *data, int len, uint8_t *out, int cap, int *out_len) {
    int pos = 0, vlen = 0;
    uint32_t tag = 0;
    const uint8_t *value = nullptr;
    // The tag is compared before the item is walked, so that a wrong tag and an unreadable length
    // get separate log lines. The length test comes first because three bytes are read.
    if (len < 3 || (static_cast<uint32_t>(data[0]) << 16 | data[1] << 8 | data[2]) != 0xFF010A) {
        KI_LOG("ERR: rki_inject_encrykey TAG_W_LKI_KEY_INJECT not match");
        return KI_ST_MALFORMED;
    }
    // One item is read; bytes after it are not looked at.
    if (rki_tlv_next(data, len, &pos, &tag, &value, &vlen) != 1) {
        KI_LOG("ERR: rki_inject_encrykey tmp_off = %d", 3);
        return KI_ST_MALFORMED;
    }
    uint8_t buf[kOutMax];
    int n = kOutMax;
    int r = RkiInjectEncryKey(static_cast<unsigned short>(vlen), value, 0, buf, &n);
    *out_len = 0;
    // The library's output goes back as a single FF0009 item. If it does not fit, the status
    // changes to KI_ST_NO_MEMORY although the injection call itself succeeded.
    if (r == 0 && rki_tlv_put(out, cap, out_len, 0xFF0009, buf, clamp_len(n, kOutMax)) != 0) r = KI_ST_NO_MEMORY;
    explicit_bzero(buf, sizeof buf);
    return r;
}

// Passes a refused_log, so unlike 0xE1 and 0xE6 this command stays silent when the collection
// refuses a chunk.
void inject_encrykey_cmd(const uint8_t *p, int len) {
    chunked_answer("E5", p, len, "ERR: rki_cmd_inject_encrykey len = %d, LKI_INJECT_KEY_DATA_OFFSET=%d",
                   "ERR: rki_cmd_inject_encrykey len = %d, LKI_WRITE_KEY_DATA_OFFSET=%d", inject_encrykey,
                   "ERR: rki_cmd_inject_encrykey recv_len=%d");
}

// ---- 0xE2, 0xE3, 0xE4 ----

using CertList = std::vector<std::pair<uint8_t, uint8_t>>;  // (type, index)

// Reads three bytes without a check, so the caller must have made sure they exist. The bytes FF 00
// 05 give 0xFF0005.
uint32_t tag_at(const uint8_t *d) { return static_cast<uint32_t>(d[0]) << 16 | static_cast<uint32_t>(d[1]) << 8 | d[2]; }

// The certificate list: a count item, then a type and an index item per certificate.
int lki_parse_cert_info(const uint8_t *d, int n, CertList *list) {
    // A missing count item has a status of its own, KI_ST_NO_MEMORY, where the later refusals use
    // KI_ST_MALFORMED. The status reaches the tool unchanged through 0xE2 and 0xE3.
    if (n < 3 || tag_at(d) != 0xFF0005) {
        KI_LOG("ERR: lki_parse_cert_info gen_cert_info = 0x%x", n >= 3 ? tag_at(d) : 0u);
        return KI_ST_NO_MEMORY;
    }
    if (n < 5 || d[3] != 1) {
        KI_LOG("ERR: lki_parse_cert_info tmp_off=%d, cert_num_len=%d", 3, n > 3 ? d[3] : -1);
        return KI_ST_MALFORMED;
    }
    // One byte, so 0 to 255. A count of 0 succeeds and leaves the list empty.
    const int count = d[4];
    for (int i = 0; i < count; ++i) {
        // The count item takes 5 bytes and each certificate 10: tag, length and value for the type
        // (3 + 1 + 1), then the same for the index. The third entry (i = 2) starts at 25 and needs
        // n of at least 35.
        const int off = 5 + 10 * i;
        // Covers the whole entry at once, so the reads up to e[9] below need no tests of their
        // own.
        if (n < off + 10) return KI_ST_MALFORMED;
        const uint8_t *e = d + off;
        if (tag_at(e) != 0xFF0006) return KI_LOG("ERR: lki_parse_cert_info TAG_LKI_CERT_TYPE not match"), KI_ST_MALFORMED;
        if (e[3] != 1) return KI_LOG("ERR: lki_parse_cert_info tmp_off=%d, cert_type_len=%d", off + 3, e[3]), KI_ST_MALFORMED;
        if (tag_at(e + 5) != 0xFF0007) return KI_LOG("ERR: lki_parse_cert_info TAG_LKI_CERT_IDX not match"), KI_ST_MALFORMED;
        if (e[8] != 1) return KI_LOG("ERR: lki_parse_cert_info tmp_off=%d, cert_idx_len=%d", off + 8, e[8]), KI_ST_MALFORMED;
        // Entries read before a later refusal remain in the list, so callers must drop the list on
        // a nonzero return.
        list->emplace_back(e[4], e[9]);
    }
    return 0;
}

// "E2"/"E3" + 4-digit n (at most 1,024) + 2n digits: the certificate list.
// len_log: the log line of a bad length; parse_log: of a bad list.
int read_cert_list(const uint8_t *p, int len, const char *log, const char *parse_log, CertList *list) {
    uint8_t head[2];
    // The length is decoded only if the six leading characters are there; otherwise n is -1 and
    // the next test refuses the text.
    const int n = len >= 6 && ki_hex_to_bin(reinterpret_cast<const char *>(p) + 2, 4, head) == 2 ? ki_get_u16_be(head) : -1;
    if (n < 0 || n > KI_CHUNK_MAX || len != 6 + 2 * n) {
        KI_LOG(log, len, 6, n);
        return KI_ST_MALFORMED;
    }
    // The extra byte keeps data.data() pointing at real storage when n is 0; the parser then
    // refuses the list for its missing count item.
    std::vector<uint8_t> data(static_cast<size_t>(n) + 1);
    if (ki_hex_to_bin(reinterpret_cast<const char *>(p) + 6, 2 * n, data.data()) != n) return KI_ST_MALFORMED;
    const int r = lki_parse_cert_info(data.data(), n, list);
    if (r != 0) KI_LOG(parse_log, r);
    explicit_bzero(data.data(), data.size());
    return r;
}

// Owns the list and deletes it. The flag is cleared last, because from then on lki_get_cert may
// read certificates and another generation may start.
void *lki_gen_keypair_thread(void *arg) {
    CertList *list = static_cast<CertList *>(arg);
    // The results of the single generations are not kept. The answer to 0xE2 reports that the
    // thread was started, not that the keys were made.
    for (const auto &c : *list) LkiGenCertKey(c.first, c.second);
    delete list;
    ki_keygen_busy = 0;
    return nullptr;
}

int lki_start_gen_keypair(const uint8_t *p, int len) {
    CertList list;
    int r = read_cert_list(p, len, "ERR: lki_cmd_gen_cert_key len=%d, LKI_GEN_KEY_DATA_OFFSET=%d, data_len=%d",
                           "ERR: lki_start_gen_keypair [lki_parse_cert_info] ret=%d", &list);
    if (r != 0) return r;
    // The list moves to the heap because the thread goes on after this function has returned and
    // its local list is gone. The non-throwing new lets a lack of memory be answered as a status.
    CertList *owned = new (std::nothrow) CertList(std::move(list));
    if (!owned) return KI_ST_NO_MEMORY;
    r = ki_keygen_start(lki_gen_keypair_thread, owned);
    if (r != 0) {
        if (r == KI_ST_NO_THREAD) KI_LOG("ERR: lki_start_gen_keypair [pthread_create] error : %s", strerror(EAGAIN));
        // The thread takes over the list only when it was started; after a busy or failed start
        // nobody else would free it.
        delete owned;
    }
    return r;
}

int lki_get_cert(const uint8_t *p, int len, uint8_t *out, int cap, int *at) {
    // Certificates are not read while a generation thread runs, since that thread may be replacing
    // the very keys asked for. The flag also covers the device key generation of 0xD6.
    if (ki_keygen_busy) {
        KI_LOG("ERR: lki_cmd_get_cert gen_keypair_thread_flag=%d", 1);
        return KI_ST_KEYGEN_BUSY;
    }
    CertList list;
    int r = read_cert_list(p, len, "ERR: lki_cmd_get_cert len=%d, LKI_GEN_KEY_DATA_OFFSET=%d, data_len=%d",
                           "ERR: lki_get_cert [lki_parse_cert_info] ret=%d", &list);
    if (r != 0) return r;
    // The cast loses nothing: the parser takes the number of entries from one byte.
    const uint8_t count = static_cast<uint8_t>(list.size());
    rki_tlv_put(out, cap, at, 0xFF0005, &count, 1);
    uint8_t cert[kOutMax];
    for (const auto &c : list) {
        int n = kOutMax;
        r = RKIGetLkiCertKey(c.first, c.second, cert, &n);
        if (r != 0) {
            KI_LOG("ERR: lki_get_cert [RKIGetLkiCertKey] ret=%d", r);
            // One certificate that cannot be read fails the whole request; get_cert then sends the
            // status without the items already built.
            return r;
        }
        n = clamp_len(n, kOutMax);
        // The type and index items take 5 bytes each and the certificate's tag 3, which makes the
        // 13; its length bytes and value follow. With 1,000-byte certificates each entry takes
        // 1,016 bytes, so after the 5-byte count item four fit in 4,096 (4,069) and a fifth does
        // not.
        const int need = *at + 13 + n + (n <= 0x80 ? 1 : n < 256 ? 2 : 3);
        if (need > cap) {
            KI_LOG("ERR: lki_get_cert total_len=%d, need=%d", *at, need);
            return KI_ST_NO_MEMORY;
        }
        // The room for the three items was tested as one sum, so their results are not looked at
        // and no entry is left half written.
        rki_tlv_put(out, cap, at, 0xFF0006, &c.first, 1);
        rki_tlv_put(out, cap, at, 0xFF0007, &c.second, 1);
        rki_tlv_put(out, cap, at, 0xFF0008, cert, n);
    }
    return 0;
}

void get_cert(const uint8_t *p, int len) {
    constexpr int kCap = 4096;
    uint8_t *out = static_cast<uint8_t *>(malloc(kCap));
    int at = 0;
    // Without memory lki_get_cert is not called, so status is nonzero whenever out is null and no
    // data is taken from it below.
    const int status = out ? lki_get_cert(p, len, out, kCap, &at) : KI_ST_NO_MEMORY;
    if (!out) KI_LOG("ERR: lki_cmd_get_cert [malloc] failed : %s", strerror(ENOMEM));
    ki_send_hex_answer("E3", status, out, status == 0 ? at : 0);
    if (out) {
        explicit_bzero(out, kCap);
        free(out);
    }
}

// One item of the certified-key list at *pos with the given tag; every read stays within n.
// tag_code: the status when the tag is not there; len_code: when its length is not readable or
// the value runs past the data.
int take_item(const uint8_t *d, int n, int *pos, uint32_t tag, int tag_code, int len_code, const uint8_t **value,
              int *vlen) {
    // On a mismatch *pos, *value and *vlen stay as they were, so the caller can still log the
    // position of the item it expected.
    if (n - *pos < 3 || tag_at(d + *pos) != tag) return tag_code;
    int lb = 0;
    const int v = rki_tlv_get_len(d + *pos + 3, n - *pos - 3, &lb);
    // Compares the value's length with what is left after tag and length bytes. With n = 20, *pos
    // = 5 and one length byte, a value of up to 11 bytes passes.
    if (v < 0 || v > n - *pos - 3 - lb) return len_code;
    *value = d + *pos + 3 + lb;
    *vlen = v;
    *pos += 3 + lb + v;
    return 0;
}

// Reads and writes one certificate at a time. If a later entry is refused, the keys of the earlier
// ones have already been written and stay so; the status tells which item was at fault, not which
// entry.
int lki_write_key(const uint8_t *d, int n) {
    int pos = 0, vlen = 0;
    const uint8_t *v = nullptr;
    int r = take_item(d, n, &pos, 0xFF0005, -393, -392, &v, &vlen);
    if (r == -393) return KI_LOG("ERR: lki_write_key TAG_LKI_CERT_NUM not match"), r;
    // take_item accepts any length that lies within the data, so the single-byte values are
    // checked separately here and below before their first byte is read.
    if (r == 0 && vlen != 1) r = -392;
    if (r != 0) return KI_LOG("ERR: lki_write_key tmp_off = %d, cert_num_len=%d", 3, vlen), r;
    const int count = v[0];
    for (int i = 0; i < count; ++i) {
        // Declared inside the loop so that each certificate starts with null pointers; a pvk from
        // the previous entry must not carry over to one without it.
        const uint8_t *type = nullptr, *index = nullptr, *pub = nullptr, *pvk = nullptr;
        int tl = 0, il = 0, pl = 0, kl = 0;
        r = take_item(d, n, &pos, 0xFF0006, -395, -394, &type, &tl);
        if (r == 0 && tl != 1) r = -394;
        if (r != 0) return KI_LOG("ERR: lki_write_key tmp_off = %d, cert_type_len=%d", pos, tl), r;
        r = take_item(d, n, &pos, 0xFF0007, -397, -396, &index, &il);
        if (r == -397) return KI_LOG("ERR: lki_write_key TAG_LKI_CERT_IDX not match"), r;
        if (r == 0 && il != 1) r = -396;
        if (r != 0) return KI_LOG("ERR: lki_write_key tmp_off = %d, cert_type_len=%d", pos, il), r;
        r = take_item(d, n, &pos, 0xFF0108, -399, -398, &pub, &pl);
        if (r == -399) return KI_LOG("ERR: lki_write_key TAG_W_LKI_PUK_SIG not match"), r;
        if (r != 0) return KI_LOG("ERR: lki_write_key puk tmp_off = %d", pos), r;
        // FF0109 is optional, so its tag is looked at before anything is consumed. If another tag
        // stands here, pvk stays null with length 0 and the item is left for the next round, which
        // expects FF0006.
        if (n - pos >= 3 && tag_at(d + pos) == 0xFF0109) {
            // The tag is already known to match, so just the length can fail and both codes can be
            // the same.
            r = take_item(d, n, &pos, 0xFF0109, -400, -400, &pvk, &kl);
            if (r != 0) return KI_LOG("ERR: lki_write_key pvk tmp_off = %d", pos), r;
        }
        r = RkiWriteLkiCertKey(type[0], index[0], pub, static_cast<unsigned short>(pl), pvk, static_cast<unsigned short>(kl));
        if (r != 0) return KI_LOG("ERR: lki_write_key [RkiWriteLkiCertKey] iRet = %d", r), r;
    }
    // Bytes after the last counted certificate are not examined.
    return 0;
}

// Repeats the steps of collect instead of calling it, because its statuses differ: KI_ST_NO_MEMORY
// for an unreadable text and KI_ST_CHUNK_REFUSED for a refused chunk. The return value 1 tells
// ki_rki_cmd to send nothing.
int write_key_cmd(const uint8_t *p, int len) {
    if (len <= 13) {
        KI_LOG("ERR: lki_cmd_write_key len = %d, LKI_WRITE_KEY_DATA_OFFSET=%d", len, 14);
        return KI_ST_MALFORMED;
    }
    static ki_chunk chunk;
    if (ki_chunk_parse(p, len, &chunk) != 0) {
        KI_LOG("ERR: lki_cmd_write_key len = %d, LKI_WRITE_KEY_DATA_OFFSET=%d, data_len=%d", len, 14, (len - 14) / 2);
        return KI_ST_NO_MEMORY;
    }
    const int r = ki_packet_append(chunk.total, chunk.offset, chunk.data, chunk.len);
    // The static chunk would otherwise keep key data until the next command of this kind.
    explicit_bzero(chunk.data, sizeof chunk.data);
    if (r == 0) return KI_ST_CHUNK_REFUSED;
    if (r != chunk.total) {
        KI_LOG("ERR: lki_cmd_write_key total_len = %d, recv_len = %d", chunk.total, r);
        return 1;  // no answer yet
    }
    int n = 0;
    const uint8_t *data = ki_packet_data(&n);
    // The items are passed to the library straight out of the collection, so it is freed after
    // this call.
    const int status = lki_write_key(data, n);
    ki_packet_free();
    return status;
}

// ---- 0xD4 ----

void get_extsn() {
    KI_LOG("INFO: welcome [rki_cmd_get_extsn]");
    char sn[PROP_VALUE_MAX] = {};
    property_get("ro.fac.exsn", sn, "");
    const int n = static_cast<int>(strlen(sn));
    // The failure answer keeps the layout of the successful one, with a length field of 0000.
    if (n == 0) {
        send_text(status_text("D4", KI_ST_NO_EXSN) + "0000");
        return;
    }
    // The characters are sent as hex and the length counts characters, not digits: "AB1" gives D4,
    // 00000000, 0003, 414231.
    send_text(status_text("D4", 0) + u16_text(n) + hex(reinterpret_cast<const uint8_t *>(sn), n));
}

// ---- 0xD5, 0xD6, 0xD7 ----

void key_state() {
    // While a generation runs the state is not read. A tool that has sent 0xD6 can repeat 0xD5
    // until the busy status is gone.
    if (ki_keygen_busy) {
        send_text(status_text("D5", KI_ST_KEYGEN_BUSY) + "00");
        return;
    }
    const int r = RkiDevKeyState();
    // Values 0 to 2 are states and travel after a status of 0: state 2 gives "D50000000002". Any
    // other value becomes the status itself, followed by 00, so the last two digits mean something
    // only when the status is 0.
    if (r >= 0 && r <= 2) {
        char t[4];
        snprintf(t, sizeof t, "%02X", r);
        send_text(status_text("D5", 0) + t);
    } else {
        send_text(status_text("D5", r) + "00");
    }
}

// Shares its flag with lki_gen_keypair_thread, so generating the device key and generating
// certificate keys exclude each other. It needs no argument, so there is nothing to free.
void *gen_dev_key(void *) {
    RkiGenDevKey();
    ki_keygen_busy = 0;
    return nullptr;
}

int erase_keys(const uint8_t *p, int len) {
    uint8_t f[3];
    // Eight characters: the command, a length field that must be 0001 and one selector byte.
    // "D7000100" erases through the PED and "D7000101" through RkiEraseSymmetricKeys; other
    // selectors are refused.
    if (len != 8 || ki_hex_to_bin(reinterpret_cast<const char *>(p) + 2, 6, f) != 3 || ki_get_u16_be(f) != 1)
        return KI_ST_MALFORMED;
    if (f[2] == 0) {
        OsPedOpen();
        // The result is held until after the close, so the PED is closed on failure too.
        const int r = OsPedEraseKeys();
        OsPedClose();
        return r;
    }
    return f[2] == 1 ? RkiEraseSymmetricKeys() : KI_ST_MALFORMED;
}

// ---- 0xDF ----

// The tunnel's request data with big-endian reads that never pass its end.
struct Req {
    const uint8_t *d;
    int len;
    // Reads outside the data give 0 and not an error. tunnel_call relies on this: it reads a
    // second length at a position that depends on the first, and compares the total with n
    // afterwards.
    int u8(int at) const { return at >= 0 && at < len ? d[at] : 0; }
    int u16(int at) const { return at >= 0 && at + 2 <= len ? ki_get_u16_be(d + at) : 0; }
    uint32_t u32(int at) const { return at >= 0 && at + 4 <= len ? ki_get_u32_be(d + at) : 0; }
};

// The capacity comes from the tool, so it is cut to the size of the local buffer: a request for
// 4,096 with max 2,048 gives 2,048.
int bounded(int capacity, int max) { return capacity < max ? capacity : max; }

void put_u16(std::string *s, int v) { *s += u16_text(v); }
void put_u32(std::string *s, uint32_t v) {
    char t[12];
    snprintf(t, sizeof t, "%08X", v);
    *s += t;
}

// The header takes 12 characters, which leaves 3,060 for data. Longer data is dropped whole and
// the status replaced by KI_ST_NO_MEMORY; the library call has already taken effect by then.
void tunnel_answer(int id, int status, const std::string &data) {
    char head[16];
    const bool fits = 12 + data.size() <= static_cast<size_t>(kAnswerMax);
    snprintf(head, sizeof head, "DF%02X%08X", id & 0xFF, static_cast<uint32_t>(fits ? status : KI_ST_NO_MEMORY));
    send_text(std::string(head) + (fits ? data : std::string()));
}

// Each case checks that the lengths inside the request add up to exactly n before it hands
// pointers to the library. A nonzero return means no call was made and no answer sent; otherwise
// the library's status goes out inside the answer and the return is 0.
int tunnel_call(int id, const Req &q) {
    const int n = q.len;
    uint8_t out[kOutMax] = {};  // a library that writes less than it reports sends zeros, never stack bytes
    std::string data;
    int r = 0;
    switch (id) {
        case 2: {
            if (n != 0) return KI_LOG("ERR: rki_func_get_devid len = %d", n), KI_ST_MALFORMED;
            r = RkiGetDevId(128, out);
            // A positive result is the length and is also sent as the status, so no length field
            // is added. A 16-byte identity gives "DF0200000010" and 32 digits.
            if (r > 0) data = hex(out, clamp_len(r, 128));
            break;
        }
        case 5: {
            if (n != 1) return KI_LOG("ERR: rki_func_read_puk len = %d", n), KI_ST_MALFORMED;
            int olen = kOutMax;
            r = RkiReadPuk(static_cast<uint8_t>(q.u8(0)), &olen, out);
            if (r == 0) {
                olen = clamp_len(olen, kOutMax);
                // Here 0 means success and the length comes through olen, so it is sent as four
                // digits in front of the bytes.
                put_u16(&data, olen);
                data += hex(out, olen);
            }
            break;
        }
        case 6: {
            // One selector byte, a 16-bit length at 1, the key at 3, the second length at 3 + klen
            // and its bytes at 5 + klen. With klen = 256 and clen = 100, n must be 361.
            const int klen = q.u16(1), clen = q.u16(3 + klen);
            if (n < 5 || n != klen + clen + 5) {
                return KI_LOG("ERR: rki_func_write_puk len=%d, usKeyLen=%d, usCrlLen=%d", n, klen, clen), KI_ST_MALFORMED;
            }
            r = RkiWritePuk(static_cast<uint8_t>(q.u8(0)), static_cast<unsigned short>(klen), q.d + 3,
                            static_cast<unsigned short>(clen), q.d + 5 + klen);
            break;
        }
        case 7: {
            // Same layout as in case 6.
            const int l1 = q.u16(1), l2 = q.u16(3 + l1);
            if (n < 5 || n != l1 + l2 + 5) return KI_LOG("ERR: rki_func_write_dev_auth_key len=%d", n), KI_ST_MALFORMED;
            r = RkiWriteDevAuthKey(static_cast<uint8_t>(q.u8(0)), static_cast<unsigned short>(l1), q.d + 3,
                                   static_cast<unsigned short>(l2), q.d + 5 + l1);
            break;
        }
        case 10: {
            if (n != 2) return KI_LOG("ERR: rki_func_gen_dev_auth_data len=%d", n), KI_ST_MALFORMED;
            r = RkiGenDevAuthData(static_cast<uint8_t>(q.u8(0)), static_cast<uint8_t>(q.u8(1)));
            break;
        }
        case 11: {
            // The capacity the tool offers follows the m data bytes, hence its position at 3 + m.
            const int m = q.u16(1), cap = q.u16(3 + m);
            if (n < 5 || n != m + 5) {
                return KI_LOG("ERR: rki_func_get_dev_auth_data len=%d, usDevAuthDataLen=%d, usHostATCipherLen=%d", n, cap, m),
                       KI_ST_MALFORMED;
            }
            int olen = bounded(cap, kOutMax);
            r = RkiGetDevAuthData(static_cast<uint8_t>(q.u8(0)), static_cast<unsigned short>(m), q.d + 3, &olen, out);
            if (r == 0) {
                // Clamped to the room that was passed in, not to the whole buffer, so the tool
                // does not get more than it asked for.
                olen = clamp_len(olen, bounded(cap, kOutMax));
                put_u16(&data, olen);
                data += hex(out, olen);
            }
            break;
        }
        case 13: {
            const int m = q.u8(0);
            if (n < 1 || n != m + 1) {
                return KI_LOG("ERR: rki_func_verify_dev_auth_token len=%d, ucDevATLen=%d", n, m), KI_ST_MALFORMED;
            }
            r = RkiVerifyDevAuthToken(static_cast<uint8_t>(m), q.d + 1);
            break;
        }
        case 15: {
            const int m = q.u16(1);
            if (n < 3 || n != m + 3) return KI_LOG("ERR: rki_func_write_info len=%d, usInfoLen=%d", n, m), KI_ST_MALFORMED;
            r = RkiWriteInfo(static_cast<uint8_t>(q.u8(0)), static_cast<unsigned short>(m), q.d + 3);
            break;
        }
        case 16: {
            if (n != 1) return KI_LOG("ERR: rki_func_read_info len=%d", n), KI_ST_MALFORMED;
            r = RkiReadInfo(static_cast<uint8_t>(q.u8(0)), out);
            if (r > 0) data = hex(out, clamp_len(r, kOutMax));
            break;
        }
        case 17: {
            const int m = q.u16(1);
            if (n < 3 || n != m + 3) return KI_LOG("ERR: rki_func_verify_puk len=%d", n), KI_ST_MALFORMED;
            r = RkiVerifyPuk(static_cast<uint8_t>(q.u8(0)), static_cast<unsigned short>(m), q.d + 3);
            break;
        }
        case 20: {
            const int m = q.u16(0);
            if (n < 3 || n != m + 3) {
                return KI_LOG("ERR: rki_func_inject_key len=%d, usKeyBlkLen=%d", n, m), KI_ST_MALFORMED;
            }
            // The last argument is the single byte after the key block, at 2 + m; it is the third
            // of the extra bytes in n = m + 3.
            r = RkiInjectKey(static_cast<unsigned>(m), q.d + 2, q.u8(2 + m));
            break;
        }
        case 33: {
            const int m = q.u16(0);
            if (n < 2 || n != m + 2) {
                return KI_LOG("ERR: rki_func_unbind_with_keylist len=%d, usKeyListLen=%d", n, m), KI_ST_MALFORMED;
            }
            r = RkiUnBindWithKeyList(m, q.d + 2);
            break;
        }
        case 36: {
            const int m = q.u16(0);
            if (n < 2 || n != m + 2) {
                return KI_LOG("ERR: rki_func_make_ecdh_key len=%d, usHostMacLen=%d", n, m), KI_ST_MALFORMED;
            }
            r = RkiMakeEcdhKey(static_cast<unsigned short>(m), q.d + 2);
            break;
        }
        case 37: {
            if (n != 2) return KI_LOG("ERR: rki_func_get_last_key_info len=%d", n), KI_ST_MALFORMED;
            // Bounded once and used for both the call and the clamp, as the result is a length, as
            // in case 2.
            const int cap = bounded(q.u16(0), kOutMax);
            r = RkiGetLastKeyInfo(static_cast<unsigned short>(cap), out);
            if (r > 0) data = hex(out, clamp_len(r, cap));
            break;
        }
        case 38: {
            const int m = q.u16(0), cap = q.u16(2 + m);
            if (n < 4 || n != m + 4) {
                return KI_LOG("ERR: rki_func_gen_ecdh_dev_key len=%d, usTMAKLen=%d", n, m), KI_ST_MALFORMED;
            }
            unsigned short olen = static_cast<unsigned short>(bounded(cap, kOutMax));
            r = RkiGenEcdhDevKey(static_cast<unsigned short>(m), q.d + 2, &olen, out);
            if (r == 0) {
                const int k = clamp_len(olen, bounded(cap, kOutMax));
                put_u16(&data, k);
                data += hex(out, k);
            }
            break;
        }
        case 39: {
            // Selector, c, c bytes, d, d bytes, then three 32-bit values: 3 + c + d + 12 = c + d +
            // 15. With c = 10 and d = 20 the values start at 33 and n must be 45.
            const int c = q.u8(1), d = q.u8(2 + c);
            if (n < 15 || n != c + d + 15) {
                return KI_LOG("ERR: rki_func_gen_dev_csr len=%d, ucCidLen=%d, ucCinfoLen=%d", n, c, d), KI_ST_MALFORMED;
            }
            // The texts are copied into zeroed arrays of 128, so a limit of 127 leaves a
            // terminator; the test has to stay ahead of the copies.
            if (c > kTextMax || d > kTextMax) {
                return KI_LOG("ERR: rki_func_gen_dev_csr ucCidLen=%d, ucCinfoLen=%d", c, d), KI_ST_MALFORMED;
            }
            char cid[kTextMax + 1] = {}, cinfo[kTextMax + 1] = {};
            memcpy(cid, q.d + 2, static_cast<size_t>(c));
            memcpy(cinfo, q.d + 3 + c, static_cast<size_t>(d));
            const int at = 3 + c + d;
            // Compared as unsigned before the cast: 0xFFFFFFFF becomes 1,024, where casting first
            // would give -1.
            const int cap1 = static_cast<int>(q.u32(at + 4) > kCsrOutMax ? kCsrOutMax : q.u32(at + 4));
            const int cap2 = static_cast<int>(q.u32(at + 8) > kCsrOutMax ? kCsrOutMax : q.u32(at + 8));
            uint8_t out2[kCsrOutMax] = {};
            int l1 = cap1, l2 = cap2;
            r = RkiGenDevCsr(static_cast<uint8_t>(q.u8(0)), cid, cinfo, static_cast<int>(q.u32(at)), &l1, out, &l2, out2);
            if (r == 0) {
                l1 = clamp_len(l1, cap1);
                l2 = clamp_len(l2, cap2);
                // Both outputs share one answer. The two length fields take 16 of the 3,060
                // characters, so l1 and l2 together may reach 1,522 bytes before tunnel_answer
                // drops the data.
                put_u32(&data, static_cast<uint32_t>(l1));
                data += hex(out, l1);
                put_u32(&data, static_cast<uint32_t>(l2));
                data += hex(out2, l2);
            }
            explicit_bzero(out2, sizeof out2);
            break;
        }
        default:
            KI_LOG("ERR: rki_cmd_function func_type = %d", id);
            return KI_ST_MALFORMED;
    }
    explicit_bzero(out, sizeof out);
    tunnel_answer(id, r, data);
    return 0;
}

}  // namespace

// Turns the payload's hex digits into bytes and passes them to tunnel_call. Zero means an answer
// has been sent; a nonzero return means the request was refused and the caller still has to deal
// with it.
int rki_cmd_function(const uint8_t *payload, int len) {
    // The request is read into a 2,048-byte array: longer payloads are refused.
    if (!payload || len < 4 || len > 2 * kOutMax) {
        KI_LOG("ERR: rki_cmd_function len = %d", len);
        return KI_ST_MALFORMED;
    }
    uint8_t req[kOutMax];
    const int n = ki_hex_to_bin(reinterpret_cast<const char *>(payload), len, req);
    // Two digits must give one byte throughout; a shorter result means the text was not all hex
    // digits. The bytes decoded up to then are wiped as well.
    if (n != len / 2) {
        KI_LOG("ERR: rki_cmd_function len = %d", len);
        explicit_bzero(req, sizeof req);
        return KI_ST_MALFORMED;
    }
    // The first byte is not examined, the second selects the call and the rest is its data:
    // "DF0504" runs case 5 with the single byte 4. At least four digits were required above, so
    // both leading bytes exist and n - 2 is not negative.
    const int r = tunnel_call(req[1], Req{req + 2, n - 2});
    explicit_bzero(req, sizeof req);
    return r;
}

// True means the command belongs to this group, even when it was refused or no answer was sent;
// false leaves it to the caller. p begins with the two command characters, which the handlers
// skip.
bool ki_rki_cmd(int cmd, const uint8_t *p, int len) {
    switch (cmd) {
        case 0xD0: get_devid(); return true;
        case 0xD1: dev_auth(p, len); return true;
        case 0xD2: {
            const int status = verify_token(p, len);
            ki_auth_note(ki_get_mode(), 0xD2, status);
            send_text(status_text("D2", status));
            return true;
        }
        case 0xD3: dev_auth_keys(p, len); return true;
        case 0xD4: get_extsn(); return true;
        case 0xD5: key_state(); return true;
        // The answer reports whether the thread was started; the outcome is asked for later with
        // 0xD5.
        case 0xD6: send_text(status_text("D6", ki_keygen_start(gen_dev_key, nullptr))); return true;
        case 0xD7: send_text(status_text("D7", erase_keys(p, len))); return true;
        case 0xE0: send_text(status_text("E0", auth_token(p, len))); return true;
        case 0xE1:
            chunked_answer("E1", p, len, "ERR: lki_cmd_auth_data len=%d, RKI_AUTH_DATA_DATA_OFFSET=%d",
                           "ERR: lki_cmd_auth_data len=%d, RKI_AUTH_DATA_DATA_OFFSET=%d, data_len=%d", lki_auth_data);
            return true;
        case 0xE2: send_text(status_text("E2", lki_start_gen_keypair(p, len))); return true;
        case 0xE3: get_cert(p, len); return true;
        case 0xE4: {
            const int r = write_key_cmd(p, len);
            // 1 stands for a collection that is not complete yet, so the answer is held back until
            // the last chunk.
            if (r != 1) send_text(status_text("E4", r));
            return true;
        }
        case 0xE5: inject_encrykey_cmd(p, len); return true;
        case 0xE6:
            chunked_answer("E6", p, len, "ERR: rki_cmd_get_auth_data len = %d, RKI_AUTH_DATA_DATA_OFFSET=%d",
                           "ERR: rki_cmd_get_auth_data len = %d, RKI_AUTH_DATA_DATA_OFFSET=%d, data_len=%d", rki_auth_data);
            return true;
        default: return false;
    }
}
