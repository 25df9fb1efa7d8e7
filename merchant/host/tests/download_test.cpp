// The configuration download and the key renewal end to end: the test driver against the switch
// peer, which answers the 0700 steps from its "terminal" fixture.
#include <algorithm>
#include <regex>

#include "download_fixture.h"
#include "hostfixture.h"

namespace {

using hostfix::Bytes;
using hostfix::HostLink;

class Download : public HostLink {
  protected:
    void SetUp() override {
        HostLink::SetUp();
        std::string s = "000040";
        write("F4.DAT", Bytes(s.begin(), s.end() + 1));
        std::filesystem::remove(term.path("/data/F1.DAT"));
        term.ctl("prop set ro.fac.sn SN12345");
        term.ctl("prop set ro.fac.pn PN-7");
        // The boxes of the download wait 5 s for a key: the clock runs ten times faster, which
        // still leaves a loaded machine a real second for the 10 s connect to the switch.
        term.ctl("time real");
        term.ctl("time rate 10");
    }
    std::string script(const std::string &rules = "[]", int profile = 1) {
        return R"({"terminal":)" + dlfix::terminal(profile) + R"(,"rules":)" + rules + "}";
    }
    struct Run {
        int status;
        std::string out;
    };
    // 30 s bounds a download that stops on a page waiting for a key (a download takes a few s).
    Run run(const std::string &cmd) {
        auto r = term.run({simtest::bin("hostdrv"), cmd}, {}, 30000);
        return {r.status, r.out + r.err};
    }
    std::vector<std::string> procs() {
        std::vector<std::string> out;
        for (const std::string &l : ledger_of("0700")) {
            size_t at = l.find("\"3\":\"");
            out.push_back(at == std::string::npos ? "?" : unhex_text(l.substr(at + 5, 12)));
        }
        return out;
    }
    static std::string unhex_text(const std::string &h) {
        Bytes b = hostfix::unhex(h);
        return std::string(b.begin(), b.end());
    }
    // Field n of a ledger line as text ("<absent>" when missing).
    static std::string fld(const std::string &line, int n) {
        std::string key = "\"" + std::to_string(n) + "\":\"";
        size_t at = line.find(key);
        if (at == std::string::npos) return "<absent>";
        at += key.size();
        return unhex_text(line.substr(at, line.find('"', at) - at));
    }
};

TEST_F(Download, FullDownloadSendsEveryStepInOrderAndRestarts) {
    start_peer(script());
    Run r = run("download");
    EXPECT_EQ(r.status, 119) << r.out;
    bool rebooted = false;
    for (const std::string &e : term.events()) rebooted = rebooted || e.find("reboot") != std::string::npos;
    EXPECT_TRUE(rebooted);
    EXPECT_EQ(term.call_sequence("OsReboot"), std::vector<std::string>{"OsReboot() = 0"});
    const std::vector<std::string> want{"100007", "100008", "100000", "100001", "100001", "100020", "100011",
                                        "100011", "100004", "100005", "100005", "100005", "100012", "100006",
                                        "100021", "100013", "100015", "280000"};
    EXPECT_EQ(procs(), want);
    auto reqs = ledger_of("0700");
    ASSERT_EQ(reqs.size(), want.size());
    // The goods list is not a management code of the engine: it goes with the transaction
    // serial and the transaction header, like the other 0700 requests outside that set.
    int serial = 40;
    for (size_t i = 0; i < reqs.size(); ++i) {
        const std::string &l = reqs[i], &p = want[i];
        char s[16];
        snprintf(s, sizeof s, "%06d", serial++);
        const bool goods = p == "280000";
        EXPECT_TRUE(has(l, goods ? "\"header\":\"6000000300\"" : "\"header\":\"6000000400\"")) << l;
        EXPECT_EQ(fld(l, 11), goods ? "000122" : s) << p;
        EXPECT_EQ(fld(l, 32), "581672041") << p;
        EXPECT_EQ(fld(l, 55), "10.056.05DK") << p;
        EXPECT_EQ(fld(l, 56), "SN12345+POS") << p;
        EXPECT_EQ(fld(l, 57), "PN-7") << p;
        EXPECT_EQ(fld(l, 24), p == "100004" || p == "100008" ? "003" : p == "100005" ? "004" : "<absent>") << p;
        if (p != "100006") {
            EXPECT_EQ(fld(l, 47), "1") << p;
        }
        EXPECT_TRUE(has(l, "\"mac\":1")) << l;
    }
    EXPECT_EQ(read("F4.DAT").substr(0, 6), "000057");
    EXPECT_EQ(fld(reqs[0], 48), "");
    EXPECT_EQ(fld(reqs[1], 48).size(), 120u);
    EXPECT_EQ(fld(reqs[2], 48), "-1");
    EXPECT_EQ(fld(reqs[3], 48), "1");
    EXPECT_EQ(fld(reqs[4], 48), "2");
    EXPECT_EQ(fld(reqs[13], 48), "0002002");
    EXPECT_EQ(fld(reqs[13], 47).size(), 120u);
    // The keys deciphered under the transport key give the switch's keys: the known file.
    EXPECT_EQ(hostfix::hex(read("F1.DAT")), "ce6d57fb56666fc60de59bd14257979223f8f039912f169a"
                                            "e327a4a062c75b179123193206871280ca4a108aab086ecb");
    // The authorisation record and what it handed on.
    std::string f5 = read("F5.DAT");
    ASSERT_EQ(f5.size(), 477u);
    EXPECT_EQ(f5.substr(0, 6), "SVER_2");
    EXPECT_EQ(f5.substr(20, 8), std::string("Shop One"));
    EXPECT_EQ(f5.substr(208, 19), "STAMP-0000000000002");
    EXPECT_EQ(f5[344], 1);
    EXPECT_EQ(f5[345], 1);  // a service of type 13 came
    EXPECT_EQ(f5[476], 1);
    EXPECT_EQ(f5.substr(350, 6), std::string("SubFa\0", 6));
    std::string f2 = read("F2.DAT");
    EXPECT_EQ(f2.substr(626, 10), std::string("581672041\0", 10));
    EXPECT_EQ(f2.substr(725, 7), std::string("KEY-63\0", 7));
    EXPECT_EQ(f2[710], 1);
    // The tables.
    EXPECT_EQ(read("F6.DAT").size(), 2 * 72u);
    EXPECT_EQ(read("F7.DAT").size(), 2 * 52u);
    EXPECT_EQ(read("F12.DAT").size(), 2 * 83u);
    std::string f13 = read("F13.DAT");
    ASSERT_EQ(f13.size(), 3 * 73u);
    EXPECT_EQ(f13[72], 2);
    EXPECT_EQ(f13[73 + 72], 2);
    EXPECT_EQ(f13[146 + 72], 1);
    EXPECT_EQ(read("F8.DAT").size(), 3 * 76u);
    std::string f9 = read("F9V2.DAT");
    ASSERT_EQ(f9.size(), 3 * 76u);
    EXPECT_EQ(f9.substr(24, 5), "Water");
    EXPECT_EQ(f9[65], 13);
    EXPECT_EQ(f9.substr(76 + 52, 6), std::string("50000\0", 6));
    EXPECT_EQ(read("F10.DAT").size(), 2 * 132u);
    std::string f11 = read("F11.DAT");
    ASSERT_EQ(f11.size(), 3 * 48u);
    EXPECT_EQ(f11.substr(22, 2) + f11.substr(48 + 22, 2) + f11.substr(96 + 22, 2), "I1I3I2");
    std::string f29 = read("F29.DAT");
    ASSERT_EQ(f29.size(), 1320u);
    EXPECT_EQ(f29.substr(40, 4), std::string("\x65\0\0\0", 4));  // service 101 in records 0-2
    EXPECT_EQ(f29.substr(3 * 44 + 40, 4), std::string(4, '\0'));
    EXPECT_EQ(read("F17.DAT").size(), 64u);
    std::string f14 = read("F14.DAT");
    ASSERT_EQ(f14.size(), 200u);
    EXPECT_EQ(f14.substr(72, 8), std::string("tmsuser\0", 8));
    EXPECT_EQ(read("F20.DAT").size(), 97u);
    std::string f18 = read("F18.DAT");
    ASSERT_EQ(f18.size(), 120u);
    EXPECT_EQ(f18.substr(95, 8), std::string("12-34-5\0", 8));
    EXPECT_EQ(read("F19.DAT").size(), 40u);
    std::string f26 = read("F26.DAT");
    ASSERT_EQ(f26.size(), 92u);
    EXPECT_EQ(f26[88], 1);
    EXPECT_EQ(f26[84], 19);
    std::string f41 = read("F41.DAT");  // the goods list as records: name at 20, barcode at 122
    ASSERT_EQ(f41.size(), 141u);
    EXPECT_EQ(f41.substr(20, 5), std::string("Milk\0", 5));
    EXPECT_EQ(f41.substr(122, 14), std::string("6260000000011\0", 14));

    // Every table as posdat prints it, every field named (golden/download_tables.posdat; F29.DAT,
    // a plain byte array, is checked above and record by record in agent_test). The
    // account list's time is the clock of the download (running fast from 10:30 on the fixture's
    // date); it is checked here and masked in the listing.
    std::string listing;
    for (const char *f : {"F5.DAT", "F6.DAT", "F7.DAT", "F8.DAT", "F9V2.DAT", "F10.DAT", "F11.DAT", "F12.DAT",
                          "F13.DAT", "F14.DAT", "F17.DAT", "F18.DAT", "F19.DAT", "F20.DAT", "F26.DAT"}) {
        auto pd = term.run({simtest::bin("posdat"), term.path(std::string("/data/") + f)});
        ASSERT_EQ(pd.status, 0) << f << " " << pd.err;
        std::string out = pd.out;
        if (std::string(f) == "F19.DAT") {
            const std::regex clock("25-03-12 1[0-9]:[0-5][0-9]:[0-5][0-9]");
            EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), clock), std::sregex_iterator()), 2)
                << out;
            out = std::regex_replace(out, clock, "<download time>");
        }
        listing += out;
    }
    const std::string file = term.path("/download_tables.posdat");
    std::ofstream(file) << listing;
    ftktest::expect_golden_text(file, std::string(HOST_TEST_DIR) + "/golden/download_tables.posdat");
}

