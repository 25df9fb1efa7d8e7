// PIN commands of component 64: PIN blocks under stored PIN keys, the offline-PIN slot, PIN
// length from a block, and the shared PIN-entry core.
#include <string.h>

#include <mutex>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_keytypes.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_pinblock.h"
#include "ped_api/ped_pci.h"
#include "ped_api/ped_pin_core.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_pin.h"
#include "ped_core/ped_state.h"
#include "ped_keyManage/ped_dukpt.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_keyManage/ped_rsa_sm.h"
#include "ped_log.h"

namespace {

// The four commands that ask for a PIN refuse a longer timeout than these five minutes; they do
// not clamp it down to this value.
constexpr uint32_t kMaxTimeoutMs = 300000;
// Replaces a timeout of 0, so 0 means 30 seconds and not an endless wait.
constexpr uint32_t kDefaultTimeoutMs = 30000;

// The offline-PIN slot, one for the daemon; other workers set it, so a mutex guards it.
struct OfflineSlot {
    uint8_t mode = 0;
    uint8_t tpk = 0;  // 0-based
    // Mode 1 uses the first 8 bytes, mode 3 all 16.
    uint8_t block[16] = {};
};
std::mutex g_slot_mu;
OfflineSlot g_slot;

// A key record that starts zeroed and wipes itself when it leaves scope, so the many early returns
// in the commands below need no cleanup of their own for key bytes.
struct Rec : PedKeyRecord {
    Rec() { memset(static_cast<PedKeyRecord *>(this), 0, sizeof(PedKeyRecord)); }
    ~Rec() { PedWipe(static_cast<PedKeyRecord *>(this), sizeof(PedKeyRecord)); }
};

// Takes the index counted from 1 and reads the record counted from 0, so key 1 is record 0. Check
// idx1 for 0 beforehand, since the subtraction would wrap. An empty record and a record of another
// type give the same error.
int read_tpk(uint32_t idx1, Rec *k) {
    int r = iReadMkskKey(TYPE_TPK, k, static_cast<int>(idx1 - 1));
    if (r == ERR_PED_KEY_EMPTY) return ERR_PED_KEY_TYPE_ERR;
    if (r != 0) return r;
    return k->ucKeyType == TYPE_TPK ? 0 : ERR_PED_KEY_TYPE_ERR;
}

int hexval(uint8_t nib) { return nib; }
// Index 0 is the high half of byte 0. For the bytes 0x04 0x12, indexes 0 to 3 give 0, 4, 1, 2.
uint8_t nibble(const uint8_t *b, int i) { return static_cast<uint8_t>(i % 2 ? b[i / 2] & 0x0F : b[i / 2] >> 4); }

// A clear 8-byte block of ISO kind (0 format 0, 1 format 1, 2 format 3) that is well formed:
// control nibble, length 4 to 12 (0 allowed when zeroOk), decimal digits, the format's fill.
// Its PIN length, or -1003.
int well_formed(int kind, const uint8_t *b, bool zeroOk) {
    // Indexed by kind, not by ISO format number, which is why kind 2 finds control nibble 3.
    static const uint8_t kControl[3] = {0, 1, 3};
    if (nibble(b, 0) != kControl[kind]) return ERR_PED_BAD_ARG;
    const int len = hexval(nibble(b, 1));
    if (!((len >= 4 && len <= 12) || (zeroOk && len == 0))) return ERR_PED_BAD_ARG;
    for (int i = 0; i < len; ++i)
        if (nibble(b, 2 + i) > 9) return ERR_PED_BAD_ARG;
    // The nibbles after the digits are fill; a 4-digit PIN leaves nibbles 6 to 15. Kind 0 needs F
    // there, kind 2 needs A to F, and kind 1 is accepted with whatever it holds.
    for (int i = 2 + len; i < 16; ++i) {
        const uint8_t f = nibble(b, i);
        if ((kind == 0 && f != 0xF) || (kind == 2 && f < 0xA)) return ERR_PED_BAD_ARG;
    }
    return len;
}

}  // namespace

