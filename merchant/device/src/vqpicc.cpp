// The contactless reader's result codes and feedback; the terminal's model and OS names.
#include <string.h>

#include "device/appkeys.h"
#include "mcore/textops.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqpicc.h"
#include "mdevice/vqsys.h"
#include "syscore/properties.h"

extern "C" {

MifareKeyConfig *MifareConfig = nullptr;
MifareKeyConfig *JG_MifareConfig = nullptr;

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

void VqNotifyByPicc(int outcome) {
    for (uint8_t l : {1, 2, 4, 8}) VqPiccLight(l, 0);
    VqPiccLight(outcome == 0 ? 2 : 1, 1);
    if (outcome == 0) VqBeef(1, 100);
    else VqBeef(6, 300);
}

void DevGeneral_getTerminalModelName(char *out) {
    if (!out) return;
    char value[128] = {};
    property_get("ro.fac.mach", value, "");
    value[64] = '\0';
    if (!value[0]) {
        strcpy(out, "UNKNOWN");
        return;
    }
    commonFn_ToUpper(value, out);
    out[strlen(value)] = '\0';  // the upper-casing writes no terminator
}

int VqIccAutoResp(int value) { return value; }
uint8_t VqIccIsoCommand(const void *, void *) { return 255; }
uint8_t VqIccDetect(void) { return 255; }

void DevGeneral_getOsNameKey(char *out) {
    if (out) strcpy(out, "DK");
}

}  // extern "C"
