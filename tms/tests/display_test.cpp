// The progress screen on the simulated screens (draw-log goldens), the display callback and the
// ".lng" language file.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ftk/ftk.h"
#include "ftk/testkit.h"
#include "qel/qel.h"
#include "qel/qel_internal.h"
#include "simtest/terminal.h"
#include "syscore/logger.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"
#include "tms_internal.h"

namespace {

// Opens the UI library on a simulated terminal, shows progress texts and judges them by what
// reached the draw log or the display callback; a second fixture feeds language files to the
// loader and checks the looked-up texts. A screen test runs open(), then the drawing calls, then
// draws(), which closes the log before reading it, so more logging needs drawlog_open() again. The
// callback, the screen state and g_records are global, so SetUp and TearDown reset them, and the
// loops over models and colours call both between cases.
const std::string kGolden = std::string(TMS_TEST_DIR) + "/golden/";

std::vector<TmsDisplayInfo> g_records;
// Copies the record, so the tests can look at it after the call that delivered it has returned.
void record(TmsDisplayInfo *info) { g_records.push_back(*info); }

// The draw log is the GUI thread's: it is opened and closed there, between two of its passes.
void on_gui(void (*fn)(void *), void *arg) {
    struct Call {
        void (*fn)(void *);
        void *arg;
    } call{fn, arg};
    qel_lock();
    // The call object lives on this stack and is passed by address, so this must be a synchronous
    // call: a queued one could run after on_gui has returned and read a dead object.
    QelSyncCall(qel_call_queue(), [](void *p) {
        auto *c = static_cast<Call *>(p);
        c->fn(c->arg);
        return 1;
    }, &call);
    qel_unlock();
}
void drawlog_open(const std::string &path) {
    on_gui([](void *p) { ftk_drawlog_open(static_cast<std::string *>(p)->c_str()); },
           const_cast<std::string *>(&path));
}
void drawlog_close() {
    // With the library closed there is no GUI thread to run the call. That happens at the end of
    // the looping tests, where TearDown follows a SetUp without an open().
    if (QelIsActive() == 1) on_gui([](void *) { ftk_drawlog_close(); }, nullptr);
}

class Progress : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        term_root_reload();
        log_close_all();
        property_client_dtor();  // the property area of this root, not of an earlier test's
        term.ctl("time freeze");
        ftktest::install_fonts(term);
        g_records.clear();
        CallExternalDisplayFunc(nullptr);
    }
    // The order matters: the log is closed first because that needs the running GUI thread, and
    // the progress screen is released while the canvas and the library still exist.
    void TearDown() override {
        drawlog_close();
        tms::ReleaseProgressScreen();
        KestrumSetStyle(nullptr);
        tms::g_canvas = nullptr;
        tms::g_ui_flag = 0;
        QelClose();
        log_close_all();
    }
    // Opens the UI library on the model and starts the draw log.
    void open(const std::string &model, const char *uitype = nullptr) {
        term.ctl("screen model " + model + " 32");
        if (uitype) term.ctl(std::string("prop set persist.sys.tm.uitype ") + uitype);
        static char name[] = "tmstest";
        static char *argv[] = {name, nullptr};
        ASSERT_EQ(QelOpen(1, argv), 0);
        ASSERT_EQ(KestrumSetStyle(QelRootCanvas()), 0);
        EXPECT_EQ(tms::InitProgressScreen(), 0);
        tms::g_ui_flag = 1;
        log = term.path("/draw.log");
        drawlog_open(log);
    }
    // The draw log's clear and text lines without their time stamps.
    std::vector<std::string> draws() {
        // Closing the log first ends the writing before the file is read. It also means that a
        // second draws() needs a new drawlog_open().
        drawlog_close();
        std::ifstream in(log);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) {
            size_t sp = l.find(' ');
            std::string op = l.substr(sp + 1);
            if (op.rfind("clear", 0) == 0 || op.rfind("text", 0) == 0) out.push_back(op);
        }
        return out;
    }
    void progress_points() {
        tms::show_text(0, 0, "Initializing");
        tms::show_text(6, 0, "Download   50%");
        tms::show_text(6, 3, "Cur File   |   30%");
        tms::show_text(6, 1, "AIP  120K");
        tms::show_text(6, 2, "shop-app");
    }
    simtest::Terminal term;
    std::string log;
};

TEST_F(Progress, LayoutOnTheScreenModels) {
    for (const char *model : {"keypad320", "touch480"}) {
        SCOPED_TRACE(model);
        open(model);
        progress_points();
        std::string got = term.path(std::string("/") + model + ".txt");
        std::ofstream out(got);
        for (auto &l : draws()) out << l << "\n";
        out.close();
        ftktest::expect_golden_text(got, kGolden + "progress_" + model + ".txt");
        // The next model needs a library opened afresh, so the fixture is taken down and set up by
        // hand. The last round leaves a fresh SetUp for the framework's own TearDown.
        TearDown();
        SetUp();
    }
}