// Copies and wipes the slot under one lock, so a stored PIN serves a single command and two
// workers cannot both get it. A return of 0 tells the command to ask for the PIN at the keypad
// instead.
int PedTakeOfflinePin(PedOfflinePin *out) {
    std::lock_guard<std::mutex> l(g_slot_mu);
    out->mode = g_slot.mode;
    out->tpk = g_slot.tpk;
    memcpy(out->block, g_slot.block, 16);
    PedWipe(&g_slot, sizeof g_slot);
    return out->mode == 1 || out->mode == 3;
}

// Decrypts the slot's block, under a stored PIN key for mode 1 or through iSekDecode for mode 3,
// then reads the digits out of the clear format 1 block. The pin buffer needs room for 12 digits
// and the terminator.
int PedPinFromOffline(const PedOfflinePin *s, char *pin) {
    uint8_t clear[16] = {};
    int r;
    if (s->mode == 1) {
        Rec k;
        // The slot keeps the index counted from 0, so one is added back for read_tpk.
        r = read_tpk(s->tpk + 1u, &k);
        if (r != 0) {
            PedLog("ERR: GetVerifyPlainPin [iReadMkskKey] iRet=%d", r);
            return r;
        }
        r = iTdes(s->block, clear, 8, k.aucKey, k.ucKeyLen, 0);
        if (r != 0) PedLog("ERR: GetVerifyPlainPin [iTdes] iRet = %d", r);
    } else {
        r = iSekDecode(16, s->block, clear);
        if (r != 0) PedLog("ERR: GetVerifyPlainPin [iSekDecode] iRet = %d", r);
    }
    if (r != 0) {
        PedWipe(clear, sizeof clear);
        return r;
    }
    // Length 0 is let through here: it becomes an empty string, which the block commands then
    // report as ERR_PED_PIN_EMPTY.
    const int len = well_formed(1, clear, true);
    if (len < 0) {
        PedLog("ERR: ExtractPinFromPINBlockF1 mode=%d, PinLen=%d", s->mode, nibble(clear, 1));
        PedWipe(clear, sizeof clear);
        return ERR_PED_BAD_ARG;
    }
    for (int i = 0; i < len; ++i) pin[i] = static_cast<char>('0' + nibble(clear, 2 + i));
    pin[len] = 0;
    PedWipe(clear, sizeof clear);
    return 0;
}

// Checks a comma-separated list of permitted PIN lengths, where an entry is 0 or lies between 4
// and the top. "0,4,6" passes; "3", "4,", "4,,6" and a null list fail. The top is 12, or 16 when
// mode80 is set.
extern "C" int s_IsValidExpPinLen(const char *text, int mode80) {
    if (!text || text[0] < '0' || text[0] > '9') return 0;
    const int top = mode80 ? 16 : 12;
    const char *p = text;
    for (;;) {
        int digits = 0, v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (*p - '0');
            ++p;
            // Stopping at the third digit also keeps v at 999 or less, so a long run of digits
            // cannot overflow it.
            if (++digits > 2) return 0;
        }
        // A trailing or doubled comma ends up here with no digits read.
        if (digits == 0 || !(v == 0 || (v >= 4 && v <= top))) return 0;
        if (*p == 0) return 1;
        if (*p != ',') return 0;
        ++p;
    }
}

