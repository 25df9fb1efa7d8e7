// Contactless payments beside the card reader, on the simulated reader: the phone tokens, the
// stored-value card over MIFARE value blocks with its SAM, and the SAM card scheme. Expected
// bytes are computed here (OpenSSL for the ciphers), not taken from the code under test.
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "charge/clcard.h"
#include "devfixture.h"
#include "device/appkeys.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqpicc.h"
#include "mdevice/vqsys.h"
#include "mpinpad/cless.h"
#include "mstandin/charge.h"
#include "mui/cardtrack.h"
#include "scriptsam.h"
#include "uitest/boxes.h"

namespace {

using samtest::Bytes;
using samtest::hex;
using samtest::tohex;
using Strings = std::vector<std::string>;

// SetUp writes these eight bytes to the key file and each ScriptedSam is built from them, so
// terminal and simulated SAM hold the same DES key. The login test also enciphers with it; give
// one side another key and the cryptograms no longer agree.
const char kSchemeKey[] = "1C3E5A7092B4D6F8";

// Goes by size(), not by a terminator, so a text with a 00 inside is sent in full, as the wallet
// test needs.
std::string hex_text(const std::string &text) { return tohex(reinterpret_cast<const unsigned char *>(text.data()), text.size()); }

// The 16 bytes of a MIFARE value block holding v at address a.
std::string value_block(int32_t v, uint8_t a) {
    // The value goes in low byte first. For v = 98766 (0x000181CE) and a = 12 the block is CE 81
    // 01 00, its inverse 31 7E FE FF, CE 81 01 00 again, then 0C F3 0C F3. The cast to uint32_t
    // keeps the bit pattern of a negative v while shifting.
    Bytes b(16);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i));
        b[4 + i] = static_cast<unsigned char>(~b[i]);
        b[8 + i] = b[i];
    }
    b[12] = a;
    b[13] = static_cast<unsigned char>(~a);
    b[14] = a;
    b[15] = static_cast<unsigned char>(~a);
    return tohex(b);
}

// Fixture for the reader tests: the simulated terminal with a fixed clock, the scheme key loaded,
// the reader open and a known block layout in MifareConfig. Tests put a card or phone in the
// field, detect it, call the payment function and then compare the card's blocks, the reader's log
// and the message boxes.
class Cless : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        open_keys();
        // The expected SAM requests contain this moment: 19 03 0C is 2025-03-12 counted from 2000,
        // and 0A 1E is 10:30. Another date or time here means new expected bytes in those tests.
        term.ctl("time set 2025-03-12T10:30:00");
        std::filesystem::create_directories(term.path("/cards"));
        std::filesystem::create_directories(term.path("/data"));
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before AppKeys_Reload reads the keys.
        std::ofstream(term.path("/data/MerchantKeys.cfg")) << "sam_scheme_des_key=" << kSchemeKey << "\n";
        AppKeys_Reload();
        ASSERT_EQ(VqPiccOpen(), 0);
        // Start from zeros, since a test may have to find the bytes behind the 6-byte keys as 00:
        // the key fields are compared over 10 bytes.
        cfg = MifareKeyConfig{};
        memset(cfg.keyA, 0xFF, 6);
        memset(cfg.keyB, 0xFF, 6);
        // A MIFARE 1K sector has four blocks, so 8 and 9 share sector 2, and 12 and 13 share
        // sector 3: each block has its backup under the same sector keys. The numbers must agree
        // with the value lines in classic().
        cfg.statusBlock = 4;
        cfg.counterBlock = 8;
        cfg.counterBackup = 9;
        cfg.valueBlock = 12;
        cfg.valueBackup = 13;
        // Each counter call moves the counter by this step: 500 becomes 499 with '-'. CounterStep
        // sets it to 0 to see the counter read without a change.
        cfg.counterStep[0] = 1;
        cfg.xcodeBytes[0] = 0x00;
        // This 07 comes back in the X-code request F3 01 D2 04 00 07 0A 1E, just before the hour
        // and minute.
        cfg.xcodeBytes[1] = 0x07;
        // The code under test works through this global pointer straight on the fixture's member,
        // so a test can change cfg between two calls and the next call sees it.
        MifareConfig = &cfg;
        memset(CL_Serial, 0, sizeof CL_Serial);
        uitest::reset_boxes();
    }
    void TearDown() override {
        // cfg dies with the fixture, so the global pointer is dropped first. The rest is undone
        // before the base class takes the terminal down, because the key file's path and the
        // reader belong to that terminal.
        MifareConfig = nullptr;
        SamTransportReset();
        VqPiccClose();
        std::filesystem::remove(term.path("/data/MerchantKeys.cfg"));
        // Reloaded after the file is gone, so that the scheme key does not stay in memory for the
        // next test.
        AppKeys_Reload();
        DeviceTerminal::TearDown();
    }
    void card(const std::string &script) { put_card(script); }
    // The stored-value card in the field and detected, its serial in CL_Serial.
    void classic(const std::string &more = "") {
        // Lines in more come last and win over the earlier ones: "value 12 1234" replaces the
        // 100000 in block 12. The uid has a 00 as its second byte, which would cut it short
        // wherever it were handled as text.
        card("type A\nuid 12 00 34 56\nmifare 1k\nvalue 8 500\nvalue 9 500\nvalue 12 100000\nvalue 13 100000\n" + more);
        // A failed ASSERT leaves just this helper; the calling test goes on and reports further
        // failures that follow from the missing card.
        ASSERT_EQ(VqPiccDetect('m', nullptr, CL_Serial, nullptr, nullptr), 0);
    }
    // Block n of `simctl picc dump`.
    std::string block(int n) {
        std::istringstream in(term.ctl("picc dump"));
        std::string line;
        char tag[4];
        // Two digits, a space and the terminator fill the four bytes exactly, which is enough for
        // the 64 blocks of a 1K card. The space is part of the match, and substr(3) then cuts the
        // tag off.
        snprintf(tag, sizeof tag, "%02d ", n);
        while (std::getline(in, line))
            if (line.rfind(tag, 0) == 0) return line.substr(3);
        // An absent block gives an empty string, which equals none of the expected blocks, so the
        // comparison fails instead of passing by chance.
        return "";
    }
    std::string picc_log() { return term.ctl("picc log"); }
    static Strings box_lines() {
        Strings out;
        // One string per box, "title:line1/line2", with the slash left out when the second line is
        // empty. Comparing whole lists checks the number and order of boxes as well as their text.
        for (auto &b : uitest::boxes()) out.push_back(b.title + ":" + b.line1 + (b.line2.empty() ? "" : "/" + b.line2));
        return out;
    }
    // Waits (real time, 10 s at most) until a call-log line starts with prefix.
    bool wait_call(const std::string &prefix) {
        for (int i = 0; i < 1000; ++i) {
            if (!calls(prefix).empty()) return true;
            usleep(10000);
        }
        return false;
    }
    // Tests name the key by the code the application gets, such as 27 for ESC; press() is given
    // the position key that code maps to.
    void press_app(int code) { press(vqKeypad_mapToPosKey(static_cast<uint8_t>(code))); }

    MifareKeyConfig cfg{};
};

