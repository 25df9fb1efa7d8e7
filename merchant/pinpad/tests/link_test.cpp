// The PIN-pad link and its classic commands against a scripted peer on channel 3, over a real
// pty and in real time (the receive waits on the pty).
#include <time.h>

#include <atomic>
#include <future>
#include <thread>

#include "devfixture.h"
#include "korva.h"
#include "mdevice/vqport.h"
#include "mcore/language.h"
#include "mpinpad/link.h"
#include "serialpeer/serialpeer.h"

namespace {

using serialpeer::Bytes;

// Milliseconds on the monotonic clock, so a change of the wall clock can't disturb a measured
// wait. The origin is arbitrary: use the difference of two readings, as the timing tests do.
int64_t real_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A string that does not parse fails the test without stopping it, and the caller goes on with
// whatever was left in b.
Bytes hex(const std::string &s) {
    Bytes b;
    EXPECT_TRUE(serialpeer::parse_hex(s, &b)) << s;
    return b;
}

// The frame with its check byte appended.
Bytes framed(const std::string &body) {
    // The check byte covers the whole body from the command byte on. For an empty classic answer
    // it therefore equals the command: 90 00 becomes 90 00 90.
    Bytes b = hex(body);
    b.push_back(static_cast<uint8_t>(PubCalcLRC(b.data(), static_cast<int>(b.size()), 0)));
    return b;
}

class PadLink : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        // The base set-up comes first because term is used right after it.
        DeviceTerminal::SetUp();
        term.ctl("time real");
        term.ctl("serial add /dev/ttyAMA3 relay /dev/socket/pinpad");
        // The link state is global and a failed exchange may set it to 0, so each test starts from
        // an open link.
        pedIsActive = 1;
        ExSetCommParam(3, "115200,8,n,1");
        ASSERT_EQ(InitComm(), 0);
        ASSERT_TRUE(peer.connect("/dev/socket/pinpad"));
    }
    // Undoes the set-up in reverse, with the base class last. pedIsActive goes back to 1 because
    // some tests end with the link shut.
    void TearDown() override {
        peer.close();
        OsPortClose(3);
        ExSetCommParam(3, nullptr);
        pedIsActive = 1;
        DeviceTerminal::TearDown();
    }
    // Runs call on a thread of its own, takes the request of request.size() bytes from the line,
    // compares it and answers; the call's result.
    template <class F>
    int exchange(F call, const Bytes &request, const Bytes &answer) {
        // The call blocks until it has its answer, so it can't share a thread with the peer that
        // has to give it.
        auto run = std::async(std::launch::async, call);
        Bytes got = peer.take(request.size(), 5000);
        // A mismatch does not leave the function: the answer still goes out, so run.get() need not
        // sit through the call's time-out. Comparing as hex text makes the failure readable.
        EXPECT_EQ(serialpeer::hex(got), serialpeer::hex(request));
        // An empty answer plays a silent pad, and the call then ends by its own time-out.
        if (!answer.empty()) peer.send(answer);
        return run.get();
    }
    serialpeer::Peer peer;
};

