// The main loop's state machine, one loop step at a time, on a configured terminal whose switch
// answers from the test (the host layer's answer seam) over a connection the simulated network
// maps to a local listener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/vqdes.h"
#include "host/iso8583.h"
#include "mapp/startup.h"
#include "mcore/appstate.h"
#include "mcore/language.h"
#include "mhost/agent.h"
#include "mhost/comms.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqwifi.h"
#include "mstandin/ecr.h"
#include "mstandin/network.h"
#include "mui/idle.h"
#include "mui/events.h"
#include "sim/exitcodes.h"
#include "simtest/terminal.h"
#include "syscore/properties.h"
#include "uitest/boxes.h"

namespace {

// Times the menus were built (Menu_Init) since the last uitest::reset_boxes.
int menu_inits() {
    std::lock_guard<std::mutex> l(uitest::trace_mutex());
    int n = 0;
    for (const auto &t : uitest::trace()) n += t == "Menu_Init 0";
    return n;
}

// One answer of the switch per request: 'F' none (the exchange fails), 'S' new keys, '1' and
// '3' the refusals "01" and "03"; 'D' (kept for every later request) a whole configuration
// download, each step answered by its processing code.
std::deque<char> g_answers;
int g_requests = 0;

int answer(const char *proc, const char *, IsoMessage *m) {
    ++g_requests;
    if (g_answers.empty()) return -1;
    char a = g_answers.front();
    if (a != 'D') g_answers.pop_front();
    if (a == 'F') return -1;
    CreateMessage("0710", m);
    auto set = [m](int n, const std::string &v) { SetField(m, n, v.data(), static_cast<int>(v.size())); };
    if (a == 'D') {
        const std::string p = proc ? proc : "";
        set(39, "00");
        if (p == "280000")
            set(48, "111&Rice&1&1#");  // one item of the goods list
        else
            set(60, std::string(p == "100012" ? 44 : p == "100006" ? 180 : 448, '\0'));  // one buy type; blank records
        m->macVerified = 1;
        return 0;
    }
    if (a == 'S') {
        set(39, "00");
        set(60, std::string(48, 'A'));
        set(61, std::string(46, '0') + "1f");
    } else {
        set(39, a == '1' ? "01" : "03");
    }
    m->macVerified = 1;
    return 0;
}

class Loop : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        property_client_dtor();
        ASSERT_EQ(property_init(), 0);
        term.ctl("time rate 1000");
        work_ = term.root() + "/app";
        std::filesystem::create_directories(work_);
        for (auto &e : std::filesystem::directory_iterator(POSDAT_FIXTURES))
            std::filesystem::copy_file(e.path(), work_ + "/" + e.path().filename().string());
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(work_);
        ASSERT_EQ(TermConfig_Load(), 1);
        _TerminalLanguage = 1;  // the boxes in English
        listen_();
        term.ctl("net map 192.168.1.10:8000 127.0.0.1:" + std::to_string(port_));
        Agent_TestAnswer = answer;
        g_answers.clear();
        g_requests = 0;
        standin_network::reset();
        uitest::reset_boxes();
        tryCount = 0;
        wifiState = 0;
        g_ucSimExist = 1;
        COMMS_Reset();
    }
    void TearDown() override {
        COMMS_Disconnect();  // the next test's switch is another listener
        Agent_TestAnswer = nullptr;
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (acceptor_.joinable()) acceptor_.join();
        for (int fd : accepted_) close(fd);
        std::filesystem::current_path(old_cwd_);
        property_client_dtor();
    }
    // A loopback listener that accepts every connection and keeps it open.
    void listen_() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        ASSERT_EQ(listen(listener_, 8), 0);
        acceptor_ = std::thread([this] {
            while (!stop_) {
                int fd = accept(listener_, nullptr, nullptr);
                if (fd < 0) break;
                accepted_.push_back(fd);
                ++accepts_;
            }
        });
    }
    std::string last_box_line() {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        return uitest::boxes().empty() ? "" : uitest::boxes().back().line2;
    }
    std::string boxes_text() {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        std::string o;
        for (auto &b : uitest::boxes()) o += "[" + b.title + "|" + b.line1 + "|" + b.line2 + "]";
        return o;
    }
    bool box_shown(const std::string &line) {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        for (auto &b : uitest::boxes())
            if (b.line2 == line) return true;
        return false;
    }

    simtest::Terminal term;
    std::string work_;
    std::filesystem::path old_cwd_;
    int listener_ = -1, port_ = 0;
    std::thread acceptor_;
    std::vector<int> accepted_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepts_{0};
};

