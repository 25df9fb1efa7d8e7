// The low-value payment account and the stored-value card charge against the switch peer: the
// sign-in's requests as sent (the account block checked with OpenSSL), the sign-in state after
// each outcome, and the card charge, where a decline, a failed exchange or a failed write never
// leaves value on the card that the switch does not stand behind.
#include <openssl/evp.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chgfix.h"
#include "ftk/testkit.h"
#include "pinpadpeer/onterminal.h"

namespace {

using chgfix::ChargeSale;
using hostfix::hex;

// The switch's PIN key (the test keys of F1.DAT).
const unsigned char kPpk[24] = {0x1c, 0x1c, 0x1c, 0x1c, 0x1c, 0x1c, 0x1c, 0x1c, 0x2a, 0x2a, 0x2a, 0x2a,
                                0x2a, 0x2a, 0x2a, 0x2a, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b};

// The account block as OpenSSL computes it: 3DES-EDE-ECB of the 4 digits and four zero bytes.
std::string account_block(const std::string &pin) {
    unsigned char clear[8] = {0}, out[16] = {0};
    memcpy(clear, pin.data(), 4);
    int n = 0, m = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, kPpk, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out, &n, clear, 8);
    EVP_EncryptFinal_ex(ctx, out + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    return std::string(reinterpret_cast<char *>(out), 8);
}

const char kCardKeys[] = "key 7 A 5B17C0E29A44\nkey 7 B D3086F1E7B25\n";
const std::string k12345 = "01 23 45 00 00 00 01 23 45 00 00 00 00 00 00 00";

std::string text_of(const std::string &h) {
    const hostfix::Bytes b = hostfix::unhex(h);
    return std::string(b.begin(), b.end());
}

class LowPay : public ChargeSale {
  protected:
    void SetUp() override {
        ChargeSale::SetUp();
        if (HasFatalFailure()) return;
        start_peer(peer_script());
    }
    static std::string peer_script(const std::string &rules = "") {
        return R"({"ledger_pin_blocks":true,"pins":{"6037991234567890":"1234"},)"
               R"("accounts":{"USR001":{"password":"1234","balance":"12345"}})" +
               (rules.empty() ? std::string() : ",\"rules\":[" + rules + "]") + "}";
    }
    std::string run(const std::vector<std::string> &steps, bool linked = true) {
        // The chain connects again after each exchange: 2 s to connect stay 100 ms.
        return running_of("lowdrv", steps, 20, linked);
    }
    // A MIFARE Classic 1K card with block 28 = b28 (spaced hex).
    std::string card(const std::string &uid, const std::string &b28, bool put = true) {
        std::filesystem::create_directories(term.path("/cards"));
        const std::string path = term.path("/cards/" + uid.substr(0, 2) + uid.substr(9, 2));
        std::ofstream(path) << "type A\nuid " + uid + "\nmifare 1k\n" + kCardKeys + "block 28 " + b28 + "\n";
        if (put) {
            term.ctl("picc remove");
            term.ctl("picc put " + path);
        }
        return path;
    }
    // The reversal of "120000" kept to be sent (pending or listed).
    bool charge_reversal_kept() {
        return read("F33V2.DAT").find("120000") != std::string::npos ||
               read("F34V2.DAT").find("120000") != std::string::npos;
    }
    std::string block28() { return block(28); }
    std::string block(int n) {
        std::istringstream in(term.ctl("picc dump"));
        char tag[8];
        snprintf(tag, sizeof tag, "%02d ", n);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(tag, 0) == 0) return line.substr(strlen(tag));
        return "";
    }
    static std::string nospace(std::string s) {
        s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
        return s;
    }
    static std::string upper(std::string s) {
        for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return s;
    }
    // The MTIs and processing codes the switch received, in order ("0200/120000").
    std::vector<std::string> received() {
        std::vector<std::string> out;
        for (const std::string &l : ledger()) {
            if (!has(l, "\"dir\":\"in\"")) continue;
            const size_t m = l.find("\"mti\":\"");
            const size_t p = l.find("\"3\":\"");
            std::string proc = p == std::string::npos ? "" : text_of(l.substr(p + 5, 12));
            out.push_back(l.substr(m + 7, 4) + "/" + proc);
        }
        return out;
    }
    // The print log equals golden/NAME, the times of day masked (the clock runs during the run).
    static void expect_print_log(const std::vector<std::string> &printed, const std::string &name) {
        static const std::regex time_of_day("[0-9]{2}:[0-9]{2}:[0-9]{2}");
        const std::string got = std::regex_replace(prntest::join(printed), time_of_day, "{TIME}");
        std::ifstream in(std::string(CHARGE_TEST_DIR) + "/golden/" + name);
        std::stringstream want;
        want << in.rdbuf();
        EXPECT_EQ(got, want.str()) << "the print log differs from golden/" << name;
    }
    size_t journal_records() {
        const std::string j = read("F36V2.DAT");
        return j.size() < 2 ? 0 : (j.size() - 2) / chgfix::kRec;
    }
};

// The login as sent and its approval: the id just entered in field 48, the account block in 52
// (OpenSSL's), the sign-in keeping that block and never the password, the typed texts wiped.
TEST_F(LowPay, LoginSendsTheEnteredIdAndTheAccountBlock) {
    const std::string out = run({"login:USR001:1234"});
    const auto in = ledger_of("0100");
    ASSERT_EQ(in.size(), 1u) << out;
    for (const std::string &g : {f(3, "000000"), f(4, "000000000000"), f(32, "666666"), f(48, "USR001"),
                                 f(52, account_block("1234"))})
        EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
    EXPECT_TRUE(has(ledger_of("0110", "out")[0], f(39, "00")));
    EXPECT_TRUE(has(out, "\"status\":1")) << out;
    EXPECT_TRUE(has(out, "\"user\":\"USR001\"")) << out;
    EXPECT_TRUE(has(out, "\"block\":\"" + upper(hex(account_block("1234"))) + "\"")) << out;
    EXPECT_TRUE(has(out, "\"typed_wiped\":true")) << out;
    EXPECT_TRUE(has(out, "\"/Login//Message\"")) << out;
    EXPECT_TRUE(has(out, "\"Frm_GetTxt 6 Login\"")) << out;
}