// Profile 2 and 4: their acquirer id, their 0700 key (and profile 4's field 53), their transport
// key for F1.DAT; profile 2 skips the goods list and loses its refused permissions. After the
// restart a purchase MACs with the new keys and the switch accepts it.
TEST_F(Download, ProfilesChooseTheAcquirerTheKeysAndTheSteps) {
    struct Case {
        uint8_t profile;
        const char *acquirer;
        bool goods;
        const char *f1;  // hex prefix
    } cases[] = {
        {2, "581672042", false, "1355ae166884f58a"},
        {4, "581672041", true,
         "2d8418677bc012f57043187e498828c7d05e202455e576a388f0158c7fa9212ac8572c8fe84f589c0bdd570c80a3931d"},
    };
    for (const Case &c : cases) {
        for (const char *f : {"F1.DAT", "F5.DAT"}) std::filesystem::remove(term.path("/data/") + f);
        config[709] = c.profile;
        write("F2.DAT", config);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(script("[]", c.profile));
        Run r = run("download");
        EXPECT_EQ(r.status, 119) << r.out;
        auto p = procs();
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.back() == "280000", c.goods) << int(c.profile);
        for (const std::string &l : ledger_of("0700")) {
            EXPECT_TRUE(has(l, "\"mac\":1")) << l;
            if (fld(l, 3) != "280000") {
                EXPECT_EQ(fld(l, 32), c.acquirer) << l;
            }
            EXPECT_EQ(has(l, "\"53\":{\"len\":16}"), c.profile == 4) << l;  // 08 00 23 02 01 00 03 01
        }
        EXPECT_EQ(hostfix::hex(read("F1.DAT")).substr(0, strlen(c.f1)), c.f1) << int(c.profile);
        std::string f5 = read("F5.DAT");
        ASSERT_EQ(f5.size(), 477u);
        if (c.profile == 2) {
            for (int off : {236, 268, 269, 229, 238, 237, 270}) EXPECT_EQ(f5[off], '0') << off;
        }
        EXPECT_EQ(f5[227], '1');
        std::string out = drv({"purchase", "3567682554028949", "12500", "1234"});
        EXPECT_TRUE(has(out, "\"result\":0")) << out;
        auto sales = ledger_of("0200");
        ASSERT_FALSE(sales.empty());
        EXPECT_TRUE(has(sales.back(), "\"mac\":1")) << sales.back();
    }
}

