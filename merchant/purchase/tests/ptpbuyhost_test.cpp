// The register purchase from the PIN on, against the switch peer: the 0200 that the register's
// data shape, and for each outcome what the register is told (protocol 2 on serial: the answer
// call with its code), what is journalled and what is printed.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostfixture.h"

namespace {

const std::string kTrack = "6037991234567890=2912101123456789";
const std::string kPan = "6037991234567890";
// The register's request tree 0x72 > 0xB1 > 0x81 "150000", written flat, as hex text.
const std::string kRequestHex = "720AB1088106313530303030";

class RegisterBuy : public hostfix::HostLink {
  protected:
    void SetUp() override {
        HostLink::SetUp();
        set_config(656, 1);  // English texts
    }
    static std::string script(const std::string &rules = "") { return pin_script(kPan, "1234", rules); }
    // The purchase from the PIN on; the clock runs at normal speed until the switch has the
    // request (or at once without a link), then fast for the result's pages.
    // With `cancel` the cashier presses Cancel while the answer is awaited.
    std::string ptp(std::vector<std::string> pre, bool linked = true, int rate = 200, bool cancel = false) {
        term.ctl("time real");
        if (!linked) term.ctl("time rate 200");
        const size_t before = ledger().size();
        std::vector<std::string> argv{simtest::bin("purdrv")};
        argv.insert(argv.end(), pre.begin(), pre.end());
        for (const char *a : {"ptp", "", "150000", "1234"}) argv.push_back(a);
        argv[argv.size() - 3] = kTrack;
        std::string out;
        std::atomic<bool> done{false};
        std::thread run([&] {
            auto r = term.run(argv, {}, 60000);
            EXPECT_EQ(r.status, 0) << r.err;
            out = r.out;
            done = true;
        });
        for (int i = 0; linked && i < 300 && ledger().size() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; (!linked || cancel) && !done && i < 300; ++i) {
            cancel_key();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        term.ctl("time rate " + std::to_string(rate));
        run.join();
        term.ctl("time rate 1");
        return out;
    }
    // The register's answers: "fn_Send_Auth_Response(\"00\", ...) = -1".
    std::vector<std::string> told() { return term.call_sequence("fn_Send_Auth_Response("); }
    // The printed texts since call-log entry `from`, decoded.
    std::vector<std::string> printed_since(size_t from) {
        std::vector<std::string> out;
        const auto lines = term.call_sequence("prn.text(");
        for (size_t k = from; k < lines.size(); ++k) {
            const size_t a = lines[k].find('(') + 1, b = lines[k].find(')');
            std::string text;
            for (size_t i = a; i + 1 < b; i += 2) text += static_cast<char>(std::stoi(lines[k].substr(i, 2), nullptr, 16));
            out.push_back(text);
        }
        return out;
    }
    static bool any_has(const std::vector<std::string> &lines, const std::string &what) {
        for (const std::string &l : lines)
            if (has(l, what)) return true;
        return false;
    }
};

// What the register's data put into the 0200: no field 33 (field 32 is the engine's), the source digit of the
// register in field 22, and field 48 by precedence (payment service, purchase type with the
// typed parameter, else the request as hex).
TEST_F(RegisterBuy, RequestCarriesTheRegistersData) {
    struct Row {
        const char *what;
        std::vector<std::string> pre;
        std::string f3, f48, f47;
        std::string subtitle;  // journal byte 2286
    } rows[] = {
        {"plain", {"--protocol", "2"}, "000000", kRequestHex, "", ""},
        {"purchase type with its parameter", {"--protocol", "2", "--register-type", "12,77"}, "000000", "BT=12;BP=77", "",
         "Seg A"},
        {"payment service", {"--protocol", "2", "--sabtsrv", "5"}, "600000", "Service=5@tlv=" + kRequestHex, "", ""},
        {"reference data", {"--protocol", "2", "--ref", "R1"}, "000000", kRequestHex, "@SSPRF=R1", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/data/F36V2.DAT"));
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(script());
        term.ctl("calllog clear");
        const std::string out = ptp(r.pre);
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), 1u) << out;
        EXPECT_TRUE(has(in[0], f(3, r.f3))) << in[0];
        EXPECT_TRUE(has(in[0], f(4, "000000150000"))) << in[0];
        EXPECT_TRUE(has(in[0], f(22, "201"))) << "register source, card, PIN on the terminal: " << in[0];
        EXPECT_TRUE(has(in[0], f(48, r.f48))) << in[0];
        if (r.f47.empty()) {
            EXPECT_FALSE(has(in[0], "\"47\":")) << in[0];
        } else {
            EXPECT_TRUE(has(in[0], f(47, r.f47))) << in[0];
        }
        EXPECT_FALSE(has(in[0], "\"33\":")) << in[0];
        // Approved: journalled as a register purchase, the register told "00", the advice sent.
        const std::string j = read("F36V2.DAT");
        ASSERT_EQ(j.size(), 2u + 4476u) << out;
        EXPECT_EQ(j[2 + 2285], 11);
        EXPECT_EQ(std::string(j.c_str() + 2 + 2286), r.subtitle);
        auto t = told();
        ASSERT_EQ(t.size(), 1u) << out;
        EXPECT_EQ(t[0].rfind("fn_Send_Auth_Response(\"00\", \"", 0), 0u) << t[0];
        EXPECT_EQ(ledger_of("0220").size(), 1u);
        EXPECT_TRUE(has(out, "\"idle\":1")) << out;
    }
}

// Each outcome reaches the register once with its code; the journal holds only the approval.
TEST_F(RegisterBuy, OutcomesReachTheRegister) {
    struct Row {
        const char *what;
        std::string rules;
        bool listening;
        std::string code;
        bool receipt;
        std::string box;  // a box the purchase shows, "line1/line2/footer/title"
    } rows[] = {
        {"decline 51, no receipt for it", R"({"mti":"0200","set":{"39":"51"}})", true, "51", false, ""},
        {"decline 05", R"({"mti":"0200","set":{"39":"05"}})", true, "05", true, ""},
        {"another trace", R"({"mti":"0200","action":"bad_stan"})", true, "97", true, ""},
        {"switch not listening", "", false, "12", false, "TXN Received Error///Error"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/data/F33V2.DAT"));
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(script(r.rules));
        if (!r.listening) term.ctl("net unmap 192.168.1.10:8000");
        term.ctl("calllog clear");
        const size_t pages = term.call_sequence("prn.text(").size();
        std::vector<std::string> pre{"--protocol", "2"};
        if (!r.listening) pre.push_back("--no-dial");
        const std::string out = ptp(pre, r.listening);
        auto t = told();
        ASSERT_EQ(t.size(), 1u) << out;
        EXPECT_EQ(t[0].rfind("fn_Send_Auth_Response(\"" + r.code + "\", ", 0), 0u) << t[0];
        EXPECT_EQ(term.call_sequence("prn.text(").size() > pages, r.receipt) << out;
        EXPECT_FALSE(exists("F36V2.DAT"));
        EXPECT_TRUE(ledger_of("0220").empty());
        if (!r.box.empty()) {
            EXPECT_TRUE(has(out, "\"" + r.box + "\"")) << out;
        }
    }
}

// An SSP1126 register on the LAN with the result handshake (byte 550): the approval counts only
// once the register has confirmed it, and the register hears "00" while the request's reversal is
// still stored. A refusal undoes the purchase ("12" to the register, the failure receipt, nothing
// journalled, the reversal kept and sent before the next request); no answer leaves the purchase
// standing with a note on the customer receipt. Without the handshake the register's purchase type
// with its typed parameter, a payment service and the reference data shape the request as on the
// other protocols.
TEST_F(RegisterBuy, Ssp1126RegisterResultHandshake) {
    struct Row {
        const char *what;
        bool handshake;
        std::vector<std::string> pre;
        std::string replies;  // the register's answers to the terminal's results
        std::string codes;    // field 39 of each terminal message, as the register read them
        bool journalled, note;
        std::string f3, f47, f48, subtitle;
    } rows[] = {
        {"confirmed", true, {}, "000004", "\"00\",\"17\"", true, false, "000000", "", kRequestHex, ""},
        {"refused", true, {}, "000005,000004", "\"00\",\"17\",\"12\",\"17\"", false, false, "000000", "", kRequestHex, ""},
        {"no answer", true, {}, "", "\"00\",\"17\"", true, true, "000000", "", kRequestHex, ""},
        {"purchase type with its parameter", false, {"--register-type", "12,77"}, "000004", "\"00\",\"17\"", true, false,
         "000000", "", "BT=12;BP=77", "Seg A"},
        {"payment service", false, {"--sabtsrv", "5"}, "000004", "\"00\",\"17\"", true, false, "600000", "",
         "Service=5@tlv=" + kRequestHex, ""},
        {"reference data", false, {"--ref", "R1"}, "000004", "\"00\",\"17\"", true, false, "000000", "@SSPRF=R1",
         kRequestHex, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(term.path("/data/F36V2.DAT"));
        std::filesystem::remove(term.path("/data/F33V2.DAT"));
        std::filesystem::remove(term.path("/data/F34V2.DAT"));
        std::filesystem::remove(term.path("/data/F35.DAT"));
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        set_config(550, r.handshake ? 1 : 0);
        restart_peer(script());
        const size_t pages = term.call_sequence("prn.text(").size();
        std::vector<std::string> pre{"--protocol", "4", "--ssp", "--ssp-replies", r.replies};
        pre.insert(pre.end(), r.pre.begin(), r.pre.end());
        // The register's answers come at the clock's own pace; only its silence runs it fast.
        const std::string out = ptp(pre, true, r.replies.empty() ? 200 : 1);
        const auto in = ledger_of("0200");
        ASSERT_EQ(in.size(), 1u) << out;
        EXPECT_TRUE(has(in[0], f(3, r.f3))) << in[0];
        EXPECT_TRUE(has(in[0], f(22, "301"))) << "the SSP1126 register as the source: " << in[0];
        EXPECT_TRUE(has(in[0], f(48, r.f48))) << in[0];
        if (r.f47.empty()) {
            EXPECT_FALSE(has(in[0], "\"47\":")) << in[0];
        } else {
            EXPECT_TRUE(has(in[0], f(47, r.f47))) << in[0];
        }
        EXPECT_TRUE(has(out, "\"register\":[" + r.codes + "]")) << out;
        if (r.handshake) {
            EXPECT_TRUE(has(out, "\"pending_at_result\":1")) << "\"00\" before the reversal's removal: " << out;
        }
        const auto paper = printed_since(pages);
        if (r.journalled) {
            const std::string j = read("F36V2.DAT");
            ASSERT_EQ(j.size(), 2u + 4476u) << out;
            EXPECT_EQ(j[2 + 2285], 11);
            EXPECT_EQ(std::string(j.c_str() + 2 + 2286), r.subtitle);
            EXPECT_FALSE(exists("F33V2.DAT")) << "the reversal removed";
            EXPECT_EQ(ledger_of("0220").size(), 1u) << out;
            EXPECT_EQ(any_has(paper, "*No Confirmation.Refer to Admin*"), r.note) << out;
        } else {
            EXPECT_FALSE(exists("F36V2.DAT")) << "nothing journalled";
            EXPECT_TRUE(ledger_of("0220").empty());
            EXPECT_TRUE(any_has(paper, "Purchase")) << "the failure receipt";
            EXPECT_FALSE(any_has(paper, "Customer Receipt"));
            // The purchase's reversal goes out before the next request.
            std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
            restart_peer(script());
            const std::string next = ptp({"--protocol", "4", "--ssp", "--ssp-replies", "000004"}, true, 1);
            const auto all = ledger();
            size_t rev = all.size(), req = all.size();
            for (size_t i = 0; i < all.size(); ++i) {
                if (!has(all[i], "\"dir\":\"in\"")) continue;
                if (has(all[i], "\"mti\":\"0420\"")) {
                    if (rev == all.size()) rev = i;
                } else if (has(all[i], "\"mti\":\"0200\"") && req == all.size()) {
                    req = i;
                }
            }
            EXPECT_LT(rev, req) << "a 0420 before the next 0200: " << next;
        }
    }
}

// The switch's outcomes as four kinds of register read them: protocol 2 on serial and the retail
// chain (the answer call with its code), protocol 2 on the LAN (the code of the result frame as the register reads
// it, then EOT after its ACK) and protocol 4, SSP1126 on the LAN (field 39 of the result as the
// register unpacks it, then the end of the exchange "17"); one code each, and the paper that goes
// with it.
// With the switch not listening nothing is printed.
TEST_F(RegisterBuy, OutcomesByProtocol) {
    enum Paper { kNone, kFailure, kKeptCard, kApproval };
    struct Row {
        const char *what;
        std::string rules;
        std::string code;
        Paper paper;
    } rows[] = {
        {"no answer for 50 s", R"({"mti":"0200","action":"hold"})", "68", kFailure},
        {"Cancel during the wait", R"({"mti":"0200","action":"hold"})", "98", kFailure},
        {"truncated answer", R"({"mti":"0200","action":"truncate"})", "06", kFailure},
        {"answer with another STAN", R"({"mti":"0200","action":"bad_stan"})", "97", kFailure},
        {"decline 51", R"({"mti":"0200","set":{"39":"51"}})", "51", kNone},
        {"decline 43", R"({"mti":"0200","set":{"39":"43"}})", "43", kKeptCard},
        {"approval", "", "00", kApproval},
        {"switch not listening", "", "12", kNone},
    };
    // 2: protocol 2 on serial, 20: protocol 2 on the LAN, 3: the retail chain on serial, 4: SSP1126
    // on the LAN.
    for (int column : {2, 20, 3, 4}) {
        const int protocol = column == 20 ? 2 : column;
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.what) + ", protocol " + std::to_string(protocol) + (column == 20 ? " LAN" : ""));
            std::filesystem::remove(term.path("/data/F33V2.DAT"));
            std::filesystem::remove(term.path("/data/F34V2.DAT"));
            std::filesystem::remove(term.path("/data/F35.DAT"));
            std::filesystem::remove(term.path("/data/F36V2.DAT"));
            std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
            restart_peer(script(r.rules));
            term.ctl("calllog clear");
            const size_t pages = term.call_sequence("prn.text(").size();
            std::vector<std::string> pre{"--protocol", std::to_string(protocol)};
            if (protocol == 4) pre.insert(pre.end(), {"--ssp", "--ssp-replies", "000004,000004"});
            if (column == 20) pre.push_back("--p2-lan");
            const bool listening = r.code != "12";
            if (!listening) {
                term.ctl("net unmap 192.168.1.10:8000");
                pre.push_back("--no-dial");
            }
            const std::string out = ptp(pre, listening, 200, r.code == "98");
            if (!listening) {
                // "Send To PC", then the failure's own box.
                EXPECT_TRUE(has(out, "\"Send To PC///Message\"")) << out;
                EXPECT_TRUE(has(out, "\"TXN Received Error///Error\"")) << out;
            }
            if (column == 20) {
                // The result frame, acknowledged, then EOT.
                EXPECT_TRUE(has(out, "\"register\":[\"" + r.code + "\",\"<04>\"]")) << out;
            } else if (protocol == 2 || protocol == 3) {
                const std::string call = protocol == 2 ? "fn_Send_Auth_Response(" : "fn_Send_Auth_Response_Gralvenor(";
                auto t = term.call_sequence(call);
                ASSERT_EQ(t.size(), 1u) << out;
                EXPECT_EQ(t[0].rfind(call + "\"" + r.code + "\", ", 0), 0u) << t[0];
            } else {
                EXPECT_TRUE(has(out, "\"register\":[\"" + r.code + "\",\"17\"]")) << out;
            }
            const auto paper = printed_since(pages);
            EXPECT_EQ(!paper.empty(), r.paper != kNone) << out;
            EXPECT_EQ(has(out, "\"/Successful/Customer Receipt/Message\""), r.paper == kApproval) << out;
            if (r.paper == kFailure) {
                EXPECT_TRUE(any_has(paper, "Purchase")) << "the \"Purchase\" failure receipt";
            }
            EXPECT_EQ(has(out, "/Get Merchant Rcpt/Error\""), r.paper == kKeptCard) << out;
            EXPECT_EQ(exists("F36V2.DAT"), r.paper == kApproval) << "only the approval journalled";
        }
    }
}

}  // namespace
