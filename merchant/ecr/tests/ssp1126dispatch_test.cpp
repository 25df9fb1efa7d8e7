// The dispatcher of the register's messages, one register connection per case: what the register
// receives, the boxes, the operation started and the session flags; the cancel answer by reason;
// the last-transaction request; the LAN and serial receive; the listener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <openssl/sha.h>
#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <functional>
#include <thread>

#include "devfixture.h"
#include "ecr/protocol2.h"
#include "ecr/ssp1126.h"
#include "core/roller.h"
#include "core/state.h"
#include "mcore/language.h"
#include "mcore/termconfig.h"
#include "mcore/trnrecord.h"
#include "mdevice/vqport.h"
#include "mui/cardtrack.h"
#include "ssp1126_register.h"
#include "syscore/termroot.h"

namespace {

using Strings = std::vector<std::string>;
using ssp1126test::Fields;
using ssp1126test::RegisterEnd;

class Dispatch : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        term.ctl("time rate 10000");  // the boxes' 5 s and the pauses pass at once
        _TermConfig->PcPosProtocol = 4;
        _TermConfig->PcPosMedium = 1;
        _TermConfig->connectionType = 2;
        SetIp = 0;  // the dial-up terminal's own LAN address is ready
        memcpy(reinterpret_cast<char *>(_TermConfig) + TC_OFF_TERMINAL_ID, "12345678", 8);
        for (int b = 573; b <= 582; ++b) cfg()[b] = 1;
        SSP1126DuringCurrentProcess = 0;
        SSPInitCalled = 0;
        VE724SSPWay = 0;
        SSPDisposePressed = 0;
        SSPCancelPressed = 0;
        _TerminalLowBattery = 0;
        is_block_RS232 = 1;
        msgLength = -1;
        // The data files (the journal) in a working folder of the root, left at the end.
        std::filesystem::create_directories(term.root() + "/app");
        if (old_cwd_.empty()) old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(term.root() + "/app");
    }
    void TearDown() override {
        SSP1126DuringCurrentProcess = 0;
        if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
        DeviceTerminal::TearDown();
    }
    std::filesystem::path old_cwd_;
    unsigned char *cfg() { return reinterpret_cast<unsigned char *>(_TermConfig); }
    // The operations the stand-ins recorded (the names of the register's answers are left out).
    Strings operations() {
        Strings ops;
        for (const auto &c : standin_ecr::calls)
            if (c.rfind("SSP1126_Result", 0) != 0) ops.push_back(c);
        return ops;
    }
};

