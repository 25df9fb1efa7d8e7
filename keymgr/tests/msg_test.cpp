// The server messages: TLV items, request bodies and frames, reply parsing, and the exchange with
// its network and byte-wise receivers over a scripted link (reads per attempt, on the simulated
// clock). CRCs are checked against zlib's.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "keymgr/kmsmsg.h"
#include "keymgr/pedrki.h"
#include "simtest/terminal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drops every character that is not a hex digit, so the spaces in the test data only group bytes:
// "FFA40D 05" gives FF A4 0D 05. The digits are then taken in pairs, and an odd last digit is
// ignored.
Bytes unhex(const std::string &s) {
    Bytes out;
    std::string d;
    for (char c : s)
        if (isxdigit(static_cast<unsigned char>(c))) d += c;
    for (size_t i = 0; i + 1 < d.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(d.substr(i, 2), nullptr, 16)));
    return out;
}
std::string hex(const uint8_t *p, size_t n) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// One TLV item with the shortest length form.
Bytes item(const std::string &tag, const Bytes &v) {
    // The one-byte length form runs up to 128 here, not 127: 128 is written as 80, 129 as 81 81
    // and 256 as 82 01 00. The two-byte form holds at most 65,535, so a longer value would lose
    // its upper length bits.
    Bytes out = unhex(tag);
    size_t n = v.size();
    if (n <= 128) out.push_back(static_cast<uint8_t>(n));
    else if (n <= 255) out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    else out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    out.insert(out.end(), v.begin(), v.end());
    return out;
}
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
// The 15 bytes a reply starts with (type and sequence items).
const Bytes kHead = unhex("FF9000 04 00005406 FF9003 03 000001");
// A frame with zlib's CRC.
Bytes frame(int code, const Bytes &body) {
    // Layout: 02, the code, the body length with the high byte first, the body, then four CRC
    // bytes. The length counts the body alone.
    Bytes f = {0x02, static_cast<uint8_t>(code), static_cast<uint8_t>(body.size() >> 8),
               static_cast<uint8_t>(body.size())};
    f.insert(f.end(), body.begin(), body.end());
    // The CRC starts at the code byte, so the leading 02 is not covered. It is computed
    // independently of the library, which is what gives the comparisons their worth.
    uLong c = crc32(0L, f.data() + 1, static_cast<uInt>(f.size() - 1));
    for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(c >> s));
    return f;
}

// Runs each length through the builder and back through the decoder. The cases sit on both sides
// of every change of form: 128 to 129, and 255 to 256.
TEST(KmsTlv, LengthFormsBothWays) {
    struct Case {
        uint16_t length;
        std::string head;
    } cases[] = {{1, "FF A4 0D 01"}, {127, "FF A4 0D 7F"}, {128, "FF A4 0D 80"},
                 {129, "FF A4 0D 81 81"}, {255, "FF A4 0D 81 FF"}, {256, "FF A4 0D 82 01 00"},
                 {2048, "FF A4 0D 82 08 00"}};
    const uint8_t tag[3] = {0xFF, 0xA4, 0x0D};
    for (const auto &c : cases) {
        // Six spare bytes are the most an item adds: three for the tag and up to three for the
        // length. The 0xEE fill makes a last value byte that was never written show up as
        // something other than 0x5A.
        Bytes value(c.length, 0x5A), out(c.length + 6, 0xEE);
        int n = KMSConstructTLVData(out.data(), tag, c.length, value.data());
        Bytes head = unhex(c.head);
        EXPECT_EQ(n, static_cast<int>(head.size() + c.length)) << c.length;
        EXPECT_EQ(hex(out.data(), head.size()), c.head) << c.length;
        EXPECT_EQ(out[n - 1], 0x5A);
        uint16_t back = 0;
        // The decoder starts after the tag and returns how many bytes the length field took, so
        // 2048 (82 08 00) gives 3.
        EXPECT_EQ(KMSTLVGetLen(out.data() + 3, n - 3, &back), static_cast<int>(head.size() - 3));
        EXPECT_EQ(back, c.length);
    }
    uint8_t out[8];
    EXPECT_EQ(KMSConstructTLVData(out, tag, 0, out), -1);
    EXPECT_EQ(KMSConstructTLVData(out, tag, 4, nullptr), -1);

    // A result of 0 means no usable length: nothing available, an unsupported form (83, FF), or a
    // form whose bytes are cut short. "82 01" fails because that form needs three bytes and two
    // are available. In these cases the length must still read 0.
    struct Dec {
        std::string bytes;
        int available, result;
        uint16_t length;
    } decs[] = {{"80", 1, 1, 128}, {"83 00 00 00", 4, 0, 0}, {"FF", 1, 0, 0},
                {"82 01", 2, 0, 0}, {"81", 1, 0, 0}, {"81 90", 2, 2, 0x90},
                {"82 01 00", 3, 3, 256}, {"05", 0, 0, 0}};
    for (const auto &d : decs) {
        Bytes b = unhex(d.bytes);
        uint16_t len = 0;
        EXPECT_EQ(KMSTLVGetLen(b.data(), d.available, &len), d.result) << d.bytes;
        EXPECT_EQ(len, d.length) << d.bytes;
    }
}

