// The device-authentication commands and the function tunnel over an in-memory line whose tool
// acknowledges every answer, against libkinja's scripted calls: request -> answer -> the calls
// and their arguments in the call log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keyinj/ki_chunk.h"
#include "keyinj/ki_cmd.h"
#include "keyinj/ki_comm.h"
#include "ki_memline.h"
#include "../src/ki_rki.h"
#include "simtest/terminal.h"
#include "syscore/logger.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

using kimem::Bytes;

namespace {

// Four upper-case hex digits, the form in which lengths and offsets stand in the command texts:
// u16(7) is "0007".
std::string u16(int v) {
    char t[8];
    snprintf(t, sizeof t, "%04X", v);
    return t;
}

// Runs commands as plain text, without line framing, and collects the answers the same way. The
// chunk collection, the mode and the log are process-wide, so each test starts and ends by
// resetting what it could have left behind.
class RkiCmdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        term_root_reload();
        property_client_dtor();
        property_init();
        log_close_all();  // the log of this root
        // Drops a collection left half filled by an earlier test, whose offset would otherwise
        // make the first chunk here look wrong.
        ki_packet_free();
        ki_set_mode(0);
        line.tool = [this](kimem::Line &l, const Bytes &b) {
            if (b.size() > 1) {
                // Takes one framing byte off the front and two off the end, leaving the answer's
                // text. The ACK that follows lets a further frame of the same answer go out.
                answers.emplace_back(b.begin() + 1, b.end() - 2);
                l.arrive({KI_ACK});
            }
        };
        kimem::attach(&line);
    }
    void TearDown() override {
        ki_comm_detach();
        ki_packet_free();
        ki_set_mode(0);
    }
    // Runs one request; its answers ("-" when none).
    std::string run(const std::string &req) {
        // Answers of several frames are joined with "|", so a test that expects one frame fails if
        // a second is sent. The answers stay in the member for tests that look at them one by one.
        answers.clear();
        ki_cmd_process(reinterpret_cast<const uint8_t *>(req.data()), static_cast<int>(req.size()));
        if (answers.empty()) return "-";
        std::string all;
        for (const auto &a : answers) all += (all.empty() ? "" : "|") + a;
        return all;
    }
    std::vector<std::string> calls(const std::string &name) { return term.call_sequence(name); }
    // Whether the service's log shows text within a few seconds.
    bool logged(const std::string &text) {
        // Up to 100 reads of the whole file, 50 ms apart, so about five seconds for a line that is
        // written late. A file that does not exist yet counts as empty.
        for (int i = 0; i < 100; ++i) {
            std::ifstream in(term.path("/sim/log/main.log"));
            std::stringstream s;
            s << in.rdbuf();
            if (s.str().find(text) != std::string::npos) return true;
            usleep(50000);
        }
        return false;
    }
    simtest::Terminal term;
    kimem::Line line;
    std::vector<std::string> answers;
};

TEST_F(RkiCmdTest, IdentityAndExternalSerialNumber) {
    term.ctl("kinja answer RkiGetDevId 1 5");
    term.ctl("kinja out RkiGetDevId 1 4944303031");
    term.ctl("kinja answer RkiGetDevId 2 -5");
    // Status, a length of 9, then one item: tag FF0001, its length 5 and the five identity bytes.
    // The item's four leading bytes count in the 9.
    EXPECT_EQ(run("D0"), "D0" "00000000" "0009" "FF000105" "4944303031");
    // -5 from the library, with a zero length in place of the item.
    EXPECT_EQ(run("D0"), "D0FFFFFFFB0000");
    ASSERT_EQ(calls("RkiGetDevId").size(), 2u);
    EXPECT_NE(calls("RkiGetDevId")[0].find("256"), std::string::npos) << calls("RkiGetDevId")[0];

    // FFFFFE78 is -392, the answer while the property is unset.
    EXPECT_EQ(run("D4"), "D4FFFFFE780000");
    term.ctl("prop set ro.fac.exsn EX1");
    EXPECT_EQ(run("D4"), "D4000000000003455831");
    EXPECT_TRUE(logged("INFO: welcome [rki_cmd_get_extsn]"));
}

