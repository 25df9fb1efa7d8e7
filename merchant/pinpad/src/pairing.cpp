// Pairing with the external PIN pad and the pad's identity and capability checks.
#include "mpinpad/pairing.h"

#include <string.h>

#include <memory>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/appkeys.h"
#include "device/vqdes.h"
#include "korva_ped.h"
#include "mcore/language.h"
#include "mcore/services.h"
#include "mdevice/vqsys.h"
#include "mpinpad/events.h"
#include "mpinpad/link.h"
#include "mui/events.h"
#include "request.h"

extern "C" int __android_log_print(int priority, const char *tag, const char *format, ...);

PinpadInfo _vqST_PinpadInfo;
unsigned char _T_TPK[17];
unsigned char _T_TAK[17];
unsigned char _T_TDK[17];
std::atomic<uint8_t> pinpad_hasClessModule{0}, pinpad_hasMsrModule{0};
uint8_t mana = 0, rightel = 0, tabriz = 0;

namespace {

constexpr int kKeyBlock = OS_PED_KEY_BLOCK_LEN;
constexpr int kKeyLength = 16;

// A failed pairing step is logged by name and code; no key byte is ever logged.
void log_step(const char *step, int code) { __android_log_print(6, "pinpad", "pairing: %s failed (%d)", step, code); }

// The pad's logos: 122 columns by 16 rows in two bands of 8 rows, one byte per column, the low
// bit the top row. A frame with the company's mark: a bar pattern, different for each of the
// four pictures.
struct Logo {
    uint8_t bytes[244];
};
Logo make_logo(int number, int persian) {
    Logo l{};
    for (int col = 0; col < 122; ++col) {
        uint16_t column = 0;
        const bool edge = col == 0 || col == 121;
        for (int row = 0; row < 16; ++row) {
            bool on = edge || row == 0 || row == 15;
            if (!on && col >= 8 && col < 114 && row >= 4 && row < 12)
                on = ((col / (persian ? 3 : 4)) + number) % 3 == 0;
            if (on) column = static_cast<uint16_t>(column | 1u << row);
        }
        l.bytes[col] = static_cast<uint8_t>(column & 0xFF);
        l.bytes[122 + col] = static_cast<uint8_t>(column >> 8);
    }
    return l;
}
const Logo &logo(int number, int persian) {
    static const Logo logos[2][2] = {{make_logo(1, 0), make_logo(2, 0)}, {make_logo(1, 1), make_logo(2, 1)}};
    return logos[persian ? 1 : 0][number == 2 ? 1 : 0];
}

// The key-block bytes of each InjectKey kind: source type, source index, destination index,
// destination type.
struct KindBytes {
    uint8_t source_type, source_index, index, type;
};
bool kind_bytes(int kind, KindBytes *out) {
    switch (kind) {
        case 1: *out = {1, 0, 1, 1}; return true;
        case 2: *out = {2, 0, 1, 2}; return true;
        case 3: *out = {2, 1, 3, 3}; return true;
        case 4: *out = {2, 1, 2, 4}; return true;
        case 5: *out = {2, 1, 4, 5}; return true;
        default: return false;
    }
}

// Reads one link key from the key settings into out (16 bytes).
void link_key(int id, unsigned char out[16]) {
    unsigned char k[24] = {};
    AppKeys_Get(id, k);
    memcpy(out, k, kKeyLength);
    explicit_bzero(k, sizeof k);
}

// Sends one session key: slot and type on the pad; the clear key is drawn into clear.
int send_session_key(unsigned char clear[17], const unsigned char master[16], uint8_t slot, uint8_t type) {
    GetRandomNumber(clear, kKeyLength);
    uint8_t block[kKeyBlock] = {};
    block[0] = 3;
    block[1] = 2;
    block[2] = 1;
    block[3] = slot;
    block[11] = type;
    block[12] = kKeyLength;
    VqPinDesWithLen(clear, block + 13, master, kKeyLength, 1);
    block[37] = 0;
    const int r = ExPedWriteKey(block);
    explicit_bzero(block, sizeof block);
    return r;
}

}  // namespace

int VqOsPedOpen(void) { return OsPedOpen(); }

