// The payment request and its answer: against the switch peer (the 0200 as sent, the journal,
// the advice, the reversal after no answer, the declines), and the request's field 48, the
// campaign block and the invoice fill on their own.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "ftk/testkit.h"
#include "hostfixture.h"

#include "core/le.h"
#include "ecr/tlv.h"
#include "payment/campaign.h"
#include "payment/catalogue.h"
#include "payment/inquiry.h"
#include "payment/invoice.h"
#include "payment/message.h"
#include "payment/screens.h"
#include "payfix.h"
#include "payledger.h"
#include "registerpeer/p2frames.h"
#include "serialpeer/serialpeer.h"
#include "paytext.h"

namespace {

const std::string kTrack = "6037991234567890=2912101123456789";
const std::string kPan = "6037991234567890";
constexpr int kEnterKey = 28;  // the simulated keypad's Enter

class PayHost : public hostfix::HostLink {
  protected:
    void SetUp() override {
        HostLink::SetUp();
        set_config(656, 1);  // English texts
    }
    static std::string script(const std::string &rules = "") { return pin_script(kPan, "1234", rules); }
    // The driver with these arguments; its boxes and answers wait on the clock: normal speed until
    // the switch has a new request (when one is sent), then RATE times faster.
    // KEY (a device key code, 0 none) is pressed and released until the driver ends, once the
    // switch has answered, for the result's pages.
    // BEFORE_KEY runs once the switch has answered, before the first key. ENV is added to the
    // driver's environment.
    std::string drive(const std::vector<std::string> &args, bool sends = true, int rate = 200, int key = 0,
                      const std::function<void()> &before_key = nullptr,
                      const std::map<std::string, std::string> &env = {}) {
        std::vector<std::string> argv{simtest::bin("paydrv")};
        argv.insert(argv.end(), args.begin(), args.end());
        term.ctl("time real");
        const size_t before = ledger().size(), answered = ledger_of("0210", "out").size();
        std::string out;
        std::atomic<bool> done{false};
        std::thread run([&] {
            auto r = term.run(argv, env, 60000);
            EXPECT_EQ(r.status, 0) << r.err;
            out = r.out;
            done = true;
        });
        for (int i = 0; sends && i < 300 && ledger().size() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (sends) term.ctl("time rate " + std::to_string(rate));
        bool looked = false;
        for (int i = 0; key && !done && i < 1200; ++i) {
            if (ledger_of("0210", "out").size() > answered) {
                if (!looked) {
                    looked = true;
                    if (before_key) before_key();
                }
                term.ctl("key down " + std::to_string(key));
                term.ctl("key up " + std::to_string(key));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        run.join();
        term.ctl("time rate 1");
        return out;
    }
    // A payment of 125,000 with PIN 1234 from the PIN on.
    std::string pay_running(int rate = 200, std::vector<std::string> pre = {}) {
        for (const std::string &a : {std::string("pay"), kTrack, std::string("125000"), std::string("1234")})
            pre.push_back(a);
        return drive(pre, true, rate);
    }
    size_t calls(const std::string &prefix) { return term.call_sequence(prefix).size(); }
    // The receipt texts printed so far that hold part.
    size_t printed(const std::string &part) { return paytest::printed_texts(term.call_sequence("prn.text("), part); }
};

// An approved payment: the 0200 field by field, the journal record, the advice confirmed, the
// reversal gone, the customer copy asked for.
TEST_F(PayHost, ApprovedPaymentSendsTheValueTextJournalsAndConfirms) {
    // The switch answers with the settled amount (5) and the value text (48); the customer copy prints.
    start_peer(script(R"({"mti":"0200","set":{"5":"000000125000","48":"Service=1234@A=77@B=3@"}})"));
    const std::string out = pay_running();
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    for (const std::string &g : {f(2, kPan), f(3, "600000"), f(4, "000000125000"), f(35, kTrack),
                                 f(48, "Service=1234@A=77@B=3@"), std::string("\"52\":{\"len\":8}")})
        EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
    EXPECT_TRUE(has(in[0], "\"121\":\"")) << "the terminal information under profile 1";
    EXPECT_FALSE(has(in[0], "\"42\":")) << in[0];
    ASSERT_EQ(ledger_of("0210", "out").size(), 1u);
    EXPECT_TRUE(has(ledger_of("0210", "out")[0], f(39, "00")));

    const std::string j = read("F36V2.DAT");
    ASSERT_EQ(j.size(), 2u + 4476u);
    EXPECT_EQ(j.substr(2 + 61, 7), std::string("600000\0", 7));
    EXPECT_EQ(j.substr(2 + 68, 7), std::string("125000\0", 7));
    EXPECT_EQ(j[2 + 4428], 1) << "a payment-service record";
    EXPECT_EQ(j.substr(2 + 1107, 22), "Service=1234@A=77@B=3@");

    const auto advices = ledger_of("0220");
    ASSERT_EQ(advices.size(), 1u);
    EXPECT_TRUE(has(advices[0], f(3, "600000"))) << advices[0];
    EXPECT_FALSE(exists("F33V2.DAT")) << "no reversal left";
    EXPECT_FALSE(exists("F35.DAT")) << "no advice left";
    EXPECT_TRUE(ledger_of("0420").empty());

    EXPECT_TRUE(has(out, "\"Successful/Customer Receipt//Message\"")) << out;
    EXPECT_TRUE(has(out, "\"idle\":1")) << out;
    EXPECT_EQ(printed(" - Customer Receipt"), 1u) << "the customer copy's header";
    EXPECT_EQ(printed("Merchant Receipt"), 0u);
}

using paytest::ledger_field;

// The nesting openssl reads in DER bytes: one "depth:tag" per element.
std::vector<std::string> asn1_outline(const std::string &der, const std::string &dir) {
    const std::string path = dir + "/f121.der";
    std::ofstream(path, std::ios::binary) << der;
    std::vector<std::string> out;
    FILE *p = popen(("openssl asn1parse -inform DER -i -in " + path + " 2>&1").c_str(), "r");
    if (!p) return out;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        // "    0:d=0  hl=2 l=  40 cons:  appl [ 20 ]"
        const char *d = strstr(line, "d="), *kind = strstr(line, "cons:");
        if (!kind) kind = strstr(line, "prim:");
        if (!d || !kind) continue;
        std::string tag = kind + 5;
        tag.erase(0, tag.find_first_not_of(' '));
        tag.erase(tag.find_last_not_of(" \n") + 1);
        out.push_back(std::to_string(atoi(d + 2)) + ":" + tag);
    }
    pclose(p);
    return out;
}

// The approved payment end to end, both copies asked on their pages: the switch checks the PIN of
// field 52 itself; field 121 of the request is the terminal information; the advice carries the
// receipt configuration and what was printed.
TEST_F(PayHost, ApprovedPaymentEndToEndWithTheHostsReceiptConfiguration) {
    // Customer (0, 1): "Press Enter for Print"; merchant (1, 1): "Print Receipt?".
    const std::string conf = "01" "7314" "6808B106810100820101" "6908B106810101820101";
    start_peer(script(R"({"mti":"0200","set":{"5":"000000125000","121":")" + conf + R"("}})"));
    // The customer's page as the cashier sees it, before the first Enter: the screen is taken until
    // it shows the page, then held against its golden. The clock stands still between the shots
    // and moves 50 ms after each, so the page's 20 s (counted from its drawing) outlast 400 shots
    // however slowly a loaded machine draws.
    auto customer_page = [this] {
        const std::string shot = term.path("/pay_result_page.png"),
                          golden = std::string(PAY_TEST_DIR) + "/golden/pay_result_page.png";
        if (ftktest::updating_goldens()) {  // the page is up half a second after the answer
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            term.ctl("screen shot " + shot);
        } else {
            term.ctl("time freeze");
            for (int i = 0; i < 400; ++i) {
                term.ctl("screen shot " + shot);
                if (ftktest::same_png(shot, golden)) break;
                term.ctl("time step 50ms");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            term.ctl("time rate 2");
        }
        ftktest::expect_golden_png(shot, golden);
    };
    const std::string out = drive({"--screen", "1", "pay", kTrack, "125000", "1234"}, true, 2, kEnterKey, customer_page);
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    EXPECT_TRUE(has(ledger_of("0210", "out")[0], f(39, "00"))) << "the switch read PIN 1234 from field 52";
    EXPECT_EQ(ledger_field(in[0], 48), "Service=1234@A=77@B=3@");
    const std::string f121 = ledger_field(in[0], 121);
    ASSERT_FALSE(f121.empty());
    const hostfix::Bytes der = hostfix::unhex(f121);
    const std::vector<std::string> outline = asn1_outline(std::string(der.begin(), der.end()), term.root());
    ASSERT_GE(outline.size(), 3u) << f121;
    EXPECT_EQ(outline[0], "0:appl [ 20 ]") << f121;
    EXPECT_EQ(outline[1], "1:cont [ 17 ]") << f121;
    EXPECT_EQ(outline[2], "2:cont [ 1 ]") << f121;

    // Both pages answered with Enter (the customer's page prints nothing without it).
    EXPECT_EQ(printed(" - Customer Receipt"), 1u) << out;
    EXPECT_EQ(printed(" - Merchant Receipt"), 1u) << out;
    EXPECT_EQ(printed("Customer Signature"), 1u);
    const std::string j = read("F36V2.DAT");
    ASSERT_EQ(j.size(), 2u + 4476u);
    EXPECT_EQ(j[2 + 4428], 1);
    EXPECT_TRUE(ledger_of("0420").empty());

    const auto advices = ledger_of("0220");
    ASSERT_EQ(advices.size(), 1u);
    const std::string a121 = ledger_field(advices[0], 121);
    // The 29-byte result: customer (0, 1) and merchant (1, 1), each with its printed byte 1.
    EXPECT_EQ(a121, "00731A680BB109810100820101830101690BB109810101820101830101") << advices[0];

    // Another PIN: the switch refuses it with "55".
    const std::string wrong = drive({"pay", kTrack, "125000", "9999"});
    const auto answers = ledger_of("0210", "out");
    ASSERT_EQ(answers.size(), 2u) << wrong;
    EXPECT_TRUE(has(answers[1], f(39, "55"))) << answers[1];
}

// The payment stopped or failing at each file call, then drained: a row of the one sweep over
// the flows that keep an approval (host/tests/settlesweep_test.cpp).

// No answer: "TXN Received Error", the no-answer receipt with the service title, nothing
// journalled; the next payment begins with this one's 0420.
TEST_F(PayHost, UnansweredPaymentIsReversedBeforeTheNextOne) {
    start_peer(script(R"({"mti":"0200","occurrence":1,"action":"hold"})"));
    const std::string out = pay_running(1000);
    EXPECT_TRUE(has(out, "TXN Received Error///Error")) << out;
    EXPECT_TRUE(exists("F33V2.DAT"));
    EXPECT_FALSE(exists("F36V2.DAT"));
    const auto pages = term.call_sequence("prn.text(");
    std::string printed;
    for (const std::string &l : pages) {
        size_t a = l.find('(') + 1, b = l.find(')');
        for (size_t i = a; i + 1 < b; i += 2) printed += static_cast<char>(std::stoi(l.substr(i, 2), nullptr, 16));
    }
    EXPECT_NE(printed.find("Payment Service"), std::string::npos) << printed;
    EXPECT_NE(printed.find("S1"), std::string::npos) << printed;

    pay_running();
    std::vector<std::string> mtis;
    for (const std::string &l : ledger())
        if (has(l, "\"dir\":\"in\"")) mtis.push_back(l.substr(l.find("\"mti\":\"") + 7, 4));
    ASSERT_GE(mtis.size(), 3u);
    EXPECT_EQ(mtis[0], "0200");
    EXPECT_EQ(mtis[1], "0420");
    EXPECT_EQ(mtis[2], "0200");
    EXPECT_EQ(read("F36V2.DAT").size(), 2u + 4476u) << "only the second payment is journalled";
}

// Declines: the failure receipt by code, option 769 and the host's text; never a journal record,
// the reversal removed.
TEST_F(PayHost, DeclinesPrintByCodeAndLeaveNoJournal) {
    struct Row {
        const char *what, *rules;
        int failReceipt;          // byte 769
        bool purchase_receipt;    // the failure receipt with the service title
        bool host_text_receipt;   // the failure receipt with the host's text
    } rows[] = {
        {"51, option off", R"({"mti":"0200","set":{"39":"51"}})", 0, false, false},
        {"51, option on", R"({"mti":"0200","set":{"39":"51"}})", 1, true, false},
        {"05", R"({"mti":"0200","set":{"39":"05"}})", 0, true, false},
        {"05 with a host text", R"({"mti":"0200","set":{"39":"05","55":"Limit reached"}})", 0, false, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        set_config(769, static_cast<uint8_t>(r.failReceipt));
        restart_peer(script(r.rules));
        // The purchase failure receipt is titled with 26 asterisks; the payment failure receipt
        // shows the host's text under "Error Message".
        const size_t purchases = printed(std::string(26, '*')), texts = printed("Error Message");
        const size_t hostTexts = printed("Limit reached"), invalid = printed("Invalid Transaction");
        const std::string out = pay_running();
        EXPECT_TRUE(has(out, "//Error\"")) << out;
        EXPECT_EQ(printed(std::string(26, '*')) > purchases, r.purchase_receipt) << out;
        EXPECT_EQ(printed("Error Message") - texts, r.host_text_receipt ? 1u : 0u);
        if (r.host_text_receipt) {
            EXPECT_EQ(printed("Limit reached") - hostTexts, 1u);
            EXPECT_EQ(printed("Invalid Transaction") - invalid, 1u) << "the failure text of code 05";
        }
        EXPECT_FALSE(exists("F36V2.DAT"));
        EXPECT_FALSE(exists("F33V2.DAT"));
        EXPECT_TRUE(ledger_of("0220").empty());
    }
}

// The instalment twin: code "650000", the payment type in field 48, none of the host-side fields;
// the customer copy prints without a question, the merchant copy on Enter; a decline journals
// nothing and prints the failure receipt without the service title.
TEST_F(PayHost, InstalmentPaymentSendsItsOwnCodeAndPrintsTheCustomerCopy) {
    set_config(664, 1);
    start_peer(script());
    const std::string out = pay_running(200, {"--type", "8", "--futures", "01"});
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    for (const std::string &g : {f(2, kPan), f(3, "650000"), f(4, "000000125000"), f(35, kTrack),
                                 f(48, "Service=1234@A=77@B=3@@paymenttype=01"), std::string("\"52\":{\"len\":8}")})
        EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
    for (const char *absent : {"\"42\":", "\"55\":", "\"121\":"})
        EXPECT_FALSE(has(in[0], absent)) << absent << "\n" << in[0];
    EXPECT_EQ(read("F36V2.DAT").size(), 2u + 4476u) << "journalled";
    EXPECT_TRUE(has(out, "\"Successful/Customer Receipt//Message\"")) << out;
    EXPECT_TRUE(has(out, "\"Successful/Prn Merchant Rcpt?//Message\"")) << out;
    EXPECT_EQ(printed(" - Customer Receipt"), 1u);
    EXPECT_EQ(printed("Merchant Receipt"), 0u) << "no key: the merchant copy is skipped";
    EXPECT_TRUE(has(out, "\"idle\":1")) << out;

    std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
    std::filesystem::remove(term.path("/data/F36V2.DAT"));
    restart_peer(script(R"({"mti":"0200","set":{"39":"05"}})"));
    const size_t stars = printed(std::string(26, '*'));
    const std::string declined = pay_running(200, {"--type", "8", "--futures", "01"});
    EXPECT_TRUE(has(declined, "//Error\"")) << declined;
    EXPECT_EQ(printed(std::string(26, '*')), stars) << "no asterisk line on the instalment failure receipt";
    EXPECT_FALSE(exists("F36V2.DAT"));
    EXPECT_TRUE(ledger_of("0420").empty());
}

// An approved instalment the terminal cannot journal (F36V2.DAT failing): the payment is not
// done: the storage message, no receipt, nothing journalled. The engine keeps no reversal of an
// instalment and the flow stores no advice, so the drain sends neither. The advice store failing
// (F35.DAT) does not touch it: the instalment is kept as usual.
TEST_F(PayHost, InstalmentThatCannotBeJournalledShowsTheStorageMessage) {
    struct Row {
        const char *file;
        bool kept;
    } rows[] = {{"F36V2.DAT", false}, {"F35.DAT", true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.file);
        clear_ledger_and_stores();
        restart_peer(script());
        const size_t copies = printed(" - Customer Receipt");
        std::vector<std::string> args{"--type", "8", "--futures", "01", "pay", kTrack, "125000", "1234"};
        const std::string out = drive(args, true, 200, 0, nullptr, {{"PAYDRV_FAIL_FILE", r.file}});
        const auto answers = ledger_of("0210", "out");
        ASSERT_EQ(answers.size(), 1u) << out;
        EXPECT_TRUE(has(answers[0], f(39, "00"))) << "the switch approved it";
        EXPECT_EQ(has(out, "Storage Error///Error"), !r.kept) << out;
        EXPECT_EQ(has(out, "Successful"), r.kept) << out;
        EXPECT_EQ(printed(" - Customer Receipt") - copies, r.kept ? 1u : 0u) << "a receipt only for a kept payment";
        EXPECT_EQ(journal_holds(), r.kept);

        drain_stores();
        EXPECT_TRUE(ledger_of("0220").empty());
        EXPECT_TRUE(ledger_of("0420").empty()) << "no reversal is kept for an instalment";
        EXPECT_EQ(journal_holds(), r.kept);
        if (sweep_stop_failed(ledger())) return;
    }
}

// A wallet-scheme service: its own processing code, merchant id, serial and campaign items; the
// journal keeps the amount before the discount and the campaign block.
TEST_F(PayHost, WalletSchemeSendsCampaignAndSerial) {
    term.ctl("prop set ro.fac.sn SN12345");
    start_peer(script(R"({"mti":"0200","set":{"5":"000000090000"}})"));
    const std::string out = pay_running(200, {"--type", "10", "--campaign", "16909060,0,100000,10000"});
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    for (const std::string &g : {f(3, "600272"), f(42, "120000000016267"), f(49, "364"), f(48, "020007534E3132333435"),
                                 f(55, "37000401020304440006000000" "0186A0")})
        EXPECT_TRUE(has(in[0], g)) << g << "\n" << in[0];
    const std::string j = read("F36V2.DAT");
    ASSERT_EQ(j.size(), 2u + 4476u);
    EXPECT_EQ(j.substr(2 + 68, 7), std::string("100000\0", 7)) << "the amount before the discount";
    EXPECT_EQ(j.substr(2 + 1002, 6), std::string("\x04\x03\x02\x01\x00\x00", 6));
    EXPECT_EQ(j.substr(2 + 1002 + 24, 4), std::string("\x10\x27\x00\x00", 4)) << "the discount";
    EXPECT_EQ(j.substr(2 + 1002 + 32, 5), std::string("\x03Ten\0", 5));
}

// A wallet-scheme decline of 90 or above keeps the reversal; the same code on a plain service
// removes it.
TEST_F(PayHost, WalletSchemeDeclineNinetyOneKeepsTheReversal) {
    for (const bool wallet : {true, false}) {
        SCOPED_TRACE(wallet);
        std::filesystem::remove(term.path("/data/F33V2.DAT"));
        restart_peer(script(R"({"mti":"0200","set":{"39":"91"}})"));
        pay_running(200, wallet ? std::vector<std::string>{"--type", "10", "--campaign", "5,0,1000,0"}
                                : std::vector<std::string>{"--type", "0"});
        EXPECT_EQ(exists("F33V2.DAT"), wallet);
        EXPECT_FALSE(exists("F36V2.DAT"));
    }
}

// The host's receipt configuration in answer field 121: customer (0, 2) shows and prints nothing
// for the customer; the merchant copy (1, 1) asks "Print Receipt?" and prints on Enter.
TEST_F(PayHost, HostReceiptConfigurationDecidesTheCopies) {
    // 0x73 > 0x68 (customer) > 0xB1 > 81 00, 82 02; 0x69 (merchant) > 0xB1 > 81 01, 82 01.
    const std::string conf = "01" "73146808B10681010082010269" "08B106810101820101";
    start_peer(script(R"({"mti":"0200","set":{"5":"000000125000","121":")" + conf + R"("}})"));
    const std::string out = pay_running();
    EXPECT_EQ(printed("Customer Receipt"), 0u) << out;
    EXPECT_FALSE(has(out, "Customer Receipt")) << out;
    EXPECT_EQ(printed(" - Merchant Receipt"), 1u) << out;
    EXPECT_EQ(printed("Customer Signature"), 1u) << "the merchant copy's footer: " << out;
    EXPECT_EQ(ledger_of("0220").size(), 1u) << "the advice follows the merchant step";
}

// The host's additions to an approval: a fuel payment with a remainder (field 54, amount type 41)
// gets no customer copy and leaves the remainder; field 47 "A;B;" with field 55 prints one QR code
// per piece under the field-55 text.
TEST_F(PayHost, FuelRemainderAndHostQrCodes) {
    restart_peer(script(R"({"mti":"0200","set":{"5":"000000125000","54":"0041364C000000005000"}})"));
    std::string out = pay_running(200, {"--type", "11"});
    EXPECT_TRUE(has(out, "\"remain\":5000")) << out;
    EXPECT_EQ(printed("Customer Receipt"), 0u) << out;

    restart_peer(script(R"({"mti":"0200","set":{"5":"000000125000","47":"A;B;","55":"Scan me"}})"));
    const size_t successes = printed("Successful Operation");
    out = pay_running();
    // One QR printout per piece under the field-55 text, then the customer copy without the host text.
    EXPECT_EQ(calls("prn.image(qr A)"), 1u) << out;
    EXPECT_EQ(calls("prn.image(qr B)"), 1u) << out;
    EXPECT_EQ(calls("prn.image(qr "), 2u) << out;
    EXPECT_EQ(printed("Scan me"), 3u) << "two captions and the copy's segment name: " << out;
    EXPECT_EQ(printed("Successful Operation") - successes, 1u) << "the copy without the host text: " << out;
    // One 50-row feed between the two codes, and each code reads back from the printed pages.
    std::vector<std::string> marks;
    for (const std::string &c : term.call_sequence(""))
        if (c.rfind("prn.image(qr ", 0) == 0 || c.rfind("OsPrnFeed(", 0) == 0) marks.push_back(c.substr(0, c.find(')') + 1));
    const auto a = std::find(marks.begin(), marks.end(), "prn.image(qr A)");
    const auto b = std::find(marks.begin(), marks.end(), "prn.image(qr B)");
    ASSERT_TRUE(a != marks.end() && b != marks.end() && a < b) << testing::PrintToString(marks);
    EXPECT_EQ(std::count(a, b, "OsPrnFeed(50)"), 1) << testing::PrintToString(marks);
    // (zbarimg lists the codes of one page in no set order: their order on paper is the calls' above.)
    std::vector<std::string> codes;
    std::istringstream pages(term.ctl("printer pages"));
    for (std::string page; std::getline(pages, page);) {
        if (page.empty()) continue;
        std::istringstream read(term.run({"/usr/bin/zbarimg", "--raw", "-q", term.root() + "/sim/printer/" + page}).out);
        for (std::string code; std::getline(read, code);) codes.push_back(code);
    }
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<std::string>{"A", "B"}));
    const std::string j = read("F36V2.DAT");
    ASSERT_EQ(j.size(), 2u + 2u * 4476u);
    EXPECT_EQ(j.substr(2 + 4476 + 2286, 8), std::string("Scan me\0", 8));
    EXPECT_EQ(j.substr(2 + 4476 + 1107, 5), std::string("A;B;\0", 5));
}

// A protocol-2 register that does not take the approval's result undoes the payment: no journal
// record, the "Purchase" no-answer receipt, "TXN Received Error", and the reversal kept.
TEST_F(PayHost, RegisterRefusingTheResultUndoesThePayment) {
    set_config(460, 2);
    start_peer(script(R"({"mti":"0200","set":{"5":"000000125000"}})"));
    const std::string out = pay_running(200, {"--origin", "2"});
    EXPECT_EQ(calls("fn_Send_Auth_Response(\"00\", \"000122\""), 1u) << out;
    EXPECT_TRUE(has(out, "TXN Received Error///Error")) << out;
    EXPECT_FALSE(exists("F36V2.DAT"));
    EXPECT_TRUE(exists("F33V2.DAT")) << "the engine reverses it before the next exchange";
    EXPECT_TRUE(ledger_of("0220").empty());
}

// A payment a protocol-2 serial register started (it answered 7 to the card information): the
// amount request goes to the register as the 0x90 frame, it answers 7 and the total with its
// split, the terminal acknowledges and the payment runs with them; the switch approves, the
// register gets the result frame "00" but never acknowledges it: the payment is undone (the
// "Purchase" no-answer receipt, "TXN Received Error") and the next exchange begins with its 0420.
TEST_F(PayHost, ProtocolTwoRegisterPaymentUndoneWithoutTheRegistersAck) {
    using namespace registerpeer::p2;
    term.use_here();
    term.ctl("serial add /dev/ttyAMA2 relay /dev/socket/ecr");
    start_peer(script());
    serialpeer::Peer reg;
    Bytes frame, ack, result, after;
    bool sentRequest = false;
    std::thread side([&] {
        if (!reg.connect("/dev/socket/ecr", 20000)) return;
        frame = reg.take(28, 30000);
        reg.send(Bytes{7});
        Request r;
        r.amount = "125000";
        r.print = true;
        r.printData = "125000,|0,";
        reg.wait_ms(300);
        sentRequest = reg.send(request(r));
        ack = reg.take(1, 20000);
        result = reg.take(100, 60000);
        after = reg.take(1, 2000);  // no ACK from the register: nothing more comes
    });
    const size_t purchases = printed("Purchase");
    const std::string out = drive({"--p2", "1", "pay", kTrack, "0", "1234"}, true, 200);
    side.join();
    EXPECT_EQ(hex(frame), hex(cat({Bytes{0x02, 0x00, 0x22, 0x90, 0x00, 0x00, 0x15}, text("0*Enter Amount*"),
                                   Bytes{0xD3, 0x00, 0x00, 0x00, 0x00, 0x00}})));
    EXPECT_EQ(hex(ack), "06");
    ASSERT_EQ(result.size(), 100u) << out << "\n" << reg.transcript_text() << "\nrequest sent: " << sentRequest;
    EXPECT_EQ(result[3], 0x92);
    EXPECT_EQ(std::string(result.begin() + 5, result.begin() + 7), "00");
    EXPECT_EQ(hex(after), "") << "no EOT without the register's ACK";
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u) << out;
    EXPECT_TRUE(has(in[0], f(4, "000000125000"))) << in[0];
    EXPECT_TRUE(has(in[0], f(48, "Service=1234@A=77@B=125000@"))) << in[0];
    EXPECT_TRUE(has(out, "TXN Received Error///Error")) << out;
    EXPECT_GT(printed("Purchase"), purchases) << "the no-answer receipt";
    EXPECT_FALSE(exists("F36V2.DAT"));
    EXPECT_TRUE(exists("F33V2.DAT"));

    pay_running();
    std::vector<std::string> mtis;
    for (const std::string &l : ledger())
        if (has(l, "\"dir\":\"in\"")) mtis.push_back(l.substr(l.find("\"mti\":\"") + 7, 4));
    ASSERT_GE(mtis.size(), 3u);
    EXPECT_EQ(mtis[1], "0420") << "the undone payment's reversal first";
}

// The SSP1126 register's twin, one row per outcome, at both peers: what the switch got (the
// register's reference in field 47, no segment), what the register was told, the journal, the
// pending reversal and the receipts; at each end the card is wiped. The register's cancel arrives as Cancel during the wait.
TEST_F(PayHost, RegisterTwinReportsEveryOutcome) {
    const std::string sha1 = [] {
        unsigned char d[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char *>(kPan.data()), kPan.size(), d);
        std::string h;
        char two[3];
        for (unsigned char c : d) snprintf(two, sizeof two, "%02X", c), h += two;
        return h;
    }();
    struct Row {
        const char *what;
        const char *rules;        // the switch's answer to the 0200
        const char *reply;        // the register's answer to the terminal's first message
        int handshake;            // byte 550
        bool printerOut;
        bool cancelKey;           // Cancel pressed while the switch holds the answer
        std::vector<std::string> told;  // what the register got, in order (each a part of one message)
        bool sent, journalled, reversal;
        std::vector<std::string> printedTexts;  // receipt texts printed by this row
    } rows[] = {
        {"approved", "", "000004", 0, false, false, {"3=000008;39=00;54=125000"}, true, true, false,
         {" - Customer Receipt"}},
        {"receive time-out", R"({"mti":"0200","occurrence":1,"action":"hold"})", "000004", 0, false, false,
         {"39=68"}, true, false, true, {"Payment Service", "S1"}},
        {"the register's cancel during the wait", R"({"mti":"0200","occurrence":1,"action":"hold"})", "000004", 0,
         false, true, {"39=98"}, true, false, true, {"Payment Service"}},
        {"an unreadable answer", R"({"mti":"0200","occurrence":1,"action":"truncate"})", "000004", 0, false, false,
         {"39=06"}, true, false, true, {"Payment Service"}},
        {"another STAN", R"({"mti":"0200","occurrence":1,"action":"bad_stan"})", "000004", 0, false, false,
         {"39=26"}, true, false, true, {"Payment Service"}},
        {"printer out", "", "none", 0, true, false, {"3=000008;39=35"}, false, false, false, {}},
        {"decline 51: the clear PAN masked and hashed by the report", R"({"mti":"0200","set":{"39":"51"}})", "000004",
         0, false, false, {"39=51;54=125000;62=603799-##-7890;63=" + sha1}, true, false, false, {}},
        {"handshake, the register closes the exchange", "", "000005", 1, false, false, {"39=00", "39=12"}, true,
         false, true, {"Purchase"}},
        {"handshake, no verdict", "", "none", 1, false, false, {"39=00"}, true, true, false,
         {"*No Confirmation.Refer to Admin*"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_ledger_and_stores();
        set_config(550, static_cast<uint8_t>(r.handshake));
        restart_peer(script(r.rules));
        term.ctl(std::string("printer paper ") + (r.printerOut ? "out" : "in"));
        std::vector<size_t> before;
        for (const std::string &t : r.printedTexts) before.push_back(printed(t));
        // Cancel once the wait for the answer shows "Receiving" (the driver presses it at the box).
        std::vector<std::string> pre{"--register", r.reply, "--ref", "REF-77"};
        if (r.cancelKey) pre.insert(pre.end(), {"--key-at", "Receiving=223"});
        // A key or a register's verdict comes at the PC's pace: the terminal's clock then runs at
        // its own pace too, so that a busy machine's delay does not count a thousand times over
        // against the wait for it (the register's verdict is due within a minute of the terminal).
        const bool answered = r.cancelKey || (r.handshake && std::string(r.reply) != "none");
        const std::string out = pay_running(answered ? 1 : 1000, pre);
        term.ctl("printer paper in");
        const size_t at = out.find("\"register\":[");
        ASSERT_NE(at, std::string::npos) << out;
        const std::string told = out.substr(at, out.find(']', at) - at);
        size_t from = 0;
        for (const std::string &t : r.told) {
            from = told.find(t, from);
            ASSERT_NE(from, std::string::npos) << t << " in " << told;
        }
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), r.sent ? 1u : 0u) << out;
        if (r.sent) {
            EXPECT_TRUE(has(in[0], f(47, "@SSPRF=REF-77"))) << in[0];
            EXPECT_TRUE(has(in[0], f(48, "Service=1234@A=77@B=3@"))) << in[0];
        }
        EXPECT_EQ(exists("F36V2.DAT"), r.journalled) << out;
        EXPECT_EQ(exists("F33V2.DAT") || exists("F34V2.DAT"), r.reversal) << out;
        for (size_t i = 0; i < r.printedTexts.size(); ++i)
            EXPECT_GT(printed(r.printedTexts[i]), before[i]) << r.printedTexts[i];
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card left in memory at the payment's end: " << out;
        if (!r.reversal) continue;
        // The next payment goes after this one's reversal.
        restart_peer(script());
        pay_running();
        std::vector<std::string> mtis;
        for (const std::string &l : ledger())
            if (has(l, "\"dir\":\"in\"")) mtis.push_back(l.substr(l.find("\"mti\":\"") + 7, 4));
        ASSERT_GE(mtis.size(), 3u);
        EXPECT_EQ(mtis[1], "0420");
    }
    set_config(550, 0);
}

// The inquiry of a type-2 service: the 0100 with the value text and amount "0"; the answer's
// amount is taken only as 1 to 12 digits; a refusal's host text is shown in four lines. An invoice
// service (type 7) sends its amount and takes the invoice's, only from a whole answer. A refusal
// ends the payment with the card wiped.
TEST_F(PayHost, InquiryTakesTheAmountOrRefuses) {
    const std::string invoice = "01" + std::string(36, 'I') + "02" + std::string(28, ' ') + "000000130000";
    const std::string two = invoice + "02" + "000000100000" + "000000025000";
    const std::string set_two = R"({"mti":"0100","set":{"39":"00","48":")" + two + R"("}})";
    const std::string set_short = R"({"mti":"0100","set":{"39":"00","48":")" + two.substr(0, two.size() - 1) + R"("}})";
    struct Row {
        const char *what;
        std::string rules;
        const char *amount, *box;
        bool four_lines;
        const char *type = "2";
    } rows[] = {
        {"amount", R"({"mti":"0100","set":{"39":"00","48":"125000"}})", "125000", "", false},
        {"not digits", R"({"mti":"0100","set":{"39":"00","48":"12a"}})", "", "Error Receiving Data///Error", false},
        {"too long", R"({"mti":"0100","set":{"39":"00","48":"1234567890123"}})", "", "Error Receiving Data///Error", false},
        {"decline with text", R"({"mti":"0100","set":{"39":"05","55":"Not enough balance in account"}})", "", "", true},
        {"decline without text", R"({"mti":"0100","set":{"39":"05"}})", "", "Error Receiving Data///Error", false},
        {"invoice with two shares", set_two, "130000", "", false, "7"},
        {"invoice shorter than its shares", set_short, "", "Error Receiving Data///Error", false, "7"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(script(r.rules));
        const bool inv = std::string(r.type) == "7";
        const std::string out = drive({"--type", r.type, "inquire", kTrack, inv ? "125000" : ""});
        const auto in = ledger_of("0100");
        ASSERT_EQ(in.size(), 1u) << out;
        EXPECT_TRUE(has(in[0], f(48, "Service=1234@A=77@B=3@"))) << in[0];
        EXPECT_TRUE(has(in[0], f(4, inv ? "000000125000" : "000000000000"))) << in[0];
        if (r.amount[0]) {
            EXPECT_TRUE(has(out, std::string("\"amount\":\"") + r.amount + "\"")) << out;
        }
        if (r.box[0]) {
            EXPECT_TRUE(has(out, std::string("\"") + r.box + "\"")) << out;
        }
        EXPECT_EQ(has(out, "MSG_Generator4Line"), r.four_lines) << out;
        // A refused inquiry ends the payment: the card read for it is wiped (a taken amount goes on).
        if (!r.amount[0]) {
            EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card left in memory at the inquiry's end: " << out;
        }
    }
}

// The charge-wallet purchase: the payment stands only when the wallet credit is done; then it is
// journalled, its reversal removed and its advice stored and sent. Without a service of type 13
// nothing is sent.
TEST_F(PayHost, ChargeWalletPurchaseBooksOnlyAfterTheCredit) {
    // The switch declines the wallet credit ("860000") and approves the payment.
    start_peer(script(R"({"mti":"0200","proc":"860000","set":{"39":"51"}},{"mti":"0200","set":{"39":"00","5":"000000125000"}})"));
    // Nothing is sent without a service of type 13: the clock stays at normal speed then.
    auto credit = [&](const char *type) { return drive({"--type", type, "credit", kTrack, "125000"}, strcmp(type, "1") != 0); };
    std::string out = credit("1");  // no service of type 13
    EXPECT_TRUE(ledger().empty()) << out;
    EXPECT_FALSE(has(out, "Connecting")) << out;

    out = credit("13");  // the credit is declined
    ASSERT_EQ(ledger_of("0200").size(), 2u) << out;
    EXPECT_TRUE(has(out, "\"Connecting///Message\"")) << out;
    EXPECT_TRUE(has(ledger_of("0200")[1], f(3, "860000"))) << ledger_of("0200")[1];
    EXPECT_FALSE(exists("F36V2.DAT"));
    EXPECT_TRUE(exists("F33V2.DAT")) << "the payment is reversed before the next exchange";

    std::filesystem::remove(term.path("/data/F33V2.DAT"));
    restart_peer(script(R"({"mti":"0200","set":{"39":"00","5":"000000125000"}})"));
    out = credit("13");
    EXPECT_EQ(read("F36V2.DAT").size(), 2u + 4476u) << out;
    EXPECT_FALSE(exists("F33V2.DAT"));
    EXPECT_FALSE(exists("F34V2.DAT") && read("F34V2.DAT").find("SVER_2") != std::string::npos) << "no reversal left";
    EXPECT_FALSE(has(out, "Settle:")) << "no diagnostic page: " << out;
    const auto advices = ledger_of("0220");
    ASSERT_EQ(advices.size(), 1u) << "the advice is filled and sent";
    EXPECT_TRUE(has(advices[0], f(2, kPan)) && has(advices[0], "\"37\":")) << advices[0];
}

// The charge-wallet purchase whose credit receipt cannot print (a printer fault at "Print
// Receipt?", Enter pressed): the credit stands once approved and its reversal removed, so the
// payment is settled: journalled, its advice confirmed, nothing reversed.
TEST_F(PayHost, ChargeWalletCreditStandsWhateverItsReceipt) {
    start_peer(script(R"({"mti":"0200","set":{"39":"00","5":"000000125000"}})"));
    constexpr int kEnter = 28;
    const std::string out = drive({"--type", "13", "credit", kTrack, "125000"}, true, 200, kEnter,
                                  [&] { term.ctl("printer status -1024"); });
    term.ctl("printer status 0");
    const auto requests = ledger_of("0200");
    ASSERT_EQ(requests.size(), 2u) << out;
    EXPECT_TRUE(has(requests[1], f(3, "860000"))) << requests[1];
    const auto answers = ledger_of("0210", "out");
    ASSERT_EQ(answers.size(), 2u) << out;
    for (const std::string &a : answers) EXPECT_TRUE(has(a, f(39, "00"))) << a;
    EXPECT_TRUE(has(out, "Credit Amount")) << "the credit's prompt was shown: " << out;

    drain_stores();
    EXPECT_TRUE(ledger_of("0420").empty()) << "neither the payment nor the credit is reversed";
    const std::string payment = field_hex(requests[0], 11);
    size_t advised = 0;
    for (const std::string &a : ledger_of("0220")) advised += field_hex(a, 11) == payment;
    EXPECT_EQ(advised, 1u) << "the payment's advice";
    const auto confirmed = ledger_of("0230", "out");
    ASSERT_FALSE(confirmed.empty());
    for (const std::string &c : confirmed) EXPECT_TRUE(has(c, f(39, "00"))) << c;
    const hostfix::Bytes trace = hostfix::unhex(payment);
    EXPECT_TRUE(journal_holds(std::string(trace.begin(), trace.end()))) << "the payment journalled";
    sweep_stop_failed(ledger());
}

// A charge-wallet purchase whose payment cannot be kept once the wallet is credited (its advice
// or its journal record cannot be written): the payment is not done, and a credit paid by a
// payment that is reversed must not stand, so the credit is reversed with it. After the drain one
// confirmed 0420 each for the payment and the credit; no advice, nothing journalled.
TEST_F(PayHost, ChargeWalletPaymentThatCannotBeKeptReversesTheCredit) {
    for (const char *file : {"F35.DAT", "F36V2.DAT"}) {
        SCOPED_TRACE(file);
        clear_ledger_and_stores();
        restart_peer(script(R"({"mti":"0200","set":{"39":"00","5":"000000125000"}})"));
        const std::string out =
            drive({"--type", "13", "credit", kTrack, "125000"}, true, 200, 0, nullptr, {{"PAYDRV_FAIL_FILE", file}});
        const auto requests = ledger_of("0200");
        ASSERT_EQ(requests.size(), 2u) << out;
        EXPECT_TRUE(has(requests[1], f(3, "860000"))) << requests[1];
        const auto answers = ledger_of("0210", "out");
        ASSERT_EQ(answers.size(), 2u) << out;
        for (const std::string &a : answers) EXPECT_TRUE(has(a, f(39, "00"))) << "both approved: " << a;
        EXPECT_TRUE(has(out, "Storage Error///Error")) << out;
        EXPECT_FALSE(journal_holds()) << "nothing journalled";

        drain_stores();
        EXPECT_TRUE(ledger_of("0220").empty()) << "no advice sent";
        std::set<std::string> reversed;
        for (const std::string &r : ledger_of("0420")) {
            const hostfix::Bytes f90 = hostfix::unhex(field_hex(r, 90));
            reversed.insert(std::string(f90.begin(), f90.end()).substr(4, 6));
        }
        std::set<std::string> both;
        for (const std::string &r : requests) {
            const hostfix::Bytes trace = hostfix::unhex(field_hex(r, 11));
            both.insert(std::string(trace.begin(), trace.end()));
        }
        EXPECT_EQ(reversed, both) << "the payment and the credit reversed";
        const auto confirmed = ledger_of("0430", "out");
        EXPECT_EQ(confirmed.size(), 2u);
        for (const std::string &c : confirmed) EXPECT_TRUE(has(c, f(39, "00"))) << c;
        EXPECT_FALSE(journal_holds()) << "still nothing journalled";
        if (sweep_stop_failed(ledger())) return;
    }
}

// The charge-wallet purchase stopped right after each mutating file call in turn (power lost, the
// process killed), and with every write failing from each call on, then the stores drained by a
// restarted terminal: the payment and the credit it pays stand or fall together. Kept: the
// payment journalled and its advice confirmed once, neither reversed; not kept: one confirmed 0420
// for each approved request, nothing journalled, no advice, and a run that failed a write ends
// with the storage message. Among the stops is one after the payment's journal record while the
// credit's reversal is still stored.
TEST_F(PayHost, ChargeWalletPurchaseStoppedAtAnyFileCallKeepsPaymentAndCreditTogether) {
    const std::string rules = R"({"mti":"0200","set":{"39":"00","5":"000000125000"}})";
    const std::string ok = hostfix::hex("00");
    // Whether a reversal of the credit ("860000") is stored, pending or listed.
    auto credit_reversal_stored = [&] {
        const std::string pending = exists("F33V2.DAT") ? read("F33V2.DAT") : "";
        if (pending.size() >= 1272 && pending.compare(34, 6, "860000") == 0) return true;
        const std::string list = exists("F34V2.DAT") ? read("F34V2.DAT") : "";
        for (size_t at = 2; at + 1272 <= list.size(); at += 1272)
            if (list[at + 20] == 'B' && list.compare(at + 34, 6, "860000") == 0) return true;
        return false;
    };
    int in_window = 0, failed_unkept = 0;
    // One run with the hook armed by VAR=k; whether it ran to its end.
    auto one_run = [&](const std::string &var, unsigned k) {
        SCOPED_TRACE(var + "=" + std::to_string(k));
        const bool kill = var == "PAYDRV_KILL_AFTER";
        clear_ledger_and_stores();
        restart_peer(script(rules));
        term.ctl("time real");
        std::atomic<bool> done{false};
        simtest::RunResult r;
        std::thread run([&] {
            r = term.run({simtest::bin("paydrv"), "--type", "13", "credit", kTrack, "125000"}, {{var, std::to_string(k)}},
                         60000);
            done = true;
        });
        for (int i = 0; !done && i < 300 && ledger_of("0200").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        term.ctl("time rate 200");
        run.join();
        term.ctl("time rate 1");
        EXPECT_TRUE(r.status == 0 || (kill && r.status == 128 + SIGKILL)) << r.status << r.err;
        const bool finished = r.status == 0;
        const auto requests = ledger_of("0200");
        if (requests.empty()) return finished;  // stopped before the payment went
        if (!finished) in_window += journal_holds() && credit_reversal_stored();
        drain_stores();

        std::map<std::string, std::string> code_of;  // "mti/trace" (hex) -> field 39 (hex)
        for (const std::string &a : ledger())
            if (has(a, "\"dir\":\"out\"")) code_of[a.substr(a.find("\"mti\":\"") + 7, 4) + "/" + field_hex(a, 11)] = field_hex(a, 39);
        const std::string payment = field_hex(requests[0], 11);
        const hostfix::Bytes pt = hostfix::unhex(payment);
        const bool kept = journal_holds(std::string(pt.begin(), pt.end()));
        // Distinct confirmed advices: one whose removal from the store failed (the writes failing
        // from there on) goes again after the restart, the same advice.
        std::set<std::string> advised;
        for (const std::string &a : ledger_of("0220"))
            if (field_hex(a, 11) == payment && code_of["0230/" + payment] == ok)
                advised.insert(field_hex(a, 2) + "/" + field_hex(a, 3) + "/" + field_hex(a, 4) + "/" + field_hex(a, 37));
        EXPECT_EQ(advised.size(), kept ? 1u : 0u) << "the payment's advice";
        for (const std::string &q : requests) {
            const std::string t = field_hex(q, 11);
            if (code_of["0210/" + t] != ok) continue;  // never approved
            size_t reversed = 0;
            for (const std::string &v : ledger_of("0420"))
                reversed += has(v, "\"90\":\"" + hostfix::hex("0200") + t) && code_of["0430/" + field_hex(v, 11)] == ok;
            const bool credit = has(q, f(3, "860000"));
            EXPECT_EQ(reversed, kept ? 0u : 1u) << (credit ? "the credit" : "the payment")
                                                << (kept ? " reversed while the payment is journalled"
                                                         : " not reversed while the payment is not journalled");
        }
        if (kept) {
            EXPECT_EQ(requests.size(), 2u) << "a payment kept only once its credit is approved";
        } else if (finished && !kill && requests.size() == 2 && code_of["0210/" + field_hex(requests[1], 11)] == ok) {
            // Both approved, the payment not kept for a failed write: the storage message.
            ++failed_unkept;
            EXPECT_TRUE(has(r.out, "Storage Error")) << r.out;
            EXPECT_FALSE(has(r.out, "Successful")) << r.out;
        }
        sweep_stop_failed(ledger());
        return finished;
    };
    // Every stop natively; every third under emulation and the sanitizers (the window spans the
    // journal record's calls and the removals of both reversals).
    unsigned last = 0;
    for (unsigned k = 1; k < 300 && !last && !HasFailure(); k += simtest::sweep_stride(3))
        if (one_run("PAYDRV_KILL_AFTER", k)) last = k;
    ASSERT_GT(last, 0u) << "the purchase never ran to its end";
    EXPECT_GT(in_window, 0) << "no stop fell after the payment's journal record, before the credit's reversal went";
    // Failures from every fifth call: several fall between the credit's approval and the
    // payment's journal record (its advice, the credit's reversal naming it, the record).
    for (unsigned k = 1; k <= last && !HasFailure(); k += 5) one_run("PAYDRV_FAIL_FROM", k);
    EXPECT_GT(failed_unkept, 0) << "no failure fell after the credit's approval";
}

// An invoice service sends the invoice id, the payment type and the shared-account tree.
TEST_F(PayHost, InvoiceServiceSendsIdTypeAndTree) {
    start_peer(script());
    const std::string id = "123456789012345678901234567890123456";
    pay_running(200, {"--type", "7", "--uid", id, "--shares", "100000,25000"});
    const auto in = ledger_of("0200");
    ASSERT_EQ(in.size(), 1u);
    const std::string prefix = "Service=1234@A=77@B=3@@uid=" + id + "@paymenttype=02@tlv=72";
    EXPECT_TRUE(has(in[0], "\"48\":\"" + hostfix::hex(prefix))) << in[0];
    // The shares' node: each slot's text as the answer gave it (81 "000000100000", 82
    // "000000025000"), "0" for an empty slot.
    const std::string shares = "A12E" "810C303030303030313030303030" "820C303030303030303235303030" "830130" "840130"
                               "850130" "860130" "870130" "880130";
    const std::string extra = "A222" "A114" "8106507267566572" "820A76322E302E3530373237" "A10A" "8103754964" "8203506179";
    EXPECT_TRUE(has(in[0], hostfix::hex(shares + extra) + "\"")) << in[0];
}

}  // namespace

namespace {

// The card read for the payment (its tracks, PAN text and phone-token data) is wiped at every end
// of the payment: approved, declined, unanswered, not kept, undone by the register, the
// instalment's ends and the charge-wallet purchase's.
TEST_F(PayHost, EveryEndOfThePaymentWipesTheCard) {
    const std::string approve = R"({"mti":"0200","set":{"5":"000000125000"}})";
    const std::vector<std::string> pay{"pay", kTrack, "125000", "1234"};
    const std::vector<std::string> instalment{"--type", "8", "--futures", "01", "pay", kTrack, "125000", "1234"};
    struct Row {
        const char *what;
        std::string rules;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int rate;
        int protocol;  // byte 460: 2 a protocol-2 register that takes no result
    } rows[] = {
        {"approved", approve, pay, {}, 200, 0},
        {"declined", R"({"mti":"0200","set":{"39":"05"}})", pay, {}, 200, 0},
        {"no answer", R"({"mti":"0200","occurrence":1,"action":"hold"})", pay, {}, 1000, 0},
        {"the journal not written", approve, pay, {{"PAYDRV_FAIL_FILE", "F36V2.DAT"}}, 200, 0},
        {"the register refusing the result", approve, {"--origin", "2", "pay", kTrack, "125000", "1234"}, {}, 200, 2},
        {"instalment approved", approve, instalment, {}, 200, 0},
        {"instalment declined", R"({"mti":"0200","set":{"39":"05"}})", instalment, {}, 200, 0},
        {"instalment not journalled", approve, instalment, {{"PAYDRV_FAIL_FILE", "F36V2.DAT"}}, 200, 0},
        {"charge-wallet purchase", approve, {"--type", "13", "credit", kTrack, "125000"}, {}, 200, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_ledger_and_stores();
        set_config(460, static_cast<uint8_t>(r.protocol));
        restart_peer(script(r.rules));
        const std::string out = drive(r.args, true, r.rate, 0, nullptr, r.env);
        ASSERT_FALSE(ledger_of("0200").empty()) << out;
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card left in memory at the payment's end: " << out;
    }
}

// A PIN from which no PIN block can be made (a letter in it, more than 12 digits) ends the payment
// at its PIN step: nothing is sent and the card read for it is wiped, in the plain payment and in
// the instalment's walk.
TEST_F(PayHost, APinThatGivesNoPinBlockEndsThePaymentWithTheCardWiped) {
    const std::vector<std::string> instalment{"--type", "8", "--futures", "01"};
    struct Row {
        const char *what;
        std::vector<std::string> opts;
        const char *pin;
    } rows[] = {
        {"a letter in the PIN", {}, "12a4"},
        {"13 digits", {}, "1234567890123"},
        {"instalment, a letter in the PIN", instalment, "12a4"},
    };
    if (peer <= 0) start_peer(script(""));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clear_ledger_and_stores();
        std::vector<std::string> args = r.opts;
        args.insert(args.end(), {"pay", kTrack, "125000", r.pin});
        const std::string out = drive(args, false);
        EXPECT_TRUE(ledger_of("0200").empty()) << out;
        EXPECT_TRUE(has(out, "\"cards_wiped\":true")) << "the card left in memory at the PIN step's end: " << out;
    }
}

using paytest::PayTerminal;

class PayUnit : public PayTerminal {
  protected:
    void SetUp() override {
        PayTerminal::SetUp();
        service(1234, 1, "02");
        _PaymentServiceID = 0;
        param(1234, 1, "A", 1);
        param(1234, 2, "B", 1);
        memset(st_PaymentInvoice, 0, sizeof st_PaymentInvoice);
        sharedCount = 0;
    }
};

// Field 48 refuses what the host's format has no room for, and nothing is cut.
TEST_F(PayUnit, FieldFortyEightBounds) {
    pay::rows_collected = 2;
    snprintf(_tmp_value[0].name, sizeof _tmp_value[0].name, "A");
    snprintf(_tmp_value[1].name, sizeof _tmp_value[1].name, "B");
    _tmp_value[0].source = _tmp_value[1].source = VS_Text;
    snprintf(_tmp_value[0].value, sizeof _tmp_value[0].value, "77");
    snprintf(_tmp_value[1].value, sizeof _tmp_value[1].value, "3");
    std::string f48;
    ASSERT_TRUE(payment_field48(&f48));
    EXPECT_EQ(f48, "Service=1234@A=77@B=3@");

    // Fifteen values of 51 characters: past the 600 characters of the field.
    memcpy(_PaymentService[0].paramCount, "15", 2);
    pay::rows_collected = 15;
    for (int i = 0; i < 15; ++i) {
        snprintf(_tmp_value[i].name, sizeof _tmp_value[i].name, "N%d", i);
        memset(_tmp_value[i].value, 'v', 51);
        _tmp_value[i].source = VS_Text;
    }
    EXPECT_FALSE(payment_field48(&f48));
    // Seven of them fit (599 characters with the invoice tail left out).
    memcpy(_PaymentService[0].paramCount, "07", 2);
    ASSERT_TRUE(payment_field48(&f48));
    EXPECT_LT(f48.size(), 600u);

    // An invoice service without shares: id and type, no tree.
    _PaymentService[0].serviceType = 7;
    memcpy(_PaymentService[0].paramCount, "02", 2);
    pay::rows_collected = 2;
    snprintf(_tmp_value[0].name, sizeof _tmp_value[0].name, "A");
    snprintf(_tmp_value[0].value, sizeof _tmp_value[0].value, "77");
    snprintf(_tmp_value[1].name, sizeof _tmp_value[1].name, "B");
    snprintf(_tmp_value[1].value, sizeof _tmp_value[1].value, "3");
    snprintf(st_PaymentInvoice[0].invoiceId, sizeof st_PaymentInvoice[0].invoiceId, "ID1");
    memcpy(_definedType, "01", 2);
    ASSERT_TRUE(payment_field48(&f48));
    EXPECT_EQ(f48, "Service=1234@A=77@B=3@@uid=ID1@paymenttype=01");
}

// The invoice fill: the fields by offset, the shares, and the answers it refuses.
TEST_F(PayUnit, InvoiceFillReadsTheAnswerAndRefusesShortOrOversizedOnes) {
    const std::string head = "AB" + std::string(36, 'I') + "CD" + std::string(8, '-') + "TWELVECHARS1" + "EIGHTCHR" +
                             "000000125000";
    struct Row {
        std::string text;
        int result, shares;
    } rows[] = {
        {head + "00", 0, 0},
        {head + "02" + "000000100000" + "000000025000", 0, 2},
        {head + "02" + "000000100000", -1, 0},                        // shorter than 82 + 12 x 2
        {head + "11" + std::string(12 * 11, '0'), -1, 0},              // more than ten shares
        {head + "1x", -1, 0},                                          // count not two digits
        {head.substr(0, 70), -1, 0},                                   // shorter than the fixed part
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text.size());
        EXPECT_EQ(fnPayment_FillPaymentInvoice(r.text.c_str(), static_cast<int>(r.text.size())), r.result);
        EXPECT_EQ(sharedCount, r.shares);
        if (r.result == 0) {
            EXPECT_STREQ(st_PaymentInvoice[0].invoiceId, std::string(36, 'I').c_str());
            EXPECT_STREQ(st_PaymentInvoice[0].amount, "000000125000");
            EXPECT_STREQ(st_PaymentInvoice[0].shares[0], "000000125000");
            EXPECT_STREQ(st_PaymentInvoice[0].text48, "TWELVECHARS1");
        }
        if (r.shares == 2) {
            EXPECT_STREQ(st_PaymentInvoice[0].shares[2], "000000025000");
            ASSERT_NE(_tlv_buff, nullptr);
            unsigned char out[1400];
            const int n = getTLV(_tlv_buff, out);
            ASSERT_GT(n, 2);
            EXPECT_EQ(out[0], 0x72);
        }
    }
}

// The campaign block of a wallet-scheme record, byte by byte; a name longer than the block's
// room is cut with its NUL kept.
TEST_F(PayUnit, CampaignBlockLayout) {
    SelectedCampaign = 0;
    camps[0].id = 0x01020304;
    camps[0].currency = 0;
    camps[0].kind1 = 1;
    camps[0].minDiscount = 5000;
    camps[0].maxDiscount = 20000;
    QuilletPayCount = 3;
    QuilletDiscount = 0x100000002LL;
    snprintf(camps[0].name, sizeof camps[0].name, "Ten");
    static TransactionRecord rec;
    memset(&rec, 0xEE, sizeof rec);
    payment_fill_campaign_block(&rec);
    const unsigned char golden[40] = {4, 3, 2, 1, 0, 1, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x13, 0, 0,
                                      0x20, 0x4E, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3, 'T', 'e', 'n', 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(rec.raw + 1002, golden, sizeof golden));
    EXPECT_EQ(rec.raw[1001], 0xEE);
    EXPECT_EQ(rec.raw[1002 + 104], 0xEE);
    memset(camps[0].name, 'N', sizeof camps[0].name);  // no NUL in the campaign
    camps[0].kind1 = 0;
    payment_fill_campaign_block(&rec);
    EXPECT_EQ(rec.raw[1002 + 8], 0) << "no pay count for kind 0";
    EXPECT_EQ(rec.raw[1002 + 32], 64);
    EXPECT_EQ(rec.raw[1002 + 33 + 64], 0);
    EXPECT_EQ(rec.raw[1002 + 104], 0xEE);
}

}  // namespace

namespace {

// The split of a host's refusal text: lines of at most 16 characters ended at separators.
TEST(PaySplit, RefusalTextLines) {
    struct Row {
        std::string text;
        int result;
        std::vector<std::string> lines;
    } rows[] = {
        {"Not enough balance in account", 1, {"Not enough", "balance in", "account", ""}},
        {"1234567890123456", 1, {"1234567890123456", "", "", ""}},
        {"12345678901234567", 0, {}},
        {"abcdefghijklmno pqrstuvwxyz", 1, {"abcdefghijklmno", "pqrstuvwxyz", "", ""}},
        {"one two three four five six seven eight nine ten eleven twelve", 1,
         {"one two three", "four five six", "seven eight nine", "ten eleven"}},
        {"   \r\n  ", 1, {"   \r\n  ", "", "", ""}},  // a last piece is taken as it is
        {"", 0, {}},
        {"line one\nline two", 1, {"line one\nline", "two", "", ""}},
        {"1234567890123456 x", 1, {"1234567890123456", "x", "", ""}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        char l[4][100];
        EXPECT_EQ(fnPayment_SplitResponseErrorText(r.text.c_str(), static_cast<int>(r.text.size()), l[0], l[1], l[2], l[3]),
                  r.result);
        if (r.result == 1) {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(l[i], r.lines[static_cast<size_t>(i)]) << i;
        }
    }
}

// The amount of an inquiry answer: only 1 to 12 digits.
TEST(PaySplit, InquiryAmountTakesOnlyDigits) {
    char out[13];
    for (const char *bad : {"", "12a", "1234567890123", "-5", "12 "}) EXPECT_FALSE(payment_inquiry_amount(bad, out, sizeof out)) << bad;
    ASSERT_TRUE(payment_inquiry_amount("000000125000", out, sizeof out));
    EXPECT_STREQ(out, "000000125000");
}

}  // namespace

namespace {

std::string campaign_entry(uint32_t id, const std::string &name, uint8_t whole = 10, uint8_t hundredths = 0) {
    std::string e;
    for (int s = 24; s >= 0; s -= 8) e += static_cast<char>(id >> s);
    e += std::string(8, '\0');
    e += static_cast<char>(whole);
    e += static_cast<char>(hundredths);
    e += std::string("\0\0\0\0\x13\x88", 6);  // 5,000
    e += std::string("\0\0\0\0\x4E\x20", 6);  // 20,000
    e += static_cast<char>(name.size());
    return e + name;
}

int read_campaigns(const std::string &v) {
    return payment_read_campaigns(reinterpret_cast<const uint8_t *>(v.data()), static_cast<int>(v.size()));
}

// The campaign list of the host: at most six, none when an entry is cut, names kept in their record.
TEST(PayCampaigns, ListReading) {
    std::string seven;
    for (uint32_t i = 1; i <= 7; ++i) seven += campaign_entry(i, "C" + std::to_string(i));
    EXPECT_EQ(read_campaigns(seven), 6);
    EXPECT_EQ(camps[5].id, 6);
    EXPECT_EQ(camps[6].id, 0);
    EXPECT_STREQ(camps[0].name, "C1");
    EXPECT_EQ(camps[0].minDiscount, 5000);
    EXPECT_EQ(camps[0].maxDiscount, 20000);

    EXPECT_EQ(read_campaigns(campaign_entry(9, "")), 0) << "27 bytes: no campaign";
    std::string cut = campaign_entry(1, "One") + campaign_entry(2, "Two");
    cut.resize(cut.size() - 1);
    EXPECT_EQ(read_campaigns(cut), 0) << "a name past the value discards all";
    EXPECT_EQ(camps[0].id, 0);

    ASSERT_EQ(read_campaigns(campaign_entry(0x01020304, "Half", 12, 50)), 1);
    EXPECT_EQ(camps[0].id, 0x01020304);
    EXPECT_DOUBLE_EQ(camps[0].percentage, 12.5);
    EXPECT_EQ(camps[0].percentWhole, 12);
    EXPECT_EQ(camps[0].percentHundredths, 50);

    ASSERT_EQ(read_campaigns(campaign_entry(3, std::string(200, 'n'))), 1);
    EXPECT_EQ(strlen(camps[0].name), 63u) << "the name fits its 64 bytes";

    // The answer's field 48: hex items, the campaigns under tag 0x42.
    const std::string v = campaign_entry(7, "Ten");
    std::string items = std::string("\x02\x00\x01", 3) + "A" + "\x42" + static_cast<char>(0) + static_cast<char>(v.size()) + v;
    std::string hex;
    for (unsigned char c : items) {
        static const char *d = "0123456789ABCDEF";
        hex += d[c >> 4];
        hex += d[c & 15];
    }
    EXPECT_EQ(payment_campaigns_of_answer(hex), 1);
    EXPECT_EQ(camps[0].id, 7);
    EXPECT_EQ(payment_campaigns_of_answer(hex.substr(0, hex.size() - 2)), 0) << "an item past the end";
    EXPECT_EQ(payment_campaigns_of_answer("ZZ"), 0);
}

}  // namespace

namespace {

using PayCatalogue = paytest::PayTerminal;

// The wallet scheme's cards and the first group holding one of its services.
TEST_F(PayCatalogue, WalletSchemeCardsAndGroup) {
    for (const char *yes : {"8372000011112222", "5047069912345678", "6037994912345678=2912101123456789"})
        EXPECT_EQ(isQuilletBINCard(yes), 1) << yes;
    for (const char *no : {"5047068912345678", "6037991234567890", "837", ""}) EXPECT_EQ(isQuilletBINCard(no), 0) << no;
    int ref = -1;
    service(1, 1, "00");
    EXPECT_EQ(isQuilletServiceExist(&ref), 0);
    EXPECT_EQ(ref, 0);
    PaySrvcGroupCount = 2;
    wr_les32(_PaySrvcGroups[1].groupId, 88);
    const int s = service(2, 10, "00");
    wr_les32(_PaymentService[s].groupId, 88);
    EXPECT_EQ(isQuilletServiceExist(&ref), 1);
    EXPECT_EQ(ref, 88);
}

// The synchronous menus of the catalogue, scripted: each call's title and item texts, answered
// from a queue (-2 when it runs out).
struct MenuScript {
    std::vector<std::string> menus;
    std::vector<int> answers;
};
MenuScript &menus() {
    static MenuScript m;
    return m;
}
int scripted_menu(OptionList *list, int, int) {
    std::string m = list->title;
    for (int i = 0; i < list->count; ++i) m += std::string("|") + list->items[i].title;
    menus().menus.push_back(m);
    if (menus().answers.empty()) return -2;
    const int a = menus().answers.front();
    menus().answers.erase(menus().answers.begin());
    return a;
}

// Groups 77 (fixture), 78, 79; services in table order alternate between the groups, so that a
// group's n-th service is not the table's n-th.
class PayQuick : public paytest::PayTerminal {
  protected:
    void SetUp() override {
        PayTerminal::SetUp();
        menus() = MenuScript{};
        g_PaymentScreens.syncMenu = scripted_menu;
    }
    void groups(int n) {
        PaySrvcGroupCount = n;
        for (int g = 1; g < n; ++g) {
            wr_les32(_PaySrvcGroups[g].groupId, 77 + g);
            snprintf(_PaySrvcGroups[g].name, sizeof _PaySrvcGroups[g].name, "Group%d", g);
        }
    }
    // A service of a group; returns its index.
    int in_group(int32_t id, int type, int32_t group) {
        const int s = service(id, type, "00");
        wr_les32(_PaymentService[s].groupId, group);
        return s;
    }
};

TEST_F(PayQuick, CodesNameAServiceOrAMenu) {
    struct Row {
        const char *what;
        int groups;
        int code;
        std::vector<int> answers;
        int expected;  // a service id (>= 100), or the result itself
        std::vector<std::string> menus;
    } rows[] = {
        {"1000 + 100 x 2 + 3: the fourth service of the third group", 3, 1203, {}, 123, {}},
        {"the first service of the second group", 3, 1100, {}, 110, {}},
        {"a position past its group: the main menu", 3, 1204, {}, -2, {}},
        {"a group past the table: the main menu", 3, 1500, {}, -2, {}},
        {"below 1000 with several groups: the main menu", 3, 5, {}, -2, {}},
        {"one group, code 2: index 2", 1, 2, {}, 2, {}},
        {"one group, a code past the table: the main menu", 1, 9, {}, -2, {}},
        {"one group, 2000: every service by position", 1, 2000, {1}, 1, {"Payment Service|S100|S101|S102|S103"}},
        {"2001: the second group's services", 3, 2001, {1}, 111, {"Payment Service|S110|S111"}},
        {"2001 cancelled", 3, 2001, {-1}, -1, {"Payment Service|S110|S111"}},
        {"2001 left", 3, 2001, {-2}, -2, {"Payment Service|S110|S111"}},
        {"3000: groups, then the chosen group's services", 3, 3000, {2, 0}, 120,
         {"Payment Service|Services|Group1|Group2", "Payment Service|S120|S121|S122|S123"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        groups(r.groups);
        for (int i = 0; i < 4; ++i) {
            in_group(100 + i, 1, 77);
            if (r.groups > 1 && i < 2) in_group(110 + i, 1, 78);
            if (r.groups > 2) in_group(120 + i, 1, 79);
        }
        menus().answers = r.answers;
        const int got = fnCreateAutoTrnMenu_OtherPay(r.code);
        if (r.expected >= 100) {
            ASSERT_GE(got, 0);
            EXPECT_EQ(rd_les32(_PaymentService[got].serviceId), r.expected);
        } else {
            EXPECT_EQ(got, r.expected);
        }
        EXPECT_EQ(menus().menus, r.menus);
        EXPECT_EQ(byBackToCustomerMenu, 1);
    }
}

TEST_F(PayQuick, WalletGroupAndShiftAndQuilletMenu) {
    // 3000 with two groups, one of them the charge wallet's: a group menu of one.
    groups(2);
    in_group(100, 1, 77);
    const int wallet = in_group(200, 13, 78);
    menus().answers = {0, 0};
    EXPECT_EQ(fnCreateAutoTrnMenu_OtherPay(3000), 0);
    ASSERT_EQ(menus().menus.size(), 2u);
    EXPECT_EQ(menus().menus[0], "Payment Service|Services");
    // Only the charge wallet's group: nothing to offer.
    PaySrvcGroupCount = 1;
    wr_les32(_PaySrvcGroups[0].groupId, 78);
    EXPECT_EQ(fnCreateAutoTrnMenu_OtherPay(2), -2);
    PaySrvcGroupCount = 0;
    EXPECT_EQ(fnCreateAutoTrnMenu_OtherPay(2), -2);

    // A shift to open: the message, then back.
    SetUp();
    in_group(100, 1, 77);
    wr_le16(_TermConfig->shiftManagement, 1);
    EXPECT_EQ(fnCreateAutoTrnMenu_OtherPay(0), -2);
    EXPECT_EQ(shown(), (std::vector<std::string>{"box Please open shift|via menu|Shift is Enable", "key 50"}));

    // The Quillet menu: the group's services by name; a duplicate name gives the first.
    SetUp();
    groups(2);
    in_group(100, 10, 78);
    in_group(101, 1, 77);
    const int second = in_group(102, 9, 78);
    snprintf(_PaymentService[second].name, sizeof _PaymentService[second].name, "S100");
    menus().answers = {1};
    EXPECT_EQ(createQuilletMenu(78), 0);
    EXPECT_EQ(menus().menus, (std::vector<std::string>{"Quillet|S100|S100"}));
    menus().answers = {-1};
    EXPECT_EQ(createQuilletMenu(78), -1);
    (void)wallet;
}

TEST_F(PayQuick, MainMenuListsAndTypeGroups) {
    groups(3);
    const int a = in_group(100, 1, 77), b = in_group(110, 15, 78), c = in_group(111, 15, 78);
    in_group(120, 13, 79);
    _PaymentService[b].value74 = 1;
    _PaymentService[c].value74 = 1;
    _PaymentService[a].value74 = 0;
    int32_t ids[8] = {0};
    int count = -1;
    EXPECT_EQ(fnPayment_Get_MainMenu_PaymentGroups(ids, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(ids[0], 78);
    EXPECT_EQ(fnPayment_check_MainMenu_PaymentGroup(ids, count, 78), 1);
    EXPECT_EQ(fnPayment_check_MainMenu_PaymentGroup(ids, count, 77), 0);
    EXPECT_EQ(fnPayment_Get_MainMenu_PaymentServices(ids, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ids[0], 110);
    EXPECT_EQ(ids[1], 111);
    int32_t group = -1;
    EXPECT_EQ(fnPayment_Get_Subsidies_GroupID(&group), 1);
    EXPECT_EQ(group, 78);
    EXPECT_EQ(fnPayment_Get_ParentGroupID_Of_ServiceType(7, &group), 0);
    EXPECT_EQ(group, 0);
    PaySrvcGroupCount = 0;
    EXPECT_EQ(fnPayment_Get_MainMenu_PaymentServices(ids, &count), 0);
    EXPECT_EQ(count, 0) << "no groups, no main-menu services";
}

// A charge-wallet purchase with no type-13 service goes back to idle without a word.
TEST_F(PayQuick, ChargeWalletPurchaseWithoutItsServiceReturnsToIdle) {
    in_group(100, 1, 77);
    EXPECT_EQ(chargeWallet_PurchasePaymentService(13), 0);
    EXPECT_EQ(shown(), (std::vector<std::string>{"idle"}));
    EXPECT_EQ(paymentService_ChargeWallet, 0);
}

}  // namespace

namespace {

using PaySwipe = paytest::PayTerminal;

// The swipe of an invoice or track-2 service: the card number from track 2, then the PIN step;
// the instalment walk's date goes into the slot as a date and the walk goes on.
TEST_F(PaySwipe, SwipeTakesTheCardAndDateTakesTheSlot) {
    service(1234, 7, "01");
    _PaymentServiceID = 0;
    param(1234, 1, "A", 1);
    snprintf(Track2, sizeof Track2, "6037991234567890=2912101123456789");
    memset(PANlen, 0, sizeof PANlen);
    fnPayment_MagSwiped(nullptr);
    EXPECT_STREQ(PANlen, "6037991234567890");

    // A Persian terminal's form gives the Solar Hijri date, kept as entered.
    _TerminalLanguage = 0;
    _pK = 0;
    char date[] = "1403/05/12";
    fnPayment_FuturesPay_GetDate_Callback(date);
    EXPECT_STREQ(_tmp_value[0].value, "1403/05/12");
    EXPECT_EQ(_tmp_value[0].source, VS_Date);
}

}  // namespace