// ---- a scripted link: per attempt (counted by the reset callback) a list of reads ----

struct Read {
    // Used as the return value of the read, so a negative number here plays a receive error.
    int result;       // returned when data is empty
    Bytes data;       // delivered (up to the capacity) when not empty
    int step_ms = 0;  // simulated time that passes during the read
};
struct Link {
    std::vector<std::vector<Read>> attempts;
    std::vector<int> send_results;  // per send; 0 when the list is short
    // Starts at -1 because the reset callback adds one before the first attempt. A receive without
    // a reset before it fails in at() and does not pick up some other attempt's data.
    int attempt = -1;
    size_t next = 0;
    std::vector<Bytes> sent;
    int max_end = 0;  // furthest byte of the send area a read was allowed to write
    simtest::Terminal *term = nullptr;
    std::vector<Bytes> byte_stream;  // byte-wise receive: bytes per attempt
};
// The link callbacks are plain functions without a context argument, so they find the running
// test's script through this pointer. SetUp must set it before any exchange.
Link *g_link;

// Moves to the next attempt and rewinds its reads. The library calls it, so the scripted attempts
// advance only as the library itself starts over.
int l_reset(int) {
    g_link->attempt++;
    g_link->next = 0;
    return 0;
}
// Records the frame before choosing the result, so failed sends are counted too. Results go by
// send number: with the list {-1, 5, 7} the third send returns 7 and a fourth would return 0.
int l_send(int, const unsigned char *d, int n) {
    g_link->sent.emplace_back(d, d + n);
    size_t i = g_link->sent.size() - 1;
    return i < g_link->send_results.size() ? g_link->send_results[i] : 0;
}
int l_recv(int, unsigned char *buf, int cap, int) {
    Link &l = *g_link;
    // The offset is taken from the start of the send area, since the network receive puts the
    // incoming frame there. Buffer position plus capacity shows how far the library allowed a read
    // to write, even when fewer bytes arrive.
    int end = static_cast<int>(buf - p_gbKmsVars.send_area) + cap;
    if (end > l.max_end) l.max_end = end;
    auto &reads = l.attempts.at(static_cast<size_t>(l.attempt));
    // An attempt whose script has run out answers -1, an ordinary receive error, so the library
    // goes on and does not hang.
    if (l.next >= reads.size()) return -1;
    const Read &r = reads[l.next++];
    if (r.step_ms) l.term->ctl("time step " + std::to_string(r.step_ms) + "ms");
    if (r.data.empty()) return r.result;
    // Bytes beyond the capacity are dropped, not kept for the next read, because the script has
    // already moved to its next entry.
    int n = std::min<int>(cap, static_cast<int>(r.data.size()));
    memcpy(buf, r.data.data(), static_cast<size_t>(n));
    return n;
}
int l_recv_byte(int, unsigned char *b, int) {
    Link &l = *g_link;
    Bytes &s = l.byte_stream.at(static_cast<size_t>(l.attempt));
    if (l.next >= s.size()) {
        // The simulated clock jumps 61 seconds when the bytes run out, so a silent line reaches
        // its timeout without any real waiting.
        l.term->ctl("time step 61s");
        return 603;
    }
    *b = s[l.next++];
    return 0;
}