TEST_F(RkiCmdTest, TokenCheckTakesOnlyOneTokenItem) {
    term.ctl("kinja answer RkiVerifyDevAuthToken 2 -7");
    // Three tag bytes, a length of 3 and three value bytes: 7 bytes, which is the n the good
    // requests state.
    const std::string token = "FF010303AABBCC";
    struct Case {
        std::string req, answer;
        // A running total. It stays at 2 from the third row on, so a malformed request is refused
        // with -390 (FFFFFE7A) before the library is called.
        int calls;
    } cases[] = {
        {"D2" + u16(7) + token, "D200000000", 1},
        {"D2" + u16(7) + token, "D2FFFFFFF9", 2},               // the call's own result
        {"D2" + u16(7) + "FF010403AABBCC", "D2FFFFFE7A", 2},    // another tag
        {"D2" + u16(8) + token + "00", "D2FFFFFE7A", 2},        // bytes after the item
        {"D2" + u16(7) + token + "0", "D2FFFFFE7A", 2},         // not 6 + 2n characters
        {"D2" + u16(6) + token.substr(0, 12), "D2FFFFFE7A", 2},  // the item runs past n
        {"D2" + u16(257) + std::string(514, '0'), "D2FFFFFE7A", 2},
        {"D200", "D2FFFFFE7A", 2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.req), c.answer) << c.req;
        EXPECT_EQ(calls("RkiVerifyDevAuthToken").size(), static_cast<size_t>(c.calls)) << c.req;
    }
    // The library is handed the three value bytes, without the tag and length around them.
    EXPECT_NE(calls("RkiVerifyDevAuthToken")[0].find("3:"), std::string::npos) << calls("RkiVerifyDevAuthToken")[0];
}

// A chunk text of cmd carrying bytes [offset, offset + n) of data.
std::string chunk(const char *cmd, const std::string &data_hex, int offset, int n, int total = -1) {
    // The total defaults to the size of data_hex. Bytes 3 to 5 of FF010A021122 under E5 give "E5",
    // "0006", "0003", "0003" and "021122".
    const int t = total < 0 ? static_cast<int>(data_hex.size() / 2) : total;
    return cmd + u16(t) + u16(offset) + u16(n) + data_hex.substr(static_cast<size_t>(2 * offset), static_cast<size_t>(2 * n));
}

TEST_F(RkiCmdTest, DeviceAuthenticationKeysWriteFourAndFiveAlways) {
    struct Case {
        // Keys 4 and 5 are written even if the request brings nothing for them; 7, 8 and 9 need
        // their first part. A second part alone, as in the row for key 8, writes no more than 4
        // and 5. An unknown tag or a length form of 0x83 refuses the whole request before any
        // write.
        const char *what;
        std::string tlvs;
        std::vector<std::string> keys;  // key ids in call order
        std::string answer;
    } cases[] = {
        {"none", "", {"4", "5"}, "D300000000"},
        {"key 7 first part only", "FF010B0111", {"4", "5", "7"}, "D300000000"},
        {"key 8 second part only", "FF010E0111", {"4", "5"}, "D300000000"},
        {"all", "FF01100101FF010F0102FF010D0103FF01040104FF01050105FF01060106FF01070107FF010B0108", {"4", "5", "7", "8", "9"},
         "D300000000"},
        {"unknown tag", "FF01080101", {}, "D3FFFFFE7A"},
        {"length 0x83", "FF010483000001", {}, "D3FFFFFE7A"},
    };
    // Calls seen in earlier rows. The call log covers the whole test, so each row cuts off that
    // many to see its own.
    size_t before = 0;
    for (const auto &c : cases) {
        const std::string req = c.tlvs.empty() ? "D3" "0000" "0000" "0000" : chunk("D3", c.tlvs, 0, static_cast<int>(c.tlvs.size() / 2));
        // The empty collection is refused: nothing is written.
        if (c.tlvs.empty()) {
            EXPECT_EQ(run(req), "D3FFFFFE7A") << c.what;
            continue;
        }
        EXPECT_EQ(run(req), c.answer) << c.what;
        auto seq = calls("RkiWriteDevAuthKey");
        seq.erase(seq.begin(), seq.begin() + static_cast<long>(before));
        before += seq.size();
        ASSERT_EQ(seq.size(), c.keys.size()) << c.what;
        for (size_t i = 0; i < seq.size(); ++i) EXPECT_EQ(seq[i].find("RkiWriteDevAuthKey(" + c.keys[i] + ","), 0u) << seq[i];
        // The collection is released after a good request as well as after a refused one.
        EXPECT_EQ(ki_packet_data(nullptr), nullptr) << c.what;
    }
}

TEST_F(RkiCmdTest, DeviceAuthenticationKeysAnswerTheOrOfTheResults) {
    // Missing parts of keys 4 and 5 are passed with zero lengths.
    term.ctl("kinja answer RkiWriteDevAuthKey 1 1");
    term.ctl("kinja answer RkiWriteDevAuthKey 2 4");
    const std::string tlvs = "FF01040101";
    EXPECT_EQ(run(chunk("D3", tlvs, 0, 5)), "D300000005");
    const auto seq = term.calls("RkiWriteDevAuthKey");
    ASSERT_EQ(seq.size(), 2u);
    // Key 4 got the one byte that was sent as its first part and nothing for its second. Key 5,
    // absent from the request, is written with both parts empty.
    EXPECT_NE(seq[0].find("(4, 1:"), std::string::npos) << seq[0];
    EXPECT_NE(seq[0].find(", -)"), std::string::npos) << seq[0];
    EXPECT_NE(seq[1].find("(5, -, -)"), std::string::npos) << seq[1];
}

