// The poll's later sources: the external PIN pad's card events and phone tokens, the register's
// serial pipe, the contactless stored-value card and the phone token on the built-in reader.
#include <string.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "devfixture.h"
#include "korva.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqpicc.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "charge/lowpay.h"
#include "mcore/appstate.h"
#include "mstandin/payment.h"
#include "mpinpad/link.h"
#include "mpinpad/events.h"
#include "pinpadpeer/onterminal.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "serialline.h"
#include "serialpeer/serialpeer.h"
#include "uitest/boxes.h"

namespace {

using Strings = std::vector<std::string>;
using serialpeer::Bytes;

// What each handler was handed: "event:text" (the text of a card, token or pipe buffer).
Strings g_raised;
template <int Event>
int recording(void *data) {
    std::string text = data ? std::string(static_cast<const char *>(data), strnlen(static_cast<const char *>(data), 80)) : "";
    g_raised.push_back(std::to_string(Event) + ":" + text);
    return 0;
}

const char *kToken1 = "603799|6037991234567890|1234";           // a valid kind-1 token
const char *kTrack2 = "6037991234567890123=25121012345678901";  // 37 characters, '=' at 19

class Poll : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        open_keys();
        term.ctl("time rate 100");  // a box's 5 s wait passes in 50 ms
        for (auto &s : EventHandler->slot) s = nullptr;
        g_raised.clear();
        _TermConfig->language = 1;
        PosState = 2;
        KeyState = 1;
        _PosAuth = PosAuthorization{};
        _TerminalLowBattery = 0;
        transactionISInProgress = 0;
        CL_Flag = 1;
        is_block_RS232 = 1;
        CancelP1Transaction = 0;
        DEFAULT_COM_PORT = 0;
        memset(&NFC_Tag, 0, sizeof NFC_Tag);
        memset(Track2, 0, sizeof Track2);
        IsInIdle = 1;
        VqTimerSet(0, 100);  // no housekeeping in these passes
        mifare = MifareKeyConfig{};
        MifareConfig = &mifare;
    }
    void TearDown() override {
        MifareConfig = nullptr;
        if (reader_open_) VqPiccClose();
        reader_open_ = false;
        DeviceTerminal::TearDown();
    }
    // The contactless reader opened, and its idle-field calls in the call log too.
    void open_reader() {
        term.ctl("calllog hot");
        std::filesystem::create_directories(term.path("/cards"));
        ASSERT_EQ(VqPiccOpen(), 0);
        reader_open_ = true;
    }
    // Puts a card with this script into the field.
    void card(const std::string &script) {
        std::string path = term.path("/cards/card" + std::to_string(++cards_));
        std::ofstream(path) << script;
        term.ctl("picc put " + path);
    }
    // The call-log lines, in order, of the calls whose names start with one of these.
    Strings calls_of(std::initializer_list<const char *> prefixes) {
        Strings out;
        for (auto &c : calls(""))
            for (const char *p : prefixes)
                if (c.rfind(p, 0) == 0) {
                    out.push_back(c);
                    break;
                }
        return out;
    }
    Strings reader_calls() { return calls_of({"OsPicc", "OsMifare", "iso14443"}); }
    void register_all() {
        RegisterEvent(EVT_CARD, recording<1>, 0);
        RegisterEvent(EVT_PIPE, recording<2>, 0);
        RegisterEvent(EVT_CLESS, recording<3>, 0);
        RegisterEvent(EVT_PHONE_POLL, recording<6>, 0);
        RegisterEvent(EVT_PINPAD_CARD, recording<7>, 0);
        RegisterEvent(EVT_PINPAD_POLL, recording<10>, 0);
    }
    // The boxes' titles and first lines: "Error:Try Again".
    static Strings boxes() {
        Strings out;
        for (auto &b : uitest::boxes()) out.push_back(b.title + ":" + b.line1 + (b.line2.empty() ? "" : "/" + b.line2));
        return out;
    }
    MifareKeyConfig mifare{};
    bool reader_open_ = false;
    int cards_ = 0;
};

