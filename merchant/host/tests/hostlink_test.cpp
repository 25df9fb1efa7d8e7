// One host exchange end to end: the test driver against the switch peer over loopback.
#include <openssl/evp.h>

#include "hostfixture.h"

namespace {

using hostfix::HostLink;

// The MAC of a ledger line's raw LAN message, recomputed with OpenSSL: triple DES CBC under the
// test MAC key, zero vector, over the bytes from the MTI to the MAC, zero-padded.
bool openssl_mac_agrees(const std::string &line) {
    size_t at = line.find("\"raw\":\"");
    if (at == std::string::npos) return false;
    at += 7;
    hostfix::Bytes raw = hostfix::unhex(line.substr(at, line.find('"', at) - at));
    if (raw.size() < 7 + 8 + 8) return false;
    hostfix::Bytes data(raw.begin() + 7, raw.end() - 8);
    while (data.size() % 8) data.push_back(0);
    hostfix::Bytes key = hostfix::unhex("0123456789abcdeffedcba987654321089abcdef01234567");
    unsigned char iv[8] = {0};
    std::vector<unsigned char> out(data.size() + 8);
    int n = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key.data(), iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    return n >= 8 && memcmp(out.data() + n - 8, raw.data() + raw.size() - 8, 8) == 0;
}

TEST_F(HostLink, ApprovedPurchaseCarriesTheGeneralFieldsAndSetsTheClock) {
    start_peer(R"({"rules":[{"mti":"0200","set":{"46":"250312103045"}}]})");
    std::string out = drv({"purchase", "3567682554028949", "12500", "1234"});
    EXPECT_TRUE(has(out, "\"result\":0")) << out;
    EXPECT_TRUE(has(out, "\"code\":\"00\"")) << out;
    auto l = ledger();
    ASSERT_GE(l.size(), 4u);  // 0200, 0210, 0220, 0230
    const std::string &req = l[0];
    EXPECT_TRUE(has(req, "\"mti\":\"0200\"")) << req;
    EXPECT_TRUE(has(req, "\"header\":\"6000000300\"")) << req;
    for (auto [n, v] : std::vector<std::pair<int, std::string>>{
             {11, "000122"}, {12, "103000"}, {13, "0312"}, {25, "14"}, {32, "581672041"}, {41, "12345678"}, {49, "364"}})
        EXPECT_TRUE(has(req, f(n, v))) << n << " " << req;
    EXPECT_TRUE(has(req, "\"mac\":1")) << req;
    EXPECT_TRUE(has(req, "\"52\":{\"len\":8}")) << req;
    EXPECT_TRUE(has(l[2], "\"mti\":\"0220\"")) << l[2];
    EXPECT_TRUE(has(l[2], "\"mac\":1")) << l[2];
    EXPECT_TRUE(openssl_mac_agrees(l[2])) << l[2];
    EXPECT_EQ(read("F3.DAT").substr(0, 6), "000123");
    EXPECT_FALSE(exists("F33V2.DAT"));
    EXPECT_FALSE(exists("F35.DAT"));
    EXPECT_TRUE(has(term.ctl("time get"), "10:30:45")) << term.ctl("time get");
}

TEST_F(HostLink, HeldAnswerTimesOutAndTheNextPurchaseReversesFirst) {
    start_peer(R"({"rules":[{"mti":"0200","occurrence":1,"action":"hold"}]})");
    std::string out = purchase_with_fast_wait();
    EXPECT_TRUE(has(out, "\"result\":-6")) << out;
    EXPECT_TRUE(has(out, "\"kind\":-1")) << out;
    EXPECT_TRUE(exists("F33V2.DAT"));
    out = drv({"purchase", "3567682554028949", "12500", "1234"});
    EXPECT_TRUE(has(out, "\"result\":0")) << out;
    auto l = ledger();
    ASSERT_GE(l.size(), 4u);
    const std::string &rev = l[1];
    EXPECT_TRUE(has(rev, "\"mti\":\"0420\"")) << rev;
    for (auto [n, v] : std::vector<std::pair<int, std::string>>{{39, "68"}, {49, "364"}, {95, std::string(41, ' ') + "0"}, {11, "000123"}})
        EXPECT_TRUE(has(rev, f(n, v))) << n << " " << rev;
    EXPECT_TRUE(has(rev, "\"48\":\"\"")) << rev;
    EXPECT_TRUE(has(rev, "\"mac\":1")) << rev;
    EXPECT_TRUE(openssl_mac_agrees(rev)) << rev;
    EXPECT_TRUE(has(l[2], "\"mti\":\"0430\"") && has(l[2], f(39, "00"))) << l[2];
    EXPECT_FALSE(exists("F33V2.DAT"));
    EXPECT_FALSE(exists("F34V2.DAT"));
}

TEST_F(HostLink, FailuresKeepTheReversal) {
    struct Case {
        const char *script;
        const char *result;
    } cases[] = {
        {R"({"rules":[{"mti":"0200","action":"close"}]})", "\"result\":-6"},
        {R"({"rules":[{"mti":"0200","action":"bad_stan"}]})", "\"result\":-8"},
        {R"({"rules":[{"mti":"0200","action":"bad_mac"}]})", "\"result\":-7"},
        {R"({"rules":[{"mti":"0200","stray":"0230"}]})", "\"result\":0"},
        {R"({"rules":[{"mti":"0200","action":"truncate"}]})", "\"result\":-7"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(term.path("/sim/switch/ports"));
        std::filesystem::remove(term.path("/data/F33V2.DAT"));
        std::filesystem::remove(term.path("/data/F34V2.DAT"));
        if (peer > 0) kill(peer, SIGKILL);
        term.wait(peer, 2000);
        start_peer(c.script);
        std::string out = drv({"purchase", "3567682554028949", "12500", "1234"});
        EXPECT_TRUE(has(out, c.result)) << c.script << " " << out;
        if (std::string(c.result) != "\"result\":0") {
            EXPECT_TRUE(exists("F33V2.DAT")) << c.script;
        }
    }
}

TEST_F(HostLink, NoSwitchListeningGivesNoLinkAndTouchesNothing) {
    // The network itself answers (the ping of a failed connect reaches its address), so the
    // failure is the switch's alone, whichever way the link check finds it.
    term.ctl("prop set persist.sys.net.pingaddr 127.0.0.1");
    std::filesystem::create_directories(term.path("/sim/switch"));
    std::ofstream(term.path("/sim/switch/ports")) << "lan 1\ndial 1\n";
    map_switch();
    std::string out = drv({"purchase", "3567682554028949", "12500", "1234"});
    EXPECT_TRUE(has(out, "\"result\":-1")) << out;
    EXPECT_EQ(read("F3.DAT").substr(0, 6), "000122");
    EXPECT_FALSE(exists("F33V2.DAT"));
}

}  // namespace

namespace {

using hostfix::Bytes;
using hostfix::HostLink;
using hostfix::hex;

// An answer's general fields: 40 asks for a configuration refresh, 44 is a stamp unlike the
// terminal's, 61 names the second settlement account, 62 schedules a remote update, 46 the clock.
const char *kSchedule = "01" "25031222000000" "25031306000000";
const std::string kEffectFields = std::string(R"("40":"100","44":"OTHER-STAMP-0000000","61":"12.3456","62":")") +
                                  kSchedule + R"(","46":"250312103045")";

std::string tagged(const char *tag, size_t size) {
    std::string r(size, '\0');
    r.replace(0, 7, std::string(tag, 7));
    return r;
}

// F18.DAT with three accounts, the one at `active` in use.
std::string accounts_file(int active) {
    const char *ids[3] = {"11-1111", "12-3456", "99-9999"};
    std::string f;
    for (int i = 0; i < 3; ++i) {
        std::string r = tagged("SVER_1\0", 120);
        r[54] = i == active ? '1' : '0';
        r.replace(95, strlen(ids[i]), ids[i]);
        f += r;
    }
    return f;
}

// F19.DAT: list and activation date-times (BCD).
std::string validation_file(const std::string &active_bcd) {
    std::string r = tagged("SVER_1\0", 40);
    r.replace(20, 6, std::string("\x25\x03\x01\x08\x00\x00", 6));
    r.replace(30, 6, active_bcd);
    return r;
}

class AnswerEffects : public HostLink {
  protected:
    const std::vector<std::string> files{"F15.DAT", "F18.DAT", "F19.DAT"};