TEST_F(RkiCmdTest, ChunksAreCollectedAndARefusedOneDropsTheCollection) {
    std::string tlvs;
    for (int i = 0; i < 6; ++i) tlvs += "FF010482012C" + std::string(600, i % 2 ? 'A' : '5');  // 6 x 303 bytes
    const int total = static_cast<int>(tlvs.size() / 2);
    // The data must need more than one chunk of 1,024 bytes for the steps below to mean anything.
    ASSERT_GT(total, 1024);
    EXPECT_EQ(run(chunk("D3", tlvs, 0, 1024)), "-");
    // 1,024 bytes are in, so the next offset has to be 1024. At 1000 the chunk is refused and the
    // bytes gathered so far are lost, and the test has to start again from 0.
    EXPECT_EQ(run(chunk("D3", tlvs, 1000, 10)), "D3FFFFFE7A");  // wrong offset
    EXPECT_EQ(ki_packet_data(nullptr), nullptr);
    // A chunk of the wrong length is answered but leaves the collection as it is.
    EXPECT_EQ(run(chunk("D3", tlvs, 0, 1024)), "-");
    // One character too many for the stated 2 bytes. The check on the length comes before the
    // collection is touched, which is why the last chunk can still go on from 1024.
    EXPECT_EQ(run(chunk("D3", tlvs, 1024, 2) + "0"), "D3FFFFFE7A");
    EXPECT_NE(ki_packet_data(nullptr), nullptr);
    EXPECT_EQ(calls("RkiWriteDevAuthKey").size(), 0u);
    EXPECT_EQ(run(chunk("D3", tlvs, 1024, total - 1024)), "D300000000");
    const auto seq = term.calls("RkiWriteDevAuthKey");
    ASSERT_EQ(seq.size(), 2u);
    // All six items carry the same tag, and the later one replaces the earlier.
    EXPECT_NE(seq[0].find("300:"), std::string::npos) << seq[0];  // the last FF0104 item
}

TEST_F(RkiCmdTest, DeviceAuthenticationDataInChunksBothWays) {
    // 1,500 bytes: the host's signed key (1,400 bytes) and a CRL (90 bytes).
    const std::string tlvs = "FF0101820578" + std::string(2800, 'C') + "FF01025A" + std::string(180, 'D');
    ASSERT_EQ(tlvs.size(), 3000u);
    const std::string auth(2200, 'B');  // 1,100 bytes from the PED
    term.ctl("kinja answer RkiGetDevId 1 3");
    term.ctl("kinja out RkiGetDevId 1 494430");
    term.ctl("kinja out LkiGetDevAuthData 1 " + auth);
    term.ctl("kinja out RkiReadPukTmp all AA");
    term.ctl("kinja answer RkiReadPukTmp 2 -3");  // key 5 does not read: its item is left out
    EXPECT_EQ(run(chunk("D1", tlvs, 0, 1024)), "-");
    // Nothing is asked of the library until the last chunk is in.
    EXPECT_TRUE(calls("RkiGetDevId").empty());
    run(chunk("D1", tlvs, 1024, 476));
    // Identity, authentication data, then keys 4, 7, 8 and 9: 1,133 bytes in two frames.
    const std::string expect = "FF000103494430" "FF000282044C" + auth + "FF000301AA" "FF000A01AA" "FF000B01AA" "FF000C01AA";
    ASSERT_EQ(answers.size(), 2u);
    // Every frame repeats command, status and total, then gives its own offset and count, 22
    // characters in all. The first carries 0x400 bytes from 0, the second the remaining 0x6D from
    // 0x400.
    EXPECT_EQ(answers[0].substr(0, 22), "D1" "00000000" "046D" "0000" "0400");
    EXPECT_EQ(answers[1].substr(0, 22), "D1" "00000000" "046D" "0400" "006D");
    EXPECT_EQ(answers[0].substr(22) + answers[1].substr(22), expect);
    const auto lki = term.calls("LkiGetDevAuthData");
    ASSERT_EQ(lki.size(), 1u);
    EXPECT_NE(lki[0].find("(1400:"), std::string::npos) << lki[0];
    EXPECT_NE(lki[0].find(", 90:"), std::string::npos) << lki[0];
    // The library was offered a room of 2,048 bytes and filled 1,100.
    EXPECT_NE(lki[0].find(", 2048, out 1100)"), std::string::npos) << lki[0];
    std::string ids;
    // The key id is the one digit after the 14 characters of "RkiReadPukTmp(".
    for (const auto &c : calls("RkiReadPukTmp")) ids += c.substr(14, 1);
    EXPECT_EQ(ids, "45789");
    EXPECT_EQ(ki_packet_data(nullptr), nullptr);

    // Refusals: a wrong offset drops the collection; an unknown tag and a failing PED call give
    // their status in one frame.
    EXPECT_EQ(run(chunk("D1", tlvs, 0, 1024)), "-");
    // A refusal keeps the shape of a data answer: status, then total, offset and count all zero.
    EXPECT_EQ(run(chunk("D1", tlvs, 1000, 500)), "D1FFFFFE7A000000000000");
    EXPECT_EQ(ki_packet_data(nullptr), nullptr);
    EXPECT_EQ(run(chunk("D1", "FF01030100", 0, 5)), "D1FFFFFE7A000000000000");
    term.ctl("kinja answer LkiGetDevAuthData 2 -7");
    EXPECT_EQ(run(chunk("D1", "FF01010100", 0, 5)), "D1FFFFFFF9000000000000");
}

