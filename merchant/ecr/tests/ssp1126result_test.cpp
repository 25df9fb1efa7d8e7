// The result of a register-ordered operation against a register on a TCP connection: the fields
// the register reads (MAC recomputed with OpenSSL), its acknowledgement and the end of exchange;
// the simulated clock runs the 60 s wait. The map of response codes; the information orders.
#include <openssl/sha.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "core/filemng.h"
#include "core/le.h"
#include "core/posdat.h"
#include "core/roller.h"
#include "core/state.h"
#include "devfixture.h"
#include "ecr/ssp1126.h"
#include "host/hostkeys.h"
#include "mcore/appstate.h"
#include "mcore/calendar.h"
#include "mcore/termconfig.h"
#include "mcore/trnrecord.h"
#include "mdevice/vqport.h"
#include "mui/uitrace.h"
#include "purchase/pcresult.h"
#include "host/iso8583.h"
#include "mhost/trnmng.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqtime.h"
#include "ssp1126_mac.h"
#include "ssp1126_register.h"
#include "simtest/until.h"

namespace {

using Strings = std::vector<std::string>;
using ssp1126test::Fields;
using ssp1126test::RegisterEnd;

// One terminal message as the register read it: its bytes and its fields (1 to 128).
struct Frame {
    // The whole frame as it came off the link: the two length bytes, five more bytes, then the ISO
    // message, whose last eight bytes are the MAC.
    std::vector<unsigned char> bytes;
    Fields f;
    bool wide = false;  // a 16-byte bitmap
};

// Unpacks one frame into a map of field number to text. The IsoMessage is zeroed before the unpack
// and freed whether or not it succeeds, and each value is copied out with its own length before
// that, so the Frame does not depend on the message's memory.
Frame read_frame(std::vector<unsigned char> bytes) {
    Frame fr;
    fr.bytes = std::move(bytes);
    IsoMessage m;
    memset(&m, 0, sizeof m);
    // The ISO message starts at byte 7. The size test comes first in the condition, so a short
    // frame is never unpacked with a zero or negative length.
    if (fr.bytes.size() > 7 && ISO_Unpack_SSP1126(&m, fr.bytes.data() + 7, static_cast<int>(fr.bytes.size() - 7)) > 0)
        for (int i = 2; i < 129; ++i)
            if (HasField(&m, i) && m.fields[i] && m.fields[i]->data)
                fr.f[i].assign(reinterpret_cast<const char *>(m.fields[i]->data), static_cast<size_t>(m.fields[i]->len));
    ISO_FreeMem(&m);
    // Bytes 7 and 8 hold the message type, so byte 9 is the first byte of the bitmap. In ISO 8583
    // its top bit announces a second bitmap of eight bytes, which is needed for fields above 64.
    fr.wide = fr.bytes.size() > 9 && (fr.bytes[9] & 0x80) != 0;
    return fr;
}

// The register: reads the terminal's messages and answers a result (field 3 "000008" or
// "900003") with its control codes, one at a time.
class Register {
  public:
    // The reader thread starts inside the initialiser list and at once uses the lock, the frame
    // list and the stop flag. This works because t_ is declared last and so is constructed after
    // them; moving it up among the members would let run() touch members that do not exist yet.
    Register(RegisterEnd &end, Strings replies) : end_(end), replies_(std::move(replies)), t_([this] { run(); }) {}
    ~Register() { stop(); }
    // Ends the reader and returns a copy of the frames it collected. Tests call it directly and
    // the destructor calls it again; the joinable() test makes the second call harmless. The join
    // comes before the lock, because the thread needs the same lock to store its last frames.
    std::vector<Frame> stop() {
        stop_ = true;
        if (t_.joinable()) t_.join();
        std::lock_guard<std::mutex> g(mu_);
        return frames_;
    }

  private:
    // Collects bytes into pending and cuts whole messages out of it, since TCP keeps no message
    // borders: one read may bring half a message or several.
    void run() {
        std::vector<unsigned char> pending;
        for (;;) {
            // Once stopped, what the terminal sent before is still read.
            const bool last = stop_;
            // The stop flag is sampled before the poll. Once it is seen set, the loop ends at the
            // first poll that finds nothing within 20 ms. Testing the flag after an empty poll
            // could lose bytes that arrived between the two.
            struct pollfd p = {end_.register_fd(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                if (last) break;
                continue;
            }
            unsigned char buf[4096];
            ssize_t n = recv(end_.register_fd(), buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) continue;
            pending.insert(pending.end(), buf, buf + n);
            while (pending.size() >= 2) {
                // The length is big-endian and does not count its own two bytes. For example 0x01
                // 0x2C is 300, so the message is whole once pending holds 302 bytes; until then
                // the inner loop stops and the next read adds more.
                size_t len = (static_cast<size_t>(pending[0]) << 8) | pending[1];
                if (pending.size() < len + 2) break;
                Frame fr = read_frame(std::vector<unsigned char>(pending.begin(), pending.begin() + static_cast<long>(len + 2)));
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(len + 2));
                // Results are recognised by field 3, and just these are answered; other messages
                // are recorded without a reply.
                const bool result = fr.f[3] == "000008" || fr.f[3] == "900003";
                {
                    // The lock covers the push alone. answer() can wait for seconds and must not
                    // hold the lock meanwhile.
                    std::lock_guard<std::mutex> g(mu_);
                    frames_.push_back(fr);
                }
                if (result) answer();
            }
        }
    }
    // Sends the scripted control codes, each in a message that carries field 3 alone. With an
    // empty script the register stays silent, which is how the cases without an acknowledgement
    // are made.
    void answer() {
        for (const auto &code : replies_) {
            end_.send({{3, code}});
            // One message per read: the next goes once the terminal took this one.
            simtest::until(
                [&] {
                    int unread = 0;
                    // FIONREAD on the terminal's end tells how many bytes it has not read yet;
                    // zero means it took the message. stop_ also ends the wait, so that stop() is
                    // not held up for five seconds when the terminal leaves the reply unread.
                    return stop_ || ioctl(end_.terminal_fd(), FIONREAD, &unread) != 0 || unread == 0;
                },
                std::chrono::seconds(5), std::chrono::milliseconds(5));
        }
    }
    RegisterEnd &end_;
    Strings replies_;
    std::mutex mu_;
    std::vector<Frame> frames_;
    std::atomic<bool> stop_{false};
    std::thread t_;
};

// The SHA-1 digest as 40 upper-case hex digits, the form in which the tests expect the card
// number's hash in field 63.
std::string sha1_hex(const std::string &s) {
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(s.data()), s.size(), d);
    char out[41];
    // Each snprintf writes two digits and a terminator, and the next one overwrites that
    // terminator. Twenty bytes give 40 digits plus the last terminator, hence out[41].
    for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) snprintf(out + 2 * i, 3, "%02X", d[i]);
    return out;
}

