// The SAM card scheme: the SAM proves itself and the terminal with single DES, judges the card,
// and computes the card's new blocks, which the terminal writes back. Also the SAM seam.
#include <stdio.h>
#include <string.h>

#include "device/appkeys.h"
#include "device/vqdes.h"
#include "mcore/datetext.h"
#include "mcore/language.h"
#include "mcore/services.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqpicc.h"
#include "mdevice/vqsys.h"
#include "mpinpad/cless.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "samreq.h"

// SAM traffic in this scheme goes through these three pointers, so another transport can be put in
// their place. A null pointer is tolerated: a null detect counts as no SAM, a null exchange gives
// 255 and a null close is skipped.
SamTransport g_SamTransport = {VqIccDetect, VqIccIsoCommand, VqIccClose};
void SamTransportReset(void) { g_SamTransport = SamTransport{VqIccDetect, VqIccIsoCommand, VqIccClose}; }

int SamSend(const uint8_t *header, const uint8_t *data, uint16_t lc, uint16_t le, ApduResponse *answer) {
    ApduCommand req;
    memset(&req, 0, sizeof req);
    memcpy(req.Command, header, 4);
    // Both the length sent and the copy follow the cut value. With a null data pointer the lc
    // bytes go out as zeros.
    if (lc > sizeof req.DataIn) lc = sizeof req.DataIn;
    req.Lc = lc;
    if (lc && data) memcpy(req.DataIn, data, lc);
    req.Le = le;
    // With the answer cleared first, a failed exchange cannot leave an earlier 90 00 to be taken
    // for success.
    memset(answer, 0, sizeof *answer);
    if (!g_SamTransport.exchange) return 255;
    int r = g_SamTransport.exchange(&req, answer);
    // Keeps LenOut within DataOut, so callers may use it as a bound.
    if (answer->LenOut > sizeof answer->DataOut) answer->LenOut = sizeof answer->DataOut;
    return r;
}

static JgCardConfig g_jgRecord;
JgCardConfig *JG_MifareConfig = nullptr;
uint8_t CL_Serial_JG[5];