TEST_F(Progress, ColoursFromTheProperty) {
    struct Case {
        const char *uitype;
        // The unset case has to stay first: term lives through the whole test and nothing here
        // removes the property once a later case has set it. Unset and "3" expect the same
        // colours.
        const char *bg, *fg;
    } cases[] = {{nullptr, "ffffffff", "ff0000ff"}, {"1", "ffffffff", "ff000000"},
                 {"2", "ffffff00", "ff0000ff"}, {"3", "ffffffff", "ff0000ff"},
                 {"4", "ffffffff", "ffff0000"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uitype ? c.uitype : "unset");
        open("keypad320", c.uitype);
        tms::show_text(1, 0, "Handshake Starting");
        auto d = draws();
        // One text on a fresh screen gives exactly two lines, the clear with the background colour
        // and then the text with the foreground colour, so the indexes below are fixed.
        ASSERT_EQ(d.size(), 2u);
        EXPECT_NE(d[0].find(std::string("bg=") + c.bg), std::string::npos) << d[0];
        EXPECT_NE(d[1].find(std::string("fg=") + c.fg), std::string::npos) << d[1];
        EXPECT_NE(d[1].find("\"Handshake Starting\""), std::string::npos) << d[1];
        TearDown();
        SetUp();
    }
}

TEST_F(Progress, CallbackGetsRecordsAndNothingIsDrawn) {
    open("keypad320");
    CallExternalDisplayFunc(record);
    progress_points();
    std::string longtext(150, 'x');
    tms::show_text(7, 1, longtext.c_str());
    auto d = draws();
    for (auto &l : d) EXPECT_EQ(l.rfind("clear", 0), 0u) << l;
    // Six texts were shown, five by progress_points() and the long one, yet only four clears and
    // no text line are logged: the callback takes over the texts, not the clearing.
    EXPECT_EQ(d.size(), 4u);
    ASSERT_EQ(g_records.size(), 6u);
    EXPECT_EQ(g_records[1].ucStep, 6);
    EXPECT_EQ(g_records[1].ucLine, 0);
    EXPECT_STREQ(g_records[2].szText, "Cur File   |   30%");
    EXPECT_EQ(g_records[2].ucLine, 3);
    // The 150 characters arrive cut to 99, still terminated.
    EXPECT_EQ(strlen(g_records[5].szText), 99u);
    CallExternalDisplayFunc(nullptr);
}

TEST_F(Progress, NoConfigurationIsDrawnOnlyOnTheScreen) {
    open("keypad320");
    // The directory exists but holds no configuration file, which is what makes the load below
    // fail with -1014.
    std::filesystem::create_directories(term.path("/data/public"));
    tms::InitSessionState();
    tms::ConfigStore s;
    EXPECT_EQ(tms::LoadDownloadPara(&s), -1014);
    auto d = draws();
    ASSERT_FALSE(d.empty());
    EXPECT_NE(d.back().find("\"No Configuration\""), std::string::npos) << d.back();
    drawlog_open(log);
    CallExternalDisplayFunc(record);
    tms::show_text(1, 0, "Handshake Starting");
    EXPECT_EQ(tms::LoadDownloadPara(&s), -1014);
    // The single record is the handshake text. The failed load adds none, and the loop below shows
    // that its message is not drawn either while a callback is set.
    EXPECT_EQ(g_records.size(), 1u);
    for (auto &l : draws()) EXPECT_EQ(l.find("No Configuration"), std::string::npos);
    CallExternalDisplayFunc(nullptr);
}

class Language : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        term_root_reload();
    }
    void TearDown() override { tms::LoadLanguageFile(nullptr); }
    int load(const std::string &text) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the loader opens it.
        std::ofstream(term.path("/t.lng"), std::ios::binary) << text;
        return tms::LoadLanguageFile("/t.lng");
    }
    simtest::Terminal term{simtest::Terminal::Options{false, false}};
};

TEST_F(Language, ResultsOfTheLoader) {
    EXPECT_EQ(tms::LoadLanguageFile(nullptr), -1);
    EXPECT_EQ(tms::LoadLanguageFile("/none.lng"), -2);
    // One byte more than the largest size a 16-bit count can hold is refused for its size,
    // although the text is a mere comment.
    EXPECT_EQ(load(std::string(65536, '#')), -5);
    EXPECT_EQ(load(""), -3);
    EXPECT_EQ(load("# only\n#comments\n"), -4);
    std::string many;
    // The 2049 entries come to less than 28 KB, so it is the number of entries that is refused
    // here and not the file size. The reference test below loads 2048 lines.
    for (int i = 0; i < 2049; i++) many += "\"k" + std::to_string(i) + "\" = \"v\"\n";
    EXPECT_EQ(load(many), -6);
    // The comment line has 65,523 characters and the rest 11, together 65,534 bytes. The entry
    // stands at the very end, so finding it shows that a file this large is read to its end.
    EXPECT_EQ(load(std::string(65535 - 12, '#') + "\n\"a\" = \"b\"\n"), 0);
    EXPECT_STREQ(tms::TranslateText("a"), "b");
}