// The dispatcher's table: one message on a fresh connection per row.
TEST_F(Dispatch, OneMessagePerConnection) {
    const std::string longSubtype(20, '1');
    struct Row {
        const char *name;
        std::function<void()> setup;
        std::vector<unsigned char> message;
        int result;
        Strings codes;
        const char *line1, *line2;  // the last box (null: no box)
        Strings ops;
        int duringAfter;
    };
    auto msg = [](Fields f, bool spoil = false) { return ssp1126test::register_message(f, spoil); };
    auto none = [] {};
    std::vector<Row> rows = {
        {"a flipped MAC byte", none, msg({{3, "310000"}}, true), 6, {"98"}, nullptr, "Error Receiving Data", {}, 0},
        {"19 bytes", none, std::vector<unsigned char>(19, 0x03), 6, {"98"}, nullptr, "Error Receiving Data", {}, 0},
        {"no field 3", none, msg({{41, "12345678"}}), 6, {"98"}, nullptr, "Error Receiving Data", {}, 0},
        {"balance refused", [this] { cfg()[573] = 0; }, msg({{3, "310000"}}), 0, {"15", "07"},
         "Access Restricted", "Balance Inquiry", {}, 0},
        {"TCI inquiry refused", [this] { cfg()[581] = 0; }, msg({{3, "180000"}, {46, "100"}}), 0,
         {"15", "07"}, "Access Restricted", "\xa1TCI Inquery", {}, 0},
        {"battery low", [this] {
             facility.battery = 1;
             term.ctl("battery 0");
         }, msg({{3, "310000"}}), 8, {"15", "98"},
         "Low Battery!", "Please Charge Terminal", {}, 0},
        {"an unknown code", none, msg({{3, "123000"}}), 0, {"15", "98"}, nullptr, nullptr, {}, 0},
        {"an unknown sub-type", none, msg({{3, "170000"}, {46, "101"}}), 0, {"15", "98"}, nullptr, nullptr, {}, 0},
        {"acknowledgement at idle", none, msg({{3, "000004"}}), 4, {"15"}, nullptr, nullptr, {}, 0},
        {"invalid data", none, msg({{3, "000006"}}), 6, {"15", "04"}, nullptr, "Invalid Data", {}, 0},
        {"amount before card data", none, msg({{3, "000000"}, {46, "200"}}), 0, {"15"}, nullptr, nullptr, {}, 0},
        {"cancel during an operation", [] { SSP1126DuringCurrentProcess = 1; }, msg({{3, "000001"}}),
         8, {}, nullptr, nullptr, {}, 0},
        {"a request during an operation", [] { SSP1126DuringCurrentProcess = 1; },
         msg({{3, "310000"}}), 0, {}, nullptr, nullptr, {}, 1},
        // The operation asks for the card.
        {"balance", none, msg({{3, "310000"}}), 255, {"15"}, nullptr, "Swipe Card", {}, 1},
        {"MCI bill step 2", none, msg({{3, "170000"}, {46, "300"}}), 255, {"15"}, nullptr, "Swipe Card", {}, 1},
        {"echo test without a switch", none, msg({{3, "410000"}}), 0, {"15", "97", "17"}, nullptr, nullptr, {}, 0},
        // Register texts longer than their buffers are refused, not cut.
        {"a 20-character sub-type", none, msg({{3, "310000"}, {46, longSubtype}}), 0, {"15", "04"}, nullptr,
         nullptr, {}, 0},
        {"a 50-character RRN", none, msg({{3, "395000"}, {48, std::string(50, '7')}}), 0, {"15", "04"}, nullptr,
         nullptr, {}, 0},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        RegisterEnd reg;
        r.setup();
        uitest::reset_boxes();
        standin_ecr::calls.clear();
        RegisterEnd::arrived(r.message);
        EXPECT_EQ(SSP1126IdentifyMsgType(1), r.result);
        EXPECT_EQ(reg.codes(), r.codes);
        if (r.line2) {
            ASSERT_FALSE(uitest::boxes().empty());
            EXPECT_EQ(uitest::boxes().back().line2, r.line2);
            EXPECT_EQ(uitest::boxes().back().line1, r.line1 ? r.line1 : "");
        }
        EXPECT_EQ(operations(), r.ops);
        EXPECT_EQ(SSP1126DuringCurrentProcess.load(), r.duringAfter);
        EXPECT_EQ(msgLength.load(), -1) << "the message was taken";
        term.ctl("battery 4");
    }
}

// A register-ordered operation starts once, with the screen saver held off (power request 2)
// before it, so that the terminal stays awake while the register waits.
TEST_F(Dispatch, OperationStartsOnceAfterTheScreenSaverIsHeld) {
    RegisterEnd reg;
    clear_calls();
    RegisterEnd::arrived(ssp1126test::register_message({{3, "310000"}}));
    EXPECT_EQ(SSP1126IdentifyMsgType(1), 255);
    EXPECT_EQ(reg.codes(), Strings{"15"});
    const Strings log = calls("");
    auto first = [&](const std::string &start) {
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].rfind(start, 0) == 0) return static_cast<long>(i);
        return -1L;
    };
    const long balance = first("SSP1126Balance(");
    ASSERT_GE(balance, 0) << "the balance operation was started";
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string &l) { return l.rfind("SSP1126Balance(", 0) == 0; }), 1);
    const long held = first("OsPmRequest(2)");
    ASSERT_GE(held, 0) << "the screen saver was held off";
    EXPECT_LT(held, balance);
}