TEST_F(RkiCmdTest, KeyGenerationRunsOnceAtATime) {
    // The delay holds the first generation open while the next commands arrive. Without it the
    // thread could be done before they are sent.
    term.ctl("kinja delay RkiGenDevKey 1 3000");
    term.ctl("kinja answer RkiDevKeyState all 2");
    EXPECT_EQ(run("D6"), "D600000000");
    // FFFFFE77 is -393, busy. A state request gets the same status, with a zero state byte after
    // it.
    EXPECT_EQ(run("D6"), "D6FFFFFE77");
    EXPECT_EQ(run("D5"), "D5FFFFFE7700");
    // At most 15 seconds, in steps of 10 ms; the assertion after it tells a finished thread from a
    // timeout.
    for (int i = 0; i < 1500 && ki_keygen_busy; ++i) usleep(10000);
    ASSERT_FALSE(ki_keygen_busy);
    EXPECT_EQ(run("D5"), "D50000000002");
    EXPECT_EQ(calls("RkiGenDevKey").size(), 1u);
    // The D5 sent during the generation was refused without asking the library, so the good one is
    // its first call.
    EXPECT_EQ(calls("RkiDevKeyState").size(), 1u);
    term.ctl("kinja answer RkiDevKeyState 2 -12");
    // -12 from the library; the state byte is sent as zero although the script still answers.
    EXPECT_EQ(run("D5"), "D5FFFFFFF400");
}

TEST_F(RkiCmdTest, EraseKinds) {
    term.ctl("korvaped mode script");
    struct Case {
        const char *req, *answer;
        // The exact calls in order. Kind 00 opens, erases and closes the PED, kind 01 is one
        // libkinja call, and the refused rows must leave the list empty.
        std::vector<std::string> calls;
    } cases[] = {
        {"D7000100", "D700000000", {"OsPedOpen", "OsPedEraseKeys", "OsPedClose"}},
        {"D7000101", "D700000000", {"RkiEraseSymmetricKeys"}},
        {"D7000200", "D7FFFFFE7A", {}},
        {"D7000102", "D7FFFFFE7A", {}},
        {"D700010", "D7FFFFFE7A", {}},
        {"D70001000", "D7FFFFFE7A", {}},
    };
    size_t before = 0;
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.req), c.answer) << c.req;
        std::vector<std::string> seq;
        // Both libraries share one call log. Picking the two prefixes out of the full sequence
        // keeps their relative order, which separate lookups by name would lose.
        for (const auto &l : term.call_sequence()) {
            if (l.rfind("OsPed", 0) == 0 || l.rfind("RkiErase", 0) == 0) seq.push_back(l.substr(0, l.find('(')));
        }
        seq.erase(seq.begin(), seq.begin() + static_cast<long>(before));
        before += seq.size();
        EXPECT_EQ(seq, c.calls) << c.req;
    }
}

