// The key-injection frames over an in-memory line: the classic reader and writer with their
// acknowledgements, the mode-2 reader and writer, the shared buffered receive, the timers and
// the byte helpers.
#include <gtest/gtest.h>

#include <string>

#include "keyinj/ki_comm.h"
#include "keyinj/ki_util.h"
#include "ki_memline.h"

using kimem::Bytes;

namespace {

// Drives the frame reader and writer through an in-memory line: a test queues arrivals, or
// installs a callback that reacts to each send, then checks the return code and the bytes sent
// back. Results follow one scheme: 0 is success, -1 refused arguments, -2 a rejected frame or one
// NAKed too often, and -3 silence. The protocol mode is state outside the fixture, so set-up and
// tear-down both put it back to 0, and the mode-2 tests switch it on themselves. The byte helpers,
// the buffered receive and the timers are tested without the fixture.
class FrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ki_set_mode(0);
        kimem::attach(&line);
    }
    void TearDown() override {
        // The attached line is a member of this fixture, so it is detached while it still exists.
        ki_comm_detach();
        ki_set_mode(0);
    }
    kimem::Line line;
};

// The tool's request from the start-up check: "021" and the key 0123456789ABCDEF.
const Bytes kGoldenRequest = {0x02, 0x30, 0x32, 0x31, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36,
                              0x37, 0x38, 0x39, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x03, 0x36};
// The last byte is the XOR of everything after the start byte, end byte included. Here the
// thirteen payload bytes give 0x27, and 0x27 ^ 0x0E = 0x29.
const Bytes kGoldenAnswer = {0x0F, 0x30, 0x32, 0x30, 0x53, 0x4E, 0x31, 0x32,
                             0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x0E, 0x29};

TEST(KiBytes, HexAndBigEndian) {
    EXPECT_EQ(ki_hex_digit('0'), 0);
    EXPECT_EQ(ki_hex_digit('9'), 9);
    EXPECT_EQ(ki_hex_digit('a'), 10);
    EXPECT_EQ(ki_hex_digit('F'), 15);
    // 'G' and '/' are the direct neighbours of the valid ranges 'A'..'F' and '0'..'9', so an
    // off-by-one range check would show here.
    EXPECT_EQ(ki_hex_digit('G'), 255);
    EXPECT_EQ(ki_hex_digit('/'), 255);
    // The 0xEE filling shows which bytes the conversion left alone: the pairs 1a and F0 are
    // stored, "x1" stops it, and out[2] keeps its 0xEE.
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Stops at the first invalid pair; what came before stays.
    EXPECT_EQ(ki_hex_to_bin("1aF0x1ff", 8, out), 2);
    EXPECT_EQ(out[0], 0x1A);
    EXPECT_EQ(out[1], 0xF0);
    EXPECT_EQ(out[2], 0xEE);
    // An odd count ignores the lone last digit.
    EXPECT_EQ(ki_hex_to_bin("123", 3, out), 1);
    ki_put_u32_be(0x01020304u, out);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(ki_get_u32_be(out), 0x01020304u);
    EXPECT_EQ(ki_get_u16_be(out + 2), 0x0304);
    // The arguments are pointer, value, count, so this is a null pointer with a count of five: the
    // call has to return without writing.
    ki_fill(nullptr, 0, 5);
    ki_fill(out, 0x5A, 4);
    EXPECT_EQ(ki_get_u32_be(out), 0x5A5A5A5Au);
}

TEST_F(FrameTest, GoldenRequestIsAcknowledgedAndDelivered) {
    line.arrive(kGoldenRequest);
    uint8_t buf[KI_FRAME_MAX];
    int len = 0;
    ASSERT_EQ(ki_frame_read(buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), len), "0210123456789ABCDEF");
    EXPECT_EQ(line.sent, Bytes{KI_ACK});
}