// Each sign-in step's outcome: the box, the sign-in state after it and what reached the switch.
TEST_F(LowPay, SignInOutcomes) {
    struct Row {
        const char *what;
        std::vector<std::string> steps;
        std::string rules;
        int status;
        std::vector<std::string> shown;  // parts of the JSON
        std::vector<std::string> sent;   // MTI/processing codes received, in order
    } rows[] = {
        {"login declined", {"login:USR001:9999"}, "", 0, {"\"/Input data NOT Valid//Error\"", "\"user\":\"\""},
         {"0100/000000"}},
        {"another user's login", {"login:USR002:1234"}, "", 0, {"\"/Input data NOT Valid//Error\""}, {"0100/000000"}},
        {"reader open fails", {"picc:fault:open:-2955", "login:USR001:1234"}, "", 0, {"\"/General Failure//Error\""},
         {"0100/000000"}},
        {"logout", {"login:USR001:1234", "logout"}, "", 0, {"\"/Logout//Message\"", "\"user\":\"\"", "\"block\":\"0000000000000000\""},
         {"0100/000000"}},
        {"logout while signed out", {"logout"}, "", 0, {"\"/Logout//Message\""}, {}},
        {"balance signed in",
         {"login:USR001:1234", "balance:USR001"},
         "",
         1,
         {"\"12,345/IRR//Balance\"", "\"remaining\":\"12,345\"", "\"receipt\":\"000000000002/000002/"},
         {"0100/000000", "0200/310000"}},
        {"balance answer of 12 characters",
         {"login:USR001:1234", "balance:USR001"},
         R"({"mti":"0200","proc":"310000","set":{"54":"0001364C0000"}})",
         1,
         {"\"/IRR//Balance\"", "\"remaining\":\"\""},
         {"0100/000000", "0200/310000"}},
        {"balance declined",
         {"login:USR001:1234", "balance:USR001"},
         R"({"mti":"0200","proc":"310000","set":{"39":"61"}})",
         1,
         {"\"remaining\":\"\""},
         {"0100/000000", "0200/310000"}},
        {"new passwords differ", {"change:USR001:1234:5678:5679"}, "", 0, {"\"NO match///Attention\""}, {}},
        {"password change declined", {"change:USR001:9999:5678:5678"}, "", 0, {"\"/Cancel Change Pin//Error\""},
         {"0100/120000"}},
        {"no answer", {"login:USR001:1234"}, R"({"mti":"0100","proc":"000000","action":"close"})", 0,
         {"\"/TXN Received Error//Error\""}, {"0100/000000"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(peer_script(r.rules));
        const std::string out = run(r.steps);
        EXPECT_TRUE(has(out, "\"status\":" + std::to_string(r.status))) << out;
        for (const std::string &s : r.shown) EXPECT_TRUE(has(out, s)) << s << "\n" << out;
        EXPECT_EQ(received(), r.sent) << out;
        EXPECT_TRUE(has(out, "\"typed_wiped\":true")) << out;
    }
}

// The balance is asked with the signed-in user's id, and the approved password change signs in
// with the new password: the next login with it is approved and the card charge sends its block.
TEST_F(LowPay, PasswordChangeKeepsTheNewPassword) {
    card("12 00 34 56", k12345);
    const std::string out = run({"change:USR001:1234:5678:5678", "idle:" + nospace(k12345), "keyat:Amount:=28", "charge:100",
                                 "logout", "login:USR001:5678"});
    const auto change = ledger_of("0100");
    ASSERT_EQ(change.size(), 2u) << out;
    for (const std::string &g : {f(3, "120000"), f(48, "USR001"), f(52, account_block("1234")), f(59, "5678")})
        EXPECT_TRUE(has(change[0], g)) << g << "\n" << change[0];
    EXPECT_TRUE(has(out, "\"/Changed Successful//Message\"")) << out;
    const auto charge = ledger_of("0200");
    ASSERT_EQ(charge.size(), 1u) << out;
    EXPECT_TRUE(has(charge[0], f(52, account_block("5678")))) << charge[0];
    EXPECT_TRUE(has(change[1], f(52, account_block("5678")))) << change[1];
    EXPECT_TRUE(has(ledger_of("0110", "out")[1], f(39, "00"))) << "the switch took the new password";
    EXPECT_TRUE(has(out, "\"status\":1")) << out;
}

// The approved card charge: the request, the card written after the reversal is gone, one
// journal record and the receipt with the balances before and after.
TEST_F(LowPay, ApprovedChargeWritesTheCardOnce) {
    card("12 00 34 56", k12345);
    term.ctl("calllog clear");
    ftktest::install_fonts(term);
    const std::string shot = term.path("/card_charge_amount.png");
    const std::string out =
        run({"login:USR001:1234", "idle:" + nospace(k12345), "keyat:Amount:=28", "shot:" + shot, "charge:5000"});
    // The amount form with the most the card can still take (99,900 less its balance).
    ftktest::expect_golden_png(shot, std::string(CHARGE_TEST_DIR) + "/golden/card_charge_amount.png");
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    // Field 48: the id, '*', the serial record up to its first zero byte (length 04, then 12).
    for (const std::string &g : {f(3, "120000"), f(4, "000000005000"), f(32, "666666"),
                                 f(48, std::string("USR001*\x04\x12", 9)), f(52, account_block("1234"))})
        EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
    EXPECT_TRUE(has(out, "\"Frm_GetTxt 2 At Most 87555\"")) << out;
    EXPECT_EQ(block28(), "01 73 45 00 00 00 01 73 45 00 03 12 10 30 00 00");
    EXPECT_TRUE(has(out, "\"before\":\"12345\",\"after\":\"017345\"")) << out;
    EXPECT_TRUE(has(out, "\"/Bring the card closer//Attention\"")) << out;
    EXPECT_TRUE(has(out, "\"/Successful/Customer Receipt/Message\"")) << out;
    EXPECT_FALSE(exists("F33V2.DAT"));
    EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card's read left in memory at the charge's end\n" << out;
    EXPECT_EQ(journal_records(), 1u);
    const std::string page = prntest::join(pages());
    EXPECT_NE(page.find("Credit Before Charge"), std::string::npos) << page;
    EXPECT_NE(page.find("12,345"), std::string::npos) << page;
    EXPECT_NE(page.find("17,345"), std::string::npos) << page;
}

// The same charge with the pad configured and the card in the pad's field, the terminal's reader
// empty: the switch approves and the card is written through the pad's commands (open 177,
// detection 179, keys 183, read 184, write 185), block 28 read back from the pad.
TEST_F(LowPay, ApprovedChargeWritesTheCardOnThePad) {
    pinpadpeer::OnTerminal pad(term);
    ASSERT_TRUE(pad.started());
    term.ctl("picc remove");
    const std::string file = card("12 00 34 56", k12345, false);
    ASSERT_TRUE(pad.pad.control({"card", "put", file}).first);
    // The pad answers at the pace of real time: the terminal's clock runs 4 times as fast at most.
    const std::string out = running_of(
        "lowdrv", {"pad", "login:USR001:1234", "padidle:" + nospace(k12345), "keyat:Amount:=28", "charge:5000"}, 4, true);
    ASSERT_EQ(ledger_of("0200").size(), 1u) << out;
    std::string talk;
    for (const std::string &l : pad.pad.transcript()) talk += l + "\n";
    EXPECT_TRUE(has(out, "\"results\":[0,0,0,0,0]")) << out << talk;
    std::istringstream dump(pad.pad.control({"card", "dump"}).second);
    std::string b28;
    for (std::string line; std::getline(dump, line);)
        if (line.rfind("28 ", 0) == 0) b28 = line.substr(3);
    EXPECT_EQ(b28, "01 73 45 00 00 00 01 73 45 00 03 12 10 30 00 00");
    std::set<std::string> commands;
    for (const std::string &r : pad.requests(0))
        if (r.rfind("F1 ", 0) == 0 && r.size() >= 11) commands.insert(r.substr(9, 2));
    for (const char *c : {"B1", "B3", "B7", "B8", "B9"}) EXPECT_TRUE(commands.count(c)) << c;
    EXPECT_FALSE(exists("F33V2.DAT"));
    EXPECT_EQ(journal_records(), 1u);
    EXPECT_TRUE(has(out, "\"before\":\"12345\",\"after\":\"017345\"")) << out;
}

// A decline, a lost answer, a write that fails and a charge the card cannot hold: the card keeps
// its balance, nothing is journalled, and the switch gets back (a 0420 before the next request)
// any approval the card did not take. Each end leaves nothing of the card's read in memory.
TEST_F(LowPay, NoValueWithoutAStandingApproval) {
    struct Row {
        const char *what;
        std::string balance;  // block 28 at idle and on the card
        std::string amount;
        std::string rules;
        bool swap_card, no_card;
        std::vector<std::string> shown;
        std::vector<std::string> sent;  // after the login
        bool reversal_kept;
    } rows[] = {
        {"declined", k12345, "5000", R"({"mti":"0200","proc":"120000","set":{"39":"51"}})", false, false,
         {"/Customer Receipt/Error\""}, {"0200/120000"}, false},
        {"no answer", k12345, "5000", R"({"mti":"0200","proc":"120000","occurrence":1,"action":"close"})", false, false,
         {"\"/TXN Received Error//Error\""}, {"0200/120000"}, true},
        {"another card at the write", k12345, "5000", "", true, false,
         {"\"Card is NOT Authenticated///Error\"", "\"/TXN Received Error//Error\""}, {"0200/120000"}, true},
        {"Cancel while waiting for the card", k12345, "5000", "", false, true,
         {"\"Error in Operation///Error\"", "\"/TXN Received Error//Error\""}, {"0200/120000"}, true},
        {"above the card's limit", "09 50 00 00 00 00 09 50 00 00 00 00 00 00 00 00", "5000", "", false, false,
         {"\"Amount Higher than allowance///Error\""}, {}, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        std::filesystem::remove(term.path("/data/F36V2.DAT"));
        restart_peer(peer_script(r.rules));
        std::filesystem::remove(term.path("/data/F33V2.DAT"));
        std::filesystem::remove(term.path("/data/F34V2.DAT"));
        const std::string other = card("12 00 34 57", r.balance, false);
        card("12 00 34 56", r.balance);
        std::vector<std::string> steps{"login:USR001:1234", "idle:" + nospace(r.balance)};
        if (r.swap_card || r.no_card) steps.push_back("picc:remove");
        if (r.swap_card) steps.push_back("picc:put:" + other);
        steps.push_back("keyat:Amount:=28");
        if (r.no_card) steps.push_back("keyat:Bring the card closer=223");
        steps.push_back("charge:" + r.amount);
        const std::string out = run(steps);
        for (const std::string &s : r.shown) EXPECT_TRUE(has(out, s)) << s << "\n" << out;
        std::vector<std::string> sent = received();
        ASSERT_FALSE(sent.empty()) << out;
        EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()), r.sent) << out;
        if (!r.no_card) {
            EXPECT_EQ(block28(), r.balance);
        }
        EXPECT_EQ(charge_reversal_kept(), r.reversal_kept);
        EXPECT_EQ(journal_records(), 0u);
        EXPECT_TRUE(has(out, "\"after\":\"\"") || !has(out, "Successful")) << out;
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card's read left in memory at the charge's end\n" << out;
    }
}

// A charge whose card was not written is reversed before the next charge goes, and only the next
// one reaches the card (read at idle again: the idle screen forgets the card).
TEST_F(LowPay, UnwrittenChargeIsReversedBeforeTheNext) {
    const std::string here = card("12 00 34 56", k12345);
    const std::string out = run({"login:USR001:1234", "idle:" + nospace(k12345), "picc:remove", "keyat:Amount:=28",
                                 "keyat:Bring the card closer=223", "charge:5000", "picc:put:" + here, "idle:" + nospace(k12345),
                                 "keyat:Amount:=28", "charge:100"});
    EXPECT_EQ(received(), (std::vector<std::string>{"0100/000000", "0200/120000", "0420/120000", "0200/120000"})) << out;
    const auto reversal = ledger_of("0420");
    ASSERT_EQ(reversal.size(), 1u);
    EXPECT_TRUE(has(reversal[0], f(4, "000000005000"))) << reversal[0];
    EXPECT_EQ(block28(), "01 24 45 00 00 00 01 24 45 00 03 12 10 30 00 00") << out;
    EXPECT_EQ(journal_records(), 1u);
    EXPECT_FALSE(charge_reversal_kept());
}

// The card charge stopped or failing at each file call, then drained: a row of the one sweep over
// the flows that keep an approval (host/tests/settlesweep_test.cpp), the card as its goods.

// The account charge from a bank card: the request (field 48 the 7 bytes of the sign-in record,
// the card's format-0 PIN block that the switch checks), the journal's "000001", the advice kept
// with no reversal left; a decline's receipt by code, a track without its PAN sends nothing,
// Cancel at the swipe ends at the idle screen; an unanswered charge prints the no-answer receipt
// and is reversed before the next request; a receipt that fails leaves the charge standing and
// its advice kept; byte 664 offers the merchant copy. Each end wipes the card from memory.
TEST_F(LowPay, AccountChargeByCard) {
    struct Row {
        const char *what;
        std::string rules, track;
        std::vector<std::string> steps;  // after the login
        std::vector<std::string> sent;   // after the login
        std::string shown;
        size_t journal;
        bool advice;
        size_t receipts;                 // "Charge Credit" in the print log
        std::vector<std::string> after;  // steps after the charge
        std::string printer;             // the printer's status during the run ("": ready)
        uint8_t merchantCopy;            // byte 664
        std::string golden;              // the print log against golden/NAME ("": not compared)
    } rows[] = {
        // The switch gives the amounts a receipt reads under switch profile 1 (fields 5 and 6).
        {"approved", R"({"mti":"0200","proc":"000000","set":{"5":"000000050000","6":"000000050000"}})", chgfix::kTrack,
         {"keyat:Amount:=28"}, {"0200/000000"}, "\"/Successful/Customer Receipt/Message\"", 1, true, 0, {}, "", 0,
         "account_charge_receipt.log"},
        {"declined 51", R"({"mti":"0200","proc":"000000","set":{"39":"51"}})", chgfix::kTrack, {"keyat:Amount:=28"},
         {"0200/000000"}, "/Customer Receipt/Error\"", 0, false, 0, {}, "", 0, ""},
        {"declined 05", R"({"mti":"0200","proc":"000000","set":{"39":"05"}})", chgfix::kTrack, {"keyat:Amount:=28"},
         {"0200/000000"}, "/Customer Receipt/Error\"", 0, false, 1, {}, "", 0, ""},
        {"'=' at 14", "", "60379912345678=2912101123456789", {"keyat:Amount:=28"}, {}, "\"idle\":", 0, false, 0, {}, "", 0, ""},
        {"Cancel at the swipe", "", "-", {"keyat:Swipe Card=223"}, {}, "\"/Swipe Card//Attention\"", 0, false,
         0, {}, "", 0, ""},
        // The switch holds its answer past the 50 s wait; the next charge goes after the 0420.
        {"no answer for 50 s", R"({"mti":"0200","proc":"000000","occurrence":1,"action":"hold"})", chgfix::kTrack,
         {"keyat:Amount:=28"}, {"0200/000000", "0420/000000", "0200/000000"}, "\"/TXN Received Error//Error\"", 1, true,
         1, {"keyat:Amount:=28", "account:USR001:50000:" + chgfix::kTrack + ":1234"}, "", 0, ""},
        {"receipt fails", "", chgfix::kTrack, {"keyat:Amount:=28"}, {"0200/000000"},
         "\"Successful/Receipt not printed//Message\"", 1, true, 0, {}, "-1024", 0, ""},
        {"merchant copy on request", "", chgfix::kTrack, {"keyat:Amount:=28", "keyat:Prn Merchant Rcpt?=28"},
         {"0200/000000"}, "\"/Successful/Prn Merchant Rcpt?/Message\"", 1, true, 0, {}, "", 1, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_ledger_and_stores();
        restart_peer(peer_script(r.rules));
        term.ctl("calllog clear");
        set_config(664, r.merchantCopy);
        if (!r.printer.empty()) term.ctl("printer status " + r.printer);
        std::vector<std::string> steps{"login:USR001:1234"};
        steps.insert(steps.end(), r.steps.begin(), r.steps.end());
        // Track "-": no card is swiped.
        steps.push_back("account:USR001:50000:" + r.track + ":1234");
        steps.insert(steps.end(), r.after.begin(), r.after.end());
        const std::string out = run(steps);
        if (!r.printer.empty()) term.ctl("printer status 0");
        const std::vector<std::string> sent = received();
        ASSERT_FALSE(sent.empty()) << out;
        EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()), r.sent) << out;
        EXPECT_TRUE(has(out, r.shown)) << r.shown << "\n" << out;
        EXPECT_EQ(journal_records(), r.journal);
        if (r.journal) {
            EXPECT_EQ(journal_text(61, 7), "000001");
        }
        EXPECT_EQ(read("F35.DAT").find(chgfix::kPan) != std::string::npos, r.advice);
        EXPECT_FALSE(exists("F33V2.DAT")) << "no reversal left pending";
        EXPECT_TRUE(has(out, "\"typed_wiped\":true")) << out;
        const std::vector<std::string> printed = pages();
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card left in memory at the charge's end\n" << out;
        // The merchant copy: the one with the customer's signature line.
        EXPECT_EQ(count(printed, "Customer Signature"), r.merchantCopy ? 1u : 0u) << prntest::join(printed);
        if (!r.golden.empty()) expect_print_log(printed, r.golden);
        if (r.sent.empty()) continue;
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), static_cast<size_t>(std::count(r.sent.begin(), r.sent.end(), "0200/000000")));
        for (const std::string &g : {f(2, chgfix::kPan), f(4, "000000050000"), f(32, "666666"), f(35, r.track),
                                     f(48, std::string("USR001\0", 7)), std::string("\"52\":\"")})
            EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
        if (r.sent.size() > 1) {
            const auto reversal = ledger_of("0420");
            ASSERT_EQ(reversal.size(), 1u);
            EXPECT_TRUE(has(reversal[0], f(4, "000000050000"))) << reversal[0];
        }
        const size_t charge_receipts = count(printed, "Charge Credit");
        EXPECT_EQ(charge_receipts >= 1, r.receipts >= 1) << prntest::join(printed);
    }
}

