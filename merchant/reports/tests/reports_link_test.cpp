// The account flows and the settlement inquiries against the switch peer: what reaches the switch
// (its ledger), what the answers change in F18.DAT and F19.DAT, the pages shown and the records
// handed to the receipts. The host-link fixture's terminal (LAN, "12345678", acquirer
// "581672041", clock frozen at 2025-03-12 10:30:00 = 1403/12/22); the flows run in this process.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <fstream>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/records.h"
#include "core/roller.h"
#include "core/state.h"
#include "core/termconfig.h"
#include "device/vqdes.h"
#include "fatext.h"
#include "host/respcode.h"
#include "hostfixture.h"
#include "mcore/appstate.h"
#include "mcore/filemng.h"
#include "mcore/datetext.h"
#include "mcore/language.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqsys.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "print/settlement.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "prntest/receiptlog.h"
#include "ftk/ftk.h"
#include "ftk/testkit.h"
#include "qel/qel.h"
#include "reports/journal.h"
#include "reports/settlement.h"
#include "reports/termacc.h"
#include "syscore/termroot.h"
#include "uitest/boxes.h"
#include "uitest/drawn.h"

namespace {

using Strings = std::vector<std::string>;
using hostfix::hex;

// Key codes as the application knows them. tap() turns them into the UI library's codes before
// sending, so these values are what tests pass to run().
constexpr int kEnter = 13, kCancel = 27, kNext = 6, kPrev = 5;
// The password argument of run(). Only kRightPassword types the PIN, any other value except
// kNoPassword cancels the form, and kNoPassword means that run() expects no form at all.
constexpr int kNoPassword = 0, kRightPassword = 1, kCancelPassword = -1;

const char *kIban0 = "IR010000000000000000000001";
const char *kIban1 = "IR020000000000000000000002";

// width bytes of text, NUL-padded, in hex.
std::string padhex(const std::string &text, size_t width) { return hex(text + std::string(width - text.size(), '\0')); }

// One 120-byte record of F18.DAT, as stored.
std::string record_hex(const char *iban, char active, const char *name, const char *number) {
    // The widths add up to the stored size: 20 + 34 + 1 + 20 + 20 + 25 = 120. The active flag
    // therefore sits at byte 20 + 34 = 54 of a record, the offset that the select test reads
    // directly. The one name fills both name fields. Each text must fit its width, because padhex
    // subtracts unsigned sizes.
    return padhex("SVER_1", 20) + padhex(iban, 34) + hex(std::string(1, active)) + padhex(name, 20) + padhex(name, 20) +
           padhex(number, 25);
}

// One 100-byte account entry of the switch's field 60.
std::string entry(const char *iban, char active, const char *name, const char *number) {
    // The same fields as in record_hex without the leading 20-byte part, so 34 + 1 + 20 + 20 + 25
    // = 100 bytes. The result is raw bytes with embedded NULs, which is why the tests pass it
    // through hex() and set_hex instead of writing it into the JSON as text.
    auto pad = [](const std::string &t, size_t w) { return t + std::string(w - t.size(), '\0'); };
    return pad(iban, 34) + std::string(1, active) + pad(name, 20) + pad(name, 20) + pad(number, 25);
}

// Backing store for g_sGlVars.accounts, which holds a bare pointer into it. Adding records can
// move the storage, so the pointer has to be set again after each rebuild, as set_accounts does.
// Tests also compare the pointer with g_list.data() to see that a failed fetch did not swap the
// list.
std::vector<TerminalAccountRecord> g_list;

// Fixture for flows that block on the user. start_terminal() prepares globals, files, display and
// printer; run() executes a flow on a second thread while the test thread plays the user;
// afterwards the tests read the trace, the boxes, the draw log, the call log and the switch's
// ledger. The display, the printer and the account globals are process-wide, so TearDown has to
// undo them before the next test.
class Reports : public hostfix::HostLink {
  protected:
    // Undoes start_terminal. The flags skip the parts that were not reached when a set-up
    // assertion returned early. The account pointer is cleared so that the global does not keep
    // pointing into g_list, and the working folder is restored before the base class tears down.
    void TearDown() override {
        if (prn_open_) VqPrnClose();
        g_sGlVars.accounts = nullptr;
        g_sGlVars.accountCount = 0;
        if (qel_open_) {
            ftk_drawlog_close();
            // The font is released while the library is still open, and the pointer is nulled so
            // that a later test in this process does not meet a destroyed font.
            if (sg_font) QelDestroyFont(sg_font);
            sg_font = nullptr;
            QelClose();
        }
        if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << cwd_;
        HostLink::TearDown();
    }
    // This process as the application after its start-up, with the permission of the terminal
    // accounts and the two accounts of the fixture (account 1 active).
    void start_terminal(bool english = true) {
        // The two properties come back in the requests: field 56 is expected as "SN12345+POS" and
        // field 57 as "PN-7" in the fetch test.
        term.ctl("prop set ro.fac.sn SN12345");
        term.ctl("prop set ro.fac.pn PN-7");
        term.use_here();
        // The previous folder is remembered before chdir. From here on names such as F18.DAT, the
        // ".tmp" folders and the font are relative to the terminal's data folder, so everything
        // below depends on this step having succeeded.
        cwd_ = std::filesystem::current_path().string();
        std::string data = term::map_path("/data");
        ASSERT_EQ(chdir(data.c_str()), 0);
        ASSERT_NE(TermConfig_Load(), 0);
        // Exactly four bytes are copied, without a terminator. Code that reads the password back
        // must bound it by length, as run() and pin() do.
        memcpy(_TermConfig->merchantPassword, "4826", 4);  // the merchant password the flows ask for
        fileMng_ReadTrnSerial(_TransSerial);
        // Seven bytes: the six digits and their NUL.
        memcpy(_ConfigSerialNo, "000300", 7);
        LoadKeys();
        fileMng_ReadTmsData(&sTmsData);
        COMMS_Init();
        ASSERT_EQ(VqDisplayInit(), 0);  // the UI library with the screen font
        // The receipt printer, with its font in the working folder.
        ftktest::install_fonts(term, std::filesystem::current_path());
        ASSERT_EQ(DevPrinter_Open(), 0);
        ASSERT_EQ(DevPrinter_OpenFont("kibtahoma.ttf"), 0);
        ASSERT_EQ(VqPrnInit(), 0);
        // Set only after the printer calls above have passed, because each ASSERT returns from
        // this function on failure and TearDown then must not close what was not opened.
        prn_open_ = true;
        qel_open_ = true;
        Display_SetGeometry(Display_Size_Types.screenWidth);
        log_ = term.path("/reports.log");
        ASSERT_EQ(ftk_drawlog_open(log_.c_str()), RET_OK);
        // Handlers are process-wide. Emptying the slots keeps one installed by an earlier test
        // from answering this test's events.
        for (auto &s : EventHandler->slot) s = nullptr;
        uitest::reset_boxes();
        // Drops what the start-up itself logged, so that the first printed() of a test holds only
        // the test's own receipt lines.
        term.ctl("calllog clear");
        _TerminalLanguage = english ? 1 : 0;
        memset(&_PosAuth, 0, sizeof _PosAuth);
        // The permission flag for terminal accounts is the character '1', not the number 1. With
        // '0' here the settlement detail skips the account picker.
        _PosAuth.bytes[270] = '1';
        PosState = 2;
        KeyState = 1;
        IsInIdle = 1;
        // Last, because it writes F18.DAT and F19.DAT into the folder entered above and points the
        // globals at the list.
        set_accounts({{kIban0, '0', "Main", "102-680-208179"}, {kIban1, '1', "Savings", "0100-3242-1"}});
    }
    // Plain NUL-terminated texts. set_accounts copies strlen bytes into zeroed record fields, so
    // each text must be no longer than its field; the zeroing supplies the padding.
    struct Acct {
        const char *iban;
        char active;
        const char *name, *number;
    };
    // The list in F18.DAT and in memory, and F19.DAT with both times 2025-03-01 09:00:00.
    void set_accounts(const std::vector<Acct> &accounts) {
        g_list.clear();
        for (const Acct &a : accounts) {
            TerminalAccountRecord r;
            memset(&r, 0, sizeof r);
            memcpy(r.iban, a.iban, strlen(a.iban));
            r.active = a.active;
            memcpy(r.nameFa, a.name, strlen(a.name));
            memcpy(r.nameEn, a.name, strlen(a.name));
            memcpy(r.accountNumber, a.number, strlen(a.number));
            g_list.push_back(r);
        }
        // No accounts is represented by a missing F18.DAT together with a null pointer and count
        // 0, rather than by an empty file.
        if (g_list.empty())
            std::filesystem::remove("F18.DAT");
        else
            ASSERT_EQ(fileMng_UpdateTermAccountsInfo(g_list.data(), static_cast<int>(g_list.size())), 1);
        // Taken only after the last push_back, since any of them may have moved the records.
        g_sGlVars.accounts = g_list.empty() ? nullptr : g_list.data();
        g_sGlVars.accountCount = static_cast<int32_t>(g_list.size());
        AccountValidationRecord v;
        memset(&v, 0, sizeof v);
        // Packed decimal, one byte for each pair of digits: 25 03 01 09 00 00 is 2025-03-01
        // 09:00:00. It lies well before the frozen clock, so a time that a flow renews is easy to
        // tell from one it left alone.
        const uint8_t t[6] = {0x25, 0x03, 0x01, 0x09, 0x00, 0x00};
        memcpy(v.listTime, t, 6);
        memcpy(v.activeTime, t, 6);
        ASSERT_EQ(fileMng_UpdateTermAccountsValidationInfo(&v), 1);
        g_sGlVars.validation = v;
    }
    // Gives the running switch peer a new set of rules. The temporary stream is destroyed at the
    // end of its statement, which flushes and closes the file before the peer is told to read it.
    void load(const std::string &script) {
        std::string path = term.root() + "/script.json";
        std::ofstream(path) << script;
        term.ctl("switch load " + path);
    }

