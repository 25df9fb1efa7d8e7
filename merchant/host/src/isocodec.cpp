// Packing and unpacking of host and SSP1126 messages, with the MAC and the answer's effects.
#include <string.h>

#include <array>
#include <bit>

#include "device/vqdes.h"
#include "host/des.h"
#include "host/hostcrypto.h"
#include "host/hostkeys.h"
#include "host/iso8583.h"
#include "mcore/appstate.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/calendar.h"
#include "mcore/textops.h"
#include "mdevice/vqtime.h"
#include "mhost/comms.h"
#include "mstandin/ecr.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqdisplay.h"
#include "host/hostrecords.h"
#include "isofield.h"

namespace {

// ---- digits ----

// The nibble of a digit character (GetDigit's rule): 0-9, "=" as D, A-F in either case, else 0.
constexpr std::array<unsigned char, 256> make_nibbles() {
    std::array<unsigned char, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<unsigned char>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) t[c] = t[c + 32] = static_cast<unsigned char>(c - 'A' + 10);
    t['='] = 13;
    return t;
}
constexpr auto kNibble = make_nibbles();

// Little-endian loads and stores, one instruction each where the machine is little-endian.
template <class W>
inline W to_le(W v) {
    if constexpr (std::endian::native == std::endian::big) {
        if constexpr (sizeof(W) == 8) return __builtin_bswap64(v);
        else return __builtin_bswap32(v);
    }
    return v;
}
inline uint32_t load_le32(const unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return to_le(v);
}
inline uint64_t load_le64(const unsigned char *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return to_le(v);
}
inline void store_le32(unsigned char *p, uint32_t v) {
    v = to_le(v);
    memcpy(p, &v, sizeof v);
}
inline void store_le64(unsigned char *p, uint64_t v) {
    v = to_le(v);
    memcpy(p, &v, sizeof v);
}

// Whether each of the eight characters of w is a decimal digit or "=", the characters whose nibble
// is their low four bits.
inline bool plain_digits(uint64_t w) {
    constexpr uint64_t k01 = 0x0101010101010101ull;
    uint64_t high = (w ^ 0x30 * k01) & 0xF0 * k01;          // not in 0x30 to 0x3F
    uint64_t low = w & 0x0F * k01;
    uint64_t over9 = (low + 0x06 * k01) & 0x10 * k01;        // low nibble 10 or more
    uint64_t not_d = ((low ^ 0x0D * k01) + 0x0F * k01) & 0x10 * k01;  // low nibble not D
    return (high | (over9 & not_d)) == 0;
}

// The four bytes of eight plain digit characters (loaded little-endian), first digit in the high
// nibble of the first byte.
inline uint32_t pack8(uint64_t w) {
    uint64_t d = w & 0x0F0F0F0F0F0F0F0Full;
    d = ((d << 4) | (d >> 8)) & 0x00FF00FF00FF00FFull;  // each pair in its even byte
    d = (d | (d >> 8)) & 0x0000FFFF0000FFFFull;
    return static_cast<uint32_t>(d | (d >> 16));
}

// Packs n digit characters into (n + 1) / 2 bytes; an odd n gets the pad nibble first or last.
// Runs of eight plain digits are packed a word at a time.
void pack_digits(const unsigned char *v, int n, unsigned char *out, bool pad_first, unsigned char pad_nibble) {
    if (n % 2 && pad_first) {
        *out++ = static_cast<unsigned char>(pad_nibble << 4 | kNibble[*v++]);
        --n;
    }
    int pairs = n / 2;
    for (; pairs >= 4; pairs -= 4, v += 8, out += 4) {
        uint64_t w = load_le64(v);
        if (!plain_digits(w)) break;
        store_le32(out, pack8(w));
    }
    for (; pairs > 0; --pairs, v += 2) *out++ = static_cast<unsigned char>(kNibble[v[0]] << 4 | kNibble[v[1]]);
    if (n % 2) *out = static_cast<unsigned char>(kNibble[*v] << 4 | pad_nibble);
}