    void SetUp() override {
        HostLink::SetUp();
        std::string auth = tagged("SVER_2\0", 477);  // configuration stamp, accounts permitted
        auth.replace(208, 19, "STAMP-0000000000001");
        auth[270] = '1';
        put("F5.DAT", auth);
        put("F18.DAT", accounts_file(0));
        put("F19.DAT", validation_file(std::string("\x25\x03\x01\x08\x00\x00", 6)));
        std::string old = tagged("SVER_1\0", 71);  // an earlier update, already done
        old.replace(20, 30, "02" "25010100000000" "25010200000000");
        old[69] = 2;
        put("F15.DAT", old);
    }
    void put(const std::string &name, const std::string &bytes) { write(name, Bytes(bytes.begin(), bytes.end())); }
    std::map<std::string, std::string> snapshot() {
        std::map<std::string, std::string> m;
        for (const std::string &f : files) m[f] = read(f);
        return m;
    }
    std::string answered(const std::string &set, const char *action = nullptr) {
        start_peer(R"({"rules":[{"mti":"0200","set":{)" + set + "}" +
                   (action ? std::string(R"(,"action":")") + action + "\"" : "") + "}]}");
        return drv({"purchase", "3567682554028949", "12500", "1234"});
    }
};

TEST_F(AnswerEffects, AnAnswerWithABadMacChangesNothing) {
    auto before = snapshot();
    std::string out = answered(kEffectFields, "bad_mac");
    EXPECT_TRUE(has(out, "\"result\":-7")) << out;
    EXPECT_TRUE(has(out, "\"PosState\":0,\"KeyState\":0")) << out;
    EXPECT_TRUE(has(term.ctl("time get"), "10:30:00"));
    for (const std::string &f : files) EXPECT_EQ(hex(read(f)), hex(before[f])) << f;
    EXPECT_TRUE(exists("F33V2.DAT"));
}

TEST_F(AnswerEffects, AVerifiedAnswerTakesEffect) {
    std::string out = answered(kEffectFields);
    EXPECT_TRUE(has(out, "\"result\":0")) << out;
    EXPECT_TRUE(has(out, "\"PosState\":1,\"KeyState\":0")) << out;
    EXPECT_TRUE(has(term.ctl("time get"), "10:30:45"));
    // The remote update as announced: kind, window, confirmation pending, next date-time, pending.
    std::string f15 = tagged("SVER_1\0", 71);
    f15.replace(20, 30, kSchedule);
    f15[51] = 1;
    f15.replace(55, 10, "2503122200");
    f15[69] = 1;
    EXPECT_EQ(hex(read("F15.DAT")), hex(f15));
    EXPECT_EQ(hex(read("F18.DAT")), hex(accounts_file(1)));
    // Activated at the answer's date (field 13) and time (field 12), the year from the clock.
    EXPECT_EQ(hex(read("F19.DAT")), hex(validation_file(std::string("\x25\x03\x12\x10\x30\x00", 6))));
}

// An answer whose MAC fails decides nothing, whatever its field 39: a "30" asking for a new
// configuration is no answer (result -7), no state changes, the reversal stays and the drain
// sends it, once, confirmed. The same "30" under the right MAC is a decline, and its effects
// hold.
TEST_F(AnswerEffects, AnAnswerWithABadMacDecidesNothingWhateverItsCode) {
    for (const char *code : {"30", "05", "99", "00"}) {
        SCOPED_TRACE(code);
        clear_ledger_and_stores();
        auto before = snapshot();
        std::string out = answered(std::string(R"("39":")") + code + "\"," + kEffectFields, "bad_mac");
        EXPECT_TRUE(has(out, "\"result\":-7")) << out;
        EXPECT_TRUE(has(out, "\"PosState\":0,\"KeyState\":0")) << out;
        EXPECT_TRUE(has(term.ctl("time get"), "10:30:00"));
        for (const std::string &f : files) EXPECT_EQ(hex(read(f)), hex(before[f])) << f;
        EXPECT_TRUE(exists("F33V2.DAT"));
        drain_stores();  // the rule is the 0200's: the 0420 gets the switch's own answer
        const auto rev = ledger_of("0420");
        ASSERT_EQ(rev.size(), 1u);
        EXPECT_TRUE(has(rev[0], "\"90\":\"" + hex("0200000122"))) << rev[0];
        const auto confirmations = ledger_of("0430", "out");
        ASSERT_EQ(confirmations.size(), 1u);
        EXPECT_TRUE(has(confirmations[0], f(39, "00"))) << confirmations[0];
        EXPECT_FALSE(exists("F33V2.DAT"));
        if (peer > 0) kill(peer, SIGKILL);
        term.wait(peer, 2000);
        std::filesystem::remove(term.path("/sim/switch/ports"));
        std::string serial = "000122";
        write("F3.DAT", Bytes(serial.begin(), serial.end() + 1));
    }
    std::string out = answered(R"("39":"30",)" + kEffectFields);
    EXPECT_TRUE(has(out, "\"code\":\"30\"")) << out;
    EXPECT_TRUE(has(out, "\"PosState\":1,\"KeyState\":0")) << out;
    EXPECT_TRUE(has(term.ctl("time get"), "10:30:45"));
}

TEST_F(HostLink, LanWithDialUpFallsBackToTheModem) {
    set_config(584, 3);
    set_config(145, 1);
    set_config(406, 1);
    start_peer();
    term.ctl("net cable off");
    std::string out = drv({"purchase", "3567682554028949", "12500", "1234"});
    EXPECT_TRUE(has(out, "\"result\":0") && has(out, "\"CurrentConnectionType\":2")) << out;
    auto l = ledger_of("0200");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(has(l[0], "\"link\":\"dial\"") && has(l[0], "\"mac\":1")) << l[0];
    // Through the simulated modem: the first number dialled, the call hung up at the end.
    auto dials = term.call_sequence("OsModemConnect");
    ASSERT_FALSE(dials.empty());
    EXPECT_TRUE(has(dials.back(), ",0215551234) = 0")) << dials.back();
    EXPECT_TRUE(has(term.ctl("modem status"), "state 11")) << term.ctl("modem status");

    // Dial-up preferred: no network connection even with the cable in.
    term.ctl("net cable on");
    set_config(145, 2);
    set_config(406, 2);
    std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
    out = drv({"purchase", "3567682554028949", "12500", "1234"});
    EXPECT_TRUE(has(out, "\"result\":0")) << out;
    for (const std::string &line : ledger()) EXPECT_TRUE(has(line, "\"link\":\"dial\"")) << line;
}

TEST_F(HostLink, CancelEndsAPurchaseWaitButNotAManagementOne) {
    start_peer(R"({"rules":[{"mti":"0200","action":"hold"},{"mti":"0700","action":"hold"}]})");
    std::string out;
    std::thread t([&] { out = drv({"purchase", "3567682554028949", "12500", "1234"}); });
    switch_wait("0200", 1);
    cancel_key();
    t.join();
    EXPECT_TRUE(has(out, "\"result\":-6,\"kind\":-2")) << out;

    std::atomic<bool> done{false};
    std::string out2;
    std::thread u([&] {
        out2 = drv({"request", "0700", "100000"});
        done = true;
    });
    switch_wait("0700", 1);
    cancel_key();
    term.ctl("time step 49s");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(done.load());  // Cancel is not read and the 50 s are not over
    term.ctl("time step 2s");
    u.join();
    out = out2;
    EXPECT_TRUE(has(out, "\"result\":-6,\"kind\":-1")) << out;
    auto l = ledger_of("0700");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(has(l[0], "\"header\":\"6000000400\"") && has(l[0], "\"mac\":1")) << l[0];
    EXPECT_EQ(read("F3.DAT").substr(0, 6), "000123");  // the 0700 advanced the other serial
}

}  // namespace

