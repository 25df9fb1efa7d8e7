// The stored-value card's write after an approved charge, on the simulated MIFARE card: block 28
// as `simctl picc dump` shows it after each outcome.
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "charge/clcard.h"
#include "devfixture.h"
#include "korva.h"
#include "device/appkeys.h"
#include "mapp/startup.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqpicc.h"
#include "core/termconfig.h"
#include "mpinpad/cless.h"
#include "mpinpad/link.h"
#include "pinpadpeer/onterminal.h"
#include "mui/cardtrack.h"
#include "uitest/boxes.h"

namespace {

using Strings = std::vector<std::string>;

const char kKeys[] = "key 7 A 5B17C0E29A44\nkey 7 B D3086F1E7B25\n";

class ClCard : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        open_keys();
        term.ctl("time set 2025-03-12T10:30:00");
        CardRecords_Init();
        AppKeys_Reload();
        VqIccInit();
        uitest::reset_boxes();
        // The card read at idle: the one the tests put (serial record: length, then the UID).
        const uint8_t serial[] = {4, 0x12, 0x00, 0x34, 0x56};
        memset(CL_Serial, 0, sizeof CL_Serial);
        memcpy(CL_Serial, serial, sizeof serial);
    }
    void TearDown() override {
        MifareConfig = nullptr;
        JG_MifareConfig = nullptr;
        VqPiccClose();
        DeviceTerminal::TearDown();
    }
    // Card with serial 12 00 34 56 and block 28 = b28, keys of sector 7 as given.
    void card(const std::string &b28, const std::string &keys = kKeys) {
        put_card("type A\nuid 12 00 34 56\nmifare 1k\n" + keys + "block 28 " + b28 + "\n");
    }
    std::string block28() {
        std::istringstream in(term.ctl("picc dump"));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("28 ", 0) == 0) return line.substr(3);
        return "";
    }
    void press_app(int code) { press(vqKeypad_mapToPosKey(static_cast<uint8_t>(code))); }
};