TEST_F(FrameTest, GoldenAnswerInSiFrameThenEot) {
    // Only sends longer than one byte are acknowledged. The closing EOT is a single byte and gets
    // no reply.
    line.tool = [](kimem::Line &l, const Bytes &b) {
        if (b.size() > 1) l.arrive({KI_ACK});
    };
    const Bytes text = kimem::text("020SN12345678");
    ASSERT_EQ(ki_frame_write(KI_SI, text.data(), static_cast<int>(text.size())), 0);
    ASSERT_EQ(line.sends.size(), 2u);
    EXPECT_EQ(line.sends[0], kGoldenAnswer);
    EXPECT_EQ(line.sends[1], Bytes{KI_EOT});
}

// One row of the read table. The answer holds every byte the reader sent back, so an empty one
// demands that it stayed quiet; the payload is compared only when the result is 0.
struct ReadCase {
    const char *name;
    std::vector<Bytes> arrivals;  // empty entry: silence
    int cap;
    int result;
    std::string payload;
    Bytes answer;
};

TEST_F(FrameTest, ClassicReadTable) {
    const Bytes good = kimem::frame(KI_STX, kimem::text("A0"), KI_ETX);
    Bytes bad_lrc = good;
    // The LRC is the last byte of the frame, so flipping one bit there leaves the payload and both
    // frame marks intact.
    bad_lrc.back() ^= 0x40;
    Bytes pieces1(good.begin(), good.begin() + 2), pieces2(good.begin() + 2, good.end());
    const ReadCase cases[] = {
        {"mixed pairing SI..ETX", {kimem::frame(KI_SI, kimem::text("A0"), KI_ETX)}, 64, 0, "A0", {KI_ACK}},
        {"mixed pairing STX..SO", {kimem::frame(KI_STX, kimem::text("A0"), KI_SO)}, 64, 0, "A0", {KI_ACK}},
        {"noise before the start is dropped", {Bytes{'x', 0x03, 'y'}, good}, 64, 0, "A0", {KI_ACK}},
        {"start bytes inside the payload stay", {kimem::frame(KI_STX, Bytes{'1', KI_SI, '2'}, KI_ETX)}, 64, 0,
         std::string("1\x0f" "2"), {KI_ACK}},
        {"arrives in pieces", {pieces1, pieces2}, 64, 0, "A0", {KI_ACK}},
        {"one-byte payload", {kimem::frame(KI_STX, kimem::text("A"), KI_ETX)}, 64, -2, "", {KI_NAK}},
        {"wrong LRC", {bad_lrc}, 64, -2, "", {KI_NAK}},
        {"payload above the capacity", {good}, 1, -2, "", {KI_NAK}},
        {"silence mid-frame: no NAK", {pieces1, Bytes{}, pieces2}, 64, -3, "", {}},
        {"nothing at all", {}, 64, -3, "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        line.arrivals.clear();
        line.sent.clear();
        // Dropping the buffered bytes along with the queue keeps leftovers of one case out of the
        // next, such as the second piece that the mid-frame silence leaves unread.
        line.pos = line.count = 0;
        for (const auto &a : c.arrivals) line.arrivals.push_back(a);
        uint8_t buf[64] = {};
        int len = -1;
        // The capacity comes from the row, not from the array: with 1, the two-byte payload "A0"
        // must be refused although the array has room.
        EXPECT_EQ(ki_frame_read(buf, c.cap, &len), c.result);
        EXPECT_EQ(line.sent, c.answer);
        if (c.result == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), len), c.payload);
        }
    }
}

// The three bytes read before the silence must be thrown away. Start bytes inside a payload count
// as data, so if 02 30 36 were kept, the next frame's STX would become payload and its LRC would
// no longer match.
TEST_F(FrameTest, SilenceMidFrameThenNextFrameIsRead) {
    const Bytes good = kimem::frame(KI_STX, kimem::text("0602"), KI_ETX);
    line.arrive(Bytes(good.begin(), good.begin() + 3));
    line.silence();
    line.arrive(good);
    uint8_t buf[64];
    int len = 0;
    EXPECT_EQ(ki_frame_read(buf, sizeof buf, &len), -3);
    EXPECT_TRUE(line.sent.empty());
    ASSERT_EQ(ki_frame_read(buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), len), "0602");
    EXPECT_EQ(line.sent, Bytes{KI_ACK});
}