TEST_F(PadLink, ClassicRequestsOnTheWire) {
    // Classic frames are command, one length byte, data, check byte. Print has length 0C = 12: two
    // argument bytes and ten characters. Beep sends 350 as 00 00 01 5E, high byte first.
    struct Case { const char *what; std::function<int()> call; const char *request; } cases[] = {
        {"print", [] { return VQPPScrPrint(0, 1, "1234567890"); }, "8A 0C 00 01 31 32 33 34 35 36 37 38 39 30 86"},
        {"beep", [] { return VQPPBeef(1, 350); }, "B6 05 01 00 00 01 5E ED"},
        {"light", [] { return VQPPLight(8, 1); }, "B7 02 08 01 BC"},
        {"clear line", [] { return VQPPScrClrLine(2); }, "89 01 02 8A"},
    };
    for (auto &k : cases) {
        Bytes req = hex(k.request);
        // The plain acknowledgement: the request's command with no data, for example 8A 00 8A for
        // print.
        Bytes ans = framed(serialpeer::hex(Bytes{req[0], 0x00}));
        EXPECT_EQ(exchange(k.call, req, ans), 0) << k.what;
    }
    // A menu of three items: count and 48 item bytes after the two argument bytes.
    Bytes items(48, 'm');
    uint8_t chosen = 0;
    // The exchange is done by hand here because the answer carries the choice. The lambda holds
    // references to items and chosen, so run.get() must come before they go out of scope.
    auto run = std::async(std::launch::async, [&] { return VQPPDispMenu(1, 2, 3, items.data(), &chosen); });
    // Length 33 = 51: two argument bytes, the count, and 3 x 16 item bytes.
    Bytes head = peer.take(2, 5000);
    EXPECT_EQ(head, hex("91 33"));
    // The rest of the frame, 51 data bytes and the check byte, is taken off the line before the
    // answer goes out.
    peer.take(52, 5000);
    peer.send(framed("91 01 02"));
    EXPECT_EQ(run.get(), 0);
    // The answer's single data byte is the chosen item.
    EXPECT_EQ(chosen, 2);
}

TEST_F(PadLink, ClassicAnswers) {
    // One byte more than the eight the pad sends, so the text stays terminated even if all eight
    // are used.
    uint8_t ver[9] = {};
    EXPECT_EQ(exchange([&] { return VQPPReadVerInfo(ver); }, hex("90 00 90"),
                       framed("90 08 31 2E 30 35 00 00 00 00")), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(ver), "1.05");

    // A serial number longer than the caller's room: cut to it, with its NUL.
    char sn[6];
    EXPECT_EQ(exchange([&] { return VQPPReadSN(sn, sizeof sn); }, hex("B0 00 B0"),
                       framed("B0 0C 50 50 30 30 30 30 30 30 30 30 30 31")), 0);
    EXPECT_STREQ(sn, "PP000");

    uint8_t cap[4] = {};
    // Starts at a value no answer can give, so the 1 below must have been written by the call.
    int caplen = -1;
    EXPECT_EQ(exchange([&] { return VQPPGetTermInfo(11, cap, sizeof cap, &caplen); }, hex("BA 01 0B B0"),
                       framed("BA 01 59")), 0);
    EXPECT_EQ(caplen, 1);
    EXPECT_EQ(cap[0], 'Y');

    // Another command's answer, a changed byte under a kept check byte: 255, out untouched.
    memset(ver, 0x77, sizeof ver);
    EXPECT_EQ(exchange([&] { return VQPPReadVerInfo(ver); }, hex("90 00 90"), framed("91 01 31")), 255);
    Bytes flipped = framed("90 08 31 2E 30 35 00 00 00 00");
    // Index 3 is the second data byte: 2E becomes 6E while the check byte still fits the old
    // value.
    flipped[3] ^= 0x40;
    EXPECT_EQ(exchange([&] { return VQPPReadVerInfo(ver); }, hex("90 00 90"), flipped), 255);
    EXPECT_EQ(ver[0], 0x77);
    EXPECT_EQ(pedIsActive.load(), 1) << "a wrong answer does not shut the link";
}

