// The command processor of modes 0 and 1 over an in-memory line whose tool acknowledges every
// answer, with the PED and inventory calls recorded in process (fakeped.h): request -> answer ->
// the block or record the PED was handed.
#include <gtest/gtest.h>

#include <string>

#include "fakeped.h"
#include "keyinj/ki_cmd.h"
#include "keyinj/ki_comm.h"
#include "ki_memline.h"
#include "simtest/terminal.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

using kimem::Bytes;

namespace {

const char kKey[] = "0123456789ABCDEF";

// Drives the processor with bare request texts and looks at both ends: the answer written to the
// line and the calls recorded by fakeped. Processor state, mode, line and recorded calls live
// outside the fixture object, so SetUp resets them before each test.
class CmdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order matters: the root must point at this terminal before the property client is
        // closed and opened again, and the properties are set after that. Serial number, part
        // number and machine name all show up in answers below.
        term.use_here();
        term_root_reload();
        property_client_dtor();  // the property area of this root
        property_init();
        term.ctl("prop set ro.fac.sn SN12345678");
        term.ctl("prop set ro.fac.pn ABC-123");
        term.ctl("prop set ro.fac.mach V592");
        fakeped::reset();
        // The processor remembers things between requests, such as the last TMK slot and the RSA
        // numbers sent so far. Without the reset a test could pass or fail because of the one
        // before it.
        ki_cmd_reset_state();
        ki_set_mode(0);
        line.tool = [this](kimem::Line &l, const Bytes &b) {
            if (b.size() > 1) {
                answers.emplace_back(b.begin() + 1, b.end() - 2);
                // Notes how many PED calls had been made when the answer left, which lets a test
                // tell whether a call came before or after the answer.
                calls_at_answer = fakeped::g_calls.size();
                l.arrive({KI_ACK});
            }
        };
        kimem::attach(&line);
    }
    void TearDown() override {
        ki_comm_detach();
        ki_set_mode(0);
    }
    // Runs one request; the answer text, or "-" when none was sent.
    std::string run(const std::string &req, int expect_result = 0) {
        // Cleared first, so the result belongs to this request alone. A refused request is
        // expected to return -1 with no answer, whereas an answer that reports an error still goes
        // with result 0.
        answers.clear();
        const int r = ki_cmd_process(reinterpret_cast<const uint8_t *>(req.data()), static_cast<int>(req.size()));
        EXPECT_EQ(r, expect_result) << req.substr(0, 8);
        EXPECT_LE(answers.size(), 1u);
        return answers.empty() ? "-" : answers.back();
    }
    simtest::Terminal term;
    kimem::Line line;
    std::vector<std::string> answers;
    size_t calls_at_answer = 0;
};

std::string hexbytes(size_t n, const char *pair = "11") {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += pair;
    return s;
}

// The 123-character form of 0x02: destination digit, kind character, length v, key.
std::string mksk123(char dst, char kind, int v, const std::string &key) {
    // Positions count from 0: destination at 2, kind at 8, length at 51 to 58, key from 59. The
    // length is four decimal digits, each written as the hex of its ASCII code, so 16 is "0016"
    // and goes out as "30303136". It counts key digits, not bytes. The final resize pads with
    // zeros, and would cut a key of more than 64 digits.
    std::string r = "02";
    r += dst;
    r += "xxxxx";
    r += kind;
    r += std::string(42, 'x');
    char vt[5];
    snprintf(vt, sizeof vt, "%04d", v);
    for (char c : std::string(vt)) {
        char h[3];
        snprintf(h, sizeof h, "%02X", static_cast<unsigned char>(c));
        r += h;
    }
    r += key;
    r.resize(123, '0');
    return r;
}

// Returns a copy, so the block stays usable after fakeped::reset() has emptied the call list. It
// is empty when no such call was made.
Bytes block_of(const char *call) {
    const fakeped::Call *c = fakeped::last(call);
    return c ? c->data : Bytes{};
}

