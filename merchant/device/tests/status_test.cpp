// The status bar's icons per model and link, the battery codes, and the date line.
#include <string.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devfixture.h"
#include "ftk/ftk.h"
#include "korva.h"
#include "mcore/appstate.h"
#include "mstandin/network.h"
#include "mui/idle.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqstatus.h"
#include "simtest/models.h"

namespace {

class StatusBar : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        standin_network::reset();
        lastConnIcon = 0;
        icon_Up_Down_Mode = 0;
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(term.root());
    }
    void TearDown() override {
        ftk_drawlog_close();
        std::filesystem::current_path(old_);
        if (sg_font) QelDestroyFont(sg_font);
        sg_font = nullptr;
        DeviceTerminal::TearDown();
    }
    void start(const char *model) {
        ASSERT_TRUE(simtest::apply_model(term, model));
        ftktest::install_fonts(term);
        log_close_all();
        ASSERT_EQ(VqDisplayInit(), 0);
        keys_open_ = true;
        VqClrStatusIcons();
        QelWaitIdle(0);
    }
    void link(uint8_t type, uint8_t dualMedium = 0) {
        auto *c = reinterpret_cast<uint8_t *>(_TermConfig);
        c[584] = type;
        c[406] = dualMedium;
    }
    static std::string slot0() { return StatusbarSlotFile(0); }
    // The simulated radio is with the network "net", whose signal is now this strong.
    void wifi_connected(int rssi) {
        term.ctl("wifi ap net/00:00:00:00:00:01/-50/2/4");
        term.ctl("wifi call associated x6e6574");  // "net"
        term.ctl("wifi rssi 00:00:00:00:00:01 " + std::to_string(rssi));
    }
    std::filesystem::path old_;
};

#define ICON(name) std::string(ICON_DIR name)

TEST_F(StatusBar, IconsOfAKeypadTerminal) {
    start("v480");
    link(2);
    icon_Phone_Mode = 0;
    VqScrSetIcon(1, icon_Phone_Mode);
    EXPECT_EQ(slot0(), ICON("modem-none.png"));
    VqScrSetIcon(1, 2);
    EXPECT_EQ(slot0(), ICON("modem-blue.png"));
    VqScrSetIcon(1, 9);  // clamped
    EXPECT_EQ(slot0(), ICON("modem-blue.png"));
    // Page hints on keypad terminals.
    VqScrSetIcon(7, 1);
    VqScrSetIcon(8, 0);
    EXPECT_EQ(std::string(StatusbarSlotFile(7)), ICON("last-blue.png"));
    EXPECT_EQ(std::string(StatusbarSlotFile(6)), ICON("next.png"));
    // V480 shows no battery icon.
    term.ctl("battery 3");
    VqScrSetIcon(6, 5);
    EXPECT_EQ(std::string(StatusbarSlotFile(1)), "");
    VqScrSetIcon(10, 1);  // no such kind
}