TEST_F(PadLink, ExchangeResults) {
    // Builds a zeroed record, so a test sets just the fields it needs and sends no data unless it
    // fills sendLength.
    auto record = [](uint8_t kind, uint8_t cls, uint8_t cmd) {
        auto c = std::make_shared<PinpadCommand>();
        memset(c.get(), 0, sizeof *c);
        c->frameKind = kind;
        c->cmdClass = cls;
        c->cmdNumber = cmd;
        return c;
    };
    // Frames of kind FF have a two-byte length, then class and number. The request's length 2
    // counts those two; the answer's 6 adds the four status bytes.
    auto open = record(0xFF, 2, 1);
    EXPECT_EQ(exchange([&] { return DataExchange(open.get(), 1000, 0); }, hex("FF 00 02 02 01 FE"),
                       hex("FF 00 06 02 01 00 00 00 00 FA")), 0);
    EXPECT_EQ(open->cmdClass, 2);
    EXPECT_EQ(open->status, 0);
    EXPECT_EQ(open->replyLength, 0);

    auto ver = record(0x90, 0, 0);
    // The answer's check byte is right but its command is 91, not 90. Here the two causes have
    // separate codes, while VQPPReadVerInfo reports both as 255.
    EXPECT_EQ(exchange([&] { return DataExchange(ver.get(), 1000, 0); }, hex("90 00 90"), framed("91 01 31")),
              PINPAD_ERR_MISMATCH);
    Bytes flipped = framed("90 01 31");
    flipped[2] = 0x32;
    EXPECT_EQ(exchange([&] { return DataExchange(ver.get(), 1000, 0); }, hex("90 00 90"), flipped), PINPAD_ERR_CHECK);
    // An answer announcing more reply data than it carries: the receiver waits for the rest until
    // its time-out; what came is not taken for a frame padded with zeros, and nothing is copied.
    auto reg = record(0xFF, 1, 12);
    // A marker in the reply buffer shows whether anything was copied from the incomplete answer.
    memset(reg->replyData, 0xEE, 16);
    // The length says 40 = 64 bytes, but ten and a check byte follow. The receiver can't tell the
    // check byte from data until the count is full, so it keeps waiting.
    EXPECT_EQ(exchange([&] { return DataExchange(reg.get(), 1000, 0); }, hex("FF 00 02 01 0C F0"),
                       framed("FF 00 40 01 0C 00 00 00 00 00 02 41 42")), PINPAD_ERR_SHORT);
    EXPECT_EQ(reg->replyData[0], 0xEE);
    EXPECT_EQ(reg->replyLength, 0);
    EXPECT_EQ(pedIsActive.load(), 0) << "the answer's time-out shuts the link";
    // Opened again so that the refusal below can come from the length and not from a shut link.
    pedIsActive = 1;

    // A request that does not fit a classic frame: refused, nothing sent.
    auto big = record(0x8A, 0, 0);
    // A classic frame has one length byte, so 255 is the most it can announce.
    big->sendLength = 256;
    EXPECT_EQ(DataExchange(big.get(), 1000, 0), PINPAD_ERR_TOO_LONG);
    // 254 characters and the two argument bytes make 256, one too many. The wrapper turns the
    // refusal into its general 255.
    EXPECT_EQ(VQPPScrPrint(0, 0, std::string(254, 'x').c_str()), 255);
    // Waits 300 ms for a single byte; none may come, not even the start of a frame.
    EXPECT_TRUE(peer.take(1, 300).empty());
}

TEST_F(PadLink, CancelAwaitsNoAnswer) {
    int64_t t0 = real_ms();
    // No second thread is needed, since the call returns without an answer. The request is read
    // from the line afterwards.
    EXPECT_EQ(VQPPCancel(), 0);
    EXPECT_LT(real_ms() - t0, 900) << "well below the 1,000 ms answer wait";
    EXPECT_EQ(peer.take(3, 5000), hex("8E 00 8E"));
}