TEST_F(Dispatch, AcknowledgementAndFlagsOfARequest) {
    RegisterEnd reg;
    strcpy(SSP1126PrCode, "310000");  // a code left from before: the acknowledgement carries zeros
    RegisterEnd::arrived(ssp1126test::register_message({{3, "410000"}}));
    EXPECT_EQ(SSP1126IdentifyMsgType(1), 0);
    auto answers = reg.answers();
    ASSERT_EQ(answers.size(), 3u) << "the acknowledgement, the echo test's result, the end of exchange";
    EXPECT_EQ(answers[2][3], "390000");
    EXPECT_EQ(answers[0][3], "000000");
    EXPECT_EQ(answers[0][39], "15");
    EXPECT_EQ(answers[0][41], "12345678");
    EXPECT_EQ(std::string(SSP1126PrCode), "390000") << "the echo test's later answers carry the permissions code";
    EXPECT_EQ(is_block_RS232.load(), 1) << "the session ended";
    EXPECT_EQ(inOrderToWhenIWantTocancel.load(), 1);
    // Mode 2 never acknowledges.
    RegisterEnd::arrived(ssp1126test::register_message({{3, "000004"}}));
    EXPECT_EQ(SSP1126IdentifyMsgType(2), 4);
    EXPECT_TRUE(reg.codes().empty());
    // An empty message ends the session without an answer.
    SSP1126Operation = 255;
    EXPECT_EQ(SSP1126IdentifyMsgType(1), 6);
    EXPECT_TRUE(reg.codes().empty());
    EXPECT_EQ(SSP1126Operation.load(), 0);
}

TEST_F(Dispatch, CancelDuringARegisterQrPaymentIsIgnored) {
    RegisterEnd reg;
    VE724SSPWay = 1;
    SSP1126DuringCurrentProcess = 1;
    RegisterEnd::arrived(ssp1126test::register_message({{3, "000001"}}));
    EXPECT_EQ(SSP1126IdentifyMsgType(1), 255);
    EXPECT_EQ(SSP1126DuringCurrentProcess.load(), 1);
    EXPECT_EQ(SSP1126CancledTransaction.load(), 0);
    VE724SSPWay = 0;
    RegisterEnd::arrived(ssp1126test::register_message({{3, "000001"}}));
    EXPECT_EQ(SSP1126IdentifyMsgType(1), 8);
    EXPECT_EQ(SSP1126CancledTransaction.load(), 1);
    EXPECT_EQ(SSPDisposePressed.load(), 1) << "the next send is dropped";
    EXPECT_GE(uitest::idle_shown(), 1);
    EXPECT_TRUE(reg.codes().empty());
}

TEST_F(Dispatch, CancelAnswerByReason) {
    const struct {
        int reason;
        const char *code;
    } rows[] = {{200, "99"}, {2, "35"}, {84, "A1"}, {104, "08"}, {35, "98"}, {-6, "98"}, {0, "98"}};
    RegisterEnd reg;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.reason);
        strcpy(SSP1126PrCode, "000000");
        SSP1126PrCode[0] = '3';
        FirstAlpha = 1;
        SSPInitCalled = 255;
        IsInIdle = 0;
        EXPECT_EQ(SSP1126_CancelOp(r.reason), 0);
        auto a = reg.answers();
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0][39], r.code);
        EXPECT_EQ(a[0][3], "300000");
        EXPECT_EQ(a[0].count(11), 0u);
        EXPECT_EQ(FirstAlpha.load(), 0);
        EXPECT_EQ(SSPInitCalled.load(), 0);
        EXPECT_EQ(IsInIdle.load(), 1);
        EXPECT_EQ(SSPSendCardData.load(), 1);
    }
}