TEST_F(CmdTest, PlainTmkWritesSlotAndTypeWhereThePedReadsThem) {
    EXPECT_EQ(run(std::string("021") + kKey), "020SN12345678");
    EXPECT_EQ(fakeped::names(), (std::vector<std::string>{"OsPedOpen", "OsPedWriteKey", "OsPedClose"}));
    const Bytes b = block_of("OsPedWriteKey");
    ASSERT_EQ(b.size(), 184u);
    // Byte 3 is the destination slot, one above the digit in the request: '1' gives slot 2. Bytes
    // 11 and 12 hold the key type and the length in bytes, and the key starts at 13.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0x03, 0x01, 0x00, 0x02}));
    EXPECT_EQ(b[11], 0x02);
    EXPECT_EQ(b[12], 0x08);
    EXPECT_EQ(Bytes(b.begin() + 13, b.begin() + 21), (Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(b[37], 0x00);
    EXPECT_EQ(b[4], fakeped::g_random_byte);  // the fill of the fields not set
    // Refused in mode 1: the link ACK only, no PED call.
    fakeped::reset();
    ki_set_mode(1);
    EXPECT_EQ(run(std::string("021") + kKey, -1), "-");
    EXPECT_TRUE(fakeped::g_calls.empty());
}

TEST_F(CmdTest, MasterSessionForm) {
    // A session key before any TMK: refused without a write.
    EXPECT_EQ(run(mksk123('3', 'S', 16, kKey)), "021");
    EXPECT_TRUE(fakeped::g_calls.empty());
    // A length above the block's 24 key bytes.
    EXPECT_EQ(run(mksk123('3', 'K', 50, hexbytes(25))), "021");
    EXPECT_TRUE(fakeped::g_calls.empty());
    EXPECT_EQ(run(mksk123('3', 'K', 32, hexbytes(16, "AB"))), "020SN12345678");
    Bytes b = block_of("OsPedWriteKey");
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[3], 4);  // '3' is slot 4
    EXPECT_EQ(b[11], 2);
    EXPECT_EQ(b[12], 16);
    EXPECT_EQ(b[13], 0xAB);
    // The last of 16 key bytes: 13 + 15 = 28.
    EXPECT_EQ(b[28], 0xAB);
    // Works only because the 'K' request before it succeeded: the session key is written under the
    // TMK slot that request left behind, 4, which appears in byte 2. Slot 6 comes from the digit
    // '5'.
    EXPECT_EQ(run(mksk123('5', 'S', 16, kKey)), "020SN12345678");
    b = block_of("OsPedWriteKey");
    EXPECT_EQ(b[1], 2);
    EXPECT_EQ(b[2], 4);  // the last TMK slot
    EXPECT_EQ(b[3], 6);
    EXPECT_EQ(b[11], 4);
    EXPECT_EQ(b[12], 8);
    // A failed write answers 021 and keeps the last TMK slot cleared.
    fakeped::g_results["OsPedWriteKey"] = -3814;
    EXPECT_EQ(run(mksk123('3', 'K', 32, hexbytes(16))), "021");
    fakeped::g_results.clear();
    // Also empties the call list, so the check below sees this one request and not the writes
    // before it.
    fakeped::reset();
    EXPECT_EQ(run(mksk123('5', 'S', 16, kKey)), "021");
    EXPECT_TRUE(fakeped::g_calls.empty());
    EXPECT_EQ(run("02123"), "021");
}

TEST_F(CmdTest, Dukpt) {
    EXPECT_EQ(run("193"), "193");
    const std::string ksn = "FFFF9876543210E00001";
    EXPECT_EQ(run(std::string("90") + kKey + ksn), "910");
    // The answer goes out before the close.
    EXPECT_EQ(fakeped::names(), (std::vector<std::string>{"OsPedOpen", "OsPedWriteTIK", "OsPedClose"}));
    // Open and write had been made by then; the close is the third call.
    EXPECT_EQ(calls_at_answer, 2u);
    Bytes b = block_of("OsPedWriteTIK");
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(b[11], 16);
    EXPECT_EQ(b[12], 8);
    // The 20 KSN digits become 10 bytes and fill the end of the 184-byte block.
    EXPECT_EQ(Bytes(b.begin() + 174, b.begin() + 184), (Bytes{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x01}));
    EXPECT_EQ(run("9001"), "911");
    EXPECT_EQ(run("1934"), "-");

    // 0xA1: source id, length, then the full layout.
    fakeped::reset();
    // Two characters each for command, source, destination and key length, 32 for the key, 2 for
    // the byte that lands at 37, then 256, 16 and 20: 8 + 32 + 2 + 256 + 16 + 20 = 334. The key
    // length is hex, so "10" is 16 bytes.
    auto a1 = [](const char *src, const char *klen) {
        std::string r = std::string("A1") + src + "05" + klen + kKey + kKey + "01" + hexbytes(128, "CC") +
                        hexbytes(8, "DD") + "FFFF9876543210E00001";
        return r;
    };
    EXPECT_EQ(a1("01", "10").size(), 334u);
    // Another source id, a text one character short and a length of 12 bytes are refused before
    // the PED is opened.
    EXPECT_EQ(run(a1("02", "10")), "A11");
    EXPECT_EQ(run(a1("01", "10").substr(0, 333)), "A11");
    EXPECT_EQ(run(a1("01", "0C")), "A11");
    EXPECT_TRUE(fakeped::g_calls.empty());
    EXPECT_EQ(run(a1("01", "10")), "A10");
    b = block_of("OsPedWriteTIK");
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{3, 1, 1, 5}));
    EXPECT_EQ(b[11], 16);
    EXPECT_EQ(b[12], 16);
    EXPECT_EQ(b[13], 0x01);
    EXPECT_EQ(b[28], 0xEF);
    EXPECT_EQ(b[37], 1);
    EXPECT_EQ(b[38], 0xCC);
    EXPECT_EQ(b[165], 0xCC);
    EXPECT_EQ(b[166], 0xDD);
    EXPECT_EQ(b[173], 0xDD);
    EXPECT_EQ(b[183], 0x01);
}