namespace {

// The ISO 7816 SELECT by name, which must succeed before the SAM gets the five class 80 commands
// below.
const uint8_t kSelect[4] = {0x00, 0xA4, 0x04, 0x00};
const uint8_t kSamAid[8] = {0xF2, 0xD0, 0x80, 0xDA, 0xA1, 0xA0, 0x00, 0x01};
const uint8_t kInsRandom[4] = {0x80, 0x01, 0x00, 0x00};
const uint8_t kInsMutual[4] = {0x80, 0x02, 0x00, 0x00};
const uint8_t kInsCard[4] = {0x80, 0x03, 0x00, 0x00};
const uint8_t kInsCredit[4] = {0x80, 0x04, 0x00, 0x00};
const uint8_t kInsBalance[4] = {0x80, 0x05, 0x00, 0x00};
const uint8_t kKeyEsc = 27;
// The boxes in Persian (Windows-1256): "لطفا کارت را بر روي", "دستگاه قرار دهيد...",
// "ثبت اطلاعات بر روي ", "کارت..." under "توجه".
const char kFaPlace1[] = "\xe1\xd8\xdd\xc7 \x98\xc7\xd1\xca \xd1\xc7 \xc8\xd1 \xd1\xe6\xed";
const char kFaPlace2[] = "\xcf\xd3\xca\x90\xc7\xe5 \xde\xd1\xc7\xd1 \xcf\xe5\xed\xcf...";
const char kFaSaving1[] = "\xcb\xc8\xca \xc7\xd8\xe1\xc7\xda\xc7\xca \xc8\xd1 \xd1\xe6\xed ";
const char kFaSaving2[] = "\x98\xc7\xd1\xca...";
const char kFaAttention[] = "\xca\xe6\xcc\xe5";
const uint16_t kCardPollMs = 20;
// Used both as the length asked of the SAM for a credit and as the size of the local copy;
// JgParseWriteAnswer reads up to byte 49 of it.
const size_t kWriteAnswer = 58;

JgCardConfig &rec() {
    // The record is attached on first use, so functions here go through rec() and do not depend on
    // which is called first. A record that the pointer already names is kept.
    if (!JG_MifareConfig) JG_MifareConfig = &g_jgRecord;
    return *JG_MifareConfig;
}

bool english() { return _TerminalLanguage.load() != 0; }

// A step succeeds when the transport does and the status words are 90 00.
bool sam_ok(int r, const ApduResponse &a) { return r == 0 && a.SWA == 0x90 && a.SWB == 0x00; }

void place_card_box() {
    MSG_Generator(english() ? "Place RFCard" : kFaPlace1, english() ? "on the device" : kFaPlace2, nullptr,
                  english() ? "Attention" : kFaAttention, nullptr, 5);
}

// Waits for a MIFARE card: true with one, false after ESC. The box asking for the card is shown
// once each time the field is found empty.
bool wait_card() {
    bool asked = false;
    for (;;) {
        // A key is fetched only when one is waiting, so the loop never blocks on the keyboard.
        // Keys other than ESC are read and dropped.
        if (Vqkbhit() == 0 && Vqgetkey() == kKeyEsc) return false;
        uint8_t type = 0, serial[12] = {};
        // The type and serial found here are not kept; the later steps authenticate with the UID
        // already in the record.
        if (VqPiccDetect('m', &type, serial, nullptr, nullptr) == 0) return true;
        if (!asked) place_card_box();
        asked = true;
        VqDelayMs(kCardPollMs);
    }
}

// Blocks 1 and 20 read with key A; a block that cannot be read goes as zeros.
void read_blocks(uint8_t *block1, uint8_t *block20) {
    memset(block1, 0, 16);
    memset(block20, 0, 16);
    JgCardConfig &r = rec();
    // A MIFARE Classic key opens one sector, and blocks 1 and 20 lie in different ones, hence an
    // authentication for each. Key A must already have come from Icc_Is_JG_Card. The clearing
    // after a failure removes anything partly read.
    if (VqM1Authority('A', 1, r.keyA, r.uid) != 0 || VqM1ReadBlock(1, block1) != 0) memset(block1, 0, 16);
    if (VqM1Authority('A', 20, r.keyA, r.uid) != 0 || VqM1ReadBlock(20, block20) != 0) memset(block20, 0, 16);
}

// Waits for the card (ESC: the idle screen, false), then the head of a credit or balance request:
// UID, terminal id, the time of the request.
bool request_head(uint8_t *data, const uint8_t *tid) {
    if (!wait_card()) {
        FN_Show_App_Idle();
        return false;
    }
    // The head fills bytes 0 to 11: UID at 0, terminal id at 4, time from 6. Callers put their own
    // fields from 12 on.
    memcpy(data, rec().uid, 4);
    memcpy(data + 4, tid, 2);
    FormatTime_ToHex(data + 6);
    return true;
}

// All n bytes compared whatever the first difference.
bool same_bytes(const uint8_t *a, const uint8_t *b, size_t n) {
    uint8_t d = 0;
    for (size_t i = 0; i < n; ++i) d = static_cast<uint8_t>(d | (a[i] ^ b[i]));
    return d == 0;
}

// The decimal value of a digit text (each character's low four bits), false past 10^15.
bool text_value(const char *text, uint64_t &value) {
    value = 0;
    for (const char *p = text; p && *p; ++p) {
        // '7' (0x37) counts as 7. Characters are not checked, so the text must hold digits only;
        // null or empty text gives 0.
        value = value * 10 + (static_cast<unsigned char>(*p) & 0x0F);
        // Testing after each digit stops the value long before it could overflow 64 bits.
        if (value > 1000000000000000ull) return false;
    }
    return true;
}

}  // namespace

int SetTerminalIDForJGModule(int value, uint8_t *out) {
    if (out) {
        out[0] = 0x01;
        out[1] = 0x00;
    }
    return value;
}

int ExtractBalance(const uint8_t *balance, char *out) {
    // The card's balance is four bytes, low byte first, in units of ten: 10 27 00 00 is 10000 and
    // becomes "100000". The largest value, 42949672950, has 11 digits and with its NUL just fills
    // the 12 bytes out must have.
    uint64_t v = static_cast<uint64_t>(balance[0]) | static_cast<uint64_t>(balance[1]) << 8 |
                 static_cast<uint64_t>(balance[2]) << 16 | static_cast<uint64_t>(balance[3]) << 24;
    snprintf(out, 12, "%llu", static_cast<unsigned long long>(v * 10));
    return 255;
}