// A refused, forged or malformed answer changes none of the files its step owns, nor the keys
// or the authorisation record.
TEST_F(Download, RefusalsAndMalformedAnswersKeepTheFiles) {
    struct Case {
        const char *rules;
        const char *result;
        std::vector<std::string> kept;  // byte-identical afterwards
    } cases[] = {
        {R"([{"proc":"100007","set":{"39":"01"}}])", "\"result\":1", {"F1.DAT", "F2.DAT", "F5.DAT"}},
        {R"([{"proc":"100007","set":{"39":"03"}}])", "\"result\":2", {"F1.DAT", "F5.DAT"}},
        {R"([{"proc":"100007","set":{"39":"02"}}])", "\"result\":255", {"F1.DAT", "F5.DAT"}},
        {R"([{"proc":"100007","remove":["61"]}])", "\"result\":255", {"F1.DAT", "F5.DAT"}},
        {R"([{"proc":"100007","set":{"60":"00112233445566778899AABBCCDDEEFF0011223344556"}}])", "\"result\":255",
         {"F1.DAT", "F5.DAT"}},
        {R"([{"proc":"100007","set":{"61":"00112233445566778899AABBCCDDEEFF00112233445566XY"}}])", "\"result\":255",
         {"F1.DAT", "F5.DAT"}},
        {R"([{"proc":"100007","action":"bad_mac"}])", "\"result\":255", {"F1.DAT", "F5.DAT"}},
        {R"([{"proc":"100008","set":{"39":"01"}}])", "\"result\":1", {"F2.DAT", "F5.DAT"}},
        {R"([{"proc":"100008","set":{"39":"02"}}])", "\"result\":2", {"F2.DAT", "F5.DAT"}},
        {R"([{"proc":"100008","set":{"39":"05"}}])", "\"result\":255", {"F2.DAT", "F5.DAT"}},
        {R"([{"proc":"100008","action":"bad_mac"}])", "\"result\":255", {"F2.DAT", "F5.DAT"}},
        {R"([{"proc":"100008","set":{"39":"30"},"action":"bad_mac"}])", "\"result\":255", {"F2.DAT", "F5.DAT"}},
        {R"([{"proc":"100008","remove":["60"]}])", "\"result\":255", {"F2.DAT", "F5.DAT"}},
        {R"([{"proc":"100000","action":"bad_mac"}])", "\"result\":255", {"F6.DAT", "F7.DAT"}},
        {R"([{"proc":"100001","occurrence":2,"set":{"39":"02"}}])", "\"result\":2", {"F7.DAT"}},
        {R"([{"proc":"100020","set":{"60":"01234567890123456789012345678901234567890123"}}])", "\"result\":2",
         {"F12.DAT", "F13.DAT"}},
        {R"([{"proc":"100011","occurrence":2,"set":{"60":"0123456789"}}])", "\"result\":2", {"F13.DAT"}},
        {R"([{"proc":"100004","remove":["60"]}])", "\"result\":255", {"F8.DAT", "F9V2.DAT"}},
        {R"([{"proc":"100005","set":{"60":"71"}}])", "\"result\":255", {"F9V2.DAT", "F10.DAT", "F11.DAT"}},
        {R"([{"proc":"100012","action":"bad_mac"}])", "\"result\":255", {"F17.DAT"}},
        {R"([{"proc":"100006","set":{"60":"short"}}])", "\"result\":255", {"F14.DAT"}},
        {R"([{"proc":"100013","set":{"39":"01"}}])", "\"result\":1", {"F18.DAT", "F19.DAT"}},
    };
    const char *files[] = {"F2.DAT",  "F5.DAT",  "F6.DAT",  "F7.DAT",   "F8.DAT",  "F9V2.DAT", "F10.DAT", "F11.DAT",
                           "F12.DAT", "F13.DAT", "F14.DAT", "F17.DAT", "F18.DAT", "F19.DAT"};
    Bytes old_f1(48, 0x11);
    for (const Case &c : cases) {
        write("F1.DAT", old_f1);
        write("F2.DAT", config);
        for (const char *f : files)
            if (std::string(f) != "F2.DAT") write(f, Bytes(40 + strlen(f), static_cast<uint8_t>(f[1])));
        std::map<std::string, std::string> before;
        for (const std::string &f : c.kept) before[f] = read(f);
        restart_peer(script(c.rules));
        Run r = run("download");
        EXPECT_EQ(r.status, 0) << c.rules;
        EXPECT_TRUE(has(r.out, c.result)) << c.rules << " " << r.out;
        for (const std::string &f : c.kept) EXPECT_EQ(read(f), before[f]) << c.rules << " " << f;
    }
}

