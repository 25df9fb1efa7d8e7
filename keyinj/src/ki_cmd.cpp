// The hex-ASCII command processor of modes 0 and 1: key writes into the PIN-entry device, key
// queries of its inventory, fixed and identity answers. Answers go in SI frames.
#include "keyinj/ki_chunk.h"
#include "keyinj/ki_cmd.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "gorvo.h"
#include "keyinj/ki_comm.h"
#include "keyinj/ki_util.h"
#include "ki_log.h"
#include "ki_rki.h"
#include "korva.h"
#include "korva_ped.h"
#include "syscore/properties.h"

// Turns one hex-ASCII request into calls on the PIN-entry device and answers in SI frames.
// ki_cmd_process checks the command, the session mode and, for key writes and erasures, the tool's
// token, then dispatches; mode 2 is handed over before these checks. The write handlers decode
// fields at fixed character positions into a key block, write it and wipe it, while the queries
// search the device's key list. Some requests build on earlier ones through file-level state: the
// last TMK slot, the DUKPT slot, and the RSA record with its flags.
static_assert(OS_PED_KEY_BLOCK_LEN == sizeof(PedKeyWriteBlock), "block length");
// The record goes to the device as raw bytes, so its layout must have exactly the length the
// device expects.
static_assert(OS_PED_RSA_RECORD_LEN == sizeof(RsaKeyRecord), "record length");

namespace {

// Key types of the PIN-entry device.
constexpr uint8_t kTypeTlk = 1, kTypeTmk = 2, kTypeTpk = 4, kTypeTik = 16, kTypeAes = 0x20;
// A record of this type ends the search in find_key_info for its slot.
constexpr uint8_t kTypeEndOfSlot = 7;
// The largest key of a block (bytes 13-36) and of an RSA field.
constexpr int kMaxKeyHex = 48;
// 2048 bits; the fields of RsaKeyRecord are twice as long.
constexpr int kMaxRsaBytes = 256;

// -1 means no usable TMK. Command 0x02 sets it after a successful TMK write and uses it as the
// source slot for the keys that follow.
int g_last_tmk_slot = -1;
// Chosen by command 0x19 and used by 0x90; 0 until a 0x19 has come.
uint8_t g_dukpt_slot = 0;
// Filled by packets 0 to 2 of command 0xA5, and wiped once packet 3 has handed it to the device.
RsaKeyRecord g_rsa;
// Which parts of g_rsa have arrived, as the bits below.
uint32_t g_rsa_flags = 0;
constexpr uint32_t kRsaModulus = 1, kRsaExponent = 2, kRsaKeyInfo = 4;

// The result of the send is not passed on, so a key that was written stays written even when the
// tool never acknowledges the answer.
void answer(const std::string &text) {
    ki_frame_write(KI_SI, reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()));
}

std::string serial_number() {
    char sn[PROP_VALUE_MAX] = {};
    property_get("ro.fac.sn", sn, "00000000");
    return sn;
}

// The character at p as a number: '0' gives 1, '9' gives 10.
int digit_at(const uint8_t *p, int pos) { return p[pos] - 0x2F; }

// n characters at pos as hex pairs into out (n / 2 bytes at most).
void hex_at(const uint8_t *p, int pos, int n, uint8_t *out) {
    ki_hex_to_bin(reinterpret_cast<const char *>(p) + pos, n, out);
}

// Two hex characters at pos as one byte (0 for bad digits: the converter stops at them).
int byte_at(const uint8_t *p, int pos) {
    uint8_t b = 0;
    // A bad pair gives -1, outside the 0 to 255 of a good one, so callers can refuse it by range.
    return ki_hex_to_bin(reinterpret_cast<const char *>(p) + pos, 2, &b) == 1 ? b : -1;
}

// A block filled with random bytes, format 3.
void new_block(uint8_t *block) {
    // A field that a handler does not set goes to the device as random bytes, so each handler must
    // fill in whatever the device is to read.
    OsGetRandom(block, OS_PED_KEY_BLOCK_LEN);
    block[0] = 3;
}

using WriteFn = int (*)(const unsigned char *);