TEST_F(Dispatch, LastTransactionWithAnEmptyJournal) {
    RegisterEnd reg;
    const std::string version(AppInfo1.version, strnlen(AppInfo1.version, sizeof AppInfo1.version));
    RegisterEnd::arrived(ssp1126test::register_message({{3, "395000"}}));
    EXPECT_EQ(SSP1126IdentifyMsgType(1), 255);
    auto a = reg.answers();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0][39], "15");
    EXPECT_EQ(a[0][55], version);
    EXPECT_EQ(a[1][3], "000008");
    EXPECT_EQ(a[1][39], "08");
    EXPECT_EQ(a[1][47], version);
    EXPECT_EQ(a[1][41], "12345678");
    EXPECT_EQ(a[2][39], "17");
    EXPECT_EQ(a[2][3], "395000");
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(uitest::boxes()[0].line2, "Please Wait");
    EXPECT_GE(uitest::idle_shown(), 1);
}

// The idle screen's resend of the last purchase: the newest record with a long PAN decides (a
// purchase there is sent again on protocol 2 only); without one the protocol's not-found path.
TEST_F(Dispatch, ResendOfTheLastPurchase) {
    auto rec = [](const char *code, const char *pan, const char *rrn) {
        TransactionRecord r;
        memset(&r, 0, sizeof r);
        strcpy(r.f.procCode, code);
        strcpy(r.f.pan, pan);
        strcpy(r.f.rrn, rrn);
        return r;
    };
    const TransactionRecord purchase = rec("000000", "6037991234567890", "111111111111");
    const TransactionRecord balance = rec("310000", "6037991234567890", "222222222222");
    const TransactionRecord shortPan = rec("310000", "123456", "333333333333");
    const struct {
        const char *name;
        std::vector<TransactionRecord> journal;  // oldest first
        int protocol, medium;
        bool listening;  // a register listens at the configured LAN address and acknowledges a result
        int result;
        Strings calls;  // of the protocol-2 links (the serial link's and the EOTs from the call log; no line or connection is open)
        Strings codes;  // what the SSP1126 register receives
        const char *line1, *line2;  // the last box (null: none)
    } rows[] = {
        {"a purchase behind a short PAN, serial", {purchase, shortPan}, 2, 3, false, 1,
         {"ECR_SendLastTransaction(\"000000\", \"111111111111\") = 255"}, {}, "Waiting For Information", ""},
        {"a purchase, LAN", {purchase}, 2, 1, true, 1,
         {"VqLAN_Send_EOT() = 0", "ECRLAN_SendLastTransaction(\"000000\", \"111111111111\") = 0"}, {},
         "Waiting For Information", ""},
        {"a purchase on SSP1126: nothing sent", {purchase}, 4, 1, false, 1, {}, {}, nullptr, nullptr},
        {"a balance newer than the purchase, serial", {purchase, balance}, 2, 3, false, 0, {"Send_EOT() = 255"}, {},
         "Transactions", "Not Found"},
        {"empty journal, LAN without a connection", {}, 2, 1, false, 0, {}, {}, "", "No Connection"},
        {"empty journal, LAN connected", {}, 2, 1, true, 0, {"VqLAN_Send_EOT() = 0"}, {}, "Transactions",
         "Not Found"},
        {"empty journal on SSP1126: the 08 answer", {}, 4, 1, false, 0, {}, {"08"}, "Transactions", "Not Found"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        RegisterEnd reg;
        int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
        ASSERT_GE(h, 0);
        Roller_Remove(h);
        for (const auto &j : r.journal) ASSERT_EQ(Roller_Write(h, &j, sizeof j), 0);
        Roller_Close(h);
        _TermConfig->PcPosProtocol = static_cast<uint8_t>(r.protocol);
        _TermConfig->PcPosMedium = static_cast<uint8_t>(r.medium);
        // The register on the LAN: a loopback listener the configured address is mapped to; it
        // acknowledges a result frame and keeps what came.
        int lfd = -1;
        std::string wire;
        std::thread lan;
        memset(_TermConfig->pcposAddr, 0, sizeof _TermConfig->pcposAddr);
        memset(_TermConfig->pcposPort, 0, sizeof _TermConfig->pcposPort);
        if (r.listening) {
            lfd = register_listener();
            ASSERT_GE(lfd, 0);
            lan = std::thread([&wire, lfd] {
                const int c = accept(lfd, nullptr, nullptr);
                struct pollfd p = {c, POLLIN, 0};
                bool acked = false;
                char b[256];
                for (ssize_t n; poll(&p, 1, 1000) > 0 && (n = recv(c, b, sizeof b, 0)) > 0;) {
                    wire.append(b, static_cast<size_t>(n));
                    if (!acked && wire.size() >= 100) acked = send(c, "\x06", 1, 0) == 1;
                }
                close(c);
            });
        }
        uitest::reset_boxes();
        standin_ecr::calls.clear();
        term.ctl("calllog clear");
        EXPECT_EQ(VQFindLastPurchaseTransaction(), r.result);
        if (lan.joinable()) lan.join();
        if (lfd >= 0) close(lfd);
        Strings calls = standin_ecr::calls;
        for (const char *serial : {"ECR_SendLastTransaction", "Send_EOT", "VqLAN_Send_EOT", "ECRLAN_SendLastTransaction"})
            for (const auto &c : term.call_sequence(serial)) calls.push_back(c);
        EXPECT_EQ(calls, r.calls);
        if (r.listening) {
            // The result frame (the trace number in bytes 27-32) then EOT, or the EOT alone.
            ASSERT_EQ(wire.size(), r.journal.empty() ? 1u : 101u);
            EXPECT_EQ(wire.back(), '\x04');
            if (!r.journal.empty()) {
                EXPECT_EQ(static_cast<unsigned char>(wire[3]), 0x92);
            }
        }
        EXPECT_EQ(reg.codes(), r.codes);
        if (r.line2) {
            ASSERT_FALSE(uitest::boxes().empty());
            EXPECT_EQ(uitest::boxes().back().line1, r.line1);
            EXPECT_EQ(uitest::boxes().back().line2, r.line2);
        } else {
            EXPECT_TRUE(uitest::boxes().empty());
        }
    }
}

// The Solar Hijri text of a Gregorian moment, by ICU's persian calendar: "YYYY/MM/DD - hh:mm:ss".
std::string persian_date(int y, int mo, int d, int h, int mi, int s) {
    UErrorCode e = U_ZERO_ERROR;
    std::unique_ptr<icu::TimeZone> utc(icu::TimeZone::createTimeZone("UTC"));
    std::unique_ptr<icu::Calendar> g(icu::Calendar::createInstance(*utc, icu::Locale("en@calendar=gregorian"), e));
    g->set(y, mo - 1, d, h, mi, s);
    std::unique_ptr<icu::Calendar> p(icu::Calendar::createInstance(*utc, icu::Locale("fa@calendar=persian"), e));
    p->setTime(g->getTime(e), e);
    char out[32];
    snprintf(out, sizeof out, "%04d/%02d/%02d - %02d:%02d:%02d", p->get(UCAL_YEAR, e), p->get(UCAL_MONTH, e) + 1,
             p->get(UCAL_DATE, e), h, mi, s);
    return U_SUCCESS(e) ? out : "";
}

std::string sha1_upper(const std::string &text) {
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), md);
    char hex[2 * SHA_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) snprintf(hex + 2 * i, 3, "%02X", md[i]);
    return hex;
}