// The key field is 64 digits wide whatever the key length, so a 16-byte key is padded with zeros
// up to character 76. With the fields after it the request is 76 + 2 + 256 + 16 = 350 characters.
std::string a3(const char *src_type, const char *src_idx, const char *dst_type, const char *klen, size_t key_bytes) {
    std::string r = std::string("A3") + src_type + src_idx + dst_type + "07" + klen + hexbytes(key_bytes, "5A");
    r.resize(76, '0');
    r += "02" + hexbytes(128, "CC") + hexbytes(8, "DD");
    return r;
}

TEST_F(CmdTest, MasterSessionAndAesBlocks) {
    EXPECT_EQ(run(a3("01", "01", "02", "10", 16)), "A30");
    Bytes b = block_of("OsPedWriteKey");
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{3, 1, 1, 7}));
    EXPECT_EQ(b[11], 2);
    EXPECT_EQ(b[12], 16);
    EXPECT_EQ(b[13], 0x5A);
    EXPECT_EQ(b[37], 2);
    EXPECT_EQ(b[38], 0xCC);
    EXPECT_EQ(b[166], 0xDD);

    // Destination type 20 takes the AES call, whose block holds 32 key bytes (13 to 44) instead of
    // 24 (13 to 36). What follows the key therefore moves up by 8: 37 becomes 45, 38 becomes 46
    // and 166 becomes 174.
    EXPECT_EQ(run(a3("00", "00", "20", "20", 32)), "A30");
    b = block_of("OsPedWriteAesKey");
    EXPECT_EQ(b[11], 0x20);
    EXPECT_EQ(b[12], 32);
    EXPECT_EQ(b[44], 0x5A);
    EXPECT_EQ(b[45], 2);
    EXPECT_EQ(b[46], 0xCC);
    EXPECT_EQ(b[173], 0xCC);
    EXPECT_EQ(b[174], 0xDD);
    EXPECT_EQ(b[181], 0xDD);

    fakeped::reset();
    EXPECT_EQ(run(a3("01", "02", "02", "10", 16)), "A31");  // a TLK source is slot 1
    EXPECT_EQ(run(a3("01", "02", "20", "10", 16)), "A31");
    EXPECT_EQ(run(a3("03", "02", "20", "10", 16)), "A31");
    EXPECT_EQ(run(a3("00", "00", "02", "0C", 12)), "A31");
    EXPECT_EQ(run(a3("00", "00", "07", "10", 16)), "A31");
    // One character short of the 350.
    EXPECT_EQ(run(a3("00", "00", "02", "10", 16).substr(0, 349)), "A31");
    EXPECT_EQ(run("A3"), "A31");
    EXPECT_TRUE(fakeped::g_calls.empty());
    fakeped::g_results["OsPedWriteKey"] = -3825;
    EXPECT_EQ(run(a3("02", "01", "04", "10", 16)), "A31");
}