// The bytes of a text in hex, each followed by a space (card scripts).
std::string hex_text(const std::string &text) {
    std::string out;
    char b[4];
    for (unsigned char c : text) {
        snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

// The PIN pad's events: a card notice ends the pass with event 7; a phone ('m') with the wallet
// allowed reads the kind-1 token from the pad and raises it as a card.
TEST_F(Poll, PinPadEventsAndItsPhoneToken) {
    // The clock at its own pace: the link's waits for the pad's answers are on it, and a slow
    // build would miss them at a hundred times the speed.
    term.ctl("time rate 1");
    _TermConfig->externalPinPad = 1;
    _PosAuth.bytes[268] = '1';
    // The pad's own event frames; the phone's wallet answers the pad's APDU and leaves after it.
    const std::string phone = std::string("type A\nuid 11 22 33 44\napdu 00 A4 04 00 05 54 6F 6C 76 61 80 => ");
    auto card_script = [&](const std::string &answer) {
        const std::string file = term.path("/sim/padphone.card");
        std::filesystem::create_directories(term.path("/sim"));
        std::ofstream(file) << phone << answer << "\nfault leave 3\n";
        return file;
    };
    // A detection frame of a card whose kind byte is not a phone's.
    pinpadpeer::Bytes other{0xF1, 0x00, 0x0C, 0xB3, 0x00, 0x00, 0x01, 0x04, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 'c'};
    other.push_back(pinpadpeer::lrc(other));
    struct {
        const char *what;
        std::string card;   // the phone's wallet answer ("": no card)
        std::string event;  // the event's control words ("": none)
        size_t reads;       // the token read's requests through the pad
        Strings raised, pad;
        bool slot10_left, slot1_left;
    } rows[] = {
        {"card notice", "", "event swipe 6037991234567890=2512101 7", 0, {"7:"}, {}, false, true},
        // The pad's requests: its screen cleared, "Receiving Data" on line 0, its wait of 50 s.
        {"phone, token raised", hex_text(kToken1) + "90 01", "event tap", 4, {std::string("1:") + kToken1},
         {"88 00 88", "99 10 00 00 52 65 63 65 69 76 69 6E 67 20 44 61 74 61 D7",
          "FF 00 08 02 30 00 04 00 00 C3 50 52"}, false, false},
        {"phone, read failed", "6A 82", "event tap", 4, {}, {"88 00 88", "99 0B 00 00 54 72 79 20 41 67 61 69 6E AD"}, true,
         true},
        {"phone, bad token", hex_text("60379|6037991234567890|12345") + "90 00", "event tap", 4, {}, {}, true, true},
        {"not a phone", "", "event raw " + serialpeer::hex(other), 0, {}, {}, true, true},
        {"nothing arrived", "", "", 0, {}, {}, true, true},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        pinpadpeer::OnTerminal pad(term);
        ASSERT_TRUE(pad.started());
        ExSetCommParam(3, nullptr);  // the link opens port 3 anew, on this row's relay
        ASSERT_EQ(InitComm(), 0);
        register_all();
        g_raised.clear();
        if (!r.card.empty()) {
            ASSERT_TRUE(pad.pad.control({"card", "put", card_script(r.card)}).first);
        }
        if (!r.event.empty()) {
            std::istringstream words(r.event);
            Strings w;
            for (std::string one; words >> one;) w.push_back(one);
            ASSERT_TRUE(pad.pad.control(w).first) << r.event;
            usleep(100000);  // the frame on its way through the relay
        }
        IsInIdle = 1;
        EventCheck();
        EXPECT_EQ(g_raised, r.raised);
        const Strings sent = pad.requests(r.reads + r.pad.size());
        ASSERT_EQ(sent.size(), r.reads + r.pad.size()) << testing::PrintToString(sent);
        EXPECT_EQ(Strings(sent.begin() + static_cast<long>(r.reads), sent.end()), r.pad);
        if (r.reads) {
            EXPECT_EQ(sent[0].substr(0, 12), "F1 00 0F B4 ") << "the wallet's SELECT through the pad";
        }
        OsPortClose(3);
        EXPECT_EQ(IsRegisteredEvent(EVT_PINPAD_POLL), r.slot10_left ? 1 : 0);
        EXPECT_EQ(IsRegisteredEvent(EVT_CARD), r.slot1_left ? 1 : 0);
        if (!r.raised.empty()) {
            EXPECT_EQ(IsInIdle.load(), 0);
            EXPECT_GT(VqTimerCheck(0), 150) << "the operation time-out of 200 ticks (the clock runs)";
        }
        if (r.raised.size() == 1 && r.raised[0][0] == '1') {
            EXPECT_EQ(NFC_Tag.kind, 1);
        }
    }
    // A swipe's event of a 37-character track: the event-7 handler takes track 2 from the frame the
    // poll left.
    {
        pinpadpeer::OnTerminal pad(term);
        ASSERT_TRUE(pad.started());
        ExSetCommParam(3, nullptr);
        ASSERT_EQ(InitComm(), 0);
        register_all();
        g_raised.clear();
        const std::string track = "6037991234567890=29121011234567890123";
        ASSERT_TRUE(pad.pad.control({"event", "swipe", track}).first);
        usleep(100000);
        IsInIdle = 1;
        EventCheck();
        EXPECT_EQ(g_raised, Strings{"7:"});
        memset(Track2, 0, sizeof Track2);
        FN_App_Idle_PinPad(nullptr);
        EXPECT_EQ(std::string(Track2), track);
        OsPortClose(3);
    }
    // Without the pad configured, or with it gone, it is not asked: its swipe stays unread.
    for (int pad_on : {0, 1}) {
        SCOPED_TRACE(pad_on);
        pinpadpeer::OnTerminal pad(term);
        ASSERT_TRUE(pad.started());
        ExSetCommParam(3, nullptr);
        ASSERT_EQ(InitComm(), 0);
        register_all();
        g_raised.clear();
        ASSERT_TRUE(pad.pad.control({"event", "swipe", "6037991234567890=2512101"}).first);
        usleep(100000);
        _TermConfig->externalPinPad = static_cast<uint8_t>(pad_on ? 1 : 2);
        pedIsActive = pad_on ? 0 : 1;
        EventCheck();
        EXPECT_TRUE(g_raised.empty());
        OsPortClose(3);
    }
    pedIsActive = 1;
}

// A phone (type B) on the built-in reader; its wallet and Rightel applications answer the reads'
// APDUs as scripted.
const char kPhone[] = "type B\nuid 11 22 33 44\n";
const char kRightelAid[] = "A0 00 00 00 18 50 00 00 00 00 00 00 52 41 44 41";
// The wallet's answer to the SELECT of "Tolva" (Le 128).
std::string wallet(const std::string &token) { return "apdu 00 A4 04 00 05 54 6F 6C 76 61 80 => " + hex_text(token) + "90 00\n"; }
// The Rightel application: its SELECT and the token request (Le 74).
std::string rightel(const std::string &token) {
    return std::string("apdu 00 A4 04 00 10 ") + kRightelAid + " => 90 00\napdu 80 CB 00 00 10 " + kRightelAid + " 4A => " +
           hex_text(token) + "90 00\n";
}
// The phone leaves after its first APDU (selection, activation, APDU).
const char kLeaves[] = "fault leave 3\n";

// The phone token on the built-in reader: which kinds are asked, what is raised, and when the
// "Please check" box comes. Each look resets the carrier first.
TEST_F(Poll, PhoneTokenOnTheBuiltInReader) {
    open_reader();
    const std::string long_track(90, '1');
    const std::string bad28 = std::string("bad|token") + std::string(19, 'x');
    const std::string kRemove = "Message:Please remove/your device.";
    struct {
        const char *what;
        char kind1, kind2;  // PosAuthorization bytes 268, 269
        std::string field;  // the card in the field ("": none)
        size_t looks;       // detections (carrier resets) in the pass
        Strings raised, boxes;
        uint8_t tag_kind;
    } rows[] = {
        {"kind 1 raised", '1', '0', kPhone + wallet(kToken1) + kLeaves, 1, {std::string("1:") + kToken1}, {}, 1},
        {"kind 1 bad", '1', '0', kPhone + wallet(bad28) + kLeaves, 1, {}, {"Error:Try Again"}, 0},
        {"kind 1 only, device gives nothing", '1', '0', std::string(kPhone) + kLeaves, 1, {},
         {"Message:Please check/smart device"}, 0},
        // The phone leaves after its activation: the second look finds the field empty.
        {"both, phone gone before the kind-2 look", '1', '1', std::string(kPhone) + "fault leave 2\n", 2, {}, {}, 0},
        // The wallet read fails and waits for the phone to leave; it stays for the Rightel read.
        {"both, kind 2 raised", '1', '1', kPhone + rightel(kTrack2), 2, {std::string("1:") + kTrack2}, {kRemove}, 2},
        {"kind 2 only, bad track", '0', '1', kPhone + rightel("6037991234567890=2512"), 1, {}, {"Error:Try Again"}, 0},
        {"kind 2 only, text longer than Track2", '0', '1', kPhone + rightel(long_track), 1, {}, {"Error:Try Again"}, 0},
        {"nothing answers", '1', '1', "", 2, {}, {}, 0},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        register_all();
        g_raised.clear();
        uitest::reset_boxes();
        memset(&NFC_Tag, 0, sizeof NFC_Tag);
        memset(Track2, 0, sizeof Track2);
        _PosAuth.bytes[268] = static_cast<uint8_t>(r.kind1);
        _PosAuth.bytes[269] = static_cast<uint8_t>(r.kind2);
        term.ctl("picc remove");
        if (!r.field.empty()) card(r.field);
        clear_calls();
        IsInIdle = 1;
        EventCheck();
        EXPECT_EQ(g_raised, r.raised);
        EXPECT_EQ(boxes(), r.boxes);
        EXPECT_EQ(NFC_Tag.kind, r.tag_kind);
        EXPECT_EQ(calls("OsPiccResetCarrier").size(), r.looks) << "the carrier reset before each look";
        EXPECT_EQ(calls("iso14443_3b_req").size(), r.looks) << "each look asks for a type B device";
        if (r.tag_kind == 2) {
            EXPECT_STREQ(Track2, kTrack2);
            EXPECT_EQ(NFC_Tag.state, 1);
        } else {
            EXPECT_STREQ(Track2, "") << "a refused token leaves no track";
        }
        EXPECT_EQ(IsRegisteredEvent(EVT_PHONE_POLL), r.raised.empty() ? 1 : 0);
    }
}

// The stored-value card: read only while the account is logged in, once per idle screen; a
// failed authentication or read shows "Try Again" and raises nothing.
TEST_F(Poll, StoredValueCardReadOncePerIdleScreen) {
    open_reader();
    _PosAuth.bytes[236] = '1';
    memcpy(mifare.keyA, "\x01\x02\x03\x04\x05\x06", 6);
    memcpy(mifare.keyB, "\x0a\x0b\x0c\x0d\x0e\x0f", 6);
    // MIFARE Classic 1K with the configured keys on sector 7 and the balance record in block 28.
    auto classic = [](const char *key_b, const char *more) {
        return std::string("type A\nuid 12 00 34 56\nmifare 1k\nkey 7 A 010203040506\nkey 7 B ") + key_b +
               "\nblock 28 00 12 34 00 00 00 00 00 00 00 00 00 00 00 00 00\n" + more;
    };
    const char *auth_ok = "OsMifareAuthority(28, 'A') = 0", *auth_b_ok = "OsMifareAuthority(28, 'B') = 0";
    struct {
        const char *what;
        int logged_in;
        std::string card;
        Strings card_calls;  // authentications and block operations
        bool raised;
        Strings boxes;
    } rows[] = {
        {"read", 1, classic("0A0B0C0D0E0F", ""), {auth_ok, auth_b_ok, "OsMifareOperate('R', 28, 0) = 0"}, true, {}},
        {"key B refused", 1, classic("0A0B0C0D0E00", ""), {auth_ok, "OsMifareAuthority(28, 'B') = -2907"},
         false, {"Error:Try Again"}},
        // Block 28 never readable (access bits 111), the keys right.
        {"block unreadable", 1, classic("0A0B0C0D0E0F", "access 7 08 76 9F 69\n"),
         {auth_ok, auth_b_ok, "OsMifareOperate('R', 28, 0) = -2906"}, false, {"Error:Try Again"}},
        {"account logged out", 0, classic("0A0B0C0D0E0F", ""), {}, false, {}},
        {"no card", 1, "", {}, false, {}},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        register_all();
        g_raised.clear();
        uitest::reset_boxes();
        CL_Status = r.logged_in;
        CL_Flag = 1;
        term.ctl("picc remove");
        if (!r.card.empty()) card(r.card);
        clear_calls();
        IsInIdle = 1;
        EventCheck();
        EXPECT_EQ(g_raised.size(), r.raised ? 1u : 0u);
        EXPECT_EQ(boxes(), r.boxes);
        EXPECT_EQ(calls_of({"OsMifare"}), r.card_calls);
        if (r.card.empty()) {
            EXPECT_EQ(CL_Flag.load(), 1) << "nothing found: the next pass looks again";
            EXPECT_EQ(IsInIdle.load(), 1);
            clear_calls();
            EventCheck();
            EXPECT_EQ(calls("OsPiccPoll").size(), 1u);
            continue;
        }
        if (!r.logged_in) {
            EXPECT_EQ(reader_calls(), Strings{}) << "the reader is not asked";
            continue;
        }
        if (!r.boxes.empty()) {
            // The error box ends at the idle screen, which allows one read again.
            EXPECT_EQ(uitest::idle_shown(), 1);
            EXPECT_EQ(CL_Flag.load(), 1);
            continue;
        }
        EXPECT_EQ(CL_Flag.load(), 0);
        EXPECT_EQ(CL_Buff[1], r.raised ? 0x12 : 0) << "the block, or nothing when refused";
        EXPECT_EQ(CL_Buff[2], r.raised ? 0x34 : 0);
        Strings reader = reader_calls();
        ASSERT_FALSE(reader.empty());
        EXPECT_EQ(reader.back(), "OsPiccOpen() = 0") << "the reader opened afresh after the card";
        // The card stays on the reader: the next pass does not look for it again.
        clear_calls();
        EventCheck();
        EXPECT_EQ(reader_calls(), Strings{});
        EXPECT_EQ(g_raised.size(), r.raised ? 1u : 0u);
    }
}

// The register's serial pipe under protocol 1: a message is raised with Rs232_Buff; a low battery
// at idle answers "result 3" and shows the box instead; a reset request is raised only while no
// payment is in progress.
class Pipe : public Poll {
  protected:
    void SetUp() override {
        Poll::SetUp();
        term.ctl("calllog hot");
        ASSERT_NO_FATAL_FAILURE(devtest::open_register_line(term, peer));
    }
    void TearDown() override {
        peer.close();
        OsPortClose(0);
        Poll::TearDown();
    }
    void frame() {
        peer.send(Bytes{0x02, 0xA0, 0x09, 0x00, 0x00, 0x00, 0x01, 0x03, 'a', 'b', 'c'});
        EXPECT_TRUE(devtest::bytes_waiting(0, 11));
    }
    serialpeer::Peer peer;
};

TEST_F(Pipe, MessageRaisedOrAnsweredAtLowBattery) {
    register_all();
    frame();
    EventCheck();
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0].substr(0, 2), "2:");
    EXPECT_EQ(IsInIdle.load(), 0);

    // Low battery at idle: the register hears result 3, the box is type 4, nothing is raised.
    facility.battery = 1;
    term.ctl("battery 0");
    is_block_RS232 = 1;
    IsInIdle = 1;
    g_raised.clear();
    uitest::reset_boxes();
    frame();
    EventCheck();
    EXPECT_TRUE(g_raised.empty());
    // Fourteen bytes: the six of the buffer's head, then the protocol-1 answer of result 3.
    Bytes got = peer.take(14, 2000);
    ASSERT_EQ(got.size(), 14u) << serialpeer::hex(got);
    EXPECT_EQ(Bytes(got.begin() + 6, got.end()), (Bytes{0x72, 0x06, 0xB1, 0x04, 0x88, 0x02, 0x01, 0x03}))
        << serialpeer::hex(got);
    // The pipe's own "Receiving" box, then the low-battery box.
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(uitest::boxes().back().type, 4);
    EXPECT_EQ(uitest::boxes().back().line1, "Low Battery!");
}