    // Counts the message pages in the trace. The flow's thread appends to that trace while the
    // test thread polls here, hence the lock. run() uses the count to decide when the next key may
    // be sent.
    size_t pages() {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        size_t n = 0;
        for (auto &t : uitest::trace())
            if (t.rfind("MSG_DisplayMessage ", 0) == 0) ++n;
        return n;
    }
    // The titles of the pages shown ("7 Select Account - 1 From 3": mode and title).
    Strings page_titles() {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        Strings out;
        // The prefix with its space is 19 characters, so substr(19) leaves the mode and the title.
        for (auto &t : uitest::trace())
            if (t.rfind("MSG_DisplayMessage ", 0) == 0) out.push_back(t.substr(19));
        return out;
    }
    // Presses and releases one key through the terminal's control channel, translating the
    // application's code to the library's code first. Digits are passed as their character codes,
    // as in the password typing below.
    void tap(int app_code) {
        int lib = vqKeypad_mapToPosKey(static_cast<uint8_t>(app_code));
        term.ctl("key down " + std::to_string(lib));
        term.ctl("key up " + std::to_string(lib));
    }
    // The password forms opened so far, and the title of the last one.
    size_t password_forms(std::string *title = nullptr) {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        size_t n = 0;
        for (auto &t : uitest::trace())
            if (t.rfind("frm_getTxt_new ", 0) == 0) {
                ++n;
                // The prefix takes 15 characters, so the search starts at the first value after
                // it, and the title is what follows the next space. A trace line without that
                // space gives an empty title. When no form was opened the caller's string is left
                // untouched.
                size_t at = t.find(' ', 15);
                if (title) *title = at == std::string::npos ? "" : t.substr(at + 1);
            }
        return n;
    }
    std::string password_title() {
        std::string title;
        password_forms(&title);
        return title;
    }
    // Runs the call on a second thread and answers each page it shows with the next key; then
    // Enter now and then for the boxes that wait for it, until the call ends (bounded). With a
    // password answer, the merchant password form that opens on the way gets the password and
    // Enter (kRightPassword) or Cancel (kCancelPassword) before any further key.
    int run(std::function<int()> call, const std::vector<int> &keys, int password = kNoPassword) {
        // Clearing the trace first matters: the page count below is compared with the key's
        // position in the list, so it has to start from 0 for every call.
        uitest::reset_boxes();
        const size_t forms_before = password_forms();
        auto result = std::async(std::launch::async, call);
        // Polls with a zero timeout, so it reports the state of the flow without waiting for it.
        auto done = [&] { return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; };
        bool answered = password == kNoPassword;
        // Called again and again from both loops. It returns at once until a new password form has
        // appeared, and after it has answered one form it does nothing more.
        auto answer = [&] {
            if (answered || password_forms() <= forms_before) return;
            usleep(30000);  // the form's wait has begun
            if (password == kRightPassword) {
                for (size_t i = 0; i < 4; ++i) tap(static_cast<unsigned char>(_TermConfig->merchantPassword[i]));
                tap(kEnter);
            } else {
                tap(kCancel);
            }
            answered = true;
        };
        // Key i is held back until page i + 1 has been shown, so keys and pages stay in step: the
        // first key answers the first page. Each wait is bounded by 5000 polls of 2 ms, about 10
        // s, and also ends when the flow does. The password is handled inside the wait because its
        // form may open before the page.
        for (size_t i = 0; i < keys.size() && !done(); ++i) {
            for (int w = 0; w < 5000 && pages() < i + 1 && !done(); ++w) {
                answer();
                usleep(2000);
            }
            if (done()) break;
            usleep(30000);  // the page's wait has begun (keys before it are flushed)
            tap(keys[i]);
        }
        // At most 300 waits of 50 ms, about 15 s. Enter goes out on every second turn, roughly
        // each 100 ms, to close result boxes. It is withheld until the password form has been
        // dealt with, since a stray Enter would submit that form empty.
        for (int w = 0; w < 300 && result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++w) {
            answer();
            if (answered && w % 2 == 1) tap(kEnter);
        }
        EXPECT_TRUE(done()) << "the flow ended";
        EXPECT_TRUE(answered) << "the password form opened";
        // get() would block on an unfinished flow, so -99 stands for one that missed its time
        // limit. The future comes from std::async, so its destructor still waits for the thread;
        // variables that the call captured by reference therefore outlive it.
        return done() ? result.get() : -99;
    }
    // The error and message boxes shown (type 1), as "line1|line2|footer".
    Strings box_lines() {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        Strings out;
        for (auto &b : uitest::boxes())
            if (b.type == 1) out.push_back(b.line1 + "|" + b.line2 + "|" + b.footer);
        return out;
    }
    // The requests of that MTI that reached the switch.
    Strings requests(const std::string &mti) { return ledger_of(mti, "in"); }
    // The receipt lines printed since the call log was last cleared (the log is emptied).
    Strings printed() {
        Strings lines = prntest::fold(term.call_sequence());
        term.ctl("calllog clear");
        return lines;
    }
    // The printed lines holding every one of the texts.
    static size_t lines_with(const Strings &lines, std::initializer_list<std::string> texts) {
        // A line counts only when every text occurs in that same line. The pair "Total Sum:" and
        // "35,700" therefore checks that the amount stands beside its label, not merely somewhere
        // on the receipt.
        size_t n = 0;
        for (const auto &l : lines) {
            bool all = true;
            for (const auto &t : texts) all = all && l.find(t) != std::string::npos;
            n += all;
        }
        return n;
    }
    // Looks for the field's quoted JSON key in a ledger line. With n = 24 it searches for "24":
    // including the quotes, so a longer number ending in 24 does not match.
    static bool lacks(const std::string &line, int n) { return line.find("\"" + std::to_string(n) + "\":") == std::string::npos; }