// Open, write, close; the block is zeroed afterwards.
int write_block(WriteFn write, uint8_t *block) {
    // The device is open only for the write itself, and the block with its key is wiped whether or
    // not the write succeeded.
    OsPedOpen();
    const int r = write(block);
    OsPedClose();
    explicit_bzero(block, OS_PED_KEY_BLOCK_LEN);
    return r;
}

// ---- 0x02 ----

void inject_tmk_no_giske(const uint8_t *p) {
    // The slot character is one-based through digit_at: '0' selects slot 1.
    const int slot = digit_at(p, 2);
    PedKeyWriteBlock b;
    new_block(reinterpret_cast<uint8_t *>(&b));
    // A plain key: the PED reads source index, destination index and type from bytes 2, 3, 11.
    b.src_type = kTypeTlk;
    b.src_index = 0;
    b.dst_index = static_cast<uint8_t>(slot);
    b.dst_type = kTypeTmk;
    b.dst_len = 8;
    // Sixteen digits for the eight-byte key; with the command and the slot character they make up
    // the 19 characters that dispatch_msk_ext checked.
    hex_at(p, 3, 16, b.key);
    b.kcv_mode = 0;
    const int r = write_block(OsPedWriteKey, reinterpret_cast<uint8_t *>(&b));
    if (r != 0) {
        KI_LOG("ERR: ki_ext_inject_tmk_no_giske [OsPedWriteKey] ret = %d", r);
        answer("021");
        return;
    }
    // Set only after a successful write; after a failure the slot remembered earlier stays in use.
    g_last_tmk_slot = slot;
    answer("020" + serial_number());
}

void inject_mksk(const uint8_t *p) {
    // v: four decimal digits written as hex pairs of their ASCII codes.
    uint8_t vt[4] = {};
    int v = 0;
    // The field counts the key's hex digits, not its bytes. "30303332" decodes to the characters
    // "0032", so v is 32 and the key has 16 bytes.
    if (ki_hex_to_bin(reinterpret_cast<const char *>(p) + 51, 8, vt) == 4) {
        for (uint8_t c : vt) {
            if (c < '0' || c > '9') {
                v = -1;
                break;
            }
            v = v * 10 + (c - '0');
        }
    } else {
        v = -1;
    }
    // 48 digits fill the 24-byte key field of the block; a longer key would run past it.
    if (v < 0 || v > kMaxKeyHex) {
        KI_LOG("ERR: ki_ext_inject_mksk key length = %d", v);
        answer("021");
        return;
    }
    // Two digits make a byte, so an odd count loses its last digit: 33 becomes 32.
    v &= ~1;
    // 'K' marks a TMK sent in clear. Any other character means a TPK that the device takes under
    // the last TMK, which must therefore have been written before.
    const bool tmk = p[8] == 'K';
    if (!tmk && g_last_tmk_slot == -1) {
        KI_LOG("ERR: ki_ext_inject_mksk buf[8] = %c, last_tmk_slot=%d", p[8], g_last_tmk_slot);
        answer("021");
        return;
    }
    PedKeyWriteBlock b;
    new_block(reinterpret_cast<uint8_t *>(&b));
    if (tmk) {
        // Forgotten before the write, so if this TMK fails, later TPKs are refused instead of
        // going under the previous TMK. inject_tmk_no_giske differs and keeps the old slot.
        g_last_tmk_slot = -1;
        b.src_type = kTypeTlk;
        b.src_index = 0;
        b.dst_type = kTypeTmk;
    } else {
        b.src_type = kTypeTmk;
        b.src_index = static_cast<uint8_t>(g_last_tmk_slot);
        b.dst_type = kTypeTpk;
    }
    const int dst = digit_at(p, 2);
    b.dst_index = static_cast<uint8_t>(dst);
    b.dst_len = static_cast<uint8_t>(v / 2);
    hex_at(p, 59, v, b.key);
    b.kcv_mode = 0;
    const int r = write_block(OsPedWriteKey, reinterpret_cast<uint8_t *>(&b));
    if (r != 0) {
        KI_LOG("ERR: ki_ext_inject_mksk [OsPedWriteKey] ret = %d", r);
        answer("021");
        return;
    }
    if (tmk) g_last_tmk_slot = dst;
    answer("020" + serial_number());
}