TEST_F(PadLink, SilentPadShutsTheLink) {
    auto c = std::make_unique<PinpadCommand>();
    memset(c.get(), 0, sizeof *c);
    c->frameKind = 0xFF;
    c->cmdClass = 2;
    c->cmdNumber = 3;
    // SetIntParam writes one item, a two-byte length and a four-byte value with the high byte
    // first, and returns its size. 2000 gives 00 04 00 00 07 D0, so the frame length is 2 + 6 = 8.
    c->sendLength = SetIntParam(c->sendData, 2000);
    int64_t t0 = real_ms();
    // Silence has the same code as another command's answer, so a caller who must tell them apart
    // has to look at pedIsActive, which is 0 only after the silence.
    EXPECT_EQ(DataExchange(c.get(), 1000, 0), PINPAD_ERR_MISMATCH);
    int64_t took = real_ms() - t0;
    // A little under the 1,000 ms asked for, to allow for timer tolerance.
    EXPECT_GE(took, 900);
    EXPECT_EQ(peer.take(12, 5000), hex("FF 00 08 02 03 00 04 00 00 07 D0 25"));
    EXPECT_EQ(pedIsActive.load(), 0);
    // Shut: the next exchange reaches nothing.
    c->cmdNumber = 1;
    c->sendLength = 0;
    EXPECT_EQ(DataExchange(c.get(), 1000, 0), PINPAD_ERR_SHUT);
    // The classic commands share the link state: a time-out in an FF exchange shuts them out as
    // well.
    EXPECT_EQ(VQPPBeef(1, 250), 255);
    EXPECT_TRUE(peer.take(1, 300).empty());
}

TEST_F(PadLink, SystemCommands) {
    // The clock record of 2025-03-12 10:30:00: seven 32-bit little-endian fields.
    uint8_t clock[28] = {};
    const int32_t fields[7] = {2025, 3, 12, 10, 30, 0, 0};
    for (int i = 0; i < 7; ++i)
        for (int b = 0; b < 4; ++b) clock[i * 4 + b] = static_cast<uint8_t>(fields[i] >> (8 * b));
    // Low byte first: 2025 = 0x07E9 becomes E9 07 00 00. The item length 00 1C in front of the
    // record is high byte first, so the two orders meet in one frame.
    EXPECT_EQ(exchange([&] { return ExSetTime(clock); },
                       hex("FF 00 20 01 01 00 1C E9 07 00 00 03 00 00 00 0C 00 00 00 0A 00 00 00 1E 00 00 00"
                           " 00 00 00 00 00 00 00 00 36"),
                       framed("FF 00 06 01 01 00 00 00 00")), 0);

    // A refusal: its status, the caller's record unchanged.
    uint8_t got[28];
    // Marks the caller's record, so that the refusal can be seen to leave it alone.
    memset(got, 0x5A, sizeof got);
    EXPECT_EQ(exchange([&] { return ExGetTime(got); }, hex("FF 00 02 01 02 FE"),
                       framed("FF 00 0A 01 02 00 00 00 03 00 02 41 42")), 3);
    EXPECT_EQ(got[0], 0x5A);
    // Length 24 = 36: class and number 2, status 4, item length 2, record 28.
    std::string reply = "FF 00 24 01 02 00 00 00 00 00 1C";
    for (uint8_t b : clock) reply += " " + serialpeer::hex(Bytes{b});
    EXPECT_EQ(exchange([&] { return ExGetTime(got); }, hex("FF 00 02 01 02 FE"), framed(reply)), 0);
    EXPECT_EQ(Bytes(got, got + 28), Bytes(clock, clock + 28));

    uint8_t timer[12] = {};
    // The answer's 12-byte item is copied to the caller. Its last byte, 0C, is checked below to
    // show that the whole item arrived.
    EXPECT_EQ(exchange([&] { return ExTimerSet(timer, 100); }, hex("FF 00 08 01 03 00 04 00 00 00 64 95"),
                       framed("FF 00 14 01 03 00 00 00 00 00 0C 01 02 03 04 05 06 07 08 09 0A 0B 0C")), 0);
    EXPECT_EQ(timer[11], 0x0C);

    // A 100-byte registry value: the 64 bytes the caller has.
    char value[80];
    // Longer than the 64 bytes the call may fill, so a write past them lands in the marker and not
    // outside the array.
    memset(value, 0x11, sizeof value);
    std::string big = "FF 00 6C 01 0E 00 00 00 00 00 64";
    for (int i = 0; i < 100; ++i) big += " 56";
    Bytes req = framed("FF 00 05 01 0E 00 01 6B");
    EXPECT_EQ(exchange([&] { return ExRegGetValue("k", value); }, req, framed(big)), 0);
    EXPECT_EQ(value[63], 'V');
    // Byte 64 keeps its marker: a value that fills the room gets no NUL after it, so it can't be
    // read as a C string without a bound.
    EXPECT_EQ(value[64], 0x11);
}

