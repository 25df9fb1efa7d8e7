// Fixture of the host-link tests: a terminal root with the test configuration (LAN, terminal
// "12345678", acquirer "581672041", currency 364, header digits "0003" and "0004", profile 1,
// serial "000122", the test keys in F1.DAT), a frozen clock at 2025-03-12 10:30:00, the switch
// peer and the test driver.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ftk/testkit.h"
#include "simtest/terminal.h"
#include "simtest/until.h"

namespace hostfix {


using Bytes = std::vector<uint8_t>;

Bytes unhex(const std::string &h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

std::string hex(const std::string &s) {
    static const char *d = "0123456789abcdef";
    std::string o;
    for (unsigned char c : s) {
        o += d[c >> 4];
        o += d[c & 15];
    }
    return o;
}

class HostLink : public ::testing::Test {
  protected:
    simtest::Terminal term;
    pid_t peer = -1;
    Bytes config;

    void SetUp() override {
        std::filesystem::create_directories(term.path("/data"));
        Bytes cfg(772, 0);
        auto put = [&](size_t off, const char *t) { memcpy(&cfg[off], t, strlen(t)); };
        cfg[584] = 1;  // LAN
        // The LAN profile: static addresses, the switch at 192.168.1.10:8000 (mapped by the
        // simulated network to the switch peer's loopback port), 2 s to connect.
        put(72, "192.168.001.010");
        put(88, "8000");
        cfg[94] = 2;
        put(96, "192.168.001.020");
        put(112, "255.255.255.000");
        put(128, "192.168.001.001");
        cfg[70] = 2;
        // The block of the link in force, as the network settings fill it from the LAN profile:
        // host address and port, static address mode, own address, mask and gateway.
        put(384, "192.168.001.010");
        put(400, "8000");
        cfg[410] = 2;
        put(412, "192.168.001.020");
        put(428, "255.255.255.000");
        put(444, "192.168.001.001");
        put(585, "12345678");
        put(626, "581672041");
        // The dial-up numbers (first and second), mapped to the switch's dial-up port.
        put(21, "0215551234");
        put(37, "0215559876");
        cfg[608] = 364 & 0xFF;
        cfg[609] = 364 >> 8;
        put(58, "0003");
        put(63, "0004");
        cfg[709] = 1;
        config = cfg;
        write("F2.DAT", cfg);
        std::string serial = "000122";
        write("F3.DAT", Bytes(serial.begin(), serial.end() + 1));
        write("F1.DAT", unhex("ce6d57fb56666fc60de59bd14257979223f8f039912f169a"
                              "e327a4a062c75b179123193206871280ca4a108aab086ecb"));
        term.ctl("screen model keypad320 32");  // the driver reads Cancel through the UI library
        ftktest::install_fonts(term);
        term.ctl("time set 2025-03-12T10:30:00");
        term.ctl("time freeze");
    }

    // Cancel pressed and released: the UI library hands a key over on its release, and the
    // terminal's clock is frozen, so the release is not left to a timed press.
    void cancel_key() {
        term.ctl("key down 223");
        term.ctl("key up 223");
    }

    void write(const std::string &name, const Bytes &b) {
        std::ofstream out(term.path("/data/" + name), std::ios::binary);
        out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    std::string read(const std::string &name) {
        std::ifstream in(term.path("/data/" + name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists(const std::string &name) { return std::filesystem::exists(term.path("/data/" + name)); }

    // A switch script: the card PAN's PIN, and the rules (JSON objects, comma-separated) if any.
    static std::string pin_script(const std::string &pan, const std::string &pin, const std::string &rules = "") {
        return "{\"pins\":{\"" + pan + "\":\"" + pin + "\"}" + (rules.empty() ? "" : ",\"rules\":[" + rules + "]") +
               "}";
    }

    void start_peer(const std::string &script = "") {
        std::vector<std::string> argv{simtest::bin("switchpeer")};
        if (!script.empty()) {
            std::string path = term.root() + "/script.json";
            std::ofstream(path) << script;
            argv.push_back("--script");
            argv.push_back(path);
        }
        peer = term.spawn(argv);
        simtest::until([&] { return std::filesystem::exists(term.path("/sim/switch/ports")); });
        ASSERT_TRUE(std::filesystem::exists(term.path("/sim/switch/ports")));
        map_switch();
    }
    // "wait MTI N" straight to the switch peer's control socket: through the hub it would hold
    // the hub (one request at a time) while the terminal's own platform calls wait for it.
    void switch_wait(const std::string &mti, int n) {
        std::string path = term.path("/sim/switch/ctl.sock");
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof a.sun_path);
        memcpy(a.sun_path, path.c_str(), path.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        std::string line = "wait " + mti + " " + std::to_string(n) + "\n";
        ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        std::string reply;
        char buf[256];
        pollfd p{fd, POLLIN, 0};
        while (reply.find('\n') == std::string::npos && poll(&p, 1, 12000) > 0) {
            ssize_t got = ::read(fd, buf, sizeof buf);
            if (got <= 0) break;
            reply.append(buf, static_cast<size_t>(got));
        }
        close(fd);
        EXPECT_EQ(reply.rfind("timeout", 0), std::string::npos) << "switch wait " << mti;
        EXPECT_FALSE(reply.empty()) << "switch wait " << mti;
    }
    // The host address of the configuration -> the switch peer's LAN port; the configuration's
    // two telephone numbers (bytes 21 and 37) -> its dial-up port, answering at once.
    void map_switch() {
        std::ifstream in(term.path("/sim/switch/ports"));
        std::string kind;
        int port = 0;
        while (in >> kind >> port) {
            if (kind == "lan") term.ctl("net map 192.168.1.10:8000 127.0.0.1:" + std::to_string(port));
            if (kind != "dial") continue;
            for (size_t off : {21u, 37u}) {
                std::string no(reinterpret_cast<const char *>(config.data() + off), 16);
                no = no.substr(0, no.find('\0'));
                if (no.empty() || no.find(' ') != std::string::npos) continue;
                term.ctl("modem map " + no + " 127.0.0.1:" + std::to_string(port) + " len2");
                term.ctl("modem script " + no + " 0");
            }
        }
    }
    void TearDown() override {
        if (peer > 0) kill(peer, SIGKILL);
    }

    std::string drv(const std::vector<std::string> &args) {
        std::vector<std::string> argv{simtest::bin("hostdrv")};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = term.run(argv, {}, 20000);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // A purchase whose answer is late or never comes. The connection is made on a clock at normal
    // speed (a loaded machine may take long to accept); once the switch has the request, the
    // clock runs RATE times faster for the wait. The clock is back at normal speed after.
    std::string purchase_with_fast_wait(int rate = 1000) {
        term.ctl("time real");
        std::string out;
        std::thread run([&] { out = drv({"purchase", "3567682554028949", "12500", "1234"}); });
        simtest::until([&] { return !ledger().empty(); }, std::chrono::seconds(30), std::chrono::milliseconds(100));
        auto t0 = std::chrono::steady_clock::now();
        term.ctl("time rate " + std::to_string(rate));
        run.join();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
        term.ctl("time rate 1");
        return out;
    }
    std::vector<std::string> ledger() {
        std::ifstream in(term.path("/sim/switch/ledger.jsonl"));
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    void set_config(size_t off, uint8_t value) {
        config[off] = value;
        write("F2.DAT", config);
    }
    void set_config_text(size_t off, const std::string &text) {
        std::copy(text.begin(), text.end(), config.begin() + static_cast<std::ptrdiff_t>(off));
        write("F2.DAT", config);
    }
    // A fresh switch peer with this script: the running one (if any) killed first.
    void restart_peer(const std::string &script = "") {
        if (peer > 0) {
            kill(peer, SIGKILL);
            term.wait(peer, 2000);
        }
        std::filesystem::remove(term.path("/sim/switch/ports"));
        start_peer(script);
    }
    // A table row's fresh start: the switch's ledger, the journal, the advices and the reversals
    // removed.
    void clear_ledger_and_stores() {
        std::filesystem::remove(term.path("/sim/switch/ledger.jsonl"));
        for (const char *f : {"F36V2.DAT", "F35.DAT", "F33V2.DAT", "F34V2.DAT"})
            std::filesystem::remove(term.path(std::string("/data/") + f));
    }
    // A journal-check row's start: the stores, both journals (the charge wallet's too) and the
    // ledger cleared, the switch peer fresh, and one stored reversal, of TRACE at DATETIME.
    void only_a_reversal(const std::string &trace, const std::string &datetime) {
        clear_ledger_and_stores();
        std::filesystem::remove(term.path("/data/F25V2.DAT"));
        restart_peer();
        put_slots("F34V2.DAT", {reversal(trace, datetime)}, 0);
    }
    // After a killed run: the engine's stores drained by restarted terminals, at most five passes
    // (an answer that misses its time-out on a loaded machine is sent at the next pass).
    void drain_stores() {
        for (int i = 0; i < 5; ++i) {
            term.run({simtest::bin("hostdrv"), "drain"}, {}, 20000);
            if (!exists("F33V2.DAT") && !exists("F34V2.DAT") && !exists("F35.DAT")) break;
        }
    }
    // The trace numbers the journal holds.
    std::set<std::string> journal_traces() {
        const std::string out =
            term.run({simtest::bin("hostdrv"), "journal-traces"}, {{"HOSTDRV_NO_KEYS", "1"}}, 20000).out;
        std::set<std::string> traces;
        const size_t end = out.find(']');
        for (size_t at = out.find('"', out.find('[')); at != std::string::npos && at < end; at = out.find('"', at + 8))
            traces.insert(out.substr(at + 1, 6));
        return traces;
    }
    // Whether the journal holds a record of that trace number (any, given "").
    bool journal_holds(const std::string &trace = "") {
        const std::set<std::string> traces = journal_traces();
        return trace.empty() ? !traces.empty() : traces.count(trace) > 0;
    }
    // The value (as the ledger writes it, hex) of field n of a ledger line; "" without it.
    static std::string field_hex(const std::string &line, int n) {
        const std::string key = "\"" + std::to_string(n) + "\":\"";
        const size_t at = line.find(key);
        if (at == std::string::npos) return "";
        const size_t from = at + key.size();
        return line.substr(from, line.find('"', from) - from);
    }
    // The end of one stop of a kill sweep: the drain left no store; true on any failure so far,
    // with the switch's ledger added to it.
    bool sweep_stop_failed(const std::vector<std::string> &ledger_lines) {
        for (const char *f : {"F33V2.DAT", "F34V2.DAT", "F35.DAT"}) EXPECT_FALSE(exists(f)) << f;
        if (!::testing::Test::HasFailure()) return false;
        for (const std::string &line : ledger_lines) ADD_FAILURE() << line.substr(0, 200);
        return true;
    }
    // A reversal record of a purchase (bytes as stored), in use when listed.
    static Bytes reversal(const std::string &trace, const std::string &datetime, const std::string &amount = "000000012500",
                          const std::string &proc = "000000") {
        Bytes r(1272, 0);
        auto put = [&](size_t off, const std::string &t) { memcpy(&r[off], t.data(), t.size()); };
        put(0, "SVER_2");
        put(22, "0200");
        put(27, trace);
        put(34, proc);
        put(41, amount);
        put(67, datetime);
        put(77, "3567682554028949");
        put(102, "021");
        put(106, "581672041");
        r[20] = 'B';
        return r;
    }
    // An advice record of an approved purchase.
    static Bytes advice(const std::string &trace, const std::string &datetime, const std::string &pan = "3567682554028949") {
        Bytes a(1332, 0);
        auto put = [&](size_t off, const std::string &t) { memcpy(&a[off], t.data(), t.size()); };
        put(0, "SVER_1");
        a[20] = 'B';
        put(22, "12345678");
        put(31, trace);
        put(38, "000000");
        put(45, "000000012500");
        put(58, "12500");
        put(71, datetime);
        put(82, pan);
        put(102, datetime.substr(4));
        put(109, datetime.substr(0, 4));
        put(114, "021");
        put(123, "581672041");
        put(247, "000000000001");
        return a;
    }
    // A slot file: the count word, then the slots.
    void put_slots(const std::string &name, const std::vector<Bytes> &slots, uint16_t count) {
        Bytes f{static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
        for (const Bytes &b : slots) f.insert(f.end(), b.begin(), b.end());
        write(name, f);
    }
    // Ledger lines of that MTI in that direction.
    std::vector<std::string> ledger_of(const std::string &mti, const std::string &dir = "in") {
        std::vector<std::string> out;
        for (const std::string &l : ledger())
            if (has(l, "\"mti\":\"" + mti + "\"") && has(l, "\"dir\":\"" + dir + "\"")) out.push_back(l);
        return out;
    }

    // A driver run whose boxes and waits run on the clock: at normal speed until the switch has a
    // new request (of MTI, any given ""; at once when LINKED is false), then RATE times faster.
    // The clock is frozen after.
    simtest::RunResult run_on_clock(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                                    int rate, bool linked = true, const std::string &mti = "") {
        auto requests = [&] { return mti.empty() ? ledger().size() : ledger_of(mti).size(); };
        term.ctl("time real");
        if (!linked) term.ctl("time rate " + std::to_string(rate));
        const size_t before = requests();
        simtest::RunResult r;
        std::atomic<bool> done{false};
        std::thread run([&] {
            r = term.run(argv, env, 60000);
            done = true;
        });
        if (linked)
            simtest::until([&] { return done || requests() != before; }, std::chrono::seconds(30),
                           std::chrono::milliseconds(100));
        term.ctl("time rate " + std::to_string(rate));
        run.join();
        term.ctl("time rate 1");
        term.ctl("time freeze");
        return r;
    }

    static bool has(const std::string &line, const std::string &what) { return line.find(what) != std::string::npos; }
    static std::string f(int n, const std::string &v) { return "\"" + std::to_string(n) + "\":\"" + hex(v) + "\""; }
};

}  // namespace hostfix