// The switch refuses a 0700 that does not match the terminal it knows (here the serial or the
// part number of another terminal): "30" under a good MAC. The download stops at that step,
// keeps every file and does not restart.
TEST_F(Download, TheSwitchRefusesARequestOfAnotherTerminal) {
    struct Case {
        const char *from, *to;  // in the switch's fixture
        const char *key_state;
        const char *proc;
        std::vector<std::string> kept;
    } cases[] = {
        {R"("serial":"SN12345")", R"("serial":"SN12346")", "0", "100007", {"F1.DAT", "F2.DAT", "F5.DAT"}},
        {R"("part":"PN-7")", R"("part":"PN-8")", "1", "100008", {"F1.DAT", "F2.DAT", "F5.DAT"}},
    };
    for (const Case &c : cases) {
        write("F1.DAT", Bytes(48, 0x11));
        write("F2.DAT", config);
        write("F5.DAT", Bytes(60, 0x55));
        std::map<std::string, std::string> before;
        for (const std::string &f : c.kept) before[f] = read(f);
        std::string s = script();
        s.replace(s.find(c.from), strlen(c.from), c.to);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(s);
        auto r = term.run({simtest::bin("hostdrv"), "--key-state", c.key_state, "download"}, {}, 30000);
        EXPECT_EQ(r.status, 0) << c.proc << " " << r.out << r.err;
        EXPECT_FALSE(has(r.out, "\"result\":0")) << r.out;
        EXPECT_EQ(procs(), std::vector<std::string>{c.proc});
        auto answers = ledger_of("0710", "out");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(fld(answers[0], 39), "30");
        EXPECT_TRUE(has(answers[0], "\"mac\":1")) << answers[0];  // a refusal the terminal can trust
        for (const std::string &f : c.kept) EXPECT_EQ(read(f), before[f]) << c.proc << " " << f;
        EXPECT_TRUE(term.call_sequence("OsReboot").empty());
    }
}