// The last-transaction request against a full journal: 2,000 generated records, then the rows'
// records written by the ring writer over the oldest; the answer goes through the dispatcher.
TEST_F(Dispatch, LastTransactionFromAFullJournal) {
    auto rec = [](const char *code, const char *pan, const char *rrn) {
        TransactionRecord r;
        memset(&r, 0, sizeof r);
        strcpy(r.f.procCode, code);
        strcpy(r.f.pan, pan);
        strcpy(r.f.rrn, rrn);
        memcpy(r.f.respCode, "00", 2);
        strcpy(r.f.amount, "1000");
        return r;
    };
    TransactionRecord taken = rec("000000", "6037991234567890", "111122223333");
    strcpy(taken.f.stan, "000045");
    strcpy(taken.f.approval, "654321");
    strcpy(taken.f.amount, "125000");
    strcpy(taken.f.f6Amount, "120000");
    const unsigned char when[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45};
    memcpy(taken.f.dateTime, when, 6);
    const TransactionRecord shortPan = rec("000000", "123456", "222233334444");
    TransactionRecord balance = rec("310000", "6037990000000001", "123456789012");
    memcpy(balance.f.respCode, "51", 2);
    TransactionRecord credit = rec("280000", "6037991111111111", "333344445555");
    strcpy(credit.f.amountBeforeSubsidy, "1000");
    strcpy(credit.f.subsidyAmount, "200");
    TransactionRecord pin = rec("300000", "6037992222222222", "444455556666");
    strcpy(pin.f.field48, "A=B=C");
    const std::string version(AppInfo1.version, strnlen(AppInfo1.version, sizeof AppInfo1.version));

    const struct {
        const char *name;
        std::vector<TransactionRecord> newest;  // oldest first, after the generated ones
        const char *rrn;                        // field 48 of the request (null: none)
        bool pinPart;                           // byte 582
        Fields want;
        std::vector<int> absent;
    } rows[] = {
        {"the newest purchase with a long PAN", {taken, shortPan, balance}, nullptr, true,
         {{62, "603799-##-7890"}, {63, sha1_upper("6037991234567890")}, {54, "125000"}, {6, "000000120000"},
          {38, "654321"}, {11, "000045"}, {37, "111122223333"}, {39, "00"},
          {46, persian_date(2025, 3, 12, 10, 30, 45)}, {41, "12345678"}, {47, version}},
         {56, 58, 59, 60}},
        {"an RRN takes its record whatever the code", {taken, shortPan, balance}, "123456789012", true,
         {{37, "123456789012"}, {39, "51"}, {62, "603799-##-0001"}}, {11, 38, 46}},
        {"the extra amounts of a credit purchase", {taken, credit}, nullptr, true,
         {{37, "333344445555"}, {56, "1000;200;;;;;;;;;"}}, {}},
        {"the charge PIN's parts", {pin}, "444455556666", true, {{59, "A"}, {58, "B"}, {60, "C"}}, {}},
        {"the charge PIN's parts without byte 582", {pin}, "444455556666", false, {{59, "A"}, {60, "C"}}, {58}},
    };
    // Where the ring writer opens the journal (a relative name is taken from the working folder).
    char mapped[4096], cwd[4096];
    ASSERT_GE(term_map_path(ROLLER_JOURNAL_NAME, mapped, sizeof mapped), 0);
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string journal = mapped[0] == '/' ? mapped : std::string(cwd) + "/" + mapped;
    const std::string tool = std::string(ECR_TEST_DIR) + "/../../core/tests/journal/mkjournal.py";
    // The texts the result reports' tests expect, ICU's (the second one a host date of the year
    // before the terminal's clock).
    EXPECT_EQ(persian_date(2025, 3, 12, 10, 30, 45), "1403/12/22 - 10:30:45");
    EXPECT_EQ(persian_date(2025, 12, 30, 23, 59, 59), "1404/10/09 - 23:59:59");
    const auto language = _TerminalLanguage.load();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        auto made = term.run({"/usr/bin/python3", tool, journal, "--seed", "3"});
        ASSERT_EQ(made.status, 0) << made.err;
        int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
        ASSERT_GE(h, 0);
        ASSERT_EQ(Roller_Count(h), ROLLER_JOURNAL_MAX);
        for (const auto &n : r.newest) ASSERT_EQ(Roller_Write(h, &n, sizeof n), 0);
        ASSERT_EQ(Roller_Count(h), ROLLER_JOURNAL_MAX);
        Roller_Close(h);
        cfg()[582] = r.pinPart ? 1 : 0;
        _TerminalLanguage = 0;  // the date-time text is Solar Hijri in Persian
        RegisterEnd reg;
        Fields request{{3, "395000"}};
        if (r.rrn) request[48] = r.rrn;
        RegisterEnd::arrived(ssp1126test::register_message(request));
        EXPECT_EQ(SSP1126IdentifyMsgType(1), 255);
        auto a = reg.answers();
        ASSERT_EQ(a.size(), 3u) << "the acknowledgement, the answer, the end of exchange";
        EXPECT_EQ(a[1][3], "000008");
        for (const auto &[n, v] : r.want) EXPECT_EQ(a[1][n], v) << "field " << n;
        for (int n : r.absent) EXPECT_EQ(a[1].count(n), 0u) << "field " << n;
        EXPECT_EQ(a[2][39], "17");
    }
    _TerminalLanguage = language;
}

