// Chunked requests and their reassembly, the RKI TLV items and the chunked hex answers over an
// in-memory line whose tool acknowledges every frame.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "keyinj/ki_chunk.h"
#include "keyinj/ki_comm.h"
#include "ki_memline.h"

using kimem::Bytes;

namespace {

// Writes two upper-case digits per byte, high half first, so {0x01, 0xAB} gives "01AB". Expected
// texts that are compared with it must be upper-case too.
std::string hex(const Bytes &b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Neighbouring bytes differ (3, 10, 17, ...) and the sequence repeats after 256 bytes, since 7 is
// odd, so a lost or shifted byte shows up in a comparison.
Bytes pattern(int n) {
    Bytes b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

int parse(const std::string &t, ki_chunk *c) {
    return ki_chunk_parse(reinterpret_cast<const uint8_t *>(t.data()), static_cast<int>(t.size()), c);
}

// A chunk text is 14 characters of head (two for the command, then total, offset and length as
// four hex digits each) followed by two digits per data byte. The size must match exactly: length
// 0002 needs 14 + 4 = 18 characters, so both one digit fewer and two digits more are refused.
TEST(KiChunk, ParsesOnlyExactChunkTexts) {
    struct Case {
        std::string text;
        int result;
    } cases[] = {
        {"D1" "0003" "0001" "0002" "ABcd", 0},
        {"D1" "0000" "0000" "0000", 0},         // 14 characters, no data
        {"D1" "0000" "0000" "000", -1},         // 13 characters
        {"D1" "0003" "0001" "0002" "ABC", -1},  // one digit short
        {"D1" "0003" "0001" "0002" "ABCDEF", -1},
        {"D1" "0003" "0001" "0002" "ABXD", -1},  // not hex
        {"D1" "000G" "0001" "0002" "ABCD", -1},
        {"D1" "0800" "0000" "0401" + std::string(2 * 1025, '0'), -1},  // over 1,024 bytes
        {"D1" "0800" "0000" "0400" + std::string(2 * 1024, '0'), 0},
    };
    // The message shows 20 characters at most, because two of the cases carry more than 2,000
    // digits.
    for (const auto &c : cases) {
        ki_chunk ch{};
        EXPECT_EQ(parse(c.text, &ch), c.result) << c.text.substr(0, 20);
    }
    ki_chunk ch{};
    // The head fields are hex, not decimal: 05DC is 1500 and 0400 is 1024. Data digits may mix
    // upper and lower case.
    ASSERT_EQ(parse("E4" "05DC" "0400" "0002" "abCD", &ch), 0);
    EXPECT_EQ(ch.total, 1500);
    EXPECT_EQ(ch.offset, 1024);
    EXPECT_EQ(ch.len, 2);
    EXPECT_EQ(ch.data[0], 0xAB);
    EXPECT_EQ(ch.data[1], 0xCD);
}

// The ki_packet calls take no handle, so there is one collection shared by the whole process.
// Freeing it after the test keeps a half-filled packet from leaking into the next one.
class Packet : public ::testing::Test {
  protected:
    void TearDown() override { ki_packet_free(); }
    // Sends the bytes that really lie at the stated offset, so a finished collection must equal
    // data. The range has to stay inside its 1500 bytes.
    int add(uint16_t total, uint16_t offset, int n) { return ki_packet_append(total, offset, data.data() + offset, n); }
    Bytes data = pattern(1500);
};

// An accepted append returns the number of bytes collected so far: 1024, then 1024 + 476 = 1500.
// The data can be read before the packet is complete, so a caller has to compare the length with
// the total itself.
TEST_F(Packet, CollectsChunksInOrderUntilComplete) {
    EXPECT_EQ(add(1500, 0, 1024), 1024);
    int len = -1;
    EXPECT_NE(ki_packet_data(&len), nullptr);
    EXPECT_EQ(len, 1024);
    EXPECT_EQ(add(1500, 1024, 476), 1500);
    const uint8_t *p = ki_packet_data(&len);
    ASSERT_EQ(len, 1500);
    EXPECT_EQ(Bytes(p, p + len), data);
    ki_packet_free();
    EXPECT_EQ(ki_packet_data(&len), nullptr);
    EXPECT_EQ(len, 0);
}

// After 100 of 1500 bytes the next chunk must state total 1500, offset 100 and at most 1400 bytes.
// Each case breaks one of these; the last would end at 100 + 1401 = 1501. Offset 0 is refused as
// well while a collection is open, and starts a new one only after the refusal has dropped the
// old.
TEST_F(Packet, RefusedChunkDropsTheCollectionAndOffsetZeroStartsAnew) {
    struct Case {
        const char *what;
        uint16_t total, offset;
        int n;
    } cases[] = {
        {"wrong offset", 1500, 1000, 10},
        {"offset 0 again", 1500, 0, 10},
        {"other total", 1600, 100, 10},
        {"past the total", 1500, 100, 1401},
    };
    for (const auto &c : cases) {
        // From the second case on, this also proves that the previous refusal left nothing behind,
        // as offset 0 would otherwise be refused.
        ASSERT_EQ(add(1500, 0, 100), 100) << c.what;
        EXPECT_EQ(ki_packet_append(c.total, c.offset, data.data(), c.n), 0) << c.what;
        EXPECT_EQ(ki_packet_data(nullptr), nullptr) << c.what;
    }
    EXPECT_EQ(add(1500, 0, 1024), 1024);
    EXPECT_EQ(add(1500, 1024, 476), 1500);
}

// A chunk without data does not open a collection, whether the stated total is 0 or 10.
TEST_F(Packet, RefusesEmptyStarts) {
    EXPECT_EQ(ki_packet_append(0, 0, nullptr, 0), 0);
    EXPECT_EQ(ki_packet_data(nullptr), nullptr);
    EXPECT_EQ(ki_packet_append(10, 0, nullptr, 0), 0);
    EXPECT_EQ(ki_packet_data(nullptr), nullptr);
}

// A first byte up to 0x80 is the length itself, so 0x80 means 128 and not the indefinite form of
// BER. 0x81 and 0x82 announce one or two length bytes, high byte first, and a longer form than
// needed (0x81 0x05) is accepted. avail counts the first byte too.
TEST(RkiTlv, LengthForms) {
    struct Case {
        Bytes bytes;
        int avail, value, len_bytes;
    } cases[] = {
        {{0x00}, 1, 0, 1},
        {{0x7F}, 1, 127, 1},
        {{0x80}, 1, 128, 1},
        {{0x81, 0xFF}, 2, 255, 2},
        {{0x81, 0x05}, 2, 5, 2},
        {{0x82, 0x01, 0x00}, 3, 256, 3},
        {{0x82, 0xFF, 0xFF}, 3, 65535, 3},
        {{0x83, 0x00, 0x00, 0x01}, 4, -1, 0},
        {{0xFF, 0x00}, 2, -1, 0},
        {{0x81, 0x05}, 1, -1, 0},  // the length byte is past the data
        {{0x82, 0x01, 0x00}, 2, -1, 0},
        {{0x00}, 0, -1, 0},
    };
    for (const auto &c : cases) {
        int lb = 0;
        EXPECT_EQ(rki_tlv_get_len(c.bytes.data(), c.avail, &lb), c.value) << hex(c.bytes) << " " << c.avail;
        // For a refused length the count of length bytes is not checked, so callers should not
        // rely on it.
        if (c.value >= 0) {
            EXPECT_EQ(lb, c.len_bytes) << hex(c.bytes);
        }
    }
}

// The heads show the tag as three bytes, high byte first, then the shortest length form: 128 is
// still the single byte 80, 129 becomes 81 81 and 1500 becomes 82 05 DC.
TEST(RkiTlv, PutAndWalkRoundTrip) {
    const int lens[] = {0, 1, 128, 129, 255, 256, 1500};
    const char *heads[] = {"FF000100", "FF000101", "FF000180", "FF00018181", "FF000181FF", "FF0001820100",
                           "FF00018205DC"};
    for (size_t i = 0; i < std::size(lens); ++i) {
        const Bytes v = pattern(lens[i]);
        Bytes out(2048);
        int pos = 0;
        ASSERT_EQ(rki_tlv_put(out.data(), 2048, &pos, 0xFF0001, v.data(), lens[i]), 0) << lens[i];
        // Cut to the written size, so that the second walk step stands exactly at the end and
        // returns 0.
        out.resize(static_cast<size_t>(pos));
        EXPECT_EQ(hex(out).substr(0, strlen(heads[i])), heads[i]);
        int at = 0, vlen = -1;
        uint32_t tag = 0;
        const uint8_t *value = nullptr;
        ASSERT_EQ(rki_tlv_next(out.data(), pos, &at, &tag, &value, &vlen), 1);
        EXPECT_EQ(tag, 0xFF0001u);
        EXPECT_EQ(Bytes(value, value + vlen), v);
        EXPECT_EQ(rki_tlv_next(out.data(), pos, &at, &tag, &value, &vlen), 0);
    }
    // No room: nothing written, the position kept.
    Bytes small(10);
    // Eight bytes are free from position 2. Tag and length take 4, so a 5-byte value needs 9 and
    // is refused, while 4 bytes fill the buffer exactly. After that even an empty item has no
    // room.
    int pos = 2;
    EXPECT_EQ(rki_tlv_put(small.data(), 10, &pos, 0xFF0001, small.data(), 5), -1);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(rki_tlv_put(small.data(), 10, &pos, 0xFF0001, small.data(), 4), 0);
    EXPECT_EQ(pos, 10);
    EXPECT_EQ(rki_tlv_put(small.data(), 10, &pos, 0xFF0001, small.data(), 0), -1);
    EXPECT_EQ(pos, 10);
}

// The walk returns 1 per item, 0 when it stands exactly at the end and -1 when the next item does
// not fit. In the last case the length byte claims 128 bytes where one is left. Items before a bad
// one are still delivered, so a caller must look at the final result before trusting the list.
TEST(RkiTlv, WalkRefusesItemsPastTheEnd) {
    struct Case {
        const char *what;
        Bytes data;
        int items, last;
    } cases[] = {
        {"two items", {0xFF, 0x01, 0x01, 0x01, 0xAA, 0xFF, 0x01, 0x02, 0x00}, 2, 0},
        {"value past the end", {0xFF, 0x01, 0x01, 0x01, 0xAA, 0xFF, 0x01, 0x02, 0x02, 0xBB}, 1, -1},
        {"tag cut short", {0xFF, 0x01, 0x01, 0x00, 0xFF, 0x01}, 1, -1},
        {"length 0x83", {0xFF, 0x01, 0x01, 0x83, 0x00, 0x00, 0x00}, 0, -1},
        {"0x82 cut short", {0xFF, 0x01, 0x01, 0x82, 0x00}, 0, -1},
        {"0x80 is 128", {0xFF, 0x01, 0x01, 0x80, 0x00}, 0, -1},
    };
    for (const auto &c : cases) {
        int pos = 0, items = 0, r = 0;
        while ((r = rki_tlv_next(c.data.data(), static_cast<int>(c.data.size()), &pos, nullptr, nullptr, nullptr)) == 1)
            ++items;
        EXPECT_EQ(items, c.items) << c.what;
        EXPECT_EQ(r, c.last) << c.what;
        EXPECT_LE(pos, static_cast<int>(c.data.size())) << c.what;
    }
}

class HexAnswer : public ::testing::Test {
  protected:
    void SetUp() override {
        ki_set_mode(1);
        // Plays the tool. Single-byte writes are skipped; a longer one is a frame of SI, text, one
        // end byte and the LRC, and the text alone is kept. The LRC covers the text and the end
        // byte but neither SI nor itself, hence size - 2 from the second byte.
        line.tool = [this](kimem::Line &l, const Bytes &b) {
            if (b.size() > 1) {
                frames.emplace_back(b.begin() + 1, b.end() - 2);
                EXPECT_EQ(b.front(), KI_SI);
                EXPECT_EQ(b.back(), ki_calc_lrc(b.data() + 1, static_cast<int>(b.size()) - 2));
                l.arrive({KI_ACK});
            }
        };
        kimem::attach(&line);
    }
    void TearDown() override {
        ki_comm_detach();
        ki_set_mode(0);
    }
    kimem::Line line;
    std::vector<std::string> frames;
};

// An answer is the command, the status as eight hex digits in two's complement (-390 is FFFFFE7A),
// then total, offset and length with four digits each: 22 characters before the data.
TEST_F(HexAnswer, StatusDataAndChunks) {
    EXPECT_EQ(ki_send_hex_answer("D1", -390, nullptr, 0), 0);
    EXPECT_EQ(ki_send_hex_answer("E3", -393, nullptr, 0), 0);
    EXPECT_EQ(ki_send_hex_answer("E1", 0, nullptr, 0), 0);
    const Bytes small = {0x01, 0xAB};
    EXPECT_EQ(ki_send_hex_answer("E5", 0, small.data(), 2), 0);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], "D1FFFFFE7A000000000000");
    EXPECT_EQ(frames[1], "E3FFFFFE77000000000000");
    EXPECT_EQ(frames[2], "E1" + std::string(20, '0'));
    EXPECT_EQ(frames[2].size(), 22u);
    // Reads as E5, status 00000000, total 0002, offset 0000, length 0002 and data 01AB; the
    // literal is split inside the data.
    EXPECT_EQ(frames[3], "E5000000000002000000020" "1AB");

    frames.clear();
    const Bytes big = pattern(2100);
    EXPECT_EQ(ki_send_hex_answer("D1", 0, big.data(), 2100), 0);
    ASSERT_EQ(frames.size(), 3u);
    // 2100 is 0x834, sent as 1024 + 1024 + 52 bytes. Status and total are repeated in each frame,
    // while the offset moves through 0, 0x400 and 0x800.
    const char *heads[] = {"D1000000000834" "0000" "0400", "D1000000000834" "0400" "0400", "D1000000000834" "0800" "0034"};
    std::string joined;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].substr(0, 22), heads[i]);
        joined += frames[i].substr(22);
    }
    EXPECT_EQ(joined, hex(big));
    // Every frame was acknowledged before the next went out: one acknowledgement per frame.
    EXPECT_TRUE(line.arrivals.empty());
}

}  // namespace