TEST_F(StatusBar, IconsOfTheSmallTouchTerminal) {
    start("v592");
    link(2);
    VqScrSetIcon(1, 2);
    EXPECT_EQ(slot0(), "");  // no modem icon on V590 and V592
    VqScrSetIcon(7, 1);
    EXPECT_EQ(std::string(StatusbarSlotFile(7)), "");  // no page hints on touch terminals

    link(5);
    // The module's start, session state and level (a failing level is asked of the module's
    // port, which this terminal lacks).
    struct {
        const char *init, *check, *level;
        std::string want;
    } mobile[] = {{"0", "0", "4", "mobile100.png"},
                  {"0", "0", "5", "mobile100.png"},
                  {"0", "0", "0", "mobile20.png"},
                  {"-3509", "0", "4", "mobile_NoSim.png"},
                  {"0", "0", "-3505", "mobile_NoSim.png"}};  // 5 - (-203) = 208
    for (auto &m : mobile) {
        term.ctl(std::string("osscript set OsWlInit ") + m.init);
        term.ctl(std::string("osscript set OsWlCheck ") + m.check);
        term.ctl(std::string("osscript set OsWlGetSignal ") + m.level);
        VqScrSetIcon(2, 1);
        EXPECT_EQ(slot0(), ICON_DIR + m.want) << m.init << " " << m.level;
    }

    link(6);
    Wifi_ShowIcon = 1;
    struct {
        int rssi;
        std::string want;
    } wifi[] = {{-80, "wifi66percent.png"}, {-81, "wifi33percent.png"}, {-60, "wifi-active.png"},
                {-61, "wifi66percent.png"}, {0, "wifiDeactive.png"}};
    for (auto &w : wifi) {
        wifi_connected(w.rssi);
        VqScrSetIcon(9, 1);
        EXPECT_EQ(slot0(), ICON_DIR + w.want) << w.rssi;
    }
    term.ctl("wifi drop");  // not connected
    VqScrSetIcon(9, 1);
    EXPECT_EQ(slot0(), ICON("wifiDeactive.png"));

    // Dual wireless, medium not yet known: byte 406 chooses.
    IsWifiConnectedInDual = -1;
    link(7, 6);
    clear_calls();
    VqScrSetIcon(9, 1);
    EXPECT_EQ(slot0(), ICON("wifiDeactive.png"));
    EXPECT_TRUE(calls("OsWifiCheck").empty());
    link(7, 5);
    term.ctl("osscript set OsWlCheck 0");
    term.ctl("osscript set OsWlGetSignal 3");
    VqScrSetIcon(9, 1);  // Wi-Fi not shown
    VqScrSetIcon(2, 1);
    EXPECT_EQ(slot0(), ICON("mobile80.png"));

    // Battery: 9 is shown as 8; a failed or unknown read keeps the icon.
    term.ctl("battery 9");
    VqScrSetIcon(6, 5);
    EXPECT_EQ(std::string(StatusbarSlotFile(1)), ICON("directChargeNoBattery.png"));
    for (int bad : {-1, 12}) {
        term.ctl("battery fault " + std::to_string(bad));
        VqScrSetIcon(6, 5);
        EXPECT_EQ(std::string(StatusbarSlotFile(1)), ICON("directChargeNoBattery.png")) << bad;
    }
}

TEST_F(StatusBar, TheLargeModelDrawsItsIcons) {
    start("R67");
    std::filesystem::create_directories("res/statusbar_icon/480");
    unsigned char *png = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(DefaultPicSigned(240, &png, &len), 0);
    std::ofstream("res/statusbar_icon/480/battery100.png", std::ios::binary)
        .write(reinterpret_cast<char *>(png), len);
    free(png);
    std::string log = term.path("/sb.log");
    ASSERT_EQ(ftk_drawlog_open(log.c_str()), RET_OK);
    term.ctl("battery 4");
    VqScrSetIcon(6, 5);
    QelWaitIdle(0);
    EXPECT_EQ(std::string(StatusbarDrawnIcon(6)), std::string(ICON_DIR_480 "battery100.png"));
    std::ifstream in(log);
    std::string line;
    bool at39 = false;
    while (std::getline(in, line))
        if (line.find(" rect ") != std::string::npos && line.find(" 39,0,") != std::string::npos) at39 = true;
    EXPECT_TRUE(at39);
}