void dispatch_msk_ext(const uint8_t *p, int len) {
    // The length alone selects the form: 19 characters for a plain eight-byte TMK, 123 for the
    // form that carries its own key length.
    if (len == 19) {
        inject_tmk_no_giske(p);
    } else if (len == 123) {
        inject_mksk(p);
    } else {
        KI_LOG("ERR: ki_ext_dispatch_msk len = %d", len);
        answer("021");
    }
}

// ---- DUKPT ----

void inject_dukpt_clear(const uint8_t *p, int len) {
    // Two command characters, the key and 20 digits of KSN: 2 + 16 + 20 = 38 for 8 bytes, 2 + 32 +
    // 20 = 54 for 16.
    const int key_len = len == 38 ? 8 : len == 54 ? 16 : 0;
    if (key_len == 0) {
        KI_LOG("ERR: ki_ext_inject_dukpt len = %d", len);
        answer("911");
        return;
    }
    PedKeyWriteBlock b;
    new_block(reinterpret_cast<uint8_t *>(&b));
    b.src_index = 0;
    b.dst_index = g_dukpt_slot;
    b.dst_type = kTypeTik;
    b.dst_len = static_cast<uint8_t>(key_len);
    hex_at(p, 2, key_len * 2, b.key);
    hex_at(p, 2 + key_len * 2, 20, b.ksn);
    b.kcv_mode = 0;
    OsPedOpen();
    const int r = OsPedWriteTIK(reinterpret_cast<uint8_t *>(&b));
    // Wiped before the answer, because sending waits for the tool's acknowledgement and the key
    // should not stay in memory meanwhile. The device is closed only after the answer.
    explicit_bzero(&b, sizeof b);
    if (r != 0) KI_LOG("ERR: ki_ext_inject_dukpt [OsPedWriteTIK] ret = %d", r);
    answer(r == 0 ? "910" : "911");
    OsPedClose();
}

void inject_dukpt(const uint8_t *p, int len) {
    // Stays -1 on each refused path, so the single answer at the end covers bad input and a failed
    // write alike.
    int r = -1;
    // The last field, 20 digits of KSN, starts at character 314 and so ends at 334.
    if (len != 334) {
        KI_LOG("ERR: ki_inject_dukpt len = %d", len);
    } else {
        const int src = byte_at(p, 2), key_len = byte_at(p, 6);
        if (src != 0 && src != 1) {
            KI_LOG("ERR: ki_inject_dukpt src_id = %d", src);
        } else if (key_len != 8 && key_len != 16) {
            KI_LOG("ERR: ki_inject_dukpt key length = %d", key_len);
        } else {
            PedKeyWriteBlock b;
            new_block(reinterpret_cast<uint8_t *>(&b));
            b.src_type = static_cast<uint8_t>(src);
            // One number serves as both source type and index: 0 is a key in clear, 1 is the TLK
            // in slot 1.
            b.src_index = static_cast<uint8_t>(src);
            b.dst_index = static_cast<uint8_t>(byte_at(p, 4));
            b.dst_type = kTypeTik;
            b.dst_len = static_cast<uint8_t>(key_len);
            // The key field of the request always has 32 digits; dst_len says how many of the
            // bytes count.
            hex_at(p, 8, 32, b.key);
            b.kcv_mode = static_cast<uint8_t>(byte_at(p, 40));
            hex_at(p, 42, 256, b.kcv_data);
            hex_at(p, 298, 16, b.extra);
            hex_at(p, 314, 20, b.ksn);
            r = write_block(OsPedWriteTIK, reinterpret_cast<uint8_t *>(&b));
        }
    }
    if (r != 0) KI_LOG("ERR: ki_inject_dukpt [OsPedWriteTIK] = %d", r);
    answer(r == 0 ? "A10" : "A11");
}

// ---- 0xA3 ----

