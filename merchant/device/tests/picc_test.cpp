// The contactless reader's result codes and feedback; the model and OS names.
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devfixture.h"
#include "device/appkeys.h"
#include "mdevice/vqpicc.h"
#include "simtest/models.h"

namespace {

class Picc : public devtest::DeviceTerminal {};

TEST_F(Picc, ReturnCodesOverTheWholeTable) {
    struct Case { int code; int want; } cases[] = {
        {0, 0}, {-2958, 19}, {-2957, 19}, {-2956, 19}, {-2955, 19}, {-2954, 27}, {-2953, 2},
        {-2952, 255}, {-2951, 1}, {-2913, 23}, {-2909, 23}, {-2907, 23}, {-2906, 23},
        {-2910, 22}, {-2908, 24}, {-2905, 6}, {-2902, 6}, {-2901, 6}, {-2904, 4}, {-2903, 3},
        {-3000, 72}, {-2959, static_cast<int>(static_cast<uint32_t>(-2959) & 0xFF)}, {-2900, 0xAC}, {-1, 255},
    };
    for (auto &c : cases) EXPECT_EQ(convert_return_code(c.code), c.want) << c.code;
}

TEST_F(Picc, MifareKeysFromTheKeysFile) {
    AppKeys_Reload();
    MifareKeyConfig cfg;
    memset(&cfg, 0xEE, sizeof cfg);
    MifareConfig = &cfg;
    EXPECT_EQ(VqIccInit(), 255);
    const uint8_t a[10] = {0x5B, 0x17, 0xC0, 0xE2, 0x9A, 0x44}, b[10] = {0xD3, 0x08, 0x6F, 0x1E, 0x7B, 0x25};
    EXPECT_EQ(memcmp(cfg.keyA, a, 10), 0);
    EXPECT_EQ(memcmp(cfg.keyB, b, 10), 0);
    EXPECT_EQ(cfg.flag, 0xEE) << "the other fields stay";
    EXPECT_EQ(cfg.statusBlock, 0xEE);
    // A key set in the file wins; a malformed one keeps its default.
    std::filesystem::create_directories(term.path("/data"));
    std::ofstream(term.path("/data/MerchantKeys.cfg")) << "mifare_key_a=A0A1A2A3A4A5\nmifare_key_b=XYZ\n";
    AppKeys_Reload();
    EXPECT_EQ(VqIccInit(), 255);
    const uint8_t a2[10] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    EXPECT_EQ(memcmp(cfg.keyA, a2, 10), 0);
    EXPECT_EQ(memcmp(cfg.keyB, b, 10), 0);
    MifareConfig = nullptr;
    EXPECT_EQ(VqIccInit(), 255);
    AppKeys_Reload();
}

TEST_F(Picc, ContactCardsAreNotServed) {
    unsigned char req[8] = {0x00, 0xA4, 0x04, 0x00}, resp[8] = {};
    EXPECT_EQ(VqIccIsoCommand(req, resp), 255);
    EXPECT_EQ(VqIccDetect(), 255);
    EXPECT_EQ(VqIccAutoResp(7), 7);
}

TEST_F(Picc, NotifyBeepsByOutcome) {
    VqNotifyByPicc(0);
    VqNotifyByPicc(3);
    EXPECT_EQ(calls("OsBeep"), (std::vector<std::string>{"OsBeep(1, 100) = 0", "OsBeep(6, 300) = 0"}));
}

TEST_F(Picc, ModelNameTerminatedOrUnknown) {
    char out[80];
    memset(out, 'x', sizeof out);
    DevGeneral_getTerminalModelName(out);
    EXPECT_STREQ(out, "UNKNOWN");
    simtest::apply_model(term, "v590");
    property_client_dtor();
    ASSERT_EQ(property_init(), 0);
    memset(out, 'x', sizeof out);
    DevGeneral_getTerminalModelName(out);
    EXPECT_STREQ(out, "V590");
    DevGeneral_getTerminalModelName(nullptr);
    DevGeneral_getOsNameKey(out);
    EXPECT_STREQ(out, "DK");
}

}  // namespace