TEST_F(Language, EscapesAndUntranslatedTexts) {
    // An empty translation falls back to the key. "\x4" followed by a space takes one hex digit,
    // "\x41" takes two and gives "A", and the unknown "\q" keeps its backslash. Quotes inside a
    // value need no escape because the value runs to the last quote of the line. Keys are
    // unescaped too, so "Key\x41" is found as "KeyA". The line without an entry is skipped and
    // does not fail the load.
    ASSERT_EQ(load("# test\n"
                   "\"Getting Task\" = \"\"\n"
                   "\"Dialing\"\t=\t\"say \\\"hi\\\" \\\\ \\n\\x4 \\x41 \\q\"\n"
                   "\"Key\\x41\" = \"with \"quotes\" inside\"\n"
                   "no entry line\n"),
              0);
    EXPECT_STREQ(tms::TranslateText("Getting Task"), "Getting Task");
    EXPECT_STREQ(tms::TranslateText("Dialing"), "say \"hi\" \\ \n\x04 A \\q");
    EXPECT_STREQ(tms::TranslateText("KeyA"), "with \"quotes\" inside");
    EXPECT_STREQ(tms::TranslateText("Unknown"), "Unknown");
}

// Every key of a full table looks up as a dictionary built by Python from the same file.
TEST_F(Language, LookupsMatchAReferenceDictionary) {
    std::string text;
    unsigned seed = 12345;
    // The comma operator steps the seed and then returns 15 of its upper bits. The fixed start
    // value gives the same file on each run, so a failure can be repeated.
    auto rnd = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    // The backslash pieces are escapes as they stand in the file. Neighbours test where an escape
    // ends: "\x41" followed by the number 123 must give "A123", as at most two hex digits belong
    // to it.
    const char *pieces[] = {"a", "B", "z", "\\\"", "\\\\", "\\x41", "\\n", "0", "~", "\xe4\xb8\xad", " "};
    for (int i = 0; i < 2048; i++) {
        std::string k, v;
        int n = 1 + rnd() % 4;
        for (int j = 0; j < n; j++) k += pieces[rnd() % 11];
        k += std::to_string(rnd() % 700);  // some keys repeat
        int m = rnd() % 4;
        for (int j = 0; j < m; j++) v += pieces[rnd() % 11];
        text += "\"" + k + "\"" + (i % 2 ? " = " : "\t=") + "\"" + v + "\"\n";
        if (i % 100 == 0) text += "# comment " + std::to_string(i) + "\n";
    }
    ASSERT_EQ(load(text), 0);
    std::string py = term.path("/ref.py");
    // The script is a second implementation of the file's rules and must change with the loader. A
    // later line replaces an earlier one with the same key, and an empty value prints the key.
    // Output is in hex because keys and values may hold spaces and newlines, which would break the
    // word-by-word reading below. No field is empty, since each key ends in a number, so the pairs
    // stay in step.
    std::ofstream(py) << R"PY(import re, sys
def unesc(s):
    out = bytearray(); i = 0
    while i < len(s):
        c = s[i]
        if c != 0x5c or i + 1 >= len(s):
            out.append(c); i += 1; continue
        n = chr(s[i + 1])
        simple = {'"': 0x22, '\\': 0x5c, 'n': 10, 'r': 13, 't': 9}
        if n in simple:
            out.append(simple[n]); i += 2
        elif n == 'x' and i + 2 < len(s) and chr(s[i + 2]) in '0123456789abcdefABCDEF':
            j = i + 3
            if j < len(s) and chr(s[j]) in '0123456789abcdefABCDEF': j += 1
            out.append(int(s[i + 2:j], 16)); i = j
        else:
            out += s[i:i + 2]; i += 2
    return bytes(out)
d = {}
for line in open(sys.argv[1], 'rb').read().split(b'\n'):
    if line.startswith(b'#'): continue
    m = re.match(rb'^"((?:[^"\\]|\\.)*)"[ \t]*=[ \t]*"(.*)"', line)
    if m: d[unesc(m.group(1))] = unesc(m.group(2))
for k, v in d.items():
    print(k.hex(), (v if v else k).hex())
)PY";
    std::string out = term.path("/ref.txt");
    ASSERT_EQ(system(("python3 " + py + " " + term.path("/t.lng") + " > " + out).c_str()), 0);
    std::ifstream in(out);
    auto unhex = [](const std::string &h) {
        std::string s;
        for (size_t i = 0; i + 1 < h.size(); i += 2) s.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
        return s;
    };
    size_t n = 0;
    for (std::string kh, vh; in >> kh >> vh; n++) {
        std::string k = unhex(kh), v = unhex(vh);
        EXPECT_EQ(std::string(tms::TranslateText(k.c_str())), v) << kh;
    }
    // Without this an empty or nearly empty reference list would let the test pass with hardly a
    // comparison made.
    EXPECT_GT(n, 1000u);
}

}  // namespace