class KmsMsg : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        // With the clock frozen, time passes only through the steps the script asks for, which
        // keeps the timeout tests exact.
        term.ctl("time freeze");
        // The download mode, the shared variables and the callback pointers are globals that
        // outlive a test, so each one is put back to a known state here.
        SetRkiDownloadMode(0);
        memset(&p_gbKmsVars, 0, sizeof p_gbKmsVars);
        link.term = &term;
        g_link = &link;
        pcKMSReset = l_reset;
        pcKMSSendPack = l_send;
        pcKMSNetRecv = l_recv;
        pcKMSRecvByte = nullptr;
        // Type 2 takes the network receive through pcKMSNetRecv. The byte-wise test changes this
        // to 1 and supplies pcKMSRecvByte.
        p_gbKmsVars.comm_type = 2;
    }
    // Runs a whole exchange, with the retries inside KmsSendRecv. The reply is filled only on
    // result 0; after a failure it keeps what the caller had in it.
    int exchange(int code, const Bytes &body, Bytes *reply) {
        int len = -1;
        int r = KmsSendRecv(0, code, body.data(), static_cast<int>(body.size()), p_gbKmsVars.recv_area, &len);
        if (r == 0) reply->assign(p_gbKmsVars.recv_area, p_gbKmsVars.recv_area + len);
        return r;
    }
    // Reads back the recorded error as (code, detail), the form in which the case tables list it.
    std::pair<int, int> pair() {
        int c = 0, d = 0;
        KmsGetLastErr(&c, &d);
        return {c, d};
    }
    simtest::Terminal term;
    Link link;
};

TEST_F(KmsMsg, RequestBodiesFramesAndTheEndMessage) {
    // The scripted answer 5 is the length of the device ID, and the next line supplies its five
    // bytes, "12345". They appear in the body as FF A4 00 05 31 32 33 34 35.
    term.ctl("kinja answer RkiGetDevId all 5");
    term.ctl("kinja out RkiGetDevId all 3132333435");
    term.ctl("kinja out RkiReadPuk all A1A2A3");
    // The sequence number is global and goes up with each request built, so it must be set for the
    // expected bytes to hold.
    gKmsTransCode = 0;
    uint16_t size = 0;
    ASSERT_EQ(KmsFillSendPackage("00005103", 131, &size), 0);
    Bytes body(p_gbKmsVars.send_area, p_gbKmsVars.send_area + size);
    EXPECT_EQ(hex(body.data(), body.size()),
              "FF 90 00 04 00 00 51 03 FF 90 03 03 00 00 00 FF A4 00 05 31 32 33 34 35 FF A4 04 03 A1 A2 A3");
    // The frame carries the body, its length and zlib's CRC.
    ASSERT_EQ(KmsSendPack(7, 131, p_gbKmsVars.send_area, size), 0);
    ASSERT_EQ(link.sent.size(), 1u);
    // 131 is 0x83, the code byte of the frame.
    EXPECT_EQ(link.sent[0], frame(0x83, body));
    // Two public keys for 135; the sequence goes on from 1.
    ASSERT_EQ(KmsFillSendPackage("00005405", 135, &size), 0);
    EXPECT_EQ(hex(p_gbKmsVars.send_area, size),
              "FF 90 00 04 00 00 54 05 FF 90 03 03 00 00 01 FF A4 00 05 31 32 33 34 35 FF A4 04 03 A1 A2 A3 FF A4 06 03 A1 A2 A3");
    // After 999,999 comes 0.
    gKmsTransCode = 999999;
    ASSERT_EQ(KmsFillPubTag("00005103", &size), 0);
    // The type item takes 8 bytes (3 tag, 1 length, 4 value), so the sequence item starts at
    // offset 8 and is 7 bytes long. The number is packed two decimal digits to a byte: 999999
    // becomes 99 99 99.
    EXPECT_EQ(hex(p_gbKmsVars.send_area + 8, 7), "FF 90 03 03 99 99 99");
    ASSERT_EQ(KmsFillPubTag("00005103", &size), 0);
    EXPECT_EQ(hex(p_gbKmsVars.send_area + 8, 7), "FF 90 03 03 00 00 00");
    // 130 is not a request the builder knows, so it returns -1.
    EXPECT_EQ(KmsFillSendPackage("00005103", 130, &size), -1);

    link.sent.clear();
    EXPECT_EQ(KmsEnd(3), 0);
    ASSERT_EQ(link.sent.size(), 1u);
    // Code F0 is 240, and the three body bytes are the ASCII text "EOT". The CRC is written out
    // here, so this frame is checked without the test's own helper.
    EXPECT_EQ(hex(link.sent[0].data(), link.sent[0].size()), "02 F0 00 03 45 4F 54 DB 53 9E 58");
}