TEST_F(Pipe, ResetRequestOnlyOutsideAPayment) {
    is_block_RS232 = 0;
    struct {
        int in_progress;
        uint8_t byte;
        bool raised;
    } rows[] = {{0, 0x16, true}, {0, 0x17, false}, {1, 0x16, false}};
    for (auto r : rows) {
        SCOPED_TRACE(r.in_progress * 1000 + r.byte);
        register_all();
        g_raised.clear();
        transactionISInProgress = r.in_progress;
        peer.send(Bytes{r.byte});
        EXPECT_TRUE(devtest::bytes_waiting(0, 1));
        EventCheck();
        EXPECT_EQ(g_raised, r.raised ? Strings{"2:"} : Strings{});
        if (!r.raised && !r.in_progress) {
            EXPECT_EQ(CancelP1Transaction.load(), 0);
        }
        OsPortReset(0);
    }
}

}  // namespace

namespace {
// A swipe and a scanned barcode waiting before one pass: the card is raised first, then the code,
// in the same pass.
TEST_F(Pipe, SwipeThenBarcodeInOnePass) {
    ASSERT_EQ(VqMagOpen(), 0);
    _TermConfig->barcodeScanner[0] = 1;
    _TermConfig->barcodePort[0] = 0;
    IsBarcodeReady = 1;
    RegisterEvent(EVT_CARD, recording<1>, 0);
    RegisterEvent(EVT_BARCODE, recording<4>, 0);
    term.ctl(std::string("msr swipe t2=") + kTrack2);
    peer.send(std::string("ABCDE\tFGH"));
    EXPECT_TRUE(devtest::bytes_waiting(0, 9));
    EventCheck();
    EXPECT_EQ(g_raised, (Strings{std::string("1:") + kTrack2, "4:ABCDE"}));
    VqMagClose();
    IsBarcodeReady = 0;
}
}  // namespace