int InjectKey(const unsigned char *key, int kind, int length) {
    uint8_t block[kKeyBlock] = {};
    KindBytes k;
    if (kind_bytes(kind, &k)) {
        block[0] = 3;
        block[1] = k.source_type;
        block[2] = k.source_index;
        block[3] = k.index;
        block[11] = k.type;
    }
    const int n = length < 0 ? 0 : (length > 24 ? 24 : length);
    block[12] = static_cast<uint8_t>(n);
    if (key && n > 0) memcpy(block + 13, key, static_cast<size_t>(n));
    const int r = OsPedWriteKey(block);
    explicit_bzero(block, sizeof block);
    return r;
}

int InjectDeviceKey(void) {
    int r = OsPedEraseKeys();
    if (r != 0) {
        log_step("erasing the terminal PED", r);
        return r;
    }
    unsigned char key[kKeyLength];
    link_key(AK_PINPAD_LINK_MASTER, key);
    r = InjectKey(key, 2, kKeyLength);
    if (r != 0) {
        log_step("writing the link master key", r);
    } else {
        link_key(AK_PINPAD_LINK_AUTH, key);
        r = InjectKey(key, 5, kKeyLength);
        if (r != 0) log_step("writing the link authentication key", r);
    }
    explicit_bzero(key, sizeof key);
    return r;
}

int ExPPVerifyVK20(const unsigned char *challenge, int length) {
    if (!challenge || length != 16) return -1;
    unsigned char cryptogram[16];
    if (OsPedDes(4, nullptr, challenge, length, cryptogram, 1) != 0) return -1;
    std::unique_ptr<PinpadCommand> c(new PinpadCommand());
    memset(c.get(), 0, sizeof *c);
    c->frameKind = 0x98;
    c->sendData[0] = 16;
    memcpy(c->sendData + 1, challenge, 16);
    c->sendData[17] = 16;
    memcpy(c->sendData + 18, cryptogram, 16);
    c->sendLength = 34;
    const int r = DataExchange(c.get(), 1000, 0);
    return r < 0 ? 255 : 0;
}

// The challenge, then the logos whatever came of it: the challenge's result.
static int Authentication(void) {
    unsigned char challenge[17];
    GetRandomNumber(challenge, 16);
    const int r = ExPPVerifyVK20(challenge, 16);
    const int persian = _TerminalLanguage.load() == 0;
    VQPPUpdateLogo(1, logo(1, persian).bytes);
    VQPPUpdateLogo(2, logo(2, persian).bytes);
    VQPPUpdateLogoRefresh();
    return r;
}

int InjectPinPadKeys(void) {
    ExPedSetInterval(2000);
    unsigned char master[kKeyLength];
    link_key(AK_PINPAD_LINK_MASTER, master);
    int r = send_session_key(_T_TPK, master, 22, 3);
    if (r != 0) {
        log_step("writing the PIN key to the pad", r);
    } else if ((r = send_session_key(_T_TAK, master, 2, 4)) != 0) {
        log_step("writing the MAC key to the pad", r);
    } else if ((r = send_session_key(_T_TDK, master, 4, 5)) != 0) {
        log_step("writing the data key to the pad", r);
    }
    // The MAC and data keys serve the pad only; the PIN key stays for the PIN blocks.
    explicit_bzero(_T_TAK, sizeof _T_TAK);
    explicit_bzero(_T_TDK, sizeof _T_TDK);
    explicit_bzero(master, sizeof master);
    return r;
}

int VQPP_Init(void) {
    if (_PosAuth.bytes[240] != '1' && _TermConfig->switchProfile != 2) {
        _TermConfig->externalPinPad = 2;
        fileMng_UpdateTerminalConfig(_TermConfig);
        return 0;
    }
    if (_TermConfig->externalPinPad != 1) return _TermConfig->externalPinPad;
    // The process keeps the PED session it opened; a later pairing's open is refused as a second
    // one, and the steps after it go on in the session held.
    static bool opened = false;
    int r = VqOsPedOpen();
    if (r == 0) opened = true;
    if (r != 0 && !opened) {
        log_step("opening the terminal PED", r);
        return 0;
    }
    ExSetCommParam(3, "115200,8,n,1");
    if (InjectDeviceKey() != 0) return 0;
    r = Authentication();
    if (r != 0) {
        log_step("the challenge", r);
        return 0;
    }
    return InjectPinPadKeys() == 0 ? 1 : 0;
}

