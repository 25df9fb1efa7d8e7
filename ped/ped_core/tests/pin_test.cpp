// PIN entry on the keypad profile: lengths, key options, notices, time-outs, the command FIFO,
// the notice channel and the device switch around the entry.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fifo_as.h"
#include "pin_fixture.h"
#include "simicc/testlib.h"

namespace pintest {
namespace {

using Notices = std::vector<std::pair<int, int>>;

// The key lists below hold key codes, not digits: digit d has code d + 1 and 0 has code 11 (see
// digit_key), so {2, 3, 4, 5} types 1234.
constexpr int kEnter = PED_KEY_ENTER, kClear = PED_KEY_CLEAR, kCancel = PED_KEY_CANCEL, kFn = PED_KEY_FN;

// One scripted entry. The three modes go to PedSetPinKeyOptions in the order clear, end, cancel,
// and each notice is a pair of key code and digits held after that key.
struct KeyCase {
    const char *name;
    const char *list;
    std::vector<std::string> props;
    int32_t clear_mode, end_mode, cancel_mode;
    std::vector<int> keys;
    int result;
    const char *pin;
    Notices notices;
    int beeps;
};

// The notices of typed digits, both ends included: digits(1, 3) gives {42, 1}, {42, 2}, {42, 3}.
// The code is 42 whichever digit was typed, so a notice tells only the count.
Notices digits(int from, int to) {
    Notices n;
    for (int i = from; i <= to; i++) n.push_back({42, i});
    return n;
}

Notices cat(std::initializer_list<Notices> parts) {
    Notices out;
    for (const Notices &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class PinKeys : public PedScreenTerminal, public ::testing::WithParamInterface<KeyCase> {};

// Plays one row of kKeyCases. The notice channel is made before the entry starts, or the first
// notices would be missed. An entry that ends before it reads a key (NoLengthRetained) is covered
// too, as begin() also returns once the result is there.
TEST_P(PinKeys, ResultPinNoticesAndBeeps) {
    const KeyCase &c = GetParam();
    start("keypad", c.props);
    make_notice_fifo();
    PedSetPinKeyOptions(c.clear_mode, c.end_mode, c.cancel_mode);
    // Beeps are counted from the call log, so writes made during start() must not be in it.
    term.ctl("calllog clear");
    Run run;
    begin(run, c.list);
    for (int k : c.keys) press(k);
    EXPECT_EQ(finish(run), c.result);
    EXPECT_STREQ(run.pin, c.pin);
    // Read only after finish(), when the entry has sent its last notice; the whole list must
    // match, so an extra notice fails as well.
    EXPECT_EQ(notices(), c.notices);
    EXPECT_EQ(beeps(), c.beeps);
}

// Refused keys give a beep and no notice. In ClearLastDigit three digits are typed, two CLEARs
// leave 2 and then 1, and CANCEL reports 0. In ClearAllDigits one CLEAR drops both digits, so the
// count starts again at 1 and the PIN is 3456.
const KeyCase kKeyCases[] = {
    // The ENTER at five digits and the seventh digit are refused with a beep.
    {"LengthsFourOrSix", "4,6", {}, -1, -1, -1,
     {2, 3, 4, 5, 6, kEnter, 7, 8, kEnter}, 0, "123456", cat({digits(1, 6), {{28, 6}}}), 2},
    {"EmptyPinAllowed", "0,4", {}, -1, -1, -1, {kEnter}, 0, "", {{28, 0}}, 0},
    {"NoLengthRetained", "2,3", {}, -1, -1, -1, {}, -1003, "", {}, 0},
    {"AutoEnd", "4,6", {"persist.sys.ped.autoendpin 1"}, -1, -1, -1,
     {2, 3, 4, 5, 6, 7}, 0, "123456", cat({digits(1, 6), {{28, 6}}}), 0},
    {"ClearLastDigit", "4,6", {}, 1, -1, -1, {2, 3, 4, kClear, kClear, kCancel}, -3806, "",
     cat({digits(1, 3), {{14, 2}, {14, 1}, {223, 0}}}), 0},
    {"ClearOnEmptyEnds", "4,6", {}, 0, -1, -1, {kClear}, -3835, "", {{14, 0}}, 0},
    {"ClearAllDigits", "4,6", {}, 7, -1, -1, {2, 3, kClear, 4, 5, 6, 7, kEnter}, 0, "3456",
     cat({digits(1, 2), {{14, 0}}, digits(1, 4), {{28, 4}}}), 0},
    {"CancelEnds", "4,6", {}, -1, -1, -1, {2, 3, kCancel}, -3806, "", cat({digits(1, 2), {{223, 0}}}), 0},
    {"CancelErasesInMode5", "4,6", {}, -1, -1, 5, {2, 3, kCancel, 5, 6, 7, 8, kEnter}, 0, "4567",
     cat({digits(1, 2), {{223, 0}}, digits(1, 4), {{28, 4}}}), 0},
    {"FnEndsInMode3", "4,6", {}, -1, 3, -1, {kFn}, -3836, "", {{102, 0}}, 0},
    {"FnRefusedOtherwise", "4,6", {}, -1, 2, -1, {kFn, kCancel}, -3806, "", {{223, 0}}, 1},
    {"Key169EndsInMode4", "4,6", {}, -1, 4, -1, {2, PED_KEY_F169}, -3836, "", {{42, 1}, {169, 0}}, 0},
};

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, PinKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto &info) { return std::string(info.param.name); });

using PinEntry = PedScreenTerminal;

TEST_F(PinEntry, SwitchesTheKeypadToThePedOnlyDuringEntry) {
    ASSERT_EQ(start("keypad"), -1015);  // not touch-only: no soft keypad
    EXPECT_EQ(sw(PED_SW_KEYPAD), "0");
    Run run;
    begin(run, "4");
    EXPECT_EQ(sw(PED_SW_KEYPAD), "1");
    EXPECT_EQ(sw(PED_SW_LCD), "1");
    EXPECT_NE(term.ctl("screen info").find("lcd /dev/fb_ped"), std::string::npos);
    for (int k : {2, 3, 4, 5, kEnter}) press(k);
    EXPECT_EQ(finish(run), 0);
    EXPECT_STREQ(run.pin, "1234");
    EXPECT_EQ(sw(PED_SW_KEYPAD), "0");
    EXPECT_EQ(sw(PED_SW_LCD), "0");
    // The newline is part of the match: "lcd /dev/fb" alone would also be found in "lcd
    // /dev/fb_ped".
    EXPECT_NE(term.ctl("screen info").find("lcd /dev/fb\n"), std::string::npos);
}

TEST_F(PinEntry, StuckKeypadSwitchFailsTheOpenAndHandsTheDevicesBack) {
    start("keypad");
    term.ctl("screen stuck keypad");
    // Cleared after start(), so that the writes counted below come from this open alone.
    term.ctl("calllog clear");
    char pin[16] = "x";
    // Called directly, not through begin(): the open fails, so the call returns by itself and no
    // key is needed.
    EXPECT_EQ(iPedInputPin("4", pin, 0, nullptr, 12), -3821);
    EXPECT_EQ(sw(PED_SW_KEYPAD), "0");
    EXPECT_EQ(sw(PED_SW_LCD), "0");  // the LCD is given back too
    EXPECT_EQ(PedScrOpenCount(), 0);
    int tries = 0;
    for (const std::string &c : term.call_sequence("write"))
        if (c.find("keypad/ped,1") != std::string::npos) tries++;
    EXPECT_EQ(tries, PED_SWITCH_TRIES);
    EXPECT_NE(ped_log().find("ERR: iPedInputPin [ScrOpenForPinEntry] failed"), std::string::npos);
}

TEST_F(PinEntry, NoPedInputDeviceGives1015) {
    // A keypad model whose keypad switch file is missing, without a touch switch.
    start("keypad-nolcd");
    // The file goes only after start(), whose ScrInit has already run with it in place; hence the
    // screen state is forgotten and ScrInit called again.
    std::filesystem::remove(term.path(PED_SW_KEYPAD));
    PedScrForget();
    ScrInit();
    char pin[16] = {0};
    EXPECT_EQ(iPedInputPin("4", pin, 0, nullptr, 12), -1015);
}

TEST_F(PinEntry, TimeOutCountsFromTheLastKey) {
    start("keypad");
    make_notice_fifo();
    Run run;
    begin(run, "4", 30000);
    // Frozen once the entry reads keys: from here the clock moves only by the steps, so a slow
    // machine can't use up the time-out.
    term.ctl("time freeze");
    term.ctl("time step 20000ms");
    EXPECT_TRUE(running(run));
    press(2);  // read at the next 100-ms poll, it restarts the 30 s
    term.ctl("time step 100ms");
    // The digit must be handled before the big step, or that step would count against the old
    // start time.
    ASSERT_TRUE(wait_notices(1));
    term.ctl("time step 29700ms");
    EXPECT_TRUE(running(run));
    term.ctl("time step 800ms");
    EXPECT_EQ(finish(run), -3815);
    EXPECT_NE(ped_log().find("ERR: iGetPin[30000] timeout"), std::string::npos);
    EXPECT_STREQ(run.pin, "");  // the digit typed is wiped
}

// No time-out is passed, so only the control time can end this entry. The steps add up to 29.8 s,
// where it still runs, and then to 30.6 s, where it ends: past 30 s but far below the 45 s of the
// property.
TEST_F(PinEntry, ControlTimeIsCappedAt30Seconds) {
    start("keypad", {"rt.app.ped.pin.controltime 45000"});
    make_notice_fifo();
    Run run;
    begin(run, "4");
    term.ctl("time freeze");
    press(2);
    term.ctl("time step 100ms");
    ASSERT_TRUE(wait_notices(1));
    term.ctl("time step 29700ms");
    EXPECT_TRUE(running(run));
    term.ctl("time step 800ms");
    EXPECT_EQ(finish(run), -3815);
    std::string log = ped_log();
    EXPECT_NE(log.find("INFO: iGetPin iControlTime is set to 30000"), std::string::npos);
    EXPECT_NE(log.find("ERR iGetPin control time out"), std::string::npos);
}

TEST_F(PinEntry, FifoCancelsAndEnds) {
    start("keypad");
    make_notice_fifo();
    Run a;
    begin(a, "4,6");
    write_fifo(1);
    EXPECT_EQ(finish(a), -3806);
    // Byte 1 gives the same notice as the CANCEL key. Reading the notices here also empties the
    // list, so the wait for four below counts only those of the second entry.
    EXPECT_EQ(notices(), (Notices{{223, 0}}));
    EXPECT_NE(ped_log().find("info: iGetPin CancelPinEntry"), std::string::npos);

    Run b;
    begin(b, "4,6");
    for (int k : {2, 3, 4, 5}) press(k);
    // Keys and FIFO bytes arrive by separate ways. Without this wait byte 2 could be read before
    // the fourth digit, at a length the list does not allow.
    ASSERT_TRUE(wait_notices(4));
    // Byte 2 ends the entry as ENTER would, with the digits typed so far.
    write_fifo(2);
    EXPECT_EQ(finish(b), 0);
    EXPECT_STREQ(b.pin, "1234");
    EXPECT_FALSE(std::filesystem::exists(term.path(PED_PIN_FIFO)));
}

TEST_F(PinEntry, FifoEndAtADisallowedLengthGoesOnWithoutTheFifo) {
    start("keypad");
    make_notice_fifo();
    Run run;
    begin(run, "4");
    press(2);
    ASSERT_TRUE(wait_notices(1));
    write_fifo(2);
    // One digit is not in the list "4", so byte 2 must not end the entry; the 300 ms of running()
    // leave time for a wrong end to show.
    EXPECT_TRUE(running(run));
    for (int k : {3, 4, 5, kEnter}) press(k);
    EXPECT_EQ(finish(run), 0);
    EXPECT_STREQ(run.pin, "1234");
}

TEST_F(PinEntry, PlantedFilesAreNeverWrittenOrChanged) {
    start("keypad");
    // A link at the FIFO's path to a file of someone else, and a regular file as notice channel.
    std::string victim = term.path("/data/victim");
    std::filesystem::create_directories(term.path("/data"));
    std::ofstream(victim) << "keep";
    chmod(victim.c_str(), 0600);
    std::filesystem::create_directories(term.path("/tmp"));
    std::filesystem::create_symlink(victim, term.path(PED_PIN_FIFO));
    std::ofstream(term.path(PED_PIN_NOTICE)) << "";
    Run run;
    begin(run, "4");
    for (int k : {2, 3, 4, 5, kEnter}) press(k);
    EXPECT_EQ(finish(run), 0);
    struct stat st {};
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    // The mode and the content are checked separately: a chmod through the link would alter the
    // first, a command or a truncating open the second.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ftktest::read_file(victim), "keep");
    // Four digits were typed, so a notice written to the regular file would have made it grow.
    EXPECT_EQ(std::filesystem::file_size(term.path(PED_PIN_NOTICE)), 0u);
    EXPECT_NE(ped_log().find("is not a FIFO"), std::string::npos);
}


// The command FIFO belongs to the daemon (mode 0600) or, for an entry run for a caller, to the
// caller's uid: another uid cannot open it, the entry goes on; the caller's byte 1 cancels it.
TEST_F(PinEntry, FifoBelongsToTheEntrysCaller) {
    start("keypad");
    const std::string fifo = term.path(PED_PIN_FIFO);
    struct stat st {};
    {
        // The inner block ends this Run before the second entry starts, so the FIFO looked at
        // below is the new entry's.
        Run run;
        begin(run, "4");
        // lstat, not stat, so that a link at this path would show as a link and fail the FIFO
        // check.
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_uid, geteuid()) << "the daemon's own entry";
        write_fifo(1);
        finish(run);
    }
    Run run;
    // Started by hand in place of begin(), because the owner is set on the entry's own thread just
    // before the entry.
    run.result = std::async(std::launch::async, [&run] {
        PedPinEntryOwner(10001);
        return iPedInputPin("4", run.pin, 0, nullptr, 12);
    });
    // begin() would have set this; without it the destructor of Run could not stop an entry left
    // behind by a failed assertion, and would abort the process.
    run.cancel = [this] {
        term.ctl("time real");
        write_fifo(1);
        press(PED_KEY_CANCEL);
    };
    for (int i = 0; i < 15000 && !PedPinEntryPolling(); i++)
        if (run.result.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready) break;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 10001u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The FIFO has mode 0600 and belongs to 10001, so the open by 20001 is refused and no byte
    // reaches the entry.
    EXPECT_EQ(write_fifo_as(fifo, 20001, 1), EACCES) << "another uid";
    EXPECT_TRUE(running(run)) << "the entry goes on";
    EXPECT_EQ(write_fifo_as(fifo, 10001, 1), 0);
    EXPECT_EQ(finish(run), -3806);
}

// The card watch on the simulated reader's user-card slot: the entry goes on while the card
// stays in, and ends with one beep when `simctl icc remove` takes it out.
TEST_F(PinEntry, CardWatchEndsWhenTheCardLeaves) {
    start("keypad");
    simicc::insert_card(term, 0, "atr 3B 00");
    ASSERT_EQ(icc_slot_open(0), 0);
    // The entry's thread gets the pointer, not a copy of the bytes, so the array is declared
    // before the Run and outlives it.
    const uint8_t watch[2] = {1, 0};
    term.ctl("calllog clear");
    Run run;
    begin(run, "4", 0, 12, watch);
    EXPECT_TRUE(running(run, 500));
    EXPECT_EQ(beeps(), 0);
    term.ctl("icc remove 0");
    EXPECT_EQ(finish(run), -3816);
    EXPECT_EQ(beeps(), 1);
    EXPECT_NE(ped_log().find("ERR: iGetPin[OsIccDetect]: " + std::to_string(ICC_ERR_NO_CARD)), std::string::npos);
    OsIccClose(0);
}

// The counterpart of the removal test: with the card left in, the watch must not disturb a normal
// entry.
TEST_F(PinEntry, CardWatchLetsAnEntryWithTheCardInEnd) {
    start("keypad");
    simicc::insert_card(term, 0, "atr 3B 00");
    ASSERT_EQ(icc_slot_open(0), 0);
    const uint8_t watch[2] = {1, 0};
    Run run;
    begin(run, "4", 0, 12, watch);
    for (int k : {2, 3, 4, 5, kEnter}) press(k);
    EXPECT_EQ(finish(run), 0);
    EXPECT_STREQ(run.pin, "1234");
    OsIccClose(0);
}

// Without a card, or with the slot never opened, a watched entry ends at once.
TEST_F(PinEntry, CardWatchWithoutACardEndsAtOnce) {
    start("keypad");
    const uint8_t watch[2] = {1, 0};
    char pin[16] = {0};
    EXPECT_EQ(iPedInputPin("4", pin, 0, watch, 12), -3816);
    EXPECT_NE(ped_log().find("ERR: iGetPin[OsIccDetect]: " + std::to_string(ERR_OS_NOT_OPEN)), std::string::npos);
    ASSERT_EQ(icc_slot_open(0), 0);
    EXPECT_EQ(iPedInputPin("4", pin, 0, watch, 12), -3816);
    EXPECT_NE(ped_log().find("ERR: iGetPin[OsIccDetect]: " + std::to_string(ICC_ERR_NO_CARD)), std::string::npos);
    OsIccClose(0);
}

// The same in a program of its own that opens the user-card slot, as the daemon's PIN commands
// do: `simctl icc remove` ends its entry.
TEST_F(PinEntry, CardWatchInAnotherProcessSeesTheRemoval) {
    // Only the profile is applied, without start(): the other program runs ScrInit itself, from
    // the commands it gets as input.
    ASSERT_TRUE(simtest::applyPedProfile(term, "keypad"));
    simicc::insert_card(term, 0, "atr 3B 00");
    // run() gives its result only when the program has ended, so it waits on a thread while the
    // test takes the card out.
    auto out = std::async(std::launch::async, [this] {
        return term.run({simtest::bin("ped-screen-harness")}, {}, 30000, "ScrInit\nScrClose\nInputPin 4 0 12 card\n");
    });
    // The keypad switch going to 1 shows from outside that the entry has opened its devices; the
    // wait is at most 2500 x 4 ms = 10 s.
    for (int i = 0; i < 2500 && sw(PED_SW_KEYPAD) != "1"; i++) usleep(4000);
    ASSERT_EQ(sw(PED_SW_KEYPAD), "1");
    usleep(300000);
    EXPECT_EQ(out.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);  // the card is in
    term.ctl("icc remove 0");
    simtest::RunResult r = out.get();
    EXPECT_NE(r.out.find("InputPin = -3816 pin \"\"\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(sw(PED_SW_KEYPAD), "0");
}

// The same PIN typed twice gives 0 and the PIN; 1234 and then 1235 gives -9 and an empty PIN.
TEST_F(PinEntry, TwiceComparesBothEntries) {
    start("keypad");
    struct Twice {
        std::vector<int> keys;
        int result;
        const char *pin;
    };
    for (const Twice &t : {Twice{{2, 3, 4, 5, kEnter, 2, 3, 4, 5, kEnter}, 0, "1234"},
                           Twice{{2, 3, 4, 5, kEnter, 2, 3, 4, 6, kEnter}, -9, ""}}) {
        char pin[16] = {0};
        auto f = std::async(std::launch::async, [&] { return iPedInputPinTwice("4", pin, 0, nullptr, 12); });
        for (int i = 0; i < 3000 && !PedPinEntryPolling(); i++) usleep(1000);
        for (size_t i = 0; i < t.keys.size(); i++) {
            press(t.keys[i]);
            if (t.keys[i] != kEnter) continue;
            // After an ENTER, wait for the first entry to stop reading keys and then for the
            // second to start, so that no digit falls between the two. Both waits are limited to
            // about 1 s, since a quick change may pass unseen; after the last ENTER the finished
            // result ends the second wait.
            for (int j = 0; j < 500 && PedPinEntryPolling(); j++) usleep(2000);  // the first ends
            for (int j = 0; j < 500 && !PedPinEntryPolling() && f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; j++)
                usleep(2000);  // the second reads keys
        }
        ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(f.get(), t.result);
        EXPECT_STREQ(pin, t.pin);
    }
}

// The parser keeps lengths from 4 up to max, plus "0" itself, each once and in the order of the
// text, and skips what is not a number. The limit is the largest length kept: "4,13,12" with max
// 12 gives {4, 12} and 12.
TEST(PinLengths, ParserTable) {
    struct Case {
        const char *text;
        int max;
        std::vector<int> lengths;
        int limit;
    } cases[] = {
        {"4,6", 12, {4, 6}, 6},
        {"0,4,5,6", 12, {0, 4, 5, 6}, 6},
        {"2,3", 12, {}, 0},
        {"00,4", 12, {4}, 4},  // only "0" itself is the empty PIN
        {"4,13,12", 12, {4, 12}, 12},
        {"4,4,,x,6", 12, {4, 6}, 6},
        {"99999999999,5", 12, {5}, 5},
        {"", 12, {}, 0},
    };
    for (const Case &c : cases) {
        // The limit starts at -1, so the rows that expect 0 prove that the parser sets it even
        // when it keeps no length.
        int got[PED_PIN_LENGTHS_MAX], limit = -1;
        int n = PedParsePinLengths(c.text, c.max, 4, got, &limit);
        EXPECT_EQ(std::vector<int>(got, got + n), c.lengths) << c.text;
        EXPECT_EQ(limit, c.limit) << c.text;
    }
    std::string many;
    // Makes "5,100,4,101,5,102," and so on: 42 different lengths, all within 999, with 4 and 5
    // repeated. The result must stop at the size of the array.
    for (int i = 0; i < 40; i++) many += std::to_string(i % 2 ? 4 : 5) + "," + std::to_string(100 + i) + ",";
    int got[PED_PIN_LENGTHS_MAX], limit = 0;
    EXPECT_EQ(PedParsePinLengths(many.c_str(), 999, 4, got, &limit), PED_PIN_LENGTHS_MAX);
}

}  // namespace
}  // namespace pintest