TEST_F(PadLink, PedRequestsOnTheWire) {
    // The language command sends this setting as its data byte, the 01 before the check byte, so
    // it must be set before the cases run.
    _TerminalLanguage = 1;  // English
    // One answer serves the whole table. Its class is 2 but its number is 00, which matches none
    // of the requests, and the calls still expect 0.
    Bytes ok = framed("FF 00 06 02 00 00 00 00 00");
    struct Case { const char *what; std::function<int()> call; const char *request; } cases[] = {
        {"open", [] { return ExPedOpen(); }, "FF 00 02 02 01 FE"},
        {"interval", [] { return ExPedSetInterval(2000); }, "FF 00 08 02 03 00 04 00 00 07 D0 25"},
        {"language", [] { return ExPedLanguage(); }, "FF 00 03 02 2C 01 D3"},
        {"merchant name", [] { return ExPedSetMerchantName("Test Shop"); },
         "FF 00 0B 02 2E 54 65 73 74 20 53 68 6F 70 EA"},
        {"empty name", [] { return ExPedSetMerchantName(""); }, "FF 00 02 02 2E D1"},
        {"asterisks", [] { return ExPedSetAsteriskLayout(16, 16, 32, -1, 0); },
         "FF 00 1D 02 0D 00 04 00 00 00 10 00 04 00 00 00 10 00 04 00 00 00 20 00 04 FF FF FF FF 00 01 00 CC"},
    };
    // Not every value travels as an item. The language and the merchant name follow the number
    // directly, with no length of their own, while the asterisk layout sends four 4-byte items and
    // a 1-byte one, with -1 as FF FF FF FF.
    for (auto &k : cases) EXPECT_EQ(exchange(k.call, hex(k.request), ok), 0) << k.what;

    // The OK/cancel wait answers with the key pressed on the pad as its status.
    EXPECT_EQ(exchange([] { return ExPedGetOkCancel(20); }, hex("FF 00 08 02 2A 00 04 00 00 4E 20 B5"),
                       framed("FF 00 06 02 2A 00 00 00 0D")), 13);
    // A version answer without its item: -1.
    uint8_t ver[16];
    EXPECT_EQ(exchange([&] { return ExPedGetVer(ver); }, hex("FF 00 02 02 02 FD"), ok), -1);
}

TEST_F(PadLink, TerminalKeysEndTheOkCancelWait) {
    open_keys();
    // Pressed before the call, so the key is already waiting when the wait for the pad begins and
    // no second thread is needed.
    press(223);  // ESC
    EXPECT_EQ(ExPedGetOkCancel(2), PINPAD_ERR_ESC);
    // The request went out although the key ended the wait. It is taken off the line here so that
    // the next check starts with its own frame.
    EXPECT_EQ(peer.take(12, 5000), hex("FF 00 08 02 2A 00 04 00 00 07 D0 0C"));
    press(28);  // ENTER
    EXPECT_EQ(ExPedGetOkCancel(2), PINPAD_ERR_ENTER);
    EXPECT_EQ(peer.take(12, 5000), hex("FF 00 08 02 2A 00 04 00 00 07 D0 0C"));
    // A wait ended by a key on the terminal is not a link failure.
    EXPECT_EQ(pedIsActive.load(), 1);

    // A silent pad: the wait ends after (2 + 1) s, and the OK/cancel wait leaves the link open.
    int64_t t0 = real_ms();
    EXPECT_EQ(ExPedGetOkCancel(2), PINPAD_ERR_MISMATCH);
    int64_t took = real_ms() - t0;
    // Slack on both sides of the expected 3,000 ms.
    EXPECT_GE(took, 2700);
    EXPECT_LT(took, 6000);
    EXPECT_EQ(pedIsActive.load(), 1);
}