    // The texts drawn since the last call (the log is emptied).
    Strings drawn() {
        // The texts and the raw lines are both taken before the log is truncated. fg_of() works on
        // the raw lines kept here, so it describes the latest drawn() and not what is on the
        // screen now.
        Strings out = uitest::drawn_texts(log_);
        std::ifstream in(log_);
        raw_.clear();
        for (std::string line; std::getline(in, line);) raw_.push_back(line);
        std::ofstream(log_, std::ios::trunc);
        return out;
    }
    // The colour ("fg=...") a text was drawn in at the last drawn(); "" when not drawn.
    std::string fg_of(const std::string &text) {
        // A match is a log line that ends with the text in quotes; the extra 2 in the lengths is
        // for those quotes. The size check comes first so that the unsigned subtraction cannot
        // wrap on a short line. The first match wins, and its colour is the 8 characters after "
        // fg=".
        for (const std::string &l : raw_) {
            size_t at = l.find(" fg=");
            if (at != std::string::npos && l.size() > text.size() + 2 &&
                l.compare(l.size() - text.size() - 2, text.size() + 2, "\"" + text + "\"") == 0)
                return l.substr(at + 4, 8);
        }
        return "";
    }
    Strings raw_;
    // Compares whole drawn texts, so "All" is not satisfied by a longer text that contains it.
    bool drew(const Strings &texts, const std::string &text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    std::string cwd_, log_;
    bool qel_open_ = false;
    bool prn_open_ = false;
};

// ---- fetching the list and changing the active account ----

TEST_F(Reports, GetAccountsStoresTheSwitchListAndTheFetchTimes) {
    // The field holds 250 bytes: two whole 100-byte entries and 50 bytes that do not make a third.
    // The expected result is two accounts, with the remainder ignored. The account numbers arrive
    // with dots, and the test expects them to be stored with dashes.
    std::string f60 = entry(kIban0, '0', "Main", "102.680.208179") + entry(kIban1, '1', "Savings", "0100.3242.1") +
                      std::string(50, 'X');
    start_peer(R"({"rules":[{"mti":"0700","proc":"100013","set_hex":{"60":")" + hex(f60) + R"("}}]})");
    start_terminal();
    // Starts without F18.DAT and with a null list, so the two accounts found afterwards can only
    // have come from the answer.
    set_accounts({});
    EXPECT_EQ(run([] { return fnTermAccountManagement(2); }, {kEnter}, kRightPassword), 0);

    Strings in = requests("0700");
    ASSERT_EQ(in.size(), 1u);
    EXPECT_TRUE(has(in[0], f(3, "100013")) && has(in[0], f(47, "1")) && has(in[0], f(48, "-1")) &&
                has(in[0], f(56, "SN12345+POS")) && has(in[0], f(57, "PN-7")))
        << in[0];
    EXPECT_EQ(hex(read("F18.DAT")), record_hex(kIban0, '0', "Main", "102-680-208179") +
                                         record_hex(kIban1, '1', "Savings", "0100-3242-1"));
    std::string f19 = read("F19.DAT");
    // The fetch time starts at byte 20 and the notice time at byte 30, six packed bytes each. Both
    // must have moved from 250301090000, written by set_accounts, to 250312103000.
    ASSERT_EQ(f19.size(), 40u);
    EXPECT_EQ(hex(f19.substr(20, 6)), "250312103000");
    EXPECT_EQ(hex(f19.substr(30, 6)), "250312103000");
    EXPECT_EQ(g_sGlVars.accountCount, 2);
    EXPECT_EQ(page_titles(), (Strings{"0 Get Accounts"}));
    Strings texts = drawn();
    EXPECT_TRUE(drew(texts, "Get accounts List") && drew(texts, "was successful"));
    EXPECT_TRUE(box_lines().empty());
    EXPECT_EQ(uitest::idle_shown(), 1);
}

TEST_F(Reports, AnswersWithoutEntriesOrRefusedLeaveTheFilesAsTheyWere) {
    // An approved answer that carries no entries counts as a completed transaction and returns 1,
    // while a refusal or a bad MAC returns 0. Files and memory must stay the same in both cases,
    // so the return value alone does not tell a caller that a new list arrived.
    struct Row {
        const char *what, *rule;
        int result;
    } rows[] = {
        {"no field 60", R"("remove":["60"])", 1},
        {"empty field 60", R"("set_hex":{"60":""})", 1},
        {"refused", R"("set":{"39":"05"})", 0},
        {"bad MAC", R"("action":"bad_mac")", 0},
    };
    start_peer();
    start_terminal();
    const std::string f18 = read("F18.DAT"), f19 = read("F19.DAT");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Each rule is a JSON fragment, spliced in after the comma that ends the fixed head of the
        // object.
        load(std::string(R"({"rules":[{"mti":"0700","proc":"100013",)") + r.rule + "}]}");
        // The transaction function is called directly here, without the flow around it, so the
        // test opens and closes the connection itself for every row.
        CalltoCenter();
        EXPECT_EQ(fnTermAccMng_GetTermAccountsListTrn(), r.result);
        COMMS_Disconnect();

        EXPECT_EQ(read("F18.DAT"), f18);
        EXPECT_EQ(read("F19.DAT"), f19);
        // The pointer itself must be unchanged, which shows that the list was not replaced even by
        // an equal copy.
        EXPECT_EQ(g_sGlVars.accounts, g_list.data());
        EXPECT_EQ(g_sGlVars.accountCount, 2);
    }
}

// A list or flag that cannot be stored is a failure: the flow says so, and the list in memory and
// the files stay as they were.
TEST_F(Reports, AFailedWriteIsReportedAndChangesNothing) {
    // The names, numbers and active flags all differ from the stored accounts, so any part of this
    // list that leaked into memory or onto disk would show up in the comparisons below.
    std::string f60 = entry(kIban0, '1', "New", "9.9") + entry(kIban1, '0', "Other", "8.8");
    start_peer(R"({"rules":[{"mti":"0700","proc":"100013","set_hex":{"60":")" + hex(f60) +
               R"("}},{"mti":"0700","proc":"100014","set":{"12":"104512","13":"0312"}}]})");
    start_terminal();
    const std::string f18 = read("F18.DAT"), f19 = read("F19.DAT");
    for (const char *blocked : {"F18.DAT", "F19.DAT"}) {
        SCOPED_TRACE(blocked);
        // The crash-safe replace writes "<name>.tmp" first: a folder of that name makes it fail.
        std::filesystem::create_directory(std::string(blocked) + ".tmp");
        EXPECT_EQ(run([] { return fnTermAccountManagement(2); }, {}, kRightPassword), 0);
        EXPECT_EQ(box_lines(), (Strings{"Get accounts List|was failed|"}));
        EXPECT_EQ(page_titles(), Strings{}) << "no success page";
        EXPECT_EQ(g_sGlVars.accounts, g_list.data());
        EXPECT_EQ(std::string(g_list[0].nameEn), "Main");
        EXPECT_EQ(read("F19.DAT"), f19);
        // Compared in both rounds. With only F19.DAT blocked, F18.DAT must still hold its former
        // content: the two files change together or not at all.
        EXPECT_EQ(read("F18.DAT"), f18);
        // The change of the active account is tried only with F18.DAT blocked. The folder is
        // removed here because continue skips the removal at the end of the loop, and it would
        // otherwise go on blocking writes.
        if (std::string(blocked) == "F19.DAT") {
            std::filesystem::remove(std::string(blocked) + ".tmp");
            continue;
        }
        // The active flag's move is not kept either.
        CalltoCenter();
        EXPECT_EQ(fnTermAccMng_ChangeAccountTrn(kIban0), 0);
        COMMS_Disconnect();
        // g_sGlVars.accounts still points into g_list, so these flags are the ones the application
        // sees. The move of the flag has to be undone in memory when it could not be stored.
        EXPECT_EQ(g_list[0].active, '0');
        EXPECT_EQ(g_list[1].active, '1');
        EXPECT_EQ(read("F18.DAT"), f18);
        EXPECT_EQ(read("F19.DAT"), f19);
        std::filesystem::remove(std::string(blocked) + ".tmp");
    }
}