// The LAN receive: a message in two pieces 50 ms apart is one message; nothing waiting is 255.
TEST_F(Dispatch, LanReceiveTakesAMessageInPieces) {
    RegisterEnd reg;
    EXPECT_EQ(SSP1126LanReceiveEvent(nullptr), 255);
    auto m = ssp1126test::register_message({{3, "310000"}, {46, "100"}});
    std::thread writer([&] {
        reg.send_raw(std::vector<unsigned char>(m.begin(), m.begin() + 12));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reg.send_raw(std::vector<unsigned char>(m.begin() + 12, m.end()));
    });
    is_block_RS232 = 1;
    int r = 255;
    for (int i = 0; i < 50 && r != 0; ++i) r = SSP1126LanReceiveEvent(nullptr);
    writer.join();
    ASSERT_EQ(r, 0);
    EXPECT_EQ(msgLength.load(), static_cast<int>(m.size()));
    EXPECT_EQ(memcmp(SSP1126_Buff, m.data(), m.size()), 0);
    EXPECT_EQ(is_block_RS232.load(), 0);
    char code[7];
    EXPECT_EQ(SSP1126_GetProcessCode(code), 1);
    EXPECT_STREQ(code, "310000");
    iClientSocket = -1;
    EXPECT_EQ(SSP1126LanReceiveEvent(nullptr), 255);
}