// Answers every request on the line until stopped: classic requests with their command and one
// data byte, class-1 clock reads with a record that names the request, the rest with status 0.
class Responder {
  public:
    explicit Responder(serialpeer::Peer &peer) : peer_(peer), thread_([this] { run(); }) {}
    // Joins before peer_ can go away. An idle run() sees the flag within about 100 ms, when its
    // take times out.
    ~Responder() {
        stop_ = true;
        thread_.join();
    }

  private:
    void run() {
        while (!stop_) {
            // Three bytes are the shortest classic frame and enough to work out the length of the
            // longer ones. The short time-out lets the loop look at stop_.
            Bytes head = peer_.take(3, 100);
            if (head.size() < 3) continue;
            // The full frame length, from which the three bytes already taken are subtracted
            // below. Frames starting with 02 are one byte longer than the function reports.
            int total = GetRecvPackLen(head.data()) + (head[0] == 0x02 ? 1 : 0);
            Bytes rest = peer_.take(static_cast<size_t>(total) - 3, 2000);
            head.insert(head.end(), rest.begin(), rest.end());
            if (head[0] == 0xFF && head[3] == 1 && head[4] == 2) {
                std::string reply = "FF 00 24 01 02 00 00 00 00 00 1C";
                // The record is filled with C1, which a reader can't mistake for the BA or 89 of a
                // classic answer.
                for (int i = 0; i < 28; ++i) reply += " C1";
                peer_.send(framed(reply));
            } else if (head[0] == 0xFF) {
                // Echoes the request's class and number, with status 0 and no items.
                peer_.send(framed("FF 00 06 " + serialpeer::hex(Bytes{head[3], head[4]}) + " 00 00 00 00"));
            } else {
                // The single data byte repeats the command, so a capability query (BA) reads back
                // BA and can tell its answer from that of a clear-line (89).
                peer_.send(framed(serialpeer::hex(Bytes{head[0], 0x01, head[0]})));
            }
        }
    }
    serialpeer::Peer &peer_;
    std::atomic<bool> stop_{false};
    // Declared last: members are initialised in this order, and run() uses peer_ and stop_ as soon
    // as the thread starts.
    std::thread thread_;
};

// Two threads share one link at the same time. If their exchanges could interleave, one would
// receive the other's answer, and the marker bytes would give it away.
TEST_F(PadLink, TwoThreadsEachGetTheirOwnAnswers) {
    Responder pad(peer);
    constexpr int kRounds = 500;
    auto clock_reads = [] {
        int bad = 0;
        for (int i = 0; i < kRounds; ++i) {
            uint8_t clock[28] = {};
            // Checks the first and last byte, so a record cut short counts as bad too.
            if (ExGetTime(clock) != 0 || clock[0] != 0xC1 || clock[27] != 0xC1) ++bad;
        }
        return bad;
    };
    auto lines = [] {
        int bad = 0;
        for (int i = 0; i < kRounds; ++i) {
            uint8_t cap[2] = {};
            int n = 0;
            if (VQPPGetTermInfo(14, cap, sizeof cap, &n) != 0 || n != 1 || cap[0] != 0xBA) ++bad;
            if (VQPPScrClrLine(1) != 0) ++bad;
        }
        return bad;
    };
    // Runs beside the clock reads on this thread. Its result is collected before pad is destroyed,
    // so the responder outlives both loops.
    auto other = std::async(std::launch::async, lines);
    EXPECT_EQ(clock_reads(), 0);
    EXPECT_EQ(other.get(), 0);
    EXPECT_EQ(pedIsActive.load(), 1);
}

