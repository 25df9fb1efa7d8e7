// The key-injection tool's chunked texts, TLV items and answer reassembly against the service's
// own codec: what one side writes the other reads back, and each refuses what it must.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyinj/ki_chunk.h"
#include "keyinj/ki_comm.h"
#include "ki_memline.h"
#include "kitool/kitool.h"

namespace {

using kitool::Bytes;

// Runs the tool's codec and the service's codec against each other in one process, so a change to
// either side's format shows up as a mismatch. Generated bytes go from tool to service as TLV
// items and chunk texts, and from service to tool as TLV items and as answers sent over an
// in-memory line. The service's packet store and its line mode outlive a single call, so the tests
// clear or restore them around their use.
Bytes pattern(size_t n) {
    Bytes b(n);
    // The factor 11 is odd, so all 256 byte values occur before the sequence repeats: 5, 16, 27
    // and so on.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 11 + 5);
    return b;
}

// The shortest form keeps a single length byte up to 128, then uses 81 with one byte up to 255 and
// 82 with two bytes from 256, so 1500 becomes 82 05 DC. Standard BER would already switch at 128.
// The longer forms must be readable for small lengths too.
TEST(ToolCodec, TlvLengthFormsReadBothWays) {
    struct Case {
        size_t n;
        kitool::LenForm form;
        const char *head;  // tag and length bytes
    } cases[] = {
        {0, kitool::LenForm::Shortest, "FF000100"},
        {127, kitool::LenForm::Shortest, "FF00017F"},
        {128, kitool::LenForm::Shortest, "FF000180"},  // 0x80 reads as 128
        {129, kitool::LenForm::Shortest, "FF00018181"},
        {255, kitool::LenForm::Shortest, "FF000181FF"},
        {256, kitool::LenForm::Shortest, "FF0001820100"},
        {5, kitool::LenForm::Form81, "FF00018105"},
        {5, kitool::LenForm::Form82, "FF0001820005"},
        {1500, kitool::LenForm::Shortest, "FF00018205DC"},
    };
    for (const auto &c : cases) {
        const Bytes item = kitool::tlv(0xFF0001, pattern(c.n), c.form);
        const std::string head = c.head;
        EXPECT_EQ(kitool::hex_text(Bytes(item.begin(), item.begin() + static_cast<long>(head.size() / 2))), head) << c.n;
        // The service's walker.
        int pos = 0, vlen = 0;
        uint32_t tag = 0;
        const uint8_t *value = nullptr;
        ASSERT_EQ(rki_tlv_next(item.data(), static_cast<int>(item.size()), &pos, &tag, &value, &vlen), 1) << c.n;
        EXPECT_EQ(tag, 0xFF0001u);
        EXPECT_EQ(Bytes(value, value + vlen), pattern(c.n));
        // The position must land just past the value, which is where a following item would start.
        EXPECT_EQ(pos, static_cast<int>(item.size()));
        // The service's builder, read by the tool.
        uint8_t out[2048];
        int put = 0;
        // The temporary pattern lives until the full expression ends, so its pointer stays valid
        // during the call. Afterwards put holds the number of bytes written.
        ASSERT_EQ(rki_tlv_put(out, sizeof out, &put, 0xFF0002, pattern(c.n).data(), static_cast<int>(c.n)), 0);
        std::vector<kitool::Tlv> items;
        ASSERT_TRUE(kitool::tlv_read(Bytes(out, out + put), &items)) << c.n;
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].tag, 0xFF0002u);
        EXPECT_EQ(items[0].value, pattern(c.n));
    }
    std::vector<kitool::Tlv> items;
    Bytes bad;
    ASSERT_TRUE(kitool::from_hex_text("FF000183000001AA", &bad));
    EXPECT_FALSE(kitool::tlv_read(bad, &items));  // 0x83
    ASSERT_TRUE(kitool::from_hex_text("FF000103AABB", &bad));
    EXPECT_FALSE(kitool::tlv_read(bad, &items));  // past the end
    ASSERT_TRUE(kitool::from_hex_text("FF000182", &bad));
    EXPECT_FALSE(kitool::tlv_read(bad, &items));  // length bytes cut
    // Two items back to back: FF0001 with the one byte AA, then FF0002 with length 0, which still
    // counts as an item.
    ASSERT_TRUE(kitool::from_hex_text("FF000101AAFF000200", &bad));
    ASSERT_TRUE(kitool::tlv_read(bad, &items));
    EXPECT_EQ(items.size(), 2u);
}