int64_t ConvertAmount(const char *amount, uint8_t *out) {
    memset(out, 0, 3);
    uint64_t value;
    // Three bytes hold at most 16777215 units, so amounts above 167772159 are refused with -1 and
    // out stays zero.
    if (!text_value(amount, value) || value / 10 > 0xFFFFFF) return -1;
    uint64_t units = value / 10;
    // The reverse of ExtractBalance's scaling: "12345" gives 1234 units (0x04D2), stored as D2 04
    // 00, while 12345 itself is returned. The last digit does not reach the SAM.
    for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(units >> (8 * i));
    return static_cast<int64_t>(value);
}

int Icc_Activate_JG_SAM(void) {
    if (g_SamTransport.close) g_SamTransport.close();
    ApduResponse a;
    int r = SamSend(kSelect, kSamAid, sizeof kSamAid, 0, &a);
    return sam_ok(r, a) ? 0 : 255;
}

int Icc_GetRandomKeyFromIcc_JG_SAM(uint8_t *out) {
    ApduResponse a;
    int r = SamSend(kInsRandom, nullptr, 0, 8, &a);
    if (!sam_ok(r, a)) return 255;
    memcpy(out, a.DataOut, 8);
    return 0;
}

int Icc_GetMACKeyFromIcc_JG_SAM(uint8_t *out) {
    JgCardConfig &c = rec();
    // Both sides prove they hold the DES key. The terminal sends its own random number with the
    // result for the SAM's, and the SAM must answer with the result for the terminal's, computed
    // here beforehand for the comparison.
    Vqdes(c.samRandom, c.samCrypt, c.desKey, 1, 8);
    Vqdes(c.termRandom, c.termCrypt, c.desKey, 1, 8);
    uint8_t data[16];
    memcpy(data, c.termRandom, 8);
    memcpy(data + 8, c.samCrypt, 8);
    ApduResponse a;
    int r = SamSend(kInsMutual, data, sizeof data, 16, &a);
    if (!sam_ok(r, a) || a.LenOut < 16 || !same_bytes(a.DataOut, c.termCrypt, 8)) return 255;
    // Icc_Initialize_JG_SAM passes samCrypt itself as out. That works because the old value has
    // already been copied into the request.
    memcpy(out, a.DataOut + 8, 8);
    return 0;
}

int Icc_Initialize_JG_SAM(const uint8_t *serial) {
    JgCardConfig &c = rec();
    memset(CL_Serial_JG, 0, sizeof CL_Serial_JG);
    // This wipes the keys and random numbers of the previous card, so it has to run before
    // Icc_Is_JG_Card, whose key A would otherwise be lost. The first byte of serial is skipped and
    // the next four are the UID.
    memset(&c, 0, sizeof c);
    if (serial) {
        memcpy(CL_Serial_JG, serial + 1, 4);
        memcpy(c.uid, serial + 1, 4);
    }
    unsigned char key[24];
    // Just a result of 8, the length of a single DES key, is accepted. The local copy is cleared
    // right after.
    if (AppKeys_Get(AK_SAM_SCHEME_DES, key) == 8) memcpy(c.desKey, key, 8);
    memset(key, 0, sizeof key);
    uint8_t random[9];
    GetRandomNumber(random, 8);
    memcpy(c.termRandom, random, 8);
    // The result names the step that failed, 1 to 4, and the order matters: the proof in step 4
    // needs the random number fetched in step 3.
    if (!g_SamTransport.detect || g_SamTransport.detect() != 0) return 1;
    if (Icc_Activate_JG_SAM() != 0) return 2;
    if (Icc_GetRandomKeyFromIcc_JG_SAM(c.samRandom) != 0) return 3;
    if (Icc_GetMACKeyFromIcc_JG_SAM(c.samCrypt) != 0) return 4;
    return 0;
}

int Icc_Is_JG_Card(const uint8_t *serial) {
    JgCardConfig &c = rec();
    if (serial) memcpy(c.uid, serial + 1, 4);
    ApduResponse a;
    int r = SamSend(kInsCard, c.uid, 4, 14, &a);
    if (!sam_ok(r, a)) return 5;
    // Key A for this UID is the first six bytes of the SAM's answer; read_blocks needs it. The
    // failure code 5 continues those of Icc_Initialize_JG_SAM.
    memcpy(c.keyA, a.DataOut, 6);
    return 0;
}