// Fills the slot that the next PedGetPinBlock or PedGetPinDukpt call takes. Mode 0 empties it.
// Refused arguments leave the earlier contents as they were.
extern "C" int PedSetOfflinePin(uint8_t mode, uint8_t tpkIdx, const uint8_t *block, uint32_t len) {
    PedLog("INFO: PedSetOfflinePin Mode=%d, TpkIdx=%d", mode, tpkIdx);
    std::lock_guard<std::mutex> l(g_slot_mu);
    if (mode == 0) {
        PedWipe(&g_slot, sizeof g_slot);
        return 0;
    }
    if (mode == 1) {
        if (tpkIdx < 1 || tpkIdx > 100 || !block || len != 8) return ERR_PED_BAD_ARG;
        // Only 8 bytes are written below, so the second half of an earlier mode 3 block has to be
        // removed first.
        PedWipe(&g_slot, sizeof g_slot);
        g_slot.mode = 1;
        // The command counts keys from 1, the slot from 0: index 1 is stored as 0 and index 100 as
        // 99.
        g_slot.tpk = static_cast<uint8_t>(tpkIdx - 1);
        memcpy(g_slot.block, block, 8);
        return 0;
    }
    if (mode == 3) {
        // The storage-key block is 16 bytes; a shorter one would be read past its end.
        if (!block || len != 16) return ERR_PED_BAD_ARG;
        // No wipe is needed in this branch, because mode, tpk and all 16 block bytes are
        // overwritten.
        g_slot.mode = 3;
        g_slot.tpk = 0;
        memcpy(g_slot.block, block, 16);
        return 0;
    }
    return ERR_PED_BAD_ARG;
}

// The shared step that produces the clear PIN, either from the slot copy or from the keypad. The
// timeout, the length list and maxLen apply to keypad entry alone. The caller owns pin and has to
// wipe it; who only labels the log lines.
int PedCollectPin(bool offline, const PedOfflinePin *slot, const char *list, uint32_t timeoutMs, int maxLen,
                  char *pin, const char *who) {
    int r;
    if (offline) {
        r = PedPinFromOffline(slot, pin);
        if (r != 0) PedLog("ERR: %s[GetVerifyPlainPin]: %d", who, r);
        return r;
    }
    r = iPedInputPin(list, pin, timeoutMs == 0 ? kDefaultTimeoutMs : timeoutMs, nullptr, maxLen);
    if (r != 0) PedLog("ERR: %s[iPedInputPin]: %d", who, r);
    return r;
}

