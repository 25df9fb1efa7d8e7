// The mode-2 processor over an in-memory line whose tool acknowledges every answer, against the
// scripted key-injection calls and the PED calls in script mode: request frame -> answer frame ->
// the calls with their arguments and the key-write blocks the PED was handed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keyinj/ki_cmd.h"
#include "keyinj/ki_comm.h"
#include "keyinj/ki_util.h"
#include "ki_memline.h"
#include "simtest/terminal.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

using kimem::Bytes;

namespace {

// Big-endian, as the mode-2 frames carry their counts: u32(41) gives 00 00 00 29.
Bytes u32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
// A four-byte length and then the bytes. An empty argument still yields the four zero bytes, which
// is how the tests spell a field that is present but holds nothing.
Bytes field(const Bytes &b) { return cat({u32(static_cast<uint32_t>(b.size())), b}); }
Bytes fill(size_t n, uint8_t v) { return Bytes(n, v); }

// The string gets its full size first, two characters a byte, because ki_bin_to_hex writes into it
// in place. The expected texts compared with it are in upper case.
std::string hex(const Bytes &b) {
    std::string s(b.size() * 2, '0');
    ki_bin_to_hex(b.data(), static_cast<int>(b.size()), s.data());
    return s;
}

// A mode-2 request frame as the tool builds it.
Bytes frame(uint8_t cmd, const Bytes &data, uint8_t cls = 0) {
    // The length counts the data alone. With no data, command 0x13 becomes STX, 00, 13, 00, 00 and
    // the check byte, six bytes in all.
    Bytes f{KI_STX, cls, cmd, uint8_t(data.size() >> 8), uint8_t(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    // The check byte covers the class up to the last data byte, so STX is left out. It is computed
    // before push_back grows the vector, hence size less one here, while run() has to subtract two
    // from a finished frame.
    f.push_back(ki_calc_lrc(f.data() + 1, static_cast<int>(f.size()) - 1));
    return f;
}

// One answer taken apart by run(). The defaults stand when a request did not bring exactly one
// answer frame.
struct Reply {
    bool sent = false;
    Bytes frame;
    int32_t status = 0;
    Bytes data;
};

// Each test gets its own terminal and line. The tool callback records the answers while run() is
// inside the processor, so by the time run() looks at frames the exchange is over.
class Mode2Test : public ::testing::Test {
  protected:
    void SetUp() override {
        // The terminal comes first, since the root reload and the fresh property client after it
        // must pick up this test's terminal and not the one of the test before.
        term.use_here();
        term_root_reload();
        property_client_dtor();
        property_init();
        term.ctl("korvaped mode script");
        ki_set_mode(2);
        line.tool = [this](kimem::Line &l, const Bytes &b) {
            // Single bytes are line control, not answers: they are neither recorded nor
            // acknowledged.
            if (b.size() > 1) {
                frames.push_back(b);
                // Taken before the ACK is queued, so it tells how many key generations had been
                // started when the answer reached the tool. StatusAndEraseCommands uses it to
                // prove the order of answer and generation.
                gen_at_answer = term.calls("RkiGenDevKey").size();
                l.arrive({KI_ACK});
            }
        };
        kimem::attach(&line);
    }
    // The line is a member whose address was given to attach, so it is detached before the fixture
    // goes away. The mode is global and goes back to 0 for whatever test runs next.
    void TearDown() override {
        ki_comm_detach();
        ki_set_mode(0);
    }
    // Hands the request straight to the processor, checks the framing of the answer and splits it
    // into status and data. The processor's own return value goes to rc, apart from the status in
    // the frame: a refused class gives -1 there and -1015 in the answer.
    Reply run(const Bytes &request, int *rc = nullptr) {
        frames.clear();
        const int r = lki_v2_cmd_process(request.data(), static_cast<int>(request.size()));
        if (rc) *rc = r;
        Reply a;
        // Neither silence nor several frames can be taken apart as one answer, so both return the
        // defaults with sent still false.
        if (frames.size() != 1) return a;
        a.sent = true;
        a.frame = frames[0];
        const Bytes &f = a.frame;
        // The smallest answer is STX, class, command, two length bytes, four status bytes and the
        // check byte: 10 bytes.
        EXPECT_GE(f.size(), 10u);
        // The length covers status and data but not the five bytes before them or the check byte
        // after. A bare status is a frame of 10 with a length of 4.
        EXPECT_EQ(ki_get_u16_be(f.data() + 3), f.size() - 6);
        EXPECT_EQ(f.back(), ki_calc_lrc(f.data() + 1, static_cast<int>(f.size()) - 2));
        // The answer repeats STX, class and command of its request, even when the class itself is
        // refused.
        EXPECT_TRUE(std::equal(f.begin(), f.begin() + 3, request.begin()));
        a.status = static_cast<int32_t>(ki_get_u32_be(f.data() + 5));
        // Data starts after the five header bytes and the four status bytes, and ends before the
        // check byte.
        a.data.assign(f.begin() + 9, f.end() - 1);
        return a;
    }
    std::vector<std::string> calls(const std::string &name) { return term.call_sequence(name); }
    // The key-write blocks the PED was handed, in order ("CALL HEX").
    std::vector<std::string> blocks() {
        // The log is read from the start at every call, so the result grows through a test and
        // sizes are compared as running totals. With no file yet the vector is empty.
        std::ifstream in(term.path("/sim/ped/blocks.log"));
        std::vector<std::string> v;
        for (std::string l; std::getline(in, l);) v.push_back(l);
        return v;
    }
    simtest::Terminal term;
    kimem::Line line;
    std::vector<Bytes> frames;
    size_t gen_at_answer = 0;
};

TEST_F(Mode2Test, ClassIdentityAndTexts) {
    int rc = 0;
    Reply a = run(frame(0x07, {}, 1), &rc);
    // The class 01 is echoed, the length is 4, FFFFFC09 is -1015, and F7 is the XOR of all bytes
    // from the class on.
    EXPECT_EQ(hex(a.frame), "02010700" "04FFFFFC09F7");
    EXPECT_EQ(rc, -1);
    a = run(frame(0x07, {}));
    EXPECT_EQ(hex(a.frame), "0200070004000000" "0003");
    // An unknown command in the accepted class has the same status as a refused class.
    a = run(frame(0x30, {}));
    EXPECT_EQ(a.status, -1015);

    const Bytes id = {'D', 'E', 'V', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F', 'G'};
    term.ctl("kinja answer RkiGetDevId 1 20");
    term.ctl("kinja out RkiGetDevId 1 " + hex(id));
    term.ctl("kinja answer RkiGetDevId 2 -6");
    a = run(frame(0xFF, {}));
    EXPECT_EQ(a.status, 0);
    // The leading count 0000001B is 27, the bytes that follow it: three up to and including the
    // identity's length 0x14, the 20 identity bytes and four closing bytes. With the count itself
    // that makes the 31 checked next.
    EXPECT_EQ(hex(a.data), "0000001B000014" + hex(id) + "01000101");
    EXPECT_EQ(a.data.size(), 31u);
    EXPECT_NE(calls("RkiGetDevId")[0].find("150"), std::string::npos) << calls("RkiGetDevId")[0];
    a = run(frame(0xFF, {}));
    // The library's second scripted result is passed on as the status, and none of the fixed bytes
    // around the identity are sent.
    EXPECT_EQ(a.status, -6);
    EXPECT_TRUE(a.data.empty());

    // 0x0E's first byte is 0x16 whatever the text; 0x08 gives the length.
    EXPECT_EQ(hex(run(frame(0x0E, {})).data), "1630");
    term.ctl("prop set ro.fac.exsn EX1");
    EXPECT_EQ(hex(run(frame(0x0E, {})).data), "16455831");
    // With the property unset the answer is eight '0' characters, their count in front.
    EXPECT_EQ(hex(run(frame(0x08, {})).data), "08" + hex(Bytes(8, '0')));
    term.ctl("prop set ro.fac.sn SN12345");
    EXPECT_EQ(hex(run(frame(0x08, {})).data), "07" + hex({'S', 'N', '1', '2', '3', '4', '5'}));
    // Read into 32 bytes: at most 31 characters.
    term.ctl("prop set ro.fac.sn " + std::string(40, 'S'));
    EXPECT_EQ(hex(run(frame(0x08, {})).data), "1F" + hex(Bytes(31, 'S')));

    a = run(frame(0x00, {}));
    // The text is padded with zeros to a fixed 16 bytes, 3 characters and 13 zeros.
    EXPECT_EQ(hex(a.data), hex(cat({{'3', '.', '1'}, Bytes(13, 0)})));
    EXPECT_EQ(run(frame(0x03, {})).status, 0);
    EXPECT_EQ(calls("OsPedEraseKeys").size(), 1u);
}

TEST_F(Mode2Test, StatusAndEraseCommands) {
    struct Case {
        int lib;
        // Column lib is what RkiGetStatus returns and status what the tool is told: 0 becomes 2, 2
        // becomes 0, 1 stays, an unexpected 5 turns into -3821 and a negative result passes
        // unchanged.
        int32_t status;
        size_t generated;
    } cases[] = {{0, 2, 1}, {1, 1, 0}, {2, 0, 0}, {5, -3821, 0}, {-7, -7, 0}};
    size_t gen = 0;
    int n = 0;
    for (const auto &c : cases) {
        term.ctl("kinja answer RkiGetStatus " + std::to_string(++n) + " " + std::to_string(c.lib));
        EXPECT_EQ(run(frame(0x13, {})).status, c.status) << c.lib;
        // Still the old total here: the library's status 0 starts a generation, but after the
        // answer has gone out. In the first round the tool sees 0 calls and the check below finds
        // 1.
        EXPECT_EQ(gen_at_answer, gen) << "generation before the answer, status " << c.lib;
        gen += c.generated;
        EXPECT_EQ(calls("RkiGenDevKey").size(), gen) << c.lib;
    }
    // Scripted answers are keyed by the call's number within the test. The loop used up five
    // calls, so these are the sixth and seventh.
    term.ctl("kinja answer RkiGetStatus " + std::to_string(++n) + " 2");
    term.ctl("kinja answer RkiGetStatus " + std::to_string(++n) + " -5");
    Reply a = run(frame(0x12, {}));
    EXPECT_EQ(a.status, 0);
    // Command 0x12 gives the library's value as it is, in four data bytes, where 0x13 translates
    // the same 2 to status 0.
    EXPECT_EQ(hex(a.data), "00000002");
    a = run(frame(0x12, {}));
    EXPECT_EQ(a.status, -5);
    EXPECT_TRUE(a.data.empty());

    struct Erase {
        Bytes data;
        int32_t status;
        // The erased column is a running total. It stays at 1 after the first row, so kind 1, kind
        // 2 and a missing kind byte are shown to erase nothing.
        size_t erased;
    } erases[] = {{{0}, 0, 1}, {{1}, -1015, 1}, {{2}, -1003, 1}, {{}, -1003, 1}};
    for (const auto &e : erases) {
        EXPECT_EQ(run(frame(0x1A, e.data)).status, e.status) << hex(e.data);
        EXPECT_EQ(calls("OsPedEraseKeys").size(), e.erased) << hex(e.data);
    }
}

TEST_F(Mode2Test, AuthenticationLengthsAreCheckedBeforeAnyCall) {
    const Bytes f1 = fill(300, 0x11), f2 = fill(40, 0x22);
    // 0x10: a first length of 4,097, a second field past the frame.
    EXPECT_EQ(run(frame(0x10, cat({field(fill(4097, 1)), field(f2)}))).status, -1003);
    // The length claims 41 bytes while 40 are left in the frame, one past the end.
    EXPECT_EQ(run(frame(0x10, cat({field(f1), u32(41), f2}))).status, -1003);
    EXPECT_EQ(run(frame(0x10, field(f1))).status, -1003);
    EXPECT_TRUE(calls("RkiGetLkiAuthDevData").empty());
    EXPECT_TRUE(calls("RkiGetDevId").empty());

    // A good 0x10: output, identity, six public keys; key 7 does not read.
    term.ctl("kinja out RkiGetLkiAuthDevData 1 " + hex(fill(100, 0xA0)));
    term.ctl("kinja answer RkiGetDevId 1 3");
    term.ctl("kinja out RkiGetDevId 1 494430");
    term.ctl("kinja out RkiReadPuk all " + hex(fill(5, 0xBB)));
    // The third read is the one for key 7, as the order of ids below shows.
    term.ctl("kinja answer RkiReadPuk 3 -3");
    Reply a = run(frame(0x10, cat({field(f1), field(f2)})));
    ASSERT_EQ(a.status, 0);
    Bytes want = cat({field(fill(100, 0xA0)), field({'I', 'D', '0'})});
    // The key that did not read keeps its place as an empty field of four zero bytes, so the tool
    // can still match fields to keys by position.
    for (int k = 0; k < 6; ++k) want = cat({want, field(k == 2 ? Bytes{} : fill(5, 0xBB))});
    EXPECT_EQ(hex(a.data), hex(want));
    const auto lib = calls("RkiGetLkiAuthDevData");
    ASSERT_EQ(lib.size(), 1u);
    EXPECT_NE(lib[0].find("(300:"), std::string::npos) << lib[0];
    EXPECT_NE(lib[0].find(", 40:"), std::string::npos) << lib[0];
    std::string ids;
    // The text "RkiReadPuk(" is 11 characters long, so this cuts out the key id up to the first
    // comma.
    for (const auto &c : calls("RkiReadPuk")) ids += c.substr(11, c.find(',') - 11) + " ";
    EXPECT_EQ(ids, "4 5 7 8 9 20 ");

    // 0x11: pairs as they come; a pair with an empty first field is skipped; a bad third pair
    // leaves the first two written.
    const Bytes pair = cat({field(fill(10, 0x44)), field(fill(4, 0x55))}), skip = cat({u32(0), u32(0)});
    // One write is left from this request: the first pair goes to key 4, the skipped pair to none,
    // and the field of 4,097 bytes is refused.
    EXPECT_EQ(run(frame(0x11, cat({pair, skip, field(fill(4097, 0))}))).status, -1003);
    auto keys = calls("RkiWriteDevAuthKey");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].find("RkiWriteDevAuthKey(4, 10:"), 0u) << keys[0];
    EXPECT_EQ(run(frame(0x11, cat({pair, pair, u32(3), Bytes{1, 2}}))).status, -1003);
    EXPECT_EQ(calls("RkiWriteDevAuthKey").size(), 3u);
    // Three writes have been made so far, so the fifth is the second write of the next request.
    // The skipped pair uses up key 5's place, which puts that write on key 7, and its failure
    // stops the remaining pairs.
    term.ctl("kinja answer RkiWriteDevAuthKey 5 -9");
    EXPECT_EQ(run(frame(0x11, cat({pair, skip, pair, pair, pair, pair}))).status, -9);
    keys = calls("RkiWriteDevAuthKey");
    ASSERT_EQ(keys.size(), 5u);
    EXPECT_EQ(keys[3].find("RkiWriteDevAuthKey(4,"), 0u) << keys[3];
    EXPECT_EQ(keys[4].find("RkiWriteDevAuthKey(7,"), 0u) << keys[4];
    EXPECT_EQ(run(frame(0x11, cat({pair, pair, pair, pair, pair, pair}))).status, 0);
    keys = calls("RkiWriteDevAuthKey");
    // Five earlier writes and six from a full set of pairs. The sixth place belongs to key 20.
    ASSERT_EQ(keys.size(), 11u);
    EXPECT_EQ(keys[10].find("RkiWriteDevAuthKey(20,"), 0u) << keys[10];

    // 0x14: the output's room starts at the first field's length.
    EXPECT_EQ(run(frame(0x14, cat({field(f1), u32(4097)}))).status, -1003);
    EXPECT_TRUE(calls("LkiGetLkiAuthDevData").empty());
    term.ctl("kinja out LkiGetLkiAuthDevData 1 C0C1");
    a = run(frame(0x14, cat({field(f1), field(f2)})));
    EXPECT_EQ(a.status, 0);
    // The two output bytes come back as a field, followed by an empty second field.
    EXPECT_EQ(hex(a.data), hex(cat({field({0xC0, 0xC1}), field({})})));
    EXPECT_NE(calls("LkiGetLkiAuthDevData")[0].find(", 300, out 2"), std::string::npos) << calls("LkiGetLkiAuthDevData")[0];
}

TEST_F(Mode2Test, FieldsPastTheFrameEndAreRefused) {
    const Bytes token = {0xAA, 0xBB, 0xCC};
    struct Case {
        const char *what;
        uint8_t cmd;
        Bytes data;
        int32_t status;
        // The library call to count and its running total after the row. Rows share counters: the
        // first 0x1B and 0x1C rows expect the totals left by the rows before, which shows that a
        // bad field is found before the library is asked.
        const char *call;
        size_t calls;
    } cases[] = {
        {"0x0A good", 0x0A, cat({u32(3), token}), 0, "RkiVerifyDevAuthToken", 1},
        {"0x0A low 8 bits", 0x0A, cat({u32(0x103), token}), 0, "RkiVerifyDevAuthToken", 2},
        {"0x0A token past end", 0x0A, cat({u32(4), token}), -1003, "RkiVerifyDevAuthToken", 2},
        {"0x0A no length", 0x0A, {0, 0, 3}, -1003, "RkiVerifyDevAuthToken", 2},
        {"0x15 good", 0x15, cat({u32(3), token}), 0, "LkiVerifyDevAuthToken", 1},
        {"0x15 token past end", 0x15, cat({u32(200), token}), -1003, "LkiVerifyDevAuthToken", 1},
        {"0x1B second field past end", 0x1B, cat({field(token), u32(9), token}), -1003, "LkiGetLkiAuthDevData", 0},
        {"0x1B no second field", 0x1B, field(token), -1003, "LkiGetLkiAuthDevData", 0},
        {"0x1C field past end", 0x1C, cat({u32(3), token, u32(5), token}), -1003, "LkiVerifyDevAuthToken", 1},
        {"0x1C token past end", 0x1C, cat({u32(8), token}), -1003, "LkiVerifyDevAuthToken", 1},
        {"0x1C good", 0x1C, cat({u32(3), token, field(token)}), 0, "LkiMakeEcdhKey", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(frame(c.cmd, c.data)).status, c.status) << c.what;
        EXPECT_EQ(calls(c.call).size(), c.calls) << c.what;
    }
    // The length 0x103 in the second row was cut to its low byte, so the library was given 3
    // bytes.
    EXPECT_NE(calls("RkiVerifyDevAuthToken")[1].find("(3:"), std::string::npos) << calls("RkiVerifyDevAuthToken")[1];
    // 0x1C: a refused token stops before the agreement.
    term.ctl("kinja answer LkiVerifyDevAuthToken 3 -386");
    EXPECT_EQ(run(frame(0x1C, cat({u32(3), token, field(token)}))).status, -386);
    EXPECT_EQ(calls("LkiMakeEcdhKey").size(), 1u);
}

TEST_F(Mode2Test, InjectionAndAuthenticationSet) {
    // 0x19 hands the whole data over with room for a full answer frame.
    term.ctl("kinja out LkiInjectKey 1 0102");
    Reply a = run(frame(0x19, fill(50, 7)));
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(hex(a.data), "0102");
    EXPECT_NE(calls("LkiInjectKey")[0].find("(50:"), std::string::npos);
    // The room of 10,230 bytes plus the 10 bytes of framing and status makes an answer frame of
    // 10,240.
    EXPECT_NE(calls("LkiInjectKey")[0].find(", 0, 10230, out 2"), std::string::npos) << calls("LkiInjectKey")[0];
    term.ctl("kinja answer LkiInjectKey 2 -386");
    EXPECT_EQ(run(frame(0x19, fill(50, 7))).status, -386);
    term.ctl("kinja out LkiInjectKey 3 " + hex(fill(2000, 0x3C)));
    a = run(frame(0x19, fill(50, 7)));
    EXPECT_EQ(a.status, 0);
    // 2,000 data bytes and the 10 bytes of framing and status.
    EXPECT_EQ(a.frame.size(), 2010u);

    // 0x1B: the three local steps, then the identity; each answered u32-prefixed in that order.
    const Bytes cert = fill(260, 0x31), crl = fill(20, 0x32);
    term.ctl("kinja out LkiGetLkiAuthDevData 1 A1A2");
    term.ctl("kinja out LkiGenMacKey 1 B1B2B3");
    term.ctl("kinja out LkiGenEcdhDevKey 1 C1");
    term.ctl("kinja answer RkiGetDevId 1 2");
    term.ctl("kinja out RkiGetDevId 1 D1D2");
    a = run(frame(0x1B, cat({field(cert), field(crl)})));
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(hex(a.data), hex(cat({field({0xA1, 0xA2}), field({0xB1, 0xB2, 0xB3}), field({0xC1}), field({0xD1, 0xD2})})));
    // The first step gets a room of 512 bytes whatever the 260-byte certificate, while the MAC key
    // step below gets the certificate's own length as its room.
    EXPECT_NE(calls("LkiGetLkiAuthDevData")[0].find(", 512, out 2"), std::string::npos) << calls("LkiGetLkiAuthDevData")[0];
    EXPECT_NE(calls("LkiGenMacKey")[0].find("(260:"), std::string::npos);
    EXPECT_NE(calls("LkiGenMacKey")[0].find(", 260, out 3"), std::string::npos) << calls("LkiGenMacKey")[0];
    // A failed step is the status: the later ones are not called.
    term.ctl("kinja answer LkiGenMacKey 2 -3820");
    a = run(frame(0x1B, cat({field(cert), field(crl)})));
    EXPECT_EQ(a.status, -3820);
    EXPECT_TRUE(a.data.empty());
    // Both totals are still those of the good request before, so neither the third step nor the
    // identity was tried.
    EXPECT_EQ(calls("LkiGenEcdhDevKey").size(), 1u);
    EXPECT_EQ(calls("RkiGetDevId").size(), 1u);
}

// A 0x04 request: type, three index bytes, key, mode, then what follows the mode.
Bytes key_write(uint8_t src_type, Bytes idx, const Bytes &key, uint32_t mode, const Bytes &rest) {
    return frame(0x04, cat({{src_type}, idx, u32(static_cast<uint32_t>(key.size())), key, u32(mode), rest}));
}

TEST_F(Mode2Test, KeyWriteBlocks) {
    const Bytes key = fill(16, 0x5A);
    const Bytes kcv = {3, 0xC1, 0xC2, 0xC3, 0xC4};  // n = 3: n + 2 bytes
    // Mode 3: the check block, then c and c bytes.
    Reply a = run(key_write(2, {1, 4, 5}, key, 3, cat({kcv, {2, 0xE1, 0xE2}})));
    EXPECT_EQ(a.status, 0);
    auto b = blocks();
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(b[0].rfind("OsPedWriteKey ", 0), 0u);
    // The call name and its space take 14 characters; the rest is the block in hex.
    const std::string blk = b[0].substr(14);
    // 184 bytes. The offsets checked below divide it: key room from 13 to 36, mode at 37, check
    // block from 38 to 165, eight bytes from 166, and the last ten from 174, where the DUKPT test
    // finds the KSN.
    ASSERT_EQ(blk.size(), 368u);
    auto at = [&](int off, int n) { return blk.substr(static_cast<size_t>(2 * off), static_cast<size_t>(2 * n)); };
    EXPECT_EQ(at(0, 4), "03020104");  // format, source type and index, destination index
    EXPECT_EQ(at(11, 2), "0510");      // destination type, key length
    EXPECT_EQ(at(13, 16), hex(key));
    EXPECT_EQ(at(37, 1), "03");
    EXPECT_EQ(at(38, 5), hex(kcv));
    EXPECT_EQ(at(166, 2), "E1E2");
    EXPECT_EQ(calls("OsPed").size(), 3u);  // open, write, close

    // The limits in these rows are the rooms of the block: a key of 25 does not fit 24 bytes, a
    // check block of 129 does not fit 128, and c = 9 does not fit 8. The bytes are really in the
    // frame, so these rows fail on size and not on the frame's end.
    struct Case {
        const char *what;
        Bytes req;
        int32_t status;
    } cases[] = {
        {"mode 1: c bytes", key_write(2, {1, 4, 5}, key, 1, {1, 0xE1}), 0},
        {"other mode: nothing after", key_write(2, {1, 4, 5}, key, 0, {}), 0},
        {"K = 24", key_write(2, {1, 4, 5}, fill(24, 1), 0, {}), 0},
        {"K = 25", key_write(2, {1, 4, 5}, fill(25, 1), 0, {}), -1003},
        {"first byte 0x8A", key_write(2, {1, 4, 5}, key, 1, {0x8A}), -3821},
        {"first byte 0x8A, mode 0", key_write(2, {1, 4, 5}, key, 0, {0x8A}), -3821},
        {"c = 9", key_write(2, {1, 4, 5}, key, 2, cat({{9}, fill(9, 0)})), -1003},
        {"check block n + 2 = 129", key_write(2, {1, 4, 5}, key, 3, cat({{127}, fill(128, 0), {0}})), -3821},
        {"check block past end", key_write(2, {1, 4, 5}, key, 3, {4, 1, 2}), -1003},
        {"c bytes past end", key_write(2, {1, 4, 5}, key, 4, {3, 1}), -1003},
        {"mode 1 without c", key_write(2, {1, 4, 5}, key, 1, {}), -1003},
        {"key past end", frame(0x04, cat({{2, 1, 4, 5}, u32(16), fill(8, 0)})), -1003},
        {"no mode", frame(0x04, cat({{2, 1, 4, 5}, u32(16), key})), -1003},
    };
    // The mode 3 request above wrote the first block.
    size_t written = 1;
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.req).status, c.status) << c.what;
        if (c.status == 0) ++written;
        // A refused request must not leave a block behind, so the total moves with accepted rows
        // alone.
        EXPECT_EQ(blocks().size(), written) << c.what;
    }
    EXPECT_EQ(calls("OsPedWriteKey").size(), written);
    term.ctl("korvaped result OsPedWriteKey -3814");
    EXPECT_EQ(run(key_write(2, {1, 4, 5}, key, 0, {})).status, -3814);
}