TEST_F(Reports, SelectAccountMakesTheChosenAccountActive) {
    std::string f60 = entry(kIban0, '0', "Main", "102-680-208179") + entry(kIban1, '1', "Savings", "0100-3242-1");
    start_peer(R"({"rules":[{"mti":"0700","proc":"100013","set_hex":{"60":")" + hex(f60) +
               R"("}},{"mti":"0700","proc":"100014","set":{"12":"104512","13":"0312"}}]})");
    start_terminal();
    // Page 1 is the active account 1; Next shows account 0; Enter; Enter on "Change to active?";
    // Enter on the success page.
    EXPECT_EQ(run([] { return fnTermAccountManagement(0); }, {kNext, kEnter, kEnter, kEnter}, kRightPassword), 0);
    // The numbers in the titles are positions in the paging, not account indexes. Paging starts at
    // the active account, so "1 From 2" shows account 1, and Next wraps round to account 0 as "2
    // From 2". There is no "All" page here, hence 2 and not 3.
    EXPECT_EQ(page_titles(), (Strings{"7 Select Account - 1 From 2", "7 Select Account - 2 From 2", "0 Select Account",
                                      "0 Successful Operation"}));
    Strings in = requests("0700");
    // The flow sends two requests: in[0] fetches the list and in[1] asks for the change.
    ASSERT_EQ(in.size(), 2u);
    EXPECT_TRUE(has(in[1], f(3, "100014")) && has(in[1], f(48, kIban0))) << in[1];
    EXPECT_TRUE(lacks(in[1], 49)) << in[1];
    std::string f18 = read("F18.DAT");
    ASSERT_EQ(f18.size(), 240u);
    // Byte 54 is the active flag of the first record, and 120 + 54 that of the second. Exactly one
    // of the two accounts is active after the change.
    EXPECT_EQ(f18[54], '1');
    EXPECT_EQ(f18[120 + 54], '0');
    // The notice time is built from the answer's field 13 (0312) and field 12 (104512) behind the
    // year 25. The frozen clock would have given 103000 instead, so this shows that the switch's
    // time is used.
    EXPECT_EQ(hex(read("F19.DAT").substr(30, 6)), "250312104512");
    EXPECT_EQ(fnTermAccMng_GetActiveAccountIndex(g_sGlVars.accounts, g_sGlVars.accountCount), 0);
    EXPECT_TRUE(box_lines().empty());
}

TEST_F(Reports, AFailedChangeLeavesTheFilesAndTheActiveAccount) {
    // The last two rows carry no refusal code, yet they must fail too: a change counts only when
    // the answer passes its MAC check and holds an approving field 39.
    struct Row {
        const char *what, *rule;
    } rows[] = {
        {"05", R"("set":{"39":"05"})"},
        {"00 with a flipped MAC byte", R"("action":"bad_mac")"},
        {"00 without field 39", R"("remove":["39"])"},
    };
    start_peer();
    start_terminal();
    const std::string f18 = read("F18.DAT"), f19 = read("F19.DAT");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        load(std::string(R"({"rules":[{"mti":"0700","proc":"100014",)") + r.rule + "}]}");
        CalltoCenter();
        EXPECT_EQ(fnTermAccMng_ChangeAccountTrn(kIban0), 0);
        COMMS_Disconnect();
        EXPECT_EQ(read("F18.DAT"), f18);
        EXPECT_EQ(read("F19.DAT"), f19);
        EXPECT_EQ(g_list[1].active, '1');
    }
    // Through the flow: the failure box.
    load(R"({"rules":[{"mti":"0700","proc":"100014","set":{"39":"05"}}]})");
    // No key is listed for the failure box; the repeated Enter in the second half of run() closes
    // it.
    run([] { return fnTermAccountManagement(0); }, {kNext, kEnter, kEnter}, kRightPassword);
    EXPECT_EQ(box_lines(), (Strings{"Account change operation|was failed|"}));
    EXPECT_EQ(g_list[1].active, '1');
}

TEST_F(Reports, TheChangeSendsTheIbanBoundedByItsFieldEvenForTheActiveAccount) {
    start_peer();
    start_terminal();
    const std::string full(34, '7');
    set_accounts({{"IR010000000000000000000001", '1', "Main", "1"}});
    // Fills the field to its last byte. The active flag follows the IBAN in a record, so a copy
    // that looked for a terminator would run on into the '1' and send more than 34 characters.
    memcpy(g_list[0].iban, full.data(), 34);  // no NUL inside the field
    load(R"({"rules":[{"mti":"0700","proc":"100014","set":{"12":"104512","13":"0312"}}]})");
    CalltoCenter();
    // One byte longer than the field and zeroed, which gives the callee a terminated string
    // although the record has none.
    char iban[35] = {};
    memcpy(iban, g_list[0].iban, 34);
    EXPECT_EQ(fnTermAccMng_ChangeAccountTrn(iban), 1);
    COMMS_Disconnect();
    Strings in = requests("0700");
    ASSERT_EQ(in.size(), 1u);
    EXPECT_TRUE(has(in[0], f(48, full))) << in[0];
    EXPECT_EQ(g_list[0].active, '1');

    // The account that is already active is asked for again, and the notice time is taken anew.
    set_accounts({{kIban0, '0', "Main", "1"}, {kIban1, '1', "Savings", "2"}});
    CalltoCenter();
    EXPECT_EQ(fnTermAccMng_ChangeAccountTrn(kIban1), 1);
    COMMS_Disconnect();
    in = requests("0700");
    ASSERT_EQ(in.size(), 2u);
    EXPECT_TRUE(has(in[1], f(48, kIban1))) << in[1];
    EXPECT_EQ(g_list[1].active, '1');
    // set_accounts had just put this time back to 2025-03-01 09:00:00, so the value proves that
    // the second change, too, stored the answer's time.
    EXPECT_EQ(hex(read("F19.DAT").substr(30, 6)), "250312104512");
}

// ---- pages and picker ----