// ---- the SAM card credit ----

// The SAM scheme's card: key A for blocks 1 and 20, key B for blocks 20 and 21 (sector 5).
const char kJgCard[] = "type A\nuid 12 00 34 56\nmifare 1k\nkey 0 A A1A2A3A4A5A6\nkey 5 A A1A2A3A4A5A6\n"
                       "key 5 B B1B2B3B4B5B6\nblock 1 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11\n"
                       "block 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20\n";
const char kBlock20[] = "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20";

// The balance screen, then the payment and the card write: the card is credited only after an
// approval whose reversal is gone, and only through a SAM that answers; the terminal's own slot
// serves none, so there the write ends with the pending reversals sent. Each end wipes both cards
// (the swiped one and the stored-value card's read) from memory.
TEST_F(LowPay, SamCreditReachesTheCardOnlyAfterAnApproval) {
    std::filesystem::create_directories(term.path("/cards"));
    std::ofstream(term.path("/cards/jg")) << kJgCard;
    std::ofstream(term.path("/data/MerchantKeys.cfg")) << "sam_scheme_des_key=1C3E5A7092B4D6F8\n";
    struct Row {
        const char *what;
        std::string rules;
        const char *sam;           // the scripted SAM's step instead of the terminal's slot ("": none)
        std::string track;
        std::vector<std::string> sent;
        std::string shown;
        bool written;              // blocks 20 and 21 as the SAM computed them
        bool reversal_kept;
    } rows[] = {
        {"approved, the terminal's slot", "", "", chgfix::kTrack, {"0200/000000", "0220/000000"},
         "\"/Successful/Customer Receipt/Message\"", false, false},
        {"approved, a SAM", "", "sam", chgfix::kTrack, {"0200/000000", "0220/000000"},
         "\"New Credit/1,234,560 IRR//Successful\"", true, false},
        // The SAM refuses the credit (91 05): its lines under "Error", the card untouched; the
        // payment stands (its advice went before the write, as the flow is built).
        {"approved, the SAM refuses the credit", "", "sam:refuse", chgfix::kTrack, {"0200/000000", "0220/000000"},
         "\"\\u00da\\u00e3\\u00e1\\u0098\\u00d1\\u00cf \\u00c2\\u00ce\\u00d1 \\u0098\\u00c7\\u00d1\\u00ca\\u00a1/"
         "\\u00e4\\u00c7\\u00e3\\u00d4\\u00ce\\u00d5 \\u00e3\\u00ed \\u00c8\\u00c7\\u00d4\\u00cf.//Error\"",
         false, false},
        {"declined, a SAM", R"({"mti":"0200","proc":"000000","set":{"39":"05"}})", "sam", chgfix::kTrack,
         {"0200/000000"}, "//Error\"", false, false},
        {"no answer, a SAM", R"({"mti":"0200","proc":"000000","occurrence":1,"action":"hold"})", "sam",
         chgfix::kTrack, {"0200/000000"}, "\"/TXN Received Error//Error\"", false, true},
        {"no '=' at 15 to 20, a SAM", "", "sam", "60379912345678=2912101123456789", {}, "\"/Swipe Card//Attention\"",
         false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_ledger_and_stores();
        restart_peer(peer_script(r.rules));
        term.ctl("picc remove");
        term.ctl("picc put " + term.path("/cards/jg"));
        std::vector<std::string> steps{"idle:00", "keyat:Amount:=28"};
        if (r.sam[0]) steps.push_back(r.sam);
        steps.push_back("jg:12345:" + r.track + ":5000:1234");
        const std::string out = run(steps, !r.sent.empty());
        EXPECT_TRUE(has(out, "Frm_GetType 5 RFCard balance")) << out;
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the cards left in memory at the credit's end\n" << out;
        EXPECT_EQ(received(), r.sent) << out;
        EXPECT_TRUE(has(out, r.shown)) << r.shown << "\n" << out;
        EXPECT_TRUE(has(out, "\"typed_wiped\":true")) << out;
        EXPECT_EQ(block(20) != kBlock20, r.written) << out;
        if (r.written) {
            EXPECT_EQ(block(20), "C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF");
            EXPECT_EQ(block(21), "D0 D1 D2 D3 D4 D5 D6 D7 D8 D9 DA DB DC DD DE DF");
        }
        // The SAM hears of the card only after an approval.
        EXPECT_EQ(has(out, "\"sam\":[]"), !r.sam[0] || r.sent.size() < 2) << out;
        if (r.sam[0] && r.sent.size() >= 2) {
            EXPECT_TRUE(has(out, "80 04 00 00")) << "the credit asked of the SAM\n" << out;
        }
        EXPECT_EQ(exists("F33V2.DAT") || exists("F34V2.DAT"), r.reversal_kept) << out;
        if (r.sent.empty()) continue;
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), 1u);
        for (const std::string &g : {f(2, chgfix::kPan), f(3, "000000"), f(4, "000000005000"), f(35, r.track),
                                     f(48, "="), std::string("\"52\":\"")})
            EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
    }
}