TEST_F(RkiCmdTest, LocalAuthenticationTokenAndData) {
    term.ctl("kinja answer LkiVerifyDevAuthToken 2 -9");
    EXPECT_EQ(run("E0" + u16(7) + "FF010303AABBCC"), "E000000000");
    EXPECT_EQ(run("E0" + u16(7) + "FF010303AABBCC"), "E0FFFFFFF7");
    EXPECT_TRUE(logged("ERR: lki_cmd_auth_token [LkiVerifyDevAuthToken] ret=-9"));
    EXPECT_EQ(run("E0" + u16(7) + "FF010403AABBCC"), "E0FFFFFE7A");
    EXPECT_EQ(run("E0" + u16(7) + "FF010304AABBCC"), "E0FFFFFE7A");  // the item runs past the data
    EXPECT_EQ(run("E0" "00"), "E0FFFFFE7A");
    EXPECT_EQ(calls("LkiVerifyDevAuthToken").size(), 2u);

    // 0xE1 and 0xE6: identity and the transport-key token of their own call.
    term.ctl("kinja answer RkiGetDevId all 2");
    term.ctl("kinja out RkiGetDevId all 4944");
    term.ctl("kinja out LkiGetCertTk all 0102");
    term.ctl("kinja out RkiGetAuthTk all 0304");
    const std::string tlvs = "FF010102AABB" "FF010201CC";
    // The cut falls after the first item's tag and length, so its value comes with the next chunk.
    // Items are therefore read from the joined data, not chunk by chunk.
    EXPECT_EQ(run(chunk("E1", tlvs, 0, 4)), "-");
    // 000C is 12: six bytes of identity item and six of token item. The answer fits one frame, so
    // total and count are equal.
    EXPECT_EQ(run(chunk("E1", tlvs, 4, 7)), "E1" "00000000" "000C" "0000" "000C" "FF0001024944" "FF00020201" "02");
    EXPECT_EQ(run(chunk("E6", tlvs, 0, 11)), "E6" "00000000" "000C" "0000" "000C" "FF0001024944" "FF00020203" "04");
    EXPECT_NE(term.calls("LkiGetCertTk").at(0).find("(2:"), std::string::npos);
    // A wrong second offset drops the collection.
    EXPECT_EQ(run(chunk("E1", tlvs, 0, 4)), "-");
    EXPECT_EQ(run(chunk("E1", tlvs, 5, 6)), "E1FFFFFE7A000000000000");
    // This chunk would have fitted the collection before. It is refused now because the wrong
    // offset emptied it and a new one has to begin at 0.
    EXPECT_EQ(run(chunk("E1", tlvs, 4, 7)), "E1FFFFFE7A000000000000");
    EXPECT_EQ(run(chunk("E6", "FF01050100", 0, 5)), "E6FFFFFE7A000000000000");
    EXPECT_TRUE(logged("ERR: rki_get_auth_data cert not match"));
    // The refused requests did not reach either library call.
    EXPECT_EQ(calls("LkiGetCertTk").size(), 1u);
    EXPECT_EQ(calls("RkiGetAuthTk").size(), 1u);
}

TEST_F(RkiCmdTest, EncipheredKeyInjection) {
    term.ctl("kinja out RkiInjectEncryKey all 0A0B0C");
    EXPECT_EQ(run(chunk("E5", "FF01010100", 0, 5)), "E5FFFFFE7A000000000000");
    EXPECT_TRUE(logged("ERR: rki_inject_encrykey TAG_W_LKI_KEY_INJECT not match"));
    EXPECT_EQ(run(chunk("E5", "FF010A0311", 0, 5)), "E5FFFFFE7A000000000000");  // the key runs past the data
    EXPECT_EQ(run(chunk("E5", "FF010A021122", 0, 6)), "E5" "00000000" "0007" "0000" "0007" "FF0009030A0B0C");
    const auto seq = term.calls("RkiInjectEncryKey");
    // The wrong tag and the overlong key were refused before the call; the one good request was
    // offered a room of 2,048 bytes.
    ASSERT_EQ(seq.size(), 1u);
    EXPECT_NE(seq[0].find(", 0, 2048, out 3)"), std::string::npos) << seq[0];
    // A refused chunk is not answered.
    EXPECT_EQ(run(chunk("E5", "FF010A021122", 0, 2)), "-");
    // Two bytes are in, so offset 3 is wrong. Unlike D1, D3 and E1, this command stays silent, and
    // the log line is the visible sign.
    EXPECT_EQ(run(chunk("E5", "FF010A021122", 3, 3)), "-");
    EXPECT_TRUE(logged("ERR: rki_cmd_inject_encrykey recv_len=3"));
}

// A certificate list of (type, index) pairs as the tool sends it: "E2"/"E3" + 4-digit n + hex.
std::string cert_list(const char *cmd, const std::vector<std::pair<int, int>> &pairs) {
    char t[16];
    // The count is written as two hex digits, high half first. Two pairs give 5 + 2 x 10 = 25
    // bytes, so n is "0019".
    std::string h = "FF000501" + std::string(1, "0123456789ABCDEF"[pairs.size() >> 4]) +
                    std::string(1, "0123456789ABCDEF"[pairs.size() & 15]);
    for (const auto &p : pairs) {
        snprintf(t, sizeof t, "%02X", p.first);
        h += "FF000601" + std::string(t);
        snprintf(t, sizeof t, "%02X", p.second);
        h += "FF000701" + std::string(t);
    }
    return cmd + u16(static_cast<int>(h.size() / 2)) + h;
}