TEST_F(FrameTest, OverlongInputIsDroppedWithoutAnswer) {
    Bytes longf{KI_STX};
    // The size counts the STX, so the input is five bytes over the maximum and has no end byte.
    longf.resize(KI_FRAME_MAX + 5, 'A');
    line.arrive(longf);
    static uint8_t buf[KI_FRAME_MAX];
    int len = 0;
    // Same result as a bad LRC, but without the NAK: a caller cannot tell the two apart by the
    // return value alone.
    EXPECT_EQ(ki_frame_read(buf, sizeof buf, &len), -2);
    EXPECT_TRUE(line.sent.empty());
    // A frame of exactly the maximum passes.
    line.arrivals.clear();
    line.pos = line.count = 0;
    // The start byte, the end byte and the LRC take the other three bytes, so the whole frame is
    // exactly KI_FRAME_MAX long.
    Bytes payload(KI_FRAME_MAX - 3, 'B');
    line.arrive(kimem::frame(KI_STX, payload, KI_ETX));
    ASSERT_EQ(ki_frame_read(buf, sizeof buf, &len), 0);
    EXPECT_EQ(len, KI_FRAME_MAX - 3);
}

// A NAK makes the writer send the same frame again, up to three sends in all, while silence ends
// it after the first. EOT follows only an acknowledged SI frame; STX frames end without it.
TEST_F(FrameTest, WriterRetriesOnNak) {
    struct Case {
        const char *name;
        Bytes tool_answers;  // one acknowledgement per frame sent; nothing left: silence
        uint8_t start;
        int result;
        size_t frames_sent;
        bool eot;
    } cases[] = {
        {"ACK at once, STX: no EOT", {KI_ACK}, KI_STX, 0, 1, false},
        {"one NAK then ACK", {KI_NAK, KI_ACK}, KI_SI, 0, 2, true},
        {"three NAKs give up", {KI_NAK, KI_NAK, KI_NAK}, KI_SI, -2, 3, false},
        {"no acknowledgement", {}, KI_SI, -3, 1, false},
        {"noise before the ACK is skipped", {'z'}, KI_SI, -3, 1, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        line = kimem::Line{};
        kimem::attach(&line);
        size_t next = 0;
        Bytes answers = c.tool_answers;
        // The index lives outside the callback, so each frame sent uses up one answer. Once they
        // run out the line stays silent, and a lone EOT uses none.
        line.tool = [&](kimem::Line &l, const Bytes &b) {
            if (b.size() > 1 && next < answers.size()) l.arrive({answers[next++]});
        };
        const Bytes text = kimem::text("A21");
        EXPECT_EQ(ki_frame_write(c.start, text.data(), 3), c.result);
        size_t frames = 0;
        bool eot = false;
        // Each entry is one send of the writer, which lets frames be told from the single-byte EOT
        // by length.
        for (const auto &s : line.sends) {
            frames += s.size() > 1;
            eot |= s == Bytes{KI_EOT};
        }
        EXPECT_EQ(frames, c.frames_sent);
        EXPECT_EQ(eot, c.eot);
        if (!line.sends.empty()) {
            EXPECT_EQ(line.sends[0], kimem::frame(c.start, text, c.start == KI_STX ? KI_ETX : KI_SO));
        }
    }
}

TEST_F(FrameTest, WriterRefusesBadArguments) {
    const uint8_t p[2] = {'0', '6'};
    EXPECT_EQ(ki_frame_write(0x01, p, 2), -1);
    EXPECT_EQ(ki_frame_write(KI_SI, nullptr, 2), -1);
    EXPECT_EQ(ki_frame_write(KI_SI, p, 0), -1);
    static uint8_t big[KI_FRAME_MAX];
    // With three bytes of framing this payload makes KI_FRAME_MAX + 1, one more than the longest
    // frame allowed.
    EXPECT_EQ(ki_frame_write(KI_SI, big, KI_FRAME_MAX - 2), -1);
    EXPECT_TRUE(line.sends.empty());
}

// The reader looks at no more than 100 bytes: after 99 of noise the NAK is still found as the
// hundredth, but after 100 the ACK behind them is not reached.
TEST_F(FrameTest, AckReaderSkipsNoiseUpTo99Bytes) {
    Bytes noise(99, 'x');
    noise.push_back(KI_NAK);
    line.arrive(noise);
    uint8_t b = 0;
    EXPECT_EQ(ki_frame_rdack(&b), 0);
    EXPECT_EQ(b, KI_NAK);
    line.arrive(Bytes(100, 'x'));
    line.arrive({KI_ACK});
    EXPECT_EQ(ki_frame_rdack(&b), -3);
    // The mode-2 NAK is no acknowledgement in mode 0.
    line.arrivals.clear();
    line.pos = line.count = 0;
    line.arrive({KI_V2_NAK, KI_ACK});
    EXPECT_EQ(ki_frame_rdack(&b), 0);
    EXPECT_EQ(b, KI_ACK);
}

// Builds a mode-2 frame: STX, class, command, a big-endian 16-bit data length, the data and the
// LRC, with no end byte. Class 0x10, command 0x21 and data 1, 2, 3 give 02 10 21 00 03 01 02 03
// 32.
Bytes v2_frame(uint8_t cls, uint8_t cmd, const Bytes &data) {
    Bytes f{KI_STX, cls, cmd, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    // The LRC is computed before it is appended, so the size minus one covers everything after the
    // STX.
    f.push_back(ki_calc_lrc(f.data() + 1, static_cast<int>(f.size()) - 1));
    return f;
}

TEST_F(FrameTest, Mode2Reader) {
    ki_set_mode(2);
    // 300 data bytes make a frame of 5 + 300 + 1 = 306 bytes, so the row with capacity 305 is one
    // byte short.
    const Bytes good = v2_frame(0x10, 0x21, Bytes(300, 0xA5));
    struct Case {
        const char *name;
        std::vector<Bytes> arrivals;
        int cap;
        int result;
        Bytes answer;
    } cases[] = {
        {"whole", {good}, 1024, 0, {KI_ACK}},
        {"in chunks", {Bytes(good.begin(), good.begin() + 7), Bytes(good.begin() + 7, good.end())}, 1024, 0, {KI_ACK}},
        {"bad LRC", {[&] { Bytes b = good; b.back() ^= 1; return b; }()}, 1024, -2, {KI_V2_NAK}},
        {"longer than the buffer: dropped silently", {good}, 305, -2, {}},
        {"silence after the header", {Bytes(good.begin(), good.begin() + 5), Bytes{}, Bytes(good.begin() + 5, good.end())},
         1024, -3, {}},
        {"not STX", {v2_frame(1, 2, {}) /* replaced below */}, 1024, -3, {}},
        {"short header", {Bytes{KI_STX, 0x10}}, 1024, -3, {}},
    };
    // The index ties this to the position of the "not STX" row: reordering the table would spoil
    // another case. The LRC does not cover the start byte, so that byte alone is wrong.
    cases[5].arrivals[0][0] = KI_SI;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        line = kimem::Line{};
        kimem::attach(&line);
        for (const auto &a : c.arrivals) line.arrivals.push_back(a);
        std::vector<uint8_t> buf(static_cast<size_t>(c.cap));
        int len = 0;
        EXPECT_EQ(ki_frame_read(buf.data(), c.cap, &len), c.result);
        EXPECT_EQ(line.sent, c.answer);
        if (c.result == 0) {
            // Unlike the classic reader, which delivers the bare payload, mode 2 hands over the
            // whole frame from STX to LRC.
            EXPECT_EQ(len, static_cast<int>(good.size()));
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), good);
        }
    }
}