// Gets a PIN, builds its clear block in the layout chosen by mode, and encrypts it under PIN key
// keyIdx. Modes 16 and 20 use an AES key and write 16 bytes; the other modes use a TDES key and
// write 8 bytes, with the rest of the 16 zeroed.
extern "C" int PedGetPinBlock(uint32_t keyIdx, const char *list, const uint8_t *data, uint32_t dataLen, uint32_t mode,
                              uint32_t timeoutMs, uint8_t *block) {
    PedLog("INFO: welcome to PedGetPinBlock KeyIdx=%d, Mode=%d, TimeoutMs=%lu", keyIdx, mode,
           static_cast<unsigned long>(timeoutMs));
    PedOfflinePin slot;
    // Taken before the arguments are checked, so a refused request still uses up the offline PIN
    // and it cannot carry over into a later command.
    const bool offline = PedTakeOfflinePin(&slot) != 0;
    // Wipes the local copy of the slot on each return path below.
    struct Wipe {
        PedOfflinePin *s;
        ~Wipe() { PedWipe(s, sizeof *s); }
    } wipeSlot{&slot};
    if (timeoutMs > kMaxTimeoutMs) return ERR_PED_BAD_ARG;
    if (!(mode <= 3 || mode == 16 || mode == 20 || mode == 80)) return ERR_PED_BAD_ARG;
    if (keyIdx < 1 || keyIdx > 100) return ERR_PED_KEY_INDEX;
    // Mode 80 is the one mode that permits lengths up to 16; the limit handed to PedCollectPin
    // further down has to agree with this.
    if (!s_IsValidExpPinLen(list, mode == 80)) return ERR_PED_BAD_ARG;
    int r = iPedCheckPinInputInterval(0);
    if (r != 0) {
        PedLog("ERR: PedGetPinBlock [iPedCheckPinInputInterval] iRet = %d", r);
        return r;
    }
    const bool aes = mode == 16 || mode == 20;
    Rec k;
    if (aes) {
        r = iReadAesKey(TYPE_AES_TPK, &k, static_cast<int>(keyIdx - 1));
        if (r == 0 && k.ucKeyType != TYPE_AES_TPK) {
            PedLog("ERR: PedGetPinBlock pstAesKey->ucValid = %02x", k.ucKeyType);
            r = ERR_PED_KEY_TYPE_ERR;
        }
        // Maps an empty AES record to the same error read_tpk gives for an empty TDES record.
        if (r == ERR_PED_KEY_EMPTY) r = ERR_PED_KEY_TYPE_ERR;
    } else {
        r = read_tpk(keyIdx, &k);
    }
    if (r != 0) return r;
    // Holds the clear PIN, the account text and the clear block together, so that one destructor
    // wipes them on success and on failure.
    struct Work {
        char pin[20] = {};
        char account[1025] = {};
        uint8_t buf[40] = {};
        ~Work() { PedWipe(this, sizeof *this); }
    } w;
    // The text is cut at 1024 bytes and the buffer is one byte longer and zeroed, so the account
    // string stays terminated.
    if (data && dataLen) memcpy(w.account, data, dataLen > 1024 ? 1024 : dataLen);
    r = PedCollectPin(offline, &slot, list, timeoutMs, mode == 80 ? 16 : 12, w.pin, "PedGetPinBlock");
    if (r != 0) return r;
    const int pinLen = static_cast<int>(strlen(w.pin));
    memset(block, 0, 16);
    if (mode == 80) {
        // An empty PIN skips encryption here, so the block stays zero and the result is
        // ERR_PED_PIN_EMPTY.
        if (pinLen > 0) {
            s_PackPinPadF(pinLen, w.pin, w.buf);
            r = iTdes(w.buf, block, 8, k.aucKey, k.ucKeyLen, 1);
        }
    } else if (mode == 20) {
        // Puts two 16-byte fields into buf. The first is encrypted, the result is XORed with the
        // second, and the sum is encrypted again under the same key.
        r = iMakeIso4PinFields(w.account, w.pin, w.buf);
        if (r == 0) {
            uint8_t t[16];
            s_AesBlockCached(w.buf, t, k.aucKey, k.ucKeyLen, 1);
            for (int i = 0; i < 16; ++i) t[i] ^= w.buf[16 + i];
            s_AesBlockCached(t, block, k.aucKey, k.ucKeyLen, 1);
            PedWipe(t, sizeof t);
        }
    } else {
        // iMakePlainPin takes the digits from buf and leaves the clear block in the same place, so
        // the PIN is copied there first.
        memcpy(w.buf, w.pin, sizeof w.pin);
        r = iMakePlainPin(w.account, mode == 16 ? 1 : static_cast<int>(mode), pinLen, w.buf);
        if (r == 0 && mode == 16) {
            // The clear block is 8 bytes and AES needs 16, so eight bytes of value 8 fill the
            // rest, as in PKCS#7 padding.
            memset(w.buf + 8, 0x08, 8);
            s_AesBlockCached(w.buf, block, k.aucKey, k.ucKeyLen, 1);
        } else if (r == 0) {
            r = iTdes(w.buf, block, 8, k.aucKey, k.ucKeyLen, 1);
        }
    }
    if (r != 0) {
        // A failed command must not hand back a partly written block.
        memset(block, 0, 16);
        return r;
    }
    // Outside mode 80 an empty PIN still gets a block built and encrypted, so the caller receives
    // that block along with this error.
    return pinLen == 0 ? ERR_PED_PIN_EMPTY : 0;
}