// The low-value advice sender: each stored advice as a 0220 with field 48 "q" and field 37 "0";
// a confirmed one leaves the store, an unconfirmed one stays.
TEST_F(LowPay, LowValueAdvicesGoUntilOneIsNotConfirmed) {
    struct Row {
        const char *what;
        std::string rules;
        bool kept;
    } rows[] = {
        {"confirmed", "", false},
        {"no answer", R"({"mti":"0220","action":"hold"})", true},
        {"an answer whose MAC fails", R"({"mti":"0220","action":"bad_mac"})", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        std::filesystem::remove(term.path("/data/F35.DAT"));
        restart_peer(peer_script(r.rules));
        const std::string out = run({"login:USR001:1234", "keyat:Amount:=28",
                                     "account:USR001:50000:" + chgfix::kTrack + ":1234", "verify:cl"});
        const auto sent = ledger_of("0220");
        ASSERT_EQ(sent.size(), 1u) << out;
        for (const std::string &g : {f(2, chgfix::kPan), f(3, "000000"), f(25, "14"), f(32, "666666"),
                                     f(37, "000000000000"), f(41, "12345678"), f(48, "q"), f(49, "364")})
            EXPECT_TRUE(has(sent[0], g)) << g << "\n" << sent[0];
        EXPECT_EQ(read("F35.DAT").find(chgfix::kPan) != std::string::npos, r.kept) << out;
        EXPECT_TRUE(has(out, r.kept ? "\"results\":[0,0,0,0]" : "\"results\":[0,0,0,1]")) << out;
    }
}

// An advice whose reversal is still stored (a stop after the advice was stored, before the sale
// was journalled) waits for the reversal sender, which decides which of the two the switch gets:
// the low-value advice senders send the other advices and leave it; the drain then undoes the
// sale (not journalled) with one 0420 and never advises it.
TEST_F(LowPay, AnAdviceWhoseReversalIsStoredWaitsForTheReversalSender) {
    for (const char *sender : {"verify:cl", "verify:jg"}) {
        SCOPED_TRACE(sender);
        clear_ledger_and_stores();
        restart_peer(peer_script());
        put_slots("F34V2.DAT", {reversal("000100", "0311090000")}, 0);
        put_slots("F35.DAT", {advice("000100", "0311090000"), advice("000101", "0311090001")}, 2);
        const std::string out = run({sender});
        const auto sent = ledger_of("0220");
        ASSERT_EQ(sent.size(), 1u) << out;
        EXPECT_TRUE(has(sent[0], f(11, "000101"))) << "only the advice without a reversal: " << sent[0];

        drain_stores();
        size_t advised = 0;
        for (const std::string &a : ledger_of("0220")) advised += has(a, f(11, "000100"));
        EXPECT_EQ(advised, 0u) << "the undone sale is never advised";
        const auto rev = ledger_of("0420");
        ASSERT_EQ(rev.size(), 1u);
        EXPECT_EQ(text_of(field_hex(rev[0], 90)).substr(4, 6), "000100") << "the 0420 names the sale";
        if (sweep_stop_failed(ledger())) return;
    }
}

}  // namespace

