// The 0420 and 0220 senders against the switch peer: which answers clear a record, how a pass
// ends, what an invalid record prints, and what an approved purchase's advice stores.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "hostfixture.h"

namespace {

using hostfix::Bytes;
using hostfix::HostLink;
using hostfix::hex;

std::string cp1256_hex(const std::string &utf8) {
    std::string cmd = "printf '%s' '" + utf8 + "' | iconv -f UTF-8 -t CP1256 | od -An -tx1 | tr -d ' \\n'";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

TEST_F(HostLink, ReversalAnswersThatClearAndThatKeep) {
    struct Row {
        const char *rule;
        bool cleared;
    } rows[] = {
        {R"({"mti":"0420"})", true},
        {R"({"mti":"0420","set":{"39":"51"}})", true},
        {R"({"mti":"0420","set":{"39":"91"}})", false},
        {R"({"mti":"0420","action":"bad_stan"})", false},
        {R"({"mti":"0420","action":"bad_mac"})", false},
        {R"({"mti":"0420","set":{"39":"30"},"action":"bad_mac"})", false},
        {R"({"mti":"0420","remove":["39"]})", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rule);
        restart_peer(std::string(R"({"rules":[)") + r.rule + "]}");
        put_slots("F34V2.DAT", {reversal("000100", "0311090000")}, 0);
        std::string out = drv({"send-reversals"});
        EXPECT_EQ(ledger_of("0420").size(), 1u) << out;
        EXPECT_EQ(exists("F34V2.DAT"), !r.cleared);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
    }
}

TEST_F(HostLink, ThreeWrongAnswersEndThePass) {
    start_peer(R"({"rules":[{"mti":"0420","set":{"39":"91"}}]})");
    std::vector<Bytes> five;
    for (int i = 0; i < 5; ++i) five.push_back(reversal("00010" + std::to_string(i), "031109000" + std::to_string(i)));
    put_slots("F34V2.DAT", five, 0);
    drv({"send-reversals"});
    auto sent = ledger_of("0420");
    ASSERT_EQ(sent.size(), 3u);
    // Each 0420 has a trace number of its own, taken from the serial and saved before it left.
    EXPECT_TRUE(has(sent[0], f(11, "000122")) && has(sent[2], f(11, "000124"))) << sent[2];
    EXPECT_EQ(read("F3.DAT").substr(0, 6), "000125");
    EXPECT_TRUE(has(sent[0], f(90, "020000010003110900000058167204100000000000"))) << sent[0];
}

TEST_F(HostLink, AnInvalidReversalIsPrintedClearedAndEndsThePass) {
    start_peer();
    put_slots("F34V2.DAT", {reversal("000100", "0311090000", ""), reversal("000101", "0311090001")}, 0);
    std::string out = drv({"send-reversals"});
    EXPECT_TRUE(has(out, "\"printed\":[\"*** Reversal:Amount ***\",\"Len: 0\"]")) << out;
    EXPECT_TRUE(ledger_of("0420").empty());
    std::string text = read("F34V2.DAT");
    Bytes list(text.begin(), text.end());
    ASSERT_EQ(list.size(), 2u + 2 * 1272u);
    EXPECT_EQ(list[2 + 20], 0);
    EXPECT_EQ(list[2 + 1272 + 20], 'B');
}

// A journal record of trace 000100 under that reference: the transaction journal's (F36V2.DAT)
// with the card 3567682554028949, or the charge-wallet journal's (F25V2.DAT) of a wallet-paid
// sale, which names no card.
Bytes journal_record(const char *file, const char *rrn) {
    const bool wallet = strcmp(file, "F25V2.DAT") == 0;
    Bytes rec(wallet ? 1476 : 4476, 0);
    memcpy(&rec[0], "SVER_2", 6);
    memcpy(&rec[wallet ? 26 : 25], "000100", 6);
    memcpy(&rec[wallet ? 49 : 48], rrn, strlen(rrn));
    return rec;
}

// A stop after the advice was stored and before the reversal was removed leaves both. The
// journal decides: a transaction it holds (same trace number and reference) was finished, so its
// advice goes and the reversal is cleared unsent; one it does not hold never finished, so the
// advice is dropped and the reversal undoes it. Never both, never neither. A sale paid from the
// charge wallet is journalled in the charge-wallet journal: that one decides it the same way.
TEST_F(HostLink, AReversalWithItsAdviceStoredIsSettledByTheJournal) {
    struct Row {
        const char *what;
        const char *journal_rrn;  // the reference of the journal's record of trace 000100, "" none
        bool stands;
        const char *file = "F36V2.DAT";
    };
    const Row rows[] = {
        {"journalled", "000000000001", true},
        {"journalled, the reference without its zeros", "1", true},
        {"not journalled", "", false},
        {"journalled under another reference", "000000000009", false},
        {"paid from the wallet, journalled", "000000000001", true, "F25V2.DAT"},
        {"paid from the wallet, the reference without its zeros", "1", true, "F25V2.DAT"},
        {"paid from the wallet, journalled under another reference", "000000000009", false, "F25V2.DAT"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        only_a_reversal("000100", "0311090000");
        put_slots("F35.DAT", {advice("000100", "0311090000")}, 1);
        if (*r.journal_rrn) put_slots(r.file, {journal_record(r.file, r.journal_rrn)}, 1);
        drv({"drain"});
        EXPECT_EQ(ledger_of("0420").size(), r.stands ? 0u : 1u);
        EXPECT_EQ(ledger_of("0220").size(), r.stands ? 1u : 0u);
        EXPECT_FALSE(exists("F34V2.DAT"));
        EXPECT_FALSE(exists("F35.DAT"));
    }
}

// A reversal without an advice (a flow that advises nothing, or advices off) is settled by the
// journal too, by trace number and card: a sale either journal holds was finished, and its
// reversal is cleared unsent; else the reversal undoes it. A charge-wallet credit ("860000", trace
// 000200) whose reversal names the payment paying it (bytes 54-60) stands with that payment.
TEST_F(HostLink, AReversalWithoutAnAdviceIsSettledByEitherJournal) {
    struct Row {
        const char *what, *file;  // the journal holding a record of trace 000100, "" none
        const char *pan;          // the card of the journal record
        bool stands;
        const char *paid_by = nullptr;  // a credit's reversal instead, naming this payment
    };
    const Row rows[] = {
        {"journalled", "F36V2.DAT", "3567682554028949", true},
        {"journalled for another card", "F36V2.DAT", "6037991234567890", false},
        {"not journalled", "", "", false},
        {"paid from the wallet, journalled", "F25V2.DAT", "", true},
        {"journalled in the wallet's journal with its card", "F25V2.DAT", "3567682554028949", true},
        {"in the wallet's journal for another card", "F25V2.DAT", "6037991234567890", false},
        {"a credit naming its journalled payment", "F36V2.DAT", "3567682554028949", true, "000100"},
        {"a credit naming a payment not journalled", "", "", false, "000100"},
        {"a credit naming a payment journalled for another card", "F36V2.DAT", "6037991234567890", false, "000100"},
        {"a credit naming another payment", "F36V2.DAT", "3567682554028949", false, "000300"},
        {"a credit naming no payment", "F36V2.DAT", "3567682554028949", false, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        only_a_reversal("000100", "0311090000");
        if (r.paid_by) {
            Bytes credit = reversal("000200", "0311090000", "000000012500", "860000");
            memcpy(&credit[54], r.paid_by, strlen(r.paid_by));
            put_slots("F34V2.DAT", {credit}, 0);
        }
        if (*r.file) {
            Bytes rec = journal_record(r.file, "000000000001");
            const bool wallet = strcmp(r.file, "F25V2.DAT") == 0;
            memcpy(&rec[wallet ? 1436 : 2178], r.pan, strlen(r.pan));
            put_slots(r.file, {rec}, 1);
        }
        drv({"drain"});
        EXPECT_EQ(ledger_of("0420").size(), r.stands ? 0u : 1u);
        EXPECT_FALSE(exists("F34V2.DAT"));
    }
}

TEST_F(HostLink, AdvicesStopAtTheFirstUnconfirmed) {
    start_peer(R"({"rules":[{"mti":"0220","occurrence":2,"action":"bad_stan"}]})");
    put_slots("F35.DAT", {advice("000100", "0311090000"), advice("000101", "0311090001"), advice("000102", "0311090002")},
              3);
    drv({"send-advices"});
    auto sent = ledger_of("0220");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(has(sent[0], f(11, "000100")) && has(sent[0], f(4, "000000012500")) && has(sent[0], f(37, "000000000001")))
        << sent[0];
    EXPECT_TRUE(has(sent[0], "\"64\":{\"len\":8}") && !has(sent[0], "\"128\"")) << sent[0];
    std::string text = read("F35.DAT");
    Bytes file(text.begin(), text.end());
    ASSERT_EQ(file.size(), 2u + 3 * 1332u);
    EXPECT_EQ(file[0], 2);
    EXPECT_EQ(file[2 + 20], 0);
    EXPECT_EQ(file[2 + 1332 + 20], 'B');
    EXPECT_EQ(file[2 + 2 * 1332 + 20], 'B');
}

TEST_F(HostLink, AReceiptResultPutsTheMacInField128) {
    start_peer();
    Bytes a = advice("000100", "0311090000");
    memcpy(&a[260], "0101000201", 10);
    put_slots("F35.DAT", {a}, 1);
    drv({"send-advices"});
    auto sent = ledger_of("0220");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(has(sent[0], f(121, "0101000201")) && has(sent[0], "\"128\":{\"len\":8}") && !has(sent[0], "\"64\""))
        << sent[0];
    EXPECT_TRUE(has(sent[0], "\"mac\":1"));
    EXPECT_FALSE(exists("F35.DAT"));
}

TEST_F(HostLink, AFifteenDigitCardIsClearedUnsentWithItsNotice) {
    start_peer();
    put_slots("F35.DAT", {advice("000100", "0311090000", "356768255402894"), advice("000101", "0311090001")}, 2);
    std::string out = drv({"send-advices"});
    EXPECT_TRUE(ledger_of("0220").empty());
    // The notice reaches the receipt printer: its text in the call log (Windows-1256 in hex).
    const auto texts = term.call_sequence("prn.text(");
    ASSERT_EQ(texts.size(), 1u) << out;
    EXPECT_EQ(texts[0].substr(9, texts[0].find(')') - 9), cp1256_hex("وريفاي : کارت")) << texts[0];
    std::string text = read("F35.DAT");
    Bytes file(text.begin(), text.end());
    ASSERT_EQ(file.size(), 2u + 2 * 1332u);
    EXPECT_EQ(file[2 + 20], 0);
    EXPECT_EQ(file[2 + 1332 + 20], 'B');
}

// The 29-byte receipt-result message of a receipt record's first six bytes, in upper-case hex.
std::string result_message(const Bytes &head) {
    char b[64];
    snprintf(b, sizeof b, "00731A680BB1098101%02X8201%02X8301%02X690BB1098101%02X8201%02X8301%02X", head[0], head[1],
             head[4], head[2], head[3], head[5]);
    return b;
}

// An approved purchase's advice: the tax string (memory ID as stored, day and reference number,
// two check digits) goes into bytes 6-55 of the flow's receipt record when the advice is stored
// and again when it is updated after printing; bytes 0-5 stay as the flow set them, and the
// stored field-121 text and the 0220 carry the message of bytes 0-5 only.
TEST_F(HostLink, TheAdviceWritesTheTaxStringIntoTheReceiptRecord) {
    struct Row {
        const char *memory_id;
        const char *tax;
        bool printed;  // the copies printed and the advice updated
    } rows[] = {
        {"12345", "1234502015900012345618", false},
        {"12345", "1234502015900012345618", true},
        {"A1B2C", "A1B2C02015900012345638", true},
        {"zzzzz", "zzzzz02015900012345638", true},  // the converted ID has 11 digits
    };
    const std::string saved_message = result_message({1, 0, 0, 1, 0, 0});
    const std::string updated_message = result_message({1, 0, 0, 1, 1, 1});
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.memory_id) + (r.printed ? " printed" : ""));
        Bytes auth(477, 0);
        memcpy(&auth[0], "SVER_2", 7);
        memcpy(&auth[277], r.memory_id, 5);
        write("F5.DAT", auth);
        std::filesystem::remove(term.path("/data/F35.DAT"));
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        // A wrong trace number in the 0230 leaves the advice stored.
        restart_peer(R"({"rules":[{"mti":"0200","set":{"37":"000123456789"}},{"mti":"0220","action":"bad_stan"}]})");
        std::vector<std::string> args{"--receipt", "010000010000"};
        if (r.printed) args.push_back("--printed");
        for (const char *a : {"purchase", "3567682554028949", "12500", "1234"}) args.push_back(a);
        std::string out = drv(args);
        ASSERT_TRUE(has(out, "\"result\":0") && has(out, "\"save\":1,")) << out;
        std::string area = hex(std::string(r.tax) + std::string(50 - strlen(r.tax), '\0'));
        for (char &c : area) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(has(out, "\"receipt_saved\":\"010000010000" + area + "\"")) << out;
        if (r.printed)
            EXPECT_TRUE(has(out, "\"update\":1,\"receipt_updated\":\"010000010101" + area + "\"")) << out;
        else
            EXPECT_FALSE(has(out, "\"update\"")) << out;
        const std::string message = r.printed ? updated_message : saved_message;
        std::string file = read("F35.DAT");
        ASSERT_EQ(file.size(), 2u + 1332u);
        EXPECT_EQ(file[2 + 20], 'B');
        EXPECT_EQ(hex(file.substr(2 + 260, 999)), hex(message + std::string(999 - message.size(), '\0')));
        auto sent = ledger_of("0220");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(has(sent[0], f(121, message))) << sent[0];
    }
}

TEST_F(HostLink, AChargeWaitsBehindAnUnconfirmedWalletReversal) {
    start_peer(R"({"rules":[{"mti":"0420","set":{"39":"91"}}]})");
    put_slots("F34V2.DAT", {reversal("000100", "0311090000", "000000012500", "860000")}, 0);
    std::string out = drv({"purchase", "3567682554028949", "12500", "1234", "390000"});
    EXPECT_TRUE(has(out, "\"result\":-2")) << out;
    EXPECT_EQ(ledger_of("0420").size(), 1u);
    EXPECT_TRUE(ledger_of("0200").empty());
}

}  // namespace