// Returns the PIN length, 4 to 12, as a positive value on success, not 0. A format 1 block that
// decrypts to 0x14 as its first byte has control nibble 1 and length 4, so the result is 4.
extern "C" int PedGetPinFromBlock(uint32_t tpkIdx, const uint8_t *data, uint32_t dataLen, uint32_t format,
                                  const uint8_t *block8) {
    if (format > 2 || !block8) return ERR_PED_BAD_ARG;
    if (tpkIdx < 1 || tpkIdx > 100) return ERR_PED_KEY_INDEX;
    Rec k;
    int r = read_tpk(tpkIdx, &k);
    if (r != 0) return r;
    struct Work {
        char account[1025] = {};
        uint8_t clear[8] = {};
        ~Work() { PedWipe(this, sizeof *this); }
    } w;
    if (data && dataLen) memcpy(w.account, data, dataLen > 1024 ? 1024 : dataLen);
    r = iTdes(block8, w.clear, 8, k.aucKey, k.ucKeyLen, 0);
    if (r != 0) return r;
    int pinLen = 0;
    r = iParsePlainPinBlock(static_cast<int>(format), w.account, w.clear, &pinLen);
    if (r != 0) return r;
    // The answer is the control and length nibbles only: the account text is XORed into the digit
    // nibbles alone, so a check of the digits or the fill would tell them to a caller who varies it.
    static const uint8_t kControl[3] = {0, 1, 3};
    const int len = nibble(w.clear, 1);
    if (nibble(w.clear, 0) != kControl[format] || len < 4 || len > 12) return ERR_PED_BAD_ARG;
    return len;
}

namespace {

// The WFS PIN buffer: command 62 fills it, command 63 consumes it; the check thread wipes a PIN
// that waited longer than kWfsPinLifeMs.
constexpr uint32_t kWfsPinLifeMs = 60000;
std::mutex g_wfs_mu;
struct WfsPin {
    char digits[33] = {};
    int len = 0;
    uint32_t tick = 0;  // 10-ms ticks at entry
} g_wfs;

// The caller holds g_wfs_mu. The wipe takes len back to 0, which the code below reads as no PIN
// being stored.
void wfs_wipe_locked() { PedWipe(&g_wfs, sizeof g_wfs); }

// The caller holds g_wfs_mu. Unsigned subtraction keeps the elapsed time right when the tick
// counter wraps. A PIN stored at tick 1000 expires at tick 7000, since 6000 ticks times 10 is
// 60000 ms.
bool wfs_expired_locked() {
    return g_wfs.len > 0 && static_cast<uint32_t>(PedTickNow() - g_wfs.tick) * 10u >= kWfsPinLifeMs;
}

}  // namespace

extern "C" void PedWfsPinExpire(void) {
    std::lock_guard<std::mutex> l(g_wfs_mu);
    if (wfs_expired_locked()) wfs_wipe_locked();
}

// Takes a PIN at the keypad and keeps it inside the daemon for PedMakePinBlockWFS; the caller
// learns only the result code. Once the checks have passed, an earlier stored PIN is lost even if
// the new entry fails.
extern "C" int PedGetPinWFS(const char *list, uint32_t mode, uint32_t timeoutMs) {
    if (mode > 1 || !list) return ERR_PED_BAD_ARG;
    if (timeoutMs > kMaxTimeoutMs || !s_IsValidExpPinLen(list, 0)) return ERR_PED_BAD_ARG;
    int r = iPedCheckPinInputInterval(0);
    if (r != 0) {
        PedLog("ERR: PedGetPinWFS [iPedCheckPinInputInterval] iRet = %d", r);
        return r;
    }
    {
        // The lock covers just the wipe. Entry can last five minutes, and holding the lock that
        // long would block the check thread and command 63.
        std::lock_guard<std::mutex> l(g_wfs_mu);
        wfs_wipe_locked();
    }
    char pin[33] = {};
    PedSetWfsPinMode(static_cast<int32_t>(mode));
    r = iPedInputPin(list, pin, timeoutMs == 0 ? kDefaultTimeoutMs : timeoutMs, nullptr, 12);
    // Reset whatever the entry returned, so the mode does not affect the next PIN command.
    PedSetWfsPinMode(0);
    const int len = static_cast<int>(strlen(pin));
    if (r == 0 && len == 0) r = ERR_PED_PIN_EMPTY;
    std::lock_guard<std::mutex> l(g_wfs_mu);
    if (r == 0) {
        memcpy(g_wfs.digits, pin, sizeof pin);
        g_wfs.len = len;
        g_wfs.tick = PedTickNow();
    } else {
        wfs_wipe_locked();
    }
    PedWipe(pin, sizeof pin);
    return r;
}