// ---- the low-value sale ----

// A card with a counter (blocks 8 and 9) and a value (blocks 12 and 13, in tens of rial).
const char kSaleScheme[] = "scheme:8:9:12:13:1:1";

std::string value_block(int32_t v, int a) {
    std::string o;
    char b[4];
    for (int i = 0; i < 16; ++i) {
        const uint32_t u = static_cast<uint32_t>(v);
        unsigned byte = i < 4 || (i >= 8 && i < 12) ? (u >> (8 * (i % 4))) & 0xFF
                        : i < 8                     ? ~(u >> (8 * (i % 4))) & 0xFF
                        : i == 12 || i == 14        ? static_cast<unsigned>(a)
                                                    : ~static_cast<unsigned>(a) & 0xFF;
        snprintf(b, sizeof b, "%s%02X", i ? " " : "", byte);
        o += b;
    }
    return o;
}

class LowSale : public LowPay {
  protected:
    std::string sale_card(const std::string &uid, bool put = true) {
        std::filesystem::create_directories(term.path("/cards"));
        const std::string path = term.path("/cards/s" + uid.substr(9, 2));
        std::ofstream(path) << "type A\nuid " + uid + "\nmifare 1k\nkey 2 A 5B17C0E29A44\nkey 3 A 5B17C0E29A44\n" +
                                   kCardKeys + "value 8 500\nvalue 9 500\nvalue 12 100000\nvalue 13 100000\n";
        if (put) {
            term.ctl("picc remove");
            term.ctl("picc put " + path);
        }
        return path;
    }
    // The pending sales of XCODE.DAT (1,332-byte slots after a 2-byte count, 'B' at 20 in use).
    std::vector<std::string> pending() {
        const std::string x = read("XCODE.DAT");
        std::vector<std::string> out;
        for (size_t at = 2; at + 1332 <= x.size(); at += 1332)
            if (x[at + 20] == 'B') out.push_back(x.substr(at, 1332));
        return out;
    }
    void fresh(const std::string &rules) {
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        std::filesystem::remove(term.path("/data/F36V2.DAT"));
        std::filesystem::remove(term.path("/data/XCODE.DAT"));
        restart_peer(peer_script(rules));
    }
};