TEST_F(Reports, PickerPagesAndChoices) {
    start_terminal();
    // With accounts present, the picker puts an "All" page first, then the active account, then
    // the others, so two accounts make three pages. An account returns its index. "All" returns
    // the number of accounts plus one: 3 for two accounts, and 1 for an empty list, where nothing
    // is shown. Cancel returns -6 with the output at 0.
    struct Row {
        const char *what;
        bool noAccounts, noneActive;
        std::vector<int> keys;
        int result, out;
        Strings titles;
    } rows[] = {
        {"no account: nothing shown, all", true, false, {}, 0, 1, {}},
        {"Next through every page, Enter on All", false, false, {kNext, kNext, kNext, kEnter}, 0, 3,
         {"7 Select Account - 1 From 3", "7 Select Account - 2 From 3", "7 Select Account - 3 From 3",
          "7 Select Account - 1 From 3"}},
        {"Enter on page 2: the active account", false, false, {kNext, kEnter}, 0, 1,
         {"7 Select Account - 1 From 3", "7 Select Account - 2 From 3"}},
        {"Previous from page 1 shows page 3, then Cancel", false, false, {kPrev, kCancel}, -6, 0,
         {"7 Select Account - 1 From 3", "7 Select Account - 3 From 3"}},
        {"none active: paging starts on account 0", false, true, {kNext, kEnter}, 0, 0,
         {"7 Select Account - 1 From 3", "7 Select Account - 2 From 3"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.noAccounts)
            set_accounts({});
        else
            set_accounts({{kIban0, '0', "Main", "102-680-208179"},
                          {kIban1, r.noneActive ? '0' : '1', "Savings", "0100-3242-1"}});
        // No row expects 77, so an output that the picker failed to write is noticed, on Cancel as
        // well.
        uint8_t out = 77;
        EXPECT_EQ(run([&] { return fnTermAccMng_DisplayAccountListAndSelect(&out, "Select Account", 1); }, r.keys),
                  r.result);
        EXPECT_EQ(out, r.out);
        EXPECT_EQ(page_titles(), r.titles);
    }
    // The pages' lines: "All" and the status of each account.
    set_accounts({{kIban0, '0', "Main", "102-680-208179"}, {kIban1, '1', "Savings", "0100-3242-1"}});
    // Throws away what the rows above drew, so the texts checked next belong to this one run.
    drawn();
    uint8_t out = 0;
    run([&] { return fnTermAccMng_DisplayAccountListAndSelect(&out, "Select Account", 1); }, {kNext, kNext, kCancel});
    Strings texts = drawn();
    for (const char *t : {"All", "Terminal Accounts", "Savings", "Account Number & IBAN:", "0100-3242-1", kIban1,
                          "Account Status: Enable", "Main", "102-680-208179", kIban0, "Account Status: Disable"})
        EXPECT_TRUE(drew(texts, t)) << t;
    // The two status colours set the active account apart from the others and from the lines.
    const std::string on = fg_of("Account Status: Enable"), off = fg_of("Account Status: Disable"),
                      line = fg_of("Account Number & IBAN:");
    // Only the differences are checked, not particular colours, so the palette may change as long
    // as the three stay distinct.
    EXPECT_NE(on, off);
    EXPECT_NE(on, line);
    EXPECT_NE(off, line);
}

TEST_F(Reports, ListAndActivePagesWithoutAccounts) {
    start_terminal();
    set_accounts({});
    uint8_t out = 9;
    EXPECT_EQ(run([&] { return fnTermAccMng_DisplayAccountList(&out, "Select Account", 1); }, {}), -1);
    EXPECT_EQ(box_lines(), (Strings{"Account list|not received|"}));
    EXPECT_EQ(run([] { return fnTermAccMng_DisplayActiveAccountInfo(); }, {}), -2);
    EXPECT_EQ(box_lines(), (Strings{"Active account|not found|"}));

    // Accounts, none active: the list pages start on account 0, without a caller's title.
    set_accounts({{kIban0, '0', "Main", "1"}, {kIban1, '0', "Savings", "2"}});
    // With no title given, the pages use "Account" and have no "All" entry. Two Nexts on two
    // accounts come back to the first page, and Enter there returns index 0.
    EXPECT_EQ(run([&] { return fnTermAccMng_DisplayAccountList(&out, nullptr, 1); }, {kNext, kNext, kEnter}), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(page_titles(), (Strings{"7 Account 1 From 2", "7 Account 2 From 2", "7 Account 1 From 2"}));
}

TEST_F(Reports, IdleKeyThreeShowsTheActiveAccountThenSelectAccount) {
    start_terminal();
    g_sGlVars.validation.activeTime[0] = 0x25;
    const uint8_t t[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x00};
    // Changes only the copy in memory; F19.DAT keeps its earlier time. The page is therefore
    // expected to show the time held in g_sGlVars.
    memcpy(g_sGlVars.validation.activeTime, t, 6);
    _TerminalLanguage = 0;  // the Solar Hijri date of the notice
    // start_terminal emptied the event slots, so the idle screen is put up before the key event is
    // raised. The reset after it removes the idle screen's own traces from the counts.
    FN_Show_App_Idle();
    uitest::reset_boxes();
    // Enter on the account page: the "Select Account" flow, whose password form is cancelled here.
    run(
        [] {
            int32_t k = '3';
            return RaiseEvent(EVT_KEY, &k);
        },
        {kEnter}, kCancelPassword);
    EXPECT_EQ(page_titles(), (Strings{std::string("0 ") + FA_TERM_ACC_INFO}));
    EXPECT_EQ(password_title(), "\xc7\xe4\xca\xce\xc7\xc8 \xcd\xd3\xc7\xc8");
    char shown[32] = {};
    FormatTime_Print(shown, t);
    EXPECT_STREQ(shown, "1403/12/22 - 10:30:00");

    // In English: the page's lines; Cancel asks nothing.
    _TerminalLanguage = 1;
    drawn();
    run(
        [] {
            int32_t k = '3';
            return RaiseEvent(EVT_KEY, &k);
        },
        {kCancel});
    Strings texts = drawn();
    for (const char *x : {"Savings", "0100-3242-1", kIban1, "Last Active Acc Notify:", "2025/03/12 - 10:30:00",
                          "Change avtive account?"})
        EXPECT_TRUE(drew(texts, x)) << x;
    // run() cleared the trace at its start, so this covers the second run only: Cancel on the
    // account page must not lead on to the password form.
    EXPECT_EQ(password_forms(), 0u);
}

// ---- the accounts printout ----

TEST_F(Reports, AccountReportPrintsAfterTwoConfirmations) {
    start_terminal();
    // One Enter for each of the three pages listed below: the first question, the account page and
    // the final question. The password form is answered separately by run().
    EXPECT_EQ(run([] { return fnTermAccountManagement(1); }, {kEnter, kEnter, kEnter}, kRightPassword), 0);
    EXPECT_EQ(page_titles(), (Strings{"0 Account Report", "7 Account Report - 1 From 2", "0 Account Report"}));
    const Strings paper = printed();
    EXPECT_EQ(lines_with(paper, {"\"Account Report\""}), 1u) << prntest::join(paper);
    EXPECT_EQ(lines_with(paper, {"Savings"}), 2u) << "listed, and again as the active account";
    EXPECT_EQ(uitest::idle_shown(), 1);
}

// ---- settlement detail ----

// Three entries of cycles '1', '1', '2' and 5 stray bytes.
std::string detail_list() {
    // Each entry has 13 bytes, with its amount in packed decimal in bytes 6 to 11 and the cycle
    // character last. 00 00 00 01 00 00 is 10,000, 00 00 00 02 50 00 is 25,000 and 00 00 00 00 07
    // 00 is 700, together the 35,700 expected on the receipt. The explicit length 13 is needed
    // because the literals contain NULs.
    return hostfix::hex(std::string("\x00\x01\x23\x25\x03\x10\x00\x00\x00\x01\x00\x00\x31", 13)) +
           hostfix::hex(std::string("\x00\x01\x24\x25\x03\x10\x00\x00\x00\x02\x50\x00\x31", 13)) +
           hostfix::hex(std::string("\x00\x01\x25\x25\x03\x11\x00\x00\x00\x00\x07\x00\x32", 13)) + "0102030405";
}

TEST_F(Reports, SettlementDetailForTheChosenAccount) {
    // Field 48 answers "9999" on purpose. When an account was picked, the record must show the
    // picked account's number and not the one from the answer.
    start_peer(R"({"rules":[{"mti":"0200","proc":"320000","set":{"12":"104512","13":"0312","48":"9999"},"set_hex":{"59":")" +
               detail_list() + R"("}}]})");
    start_terminal();
    char date[] = "1402/05/10";
    // The list's first page is the active account 1; Next: account 0; Enter.
    run([&] { return fnShaparakDetail_Date_Callback(date); }, {kNext, kEnter});
    Strings in = requests("0200");
    ASSERT_EQ(in.size(), 1u);
    EXPECT_TRUE(has(in[0], f(3, "320000")) && has(in[0], f(48, std::string("1402/05/10,") + kIban0)) &&
                has(in[0], f(49, "364")))
        << in[0];
    const Strings paper = printed();
    // The answer holds 3 x 13 + 5 = 44 bytes, and only the 39 bytes of whole entries are kept. The
    // next check compares the same 39 bytes, which are 78 hex digits.
    EXPECT_EQ(_AccountInfo.listLength, 39);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(_AccountInfo.list), 39)), detail_list().substr(0, 78));
    EXPECT_STREQ(_AccountInfo.accountNumber, "102-680-208179");
    // Year 25, then 0312 from field 13 and 104512 from field 12; the seventh byte is zero.
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(_AccountInfo.answerTime), 7)), "25031210451200");
    EXPECT_STREQ(_AccountInfo.reportDate, "1402/05/10");
    EXPECT_EQ(lines_with(paper, {"Shaparak Settlement Details"}), 1u) << prntest::join(paper);
    EXPECT_EQ(lines_with(paper, {"102-680-208179"}), 1u);
    EXPECT_EQ(lines_with(paper, {"Total Sum:", "\"35,700\""}), 1u) << prntest::join(paper);
    EXPECT_EQ(uitest::idle_shown(), 1);
}

