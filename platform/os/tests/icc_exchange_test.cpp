// APDU exchange over T=0 and T=1 against scripted cards.
#include <string.h>

#include "icc_fixture.h"

namespace {

using icctest::apdu;
using icctest::bytes;
using icctest::hex;
using icctest::kIsoRules;
using icctest::Slot;

}  // namespace

namespace {

// ---- T=1 ------------------------------------------------------------------------------------

const char *kT1Card =
    "atr 3B E0 00 00 81 31 20 45 35\n"
    "apdu 00 D6 00 00 * => 90 00\n"
    "apdu 00 B0 00 00 04 => 01 02 03 04 90 00 ; wtx 3\n"
    "apdu 00 B0 00 01 04 => 90 00 ; abort\n"
    "apdu 00 B2 01 0C 00 => 70*300 90 00\n"
    "apdu 00 B2 02 0C 00 => 70*520 90 00\n"
    "apdu 00 CA 00 00 => 90 00 ; sreq C0\n"
    "apdu 00 CA 00 01 => 90 00 ; sreq C000\n"
    "apdu 00 CA 00 02 => 90 00 ; sreq C3\n";

// Expected transcript of one 255-byte case 3 command to a card with IFSC 32. A block line is NAD,
// PCB, LEN, data and LRC. The command is 5 header bytes plus 255 data bytes, 260 in all, so it
// goes out as eight blocks of 32 bytes and one of 4. In the PCB, 0x20 says that more follows and
// 0x40 is the sequence bit, which gives 20, 60, 20 and so on, and 00 for the last. The text is
// compared whole, so a changed params line or wait time fails the test too.
const char *kGoldenChain = R"(params retry=1 send=60
to-card 00 20 20 00 D6 00 00 FF 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 32
from-card [BWT 16337] 00 90 00 90
params send=20 pcb-sent=20 pcb-recv=90
to-card 00 60 20 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 37 38 39 3A 60
from-card [BWT 16337] 00 80 00 80
params send=60 pcb-sent=60 pcb-recv=80
to-card 00 20 20 3B 3C 3D 3E 3F 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 60
from-card [BWT 16337] 00 90 00 90
params send=20 pcb-sent=20 pcb-recv=90
to-card 00 60 20 5B 5C 5D 5E 5F 60 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 71 72 73 74 75 76 77 78 79 7A 60
from-card [BWT 16337] 00 80 00 80
params send=60 pcb-sent=60 pcb-recv=80
to-card 00 20 20 7B 7C 7D 7E 7F 80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F 90 91 92 93 94 95 96 97 98 99 9A E0
from-card [BWT 16337] 00 90 00 90
params send=20 pcb-sent=20 pcb-recv=90
to-card 00 60 20 9B 9C 9D 9E 9F A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA 60
from-card [BWT 16337] 00 80 00 80
params send=60 pcb-sent=60 pcb-recv=80
to-card 00 20 20 BB BC BD BE BF C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF D0 D1 D2 D3 D4 D5 D6 D7 D8 D9 DA 60
from-card [BWT 16337] 00 90 00 90
params send=20 pcb-sent=20 pcb-recv=90
to-card 00 60 20 DB DC DD DE DF E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED EE EF F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA 60
from-card [BWT 16337] 00 80 00 80
params send=40 pcb-sent=60 pcb-recv=80
to-card 00 00 04 FB FC FD FE 00
from-card [BWT 16337] 00 00 02 90 00 92
params retry=0 recv=40 pcb-sent=00 pcb-recv=00
)";

// Puts a freshly reset T=1 card in slot 0 before each test. A test that needs another script calls
// reset again, which inserts the new card first.
struct T1 : Slot {
    void SetUp() override {
        ASSERT_EQ(reset(kT1Card, 0), 0);
        // The 20 near the end of the ATR is the card's block size, 0x20 = 32. The chain lengths
        // expected below are worked out from it.
        ASSERT_EQ(params().ifsc, 32u);
        transcript();  // from here on
    }
};