// The second pair of digits picks the step: 00 sends the modulus and 01 the exponent, both with a
// four-digit hex byte count; 02 sends 128 further bytes, and 03 confirms with an index and a flag.
// Nothing reaches the PED before a confirm that passes its checks.
TEST_F(CmdTest, RsaPackets) {
    // Confirm before the exponent.
    EXPECT_EQ(run("A5000003" + hexbytes(3, "C1")), "A50");
    EXPECT_EQ(run("A5030301"), "A51");
    EXPECT_TRUE(fakeped::g_calls.empty());
    // More than 256 bytes.
    EXPECT_EQ(run("A5000101" + hexbytes(257)), "A51");
    EXPECT_EQ(run("A50000FF"), "A51");  // shorter than its count

    // Takes the place of the 3-byte modulus accepted earlier, as the length of 2048 bits in the
    // record shows.
    EXPECT_EQ(run("A5000100" + hexbytes(256, "C3")), "A50");
    EXPECT_EQ(run("A5010003010001"), "A50");
    EXPECT_EQ(run("A502" + hexbytes(128, "4B")), "A50");
    EXPECT_EQ(run("A5030301"), "A50");
    const fakeped::Call *c = fakeped::last("OsPedWriteRsaKey");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->index, 3);
    const Bytes &r = c->data;
    // Bit length (4 bytes, low byte first) and a 512-byte field for the modulus, the same for the
    // exponent from 516, then the 128 bytes of step 02 from 1032: 2 * 516 + 128 = 1160. The
    // exponent's length reads 32 although three bytes were sent.
    ASSERT_EQ(r.size(), 1160u);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), (Bytes{0x00, 0x08, 0, 0}));  // 2048 bits
    EXPECT_EQ(r[4 + 255], 0);  // 256 bytes right-aligned in 512
    EXPECT_EQ(r[4 + 256], 0xC3);
    EXPECT_EQ(Bytes(r.begin() + 516, r.begin() + 520), (Bytes{32, 0, 0, 0}));
    EXPECT_EQ(Bytes(r.begin() + 1029, r.begin() + 1032), (Bytes{0x01, 0x00, 0x01}));  // right-aligned
    EXPECT_EQ(r[1028], 0);
    EXPECT_EQ(r[1032], 0x4B);
    // The record was cleared: a new confirm lacks both numbers.
    EXPECT_EQ(run("A5030301"), "A51");
    // A private key needs equal lengths; an index outside 1-10.
    EXPECT_EQ(run("A5000002C1C1"), "A50");
    EXPECT_EQ(run("A5010001C1"), "A50");
    // Flag 00 asks for a private key, and here the modulus has two bytes but the exponent one.
    EXPECT_EQ(run("A5030300"), "A51");
    // Both numbers are sent again, so that the refusal below is due to the index, 0x0B = 11.
    // Unequal lengths are no obstacle with flag 01, as the confirm for index 3 showed.
    EXPECT_EQ(run("A5000002C1C1"), "A50");
    EXPECT_EQ(run("A5010001C1"), "A50");
    EXPECT_EQ(run("A5030B01"), "A51");
    EXPECT_EQ(run("A504"), "A51");
    EXPECT_EQ(run("A50000"), "A51");  // no room for the byte count
}

TEST_F(CmdTest, Queries) {
    // The order of the records matters. Slot 5 has a type 7 record ahead of its type 2 record, and
    // the search does not go on to the second, so A20005 fails.
    fakeped::g_inventory = {fakeped::key(7, 5, 0), fakeped::key(2, 5, 0x111111), fakeped::key(2, 3, 0xD5D44F),
                            fakeped::key(16, 4, 0x222222), fakeped::key(33, 2, 0x333333), fakeped::key(4, 1, 0x444444)};
    const char kFail[] = "A21FFFFFFFFFFFFFFFFFFFF";
    struct Case {
        const char *req, *ans;
    } cases[] = {
        {"A20003", "A200203D5D44FFFFFFFFFFF"},
        {"A20101", "A200403444444FFFFFFFFFF"},
        {"A20403", kFail},
        {"A20005", kFail},  // a type-7 record first for the slot
        {"A20009", kFail},
        {"043", "040"},  // '3' is index 4
        {"042", "041"},
        {"A004", "A00"},
        {"A005", "A01"},
        {"A402", "A40"},
        {"A403", "A41"},
    };
    for (const auto &c : cases) EXPECT_EQ(run(c.req), c.ans) << c.req;
    EXPECT_EQ(fakeped::names()[0], "GPedOpen");
    EXPECT_EQ(fakeped::names()[1], "GPedQueryKeyInfo");
    EXPECT_EQ(fakeped::names()[2], "GPedClose");
    // An inventory that cannot be read gives the same answer as a key that is not there.
    fakeped::g_results["GPedQueryKeyInfo"] = -3851;
    EXPECT_EQ(run("A20003"), kFail);
    EXPECT_EQ(run("A004"), "A01");
}

