// The QR purchase of a display-mode provider on the running merchant program (v480, English)
// against the QR payment host (a second switch peer, "switch-qr"): "QR Payment", "QR Purchase",
// the amount, the 0200 "910000" and its QR on the screen (read back by zbarimg), the records, the
// advice and the journal of the approved request, a pending inquiry, the "In Progress" inquiry
// answered paid, the result and the receipts (customer and merchant copy, their texts against
// golden/qr_paid_receipt.txt), the settled record and the payment's journal record; then the
// menu's inquiry, the other outcomes (the unanswered request's reversal sent by the transaction
// engine before the next request) and the scan-mode purchase. One program run.
#include <iconv.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settingsapp.h"

namespace {

const std::string kLedger = "/sim/switch-qr/ledger.jsonl";

class QrApp : public settingsapp::AppTerminal {
  public:
    // Two providers: "QR1" shows the QR (type 1, display mode 1, kind 1, 30 s, capacity 0), "QR2"
    // scans the customer's (type 2, display mode 0, kind 3); QR payments allowed, the barcode
    // reader on.
    void before_start() override {
        std::string f26;
        auto provider = [&](const char *name, int type, int mode, int kind) {
            std::string w(92, '\0');
            w.replace(0, 6, "SVER_1");
            w.replace(20, 3, name);
            w.replace(37, 3, name);
            auto le32 = [&](size_t at, int v) {
                for (int i = 0; i < 4; ++i) w[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
            };
            le32(56, type);
            le32(60, mode);
            le32(72, kind);
            le32(80, 30);
            le32(88, 2);
            f26 += w;
        };
        provider("QR1", 1, 1, 1);
        provider("QR2", 2, 0, 3);
        std::ofstream(work() + "/F26.DAT", std::ios::binary) << f26;
        // The buy list's saved amounts (the data-file tests' F30.DAT, which the configured set
        // leaves out): "Enter Amount" is a choice of that list.
        std::filesystem::copy_file(TERM_REPO "/merchant/core/tests/posdat/fixtures/F30.DAT", work() + "/F30.DAT",
                                   std::filesystem::copy_options::overwrite_existing);
        put(227, '1', "F5.DAT");
        term.ctl("barcode kind message");
        term.ctl("barcode plug");
    }
    // The QR payment host behind the terminal's host address; its first inquiry answered late
    // (4 s) so that the QR stays on the screen for its picture.
    void start_qr_host() {
        const std::string script = term.root() + "/qr.json";
        std::ofstream(script) << R"({"qr":{"pending":1},"rules":[{"mti":"0100","occurrence":1,"delay_ms":4000}]})";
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
    // A line to the QR host's control socket ("load FILE"): straight, not through the hub, which
    // the terminal's own calls need meanwhile.
    void host_ctl(const std::string &line) {
        const std::string path = term.path("/sim/switch-qr/ctl.sock");
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof a.sun_path);
        memcpy(a.sun_path, path.c_str(), path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(::write(fd, (line + "\n").data(), line.size() + 1), static_cast<ssize_t>(line.size() + 1));
        char buf[128] = {};
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) > 0) (void)!::read(fd, buf, sizeof buf - 1);
        close(fd);
        EXPECT_EQ(std::string(buf).rfind("ok", 0), 0u) << line << ": " << buf;
    }
    void host_script(const std::string &json) {
        const std::string path = term.root() + "/qr" + std::to_string(++scripts_) + ".json";
        std::ofstream(path) << json;
        host_ctl("load " + path);
    }
    // "QR Payment", "QR Purchase", the provider, "Enter Amount" of the buy list's choice, the
    // amount typed.
    void purchase(const std::string &amount, size_t &from, const std::string &provider = "QR1") {
        from = mark();
        ASSERT_NO_FATAL_FAILURE(open({"QR Payment", "QR Purchase", provider}));
        ASSERT_TRUE(choose("Enter Amount", from));
        ASSERT_TRUE(await_text("Enter Amount", from));
        type(amount);
        key(settingsapp::kEnter, 300);
    }
    // The idle screen once more after `before` calls of it, and no further call of it for 0.4 s (a
    // box that ends at the idle screen may be followed by the flow's own return to it).
    bool back_at_idle(size_t before) {
        if (!until([&] { return calls("FN_Show_App_Idle") > before; })) return false;
        for (size_t now = calls("FN_Show_App_Idle");;) {
            usleep(400000);
            const size_t later = calls("FN_Show_App_Idle");
            if (later == now) return true;
            now = later;
        }
    }
    // The printed texts (the receipts' call-log lines, hex) that hold part, from the n-th on.
    size_t printed(const std::string &part, size_t from = 0) {
        const auto texts = term.call_sequence("prn.text(");
        size_t n = 0;
        for (size_t i = from; i < texts.size(); ++i) {
            const std::string &c = texts[i];
            const size_t open = c.find('(') + 1, close = c.find(')', open);
            if (unhex(c.substr(open, close - open)).find(part) != std::string::npos) ++n;
        }
        return n;
    }
    // The screen below the status bar (which shows the clock) equals the golden picture, reviewed
    // once by eye; shots are taken again for up to 5 s, until the last drawing reached the screen.
    // FTK_UPDATE_GOLDENS=1 writes the golden.
    void expect_screen(const std::string &name) {
        const std::string golden = std::string(PURCHASE_TEST_DIR "/golden/") + name + ".png";
        const int bar = 18;
        auto same = [&](const std::string &shot) {
            int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
            std::vector<uint8_t> a, b;
            if (!ftktest::read_png(shot, &w1, &h1, &a) || !ftktest::read_png(golden, &w2, &h2, &b)) return false;
            const size_t from = static_cast<size_t>(w1) * bar * 4;
            return w1 == w2 && h1 == h2 && a.size() == b.size() && a.size() > from &&
                   std::equal(a.begin() + static_cast<long>(from), a.end(), b.begin() + static_cast<long>(from));
        };
        std::string shot = still(name + ".png");
        if (ftktest::updating_goldens()) {
            std::filesystem::copy_file(shot, golden, std::filesystem::copy_options::overwrite_existing);
            return;
        }
        for (int i = 0; i < 50 && !same(shot); ++i) {
            usleep(100000);
            shot = still(name + ".png");
        }
        if (same(shot)) return;
        ADD_FAILURE() << "the screen differs from " << golden << " (shot: " << shot << ")";
    }
    // The printer's calls from the n-th on (of calls("prn.")), one a line: the texts (Windows-1256
    // read as UTF-8, the times of day as {TIME}), the others as "[name arguments]".
    std::string printed_texts(size_t from) {
        const auto calls = term.call_sequence("prn.");
        static const std::regex time(R"re(\b\d\d:\d\d:\d\d\b)re");
        std::string out;
        for (size_t i = from; i < calls.size(); ++i) {
            const std::string &c = calls[i];
            const size_t open = c.find('('), close = c.rfind(") = ");
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            const std::string name = c.substr(4, open - 4), args = c.substr(open + 1, close - open - 1);
            out += name == "text" ? std::regex_replace(utf8(unhex(args)), time, "{TIME}") : "[" + name + " " + args + "]";
            out += "\n";
        }
        return out;
    }
    static std::string utf8(const std::string &cp1256) {
        iconv_t cd = iconv_open("UTF-8", "CP1256");
        if (cd == reinterpret_cast<iconv_t>(-1)) return cp1256;
        std::string in = cp1256, out(cp1256.size() * 4 + 4, '\0');
        char *ip = in.data(), *op = out.data();
        size_t il = in.size(), ol = out.size();
        const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
        iconv_close(cd);
        if (!ok) return cp1256;
        out.resize(out.size() - ol);
        return out;
    }
    // posdat's text of a data file.
    std::string posdat(const std::string &name) {
        auto r = term.run({simtest::bin("posdat"), work() + "/" + name});
        return r.out + r.err;
    }
    // posdat's records of a file as these fields' values joined by blanks (the last one ends a
    // record), in posdat's order.
    std::vector<std::string> fields_of(const std::string &name, const std::vector<std::string> &keys) {
        std::vector<std::string> out;
        std::istringstream in(posdat(name));
        std::map<std::string, std::string> seen;
        static const std::regex v(R"re(^\s+(\S+)\s+"?([^"]*)"?$)re");
        std::smatch m;
        for (std::string line; std::getline(in, line);) {
            if (!std::regex_match(line, m, v)) continue;
            seen[m[1]] = m[2];
            if (m[1] != keys.back()) continue;
            std::string joined;
            for (const auto &k : keys) joined += (joined.empty() ? "" : " ") + seen[k];
            out.push_back(joined);
        }
        return out;
    }
    // The QR records of a file, oldest first, as "QR ID status ref".
    std::vector<std::string> qr_records(const std::string &name) { return fields_of(name, {"serial", "state", "ref2"}); }
    // The journal's records, newest first, as "procCode receiptVariant amount05".
    std::vector<std::string> journal() { return fields_of("F36V2.DAT", {"procCode", "receiptVariant", "amount05"}); }
    int scripts_ = 0;
};

// The display-mode purchase from the menu, then in the same run: the menu's inquiry of the paid
// QR (shown paid, nothing written twice), a paid answer without a result code (mended: nothing
// settled), a declined inquiry, a declined request, and the scan-mode purchase of the second
// provider.
TEST_F(QrApp, DisplayAndScanPurchasesInquiriesAndOutcomes) {
    ASSERT_NO_FATAL_FAILURE(start("v480", {{710, 1}, {709, 1}, {664, 1}, {660, 1}, {661, 0}, {662, 13}, {663, 0}}));
    ASSERT_NO_FATAL_FAILURE(start_qr_host());
    // F28.DAT lost: the approved request creates it, never "General Failure" and a reversal.
    std::filesystem::remove(work() + "/F28.DAT");
    size_t from = 0;
    // The clock of the QR ID in the picture and the receipts.
    term.ctl("time set 2025-03-12T10:30:00");
    ASSERT_NO_FATAL_FAILURE(purchase("1500", from));

    // The request, field by field, and its MAC; the QR ID is the terminal ID, the STAN without
    // its zeros, "20" and the request's date and minute.
    ASSERT_TRUE(until([&] { return !ledger("in", "0100").empty(); })) << "no inquiry";
    const auto req = ledger("in", "0200");
    ASSERT_EQ(req.size(), 1u);
    const auto &r = req[0];
    const std::string id = "12345678123" "20" "25" + r.at(13) + r.at(12).substr(0, 4);
    const std::map<int, std::string> want{{0, "mac"},
                                          {2, "9879871111111111"},
                                          {3, "910000"},
                                          {4, "000000001500"},
                                          {11, "000123"},
                                          {25, "14"},
                                          {32, "581672041"},
                                          {41, "12345678"},
                                          {48, id + ";1;1"},
                                          {56, "SN12345+POS"}};
    for (const auto &[n, v] : want) EXPECT_EQ(r.count(n) ? r.at(n) : "(none)", v) << "field " << n;
    EXPECT_EQ(r.at(23).size(), 3u);
    EXPECT_EQ(r.at(23)[1], '1') << "English";

    // While the first inquiry waits: the QR of the answer's field 48 on the screen, the awaiting
    // record in F27.DAT, the settled one in F28.DAT (created by this request), the advice stored,
    // the reversal gone and the request journalled.
    EXPECT_EQ(id, "12345678123202503121030");
    ASSERT_NO_FATAL_FAILURE(expect_screen("qr_screen_app_v480"));
    const std::string shot = still("qr.png");
    auto z = term.run({"/usr/bin/zbarimg", "-q", "--raw", shot});
    EXPECT_EQ(z.out, "QR:" + id + "\n");
    EXPECT_EQ(qr_records("F27.DAT"), std::vector<std::string>{id + " 1 REF00001"});
    EXPECT_EQ(qr_records("F28.DAT"), std::vector<std::string>{id + " 0 REF00001"});
    EXPECT_TRUE(std::filesystem::exists(work() + "/F35.DAT")) << "no advice";
    EXPECT_EQ(file("F33V2.DAT").find_first_not_of('\0'), std::string::npos) << "a reversal is left";
    EXPECT_EQ(journal(), std::vector<std::string>{"910000 1 "});
    EXPECT_EQ(drawn_at("General Failure", from), -1);

    // The first inquiry: the QR ID without leading zeros, ";1;1", the amount and the currency.
    const auto inq = ledger("in", "0100");
    EXPECT_EQ(inq[0].at(48), id + ";1;1");
    EXPECT_EQ(inq[0].at(4), "000000001500");
    EXPECT_EQ(inq[0].at(49), "364");
    EXPECT_EQ(inq[0].at(0), "mac");

    // Pending, then "In Progress" and the paid answer: the result, Enter prints the customer's
    // receipt; "Prn Merchant Rcpt?" (F2.DAT 664 = 1) and Enter the merchant's.
    ASSERT_TRUE(await_text("In Progress", from));
    ASSERT_TRUE(await_text("Successful", from)) << "no result";
    EXPECT_EQ(ledger("in", "0100").size(), 2u);
    EXPECT_GE(drawn_at("1,500 IRR", from), 0);
    EXPECT_TRUE(await_part("Reference Number:", from));
    const size_t before_print = calls("prn.text"), printer_calls = calls("prn."), idle = calls("FN_Show_App_Idle");
    from = mark();
    key(settingsapp::kEnter);
    ASSERT_TRUE(await_text("Prn Merchant Rcpt?", from)) << "no merchant copy question";
    const size_t customer_end = calls("prn.text");
    EXPECT_GT(customer_end, before_print) << "no customer receipt";
    key(settingsapp::kEnter);
    ASSERT_TRUE(back_at_idle(idle));
    EXPECT_GT(calls("prn.text"), customer_end) << "no merchant receipt";
    // Both copies' texts as reviewed once; the payer's number whole (its first 11 characters),
    // masked by each copy.
    std::ofstream(term.root() + "/qr_paid_receipt.txt") << printed_texts(printer_calls);
    ftktest::expect_golden_text(term.root() + "/qr_paid_receipt.txt", PURCHASE_TEST_DIR "/golden/qr_paid_receipt.txt");
    EXPECT_EQ(printed("0912-***-4567", before_print), 2u);
    EXPECT_EQ(journal(), (std::vector<std::string>{"900000 1 REF00001", "910000 1 "}));
    EXPECT_EQ(qr_records("F27.DAT"), std::vector<std::string>{id + " 0 REF00001"});

    // The menu's inquiry of the last QR, paid again: shown paid, nothing journalled or written.
    host_script(R"({"qr":{"pending":0}})");
    from = mark();
    size_t at = screens();
    ASSERT_NO_FATAL_FAILURE(open({"QR Payment", "QR Inquiry"}));
    // The providers' menu: only the type-1 provider shows its QR, its item alone (Persian).
    ASSERT_TRUE(await_screen("ui(frm_menu, 0, QR Inquiry)", at));
    at = screens();
    key(settingsapp::digit_key('1'));
    ASSERT_TRUE(await_screen("ui(frm_menu, 0, QR Inquiry)", at)) << "no inquiry menu";
    ASSERT_TRUE(choose("Last QR", from));
    ASSERT_TRUE(await_text("Successful", from));
    EXPECT_EQ(ledger("in", "0100").back().at(48), id + ";1;2");
    const size_t idle2 = calls("FN_Show_App_Idle");
    key(settingsapp::kCancel);
    ASSERT_TRUE(back_at_idle(idle2));
    EXPECT_EQ(journal().size(), 2u);
    EXPECT_EQ(qr_records("F27.DAT"), std::vector<std::string>{id + " 0 REF00001"});

    // A paid answer without field 39 (mended): "TXN Received Error", nothing journalled for the
    // payment, nothing printed, the record still awaiting.
    host_script(R"({"qr":{"pending":0},"rules":[{"mti":"0100","remove":["39"]}]})");
    ASSERT_NO_FATAL_FAILURE(purchase("2000", from));
    ASSERT_TRUE(await_text("TXN Received Error", from));
    size_t idle3 = calls("FN_Show_App_Idle");
    const size_t printed3 = calls("prn.text");
    key(settingsapp::kEnter);
    ASSERT_TRUE(back_at_idle(idle3));
    EXPECT_EQ(calls("prn.text"), printed3);
    EXPECT_EQ(journal().front(), "910000 1 ") << "only the request's record";
    auto f27 = qr_records("F27.DAT");
    ASSERT_EQ(f27.size(), 2u);
    EXPECT_EQ(f27.back().substr(f27.back().find(' ')), " 1 REF00001");

    // An inquiry declined with 51: its text and the failure receipt; the record still awaiting.
    host_script(R"({"qr":{"pending":0,"code":"51"}})");
    ASSERT_NO_FATAL_FAILURE(purchase("2500", from));
    const size_t printed4 = calls("prn.text");
    ASSERT_TRUE(await_text("Insufficient Fund", from));
    key(settingsapp::kEnter);
    ASSERT_TRUE(until([&] { return calls("prn.text") > printed4; })) << "no failure receipt";
    usleep(200000);
    idle3 = calls("FN_Show_App_Idle");
    key(settingsapp::kEnter);
    ASSERT_TRUE(back_at_idle(idle3));
    f27 = qr_records("F27.DAT");
    ASSERT_EQ(f27.size(), 3u);
    EXPECT_EQ(f27.back().substr(f27.back().find(' ')), " 1 REF00001");

    // A request declined with 03: "Terminal Not" / "Defined", no record, no inquiry; its reversal
    // stays for the transaction engine (removed only after an approval).
    host_script(R"({"rules":[{"mti":"0200","set":{"39":"03"}}]})");
    const size_t inquiries = ledger("in", "0100").size();
    ASSERT_NO_FATAL_FAILURE(purchase("3000", from));
    ASSERT_TRUE(await_text("Terminal Not", from));
    const std::string declined = ledger("in", "0200").back().at(11);
    EXPECT_GE(drawn_at("Defined", from), 0);
    idle3 = calls("FN_Show_App_Idle");
    key(settingsapp::kEnter);
    ASSERT_TRUE(back_at_idle(idle3));
    EXPECT_EQ(qr_records("F27.DAT").size(), 3u);
    EXPECT_EQ(ledger("in", "0100").size(), inquiries);

    // No answer to the first inquiry (its 30 s on a fast clock): the page that sends the cashier to
    // the menu's inquiry; the record still awaiting.
    host_script(R"({"qr":{"pending":0},"rules":[{"mti":"0100","action":"hold"}]})");
    size_t asked = ledger("in", "0100").size();
    ASSERT_NO_FATAL_FAILURE(purchase("3500", from));
    ASSERT_TRUE(until([&] { return ledger("in", "0100").size() > asked; }));
    term.ctl("time rate 30");
    ASSERT_TRUE(await_text("in order to get Reciept", from));
    term.ctl("time rate 1");
    idle3 = calls("FN_Show_App_Idle");
    key(settingsapp::kEnter);
    ASSERT_TRUE(back_at_idle(idle3));
    f27 = qr_records("F27.DAT");
    ASSERT_EQ(f27.size(), 4u);
    EXPECT_EQ(f27.back().substr(f27.back().find(' ')), " 1 REF00001");

    // No answer to the request: "TXN Received Error", the no-answer receipt, the reversal left for
    // the engine, no record.
    host_script(R"({"rules":[{"mti":"0200","action":"hold"}]})");
    asked = ledger("in", "0200").size();
    const size_t printed6 = calls("prn.text");
    ASSERT_NO_FATAL_FAILURE(purchase("4000", from));
    ASSERT_TRUE(until([&] { return ledger("in", "0200").size() > asked; }));
    term.ctl("time rate 30");
    ASSERT_TRUE(await_text("TXN Received Error", from));
    term.ctl("time rate 1");
    idle3 = calls("FN_Show_App_Idle");
    key(settingsapp::kEnter);
    ASSERT_TRUE(back_at_idle(idle3));
    EXPECT_GT(calls("prn.text"), printed6) << "no no-answer receipt";
    EXPECT_NE(file("F33V2.DAT").find_first_not_of('\0'), std::string::npos) << "no reversal";
    EXPECT_EQ(qr_records("F27.DAT").size(), 4u);
    // The transaction engine sends the stored reversals (here at the idle screen's key 2, which
    // sends what waits): a 0420 naming the held request and one naming the declined one, each
    // answered, and the store emptied, before the next request.
    const std::string held = ledger("in", "0200").back().at(11);
    key(settingsapp::digit_key('2'));
    ASSERT_TRUE(until([&] { return ledger("out", "0430").size() >= 2; })) << "no reversals sent";
    std::vector<std::string> named;
    for (const auto &rev : ledger("in", "0420")) {
        named.push_back(rev.at(90).substr(0, 10));
        EXPECT_EQ(rev.at(0), "mac");
    }
    std::sort(named.begin(), named.end());
    std::vector<std::string> want_named{"0200" + declined, "0200" + held};
    std::sort(want_named.begin(), want_named.end());
    EXPECT_EQ(named, want_named);
    EXPECT_TRUE(until([&] { return file("F33V2.DAT").find_first_not_of('\0') == std::string::npos; }))
        << "the reversal is still stored";
    const size_t requests = ledger("in", "0200").size();

    // Both automatic inquiries pending: no screen of their own, the record still awaiting.
    host_script(R"({"qr":{"pending":5}})");
    asked = ledger("in", "0100").size();
    idle3 = calls("FN_Show_App_Idle");  // nothing on the way returns to it before the end
    ASSERT_NO_FATAL_FAILURE(purchase("5000", from));
    ASSERT_TRUE(until([&] { return ledger("in", "0100").size() == asked + 2; }));
    EXPECT_EQ(ledger("in", "0200").size(), requests + 1);
    EXPECT_EQ(ledger("in", "0420").size(), 2u) << "a reversal sent twice";
    ASSERT_TRUE(back_at_idle(idle3));
    EXPECT_EQ(ledger("in", "0100").size(), asked + 2) << "a third inquiry";
    EXPECT_EQ(drawn_at("Successful", from), -1);
    EXPECT_EQ(drawn_at("TXN Received Error", from), -1);
    f27 = qr_records("F27.DAT");
    ASSERT_EQ(f27.size(), 5u);
    EXPECT_EQ(f27.back().substr(f27.back().find(' ')), " 1 REF00001");

    // An inquiry declined with 25: "Payment was not done", no failure receipt.
    host_script(R"({"qr":{"pending":0,"code":"25"}})");
    ASSERT_NO_FATAL_FAILURE(purchase("5500", from));
    ASSERT_TRUE(await_text("Payment was not done", from));
    const size_t printed7 = calls("prn.text");
    idle3 = calls("FN_Show_App_Idle");
    key(settingsapp::kEnter);
    ASSERT_TRUE(back_at_idle(idle3));
    EXPECT_EQ(calls("prn.text"), printed7);
    f27 = qr_records("F27.DAT");
    ASSERT_EQ(f27.size(), 6u);
    EXPECT_EQ(f27.back().substr(f27.back().find(' ')), " 1 REF00001");

    // Scan mode ("QR2", type 2, kind 3): the amount, "Please Scan QR", the customer's code sent in
    // a 0200 "900000"; the answer is the payment: its settled record in F28.DAT, the result and
    // the receipt.
    // The reader stayed plugged all along: the program opened its port at every return to the
    // idle screen without a scan.
    host_script(R"({"qr":{}})");
    ASSERT_NO_FATAL_FAILURE(purchase("1500", from, "QR2"));
    ASSERT_TRUE(await_text("Please Scan QR", from));
    const std::string code = "upi://pay?id=0123456789ABCDEF";  // 30 characters
    const size_t printed5 = calls("prn.text"), idle5 = calls("FN_Show_App_Idle");
    term.ctl("barcode scan " + code);
    ASSERT_TRUE(await_text("Successful", from));
    // The result page does not wait: the customer's receipt prints; Cancel at "Prn Merchant
    // Rcpt?" prints no merchant copy.
    ASSERT_TRUE(await_text("Prn Merchant Rcpt?", from)) << "no merchant copy question";
    key(settingsapp::kCancel);
    const auto scan = ledger("in", "0200").back();
    EXPECT_EQ(scan.at(3), "900000");
    EXPECT_EQ(scan.at(57), code);
    const std::string id2 = scan.at(48).substr(0, scan.at(48).find(';'));
    EXPECT_EQ(scan.at(48), id2 + ";2;0");
    EXPECT_EQ(id2, "12345678" + std::to_string(std::stoi(scan.at(11))) + "20" "25" + scan.at(13) + scan.at(12).substr(0, 4));
    ASSERT_TRUE(back_at_idle(idle5));
    EXPECT_GT(calls("prn.text"), printed5) << "no receipt";
    EXPECT_EQ(printed("0912-***-4567", printed5), 1u) << "one copy";
    EXPECT_EQ(qr_records("F28.DAT").back(), id2 + " 0 REF00001");
    EXPECT_EQ(journal().front(), "900000 2 ");
}

}  // namespace