TEST_F(T1, ChainedCase3CommandGolden) {
    // snprintf writes two digits and a NUL, so its size must be 3. Each NUL is overwritten by the
    // next pair, and the last one lands on the string's own terminator at index 510.
    std::string data(255 * 2, '0');
    for (int i = 0; i < 255; ++i) snprintf(&data[i * 2], 3, "%02X", i);
    IccApdu c = apdu("00 D6 00 00", data, 0);
    IccResponse r{};
    ASSERT_EQ(OsIccExchange(0, 0, &c, &r), 0);
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(r.SW1, 0x90);
    EXPECT_EQ(r.SW2, 0x00);
    // The text is kept in a variable because transcript() returns only what was added since the
    // last call; a second call would not bring these lines back.
    std::string t = transcript();
    // Nine I-blocks: PCBs 20 60 ... 00, LEN 0x20 eight times then 04; R-blocks 90 80 ...
    std::vector<std::string> pcbs, lens, acks;
    size_t pos = 0;
    // The search text is 11 characters long and ends after the NAD, so the PCB stands at pos + 11
    // and LEN three characters later, at pos + 14.
    while ((pos = t.find("to-card 00 ", pos)) != std::string::npos) {
        pcbs.push_back(t.substr(pos + 11, 2));
        lens.push_back(t.substr(pos + 14, 2));
        pos += 11;
    }
    pos = 0;
    // In a card line the block follows the bracketed wait time, so "] 00 " finds the NAD and the
    // PCB is 5 characters on. The ninth entry, 00, is the card's own I-block with the status, not
    // an acknowledgement.
    while ((pos = t.find("] 00 ", pos)) != std::string::npos) {
        acks.push_back(t.substr(pos + 5, 2));
        pos += 5;
    }
    EXPECT_EQ(pcbs, (std::vector<std::string>{"20", "60", "20", "60", "20", "60", "20", "60", "00"})) << t;
    EXPECT_EQ(lens, (std::vector<std::string>{"20", "20", "20", "20", "20", "20", "20", "20", "04"})) << t;
    EXPECT_EQ(acks, (std::vector<std::string>{"90", "80", "90", "80", "90", "80", "90", "80", "00"})) << t;
    // The response block carries just the status word; its LRC is 00 ^ 00 ^ 02 ^ 90 ^ 00 = 92.
    EXPECT_NE(t.find("] 00 00 02 90 00 92\n"), std::string::npos) << t;
    EXPECT_EQ(t, kGoldenChain);
}

}  // namespace

namespace {

// Returns the lines of t that contain what, without their newlines and in order. A last line
// without a newline is still looked at; a text that ends in a newline yields no empty line after
// it.
std::vector<std::string> lines_with(const std::string &t, const std::string &what) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < t.size()) {
        size_t nl = t.find('\n', pos);
        std::string l = t.substr(pos, nl - pos);
        if (l.find(what) != std::string::npos) out.push_back(l);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return out;
}

// The card asks for a multiplier of 3 with S(WTX request) C3, and the terminal must echo the 3 in
// its E3 answer. The wait for the following block is then 3 x 16337 = 49011, after which the plain
// value has to come back.
TEST_F(T1, WaitingTimeExtensionAppliesToTheNextWaitOnly) {
    IccApdu c = apdu("00 B0 00 00", "", 4);
    IccResponse r{};
    ASSERT_EQ(OsIccExchange(0, 0, &c, &r), 0);
    EXPECT_EQ(hex(r.data, r.len), "01 02 03 04");
    std::string t = transcript();
    EXPECT_NE(t.find("] 00 C3 01 03 C1\nparams bwt=49011"), std::string::npos) << t;
    EXPECT_NE(t.find("to-card 00 E3 01 03 E1\nfrom-card [BWT 49011] 00 00 06 01 02 03 04 90 00"),
              std::string::npos) << t;
    EXPECT_NE(t.find("params bwt=16337"), std::string::npos) << t;
    // The next command waits the plain BWT again.
    c = apdu("00 D6 00 00", "01", 0);
    ASSERT_EQ(OsIccExchange(0, 0, &c, &r), 0);
    EXPECT_NE(transcript().find("from-card [BWT 16337]"), std::string::npos);
}