TEST_F(CmdTest, FixedAndIdentityAnswers) {
    struct Case {
        const char *req, *ans;
    } cases[] = {
        {"06", "06SN12345678"}, {"11", "-"},   {"17ECHO", "17ECHO"}, {"18", "180A0"}, {"B0", "B01"},
        {"B1", "B11"},          {"B2", "B21"}, {"B3", "B31"},        {"B4", "B41"},   {"B5", "B5C.x"},
    };
    for (const auto &c : cases) EXPECT_EQ(run(c.req), c.ans) << c.req;
}

// The identity answers on terminals of their own ("ro." properties are set once per terminal).
TEST_F(CmdTest, IdentityPerTerminal) {
    struct Case {
        const char *mach, *pn, *sn, *req, *ans;
    } cases[] = {
        {"vk300", "ABC-123", "SN1", "B5", "B5B.x"},
        {"VK300", "AB-1", "SN1", "B5", "B5A.x"},
        {"V592", "ABC123", "SN1", "B5", "B5"},
        {"V592", "-123", "SN1", "B5", "B5"},
        {"V592", "A-1", "0123456789012345678901234567890123", "06", "0601234567890123456789012345678"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mach) + " " + c.pn);
        simtest::Terminal own;
        own.use_here();
        term_root_reload();
        property_client_dtor();
        property_init();
        own.ctl(std::string("prop set ro.fac.mach ") + c.mach);
        own.ctl(std::string("prop set ro.fac.pn ") + c.pn);
        own.ctl(std::string("prop set ro.fac.sn ") + c.sn);
        EXPECT_EQ(run(c.req), c.ans);
    }
    // The properties last opened belong to a terminal that the loop has already destroyed, so root
    // and client are set up again before the fixture goes on.
    term_root_reload();
    property_client_dtor();
    property_init();
}

TEST_F(CmdTest, RefusalsAndUnknownCommands) {
    ki_set_mode(1);
    // Mode 1 turns these down whether or not they are well formed. 06 and B5 are served in both
    // modes, and DF is accepted silently in mode 1 but refused in mode 0.
    for (const char *req : {"0210123456789ABCDEF", "043", "17AB", "18", "193", "90", "A004", "A1", "A20003", "A3",
                            "A403", "A503", "B0", "B4"}) {
        EXPECT_EQ(run(req, -1), "-") << req;
    }
    EXPECT_EQ(run("06"), "06SN12345678");
    EXPECT_EQ(run("B5"), "B5C.x");
    EXPECT_EQ(run("DF"), "-");
    ki_set_mode(0);
    EXPECT_EQ(run("DF", -1), "-");
    for (const char *req : {"7Z", "G1", "0", "FF", "01"}) EXPECT_EQ(run(req, -1), "-") << req;
    EXPECT_TRUE(fakeped::g_calls.empty());
}

// Here the processor gets the whole frame instead of bare text: STX, command and data length in
// two bytes each, the data and a check byte. That byte is the XOR of everything after STX: 00 ^ 07
// ^ 00 ^ 04 and four zeros give 03. The answer data is a 32-bit status, high byte first, so
// FFFFFC09 is -1015.
TEST_F(CmdTest, Mode2FramesGoToTheMode2Processor) {
    ki_set_mode(2);
    Bytes sent;
    // Replaces the fixture's tool, because these answers are compared whole, with their framing.
    // It keeps just the latest write.
    line.tool = [&](kimem::Line &l, const Bytes &b) {
        sent = b;
        l.arrive({KI_ACK});
    };
    struct Case {
        Bytes req, answer;
        std::vector<std::string> calls;
    } cases[] = {
        {{KI_STX, 0x00, 0x07, 0x00, 0x00, 0x07}, {KI_STX, 0x00, 0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x03}, {}},
        {{KI_STX, 0x00, 0x30, 0x00, 0x00, 0x30}, {KI_STX, 0x00, 0x30, 0x00, 0x04, 0xFF, 0xFF, 0xFC, 0x09, 0xC1}, {}},
        {{KI_STX, 0x00, 0x03, 0x00, 0x00, 0x03}, {KI_STX, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x07},
         {"OsPedEraseKeys"}},
    };
    for (const auto &c : cases) {
        fakeped::reset();
        EXPECT_EQ(ki_cmd_process(c.req.data(), static_cast<int>(c.req.size())), 0);
        EXPECT_EQ(sent, c.answer);
        EXPECT_EQ(fakeped::names(), c.calls);
    }
}

}  // namespace