int inject_mksk_full(const uint8_t *p, int len) {
    // The last field, 16 digits for extra, starts at character 334. With the length fixed, no
    // position below lies outside the request.
    if (len != 350) {
        KI_LOG("ERR: ki_inject_mksk len = %d", len);
        return -1;
    }
    const int src_type = byte_at(p, 2), src_idx = byte_at(p, 4), key_len = byte_at(p, 10);
    // A TLK as source exists only at index 1, so index 0 is refused too.
    if (src_type == kTypeTlk && src_idx != 1) {
        KI_LOG("ERR: ki_inject_mksk src key type = %d, index = %d", src_type, src_idx);
        return -1;
    }
    // Single, double and triple DES lengths. The largest just fills the key field of the block, so
    // this check must come before the copy.
    if (key_len != 8 && key_len != 16 && key_len != 24) {
        KI_LOG("ERR: ki_inject_mksk key length = %d", key_len);
        return -1;
    }
    PedKeyWriteBlock b;
    new_block(reinterpret_cast<uint8_t *>(&b));
    b.src_type = static_cast<uint8_t>(src_type);
    b.src_index = static_cast<uint8_t>(src_idx);
    b.dst_type = static_cast<uint8_t>(byte_at(p, 6));
    b.dst_index = static_cast<uint8_t>(byte_at(p, 8));
    b.dst_len = static_cast<uint8_t>(key_len);
    hex_at(p, 12, key_len * 2, b.key);
    b.kcv_mode = static_cast<uint8_t>(byte_at(p, 76));
    hex_at(p, 78, 256, b.kcv_data);
    hex_at(p, 334, 16, b.extra);
    const int r = write_block(OsPedWriteKey, reinterpret_cast<uint8_t *>(&b));
    if (r < 0) KI_LOG("ERR: ki_inject_mksk [OsPedWriteKey] = %d", r);
    // The device's code is returned as it is; dispatch_msk takes anything but 0 as a failure.
    return r;
}

int inject_taesk(const uint8_t *p, int len) {
    if (len != 350) {
        KI_LOG("ERR: ki_inject_taesk len = %d", len);
        return -1;
    }
    const int src_type = byte_at(p, 2), src_idx = byte_at(p, 4), key_len = byte_at(p, 10);
    // A stored source key must be a TLK or a TMK. With index 0 the type is not restricted here,
    // except that the next check still wants index 1 for a TLK.
    if (src_idx != 0 && src_type != kTypeTlk && src_type != kTypeTmk) {
        KI_LOG("ERR: ki_inject_taesk src key type = %d, index = %d", src_type, src_idx);
        return -1;
    }
    if (src_type == kTypeTlk && src_idx != 1) {
        KI_LOG("ERR: ki_inject_taesk src key type 2 = %d, index = %d", src_type, src_idx);
        return -1;
    }
    // The three AES key sizes. A 32-byte key does not fit the key field of PedKeyWriteBlock, which
    // is why this function fills a raw block by offset.
    if (key_len != 16 && key_len != 24 && key_len != 32) {
        KI_LOG("ERR: ki_inject_taesk key length = %d", key_len);
        return -1;
    }
    // The AES form of the block: key 13-44, KCV mode 45, KCV data 46-173, eight bytes 174-181.
    uint8_t b[OS_PED_KEY_BLOCK_LEN];
    new_block(b);
    b[1] = static_cast<uint8_t>(src_type);
    b[2] = static_cast<uint8_t>(src_idx);
    b[3] = static_cast<uint8_t>(byte_at(p, 8));
    // Fixed rather than read from the request: dispatch_msk comes here only when the request named
    // this type.
    b[11] = kTypeAes;
    b[12] = static_cast<uint8_t>(key_len);
    hex_at(p, 12, key_len * 2, b + 13);
    b[45] = static_cast<uint8_t>(byte_at(p, 76));
    hex_at(p, 78, 256, b + 46);
    hex_at(p, 334, 16, b + 174);
    const int r = write_block(OsPedWriteAesKey, b);
    if (r < 0) KI_LOG("ERR: ki_inject_taesk [OsPedWriteAesKey] = %d", r);
    return r;
}