namespace {

using hostfix::Bytes;
using hostfix::HostLink;

TEST_F(HostLink, ThePendingReversalIsOnFileWhileTheAnswerIsHeld) {
    start_peer(R"({"rules":[{"mti":"0200","action":"release"}]})");
    std::string out;
    std::thread t([&] { out = drv({"purchase", "3567682554028949", "12500", "1234"}); });
    switch_wait("0200", 1);
    // Written by hand from the record's table.
    Bytes golden(1272, 0);
    auto put = [&](size_t off, const std::string &v) { memcpy(&golden[off], v.c_str(), v.size() + 1); };
    put(0, "SVER_2");
    put(22, "0200");
    put(27, "000122");
    put(34, "000000");
    put(41, "000000012500");
    memcpy(&golden[67], "0312103000", 10);
    put(77, "3567682554028949");
    put(102, "021");
    put(106, "581672041");
    golden[1270] = 364 & 0xFF;
    golden[1271] = 364 >> 8;
    std::string pending = read("F33V2.DAT");
    EXPECT_EQ(Bytes(pending.begin(), pending.end()), golden);
    EXPECT_EQ(read("F3.DAT").substr(0, 6), "000123");  // on file before the request left
    std::string f4 = read("F4.DAT");
    term.ctl("switch release");
    t.join();
    EXPECT_TRUE(has(out, "\"result\":0")) << out;
    EXPECT_FALSE(exists("F33V2.DAT"));
    EXPECT_EQ(read("F4.DAT"), f4);
}

TEST_F(HostLink, OnlyAStrayAnswerIsNoAnswer) {
    start_peer(R"({"rules":[{"mti":"0200","stray":"0230","action":"stray_only"}]})");
    std::string out = purchase_with_fast_wait();
    EXPECT_TRUE(has(out, "\"result\":-6,\"kind\":-1")) << out;
    EXPECT_TRUE(exists("F33V2.DAT"));
}

}  // namespace