// The eight characters (0x30 + nibble) of four bytes, stored little-endian: the high nibble of
// the first byte first.
inline uint64_t unpack8(uint32_t bytes) {
    uint64_t b = bytes;
    b = (b | (b << 16)) & 0x0000FFFF0000FFFFull;  // byte k in byte 2k
    b = (b | (b << 8)) & 0x00FF00FF00FF00FFull;
    uint64_t nibbles = ((b >> 4) & 0x000F000F000F000Full) | ((b & 0x000F000F000F000Full) << 8);
    return nibbles + 0x3030303030303030ull;
}

// Reads n digits out of (n + 1) / 2 bytes, dropping the pad nibble of an odd n; four bytes at a
// time where it can.
void unpack_digits(const unsigned char *in, int n, unsigned char *out, bool pad_first) {
    int i = 0;
    if (n % 2 && pad_first) out[i++] = static_cast<unsigned char>(0x30 + (*in++ & 0x0F));
    for (; i + 8 <= n; i += 8, in += 4) store_le64(out + i, unpack8(load_le32(in)));
    for (; i + 1 < n; i += 2, ++in) {
        out[i] = static_cast<unsigned char>(0x30 + (*in >> 4));
        out[i + 1] = static_cast<unsigned char>(0x30 + (*in & 0x0F));
    }
    if (i < n) out[i] = static_cast<unsigned char>(0x30 + (*in >> 4));
}

// BCD length prefixes: 2 digits in one byte, up to 4 in two; -1 for a non-decimal nibble.
inline int bcd_byte(unsigned char b) {
    int hi = b >> 4, lo = b & 0x0F;
    return hi > 9 || lo > 9 ? -1 : hi * 10 + lo;
}
inline int length2(const unsigned char *in) { return bcd_byte(in[0]); }
inline int length4(const unsigned char *in) {
    int hi = bcd_byte(in[0]), lo = bcd_byte(in[1]);
    return hi < 0 || lo < 0 ? -1 : hi * 100 + lo;
}
inline unsigned char bcd_of(int v) { return static_cast<unsigned char>((v / 10) << 4 | (v % 10)); }
inline void put_length2(int n, unsigned char *out) { out[0] = bcd_of(n); }
inline void put_length4(int n, unsigned char *out) {
    out[0] = bcd_of(n / 100);
    out[1] = bcd_of(n % 100);
}

inline bool right(int alignment) { return alignment == ISO_ALIGN_RIGHT; }
inline unsigned char pad_nibble(int pad) { return pad == 1 ? 0x0F : 0x00; }

// ---- field writers: each writes its form at out and returns the bytes written ----

inline int put_numeric(const unsigned char *v, int alignment, int pad, int n, unsigned char *out, int max) {
    int total = (max + 1) / 2, used = (n + 1) / 2;
    fill_bytes(out, 0, total - used);
    pack_digits(v, n, out + total - used, right(alignment), pad_nibble(pad));
    return total;
}

inline int put_llnum(const unsigned char *v, int alignment, int pad, int n, unsigned char *out) {
    put_length2(n, out);
    pack_digits(v, n, out + 1, right(alignment), pad_nibble(pad));
    return 1 + (n + 1) / 2;
}

inline int put_llchar(const unsigned char *v, int n, unsigned char *out) {
    put_length2(n, out);
    copy_bytes(out + 1, v, n);
    return 1 + n;
}

inline int put_lllchar(const unsigned char *v, int n, unsigned char *out) {
    put_length4(n, out);
    copy_bytes(out + 2, v, n);
    return 2 + n;
}

inline int put_fixed(const unsigned char *v, int alignment, unsigned char fill, int n, unsigned char *out, int max) {
    fill_bytes(out, fill, max);
    copy_bytes(right(alignment) ? out + max - n : out, v, n);
    return max;
}

// CHAR pads with "0" for pad 0, else with the pad byte.
inline unsigned char char_fill(int pad) { return pad == 0 ? '0' : static_cast<unsigned char>(pad); }

inline int put_lllbcd(const unsigned char *v, int alignment, int pad, int n, unsigned char *out) {
    int bytes = (n + 1) / 2;
    put_length4(bytes, out);
    pack_digits(v, n, out + 2, right(alignment), pad_nibble(pad));
    return 2 + bytes;
}

