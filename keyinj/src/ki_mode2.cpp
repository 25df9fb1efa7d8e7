// The binary command processor of mode 2: key writes into the PIN-entry device, the remote and
// local key-injection steps of libkinja, identity and status values. One answer frame per request:
// the request's start, class and command, the length of status and data, the status (32-bit
// big-endian) and the data. Every field the tool sends is read within the received frame.
#include <string.h>

#include "keyinj/ki_chunk.h"
#include "keyinj/ki_cmd.h"
#include "keyinj/ki_comm.h"
#include "keyinj/ki_util.h"
#include "ki_log.h"
#include "kinja.h"
#include "korva.h"
#include "korva_ped.h"
#include "syscore/properties.h"

namespace {

constexpr int kNotSupported = -1015;
constexpr int kBadLength = -1003;
constexpr int kBadKcv = -3821;
constexpr int kBadCheckData = -3824;

// Header, status and the LRC around the data.
constexpr int kHeader = 9;
constexpr int kDataMax = KI_FRAME_MAX - kHeader - 1;
// The longest field of 0x10, 0x11 and 0x14.
constexpr uint32_t kFieldMax = 4096;
constexpr int kIdRoom = 150;
// The serial number is read into 32 bytes with its terminator.
constexpr size_t kSnMax = 31;
constexpr int kPukRoom = 1024;
constexpr int kKeyMax = 24;
constexpr uint8_t kKcvFirstMax = 0x89;
constexpr int kKcvBlockMax = 128;
constexpr int kExtraMax = 8;
constexpr int kTikExtraMax = 4;
constexpr int kKsnLen = 10;
constexpr uint8_t kTypeTlk = 1, kTypeTik = 16;

// The request's data with a read position; every read stays within it.
struct Reader {
    const uint8_t *d;
    uint32_t len, pos = 0;
    bool has(uint32_t n) const { return n <= len - pos; }
    bool u8(uint8_t *v) {
        if (!has(1)) return false;
        *v = d[pos++];
        return true;
    }
    bool u32(uint32_t *v) {
        if (!has(4)) return false;
        *v = ki_get_u32_be(d + pos);
        pos += 4;
        return true;
    }
    bool bytes(uint32_t n, const uint8_t **p) {
        if (!has(n)) return false;
        *p = d + pos;
        pos += n;
        return true;
    }
    // A u32-prefixed field of at most max bytes.
    bool field(uint32_t max, uint32_t *n, const uint8_t **p) { return u32(n) && *n <= max && bytes(*n, p); }
};

// The answer under construction: data after the header, refused past the frame's room.
struct Out {
    uint8_t *frame;
    int n = 0;
    bool over = false;
    uint8_t *data() { return frame + kHeader; }
    void put(const void *p, uint32_t count) {
        if (over || count > static_cast<uint32_t>(kDataMax - n)) {
            over = true;
            return;
        }
        if (count) memcpy(data() + n, p, count);
        n += static_cast<int>(count);
    }
    void u8(uint8_t v) { put(&v, 1); }
    void u32(uint32_t v) {
        uint8_t b[4];
        ki_put_u32_be(v, b);
        put(b, 4);
    }
    void field(const void *p, uint32_t count) {
        u32(count);
        put(p, count);
    }
};

uint8_t g_frame[KI_FRAME_MAX];
// Outputs of the library calls (key material: wiped after every command).
uint8_t g_area[4][KI_FRAME_MAX];

void wipe_areas() { explicit_bzero(g_area, sizeof g_area); }

// A length the library reports for an area of room bytes: -1 when it is not within the area.
int reported(int n, int room) { return n >= 0 && n <= room ? n : -1; }

// The device identity into g_area[3]: its length (0 when the read fails), -1 when the library
// reports more than the room.
int device_id() {
    const int r = RkiGetDevId(kIdRoom, g_area[3]);
    if (r <= 0) return 0;
    return r <= kIdRoom ? r : -1;
}

// ---- key writes ----

// The check-value part after the mode (at the reader's position) into the block: the first
// byte's limit, mode 3's check block, and the extra bytes c (c above extra_max: extra_code).
int kcv_part(Reader &r, uint32_t mode, PedKeyWriteBlock *b, int extra_max, int extra_code) {
    const bool extra = mode == 1 || mode == 2 || mode == 3 || mode == 4;
    if (!r.has(1)) return extra ? kBadLength : 0;
    if (r.d[r.pos] > kKcvFirstMax) return kBadKcv;
    if (mode == 3) {
        const int n = r.d[r.pos] + 2;
        const uint8_t *block;
        if (n > kKcvBlockMax) return kBadKcv;
        if (!r.bytes(static_cast<uint32_t>(n), &block)) return kBadLength;
        memcpy(b->kcv_data, block, static_cast<size_t>(n));
        extra_max = kExtraMax;
        extra_code = kBadLength;
    }
    if (!extra) return 0;
    uint8_t c;
    const uint8_t *bytes;
    if (!r.u8(&c)) return kBadLength;
    if (c > extra_max) return extra_code;
    if (!r.bytes(c, &bytes)) return kBadLength;
    memcpy(b->extra, bytes, c);
    return 0;
}

// A block filled with random bytes, format 3.
void new_block(PedKeyWriteBlock *b) {
    OsGetRandom(reinterpret_cast<uint8_t *>(b), OS_PED_KEY_BLOCK_LEN);
    b->fmt = 3;
}

int write_block(int (*write)(const unsigned char *), PedKeyWriteBlock *b) {
    OsPedOpen();
    const int r = write(reinterpret_cast<const uint8_t *>(b));
    OsPedClose();
    return r;
}

// The key, the check-value part and the write once the fields before the mode were read (ok);
// the block is wiped whatever the outcome.
int finish_write(Reader &r, bool ok, const uint8_t *key, uint32_t k, uint32_t mode, PedKeyWriteBlock *b,
                 int extra_max, int extra_code, int (*write)(const unsigned char *)) {
    int status = kBadLength;
    if (ok) {
        b->dst_len = static_cast<uint8_t>(k);
        memcpy(b->key, key, k);
        b->kcv_mode = static_cast<uint8_t>(mode);
        status = kcv_part(r, mode, b, extra_max, extra_code);
        if (status == 0) status = write_block(write, b);
    }
    explicit_bzero(b, sizeof *b);
    return status;
}

int key_write(Reader r) {
    PedKeyWriteBlock b;
    new_block(&b);
    uint32_t k = 0, mode = 0;
    const uint8_t *key = nullptr;
    // Source type; then source index, destination index and type where the PED reads them.
    const bool ok = r.u8(&b.src_type) && r.u8(&b.src_index) && r.u8(&b.dst_index) && r.u8(&b.dst_type) && r.u32(&k) &&
                    k <= kKeyMax && r.bytes(k, &key) && r.u32(&mode);
    return finish_write(r, ok, key, k, mode, &b, kExtraMax, kBadLength, OsPedWriteKey);
}

int tik_write(Reader r) {
    PedKeyWriteBlock b;
    new_block(&b);
    b.src_type = kTypeTlk;
    b.dst_type = kTypeTik;
    uint8_t k = 0;
    uint32_t mode = 0;
    const uint8_t *key = nullptr, *ksn = nullptr;
    const bool ok = r.u8(&b.dst_index) && r.u8(&b.src_index) && r.u8(&k) && k <= kKeyMax && r.bytes(k, &key) &&
                    r.bytes(kKsnLen, &ksn) && r.u32(&mode);
    if (ok) memcpy(b.ksn, ksn, kKsnLen);
    return finish_write(r, ok, key, k, mode, &b, kTikExtraMax, kBadCheckData, OsPedWriteTIK);
}

// ---- identity and status ----

// A property's text after one byte: its length, or 0x16 whatever the length (the tool may rely
// on it). At most max characters.
void property_text(const char *name, const char *dflt, Out &out, bool length_byte, size_t max) {
    char v[PROP_VALUE_MAX] = {};
    property_get(name, v, dflt);
    const uint32_t n = static_cast<uint32_t>(strnlen(v, max));
    out.u8(length_byte ? static_cast<uint8_t>(n) : 0x16);
    out.put(v, n);
}

int token_check(Reader r, int (*verify)(unsigned char, const unsigned char *)) {
    uint32_t t;
    const uint8_t *token;
    if (!r.u32(&t) || !r.bytes(t & 0xFF, &token)) return kBadLength;
    return verify(static_cast<uint8_t>(t), token);
}

// Two u32-prefixed fields of at most max bytes each.
bool two_fields(Reader &r, uint32_t max, uint32_t *n1, const uint8_t **f1, uint32_t *n2, const uint8_t **f2) {
    return r.field(max, n1, f1) && r.field(max, n2, f2);
}

using AuthDataFn = int (*)(unsigned short, const unsigned char *, unsigned short, const unsigned char *, int *,
                           unsigned char *);

// 0x10 and 0x14: the authentication data the library makes from the tool's two fields (room: the
// output's room, 0 for the first field's length), then the identity; each u32-prefixed.
int auth_data(Reader r, Out &out, AuthDataFn call, int room) {
    uint32_t n1, n2;
    const uint8_t *f1, *f2;
    if (!two_fields(r, kFieldMax, &n1, &f1, &n2, &f2)) return kBadLength;
    int len = room > 0 ? room : static_cast<int>(n1);
    const int s = call(static_cast<uint16_t>(n1), f1, static_cast<uint16_t>(n2), f2, &len, g_area[0]);
    if (s != 0) return s;
    if ((len = reported(len, static_cast<int>(kFieldMax))) < 0) return kBadLength;
    const int id = device_id();
    if (id < 0) return kBadLength;
    out.field(g_area[0], static_cast<uint32_t>(len));
    out.field(g_area[3], static_cast<uint32_t>(id));
    return 0;
}

// The device-authentication keys 4, 5, 7, 8, 9 and 20, in this order.
const uint8_t kDevKeys[] = {4, 5, 7, 8, 9, 20};

// 0x10 adds the device's public keys, each u32-prefixed (a failed read gives length 0).
int auth_data_rki(Reader r, Out &out) {
    const int s = auth_data(r, out, RkiGetLkiAuthDevData, static_cast<int>(kFieldMax));
    if (s != 0) return s;
    for (uint8_t k : kDevKeys) {
        int n = kPukRoom;
        if (RkiReadPuk(k, &n, g_area[1]) != 0) n = 0;
        if ((n = reported(n, kPukRoom)) < 0) return kBadLength;
        out.field(g_area[1], static_cast<uint32_t>(n));
    }
    return 0;
}

int auth_keys(Reader r) {
    for (uint8_t k : kDevKeys) {
        uint32_t n1, n2;
        const uint8_t *f1, *f2;
        if (!two_fields(r, kFieldMax, &n1, &f1, &n2, &f2)) return kBadLength;
        if (n1 == 0) continue;
        const int s = RkiWriteDevAuthKey(k, static_cast<uint16_t>(n1), f1, static_cast<uint16_t>(n2), f2);
        if (s != 0) return s;
    }
    return 0;
}

int inject(Reader r, Out &out) {
    int len = kDataMax;
    const int s = LkiInjectKey(static_cast<uint16_t>(r.len), r.d, 0, &len, g_area[0]);
    if (s != 0) return s;
    if ((len = reported(len, kDataMax)) < 0) return kBadLength;
    out.put(g_area[0], static_cast<uint32_t>(len));
    return 0;
}

int auth_set(Reader r, Out &out) {
    uint32_t n1, n2;
    const uint8_t *f1, *f2;
    if (!two_fields(r, 0xFFFF, &n1, &f1, &n2, &f2)) return kBadLength;
    // The MAC key's room starts at the certificate's length (within the area).
    const int room[3] = {512, n1 < static_cast<uint32_t>(kDataMax) ? static_cast<int>(n1) : kDataMax, kDataMax};
    int len[3] = {room[0], room[1], room[2]};
    int s = LkiGetLkiAuthDevData(static_cast<uint16_t>(n1), f1, static_cast<uint16_t>(n2), f2, &len[0], g_area[0]);
    if (s != 0) return s;
    if ((s = LkiGenMacKey(static_cast<uint16_t>(n1), f1, &len[1], g_area[1])) != 0) return s;
    if ((s = LkiGenEcdhDevKey(&len[2], g_area[2])) != 0) return s;
    const int id = device_id();
    if (id < 0) return kBadLength;
    for (int i = 0; i < 3; ++i) {
        if (reported(len[i], room[i]) < 0) return kBadLength;
        out.field(g_area[i], static_cast<uint32_t>(len[i]));
    }
    out.field(g_area[3], static_cast<uint32_t>(id));
    return 0;
}

int agreement(Reader r) {
    uint32_t t, n;
    const uint8_t *token, *field;
    if (!r.u32(&t) || !r.bytes(t, &token) || !r.field(0xFFFF, &n, &field)) return kBadLength;
    const int s = LkiVerifyDevAuthToken(static_cast<uint8_t>(t), token);
    return s != 0 ? s : LkiMakeEcdhKey(static_cast<uint16_t>(n), field);
}

int identity(Out &out) {
    const int r = RkiGetDevId(kIdRoom, g_area[3]);
    if (r < 0) return r;
    if (r > kIdRoom) return kBadLength;
    out.u32(static_cast<uint32_t>(r + 7));
    out.u8(0);
    out.u8(static_cast<uint8_t>(r >> 8));
    out.u8(static_cast<uint8_t>(r));
    out.put(g_area[3], static_cast<uint32_t>(r));
    static const uint8_t kTail[] = {1, 0, 1, 1};
    out.put(kTail, sizeof kTail);
    return 0;
}

// 0x13's device-key state: the status, and whether a device key is to be generated.
int key_state(bool *generate) {
    const int s = RkiGetStatus();
    if (s < 0) return s;
    switch (s) {
        case 0: *generate = true; return 2;
        case 1: return 1;
        case 2: return 0;
        default: return kBadKcv;
    }
}

int run(uint8_t cmd, const Reader &r, Out &out, bool *generate) {
    switch (cmd) {
        case 0x00: {
            uint8_t ver[16] = {};
            const int s = OsPedGetVer(ver);
            if (s == 0) out.put(ver, sizeof ver);
            return s;
        }
        case 0x03: return OsPedEraseKeys();
        case 0x04: return key_write(r);
        case 0x05: return tik_write(r);
        case 0x07: return 0;
        case 0x08: property_text("ro.fac.sn", "00000000", out, true, kSnMax); return 0;
        case 0x0A: return token_check(r, RkiVerifyDevAuthToken);
        case 0x0E: property_text("ro.fac.exsn", "0", out, false, PROP_VALUE_MAX); return 0;
        case 0x10: return auth_data_rki(r, out);
        case 0x11: return auth_keys(r);
        case 0x12: {
            const int s = RkiGetStatus();
            if (s < 0) return s;
            out.u32(static_cast<uint32_t>(s));
            return 0;
        }
        case 0x13: return key_state(generate);
        case 0x14: return auth_data(r, out, LkiGetLkiAuthDevData, 0);
        case 0x15: return token_check(r, LkiVerifyDevAuthToken);
        case 0x19: return inject(r, out);
        case 0x1A:
            if (r.len < 1) return kBadLength;
            return r.d[0] == 0 ? OsPedEraseKeys() : r.d[0] == 1 ? kNotSupported : kBadLength;
        case 0x1B: return auth_set(r, out);
        case 0x1C: return agreement(r);
        case 0xFF: return identity(out);
        default: return kNotSupported;
    }
}

}  // namespace