TEST_F(FrameTest, Mode2WriterSetsLrcAndSendsNoEot) {
    ki_set_mode(2);
    Bytes f = v2_frame(0x10, 0x21, {1, 2, 3});
    const uint8_t want_lrc = f.back();
    // The writer must fill in the LRC itself, and it does so in the caller's buffer, which is why
    // that buffer cannot be constant.
    f.back() = 0;
    int nth = 0;
    // Every send is answered here, whatever its length: first a mode-2 NAK, then ACK. Two sends in
    // total therefore mean one repeat and no EOT.
    line.tool = [&](kimem::Line &l, const Bytes &) { l.arrive({nth++ == 0 ? uint8_t(KI_V2_NAK) : uint8_t(KI_ACK)}); };
    ASSERT_EQ(ki_frame_write(0, f.data(), static_cast<int>(f.size())), 0);
    EXPECT_EQ(f.back(), want_lrc);
    ASSERT_EQ(line.sends.size(), 2u);
    EXPECT_EQ(line.sends[1], f);
    // The limit applies to the whole frame in this mode. The claimed length is far beyond the real
    // vector, so the refusal has to come before the data is touched.
    EXPECT_EQ(ki_frame_write(0, f.data(), KI_FRAME_MAX + 1), -1);
}

TEST(KiBufferedRecv, DeliversInPartsAndWipesWhatItDelivered) {
    kimem::Line line;
    line.arrive(kimem::text("ABCDEF"));
    uint8_t out[8] = {};
    // The numbers after the output pointer are its capacity and the count wanted: two of the six
    // bytes are delivered and four stay buffered.
    EXPECT_EQ(kimem::recv(&line, out, 8, 2, 100), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 2), "AB");
    // The delivered bytes no longer sit in the receive buffer.
    EXPECT_EQ(line.buf[0], 0);
    EXPECT_EQ(line.buf[1], 0);
    EXPECT_EQ(line.count, 4);
    EXPECT_EQ(kimem::recv(&line, out, 8, 6, 100), 4);  // what is buffered, then a silent wait
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), "CDEF");
    for (uint8_t b : line.buf) ASSERT_EQ(b, 0);
    // Wanting more than the output can hold, or wanting nothing, is an argument error and not a
    // short read.
    EXPECT_EQ(kimem::recv(&line, out, 1, 2, 100), -1);
    EXPECT_EQ(kimem::recv(&line, out, 8, 0, 100), -1);
}

TEST(KiTimer, TimeLeftTable) {
    // A timer of 200 started at 1000 has 50 left at 1150 and 0 from 1200 on; the value stays at 0
    // afterwards and does not wrap below it.
    struct Case {
        uint32_t start, dur, now, left;
    } cases[] = {
        {1000, 0, 1000, 0},          {1000, 200, 1000, 200}, {1000, 200, 1150, 50},
        {1000, 200, 1200, 0},        {1000, 200, 5000, 0},   {0xFFFFFFF0u, 200, 0x10, 200 - 0x1F + 1},
        {0xFFFFFFF0u, 20, 0x10, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(ki_timer_left_at(c.start, c.dur, c.now), c.left) << c.start << "+" << c.dur << "@" << c.now;
    ki_timer_init();
    EXPECT_EQ(ki_timer_left(KI_TIMER_V2_CHUNK), 0u);
    ki_timer_set(KI_TIMER_V2_CHUNK, 60000);
    EXPECT_GT(ki_timer_left(KI_TIMER_V2_CHUNK), 0u);
    // Setting one timer leaves the others as they were: this one has been expired since the
    // initialisation.
    EXPECT_EQ(ki_timer_left(KI_TIMER_SLOTS), 0u);
}

}  // namespace