namespace {

using hostfix::HostLink;

TEST_F(HostLink, TheSwitchChecksThePinAndKeepsItsKeysPrivate) {
    start_peer(R"({"pins":{"3567682554028949":"1234"}})");
    std::string out = drv({"purchase", "3567682554028949", "12500", "1234"});
    EXPECT_TRUE(has(out, "\"code\":\"00\"")) << out;
    out = drv({"purchase", "3567682554028949", "12500", "9999"});
    EXPECT_TRUE(has(out, "\"code\":\"55\"")) << out;
    struct stat st;
    ASSERT_EQ(stat(term.path("/sim/switch/keys.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Neither the ledger nor the peer's output holds a PIN block or a key.
    std::ifstream in(term.path("/sim/switch/ledger.jsonl"));
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str().find("0123456789abcdef"), std::string::npos);
    EXPECT_NE(all.str().find("\"52\":{\"len\":8}"), std::string::npos);
}

TEST_F(HostLink, APausedAnswerIsWrittenOnGo) {
    start_peer(R"({"rules":[{"mti":"0200","action":"pause"}]})");
    std::atomic<bool> done{false};
    std::string out;
    std::thread t([&] {
        out = drv({"purchase", "3567682554028949", "12500", "1234"});
        done = true;
    });
    switch_wait("0200", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done.load());
    // Composed, not written: the ledger holds what went out only.
    EXPECT_EQ(ledger_of("0210", "out").size(), 0u);
    term.ctl("switch go");
    t.join();
    EXPECT_TRUE(has(out, "\"result\":0")) << out;
    const auto sent = ledger_of("0210", "out");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(has(sent[0], "\"fault\":\"go\"")) << sent[0];
    EXPECT_NE(term.ctl("switch ledger").find("ledger.jsonl"), std::string::npos);
}

}  // namespace

namespace {

using hostfix::HostLink;

// The usual requests end to end, each starting with one listed reversal and one stored advice,
// its answer held: what goes first, what is on file while the answer is awaited, which serial
// moved, and whether Cancel ends the wait.
TEST_F(HostLink, UsualRequestsEndToEnd) {
    struct Row {
        const char *mti, *proc;
        int profile;
        bool revFirst, advFirst, reversal, config_serial, cancel;
    } rows[] = {
        {"0100", "310000", 1, false, false, false, false, true},
        {"0100", "380000", 1, false, true, false, false, true},
        {"0200", "000000", 1, true, false, true, false, true},
        {"0200", "390000", 1, true, true, true, false, true},
        {"0200", "350000", 1, true, true, true, false, true},
        {"0200", "371000", 1, true, false, false, false, false},
        {"0200", "370000", 1, false, false, false, false, false},
        {"0200", "400000", 1, false, false, false, false, false},
        {"0200", "400000", 2, false, false, true, false, false},
        {"0200", "310000", 1, false, false, false, false, true},
        {"0200", "860000", 1, false, false, true, false, true},
        {"0200", "650000", 1, true, false, false, false, true},
        {"0700", "100000", 1, false, false, false, true, false},
        {"0700", "100009", 1, false, false, false, false, true},
    };
    start_peer();
    std::map<std::string, int> sent;  // requests of each MTI the switch has seen so far
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.mti) + " " + r.proc + " profile " + std::to_string(r.profile));
        set_config(709, static_cast<uint8_t>(r.profile));
        for (const char *f : {"F33V2.DAT", "F34V2.DAT", "F35.DAT"}) std::filesystem::remove(term.path(std::string("/data/") + f));
        const size_t before = ledger().size();
        put_slots("F34V2.DAT", {reversal("000100", "0311090000")}, 0);
        put_slots("F35.DAT", {advice("000101", "0311090001")}, 1);
        std::string script = term.root() + "/row.json";
        std::ofstream(script) << R"({"rules":[{"mti":")" << r.mti << R"(","action":"hold"}]})";
        term.ctl("switch load " + script);
        std::string f3 = read("F3.DAT"), f4 = read("F4.DAT");
        std::atomic<bool> done{false};
        std::string out;
        std::thread t([&] {
            out = drv({"request", r.mti, r.proc});
            done = true;
        });
        switch_wait(r.mti, ++sent[r.mti]);
        auto l = ledger();
        std::string order;
        for (size_t i = before; i < l.size(); ++i)
            if (const std::string &line = l[i]; has(line, "\"dir\":\"in\"")) order += line.substr(line.find("\"mti\":\"") + 7, 4) + " ";
        std::string expect = std::string(r.revFirst ? "0420 " : "") + (r.advFirst ? "0220 " : "") + r.mti + " ";
        EXPECT_EQ(order, expect);
        EXPECT_EQ(exists("F33V2.DAT"), r.reversal);
        EXPECT_EQ(read("F3.DAT") != f3, !r.config_serial);
        EXPECT_EQ(read("F4.DAT") != f4, r.config_serial);
        cancel_key();
        if (r.cancel) {  // ends soon after the key (bounded: slow under load and sanitizers)
            for (int i = 0; i < 1000 && !done.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(done.load());
        } else {  // still waiting for the held answer a while after the key
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            EXPECT_FALSE(done.load());
        }
        if (!done.load()) term.ctl("time step 51s");
        t.join();
        EXPECT_TRUE(has(out, r.cancel ? "\"result\":-6,\"kind\":-2" : "\"result\":-6,\"kind\":-1")) << out;
    }
}

}  // namespace