TEST_F(T1, WrongLrcDrawsErrorBlocksThenGivesUp) {
    insert(0, std::string(kT1Card) + "fault 2- lrc\n");  // every block after the IFS answer
    // "2-" applies the bad LRC from block 2 onwards, so no repetition by the card can succeed and
    // the exchange has to run out of retries.
    ASSERT_EQ(reset(std::string(kT1Card) + "fault 2- lrc\n", 0), 0);
    transcript();
    IccApdu c = apdu("00 B0 00 00", "", 4);
    IccResponse r{};
    EXPECT_EQ(OsIccExchange(0, 0, &c, &r), ICC_ERR_T1_RETRIES);
    std::string t = transcript();
    // An R-block reporting a checksum error is 81 or 91, depending on the sequence number expected
    // next. The two counts are added so that the test does not depend on which one it is.
    EXPECT_EQ(lines_with(t, "to-card 00 81 00 81").size() + lines_with(t, "to-card 00 91 00 91").size(), 2u) << t;
    // Three transmissions in all: the command's I-block and the two R-blocks counted above.
    EXPECT_EQ(lines_with(t, "to-card").size(), 3u) << t;
    EXPECT_NE(t.find("deactivate"), std::string::npos) << t;
    // Giving up has deactivated the card, so a further command is refused until the slot is reset
    // again.
    EXPECT_EQ(OsIccExchange(0, 0, &c, &r), ICC_ERR_NOT_ACTIVE);
}

TEST_F(T1, CardAbortEndsTheCommand) {
    IccApdu c = apdu("00 B0 00 01", "", 4);
    IccResponse r{};
    EXPECT_EQ(OsIccExchange(0, 0, &c, &r), ICC_ERR_T1_ABORT);
    // State 0 means that the failed command also switched the card off; the other failure tests
    // here check the same.
    EXPECT_EQ(params().card_state, 0u);
}

TEST_F(T1, ResponseChainsAreAcknowledgedAndBounded) {
    // Le 256 travels as the byte 00, which is why the card's rule for this command ends in 00.
    IccApdu c = apdu("00 B2 01 0C", "", 256);
    IccResponse r{};
    ASSERT_EQ(OsIccExchange(0, 0, &c, &r), 0);
    EXPECT_EQ(r.len, 256u);  // 300 bytes cut to Le
    EXPECT_EQ(r.SW1, 0x90);
    EXPECT_EQ(lines_with(transcript(), "to-card 00 80 00 80").size() +
                  lines_with(transcript(), "to-card 00 90 00 90").size(),
              0u);
    // 520 data bytes and the status do not fit the response: refused, card off.
    c = apdu("00 B2 02 0C", "", 256);
    EXPECT_EQ(OsIccExchange(0, 0, &c, &r), ICC_ERR_T1_PROTOCOL);
    EXPECT_EQ(params().card_state, 0u);
}

// The three P2 values select the card's three sreq rules: C0 alone, C0 with the byte 00, and C3
// alone. None of them may be taken for a proper request.
TEST_F(T1, ResynchAndRequestsWithoutTheirByteAreAnsweredAsInvalidBlocks) {
    // S(RESYNCH) without and with a byte, S(WTX) without its byte: R-block 0x82 with N(R); the
    // card keeps repeating, so the command ends after three transmissions without progress.
    for (const char *p2 : {"00", "01", "02"}) {
        // The card has to be reset for each round because the round before ended in a failure.
        ASSERT_EQ(reset(kT1Card, 0), 0);
        transcript();
        IccApdu c = apdu(std::string("00 CA 00 ") + p2, "", 0);
        IccResponse r{};
        EXPECT_EQ(OsIccExchange(0, 0, &c, &r), ICC_ERR_T1_RETRIES) << p2;
        std::string t = transcript();
        // These two R-blocks and the command's own I-block make up the three transmissions.
        EXPECT_EQ(lines_with(t, "to-card 00 82 00 82").size(), 2u) << t;
        // Answers to S-requests have PCBs beginning with E, such as E3 for a waiting time
        // extension, so this shows that no such request was granted.
        EXPECT_TRUE(lines_with(t, "to-card 00 E").empty()) << t;
    }
}

// The script queues 70 extension requests, more than the terminal grants to one command. It
// answers 64 of them and then fails, so a card cannot hold the slot by asking for time again and
// again.
TEST_F(T1, EndlessWaitingTimeRequestsAreCut) {
    std::string script = "atr 3B E0 00 00 81 31 20 45 35\napdu 00 B0 00 00 04 => 90 00";
    for (int i = 0; i < 70; ++i) script += " ; wtx 1";
    ASSERT_EQ(reset(script, 0), 0);
    IccApdu c = apdu("00 B0 00 00", "", 4);
    IccResponse r{};
    EXPECT_EQ(OsIccExchange(0, 0, &c, &r), ICC_ERR_T1_RETRIES);
    EXPECT_EQ(params().card_state, 0u);
    EXPECT_EQ(lines_with(transcript(), "to-card 00 E3").size(), 64u);
}