// ---- phone tokens ----

const char kWalletSelect[] = "00 A4 04 00 05 54 6F 6C 76 61 80";

TEST_F(Cless, WalletTokenAnswers) {
    // The lengths matter: 6 + 1 + 19 + 1 + 4 = 31 bytes, and 28 with a 16-digit number in the
    // middle. A cut to 30 bytes fits neither and is refused with 2.
    const std::string t31 = "ABC123|6037991234567890123|5678", t28 = "ABC123|6037991234567890|5678";
    std::string nul28 = t28;
    // The string keeps its length of 28, so the phone sends a full-size answer with a 00 at index
    // 10. The result is 3, and the output reads as the ten characters before it, "ABC123|603".
    nul28[10] = 0;
    struct {
        const char *what;
        std::string rule;  // the phone's answer to the SELECT ("": none, the phone leaves first)
        int result;
        std::string out;   // "#": untouched
    } rows[] = {
        {"31 bytes, 90 00", hex_text(t31) + " 90 00", 0, t31},
        {"30 bytes", hex_text(t31.substr(0, 30)) + " 90 00", 2, "#"},
        {"28 bytes, 00 at 10", hex_text(nul28) + " 90 00", 3, t28.substr(0, 10)},
        {"28 bytes, 90 01", hex_text(t28) + " 90 01", 2, "#"},
        {"phone leaves before the SELECT", "", 1, "#"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string phone = "type B\nuid 11 22 33 44\n";
        // With "leave 2" the phone is gone before it can answer the SELECT. With "leave 3" it
        // answers and then goes, so the removal wait finds an empty field and has no reason to
        // show its box.
        if (r.rule.empty()) phone += "fault leave 2\n";
        else phone += std::string("apdu ") + kWalletSelect + " => " + r.rule + "\nfault leave 3\n";
        card(phone);
        ASSERT_EQ(VqPiccDetect('B', nullptr, nullptr, nullptr, nullptr), 0);
        term.ctl("picc log clear");
        char out[NFC_TOKEN_BUF];
        // An untouched buffer reads as "#". If the token were stored without its terminator, the
        // '#' bytes behind it would show up in the comparison.
        memset(out, '#', sizeof out);
        out[1] = 0;
        EXPECT_EQ(VQManaNCFGetData(out), r.result);
        EXPECT_EQ(std::string(out), r.out);
        if (!r.rule.empty()) {
            EXPECT_NE(picc_log().find(std::string("apdu cid 0 ") + kWalletSelect), std::string::npos) << picc_log();
        }
        EXPECT_TRUE(box_lines().empty()) << "the phone had left";
        // Timer 0 must have been set to 200 anew, also on the refusals; the lower bound lets one
        // tick pass between the call and the check.
        EXPECT_LE(VqTimerCheck(0), 200);
        EXPECT_GE(VqTimerCheck(0), 199);
    }
}

TEST_F(Cless, RightelToken) {
    const char aid[] = "A0 00 00 00 18 50 00 00 00 00 00 00 52 41 44 41";
    // Both commands carry the same 16-byte identifier (Lc 10 hex); the second also ends in an
    // expected length of 4A. The row with the refused SELECT still scripts a good token, so code
    // that overlooked the refusal would return 0 and fail here.
    const std::string select = std::string("00 A4 04 00 10 ") + aid, request = std::string("80 CB 00 00 10 ") + aid + " 4A";
    const std::string track = "6037991234567890123=25121012345678901";
    struct {
        const char *what;
        std::string rules;
        int result;
        std::string out;
    } rows[] = {
        {"token", "apdu " + select + " => 90 00\napdu " + request + " => " + hex_text(track) + " 90 00\n", 0, track},
        {"90 00 without data", "apdu " + select + " => 90 00\napdu " + request + " => 90 00\n", 255, "#"},
        {"SELECT refused", "apdu " + select + " => 6A 82\napdu " + request + " => " + hex_text(track) + " 90 00\n", 255, "#"},
        {"token request refused", "apdu " + select + " => 90 00\napdu " + request + " => 69 85\n", 255, "#"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        card("type B\nuid 11 22 33 44\n" + r.rules);
        ASSERT_EQ(VqPiccDetect('B', nullptr, nullptr, nullptr, nullptr), 0);
        term.ctl("picc log clear");
        char out[NFC_TOKEN_BUF] = "#";
        EXPECT_EQ(VQRightelNCFGetData(out), r.result);
        EXPECT_EQ(std::string(out), r.out);
        std::string log = picc_log();
        // The " =" at the end ties the match to the whole command: a SELECT with one more byte
        // behind it would not be found.
        EXPECT_NE(log.find("apdu cid 0 " + select + " ="), std::string::npos) << log;
        if (r.result == 0) {
            EXPECT_NE(log.find("apdu cid 0 " + request + " ="), std::string::npos) << log;
        }
    }
}

// The phone stays in the field: the box and the beep once, and the wait ends at 10 s on the
// simulated clock, or when the phone leaves.
TEST_F(Cless, RemovalWait) {
    struct {
        bool leaves;
        int language;
        std::string box;
    } rows[] = {
        {false, 1, "Message:Please remove/your device."},
        {true, 1, "Message:Please remove/your device."},
        // Persian, in the screen's code page: "پيغام", "لطفا شناسه خود", "را دور نماييد".
        {true, 0, "\x81\xed\xdb\xc7\xe3:\xe1\xd8\xdd\xc7 \xd4\xe4\xc7\xd3\xe5 \xce\xe6\xcf/"
                  "\xd1\xc7 \xcf\xe6\xd1 \xe4\xe3\xc7\xed\xed\xcf"},
    };
    for (auto &row : rows) {
        const bool leaves = row.leaves;
        // 1 selects the English texts and 0 the Persian ones; the box is compared byte for byte in
        // the screen's code page.
        _TerminalLanguage = row.language;
        SCOPED_TRACE(leaves ? "phone taken away at 3 s" : "phone left in the field");
        card(std::string("type B\nuid 11 22 33 44\napdu ") + kWalletSelect + " => " +
             hex_text("ABC123|6037991234567890|5678") + " 90 00\n");
        ASSERT_EQ(VqPiccDetect('B', nullptr, nullptr, nullptr, nullptr), 0);
        uitest::reset_boxes();
        clear_calls();
        const long start = std::stol(term.ctl("time mono"));
        // The call's results are not negative, so -1 means that the reader thread is still inside
        // it.
        std::atomic<int> result{-1};
        char out[NFC_TOKEN_BUF];
        // The call blocks until the phone leaves or time runs out, so it needs a thread of its own
        // while this one moves the simulated clock. It writes to locals by reference and is
        // therefore joined before they are read or go out of scope.
        std::thread reader([&] { result = VQManaNCFGetData(out); });
        // The beep shows that the removal wait has begun. A clock step taken before it would not
        // count towards the 10 s and the wait would end too late.
        ASSERT_TRUE(wait_call("OsBeep"));
        if (leaves) {
            term.ctl("time step 3s");
            term.ctl("picc remove");
        } else {
            term.ctl("time step 10s");
        }
        // Small steps let the reader thread wake and look again, with 2 ms of real time each to do
        // so. After the 3 s step fewer than 50 of these 20 ms steps fit under the 4,000 ms limit.
        for (int i = 0; i < 500 && result.load() < 0; ++i) {
            term.ctl("time step 20ms");
            usleep(2000);
        }
        reader.join();
        EXPECT_EQ(result.load(), 0);
        const long spent = std::stol(term.ctl("time mono")) - start;
        if (leaves) {
            EXPECT_GE(spent, 3000);
            EXPECT_LT(spent, 4000) << "the wait ended with the phone";
        } else {
            EXPECT_GE(spent, 10000);
            EXPECT_LT(spent, 11000);
        }
        // Comparing the whole list, not just looking for an entry, is what proves that there was
        // one beep and one box.
        EXPECT_EQ(calls("OsBeep"), Strings{"OsBeep(4, 100) = 0"});
        EXPECT_EQ(box_lines(), Strings{row.box});
        EXPECT_LE(VqTimerCheck(0), 200);
        term.ctl("picc remove");
    }
}

// ---- the stored-value card ----

TEST_F(Cless, CreditChangesBothValueBlocks) {
    classic();
    // The amount's last digit is dropped, so "12345" takes 1234 from the card: 100000 - 1234 =
    // 98766, in the block and its backup.
    EXPECT_EQ(Mifare_Credit("12345", '-', 'a'), 0);
    EXPECT_EQ(block(12), value_block(98766, 12));
    EXPECT_EQ(block(13), value_block(98766, 13));
    // The amount is also left in xcAmount, low byte first: 1234 is 0x04D2. The X-code request
    // later in the sale carries it.
    EXPECT_EQ(tohex(xcAmount, 5), "D2 04 00 00 00");
    // The amount without its last digit is empty: no change. Then refusals leave the card alone.
    struct {
        const char *amount;
        char key;
        int result;
    } rows[] = {{"5", 'a', 0}, {"12345", 'c', 1}, {"30000000000", 'a', 1}, {"21474836480", 'a', 1}};
    for (auto &r : rows) {
        SCOPED_TRACE(r.amount);
        // Each row starts from a fresh detection, because a refused authentication ends a MIFARE
        // card's session and would spoil the row after it.
        ASSERT_EQ(VqPiccDetect('m', nullptr, CL_Serial, nullptr, nullptr), 0);
        // Without their last digit the two long amounts are 3000000000 and 2147483648. A value
        // block holds a signed 32-bit number, at most 2147483647, so both are refused, the second
        // by just one.
        EXPECT_EQ(Mifare_Credit(r.amount, '-', r.key), r.result);
        EXPECT_EQ(block(12), value_block(98766, 12));
        EXPECT_EQ(block(13), value_block(98766, 13));
    }
    // The largest amount the card can carry goes through.
    ASSERT_EQ(VqPiccDetect('m', nullptr, CL_Serial, nullptr, nullptr), 0);
    // '+' adds: 98766 + 1000 = 99766, this time with key letter 'b'.
    EXPECT_EQ(Mifare_Credit("10000", '+', 'b'), 0);
    EXPECT_EQ(block(13), value_block(99766, 13));
}

TEST_F(Cless, CounterStep) {
    classic();
    uint8_t out[5];
    // Filled with EE so that all five bytes must be written: 499 is 0x01F3, hence F3 01 and three
    // zeros.
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(Mifare_Counter('-', 'a', out), 0);
    EXPECT_EQ(block(8), value_block(499, 8));
    EXPECT_EQ(block(9), value_block(499, 9));
    EXPECT_EQ(tohex(out, 5), "F3 01 00 00 00");
    cfg.counterStep[0] = 0;
    // With a step of 0 both the call and the output still work; the counter is reported as it
    // stands.
    EXPECT_EQ(Mifare_Counter('-', 'a', out), 0);
    EXPECT_EQ(block(8), value_block(499, 8));
    EXPECT_EQ(tohex(out, 5), "F3 01 00 00 00");
    // A card that refuses the main block's key changes nothing.
    cfg.counterStep[0] = 1;
    EXPECT_NE(Mifare_Counter('-', 'x', out), 0);
    ASSERT_EQ(VqPiccDetect('m', nullptr, CL_Serial, nullptr, nullptr), 0);
    EXPECT_EQ(block(8), value_block(499, 8));
}

TEST_F(Cless, CheckSerialComparesTheWholeUid) {
    // CL_Serial begins with the uid's length, then come its bytes. The second row differs just
    // behind the 00, where a text comparison would already have stopped, and the last one has the
    // same first bytes under another length.
    const uint8_t read[] = {4, 0x12, 0x00, 0x34, 0x56};
    memcpy(CL_Serial, read, sizeof read);
    struct {
        Bytes serial;
        bool same;
    } rows[] = {
        {hex("04 12 00 34 56"), true},
        {hex("04 12 00 99 99"), false},
        {hex("04 12 00 34 57"), false},
        {hex("07 12 00 34 56 00 00 00"), false},
    };
    for (auto &r : rows) EXPECT_EQ(Mifare_CheckSerial(r.serial.data()) == 0, r.same) << tohex(r.serial);
}

TEST_F(Cless, ShippedSamStopsBothSchemesAtTheSam) {
    classic();
    // No scripted SAM is installed here. The keys held FF before the call, so the zeros below show
    // that a failed key request wipes the old keys and does not leave them in use.
    EXPECT_EQ(Mifare_GetKey(), 255);
    const uint8_t zero[10] = {};
    EXPECT_EQ(memcmp(cfg.keyA, zero, 10), 0);
    EXPECT_EQ(memcmp(cfg.keyB, zero, 10), 0);
    uint8_t status[16] = {};
    EXPECT_EQ(Mifare_CheckStatus(status), 255);
    uint8_t xcode[9];
    // The X-code is wiped too, all nine bytes of it, so a caller that ignores the 255 cannot pick
    // up an earlier code.
    memset(xcode, 0xEE, sizeof xcode);
    const uint8_t counter[5] = {0xF3, 0x01};
    EXPECT_EQ(Mifare_Get_XCode(counter, xcode), 255);
    EXPECT_EQ(tohex(xcode, 9), "00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(Mifare_EventCheck_Value('a'), 1);
    EXPECT_EQ(Icc_Initialize_JG_SAM(CL_Serial), 1);
}

TEST_F(Cless, ScriptedSamKeyBalanceAndXCode) {
    const std::string key = "FF FF FF FF FF FF";
    classic("value 12 1234\n");
    samtest::ScriptedSam sam(hex(kSchemeKey));
    // The request is the uid without its length byte, then the date. The SAM hands out six FF
    // bytes, the key that the simulated card opens with.
    sam.expect({"80 01 00 00", "12 00 34 56 19 03 0C 00", hex(key)});
    sam.expect({"80 02 00 00", "00 00 00 00 00 00 00 00 00 00", hex("00")});
    EXPECT_EQ(Mifare_EventCheck_Value('a'), 0);
    // The card holds 1234 and the text gets a 0 behind it, the reverse of the dropped last digit
    // in Mifare_Credit.
    EXPECT_STREQ(Cl_CardAmount, "12340");
    EXPECT_EQ(sam.log.at(0), "80 01 00 00 | Lc 8 | 12 00 34 56 19 03 0C 00 | Le 6");
    EXPECT_EQ(sam.log.at(1), "80 02 00 00 | Lc 10 | 00 00 00 00 00 00 00 00 00 00 | Le 1");
    EXPECT_EQ(tohex(cfg.keyB, 10), key + " 00 00 00 00");

    // A status the SAM refuses: no balance, and the reader's lights tell.
    memset(Cl_CardAmount, 0, sizeof Cl_CardAmount);
    // An empty data string leaves the request's data unchecked, so this step matches whatever
    // follows the header.
    sam.expect({"80 01 00 00", "", hex(key)});
    samtest::Step refused{"80 02 00 00", "", {}};
    // The refusal comes from the transport's result, while the step's status bytes are left at
    // their defaults.
    refused.transport = 3;
    sam.expect(refused);
    ASSERT_EQ(VqPiccDetect('m', nullptr, CL_Serial, nullptr, nullptr), 0);
    EXPECT_EQ(Mifare_EventCheck_Value('a'), 1);
    EXPECT_STREQ(Cl_CardAmount, "");

    // The sale's counter, debit and X-code.
    classic();
    uint8_t counter[5];
    // The order matters: the counter's result is handed to Mifare_Get_XCode, but the amount has no
    // parameter there and comes from what Mifare_Credit left behind. 499 and 1234 give the F3 01
    // and D2 04 in the request.
    ASSERT_EQ(Mifare_Counter('-', 'a', counter), 0);
    ASSERT_EQ(Mifare_Credit("12345", '-', 'a'), 0);
    sam.expect({"80 03 00 00", "F3 01 D2 04 00 07 0A 1E", hex("A1 B2 C3 D4 E5 F6 07 18")});
    uint8_t xcode[9];
    memset(xcode, 0xEE, sizeof xcode);
    EXPECT_EQ(Mifare_Get_XCode(counter, xcode), 0);
    EXPECT_EQ(tohex(xcode, 9), "A1 B2 C3 D4 E5 F6 07 18 00");
    EXPECT_EQ(sam.log.back(), "80 03 00 00 | Lc 8 | F3 01 D2 04 00 07 0A 1E | Le 8");
    // The text behind << is evaluated just when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(sam.faults.empty()) << sam.faults.front();
}

// The balance is read only from a block in the value-block format of the card (the value, its
// inverted copy and the value again, then the address byte, its inverse, the address and its
// inverse): a block whose copies disagree is no balance.
TEST_F(Cless, BalanceOnlyFromAValueBlock) {
    const std::string key = "FF FF FF FF FF FF";
    struct Row {
        const char *what, *block;  // block 12 (1234 is D2 04 00 00; its inverse 2D FB FF FF)
        int result;
        const char *amount;
    } rows[] = {
        {"a sound value block", "D2 04 00 00 2D FB FF FF D2 04 00 00 0C F3 0C F3", 0, "12340"},
        {"the inverted copy disagrees", "D2 04 00 00 2D FB FF FE D2 04 00 00 0C F3 0C F3", 1, ""},
        {"the second copy disagrees", "D2 04 00 00 2D FB FF FF D3 04 00 00 0C F3 0C F3", 1, ""},
        {"the address bytes disagree", "D2 04 00 00 2D FB FF FF D2 04 00 00 0C F3 0D F3", 1, ""},
        {"a data block", "D2 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 1, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The block line sets the 16 raw bytes over the value line before it, which is how a block
        // with disagreeing copies gets onto the card.
        classic(std::string("block 12 ") + row.block + "\n");
        samtest::ScriptedSam sam(hex(kSchemeKey));
        // The SAM grants key and status in each row, so a result of 1 can come from nothing but
        // the block's contents.
        sam.expect({"80 01 00 00", "12 00 34 56 19 03 0C 00", hex(key)});
        sam.expect({"80 02 00 00", "00 00 00 00 00 00 00 00 00 00", hex("00")});
        memset(Cl_CardAmount, 0, sizeof Cl_CardAmount);
        EXPECT_EQ(Mifare_EventCheck_Value('a'), row.result);
        EXPECT_STREQ(Cl_CardAmount, row.amount);
    }
}

// ---- the SAM card scheme ----

TEST_F(Cless, SamSchemeLogin) {
    classic();
    {
        // The scope ends this SAM before the rows below install their own.
        samtest::ScriptedSam sam(hex(kSchemeKey));
        sam.expect_login();
        EXPECT_EQ(Icc_Initialize_JG_SAM(CL_Serial), 0);
        EXPECT_TRUE(sam.faults.empty()) << sam.faults.front();
        ASSERT_EQ(sam.log.size(), 3u);
        EXPECT_EQ(sam.log[0], "00 A4 04 00 | Lc 8 | F2 D0 80 DA A1 A0 00 01 | Le 0");
        EXPECT_EQ(sam.log[1], "80 01 00 00 | Lc 0 |  | Le 8");
        // The 16 data bytes depend on random numbers, so the text is compared up to the length;
        // the cryptograms are checked further down.
        EXPECT_EQ(sam.log[2].substr(0, 20), "80 02 00 00 | Lc 16 ");
        EXPECT_EQ(sam.closes, 1) << "the slot is closed before the select";
        EXPECT_EQ(tohex(JG_MifareConfig->samCrypt, 8), tohex(sam.mac_key));
        EXPECT_EQ(tohex(JG_MifareConfig->uid, 4), "12 00 34 56");
        EXPECT_EQ(tohex(CL_Serial_JG, 5), "12 00 34 56 00");
        // The terminal's random went enciphered under the scheme key.
        Bytes term(JG_MifareConfig->termRandom, JG_MifareConfig->termRandom + 8);
        EXPECT_EQ(tohex(JG_MifareConfig->termCrypt, 8), tohex(samtest::des(hex(kSchemeKey), term)));
    }
    struct {
        const char *what;
        int result;
        std::vector<samtest::Step> steps;
        uint8_t detect;
    } rows[] = {
        {"no SAM", 1, {}, 1},
        {"select refused", 2, {{"00 A4 04 00", "", {}, 0x6A, 0x82}}, 0},
        {"no random", 3, {{"00 A4 04 00", "", {}}, {"80 01 00 00", "", {}, 0x90, 0x00, 255}}, 0},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        samtest::ScriptedSam sam(hex(kSchemeKey));
        // The results 1, 2 and 3 tell how far the login came. In the last row the status is 90 00
        // but the transport reports 255, and the transport's failure decides.
        sam.detect_result = r.detect;
        for (auto &s : r.steps) sam.expect(s);
        EXPECT_EQ(Icc_Initialize_JG_SAM(CL_Serial), r.result);
    }
    // A wrong cryptogram of the terminal's random, also when the right one starts with 00 and the
    // SAM's answer too.
    samtest::ScriptedSam sam(hex(kSchemeKey));
    sam.expect_login(true);
    EXPECT_EQ(Icc_Initialize_JG_SAM(CL_Serial), 4);
    bool leading_zero = false;
    // About one cryptogram in 256 starts with 00, so 4,000 logins miss it with a chance of some 2
    // in 10 million. A comparison that stopped at a zero byte would accept the wrong cryptogram in
    // that case and not return 4.
    for (int i = 0; i < 4000 && !leading_zero; ++i) {
        // Steps left from the round before would be matched first and put the script out of step
        // with the login.
        sam.steps.clear();
        sam.expect_login(true);
        EXPECT_EQ(Icc_Initialize_JG_SAM(CL_Serial), 4);
        leading_zero = !sam.last_expected.empty() && sam.last_expected[0] == 0;
    }
    EXPECT_TRUE(leading_zero) << "no terminal random whose cryptogram starts with 00";
    EXPECT_TRUE(sam.faults.empty()) << sam.faults.front();
}

// The scheme's card: key A from the card check, block 1 and 20 readable with it; key B from the
// credit answer for blocks 20 and 21.
const char kJgKeyA[] = "A1 A2 A3 A4 A5 A6", kJgKeyB[] = "B1 B2 B3 B4 B5 B6";
std::string jg_card(const std::string &more = "") {
    // Key 0 opens sector 0 with block 1; key 5 opens sector 5, blocks 20 to 23. The keys must
    // equal kJgKeyA and kJgKeyB, or the authentication with the SAM's answer fails.
    return std::string("type A\nuid 12 00 34 56\nmifare 1k\nkey 0 A A1A2A3A4A5A6\nkey 5 A A1A2A3A4A5A6\n") +
           "key 5 B B1B2B3B4B5B6\nblock 1 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11\n" +
           "block 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20\n" + more;
}

// Adds a scripted SAM that lives from after the base SetUp until before the base TearDown, which
// resets the SAM transport. Tests call ready() first and then script the one command they are
// about.
class JgScheme : public Cless {
  protected:
    void SetUp() override {
        Cless::SetUp();
        sam = std::make_unique<samtest::ScriptedSam>(hex(kSchemeKey));
    }
    void TearDown() override {
        sam.reset();
        Cless::TearDown();
    }
    // The card detected, the SAM logged in and the card accepted.
    void ready(const std::string &more = "") {
        card(jg_card(more));
        ASSERT_EQ(VqPiccDetect('m', nullptr, CL_Serial, nullptr, nullptr), 0);
        // The steps build on each other: detection fills CL_Serial, the login needs that serial,
        // and the card check asks the logged-in SAM about it. The log is emptied at the end so
        // that tests count just their own commands.
        sam->expect_login();
        ASSERT_EQ(Icc_Initialize_JG_SAM(CL_Serial), 0);
        // Of the 14 answer bytes the first six are key A, which the later block reads need.
        sam->expect({"80 03 00 00", "12 00 34 56", hex(std::string(kJgKeyA) + " 00 00 00 00 00 00 00 00")});
        ASSERT_EQ(Icc_Is_JG_Card(CL_Serial), 0);
        sam->log.clear();
    }
    // The SAM's write answer naming block 21.
    static Bytes write_answer() {
        // The layout by offset: key B at 6, balance at 13, the data for block 20 at 17, the number
        // of the second block at 33, its data at 34 and eight more bytes from 50, 58 in all. The
        // request's Le must be that 58.
        Bytes a = hex("01 02 03 04 05 06");
        Bytes kb = hex(kJgKeyB);
        a.insert(a.end(), kb.begin(), kb.end());
        a.push_back(0x00);
        Bytes bal = hex("40 E2 01 00");  // 123,456
        a.insert(a.end(), bal.begin(), bal.end());
        for (int i = 0; i < 16; ++i) a.push_back(static_cast<unsigned char>(0xC0 + i));
        a.push_back(21);
        for (int i = 0; i < 16; ++i) a.push_back(static_cast<unsigned char>(0xD0 + i));
        for (int i = 0; i < 8; ++i) a.push_back(0xEE);
        return a;
    }
    std::unique_ptr<samtest::ScriptedSam> sam;
};

TEST_F(JgScheme, CardCheck) {
    ready();
    EXPECT_EQ(tohex(JG_MifareConfig->keyA, 6), kJgKeyA);
    // A SAM that refuses the same request later makes the card check return 5, even though key A
    // is already stored from the first one.
    sam->expect({"80 03 00 00", "12 00 34 56", {}, 0x6A, 0x82});
    EXPECT_EQ(Icc_Is_JG_Card(CL_Serial), 5);
    EXPECT_EQ(sam->log.back(), "80 03 00 00 | Lc 4 | 12 00 34 56 | Le 14");
}

TEST_F(JgScheme, CreditWritesTheSamsBlocks) {
    _TerminalLanguage = 0;
    ready();
    const Bytes answer = write_answer();
    // After the uid, 03 0C 16 is the clock's day in the Persian calendar, 22-12-1403, and 0A 1E 00
    // is 10:30:00. D2 04 00 is 1234 in three bytes, and blocks 1 and 20 as read from the card
    // follow: 47 bytes together.
    const std::string request = "12 00 34 56 00 00 03 0C 16 0A 1E 00 D2 04 00 "
                                "11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 "
                                "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20";
    sam->expect({"80 04 00 00", request, answer});
    char out[12] = "#";
    EXPECT_EQ(Icc_ReadAndWrite_JG_Credit(nullptr, "12345", out), 0);
    EXPECT_STREQ(out, "1234560");
    ASSERT_EQ(sam->log.size(), 1u);
    EXPECT_EQ(sam->log[0], "80 04 00 00 | Lc 47 | " + request + " | Le 58");
    EXPECT_TRUE(sam->faults.empty()) << sam->faults.front();
    // Byte 33 lies between the two ranges: it is the 21 that says where the second block goes.
    EXPECT_EQ(block(20), tohex(Bytes(answer.begin() + 17, answer.begin() + 33)));
    EXPECT_EQ(block(21), tohex(Bytes(answer.begin() + 34, answer.begin() + 50)));
    EXPECT_EQ(tohex(JG_MifareConfig->keyB, 6), kJgKeyB);
    std::string log = picc_log();
    // Both writes authenticate with the key B from this very answer; the card has no other way to
    // be opened with key B here.
    EXPECT_NE(log.find("auth block 20 key B = 0"), std::string::npos) << log;
    EXPECT_NE(log.find("auth block 21 key B = 0"), std::string::npos) << log;
}

TEST_F(JgScheme, CreditFailures) {
    struct {
        const char *what;
        const char *amount;
        uint8_t sw1, sw2, transport;
        int result;
    } rows[] = {
        {"91 05", "12345", 0x91, 0x05, 0, 19}, {"91 01", "12345", 0x91, 0x01, 0, 9},
        {"91 09", "12345", 0x91, 0x09, 0, 23}, {"6A 82", "12345", 0x6A, 0x82, 0, 24},
        {"transport failed, 90 00", "12345", 0x90, 0x00, 255, 24},
        {"amount beyond 3 bytes", "167772160", 0x90, 0x00, 0, 24},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        ready();
        // Without its last digit 167772160 is 16777216, or 2 to the 24th, one more than three
        // bytes hold. The amount is turned down before the SAM is asked, hence the empty log.
        const bool sent = strcmp(r.amount, "167772160") != 0;
        // The refusals still carry a complete write answer, so code that used the data despite the
        // status would change block 20 and be caught below.
        if (sent) sam->expect({"80 04 00 00", "", write_answer(), r.sw1, r.sw2, r.transport});
        char out[12] = "#";
        EXPECT_EQ(Icc_ReadAndWrite_JG_Credit(nullptr, r.amount, out), r.result);
        EXPECT_EQ(sam->log.size(), sent ? 1u : 0u);
        EXPECT_EQ(block(20), "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20") << "the card is unchanged";
    }
}

TEST_F(JgScheme, EscapeWhileWaitingForTheCard) {
    term.ctl("time rate 100");
    // No card: ESC ends the wait at the idle screen.
    ready();
    term.ctl("picc remove");
    std::atomic<int> result{-1};
    char out[12];
    std::thread t([&] { result = Icc_ReadAndWrite_JG_Credit(nullptr, "12345", out); });
    // The key may be pressed only once the box is up, otherwise it could come before the wait that
    // should take it. This polls for up to 5 s of real time.
    for (int i = 0; i < 500 && box_lines().empty(); ++i) usleep(10000);
    press_app(27);
    t.join();
    EXPECT_EQ(result.load(), 255);
    EXPECT_EQ(box_lines(), Strings{"Attention:Place RFCard/on the device"});
    EXPECT_GE(uitest::idle_shown(), 1);
    // The card is read before the SAM is asked, so giving up here has cost no SAM command.
    EXPECT_TRUE(sam->log.empty());

    // The card leaves after the two reads: ESC in the write's wait gives 8.
    ready("fault leave 5\n");
    uitest::reset_boxes();
    sam->expect({"80 04 00 00", "", write_answer()});
    result = -1;
    std::thread w([&] { result = Icc_ReadAndWrite_JG_Credit(nullptr, "12345", out); });
    // The second box belongs to the write's wait. By then the SAM has already given its credit
    // answer, which is why ESC now gives 8 and not the 255 from before.
    for (int i = 0; i < 500 && box_lines().size() < 2; ++i) usleep(10000);
    press_app(27);
    w.join();
    EXPECT_EQ(result.load(), 8);
    EXPECT_EQ(box_lines(), (Strings{"Attention:saving data/Card on...", "Attention:Place RFCard/on the device"}));
    EXPECT_EQ(sam->log.size(), 1u);
}

TEST_F(JgScheme, Balance) {
    ready();
    // The balance sits at offset 6 of the answer: 00 00 01 00 is 65536, shown as "655360". The
    // first four bytes are kept as balanceHead.
    sam->expect({"80 05 00 00", "", hex("AA BB CC DD 00 00 00 00 01 00 00 00 00 00 00 00 00 00")});
    char out[12] = "#";
    EXPECT_EQ(Icc_GetBalance_JG_Credit(7, out), 0);
    EXPECT_STREQ(out, "655360");
    EXPECT_EQ(tohex(JG_MifareConfig->balanceHead, 4), "AA BB CC DD");
    EXPECT_EQ(sam->log.back().substr(0, 39), "80 05 00 00 | Lc 44 | 12 00 34 56 01 00");
    sam->expect({"80 05 00 00", "", {}, 0x6A, 0x82});
    EXPECT_EQ(Icc_GetBalance_JG_Credit(7, out), 6);
}

TEST(JgFields, BalanceAndAmount) {
    struct {
        const char *bytes;
        const char *text;
    } balances[] = {{"00 00 01 00", "655360"}, {"00 00 00 00", "0"}, {"FF FF FF FF", "42949672950"}, {"01 00 00 00", "10"}};
    for (auto &b : balances) {
        char out[12];
        memset(out, '#', sizeof out);
        // 255 is what this function returns for ordinary balances, not a failure code as elsewhere
        // in these tests.
        EXPECT_EQ(ExtractBalance(hex(b.bytes).data(), out), 255);
        // The bytes count as unsigned: FF FF FF FF gives 4294967295 and a 0, eleven characters
        // that fill out[12] with the terminator. A zero balance stays "0" and gets no second
        // digit.
        EXPECT_STREQ(out, b.text);
    }
    struct {
        const char *amount;
        int64_t value;
        const char *bytes;
    } amounts[] = {
        {"12345", 12345, "D2 04 00"}, {"167772159", 167772159, "FF FF FF"}, {"167772160", -1, "00 00 00"},
        {"99999999999999999999999", -1, "00 00 00"}, {"", 0, "00 00 00"},
    };
    for (auto &a : amounts) {
        uint8_t out[3] = {0xEE, 0xEE, 0xEE};
        // The return value is the amount as given, the bytes hold it without its last digit:
        // 167772159 gives 16777215, FF FF FF, the largest that fits. Beyond that, or past 64 bits,
        // the result is -1 and the bytes are zeroed.
        EXPECT_EQ(ConvertAmount(a.amount, out), a.value) << a.amount;
        EXPECT_EQ(tohex(out, 3), a.bytes) << a.amount;
    }
    uint8_t tid[2];
    // 42 comes back as the result while the two bytes become 01 00, the same pair that follows the
    // uid in the balance request.
    EXPECT_EQ(SetTerminalIDForJGModule(42, tid), 42);
    EXPECT_EQ(tohex(tid, 2), "01 00");
}

}  // namespace