TEST_F(PadLink, PedKeyRequests) {
    // Frames written out from the PED command table (items, lengths, check bytes).
    uint8_t block[8] = {};
    // Without a PAN its item is left out altogether: the frame goes from the 1 straight to "4,12".
    // Length 1A = 26 is class and number plus four 6-byte items; 30000 is 00 00 75 30.
    EXPECT_EQ(exchange([&] { return ExPedGetPinBlock(1, nullptr, "4,12", 5, 30000, block); },
                       hex("FF 00 1A 02 0F 00 04 00 00 00 01 00 04 34 2C 31 32 00 04 00 00 00 05 00 04 00 00 75 30 B2"),
                       framed("FF 00 10 02 0F 00 00 00 00 00 08 01 02 03 04 05 06 07 08")), 0);
    EXPECT_EQ(block[7], 8);
    const uint8_t data[8] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    uint8_t out[8] = {};
    // Here a null argument keeps its place, as an item of eight zero bytes, unlike the PAN above,
    // which is dropped. The pad's status 5 becomes the call's result.
    EXPECT_EQ(exchange([&] { return ExPedDes(2, nullptr, data, 8, out, 1); },
                       hex("FF 00 28 02 12 00 04 00 00 00 02 00 08 00 00 00 00 00 00 00 00 00 08 11 11 11 11 11 11 11 11 00 04 00 00 00 08 00 04 00 00 00 01 C8"),
                       framed("FF 00 06 02 12 00 00 00 05")), 5);
    EXPECT_EQ(out[0], 0) << "a refusal copies nothing";
    EXPECT_EQ(exchange([] { return ExPedWriteSM2Key(3, 0x32, nullptr); }, hex("FF 00 0E 02 22 00 04 00 00 00 03 00 04 00 00 00 32 E0"),
                       framed("FF 00 06 02 22 00 00 00 00")), 0);

    // An answer announcing more than the caller's room: only the room is filled.
    std::string reply = "FF 00 72 02 25 00 00 00 00 00 64";
    for (int i = 0; i < 100; ++i) reply += " 5A";
    reply += " 00 04 00 00 00 64";
    const uint8_t cipher[4] = {0x22, 0x22, 0x22, 0x22};
    // Four bytes longer than the 16 given as room, so a write past the room shows at plain[16].
    uint8_t plain[20];
    memset(plain, 0, sizeof plain);
    int32_t plain_len = 0;
    EXPECT_EQ(exchange([&] { return ExPedSM2Recover(4, cipher, 4, plain, &plain_len, 16, 0); },
                       hex("FF 00 1A 02 25 00 04 00 00 00 04 00 04 22 22 22 22 00 04 00 00 00 04 00 04 00 00 00 00 C2"), framed(reply)), 0);
    // The length is the one the pad reported, not the 16 bytes copied, so a caller must limit it
    // to its own room before reading plain.
    EXPECT_EQ(plain_len, 100);
    EXPECT_EQ(plain[15], 0x5A);
    EXPECT_EQ(plain[16], 0);
}

}  // namespace