// Key renewals against the switch's answers: refusals block at once, two failures in a row
// block, and a success in between starts the count again.
TEST_F(Loop, RenewalAnswersDriveTheTerminalState) {
    struct Row {
        const char *name;
        uint8_t type;      // connection type
        uint8_t sim;       // a SIM card is present
        int keyState;      // before the first step (PosState 2)
        const char *steps; // one answer per loop step; 'k' before a step: KeyState := 2
        int pos, key, tries;
        const char *box;   // a box that must be shown ("" none of the three)
    } rows[] = {
        {"one failure: tried again", 1, 1, 2, "F", 2, 2, 1, ""},
        {"two failures in a row", 1, 1, 2, "FF", 4, 2, 0, "Configuration Error"},
        {"failure, success, renewal asked, failure", 1, 1, 2, "FSkF", 2, 2, 1, ""},
        {"invalid terminal", 1, 1, 2, "1", 4, 2, 0, "Invalid Terminal"},
        {"unauthorized", 1, 1, 2, "3", 4, 2, 0, "Unauthorized"},
        {"keys absent, success", 1, 1, 0, "S", 2, 1, 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        _TermConfig->connectionType = r.type;
        g_ucSimExist = r.sim;
        PosState = 2;
        KeyState = r.keyState;
        tryCount = 0;
        uitest::reset_boxes();
        for (const char *s = r.steps; *s; ++s) {
            if (*s == 'k') {
                KeyState = 2;
                continue;
            }
            g_answers = {*s};
            IsInIdle = 1;
            ProcessBIdle();
        }
        EXPECT_EQ(PosState, r.pos);
        EXPECT_EQ(KeyState, r.key);
        EXPECT_EQ(tryCount, r.tries);
        for (const char *b : {"Configuration Error", "Invalid Terminal", "Unauthorized"})
            EXPECT_EQ(box_shown(b), std::string(r.box) == b) << b << " among " << boxes_text();
        EXPECT_EQ(menu_inits(), 0) << "a renewal does not rebuild the menus";
    }
}

// A blocked terminal does no work in the loop; a terminal that is ready does none either.
TEST_F(Loop, BlockedOrReadyTerminalSendsNothing) {
    for (int pos : {4, 2}) {
        PosState = pos;
        KeyState = pos == 4 ? 2 : 1;
        IsInIdle = 1;
        ProcessBIdle();
        EXPECT_EQ(g_requests, 0) << pos;
        EXPECT_EQ(PosState, pos);
    }
    EXPECT_EQ(IsInIdle, 1) << "ready: stays idle";
}

// A refresh due by the management data turns a ready terminal into a download; with renewal
// asked for as well, the renewal comes first.
TEST_F(Loop, RefreshDueDownloadsAndRenewalGoesFirst) {
    PosState = 2;
    KeyState = 1;
    sTmsData.configRefresh = 2;
    IsInIdle = 1;
    ProcessBIdle();
    EXPECT_EQ(menu_inits(), 1) << "a download ran";
    EXPECT_EQ(tryCount, 1);
    EXPECT_EQ(PosState, 3);
    sTmsData.configRefresh = 0;

    const int inits = menu_inits();
    PosState = 1;
    KeyState = 2;
    g_answers = {'S'};
    IsInIdle = 1;
    ProcessBIdle();
    EXPECT_EQ(menu_inits(), inits) << "the renewal ran, not the download";
    EXPECT_EQ(KeyState, 1);
}

// Configuration downloads of a terminal without keys (the authorisation comes first) against the
// switch's answers: a refusal blocks at once with its box,
// two runs without an answer block with "Configuration Error" and start the count again. (A
// download's success reboots: the terminal script test shows it.)
TEST_F(Loop, DownloadAnswersDriveTheTerminalState) {
    struct Row {
        const char *name;
        const char *steps;  // one answer per loop step
        int pos, tries;
        const char *box;
    } rows[] = {
        {"no answer: tried again", "F", 1, 1, ""},
        {"no answer twice", "FF", 4, 0, "Configuration Error"},
        {"invalid terminal", "1", 4, 0, "Invalid Terminal"},
        {"unauthorized", "3", 4, 0, "Unauthorized"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        _TermConfig->connectionType = 1;
        PosState = 1;
        KeyState = 0;
        tryCount = 0;
        uitest::reset_boxes();
        const int inits = menu_inits();
        int steps = 0;
        for (const char *s = r.steps; *s; ++s, ++steps) {
            g_answers = {*s};
            IsInIdle = 1;
            ProcessBIdle();
        }
        EXPECT_EQ(PosState, r.pos);
        EXPECT_EQ(KeyState, 0);
        EXPECT_EQ(tryCount, r.tries);
        EXPECT_EQ(menu_inits() - inits, steps) << "each download rebuilds the menus";
        for (const char *b : {"Configuration Error", "Invalid Terminal", "Unauthorized"})
            EXPECT_EQ(box_shown(b), std::string(r.box) == b) << b << " among " << boxes_text();
    }
}

// A download that finds no answer is tried again on the next step; a success there restarts the
// terminal (the process ends with the reboot's status after "Rebooting": beep, radio off, reboot).
TEST_F(Loop, DownloadNoAnswerThenSuccessReboots) {
    _TermConfig->connectionType = 1;
    PosState = 1;
    KeyState = 1;
    tryCount = 0;
    term.ctl("calllog clear");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child runs the two steps; a return from the second means no restart.
        g_answers = {'F'};
        IsInIdle = 1;
        ProcessBIdle();
        if (PosState != 1 || tryCount != 1 || IsInIdle != 1) _exit(3);
        g_answers = {'D'};
        IsInIdle = 1;
        ProcessBIdle();
        _exit(4);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 3000 && done == 0; ++i) {
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0) usleep(10000);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the steps did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), SIM_EXIT_REBOOT) << "3: the failure was not retried; 4: no restart";
    const auto calls = term.call_sequence("");
    auto at = [&](const std::string &c) {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].rfind(c, 0) == 0) return static_cast<long>(i);
        return -1L;
    };
    const long beep = at("OsBeep(1, 50)"), radio = at("OsWlSwitchPower(0)"), reboot = at("OsReboot() = 0");
    EXPECT_GE(beep, 0);
    EXPECT_GT(radio, beep);
    EXPECT_GT(reboot, radio);
    EXPECT_GE(accepts_.load(), 2) << "one connection per download";
}