// The committed resource generator: icons that load, and default pictures signed for each width.
TEST_F(StatusBar, GeneratedResources) {
    start("R67");
    auto r = term.run({"/usr/bin/python3", std::string(DEV_RES_DIR) + "/gen_resources.py", term.root(), "--sign",
                       simtest::bin("possign")});
    ASSERT_EQ(r.status, 0) << r.err;
    term.ctl("battery 5");
    VqScrSetIcon(6, 5);
    EXPECT_EQ(std::string(StatusbarDrawnIcon(6)), std::string(ICON_DIR_480 "batteryc.png"));
    link(6);
    Wifi_ShowIcon = 1;
    wifi_connected(-70);
    VqScrSetIcon(9, 1);
    EXPECT_EQ(std::string(StatusbarDrawnIcon(9)), std::string(ICON_DIR_480 "wifi66percent.png"));
    for (int w : {240, 320, 480}) {
        Display_SetGeometry(w);
        std::string pic = "./res/BgLogo/" + std::to_string(w) + "/DefaultPicSigned.png";
        EXPECT_EQ(VqLogoIsValid(pic.c_str()), 1) << w;
    }
    Display_SetGeometry(480);
}

// The refresh thread's body on the simulated clock: a refresh (one battery read) at 0, 5, ... 25 s.
TEST_F(StatusBar, RefreshEveryFiveSeconds) {
    term.ctl("time set 2024-03-20T09:45:00");
    term.ctl("calllog hot");
    clear_calls();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        facility.modelCode = 1;  // V590: battery icon by slot
        UpdateStatusbar();
        _exit(1);
    }
    auto reads = [&] { return calls("OsCheckBattery").size(); };
    // The child answers a clock step within real time; under an emulator on a loaded machine
    // that can take seconds, so the wait is bounded generously (the early checks stay exact).
    auto wait_for = [&](size_t n) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (reads() < n && std::chrono::steady_clock::now() < end) usleep(1000);
        return reads();
    };
    // A step made before the child's next sleep has begun would move that sleep's end with it:
    // each step waits until the child is asleep (its sleep's end is fixed before the call is
    // logged).
    auto wait_asleep = [&](size_t n) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (calls("OsSleep").size() < n && std::chrono::steady_clock::now() < end)
            usleep(1000);
        return calls("OsSleep").size();
    };
    EXPECT_EQ(wait_for(1), 1u);
    for (size_t step = 1; step <= 5; ++step) {
        ASSERT_EQ(wait_asleep(step), step);
        term.ctl("time step 4999ms");
        usleep(50000);
        EXPECT_EQ(reads(), step) << "early at step " << step;
        term.ctl("time step 1ms");
        EXPECT_EQ(wait_for(step + 1), step + 1) << "at " << 5 * step << " s";
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    term.ctl("calllog cold");
}

TEST_F(StatusBar, DateLineAndLanguage) {
    term.ctl("time set 2024-03-20T09:45:00");
    start("v330");
    _TerminalLanguage = 0;
    g_isIndianType = 1;
    std::string log = term.path("/date.log");
    ASSERT_EQ(ftk_drawlog_open(log.c_str()), RET_OK);
    UpdateStatusbarNoloop();
    QelWaitIdle(0);
    std::ifstream in(log);
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);)
        if (line.find(" text ") != std::string::npos) texts.push_back(line);
    ASSERT_EQ(texts.size(), 2u);
    // Persian digits of "1403/01/01  09:45".
    char want[CP_SCREEN_MAX];
    Cp1256ToUtf8("1403/01/01  09:45", want);
    char *vis = QelBidiStrdup(want);
    EXPECT_NE(texts[0].find(std::string("\"") + vis + "\""), std::string::npos) << texts[0];
    free(vis);
    EXPECT_NE(texts[0].find("fg=ffb8b8b8"), std::string::npos);
    char label[CP_SCREEN_MAX];
    Cp1256ToUtf8("\xDD\xC7\xD1\xD3\xED", label);
    vis = QelBidiStrdup(label);
    EXPECT_NE(texts[1].find(vis), std::string::npos) << texts[1];
    free(vis);
    EXPECT_EQ(std::string(StatusbarSlotFile(7)), ICON("last.png"));
}

// The idle status bar drawn with the root's fonts on every model, in both languages: the date
// centred, the language label at date x + date width + 10, whole inside the bar and clear of every
// icon drawn on the bar (the page hints in the right-hand slots of a keypad terminal).
class StatusBarFit : public StatusBar, public ::testing::WithParamInterface<std::tuple<const char *, int>> {};