void dispatch_msk(const uint8_t *p, int len) {
    // Eight characters are needed to read the destination type at 6 and 7; the handlers check the
    // full length themselves.
    if (len < 8) {
        KI_LOG("ERR: ki_dispatch_msk len = %d", len);
        answer("A31");
        return;
    }
    const int dst_type = byte_at(p, 6);
    int status;
    // Types 1 to 5 use the DES layout of the block, type 0x20 the AES one.
    if (dst_type >= 1 && dst_type <= 5) {
        status = inject_mksk_full(p, len);
    } else if (dst_type == kTypeAes) {
        status = inject_taesk(p, len);
    } else {
        KI_LOG("ERR: ki_dispatch_msk dst_type = %d", dst_type);
        answer("A31");
        return;
    }
    if (status == 0) {
        answer("A30");
        return;
    }
    KI_LOG("ERR: ki_dispatch_msk dst_type = %d, status = %d", dst_type, status);
    answer("A31");
}

// ---- 0xA5 ----

void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Packets 0 and 1: n bytes right-aligned in a 512-byte field.
int rsa_set_number(const uint8_t *p, int len, uint8_t *field, uint8_t *bits, bool modulus) {
    uint8_t nb[2] = {};
    // The byte count is four hex digits, high byte first: "0100" is 256. The length test comes
    // first, so a short packet is never read past its end and gives -1.
    const int n = len >= 8 && ki_hex_to_bin(reinterpret_cast<const char *>(p) + 4, 4, nb) == 2 ? ki_get_u16_be(nb) : -1;
    if (n < 0 || n > kMaxRsaBytes || len < 8 + 2 * n) {
        if (modulus && (n < 0 || n > kMaxRsaBytes)) {
            KI_LOG("ERR: ki_inject_rsa_set_modulus modules length error %d : %d", n, len);
        } else if (modulus) {
            KI_LOG("ERR: ki_inject_rsa_set_modulus modules length error 2 %d : %d", n, len);
        } else {
            KI_LOG("ERR: ki_inject_rsa_set_exponent exp length error %d : %d", n, len);
        }
        return -1;
    }
    // Cleared first, so that a shorter number leaves no digits of an earlier one in front. The
    // exponent 010001 has n = 3, lands in bytes 509 to 511 and is recorded as 24 bits.
    memset(field, 0, 512);
    hex_at(p, 8, 2 * n, field + 512 - n);
    put_le32(bits, static_cast<uint32_t>(8 * n));
    return 0;
}

int rsa_confirm(const uint8_t *p, int len) {
    // Both numbers must have arrived; the key info is optional. This refusal keeps the flags, so
    // the tool can send the missing part and confirm again.
    if ((g_rsa_flags & (kRsaModulus | kRsaExponent)) != (kRsaModulus | kRsaExponent)) {
        KI_LOG("ERR: ki_inject_rsa_do_confirm key type = %d", static_cast<int>(g_rsa_flags));
        return -1;
    }
    // Cleared before the remaining checks, so one set of packets is good for one attempt: after
    // any later failure the modulus and exponent must be sent again.
    g_rsa_flags = 0;
    const int index = len >= 8 ? byte_at(p, 4) : -1, kind = len >= 8 ? byte_at(p, 6) : -1;
    if (index < 1 || index > 10) {
        KI_LOG("ERR: ki_inject_rsa_do_confirm index = %d", index);
        return -1;
    }
    const uint32_t mod_bits = get_le32(g_rsa.modulus_bits), exp_bits = get_le32(g_rsa.exponent_bits);
    // For kind 0 the exponent must be as long as the modulus, as with a private exponent.
    if (kind == 0 && exp_bits != mod_bits) {
        KI_LOG("ERR: ki_inject_rsa_do_confirm pvk length %d : %d", static_cast<int>(mod_bits), static_cast<int>(exp_bits));
        return -1;
    }
    if (kind == 1) {
        if (exp_bits > 32) {
            KI_LOG("ERR: ki_inject_rsa_do_confirm exp length = %d", static_cast<int>(exp_bits));
            return -1;
        }
        // Kind 1 takes an exponent of at most four bytes and always declares 32 bits. The number
        // is right-aligned in a zeroed field, so going from 24 to 32 bits only adds a leading zero
        // byte.
        put_le32(g_rsa.exponent_bits, 32);
    }
    OsPedOpen();
    const int r = OsPedWriteRsaKey(index, reinterpret_cast<const uint8_t *>(&g_rsa));
    OsPedClose();
    if (r < 0) KI_LOG("ERR: ki_inject_rsa_do_confirm [OsPedWriteRsaKey] status = %d", r);
    // The record is static and may hold a private key, so it is wiped after the write whatever the
    // device returned.
    explicit_bzero(&g_rsa, sizeof g_rsa);
    return r;
}