// A host answer of type 0210 built from a field map. It owns the message's memory and frees it
// when it goes, so it must outlive the call it is passed to and must not be copied.
struct Host {
    IsoMessage m;
    explicit Host(const Fields &f) {
        memset(&m, 0, sizeof m);
        CreateMessage("0210", &m);
        for (const auto &[n, v] : f) SetField(&m, n, v.data(), static_cast<int>(v.size()));
    }
    ~Host() { ISO_FreeMem(&m); }
};

// The usual host answer of an approved operation. Fields 4 and 6 differ on purpose (125000 against
// 120000), so a check can tell which amount reached the register. Field 46 is year, month, day,
// hour, minute and second: 250312103045 is 12 March 2025, 10:30:45.
Fields fixture_answer() {
    return {{2, "6037991234567890"}, {3, "000000"}, {4, "000000125000"}, {6, "000000120000"},
            {11, "000123"},          {37, "123456789012"}, {38, "654321"}, {46, "250312103045"}};
}

// The simulated clock as seconds counted from the day of the month, for measuring a span within a
// test. Day 12 at 10:30:00 gives ((12 * 24 + 10) * 60 + 30) * 60 = 1074600. The month is left out,
// so two readings compare only within the same month.
long seconds_now() {
    unsigned char b[6];
    VqGetTime(b);
    // The clock bytes are BCD: 0x45 is 4 * 10 + 5 = 45.
    auto v = [&](int i) { return (b[i] >> 4) * 10 + (b[i] & 0x0F); };
    return ((v(2) * 24L + v(3)) * 60 + v(4)) * 60 + v(5);
}

class Result : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        // The configuration and the journal are written in the terminal's own directory; field
        // 46 in the Solar Hijri calendar. The register's answers come within the 60 s wait even
        // on a loaded machine; the cases without an answer run the clock fast.
        ssp1126test::enter_register_link(term, old_cwd_, 10);
        // Bytes 573 to 582 hold the permissions of the operations. They start granted, and a case
        // that needs a refusal clears its own byte afterwards, such as 582 for sending the charge
        // PIN.
        for (int b = 573; b <= 582; ++b) cfg()[b] = 1;
        // These globals are shared by the tests and changed by some of them, so each SetUp puts
        // them back: a pending cancel or a field 63 request left over would change the next case.
        SSPCancelPressed = 0;
        // Starts at 1 so that a test can see the result call bring it down to 0.
        FirstAlpha = 1;
        fetchField63 = 0;
        IsInIdle = 0;
    }
    void TearDown() override {
        ssp1126test::leave_register_link(old_cwd_);
        DeviceTerminal::TearDown();
    }
    // The configuration as plain bytes, for tests that address a setting by its offset.
    unsigned char *cfg() { return reinterpret_cast<unsigned char *>(_TermConfig); }
    std::filesystem::path old_cwd_;
};

// Every terminal message is whole, and its MAC (in 64, or in 128 after a 16-byte bitmap) is the
// register's DES-CBC over the message.
void expect_macs(const std::vector<Frame> &frames) {
    unsigned char key[24];
    // The link key is a single DES key of 8 bytes, though the buffer has room for 24.
    ASSERT_EQ(HostKeys_Get(HOSTKEY_ECR, key), 8);
    for (const auto &fr : frames) {
        // Seven bytes before the message and eight of MAC make 15, so a longer frame has at least
        // one byte to authenticate.
        ASSERT_GT(fr.bytes.size(), 15u);
        EXPECT_FALSE(fr.f.empty()) << "the frame unpacks";
        // The MAC covers everything from the message type up to the MAC itself. In a frame of 100
        // bytes that is the 85 bytes from offset 7, compared with the last eight.
        EXPECT_EQ(ssp1126test::cbc_mac(fr.bytes.data() + 7, fr.bytes.size() - 15, key),
                  std::vector<unsigned char>(fr.bytes.end() - 8, fr.bytes.end()));
    }
}

