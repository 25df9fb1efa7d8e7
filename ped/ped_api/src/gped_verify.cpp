// Card verification on the contact reader's slot 0 with a PIN token: the plaintext and the
// enciphered offline PIN, and the WIC key check (computed here, or sent to the card as a VERIFY).
// The caller has made the client's reader descriptor slot 0's device for the command.
#include <stdio.h>
#include <string.h>

#include "os/icc.h"
#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_random.h"
#include "ped_alg/ped_rsa.h"
#include "ped_alg/ped_util.h"
#include "ped_api/gped.h"
#include "ped_core/ped_err.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_log.h"

namespace {

constexpr int kPinTextMax = 13;
constexpr int kPkBlockLen = 276;
constexpr int kTypeTdk = 5;
constexpr int kMaxKeyIndex = 100;
// The fixed bytes of the enciphered PIN block: 0x7F, 8 bytes of PIN block, 8 of card number.
constexpr int kCipherFixed = 17;

// Called only with a nonzero rc, since 0 would also fall through to ERR_PED_ICC_3. A reader that
// is not open and a plain -1 share one code with ERR_ICC_EXCHANGE2, and anything unlisted becomes
// ERR_PED_ICC_3.
int map_exchange(int rc) {
    if (rc == ERR_ICC_EXCHANGE1) return ERR_PED_ICC_1;
    if (rc == ERR_ICC_EXCHANGE2 || rc == ERR_PED_NOT_OPEN || rc == -1) return ERR_PED_ICC_2;
    return ERR_PED_ICC_3;
}

// Sends one VERIFY (header, 8 or N data bytes, Le 0) on slot 0; SW1 SW2 into sw.
int verify_apdu(uint8_t p2, const uint8_t *data, int len, uint8_t *sw, const char *what) {
    IccApdu cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.CLA = 0x00;
    cmd.INS = 0x20;
    cmd.P1 = 0x00;
    cmd.P2 = p2;
    cmd.Lc = static_cast<uint32_t>(len);
    // The length is not checked here: callers pass 8, or a modulus length they have already held
    // to 256.
    memcpy(cmd.data, data, static_cast<size_t>(len));
    cmd.Le = 0;
    IccResponse rsp;
    memset(&rsp, 0, sizeof rsp);
    int rc = OsIccExchange(0, 1, &cmd, &rsp);
    // Wiped before rc is looked at, so the PIN data in the command is cleared on the failure path
    // too.
    PedWipe(&cmd, sizeof cmd);
    if (rc != 0) {
        PedLog("ERR: %s[OsIccExchange]: %d", what, rc);
        return map_exchange(rc);
    }
    // A return of 0 says only that the card answered. Whether it accepted the data is in the two
    // status bytes, for example 90 00 for success, and the caller must read them.
    sw[0] = rsp.SW1;
    sw[1] = rsp.SW2;
    PedWipe(&rsp, sizeof rsp);
    return 0;
}

// 0x20 + length, then the digits as packed BCD padded with F.
void plain_pin_block(const char *pin, uint8_t *out8) {
    // With the PIN 1234, n is 4 and the block becomes 24 12 34 FF FF FF FF FF. The PIN must fit
    // the 14 characters of text; the callers' limit of 13 ensures that.
    int n = static_cast<int>(strlen(pin));
    char text[14];
    memset(text, 'F', sizeof text);
    memcpy(text, pin, static_cast<size_t>(n));
    out8[0] = static_cast<uint8_t>(0x20 + n);
    AscToHex(text, 14, out8 + 1);
    PedWipe(text, sizeof text);
}

uint32_t le32(const uint8_t *p) {
    // The top byte is widened to unsigned before its shift, because a value of 0x80 or more would
    // otherwise move into the sign bit of an int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" {

// Mode 0 sends the packed PIN block under P2 0x80, mode 1 sends PIN characters as plain text under
// P2 0x00. Both send 8 bytes, and sw is written only when the exchange succeeds.
int PedTokenVerifyPlainPin(int slot, const uint8_t *pinToken, int mode, uint8_t *sw) {
    if (slot != 0 || (mode != 0 && mode != 1) || !pinToken || !sw) return ERR_PED_BAD_ARG;
    char pin[kPinTextMax + 3] = {0};
    int rc = s_PedGetPlainPin(pinToken, pin, kPinTextMax);
    if (rc != 0) {
        PedLog("ERR: PedTokenVerifyPlainPin[s_PedGetPlainPin] iRet = %d", rc);
        return ERR_PED_PIN_TOKEN;
    }
    // A token that yields an empty PIN is treated like a bad token, so no VERIFY is sent and no
    // try is spent on the card.
    if (!pin[0]) return ERR_PED_PIN_TOKEN;
    uint8_t data[8] = {0};
    if (mode == 0) {
        plain_pin_block(pin, data);
        rc = verify_apdu(0x80, data, 8, sw, "PedTokenVerifyPlainPin");
    } else {
        // Only the first four characters are used, as ASCII after four zero bytes: 1234 gives 00
        // 00 00 00 31 32 33 34.
        memcpy(data + 4, pin, 4);
        rc = verify_apdu(0x00, data, 8, sw, "PedTokenVerifyPlainPin");
    }
    PedWipe(data, sizeof data);
    PedWipe(pin, sizeof pin);
    return rc;
}

int PedTokenVerifyCipherPin(int slot, const uint8_t *pk, const uint8_t *pinToken, int mode, uint8_t *sw) {
    if (!pk || !pinToken || !sw) return ERR_PED_BAD_ARG;
    if (slot != 0) {
        PedLog("ERR: PedTokenVerifyCipherPin[IccSlot]: %d", slot);
        return ERR_PED_BAD_ARG;
    }
    if (mode != 0) {
        PedLog("ERR: PedTokenVerifyCipherPin[Mode]: %d", mode);
        return ERR_PED_BAD_ARG;
    }
    // Layout of pk: modulus length at 0, a 256-byte modulus field at 4, exponent at 260, length of
    // the card's number at 264 and the number itself at 268, which makes 276 bytes. Both lengths
    // are little-endian.
    uint32_t n = le32(pk);
    // The block carries 17 fixed bytes: a shorter modulus cannot hold it.
    if (n > 256 || n < kCipherFixed) {
        PedLog("INFO: PedTokenVerifyCipherPin[s_PedGetPlainPin] pcPlainPin = %s", "");
        return ERR_PED_FORMAT;
    }
    uint32_t rndLen = le32(pk + 264);
    if (rndLen != 8) {
        PedLog("ERR: PedTokenVerifyCipherPin[uiIccRandomLen]: %d", static_cast<int>(rndLen));
        return ERR_PED_FORMAT;
    }
    uint8_t random[256];
    // Drawn before the PIN is fetched, so a failing generator returns while there is no plaintext
    // PIN to clear.
    if (OsGetRandom(random, sizeof random) != 0) return ERR_PED_INTERNAL;
    char pin[kPinTextMax + 3] = {0};
    int rc = s_PedGetPlainPin(pinToken, pin, kPinTextMax);
    if (rc != 0) {
        PedLog("ERR: PedTokenVerifyCipherPin[s_PedGetPlainPin] iRet = %d", rc);
        return ERR_PED_PIN_TOKEN;
    }
    if (!pin[0]) return ERR_PED_PIN_TOKEN;
    uint8_t block[256], crypt[256];
    block[0] = 0x7F;
    plain_pin_block(pin, block + 1);
    PedWipe(pin, sizeof pin);
    memcpy(block + 9, pk + 268, 8);
    // Random bytes fill the rest of the block: a 128-byte modulus takes 111 of them, at 17 to 127.
    // The leading 0x7F keeps the block below any modulus whose top bit is set, as RSA needs.
    memcpy(block + kCipherFixed, random, n - kCipherFixed);
    // The modulus sits at the right end of its field. With n = 128 it starts at pk + 132 and ends
    // just before the exponent at pk + 260.
    const uint8_t *modulus = pk + 4 + (256 - n);
    rc = OsRSA(modulus, static_cast<int>(n), pk + 260, 4, block, crypt);
    PedWipe(block, sizeof block);
    PedWipe(random, sizeof random);
    if (rc != 0) {
        // Nothing goes to the card without a cryptogram.
        PedLog("ERR: PedTokenVerifyCipherPin[OsRSA]: %d", rc);
        return ERR_PED_FORMAT;
    }
    rc = verify_apdu(0x88, crypt, static_cast<int>(n), sw, "PedTokenVerifyCipherPin");
    PedWipe(crypt, sizeof crypt);
    return rc;
}

// Mode 0 computes an 8-byte value into out without the card; modes 1 and 2 send a VERIFY and put
// its two status bytes there. So the room needed in out depends on the mode. data2 must be
// non-null in every mode, though only mode 0 reads it.
int PedVerifyWICKey(int keyType, int keyIndex, int mode, const uint8_t *data, const uint8_t *data2, uint8_t *out) {
    if (!data || !data2 || !out || mode < 0 || mode > 2) return ERR_PED_BAD_ARG;
    if (keyType != kTypeTdk) return ERR_PED_KEY_TYPE_ERR;
    if (keyIndex > kMaxKeyIndex) return ERR_PED_SRC_INDEX;
    PedKeyRecord rec;
    // Key indexes count from 1 and records from 0, so index 100 reads record 99.
    int rc = iReadMkskKey(kTypeTdk, &rec, keyIndex - 1);
    if (rc != 0) {
        PedLog("ERR: PedVerifyWICKey [iReadMkskKey] ret = %d", rc);
        PedWipe(&rec, sizeof rec);
        return rc;
    }
    if (rec.ucKeyType != kTypeTdk) {
        PedLog("ERR: PedVerifyWICKey keyType inconstant [%d:%d]", kTypeTdk, rec.ucKeyType);
        PedWipe(&rec, sizeof rec);
        return ERR_PED_ENC_KEY;
    }
    if (mode == 0) {
        if (rec.ucKeyLen != 16) {
            PedLog("ERR: PedVerifyWICKey wrong KeyLen Mode=%d, KeyLen=%d", mode, rec.ucKeyLen);
            PedWipe(&rec, sizeof rec);
            return ERR_PED_KEY_LENGTH;
        }
        uint8_t swapped[16], session[16];
        // A 16-byte session key is built from data: its left half comes from the stored key, its
        // right half from the same key with its halves exchanged. data2 is then processed under
        // that session key.
        memcpy(swapped, rec.aucKey + 8, 8);
        memcpy(swapped + 8, rec.aucKey, 8);
        OsDES(data, session, rec.aucKey, 16, 1);
        OsDES(data, session + 8, swapped, 16, 1);
        OsDES(data2, out, session, 16, 1);
        PedWipe(swapped, sizeof swapped);
        PedWipe(session, sizeof session);
        PedWipe(&rec, sizeof rec);
        return 0;
    }
    if (rec.ucKeyLen != 16 && rec.ucKeyLen != 8) {
        PedLog("ERR: PedVerifyWICKey 2 wrong KeyLen Mode=%d, KeyLen=%d", mode, rec.ucKeyLen);
        PedWipe(&rec, sizeof rec);
        return ERR_PED_KEY_LENGTH;
    }
    uint8_t enc[8];
    // Only the first 8 bytes of the key take part here, even when the record holds 16.
    OsDES(data, enc, rec.aucKey, 8, 1);
    PedWipe(&rec, sizeof rec);
    rc = verify_apdu(mode == 1 ? 0x05 : 0x06, enc, 8, out, "PedVerifyWICSC");
    PedWipe(enc, sizeof enc);
    return rc;
}

}  // extern "C"
