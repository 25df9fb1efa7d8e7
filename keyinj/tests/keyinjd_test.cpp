// keyinjd as a process under uid 0: the pid lock, the serial device chosen at start, the delegate
// service's codes through bindercall, and the key-injection tool over TCP and over a pty, with
// libkorva's PED calls and libgorvo in script mode.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include "kitool/kitool.h"
#include "lkitool.h"
#include "pedclient/pedclient.h"
#include "simtest/ped.h"
#include "simtest/shell.h"
#include "simtest/terminal.h"
#include "syscore/termroot.h"

namespace {

using kitool::Bytes;

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool wait_until(const std::function<bool()> &f, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
}

const Bytes kGoldenRequest = {0x02, 0x30, 0x32, 0x31, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36,
                              0x37, 0x38, 0x39, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x03, 0x36};
const Bytes kGoldenAnswer = {0x0F, 0x30, 0x32, 0x30, 0x53, 0x4E, 0x31, 0x32,
                             0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x0E, 0x29};

// The token exchange the tool speaks, on its connection: 0xD1 (the device data) and 0xD2 with a
// token the scripted library accepts.
void pass_token(simtest::Terminal &term, kitool::Tool &tool) {
    term.ctl("kinja answer RkiGetDevId all 2");
    term.ctl("kinja out RkiGetDevId all 4944");
    term.ctl("kinja out LkiGetDevAuthData all A1A2");
    term.ctl("kinja answer RkiReadPukTmp all -3");
    const auto d1 = tool.request_chunked("D1", {0xFF, 0x01, 0x01, 0x03, 0xAA, 0xBB, 0xCC, 0xFF, 0x01, 0x02, 0x01, 0xDD});
    EXPECT_TRUE(d1.ok);
    EXPECT_EQ(d1.status, 0);
    EXPECT_EQ(tool.request(kitool::frame(kitool::kStx, "D20005FF010301AA", kitool::kEtx)).text(), "D200000000");
}

// A terminal with the factory properties, the PED calls scripted, and keyinjd started.
class Keyinjd {
  public:
    explicit Keyinjd(simtest::Terminal &term, const std::vector<std::string> &props = {}, bool start = true)
        : term_(term) {
        term.use_here();  // the tool finds the port map and the device nodes of this root
        term_root_reload();
        std::filesystem::create_directories(term.path("/tmp/run"));
        std::filesystem::create_directories(term.path("/dev"));
        for (const char *p : {"ro.fac.sn SN12345678", "ro.fac.mach V592", "ro.fac.pn ABC-123",
                              "ro.fac.drovak_debug_level 1"})
            term.ctl(std::string("prop set ") + p);
        for (const auto &p : props) term.ctl("prop set " + p);
        if (start) {
            term.ctl("korvaped mode script");
            term.ctl("gorvo mode script");
            this->start();
        }
    }
    void start() {
        pid_ = term_.spawn({simtest::bin("simctl"), "run", "--uid", "0", "--", simtest::bin("keyinjd")});
        // Each probe call starts two programs: ask only once the daemon has written its pid (just
        // before it registers the service), or has ended.
        const std::string pidfile = term_.path("/tmp/run/keyinjd.pid");
        wait_until([&] {
            struct stat st;
            return (stat(pidfile.c_str(), &st) == 0 && st.st_size > 0) || term_.wait(pid_, 0) != -1;
        });
        EXPECT_TRUE(wait_until([&] { return call(0, 7) == "reply: empty"; })) << "keyinjd did not come up";
    }
    simtest::RunResult run_second() {
        return term_.run({simtest::bin("simctl"), "run", "--uid", "0", "--", simtest::bin("keyinjd")}, {}, 30000);
    }
    std::string call(int uid, int code) {
        auto r = term_.run({simtest::bin("simctl"), "run", "--uid", std::to_string(uid), "--", simtest::bin("bindercall"),
                            "ki.delegate.service", std::to_string(code), "--", "w"},
                           {}, 60000);
        return r.out.substr(0, r.out.find('\n'));
    }
    std::string prop(const std::string &name) {
        std::string v = term_.ctl("prop get " + name);
        while (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
    }
    std::string main_log() {
        term_.ctl("log flush");
        return slurp(term_.root() + "/sim/log/main.log");
    }
    pid_t pid() const { return pid_; }

  private:
    simtest::Terminal &term_;
    pid_t pid_ = -1;
};

TEST(KeyinjdStart, PidFileAndSingleInstance) {
    simtest::Terminal term;
    Keyinjd d(term);
    const std::string pidfile = term.path("/tmp/run/keyinjd.pid");
    const std::string held = slurp(pidfile);
    ASSERT_GE(held.size(), 2u);
    EXPECT_EQ(held.back(), '\0');
    EXPECT_GT(std::stol(held.substr(0, held.size() - 1)), 0);
    struct stat st;
    ASSERT_EQ(stat(pidfile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    const auto second = d.run_second();
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "keyinjd is already_running.\n");
    EXPECT_EQ(slurp(pidfile), held);
}

TEST(KeyinjdStart, SerialDeviceProperty) {
    struct Case {
        const char *name;
        std::vector<std::string> props;
        bool com1;
        const char *want;
    } cases[] = {
        {"already set", {"persist.sys.ki.rs232 /dev/ttyS3"}, true, "/dev/ttyS3"},
        {"no ttycom1", {}, false, "/dev/ttydev"},
        {"ttycom1 and a long console name", {"ro.kernel.CONSOLE console12"}, true, "/dev/console"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        simtest::Terminal term;
        Keyinjd d(term, c.props, false);
        term.ctl("korvaped mode script");
        if (c.com1) std::ofstream(term.path("/dev/ttycom1")) << "";
        d.start();
        EXPECT_EQ(d.prop("persist.sys.ki.rs232"), c.want);
    }
}

TEST(KeyinjdStart, RefusedServiceName) {
    simtest::Terminal term;
    Keyinjd d(term, {}, false);
    term.ctl("korvaped mode script");
    term.ctl("binder svcmgr refuse ki.delegate.service");
    const pid_t pid = term.spawn({"/bin/sh", "-c",
                                  "exec " + simtest::bin("simctl") + " run --uid 0 -- " + simtest::bin("keyinjd") + " 2> " +
                                      term.root() + "/keyinjd.err"});
    EXPECT_TRUE(wait_until([&] { return slurp(term.root() + "/keyinjd.err") == "Failed to register service\n"; }));
    EXPECT_EQ(term.wait(pid, 300), -1);  // still running
}

class KeyinjdTcp : public ::testing::Test {
  protected:
    void SetUp() override { term.ctl("prop set persist.sys.ki.type usocksrv"); }
    simtest::Terminal term;
    Keyinjd d{term};
};

TEST_F(KeyinjdTcp, DelegateCodes) {
    EXPECT_EQ(d.call(1000, 0), "reply: w:-1007");
    EXPECT_TRUE(term.calls("RkiOpen").empty());
    EXPECT_EQ(d.call(1000, 7), "reply: w:-1007");
    EXPECT_EQ(d.call(0, 7), "reply: empty");
    EXPECT_EQ(d.call(0, 1), "reply: w:0");  // no session
    term.ctl("kinja answer open 1 -5");
    EXPECT_EQ(d.call(0, 0), "reply: w:-5");
    EXPECT_EQ(d.prop("persist.sys.ki.type"), "usocksrv");  // no server was started
    EXPECT_EQ(d.call(0, 0), "reply: w:0");
    kitool::Tool tool;
    ASSERT_TRUE(tool.connect_tcp());
    // Code 2 while mode 0 runs: RkiOpen again, and the server restarts in mode 1. Stopping the
    // socket session wrote "rs232" back, so the new one is on the serial line.
    kitool::Tool line;
    ASSERT_TRUE(line.open_pty("/dev/ttydev"));
    EXPECT_EQ(d.call(0, 2), "reply: w:0");
    EXPECT_EQ(term.calls("RkiOpen").size(), 3u);
    EXPECT_EQ(line.request(kitool::frame(kitool::kStx, "B0", kitool::kEtx), 0, 1000).frame.size(), 0u);  // refused in mode 1
    EXPECT_EQ(line.request(kitool::frame(kitool::kStx, "06", kitool::kEtx)).text(), "06SN12345678");
    EXPECT_EQ(d.call(0, 1), "reply: w:0");
    EXPECT_EQ(d.prop("persist.sys.ki.type"), "rs232");
    // The serial device is missing.
    line.close();
    EXPECT_EQ(d.call(0, 0), "reply: w:-1014");
}

TEST_F(KeyinjdTcp, ClassicFramesAndCommands) {
    ASSERT_EQ(d.call(0, 0), "reply: w:0");
    {
        kitool::Tool tool;
        ASSERT_TRUE(tool.connect_tcp());
        pass_token(term, tool);
        const auto a = tool.request(kGoldenRequest);
        EXPECT_TRUE(a.link_ack);
        EXPECT_EQ(kitool::hex(a.frame), kitool::hex(kGoldenAnswer));
        EXPECT_TRUE(a.eot);
        const std::string blocks = slurp(term.path("/sim/ped/blocks.log"));
        ASSERT_EQ(blocks.rfind("OsPedWriteKey ", 0), 0u) << blocks;
        const std::string b = blocks.substr(strlen("OsPedWriteKey "));
        EXPECT_EQ(b.substr(0, 8), "03010002");
        EXPECT_EQ(b.substr(22, 4), "0208");
        EXPECT_EQ(b.substr(26, 16), "0123456789ABCDEF");
        EXPECT_EQ(b.substr(74, 2), "00");

        // Mixed pairing, a one-byte payload, three NAKs of an answer.
        const auto a0 = tool.request(kitool::frame(kitool::kSi, "18", kitool::kEtx));
        EXPECT_EQ(a0.text(), "180A0");
        EXPECT_TRUE(tool.send(kitool::frame(kitool::kStx, "1", kitool::kEtx)));
        EXPECT_EQ(tool.read(1, 5000), Bytes{kitool::kNak});
        const auto nak3 = tool.request(kitool::frame(kitool::kStx, "06", kitool::kEtx), 3);
        EXPECT_EQ(nak3.text(), "06SN12345678");
        EXPECT_FALSE(nak3.eot);
        EXPECT_TRUE(wait_until([&] { return d.main_log().find("ERR: ki_frame_write NAK 3 times") != std::string::npos; }));
        // A tool that closes is replaced by the next connection.
    }
    kitool::Tool next;
    ASSERT_TRUE(next.connect_tcp());
    EXPECT_EQ(next.request(kitool::frame(kitool::kStx, "B0", kitool::kEtx)).text(), "B01");
    // In mode 1 the key write gets only the link ACK.
    ASSERT_EQ(d.call(0, 1), "reply: w:0");
    term.ctl("prop set persist.sys.ki.type usocksrv");
    ASSERT_EQ(d.call(0, 2), "reply: w:0");
    kitool::Tool m1;
    ASSERT_TRUE(m1.connect_tcp());
    const auto r1 = m1.request(kGoldenRequest, 0, 1000);
    EXPECT_TRUE(r1.link_ack);
    EXPECT_TRUE(r1.frame.empty());
    EXPECT_EQ(term.calls("OsPedWriteKey").size(), 1u);
    EXPECT_EQ(d.call(0, 1), "reply: w:0");
    // Code 1 closed the listening socket.
    EXPECT_FALSE(m1.connect_tcp(9753, 200) && m1.request(kGoldenRequest, 0, 500).link_ack);
    // No key in the call log or the log buffers.
    for (const std::string &where : {slurp(term.path("/sim/calls.log")), d.main_log()}) {
        EXPECT_EQ(where.find("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(where.find("0123456789abcdef"), std::string::npos);
    }
}

TEST_F(KeyinjdTcp, ToolCommandAndLedger) {
    ASSERT_EQ(d.call(0, 0), "reply: w:0");
    const auto r = term.run({simtest::bin("kitool"), "tcp", "text:18", "pieces:3:50", "si:B0", "nak:1", "text:06",
                             "noack", "text:B1"},
                            {}, 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ack=1 answer=180A0 eot=1\nack=1 answer=B01 eot=1\nack=1 answer=06SN12345678 eot=1\n"
                     "ack=1 answer=B11 eot=0\n");
    const std::string ledger = slurp(term.path("/sim/kitool/ledger.jsonl"));
    EXPECT_NE(ledger.find("\"frame\":\"180A0\",\"lrc_ok\":true"), std::string::npos) << ledger;
    EXPECT_NE(ledger.find("\"dir\":\"out\",\"hex\":\"15\""), std::string::npos);  // the NAK
    EXPECT_EQ(ledger.find("lrc_ok\":false"), std::string::npos);
}

// The tool command's chunked and mode-2 steps: a chunked 0xD1 in mode 0; then mode 2 with a
// class error, a bad LRC, a declared length past the buffer and an erase of kind 2.
TEST_F(KeyinjdTcp, ToolCommandChunkedAndMode2) {
    ASSERT_EQ(d.call(0, 0), "reply: w:0");
    term.ctl("kinja answer RkiGetDevId 1 2");
    term.ctl("kinja out RkiGetDevId 1 4944");
    term.ctl("kinja out LkiGetDevAuthData 1 A1A2");
    term.ctl("kinja answer RkiReadPukTmp all -3");
    auto r = term.run({simtest::bin("kitool"), "tcp", "chunked:D1:FF010103AABBCCFF010201DD"}, {}, 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "status=0 frames=1 ok=1 data=FF0001024944FF000202A1A2\n");
    ASSERT_EQ(d.call(0, 1), "reply: w:0");
    term.ctl("prop set persist.sys.ki.type usocksrv");  // the stop wrote "rs232"
    ASSERT_EQ(d.call(0, 4), "reply: w:0");
    r = term.run({simtest::bin("kitool"), "tcp", "m2:01:07:", "badlrc", "m2:00:07:", "len:20000", "m2:00:07:3030",
                  "m2:00:1A:02"},
                 {}, 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "link=06 status=-1015 data=\nlink=05 status=0 data=\nlink=00 status=0 data=\n"
                     "link=06 status=-402 data=\n");  // an erasure waits for the tool's token
    const std::string ledger = slurp(term.path("/sim/kitool/ledger.jsonl"));
    EXPECT_NE(ledger.find("\"frame2\":\"0201070004FFFFFC09F7\",\"lrc_ok\":true"), std::string::npos) << ledger;
    EXPECT_EQ(d.call(0, 1), "reply: w:0");
}

// A session closed (code 1 or 5) or reopened (code 2) while the server thread is inside a 0xD1:
// the command runs to its end and its answer reaches the tool; every call it makes returns before
// the session is closed or the server restarts.
TEST_F(KeyinjdTcp, CloseWaitsForTheRunningCommand) {
    for (int code : {1, 5, 2}) {
        SCOPED_TRACE("code " + std::to_string(code));
        term.ctl("prop set persist.sys.ki.type usocksrv");
        term.ctl("kinja clear");
        ASSERT_EQ(d.call(0, 0), "reply: w:0");
        term.ctl("kinja answer RkiGetDevId 1 2");
        term.ctl("kinja out RkiGetDevId 1 4944");
        term.ctl("kinja out LkiGetDevAuthData 1 A1A2");
        term.ctl("kinja answer RkiReadPukTmp all -3");
        term.ctl("kinja delay RkiGetDevId all 3000");
        // Reopening after the socket session ends (it wrote "rs232") goes to the serial line.
        kitool::Tool line;
        if (code == 2) {
            ASSERT_TRUE(line.open_pty("/dev/ttydev"));
        }
        const size_t before = term.call_sequence().size();
        const std::string out = term.root() + "/kitool." + std::to_string(code) + ".out";
        const pid_t tool = term.spawn({"/bin/sh", "-c",
                                       "exec " + simtest::bin("kitool") + " tcp chunked:D1:FF010103AABBCCFF010201DD > " + out});
        // The command is inside RkiGetDevId (counted when it starts, logged when it returns).
        ASSERT_TRUE(wait_until([&] { return term.ctl("kinja count RkiGetDevId") == "1\n"; }, 60000));
        EXPECT_EQ(d.call(0, code), "reply: w:0");
        ASSERT_EQ(term.wait(tool, 60000), 0);
        EXPECT_EQ(slurp(out), "status=0 frames=1 ok=1 data=FF0001024944FF000202A1A2\n");
        auto seq = term.call_sequence();
        seq.erase(seq.begin(), seq.begin() + static_cast<long>(before));
        auto at = [&](const char *name) {
            return std::find_if(seq.begin(), seq.end(), [&](const std::string &c) { return c.rfind(name, 0) == 0; }) - seq.begin();
        };
        auto last_of_d1 = [&] {
            long last = -1;
            for (long i = 0; i < static_cast<long>(seq.size()); ++i)
                for (const char *n : {"RkiGetDevId", "LkiGetDevAuthData", "RkiReadPukTmp"})
                    if (seq[static_cast<size_t>(i)].rfind(n, 0) == 0) last = i;
            return last;
        };
        ASSERT_GE(last_of_d1(), 0);
        EXPECT_LT(at("RkiReadPukTmp"), static_cast<long>(seq.size()));
        if (code != 2) {
            EXPECT_LT(last_of_d1(), at("RkiClose"));
        } else {
            EXPECT_EQ(std::count_if(seq.begin(), seq.end(), [](const std::string &c) { return c.rfind("RkiOpen", 0) == 0; }), 1);
            EXPECT_EQ(d.call(0, 1), "reply: w:0");
        }
    }
}

// The TCP server listens on the USB network link's address (loopback without one), never on
// every address; key writes and erasures over TCP wait for the tool's token on the connection,
// the serial line needs none.
TEST_F(KeyinjdTcp, KeyWritesWaitForTheToolsToken) {
    auto last_bind = [&] {
        const auto binds = term.call_sequence("net_bind");
        return binds.empty() ? std::string() : binds.back();
    };
    ASSERT_EQ(d.call(0, 0), "reply: w:0");
    EXPECT_EQ(last_bind().rfind("net_bind(127.0.0.1:9753 -> 127.0.0.1:", 0), 0u) << last_bind();
    const std::string tmk = "text:0210123456789ABCDEF";
    auto tool = [&](const std::vector<std::string> &steps) {
        std::vector<std::string> argv{simtest::bin("kitool"), "tcp"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        auto r = term.run(argv, {}, 60000);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    EXPECT_EQ(tool({tmk}), "ack=1 answer=021 eot=1\n");
    EXPECT_EQ(tool({"text:D20005FF010301AA", tmk}), "ack=1 answer=D200000000 eot=1\nack=1 answer=021 eot=1\n")
        << "0xD2 without 0xD1";
    EXPECT_EQ(tool({"text:D7000100"}), "ack=1 answer=D7FFFFFE6E eot=1\n");
    EXPECT_TRUE(term.calls("OsPedWriteKey").empty());
    EXPECT_TRUE(term.calls("OsPedEraseKeys").empty());
    {
        kitool::Tool t;
        ASSERT_TRUE(t.connect_tcp());
        pass_token(term, t);
        EXPECT_EQ(t.request(kGoldenRequest).text(), "020SN12345678");
        EXPECT_EQ(term.calls("OsPedWriteKey").size(), 1u);
    }
    // A new connection starts over.
    EXPECT_EQ(tool({tmk}), "ack=1 answer=021 eot=1\n");
    EXPECT_EQ(term.calls("OsPedWriteKey").size(), 1u);
    ASSERT_EQ(d.call(0, 1), "reply: w:0");

    // With an address on the USB link the server listens there.
    term.ctl("net setconfig 10 192.168.137.2 255.255.255.0 - -");
    term.ctl("prop set persist.sys.ki.type usocksrv");
    ASSERT_EQ(d.call(0, 0), "reply: w:0");
    EXPECT_EQ(last_bind().rfind("net_bind(192.168.137.2:9753 -> 127.0.0.1:", 0), 0u) << last_bind();
    ASSERT_EQ(d.call(0, 1), "reply: w:0");
    for (const auto &b : term.call_sequence("net_bind")) EXPECT_EQ(b.find("0.0.0.0"), std::string::npos) << b;

    // Mode 2 over TCP: 0x04 waits for 0x0A (or 0x15, 0x1C) with status 0 on the connection.
    const std::string m2_key = "m2:00:04:01000302000000100123456789ABCDEFFEDCBA987654321000000000";
    term.ctl("prop set persist.sys.ki.type usocksrv");
    ASSERT_EQ(d.call(0, 4), "reply: w:0");
    EXPECT_EQ(tool({m2_key, "m2:00:0A:00000003AABBCC", m2_key}),
              "link=06 status=-402 data=\nlink=06 status=0 data=\nlink=06 status=0 data=\n");
    EXPECT_EQ(tool({m2_key}), "link=06 status=-402 data=\n");
    EXPECT_EQ(term.calls("OsPedWriteKey").size(), 2u);
    ASSERT_EQ(d.call(0, 1), "reply: w:0");

    // The serial line is unchanged: no token.
    kitool::Tool line;
    ASSERT_TRUE(line.open_pty("/dev/ttydev"));
    ASSERT_EQ(d.call(0, 0), "reply: w:0");
    EXPECT_EQ(line.request(kGoldenRequest, 0, 20000).text(), "020SN12345678");
    EXPECT_EQ(term.calls("OsPedWriteKey").size(), 3u);
    EXPECT_EQ(d.call(0, 1), "reply: w:0");
}

// A pause in the middle of a frame, longer than the service's wait for a byte: no answer at all
// (no NAK), and the next frame is read.
TEST_F(KeyinjdTcp, SilenceMidFrame) {
    term.ctl("time rate 1");
    ASSERT_EQ(d.call(0, 0), "reply: w:0");
    const auto r = term.run({simtest::bin("kitool"), "tcp", "pieces:3:1500", "text:06", "text:B0"}, {}, 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ack=0 answer= eot=0\nack=1 answer=B01 eot=1\n");
    const std::string ledger = slurp(term.path("/sim/kitool/ledger.jsonl"));
    EXPECT_EQ(ledger.find("\"dir\":\"in\",\"hex\":\"15\""), std::string::npos) << ledger;
}

TEST(KeyinjdSerial, LineSettingsAndExchange) {
    struct Case {
        const char *attr;
        speed_t speed;
        bool two_stop;
    } cases[] = {
        {"115200,8,N,1", B115200, false},
        {"19200,7,O,2", B19200, true},
        {"9600,8,E", B19200, false},
        {"300,8,E,1", B19200, false},
    };
    simtest::Terminal term;
    Keyinjd d(term);
    kitool::Tool tool;
    ASSERT_TRUE(tool.open_pty("/dev/ttydev"));
    struct termios before;
    ASSERT_TRUE(tool.line_settings(&before));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.attr);
        term.ctl(std::string("prop set persist.sys.ki.rs232.attr ") + c.attr);
        ASSERT_EQ(d.call(0, 0), "reply: w:0");
        struct termios t;
        ASSERT_TRUE(wait_until([&] { return tool.line_settings(&t) && cfgetospeed(&t) == c.speed; }));
        // The pty driver keeps 8 bits without parity whatever is asked: data bits and parity
        // are checked on the parser (frame_test).
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        // The slave is held exclusively.
        const int other = open(tool.slave_name().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(other, 0);  // root passes the exclusive mode; the mode itself shows
        // qemu-arm does not pass TIOCGEXCL on: under emulation the mode is not read back.
        int excl = 0;
        if (!simtest::emulated()) {
            EXPECT_EQ(ioctl(other, TIOCGEXCL, &excl), 0);
            EXPECT_EQ(excl, 1);
        }
        close(other);
        const auto a = tool.request(kGoldenRequest);
        EXPECT_EQ(kitool::hex(a.frame), kitool::hex(kGoldenAnswer));
        EXPECT_TRUE(a.eot);
        ASSERT_EQ(d.call(0, 1), "reply: w:0");
    }
    // The saved settings are back.
    struct termios after;
    ASSERT_TRUE(wait_until([&] { return tool.line_settings(&after) && cfgetospeed(&after) == cfgetospeed(&before); }));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    // Mode 2: 9600 8E1, the attribute property not read.
    term.ctl("prop set persist.sys.ki.rs232.attr 115200,8,N,1");
    ASSERT_EQ(d.call(0, 4), "reply: w:0");
    struct termios t2;
    ASSERT_TRUE(wait_until([&] { return tool.line_settings(&t2) && cfgetospeed(&t2) == B9600; }));
    EXPECT_EQ(t2.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(d.call(0, 1), "reply: w:0");
}

// Golden mode-2 frames, printed by golden_mode2.py.
struct Golden {
    const char *name, *request, *answer;
};
const Golden kMode2Golden[] = {
    {"class 1", "020107000006", "0201070004FFFFFC09F7"},
    {"no operation", "020007000007", "02000700040000000003"},
    {"identity", "0200FF0000FF",
     "0200FF0023000000000000001B000014444556303132333435363738394142434445464701000101C4"},
    {"device-key state 0", "020013000013", "02001300040000000215"},
    {"erase kind 1", "02001A0001011A", "02001A0004FFFFFC09EB"},
};

// Mode 2 on the serial line: golden frames, the mode-2 NAK for a bad LRC, a declared length past
// the buffer dropped without a link byte, a silence mid-frame, and the device-key generation
// after 0x13's answer.
TEST(KeyinjdSerial, Mode2Frames) {
    simtest::Terminal term;
    Keyinjd d(term);
    kitool::Tool tool;
    ASSERT_TRUE(tool.open_pty("/dev/ttydev"));
    term.ctl("kinja answer RkiGetDevId 1 20");
    term.ctl("kinja out RkiGetDevId 1 " + kitool::hex_text(Bytes{'D', 'E', 'V', '0', '1', '2', '3', '4', '5', '6', '7',
                                                                  '8', '9', 'A', 'B', 'C', 'D', 'E', 'F', 'G'}));
    term.ctl("kinja answer RkiGetStatus 1 0");
    ASSERT_EQ(d.call(0, 4), "reply: w:0");
    struct termios t;
    ASSERT_TRUE(wait_until([&] { return tool.line_settings(&t) && cfgetospeed(&t) == B9600; }));
    for (const auto &g : kMode2Golden) {
        Bytes req;
        ASSERT_TRUE(kitool::from_hex_text(g.request, &req));
        const kitool::Answer2 a = tool.request2(req, 0, 20000);
        EXPECT_EQ(a.link, kitool::kAck) << g.name;
        EXPECT_EQ(kitool::hex_text(a.frame), g.answer) << g.name;
        EXPECT_TRUE(a.lrc_ok) << g.name;
    }
    EXPECT_TRUE(wait_until([&] { return term.calls("RkiGenDevKey").size() == 1; }));
    const auto seq = term.call_sequence("Rki");
    const auto status_at = std::find_if(seq.begin(), seq.end(), [](const std::string &c) { return c.rfind("RkiGetStatus", 0) == 0; });
    ASSERT_NE(status_at, seq.end());
    ASSERT_NE(status_at + 1, seq.end());
    EXPECT_EQ(status_at[1].rfind("RkiGenDevKey", 0), 0u) << status_at[1];

    // A bad LRC: NAK 05, no answer.
    kitool::Answer2 a = tool.request2(kitool::frame2(0, 0x07, {}, -1, true), 0, 2000);
    EXPECT_EQ(a.link, kitool::kV2Nak);
    EXPECT_TRUE(tool.read(1, 500).empty());
    // A declared length past the buffer: dropped, neither ACK nor NAK.
    a = tool.request2(kitool::frame2(0, 0x07, Bytes(8, 0x30), 20000), 0, 1500);
    EXPECT_EQ(a.link, 0);
    EXPECT_TRUE(a.frame.empty());
    // A frame cut short: no answer; the next whole frame is served.
    ASSERT_TRUE(tool.send(Bytes{0x02, 0x00, 0x07, 0x00}));
    EXPECT_TRUE(tool.read(1, 1500).empty());
    a = tool.request2(kitool::frame2(0, 0x07, {}), 0, 20000);
    EXPECT_EQ(a.link, kitool::kAck);
    EXPECT_EQ(a.status, 0);
    // A NAKed answer is sent again.
    a = tool.request2(kitool::frame2(0, 0x1A, {2}), 1, 20000);
    EXPECT_EQ(a.status, -1003);
    EXPECT_TRUE(a.lrc_ok);
    EXPECT_EQ(d.call(0, 1), "reply: w:0");
}

// Chunked requests and answers through the tool: 0xD1 with 1,500 bytes in two chunks (the first
// gets only the link ACK), its answer reassembled from acknowledged frames into TLV items.
TEST_F(KeyinjdTcp, ChunkedDeviceAuthenticationData) {
    ASSERT_EQ(d.call(0, 0), "reply: w:0");
    term.ctl("kinja answer RkiGetDevId 1 3");
    term.ctl("kinja out RkiGetDevId 1 494430");
    term.ctl("kinja out LkiGetDevAuthData 1 " + kitool::hex_text(Bytes(1100, 0xB0)));
    term.ctl("kinja out RkiReadPukTmp all AABB");
    term.ctl("kinja answer RkiReadPukTmp 2 -3");
    const Bytes request = [] {
        Bytes r = kitool::tlv(0xFF0101, Bytes(1400, 0xC1));
        const Bytes crl = kitool::tlv(0xFF0102, Bytes(1500 - r.size() - 6, 0xD2), kitool::LenForm::Form82);
        r.insert(r.end(), crl.begin(), crl.end());
        return r;
    }();
    ASSERT_EQ(request.size(), 1500u);
    ASSERT_EQ(kitool::chunk_texts("D1", request).size(), 2u);
    kitool::Tool tool;
    ASSERT_TRUE(tool.connect_tcp());
    const kitool::Chunked c = tool.request_chunked("D1", request, 20000);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.cmd, "D1");
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.frames, 2);
    std::vector<kitool::Tlv> items;
    ASSERT_TRUE(kitool::tlv_read(c.data, &items));
    std::string tags;
    for (const auto &i : items) tags += kitool::hex_text({uint8_t(i.tag >> 16), uint8_t(i.tag >> 8), uint8_t(i.tag)}) + " ";
    EXPECT_EQ(tags, "FF0001 FF0002 FF0003 FF000A FF000B FF000C ");
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[0].value, (Bytes{'I', 'D', '0'}));
    EXPECT_EQ(items[1].value, Bytes(1100, 0xB0));
    const auto lki = term.calls("LkiGetDevAuthData");
    ASSERT_EQ(lki.size(), 1u);
    EXPECT_NE(lki[0].find("1400:"), std::string::npos) << lki[0];
    // A chunk with the wrong offset: one status frame.
    const auto texts = kitool::chunk_texts("D1", request);
    ASSERT_TRUE(tool.send(kitool::frame(kitool::kStx, texts[0], kitool::kEtx)));
    EXPECT_EQ(tool.read(1, 20000), Bytes{kitool::kAck});
    const std::string wrong = texts[1].substr(0, 6) + "0100" + texts[1].substr(10);
    const kitool::Chunked r = tool.read_chunked(tool.request(kitool::frame(kitool::kStx, wrong, kitool::kEtx), 0, 20000));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, -390);
    EXPECT_EQ(r.frames, 1);
}

// Provisions the terminal's PED and starts the PIN daemon: its pid once it answers, else -1.
pid_t start_tessard(simtest::Terminal &term, const simtest::PedOptions &options = {}) {
    std::filesystem::create_directories(term.path("/data/app"));
    simtest::provisionPed(term, options);
    const pid_t pid = term.spawn({simtest::bin("tessard")});
    const bool up = wait_until([&] {
        pedclient::Client probe;
        pedclient::Answer a;
        return probe.connect() == 0 && probe.exchange(65, 0, {}, &a, 2000) == pedclient::kAnswer;
    }, 30000);
    return up ? pid : -1;
}

// Against the PIN daemon: the TMK of the golden request lands in its key store, its check value
// reads back through the daemon's client, and the inventory query finds it.
TEST(KeyinjdPed, TmkReachesTheDaemon) {
    if (geteuid() != 0) GTEST_SKIP() << "the daemon's clients must run as uid 0";
    simtest::Terminal term;
    Keyinjd d(term, {"persist.sys.ki.type usocksrv"}, false);
    const pid_t tessard = start_tessard(term);
    ASSERT_GT(tessard, 0) << "the PIN daemon did not come up";
    d.start();
    ASSERT_EQ(d.call(0, 0), "reply: w:0");
    kitool::Tool tool;
    ASSERT_TRUE(tool.connect_tcp());
    pass_token(term, tool);
    const auto a = tool.request(kGoldenRequest, 0, 20000);
    EXPECT_EQ(a.text(), "020SN12345678");
    pedclient::Client c;
    ASSERT_EQ(c.connect(), 0);
    pedclient::Answer ans;
    ASSERT_EQ(c.exchange(64, 0, {}, &ans, 20000), pedclient::kAnswer);
    std::vector<uint8_t> kcv_req = {2, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
    kcv_req.resize(kcv_req.size() + 8, 0);
    ASSERT_EQ(c.exchange(64, 18, kcv_req, &ans, 20000), pedclient::kAnswer);
    EXPECT_EQ(ans.result(), 0);
    ASSERT_GE(ans.payload.size(), 7u);
    EXPECT_EQ(Bytes(ans.payload.begin() + 4, ans.payload.begin() + 7), (Bytes{0xD5, 0xD4, 0x4F}));
    // The daemon keeps one session of the component: the service needs it for its writes.
    c.exchange(64, 1, {}, &ans, 20000);
    c.close();
    EXPECT_EQ(tool.request(kitool::frame(kitool::kStx, "A20002", kitool::kEtx), 0, 20000).text(),
              "A200203D5D44FFFFFFFFFFF");
    // A public RSA key in four packets, read back by the daemon's client.
    std::string modulus = "C1";
    for (int i = 1; i < 256; ++i) modulus += "5A";
    std::string info;
    for (int i = 0; i < 128; ++i) info += "41";
    for (const std::string &p : {"A5000100" + modulus, std::string("A5010003010001"), "A502" + info}) {
        EXPECT_EQ(tool.request(kitool::frame(kitool::kStx, p, kitool::kEtx), 0, 20000).text(), "A50") << p.substr(0, 8);
    }
    EXPECT_EQ(tool.request(kitool::frame(kitool::kStx, "A5030301", kitool::kEtx), 0, 20000).text(), "A50");
    ASSERT_EQ(c.connect(), 0);
    ASSERT_EQ(c.exchange(64, 0, {}, &ans, 20000), pedclient::kAnswer);
    ASSERT_EQ(c.exchange(64, 25, {3, 0, 0, 0}, &ans, 20000), pedclient::kAnswer);
    EXPECT_EQ(ans.result(), 0);
    ASSERT_GE(ans.payload.size(), 4u + 4 + 512);
    const uint8_t *rec = ans.payload.data() + 4;
    EXPECT_EQ(Bytes(rec, rec + 4), (Bytes{0x00, 0x08, 0x00, 0x00}));  // 2048 bits
    EXPECT_EQ(rec[4 + 256], 0xC1);
    EXPECT_EQ(rec[4 + 511], 0x5A);
    EXPECT_EQ(d.call(0, 1), "reply: w:0");
    kill(tessard, SIGKILL);
    term.wait(tessard);
}

// libkinja in daemon mode against the PIN daemon: 0xD0 carries the identity that component 69's
// command 2 gives a client of its own, and so do the tunnel's id 2 and mode-2 0xFF; the tunnel's
// id 16 the information item of command 16; mode-2 0x12 the device-key state
// of command 21; a clear TMK written by mode-2 0x04 has the check value OpenSSL computes for it.
TEST(KeyinjdPed, IdentityAndMode2KeyWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "the daemon's clients must run as uid 0";
    simtest::Terminal term;
    Keyinjd d(term, {"persist.sys.ki.type usocksrv"}, false);
    const pid_t tessard = start_tessard(term);
    ASSERT_GT(tessard, 0) << "the PIN daemon did not come up";
    // The identity, the device-key state and information item 1 as the daemon gives them to a
    // client of its own (while it holds the key-injection session, it refuses a second one).
    Bytes id, info;
    int state = -1, info_result = 0;
    {
        pedclient::Client c;
        pedclient::Answer ans;
        ASSERT_EQ(c.connect(), 0);
        ASSERT_EQ(c.exchange(69, 0, {}, &ans, 20000), pedclient::kAnswer);
        ASSERT_EQ(c.exchange(69, 2, {0x00, 0x01}, &ans, 20000), pedclient::kAnswer);
        ASSERT_GT(ans.result(), 0);
        ASSERT_GE(ans.payload.size(), 4u + static_cast<size_t>(ans.result()));
        id.assign(ans.payload.begin() + 4, ans.payload.begin() + 4 + ans.result());
        ASSERT_EQ(c.exchange(69, 21, {}, &ans, 20000), pedclient::kAnswer);
        state = ans.result();
        ASSERT_TRUE(state >= 0 && state <= 2) << state;
        ASSERT_EQ(c.exchange(69, 16, {1}, &ans, 20000), pedclient::kAnswer);
        info_result = ans.result();
        if (info_result > 0) {
            ASSERT_GE(ans.payload.size(), 4u + static_cast<size_t>(info_result));
            info.assign(ans.payload.begin() + 4, ans.payload.begin() + 4 + info_result);
        }
        c.exchange(69, 1, {}, &ans, 20000);
    }
    term.ctl("kinja mode daemon");
    d.start();
    ASSERT_EQ(d.call(0, 0), "reply: w:0");
    {
        kitool::Tool tool;
        ASSERT_TRUE(tool.connect_tcp());
        const kitool::Answer a = tool.request(kitool::frame(kitool::kStx, "D0", kitool::kEtx), 0, 20000);
        const std::string text = a.text();
        ASSERT_GE(text.size(), 14u) << text;
        EXPECT_EQ(text.substr(0, 10), "D000000000");
        Bytes items;
        ASSERT_TRUE(kitool::from_hex_text(text.substr(14), &items));
        std::vector<kitool::Tlv> tlvs;
        ASSERT_TRUE(kitool::tlv_read(items, &tlvs));
        ASSERT_EQ(tlvs.size(), 1u);
        EXPECT_EQ(tlvs[0].tag, 0xFF0001u);
        EXPECT_EQ(kitool::hex_text(tlvs[0].value), kitool::hex_text(id));
        // The tunnel is for mode 1 only: here the link ACK and no answer.
        const kitool::Answer t = tool.request(kitool::frame(kitool::kStx, "DF02", kitool::kEtx), 0, 1500);
        EXPECT_TRUE(t.link_ack);
        EXPECT_TRUE(t.frame.empty());
    }
    ASSERT_EQ(d.call(0, 1), "reply: w:0");

    // Mode 1 on the serial line: the tunnel's ids 2 and 16 answer what commands 2 and 16 give.
    kitool::Tool line;
    ASSERT_TRUE(line.open_pty("/dev/ttydev"));
    ASSERT_EQ(d.call(0, 2), "reply: w:0");
    {
        char len[16];
        snprintf(len, sizeof len, "%08X", static_cast<unsigned>(id.size()));
        EXPECT_EQ(line.request(kitool::frame(kitool::kStx, "DF02", kitool::kEtx), 0, 20000).text(),
                  "DF02" + std::string(len) + kitool::hex_text(id));
        snprintf(len, sizeof len, "%08X", static_cast<unsigned>(info_result));
        EXPECT_EQ(line.request(kitool::frame(kitool::kStx, "DF1001", kitool::kEtx), 0, 20000).text(),
                  "DF10" + std::string(len) + kitool::hex_text(info));
    }
    ASSERT_EQ(d.call(0, 1), "reply: w:0");

    // Mode 2 on the serial line: a clear 16-byte TMK into slot 3.
    ASSERT_EQ(d.call(0, 4), "reply: w:0");
    const Bytes key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    Bytes data = {0x01, 0x00, 0x03, 0x02, 0x00, 0x00, 0x00, 0x10};  // TLK 0 -> TMK 3, K = 16
    data.insert(data.end(), key.begin(), key.end());
    data.insert(data.end(), {0x00, 0x00, 0x00, 0x00});  // no check value
    kitool::Answer2 a = line.request2(kitool::frame2(0, 0x04, data), 0, 20000);
    EXPECT_EQ(a.link, kitool::kAck);
    EXPECT_EQ(a.status, 0);
    // The identity and the device-key state as the daemon gives them.
    a = line.request2(kitool::frame2(0, 0xFF, {}), 0, 20000);
    EXPECT_EQ(a.status, 0);
    ASSERT_EQ(a.data.size(), id.size() + 11);
    EXPECT_EQ(kitool::hex_text(Bytes(a.data.begin() + 7, a.data.end() - 4)), kitool::hex_text(id));
    a = line.request2(kitool::frame2(0, 0x12, {}), 0, 20000);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(kitool::hex_text(a.data), "0000000" + std::to_string(state));
    EXPECT_EQ(d.call(0, 1), "reply: w:0");

    // OpenSSL's check value: the first three bytes of zeros enciphered under the key.
    unsigned char zeros[8] = {}, enc[16];
    int n = 0, m = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, enc, &n, zeros, 8), 1);
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx, enc + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    pedclient::Client c;
    pedclient::Answer ans;
    ASSERT_EQ(c.connect(), 0);
    ASSERT_EQ(c.exchange(64, 0, {}, &ans, 20000), pedclient::kAnswer);
    std::vector<uint8_t> kcv_req = {2, 0, 0, 0, 3, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
    kcv_req.resize(kcv_req.size() + 8, 0);
    ASSERT_EQ(c.exchange(64, 18, kcv_req, &ans, 20000), pedclient::kAnswer);
    EXPECT_EQ(ans.result(), 0);
    ASSERT_GE(ans.payload.size(), 7u);
    EXPECT_EQ(kitool::hex_text(Bytes(ans.payload.begin() + 4, ans.payload.begin() + 7)), kitool::hex_text(Bytes(enc, enc + 3)));
    c.exchange(64, 1, {}, &ans, 20000);
    kill(tessard, SIGKILL);
    term.wait(tessard);
}

// Local key injection in mode 2 through the PIN daemon, the tool's side from lkitool's library:
// 0x10 gives an authentication block the tool's key opens, with the identity and the device
// keys; 0x14 gives the authentication block that the tool's key opens and 0x15 takes its token; 0x1B
// gives a new block, the MAC key that the tool's key opens and the device's point, and 0x1C takes
// the new token and the tool's point: the agreement holds, and 0x19 injects a key under it.
// A keypad terminal ("V592", "TESTSN01") with the test PKI and the LKI CA installed, the PIN
// daemon, keyinjd with libkinja in daemon mode, and the tool's key and certificate.
class KeyinjdLki : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the daemon's clients must run as uid 0";
        const std::string made = simtest::made_once(LKI_PKI_SCRIPT, pki);
        ASSERT_NE(made.find("rc=0"), std::string::npos) << made;
        simtest::PedOptions o;
        o.sn = "TESTSN01";
        o.deploy = pki + "/deploy_values";
        tessard = start_tessard(term, o);
        ASSERT_GT(tessard, 0) << "the PIN daemon did not come up";
        term.ctl("kinja mode daemon");
        d.start();
        tool = rkihost::load_key(pki + "/tool.key");
        ASSERT_NE(tool, nullptr);
        std::ifstream in(pki + "/tool.der", std::ios::binary);
        cert.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void TearDown() override {
        EVP_PKEY_free(tool);
        if (tessard > 0) {
            EXPECT_EQ(d.call(0, 1), "reply: w:0");
            kill(tessard, SIGKILL);
            term.wait(tessard);
        }
    }
    simtest::Terminal term;
    Keyinjd d{term, {"ro.fac.sn TESTSN01"}, false};
    const std::string pki = term.root() + "/lki_pki";
    pid_t tessard = -1;
    EVP_PKEY *tool = nullptr;
    Bytes cert;
};

TEST_F(KeyinjdLki, Mode2LocalAuthenticationAndAgreement) {
    kitool::Tool line;
    ASSERT_TRUE(line.open_pty("/dev/ttydev"));
    ASSERT_EQ(d.call(0, 4), "reply: w:0");
    const Bytes cert_msg = lkitool::cert_msg(cert);
    auto u32 = [](size_t v) { return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; };
    auto field = [&](const Bytes &b) {
        Bytes f = u32(b.size());
        f.insert(f.end(), b.begin(), b.end());
        return f;
    };
    // The u32-prefixed values of an answer.
    auto values = [](const Bytes &d) {
        std::vector<Bytes> v;
        for (size_t p = 0; p + 4 <= d.size();) {
            const size_t n = size_t(d[p]) << 24 | size_t(d[p + 1]) << 16 | size_t(d[p + 2]) << 8 | d[p + 3];
            if (p + 4 + n > d.size()) break;
            v.emplace_back(d.begin() + static_cast<long>(p + 4), d.begin() + static_cast<long>(p + 4 + n));
            p += 4 + n;
        }
        return v;
    };
    // 0x15 and 0x1C: the token as command 26 takes it, its length as a u32.
    auto token = [&](const Bytes &atd, const Bytes &tk) {
        const Bytes p = lkitool::token_payload(atd, tk);
        Bytes t = u32(p[0]);
        t.insert(t.end(), p.begin() + 1, p.end());
        return t;
    };
    Bytes auth_req = field(cert_msg);
    auth_req.insert(auth_req.end(), {0, 0, 0, 0});  // no CRL

    // 0x10: the block, the identity and the six device public keys (those the device lacks empty).
    kitool::Answer2 a = line.request2(kitool::frame2(0, 0x10, auth_req), 0, 120000);
    ASSERT_EQ(a.status, 0);
    std::vector<Bytes> v = values(a.data);
    ASSERT_EQ(v.size(), 8u);
    Bytes atd, tk;
    EXPECT_TRUE(lkitool::open_auth_block(tool, v[0], 16, &atd, &tk));
    EXPECT_FALSE(v[1].empty());

    a = line.request2(kitool::frame2(0, 0x14, auth_req), 0, 120000);
    ASSERT_EQ(a.status, 0);
    v = values(a.data);
    ASSERT_EQ(v.size(), 2u);
    ASSERT_TRUE(lkitool::open_auth_block(tool, v[0], 16, &atd, &tk));
    EXPECT_FALSE(v[1].empty());  // the identity
    a = line.request2(kitool::frame2(0, 0x15, token(atd, tk)), 0, 120000);
    EXPECT_EQ(a.status, 0);

    a = line.request2(kitool::frame2(0, 0x1B, auth_req), 0, 120000);
    ASSERT_EQ(a.status, 0);
    v = values(a.data);
    ASSERT_EQ(v.size(), 4u);
    ASSERT_TRUE(lkitool::open_auth_block(tool, v[0], 16, &atd, &tk));
    Bytes tmak;
    ASSERT_TRUE(lkitool::open_mac_key(tool, v[1], &tmak));
    EVP_PKEY *dev = rkihost::ecdh_device_point(v[2], tmak, tk);
    ASSERT_NE(dev, nullptr);
    EVP_PKEY *host = EVP_EC_gen("P-521");
    ASSERT_NE(host, nullptr);
    Bytes agree = token(atd, tk);
    const Bytes reply = field(rkihost::ecdh_reply(host, tmak, tk));
    agree.insert(agree.end(), reply.begin(), reply.end());
    a = line.request2(kitool::frame2(0, 0x1C, agree), 0, 120000);
    EXPECT_EQ(a.status, 0);
    // 0x19: an AES TMK for slot 1 in a format-12 message under the agreed key; the answer ends
    // with the first five bytes of the key's CMAC over zeros.
    Bytes kbpk = rkihost::ecdh_secret(host, dev);
    kbpk.resize(32);
    const std::string aes = "00112233445566778899AABBCCDDEEFF";
    Bytes list;
    ASSERT_TRUE(rkihost::key_item("K0:1:" + aes, 'D', kbpk, &list));
    a = line.request2(kitool::frame2(0, 0x19, rkihost::counted(12, 1, list)), 0, 120000);
    EXPECT_EQ(a.status, 0);
    Bytes aes_key, cmac(16);
    ASSERT_TRUE(kitool::from_hex_text(aes, &aes_key));
    size_t cmac_len = 0;
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX *mctx = EVP_MAC_CTX_new(mac);
    char cipher[] = "AES-128-CBC";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("cipher", cipher, 0), OSSL_PARAM_construct_end()};
    const uint8_t zeros[16] = {};
    ASSERT_EQ(EVP_MAC_init(mctx, aes_key.data(), aes_key.size(), params), 1);
    ASSERT_EQ(EVP_MAC_update(mctx, zeros, sizeof zeros), 1);
    ASSERT_EQ(EVP_MAC_final(mctx, cmac.data(), &cmac_len, cmac.size()), 1);
    EVP_MAC_CTX_free(mctx);
    EVP_MAC_free(mac);
    EXPECT_EQ(kitool::hex_text(a.data), "23040000000001" "251000" "450D00" "2801" "440000" "110500" +
                                            kitool::hex_text(Bytes(cmac.begin(), cmac.begin() + 5)));
    // A point that does not carry its MAC is refused.
    Bytes bad = token(atd, tk);
    Bytes wrong = rkihost::ecdh_reply(host, Bytes(tmak.size(), 0x11), tk);
    const Bytes wf = field(wrong);
    bad.insert(bad.end(), wf.begin(), wf.end());
    a = line.request2(kitool::frame2(0, 0x1C, bad), 0, 120000);
    EXPECT_NE(a.status, 0);
    EVP_PKEY_free(host);
    EVP_PKEY_free(dev);
}

// The local certificate flow of the classic commands through the PIN daemon: the tool
// authenticates (0xE1, its block opened with its key; 0xE0 with the token), 0xE2 makes a pair,
// 0xE3 answers -393 until the pair exists and then returns its request (RSA-2048, its
// self-signature verified by OpenSSL), the LKI CA issues the certificate, 0xE4 writes it, and the
// certificate 0xE3 then returns verifies against the test PKI's LKI CA.
TEST_F(KeyinjdLki, LocalCertificateVerifiesAgainstTheCa) {
    term.ctl("prop set persist.sys.ki.type usocksrv");
    ASSERT_EQ(d.call(0, 0), "reply: w:0");
    kitool::Tool link;
    ASSERT_TRUE(link.connect_tcp());

    // Authentication.
    const kitool::Chunked e1 = link.request_chunked("E1", kitool::tlv(0xFF0101, lkitool::cert_msg(cert)), 120000);
    ASSERT_TRUE(e1.ok);
    ASSERT_EQ(e1.status, 0);
    std::vector<kitool::Tlv> items;
    ASSERT_TRUE(kitool::tlv_read(e1.data, &items));
    ASSERT_EQ(items.size(), 2u);
    Bytes atd, tk;
    ASSERT_TRUE(lkitool::open_auth_block(tool, items[1].value, 24, &atd, &tk));
    const Bytes token_payload = lkitool::token_payload(atd, tk);
    const Bytes token = kitool::tlv(0xFF0103, Bytes(token_payload.begin() + 1, token_payload.end()));
    char n[8];
    snprintf(n, sizeof n, "%04X", static_cast<unsigned>(token.size()));
    EXPECT_EQ(link.request(kitool::frame(kitool::kStx, "E0" + std::string(n) + kitool::hex_text(token), kitool::kEtx), 0,
                           120000)
                  .text(),
              "E000000000");

    // The pair and its request.
    Bytes list = kitool::tlv(0xFF0005, {1});
    for (const Bytes &item : {kitool::tlv(0xFF0006, {1}), kitool::tlv(0xFF0007, {1})}) list.insert(list.end(), item.begin(), item.end());
    snprintf(n, sizeof n, "%04X", static_cast<unsigned>(list.size()));
    const std::string e3 = "E3" + std::string(n) + kitool::hex_text(list);
    EXPECT_EQ(link.request(kitool::frame(kitool::kStx, "E2" + std::string(n) + kitool::hex_text(list), kitool::kEtx), 0, 20000).text(),
              "E200000000");
    // The record of 0xE3's only pair, once the pair exists.
    auto record = [&] {
        kitool::Chunked c;
        EXPECT_TRUE(wait_until([&] {
            c = link.read_chunked(link.request(kitool::frame(kitool::kStx, e3, kitool::kEtx), 0, 20000), 20000);
            if (c.ok && c.status == -393) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return c.ok && c.status != -393;
        }, 120000));
        EXPECT_EQ(c.status, 0);
        std::vector<kitool::Tlv> v;
        EXPECT_TRUE(kitool::tlv_read(c.data, &v));
        return v.size() == 4 && v[3].tag == 0xFF0008 ? v[3].value : Bytes{};
    };
    // A public record: its format item (3: a request, 2: a certificate) and the DER under 52.
    auto der_of = [](const Bytes &rec, uint8_t *fmt) {
        Bytes der, f;
        if (!rkihost::tlv_find(rec, 52, &der)) rkihost::tlv_find(rec, 42, &der);
        *fmt = rkihost::tlv_find(rec, 27, &f) && f.size() == 1 ? f[0] : 0;  // the public-key format item
        return der;
    };
    uint8_t fmt = 0;
    const Bytes req = der_of(record(), &fmt);
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(fmt, 3);
    const unsigned char *rp = req.data();
    X509_REQ *r = d2i_X509_REQ(nullptr, &rp, static_cast<long>(req.size()));
    ASSERT_NE(r, nullptr);
    EVP_PKEY *pub = X509_REQ_get0_pubkey(r);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(pub), 2048);
    EXPECT_EQ(X509_REQ_verify(r, pub), 1);
    X509_REQ_free(r);

    // The LKI CA's certificate for it, written by 0xE4.
    const Bytes d2d = rkihost::issue(req, pki + "/lkica.der", pki + "/lkica.key", "/C=CN/O=ZUN/CN=ZUN|D|V|V592|TESTSN01|1", -1,
                                     365, 1001);
    ASSERT_FALSE(d2d.empty());
    Bytes e4 = kitool::tlv(0xFF0005, {1});
    for (const Bytes &item : {kitool::tlv(0xFF0006, {1}), kitool::tlv(0xFF0007, {1}), kitool::tlv(0xFF0108, lkitool::d2d_msg(d2d))})
        e4.insert(e4.end(), item.begin(), item.end());
    const auto texts = kitool::chunk_texts("E4", e4);
    for (size_t i = 0; i + 1 < texts.size(); ++i) {
        ASSERT_TRUE(link.send(kitool::frame(kitool::kStx, texts[i], kitool::kEtx)));
        ASSERT_EQ(link.read(1, 20000), Bytes{kitool::kAck});
    }
    EXPECT_EQ(link.request(kitool::frame(kitool::kStx, texts.back(), kitool::kEtx), 0, 120000).text(), "E400000000");

    const Bytes got = der_of(record(), &fmt);
    EXPECT_EQ(fmt, 2);
    ASSERT_EQ(kitool::hex_text(got), kitool::hex_text(d2d));
    std::ifstream ca_in(pki + "/lkica.der", std::ios::binary);
    const Bytes ca_der((std::istreambuf_iterator<char>(ca_in)), std::istreambuf_iterator<char>());
    const unsigned char *p = ca_der.data();
    X509 *ca = d2i_X509(nullptr, &p, static_cast<long>(ca_der.size()));
    ASSERT_NE(ca, nullptr);
    p = got.data();
    X509 *c = d2i_X509(nullptr, &p, static_cast<long>(got.size()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(X509_verify(c, X509_get0_pubkey(ca)), 1);
    X509_free(c);
    X509_free(ca);
}

}  // namespace