TEST_F(Result, ReportAcknowledgedThenEndOfExchange) {
    RegisterEnd end(true);
    Register reg(end, {"000004"});
    Host host(fixture_answer());
    TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    // Apart from the receipt variant, this is the one value in the zeroed record. It comes back as
    // the first item of field 56, with the other items empty between their semicolons.
    strcpy(rec.f.amountBeforeSubsidy, "5000");
    rec.f.receiptVariant = 2;
    EXPECT_EQ(SSP1126_ResultReceivedWithRespCode(1, &host.m, "00", nullptr, "0", &rec, 1), 0);
    auto frames = reg.stop();
    ASSERT_EQ(frames.size(), 2u);
    expect_macs(frames);
    Fields &f = frames[0].f;
    EXPECT_EQ(f[3], "000008");
    // The register gets the card number masked, the first six and last four digits, and beside it
    // in field 63 the hash of the full number, so it can recognise a card without being told it.
    EXPECT_EQ(f[62], "603799-##-7890");
    EXPECT_EQ(f[63], sha1_hex("6037991234567890"));
    // Field 54 is the host's field 4 without its leading zeros, while field 6 goes through in its
    // full twelve digits.
    EXPECT_EQ(f[54], "125000");
    EXPECT_EQ(f[6], "000000120000");
    EXPECT_EQ(f[11], "000123");
    EXPECT_EQ(f[37], "123456789012");
    EXPECT_EQ(f[38], "654321");
    EXPECT_EQ(f[39], "00");
    EXPECT_EQ(f[41], "12345678");
    // The host's 12 March 2025 in the Solar Hijri calendar, with the time of day unchanged.
    EXPECT_EQ(f[46], "1403/12/22 - 10:30:45");
    EXPECT_EQ(f[56], "5000;;;;;;;;;;");
    EXPECT_EQ(f.count(5), 0u);
    EXPECT_FALSE(frames[0].wide);
    // The second message is the end of exchange, code 17, sent after the register's "000004".
    EXPECT_EQ(frames[1].f[39], "17");
    EXPECT_EQ(FirstAlpha.load(), 0);
    EXPECT_EQ(is_block_RS232.load(), 1) << "the session ended";
}

// The table of outcomes: what the register sees and the result.
TEST_F(Result, Outcomes) {
    // One row is a complete run: the state to prepare, the host's answer, the call's arguments,
    // what the register replies, and what must come back.
    struct Row {
        const char *name;
        std::function<void()> setup;
        Fields host;  // empty: no host answer
        int kind;
        const char *resp, *extra, *amount;
        Strings replies;
        // The call's return value tells how the exchange ended: 0 when it was acknowledged or
        // needed no wait, 200 when the wait ran out, 5 and 8 for the register's "000005" and
        // "000001", 255 when a cancel was already pending.
        int result;
        Strings codes;  // field 39 of each terminal message
        std::function<void(std::vector<Frame> &)> check;
    };
    auto none = [] {};
    long start = 0;
    // For the row without a reply: at this rate the 60 simulated seconds pass in a few real
    // milliseconds. The start time is read after the rate is set and kept outside the table,
    // because the row's check needs it later.
    auto fast = [this, &start] {
        term.ctl("time rate 10000");
        start = seconds_now();
    };
    auto nocheck = [](std::vector<Frame> &) {};
    Fields balance = fixture_answer();
    balance[3] = "310000";
    Fields bill = fixture_answer();
    bill[3] = "400000";
    Fields pin = fixture_answer();
    pin[3] = "300000";
    // Three parts joined by "=". They reach the register as field 59, field 58 and field 60, in
    // that order.
    pin[48] = "111=222=333";
    Fields qr = fixture_answer();
    qr[39] = "00";
    Fields qrDeclined = qr;
    qrDeclined[39] = "05";
    Fields f63 = fixture_answer();
    f63[47] = "1";
    // After 32 spaces comes a three-digit length, 059, followed by just that many characters. The
    // row that uses it expects field 5 to be sent as twelve zeros.
    f63[63] = std::string(32, ' ') + "059" + std::string(59, '9');
    Fields newYear = fixture_answer();
    // 30 December 2025, used with the clock set to 2 January 2026. The year has to come from the
    // answer: 1404/10/09 is expected, while the clock's year would give 1405.
    newYear[46] = "251230235959";
    Fields longPin = fixture_answer();
    longPin[3] = "300000";
    // Parts of 30 and 40 characters, to show that neither is shortened on its way to fields 59 and
    // 58.
    longPin[48] = std::string(30, '1') + "=" + std::string(40, '2') + "=333";
    std::vector<Row> rows = {
        {"extra text", none, fixture_answer(), 1, "00", "note", "0", {"000004"}, 0, {"00", "17"},
         [](std::vector<Frame> &fr) {
             // Field 105 lies above 64, so this extra text forces the 16-byte bitmap, and the MAC
             // moves from field 64 to field 128.
             EXPECT_EQ(fr[0].f[105], "note");
             EXPECT_TRUE(fr[0].wide);
             EXPECT_EQ(fr[0].f.count(64), 0u);
             EXPECT_EQ(fr[0].f.count(128), 1u);
         }},
        {"balance: host amount, no wait", none, balance, 0, "00", nullptr, "777", {}, 0, {"00", "17"},
         [](std::vector<Frame> &fr) { EXPECT_EQ(fr[0].f[54], "125000"); }},
        {"bill: no wait", none, bill, 2, "00", nullptr, "0", {}, 0, {"00", "17"}, nocheck},
        {"no acknowledgement", fast, fixture_answer(), 1, "00", nullptr, "0", {}, 200, {"00", "17"},
         [&start](std::vector<Frame> &) { EXPECT_GE(seconds_now() - start, 60) << "60 simulated seconds"; }},
        {"session ended", none, fixture_answer(), 1, "00", nullptr, "0", {"000005"}, 5, {"00", "17"}, nocheck},
        {"cancelled during the wait", none, fixture_answer(), 1, "00", nullptr, "0", {"000001"}, 8, {"00"}, nocheck},
        {"cancel pending", [] { SSPCancelPressed = 1; }, fixture_answer(), 1, "00", nullptr, "0", {}, 255, {"98"},
         [](std::vector<Frame> &) { EXPECT_EQ(SSPCancelPressed.load(), 0); }},
        {"charge PIN, sending permitted", none, pin, 4, "00", nullptr, "0", {"000004"}, 0, {"00", "17"},
         [](std::vector<Frame> &fr) {
             EXPECT_EQ(fr[0].f[59], "111");
             EXPECT_EQ(fr[0].f[58], "222");
             EXPECT_EQ(fr[0].f[60], "333");
         }},
        {"charge PIN, not permitted", [this] { cfg()[582] = 0; }, pin, 4, "00", nullptr, "0", {"000004"}, 0,
         {"00", "17"},
         [](std::vector<Frame> &fr) {
             // With byte 582 cleared the second part, field 58, is held back; the parts around it
             // are still sent and the operation still ends as approved.
             EXPECT_EQ(fr[0].f[59], "111");
             EXPECT_EQ(fr[0].f.count(58), 0u);
             EXPECT_EQ(fr[0].f[60], "333");
         }},
        {"a long charge PIN is not cut", none, longPin, 4, "00", nullptr, "0", {"000004"}, 0, {"00", "17"},
         [](std::vector<Frame> &fr) {
             EXPECT_EQ(fr[0].f[59], std::string(30, '1'));
             EXPECT_EQ(fr[0].f[58], std::string(40, '2'));
         }},
        {"QR payment approved", none, qr, 17, "00", nullptr, "0", {"000004"}, 0, {"00", "17"},
         [](std::vector<Frame> &fr) {
             // For an approved QR payment field 62 carries the number unmasked, so the hash in
             // field 63 is left out.
             EXPECT_EQ(fr[0].f[62], "6037991234567890");
             EXPECT_EQ(fr[0].f.count(63), 0u);
         }},
        {"QR payment declined", none, qrDeclined, 17, "05", nullptr, "0", {"000004"}, 0, {"05", "17"},
         [](std::vector<Frame> &fr) { EXPECT_EQ(fr[0].f.count(62), 0u); }},
        {"kind 18", none, fixture_answer(), 18, "00", nullptr, "0", {"000004"}, 0, {"00", "17"},
         [](std::vector<Frame> &fr) { EXPECT_EQ(fr[0].f[3], "900003"); }},
        {"field 63 without this terminal's account", [] { fetchField63 = 1; }, f63, 1, "00", nullptr, "0",
         {"000004"}, 0, {"00", "17"}, [](std::vector<Frame> &fr) { EXPECT_EQ(fr[0].f[5], "000000000000"); }},
        {"a host date of last year", [this] { term.ctl("time set 2026-01-02T10:00:00"); }, newYear, 1, "00",
         nullptr, "0", {"000004"}, 0, {"00", "17"},
         [](std::vector<Frame> &fr) { EXPECT_EQ(fr[0].f[46], "1404/10/09 - 23:59:59"); }},
        {"no host answer", none, {}, 1, "12", nullptr, "0", {"000004"}, 0, {"12", "17"},
         [](std::vector<Frame> &fr) {
             // Lists the field numbers that are there, so an unexpected field fails the row as
             // surely as a missing one. Without a host answer just the code, the terminal id, the
             // time, the operation and the MAC remain.
             Strings present;
             for (auto &[n, v] : fr[0].f) present.push_back(std::to_string(n));
             EXPECT_EQ(present, (Strings{"3", "39", "41", "46", "64"}));
         }},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one test, so the fixture is set up again for each; otherwise a cleared
        // permission or a fast clock would carry over. The row's own setup has to come after it.
        SetUp();
        r.setup();
        // The link end is declared before the register that reads it. Destruction runs in reverse,
        // so the reader thread is joined while its descriptor is still open.
        RegisterEnd end(true);
        Register reg(end, r.replies);
        std::unique_ptr<Host> host(r.host.empty() ? nullptr : new Host(r.host));
        EXPECT_EQ(SSP1126_ResultReceivedWithRespCode(r.kind, host ? &host->m : nullptr, r.resp, r.extra, r.amount,
                                                     nullptr, 1),
                  r.result);
        // Stopping joins the reader and drains the link, so the frames compared below are
        // complete.
        auto frames = reg.stop();
        Strings codes;
        for (auto &fr : frames) codes.push_back(fr.f[39]);
        EXPECT_EQ(codes, r.codes);
        expect_macs(frames);
        // The checks index fr[0] without testing the size, hence the guard.
        if (!frames.empty()) r.check(frames);
        // One row moves the clock into 2026; the next must start again on the day of the usual
        // host answer.
        term.ctl("time set 2025-03-12T10:30:00");
    }
}