// Field f in the entry's form at out; -1 when the value exceeds what the field can carry or the
// form does not fit in room bytes.
inline int put_field(const PackagerField &e, const IsoField *f, unsigned char *out, int room) {
    const unsigned char *v = f->data;
    const int n = f->len;
    switch (e.type) {
        case ISO_NUMERIC:
        case ISO_NUMERIC2:
            if (n > e.max || (e.max + 1) / 2 > room) return -1;
            return put_numeric(v, e.alignment, e.pad, n, out, e.max);
        case ISO_LLNUM:
            if (n > e.max || n > 99 || 1 + (n + 1) / 2 > room) return -1;
            return put_llnum(v, e.alignment, e.pad, n, out);
        case ISO_LLCHAR:
            if (n > e.max || n > 99 || 1 + n > room) return -1;
            return put_llchar(v, n, out);
        case ISO_LLLCHAR:
            if (n > e.max || n > 9999 || 2 + n > room) return -1;
            return put_lllchar(v, n, out);
        case ISO_CHAR:
            if (n > e.max || e.max > room) return -1;
            return put_fixed(v, e.alignment, char_fill(e.pad), n, out, e.max);
        case ISO_BINARY:
            if (n > e.max || e.max > room) return -1;
            return put_fixed(v, e.alignment, e.pad, n, out, e.max);
        case ISO_LLLBCD:
            if (n > e.max || (n + 1) / 2 > 9999 || 2 + (n + 1) / 2 > room) return -1;
            return put_lllbcd(v, e.alignment, e.pad, n, out);
        default:  // undefined, or the bitmap
            return -1;
    }
}

// ---- field readers: each stores the value read at in (avail bytes) and returns the bytes
// consumed; -1 when the field runs past avail, kBadLength for a length prefix that is not decimal
// or (check_max) over the table maximum ----

constexpr int kBadLength = -2;

template <int Bytes>
inline int read_prefix(const unsigned char *in, int avail, const PackagerField &e, bool check_max) {
    if (avail < Bytes) return kBadLength;
    int n = Bytes == 1 ? length2(in) : length4(in);
    return n < 0 || (check_max && n > e.max) ? kBadLength : n;
}

// The block of a value read: in the bitmap walk (InWalk) the number is 2 to 128 and its bitmap
// bit already set.
template <bool InWalk>
inline unsigned char *value_for(IsoMessage *m, int number, int length) {
    if constexpr (InWalk) return iso_new_block(m, static_cast<unsigned>(number), length);
    return iso_new_value(m, number, length);
}

template <bool InWalk = false>
inline int get_numeric(IsoMessage *m, const unsigned char *in, int avail, const PackagerField &e, int number) {
    int bytes = (e.max + 1) / 2;
    if (bytes > avail) return -1;
    unsigned char *v = value_for<InWalk>(m, number, e.max);
    if (!v) return -1;
    unpack_digits(in, e.max, v, right(e.alignment));
    return bytes;
}

template <bool InWalk = false>
inline int get_llnum(IsoMessage *m, const unsigned char *in, int avail, const PackagerField &e, int number,
                     bool check_max) {
    int n = read_prefix<1>(in, avail, e, check_max);
    if (n < 0) return n;
    int size = 1 + (n + 1) / 2;
    if (size > avail) return -1;
    unsigned char *v = value_for<InWalk>(m, number, n);
    if (!v) return -1;
    unpack_digits(in + 1, n, v, right(e.alignment));
    return size;
}

template <int Bytes, bool InWalk = false>
inline int get_lchar(IsoMessage *m, const unsigned char *in, int avail, const PackagerField &e, int number,
                     bool check_max) {
    int n = read_prefix<Bytes>(in, avail, e, check_max);
    if (n < 0) return n;
    if (Bytes + n > avail) return -1;
    unsigned char *v = value_for<InWalk>(m, number, n);
    if (!v) return -1;
    copy_bytes(v, in + Bytes, n);
    return Bytes + n;
}