// Each outcome of the write: the code, block 28 afterwards and the two balance texts. The new
// balance goes to bytes 0-2 and 6-8, the clock's month, day, hour and minute to 10-13; a sum
// above 99999 or a refused key leaves the card as it was.
TEST_F(ClCard, WriteOutcomes) {
    const std::string k12345 = "01 23 45 AA BB CC 01 23 45 DD EE FF 00 00 77 88";
    struct Row {
        const char *name, *block, *amount;
        std::string keys;
        int result;
        const char *after, *before_text, *new_text;
    } rows[] = {
        {"5000 onto 12345", k12345.c_str(), "5000", kKeys, 0,
         "01 73 45 AA BB CC 01 73 45 DD 03 12 10 30 77 88", "12345", "017345"},
        {"up to exactly 99999", k12345.c_str(), "87654", kKeys, 0,
         "09 99 99 AA BB CC 09 99 99 DD 03 12 10 30 77 88", "12345", "099999"},
        {"zero balance", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "100", kKeys, 0,
         "00 01 00 00 00 00 00 01 00 00 03 12 10 30 00 00", "", "000100"},
        {"above 99999", "09 50 00 00 00 00 09 50 00 00 00 00 00 00 00 00", "5000", kKeys, 3,
         "09 50 00 00 00 00 09 50 00 00 00 00 00 00 00 00", "95000", ""},
        {"key B refused", k12345.c_str(), "5000", "key 7 A 5B17C0E29A44\nkey 7 B 000000000000\n", 1,
         "01 23 45 AA BB CC 01 23 45 DD EE FF 00 00 77 88", "", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        card(r.block, r.keys);
        EXPECT_EQ(fnCLCharge_ChargeCard(r.amount), r.result);
        EXPECT_EQ(block28(), r.after);
        EXPECT_STREQ(Cl_CardAmount, r.before_text);
        EXPECT_STREQ(Cl_NewChargeAmount, r.new_text);
    }
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(uitest::boxes()[0].title, "Attention");
    EXPECT_EQ(uitest::boxes()[0].line2, "Bring the card closer");
}

// No card yet: the wait goes on until Cancel, which gives 255 with nothing written; a card
// brought later is written.
TEST_F(ClCard, WaitsForTheCardUntilCancel) {
    term.ctl("time rate 100");
    term.ctl("picc remove");
    std::atomic<int> result{-1};
    std::thread t([&] { result = fnCLCharge_ChargeCard("5000"); });
    for (int i = 0; i < 500 && uitest::boxes().empty(); ++i) usleep(10000);
    usleep(100000);
    EXPECT_EQ(result.load(), -1) << "the wait has no time limit";
    press_app(27);
    t.join();
    EXPECT_EQ(result.load(), 255);

    term.ctl("time set 2025-03-12T10:30:00");
    std::thread w([&] { result = fnCLCharge_ChargeCard("5000"); });
    usleep(100000);
    card("01 23 45 00 00 00 01 23 45 00 00 00 00 00 00 00");
    w.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(block28(), "01 73 45 00 00 00 01 73 45 00 03 12 10 30 00 00");
}

// The pad configured and up, the card in the pad's field and the terminal's reader empty: the card
// is found and written through the pad (open 177, detection 179, keys A and B 183, read 184, write
// 185), then the pad's card events are switched off and its reader opened again. Block 28 of the
// pad's card changes as on the terminal's reader; another card in the pad's field is refused
// untouched. With the pad off, the pad is never asked.
TEST_F(ClCard, WrittenThroughThePad) {
    _TermConfig->externalPinPad = 1;
    pedIsActive = 1;
    pinpadpeer::OnTerminal pad(term);
    ASSERT_TRUE(pad.started());
    ExSetCommParam(3, nullptr);
    term.ctl("time real");  // the readers' poll waits on the clock
    term.ctl("picc remove");
    std::filesystem::create_directories(term.path("/cards"));
    auto pad_card = [&](const std::string &uid, const std::string &b28) {
        const std::string file = term.path("/cards/pad.card");
        std::ofstream(file) << "type A\nuid " << uid << "\nmifare 1k\n" << kKeys << "block 28 " << b28 << "\n";
        return pad.pad.control({"card", "put", file}).first;
    };
    auto pad_block28 = [&] {
        std::istringstream in(pad.pad.control({"card", "dump"}).second);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("28 ", 0) == 0) return line.substr(3);
        return std::string();
    };
    // The write, ended by Cancel when no reader found the card within 5 s.
    auto charge = [&](const char *amount) {
        std::atomic<int> result{-1};
        std::thread t([&] { result = fnCLCharge_ChargeCard(amount); });
        for (int i = 0; i < 500 && result.load() < 0; ++i) usleep(10000);
        if (result.load() < 0) press_app(27);
        t.join();
        return result.load();
    };
    // The command bytes of the 0xF1 requests (F1, length, command), the rest as is.
    auto sent = [&](size_t from) {
        Strings out;
        const Strings all = pad.requests(0);
        for (size_t i = from; i < all.size(); ++i)
            out.push_back(all[i].rfind("F1 ", 0) == 0 ? all[i].substr(9, 2) : all[i]);
        return out;
    };

    ASSERT_TRUE(pad_card("12 00 34 56", "01 23 45 AA BB CC 01 23 45 DD EE FF 00 00 77 88"));
    size_t before = pad.requests(0).size();
    EXPECT_EQ(charge("5000"), 0);
    EXPECT_EQ(pad_block28(), "01 73 45 AA BB CC 01 73 45 DD 03 12 10 30 77 88");
    EXPECT_STREQ(Cl_CardAmount, "12345");
    EXPECT_STREQ(Cl_NewChargeAmount, "017345");
    // 182 and 177: the pad's reader closed and opened; 179 the detection; 183 twice; 184; 185;
    // the card events off (class 2, sub-command 49); the reader closed and opened again.
    EXPECT_EQ(sent(before), (Strings{"B6", "B1", "B3", "B7", "B7", "B8", "B9", "FF 00 03 02 31 00 CF", "B6", "B1"}));

    // Another card in the pad's field: refused with 5, the card as it was.
    ASSERT_TRUE(pad_card("12 00 34 99", "01 23 45 00 00 00 01 23 45 00 00 00 00 00 00 00"));
    before = pad.requests(0).size();
    EXPECT_EQ(charge("5000"), 5);
    EXPECT_EQ(pad_block28(), "01 23 45 00 00 00 01 23 45 00 00 00 00 00 00 00");
    const Strings refused = sent(before);
    EXPECT_EQ(std::count(refused.begin(), refused.end(), "B7"), 0) << "no key offered to another card";

    // The pad off: the terminal's reader only, nothing sent to the pad.
    _TermConfig->externalPinPad = 2;
    card("01 23 45 00 00 00 01 23 45 00 00 00 00 00 00 00");
    before = pad.requests(0).size();
    EXPECT_EQ(fnCLCharge_ChargeCard("5000"), 0);
    EXPECT_EQ(block28(), "01 73 45 00 00 00 01 73 45 00 03 12 10 30 00 00");
    EXPECT_EQ(pad.requests(0).size(), before);
    OsPortClose(3);
}

}  // namespace
