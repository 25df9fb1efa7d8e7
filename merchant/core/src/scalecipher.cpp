// The weighing scale's amount cipher (see core/scalecipher.h). Every step is single DES through
// Vqdes: enciphering E(K1) D(K2) E(K1), deciphering D(K1) E(K2) D(K1).
#include "core/scalecipher.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "device/appkeys.h"
#include "device/vqdes.h"
#include "host/des.h"
#include "host/hostcrypto.h"
#include "mcore/textops.h"

namespace {

// Builds a 16-byte key from terminal, serial and message text, then uses it to turn an amount into
// one 8-byte block and back. Both amount functions pad or strip leading zeros around the shared
// ede step, so the two ends must derive the key from the same three inputs. Rejected input gives
// -1 before anything is written to the caller's buffer.
bool all_digits(const char *s) {
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// The middle step runs the opposite way with the second key half, so the same function deciphers
// when enc is 0.
void ede(const unsigned char in[8], unsigned char out[8], const unsigned char *key, int enc) {
    unsigned char a[8], b[8];
    Vqdes(in, a, key, enc, 8);
    Vqdes(a, b, key + 8, !enc, 8);
    Vqdes(b, out, key, enc, 8);
    des_wipe(a, sizeof a);
    des_wipe(b, sizeof b);
}

}  // namespace

extern "C" int Radin_GenerateKey(const char *terminalId, const char *serial, const char *message, unsigned char *key) {
    if (!terminalId || !serial || !message || !key || !*terminalId || !*serial || strlen(message) <= 13) return -1;
    char text[33];
    PadLeft(terminalId, text, '0', 8);
    std::string digits;
    // Digits are taken from the end of the serial, then cut or zero-filled to eight: A12B34 gives
    // 4321, then 43210000.
    for (size_t i = strlen(serial); i-- > 0;)
        if (serial[i] >= '0' && serial[i] <= '9') digits += serial[i];
    digits.resize(8, '0');
    memcpy(text + 8, digits.data(), 8);
    memcpy(text + 16, message, 14);
    snprintf(text + 30, 3, "%02u", static_cast<unsigned>(AppKeys_Const(AC_SCALE_FILLER) % 100));
    str2bcd(text, key, 32, 0, 0);
    des_wipe(text, sizeof text);
    return 0;
}

extern "C" int Radin_DecryptAmount(const char *cipherHex, int length, const unsigned char *key, char *amount) {
    if (!cipherHex || !key || !amount || length != 16 || strnlen(cipherHex, 17) != 16) return -1;
    for (int i = 0; i < 16; ++i)
        if (!strchr("0123456789abcdefABCDEF", cipherHex[i]) || !cipherHex[i]) return -1;
    unsigned char block[8], clear[8];
    str2bcd(cipherHex, block, 16, 0, 0);
    ede(block, clear, key, 0);
    char hex[17];
    bcd2str2(clear, hex, 8);
    hex[16] = '\0';
    char digits[17];
    RemovePadLeft(hex, digits, '0');
    des_wipe(clear, sizeof clear);
    // A wrong key usually leaves hex letters in the block, which fails here.
    if (!*digits || !all_digits(digits)) return -1;
    strcpy(amount, digits);
    return 0;
}

extern "C" int Radin_EncryptAmount(const char *amount, const unsigned char *key, unsigned char *out) {
    if (!amount || !key || !out || !*amount || strlen(amount) > 16 || !all_digits(amount)) return -1;
    char padded[17];
    PadLeft(amount, padded, '0', 16);
    unsigned char block[8];
    // 1500 becomes 0000000000001500, packed two digits per byte into eight bytes.
    str2bcd(padded, block, 16, 0, 0);
    ede(block, out, key, 1);
    des_wipe(block, sizeof block);
    return 0;
}