namespace {

using hostfix::HostLink;

// A trace number that cannot be used up on file is never sent: neither the engine's request nor
// the reversal sender's 0420 leaves, and the reversal of neither is lost.
TEST_F(HostLink, ASerialThatCannotBeSavedStopsTheRequest) {
    start_peer();
    // A directory where the serial's replacement file goes makes the save fail.
    std::filesystem::create_directories(term.path("/data/F3.DAT.tmp/x"));
    std::string out = drv({"purchase", "3567682554028949", "12500", "1234"});
    EXPECT_TRUE(has(out, "\"result\":-3")) << out;
    EXPECT_TRUE(has(out, "\"printed\":[\"IncSerialNo failed\"]")) << out;
    EXPECT_FALSE(exists("F33V2.DAT"));
    EXPECT_TRUE(ledger_of("0200").empty());

    put_slots("F34V2.DAT", {reversal("000100", "0311090000")}, 0);
    const std::string before = read("F34V2.DAT");
    out = drv({"send-reversals"});
    EXPECT_TRUE(ledger_of("0420").empty()) << out;
    EXPECT_EQ(read("F34V2.DAT"), before);
}

}  // namespace

namespace {

using hostfix::HostLink;

TEST_F(HostLink, DelaysRunOnTheSimulatedClock) {
    start_peer(R"({"rules":[{"mti":"0200","delay_ms":30000},{"mti":"0220","action":"bad_mti"}]})");
    // 30 simulated s in at most 15 real ones; the 20 s left of the 50 s wait is a second of real
    // time at this rate, room for a loaded machine.
    std::string out = purchase_with_fast_wait(20);
    EXPECT_TRUE(has(out, "\"result\":0")) << out;  // 30 simulated s: inside the 50 s wait
    EXPECT_TRUE(exists("F35.DAT"));  // the 0230 came with another MTI: the advice stays
}

}  // namespace
