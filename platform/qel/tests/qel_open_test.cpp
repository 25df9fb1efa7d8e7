// Open arguments and device set-up, one fresh root and one probe process per row: the probe's
// report, the input nodes that set-up tried (call log) and the draw log against a golden.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ftk/testkit.h"
#include "qel_output.h"
#include "simtest/terminal.h"

namespace {

namespace fs = std::filesystem;
const std::string kGolden = std::string(QEL_TEST_DIR) + "/golden/";

struct Row {
    const char *name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::vector<std::string> expect;  // lines the report must hold
    // Takes the framebuffer nodes away before the run, and the probe must then exit with 1. The
    // probe's own main returns 0 alone, so that status comes from inside a library call.
    bool no_fb = false;
};

// Input-node opens of the call log, descriptors blotted out; the framebuffer and the services'
// own nodes are left out.
std::vector<std::string> input_opens(const simtest::Terminal &term) {
    std::vector<std::string> out;
    for (auto l : term.call_sequence("open(/dev/")) {
        if (l.find("/dev/fb") != std::string::npos || l.find("/dev/graphics") != std::string::npos ||
            l.find("/dev/log") != std::string::npos || l.find("/dev/__prop") != std::string::npos ||
            l.find("/dev/socket") != std::string::npos)
            continue;
        size_t eq = l.rfind(" = ");
        // A descriptor number may vary, so a successful open ends in " = fd". A result that starts
        // with '-' is kept, so the golden still tells failed opens from successful ones.
        if (eq != std::string::npos && eq + 3 < l.size() && l[eq + 3] != '-') l = l.substr(0, eq) + " = fd";
        out.push_back(l);
    }
    return out;
}

// gtest finds this by argument type and prints the row's name instead of its raw bytes.
void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

class OpenRows : public ::testing::TestWithParam<Row> {};

TEST_P(OpenRows, MatchGolden) {
    const Row &row = GetParam();
    simtest::Terminal term;
    term.ctl("time freeze");
    term.ctl("screen model keypad320 32");
    ftktest::install_fonts(term);
    // The removal has to follow the screen model: once a model is set, a missing framebuffer file
    // counts as a missing node.
    if (row.no_fb)
        for (const char *p : {"/dev/fb", "/dev/fb_ped", "/dev/graphics/fb0"}) fs::remove(term.path(p));
    std::vector<std::string> argv{simtest::bin("qel_probe")};
    // The arguments follow the program's name. The probe skips that name and hands the rest to
    // QelOpen unchanged.
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    auto r = term.run(argv, row.env, 20000);
    ASSERT_FALSE(r.timed_out);
    if (row.no_fb)
        EXPECT_EQ(r.status, 1) << r.out << r.err;
    else
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The added newline ties the match to the end of a line, so "root {320, 240}" can't match a
    // line that goes on after it.
    for (auto &e : row.expect) EXPECT_NE(r.out.find(e + "\n"), std::string::npos) << e << " in\n" << r.out;

    std::string report = term.path("/report.txt");
    std::ofstream rep(report);
    // the configuration reader's warning carries its source line: blotted out
    rep << "exit " << r.status << "\n" << qeltest::blot_warning_lines(r.out) << "--- input nodes tried\n";
    for (auto &l : input_opens(term)) rep << l << "\n";
    rep << "--- draw log\n" << ftktest::read_file(term.path("/draw.log"));
    // Closing flushes the report. The comparison below opens it again by path and would otherwise
    // miss buffered text.
    rep.close();
    ftktest::expect_golden_text(report, kGolden + "open_" + row.name + ".txt");
}

// One framebuffer argument and 21 inputs, in0 to in20. The golden's list of nodes shows which of
// them were tried.
std::vector<std::string> twenty_one() {
    std::vector<std::string> v{"FB=/dev/fb"};
    for (int i = 0; i < 21; i++) v.push_back("INPUT=/dev/in" + std::to_string(i));
    return v;
}

// The name is used both as the golden's file name and as the gtest parameter name, so it must be
// unique and made of letters, digits and underscores. A status bar of 100 ends up 64 pixels high,
// a geometry wider than the screen falls back to the full screen, and TSDEV changes TSLIB_TSDEVICE
// only where it was already set.
const Row kRows[] = {
    {"statusbar100", {"FB=/dev/fb", "STATUSBAR=100", "INPUT=NULL"}, {},
     {"QelOpen 0", "root {320, 240}", "statusbar {320, 64}", "statusbar widget 0,0,320,64",
      "root widget 0,64,320,240"}},
    {"no_statusbar", {"FB=/dev/fb", "INPUT=NULL"}, {},
     {"QelOpen 0", "statusbar null", "root widget 0,0,320,240"}},
    {"geometry_too_wide", {"GEOMETRY=0,0,9999,10", "INPUT=NULL"}, {},
     {"root {320, 240}", "root widget 0,0,320,240"}},
    {"geometry_free", {"GEOMETRY=10,20,100,50", "INPUT=NULL"}, {},
     {"root {100, 50}", "root widget 10,20,100,50"}},
    {"inputs_default", {"FB=/dev/fb"}, {}, {"QelOpen 0"}},
    {"inputs_tslib", {"FB=/dev/fb"}, {{"TSLIB_TSDEVICE", "/dev/input/event2"}},
     {"TSLIB_TSDEVICE /dev/input/event2"}},
    {"input_null_between", {"INPUT=/dev/a", "INPUT=NULL", "INPUT=/dev/b"}, {}, {"QelOpen 0"}},
    {"inputs_21", twenty_one(), {}, {"QelOpen 0"}},
    {"tsdev_set", {"TSDEV=/dev/x", "INPUT=NULL"}, {{"TSLIB_TSDEVICE", "/dev/old"}},
     {"TSLIB_TSDEVICE /dev/x"}},
    {"tsdev_unset", {"TSDEV=/dev/x", "INPUT=NULL"}, {}, {"TSLIB_TSDEVICE (unset)"}},
    {"fb_fallback", {"FB=/dev/nofb", "INPUT=NULL"}, {}, {"open /dev/nofb failed.", "QelOpen 0"}},
    {"no_display", {"INPUT=NULL"}, {},
     {"open /dev/fb failed.", "open /dev/graphics/fb0 failed.", "open display failed /dev/fb."},
     true},
};

INSTANTIATE_TEST_SUITE_P(Qel, OpenRows, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The framebuffer stand-in: once a model is set, a removed framebuffer file is a missing node.
TEST(FramebufferNode, RemovedFileDoesNotOpen) {
    simtest::Terminal term;
    // The display calls below run in this process rather than in a probe, so the terminal's root
    // has to apply here too.
    term.use_here();
    term.ctl("screen model keypad320 32");
    FtkDisplay *d = ftk_display_fb_create("/dev/fb");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ftk_display_width(d), 320);
    ftk_display_destroy(d);
    fs::remove(term.path("/dev/fb"));
    EXPECT_EQ(ftk_display_fb_create("/dev/fb"), nullptr);
    // The failed open must not have created the file again, or the next open would succeed.
    EXPECT_FALSE(fs::exists(term.path("/dev/fb")));
    d = ftk_display_fb_create("/dev/fb_ped");
    EXPECT_NE(d, nullptr);
    ftk_display_destroy(d);
}

}  // namespace