TEST_F(KmsMsg, RequestBuildingFailuresRecordTheirCause) {
    // Each step of building a request has its own code, and the detail carries the PED's answer.
    // Code 135 reads two public keys: the first read succeeds and the second returns -4, giving
    // (1413, -4), while a failed first read gives 1412.
    struct Case {
        std::vector<std::string> script;
        int code, result;
        std::pair<int, int> pair;
    } cases[] = {
        {{"kinja answer RkiGetDevId all 0"}, 131, 1411, {1411, 0}},
        {{"kinja answer RkiGetDevId all 2", "kinja out RkiGetDevId all 0102", "kinja answer RkiReadPuk all -3"},
         131, 1412, {1412, -3}},
        {{"kinja answer RkiGetDevId all 2", "kinja out RkiGetDevId all 0102", "kinja out RkiReadPuk 1 AA",
          "kinja answer RkiReadPuk 2 -4"},
         135, 1413, {1413, -4}},
        {{"kinja answer RkiGetDevId all 2", "kinja out RkiGetDevId all 0102", "kinja answer RkiGenDevAuthData all -6"},
         136, 1419, {1419, -6}},
        {{"kinja answer RkiGetDevId all 2", "kinja out RkiGetDevId all 0102", "kinja answer RkiGetDevAuthData all -8"},
         132, 1420, {1420, -8}},
    };
    for (const auto &c : cases) {
        // Scripted answers stay in force until cleared, so one case's failure would otherwise
        // carry over into the next.
        term.ctl("kinja clear");
        for (const auto &s : c.script) term.ctl(s);
        Kms_SetErrorCode(0, 0);
        uint16_t size = 0;
        EXPECT_EQ(KmsFillSendPackage("00005403", c.code, &size), c.result) << c.script[0];
        EXPECT_EQ(pair(), c.pair) << c.script.back();
    }
}

TEST_F(KmsMsg, RepliesGoodAndMalformed) {
    const Bytes ok = item("FF9010", text("00"));
    // Malformed replies give 1415. A refusal gives 1416 and records the two characters of the
    // return code: "05" becomes (48, 53). "49" is special only for some codes: 136 and 148 return
    // 1417 and record nothing, while 135 treats it as a plain refusal, (52, 57).
    struct Case {
        const char *what;
        Bytes body;
        int code, result;
        std::pair<int, int> pair;  // expected pair; (-1, -1) untouched
    } cases[] = {
        {"accepted", cat({kHead, ok, item("FFA40D", Bytes(128, 7))}), 136, 0, {-1, -1}},
        {"fifteen bytes", kHead, 136, 1415, {1415, 1415}},
        {"fewer", Bytes(kHead.begin(), kHead.begin() + 9), 136, 1415, {1415, 1415}},
        {"unknown tag after 00", cat({kHead, ok, item("FFA499", text("x"))}), 136, 1415, {1415, 1415}},
        {"description first", cat({kHead, item("FF9064", text("no")), ok}), 136, 1415, {1415, 1415}},
        {"item past the end", cat({kHead, ok, unhex("FFA40D 05 0102")}), 136, 1415, {1415, 1415}},
        {"tag cut short", cat({kHead, ok, unhex("FFA4")}), 136, 1415, {1415, 1415}},
        {"length cut short", cat({kHead, ok, unhex("FFA40D 82 01")}), 136, 1415, {1415, 1415}},
        {"length form 83", cat({kHead, ok, unhex("FFA40D 83 000001 00")}), 136, 1415, {1415, 1415}},
        {"refused 05", cat({kHead, item("FF9010", text("05")), item("FF9064", text("bad"))}), 135, 1416, {48, 53}},
        {"refused without description", cat({kHead, item("FF9010", text("05"))}), 135, 1416, {48, 53}},
        {"no return code", cat({kHead, item("FFA40D", text("k"))}), 136, 1415, {1415, 1415}},
        {"49 to 135", cat({kHead, item("FF9010", text("49")), item("FF9064", text("rebind"))}), 135, 1416, {52, 57}},
        {"49 to 136", cat({kHead, item("FF9010", text("49")), item("FF9064", text("rebind"))}), 136, 1417, {-1, -1}},
        {"49 to 148", cat({kHead, item("FF9010", text("49"))}), 148, 1417, {-1, -1}},
    };
    for (const auto &c : cases) {
        // Clearing the area keeps the tail of a longer earlier reply from completing a case that
        // is meant to be cut short.
        memset(p_gbKmsVars.recv_area, 0, sizeof p_gbKmsVars.recv_area);
        memcpy(p_gbKmsVars.recv_area, c.body.data(), c.body.size());
        // The parser does not set this pair itself, so (-1, -1) surviving the call proves that
        // nothing was recorded.
        Kms_SetErrorCode(-1, -1);
        KmsReplyItems it;
        EXPECT_EQ(KmsParseRecvPackage(&it, static_cast<int>(c.body.size()), c.code), c.result) << c.what;
        EXPECT_EQ(pair(), c.pair) << c.what;
    }
}

