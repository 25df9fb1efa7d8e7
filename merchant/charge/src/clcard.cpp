// The stored-value card's write after an approved charge (see charge/clcard.h).
#include "charge/clcard.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mcore/language.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqpicc.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtime.h"
#include "mui/msgbox.h"

char Cl_CardAmount[10];
char Cl_NewChargeAmount[10];

namespace {

const uint8_t kBlock = 28;
const uint8_t kKeyCancel = 27;
const uint16_t kPollMs = 20;
const long kMostBalance = 99999;

// "Bring the card closer" / "کارت را نزديک کنيد" under "Attention" / "توجه".
void bring_card_box() {
    if (_TerminalLanguage.load() == 0)
        MSG_Generator(nullptr, "\x98\xc7\xd1\xca \xd1\xc7 \xe4\xd2\xcf\xed\x98 \x98\xe4\xed\xcf", nullptr,
                      "\xca\xe6\xcc\xe5", nullptr, 2);
    else
        MSG_Generator(nullptr, "Bring the card closer", nullptr, "Attention", nullptr, 2);
}

long bcd_balance(const uint8_t *b) {
    long v = 0;
    for (int i = 0; i < 3; ++i) v = v * 100 + (b[i] >> 4) * 10 + (b[i] & 0x0F);
    return v;
}

void put_bcd(uint8_t *out, const char *digits6) {
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<uint8_t>((digits6[2 * i] - '0') << 4 | (digits6[2 * i + 1] - '0'));
}

uint8_t write_card(const char *amount, const uint8_t *serial) {
    uint8_t block[300];
    memset(Cl_CardAmount, 0, sizeof Cl_CardAmount);
    memset(Cl_NewChargeAmount, 0, sizeof Cl_NewChargeAmount);
    memset(block, 0, sizeof block);
    const uint8_t *keyA = MifareConfig ? MifareConfig->keyA : nullptr;
    const uint8_t *keyB = MifareConfig ? MifareConfig->keyB : nullptr;
    if (!keyA || VqM1Authority('a', kBlock, keyA, serial) != 0) return 1;
    if (VqM1Authority('b', kBlock, keyB, serial) != 0) return 1;
    if (VqM1ReadBlock(kBlock, block) != 0) return 2;
    const long balance = bcd_balance(block);
    char text[24];
    if (balance > 0) {
        snprintf(text, sizeof text, "%ld", balance);
        memcpy(Cl_CardAmount, text, 7);
    }
    const long add = strtol(amount ? amount : "", nullptr, 10);
    if (add < 0 || add > kMostBalance || balance + add > kMostBalance) return 3;
    snprintf(text, sizeof text, "%06ld", balance + add);
    memcpy(Cl_NewChargeAmount, text, 7);
    put_bcd(block, Cl_NewChargeAmount);
    put_bcd(block + 6, Cl_NewChargeAmount);
    unsigned char now[6];
    VqGetTime(now);
    memcpy(block + 10, now + 1, 4);
    return VqM1WriteBlock(kBlock, block) == 0 ? 0 : 4;
}

}  // namespace

uint8_t fnCLCharge_ChargeCard(const char *amount) {
    VqPiccOpen();
    bring_card_box();
    uint8_t type = 0, serial[12];
    for (;;) {
        if (Vqkbhit() == 0 && Vqgetkey() == kKeyCancel) return 255;
        memset(serial, 0, sizeof serial);
        if (VqPiccDetect('m', &type, serial, nullptr, nullptr) == 0) break;
        VqDelayMs(kPollMs);
    }
    const uint8_t result = write_card(amount, serial + 1);
    VqPiccOpen();
    return result;
}
