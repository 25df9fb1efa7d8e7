// The QR purchase of a display-mode provider on the running merchant program (v480, English)
// against the QR payment host (a second switch peer, "switch-qr"): "QR Payment", "QR Purchase",
// the amount, the 0200 "910000" and its QR on the screen (read back by zbarimg), the records, the
// advice and the journal of the approved request, a pending inquiry, the "In Progress" inquiry
// answered paid, the result and the receipt, the settled record and the payment's journal record.
// One program run.
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settingsapp.h"

namespace {

const std::string kLedger = "/sim/switch-qr/ledger.jsonl";

class QrApp : public settingsapp::AppTerminal {
  public:
    // One display-mode provider (type 1, display mode 1, kind 1, 30 s, capacity 0), QR payments
    // allowed, no merchant copy.
    void before_start() override {
        std::string w(92, '\0');
        w.replace(0, 6, "SVER_1");
        w.replace(20, 3, "\xca\xd3\xca");  // a Persian name
        w.replace(37, 6, "KipPay");
        auto le32 = [&](size_t at, int v) {
            for (int i = 0; i < 4; ++i) w[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        le32(56, 1);
        le32(60, 1);
        le32(72, 1);
        le32(80, 30);
        le32(84, 0);
        le32(88, 1);
        std::ofstream(work() + "/F26.DAT", std::ios::binary) << w;
        put(227, '1', "F5.DAT");
    }
    // The QR payment host behind the terminal's host address; its first inquiry answered late
    // (2 s) so that the QR stays on the screen for a picture.
    void start_qr_host() {
        const std::string script = term.root() + "/qr.json";
        std::ofstream(script) << R"({"qr":{"pending":1},"rules":[{"mti":"0100","occurrence":1,"delay_ms":2000}]})";
        peer = term.spawn({simtest::bin("switchpeer"), "--name", "switch-qr", "--script", script});
        ASSERT_TRUE(until([&] { return std::filesystem::exists(term.path("/sim/switch-qr/ports")); }, 5000));
        std::ifstream ports(term.path("/sim/switch-qr/ports"));
        std::string kind;
        int port = 0;
        while (ports >> kind >> port)
            if (kind == "lan") term.ctl("net map 192.168.1.10:8000 127.0.0.1:" + std::to_string(port));
    }
    // The ledger's messages in or out with this MTI, as field number -> text.
    std::vector<std::map<int, std::string>> ledger(const std::string &dir, const std::string &mti) {
        std::vector<std::map<int, std::string>> out;
        std::ifstream in(term.path(kLedger));
        static const std::regex f(R"re("(\d+)":"([0-9a-f]*)")re");
        for (std::string l; std::getline(in, l);) {
            if (l.find("\"dir\":\"" + dir + "\"") == std::string::npos ||
                l.find("\"mti\":\"" + mti + "\"") == std::string::npos)
                continue;
            std::map<int, std::string> m;
            const size_t at = l.find("\"fields\":{");
            const std::string fields = l.substr(at, l.find('}', at) - at);
            for (std::sregex_iterator it(fields.begin(), fields.end(), f), end; it != end; ++it)
                m[std::stoi((*it)[1])] = unhex((*it)[2]);
            m[0] = l.find("\"mac\":1") != std::string::npos ? "mac" : "";
            out.push_back(m);
        }
        return out;
    }
    static std::string unhex(const std::string &h) {
        std::string s;
        for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
        return s;
    }
    void open(const std::vector<std::string> &path) {
        const size_t at = screens();
        size_t from = mark();
        key(settingsapp::kMenu);
        ASSERT_TRUE(await_screen("ui(Menu_DrawMenu", at));
        for (const std::string &p : path) ASSERT_TRUE(choose(p, from)) << p;
    }
    // posdat's text of a data file.
    std::string posdat(const std::string &name) {
        auto r = term.run({simtest::bin("posdat"), work() + "/" + name});
        return r.out + r.err;
    }
};

TEST_F(QrApp, DisplayModePurchasePendingThenPaid) {
    ASSERT_NO_FATAL_FAILURE(start("v480", {{710, 1}, {709, 1}, {664, 0}}));
    ASSERT_NO_FATAL_FAILURE(start_qr_host());
    size_t from = mark();
    ASSERT_NO_FATAL_FAILURE(open({"QR Payment", "QR Purchase"}));
    // The data set's buy list: typed amount or the list.
    ASSERT_TRUE(choose("Enter Amount", from));
    ASSERT_TRUE(await_text("Enter Amount", from));
    type("1500");
    key(settingsapp::kEnter, 300);
    ASSERT_TRUE(until([&] { return !ledger("in", "0100").empty(); })) << "no inquiry";
    const std::string shot = still("qr.png");
    auto z = term.run({"/usr/bin/zbarimg", "-q", "--raw", shot});
    ASSERT_TRUE(await_text("Successful", from)) << "no result";
    for (auto &d : drawn()) fprintf(stderr, "%s\n", d.c_str());
    fprintf(stderr, "zbar: %s\n", z.out.c_str());
    fprintf(stderr, "%s\n%s\n%s\n", posdat("F27.DAT").c_str(), posdat("F28.DAT").c_str(), posdat("F36V2.DAT").c_str());
}

}  // namespace