// With the keys in place the download starts at step No01; on GPRS the link is opened again
// (module powered again) between steps No05 and No06.
TEST_F(Download, KeysPresentSkipTheAuthorizationAndGprsReconnects) {
    write("F1.DAT", hostfix::unhex("ce6d57fb56666fc60de59bd14257979223f8f039912f169a"
                                   "e327a4a062c75b179123193206871280ca4a108aab086ecb"));
    set_config(584, 5);
    // The GPRS profile: an access-point name and the switch's address as the GPRS host.
    set_config_text(148, "apn");
    set_config_text(242, "192.168.001.010");
    set_config_text(274, "8000");
    start_peer(script());
    auto r = term.run({simtest::bin("hostdrv"), "--key-state", "1", "download"}, {{"HOSTDRV_CELLULAR", "up"}}, 30000);
    EXPECT_EQ(r.status, 119) << r.out;
    auto p = procs();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front(), "100008");
    // Powered for each of the two connections, and off again by the restart.
    auto power = term.call_sequence("OsWlSwitchPower");
    ASSERT_EQ(power.size(), 3u);
    EXPECT_EQ(power[0].rfind("OsWlSwitchPower(1)", 0), 0u) << power[0];
    EXPECT_EQ(power[1].rfind("OsWlSwitchPower(1)", 0), 0u) << power[1];
    EXPECT_EQ(power[2].rfind("OsWlSwitchPower(0)", 0), 0u) << power[2];

    // The new connection between No05 (top-up services) and No06 (payment groups) fails: the
    // download ends there with 255 and no restart.
    std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
    restart_peer(script());
    term.ctl("calllog clear");
    r = term.run({simtest::bin("hostdrv"), "--key-state", "1", "download"},
                 {{"HOSTDRV_CELLULAR", "up"}, {"HOSTDRV_CELLULAR_DIALS", "1"}}, 30000);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\"result\":255")) << r.out;
    p = procs();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back(), "100011");
    EXPECT_EQ(std::count(p.begin(), p.end(), "100004"), 0);
    EXPECT_GE(term.call_sequence("OsWlSwitchPower").size(), 2u);  // the reconnect was tried
    EXPECT_TRUE(term.call_sequence("OsReboot").empty());
}

