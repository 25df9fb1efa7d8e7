// The remote software update up to the load: the window, the cashier's question, the link of the
// load and its fall-back medium, and a failed load; the library is the double of mstandin/tms.h
// (a successful load restarts the terminal: download_test runs it through the driver).
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "devfixture.h"
#include "core/filemng.h"
#include "mhost/agent.h"
#include "mhost/tmsupdate.h"
#include "core/supervisor.h"
#include "mdevice/vqkeys.h"
#include "mstandin/tms.h"
#include "simtest/until.h"

namespace {

constexpr int kEnter = 28, kCancel = 223, kOne = 2;

unsigned char *cfg() { return reinterpret_cast<unsigned char *>(_TermConfig); }

class TmsDownload : public devtest::DeviceTerminal {
  protected:
    std::filesystem::path old_cwd = std::filesystem::current_path();
    void SetUp() override {
        DeviceTerminal::SetUp();
        std::filesystem::create_directories(term.root() + "/work");
        std::filesystem::current_path(term.root() + "/work");
        open_keys();
        fresh();
    }
    // The records of a scheduled update inside its window, nothing saved yet.
    void fresh() {
        std::filesystem::remove("F15.DAT");
        uitest::reset_boxes();
        standin_tms::reset();
        clear_calls();
        // The radio finds a network (none is saved): a reconnect scans once and joins nothing.
        term.ctl("osscript text OsWifiScan Shop/01/-40/2/4");
        term.ctl("time set 2025-03-12T10:00:00");
        memset(&_PosAuth, 0, sizeof _PosAuth);
        _PosAuth.bytes[273] = 3;
        memset(&sTmsData, 0, sizeof sTmsData);
        memcpy(sTmsData.updateKind, "11", 2);
        memcpy(sTmsData.windowStart, "25031209300000", 14);
        memcpy(sTmsData.windowEnd, "25031212000000", 14);
        memcpy(sTmsData.nextDate, "250312", 6);
        memcpy(sTmsData.nextTime, "0930", 4);
        sTmsData.updateState = 1;
        memcpy(_TermConfig->terminalId, "1234", 4);
        memset(&_TmsLocalConfig, 0, sizeof _TmsLocalConfig);
        auto *f16 = reinterpret_cast<char *>(&_TmsLocalConfig);
        memcpy(f16 + 21, "0215550000", 10);
        memcpy(f16 + 37, "10.0.0.37", 9);
        memcpy(f16 + 53, "37", 2);
        memcpy(f16 + 60, "10.0.0.60", 9);
        memcpy(f16 + 76, "60", 2);
        memcpy(f16 + 196, "10.0.0.196", 10);
        memcpy(f16 + 212, "196", 3);
        cfg()[584] = 1;
        cfg()[71] = 1;
        g_ucTmsConnectionType = 255;
    }
    void TearDown() override {
        fnTMS_FreeConnPara();
        std::filesystem::current_path(old_cwd);
        DeviceTerminal::TearDown();
    }