// Pairs each kind of disturbance with its error: a card that says nothing and a block that breaks
// off have their own codes, while complete but wrong blocks are retried until the retries run out.
TEST_F(T1, FaultyBlocksFromTheCard) {
    struct Case {
        const char *fault;
        int result;
    } cases[] = {{"silent", ICC_ERR_T1_NO_BLOCK}, {"cut", ICC_ERR_T1_BROKEN},
                 {"nad", ICC_ERR_T1_RETRIES},     {"len", ICC_ERR_T1_RETRIES},
                 {"seq", ICC_ERR_T1_RETRIES}};
    for (auto &k : cases) {
        std::string script = std::string(kT1Card) + "fault 2- " + k.fault + "\n";
        ASSERT_EQ(reset(script, 0), 0) << k.fault;
        IccApdu c = apdu("00 B0 00 00", "", 4);
        IccResponse r{};
        EXPECT_EQ(OsIccExchange(0, 0, &c, &r), k.result) << k.fault;
        EXPECT_EQ(params().card_state, 0u) << k.fault;
    }
    // One bad block is recovered from.
    ASSERT_EQ(reset(std::string(kT1Card) + "fault 2 lrc\n", 0), 0);
    // The script's fault has "2" without a dash, so only that one block is damaged and the card's
    // repetition gets through.
    IccApdu c = apdu("00 B0 00 00", "", 4);
    IccResponse r{};
    EXPECT_EQ(OsIccExchange(0, 0, &c, &r), 0);
    EXPECT_EQ(hex(r.data, r.len), "01 02 03 04");
}

// ---- T=0 --------------------------------------------------------------------------------------

const char *kT0Card =
    "atr 3B 00\n"
    "apdu 00 B0 00 00 00 => AA*256 90 00\n"
    "apdu 00 B2 01 04 08 => 11 22 33 44 55 66 77 88 90 00 ; proc 6060\n"
    "apdu 00 CA 9F 36 00 => 61 10\n"
    "apdu 00 C0 00 00 10 => 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 90 00\n"
    "apdu 00 B2 01 0C 00 => 6C 20\n"
    "apdu 00 B2 01 0C 20 => 5A*32 90 00\n"
    "apdu 00 A4 04 00 07 A0 00 00 00 03 10 10 => 62 83\n"
    "apdu 00 C0 00 00 00 => 6F 03 84 01 AA 90 00 ; each\n"
    "apdu 00 DA 00 00 02 01 02 => 90 00\n"
    "apdu 00 B0 01 00 * => 55 00\n"
    "apdu 00 B4 00 00 00 => 01 02 03 90 00 ; each\n"
    "apdu 00 20 00 80 08 * => 90 00\n";

// One row of the T=0 table. When result is not 0, rsp and sw are not compared, because the test
// returns after checking what was sent and that the card is off.
struct T0Case {
    const char *name;
    const char *hdr, *data;
    // Le 256 is sent as P3 = 00. Le 0 without data also gives P3 = 00, but then the card's data
    // bytes are dropped, as the row Le0WithData shows.
    uint32_t le;
    int result;
    // The prefix "AA*" is a shorthand known to the test body: it stands for 256 bytes, of which
    // the last is checked to be AA.
    const char *rsp;       // response data
    const char *sw;
    const char *sent;      // every to-card line, joined by '|'
};

class T0Table : public Slot, public ::testing::WithParamInterface<T0Case> {};

TEST_P(T0Table, FollowsTheStatusWordRules) {
    const T0Case &k = GetParam();
    ASSERT_EQ(reset(kT0Card, kIsoRules), 0);
    transcript();
    IccApdu c = apdu(k.hdr, k.data, k.le);
    IccResponse r{};
    ASSERT_EQ(OsIccExchange(0, 1, &c, &r), k.result);
    std::string t = transcript();
    std::string sent;
    // "to-card " is 8 characters, so substr(8) leaves only the bytes. Header and command data are
    // separate lines, which makes a command with data appear as "header|data".
    for (auto &l : lines_with(t, "to-card ")) sent += (sent.empty() ? "" : "|") + l.substr(8);
    EXPECT_EQ(sent, k.sent) << t;
    if (k.result) {
        EXPECT_EQ(params().card_state, 0u);
        return;
    }
    std::string sw = hex(&r.SW1, 1) + " " + hex(&r.SW2, 1);
    EXPECT_EQ(sw, k.sw) << t;
    std::string want = k.rsp;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (want.rfind("AA*", 0) == 0) {
        EXPECT_EQ(r.len, 256u);
        EXPECT_EQ(r.data[255], 0xAA);
    } else {
        EXPECT_EQ(hex(r.data, r.len), want) << t;
    }
}