// Wi-Fi terminals (type 6, and 7 with its cellular fallback) try their first connection once
// per run, in the first loop step, even when it fails.
TEST_F(Loop, FirstWifiConnectionOncePerRun) {
    // The radio calls of the connection attempt (open, scan, ...), from the call log.
    auto radio_calls = [&] {
        int n = 0;
        for (const auto &c : term.call_sequence("")) n += c.rfind("OsWifi", 0) == 0;
        return n;
    };
    for (uint8_t type : {6, 7}) {
        SCOPED_TRACE(static_cast<int>(type));
        _TermConfig->connectionType = type;
        PosState = 2;
        KeyState = 1;
        wifiState = 0;  // a new run
        const int before = radio_calls();
        IsInIdle = 1;
        ProcessBIdle();
        const int first = radio_calls();
        EXPECT_GT(first, before) << "the first step tries the last network";
        EXPECT_EQ(wifiState, 1);
        for (int i = 0; i < 2; ++i) {
            IsInIdle = 1;
            ProcessBIdle();
        }
        EXPECT_EQ(radio_calls(), first) << "later steps do not try again";
    }
}

// Wi-Fi terminals (types 6 and 7) start the network again before each download when a network
// is saved (the address mode it sets, isDHCP, shows it); without one they do not.
TEST_F(Loop, WifiTerminalsStartTheNetworkBeforeEachDownload) {
    static WifiNetworkRecord saved[WIFI_SAVED_MAX];
    struct Row {
        uint8_t type;
        bool network;              // a saved network
        std::vector<int> modes;    // isDHCP after each download step (until blocked)
        int pos;                   // PosState at the end
    } rows[] = {
        {6, true, {6, 6}, 4},
        {7, true, {7, 7}, 4},
        {6, false, {0}, 4},  // no network: the first failure blocks
        {7, false, {0, 0}, 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + (r.network ? " with a network" : " without"));
        memset(saved, 0, sizeof saved);
        if (r.network) {
            saved[0].count[0] = 1;
            snprintf(saved[0].essid, sizeof saved[0].essid, "%s", "Shop");
        }
        stWifiNetworks = saved;
        _TermConfig->connectionType = r.type;
        PosState = 1;
        KeyState = 1;
        tryCount = 0;
        wifiState = 1;  // the run's first connection is behind it
        std::vector<int> modes;
        for (int step = 0; step < 2 && PosState != 4; ++step) {
            isDHCP = 0;
            g_answers = {'F'};
            IsInIdle = 1;
            ProcessBIdle();
            modes.push_back(isDHCP);
        }
        EXPECT_EQ(modes, r.modes);
        EXPECT_EQ(PosState, r.pos);
    }
    stWifiNetworks = nullptr;
}

// A cellular terminal without a SIM card cannot work at all: its first failure blocks it. (Last
// in this file: the cellular connect attempt leaves the process's link on the cellular route.)
TEST_F(Loop, CellularWithoutSimBlocksAtTheFirstFailure) {
    _TermConfig->connectionType = 5;
    g_ucSimExist = 0;
    PosState = 2;
    KeyState = 0;
    g_answers = {'F'};
    IsInIdle = 1;
    ProcessBIdle();
    EXPECT_EQ(PosState, 4);
    EXPECT_EQ(tryCount, 0);
    EXPECT_TRUE(box_shown("Configuration Error")) << boxes_text();
}

}  // namespace