TEST_F(Reports, SettlementDetailWithoutThePermissionAndItsFailures) {
    start_peer(R"({"rules":[{"mti":"0200","proc":"320000","set":{"48":"0100-3242-1"}}]})");
    start_terminal();
    // Without the permission no account can be picked, so the request carries the date alone, with
    // no comma and no IBAN, and the account number has to come from field 48 of the answer.
    _PosAuth.bytes[270] = '0';
    char date[] = "1402/05/10";
    run([&] { return fnShaparakDetail_Date_Callback(date); }, {});
    EXPECT_EQ(pages(), 0u) << "no picker";
    Strings in = requests("0200");
    ASSERT_EQ(in.size(), 1u);
    EXPECT_TRUE(has(in[0], f(48, "1402/05/10"))) << in[0];
    EXPECT_STREQ(_AccountInfo.accountNumber, "0100-3242-1");
    EXPECT_EQ(_AccountInfo.listLength, 0);

    // Discards the receipt of the successful run. Without this the emptiness check after the
    // refusal would find those lines.
    printed();
    load(R"({"rules":[{"mti":"0200","proc":"320000","set":{"39":"05"}}]})");
    run([&] { return fnShaparakDetail_Date_Callback(date); }, {});
    char refusal[64] = {};
    // Asks the application for its own text of code 05, so the test follows the wording instead of
    // repeating it.
    Txn_TransResponse("05", refusal);
    EXPECT_EQ(box_lines(), (Strings{std::string(refusal) + "||"}));
    EXPECT_TRUE(printed().empty());

    load(R"({"rules":[{"mti":"0200","proc":"320000","remove":["39"]}]})");
    run([&] { return fnShaparakDetail_Date_Callback(date); }, {});
    EXPECT_EQ(box_lines(), (Strings{"TXN Received Error||"})) << "an answer without a response code";
    EXPECT_TRUE(printed().empty());

    // The peer closes the connection instead of answering. The user sees the same box as for an
    // answer without field 39, and nothing is printed.
    load(R"({"rules":[{"mti":"0200","proc":"320000","action":"close"}]})");
    run([&] { return fnShaparakDetail_Date_Callback(date); }, {});
    EXPECT_EQ(box_lines(), (Strings{"TXN Received Error||"}));
    EXPECT_TRUE(printed().empty());
}

// ---- settlement total and sum inquiry: requests and answers ----

const std::string kAnswer = std::string(kIban0) + ":3:000000150000:000000140000:102-680-208179:Main:0;" + kIban1 +
                            ":0:0:0:0100-3242-1:Savings:0";


TEST_F(Reports, TotalAndSumRequestsCarryTheirFields) {
    // A selected value of 255 stands for no single account. Field 61 is the kind's code, then 0
    // for totals or 1 for sums, then the IBANs; each has a trailing colon when all accounts are
    // asked for, a single one has none. Field 48 is the range in Gregorian digits: 1403/12/01 to
    // 1403/12/22 becomes 20250219000000:20250312000000. Field 23 follows the language, and a null
    // f24 means the field must be absent.
    struct Row {
        const char *what;
        bool persian, total, emptyList;
        int selected, count, kind, byTime;
        const char *from, *to, *fromTime, *toTime;
        const char *f23, *f24, *f61, *f48;
        Strings boxes;
        const char *report;  // the receipt called, or ""
    } rows[] = {
        {"total, all accounts", true, true, false, 255, 2, 0, 0, "1403/12/01", "1403/12/22", "", "", "000", nullptr,
         "000000:0:IR010000000000000000000001:IR020000000000000000000002:", "20250219000000:20250312000000", {},
         "Rep_PrintShaparakSum_Inquiry_MultiAccounts"},
        {"total, English, Gregorian dates", false, true, false, 255, 2, 0, 0, "2025/02/19", "2025/03/12", "", "", "010",
         nullptr, "000000:0:IR010000000000000000000001:IR020000000000000000000002:", "20250219000000:20250312000000",
         {}, "Rep_PrintShaparakSum_Inquiry_MultiAccounts"},
        {"total, one account", true, true, false, 0, 1, 0, 0, "1403/12/01", "1403/12/22", "", "", "000", nullptr,
         "000000:0:IR010000000000000000000001", "20250219000000:20250312000000", {},
         "Rep_PrintShaparakSum_Inquiry_MultiAccounts"},
        {"total, empty list", false, true, true, 255, 0, 0, 0, "2025/02/19", "2025/03/12", "", "", "010", nullptr,
         "000000:0:", "20250219000000:20250312000000", {"TXN Not Found||"}, ""},
        {"total, a to date before the from date is sent", true, true, false, 0, 1, 0, 0, "1403/12/10", "1403/12/01", "",
         "", "000", nullptr, "000000:0:IR010000000000000000000001", "20250228000000:20250219000000", {},
         "Rep_PrintShaparakSum_Inquiry_MultiAccounts"},
        {"sum, purchases of account 1 by time", true, false, false, 1, 1, 0, 1, "1403/12/22", "1403/12/22", "08:00",
         "12:30", "000", "001", "000000:1:IR020000000000000000000002", "20250312080000:20250312123000", {},
         "Rep_PrintTransaction_SumInquiry"},
        {"sum, subsidy of account 1 by date", true, false, false, 1, 1, 1, 0, "1403/12/01", "1403/12/22", "", "", "000",
         "001", "280000:1:IR020000000000000000000002", "20250219000000:20250312000000", {},
         "Rep_PrintTransaction_SumInquiry"},
        {"sum, payment service: no account after :1:", true, false, false, 255, 1, 2, 0, "1403/12/01", "1403/12/22",
         "", "", "000", "001", "600000:1:", "20250219000000:20250312000000", {}, "Rep_PrintTransaction_SumInquiry"},
        {"sum, all accounts, 30 real days", true, false, false, 255, 2, 0, 0, "1403/07/01", "1403/08/01", "", "", "000",
         "001", "000000:1:IR010000000000000000000001:IR020000000000000000000002:", "20240922000000:20241022000000", {},
         "Rep_PrintTransaction_SumInquiry"},
    };
    start_peer(R"({"rules":[{"mti":"0100","proc":"110000","set":{"48":")" + kAnswer + R"("}}]})");
    start_terminal();
    // The ledger keeps the requests of all rows. Each row must add exactly one, and this index
    // picks it out.
    size_t seen = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        _TerminalLanguage = r.persian ? 0 : 1;
        if (r.emptyList)
            set_accounts({});
        else
            set_accounts({{kIban0, '0', "Main", "102-680-208179"}, {kIban1, '1', "Savings", "0100-3242-1"}});
        printed();
        // The callbacks are called directly, so the choice that the picker would have stored is
        // set by hand.
        s_ucSelectedAccountIndex = static_cast<uint8_t>(r.selected);
        // The callbacks take writable text, hence the copies. They are captured by reference,
        // which works because run() does not return before the call has ended.
        std::string from = r.from, to = r.to, ft = r.fromTime, tt = r.toTime;
        run(
            [&] {
                if (r.total) {
                    // Totals and sums keep their counts in two separate globals, _AccountCount
                    // here and AccountCount below; setting the wrong one would leave a value from
                    // an earlier row in use.
                    _AccountCount = r.count;
                    fnShaparakTotal_StartDate_CallBack(from.data());
                    return fnShaparakTotal_GetEndDate_CallBack(to.data());
                }
                AccountCount = r.count;
                FilterType_Inquiry = r.byTime;
                transactionType_Inquiry = r.kind;
                // The order is that of the entry forms: from date, from time, to date, to time.
                // The last callback sends the request, which is the to time when filtering by time
                // and the to date otherwise. The earlier ones only store their part of the range.
                fnSumInquiry_StartDate_CallBack(from.data());
                if (r.byTime) fnSumInquiry_GetStartTime_CallBack(ft.data());
                if (r.byTime) {
                    fnSumInquiry_GetEndDate_CallBack(to.data());
                    return fnSumInquiry_GetEndTime_CallBack(tt.data());
                }
                return fnSumInquiry_GetEndDate_CallBack(to.data());
            },
            {});
        Strings in = requests("0100");
        ASSERT_EQ(in.size(), seen + 1);
        const std::string &q = in[seen++];
        EXPECT_TRUE(has(q, f(2, "9999991111111111")) && has(q, f(3, "110000"))) << q;
        EXPECT_TRUE(has(q, f(23, r.f23))) << q;
        if (r.f24)
            EXPECT_TRUE(has(q, f(24, r.f24))) << q;
        else
            EXPECT_TRUE(lacks(q, 24)) << q;
        EXPECT_TRUE(has(q, f(61, r.f61))) << q;
        EXPECT_TRUE(has(q, f(48, r.f48))) << q;
        EXPECT_TRUE(lacks(q, 49)) << q;
        EXPECT_EQ(box_lines(), r.boxes);
        const Strings paper = printed();
        // The empty-list row still sends its request, but ends with a box and no paper, so the
        // receipt checks below do not apply to it.
        if (!*r.report) {
            EXPECT_TRUE(paper.empty()) << prntest::join(paper);
            continue;
        }
        // The first account's totals and the range as the answer and the cashier gave them.
        EXPECT_GE(lines_with(paper, {"\"150,000 "}), 1u) << prntest::join(paper);
        EXPECT_GE(lines_with(paper, {"\"3\""}), 1u) << prntest::join(paper);
        EXPECT_GE(lines_with(paper, {r.from}), 1u) << prntest::join(paper);
        EXPECT_GE(lines_with(paper, {r.to}), 1u) << prntest::join(paper);
    }
}