// Turns the stored PIN into an encrypted block, with SM4 and 16 bytes for mode 48, or TDES and 8
// bytes for modes 0 to 3. Bad arguments or an unreadable key return before the wipe, so the PIN
// can be tried again until it expires.
extern "C" int PedMakePinBlockWFS(uint32_t tpkIdx, uint32_t encIdx, const uint8_t *data, uint32_t dataLen,
                                  uint32_t mode, uint8_t *out) {
    PedLog("Welcome to fun:%s, TpkIdx=%d, EncIdx=%d", "PedMakePinBlockWFS", tpkIdx, encIdx);
    memset(out, 0, 16);
    if (!(mode <= 3 || mode == 48)) return ERR_PED_BAD_ARG;
    if (tpkIdx < 1 || tpkIdx > 100 || encIdx < 1 || encIdx > 100) return ERR_PED_KEY_INDEX;
    // Held to the end, so the PIN can neither expire nor be replaced while the block is being
    // built.
    std::lock_guard<std::mutex> l(g_wfs_mu);
    // Expiry is tested here as well, so a late run of the check thread does not lengthen the PIN's
    // life.
    if (wfs_expired_locked()) wfs_wipe_locked();
    if (g_wfs.len == 0) return ERR_PED_PIN_EMPTY;
    Rec k;
    int r;
    if (mode == 48) {
        r = iReadSM4Key(51, static_cast<int>(tpkIdx - 1), &k);
        if (r != 0) PedLog("ERR: PedMakePinBlockWFS [iReadSM4Key] iRet = %d", r);
        if (r == 0 && k.ucKeyType != 51) r = ERR_PED_KEY_TYPE_ERR;
    } else {
        r = read_tpk(tpkIdx, &k);
        if (r != 0) PedLog("ERR: PedMakePinBlockWFS [iReadMkskKey] iRet = %d", r);
    }
    if (r != 0) return r == ERR_PED_KEY_EMPTY ? ERR_PED_KEY_TYPE_ERR : r;
    struct Work {
        char account[1025] = {};
        uint8_t buf[40] = {};
        ~Work() { PedWipe(this, sizeof *this); }
    } w;
    if (data && dataLen) memcpy(w.account, data, dataLen > 1024 ? 1024 : dataLen);
    if (mode == 48) {
        r = iMakePinBlock128(w.account, g_wfs.len, g_wfs.digits, w.buf);
        if (r == 0) r = SM4(w.buf, 16, nullptr, k.aucKey, out, 1);
    } else {
        memcpy(w.buf, g_wfs.digits, static_cast<size_t>(g_wfs.len));
        r = iMakePlainPin(w.account, static_cast<int>(mode), g_wfs.len, w.buf);
        if (r == 0) r = iTdes(w.buf, out, 8, k.aucKey, k.ucKeyLen, 1);
    }
    // Once a block has been attempted the PIN is gone, whether or not the attempt worked; another
    // block needs a new entry.
    wfs_wipe_locked();
    if (r != 0) memset(out, 0, 16);
    return r;
}