// An approval whose switch answer has no field 4 (a bill under switch profile 1) tells the
// register the journal record's amount in field 54: with "0" the register would hear an approved
// payment without any amount.
TEST_F(Result, ApprovalWithoutField4CarriesTheRecordsAmount) {
    RegisterEnd end(true);
    Register reg(end, {"000004"});
    Fields bill = fixture_answer();
    bill.erase(4);
    bill[3] = "400000";
    // This path takes the switch answer from the global msg1 and not from an argument, so the test
    // fills it and frees it again itself.
    memset(&msg1, 0, sizeof msg1);
    CreateMessage("0210", &msg1);
    for (const auto &[n, v] : bill) SetField(&msg1, n, v.data(), static_cast<int>(v.size()));
    static TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    // Unlike the fixture's 125000, so the 150000 in field 54 can only come from the record. Its
    // leading zeros are dropped as they are for a host amount.
    memcpy(rec.f.amount, "000000150000", 12);
    memcpy(rec.f.respCode, "00", 2);
    fnSendSuccessResultToPC(&rec);
    ISO_FreeMem(&msg1);
    auto frames = reg.stop();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].f[39], "00");
    EXPECT_EQ(frames[0].f[54], "150000");
}

TEST_F(Result, QrTwins) {
    ASSERT_EQ(DevPrinter_Open(), 0);
    {  // The printer out: nothing goes to the register.
        term.ctl("printer paper out");
        term.ctl("time rate 10000");  // the printer check gives up after 20 s
        RegisterEnd end(true);
        Register reg(end, {"000004"});
        Host host(fixture_answer());
        // The printer is checked before anything is sent: the call returns 255 and the register's
        // frame list stays empty, although its script had an acknowledgement ready.
        EXPECT_EQ(SSP1126_ResultReceivedWithRespCode_QRWay(17, &host.m, "00", "0", 0), 255);
        EXPECT_TRUE(reg.stop().empty());
        term.ctl("printer paper in");
        term.ctl("time rate 10");
    }
    {  // The QR payment without an acknowledgement: the cancel "99" instead of the end of exchange.
        term.ctl("time rate 10000");
        RegisterEnd end(true);
        Register reg(end, {});
        Host host(fixture_answer());
        // The script is empty, so the wait runs out. The result has gone out as the first frame by
        // then, and the second one takes it back.
        EXPECT_EQ(SSP1126_ResultReceivedWithRespCode_QRWay(17, &host.m, "00", "0", 0), 255);
        auto frames = reg.stop();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].f[39], "99");
        EXPECT_EQ(frames[0].f.count(56), 0u);
    }
    {  // The QR inquiry's answer never waits.
        // Setting up again undoes the fast clock and the globals the blocks above left changed.
        SetUp();
        RegisterEnd end(true);
        Register reg(end, {});
        Host host(fixture_answer());
        EXPECT_EQ(SSP1126_ResultReceivedWithRespCode_QR(17, &host.m, "00", "0"), 0);
        auto frames = reg.stop();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].f[39], "17");
    }
    VqPrnClose();
}