// The entries: the password under the kind's title; the picker for purchases and subsidy only;
// the cancelled password form ends at the idle screen.
TEST_F(Reports, SumInquiryAndTotalEntries) {
    start_terminal();
    // Counts the forms that take dates. Their trace name differs from the password form's in case
    // and ending, so the two counts do not mix.
    auto forms = [] {
        std::lock_guard<std::mutex> l(uitest::trace_mutex());
        size_t n = 0;
        for (auto &t : uitest::trace())
            if (t.rfind("Frm_GetTxt ", 0) == 0) ++n;
        return n;
    };
    run([] { return fnSumInquiry(0, 2); }, {}, kRightPassword);
    EXPECT_EQ(pages(), 0u) << "the payment service shows no picker";
    EXPECT_EQ(forms(), 1u) << "the from-date form";
    EXPECT_EQ(password_title(), "PaymentService");

    run([] { return fnSumInquiry(1, 1); }, {kCancel}, kRightPassword);
    EXPECT_EQ(page_titles(), (Strings{"7 Select Account - 1 From 3"}));
    EXPECT_EQ(forms(), 0u) << "cancelled at the picker";
    EXPECT_EQ(password_title(), "Subside");
    EXPECT_EQ(uitest::idle_shown(), 1);

    run([] { return fnShaparakTotal(1); }, {kNext, kEnter}, kRightPassword);
    EXPECT_EQ(forms(), 1u);
    // Page 1 is "All" and page 2 the active account, so one Next and Enter store index 1, and the
    // count of accounts asked for becomes 1.
    EXPECT_EQ(s_ucSelectedAccountIndex, 1) << "page 2 is the active account";
    EXPECT_EQ(_AccountCount, 1);

    run([] { return fnShaparakDetail(0); }, {}, kCancelPassword);  // the password form cancelled
    EXPECT_EQ(password_title(), "Shaparak Setlmnt");
    EXPECT_EQ(forms(), 0u);
    EXPECT_EQ(uitest::idle_shown(), 2);  // the cancelled form's and the flow's
}

TEST_F(Reports, DateRangesThatAreRefused) {
    // The texts come from the application's constants, so the expected boxes follow any change of
    // wording.
    const std::string wrong = FA_WRONG, input = FA_DATE_INPUT, most = FA_MAX_30, can = FA_CAN_SELECT;
    struct Row {
        const char *what;
        bool total;
        const char *from, *to;
        std::string box;
    } rows[] = {
        {"total: a to date of tomorrow", true, "1403/12/01", "1403/12/23", "|" + wrong + "|" + input},
        {"total: a from date of tomorrow", true, "1403/12/23", "1403/12/23", "|" + wrong + "|" + input},
        {"total: 31 real days", true, "1403/07/01", "1403/08/02", most + "|" + can + "|"},
        {"sum: a to date of tomorrow", false, "1403/12/01", "1403/12/23", wrong + "|" + input + "|"},
        {"sum: 31 real days", false, "1403/07/01", "1403/08/02", most + "|" + can + "|"},
    };
    start_terminal(false);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string from = r.from, to = r.to;
        run(
            [&] {
                int v = r.total ? fnShaparakTotal_StartDate_CallBack(from.data())
                                : fnSumInquiry_StartDate_CallBack(from.data());
                // A refused from date already shows its box. Going on to the to date could add a
                // second one and hide which of the two checks had refused the range.
                if (!box_lines().empty()) return v;
                return r.total ? fnShaparakTotal_GetEndDate_CallBack(to.data()) : fnSumInquiry_GetEndDate_CallBack(to.data());
            },
            {});
        EXPECT_EQ(box_lines(), (Strings{r.box}));
        EXPECT_TRUE(requests("0100").empty());
    }
}

// ---- answer parsing ----

TEST(SettlementAnswer, PartsAndItemsAreReadWithinTheirFields) {
    // The array is reused by all the calls below without being cleared, so what one call leaves
    // behind would be visible in the next.
    AccountSumRecord out[SETTLEMENT_SUM_MAX];
    // Eleven parts: ten are read.
    std::string eleven;
    // Parts end with a semicolon and their items are separated by colons: IBAN, count, total, paid
    // amount, account number, name, subsidy.
    for (int i = 0; i < 11; ++i) eleven += "IR" + std::to_string(i) + ":1:5:5:n:m:0;";
    EXPECT_EQ(Settlement_ParseSums(eleven.data(), static_cast<int>(eleven.size()), 12, 0, 0, "t", "f", "g", out), 10);
    EXPECT_STREQ(out[9].iban, "IR9");

    // A 60-character IBAN is cut to 39 characters; a count "x" reads 0; amounts lose their leading
    // zeros and keep at most 12 digits; the subsidy item only when asked for.
    std::string one = std::string(60, 'A') + ":x:0000000000001234567890123:000:" + std::string(30, '9') + ":" +
                      std::string(50, 'N') + ":00077";
    // The total has 12 leading zeros and then the 13 digits 1234567890123; the zeros go first and
    // the rest is cut to 123456789012. An amount of only zeros keeps one, so "000" becomes "0".
    // The 30 nines are cut to 24 and the 50-letter name to 39. The result is 0 because the
    // unreadable count reads as 0.
    EXPECT_EQ(Settlement_ParseSums(one.data(), static_cast<int>(one.size()), 2, 1, 1, "1403/12/22", "a", "b", out), 0);
    EXPECT_EQ(std::string(out[0].iban), std::string(39, 'A'));
    EXPECT_EQ(out[0].count, 0);
    EXPECT_STREQ(out[0].totalAmount, "123456789012");
    EXPECT_STREQ(out[0].paidAmount, "0");
    EXPECT_EQ(std::string(out[0].accountNumber), std::string(24, '9'));
    EXPECT_EQ(std::string(out[0].name), std::string(39, 'N'));
    EXPECT_STREQ(out[0].subsidyAmount, "77");
    EXPECT_EQ(out[0].kind, 1);
    EXPECT_STREQ(out[0].inquiryDate, "1403/12/22");
    // A missing part: count 0, amounts "0" and the dates.
    EXPECT_EQ(out[1].count, 0);
    EXPECT_STREQ(out[1].totalAmount, "0");
    EXPECT_STREQ(out[1].iban, "");
    EXPECT_STREQ(out[1].fromDate, "a");
    // Entries beyond the wanted ones are zero.
    AccountSumRecord zero;
    memset(&zero, 0, sizeof zero);
    // The first call had put IR2 here. Finding only zeros shows that the parser clears the entries
    // it was not asked to fill.
    EXPECT_EQ(memcmp(&out[2], &zero, sizeof zero), 0);

    // All counts 0 with amounts: 0.
    std::string zeros = "A:0:100:100:n:m:0;B:0:5:5:n:m:0";
    // Amounts alone do not make a result: the return value depends on the counts, and both are 0
    // here.
    EXPECT_EQ(Settlement_ParseSums(zeros.data(), static_cast<int>(zeros.size()), 2, 0, 0, "", "", "", out), 0);
    // No answer text and nothing wanted.
    EXPECT_EQ(Settlement_ParseSums(nullptr, 0, 0, 0, 0, "", "", "", out), 0);
}


// ---- report deletion ----

// The journals and their side files in the data folder.
const char *const kJournalFiles[] = {"F36V2.DAT", "F36V2.DAT.redo", "F36V2.DAT.new", "F25V2.DAT", "F25V2.DAT.redo",
                                     "F25V2.DAT.new"};