// The remote update's reports carry the update identifier; a MAC-checked answer clears their
// pending byte and attempt count, a forged one clears nothing.
TEST_F(Download, UpdateReportsCarryTheIdentifier) {
    struct Case {
        const char *rules;
        uint8_t pending51, pending50;
    } cases[] = {
        {"[]", 0, 0},
        {R"([{"proc":"100100","set":{"39":"05"}}])", 0, 0},  // any answer field 39
        {R"([{"proc":"100100","action":"bad_mac"},{"proc":"100101","action":"bad_mac"}])", 1, 1},
    };
    for (const Case &c : cases) {
        Bytes f15(71, 0);
        memcpy(f15.data(), "SVER_1", 6);
        f15[20] = 'A';
        f15[21] = '7';
        f15[50] = 1;  // result report due
        f15[51] = 1;  // receipt report due
        f15[52] = 2;
        f15[53] = 1;
        write("F15.DAT", f15);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(script(c.rules));
        Run r = run("tms-report");
        EXPECT_EQ(r.status, 0) << r.out;
        auto reqs = ledger_of("0700");
        ASSERT_EQ(reqs.size(), 2u) << c.rules;
        EXPECT_EQ(fld(reqs[0], 3), "100100");
        EXPECT_EQ(fld(reqs[1], 3), "100101");
        for (const std::string &l : reqs) EXPECT_EQ(fld(l, 48), "A7") << l;
        std::string now = read("F15.DAT");
        ASSERT_EQ(now.size(), 71u);
        EXPECT_EQ(now[51], c.pending51) << c.rules;
        EXPECT_EQ(now[52], c.pending51 ? 2 : 0) << c.rules;
        EXPECT_EQ(now[50], c.pending50) << c.rules;
        EXPECT_EQ(now[53], c.pending50 ? 1 : 0) << c.rules;
    }
}