int VQPP_Introduction(void) {
    memset(_vqST_PinpadInfo.minVersion, 0, sizeof _vqST_PinpadInfo.minVersion);
    memcpy(_vqST_PinpadInfo.minVersion, "1.05", 4);
    if (_TermConfig->externalPinPad != 1) return _TermConfig->externalPinPad;
    memset(_vqST_PinpadInfo.serial, 0, sizeof _vqST_PinpadInfo.serial);
    memset(_vqST_PinpadInfo.version, 0, sizeof _vqST_PinpadInfo.version);
    VQPPReadSN(_vqST_PinpadInfo.serial, sizeof _vqST_PinpadInfo.serial);
    return VQPPReadVerInfo(reinterpret_cast<uint8_t *>(_vqST_PinpadInfo.version));
}

int VQPP_CheckSupportVer(void) {
    if (_TermConfig->externalPinPad != 1) return 255;
    // The version as C text, read within its 8 bytes.
    char version[sizeof _vqST_PinpadInfo.version + 1] = {};
    memcpy(version, _vqST_PinpadInfo.version, sizeof _vqST_PinpadInfo.version);
    char minimum[sizeof _vqST_PinpadInfo.minVersion + 1] = {};
    memcpy(minimum, _vqST_PinpadInfo.minVersion, sizeof _vqST_PinpadInfo.minVersion);
    if (strcmp(version, minimum) >= 0) return 1;
    _TermConfig->externalPinPad = 2;
    return 0;
}

int VQPP_SetLanguageAndBeep(void) {
    const int r = ExPedLanguage();
    VqPP_BeepInit();
    return r & 0xFF;
}

namespace {
int yes_item(int item) {
    if (_TermConfig->externalPinPad != 1) return 255;
    static uint8_t answer[8192];
    memset(answer, 0, sizeof answer);
    int n = 0;
    if (VQPPGetTermInfo(item, answer, sizeof answer, &n) != 0) return 255;
    return answer[0] == 'Y' ? 0 : 255;
}
}  // namespace

int VQPP_GetTermInfo(void) { return yes_item(11); }
int VQPP_HasMsrModule(void) { return yes_item(14); }

int PP_Test_PinPad_Module(void) {
    if (_TermConfig->externalPinPad != 1) return _TermConfig->externalPinPad;
    const int r = ExPedOpen();
    pedIsActive = r == 0 ? 1 : 0;
    if (IsRegisteredEvent(8)) ExPedMagOpen();
    return r;
}

int VQPP_LEDDance(int d) {
    const uint16_t step = static_cast<uint16_t>(d < 0 ? 0 : (d > 30000 ? 30000 : d));
    VqPP_PiccLight(4, 0);
    VqPP_PiccLight(2, 0);
    VqPP_PiccLight(1, 0);
    VqPP_PiccLight(8, 1);
    VqDelayMs(step);
    VqPP_PiccLight(8, 0);
    VqPP_PiccLight(4, 1);
    VqDelayMs(step);
    VqPP_PiccLight(2, 1);
    VqPP_PiccLight(4, 0);
    VqDelayMs(step);
    VqPP_PiccLight(2, 0);
    VqPP_PiccLight(1, 1);
    VqDelayMs(step);
    VqPP_PiccLight(1, 0);
    VqDelayMs(step);
    for (int led : {4, 2, 1, 8}) VqPP_PiccLight(led, 1);
    VqDelayMs(step);
    VqDelayMs(step);
    for (int led : {4, 2, 1, 8}) VqPP_PiccLight(led, 0);
    return 0;
}

int ExPedSetNFCFlag(uint8_t rightel, uint8_t mana, uint8_t tabriz) {
    const uint8_t flags[3] = {rightel, mana, tabriz};
    return pinpad_detail::ItemRequest(2, 50).raw(flags, 3).run();
}