// Waits up to ten seconds for the generation thread and returns false if it is still running, so
// callers can assert on it.
bool wait_idle() {
    for (int i = 0; i < 1000 && ki_keygen_busy; ++i) usleep(10000);
    return !ki_keygen_busy;
}

TEST_F(RkiCmdTest, KeyPairsThenCertificates) {
    // Keeps the first list's generation running through the three refusals that follow.
    term.ctl("kinja delay LkiGenCertKey all 2000");
    term.ctl("kinja out RKIGetLkiCertKey 1 C1C1");
    term.ctl("kinja out RKIGetLkiCertKey 2 C2");
    const auto pairs = std::vector<std::pair<int, int>>{{1, 2}, {3, 4}};
    EXPECT_EQ(run(cert_list("E2", pairs)), "E200000000");
    // One busy flag serves both kinds of generation: certificates, a device key and another list
    // are all refused with -393 until the thread ends.
    EXPECT_EQ(run(cert_list("E3", pairs)), "E3FFFFFE77000000000000");
    EXPECT_EQ(run("D6"), "D6FFFFFE77");
    EXPECT_EQ(run(cert_list("E2", pairs)), "E2FFFFFE77");
    ASSERT_TRUE(wait_idle());
    const auto gen = calls("LkiGenCertKey");
    // Two calls for two pairs, in the order of the list; the second E2, refused as busy, added
    // none.
    ASSERT_EQ(gen.size(), 2u);
    EXPECT_EQ(gen[0].substr(0, 19), "LkiGenCertKey(1, 2)");
    EXPECT_EQ(gen[1].substr(0, 19), "LkiGenCertKey(3, 4)");
    // Per pair a type item, an index item and the certificate item: 5 for the count, 16 for the
    // first pair and 15 for the second make 36, or 0x24.
    EXPECT_EQ(run(cert_list("E3", pairs)), "E3" "00000000" "0024" "0000" "0024"
                                           "FF000501" "02" "FF00060101" "FF00070102" "FF000802C1C1"
                                           "FF00060103" "FF00070104" "FF000801C2");
    // Refusals: a list starting with a type item; a certificate answer past 4,096 bytes.
    EXPECT_EQ(run("E3" "0005" "FF00060101"), "E3FFFFFE79000000000000");
    term.ctl("kinja out RKIGetLkiCertKey all " + std::string(2 * 1400, 'A'));
    // Three certificates of 1,400 bytes are 4,200 before any tags, past the limit. The answer is
    // -391 with no data, not a shortened list.
    EXPECT_EQ(run(cert_list("E3", {{1, 2}, {3, 4}, {5, 6}})), "E3FFFFFE79000000000000");
    EXPECT_TRUE(logged("ERR: lki_get_cert total_len="));
    // The count item says one byte follows but the data ends there.
    EXPECT_EQ(run("E2" "0004" "FF000501"), "E2FFFFFE7A");
}

// The flag is set before the thread starts and cleared when it ends, whichever runs first.
TEST_F(RkiCmdTest, KeyGenerationFlagClearsEveryRound) {
    const auto pairs = std::vector<std::pair<int, int>>{{1, 2}, {3, 4}};
    const std::string e2 = cert_list("E2", pairs), e3 = cert_list("E3", pairs);
    term.ctl("kinja out RKIGetLkiCertKey all C1");
    // Under user-mode emulation a third of the rounds, which still interleaves the two threads.
    const int kRounds = simtest::emulated() ? 300 : 1000;
    int busy = 0;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(run(e2), "E200000000") << round;
        ASSERT_TRUE(wait_idle()) << round;
        // The E3 right after the wait must find the flag clear and the key data readable. Misses
        // are counted and not asserted at once, so a failure shows how many rounds went wrong.
        if (run(e3).substr(0, 10) != "E300000000") ++busy;
    }
    EXPECT_EQ(busy, 0);
    // Two pairs a round, so no accepted list was dropped or run twice.
    EXPECT_EQ(calls("LkiGenCertKey").size(), 2u * kRounds);
}