void inject_rsa(const uint8_t *p, int len) {
    // A request too short for a packet number, or with bad digits there, becomes -1 and falls
    // through to the failure answer.
    const int packet = len >= 4 ? byte_at(p, 2) : -1;
    int status = -1;
    switch (packet) {
        case 0:
            status = rsa_set_number(p, len, g_rsa.modulus, g_rsa.modulus_bits, true);
            // The flag is set only once the number is stored, since rsa_confirm relies on the
            // flags alone.
            if (status == 0) g_rsa_flags |= kRsaModulus;
            break;
        case 1:
            status = rsa_set_number(p, len, g_rsa.exponent, g_rsa.exponent_bits, false);
            if (status == 0) g_rsa_flags |= kRsaExponent;
            break;
        case 2:
            // Two characters of command, two of packet number and 256 digits for the 128 bytes of
            // key info.
            if (len != 260) {
                KI_LOG("ERR: ki_inject_rsa_set_keyinfo len = %d", len);
                break;
            }
            hex_at(p, 4, 256, g_rsa.key_info);
            g_rsa_flags |= kRsaKeyInfo;
            status = 0;
            break;
        case 3:
            status = rsa_confirm(p, len);
            break;
        default:
            break;
    }
    if (status == 0) {
        answer("A50");
        return;
    }
    KI_LOG("ERR: ki_inject_rsa packet_type = %d, status = %d", packet, status);
    answer("A51");
}

// ---- queries ----

// The first record with index whose type is in the class; a type-7 record for the index ends
// the search. Nothing when the query fails.
bool find_key_info(int index, int cls, uint8_t *record, int *status) {
    // Static, so all calls share it: queries must stay on one thread. It is cleared before each
    // use.
    static uint8_t list[GPED_KEY_INFO_MAX * GPED_KEY_INFO_LEN];
    memset(list, 0, sizeof list);
    // Passed in as the room in list and read back as the number of records.
    int count = GPED_KEY_INFO_MAX;
    GPedOpen();
    *status = GPedQueryKeyInfo(list, &count);
    GPedClose();
    // The caller can tell the cases apart by status: non-zero is a failed query, 0 with false
    // means that the key is not there.
    if (*status != 0) return false;
    if (count < 0) count = 0;
    // Keeps the loop inside list whatever count came back.
    if (count > GPED_KEY_INFO_MAX) count = GPED_KEY_INFO_MAX;
    for (int i = 0; i < count; ++i) {
        const uint8_t *r = list + i * GPED_KEY_INFO_LEN;
        // Byte 0 of a record is the key type, byte 1 the slot.
        if (r[1] != index) continue;
        const uint8_t t = r[0];
        // Order matters: a matching record listed before this one has already been returned.
        if (t == kTypeEndOfSlot) return false;
        bool in = false;
        switch (cls) {
            case 0: in = t == kTypeTlk; break;
            case 1: in = t == kTypeTmk; break;
            // Class 2 takes in the whole range 3 to 6, which includes the TPK.
            case 2: in = t >= 3 && t <= 6; break;
            case 3: in = t == kTypeTik; break;
            case 4: in = t == 32; break;
            case 5: in = t == 33 || t == 34; break;
            default: break;
        }
        if (in) {
            memcpy(record, r, GPED_KEY_INFO_LEN);
            return true;
        }
    }
    return false;
}

void query_simple(int index, int cls, const char *who, const char *cmd) {
    uint8_t rec[GPED_KEY_INFO_LEN];
    int status = 0;
    // A negative index comes from a short request or bad digits; the device is not asked then, and
    // status is logged as 0.
    if (index >= 0 && find_key_info(index, cls, rec, &status)) {
        answer(std::string(cmd) + "0");
        return;
    }
    KI_LOG("ERR: %s [GPedQueryKeyInfo] status = %d", who, status);
    // A missing key, a bad index and a failed query all get the same answer; only the log tells
    // them apart.
    answer(std::string(cmd) + "1");
}