// The rows differ in what the terminal does after the first status. 61 10 leads to GET RESPONSE
// with 10, and 6C 20 to the same header again with P3 = 20, which is 32 bytes. After the warning
// 62 83 the data is fetched, but 62 83 stays the final status although GET RESPONSE ended in 90
// 00. A plain 90 00 fetches nothing, even with Le 256. 55 is neither a status byte nor a procedure
// byte for INS B0.
INSTANTIATE_TEST_SUITE_P(
    Icc, T0Table,
    ::testing::Values(
        T0Case{"Case2Le256", "00 B0 00 00", "", 256, 0, "AA*256", "90 00", "00 B0 00 00 00"},
        T0Case{"NullProcedureBytes", "00 B2 01 04", "", 8, 0, "11 22 33 44 55 66 77 88", "90 00",
               "00 B2 01 04 08"},
        T0Case{"GetResponseAfter61", "00 CA 9F 36", "", 256, 0,
               "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", "90 00",
               "00 CA 9F 36 00|00 C0 00 00 10"},
        T0Case{"ResendAfter6C", "00 B2 01 0C", "", 256, 0,
               "5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A",
               "90 00", "00 B2 01 0C 00|00 B2 01 0C 20"},
        T0Case{"Case4Warning", "00 A4 04 00", "A0 00 00 00 03 10 10", 256, 0, "6F 03 84 01 AA", "62 83",
               "00 A4 04 00 07|A0 00 00 00 03 10 10|00 C0 00 00 00"},
        T0Case{"Case4Success", "00 DA 00 00", "01 02", 256, 0, "", "90 00", "00 DA 00 00 02|01 02"},
        T0Case{"BadSw1", "00 B0 01 00", "", 16, ICC_ERR_T0_SW1, "", "", "00 B0 01 00 10"},
        T0Case{"Le0WithData", "00 B4 00 00", "", 0, 0, "", "90 00", "00 B4 00 00 00"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Slot, T0CardAskingForMoreThanLcIsStopped) {
    // After all data went out, the card asks again with INS, or with INS xor FF for one byte.
    for (const char *extra : {"DA", "DA25"}) {
        // For INS DA the one-byte form is DA ^ FF = 25.
        ASSERT_EQ(reset(std::string("atr 3B 00\napdu 00 DA 00 00 02 01 02 => 90 00 ; proc ") + extra,
                        kIsoRules),
                  0);
        IccApdu c = apdu("00 DA 00 00", "01 02", 0);
        IccResponse r{};
        EXPECT_EQ(OsIccExchange(0, 1, &c, &r), ICC_ERR_T0_PARAM) << extra;
        EXPECT_EQ(params().card_state, 0u);
    }
}

TEST_F(Slot, T0EndlessGetResponseIsCut) {
    // GET RESPONSE is itself answered with 61 10, so following the status word would never end;
    // the limit is 64 rounds.
    ASSERT_EQ(reset("atr 3B 00\napdu 00 CA 9F 36 00 => 61 10\napdu 00 C0 00 00 10 => 61 10", kIsoRules), 0);
    IccApdu c = apdu("00 CA 9F 36", "", 256);
    IccResponse r{};
    EXPECT_EQ(OsIccExchange(0, 1, &c, &r), ICC_ERR_T0_PARAM);
    EXPECT_EQ(params().card_state, 0u);
    EXPECT_EQ(lines_with(transcript(), "to-card 00 C0 00 00 10").size(), 64u);
}

// A card that never ends a T=0 command: procedure bytes that move nothing are allowed only so
// often per command; then -2840, the card powered off and the SAM channel free, so that a SAM in
// another slot is served. (The scripted card sends its stall bytes 200,000 times, then falls
// silent: a terminal that waits through all of them ends with a time-out instead.)
TEST_F(Slot, T0CardHoldingTheSlotForEverIsCut) {
    // Each rule stalls in a different way. For INS B0 the byte 4F is B0 ^ FF and announces a
    // single data byte, so "4F01" keeps delivering one byte at a time, and "4F016060" puts two
    // NULL bytes after each.
    struct Case {
        const char *what;
        const char *rule;
        const char *hdr;
        uint32_t le;
    } const cases[] = {
        {"NULL bytes for ever", "apdu 00 B0 00 00 * => 90 00 ; stall 60", "00 B0 00 00", 16},
        {"INS again after all Le bytes",
         "apdu 00 B2 01 04 08 => 90 00 ; proc B21122334455667788 ; stall B2", "00 B2 01 04", 8},
        {"NULL bytes between single data bytes", "apdu 00 B0 00 00 * => 90 00 ; stall 4F016060",
         "00 B0 00 00", 0},
        {"one-byte procedure bytes for ever", "apdu 00 B0 00 00 * => 90 00 ; stall 4F01",
         "00 B0 00 00", 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(reset(std::string("atr 3B 00\n") + k.rule, kIsoRules, 2), 0);
        // Slot 3 gets its card before slot 2 is blocked, so that the later exchange there depends
        // only on the channel having been given back.
        ASSERT_EQ(reset(kT0Card, kIsoRules, 3), 0);
        // Drops the lines of the reset, so that the size limit below measures the exchange alone.
        transcript(2);
        IccApdu c = apdu(k.hdr, "", k.le);
        IccResponse r{};
        EXPECT_EQ(OsIccExchange(2, 1, &c, &r), ICC_ERR_T0_PARAM);
        EXPECT_EQ(params(2).card_state, 0u) << "the card is powered off";
        std::string t = transcript(2);
        // Each card byte is three characters of transcript: the terminal stopped reading long
        // before the card's 200,000 bytes ran out.
        EXPECT_LT(t.size(), 60000u) << "the terminal waited too long";
        EXPECT_NE(t.find("channel release"), std::string::npos);
        // The next command on another SAM gets the shared channel and is served.
        IccApdu next = apdu("00 B2 01 04", "", 8);
        IccResponse nr{};
        EXPECT_EQ(OsIccExchange(3, 1, &next, &nr), 0);
        EXPECT_EQ(hex(nr.data, nr.len), "11 22 33 44 55 66 77 88");
        // Both slots are closed because the next round opens them again.
        OsIccClose(2);
        OsIccClose(3);
    }
}

TEST_F(Slot, LeAbove256IsRefused) {
    ASSERT_EQ(reset(kT0Card, kIsoRules), 0);
    // 256 is the most that the one-byte P3 can express, as 00; 257 is therefore refused as a bad
    // argument.
    IccApdu c = apdu("00 B0 00 00", "", 257);
    IccResponse r{};
    EXPECT_EQ(OsIccExchange(0, 1, &c, &r), ERR_OS_BAD_ARG);
}

}  // namespace

#include <atomic>
#include <thread>

namespace {

// The card watch and the daemon's workers reach one slot from several threads: each exchange
// holds the slot, so the T=1 sequence numbers stay in step.
TEST_F(T1, ConcurrentExchangesOnOneSlotStayInStep) {
    std::atomic<int> ready{0};
    auto worker = [&ready](int *failures) {
        ++ready;
        // Both threads spin here until the other has started, so that their loops really overlap.
        while (ready.load() < 2) {
        }
        for (int i = 0; i < 100; ++i) {
            // 34 data bytes and the 5-byte header make 39, more than the card's 32, so each
            // command is a chain of two blocks. An exchange that got in between them would upset
            // the sequence numbers.
            IccApdu c = apdu("00 D6 00 00", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22", 0);
            IccResponse r{};
            // Each thread counts in its own int, read only after the joins, so the counters need
            // no lock.
            if (OsIccExchange(0, 0, &c, &r) != 0 || r.SW1 != 0x90) ++*failures;
        }
    };
    int f1 = 0, f2 = 0;
    std::thread a(worker, &f1), b(worker, &f2);
    a.join();
    b.join();
    EXPECT_EQ(f1 + f2, 0);
    // A failed exchange leaves state 0, as the tests above show; 3 means that the card is still in
    // use after 200 commands.
    EXPECT_EQ(params().card_state, 3u);
}

}  // namespace