TEST_F(RkiCmdTest, CertifiedKeysWalkWithinTheData) {
    // Type 5, index 6 and a two-byte public key, 16 bytes, without the count item in front or a
    // private key behind.
    const std::string one = "FF000601" "05" "FF000701" "06" "FF010802" "AABB";
    struct Case {
        const char *what;
        std::string tlvs, answer;
        // Arguments expected in this row's library calls. Certificates are written as the walk
        // reaches them, so when the second is cut or missing the first has already been written
        // and stays so.
        std::vector<std::string> writes;
    } cases[] = {
        {"one without private key", "FF00050101" + one, "E400000000", {"(5, 6, 2:"}},
        {"with private key", "FF00050101" + one + "FF010901CC", "E400000000", {"(5, 6, 2:"}},
        {"count length 2", "FF0005020101" + one, "E4FFFFFE78", {}},
        {"no count", one, "E4FFFFFE77", {}},
        {"type tag", "FF00050101" "FF000701" "05", "E4FFFFFE75", {}},
        {"index missing", "FF00050101" "FF000601" "05", "E4FFFFFE73", {}},
        {"public key past the end", "FF00050101" "FF000601" "05" "FF000701" "06" "FF010805" "AABB", "E4FFFFFE72", {}},
        {"private key past the end", "FF00050101" + one + "FF010905CC", "E4FFFFFE70", {}},
        {"second certificate cut", "FF00050102" + one + "FF0006", "E4FFFFFE76", {"(5, 6, 2:"}},
        {"second certificate missing", "FF00050102" + one, "E4FFFFFE75", {"(5, 6, 2:"}},
    };
    size_t before = 0;
    for (const auto &c : cases) {
        const int n = static_cast<int>(c.tlvs.size() / 2);
        EXPECT_EQ(run(chunk("E4", c.tlvs, 0, n)), c.answer) << c.what;
        auto seq = calls("RkiWriteLkiCertKey");
        seq.erase(seq.begin(), seq.begin() + static_cast<long>(before));
        before += seq.size();
        ASSERT_EQ(seq.size(), c.writes.size()) << c.what;
        for (size_t i = 0; i < seq.size(); ++i) EXPECT_NE(seq[i].find(c.writes[i]), std::string::npos) << seq[i];
    }
    const auto all = calls("RkiWriteLkiCertKey");
    EXPECT_NE(all.at(0).find(", -)"), std::string::npos) << all[0];  // no private key
    // A refused chunk: -401; a chunk of the wrong length: -391.
    const std::string tlvs = "FF00050101" + one;
    EXPECT_EQ(run(chunk("E4", tlvs, 0, 3)), "-");
    // Three bytes are in, so offset 4 is refused.
    EXPECT_EQ(run(chunk("E4", tlvs, 4, 3)), "E4FFFFFE6F");
    EXPECT_EQ(run(chunk("E4", tlvs, 0, 3) + "0"), "E4FFFFFE79");
}

class TunnelTest : public RkiCmdTest {
  protected:
    void SetUp() override {
        // The base sets mode 0, so it has to run before mode 1 is chosen. Its TearDown puts the
        // mode back.
        RkiCmdTest::SetUp();
        ki_set_mode(1);
    }
};