TEST_F(KmsMsg, ItemsPointIntoTheReplyAndARepeatedTagReplacesTheFirst) {
    // The 200-byte and 300-byte values need the 81 and 82 length forms, so the parser must step
    // over both correctly to reach the items behind them.
    Bytes body = cat({kHead, item("FFA40D", text("first")), item("FF9010", text("00")),
                      item("FFA40A", Bytes(200, 0xC1)), item("FFA40D", text("second!")),
                      item("FFA403", Bytes(300, 0x7E)), item("FFA424", text("hq"))});
    memcpy(p_gbKmsVars.recv_area, body.data(), body.size());
    KmsReplyItems it;
    ASSERT_EQ(KmsParseRecvPackage(&it, static_cast<int>(body.size()), 148), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(it.key_file.value), it.key_file.length), "second!");
    EXPECT_EQ(it.token.length, 300);
    EXPECT_EQ(it.token.value[299], 0x7E);
    EXPECT_EQ(p_gbParseData.at_h_c_length, 200);
    // The pointer must lie inside the receive area, not in a copy. Parsed items are therefore good
    // only until the next reply overwrites that area.
    EXPECT_GE(p_gbParseData.at_h_c, p_gbKmsVars.recv_area);
    EXPECT_LT(p_gbParseData.at_h_c + 200, p_gbKmsVars.recv_area + body.size());
    EXPECT_EQ(it.hq_hqmac.length, 2);
}

TEST_F(KmsMsg, NetworkReceive) {
    const Bytes body = cat({kHead, item("FF9010", text("00"))});
    const Bytes good = frame(135, body);
    // The cut at 6 leaves the four header bytes and two body bytes in the first read, so the rest
    // must be collected by a later one.
    Bytes head(good.begin(), good.begin() + 6), rest(good.begin() + 6, good.end());
    Bytes bad_crc = good;
    bad_crc.back() ^= 1;
    Bytes big = {0x02, 135, 0x78, 0x01};  // a body of 30,721 bytes announced
    Bytes surplus = good;
    surplus.push_back(0);
    auto A = [](std::vector<Read> r) { return r; };
    // A failed attempt is sent again, up to three sends. The recorded pair is not cleared by a
    // later success: "third attempt succeeds" returns 0 but still shows (605, 605). An empty body
    // is the exception to the retries, ending with 508 after one send.
    struct Case {
        const char *what;
        std::vector<std::vector<Read>> attempts;
        int result;
        std::pair<int, int> pair;
        size_t sends;
    } cases[] = {
        {"whole frame", {A({{0, good}})}, 0, {0, 0}, 1},
        {"-13 twice, then data", {A({{-13, {}}, {-13, {}}, {0, good}})}, 0, {0, 0}, 1},
        {"split, -13 twice inside", {A({{0, head}, {-13, {}}, {-13, {}}, {0, rest}})}, 0, {0, 0}, 1},
        {"-13 three times inside a frame",
         {A({{0, head}, {-13, {}}, {-13, {}}, {-13, {}}}), A({{0, head}, {-13, {}}, {-13, {}}, {-13, {}}}),
          A({{0, head}, {-13, {}}, {-13, {}}, {-13, {}}})},
         508, {508, -13}, 3},
        {"third attempt succeeds", {A({{-5, {}}}), A({{0, bad_crc}}), A({{0, good}})}, 0, {605, 605}, 3},
        {"wrong code", {A({{0, frame(136, body)}}), A({{0, frame(136, body)}}), A({{0, frame(136, body)}})},
         604, {604, 604}, 3},
        {"surplus bytes", {A({{0, surplus}}), A({{0, surplus}}), A({{0, surplus}})}, 604, {604, 604}, 3},
        {"bad CRC", {A({{0, bad_crc}}), A({{0, bad_crc}}), A({{0, bad_crc}})}, 605, {605, 605}, 3},
        {"body past the area", {A({{0, big}}), A({{0, big}}), A({{0, big}})}, 604, {604, 604}, 3},
        {"empty body", {A({{0, frame(135, {})}}), A({{0, frame(135, {})}}), A({{0, frame(135, {})}})}, 508, {508, 0}, 1},
    };
    for (const auto &c : cases) {
        // A new Link puts the attempt counter back to -1 and empties the record of sends. It also
        // clears the terminal pointer, which has to be set again.
        link = Link{};
        link.term = &term;
        link.attempts = c.attempts;
        Kms_SetErrorCode(0, 0);
        Bytes reply;
        EXPECT_EQ(exchange(135, unhex("FF9000 04 00005405"), &reply), c.result) << c.what;
        EXPECT_EQ(pair(), c.pair) << c.what;
        EXPECT_EQ(link.sent.size(), c.sends) << c.what;
        EXPECT_LE(link.max_end, KMS_AREA_SIZE) << c.what;
        // The reply is the body alone, without header and CRC.
        if (c.result == 0) {
            EXPECT_EQ(reply, body) << c.what;
        }
    }
}