    size_t pages() {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        size_t n = 0;
        for (auto &t : uitest::trace())
            if (t.rfind("MSG_DisplayMessage ", 0) == 0) ++n;
        return n;
    }
    std::vector<std::string> page_titles() {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        std::vector<std::string> out;
        for (auto &t : uitest::trace())
            if (t.rfind("MSG_DisplayMessage 9 ", 0) == 0) out.push_back(t.substr(21));
        return out;
    }
    // A key pressed and released; the page's own thread reads it. The PIN thread and run() both
    // press keys: a press is whole before the other's begins, since the UI library reads a key
    // released while Enter is held as Enter-shifted (its code plus 28), which no form takes.
    void key(int code) {
        std::lock_guard<std::mutex> l(keys_mutex_);
        term.ctl("key down " + std::to_string(code));
        term.ctl("key up " + std::to_string(code));
    }
    std::mutex keys_mutex_;
    // Answers the supervisor PIN form once it opens: the PIN of the day and Enter, or Cancel.
    std::thread answer_pin(bool right) {
        auto forms = [] {
            std::lock_guard<std::mutex> l(uitest::trace_mutex());
            size_t n = 0;
            for (auto &t : uitest::trace()) n += t.rfind("frm_getTxt_new 1 TMS Update", 0) == 0;
            return n;
        };
        // The next form, not one an earlier call showed: keys typed before it opens are flushed.
        const size_t before = forms();
        return std::thread([this, right, forms, before] {
            // Up to a minute: under emulation on a loaded machine the form came later than ten
            // seconds once, and keys typed before it were flushed (a frozen clock never ends it).
            // The form empties the key queue before its trace line and not again: the keys typed
            // once the line is there stay queued for its loop.
            simtest::until([&] { return forms() > before; }, std::chrono::minutes(1));
            std::vector<int> keys{27};
            if (right) {
                char pin[8] = {};
                Get_Supervisor_Pin(pin);
                keys.assign(pin, pin + strlen(pin));
                keys.push_back(13);
                explicit_bzero(pin, sizeof pin);
            }
            for (int k : keys)
                key(vqKeypad_mapToPosKey(static_cast<uint8_t>(k)));
        });
    }
    // Runs the call on a second thread and answers each page it shows with the next key (the
    // clock is frozen: a page never times out); the call's result.
    int run(std::function<int()> call, std::vector<int> keys) {
        auto result = std::async(std::launch::async, call);
        auto returned = [&] { return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; };
        for (size_t i = 0; i < keys.size(); ++i) {
            // The page's trace line (a minute at most): the page emptied the key queue before it
            // and not again, so the key pressed now stays queued for the page's wait.
            simtest::until([&] { return pages() >= i + 1 || returned(); }, std::chrono::minutes(1),
                           std::chrono::milliseconds(2));
            if (returned() || pages() < i + 1) break;
            key(keys[i]);
        }
        // A page left waiting would hang the test: bounded, then answered.
        for (int w = 0; w < 100 && result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++w)
            key(kEnter);
        EXPECT_EQ(pages(), keys.size()) << "pages shown";
        return result.get();
    }
    std::vector<std::string> loads() {
        std::vector<std::string> out;
        for (auto &c : standin_tms::calls)
            if (c.rfind("KestrumRemoteLoadApp(", 0) == 0) out.push_back(c);
        return out;
    }
    TmsUpdateState saved() {
        TmsUpdateState s{};
        EXPECT_EQ(fileMng_ReadTmsData(&s), 1);
        return s;
    }
};

TEST_F(TmsDownload, OutsideTheWindowNothingIsAskedOrLoaded) {
    struct Row {
        const char *why;
        uint8_t state;
        const char *now;
    } rows[] = {
        {"no schedule", 0, "2025-03-12T10:00:00"},
        {"already done", 2, "2025-03-12T10:00:00"},
        {"before the next try", 1, "2025-03-12T09:29:00"},
        {"after the window", 1, "2025-03-12T12:00:01"},
    };
    for (const Row &r : rows) {
        term.ctl(std::string("time set ") + r.now);
        sTmsData.updateState = r.state;
        EXPECT_EQ(run([] { return fnTMS_Download(0); }, {}), 0) << r.why;
        EXPECT_EQ(sTmsData.attempts, 0) << r.why;
        EXPECT_FALSE(std::filesystem::exists("F15.DAT")) << r.why;
        EXPECT_TRUE(standin_tms::calls.empty()) << r.why;
    }
}

TEST_F(TmsDownload, TheCashiersAnswerDecides) {
    // Cancel: the next try moves (two tries left of 120 minutes: in an hour), nothing loaded.
    EXPECT_EQ(run([] { return fnTMS_Download(0); }, {kCancel, kEnter}), 0);
    EXPECT_EQ(page_titles(), (std::vector<std::string>{"Updating", "Updating"}));
    TmsUpdateState s = saved();
    EXPECT_EQ(s.attempts, 1);
    EXPECT_EQ(std::string(s.nextDate, 6) + std::string(s.nextTime, 4), "2503121100");
    EXPECT_EQ(s.updateState, 1);
    EXPECT_TRUE(loads().empty());

    // Cancel on the last allowed try: no next try is written (the end page instead).
    uitest::reset_boxes();
    sTmsData.attempts = 2;
    memcpy(sTmsData.nextTime, "0930", 4);
    EXPECT_EQ(run([] { return fnTMS_Download(0); }, {kCancel, kEnter}), 0);
    s = saved();
    EXPECT_EQ(s.attempts, 3);
    EXPECT_EQ(std::string(s.nextTime, 4), "0930");

    // Key 1: no more tries at all.
    uitest::reset_boxes();
    sTmsData.attempts = 0;
    EXPECT_EQ(run([] { return fnTMS_Download(0); }, {kOne, kEnter}), 0);
    EXPECT_EQ(saved().attempts, 4);
    EXPECT_TRUE(loads().empty());

    // Enter on a configuration-only update: marked done, the result report due, no load.
    uitest::reset_boxes();
    sTmsData.attempts = 0;
    sTmsData.confirmPending = 1;
    sTmsData.byte52 = 2;
    sTmsData.byte53 = 1;
    memcpy(sTmsData.updateKind, "12", 2);
    EXPECT_EQ(run([] { return fnTMS_Download(0); }, {kEnter}), 0);
    s = saved();
    EXPECT_EQ(s.updateState, 2);
    EXPECT_EQ(s.resultPending, 1);
    EXPECT_EQ(s.confirmPending + s.byte52 + s.byte53, 0);
    EXPECT_EQ(s.attempts, 1);
    EXPECT_TRUE(loads().empty());
}

TEST_F(TmsDownload, AFailedLoadTriesTheOtherMediumAndSetsTheNextTry) {
    struct Row {
        uint8_t type, first;  // bytes 584 and 383
        std::vector<int> results;
        int want;
        std::vector<std::string> blocks;  // link type and server of each load
        uint8_t link_after;
    } rows[] = {
        {1, 0, {-1004}, -1004, {"type=2 host=10.0.0.60"}, 1},
        {3, 0, {-1004, -946}, -946, {"type=2 host=10.0.0.60", "type=5 host=10.0.0.37"}, 2},
        {7, 6, {1500, 1084}, 1084, {"type=6 host=10.0.0.196", "type=3 host="}, 5},
        {2, 0, {0}, -3, {"type=5 host=10.0.0.37"}, 2},  // loaded, but the task number is negative
        {4, 0, {-1}, -1, {"type=0"}, 255},      // an unknown type keeps the last link type
    };
    for (const Row &r : rows) {
        fresh();
        cfg()[584] = r.type;
        cfg()[383] = r.first;
        for (int v : r.results) standin_tms::answers["KestrumRemoteLoadApp"].push_back(v);
        standin_tms::answers["GetLoadedTaskNum"].push_back(-3);
        // The error page, then the next-try notice.
        EXPECT_EQ(run([] { return fnTMS_Download(0); }, {kEnter, kEnter, kEnter}), r.want) << int(r.type);
        auto l = loads();
        ASSERT_EQ(l.size(), r.blocks.size()) << int(r.type);
        for (size_t i = 0; i < l.size(); ++i) {
            const std::string &b = r.blocks[i];
            const size_t sp = b.find(' ');
            EXPECT_NE(l[i].find("(" + b.substr(0, sp) + " tid=00001234"), std::string::npos) << l[i];
            if (sp != std::string::npos) {
                EXPECT_NE(l[i].find(b.substr(sp + 1) + " "), std::string::npos) << l[i];
            }
        }
        EXPECT_EQ(page_titles(), (std::vector<std::string>{"Updating", "Error", "Updating"})) << int(r.type);
        // A Wi-Fi load reconnects the last access point first.
        size_t wifi_loads = 0, reconnects = 0;
        for (auto &b : r.blocks) wifi_loads += b.rfind("type=6", 0) == 0;
        reconnects = calls("OsWifiScan").size();  // each reconnect scans for a saved network once
        EXPECT_EQ(reconnects, wifi_loads) << int(r.type);
        TmsUpdateState s = saved();
        EXPECT_EQ(s.updateState, 1);  // tried again at the next try
        EXPECT_EQ(s.attempts, 1);
        EXPECT_EQ(std::string(s.nextDate, 6) + std::string(s.nextTime, 4), "2503121100");
        EXPECT_EQ(g_ucTmsConnectionType, r.link_after);
        EXPECT_TRUE(term.call_sequence("OsReboot").empty());
    }
}

TEST_F(TmsDownload, TheMenuAsksForTheSupervisorPinAndSkipsTheWindow) {
    sTmsData.updateState = 0;  // a manual update needs no schedule
    const int idle_before = uitest::idle_shown();
    std::thread pin = answer_pin(false);
    EXPECT_EQ(run([] { return fnTmsUpdate(0); }, {}), 0);
    pin.join();
    EXPECT_TRUE(loads().empty());
    EXPECT_EQ(uitest::idle_shown(), idle_before + 2);  // the cancelled form's and the update's

    standin_tms::answers["KestrumRemoteLoadApp"] = {-1014};
    pin = answer_pin(true);
    EXPECT_EQ(run([] { return fnTmsUpdate(0); }, {kEnter}), -1014);  // the error page only
    pin.join();
    EXPECT_EQ(loads().size(), 1u);
    EXPECT_EQ(page_titles(), (std::vector<std::string>{"Error"}));
    EXPECT_FALSE(std::filesystem::exists("F15.DAT"));  // no try counted, no next try
}

}  // namespace
