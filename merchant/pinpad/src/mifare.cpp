// The stored-value card: value and counter kept twice in MIFARE Classic value blocks, its key,
// status check and X-code from the SAM behind the SAM seam.
#include <stdio.h>
#include <string.h>

#include <stdint.h>

#include "mdevice/vqnotify.h"
#include "mdevice/vqpicc.h"
#include "mdevice/vqtime.h"
#include "charge/clcard.h"
#include "mpinpad/cless.h"
#include "mui/cardtrack.h"
#include "samreq.h"

uint8_t xcAmount[5];

namespace {

const uint8_t kNoKey[10] = {};
const uint8_t kSamInsKey[4] = {0x80, 0x01, 0x00, 0x00};
const uint8_t kSamInsStatus[4] = {0x80, 0x02, 0x00, 0x00};
const uint8_t kSamInsXCode[4] = {0x80, 0x03, 0x00, 0x00};

// The key slot of the key type ('a' A, 'b' B); any other type an all-zero key.
const uint8_t *chosen_key(char key_type) {
    if (!MifareConfig) return kNoKey;
    if (key_type == 'a') return MifareConfig->keyA;
    if (key_type == 'b') return MifareConfig->keyB;
    return kNoKey;
}

const uint8_t *uid() { return CL_Serial + 1; }

// The four steps on one value block: authenticate, read, apply, read back.
int change_value(char op, char key_type, const uint8_t *key, uint8_t block, const uint8_t *value) {
    uint8_t data[16];
    int r = VqM1Authority(static_cast<uint8_t>(key_type), block, key, uid());
    if (r == 0) r = VqM1ReadBlock(block, data);
    if (r == 0) r = VqM1Operate(static_cast<uint8_t>(op), block, value, block);
    if (r == 0) r = VqM1ReadBlock(block, data);
    return r;
}

void put_le32(uint8_t *out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

int Mifare_GetKey(void) {
    if (!MifareConfig) return 255;
    memset(MifareConfig->keyA, 0, sizeof MifareConfig->keyA);
    memset(MifareConfig->keyB, 0, sizeof MifareConfig->keyB);
    uint8_t data[8];
    memcpy(data, uid(), 4);
    uint8_t now[6];
    VqGetTime(now);
    data[4] = SamBcdByte(now[0]);
    data[5] = SamBcdByte(now[1]);
    data[6] = SamBcdByte(now[2]);
    data[7] = 0;
    ApduResponse answer;
    int r = SamSend(kSamInsKey, data, 8, 6, &answer);
    if (r != 0) return r;
    size_t n = answer.LenOut < sizeof MifareConfig->keyA ? answer.LenOut : sizeof MifareConfig->keyA;
    memcpy(MifareConfig->keyA, answer.DataOut, n);
    memcpy(MifareConfig->keyB, answer.DataOut, n);
    return 0;
}

int Mifare_CheckStatus(const uint8_t *status_block) {
    ApduResponse answer;
    return SamSend(kSamInsStatus, status_block, 10, 1, &answer) & 0xFF;
}

int Mifare_Credit(const char *amount, char op, char key_type) {
    const uint8_t *key = chosen_key(key_type);
    // The card counts in tens: the text without its last character, refused when the card's
    // signed 32-bit value cannot hold it.
    size_t len = amount ? strlen(amount) : 0;
    int64_t value = 0;
    for (size_t i = 0; i + 1 < len; ++i) {
        value = value * 10 + (static_cast<unsigned char>(amount[i]) & 0x0F);
        if (value > INT32_MAX) return 1;
    }
    uint8_t v[4];
    put_le32(v, static_cast<uint32_t>(value));
    memcpy(xcAmount, v, 4);
    xcAmount[4] = 0;
    if (!MifareConfig) return 1;
    int r = change_value(op, key_type, key, MifareConfig->valueBlock, v);
    if (r == 0) r = change_value(op, key_type, key, MifareConfig->valueBackup, v);
    return r;
}

int Mifare_Counter(char op, char key_type, uint8_t *out) {
    if (!MifareConfig) return 1;
    const uint8_t *key = chosen_key(key_type);
    const uint8_t *step = MifareConfig->counterStep;
    const uint8_t k = static_cast<uint8_t>(key_type), o = static_cast<uint8_t>(op);
    uint8_t first = MifareConfig->counterBlock, backup = MifareConfig->counterBackup;
    int r = VqM1Authority(k, first, key, uid());
    if (r == 0) r = VqM1Operate(o, first, step, first);
    if (r == 0) r = VqM1Authority(k, backup, key, uid());
    if (r == 0) r = VqM1Operate(o, backup, step, backup);
    uint8_t data[16];
    if (r == 0) r = VqM1ReadBlock(backup, data);
    if (r == 0 && out) {
        memcpy(out, data, 4);
        out[4] = 0;
    }
    return r;
}

int Mifare_Get_XCode(const uint8_t *counter, uint8_t *out) {
    uint8_t data[8] = {};
    if (counter) memcpy(data, counter, 2);
    memcpy(data + 2, xcAmount, 2);
    if (MifareConfig) memcpy(data + 4, MifareConfig->xcodeBytes, 2);
    uint8_t now[6];
    VqGetTime(now);
    data[6] = SamBcdByte(now[3]);
    data[7] = SamBcdByte(now[4]);
    ApduResponse answer;
    memset(&answer, 0, sizeof answer);
    int r = SamSend(kSamInsXCode, data, 8, 8, &answer);
    if (out) {
        if (r == 0) memcpy(out, answer.DataOut, 8);
        else memset(out, 0, 8);
        out[8] = 0;
    }
    return r;
}

namespace {
// A block in the card's value-block format: the value, its inverse and the value again (bytes 0-3,
// 4-7, 8-11), then the address byte, its inverse, the address and its inverse. A block whose
// copies disagree holds no value to trust.
bool value_block(const uint8_t *b) {
    for (int i = 0; i < 4; ++i)
        if (b[4 + i] != static_cast<uint8_t>(~b[i]) || b[8 + i] != b[i]) return false;
    return b[14] == b[12] && b[13] == static_cast<uint8_t>(~b[12]) && b[15] == b[13];
}
}  // namespace

int Mifare_EventCheck_Value(char key_type) {
    bool good = MifareConfig && Mifare_GetKey() == 0;
    uint8_t block[16];
    const uint8_t k = static_cast<uint8_t>(key_type);
    if (good) {
        const uint8_t *key = MifareConfig->keyA;
        good = VqM1Authority(k, MifareConfig->statusBlock, key, uid()) == 0 &&
               VqM1ReadBlock(MifareConfig->statusBlock, block) == 0 && Mifare_CheckStatus(block) == 0 &&
               VqM1Authority(k, MifareConfig->valueBlock, key, uid()) == 0 &&
               VqM1ReadBlock(MifareConfig->valueBlock, block) == 0 && value_block(block);
    }
    if (good) {
        uint32_t value = static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
                         static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
        // The text with its "0" must fit the 10-byte balance text.
        char text[16];
        int n = snprintf(text, sizeof text, "%lu0", static_cast<unsigned long>(value));
        good = n > 0 && static_cast<size_t>(n) < sizeof Cl_CardAmount;
        if (good) memcpy(Cl_CardAmount, text, static_cast<size_t>(n) + 1);
    }
    if (!good) {
        VqPiccLight(4, 0);
        VqPiccLight(8, 1);
        return 1;
    }
    return 0;
}

int Mifare_CheckSerial(const uint8_t *serial) {
    if (!serial) return 1;
    size_t n = serial[0];
    if (n != CL_Serial[0] || n + 1 > sizeof CL_Serial) return 1;
    return memcmp(serial + 1, CL_Serial + 1, n) == 0 ? 0 : 1;
}