TEST(ToolCodec, ChunkTextsParseAndReassemble) {
    for (size_t n : {size_t(0), size_t(1), size_t(1024), size_t(1025), size_t(2100)}) {
        const Bytes data = pattern(n);
        const auto texts = kitool::chunk_texts("D3", data);
        // Rounds up to blocks of 1024: 1024 bytes give one text, 1025 give two and 2100 give
        // three. Empty data still gives one text, which carries a total of 0.
        EXPECT_EQ(texts.size(), n == 0 ? 1u : (n + 1023) / 1024) << n;
        // The store keeps its bytes between calls, so the previous size's collection has to go
        // before the next one starts.
        ki_packet_free();
        int got = 0;
        for (const auto &t : texts) {
            ASSERT_EQ(t.substr(0, 2), "D3");
            ki_chunk c;
            ASSERT_EQ(ki_chunk_parse(reinterpret_cast<const uint8_t *>(t.data()), static_cast<int>(t.size()), &c), 0) << t.substr(0, 14);
            EXPECT_EQ(c.total, n);
            got = ki_packet_append(c.total, c.offset, c.data, c.len);
        }
        if (n == 0) continue;  // an empty collection is refused by the service
        // The append result is the number of bytes collected so far, so after the last text it
        // must equal the whole size.
        ASSERT_EQ(got, static_cast<int>(n));
        int len = 0;
        const uint8_t *p = ki_packet_data(&len);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Bytes(p, p + len), data);
    }
    ki_packet_free();
}

// The service's chunked answer over a line whose tool side collects the frames.
std::vector<std::string> service_answer(const char *cmd, int status, const Bytes &data) {
    kimem::Line line;
    std::vector<std::string> texts;
    // Writes of one byte are ignored. A longer one is a frame: its first byte and last two are
    // stripped, the text between is kept, and an ACK is queued as the peer's reply.
    line.tool = [&](kimem::Line &l, const kimem::Bytes &b) {
        if (b.size() > 1) {
            texts.emplace_back(b.begin() + 1, b.end() - 2);
            l.arrive({KI_ACK});
        }
    };
    kimem::attach(&line);
    ki_set_mode(1);
    EXPECT_EQ(ki_send_hex_answer(cmd, status, data.data(), static_cast<int>(data.size())), 0);
    // The line was attached by address and is a local, so it is detached before the function
    // returns.
    ki_comm_detach();
    ki_set_mode(0);
    return texts;
}

TEST(ToolCodec, ChunkedAnswersReassemble) {
    const Bytes data = pattern(2100);
    auto texts = service_answer("E3", 0, data);
    ASSERT_EQ(texts.size(), 3u);
    kitool::Chunked c;
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(kitool::chunk_answer_add(texts[i], &c)) << i;
        // Completion may be reported only with the last text, so it must stay false after the
        // first two of the three.
        EXPECT_EQ(kitool::chunk_answer_done(c), i + 1 == texts.size()) << i;
    }
    EXPECT_EQ(c.cmd, "E3");
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.data, data);
    EXPECT_EQ(c.frames, 3);

    kitool::Chunked s;
    const auto status = service_answer("D1", -390, {});
    ASSERT_EQ(status.size(), 1u);
    // The status is written as 32-bit two's complement in hexadecimal: 390 is 0x186, so -390
    // becomes FFFFFE7A. Twelve zeros follow when there is no data.
    EXPECT_EQ(status[0], "D1FFFFFE7A000000000000");
    ASSERT_TRUE(kitool::chunk_answer_add(status[0], &s));
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.status, -390);

    // Out of order, another command, a cut text: refused.
    kitool::Chunked o;
    // Each refusal uses a new collector, so nothing left by an earlier case can cause it. Here the
    // second text arrives where the first is expected.
    EXPECT_FALSE(kitool::chunk_answer_add(texts[1], &o));
    kitool::Chunked m;
    ASSERT_TRUE(kitool::chunk_answer_add(texts[0], &m));
    // This is the right continuation except for its command, so only the change from E3 to D1 can
    // cause the refusal.
    EXPECT_FALSE(kitool::chunk_answer_add("D1" + texts[1].substr(2), &m));
    kitool::Chunked t;
    EXPECT_FALSE(kitool::chunk_answer_add(texts[0].substr(0, texts[0].size() - 1), &t));
}

TEST(ToolCodec, Mode2FramesAsTheServiceReadsThem) {
    const Bytes f = kitool::frame2(0, 0x19, pattern(300));
    // Five head bytes, 300 of data and one check byte; the length field 012C is 300.
    ASSERT_EQ(f.size(), 306u);
    EXPECT_EQ(kitool::hex_text(Bytes(f.begin(), f.begin() + 5)), "020019012C");
    // The check byte covers everything except the leading 02 and itself, here 304 bytes.
    EXPECT_EQ(f.back(), ki_calc_lrc(f.data() + 1, static_cast<int>(f.size()) - 2));
    const Bytes bad = kitool::frame2(0, 0x19, pattern(300), -1, true);
    EXPECT_NE(bad.back(), f.back());
    // The declared length, 9000 or 2328 in hexadecimal, replaces the real one in the head only.
    // The frame still carries two data bytes, hence 5 + 2 + 1 = 8.
    const Bytes lie = kitool::frame2(0, 0x07, {1, 2}, 9000);
    EXPECT_EQ(kitool::hex_text(Bytes(lie.begin(), lie.begin() + 5)), "0200072328");
    EXPECT_EQ(lie.size(), 8u);
}

}  // namespace