template <bool InWalk = false>
inline int get_fixed(IsoMessage *m, const unsigned char *in, int avail, const PackagerField &e, int number) {
    if (e.max > avail) return -1;
    unsigned char *v = value_for<InWalk>(m, number, e.max);
    if (!v) return -1;
    copy_bytes(v, in, e.max);
    return e.max;
}

template <bool InWalk = false>
inline int get_lllbcd(IsoMessage *m, const unsigned char *in, int avail, const PackagerField &e, int number,
                      bool check_max) {
    int bytes = read_prefix<2>(in, avail, e, check_max);
    if (bytes < 0) return bytes;
    if (2 + bytes > avail) return -1;
    unsigned char *v = value_for<InWalk>(m, number, 2 * bytes);
    if (!v) return -1;
    unpack_digits(in + 2, 2 * bytes, v, right(e.alignment));
    return 2 + bytes;
}

template <bool InWalk = false>
inline int get_field(IsoMessage *m, const unsigned char *in, int avail, const PackagerField &e, int number,
                     bool check_max) {
    switch (e.type) {
        case ISO_NUMERIC:
        case ISO_NUMERIC2: return get_numeric<InWalk>(m, in, avail, e, number);
        case ISO_LLNUM: return get_llnum<InWalk>(m, in, avail, e, number, check_max);
        case ISO_LLCHAR: return get_lchar<1, InWalk>(m, in, avail, e, number, check_max);
        case ISO_LLLCHAR: return get_lchar<2, InWalk>(m, in, avail, e, number, check_max);
        case ISO_CHAR:
        case ISO_BINARY: return get_fixed<InWalk>(m, in, avail, e, number);
        case ISO_LLLBCD: return get_lllbcd<InWalk>(m, in, avail, e, number, check_max);
        default: return kBadLength;  // undefined, or the bitmap
    }
}

inline int unpacked(int r) { return r < 0 ? -1 : r; }

}  // namespace

extern "C" {

// ---- field packers ----

int Pack_IFB_NUMERIC(const unsigned char *value, int alignment, int pad, int n, unsigned char *out, int max) {
    return put_numeric(value, alignment, pad, n, out, max);
}

int Pack_IFB_BITMAP(const unsigned char *value, int, int, int n, unsigned char *out, int) {
    memcpy(out, value, static_cast<size_t>(n));
    return n;
}

int Pack_IFB_LLNUM(const unsigned char *value, int alignment, int pad, int n, unsigned char *out, int) {
    return put_llnum(value, alignment, pad, n, out);
}

int Pack_IFB_LLCHAR(const unsigned char *value, int, int, int n, unsigned char *out, int) {
    return put_llchar(value, n, out);
}

int Pack_IFB_LLLCHAR(const unsigned char *value, int, int, int n, unsigned char *out, int) {
    return put_lllchar(value, n, out);
}

int Pack_IF_CHAR(const unsigned char *value, int alignment, int pad, int n, unsigned char *out, int max) {
    return put_fixed(value, alignment, char_fill(pad), n, out, max);
}

int Pack_IFB_BINARY(const unsigned char *value, int alignment, int pad, int n, unsigned char *out, int max) {
    return put_fixed(value, alignment, static_cast<unsigned char>(pad), n, out, max);
}

int Pack_IFB_LLLBCD(const unsigned char *value, int alignment, int pad, int n, unsigned char *out, int) {
    return put_lllbcd(value, alignment, pad, n, out);
}

// ---- field unpackers ----

int UnPack_IFB_NUMERIC(IsoMessage *m, const unsigned char *in, int avail, const PackagerField *e, int number) {
    return get_numeric(m, in, avail, *e, number);
}

int UnPack_IFB_LLNUM(IsoMessage *m, const unsigned char *in, int avail, const PackagerField *e, int number) {
    return unpacked(get_llnum(m, in, avail, *e, number, false));
}

int UnPack_IFB_LLCHAR(IsoMessage *m, const unsigned char *in, int avail, const PackagerField *e, int number) {
    return unpacked(get_lchar<1>(m, in, avail, *e, number, false));
}

int UnPack_IFB_LLLCHAR(IsoMessage *m, const unsigned char *in, int avail, const PackagerField *e, int number) {
    return unpacked(get_lchar<2>(m, in, avail, *e, number, false));
}

int UnPack_IF_CHAR(IsoMessage *m, const unsigned char *in, int avail, const PackagerField *e, int number) {
    return get_fixed(m, in, avail, *e, number);
}

int UnPack_IFB_BINARY(IsoMessage *m, const unsigned char *in, int avail, const PackagerField *e, int number) {
    return get_fixed(m, in, avail, *e, number);
}

int UnPack_IFB_LLLBCD(IsoMessage *m, const unsigned char *in, int avail, const PackagerField *e, int number) {
    return unpacked(get_lllbcd(m, in, avail, *e, number, false));
}

const IsoPackFn _packDispatcher[10] = {nullptr,         Pack_IFB_NUMERIC, Pack_IFB_BITMAP, Pack_IFB_LLNUM,
                                       Pack_IFB_NUMERIC, Pack_IFB_LLCHAR, Pack_IFB_LLLCHAR, Pack_IF_CHAR,
                                       Pack_IFB_BINARY, Pack_IFB_LLLBCD};
const IsoUnpackFn _unpackDispatcher[10] = {nullptr,           UnPack_IFB_NUMERIC, nullptr,
                                           UnPack_IFB_LLNUM,  UnPack_IFB_NUMERIC, UnPack_IFB_LLCHAR,
                                           UnPack_IFB_LLLCHAR, UnPack_IF_CHAR,    UnPack_IFB_BINARY,
                                           UnPack_IFB_LLLBCD};

int UnPack_CheckFieldLength(const unsigned char *in, int avail, int number, int check_max) {
    if (number < 0 || number >= ISO_PACKAGER_FIELDS) return 0;
    const PackagerField &e = Packager[number];
    switch (e.type) {
        case ISO_LLNUM:
        case ISO_LLCHAR: return read_prefix<1>(in, avail, e, check_max != 0) >= 0;
        case ISO_LLLCHAR:
        case ISO_LLLBCD: return read_prefix<2>(in, avail, e, check_max != 0) >= 0;
        default: return 1;
    }
}

}  // extern "C"