TEST_F(Mode2Test, DukptInitialKeyBlocks) {
    const Bytes key = fill(16, 0x6B), ksn = {0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0, 0};
    auto req = [&](const Bytes &k, uint32_t mode, const Bytes &rest) {
        // The key length is a single byte here, unlike the four bytes of 0x04, and the ten KSN
        // bytes stand between the key and the mode.
        return frame(0x05, cat({{3, 1, static_cast<uint8_t>(k.size())}, k, ksn, u32(mode), rest}));
    };
    EXPECT_EQ(run(req(key, 1, {4, 1, 2, 3, 4})).status, 0);
    auto b = blocks();
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(b[0].rfind("OsPedWriteTIK ", 0), 0u);
    const std::string blk = b[0].substr(14);
    auto at = [&](int off, int n) { return blk.substr(static_cast<size_t>(2 * off), static_cast<size_t>(2 * n)); };
    EXPECT_EQ(at(0, 4), "03010103");  // source type 1, source index, destination index
    EXPECT_EQ(at(11, 2), "1010");      // destination type 16, key length
    EXPECT_EQ(at(13, 16), hex(key));
    EXPECT_EQ(at(37, 1), "01");
    // The count 4 itself is not in the block; its four bytes start at the same offset as the c
    // bytes of a 0x04 block.
    EXPECT_EQ(at(166, 4), "01020304");
    EXPECT_EQ(at(174, 10), hex(ksn));

    // In mode 2 five bytes after the count are refused with a status of their own, -3824, although
    // the block has room for eight.
    EXPECT_EQ(run(req(key, 2, cat({{5}, fill(5, 0)}))).status, -3824);
    EXPECT_EQ(run(req(key, 1, {0x8A})).status, -3821);
    EXPECT_EQ(run(req(fill(25, 0), 0, {})).status, -1003);
    EXPECT_EQ(run(frame(0x05, cat({{3, 1, 16}, key, fill(9, 0)}))).status, -1003);  // KSN cut
    EXPECT_EQ(run(req(key, 3, cat({{2, 1, 2, 3, 4}, {8}, fill(8, 0)}))).status, 0);
    // Of the six requests two were accepted, so the refusals in between wrote nothing.
    EXPECT_EQ(blocks().size(), 2u);
}

}  // namespace