// Asks for a 4-digit PIN and combines it with a 4-digit number from data into a TDES block. It
// does not touch the offline slot, so the PIN comes from the keypad.
extern "C" int PedGetPinBlockJIS(uint32_t tpkIdx, const char *list, const uint8_t *data, uint32_t dataLen,
                                 uint32_t mode, uint32_t timeoutMs, uint8_t *block) {
    memset(block, 0, 8);
    if (timeoutMs > kMaxTimeoutMs || mode != 0) return ERR_PED_BAD_ARG;
    if (tpkIdx < 1 || tpkIdx > 100) return ERR_PED_KEY_INDEX;
    if (!s_IsValidExpPinLen(list, 0)) return ERR_PED_BAD_ARG;
    // Together with the list check above this leaves length 4 as the sole choice: "4" and "4,4"
    // pass, while "0,4" and "4,6" are refused.
    for (const char *p = list; *p; ++p)
        if (*p != '4' && *p != ',') return ERR_PED_BAD_ARG;
    if (!data || dataLen < 4) return ERR_PED_BAD_ARG;
    // Only the first four bytes are checked and used; longer data is accepted and the rest
    // ignored.
    for (int i = 0; i < 4; ++i)
        if (data[i] < '0' || data[i] > '9') return ERR_PED_BAD_ARG;
    int r = iPedCheckPinInputInterval(0);
    if (r != 0) {
        PedLog("ERR: PedGetPinBlockJIS [iPedCheckPinInputInterval] iRet = %d", r);
        return r;
    }
    Rec k;
    r = read_tpk(tpkIdx, &k);
    if (r != 0) return r;
    struct Work {
        char pin[20] = {};
        char number[5] = {};
        uint8_t buf[16] = {};
        ~Work() { PedWipe(this, sizeof *this); }
    } w;
    memcpy(w.number, data, 4);
    r = iPedInputPin(list, w.pin, timeoutMs == 0 ? kDefaultTimeoutMs : timeoutMs, nullptr, 12);
    if (r != 0) {
        PedLog("ERR: PedGetPinBlockJIS[iPedInputPin]: %d", r);
        return r;
    }
    const int pinLen = static_cast<int>(strlen(w.pin));
    r = iMakeJisPinBlock(w.number, pinLen, w.pin, w.buf);
    if (r == 0) r = iTdes(w.buf, block, 8, k.aucKey, k.ucKeyLen, 1);
    if (r != 0) {
        memset(block, 0, 8);
        return r;
    }
    return pinLen == 0 ? ERR_PED_PIN_EMPTY : 0;
}