// The reported sale: the card's counter and value debited (the amount's last digit dropped), the
// 0200 "130000" as the terminal packs it, the pending record written before the send and cleared
// by the approval, one journal record and the receipt.
TEST_F(LowSale, ApprovedSaleDebitsTheCardAndClearsItsRecord) {
    sale_card("12 00 34 56");
    const std::string out = run({kSaleScheme, "idle:" + nospace(k12345), "keyat:Amount:=28", "sale:12345"});
    EXPECT_EQ(block(8), value_block(499, 8)) << out;
    EXPECT_EQ(block(9), value_block(499, 9));
    EXPECT_EQ(block(12), value_block(98766, 12));
    EXPECT_EQ(block(13), value_block(98766, 13));
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    // Field 2: the serial record up to its first zero byte (04 12), as the numeric field packs it.
    for (const std::string &g : {f(2, "00"), f(3, "130000"), f(4, "000000012345"), f(25, "14"),
                                 f(32, "666666")})
        EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
    EXPECT_TRUE(has(out, "\"Operation Successful///Low Pay\"")) << out;
    EXPECT_TRUE(has(out, "\"/Successful/Customer Receipt/Message\"")) << out;
    // The form's title: the balance noted by the last card charge (none in a new process) and "IRR".
    EXPECT_TRUE(has(out, "\"Frm_GetTxt 2 IRR\"")) << out;
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(journal_records(), 1u);
    EXPECT_FALSE(pages().empty());
    EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card's read left in memory at the sale's end\n" << out;
    EXPECT_FALSE(has(out, "\"idle\":0")) << out;
}