void JgParseWriteAnswer(const uint8_t *answer, JgWriteAnswer *out) {
    // The answer holds key B at 6, the new balance at 13, block 20 at 17, the second block's
    // number at 33 and its content at 34. At least 50 bytes must be readable.
    memcpy(out->keyB, answer + 6, 6);
    ExtractBalance(answer + 13, out->balance);
    memcpy(out->block20, answer + 17, 16);
    out->secondBlock = answer[33];
    memcpy(out->second, answer + 34, 16);
}

int Icc_Write_Data(const uint8_t *answer, char *out) {
    JgCardConfig &c = rec();
    JgWriteAnswer w;
    JgParseWriteAnswer(answer, &w);
    memcpy(c.keyB, w.keyB, 6);
    // The new balance is handed out before the card is written, so it counts only when the
    // function returns 255.
    memcpy(out, w.balance, strlen(w.balance) + 1);
    MSG_Generator(english() ? "saving data" : kFaSaving1, english() ? "Card on..." : kFaSaving2, nullptr,
                  english() ? "Attention" : kFaAttention, nullptr, 5);
    if (!wait_card()) {
        FN_Show_App_Idle();
        return 0;
    }
    // The chain stops at the first failure. If the second block fails, block 20 has already been
    // written, so 0 does not mean the card is unchanged.
    bool ok = VqM1Authority('b', 20, c.keyB, c.uid) == 0 && VqM1WriteBlock(20, w.block20) == 0 &&
              VqM1Authority('b', w.secondBlock, c.keyB, c.uid) == 0 && VqM1WriteBlock(w.secondBlock, w.second) == 0;
    return ok ? 255 : 0;
}

int Icc_ReadAndWrite_JG_Credit(const void *, const char *amount, char *out) {
    uint8_t units[3];
    // The amount is tested before the card is asked for, so a bad one ends with 24 and no box.
    if (ConvertAmount(amount, units) < 0) return 24;
    static const uint8_t kCreditTid[2] = {0x00, 0x00};
    // 12 bytes of head, 3 of amount and two blocks of 16 make 47.
    uint8_t data[47] = {};
    if (!request_head(data, kCreditTid)) return 255;
    memcpy(data + 12, units, 3);
    read_blocks(data + 15, data + 31);
    ApduResponse a;
    int r = SamSend(kInsCredit, data, sizeof data, static_cast<uint16_t>(kWriteAnswer), &a);
    if (sam_ok(r, a)) {
        uint8_t answer[kWriteAnswer];
        memcpy(answer, a.DataOut, sizeof answer);
        // The SAM has nothing more to do, so it is closed before the wait for the card to be
        // written.
        if (g_SamTransport.close) g_SamTransport.close();
        return Icc_Write_Data(answer, out) == 255 ? 0 : 8;
    }
    // Status 91 01 becomes 9, and 91 02 to 91 09 become 16 to 23. Other refusals and transport
    // failures give 24, as does a bad amount.
    if (r == 0 && a.SWA == 0x91 && a.SWB >= 1 && a.SWB <= 9) return a.SWB == 1 ? 9 : 14 + a.SWB;
    return 24;
}

int Icc_GetBalance_JG_Credit(int terminal, char *out) {
    uint8_t tid[2];
    SetTerminalIDForJGModule(terminal, tid);
    // The same head and blocks as a credit but without the amount: 12 + 16 + 16 = 44, so the
    // blocks start at 12 and 28.
    uint8_t data[44] = {};
    if (!request_head(data, tid)) return 255;
    JgCardConfig &c = rec();
    read_blocks(data + 12, data + 28);
    ApduResponse a;
    int r = SamSend(kInsBalance, data, sizeof data, 18, &a);
    if (!sam_ok(r, a)) return 6;
    memcpy(c.balanceHead, a.DataOut, 4);
    // The balance is at bytes 6 to 9 of this answer, not at 13 as after a credit. out needs 12
    // bytes.
    ExtractBalance(a.DataOut + 6, out);
    return 0;
}