TEST_F(TunnelTest, FunctionsAndTheirChecks) {
    term.ctl("kinja answer RkiGetDevId 1 3");
    term.ctl("kinja out RkiGetDevId 1 494430");
    term.ctl("kinja out RkiReadPuk 1 AABBCC");
    term.ctl("kinja answer RkiReadInfo 1 2");
    term.ctl("kinja out RkiReadInfo 1 0102");
    term.ctl("kinja answer RkiGenDevAuthData 1 -12");
    term.ctl("kinja out RkiGetDevAuthData 1 0A0B");
    struct Case {
        const char *what;
        // A request is DF, the function id in two hex digits and its arguments. Malformed ones get
        // no answer at all, so the log text is what tells which check refused them. In the id 6
        // row the lengths need 1 + 2 + 2 + 2 + 2 = 9 bytes and 8 came.
        std::string req, answer, log;
    } cases[] = {
        {"id 2", "DF02", "DF0200000003494430", ""},
        {"id 5", "DF0501", "DF0500000000" "0003AABBCC", ""},
        {"id 16", "DF1007", "DF10000000020102", ""},
        {"id 10 result", "DF0A0102", "DF0AFFFFFFF4", ""},
        {"id 11", "DF0B02" "0002" "1122" "0010", "DF0B00000000" "00020A0B", ""},
        {"id 6", "DF0601" "0002" "AABB" "0001" "CC", "DF0600000000", ""},
        {"id 6 length", "DF0601" "0002" "AABB" "0002" "CC", "-", "ERR: rki_func_write_puk len=8, usKeyLen=2, usCrlLen=2"},
        {"id 2 with data", "DF0200", "-", "ERR: rki_func_get_devid len = 1"},
        {"id 9", "DF09", "-", "ERR: rki_cmd_function func_type = 9"},
        {"id 13", "DF0D02AABB", "DF0D00000000", ""},
        {"id 13 length", "DF0D03AABB", "-", "ERR: rki_func_verify_dev_auth_token len=3, ucDevATLen=3"},
        {"id 20", "DF14" "0002" "AABB" "01", "DF1400000000", ""},
        {"id 33 length", "DF21" "0005" "AABB", "-", "ERR: rki_func_unbind_with_keylist len=4, usKeyListLen=5"},
        {"over 4,096 characters", "DF0D" + std::string(4094, '0'), "-", "ERR: rki_cmd_function len = 4098"},
        {"not hex", "DF0DZZ", "-", "ERR: rki_cmd_function len = 6"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.req), c.answer) << c.what;
        // Rows without a log text expect an answer and skip the wait in logged().
        if (!c.log.empty()) {
            EXPECT_TRUE(logged(c.log)) << c.what;
        }
    }
    term.ctl("kinja answer RkiGetLastKeyInfo 1 4");
    term.ctl("kinja out RkiGetLastKeyInfo 1 01020304");
    // The library's positive result is the number of bytes and stands where other functions have
    // their status, so no separate length precedes the data.
    EXPECT_EQ(run("DF25" "0010"), "DF2500000004" "01020304");
    // 1388 is 5,000, cut to the 2,048 checked below. This second call has no scripted output, so
    // the answer ends after the zero result.
    EXPECT_EQ(run("DF25" "1388"), "DF2500000000");
    ASSERT_EQ(term.calls("RkiGetLastKeyInfo").size(), 2u);
    EXPECT_NE(term.calls("RkiGetLastKeyInfo")[1].find("(2048, out"), std::string::npos) << term.calls("RkiGetLastKeyInfo")[1];
    // The capacity from the request is cut to 2,048 bytes.
    term.ctl("kinja out RkiGetDevAuthData 2 CC");
    EXPECT_EQ(run("DF0B02" "0001" "11" "1388"), "DF0B00000000" "0001CC");
    const auto seq = term.calls("RkiGetDevAuthData");
    ASSERT_EQ(seq.size(), 2u);
    EXPECT_NE(seq[1].find(", 2048, out"), std::string::npos) << seq[1];
}

TEST_F(TunnelTest, CsrTextsAndOutputBounds) {
    // Builds function 0x27: key id 3, two texts of c and d bytes with a one-byte length each, a
    // fixed number and the same room for both outputs.
    auto csr = [](int c, int d, uint32_t cap) {
        char caps[32];
        snprintf(caps, sizeof caps, "00000001%08X%08X", cap, cap);
        std::string s = "DF27" "03";
        s += u16(c).substr(2) + std::string(static_cast<size_t>(2 * c), '4');
        s += u16(d).substr(2) + std::string(static_cast<size_t>(2 * d), '4');
        return s + caps;
    };
    term.ctl("kinja out RkiGenDevCsr 1 A1A2");
    // The second output keeps the length it was given (the library writes none).
    EXPECT_EQ(run(csr(2, 1, 8)), "DF2700000000" "00000002A1A2" "00000008" + std::string(16, '0'));
    const auto seq = term.calls("RkiGenDevCsr");
    ASSERT_EQ(seq.size(), 1u);
    EXPECT_NE(seq[0].find("(3, 2:"), std::string::npos) << seq[0];
    EXPECT_NE(seq[0].find(", 1, 8, 8, out 2)"), std::string::npos) << seq[0];
    // Capacities cut to 1,024; two full outputs do not fit one answer: -391.
    EXPECT_EQ(run(csr(127, 1, 4096)), "DF27FFFFFE79");
    EXPECT_NE(term.calls("RkiGenDevCsr").back().find("(3, 127:"), std::string::npos);
    EXPECT_NE(term.calls("RkiGenDevCsr").back().find(", 1024, 1024,"), std::string::npos) << term.calls("RkiGenDevCsr").back();
    // 127 bytes is the longest first text accepted. With 128 the request is dropped without an
    // answer, and the count below shows the library was not called.
    EXPECT_EQ(run(csr(128, 1, 8)), "-");
    EXPECT_EQ(term.calls("RkiGenDevCsr").size(), 2u);
    // An output whose answer would not fit one frame: -391 and no data.
    term.ctl("kinja out RkiReadPuk 1 " + std::string(2 * 1600, 'A'));
    EXPECT_EQ(run("DF0501"), "DF05FFFFFE79");
}

TEST_F(TunnelTest, OnlyInModeOne) {
    // In mode 0 the tunnel command is ignored: no answer and no library call.
    ki_set_mode(0);
    EXPECT_EQ(run("DF02"), "-");
    EXPECT_TRUE(calls("RkiGetDevId").empty());
}

}  // namespace