TEST_P(StatusBarFit, LanguageLabelFitsBesideTheDate) {
    const char *model = std::get<0>(GetParam());
    const int language = std::get<1>(GetParam());
    term.ctl("time set 2026-12-17T08:39:00");
    start(model);
    _TerminalLanguage = language;
    g_isIndianType = 1;
    std::string log = term.path("/bar.log");
    ASSERT_EQ(ftk_drawlog_open(log.c_str()), RET_OK);
    UpdateStatusbarNoloop();  // the start-up's refresh, then the refresh thread's first round
    UpdateStatusbarOnce();
    QelWaitIdle(0);
    ftk_drawlog_close();

    const int bar_w = QelStatusbarCanvas()->width;
    const int size = std::string(model) == "R67" ? 20 : 14;
    // Lines "<ms> <op> <canvas> <x>,<y>[,<w>,<h>] ...": the texts, pictures and cleared icon slots
    // of the status bar's canvas (the canvas the date is drawn on).
    struct Drawn {
        std::string op, canvas;
        int x = 0, w = 0;
        std::string text, line;
    };
    std::vector<Drawn> texts, icons;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string ms, geometry;
        Drawn d;
        d.line = line;
        if (!(words >> ms >> d.op >> d.canvas >> geometry)) continue;
        int y = 0, h = 0;
        if (d.op == "text") {
            ASSERT_EQ(sscanf(geometry.c_str(), "%d,%d", &d.x, &y), 2) << line;
            size_t q = line.find('"');
            d.text = line.substr(q + 1, line.rfind('"') - q - 1);
            texts.push_back(d);
        } else if (d.op == "bitmap" || d.op == "clear") {
            ASSERT_EQ(sscanf(geometry.c_str(), "%d,%d,%d,%d", &d.x, &y, &d.w, &h), 4) << line;
            if (d.op == "bitmap" || (d.w == 20 && h == 10)) icons.push_back(d);  // a clear of an icon slot
        }
    }
    // Two rounds: date and label twice.
    ASSERT_EQ(texts.size(), 4u) << model;
    char label[CP_SCREEN_MAX];
    Cp1256ToUtf8(language == 0 ? "\xDD\xC7\xD1\xD3\xED" : "English", label);
    char *vis = QelBidiStrdup(label);
    const std::string want_label = vis;
    free(vis);
    for (size_t i = 0; i < texts.size(); i += 2) {
        const Drawn &date = texts[i], &lab = texts[i + 1];
        EXPECT_EQ(lab.text, want_label);
        const int date_w = QelTextWidth(sg_font, size, date.text.c_str());
        const int label_w = QelTextWidth(sg_font, size, lab.text.c_str());
        EXPECT_EQ(date.x, (bar_w - date_w) / 2) << model;
        const int widened = std::string(model) == "R67" ? 20 : 0;
        EXPECT_EQ(lab.x, date.x + date_w + widened + 10) << model;
        const int end = lab.x + label_w;
        EXPECT_LE(end, bar_w) << model << ": \"" << lab.text << "\" runs " << lab.x << "-" << end
                              << " on a bar " << bar_w << " wide";
        for (const Drawn &b : icons) {
            if (b.canvas != lab.canvas) continue;  // the screen's composition, not the bar
            EXPECT_TRUE(end <= b.x || b.x + b.w <= lab.x)
                << model << ": \"" << lab.text << "\" runs " << lab.x << "-" << end << ", an icon at " << b.x
                << "-" << b.x + b.w << " (" << b.line << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModel, StatusBarFit,
                         ::testing::Combine(::testing::Values("v330", "v480", "W245", "v590", "v592", "R67"),
                                            ::testing::Values(1, 0)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_English" : "_Persian");
                         });

// The contact card's icon through the platform library's card calls and the simulated reader:
// nothing without a card, "card-blue.png" at position 4 while one is in, "card.png" once after it
// was taken out.
class CardIcon : public StatusBar, public ::testing::WithParamInterface<std::pair<const char *, const char *>> {};

TEST_P(CardIcon, ShownWhileACardIsIn) {
    const char *model = GetParam().first;
    const std::string dir = GetParam().second;
    start(model);
    std::filesystem::create_directories(dir);
    unsigned char *png = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(DefaultPicSigned(240, &png, &len), 0);
    for (const char *name : {"card.png", "card-blue.png"})
        std::ofstream(dir + name, std::ios::binary).write(reinterpret_cast<char *>(png), len);
    free(png);
    ASSERT_EQ(icc_slot_open(0), 0);
    std::string log = term.path("/icc.log");
    ASSERT_EQ(ftk_drawlog_open(log.c_str()), RET_OK);
    auto drawn = [] { return std::string(StatusbarDrawnIcon(4)); };

    EXPECT_EQ(OsIccDetect(0), ICC_ERR_NO_CARD);
    DispIccIconOnce();
    EXPECT_EQ(drawn(), "");

    std::string card = term.path("/sim/usercard.script");
    std::ofstream(card) << "atr 3B E0 00 00 81 31 20 45 35\n";
    term.ctl("icc insert 0 " + card);
    EXPECT_EQ(OsIccDetect(0), 0);
    DispIccIconOnce();
    EXPECT_EQ(drawn(), dir + "card-blue.png");
    DispIccIconOnce();
    EXPECT_EQ(drawn(), dir + "card-blue.png");

    term.ctl("icc remove 0");
    DispIccIconOnce();
    EXPECT_EQ(drawn(), dir + "card.png");
    VqClrStatusIcons();
    DispIccIconOnce();  // drawn once only
    EXPECT_EQ(drawn(), "");
    QelWaitIdle(0);

    // Position 4 is x 90 at every width: three pictures there, blue, blue, then the plain one.
    std::ifstream in(log);
    int images = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(" rect ") != std::string::npos && line.find(" 90,") != std::string::npos) ++images;
    EXPECT_EQ(images, 3);
    EXPECT_EQ(OsIccClose(0), 0);
    EXPECT_EQ(OsIccDetect(0), ERR_OS_NOT_OPEN);
}