// The QR inquiry's result: one message, no acknowledgement awaited and no end of exchange.
TEST_F(Result, QrInquiryResult) {
    Fields newYear = fixture_answer();
    newYear[46] = "251230235959";
    // The exact field set, compared as a whole, so that a field sent in excess fails too. Here
    // field 62 is masked and field 63 has the hash.
    const Fields full = {{3, "900003"},  {6, "000000120000"},       {11, "000123"},
                         {37, "123456789012"}, {38, "654321"},     {39, "00"},
                         {41, "12345678"}, {54, "125000"},         {62, "603799-##-7890"},
                         {63, sha1_hex("6037991234567890")}};
    const struct {
        const char *name, *clock;
        Fields host;  // empty: no host answer
        Fields want;  // every field but 46 and the MAC
        const char *when;  // field 46 starts so (the clock's seconds run)
    } rows[] = {
        {"host answer", "2025-03-12T10:30:00", fixture_answer(), full, "1403/12/22 - 10:30:45"},
        {"a host date of last year", "2026-01-02T10:00:00", newYear, full, "1404/10/09 - 23:59:59"},
        {"no host answer", "2025-03-12T10:30:00", {}, {{3, "900003"}, {39, "00"}, {41, "12345678"}},
         "1403/12/22 - 10:30:"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        term.ctl(std::string("time set ") + r.clock);
        RegisterEnd end(true);
        // The register does send an acknowledgement, but the expected single frame shows that it
        // brings no end of exchange.
        Register reg(end, {"000004"});
        std::unique_ptr<Host> host(r.host.empty() ? nullptr : new Host(r.host));
        EXPECT_EQ(SSP1126_ResultReceivedQrInquery(host ? &host->m : nullptr, "00"), 0);
        auto frames = reg.stop();
        ASSERT_EQ(frames.size(), 1u) << "no end of exchange";
        expect_macs(frames);
        EXPECT_EQ(FirstAlpha.load(), 0);
        Fields got = frames[0].f;
        // rfind with position 0 tests a prefix. Without a host answer the time comes from the
        // running clock, so its seconds cannot be fixed in the table.
        EXPECT_EQ(got[46].rfind(r.when, 0), 0u) << got[46];
        got.erase(46);
        got.erase(64);
        EXPECT_EQ(got, r.want);
    }
    iClientSocket = -1;  // no register: the send fails
    Host host(fixture_answer());
    EXPECT_EQ(SSP1126_ResultReceivedQrInquery(&host.m, "00"), 255);
    term.ctl("time set 2025-03-12T10:30:00");
}

TEST(ResponseCodeMap, EveryCode) {
    // The codes that pass through unchanged. Any other code within 0 to 98 becomes 26, apart from
    // the two special ones below.
    const std::set<int> own = {0, 12, 20, 27, 28, 30, 33, 38, 43, 51, 55, 57, 58, 61, 68, 69, 75, 78, 79, 80, 84, 91};
    for (int c = -1; c <= 100; ++c) {
        // The order of the choices matters. Out of range comes first (-1, 99 and 100 give 96),
        // then 13 gives 79 and 25 gives 8, then the codes of the set give themselves, and the
        // rest, such as 5, give 26.
        int want = c < 0 || c > 98 ? 96 : c == 13 ? 79 : c == 25 ? 8 : own.count(c) ? c : 26;
        EXPECT_EQ(SSP1126_MapResponseCode(c), want) << c;
    }
}

// The information orders through the dispatcher: acknowledgement, answer, end of exchange.
TEST_F(Result, InformationOrders) {
    _TerminalLanguage = 1;
    // strnlen is bounded by the array, so a version that fills it without a terminator is still
    // read correctly.
    const std::string version(AppInfo1.version, strnlen(AppInfo1.version, sizeof AppInfo1.version));
    // One permission is taken away so that the list below shows a 0 among the ones, in first
    // place.
    cfg()[573] = 0;
    _PosAuth.bytes[231] = '1';
    struct Row {
        const char *name, *code;
        // Field 39 and field 3 of each answer in order: 15 acknowledges the order, the next is the
        // answer itself, and 17 closes the exchange. The permission list goes without the closing
        // message.
        Strings codes, fields3;
    } rows[] = {
        {"permission list", "390000", {"15", "00"}, {"000000", "390001"}},
        {"terminal id", "810000", {"15", "00", "17"}, {"000000", "810003", "810003"}},
        {"echo test without a switch", "410000", {"15", "97", "17"}, {"000000", "410003", "390000"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        RegisterEnd end(true);
        uitest::reset_boxes();
        RegisterEnd::arrived(ssp1126test::register_message({{3, r.code}}));
        // Cleared before each dispatch, so that the previous row's order does not count as still
        // running.
        SSP1126DuringCurrentProcess = 0;
        SSP1126IdentifyMsgType(1);
        auto answers = end.answers();
        Strings codes, f3;
        for (auto &a : answers) codes.push_back(a[39]), f3.push_back(a[3]);
        EXPECT_EQ(codes, r.codes);
        EXPECT_EQ(f3, r.fields3);
        if (std::string(r.code) == "390000" && answers.size() > 1) {
            // Nine flags, each followed by "*"; the leading 0 is configuration byte 573.
            EXPECT_EQ(answers[1][48], "0*1*1*1*1*1*1*1*1*");
            EXPECT_EQ(answers[1][57], version);
            EXPECT_EQ(answers[1][60], "100");
            ASSERT_GE(uitest::boxes().size(), 2u);
            EXPECT_EQ(uitest::boxes()[0].line2, "Checking...");
            EXPECT_EQ(uitest::boxes()[0].title, "Authorized Operations");
            EXPECT_EQ(uitest::boxes().back().line1, "Successfully");
            EXPECT_EQ(uitest::boxes().back().line2, "Sent");
        }
    }
    // A report page that does not go out is never "Sent".
    iClientSocket = -1;
    uitest::reset_boxes();
    EXPECT_EQ(SSP1126_ResultReceivedReport(6, "x*", 0), 200);
    ASSERT_FALSE(uitest::boxes().empty());
    EXPECT_EQ(uitest::boxes().back().line2, "No Connection");
}

}  // namespace

namespace {

// The link openings (fn_PCPOS_Initialize), from the UI trace.
int g_link_openings = 0;
// A plain function with a global counter, handed to the trace as its hook. Tests set the counter
// to zero before installing it and remove the hook right after the call they measure.
void count_openings(const UiTraceRecord *r) {
    if (std::string(r->what) == "fn_PCPOS_Initialize") ++g_link_openings;
}

// The fields of a saved data file in the working folder, as posdat prints them (name -> value).
std::map<std::string, std::string> posdat_fields(const char *name) {
    std::ifstream in(name, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    EXPECT_TRUE(posdat::decode(name, data.data(), data.size(), false, text)) << text;
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string field, value;
        // The first word is the name and the rest of the line the value, so values may contain
        // spaces; a name with nothing after it gives an empty value.
        words >> field;
        std::getline(words >> std::ws, value);
        fields[field] = value;
    }
    return fields;
}

// The host's permissions into the configuration, saved, and the link reopened after the save.
TEST_F(Result, PermissionsIntoTheConfiguration) {
    PosAuthorization auth;
    memset(&auth, 0, sizeof auth);
    const char *grants = "10?1101101";  // bytes 257 to 266 (259 unused)
    for (int i = 0; i < 10; ++i) auth.bytes[257 + i] = static_cast<unsigned char>(grants[i]);
    strcpy(reinterpret_cast<char *>(auth.bytes + 242), "SHOP-REG");
    // Filled with rubbish first: the name has 8 characters, and the 12 zero bytes expected after
    // it show that the whole 20-byte slot is rewritten.
    memset(cfg() + 553, 'x', 20);
    g_link_openings = 0;
    UiTraceSetHook(count_openings);
    SSP1126FillAuthorization(&auth);
    UiTraceSetHook(nullptr);
    TerminalConfig saved;
    // The check reads the file back and not the configuration in memory, so it proves the save as
    // well.
    ASSERT_EQ(fileMng_ReadTerminalConfig(&saved), 1);
    // s points into saved, so after each later read of the file it shows the new contents.
    const auto *s = reinterpret_cast<const unsigned char *>(&saved);
    const struct {
        // The granted characters become the numbers 1 and 0 here; the list follows the order of
        // the host's bytes, leaving out 259.
        int byte, value;
    } want[] = {{578, 1}, {573, 0}, {574, 1}, {577, 1}, {575, 0}, {582, 1}, {579, 1}, {580, 0}, {581, 1}};
    for (const auto &w : want) EXPECT_EQ(s[w.byte], w.value) << w.byte;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(s + 553), 20), std::string("SHOP-REG") + std::string(12, '\0'));
    EXPECT_EQ(g_link_openings, 1) << "the link reopened once";
    // The file as posdat shows it: each operation's permission and the authorisation name.
    const struct {
        const char *field, *value;
    } shown[] = {{"buyAccess", "1"},      {"balanceAccess", "0"},       {"billAccess", "1"},
                 {"topupChargeAccess", "1"}, {"pinChargeAccess", "0"},  {"sendChargePinAccess", "1"},
                 {"reportAccess", "1"},   {"mciBillAccess", "0"},       {"tciBillAccess", "1"}};
    auto fields = posdat_fields("F2.DAT");
    for (const auto &w : shown) EXPECT_EQ(fields[w.field], w.value) << w.field;
    EXPECT_EQ(fields["sspAuthName"], "\"SHOP-REG\"");

    // A record without the permissions (zero bytes, as a short host answer leaves them) grants
    // nothing.
    PosAuthorization empty;
    memset(&empty, 0, sizeof empty);
    SSP1126FillAuthorization(&empty);
    ASSERT_EQ(fileMng_ReadTerminalConfig(&saved), 1);
    for (const auto &w : want) EXPECT_EQ(s[w.byte], 0) << w.byte;
    // Puts the mixed permissions back into the file, as the known state for the failing save that
    // follows.
    SSP1126FillAuthorization(&auth);

    // A save that fails (nothing can be written beside F2.DAT) does not reopen the link.
    auth.bytes[258] = '1';
    // A folder with the name of the temporary file keeps that file from being written, which makes
    // the save fail. It is removed below so that the next save can work.
    std::filesystem::create_directory("F2.DAT.tmp");
    g_link_openings = 0;
    UiTraceSetHook(count_openings);
    SSP1126FillAuthorization(&auth);
    UiTraceSetHook(nullptr);
    std::filesystem::remove("F2.DAT.tmp");
    EXPECT_EQ(g_link_openings, 0) << "the link stays as it was";
    // The record now grants the byte that was refused before, so a file that still says 0 was not
    // touched.
    EXPECT_EQ(posdat_fields("F2.DAT")["balanceAccess"], "0") << "the file kept its permissions";

    // Switch profile 2: every permission granted, the switch's name.
    cfg()[709] = 2;
    SSP1126FillAuthorization(&auth);
    ASSERT_EQ(fileMng_ReadTerminalConfig(&saved), 1);
    // Under this profile the permission is stored as the character '1', 0x31, which posdat prints
    // as 49, and not as the number 1.
    for (const auto &w : want) EXPECT_EQ(s[w.byte], 0x31) << w.byte;
    EXPECT_STREQ(reinterpret_cast<const char *>(s + 553), "DOVRA-SSP1126");
    fields = posdat_fields("F2.DAT");
    for (const auto &w : shown) EXPECT_EQ(fields[w.field], "49") << w.field;
    EXPECT_EQ(fields["sspAuthName"], "\"DOVRA-SSP1126\"");
}

}  // namespace