// ---- messages ----

namespace {

enum class Kind { Host, Ssp };


// The fixed MAC key of a cash-register message or a host 0700; returns the key length. The
// caller wipes key.
int fixed_mac_key(Kind kind, unsigned char key[24]) {
    if (kind == Kind::Ssp) return HostKeys_Get(HOSTKEY_ECR, key);
    switch (switch_profile()) {
        case 2: return HostKeys_Get(HOSTKEY_CONFIG_P2, key);
        case 4: return HostKeys_Get(HOSTKEY_CONFIG_P4, key);
        default: return HostKeys_Get(HOSTKEY_CONFIG, key);
    }
}

void compute_mac(Kind kind, const char *mti, const unsigned char *data, int len, unsigned char out[8]) {
    if (kind == Kind::Host && mti[1] != '7') {  // under MPK, read in place
        CalcMac(data, MPK, out, len, 24);
        return;
    }
    unsigned char key[24];
    int keylen = fixed_mac_key(kind, key);
    CalcMac(data, key, out, len, keylen);
    des_wipe(key, sizeof key);
}

constexpr uint64_t kTopBit = 1ull << 63;

// Half h of the bitmap as one word, field 64 h + 1 in its top bit; field 1, the flag of the
// secondary bitmap, left out.
inline uint64_t bitmap_half(const IsoMessage *m, int h) {
    uint64_t w = __builtin_bswap64(load_le64(m->bitmap + 8 * h));  // big-endian on the wire
    return h == 0 ? w & ~kTopBit : w;
}

int pack(Kind kind, IsoMessage *m, unsigned char *buf, int capacity) {
    if (!m || !buf || capacity <= 0) return -1;
    iso_clear_bit(m, 15);
    iso_clear_bit(m, 33);
    iso_clear_bit(m, 7);
    if (kind == Kind::Host && switch_profile() == 4) SetField(m, 53, "0800230201000301", 16);
    if (m->headerLength < 0 || m->headerLength > 5 || (m->lengthPrefix != 0 && m->lengthPrefix != 2)) return -1;
    // The MAC is written over the last 8 bytes packed, which must be a MAC field (64, or 128 once
    // a field above 64 is present). A message whose last present field is another one gets an
    // empty 8-byte MAC field, so the MAC never lands on the bytes of a data field.
    const uint64_t low = bitmap_half(m, 0), high = bitmap_half(m, 1);
    const int last_present = high ? 128 - __builtin_ctzll(high) : low ? 64 - __builtin_ctzll(low) : 0;
    if (last_present != 64 && last_present != 128) {
        static const unsigned char kNoMac[8] = {};
        SetField(m, last_present > 64 ? 128 : 64, kNoMac, 8);
    }
    const int start = m->lengthPrefix + m->headerLength;
    int pos = start;
    if (pos + 2 > capacity) return -1;
    pos += put_numeric(reinterpret_cast<const unsigned char *>(m->mti), Packager[0].alignment, Packager[0].pad, 4,
                       buf + pos, Packager[0].max);
    int bitmap_len = 8;
    if (m->highestField > 64) {
        SetField(m, 1, "", 0);
        bitmap_len = 16;
    }
    if (pos + bitmap_len > capacity) return -1;
    pos += Pack_IFB_BITMAP(m->bitmap, 0, 0, bitmap_len, buf + pos, 0);
    const int last = m->highestField < 128 ? m->highestField : 128;
    for (int h = 0; h < 2 && 64 * h < last; ++h) {
        for (uint64_t bits = bitmap_half(m, h); bits;) {
            int k = __builtin_clzll(bits);
            bits &= ~(kTopBit >> k);
            int n = 64 * h + k + 1;
            if (n > last) goto packed;  // the fields after it are higher still
            const IsoField *f = m->fields[n];
            if (!f) return -1;
            int size = put_field(Packager[n], f, buf + pos, capacity - pos);
            if (size < 0) return -1;
            pos += size;
        }
    }
packed:
    if (pos - start < 8 + 10) return -1;  // MTI, bitmap and at least the MAC
    compute_mac(kind, m->mti, buf + start, pos - 8 - start, buf + pos - 8);
    memcpy(buf + m->lengthPrefix, m->header, static_cast<size_t>(m->headerLength));
    if (m->lengthPrefix > 0) {
        int body = pos - 2;
        if (body > 0xFFFF) return -1;
        buf[0] = static_cast<unsigned char>(body >> 8);
        buf[1] = static_cast<unsigned char>(body);
    }
    return pos;
}

// The field walk shared by both unpackers. Returns the read position, or -1 for an undefined
// field, a bad length (the MTI becomes "0000" for the host), or a field past the end.
int walk_fields(Kind kind, IsoMessage *m, const unsigned char *buf, int length, int pos) {
    const int halves = (m->bitmap[0] & 0x80) ? 2 : 1;
    for (int h = 0; h < halves; ++h) {
        for (uint64_t bits = bitmap_half(m, h); bits;) {
            if (pos >= length) return pos;  // the rest of the bitmap is not read
            int k = __builtin_clzll(bits);
            bits &= ~(kTopBit >> k);
            int n = 64 * h + k + 1;
            int used = get_field<true>(m, buf + pos, length - pos, Packager[n], n, kind == Kind::Host);
            if (used == kBadLength) {  // an undefined field or a bad length prefix
                if (kind == Kind::Host) SetMti(m, "0000");
                return -1;
            }
            if (used < 0) return -1;  // runs past the received length: not stored
            pos += used;
        }
    }
    return pos;
}

// Reads MTI and bitmap at pos; returns the position after them or -1.
int read_head(IsoMessage *m, const unsigned char *buf, int length, int pos) {
    if (pos + 2 + 8 > length) return -1;
    // The MTI's four digits straight into the message: no field block for it.
    unpack_digits(buf + pos, Packager[0].max, reinterpret_cast<unsigned char *>(m->mti), right(Packager[0].alignment));
    pos += 2;
    memcpy(m->bitmap, buf + pos, 8);
    pos += 8;
    if (m->bitmap[0] & 0x80) {
        if (pos + 8 > length) return -1;  // the secondary bitmap does not fit
        memcpy(m->bitmap + 8, buf + pos, 8);
        pos += 8;
    }
    return pos;
}

// Field n when its bitmap bit is set (n from 1 to 128).
const IsoField *field(const IsoMessage *m, int n) {
    return m->bitmap[(n - 1) >> 3] & (0x80 >> ((n - 1) & 7)) ? m->fields[n] : nullptr;
}

unsigned char bcd2(const unsigned char *digits) {
    return static_cast<unsigned char>(((digits[0] - '0') & 0x0F) << 4 | ((digits[1] - '0') & 0x0F));
}

bool all_digits(const IsoField *f, int n) {
    if (!f || f->len < n) return false;
    for (int i = 0; i < n; ++i)
        if (f->data[i] < '0' || f->data[i] > '9') return false;
    return true;
}

// Field 61 names the settlement account in use: make it the active one and renew the
// account-validation date-time.
// false when a file could not be written (logged).
bool apply_account(IsoMessage *m) {
    IsoField *f61 = field(m, 61) ? m->fields[61] : nullptr;
    if (!f61 || rec(_PosAuth)[270] != '1' || memcmp(m->mti, "0210", 4) != 0) return true;
    if (f61->len == 1 && f61->data[0] == ' ') return true;
    for (int i = 0; i < f61->len; ++i)
        if (f61->data[i] == '.') f61->data[i] = '-';
    TerminalAccountRecord *list = g_sGlVars.accounts;
    int count = g_sGlVars.accountCount;
    if (!list || count <= 0) return true;
    auto matches = [&](const TerminalAccountRecord &r) {
        size_t idlen = strnlen(reinterpret_cast<const char *>(rec(r) + 95), 25);
        return static_cast<int>(idlen) == f61->len && memcmp(rec(r) + 95, f61->data, idlen) == 0;
    };
    int active = -1;
    bool any = false;
    for (int i = 0; i < count; ++i) {
        if (active < 0 && rec(list[i])[54] == '1') active = i;
        if (matches(list[i])) any = true;
    }
    if (!any) return true;
    bool stored = true;
    if (active < 0 || !matches(list[active])) {
        for (int i = 0; i < count; ++i) rec(list[i])[54] = matches(list[i]) ? '1' : '0';
        if (fileMng_UpdateTermAccountsInfo(list, count) != 1) {
            PrintLog_OnlyForRelease("ISO_Unpack: active account not stored");
            stored = false;
        }
    }
    unsigned char now[6];
    VqGetTime(now);
    unsigned char *stamp = rec(g_sGlVars.validation) + 30;
    stamp[0] = now[0];
    const IsoField *f13 = field(m, 13), *f12 = field(m, 12);
    // Month and day from field 13, the time from field 12; the clock where they are missing.
    if (all_digits(f13, 4)) {
        stamp[1] = bcd2(f13->data);
        stamp[2] = bcd2(f13->data + 2);
    } else {
        stamp[1] = now[1];
        stamp[2] = now[2];
    }
    if (all_digits(f12, 6)) {
        for (int i = 0; i < 3; ++i) stamp[3 + i] = bcd2(f12->data + 2 * i);
    } else {
        memcpy(stamp + 3, now + 3, 3);
    }
    if (fileMng_UpdateTermAccountsValidationInfo(&g_sGlVars.validation) != 1) {
        PrintLog_OnlyForRelease("ISO_Unpack: account validation not stored");
        stored = false;
    }
    return stored;
}

// Field 62 of a financial answer schedules a remote update. The stored schedule is replaced in one
// crash-safe step, so a stop leaves the old or the new one; false when it could not be written
// (logged; the old one stays).
bool apply_schedule(const IsoMessage *m) {
    const IsoField *f62 = field(m, 62);
    if (!g_ucTmsCapability || !f62 || m->mti[1] != '2' || f62->len < 30) return true;
    TmsUpdateState &s = sTmsData;
    memset(rec(s), 0, sizeof s);
    memcpy(rec(s) + 20, f62->data, 2);
    memcpy(rec(s) + 22, f62->data + 2, 14);
    memcpy(rec(s) + 36, f62->data + 16, 14);
    memcpy(rec(s) + 55, rec(s) + 22, 10);
    rec(s)[51] = 1;
    rec(s)[69] = 1;
    if (fileMng_UpdateTmsData(&s) != 1) {
        PrintLog_OnlyForRelease("ISO_Unpack: remote-update schedule not stored");
        return false;
    }
    return true;
}

// The object of an answer refused by ISO_Unpack: every field released, the bitmap cleared and the
// MTI "0000", so that a caller comparing the MTI with the answer it awaits sees a mismatch.
void forget_answer(IsoMessage *m) {
    ISO_FreeMem(m);
    memset(m->bitmap, 0, sizeof m->bitmap);
    SetMti(m, "0000");
    m->macVerified = 0;
}

// The two refresh requests of a MAC-checked answer.
void apply_refresh(const IsoMessage *m) {
    const IsoField *f44 = field(m, 44);
    if (f44 && m->mti[1] != '7' &&
        (f44->len < 19 || memcmp(f44->data, rec(_PosAuth) + 208, 19) != 0))
        PosState = 3;
    const IsoField *f40 = field(m, 40);
    if (f40 && f40->len >= 3 && memcmp(f40->data, "100", 3) == 0) PosState = 1;
}

}  // namespace

