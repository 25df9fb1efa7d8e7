// The contactless reader's result codes and feedback; the terminal's model and OS names.
#include <string.h>

#include <ctype.h>

#include "device/appkeys.h"
#include "korva.h"
#include "mcore/textops.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqpicc.h"
#include "mdevice/vqsys.h"
#include "syscore/properties.h"

extern "C" {

// Starts as null, and while it stays null VqIccInit loads no keys.
MifareKeyConfig *MifareConfig = nullptr;

// Zeroes both keys before loading them, so a key that AppKeys_Get does not report as exactly 6
// bytes long stays all zero instead of keeping an older value. The result is 255 on each path, so
// it does not tell whether a key was loaded.
uint8_t VqIccInit(void) {
    if (!MifareConfig) return 255;
    unsigned char key[24];
    memset(MifareConfig->keyA, 0, sizeof MifareConfig->keyA);
    memset(MifareConfig->keyB, 0, sizeof MifareConfig->keyB);
    if (AppKeys_Get(AK_MIFARE_A, key) == 6) memcpy(MifareConfig->keyA, key, 6);
    if (AppKeys_Get(AK_MIFARE_B, key) == 6) memcpy(MifareConfig->keyB, key, 6);
    memset(key, 0, sizeof key);
    return 255;
}

// Several platform codes share one result, so the exact cause cannot be recovered from it;
// VqPiccDetect therefore also passes the raw code out through info. An unlisted code keeps its low
// byte: -2960 gives 112.
uint8_t convert_return_code(int code) {
    switch (code) {
    case 0: return 0;
    case -2958: case -2957: case -2956: case -2955: return 19;
    case -2954: return 27;
    case -2953: return 2;
    case -2952: return 255;
    case -2951: return 1;
    case -2913: case -2909: case -2907: case -2906: return 23;
    case -2910: return 22;
    case -2908: return 24;
    case -2905: case -2902: case -2901: return 6;
    case -2904: return 4;
    case -2903: return 3;
    default: return static_cast<uint8_t>(static_cast<uint32_t>(code) & 0xFF);
    }
}

void VqPiccLightsOff(void) {
    for (uint8_t l : {4, 2, 1, 8}) VqPiccLight(l, 0);
}

// Clears all four lights first, so that only the one for this outcome is set. That light is not
// cleared again here.
void VqNotifyByPicc(int outcome) {
    VqPiccLightsOff();
    VqPiccLight(outcome == 0 ? 2 : 1, 1);
    if (outcome == 0) VqBeef(1, 100);
    else VqBeef(6, 300);
}

void DevGeneral_getTerminalModelName(char *out) {
    if (!out) return;
    char value[128] = {};
    property_get("ro.fac.mach", value, "");
    // Caps the name at 64 characters, so out needs room for 65 bytes.
    value[64] = '\0';
    if (!value[0]) {
        strcpy(out, "UNKNOWN");
        return;
    }
    commonFn_ToUpper(value, out);
    out[strlen(value)] = '\0';  // the upper-casing writes no terminator
}

int Icc_Slot = 0;

// Returns the platform's code as it is, without convert_return_code.
int VqIccClose(void) { return OsIccClose(Icc_Slot); }

// For type A the top two bits of the first ATQ byte pick the length: 0x04 gives 4, 0x44 gives 7
// and 0x80 gives 10. Both set gives 0, which VqPiccDetect treats as a failure.
size_t picc_uid_len(char type, const uint8_t *atq) {
    if (type == 'B') return 4;
    if (!atq) return 0;
    static const size_t by_bits[4] = {4, 7, 10, 0};
    return by_bits[(atq[0] >> 6) & 3];
}

// Builds a count byte followed by ATQ, SAK and ATS, and returns the total including the count
// byte. A type A card with a 5-byte ATS gives 2 + 1 + 5, so out[0] is 8 and the result 9.
size_t picc_card_info(char type, const uint8_t *atq, const uint8_t *sak, const uint8_t *ats, size_t ats_max,
                      uint8_t *out) {
    size_t n = 1;
    auto add = [&](const uint8_t *p, size_t len) {
        // The count must fit one byte, so the data stops at 255 and out never needs more than 256
        // bytes. After 3 bytes of ATQ and SAK, a 254-byte ATS is cut to 252.
        if (len > 255 - (n - 1)) len = 255 - (n - 1);
        memcpy(out + n, p, len);
        n += len;
    };
    add(atq, type == 'B' ? 12 : 2);
    if (type != 'B' && sak) add(sak, 1);
    if (ats) {
        // A type A ATS starts with its own length, which counts that byte too; a zero there still
        // copies one byte.
        size_t len = type == 'B' ? 1 : (ats[0] ? ats[0] : 1);
        add(ats, len < ats_max ? len : ats_max);
    }
    out[0] = static_cast<uint8_t>(n - 1);
    return n;
}

namespace {

// Leaves the raw code in info as a count of 2 and two bytes. Division truncates toward zero, so
// -2951 splits into -11 and -135, stored as 245 and 121.
uint8_t detect_failed(int code, uint8_t result, uint8_t *info) {
    if (info) {
        info[0] = 2;
        info[1] = static_cast<uint8_t>(code / 256);
        info[2] = static_cast<uint8_t>(code % 256);
    }
    return result;
}

uint8_t upper(uint8_t c) { return static_cast<uint8_t>(toupper(c)); }

}  // namespace

uint8_t VqPiccOpen(void) {
    OsPiccClose();
    return convert_return_code(OsPiccOpen());
}

uint8_t VqPiccClose(void) { return convert_return_code(OsPiccClose()); }

// Polls, selects, then activates the card unless it is a classic one. card_type and serial are
// filled along the way, so they may hold data even when the result is a failure.
uint8_t VqPiccDetect(uint8_t mode, uint8_t *card_type, uint8_t *serial, uint8_t *, uint8_t *info) {
    const bool any = mode == 0 || mode == 1, a = upper(mode) == 'A', b = upper(mode) == 'B',
               m = upper(mode) == 'M';
    if (!any && !a && !b && !m) return detect_failed(-2951, 1, info);
    int rc;
    if (b && (rc = iso14443_3b_req()) != 0) return detect_failed(rc, convert_return_code(rc), info);
    char type = 0;
    // Answers are taken by their ISO/IEC 14443 lengths, not up to a zero byte: a UID may hold 00.
    uint8_t atq[16] = {}, uid[16] = {}, sak[4] = {}, ats[260] = {};
    if ((rc = OsPiccPoll(&type, atq)) != 0) return detect_failed(rc, convert_return_code(rc), info);
    if (card_type) *card_type = static_cast<uint8_t>(type);
    if ((type == 'A' && b) || (type == 'B' && (a || m)) || (type != 'A' && type != 'B'))
        return detect_failed(-2903, 3, info);
    if ((rc = OsPiccAntiSel(type, atq[0], uid, sak)) != 0) return detect_failed(rc, convert_return_code(rc), info);
    const size_t uid_len = picc_uid_len(type, atq);
    if (!uid_len) return detect_failed(-2955, convert_return_code(-2955), info);
    // SAK bit 0x20 marks a card that speaks ISO/IEC 14443-4. Without it, as with SAK 0x08, there
    // is no ATS to ask for and OsPiccActive is skipped.
    const bool classic = type == 'A' && !(sak[0] & 0x20);
    if (classic) {
        type = 'M';
        if (card_type) *card_type = 'M';
    }
    if (serial) {
        serial[0] = static_cast<uint8_t>(uid_len);
        memcpy(serial + 1, uid, uid_len);
    }
    uint8_t out[256];
    if (classic) {
        // Only mode 'M' accepts a classic card. The other modes, 0 and 1 included, get 3, with
        // card_type already 'M' and serial filled.
        if (!m) return detect_failed(-2903, 3, info);
        size_t n = picc_card_info(type, atq, sak, nullptr, 0, out);
        if (info) memcpy(info, out, n);
        return 0;
    }
    if ((rc = OsPiccActive(ats)) != 0) return detect_failed(rc, convert_return_code(rc), info);
    size_t n = picc_card_info(type, atq, sak, ats, 254, out);
    if (info) memcpy(info, out, n);
    return 0;
}

// The response is written only on success; after a failure it keeps its earlier contents.
uint8_t VqPiccIsoCommand(uint8_t cid, const ApduCommand *request, ApduResponse *response) {
    if (cid >= 15 || !request || !response) return 1;
    PICC_APDU_SEND send;
    PICC_APDU_RESP resp;
    memcpy(send.Command, request->Command, 4);
    send.Lc = request->Lc;
    memcpy(send.DataIn, request->DataIn, sizeof send.DataIn);
    send.Le = request->Le;
    int rc = OsPiccIsoCommand(cid, &send, &resp);
    if (rc != 0) return convert_return_code(rc);
    response->LenOut = resp.LenOut;
    memcpy(response->DataOut, resp.DataOut, sizeof response->DataOut);
    response->SWA = resp.SWA;
    response->SWB = resp.SWB;
    return 0;
}

uint8_t VqPiccRemove(uint8_t mode, uint8_t cid) {
    mode = upper(mode);
    if ((mode != 'E' && mode != 'H' && mode != 'R') || cid >= 15) return 1;
    return convert_return_code(OsPiccRemove(static_cast<char>(mode), cid));
}

uint8_t VqM1Authority(uint8_t key_type, uint8_t block, const uint8_t *key, const uint8_t *serial) {
    key_type = upper(key_type);
    if (!key || !serial || (key_type != 'A' && key_type != 'B')) return 1;
    return convert_return_code(OsMifareAuthority(serial, block, static_cast<char>(key_type), key));
}

uint8_t VqM1ReadBlock(uint8_t block, uint8_t *buffer) {
    if (!buffer) return 1;
    return convert_return_code(OsMifareOperate('R', block, buffer, 0));
}

uint8_t VqM1WriteBlock(uint8_t block, const uint8_t *data) {
    if (!data) return 1;
    if (block == 0) return 4;  // the manufacturer block
    uint8_t copy[16];
    // OsMifareOperate takes the same buffer argument that a read fills, so it gets a copy, not the
    // caller's const data.
    memcpy(copy, data, 16);
    return convert_return_code(OsMifareOperate('W', block, copy, 0));
}

// value must point to 4 readable bytes for all three operations, '>' included.
uint8_t VqM1Operate(uint8_t op, uint8_t block, const uint8_t *value, uint8_t target) {
    if (!value || (op != '+' && op != '-' && op != '>')) return 1;
    uint8_t copy[4];
    memcpy(copy, value, 4);
    return convert_return_code(OsMifareOperate(static_cast<char>(op), block, copy, target));
}

namespace {

// The platform field of each pair (-1: none); of the first two pairs the later one wins.
constexpr int kPairField[14] = {0, 0, 1, 2, -1, 3, 4, 5, 6, 7, 8, 9, 10, 11};

PiccParamPair &pair_of(PiccParamRecord *r, int i) { return i < 4 ? r->head[i] : r->tail[i - 4]; }

}  // namespace

// Writing starts from the current platform settings, so fields whose pair is not marked set keep
// their values.
uint8_t VqPiccSetup(uint8_t mode, PiccParamRecord *record) {
    mode = upper(mode);
    if (!record || (mode != 'R' && mode != 'W')) return 1;
    OS_PICC_PARAM p;
    memset(&p, 0, sizeof p);
    int rc = OsPiccGetParam(&p);
    if (rc != 0) return convert_return_code(rc);
    uint8_t *field = reinterpret_cast<uint8_t *>(&p);
    static_assert(sizeof(OS_PICC_PARAM) == 12, "one byte per platform field");
    if (mode == 'R') {
        memcpy(record->version, "1.01A", 5);
        memset(record->date, 0, sizeof record->date);
        memcpy(record->date, "2006.08.25", 10);
        for (int i = 0; i < 14; ++i) {
            // Marks every pair as set, so a record read and written back applies them all. Pairs 0
            // and 1 share field 0 and the later wins: changing pair 0 alone has no effect while
            // pair 1 is still set.
            pair_of(record, i).set = 1;
            pair_of(record, i).value = kPairField[i] < 0 ? 0 : field[kPairField[i]];
        }
        return 0;
    }
    for (int i = 0; i < 14; ++i)
        if (kPairField[i] >= 0 && pair_of(record, i).set == 1) field[kPairField[i]] = pair_of(record, i).value;
    return convert_return_code(OsPiccSetParam(&p));
}

uint8_t VqPiccInitFelica(uint8_t rate, uint8_t polarity) {
    if (rate > 1 || polarity > 1) return 1;
    // The platform call gets the polarity inverted: 0 is passed as 1, and 1 as 0.
    return convert_return_code(OsPiccInitFelica(rate, polarity ? 0 : 1));
}

uint8_t PiccCmdExchange(int send_len, uint8_t *send, int *recv_len, uint8_t *recv) {
    if (send_len <= 0 || !send || !recv_len || !recv) return 1;
    return convert_return_code(OsPiccTransfer(send, send_len, recv, recv_len));
}

int VqIccAutoResp(int value) { return value; }
uint8_t VqIccIsoCommand(const void *, void *) { return 255; }
uint8_t VqIccDetect(void) { return 255; }

void DevGeneral_getOsNameKey(char *out) {
    // Needs 3 bytes in out, terminator included.
    if (out) strcpy(out, "DK");
}

}  // extern "C"