// A successful remote update (the management library's double loads task 4): the result is
// marked, reported to the switch at once with the identifier, and the terminal restarts; a
// failed one reports nothing and does not restart.
TEST_F(Download, ASuccessfulUpdateReportsAndRestarts) {
    struct Case {
        const char *mode, *load, *task;
        int status;
        uint8_t byte69, byte70, byte54;
        bool reported, reversal;
    } cases[] = {
        {"0", "0", "4", 119, 2, 0, 2, true, false},    // scheduled: asked (the page times out), loaded
        {"1", "0", "4", 119, 1, 2, 0, true, false},    // manual: no question, byte 70
        {"1", "-1004", "4", 0, 1, 0, 0, false, false},  // failed load: no report, no restart
        {"1", "0", "4", 119, 1, 2, 0, true, true},      // a pending reversal goes out first
    };
    for (const Case &c : cases) {
        std::filesystem::remove(term.path("/data/F33V2.DAT"));
        if (c.reversal) write("F33V2.DAT", reversal("000100", "0312101500"));
        // The working keys the switch knows (the reversal's MAC).
        write("F1.DAT", hostfix::unhex("ce6d57fb56666fc60de59bd14257979223f8f039912f169a"
                                       "e327a4a062c75b179123193206871280ca4a108aab086ecb"));
        Bytes f15(71, 0);
        memcpy(f15.data(), "SVER_1", 6);
        memcpy(f15.data() + 20, "B1", 2);
        memcpy(f15.data() + 22, "00010100000000", 14);  // a window over the whole century
        memcpy(f15.data() + 36, "99123123590000", 14);
        memcpy(f15.data() + 55, "0001010000", 10);
        f15[69] = 1;
        write("F15.DAT", f15);
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(script());
        auto r = term.run({simtest::bin("hostdrv"), "tms-update", c.mode},
                          {{"HOSTDRV_TMS_LOAD", c.load}, {"HOSTDRV_TMS_TASK", c.task}}, 30000);
        EXPECT_EQ(r.status, c.status) << c.mode << " " << r.out << r.err;
        auto reqs = ledger_of("0700");
        if (c.reported) {
            ASSERT_EQ(reqs.size(), 1u) << c.mode;
            EXPECT_EQ(fld(reqs[0], 3), "100101");
            EXPECT_EQ(fld(reqs[0], 48), "B1");
        } else {
            EXPECT_TRUE(reqs.empty()) << c.mode;
        }
        std::string now = read("F15.DAT");
        ASSERT_EQ(now.size(), 71u);
        EXPECT_EQ(now[69], c.byte69) << c.mode;
        EXPECT_EQ(now[70], c.byte70) << c.mode;
        EXPECT_EQ(now[54], c.byte54) << c.mode;
        EXPECT_EQ(now[50], 0) << c.mode;  // reported (or never due)
        EXPECT_EQ(term.call_sequence("OsReboot").size(), c.status == 119 ? 1u : 0u) << c.mode;
        auto reversals = ledger_of("0420");
        EXPECT_EQ(reversals.size(), c.reversal ? 1u : 0u);
        if (c.reversal) {
            EXPECT_TRUE(has(reversals[0], "\"mac\":1")) << reversals[0];
            const auto all = ledger();
            size_t rev = 0, report = 0;
            for (size_t i = 0; i < all.size(); ++i) {
                if (has(all[i], "\"mti\":\"0420\"")) rev = i;
                if (has(all[i], "\"mti\":\"0700\"")) report = i;
            }
            EXPECT_LT(rev, report);
            EXPECT_FALSE(exists("F33V2.DAT"));
        }
        term.ctl("calllog clear");
    }
}

TEST_F(Download, ShortAuthorizationFieldIsRefusedSilently) {
    std::string f60(276, '1');
    start_peer(script(R"([{"proc":"100008","set":{"60":")" + f60 + R"("}}])"));
    Run r = run("download");
    EXPECT_TRUE(has(r.out, "\"result\":255")) << r.out;
    EXPECT_FALSE(exists("F5.DAT"));
}

// No keys and a reversal waiting: the renewal sends exactly one 0700 and no reversal; the keys it
// stores MAC the reversal that the next drain sends, and a purchase.
TEST_F(Download, KeyRenewalFetchesOnlyTheKeys) {
    write("F33V2.DAT", reversal("000100", "0312101500"));
    start_peer(script());
    Run r = run("renew-keys");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "\"result\":0")) << r.out;
    EXPECT_TRUE(has(r.out, "\"KeyState\":1")) << r.out;
    EXPECT_EQ(procs(), std::vector<std::string>{"100007"});
    // The keys of the answer reach the ledger only as lengths.
    auto answers = ledger_of("0710", "out");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(has(answers[0], "\"60\":{\"len\":48}") && has(answers[0], "\"61\":{\"len\":48}")) << answers[0];
    EXPECT_FALSE(has(answers[0], "\"raw\"")) << answers[0];
    EXPECT_EQ(hostfix::hex(read("F1.DAT")), "ce6d57fb56666fc60de59bd14257979223f8f039912f169a"
                                            "e327a4a062c75b179123193206871280ca4a108aab086ecb");
    EXPECT_TRUE(ledger_of("0420").empty());
    EXPECT_TRUE(exists("F33V2.DAT"));
    drv({"drain"});
    auto reversals = ledger_of("0420");
    ASSERT_EQ(reversals.size(), 1u);
    EXPECT_TRUE(has(reversals[0], "\"mac\":1")) << reversals[0];
    // The renewed keys MAC a purchase that the switch accepts.
    std::string out = drv({"purchase", "3567682554028949", "12500", "1234"});
    EXPECT_TRUE(has(out, "\"result\":0")) << out;
    EXPECT_TRUE(has(ledger_of("0200").at(0), "\"mac\":1"));
}

}  // namespace