TEST_F(Dispatch, CheckCancelFromThePc) {
    RegisterEnd reg;
    EXPECT_EQ(SSP1126_CheckCancelFromPc(), 0) << "nothing waiting";
    reg.send({{3, "000004"}});
    EXPECT_EQ(SSP1126_CheckCancelFromPc(), 0);
    reg.send({{3, "000001"}});
    EXPECT_EQ(SSP1126_CheckCancelFromPc(), 1);
    EXPECT_TRUE(reg.codes().empty()) << "mode 2: no acknowledgement";
}

// The acknowledgement wait: the register's control codes end it with their results; other
// messages are dropped; silence, a lost connection and ESC end it too.
TEST_F(Dispatch, AcknowledgementWait) {
    const struct {
        const char *name;
        std::vector<const char *> codes;  // what the register sends, in turn
        int result;
        Strings answers;  // what the terminal answers (never an acknowledgement)
    } rows[] = {
        {"acknowledged", {"000004"}, 4, {}},
        {"session ended", {"000005"}, 5, {}},
        {"invalid data", {"000006"}, 6, {"04"}},
        {"cancelled", {"000001"}, 8, {}},
        {"back to idle", {"000002"}, 255, {}},
        {"a request is dropped", {"310000", "000004"}, 4, {}},
        {"silence", {}, 200, {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        term.ctl("time rate 20");  // the 60 s wait: 3 s
        RegisterEnd reg;
        IsInIdle = 0;
        SSP1126DuringCurrentProcess = 1;
        std::thread writer([&] {
            for (const char *c : r.codes) {
                reg.send({{3, c}});
                // One message per read: the next goes once the terminal took this one.
                for (int i = 0, unread = 1; i < 1000 && unread > 0; ++i) {
                    if (ioctl(reg.terminal_fd(), FIONREAD, &unread) != 0) break;
                    if (unread > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
        });
        int result = SSP1126_WaitForAck();
        writer.join();
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(SSP1126DuringCurrentProcess.load(), 1) << "set again on the way out";
        EXPECT_EQ(reg.codes(), r.answers) << "nothing is acknowledged during the wait";
    }
    // No connection: at once.
    iClientSocket = -1;
    EXPECT_EQ(SSP1126_WaitForAck(), 200);
    // ESC while the request may be cancelled.
    RegisterEnd reg;
    IsInIdle = 0;
    open_keys();
    inOrderToWhenIWantTocancel = 1;
    std::thread esc([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        press(223);
    });
    EXPECT_EQ(SSP1126_WaitForAck(), 8);
    esc.join();
}

TEST_F(Dispatch, CardDataAndItsAcknowledgement) {
    RegisterEnd reg;
    IsInIdle = 0;
    strcpy(Track2, "6037991234567890=2912101123456789");
    reg.send({{3, "000004"}});
    FirstAlpha = 1;
    EXPECT_EQ(SSP1126SendCardData(0), 0);
    EXPECT_EQ(FirstAlpha.load(), 0);
    auto a = reg.answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0][3], "310003");
    EXPECT_EQ(a[0][62], "603799-##-7890");
    // A cancel pending when the card data went out: the cancel answer, no wait.
    SSPCancelPressed = 1;
    EXPECT_EQ(SSP1126SendCardData(0), 255);
    a = reg.answers();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1][39], "98");
    EXPECT_EQ(SSPCancelPressed.load(), 0);
    // No connection: the send fails.
    iClientSocket = -1;
    EXPECT_EQ(SSP1126SendCardData(0), 5);
}

// The alpha key in a card-first purchase: the dummy card as a QR payment's card data; without an
// answer "No Proper Answer" and the cancel "99"; a second alpha key does nothing.
TEST_F(Dispatch, AlphaKeyInACardFirstPurchase) {
    RegisterEnd reg;
    IsInIdle = 0;
    SSPPosFirst = 255;
    FirstAlpha = 0;
    int32_t alpha = 7;
    EXPECT_EQ(SSP1126_KeyPress(&alpha), 0);
    EXPECT_STREQ(Track2, "0000000000000000=0");
    auto a = reg.answers();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0][3], "800003");
    EXPECT_EQ(a[1][39], "99");
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(uitest::boxes().back().line1, "No Proper Answer");
    FirstAlpha = 1;
    EXPECT_EQ(SSP1126_KeyPress(&alpha), 0);
    EXPECT_TRUE(reg.answers().empty()) << "the second alpha key does nothing";
    // Acknowledged: "Waiting For Amount", the session held open.
    FirstAlpha = 0;
    IsInIdle = 0;
    reg.send({{3, "000004"}});
    EXPECT_EQ(SSP1126_KeyPress(&alpha), 0);
    EXPECT_EQ(uitest::boxes().back().line1, "Waiting For Amount");
    EXPECT_EQ(is_block_RS232.load(), 0);
    EXPECT_EQ(SSP1126DuringCurrentProcess.load(), 0);
    SSPPosFirst = 0;
}

}  // namespace