TEST_F(KmsMsg, NetworkReceiveGivesUpAfterThirtySimulatedSeconds) {
    // Forty reads of one second each are more than an attempt may use. No byte of a frame has
    // arrived, so the limit of three -13 answers inside a frame does not apply and only the clock
    // ends the wait.
    link.attempts.assign(3, std::vector<Read>(40, Read{-13, {}, 1000}));
    Bytes reply;
    EXPECT_EQ(exchange(135, unhex("01"), &reply), 508);
    EXPECT_EQ(pair(), std::make_pair(508, -13));
    EXPECT_EQ(link.sent.size(), 3u);
    // The last attempt stopped at the limit, not at the end of the script.
    EXPECT_LE(link.next, 31u);
}

// A send result of 601 ends the exchange at once. Other failures are tried again, and the last one
// is returned: -1, 5, 7 gives 7 after three sends.
TEST_F(KmsMsg, SendFailures) {
    link.attempts.assign(3, {});
    link.send_results = {601};
    Bytes reply;
    EXPECT_EQ(exchange(135, unhex("01"), &reply), 601);
    EXPECT_EQ(link.sent.size(), 1u);

    link = Link{};
    link.term = &term;
    link.attempts.assign(3, {});
    link.send_results = {-1, 5, 7};
    EXPECT_EQ(exchange(135, unhex("01"), &reply), 7);
    EXPECT_EQ(link.sent.size(), 3u);
    // Every attempt sends the same frame.
    EXPECT_EQ(link.sent[0], link.sent[2]);
    EXPECT_EQ(link.sent[0], frame(135, unhex("01")));
}

TEST_F(KmsMsg, ByteWiseReceive) {
    pcKMSRecvByte = l_recv_byte;
    p_gbKmsVars.comm_type = 1;
    const Bytes data = cat({kHead, item("FF9010", text("00"))});
    // On this path a status byte comes before the items and counts in the frame's length. It must
    // be 0, and it is removed before the reply is handed over.
    Bytes with_status = cat({Bytes{0}, data});
    Bytes good = frame(135, with_status);
    Bytes refused = frame(135, cat({Bytes{1}, data}));
    Bytes bad = good;
    bad.back() ^= 0xFF;
    // In the noise case, 02 77 looks like a frame start but carries the wrong code, so the search
    // goes on to the real 02. A bad CRC is followed by a new search in the same stream and, if a
    // good frame comes, leaves the pair at (0, 0).
    struct Case {
        const char *what;
        Bytes stream;
        int result;
        std::pair<int, int> pair;
    } cases[] = {
        {"noise, another code, then the frame", cat({unhex("FF 00 02 77"), good}), 0, {0, 0}},
        {"one bad CRC, then good", cat({bad, good}), 0, {0, 0}},
        {"status not 0", refused, 606, {606, 606}},
        {"three bad CRCs", cat({bad, bad, bad}), 604, {604, 604}},
        {"101 noise bytes", Bytes(101, 0x55), 604, {604, 604}},
        {"silence", {}, 603, {603, 603}},
    };
    for (const auto &c : cases) {
        link = Link{};
        link.term = &term;
        link.byte_stream.assign(6, c.stream);  // the hunt's give-up also resets
        Kms_SetErrorCode(0, 0);
        Bytes reply;
        int r = exchange(135, unhex("01"), &reply);
        EXPECT_EQ(r, c.result) << c.what;
        // For silence only the result is compared.
        if (c.result != 603) {
            EXPECT_EQ(pair(), c.pair) << c.what;
        }
        if (r == 0) {
            EXPECT_EQ(reply, data) << c.what;
        }
    }
}

}  // namespace