int lki_v2_cmd_process(const uint8_t *frame, int len) {
    if (!frame || len < 6) return -1;
    Out out{g_frame};
    int status;
    bool generate = false;
    const bool class_ok = frame[1] == 0;
    if (!class_ok) {
        status = kNotSupported;
    } else {
        // The data as received: a declared length past the frame counts up to its end.
        const uint32_t l = ki_get_u16_be(frame + 3);
        const Reader r{frame + 5, l < static_cast<uint32_t>(len - 6) ? l : static_cast<uint32_t>(len - 6)};
        const uint8_t cmd = frame[2];
        const bool writes = cmd == 0x03 || cmd == 0x04 || cmd == 0x05 || cmd == 0x11 || cmd == 0x1A;
        if (writes && !ki_key_writes_allowed()) {
            KI_LOG("ERR: lki_v2_cmd_process cmd = 0x%02x without the tool's token", cmd);
            status = KI_ST_NO_TOKEN;
        } else {
            status = run(cmd, r, out, &generate);
            ki_auth_note(2, cmd, status);
        }
        if (out.over) {
            status = kBadLength;
            out.n = 0;
        }
        if (status != 0) out.n = 0;
    }
    memcpy(g_frame, frame, 3);
    const int e = out.n;
    g_frame[3] = static_cast<uint8_t>((e + 4) >> 8);
    g_frame[4] = static_cast<uint8_t>(e + 4);
    ki_put_u32_be(static_cast<uint32_t>(status), g_frame + 5);
    ki_frame_write(0, g_frame, kHeader + e + 1);
    explicit_bzero(g_frame, static_cast<size_t>(kHeader + e + 1));
    wipe_areas();
    if (generate) RkiGenDevKey();
    return class_ok ? 0 : -1;
}