void query_mksk(const uint8_t *p, int len) {
    static const char kFail[] = "A21FFFFFFFFFFFFFFFFFFFF";
    const int kind = len >= 6 ? byte_at(p, 2) : -1, index = len >= 6 ? byte_at(p, 4) : -1;
    // Translates the tool's kind into a class of find_key_info: 0 is a TMK, 1 the types 3 to 6, 2
    // an AES key and 3 a TLK.
    const int cls = kind == 0 ? 1 : kind == 1 ? 2 : kind == 2 ? 4 : kind == 3 ? 0 : -1;
    if (cls < 0 || index < 0) {
        answer(kFail);
        return;
    }
    uint8_t rec[GPED_KEY_INFO_LEN];
    int status = 0;
    if (!find_key_info(index, cls, rec, &status)) {
        KI_LOG("ERR: ki_query_mksk [GPedQueryKeyInfo] status = %d", status);
        answer(kFail);
        return;
    }
    char text[32];
    // Sends the type actually found, which for kind 1 may be any from 3 to 6, and bytes 13 to 15
    // of the record.
    snprintf(text, sizeof text, "A20%02X03%02X%02X%02XFFFFFFFFFF", rec[0], rec[13], rec[14], rec[15]);
    answer(text);
}

// ---- identity ----

void hardware_version() {
    char mach[PROP_VALUE_MAX] = {}, pn[PROP_VALUE_MAX] = {};
    property_get("ro.fac.mach", mach, "0");
    property_get("ro.fac.pn", pn, "");
    // The last dash counts, so earlier dashes in the part number do no harm.
    const char *dash = strrchr(pn, '-');
    if (!dash) {
        answer("B5");
        return;
    }
    // Picks the character just before the dash, or the one before that on the machine named here.
    // For "AB12-03" the answer is "B52.x", or "B51.x" on that machine.
    const long at = dash - pn - (strcasecmp(mach, "VK300") == 0 ? 2 : 1);
    // Too few characters stand before the dash; the bare "B5" tells the tool that no version is
    // known.
    if (at < 0) {
        answer("B5");
        return;
    }
    answer(std::string("B5") + pn[at] + ".x");
}

// 0x06, 0x11 and 0xB5 are left out on purpose of the test in ki_cmd_process: they run in mode 1
// too.
bool mode0_only(int cmd) {
    return cmd == 0x02 || cmd == 0x04 || (cmd >= 0x17 && cmd <= 0x19) || cmd == 0x90 || (cmd >= 0xA0 && cmd <= 0xA5) ||
           (cmd >= 0xB0 && cmd <= 0xB4);
}

bool later_command(int cmd) { return (cmd >= 0xD0 && cmd <= 0xD7) || cmd == 0xDF || (cmd >= 0xE0 && cmd <= 0xE6); }

// A new command needs an entry here and a case in ki_cmd_process. With the entry alone it would go
// to ki_rki_cmd.
bool known(int cmd) {
    switch (cmd) {
        case 0x02: case 0x04: case 0x06: case 0x11: case 0x17: case 0x18: case 0x19: case 0x90:
            return true;
        default:
            return (cmd >= 0xA0 && cmd <= 0xA5) || (cmd >= 0xB0 && cmd <= 0xB5) || later_command(cmd);
    }
}

// The failure answer of a key write or erasure refused for want of the tool's token (over TCP);
// nullptr for commands that neither write nor erase keys.
const char *refusal_of(int cmd) {
    // A command that writes or erases keys must be listed here, or it runs over TCP without the
    // token. The entries for 0xD3 and 0xD7 are only the command; the caller appends the status.
    switch (cmd) {
        case 0x02: return "021";
        case 0x90: return "911";
        case 0xA1: return "A11";
        case 0xA3: return "A31";
        case 0xA5: return "A51";
        case 0xD3: return "D3";
        case 0xD7: return "D7";
        default: return nullptr;
    }
}

}  // namespace