// Like PedGetPinBlock, but the key is a DUKPT work key of the given group, and ksn10 goes to the
// key call as its output. Modes 32 to 35 stand for the plain layouts 0 to 3, so 33 builds layout
// 1.
extern "C" int PedGetPinDukpt(uint32_t group, const char *list, const uint8_t *data, uint32_t dataLen, uint32_t mode,
                              uint32_t timeoutMs, uint8_t *block8, uint8_t *ksn10) {
    PedOfflinePin slot;
    const bool offline = PedTakeOfflinePin(&slot) != 0;
    struct Wipe {
        PedOfflinePin *s;
        ~Wipe() { PedWipe(s, sizeof *s); }
    } wipeSlot{&slot};
    if (group < 1 || group > PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (timeoutMs > kMaxTimeoutMs || mode < 32 || mode > 35) return ERR_PED_BAD_ARG;
    if (!s_IsValidExpPinLen(list, 0)) return ERR_PED_BAD_ARG;
    int r = iPedCheckPinInputInterval(1);
    if (r != 0) return r;
    struct Work {
        uint8_t key[24] = {};
        int keyLen = 0;
        char pin[20] = {};
        char account[1025] = {};
        uint8_t buf[24] = {};
        ~Work() { PedWipe(this, sizeof *this); }
    } w;
    {
        // The DUKPT lock is dropped once the key is in hand, so other DUKPT work need not wait for
        // the PIN entry.
        std::lock_guard<std::recursive_mutex> l(PedDukptMutex());
        r = iDukptGetWorkKey(static_cast<int>(group - 1), DUKPT_KEY_PIN, &w.keyLen, w.key, ksn10);
    }
    if (r != 0) {
        PedLog("ERR: PedGetPinDukpt[iDukptGetWorkKey]: %d", r);
        return r;
    }
    if (data && dataLen) memcpy(w.account, data, dataLen > 1024 ? 1024 : dataLen);
    r = PedCollectPin(offline, &slot, list, timeoutMs, 12, w.pin, "PedGetPinDukpt");
    if (r != 0) return r;
    const int pinLen = static_cast<int>(strlen(w.pin));
    // Unlike PedGetPinBlock, an empty PIN stops here and block8 is not written.
    if (pinLen == 0) return ERR_PED_PIN_EMPTY;
    memcpy(w.buf, w.pin, sizeof w.pin);
    r = iMakePlainPin(w.account, static_cast<int>(mode - 32), pinLen, w.buf);
    if (r != 0) return r;
    // An 8-byte work key goes through iDesXorEncrypt, which works in place, hence the copy into
    // block8 first. Longer keys use TDES.
    if (w.keyLen == 8) {
        memcpy(block8, w.buf, 8);
        return iDesXorEncrypt(block8, w.key);
    }
    return iTdes(w.buf, block8, 8, w.key, w.keyLen, 1);
}

// Re-encrypts a PIN block under the key at the index in byte 3 of the record, optionally loading
// that record as the new key in between, and optionally binding the PIN to a new account number.
extern "C" int PedPinBlockConvert(uint32_t load, const uint8_t *rec184, const uint8_t *pan, uint32_t panLen,
                                  const uint8_t *block8, uint32_t format, uint8_t *out) {
    if (format != 0 && format != 3) return ERR_PED_BAD_ARG;
    const uint32_t idx = rec184[3];
    if (idx < 1 || idx > 100) return ERR_PED_DST_INDEX;
    Rec k;
    int r = read_tpk(idx, &k);
    if (r != 0) return r;
    struct Work {
        uint8_t clear[8] = {};
        uint8_t fresh[24] = {};
        char oldPan[17] = {};
        char newPan[17] = {};
        char pin[20] = {};
        ~Work() { PedWipe(this, sizeof *this); }
    } w;
    // Has to come before the load: the incoming block is under the key stored now, which the load
    // may replace.
    r = iTdes(block8, w.clear, 8, k.aucKey, k.ucKeyLen, 0);
    if (r != 0) return r;
    if (load != 0) {
        if (rec184[11] != TYPE_TPK) return ERR_PED_KEY_TYPE_ERR;
        r = PedWriteKey(rec184, 184);
        if (r != 0) return r;
        // Read again so that the encryption at the end uses the key just loaded and not the
        // earlier one.
        r = read_tpk(idx, &k);
        if (r != 0) return r;
    }
    // With no account data the clear block is kept as it is and only the key changes.
    if (panLen == 0) {
        memcpy(w.fresh, w.clear, 8);
    } else if (format == 0) {
        // pan holds two 16-character numbers, the old one first. The old number opens the block
        // and the new one builds its replacement.
        if (panLen < 32) return ERR_PED_BAD_ARG;
        memcpy(w.oldPan, pan, 16);
        memcpy(w.newPan, pan + 16, 16);
        int pinLen = 0;
        r = iParsePlainPinBlock(0, w.oldPan, w.clear, &pinLen);
        if (r != 0) return r;
        // Checks digits and F fill after the old account has been taken out, so a wrong old number
        // is normally caught here and not turned into a new block.
        pinLen = well_formed(0, w.clear, false);
        if (pinLen < 0) return ERR_PED_BAD_ARG;
        for (int i = 0; i < pinLen; ++i) w.pin[i] = static_cast<char>('0' + nibble(w.clear, 2 + i));
        memcpy(w.fresh, w.pin, sizeof w.pin);
        r = iMakePlainPin(w.newPan, 0, pinLen, w.fresh);
    } else {
        if (panLen < 6) return ERR_PED_BAD_ARG;
        static const char kHex[] = "0123456789ABCDEF";
        // Takes the last three clear bytes as six hexadecimal characters: 0x12 0x3A 0xBC gives
        // "123ABC". These serve as the six PIN characters of the new block.
        for (int i = 0; i < 6; ++i) w.pin[i] = kHex[nibble(w.clear + 5, i)];
        memcpy(w.newPan, pan, 6);
        memcpy(w.fresh, w.pin, sizeof w.pin);
        r = iMakePlainPin(w.newPan, 2, 6, w.fresh);
    }
    if (r != 0) return r;
    return iTdes(w.fresh, out, 8, k.aucKey, k.ucKeyLen, 1);
}
