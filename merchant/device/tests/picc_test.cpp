// The contactless reader's result codes and feedback; the model and OS names.
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devfixture.h"
#include "device/appkeys.h"
#include "korva.h"
#include "mdevice/vqpicc.h"
#include "simtest/models.h"

namespace {

// Drives the contactless reader's functions on a simulated terminal. A test writes a card script
// to a file, puts it into the field, calls the reader and checks the result, the bytes written and
// the log of OS calls. Detection comes before block access, APDUs and raw frames, because those
// need a selected card, and it is repeated after a halt. MIFARE keys travel from AppKeys_Reload
// through VqIccInit into the struct that the global MifareConfig points to. The last tests need no
// card: contact-card calls, beeps and the model and OS names.
const std::string kGolden = std::string(DEV_TEST_DIR) + "/golden/";

// Prints n bytes as upper-case pairs with one space between them, so {0x04, 0x12} gives "04 12"
// and n = 0 gives an empty string. The buffer holds exactly a space, two digits and the
// terminator.
std::string hex(const uint8_t *p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

class Picc : public devtest::DeviceTerminal {
  protected:
    // The base set-up runs first because it prepares the terminal used here. The directory must
    // exist before card() writes into it, and a reader that fails to open stops the test at once.
    void SetUp() override {
        DeviceTerminal::SetUp();
        std::filesystem::create_directories(term.path("/cards"));
        ASSERT_EQ(VqPiccOpen(), 0);
    }
    // Puts a card with this script into the field.
    void card(const std::string &script) {
        // The counter keeps rising within a test, so two cards in the field at once have separate
        // files.
        std::string path = term.path("/cards/card" + std::to_string(++cards_));
        // The stream is a temporary, closed at the end of this statement, so the script is
        // complete on disk before the reader is told to load it.
        std::ofstream(path) << script;
        term.ctl("picc put " + path);
    }
    int cards_ = 0;
};

// MIFARE Classic 1K, UID 12 00 34 56, the stored-value card's keys on sector 7: block 28 data
// (transport rights), 29 and 30 value blocks (read A|B, write and increment B, decrement A|B),
// the trailer written with key B only.
const char kClassic[] =
    "type A\nuid 12 00 34 56\nmifare 1k\n"
    "key 7 A 5B17C0E29A44\nkey 7 B D3086F1E7B25\naccess 7 19 67 8E 69\n"
    "block 28 00 27 10 00 00 00 00 00 00 00 00 00 00 00 00 01\nvalue 29 1000\nvalue 30 1000\n";
// A phone (type B) whose wallet answers the SELECT of "Tolva" with 28 bytes.
const char kPhone[] =
    "type B\nuid 11 22 33 44\n"
    "apdu 00 A4 04 00 05 54 6F 6C 76 61 * => 6F 1A 84 05 54 6F 6C 76 61 A5 11 50 0F 54 6F 6C 76 61 20 "
    "57 61 6C 6C 65 74 20 20 20 90 00\n";
// The scripted reply without its last two bytes, 90 00, which the response returns apart in SWA
// and SWB. The count is 2 + 0x1A = 28 bytes.
const char kPhoneReply[] =
    "6F 1A 84 05 54 6F 6C 76 61 A5 11 50 0F 54 6F 6C 76 61 20 57 61 6C 6C 65 74 20 20 20";
// An ISO 14443-4 card of type A with a 7-byte UID holding zero bytes.
const char kIso7[] = "type A\nuid 04 00 00 5A 00 80 11\nsak 20\nats 06 75 77 81 02 80\n";

TEST_F(Picc, ReturnCodesOverTheWholeTable) {
    // The last rows hold codes that come back as their low byte: -3000 is 0xFFFFF448 and gives
    // 0x48 = 72. Compare -2952, whose low byte would be 0x78 but which is expected as 255.
    struct Case { int code; int want; } cases[] = {
        {0, 0}, {-2958, 19}, {-2957, 19}, {-2956, 19}, {-2955, 19}, {-2954, 27}, {-2953, 2},
        {-2952, 255}, {-2951, 1}, {-2913, 23}, {-2909, 23}, {-2907, 23}, {-2906, 23},
        {-2910, 22}, {-2908, 24}, {-2905, 6}, {-2902, 6}, {-2901, 6}, {-2904, 4}, {-2903, 3},
        {-3000, 72}, {-2959, static_cast<int>(static_cast<uint32_t>(-2959) & 0xFF)}, {-2900, 0xAC}, {-1, 255},
    };
    for (auto &c : cases) EXPECT_EQ(convert_return_code(c.code), c.want) << c.code;
}

TEST_F(Picc, DetectionByModeAndCard) {
    // In the rows where detection fails, the information is two bytes long and its last byte
    // equals the low byte of a code from the table above with the same result: 0x77 belongs to
    // -2953, which converts to 2.
    struct Case {
        const char *what;
        std::vector<std::string> scripts;
        uint8_t mode;
        int rc;
        char type;           // 0: not written
        const char *serial;  // "": not written
        const char *info;
        bool activation;     // OsPiccActive called
    } cases[] = {
        {"classic, m", {kClassic}, 'm', 0, 'M', "04 12 00 34 56", "03 04 00 08", false},
        {"classic, M", {kClassic}, 'M', 0, 'M', "04 12 00 34 56", "03 04 00 08", false},
        {"classic, A: not activated", {kClassic}, 'A', 3, 'M', "04 12 00 34 56", "02 F5 A9", false},
        {"classic, any", {kClassic}, 0, 3, 'M', "04 12 00 34 56", "02 F5 A9", false},
        {"classic, B: no type B card", {kClassic}, 'B', 2, 0, "", "02 F5 77", false},
        {"bad mode", {kClassic}, 'X', 1, 0, "", "02 F5 79", false},
        {"7-byte UID with zeros, any", {kIso7}, 1, 0, 'A', "07 04 00 00 5A 00 80 11",
         "09 44 00 20 06 75 77 81 02 80", true},
        {"ISO 14443-4 type A for m", {kIso7}, 'm', 0, 'A', "07 04 00 00 5A 00 80 11",
         "09 44 00 20 06 75 77 81 02 80", true},
        {"phone, b", {kPhone}, 'b', 0, 'B', "04 11 22 33 44", "0D 50 11 22 33 44 00 00 00 00 00 71 85 00", true},
        {"phone, A", {kPhone}, 'a', 3, 'B', "", "02 F5 A9", false},
        {"phone, M", {kPhone}, 'M', 3, 'B', "", "02 F5 A9", false},
        {"empty field", {}, 'm', 2, 0, "", "02 F5 77", false},
        {"two cards", {kClassic, kPhone}, 'm', 27, 0, "", "02 F5 76", false},
        {"silent at activation", {std::string(kIso7) + "fault activation silent\n"}, 'A', 19, 'A',
         "07 04 00 00 5A 00 80 11", "02 F5 75", true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Cards stay in the field between rows, so a leftover one would turn the next row into a
        // two-card case.
        term.ctl("picc remove");
        for (auto &s : c.scripts) card(s);
        clear_calls();
        uint8_t type = 0, serial[12], info[300];
        // The 0xEE fill shows which bytes a call left alone; type starts at 0 for the same
        // purpose.
        memset(serial, 0xEE, sizeof serial);
        memset(info, 0xEE, sizeof info);
        EXPECT_EQ(VqPiccDetect(c.mode, &type, serial, nullptr, info), c.rc);
        EXPECT_EQ(type, static_cast<uint8_t>(c.type));
        // The first byte is the UID length. A length above 10, such as the untouched 0xEE, prints
        // one byte, so a failed row cannot read past the 12-byte array.
        if (*c.serial) EXPECT_EQ(hex(serial, serial[0] <= 10 ? serial[0] + 1u : 1u), c.serial);
        else EXPECT_EQ(serial[0], 0xEE) << "serial not written";
        EXPECT_EQ(hex(info, info[0] + 1u), c.info);
        // The largest length byte, 255, gives index 256, still inside the 300-byte array.
        EXPECT_EQ(info[info[0] + 1], 0xEE) << "nothing written past the card information";
        // A failed activation counts too: the silent card expects one call although detection
        // returns 19.
        EXPECT_EQ(calls("OsPiccActive").size(), c.activation ? 1u : 0u);
    }
    // Null outputs are skipped.
    term.ctl("picc remove");
    card(kClassic);
    EXPECT_EQ(VqPiccDetect('m', nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Picc, MifareBlocksAndValues) {
    MifareKeyConfig cfg{};
    MifareConfig = &cfg;
    AppKeys_Reload();
    // Fills cfg through the global pointer. The result is not checked because it is 255 even when
    // the keys were filled in. The pointer is cleared next, as cfg is local to this test.
    VqIccInit();
    MifareConfig = nullptr;
    const uint8_t *keyA = cfg.keyA, *keyB = cfg.keyB;
    card(kClassic);
    uint8_t serial[12] = {}, block[16] = {};
    ASSERT_EQ(VqPiccDetect('m', nullptr, serial, nullptr, nullptr), 0);
    // Byte 0 of the serial is its length, so the UID itself starts at byte 1.
    const uint8_t *uid = serial + 1;

    EXPECT_EQ(VqM1Authority('a', 28, keyA, uid), 0);
    EXPECT_EQ(VqM1ReadBlock(28, block), 0);
    EXPECT_EQ(hex(block, 16), "00 27 10 00 00 00 00 00 00 00 00 00 00 00 00 01");
    // Authentication covers one sector of four blocks: block 28 lies in sector 7 (28 / 4), block 4
    // in sector 1.
    EXPECT_EQ(VqM1ReadBlock(4, block), 23) << "sector 1 is not authenticated";
    const uint8_t v100[4] = {100, 0, 0, 0}, v30[4] = {30, 0, 0, 0}, none[4] = {}, big[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    EXPECT_EQ(VqM1Operate('+', 29, v100, 29), 23) << "key A may not increment";
    EXPECT_EQ(VqM1Authority('B', 29, keyB, uid), 0);
    EXPECT_EQ(VqM1Operate('+', 29, v100, 29), 0);
    EXPECT_EQ(VqM1Operate('-', 29, v30, 29), 0);
    // Block 29 now holds 1000 + 100 - 30 = 1070, and this copies it to block 30. The amount plays
    // no part, hence zeros.
    EXPECT_EQ(VqM1Operate('>', 29, none, 30), 0);
    EXPECT_EQ(VqM1Operate('+', 28, v100, 28), 24) << "not a value block";
    // 0x7FFFFFFF is the largest signed 32-bit value, so adding it to 1070 cannot fit.
    EXPECT_EQ(VqM1Operate('+', 29, big, 29), 24) << "overflow";
    EXPECT_EQ(VqM1Operate('*', 29, v100, 29), 1);
    EXPECT_EQ(VqM1Operate('+', 29, nullptr, 29), 1);
    clear_calls();
    EXPECT_EQ(VqM1WriteBlock(0, block), 4);
    EXPECT_TRUE(calls("OsMifareOperate").empty()) << "block 0 never reaches the card";
    EXPECT_EQ(VqM1WriteBlock(5, nullptr), 1);
    EXPECT_EQ(VqM1ReadBlock(28, nullptr), 1);
    EXPECT_EQ(VqM1Authority('C', 28, keyA, uid), 1);
    EXPECT_EQ(VqM1Authority('A', 28, nullptr, uid), 1);
    EXPECT_EQ(VqM1Authority('A', 28, keyA, nullptr), 1);
    std::ifstream g(kGolden + "picc_classic.dump");
    std::stringstream want;
    want << g.rdbuf();
    // Compared after the refused operations, so one that had changed the card after all would show
    // here.
    EXPECT_EQ(term.ctl("picc dump"), want.str());

    // A wrong key halts the card: nothing more until a new detection.
    const uint8_t wrong[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(VqM1Authority('A', 28, wrong, uid), 23);
    EXPECT_EQ(VqM1ReadBlock(28, block), 23);
    // Even the right key is refused now, which shows that the halt, not the key, is the cause.
    EXPECT_EQ(VqM1Authority('A', 28, keyA, uid), 23);
    ASSERT_EQ(VqPiccDetect('m', nullptr, serial, nullptr, nullptr), 0);
    EXPECT_EQ(VqM1Authority('A', 28, keyA, uid), 0);
    EXPECT_EQ(VqM1ReadBlock(30, block), 0);
    // 1070 is 0x42E, stored low byte first, then inverted, then again. 1D is address 29 and E2 its
    // inverse; the copy into block 30 kept the address of its source.
    EXPECT_EQ(hex(block, 16), "2E 04 00 00 D1 FB FF FF 2E 04 00 00 1D E2 1D E2") << "1070 with the address of 29";
    // The keys never reach the call log.
    for (auto &line : calls("OsMifareAuthority")) EXPECT_EQ(line.find("5B"), std::string::npos) << line;
    std::string log = term.ctl("picc log");
    // The wrong key's failure is logged with the reader's own code, -2907, which the caller sees
    // as 23.
    EXPECT_NE(log.find("auth block 28 key A = -2907"), std::string::npos) << log;
    EXPECT_EQ(log.find("5B 17"), std::string::npos) << log;
    EXPECT_EQ(log.find("D3 08"), std::string::npos) << log;
}

TEST_F(Picc, PhoneApduAndRemoval) {
    card(kPhone);
    ASSERT_EQ(VqPiccDetect('B', nullptr, nullptr, nullptr, nullptr), 0);
    ApduCommand req{};
    const uint8_t select[4] = {0x00, 0xA4, 0x04, 0x00};
    memcpy(req.Command, select, 4);
    req.Lc = 5;
    memcpy(req.DataIn, "Tolva", 5);
    ApduResponse resp;
    memset(&resp, 0xEE, sizeof resp);
    EXPECT_EQ(VqPiccIsoCommand(0, &req, &resp), 0);
    EXPECT_EQ(resp.LenOut, 28);
    EXPECT_EQ(hex(resp.DataOut, resp.LenOut), kPhoneReply);
    EXPECT_EQ(resp.SWA, 0x90);
    EXPECT_EQ(resp.SWB, 0x00);
    // The response was filled with 0xEE, so zeros after the 28 data bytes prove that the call
    // clears the rest of the buffer.
    EXPECT_TRUE(std::all_of(resp.DataOut + 28, resp.DataOut + 512, [](uint8_t b) { return b == 0; }));
    req.Command[1] = 0xB0;
    // Result 0 means that the card answered, even with an error status; callers must look at SWA
    // and SWB as well.
    EXPECT_EQ(VqPiccIsoCommand(0, &req, &resp), 0);
    EXPECT_EQ(resp.LenOut, 0);
    EXPECT_EQ((resp.SWA << 8) | resp.SWB, 0x6D00) << "no rule: the default status";
    // ISO 14443-4 card identifiers run from 0 to 14, so 15 is refused as a bad argument.
    EXPECT_EQ(VqPiccIsoCommand(15, &req, &resp), 1);
    EXPECT_EQ(VqPiccIsoCommand(0, nullptr, &resp), 1);
    EXPECT_EQ(VqPiccIsoCommand(0, &req, nullptr), 1);
    std::string log = term.ctl("picc log");
    EXPECT_NE(log.find("apdu cid 0 00 A4 04 00 05 54 6F 6C 76 61 = 0 6F 1A"), std::string::npos) << log;

    EXPECT_EQ(VqPiccRemove('X', 0), 1);
    EXPECT_EQ(VqPiccRemove('r', 15), 1);
    // While the card is in the field the call returns 6 and can be repeated; it returns 0 once the
    // card has gone.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(VqPiccRemove('R', 0), 6);
    term.ctl("picc remove");
    EXPECT_EQ(VqPiccRemove('r', 0), 0);
    EXPECT_EQ(VqPiccIsoCommand(0, &req, &resp), 22) << "the phone is gone";
}

TEST_F(Picc, CardFaults) {
    ApduCommand req{};
    req.Command[1] = 0xCA;
    ApduResponse resp;
    // The second APDU gets no answer; the third is answered again.
    card(std::string(kPhone) + "fault timeout 2\n");
    ASSERT_EQ(VqPiccDetect('B', nullptr, nullptr, nullptr, nullptr), 0);
    // No rule matches this command, but the default status is still an answer, so the result is 0.
    EXPECT_EQ(VqPiccIsoCommand(0, &req, &resp), 0);
    EXPECT_EQ(VqPiccIsoCommand(0, &req, &resp), 22);
    EXPECT_EQ(VqPiccIsoCommand(0, &req, &resp), 0);
    // The card leaves after its third operation (selection, activation, first APDU).
    term.ctl("picc remove");
    card(std::string(kPhone) + "fault leave 3\n");
    ASSERT_EQ(VqPiccDetect('B', nullptr, nullptr, nullptr, nullptr), 0);
    // This check does not count as a card operation: detection used two, and the APDU after it is
    // still answered as the third.
    EXPECT_EQ(VqPiccRemove('R', 0), 6);
    EXPECT_EQ(VqPiccIsoCommand(0, &req, &resp), 0);
    EXPECT_EQ(VqPiccIsoCommand(0, &req, &resp), 22);
    EXPECT_EQ(VqPiccRemove('R', 0), 0);
    EXPECT_EQ(VqPiccDetect('B', nullptr, nullptr, nullptr, nullptr), 2);
    // Halted after 'H': APDUs unanswered until the card is detected again.
    card(kPhone);
    ASSERT_EQ(VqPiccDetect('B', nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(VqPiccRemove('h', 0), 0);
    EXPECT_EQ(VqPiccIsoCommand(0, &req, &resp), 22);
    ASSERT_EQ(VqPiccDetect('B', nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(VqPiccIsoCommand(0, &req, &resp), 0);
    // A closed reader.
    EXPECT_EQ(VqPiccClose(), 0);
    EXPECT_EQ(VqPiccDetect('B', nullptr, nullptr, nullptr, nullptr), 255);
    EXPECT_EQ(VqPiccClose(), 255);
    EXPECT_EQ(VqPiccOpen(), 0);
    // Two opens scripted to fail: the reader stays closed, with the card in the field, until an
    // open succeeds.
    term.ctl("picc fault open -2955 2");
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(VqPiccOpen(), 0) << i;
        EXPECT_EQ(VqPiccDetect('B', nullptr, nullptr, nullptr, nullptr), 255) << i;
    }
    EXPECT_EQ(VqPiccOpen(), 0);
    // The phone put in before the halt is still in the field, so no new card is needed.
    EXPECT_EQ(VqPiccDetect('B', nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Picc, ReaderParameters) {
    PiccParamRecord rec;
    memset(&rec, 0xEE, sizeof rec);
    ASSERT_EQ(VqPiccSetup('R', &rec), 0);
    // Points at rec itself, so the second dump below shows the refilled and reread record.
    const auto *raw = reinterpret_cast<const uint8_t *>(&rec);
    // The five EE bytes are the fill showing through: reading does not write that part of the
    // record.
    EXPECT_EQ(hex(raw, sizeof rec),
              "31 2E 30 31 41 32 30 30 36 2E 30 38 2E 32 35 00 00 "
              "01 3F 01 3F 01 0C 01 08 EE EE EE EE EE "
              "01 00 01 03 01 01 01 05 01 05 01 04 01 04 01 0C 01 05 01 00");
    // Pairs 1 and 2 name the same setting (the second wins), pair 5 has none; unset pairs stay.
    PiccParamRecord w{};
    // A pair is a flag and a value. head[2] has flag 0, so its 0x33 is ignored and 0C stays; 0x55
    // in tail[0] is dropped and reads back as 00.
    w.head[0] = {1, 0x11};
    w.head[1] = {1, 0x22};
    w.head[2] = {0, 0x33};
    w.tail[0] = {1, 0x55};
    w.tail[9] = {1, 0x77};
    EXPECT_EQ(VqPiccSetup('w', &w), 0);
    memset(&rec, 0xEE, sizeof rec);
    ASSERT_EQ(VqPiccSetup('r', &rec), 0);
    EXPECT_EQ(hex(raw, sizeof rec),
              "31 2E 30 31 41 32 30 30 36 2E 30 38 2E 32 35 00 00 "
              "01 22 01 22 01 0C 01 08 EE EE EE EE EE "
              "01 00 01 03 01 01 01 05 01 05 01 04 01 04 01 0C 01 05 01 77");
    EXPECT_EQ(VqPiccSetup('X', &rec), 1);
    EXPECT_EQ(VqPiccSetup('R', nullptr), 1);
    EXPECT_EQ(VqPiccInitFelica(2, 0), 1);
    clear_calls();
    EXPECT_EQ(VqPiccInitFelica(1, 0), 0);
    EXPECT_EQ(calls("OsPiccInitFelica"), (std::vector<std::string>{"OsPiccInitFelica(1, 1) = 0"})) << "polarity inverted";
}

TEST_F(Picc, RawFrames) {
    card("type A\nuid 01 02 03 04\nsak 20\nframe 26 => 04 00\n");
    ASSERT_EQ(VqPiccDetect('A', nullptr, nullptr, nullptr, nullptr), 0);
    // The first argument of the exchange is the number of bytes to send: 1 sends 26, which the
    // script answers, while 2 sends 26 00, which it does not.
    uint8_t send[2] = {0x26, 0x00}, recv[512];
    int len = -1;
    EXPECT_EQ(PiccCmdExchange(1, send, &len, recv), 0);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(hex(recv, 2), "04 00");
    EXPECT_EQ(PiccCmdExchange(2, send, &len, recv), 22) << "no frame scripted";
    EXPECT_EQ(PiccCmdExchange(0, send, &len, recv), 1);
    EXPECT_EQ(PiccCmdExchange(1, send, nullptr, recv), 1);
}

TEST_F(Picc, MifareKeysFromTheKeysFile) {
    AppKeys_Reload();
    MifareKeyConfig cfg;
    memset(&cfg, 0xEE, sizeof cfg);
    MifareConfig = &cfg;
    EXPECT_EQ(VqIccInit(), 255);
    // A key has six bytes and the arrays ten, so the comparison also checks that the last four
    // bytes were zeroed over the 0xEE fill.
    const uint8_t a[10] = {0x5B, 0x17, 0xC0, 0xE2, 0x9A, 0x44}, b[10] = {0xD3, 0x08, 0x6F, 0x1E, 0x7B, 0x25};
    EXPECT_EQ(memcmp(cfg.keyA, a, 10), 0);
    EXPECT_EQ(memcmp(cfg.keyB, b, 10), 0);
    EXPECT_EQ(cfg.flag, 0xEE) << "the other fields stay";
    EXPECT_EQ(cfg.statusBlock, 0xEE);
    // A key set in the file wins; a malformed one keeps its default.
    std::filesystem::create_directories(term.path("/data"));
    // XYZ is not hexadecimal, so key B falls back alone while key A from the same file is taken.
    std::ofstream(term.path("/data/MerchantKeys.cfg")) << "mifare_key_a=A0A1A2A3A4A5\nmifare_key_b=XYZ\n";
    AppKeys_Reload();
    EXPECT_EQ(VqIccInit(), 255);
    const uint8_t a2[10] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    EXPECT_EQ(memcmp(cfg.keyA, a2, 10), 0);
    EXPECT_EQ(memcmp(cfg.keyB, b, 10), 0);
    MifareConfig = nullptr;
    // With no struct to fill, the call must still return, with the same 255.
    EXPECT_EQ(VqIccInit(), 255);
    AppKeys_Reload();
}

TEST_F(Picc, ContactCardsAreNotServed) {
    unsigned char req[8] = {0x00, 0xA4, 0x04, 0x00}, resp[8] = {};
    // The request starts with the same SELECT header that the phone test uses, yet it is refused.
    EXPECT_EQ(VqIccIsoCommand(req, resp), 255);
    EXPECT_EQ(VqIccDetect(), 255);
    EXPECT_EQ(VqIccAutoResp(7), 7);
}

TEST_F(Picc, NotifyBeepsByOutcome) {
    VqNotifyByPicc(0);
    VqNotifyByPicc(3);
    // The exact list also proves one beep call per outcome, in the order of the calls.
    EXPECT_EQ(calls("OsBeep"), (std::vector<std::string>{"OsBeep(1, 100) = 0", "OsBeep(6, 300) = 0"}));
}

TEST_F(Picc, ModelNameTerminatedOrUnknown) {
    char out[80];
    // The fill has no terminator, so the comparison holds only if the function writes its own.
    memset(out, 'x', sizeof out);
    DevGeneral_getTerminalModelName(out);
    EXPECT_STREQ(out, "UNKNOWN");
    simtest::apply_model(term, "v590");
    // The property client is shut down and started again so that the name is read from the newly
    // applied model.
    property_client_dtor();
    ASSERT_EQ(property_init(), 0);
    memset(out, 'x', sizeof out);
    DevGeneral_getTerminalModelName(out);
    EXPECT_STREQ(out, "V590");
    // A null buffer must be tolerated; the check is that the test goes on.
    DevGeneral_getTerminalModelName(nullptr);
    DevGeneral_getOsNameKey(out);
    EXPECT_STREQ(out, "DK");
}

}  // namespace