INSTANTIATE_TEST_SUITE_P(Models, CardIcon,
                         ::testing::Values(std::make_pair("v480", ICON_DIR), std::make_pair("R67", ICON_DIR_480)));

// The thread body looks at the user slot every 500 ms of the simulated clock.
TEST_F(StatusBar, CardLookEveryHalfSecond) {
    term.ctl("calllog hot");
    clear_calls();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (icc_slot_open(0) != 0) _exit(2);
        DispIccIcon();
        _exit(1);
    }
    auto looks = [&] {  // presence requests on the user card's descriptor
        size_t n = 0;
        for (auto &l : calls("ioctl(")) n += l.find("0x8004dc06") != std::string::npos;
        return n;
    };
    auto wait_for = [&](size_t n) {  // bounded generously, as in RefreshEveryFiveSeconds
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (looks() < n && std::chrono::steady_clock::now() < end) usleep(1000);
        return looks();
    };
    EXPECT_EQ(wait_for(1), 1u);
    for (size_t step = 1; step <= 3; ++step) {
        // The thread reads the clock for its next delay just after its look: a moment of real
        // time lets it do so before the clock moves (else it would run one step behind).
        usleep(100000);
        term.ctl("time step 499ms");
        usleep(50000);
        EXPECT_EQ(looks(), step) << "early at step " << step;
        term.ctl("time step 1ms");
        EXPECT_EQ(wait_for(step + 1), step + 1) << "at " << 500 * step << " ms";
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    term.ctl("calllog cold");
}

}  // namespace