// Each outcome of the sale: what the card lost, what reached the switch, the pending records left,
// whether a journal record was written, and nothing of the card's read left in memory.
TEST_F(LowSale, SaleOutcomes) {
    struct Row {
        const char *what;
        std::string scheme, amount, rules;
        bool other_card;
        int32_t value_after;
        std::vector<std::string> sent;
        size_t pending, journal;
        std::string shown;
    } rows[] = {
        {"report off", "scheme:8:9:12:13:1:0", "12345", "", false, 98766, {}, 0, 0, "\"Operation Successful///Low Pay\""},
        {"5 rial debits nothing", kSaleScheme, "5", "", false, 100000, {"0200/130000"}, 0, 1, "Successful"},
        {"declined", kSaleScheme, "12345", R"({"mti":"0200","proc":"130000","set":{"39":"51"}})", false, 98766,
         {"0200/130000"}, 0, 0, "/Customer Receipt/Error\""},
        {"no answer", kSaleScheme, "12345", R"({"mti":"0200","proc":"130000","action":"close"})", false, 98766,
         {"0200/130000"}, 1, 0, "\"/TXN Received Error//Error\""},
        {"another trace number", kSaleScheme, "12345", R"({"mti":"0200","proc":"130000","set":{"11":"999999"}})", false,
         98766, {"0200/130000"}, 1, 0, "\"/TXN Received Error//Error\""},
        {"another card", kSaleScheme, "12345", "", true, 100000, {}, 0, 0, "\"Card is NOT Authenticated///Error\""},
        // An answer whose MAC fails is no answer, whatever it says: the sale stays pending.
        {"declined under a wrong MAC", kSaleScheme, "12345",
         R"({"mti":"0200","proc":"130000","set":{"39":"51"},"action":"bad_mac"})", false, 98766, {"0200/130000"}, 1, 0,
         "\"/TXN Received Error//Error\""},
        {"approved under a wrong MAC", kSaleScheme, "12345",
         R"({"mti":"0200","proc":"130000","set":{"39":"00"},"action":"bad_mac"})", false, 98766, {"0200/130000"}, 1, 0,
         "\"/TXN Received Error//Error\""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        fresh(r.rules);
        const std::string other = sale_card("12 00 34 57", false);
        sale_card("12 00 34 56");
        std::vector<std::string> steps{r.scheme, "idle:" + nospace(k12345)};
        if (r.other_card) steps.insert(steps.end(), {"picc:remove", "picc:put:" + other});
        steps.insert(steps.end(), {"keyat:Amount:=28", "sale:" + r.amount});
        const std::string out = run(steps);
        EXPECT_TRUE(has(out, r.shown)) << out;
        EXPECT_EQ(received(), r.sent) << out;
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card's read left in memory at the sale's end\n" << out;
        if (r.other_card) {
            term.ctl("picc remove");
            term.ctl("picc put " + term.path("/cards/s56"));
        }
        EXPECT_EQ(block(12), value_block(r.value_after, 12));
        EXPECT_EQ(block(13), value_block(r.value_after, 13));
        EXPECT_EQ(pending().size(), r.pending);
        EXPECT_EQ(journal_records(), r.journal);
    }
}

// Two reports without a matching answer (another trace number) leave two pending records, sent again (with the serial as field
// 35 and the X-code) before the next report; a transient decline keeps its record, a final one
// clears it.
TEST_F(LowSale, PendingSalesAreResentBeforeTheNextReport) {
    fresh(R"({"mti":"0200","proc":"130000","occurrence":1,"set":{"11":"999999"}},)"
          R"({"mti":"0200","proc":"130000","occurrence":2,"set":{"11":"999999"}},)"
          R"({"mti":"0200","proc":"130000","occurrence":3,"set":{"11":"999999"}},)"
          R"({"mti":"0200","proc":"130000","occurrence":4,"set":{"39":"09"}},)"
          R"({"mti":"0200","proc":"130000","occurrence":5,"set":{"39":"51"}})");
    sale_card("12 00 34 56");
    const std::string idle = "idle:" + nospace(k12345);
    const std::string out = run({kSaleScheme, idle, "keyat:Amount:=28", "sale:1000", idle, "keyat:Amount:=28",
                                 "sale:2000", idle, "keyat:Amount:=28", "sale:3000"});
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 6u) << out << testing::PrintToString(received());
    // Sale 1; sale 2 after sale 1 again (unmatched); sale 3 after sales 1 ("09") and 2 ("51").
    const std::vector<std::string> amounts{"1000", "1000", "2000", "1000", "2000", "3000"};
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_TRUE(has(in[i], f(4, std::string(12 - amounts[i].size(), '0') + amounts[i]))) << i << "\n" << in[i];
    for (size_t i : {1u, 3u, 4u}) EXPECT_TRUE(has(in[i], "\"35\":")) << in[i];
    const auto left = pending();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].substr(58, 5), std::string("1000\0", 5));
    EXPECT_EQ(left[0].substr(38, 7), std::string("130000\0", 7));
    EXPECT_EQ(left[0].substr(123, 7), std::string("666666\0", 7));
    EXPECT_EQ(left[0].substr(22, 9), std::string("12345678\0", 9));
    EXPECT_EQ(left[0].substr(82, 3), std::string("\x04\x12\0", 3));
    EXPECT_EQ(left[0].substr(1259, 8), std::string(8, '\0'));  // the SAM gave no X-code
    EXPECT_EQ(left[0].substr(1289, 3), std::string("\x04\x12\0", 3));
    EXPECT_EQ(journal_records(), 1u);
    EXPECT_EQ(block(12), value_block(100000 - 600, 12));
}