// Adds the journals and their side files to the Reports fixture. Each test starts with a connected
// peer and a running terminal, and the files are laid out by write_journals() or by the journal
// code itself.
class Deletion : public Reports {
  protected:
    void SetUp() override {
        Reports::SetUp();
        start_peer();
        start_terminal();
    }
    void TearDown() override {
        // The names are relative to the data folder, so the files go before Reports::TearDown
        // changes back. remove_all also takes the folder that one test puts in a journal's place,
        // and the error code keeps a failed removal from throwing.
        std::error_code ec;
        for (const char *name : kJournalFiles) std::filesystem::remove_all(name, ec);
        Reports::TearDown();
    }
    static void write_journals() {
        for (const char *name : kJournalFiles) {
            // An earlier row may have left a folder under one of these names, and opening a file
            // over it would fail.
            std::filesystem::remove_all(name);
            std::ofstream(name, std::ios::binary) << std::string(64, 'J');
        }
    }
    // Which of the files are left, as a string of '1' (there) and '0'.
    static std::string left() {
        std::string out;
        // The digits follow the order of kJournalFiles, the three F36V2 names and then the three
        // F25V2 names. "000111" therefore means that the transaction journal is gone and the other
        // is untouched.
        for (const char *name : kJournalFiles) out += std::filesystem::exists(name) ? '1' : '0';
        return out;
    }
    // DeleteReports with the password typed, then at "You Sure?" the key (0: none, the clock steps
    // past the box's 5 s); Enter for the boxes that follow, until the flow ends (bounded).
    void delete_reports(const std::string &pin, int confirm) {
        // A separate driver from run(), because "You Sure?" is a box and not a message page. It
        // can be noticed only through the draw log.
        uitest::reset_boxes();
        // Emptied before the flow starts; otherwise the question drawn in an earlier row would be
        // taken for this one and the key would be sent too soon.
        std::ofstream(log_, std::ios::trunc);
        auto result = std::async(std::launch::async, [] { return DeleteReports(0); });
        auto done = [&] { return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; };
        for (int w = 0; w < 5000 && password_forms() == 0 && !done(); ++w) usleep(2000);
        ASSERT_EQ(password_forms(), 1u);
        usleep(30000);  // the form's wait has begun
        for (char c : pin) tap(static_cast<unsigned char>(c));
        tap(kEnter);
        auto asked = [&] {
            for (const auto &t : uitest::drawn_texts(log_))
                if (t == "You Sure?") return true;
            return false;
        };
        // A negative value skips the question, 0 lets it time out, and anything else is the key to
        // press. For the timeout the terminal's clock is stepped by 6 s, past the 5 s limit, so
        // the test does not have to wait in real time.
        if (confirm >= 0) {
            for (int w = 0; w < 500 && !asked() && !done(); ++w) usleep(20000);
            ASSERT_TRUE(asked()) << "the question";
            usleep(30000);  // the box's wait has begun
            if (confirm)
                tap(confirm);
            else
                term.ctl("time step 6s");
        }
        for (int w = 0; w < 300 && result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++w)
            if (w % 2 == 1) tap(kEnter);
        ASSERT_TRUE(done()) << "the flow ended";
        EXPECT_GE(uitest::idle_shown(), 1);
    }
    // No question is awaited (the password is refused before it).
    static constexpr int kNotAsked = -1;
    // The length is given because the stored password has no terminator of its own.
    std::string pin() const { return std::string(_TermConfig->merchantPassword, 4); }
};

// Nothing is sent or deleted without the password and the confirmation.
TEST_F(Deletion, NeedsThePasswordAndTheConfirmation) {
    struct Row {
        const char *what;
        bool right;
        int confirm;
    } rows[] = {{"wrong password", false, kNotAsked}, {"Cancel at You Sure?", true, kCancel}, {"no key within 5 s", true, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        write_journals();
        delete_reports(r.right ? pin() : "0000", r.confirm);
        EXPECT_EQ(left(), "111111");
        EXPECT_TRUE(requests("0100").empty());
        // Turning back is not a failure, so the flow must not finish with the error box. Other
        // boxes are allowed, for example after a wrong password.
        EXPECT_TRUE(box_lines().empty() || box_lines().back() != "|Error in Operation|");
    }
}

// The switch's answer decides; under profile 2 it is not asked and only the transaction journal
// goes. A journal that stays shows the failure.
TEST_F(Deletion, AfterTheSwitchApproves) {
    // The literal is split because a hex escape takes in every hex digit that follows it: the D
    // and e of "Delete" would otherwise become part of \xf6.
    const std::string ok = "\xf6" "Delete Reports|success|";
    struct Row {
        const char *what;
        uint8_t profile;
        const char *script;  // the switch's rules, "" for its default approval
        bool stuck;          // F25V2.DAT cannot be deleted
        size_t sent;
        const char *left;
        Strings boxes;
    } rows[] = {
        {"profile 1 approved", 1, "", false, 1, "000000", {ok}},
        {"profile 5 approved", 5, "", false, 1, "000000", {ok}},
        {"profile 2: no request, the transaction journal only", 2, "", false, 0, "000111", {ok}},
        {"declined", 1, R"({"rules":[{"mti":"0100","proc":"750000","set":{"39":"05"}}]})", false, 1, "111111",
         {"", "|Error in Operation|"}},
        {"no answer", 1, R"({"rules":[{"mti":"0100","proc":"750000","action":"close"}]})", false, 1, "111111",
         {"|TXN Received Error|", "|Error in Operation|"}},
        {"a journal that cannot be deleted", 1, "", true, 1, "0001", {"|Error in Operation|"}},
    };
    char refusal[64] = {};
    Txn_TransResponse("05", refusal);
    // The declined row's first box is filled in here, since its text is known only at run time.
    // The index 3 ties this line to the order of the table, so it must move along with that row.
    rows[3].boxes[0] = std::string("|") + refusal + "|";
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Rows without a script load an empty rule set, which removes the rules of the row before
        // and brings back the peer's default approval.
        load(*r.script ? r.script : R"({"rules":[]})");
        // The ledger grows over the rows, so each row is judged by how many requests it adds.
        const size_t before = requests("0100").size();
        _TermConfig->switchProfile = r.profile;
        write_journals();
        if (r.stuck) {
            std::filesystem::remove("F25V2.DAT");
            std::filesystem::create_directory("F25V2.DAT");  // unlink fails on it
        }
        delete_reports(pin(), kEnter);
        // Only as many digits are compared as the row gives. In the stuck row, "0001" says that
        // the F36V2 files went and F25V2.DAT stayed, and leaves its side files open.
        EXPECT_EQ(left().substr(0, strlen(r.left)), r.left);
        Strings in = requests("0100");
        ASSERT_EQ(in.size(), before + r.sent);
        if (r.sent) {
            EXPECT_TRUE(has(in.back(), f(2, "9999991111111111")) && has(in.back(), f(3, "750000"))) << in.back();
        }
        EXPECT_EQ(box_lines(), r.boxes);
    }
    _TermConfig->switchProfile = 1;
}

// After the deletion the journal opens empty: a stale side file does not bring records back.
TEST_F(Deletion, TheJournalStartsEmptyAfterwards) {
    TransactionRecord rec{};
    int h = Roller_Open("F36V2.DAT", ROLLER_JOURNAL_MAX);
    ASSERT_GE(h, 0);
    // Three real records are written through the journal code, so the deletion is tried on a
    // genuine file and not on filler bytes.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Roller_Write(h, &rec, sizeof rec), 0);
    Roller_Close(h);
    // Stands in for a side file left by an interrupted write. If it outlived the journal, the next
    // open might apply it to the new file.
    std::ofstream("F36V2.DAT.redo", std::ios::binary) << std::string(128, '\x01');
    delete_reports(pin(), kEnter);
    EXPECT_FALSE(std::filesystem::exists("F36V2.DAT.redo"));
    h = Roller_Open("F36V2.DAT", ROLLER_JOURNAL_MAX);
    ASSERT_GE(h, 0);
    ASSERT_EQ(Roller_Write(h, &rec, sizeof rec), 0);
    // Exactly the record just written. If the three old ones had survived, the count would be 4.
    EXPECT_EQ(Roller_Count(h), 1);
    Roller_Close(h);
}

}  // namespace