namespace {

// Builds a report record by writing texts at fixed byte offsets. They are copied without a
// terminator, so the zeroed record supplies it. The last digit of n goes into the time and the
// number, as in "000121" for item 1.
TransactionRecord item(int n, size_t extra) {
    TransactionRecord r;
    memset(&r, 0, sizeof r);
    auto put = [&](int off, const std::string &v) { memcpy(reinterpret_cast<char *>(&r) + off, v.data(), v.size()); };
    put(2284, "0");
    put(1107, "1403/12/22 10:30:4" + std::to_string(n % 10));
    put(25, "00012" + std::to_string(n % 10));
    put(68, "125000");
    put(2178, "603799-##-7890");
    put(107, std::string(40, 'A') + "=" + std::string(extra, 'x'));
    put(32, "12345678");
    return r;
}

// Purchases of one day in the journal, each with an extra text of that length (the journal
// reports read them newest first and send them in batches of three).
void purchases(int count, size_t extra) {
    Roller_Init();
    int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    ASSERT_GE(h, 0);
    // The old journal is removed first, so the count of pages depends on this call alone; with a
    // count of 0 no purchase is left.
    ASSERT_EQ(Roller_Remove(h), 0);
    const CalendarDate day = ShamsiToMiladi(12, 20, 1403);
    for (int n = 1; n <= count; ++n) {
        TransactionRecord r;
        memset(&r, 0, sizeof r);
        memcpy(r.f.procCode, "000000", 6);
        memcpy(r.f.amount, "125000", 6);
        memcpy(r.f.pan, "6037991234567890", 16);
        memcpy(r.f.stan, ("00000" + std::to_string(n % 10)).c_str(), 6);
        // The length is not checked here, so the caller must keep extra within field48.
        memset(r.f.field48, 'x', extra);
        // The date is stored as a little-endian Gregorian number. 1403/12/20 is 10 March 2025, so
        // 25 * 10000 + 3 * 100 + 10 = 250310, which lies inside the range the orders ask for.
        wr_le32(r.f.dateNumber, static_cast<uint32_t>((day.year % 100) * 10000 + day.month * 100 + day.day));
        ASSERT_EQ(Roller_Write(h, &r, sizeof r), 0);
    }
    Roller_Close(h);
}

// A report item carries ten "*", so the count of stars gives the number of items in a page.
int stars(const std::string &s) { return static_cast<int>(std::count(s.begin(), s.end(), '*')); }

// The report order through the dispatcher: the password in field 61 or the form, the pages.
TEST_F(Result, ReportOrders) {
    _TerminalLanguage = 1;
    memcpy(_TermConfig->merchantPassword, "1234", 4);
    Fields byDate = {{3, "380000"}, {48, "100"}, {57, "0"}, {58, "100"}, {59, "1403/12/17"}, {60, "1403/12/22"}};
    // Runs one order from a clean start: a new link, no recorded boxes or calls, the message put
    // in, then the dispatcher. It returns the answers in the order they were sent, the
    // acknowledgement first.
    auto order = [&](Fields f) {
        RegisterEnd end;
        uitest::reset_boxes();
        standin_ecr::calls.clear();
        RegisterEnd::arrived(ssp1126test::register_message(f));
        SSP1126DuringCurrentProcess = 0;
        SSP1126IdentifyMsgType(1);
        return end.answers();
    };
    // Three pages of the journal report, only the last one marked so.
    purchases(7, 5);
    Fields withPin = byDate;
    withPin[61] = "1234";
    auto a = order(withPin);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0][39], "15");
    const int items[] = {3, 3, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a[i + 1][3], "380001");
        EXPECT_EQ(a[i + 1][39], "00");
        EXPECT_EQ(stars(a[i + 1][48]), 10 * items[i]);
        // Field 60 is the mark of the last page; on an earlier page it would tell the register to
        // stop reading too soon.
        EXPECT_EQ(a[i + 1].count(60), i == 2 ? 1u : 0u);
    }
    EXPECT_EQ(uitest::boxes().back().line2, "Sent");

    // A page too long for one message goes as several, split between items.
    purchases(3, 500);
    a = order(withPin);
    ASSERT_EQ(a.size(), 4u);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(stars(a[i][48]), 10);
        EXPECT_EQ(a[i].count(60), i == 3 ? 1u : 0u);
    }
    purchases(0, 0);

    struct Row {
        const char *name;
        Fields fields;
        Strings codes;
        bool runs;
        const char *box;  // the box the terminal shows, "line 1/line 2"
    };
    // Each variant spoils one thing in a good order: the password, the missing serial, a date
    // field of 21 characters, and a password of 11.
    Fields wrong = byDate, noSerial = byDate, longSlot = withPin, longPin = byDate;
    wrong[61] = "9999";
    noSerial[58] = "200";
    noSerial.erase(59);
    noSerial[61] = "1234";
    longSlot[59] = std::string(21, '1');
    longPin[61] = std::string(11, '1');
    Row rows[] = {
        {"wrong password", wrong, {"15", "04"}, false, "Error/Invalid Pin"},
        {"serial report without a serial", noSerial, {"15", "04"}, false, "/Invalid Data"},
        {"a field over its slot", longSlot, {"15", "04"}, false, "/Invalid Data"},
        {"a password over 10 characters", longPin, {"15", "04"}, false, "/Invalid Data"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        a = order(r.fields);
        Strings codes;
        for (auto &x : a) codes.push_back(x[39]);
        EXPECT_EQ(codes, r.codes);
        // A refused order must not start an operation: the terminal answers 04 and the recorded
        // calls stay empty.
        EXPECT_TRUE(standin_ecr::calls.empty());
        Strings shown;
        for (const auto &b : uitest::boxes()) shown.push_back(b.line1 + "/" + b.line2);
        EXPECT_NE(std::find(shown.begin(), shown.end(), r.box), shown.end()) << ::testing::PrintToString(shown);
    }
    // Five wrong passwords lock the merchant password for the register too, for 30 minutes.
    purchases(1, 5);
    for (int i = 0; i < 5; ++i) order(wrong);
    a = order(withPin);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1][39], "04") << "locked: the right password is refused";
    // 1860 s is 31 minutes, just past the lock of 30.
    term.ctl("time step 1860s");
    a = order(withPin);
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(a[1][3], "380001") << "the lock ran out";
    // Without field 61 the password form opens.
    a = order(byDate);
    // Just the acknowledgement goes out, since nobody enters a password in the form.
    EXPECT_EQ(a.size(), 1u);

    // Cancel while the items are sent: "98" instead of the page.
    open_keys();
    RegisterEnd end;
    // The key is pressed before the call, so the cancel is already waiting when the items are
    // about to be sent.
    press(223);
    TransactionRecord one = item(1, 5);
    EXPECT_EQ(SSP1126_GetReportItems(&one, 1, 0), -6);
    Strings codes;
    for (auto &x : end.answers()) codes.push_back(x[39]);
    EXPECT_EQ(codes, Strings{"98"});
    // No items at all: the cancel answer, 1.
    EXPECT_EQ(SSP1126_GetReportItems(nullptr, 0, 0), 1);
}