// A sale report whose writes fail from each mutating file call on, then a second sale: the trace
// number of a report that may have left is never used again by another sale (the engine uses it up
// before it sends; a pending sale's resend carries its own), and no sale is journalled twice.
TEST_F(LowSale, FailingWritesNeverLetTwoSalesShareATrace) {
    const std::string idle = "idle:" + nospace(k12345);
    int inside = 0;
    for (unsigned k = 1; k < 120; k += simtest::sweep_stride(3)) {
        SCOPED_TRACE("LOWDRV_FAIL_FROM=" + std::to_string(k));
        fresh("");
        sale_card("12 00 34 56");
        term.ctl("time real");
        std::atomic<bool> done{false};
        simtest::RunResult r;
        std::thread t([&] {
            r = term.run({simtest::bin("lowdrv"), kSaleScheme, idle, "keyat:Amount:=28", "sale:1000"},
                         {{"LOWDRV_FAIL_FROM", std::to_string(k)}}, 60000);
            done = true;
        });
        for (int i = 0; !done && i < 300 && ledger().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        term.ctl("time rate 20");
        t.join();
        term.ctl("time rate 1");
        term.ctl("time freeze");
        ASSERT_EQ(r.status, 0) << r.err;
        inside += !ledger_of("0200").empty();
        const bool whole = has(r.out, "\"/Successful/Customer Receipt/Message\"") && pending().empty();
        run({kSaleScheme, idle, "keyat:Amount:=28", "sale:2000"});
        std::map<std::string, std::set<std::string>> amounts_of_trace;
        for (const std::string &q : ledger_of("0200")) amounts_of_trace[field_hex(q, 11)].insert(field_hex(q, 4));
        for (const auto &[trace, amounts] : amounts_of_trace)
            EXPECT_EQ(amounts.size(), 1u) << "two sales under the trace " << trace;
        EXPECT_LE(journal_records(), 2u);
        if (::testing::Test::HasFailure()) {
            for (const std::string &line : ledger()) ADD_FAILURE() << line.substr(0, 200);
            return;
        }
        if (whole) break;
    }
    EXPECT_GT(inside, 2) << "the failures fell inside the report";
}

// A sale whose link cannot be brought up has already left the card: it is kept pending and goes to
// the switch before the next sale's report.
TEST_F(LowSale, SaleWithoutALinkGoesWithTheNextReport) {
    fresh("");
    term.ctl("net unmap 192.168.1.10:8000");
    term.ctl("net ping 8.8.8.8 up");
    sale_card("12 00 34 56");
    const std::string idle = "idle:" + nospace(k12345);
    std::string out = run({kSaleScheme, idle, "keyat:Amount:=28", "sale:1000"}, false);
    EXPECT_TRUE(has(out, "\"/TXN Received Error//Error\"")) << out;
    EXPECT_EQ(block(12), value_block(100000 - 100, 12));
    ASSERT_EQ(pending().size(), 1u);
    map_switch();
    out = run({kSaleScheme, idle, "keyat:Amount:=28", "sale:2000"});
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 2u) << out;
    EXPECT_TRUE(has(in[0], f(4, "000000001000"))) << in[0];
    EXPECT_TRUE(has(in[1], f(4, "000000002000"))) << in[1];
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(journal_records(), 1u);
}
