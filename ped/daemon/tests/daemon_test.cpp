// The daemon's request server, sessions and client admission, through its socket.
#include <signal.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../../ped_alg/tests/memscan.h"
#include "ped_alg/ped_cipher.h"
#include "ped_daemon/ped_ipc.h"
#include "ped_authz.h"
#include "ped_session.h"
#include "pedclient/pedclient.h"
#include "simtest/ped.h"
#include "simtest/terminal.h"
#include "simtest/until.h"

namespace {

using pedclient::Answer;
using pedclient::Client;
using simtest::bin;
using namespace std::chrono_literals;

std::string slurp(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

void write(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class Daemon : public ::testing::Test {
  protected:
    simtest::Terminal term;
    pid_t daemon_pid = -1;

    void SetUp() override {
        // The daemon admits by the kernel's uid: this test process and its in-process clients
        // must be a system user (uid 0), and "simctl run --uid" switches for real.
        if (geteuid() != 0) GTEST_SKIP() << "the daemon's clients must run as uid 0";
        term.use_here();
    }

    void start(const std::map<std::string, std::string> &props = {}) {
        for (auto &kv : props) term.ctl("prop set " + kv.first + " " + kv.second);
        std::filesystem::create_directories(term.path("/tmp/run"));
        std::filesystem::create_directories(term.path("/data/app"));
        // A formatted PED (an unformatted one starts with tamper responses).
        if (!std::filesystem::exists(term.path("/data/security/ped_config"))) simtest::provisionPed(term);
        daemon_pid = term.spawn({bin("tessard")});
        // The socket's name appears at bind, before listen: wait for an answered request.
        ASSERT_TRUE(simtest::until(
            [] {
                Client probe;
                Answer a;
                return probe.connect() == 0 && probe.exchange(65, 0, {}, &a, 2000) == pedclient::kAnswer;
            },
            30s, 2ms))
            << "tessard did not answer on its socket";
    }

    // Whether the sessions of components 64, 68 and 69 are all free, once the daemon has seen the
    // end of the clients that held them: a system user opens and closes each on a connection of
    // its own, which then holds nothing when it ends.
    static bool sessions_free() {
        return simtest::until(
            [] {
                Client probe;
                Answer a;
                if (probe.connect() != 0) return false;
                for (uint32_t comp : {64u, 68u, 69u}) {
                    if (probe.exchange(comp, 0, {}, &a, 5000) != pedclient::kAnswer || a.result() != 0) return false;
                    if (probe.exchange(comp, 1, {}, &a, 5000) != pedclient::kAnswer) return false;
                }
                return true;
            },
            30s, 2ms);
    }

    // Whether a newcomer is served: a freed worker takes a new client once it has seen the end of
    // the old one, and until then a connection is closed at once.
    static bool newcomer_served() {
        return simtest::until(
            [] {
                Client next;
                Answer a;
                return next.connect() == 0 && next.exchange(65, 0, {}, &a, 5000) == pedclient::kAnswer;
            },
            30s, 10ms);
    }

    void restart(const std::map<std::string, std::string> &props = {}) {
        if (daemon_pid > 0) {
            kill(daemon_pid, SIGKILL);
            term.wait(daemon_pid);
        }
        std::filesystem::remove(term.path("/tmp/PED_DAEMON_SERVER"));
        start(props);
    }

    // The main log buffer as the log service has stored it (from byte `from` on).
    std::string log(size_t from = 0) {
        term.ctl("log flush");
        std::string all = slurp(term.path("/sim/log/main.log"));
        return from < all.size() ? all.substr(from) : std::string();
    }

    // pedclient with arguments; its output.
    simtest::RunResult client(const std::vector<std::string> &args, const std::string &input = "") {
        std::vector<std::string> argv = {bin("pedclient")};
        argv.insert(argv.end(), args.begin(), args.end());
        return term.run(argv, {}, 20000, input);
    }

    // A pedclient run as uid U through "simctl run".
    simtest::RunResult client_as(int uid, const std::vector<std::string> &args) {
        std::vector<std::string> argv = {bin("simctl"),       "run", "--uid",
                                         std::to_string(uid), "--",  bin("pedclient")};
        argv.insert(argv.end(), args.begin(), args.end());
        return term.run(argv, {}, 20000);
    }

    static Answer exchange(Client &c, uint32_t comp, uint32_t cmd,
                           const std::vector<uint8_t> &payload = {}) {
        Answer a;
        EXPECT_EQ(c.exchange(comp, cmd, payload, &a, 5000), pedclient::kAnswer)
            << comp << "/" << cmd;
        return a;
    }
};

// ---- framing and dispatch -------------------------------------------------------------------

TEST_F(Daemon, UnknownComponentAnswer) {
    start();
    auto r = client({"req", "65", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ans 0 0 4 09fcffff\n");  // 00000000 00000000 04000000 09fcffff
    EXPECT_NE(log().find("ERR: ped_ipc_handler no component type = 65"), std::string::npos);
}

TEST_F(Daemon, RequestSentByteByByteIsAnsweredOnce) {
    start();
    auto r = client({"--chunk", "1", "--gap", "20", "script"}, "req 65 0\nsleep 200\nclose\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ans 0 0 4 09fcffff\n");
}

TEST_F(Daemon, FramingLimits) {
    start();
    std::vector<uint8_t> big(65536, 0x5A);
    std::string file = term.path("/big.bin");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(big.data()), big.size());
    struct Case {
        const char *name;
        std::string script;
        std::string out;
        int status;
    } cases[] = {
        {"full payload", "req 64 0\nreq 64 200 @" + file + "\n",
         "ans 64 0 4 00000000\nans 64 200 4 09fcffff\n", 0},
        {"announces 65537", "raw 40000000c800000001000100\n", "closed\n", 3},
        {"two requests in one write", "raw 410000000000000000000000410000000000000000000000\n",
         "closed\n", 3},
        {"unknown commands",
         "req 64 0\nreq 64 99\nreq 66 99\nreq 68 0\nreq 68 99\nreq 69 0\nreq 69 99\nreq 73 99\n",
         "ans 64 0 4 00000000\nans 64 99 4 09fcffff\nans 66 8 0 \nans 68 0 4 00000000\n"
         "ans 68 25 0 \nans 69 0 4 00000000\nans 69 47 0 \nans 73 12 4 09fcffff\n",
         0},
        {"commands without a session", "req 64 5\nreq 68 5\nreq 69 5\n",
         "ans 64 5 4 12f1ffff\nans 68 5 4 12f1ffff\nans 69 5 4 12f1ffff\n", 0},
    };
    for (const auto &c : cases) {
        auto r = client({"script"}, c.script);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        // The next case opens the sessions this one held.
        EXPECT_TRUE(sessions_free()) << c.name;
    }
    EXPECT_NE(log().find("ERR: threadpool_worker surplus 12 bytes"), std::string::npos);
}

TEST_F(Daemon, IncompleteRequestClosedAfterTheClockMovesOn) {
    start();
    Client c;
    ASSERT_EQ(c.connect(), 0);
    // A header announcing 4 payload bytes, and only 2 of them.
    ASSERT_EQ(c.send_raw({0x41, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1, 2}), 0);
    Answer a;
    EXPECT_EQ(c.receive(&a, 300), pedclient::kTimeout);  // still waiting for the rest
    term.ctl("time step 11s");
    EXPECT_EQ(c.receive(&a, 5000), pedclient::kClosed);
}

// ---- six connections ------------------------------------------------------------------------

TEST_F(Daemon, SixConnectionsAtATime) {
    start();
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 6; ++i) {
        // A worker frees itself only once it has seen the end of an earlier client (the start-up
        // check's): a connection closed at once is tried again.
        Answer first;
        int r = pedclient::kClosed;
        bool connected = true;
        simtest::until(
            [&] {
                auto c = std::make_unique<Client>();
                connected = c->connect() == 0;
                if (!connected) return true;
                r = c->exchange(65, 0, {}, &first, 5000);
                if (r == pedclient::kClosed) return false;
                held.push_back(std::move(c));
                return true;
            },
            30s, 10ms);
        ASSERT_TRUE(connected) << "client " << i;
        ASSERT_EQ(r, pedclient::kAnswer) << "client " << i;
        EXPECT_EQ(first.result(), -1015);
    }
    Client seventh;
    ASSERT_EQ(seventh.connect(), 0);
    Answer a;
    EXPECT_EQ(seventh.receive(&a, 5000), pedclient::kClosed);
    for (auto &c : held)
        EXPECT_EQ(exchange(*c, 65, 0).result(), -1015);
    held.front()->close();
    EXPECT_TRUE(newcomer_served());
}

// Six connections that never send a byte do not hold the workers for ever: each is closed, with
// its log line, once the request time-out of the terminal's clock has passed since its accept,
// and a newcomer is served again.
TEST_F(Daemon, SilentConnectionsAreClosedAfterTheRequestTimeOut) {
    start();
    term.ctl("time freeze");
    size_t mark = log().size();
    std::vector<std::unique_ptr<Client>> silent;
    Answer a;
    // All six are accepted (a seventh is refused at once), and none is closed before its time.
    // A worker frees itself only once it has seen the end of an earlier client (the start-up
    // check's), so one of the six may be refused while it has not: the six are then opened
    // again. The accept thread takes connections in order, so once the seventh is refused, a
    // refused one among the six is already closed.
    bool connected = true, refused = false;
    const bool all_held = simtest::until(
        [&] {
            silent.clear();
            for (int i = 0; i < 7 && connected; ++i) {
                silent.push_back(std::make_unique<Client>());
                connected = silent.back()->connect() == 0;
            }
            if (!connected) return true;
            std::unique_ptr<Client> seventh = std::move(silent.back());
            silent.pop_back();
            refused = seventh->receive(&a, 5000) == pedclient::kClosed;
            if (!refused) return false;
            for (auto &c : silent)
                if (c->receive(&a, 10) == pedclient::kClosed) return false;
            return true;
        },
        60s, 100ms);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(all_held) << "the seventh connection was "
                          << (refused ? "refused, and so was one of the six" : "accepted");
    term.ctl("time step 9s");
    EXPECT_EQ(silent.front()->receive(&a, 300), pedclient::kTimeout);
    term.ctl("time step 1s");
    for (auto &c : silent)
        EXPECT_EQ(c->receive(&a, 5000), pedclient::kClosed);
    EXPECT_TRUE(newcomer_served());
    // The log service writes the lines as they reach it; a loaded machine may show the last one
    // a moment after its connection closed.
    const std::string line = "ERR: threadpool_worker no request within 10000 ms, connection closed";
    std::string lines;
    size_t closed = 0;
    simtest::until(
        [&] {
            lines = log(mark);
            closed = 0;
            for (size_t at = lines.find(line); at != std::string::npos; at = lines.find(line, at + 1))
                ++closed;
            return closed >= 6;
        },
        20s, 25ms);
    EXPECT_EQ(closed, 6u) << lines;
}

// A client that keeps its connection busy is not cut off: requests that follow each other within
// the time-out are all served, however long the connection lives.
TEST_F(Daemon, ActiveConnectionOutlivesTheRequestTimeOut) {
    start();
    term.ctl("time freeze");
    Client c;
    ASSERT_EQ(c.connect(), 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(exchange(c, 65, 0).result(), -1015) << i;
        term.ctl("time step 6s");
    }
    EXPECT_EQ(exchange(c, 65, 0).result(), -1015);
}

TEST_F(Daemon, SilentClientLeavesTheUnknownReleaseLine) {
    start();
    EXPECT_EQ(client({"connect"}).status, 0);
    simtest::until([&] { return log().find("unknow cmd = 0") != std::string::npos; });
    EXPECT_NE(log().find("ERR: iThreadpoolClientUnRef unknow cmd = 0"), std::string::npos);
}

// ---- sessions -------------------------------------------------------------------------------

TEST_F(Daemon, SessionsBelongToTheirConnection) {
    start();
    {
        Client a, b;
        ASSERT_EQ(a.connect(), 0);
        ASSERT_EQ(b.connect(), 0);
        EXPECT_EQ(exchange(a, 64, 0).result(), 0);
        EXPECT_EQ(exchange(b, 64, 0).result(), -1005);  // 13fcffff
        a.close();
        // The end of A's connection frees its session (asynchronously).
        int r = -1;
        simtest::until([&] { return (r = exchange(b, 64, 0).result()) == 0; });
        EXPECT_EQ(r, 0);
    }
    {
        // A closes its session, B opens one, A disconnects: B's session stays taken.
        Client a, b, c;
        ASSERT_EQ(a.connect(), 0);
        ASSERT_EQ(b.connect(), 0);
        ASSERT_EQ(c.connect(), 0);
        // The first part's sessions end with their connections (asynchronously).
        ASSERT_TRUE(simtest::until([&] { return exchange(a, 64, 0).result() == 0; }));
        Answer closed = exchange(a, 64, 1);
        EXPECT_EQ(closed.length, 0u);
        EXPECT_EQ(exchange(b, 64, 0).result(), 0);
        a.close();
        usleep(50000);  // pause-ok: A's end is given time to free a session, and it must not free B's
        EXPECT_EQ(exchange(c, 64, 0).result(), -1005);
    }
}

TEST_F(Daemon, DisconnectFreesEverySessionOfTheConnection) {
    start();
    auto a = std::make_unique<Client>();
    ASSERT_EQ(a->connect(), 0);
    EXPECT_EQ(exchange(*a, 64, 0).result(), 0);
    EXPECT_EQ(exchange(*a, 68, 0).result(), 0);
    a.reset();
    Client b;
    ASSERT_EQ(b.connect(), 0);
    int r64 = -1, r68 = -1;
    simtest::until([&] {
        if (r64 != 0) r64 = exchange(b, 64, 0).result();
        if (r68 != 0) r68 = exchange(b, 68, 0).result();
        return r64 == 0 && r68 == 0;
    });
    EXPECT_EQ(r64, 0);
    EXPECT_EQ(r68, 0);
}

TEST_F(Daemon, SimultaneousOpensAdmitExactlyOne) {
    start();
    int bad_rounds = 0;
    for (int round = 0; round < 1000; ++round) {
        Client c[2];
        ASSERT_EQ(c[0].connect(), 0);
        ASSERT_EQ(c[1].connect(), 0);
        std::atomic<int> go{0};
        int32_t res[2] = {1, 1};
        std::thread t[2];
        for (int i = 0; i < 2; ++i) {
            t[i] = std::thread([&, i] {
                go.fetch_add(1);
                while (go.load() < 2) {
                }
                Answer a;
                if (c[i].exchange(64, 0, {}, &a, 5000) == pedclient::kAnswer) res[i] = a.result();
            });
        }
        for (auto &th : t)
            th.join();
        int zeros = (res[0] == 0) + (res[1] == 0);
        if (zeros != 1) ++bad_rounds;
        // Release synchronously before the next round.
        for (int i = 0; i < 2; ++i) {
            Answer a;
            if (res[i] == 0) c[i].exchange(64, 1, {}, &a, 5000);
        }
    }
    EXPECT_EQ(bad_rounds, 0);
}

// ---- admission ------------------------------------------------------------------------------

constexpr int kUnsigned = -1, kMakerKey = 0, kUserKey = 2;

struct AppSetup {
    std::string manifest;  // "" none
    std::string appinfo;   // "" none
    int key = kUnsigned;   // the key class app1 is signed with
};

class Admission : public Daemon {
  protected:
    // Writes a platform file and signs it with a test key of the class (kUnsigned: not signed).
    void write_signed(const std::string &platform_path, const std::string &text, int key) {
        write(term.path(platform_path), text);
        if (key == kUnsigned) return;
        auto r = term.run({bin("sim-sign"), "--class", std::to_string(key), "append",
                           term.path(platform_path)});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Installs APP1 owned by uid 10001 with program "app1".
    void install(const AppSetup &s) {
        term.ctl("owner clear");
        std::filesystem::remove_all(term.path("/data/app"));
        std::filesystem::remove_all(term.path("/data/appinfo"));
        write_signed("/data/app/APP1/app1", "program", s.key);
        term.ctl("owner set /data/app/APP1 10001");
        if (!s.manifest.empty()) write(term.path("/data/appinfo/APP1/manifest.xml"), s.manifest);
        if (!s.appinfo.empty()) write(term.path("/data/appinfo/APP1/appinfo"), s.appinfo);
    }

    int32_t open_as(int uid, const std::vector<std::string> &opts = {}) {
        std::vector<std::string> args = opts;
        args.insert(args.end(), {"req", "64", "0"});
        auto r = client_as(uid, args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        unsigned comp = 0, cmd = 0, len = 0;
        char hex[16] = "";
        if (sscanf(r.out.c_str(), "ans %u %u %u %15s", &comp, &cmd, &len, hex) != 4) return 1;
        std::vector<uint8_t> b;
        pedclient::from_hex(hex, &b);
        const auto result = static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 |
                                                 static_cast<uint32_t>(b[3]) << 24);
        // The session opened ends with the client process: wait until it is free again.
        if (result == 0) {
            EXPECT_TRUE(sessions_free()) << "the session of uid " << uid << " stayed taken after its client ended";
        }
        return result;
    }

    // The signature checks the daemon made, and the requests the signature device served, for
    // files other than the daemon's own (the firmware check may verify that one too).
    std::vector<std::string> app_checks(const char *call) {
        std::vector<std::string> out;
        for (auto &c : term.call_sequence(call))
            if (c.find("(/usr/bin/tessard,") == std::string::npos &&
                c.find(",/usr/bin/tessard,") == std::string::npos)
                out.push_back(c);
        return out;
    }
};

TEST_F(Admission, Table) {
    start();
    const std::string manifest = "<manifest><application bin=\"app1\"/></manifest>";
    struct Case {
        const char *name;
        int uid;
        AppSetup app;
        std::vector<std::string> opts;
        int32_t expected;
        std::vector<std::string> requests;  // the signature checks made, in order
        const char *log_before;             // a line that must appear (or nullptr)
    } cases[] = {
        {"uid 20000", 20000, {}, {}, -3822, {}, nullptr},
        {"uid 999 without application", 999, {}, {}, 0, {}, nullptr},
        {"uid 1000 without application", 1000, {}, {}, -3822, {}, nullptr},
        {"maker-signed application",
         10001,
         {manifest, "", kMakerKey},
         {},
         0,
         {"OsVerifySign(/data/app/APP1/app1, 0) = 0"},
         nullptr},
        {"user-signed application",
         10001,
         {manifest, "", kUserKey},
         {},
         0,
         {"OsVerifySign(/data/app/APP1/app1, 0) = -2204",
          "OsVerifySign(/data/app/APP1/app1, 2) = 0"},
         "ERR: CheckSignedApp PUK_TYPE_M verify /data/app/APP1/app1, failed ret = -2204"},
        {"unsigned application",
         10001,
         {manifest, "", kUnsigned},
         {},
         -3822,
         {"OsVerifySign(/data/app/APP1/app1, 0) = -2204",
          "OsVerifySign(/data/app/APP1/app1, 2) = -2204"},
         "ERR: CheckSignedApp PUK_TYPE_USER verify"},
        {"bin from appinfo",
         10001,
         {"<manifest><application/></manifest>", "[app]\nbin=app1\n", kMakerKey},
         {},
         0,
         {"OsVerifySign(/data/app/APP1/app1, 0) = 0"},
         nullptr},
        {"64-character manifest bin",
         10001,
         {"<manifest><application bin=\"" + std::string(64, 'x') + "\"/></manifest>",
          "[app]\nbin=app1\n", kMakerKey},
         {},
         0,
         {"OsVerifySign(/data/app/APP1/app1, 0) = 0"},
         "ERR: ManifestGetBin value buffer too small"},
        {"bin leaving the directory",
         10001,
         {"<manifest><application bin=\"../../../usr/bin/tessard\"/></manifest>", "", kMakerKey},
         {},
         -3822,
         {},
         nullptr},
        {"installer as a system user",
         999,
         {},
         {"--name", "installer"},
         0,
         {},
         "INFO: CheckClientIdentity skip verifying installer"},
        // A system user is below uid 1,000: the name gives a uid of 1,000 nothing.
        {"installer as uid 1000", 1000, {}, {"--name", "installer"}, -3822, {}, nullptr},
        {"installer as an application uid", 10001, {}, {"--name", "installer"}, -3822, {}, nullptr},
    };
    write_signed("/usr/bin/tessard", "daemon", kMakerKey);
    for (const auto &c : cases) {
        if (c.app.manifest.empty() && c.app.appinfo.empty()) {
            term.ctl("owner clear");
            std::filesystem::remove_all(term.path("/data/app"));
            std::filesystem::create_directories(term.path("/data/app"));
        } else {
            install(c.app);
        }
        term.ctl("calllog clear");
        size_t mark = log().size();
        EXPECT_EQ(open_as(c.uid, c.opts), c.expected) << c.name;
        EXPECT_EQ(app_checks("OsVerifySign"), c.requests) << c.name;
        // Each check reached the signature device, which judged it the same way.
        std::vector<std::string> served;
        for (const auto &r : c.requests) {
            char path[256] = "";
            int key = -1, result = 1;
            ASSERT_EQ(sscanf(r.c_str(), "OsVerifySign(%255[^,], %d) = %d", path, &key, &result), 3);
            served.push_back("verify_device(0xc0047601," + std::string(path) + "," +
                             std::to_string(key) + ") = " + (result == 0 ? "0" : "1"));
        }
        EXPECT_EQ(app_checks("verify_device"), served) << c.name;
        if (c.log_before) {
            EXPECT_NE(log(mark).find(c.log_before), std::string::npos) << c.name << "\n" << log(mark);
        }
    }
}

TEST_F(Admission, DebugLevelsAdmitEveryCaller) {
    start({{"ro.fac.drovak_debug_level", "1"}});
    EXPECT_EQ(open_as(10001), 0);
}

TEST_F(Admission, DebugSignedFirmwareAtSecurityLevel3) {
    write_signed("/usr/bin/tessard", "daemon", kMakerKey);
    write(term.path("/startup/svn_version"), "r. 77\n");
    const char *no_version = "ERR: iCheckDebugSignOsSensor unable to distinguish os type";
    // A version file that does not give a whole version text counts as a release build, and the
    // daemon says so; it never decides from a buffer that the version reader did not fill.
    struct Case {
        const char *name;
        std::string file;
        int32_t expected;
        bool logs_no_version;
    } cases[] = {
        {"debug", "V1\nVersion: D\n", -1007, false},
        {"empty file", "", 0, true},
        {"no Version: line", "V1\nBuild: D\n", 0, true},
        {"version line of 200 characters", "V1\nVersion: " + std::string(190, 'D') + "R\n", 0,
         true},
    };
    for (const auto &c : cases) {
        write(term.path("/startup/sys_version"), c.file);
        restart({{"ro.fac.drovak_debug_level", "3"}});
        size_t mark = log().size();
        EXPECT_EQ(open_as(0), c.expected) << c.name;  // 11fcffff for -1007
        EXPECT_EQ(log(mark).find(no_version) != std::string::npos, c.logs_no_version) << c.name;
    }
    // Release firmware at security level 3 never gets as far as serving: the start-up's self-test
    // screen stops on its exception notice.
    write(term.path("/startup/sys_version"), "V1\nVersion: R\n");
    kill(daemon_pid, SIGKILL);
    term.wait(daemon_pid);
    std::filesystem::remove(term.path("/tmp/PED_DAEMON_SERVER"));
    size_t mark = log().size();
    daemon_pid = term.spawn({bin("tessard")});
    std::string tail;
    simtest::until([&] { return (tail = log(mark)).find("iSystemStateCheck release env") != std::string::npos; },
                   20s, 10ms);
    EXPECT_NE(tail.find("INFO: iSystemStateCheck release env, security_level=3"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(term.path("/tmp/PED_DAEMON_SERVER")));
}

// ---- who may call what ------------------------------------------------------------------------

// The privileged commands: for system users, maker-signed applications and the main application
// only. Every other listed command is for every admitted caller.
std::set<std::pair<uint32_t, uint32_t>> privileged_commands() {
    std::set<std::pair<uint32_t, uint32_t>> p;
    for (uint32_t c : {3, 6, 10, 12, 13, 19, 26, 29, 31, 56, 61, 68, 70, 77, 78}) p.insert({64, c});
    p.insert({66, 6});
    for (uint32_t c : {3, 4, 24}) p.insert({68, c});
    for (uint32_t c = 2; c <= 46; ++c)
        if (c != 2 && c != 4 && c != 5 && c != 21 && c != 37 && c != 40) p.insert({69, c});
    return p;
}

// The commands each component serves.
std::set<std::pair<uint32_t, uint32_t>> served_commands() {
    std::set<std::pair<uint32_t, uint32_t>> s;
    for (uint32_t c : {0,  1,  2,  3,  4,  5,  6,  8,  9,  10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 42, 48, 49, 50, 51, 52, 54, 55, 56,
                       57, 58, 59, 60, 61, 62, 63, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80,
                       81, 82})
        s.insert({64, c});
    s.insert({66, 6});
    for (uint32_t c = 0; c <= 24; ++c)
        if (c != 22) s.insert({68, c});
    for (uint32_t c = 0; c <= 46; ++c) s.insert({69, c});
    for (uint32_t c = 0; c <= 11; ++c) s.insert({73, c});
    return s;
}

TEST(AuthTable, OneRowPerServedCommandWithItsClass) {
    int n = 0;
    const PedAuthRow *rows = PedAuthRows(&n);
    std::set<std::pair<uint32_t, uint32_t>> listed, privileged;
    for (int i = 0; i < n; ++i) {
        const auto key = std::make_pair(rows[i].component, rows[i].command);
        EXPECT_TRUE(listed.insert(key).second) << key.first << "/" << key.second << " twice";
        if (rows[i].lowest == PED_CALLER_MAINAPP) privileged.insert(key);
        // Opening and closing are open to all (admission judges the caller); nothing needs more
        // than the privileged classes' lowest.
        if (rows[i].lowest == PED_CALLER_REFUSED) {
            EXPECT_TRUE(rows[i].command == 0 || (rows[i].command == 1 && rows[i].component != 73))
                << key.first << "/" << key.second;
        } else {
            EXPECT_TRUE(rows[i].lowest == PED_CALLER_USER || rows[i].lowest == PED_CALLER_MAINAPP)
                << key.first << "/" << key.second;
        }
    }
    EXPECT_EQ(listed, served_commands());
    EXPECT_EQ(privileged, privileged_commands());
}

TEST(AuthTable, Decisions) {
    struct Case {
        uint32_t component, command;
        int cls;
        bool runs;
        std::string answer;  // header and payload as hex, when refused
    } cases[] = {
        // Privileged rows: refused to an ordinary application (-2207), served to the others.
        {64, 6, PED_CALLER_USER, false, "40000000" "06000000" "04000000" "61f7ffff"},
        {64, 6, PED_CALLER_MAINAPP, true, ""},
        {64, 6, PED_CALLER_MAKER, true, ""},
        {64, 6, PED_CALLER_SYSTEM, true, ""},
        {69, 24, PED_CALLER_USER, false, "45000000" "14000000" "04000000" "61f7ffff"},
        {69, 28, PED_CALLER_USER, false, "45000000" "04000000" "04000000" "61f7ffff"},
        {68, 3, PED_CALLER_USER, false, "44000000" "03000000" "04000000" "61f7ffff"},
        // Component 66 keeps its empty command-8 answer.
        {66, 6, PED_CALLER_USER, false, "42000000" "08000000" "00000000"},
        {66, 6, PED_CALLER_SYSTEM, true, ""},
        // Ordinary rows.
        {64, 14, PED_CALLER_USER, true, ""},
        {69, 21, PED_CALLER_USER, true, ""},
        // Without an admitted identity: -3822.
        {64, 2, PED_CALLER_REFUSED, false, "40000000" "02000000" "04000000" "12f1ffff"},
        {73, 10, PED_CALLER_REFUSED, false, "49000000" "0a000000" "04000000" "12f1ffff"},
        {64, 0, PED_CALLER_REFUSED, true, ""},
        // Unlisted commands never reach a switch, whoever asks: the component's unknown answer.
        {64, 7, PED_CALLER_SYSTEM, false, "40000000" "07000000" "04000000" "09fcffff"},
        {66, 5, PED_CALLER_SYSTEM, false, "42000000" "08000000" "00000000"},
        {68, 22, PED_CALLER_SYSTEM, false, "44000000" "19000000" "00000000"},
        {69, 47, PED_CALLER_SYSTEM, false, "45000000" "2f000000" "00000000"},
        {73, 12, PED_CALLER_SYSTEM, false, "49000000" "0c000000" "04000000" "09fcffff"},
        {65, 0, PED_CALLER_SYSTEM, false, "41000000" "0c000000" "04000000" "09fcffff"},
    };
    for (const Case &c : cases) {
        uint8_t ans[32] = {0};
        EXPECT_EQ(PedAuthorize(c.component, c.command, c.cls, ans), c.runs)
            << c.component << "/" << c.command << " class " << c.cls;
        if (c.runs) continue;
        const uint32_t len = 12 + PedGetU32(ans + 8);
        std::string hex;
        char b[3];
        for (uint32_t i = 0; i < len && i < sizeof ans; ++i) {
            snprintf(b, sizeof b, "%02x", ans[i]);
            hex += b;
        }
        EXPECT_EQ(hex, c.answer) << c.component << "/" << c.command << " class " << c.cls;
    }
}

// A pedclient script through "simctl run --uid"; its output.
simtest::RunResult script_as(simtest::Terminal &term, int uid, const std::string &lines, int timeout_ms = 20000) {
    return term.run({bin("simctl"), "run", "--uid", std::to_string(uid), "--", bin("pedclient"), "--timeout",
                     std::to_string(timeout_ms), "script"},
                    {}, timeout_ms * 4, lines);
}

// As script_as, run again (for up to a minute) while one of its session opens finds the
// component still taken by an earlier client whose end the daemon has not seen yet.
std::string script_opening(simtest::Terminal &term, int uid, const std::string &lines, int timeout_ms = 20000) {
    std::string out;
    simtest::until(
        [&] {
            out = script_as(term, uid, lines, timeout_ms).out;
            std::istringstream in(out);
            std::string line;
            while (std::getline(in, line))
                if (line.find(" 0 4 13fcffff") != std::string::npos) return false;  // open: -1005
            return true;
        },
        60s, 100ms);
    return out;
}

// The answer lines of a script, each reduced to "component command result" (result "-" when the
// answer has no result word).
std::vector<std::string> results(const std::string &out) {
    std::vector<std::string> r;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        unsigned comp = 0, cmd = 0, len = 0;
        char hex[80] = "";
        int n = sscanf(line.c_str(), "ans %u %u %u %79s", &comp, &cmd, &len, hex);
        if (n < 3) continue;
        std::string res = "-";
        if (n == 4 && len >= 4) {
            std::vector<uint8_t> b;
            pedclient::from_hex(std::string(hex).substr(0, 8), &b);
            res = std::to_string(static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24));
        }
        r.push_back(std::to_string(comp) + " " + std::to_string(cmd) + " " + res);
    }
    return r;
}

// Every privileged command through the socket: an ordinary application (APP1, signed with the
// user key) is refused each one with -2207 before anything changes; a system user is not.
TEST_F(Admission, PrivilegedCommandsThroughTheSocket) {
    start();
    const std::string manifest = "<manifest><application bin=\"app1\"/></manifest>";
    install({manifest, "", kUserKey});
    std::string lines = "req 64 0\nreq 68 0\nreq 69 0\n";
    std::vector<std::string> refused = {"64 0 0", "68 0 0", "69 0 0"};
    for (const auto &[comp, cmd] : privileged_commands()) {
        lines += "req " + std::to_string(comp) + " " + std::to_string(cmd) + "\n";
        const uint32_t shown = comp == 69 && cmd == 24 ? 20 : comp == 69 && cmd == 28 ? 4 : comp == 66 ? 8 : cmd;
        refused.push_back(std::to_string(comp) + " " + std::to_string(shown) + (comp == 66 ? " -" : " -2207"));
    }
    const auto key_files = [&] {
        std::map<std::string, std::string> all;
        for (const auto &e : std::filesystem::recursive_directory_iterator(term.path("/data/security")))
            if (e.is_regular_file()) all[e.path().string()] = slurp(e.path().string());
        return all;
    };
    const auto before = key_files();
    size_t mark = log().size();
    std::string app = script_opening(term, 10001, lines);
    EXPECT_EQ(results(app), refused) << app;
    EXPECT_TRUE(key_files() == before);
    EXPECT_EQ(log(mark).find("ped_trigger_by_pass information"), std::string::npos);
    // The ordinary commands stay the application's: the version, the device identifier.
    app = script_opening(term, 10001, "req 64 0\nreq 64 2\nreq 69 0\nreq 69 21\n");
    EXPECT_EQ(results(app), (std::vector<std::string>{"64 0 0", "64 2 0", "69 0 0", "69 21 0"})) << app;

    // A system user (uid 0, no application directory) gets past the table on every row; the
    // two key generations of 69 run last.
    std::string sys_lines = "req 64 0\nreq 68 0\nreq 69 0\n";
    for (const auto &[comp, cmd] : privileged_commands())
        if (!(comp == 69 && (cmd == 9 || cmd == 22)) && !(comp == 66 && cmd == 6))
            sys_lines += "req " + std::to_string(comp) + " " + std::to_string(cmd) + "\n";
    const std::string sys = script_opening(term, 0, sys_lines + "req 69 9\nreq 69 22\n", 120000);
    const auto got = results(sys);
    EXPECT_EQ(got.size(), refused.size() - 1) << sys;
    for (const std::string &g : got) {
        EXPECT_EQ(g.find(" -2207"), std::string::npos) << g;
        EXPECT_EQ(g.find(" -3822"), std::string::npos) << g;
    }
}

// The privileged classes: a maker-signed application, the main application (signed with the user
// key) and a system user set the PIN-entry interval; an ordinary application may not.
TEST_F(Admission, CallerClasses) {
    start();
    const std::string manifest = "<manifest><application bin=\"app1\"/></manifest>";
    const std::string set_interval = "req 64 0\nreq 64 3 c0d40100\n";  // 120,000 ms
    struct Case {
        const char *name;
        std::string app;  // the application's identifier, "" none
        int key;
        int uid;
        std::string result;
    } cases[] = {
        {"user-signed application", "APP1", kUserKey, 10001, "64 3 -2207"},
        {"maker-signed application", "APP1", kMakerKey, 10001, "64 3 0"},
        {"main application, user key", "MAINAPP", kUserKey, 10001, "64 3 0"},
        {"system user", "", kUnsigned, 0, "64 3 0"},
        {"uid 999 owning an application", "APP1", kUserKey, 999, "64 3 -2207"},
    };
    for (const Case &c : cases) {
        term.ctl("owner clear");
        std::filesystem::remove_all(term.path("/data/app"));
        std::filesystem::remove_all(term.path("/data/appinfo"));
        std::filesystem::create_directories(term.path("/data/app"));
        if (!c.app.empty()) {
            write_signed("/data/app/" + c.app + "/app1", "program", c.key);
            term.ctl("owner set /data/app/" + c.app + " " + std::to_string(c.uid));
            write(term.path("/data/appinfo/" + c.app + "/manifest.xml"), manifest);
        }
        const std::string out = script_opening(term, c.uid, set_interval);
        EXPECT_EQ(results(out), (std::vector<std::string>{"64 0 0", c.result})) << c.name << "\n" << out;
    }
}

// Component 73 admits through the same identity check; an ordinary application holds one session
// at a time; a PIN block without a PIN work key fails before any PIN screen.
TEST_F(Admission, CurveSessions) {
    start();
    install({"<manifest><application bin=\"app1\"/></manifest>", "", kUserKey});
    auto r = script_as(term, 20001, "req 73 0\n");
    EXPECT_EQ(results(r.out), std::vector<std::string>{"73 0 -3822"}) << r.out;
    // uid 1000 owns no application: refused too.
    r = script_as(term, 1000, "req 73 0\n");
    EXPECT_EQ(results(r.out), std::vector<std::string>{"73 0 -3822"}) << r.out;
    // The application's second open, on the same connection, while it holds one.
    std::string out = script_as(term, 10001, "req 73 0\nreq 73 0\n").out;
    EXPECT_EQ(results(out), (std::vector<std::string>{"73 0 0", "73 0 -1005"})) << out;
    // A system user keeps the component's three (its sessions end with its connection); the
    // application's session ends with its connection too.
    std::vector<std::string> got;
    const std::vector<std::string> three = {"73 0 0", "73 0 0", "73 0 0", "73 0 -1005"};
    simtest::until(
        [&] {
            out = script_as(term, 0, "req 73 0\nreq 73 0\nreq 73 0\nreq 73 0\n").out;
            return (got = results(out)) == three;
        },
        60s, 100ms);
    EXPECT_EQ(got, three) << out;
    // 73/10 on a session that derived no PIN key: the key's error at once, not the entry's
    // time-out after a PIN screen (1,000 ms given).
    Client c;
    ASSERT_EQ(c.connect(), 0);
    Answer open;
    simtest::until([&] { return (open = exchange(c, 73, 0)).result() != -1005; }, 60s, 100ms);
    ASSERT_EQ(open.result(), 0);
    ASSERT_EQ(open.payload.size(), 36u);
    std::vector<uint8_t> req(open.payload.begin() + 4, open.payload.end());
    const std::vector<uint8_t> rest = {1, 2, 0x12, 0x34, 1, '4', 1, 0xe8, 0x03, 0, 0};
    req.insert(req.end(), rest.begin(), rest.end());
    size_t mark = log().size();
    const int32_t pin = exchange(c, 73, 10, req).result();
    EXPECT_NE(pin, 0);
    EXPECT_NE(pin, -3815);
    EXPECT_EQ(log(mark).find("CurveGetPinBlock[iPedInputPin]"), std::string::npos) << log(mark);
    EXPECT_NE(log(mark).find("CurveGetPinBlock [iPedDtdGetKey]"), std::string::npos) << log(mark);
}

// ---- keys left in memory --------------------------------------------------------------------

// The test's own switch takes the place of component 73 (the daemon's table refuses a component
// it does not list; any admitted caller may send 73/7).
constexpr uint32_t kKeyUseComponent = 73;

// A test component: payload = AES-128 key and TDES 2-key key, each XOR-masked; runs one block
// through each, wipes its own copy and answers the result.
void key_use_switch(int, const uint8_t *req, uint8_t *ans) {
    unsigned char key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(req[12 + i] ^ memscan::kMask);
    unsigned char b[16] = {1};
    int r = iECB(b, b, 16, key, 16, PED_MODE_AES_ENC);
    if (r == 0) r = iECB(b, b, 16, key + 16, 16, PED_MODE_DES_ENC);
    explicit_bzero(key, sizeof key);
    PedAnswerResult(ans, kKeyUseComponent, PedGetU32(req + 4), r);
}

// The request server in this process, so that the test can read the worker's memory: after one
// request that ciphered with an AES and a TDES key, no copy of either key is left.
TEST_F(Daemon, NoKeyCopyOutlivesARequest) {
    std::filesystem::create_directories(term.path("/tmp"));
    ASSERT_EQ(PedRegisterComponent(kKeyUseComponent, key_use_switch), 0);
    std::thread([] { init_socket_server(); }).detach();
    unsigned char key[32];
    ASSERT_EQ(getrandom(key, sizeof key, 0), static_cast<ssize_t>(sizeof key));
    std::vector<uint8_t> payload = memscan::mask(key, sizeof key);
    std::vector<std::vector<unsigned char>> wanted = {memscan::mask(key, 16),
                                                      memscan::mask(key + 16, 8),
                                                      memscan::mask(key + 24, 8)};
    explicit_bzero(key, sizeof key);
    Client c;
    // The server thread binds and listens a moment after it starts.
    ASSERT_TRUE(simtest::until([&] { return c.connect() == 0; }));
    EXPECT_EQ(exchange(c, kKeyUseComponent, 7, payload).result(), 0);
    // The AES key, then the two halves of the TDES key.
    EXPECT_EQ(memscan::count(wanted), std::vector<int>(wanted.size(), 0));
}

TEST_F(Daemon, PeerCredentialFailureRefuses) {
    start();
    term.ctl("ident fail-next");
    Client c;
    ASSERT_EQ(c.connect(), 0);
    EXPECT_EQ(exchange(c, 64, 0).result(), -3822);
    EXPECT_NE(log().find("ERR: CheckClientIdentity [getsockopt]"), std::string::npos);
}

TEST_F(Daemon, UnmountedProcfsIsMountedForTheLookupOnly) {
    start();
    term.ctl("procfs unmounted mount-ok");
    Client c;
    ASSERT_EQ(c.connect(), 0);
    EXPECT_EQ(exchange(c, 64, 0).result(), 0);
    auto ev = term.events();
    std::string all;
    for (auto &e : ev)
        all += e + "\n";
    EXPECT_NE(all.find("procfs mount accepted (not performed)"), std::string::npos) << all;
    EXPECT_NE(all.find("procfs umount (not performed)"), std::string::npos) << all;
    term.ctl("procfs unmounted mount-fails");
    Client d;
    ASSERT_EQ(d.connect(), 0);
    EXPECT_EQ(exchange(d, 68, 0).result(), 0);  // uid 0: admitted without a task name
    EXPECT_NE(log().find("ERR: GetTaskNameByPid[check_mount_procfs]"), std::string::npos);
}

}  // namespace
