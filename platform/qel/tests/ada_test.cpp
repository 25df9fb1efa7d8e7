// The accessibility keyboard on the touch480 model: touches through the simulated touch screen,
// position codes and confirmed keys read back from the key queue; its custom configuration file,
// one probe process per case.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ftk/ftk_key_board.h"
#include "qel/ftk_adakeyboard.h"
#include "qel/ftk_custom_cfg.h"
#include "qel_fixture.h"

namespace {

namespace fs = std::filesystem;
using qeltest::QelTerminal;
const std::string kGolden = std::string(QEL_TEST_DIR) + "/golden/";
const std::string kKeypadPng = std::string(QEL_TEST_DIR) + "/data/ada_keypad.png";
const char *const kCfg = "/usr/share/ftk/theme/custom_cfg.json";
const std::string kGoodCfg =
    R"({"drw_keyboard":{"img_path":"/usr/share/ftk/theme/ada.png","img_height":240}})";

void write_file(const std::string &path, const std::string &text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A terminal with the keypad image and a configuration file.
void install(simtest::Terminal &term, const std::string *cfg) {
    fs::create_directories(term.path("/usr/share/ftk/theme"));
    fs::copy_file(kKeypadPng, term.path("/usr/share/ftk/theme/ada.png"));
    if (cfg) write_file(term.path(kCfg), *cfg);
}

class Ada : public QelTerminal {
  protected:
    void open(const std::string &cfg = kGoodCfg) {
        install(term, &cfg);
        open_on("touch480", {"FB=/dev/fb"});
    }
    // "d X Y" down, "m X Y" move, "u X Y" up, "t X Y" down and up, "w" 400 ms on the clock.
    void play(const std::string &script, int slot) {
        std::istringstream in(script);
        std::string op;
        while (in >> op) {
            if (op == "w") {
                term.ctl("time step 400ms");
                settle();
                continue;
            }
            int x, y;
            in >> x >> y;
            std::string at = " " + std::to_string(slot) + " " + std::to_string(x) + " " + std::to_string(y);
            if (op == "t" || op == "d") term.ctl("touch down" + at), settle();
            if (op == "m") term.ctl("touch move" + at), settle();
            if (op == "t" || op == "u") term.ctl("touch up" + at), settle();
        }
    }
};

TEST_F(Ada, WindowKeysAndPicture) {
    open();
    FtkWidget *win = nullptr, *pad = nullptr;
    int rect[4], visible = -1, key5[4];
    on_gui([&] {
        FtkAdaKeyboard *kb = qel_ada_keyboard();
        if (!kb) return;
        win = kb->window;
        pad = kb->keypad;
        rect[0] = ftk_widget_left_abs(win), rect[1] = ftk_widget_top_abs(win);
        rect[2] = ftk_widget_width(win), rect[3] = ftk_widget_height(win);
        visible = ftk_widget_is_visible(win);
        // key 5's rectangle: x 166 lies just outside (the left edge is exclusive), 167 and 314
        // inside, 315 outside
        key5[0] = ftk_ADAkeyboard_find_key(pad, 166, 650), key5[1] = ftk_ADAkeyboard_find_key(pad, 167, 650);
        key5[2] = ftk_ADAkeyboard_find_key(pad, 314, 674), key5[3] = ftk_ADAkeyboard_find_key(pad, 315, 626);
    });
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(std::vector<int>(rect, rect + 4), (std::vector<int>{0, 560, 480, 240}));
    EXPECT_EQ(visible, 0);  // hidden at start
    EXPECT_EQ(std::vector<int>(key5, key5 + 4), (std::vector<int>{184, 6, 6, 184}));

    EXPECT_EQ(QelShowSoftKeyboard(2, 1), 0);
    EXPECT_EQ(QelWaitIdle(0), 0);
    std::string png = term.path("/ada.png");
    term.ctl("screen shot " + png + " lcd");
    ftktest::expect_golden_png(png, kGolden + "ada_keyboard.png");
    EXPECT_EQ(QelShowSoftKeyboard(2, 0), 0);
    on_gui([&] { visible = ftk_widget_is_visible(win); });
    EXPECT_EQ(visible, 0);
    expect_no_trace();

    // a keypad needs at least 3 x 4 pixels (a column and a row of at least one each)
    FtkWidget *small[2] = {win, win};
    on_gui([&] {
        small[0] = ftk_ADAkeyboard_create(nullptr, 0, 0, 2, 4);
        small[1] = ftk_ADAkeyboard_create(nullptr, 0, 0, 3, 3);
    });
    EXPECT_EQ(small[0], nullptr);
    EXPECT_EQ(small[1], nullptr);
}

struct Row {
    const char *name;
    const char *script;
    std::vector<int> codes;  // on slot 0; slot 1 gives none
};
void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

class AdaTouches : public Ada, public ::testing::WithParamInterface<std::tuple<Row, int>> {};

// Key 5 at (240, 650), key 1 at (80, 590), the gap between 4 and 5 at (160, 650).
TEST_P(AdaTouches, QueueTheCodes) {
    const auto &[row, slot] = GetParam();
    open();
    ASSERT_EQ(QelShowSoftKeyboard(2, 1), 0);
    play(row.script, slot);
    EXPECT_EQ(keys(), slot == 0 ? row.codes : std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    Touch480, AdaTouches,
    ::testing::Combine(
        ::testing::Values(
            Row{"LiftsInTheGap", "t 160 650 t 160 650 t 160 650", {65719, 65719}},
            Row{"DoubleTapConfirms", "t 240 650 t 240 650 t 240 650", {65541, 6}},
            Row{"SlideReportsEachKey", "d 80 590 m 200 620 m 240 650 u 240 650", {65537, 65541}},
            Row{"SingleTapTimesOut", "t 240 650 t 240 650 w", {65541, 65541}},
            Row{"SlideDropsThePendingKey", "t 240 650 t 240 650 d 240 650 m 252 650 m 265 650 u 265 650",
                {65541, 65541}},
            Row{"HeldTapReportsTheKeyUnderIt", "t 240 650 d 80 590 w u 80 590", {65541, 65537}}),
        ::testing::Values(0, 1)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_slot" + std::to_string(std::get<1>(info.param));
    });

// A keypad destroyed while its confirm timer runs leaves no timer behind.
TEST_F(Ada, DestroyedWithItsTimerArmed) {
    open();
    ASSERT_EQ(QelShowSoftKeyboard(2, 1), 0);
    play("t 240 650 t 240 650", 0);  // pending 5, one tap: the confirm timer runs
    EXPECT_EQ(keys(), std::vector<int>{65541});
    on_gui([] { ftk_widget_destroy(qel_ada_keyboard()->keypad); });
    term.ctl("time step 1s");
    settle();
    EXPECT_EQ(keys(), std::vector<int>{});
}

TEST_F(Ada, WorksWithoutAPicture) {
    open(R"({"drw_keyboard":{"img_path":"/usr/share/ftk/theme/ada.gif","img_height":240}})");
    ASSERT_EQ(QelShowSoftKeyboard(2, 2), 0);
    play("t 240 650 t 240 650 t 240 650", 0);
    EXPECT_EQ(keys(), (std::vector<int>{65541, 6}));
}

// ---- the configuration file, one process per case ----

struct CfgRow {
    const char *name;
    const char *cfg;  // nullptr: no file
    std::vector<std::string> lines;  // standard output, in order; "FAIL" stands for the two
                                     // failure lines
};
void PrintTo(const CfgRow &r, std::ostream *os) { *os << r.name; }

class CustomCfg : public ::testing::TestWithParam<CfgRow> {};

TEST_P(CustomCfg, StandardOutput) {
    const CfgRow &row = GetParam();
    simtest::Terminal term;
    term.ctl("time freeze");
    term.ctl("screen model touch480 32");
    ftktest::install_fonts(term);
    std::string cfg = row.cfg ? row.cfg : "";
    install(term, row.cfg ? &cfg : nullptr);
    auto r = term.run({simtest::bin("qel_ada_probe"), "FB=/dev/fb"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> want;
    for (const auto &l : row.lines) {
        if (l != "FAIL") {
            want.push_back(l);
            continue;
        }
        want.push_back("[ftk_custom_cfg_parse_file] load_json_file faild");
        want.push_back("ftk_custom_cfg_create(N): [WARNING] parse config file "
                       "(/usr/share/ftk/theme/custom_cfg.json) failed!");
    }
    std::vector<std::string> got;
    std::istringstream in(qeltest::blot_warning_lines(r.out));
    for (std::string l; std::getline(in, l);) got.push_back(l);
    EXPECT_EQ(got, want);
}

const std::string kLongPath = "/usr/share/ftk/theme/" + std::string(275, 'a') + ".png";  // 300
const std::string kLongCfg = R"({"drw_keyboard":{"img_path":")" + kLongPath + R"(","img_height":240}})";
const std::string kEdgePath = "/usr/share/ftk/theme/" + std::string(234, 'a') + ".png";  // 259
const std::string kEdgeCfg = R"({"drw_keyboard":{"img_path":")" + kEdgePath + R"(","img_height":240}})";
// The good configuration inside n nested arrays (n brackets, then as many closing ones).
std::string nested(int n) {
    return R"({"drw_keyboard":{"img_path":"/usr/share/ftk/theme/ada.png","img_height":240},"x":)" +
           std::string((size_t)n, '[') + std::string((size_t)n, ']') + "}";
}
const std::string kNested30 = nested(30), kNested100 = nested(100), kNested700 = nested(700);
const char *const kNoCfg = "[qel_init_ADA_keyboard] no cfg";
const char *const kNoDecode = "[ftk_ADAkeyboard_integral_load_img] ftk_image_decoder_decode faild";

INSTANTIATE_TEST_SUITE_P(
    Touch480, CustomCfg,
    ::testing::Values(
        CfgRow{"Missing", nullptr, {"FAIL", kNoCfg, "cfg none", "show -4"}},
        CfgRow{"Empty", "", {"FAIL", kNoCfg, "cfg none", "show -4"}},
        CfgRow{"Broken", R"({"drw_keyboard":)", {"FAIL", kNoCfg, "cfg none", "show -4"}},
        CfgRow{"NotAnObject", "[1, 2]", {"cfg path= height=0", "show -4"}},
        CfgRow{"EmptyObject", "{}", {"cfg path= height=0", "show -4"}},
        CfgRow{"FractionalHeight",
               R"({"drw_keyboard":{"img_path":"/usr/share/ftk/theme/ada.png","img_height":240.7},"x":1})",
               {"cfg path=/usr/share/ftk/theme/ada.png height=240", "show 0"}},
        CfgRow{"WrongTypes", R"({"drw_keyboard":{"img_path":5,"img_height":"240"}})",
               {"cfg path= height=0", "show -4"}},
        CfgRow{"PathTooLong", kLongCfg.c_str(), {"FAIL", kNoCfg, "cfg none", "show -4"}},
        CfgRow{"PathThatJustFits", kEdgeCfg.c_str(),
               {kNoDecode, ("cfg path=" + kEdgePath + " height=240").c_str(), "show 0"}},
        // an empty path names no picture (no decoder takes it): the keyboard works without one
        CfgRow{"EmptyPath", R"({"drw_keyboard":{"img_path":"","img_height":240}})",
               {"[ftk_ADAkeyboard_integral_load_img] do not find decoder", "cfg path= height=240",
                "show 0"}},
        CfgRow{"MissingPng",
               R"({"drw_keyboard":{"img_path":"/usr/share/ftk/theme/none.png","img_height":240}})",
               {kNoDecode, "cfg path=/usr/share/ftk/theme/none.png height=240", "show 0"}},
        CfgRow{"Gif", R"({"drw_keyboard":{"img_path":"/usr/share/ftk/theme/ada.gif","img_height":240}})",
               {"[ftk_ADAkeyboard_integral_load_img] do not find decoder",
                "cfg path=/usr/share/ftk/theme/ada.gif height=240", "show 0"}},
        // nesting: the configuration's two levels and 30 more are read; deeper files are refused
        // (a 700-deep one used to overflow the GUI thread's stack)
        CfgRow{"Nested30", kNested30.c_str(), {"cfg path=/usr/share/ftk/theme/ada.png height=240", "show 0"}},
        CfgRow{"Nested100", kNested100.c_str(), {"FAIL", kNoCfg, "cfg none", "show -4"}},
        CfgRow{"Nested700", kNested700.c_str(), {"FAIL", kNoCfg, "cfg none", "show -4"}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The configuration and keyboard-description parsers on a thread with a 64 KiB stack (in the
// sanitizer builds eight times as much, for their own frames): nested arrays of 100, 600 and 1000
// levels are refused without exhausting it, and the fuzz corpora of both parsers run on it.
template <class F>
void on_small_stack(F fn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const size_t kStack = 512 * 1024;
#else
    const size_t kStack = 64 * 1024;
#endif
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, kStack), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, [](void *p) -> void * { (*static_cast<F *>(p))(); return nullptr; }, &fn), 0);
    pthread_attr_destroy(&attr);
    pthread_join(t, nullptr);
}

std::vector<std::string> corpus(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(ftktest::read_file(e.path().string()));
    return out;
}

TEST(CustomCfgParse, DeepNestingOnASmallStack) {
    struct Row {
        int depth;
        int rc;
    } rows[] = {{100, -1}, {600, -1}, {1000, -1}, {30, 0}};
    for (const Row &r : rows) {
        std::string text = nested(r.depth);
        int rc = 1;
        FtkCustomCfg cfg;
        on_small_stack([&] { rc = ftk_custom_cfg_parse(text.data(), text.size(), &cfg); });
        EXPECT_EQ(rc, r.rc) << r.depth << " levels";
        if (r.rc == 0) {
            EXPECT_EQ(cfg.img_height, 240) << r.depth << " levels";
        }
    }
    // brackets inside strings do not count
    std::string quoted = R"({"drw_keyboard":{"img_path":")" + std::string(200, '[') + R"(","img_height":7}})";
    FtkCustomCfg cfg;
    EXPECT_EQ(ftk_custom_cfg_parse(quoted.data(), quoted.size(), &cfg), 0);
    EXPECT_EQ(cfg.img_height, 7);

    const std::string fuzz = std::string(QEL_TEST_DIR) + "/../../../fuzz/";
    auto texts = corpus(fuzz + "qel_customcfg/corpus");
    auto boards = corpus(fuzz + "ftk_key_board_desc/corpus");
    ASSERT_FALSE(texts.empty());
    ASSERT_FALSE(boards.empty());
    int parsed = 0, loaded = 0;
    on_small_stack([&] {
        for (const auto &t : texts) {
            FtkCustomCfg c;
            parsed += ftk_custom_cfg_parse(t.data(), t.size(), &c) == 0;
        }
        for (const auto &b : boards)
            if (FtkKeyBoardDesc *d = ftk_key_board_desc_load_mem(b.data(), b.size())) {
                loaded++;
                ftk_key_board_desc_destroy(d);
            }
    });
    EXPECT_GT(parsed + loaded, 0);
}

}  // namespace
