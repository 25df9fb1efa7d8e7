// Card scripts of the simulated contactless reader: what is refused, and the MIFARE access bits.
#include <gtest/gtest.h>

#include "card.h"

namespace {

TEST(PiccCardScript, RefusesWhatNoCardCouldAnswer) {
    struct Case { const char *script; const char *error; } cases[] = {
        {"type A\n", "no uid"},
        {"uid 01 02 03 04 05\n", "uid of 4, 7 or 10 bytes"},
        {"uid 01 02 03\n", "uid of 4, 7 or 10 bytes"},
        {"uid 01 02 03 04\natqa 44 00\n", "size bits"},
        {"uid 01 02 03 04\nats 05 78 80\n", "its first byte is its length"},
        {"type B\nuid 01 02 03 04 05 06 07\n", "4-byte PUPI"},
        {"type B\nuid 01 02 03 04\nmifare 1k\n", "type A"},
        {"uid 01 02 03 04\nblock 4 00\n", "block N"},
        {"uid 01 02 03 04\nvalue 6 5\n", "need \"mifare 1k\""},
        {"uid 01 02 03 04\nmifare 1k\nvalue 7 5\n", "a data block"},
        {"uid 01 02 03 04\napdu 00 A4 => 90\n", "SW1 SW2"},
        {"uid 01 02 03 04\napdu 00 * 01 => 90 00\n", "PATTERN"},
        {"uid 01 02 03 04\nfault leave 0\n", "fault"},
        {"uid 0G 02 03 04\n", "bad hex"},
    };
    for (auto &c : cases) {
        simpicc::Card card;
        std::string err;
        EXPECT_FALSE(simpicc::parse_card(c.script, &card, &err)) << c.script;
        EXPECT_NE(err.find(c.error), std::string::npos) << c.script << " -> " << err;
    }
    simpicc::Card card;
    std::string err;
    ASSERT_TRUE(simpicc::parse_card("uid 04 00 00 5A 00 80 11 # zeros allowed\n", &card, &err)) << err;
    EXPECT_EQ(simpicc::hex(card.atqa), "44 00");
    EXPECT_EQ(simpicc::hex(card.sak), "20");
}

// Sector 1 with one access condition per block: 0 read-only (010), 1 read and write with key B
// (100), 2 transport (000); the trailer written by nobody (110 ... keeps its keys).
TEST(PiccCardScript, AccessBitsDecideEachOperation) {
    simpicc::Card card;
    std::string err;
    // C1 = 0b1010, C2 = 0b1001, C3 = 0b0000 -> bytes 6..8: 65 AF 09.
    ASSERT_TRUE(simpicc::parse_card("uid 01 02 03 04\nmifare 1k\nkey 1 B 0B0B0B0B0B0B\naccess 1 65 AF 09 00\n"
                                    "value 6 5\n", &card, &err)) << err;
    simpicc::Field f;
    f.put(card);
    f.poll();
    f.antisel('A', 0x04);
    const std::vector<uint8_t> serial = {1, 2, 3, 4}, keyA(6, 0xFF), keyB(6, 0x0B), data(16, 0x5A), one = {1, 0, 0, 0};
    struct Step { char key; char op; int block; int rc; } steps[] = {
        {'A', 'R', 4, 0},    {'A', 'W', 4, simpicc::kNoAuth}, {'B', 'W', 4, simpicc::kNoAuth},
        {'A', 'R', 5, 0},    {'A', 'W', 5, simpicc::kNoAuth}, {'B', 'W', 5, 0},
        {'A', 'W', 6, 0},    {'A', '+', 5, simpicc::kValue},  {'B', '+', 4, simpicc::kValue},
        {'A', 'W', 7, simpicc::kNoAuth}, {'B', 'W', 7, simpicc::kNoAuth},
    };
    for (auto &s : steps) {
        ASSERT_EQ(f.authority(serial, s.block, s.key, s.key == 'A' ? keyA : keyB).rc, 0);
        EXPECT_EQ(f.operate(s.op, s.block, s.op == 'W' ? data : one, s.block).rc, s.rc)
            << s.key << " " << s.op << " " << s.block;
    }
    // A trailer read hides key A, and key B where the access bits do not let it be read.
    ASSERT_EQ(f.authority(serial, 7, 'A', keyA).rc, 0);
    EXPECT_EQ(simpicc::hex(f.operate('R', 7, {}, 0).data), "00 00 00 00 00 00 65 AF 09 00 00 00 00 00 00 00");
    // Transport trailer (001): key A writes it, but never access bits that contradict themselves.
    ASSERT_EQ(f.authority(serial, 8, 'A', keyA).rc, 0);
    std::vector<uint8_t> broken(16, 0xFF);
    broken[6] = 0x00;
    EXPECT_EQ(f.operate('W', 11, broken, 0).rc, simpicc::kArg);
    std::vector<uint8_t> fine(16, 0xFF);
    fine[6] = 0xFF; fine[7] = 0x07; fine[8] = 0x80; fine[9] = 0x69;
    EXPECT_EQ(f.operate('W', 11, fine, 0).rc, 0);
}

}  // namespace
