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
    std::string ptp(std::vector<std::string> pre, bool linked = true) {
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
        for (int i = 0; !linked && !done && i < 300; ++i) {
            cancel_key();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        term.ctl("time rate 200");
        run.join();
        term.ctl("time rate 1");
        return out;
    }
    // The register's answers: "fn_Send_Auth_Response(\"00\", ...) = -1".
    std::vector<std::string> told() { return term.call_sequence("fn_Send_Auth_Response("); }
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

}  // namespace