void ki_cmd_reset_state(void) {
    g_last_tmk_slot = -1;
    g_dukpt_slot = 0;
    explicit_bzero(&g_rsa, sizeof g_rsa);
    g_rsa_flags = 0;
}

int ki_cmd_process(const uint8_t *payload, int len) {
    // Read once, because another thread may change the mode while this request is being handled.
    const int mode = ki_get_mode();
    if (mode == 2) return lki_v2_cmd_process(payload, len);
    if (!payload || len < 2) {
        KI_LOG("ERR: ki_cmd_process len = %d", len);
        return -1;
    }
    const int cmd = byte_at(payload, 0);
    // An invalid command gets no answer, only -1; the same holds for the wrong mode below.
    if (cmd < 0 || !known(cmd)) {
        KI_LOG("ERR: ki_cmd_process invalid cmd = 0x%02x", cmd < 0 ? payload[0] : cmd);
        return -1;
    }
    if ((mode0_only(cmd) && mode != 0) || (cmd == 0xDF && mode != 1)) {
        KI_LOG("ERR: ki_cmd_process [ki_cmd_check_mode] cmd = %d", cmd);
        return -1;
    }
    const char *refused = refusal_of(cmd);
    // Checked before the dispatch, so a refused request touches neither the device nor the linking
    // state. Unlike an invalid command it is answered and counts as processed.
    if (refused && !ki_key_writes_allowed()) {
        KI_LOG("ERR: ki_cmd_process cmd = 0x%02x without the tool's token", cmd);
        if (cmd == 0xD3 || cmd == 0xD7) {
            char t[16];
            // These two answers carry an eight-digit status: "D3FFFFFE6E" for -402.
            snprintf(t, sizeof t, "%.2s%08X", refused, static_cast<uint32_t>(KI_ST_NO_TOKEN));
            answer(t);
        } else {
            answer(refused);
        }
        return 0;
    }
    const uint8_t *p = payload;
    switch (cmd) {
        case 0x02: dispatch_msk_ext(p, len); break;
        // The same search as 0xA0, but the slot is a single one-based character instead of two hex
        // digits.
        case 0x04: query_simple(len >= 3 ? digit_at(p, 2) : -1, 3, "ki_ext_query_msk", "04"); break;
        // Cut to 31 characters, which leaves 29 for the serial number.
        case 0x06: answer(("06" + serial_number()).substr(0, 31)); break;
        // Accepted without any action or answer.
        case 0x11: break;
        // Echoes the whole request.
        case 0x17: answer(std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(len))); break;
        case 0x18: answer("180A0"); break;
        case 0x19:
            // Any other length leaves the slot alone and gets no answer.
            if (len == 3) {
                g_dukpt_slot = static_cast<uint8_t>(digit_at(p, 2));
                answer(std::string(reinterpret_cast<const char *>(p), 3));
            }
            break;
        case 0x90: inject_dukpt_clear(p, len); break;
        case 0xA0: query_simple(len >= 4 ? byte_at(p, 2) : -1, 3, "ki_query_dukpt", "A0"); break;
        case 0xA1: inject_dukpt(p, len); break;
        case 0xA2: query_mksk(p, len); break;
        case 0xA3: dispatch_msk(p, len); break;
        case 0xA4: query_simple(len >= 4 ? byte_at(p, 2) : -1, 5, "ki_query_rsa", "A4"); break;
        case 0xA5: inject_rsa(p, len); break;
        // 0xB0 to 0xB4 get fixed answers; the rest of the request is not looked at.
        case 0xB0: answer("B01"); break;
        case 0xB1: answer("B11"); break;
        case 0xB2: answer("B21"); break;
        case 0xB3: answer("B31"); break;
        case 0xB4: answer("B41"); break;
        case 0xB5: hardware_version(); break;
        case 0xDF: rki_cmd_function(p, len); break;
        default:
            // Device authentication and local key injection.
            ki_rki_cmd(cmd, p, len);
            break;
    }
    // 0 means that the command was accepted, not that it succeeded; the outcome is in the answer.
    return 0;
}