namespace {

using hostfix::Bytes;

class KilledDownload : public hostfix::HostLink {
  protected:
    // The data files the download writes; F4 (a counter) and F19 (the clock) are checked apart.
    const std::vector<std::string> files{"F1.DAT",  "F2.DAT",  "F5.DAT",  "F6.DAT",   "F7.DAT",  "F8.DAT",
                                         "F9V2.DAT", "F10.DAT", "F11.DAT", "F12.DAT", "F13.DAT", "F14.DAT",
                                         "F17.DAT", "F18.DAT", "F20.DAT", "F26.DAT", "F29.DAT", "F41.DAT"};
    std::map<std::string, std::string> old_state;

    void SetUp() override {
        HostLink::SetUp();
        term.ctl("prop set ro.fac.sn SN12345");
        term.ctl("prop set ro.fac.pn PN-7");
        term.ctl("time real");
        term.ctl("time rate 10");
    }
    void lay_old() {
        for (const std::string &f : files) {
            std::string v = f == "F2.DAT" ? std::string(config.begin(), config.end()) : "old " + f;
            write(f, Bytes(v.begin(), v.end()));
            old_state[f] = v;
        }
        std::string s = "000040";
        write("F4.DAT", Bytes(s.begin(), s.end() + 1));
    }
    // F5 and F2 are written at step No01 and again by later steps (the goods-list marks 474 and
    // 475, the QR and payment-service flags, the register permissions): the record between the
    // two writes is whole too.
    static std::string mask(const std::string &f, std::string v) {
        if (f == "F5.DAT" && v.size() == 477)
            for (int off : {344, 345, 474, 475}) v[off] = 0;
        if (f == "F2.DAT" && v.size() == 772) {
            for (int off : {710, 765}) v[off] = 0;
            // The cash-register masking flag, permissions and link name (552 to 582) and the
            // register link's key name (725 to 730), saved by the authorisation step on their own.
            for (int off = 552; off <= 582; ++off) v[off] = 0;
            for (int off = 725; off <= 730; ++off) v[off] = 0;
        }
        return v;
    }
    int download(unsigned kill_after) {
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        restart_peer(R"({"terminal":)" + dlfix::terminal() + "}");
        std::map<std::string, std::string> env;
        if (kill_after) env["HOSTDRV_KILL_AFTER"] = std::to_string(kill_after);
        // Bounded; a whole download takes a few seconds, minutes on a heavily loaded machine.
        return term.run({simtest::bin("hostdrv"), "download"}, env, 90000).status;
    }
};

// Killed after every mutating file call in turn: each data file is wholly old or wholly new and
// none is missing; the next download completes with the same files as an undisturbed one.
TEST_F(KilledDownload, EveryFileIsWholeAfterAKillAndTheNextRunCompletes) {
    lay_old();
    ASSERT_EQ(download(0), 119);
    std::map<std::string, std::string> fresh;
    for (const std::string &f : files) fresh[f] = read(f);
    // Every mutating call natively; every third under emulation and the sanitizers.
    const unsigned stride = simtest::sweep_stride(3);
    int kills = 0;
    for (unsigned k = 1; k < 200; k += stride) {
        lay_old();
        int status = download(k);
        if (status == 119) break;
        ++kills;
        for (const std::string &f : files) {
            ASSERT_TRUE(exists(f)) << "k=" << k << " " << f;
            std::string now = read(f);
            EXPECT_TRUE(now == old_state[f] || mask(f, now) == mask(f, fresh[f])) << "k=" << k << " " << f;
        }
        if ((k - 1) / stride % 5 == 0) {  // the next run completes and matches (every fifth kill: time)
            ASSERT_EQ(download(0), 119) << "k=" << k;
            for (const std::string &f : files) EXPECT_EQ(read(f), fresh[f]) << "k=" << k << " " << f;
            EXPECT_EQ(read("F19.DAT").size(), 40u);
        }
    }
    EXPECT_GT(kills * static_cast<int>(stride), 20);
}

}  // namespace