extern "C" {

int ISO_Pack(IsoMessage *message, unsigned char *buffer, int capacity) {
    return pack(Kind::Host, message, buffer, capacity);
}

int ISO_Pack_SSP1126(IsoMessage *message, unsigned char *buffer, int capacity) {
    if (!message) return -1;
    message->lengthPrefix = 2;
    return pack(Kind::Ssp, message, buffer, capacity);
}

int ISO_Decode(IsoMessage *m, const unsigned char *buf, int length, int mti_pos, int *mac_match) {
    if (mac_match) *mac_match = 0;
    if (!m || !buf || length < 20 || mti_pos < 0 || mti_pos > length) return -1;
    m->macVerified = 0;
    int pos = read_head(m, buf, length, mti_pos);
    if (pos < 0) return -1;
    pos = walk_fields(Kind::Host, m, buf, length, pos);
    if (pos < 0 || pos > length) return -1;
    unsigned char mac[8];
    compute_mac(Kind::Host, m->mti, buf + mti_pos, length - 8 - mti_pos, mac);
    if (mac_match) *mac_match = memcmp(mac, buf + length - 8, 8) == 0;
    return pos;
}

int ISO_Unpack(IsoMessage *m, const unsigned char *buf, int length) {
    if (!m || !buf || length < 20) return -1;
    m->macVerified = 0;
    if (m->headerLength < 0 || m->headerLength > 5) return -1;
    int match = 0;
    int pos = ISO_Decode(m, buf, length, m->headerLength + (lan_prefix() ? 2 : 0), &match);
    if (pos < 0 || !match) {
        // An answer that cannot be read or whose MAC fails decides nothing, whatever its field 39
        // says: no effect, and no field of it is left for a caller to act on.
        forget_answer(m);
        return -1;
    }
    m->macVerified = 1;
    apply_refresh(m);
    const IsoField *f39 = field(m, 39);
    if (f39 && f39->len >= 2 && f39->data[0] == '9' && f39->data[1] == '9') KeyState = 2;
    // Every effect is tried; an answer whose effects could not all be stored fails the unpack.
    bool stored = apply_account(m);
    stored = apply_schedule(m) && stored;
    return stored ? pos : -1;
}

int ISO_Unpack_SSP1126(IsoMessage *m, const unsigned char *buf, int length) {
    if (!m || !buf || length < 20) return -1;
    m->macVerified = 0;
    if (buf[0] != 0x03 || buf[1] != 0x00) return -1;  // registers send only 0300
    int pos = read_head(m, buf, length, 0);
    if (pos < 0) return -1;
    pos = walk_fields(Kind::Ssp, m, buf, length, pos);
    if (pos < 0 || pos > length) return -1;
    unsigned char mac[8];
    compute_mac(Kind::Ssp, m->mti, buf, length - 8, mac);
    if (memcmp(mac, buf + length - 8, 8) != 0) return -1;
    m->macVerified = 1;
    return pos;
}

}  // extern "C"