TEST_F(Result, TotalsReport) {
    _TerminalLanguage = 0;
    Roller_Init();
    int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    ASSERT_GE(h, 0);
    ASSERT_EQ(Roller_Remove(h), 0);
    // Writes one journal record. The date is a Gregorian number, year, month and day, so 250219 is
    // 19 February 2025.
    auto rec = [&](const char *code, const char *amount, const char *pan, int date, int flag) {
        TransactionRecord r;
        memset(&r, 0, sizeof r);
        memcpy(r.f.procCode, code, 6);
        memcpy(r.f.amount, amount, strlen(amount));
        memcpy(r.f.pan, pan, strlen(pan));
        wr_le32(r.f.dateNumber, static_cast<uint32_t>(date));
        r.f.payServiceFlag = static_cast<uint8_t>(flag);
        ASSERT_EQ(Roller_Write(h, &r, sizeof r), 0);
    };
    const char *card = "6037991234567890";
    // This record and the next lie on the first and last day of the range, 1403/12/01 and
    // 1403/12/29; both are counted, so the range includes its ends.
    rec("400000", "1000", card, 250219, 0);
    rec("400000", "2000", card, 250319, 0);
    rec("300000", "0500", card, 250312, 0);
    rec("000000", "3000", card, 250301, 0);
    rec("000000", "4000", card, 250302, 0);
    rec("000000", "5000", "6037996512345678", 250303, 1);  // "65": a payment service
    rec("600000", "1500", card, 250304, 0);
    rec("600000", "2500", card, 250305, 0);
    rec("400000", "9000", card, 250320, 0);  // outside the range
    rec("310000", "9000", card, 250305, 0);  // no block
    Roller_Close(h);
    RegisterEnd end;
    EXPECT_EQ(SSP1126TotalBill_Sum("1403/12/01", "1403/12/29"), 255);
    auto a = end.answers();
    ASSERT_EQ(a.size(), 1u);
    // After the leading 4 come pairs of count and sum. The bills are 2 with 1000 + 2000 = 3000,
    // the charge 1 with its amount as stored, the purchases 2 with 3000 + 4000 = 7000. The last
    // pair joins the two 600000 records and the payment service: 1500 + 2500 + 5000 = 9000, count
    // 3.
    EXPECT_EQ(a[0][48], "4*000002*3000*000001*0500*000000**000002*7000*000000**000003*9000*");
    EXPECT_EQ(a[0][60], "100");
    EXPECT_EQ(SSP1126TotalBill_Sum("1402/01/01", "1402/01/05"), 255);
    a = end.answers();
    ASSERT_EQ(a.size(), 1u);
    // A range without records still sends its six pairs, each with a zero count and an empty sum.
    EXPECT_EQ(a[0][48], "4*000000**000000**000000**000000**000000**000000**");
}

}  // namespace