TEST_F(PadLink, PedMembersWithoutCallers) {
    // Frames written out from the PED and system command tables by a Python one-off.
    struct Case { const char *what; std::function<int()> call; const char *request; } cases[] = {
        {"reset", [] { return ExReset(); }, "FF 00 02 01 0F F3"},
        {"plain PIN", [] { uint8_t o[2]; return ExPedVerifyPlainPin(1, "1234", 2, 3, o); },
         "FF 00 1A 02 04 00 04 00 00 00 01 00 04 31 32 33 34 00 04 00 00 00 02 00 04 00 00 00 03 E7"},
        {"DUKPT PIN, 6-byte PAN", [] {
             const uint8_t pan[6] = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12};
             uint8_t ksn[10], pin[8];
             return ExPedGetPinDukpt(5, pan, "4,12", 0x23, 30000, ksn, pin); },
         "FF 00 22 02 15 00 04 00 00 00 05 00 06 12 34 56 78 90 12 00 04 34 2C 31 32 00 04 00 00 00 23 00 04 00 00 75 30 3E"},
        {"DUKPT PIN, no PAN", [] { uint8_t ksn[10], pin[8]; return ExPedGetPinDukpt(5, nullptr, "4,12", 0x24, 30000, ksn, pin); },
         "FF 00 1A 02 15 00 04 00 00 00 05 00 04 34 2C 31 32 00 04 00 00 00 24 00 04 00 00 75 30 8D"},
        {"SM2 pair", [] { uint8_t a[32], b[64]; return ExPedGenSM2Pair(a, b, 7); }, "FF 00 08 02 21 00 04 00 00 00 07 D7"},
        {"SM MAC without IV", [] {
             // A null IV is sent as an item of sixteen zero bytes, 00 10 and the zeros, so the
             // items after it keep their positions.
             const uint8_t d[4] = {0xAA, 0xAA, 0xAA, 0xAA};
             uint8_t mac[16];
             return ExPedGetMacSM(1, nullptr, d, 4, mac, 0); },
         "FF 00 2C 02 28 00 04 00 00 00 01 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04 AA AA AA AA 00 04 00 00 00 04 00 04 00 00 00 00 EC"},
        {"PIN icons, second empty", [] {
             // The missing second icon still takes its place, as an empty item 00 00 followed by
             // its length 0.
             const uint8_t icon[2] = {0xA1, 0xA2};
             return ExPedSetPinIconLayout(1, 2, 3, 9, icon, 2, nullptr, 0); },
         "FF 00 29 02 0E 00 04 00 00 00 01 00 04 00 00 00 02 00 04 00 00 00 03 00 01 09 00 02 A1 A2 00 04 00 00 00 02 00 00 00 04 00 00 00 00 D5"},
    };
    for (auto &k : cases) {
        Bytes req = hex(k.request);
        // The answer: the request's class and sub-command, status 0, no items.
        Bytes ans = framed(serialpeer::hex(Bytes{0xFF, 0x00, 0x06, req[3], req[4], 0, 0, 0, 0}));
        int r = exchange(k.call, req, ans);
        // Reset (0F) and the icon layout (0E) read no items, so a bare status 0 is success. The
        // others need at least one item and report -1 despite status 0.
        if (req[4] == 0x0F || req[4] == 0x0E) EXPECT_EQ(r, 0) << k.what;
        else EXPECT_EQ(r, -1) << k.what << ": the answer lacks the items read";
    }

    // Two answer items, copied in item order; one missing: -1 with the first already copied.
    uint8_t ksn[10] = {}, pin[8] = {};
    EXPECT_EQ(exchange([&] { return ExPedGetPinDukpt(5, nullptr, "4,12", 0x24, 30000, ksn, pin); },
                       hex("FF 00 1A 02 15 00 04 00 00 00 05 00 04 34 2C 31 32 00 04 00 00 00 24 00 04 00 00 75 30 8D"),
                       framed("FF 00 1C 02 15 00 00 00 00 00 0A 01 02 03 04 05 06 07 08 09 0A 00 08 B0 B1 B2 B3 B4 B5 B6 B7")),
              0);
    EXPECT_EQ(ksn[9], 0x0A);
    EXPECT_EQ(pin[7], 0xB7);
    // Cleared, so that the bytes of the complete answer can't pass for those of the next one.
    memset(ksn, 0, sizeof ksn);
    memset(pin, 0, sizeof pin);
    EXPECT_EQ(exchange([&] { return ExPedGetPinDukpt(5, nullptr, "4,12", 0x24, 30000, ksn, pin); },
                       hex("FF 00 1A 02 15 00 04 00 00 00 05 00 04 34 2C 31 32 00 04 00 00 00 24 00 04 00 00 75 30 8D"),
                       framed("FF 00 12 02 15 00 00 00 00 00 0A 01 02 03 04 05 06 07 08 09 0A")),
              -1);
    // After -1 the output may be partly filled: items are copied as they are found, so a caller
    // must not use ksn or pin unless the result is 0.
    EXPECT_EQ(ksn[0], 1);
    EXPECT_EQ(pin[0], 0) << "the missing item leaves its buffer";
}
