// The payment walk's test fixture: a simulated terminal for the stand-ins' call log, the host
// tables built in memory, and the walk's screens replaced by a script that records each screen
// and answers for the cashier.
#pragma once

#include <ctype.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "mcore/appstate.h"
#include "mcore/language.h"
#include "mcore/trntype.h"
#include "mdevice/vqsys.h"
#include "mhost/agent.h"
#include "mpinpad/link.h"
#include "mstandin/ecr.h"
#include "mstandin/hubscript.h"
#include "mstandin/payment.h"
#include "mhost/purchasevars.h"
#include "purchase/buy.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "payment/screens.h"
#include "payment/walk.h"
#include "simtest/terminal.h"

namespace paytest {

// The receipt texts in a call sequence ("prn.text(HEX)" lines, Windows-1256) that hold part.
inline size_t printed_texts(const std::vector<std::string> &calls, const std::string &part) {
    // Counts calls, not occurrences: a line whose text holds the part twice adds one, and an empty
    // part matches each line that has a prn.text call.
    size_t n = 0;
    for (const std::string &c : calls) {
        const size_t open = c.find("prn.text(");
        if (open == std::string::npos) continue;
        std::string text;
        // Starts after the nine characters of "prn.text(" and takes two hex digits per byte until
        // a character is no hex digit, so "prn.text(4142)" gives "AB". The closing bracket ends
        // the loop, and a lone last digit is dropped.
        for (size_t i = open + 9; i + 1 < c.size() && isxdigit(static_cast<unsigned char>(c[i])) &&
                                  isxdigit(static_cast<unsigned char>(c[i + 1]));
             i += 2)
            text.push_back(static_cast<char>(std::stoi(c.substr(i, 2), nullptr, 16)));
        if (text.find(part) != std::string::npos) ++n;
    }
    return n;
}


using Strings = std::vector<std::string>;

// What the script answers, per kind of screen, in order; an empty queue gives the default.
struct Script {
    std::deque<std::pair<int, std::string>> texts;  // synchronous text forms: result and text (default -2)
    std::deque<int> pages;                          // message pages (default 0, Enter)
    std::deque<int> keys;                           // key waits (default 27)
    std::deque<int> swipes;                         // card waits (default 0)
    // The results of the printer and host link checks. Unlike the queues they are not used up:
    // each check gives the same value until the test changes it.
    int printer = 0, link = 0;
    Strings shown;                                  // every screen, one line each
    // The PIN pad form stores its callback here too, so type_text answers whichever of the two
    // opened last.
    FrmTextCallback text_cb = nullptr;              // the last asynchronous text form's callback
    std::string text_initial;                       // and its initial text ("(null)" for none)
    // Untyped because the choice form hands over its callback as void *. The test must pick the
    // matching call: choose for a callback that takes one code, choose_many for one that takes
    // text.
    void *choice_cb = nullptr;                      // the last choice form's callback
    MsgCallback box_cb = nullptr;                   // the last four-line box's callback
    // Filled by the choice form only; a menu leaves the options of the form before it in place.
    std::vector<std::string> options;               // the last choice form's options "title=value"
    std::string pad_amount;                         // what the PIN pad was asked to confirm
};

// The screen replacements capture nothing, so they and the fixture share their state through this
// one object, which lives as long as the program.
inline Script &script() {
    static Script s;
    return s;
}

inline std::string s_(const char *t) { return t ? t : "(null)"; }

inline void install_script() {
    // Drops queued answers, recorded screens and kept callbacks, so a test must queue its answers
    // after this call, that is after SetUp.
    script() = Script{};
    g_PaymentScreens.getTxtNew = [](const char *title, const char *prompt, const char *, const char *footer, int minLen,
                                    int maxLen, int type, int timeout, int, char *text, uint8_t *) {
        // Recorded before the queue is looked at, so a form without a scripted answer still shows
        // up. Lengths 4 to 12, type 1 and timeout 60 end the line as "|4-12|1|60".
        script().shown.push_back("form " + s_(title) + "|" + s_(prompt) + "|" + s_(footer) + "|" +
                                 std::to_string(minLen) + "-" + std::to_string(maxLen) + "|" + std::to_string(type) +
                                 "|" + std::to_string(timeout));
        // With nothing queued the caller's text buffer stays untouched and only the result tells
        // that no text came.
        if (script().texts.empty()) return -2;
        auto a = script().texts.front();
        script().texts.pop_front();
        // Copies the whole scripted text with its end mark, whatever maxLen says, so a test must
        // queue a text that fits the form's buffer.
        strcpy(text, a.second.c_str());
        return a.first;
    };
    // The asynchronous form: it returns at once with no text, and the walk stands still until the
    // test calls type_text, which runs the callback kept here.
    g_PaymentScreens.getTxt = [](const char *title, const char *prompt, const char *hint, FrmTextCallback cb, int minLen,
                                 int maxLen, int type, const char *initial) -> char * {
        script().shown.push_back("text " + s_(title) + "|" + s_(prompt) + "|" + s_(hint) + "|" + std::to_string(minLen) +
                                 "-" + std::to_string(maxLen) + "|" + std::to_string(type));
        script().text_cb = cb;
        script().text_initial = s_(initial);
        return nullptr;
    };
    g_PaymentScreens.getType = [](const char *title, const char *prompt, void *cb, OptionItem *items, int type) {
        script().options.clear();
        // The first item carries the count of the whole list; a form opened without items is
        // recorded with 0 options.
        int n = items ? items[0].count : 0;
        for (int i = 0; i < n; ++i) script().options.push_back(s_(items[i].title) + "=" + std::to_string(items[i].value));
        script().shown.push_back("choice " + s_(title) + "|" + s_(prompt) + "|" + std::to_string(n) + "|" +
                                 std::to_string(type));
        script().choice_cb = cb;
        return 0;
    };
    // The callback is kept in the same place as the choice form's, so choose answers a menu as
    // well.
    g_PaymentScreens.getMenu = [](const char *, const char *prompt, const char *, FrmTypeCallback cb, OptionItem *, int) {
        script().shown.push_back("menu " + s_(prompt));
        script().choice_cb = reinterpret_cast<void *>(cb);
        return 0;
    };
    // This box is over as soon as it is recorded and its callback is not kept; only the four-line
    // box below leaves one for the test to call.
    g_PaymentScreens.box = [](const char *l1, const char *l2, const char *, const char *title, MsgCallback,
                              int) -> int16_t {
        script().shown.push_back("box " + s_(l1) + "|" + s_(l2) + "|" + s_(title));
        return 0;
    };
    g_PaymentScreens.box4 = [](const char *l1, const char *l2, const char *l3, const char *l4, const char *l5,
                               const char *l6, const char *, const char *title, MsgCallback cb, int) {
        script().shown.push_back("box4 " + s_(l1) + "|" + s_(l2) + "|" + s_(l3) + "|" + s_(l4) + "|" + s_(l5) + "|" +
                                 s_(l6) + "|" + s_(title));
        script().box_cb = cb;
        return 0;
    };
    g_PaymentScreens.page = [](MessagePage *p, int, int seconds) {
        std::string line = "page " + std::string(p->title);
        for (int i = 0; i < 5; ++i) line += "|" + std::string(p->lines[i]);
        line += "|" + std::to_string(seconds);
        script().shown.push_back(line);
        // Pages and multi-line pages draw on the same queue, so their answers must be queued in
        // the order in which the walk shows the two kinds.
        if (script().pages.empty()) return 0;
        int r = script().pages.front();
        script().pages.pop_front();
        return r;
    };
    g_PaymentScreens.multiLine = [](MessagePage *p, int, int, int count, int) {
        std::string line = "multi " + std::string(p->title) + "|" + std::to_string(count);
        for (int i = 0; i < count; ++i) line += "|" + std::string(p->lines[i]);
        line += "|" + std::string(p->footer);
        script().shown.push_back(line);
        if (script().pages.empty()) return 0;
        int r = script().pages.front();
        script().pages.pop_front();
        return r;
    };
    g_PaymentScreens.idle = [](void *) {
        script().shown.push_back("idle");
        return 0;
    };
    // Shares the prefix "menu " with getMenu's record: a number follows here, a prompt there.
    g_PaymentScreens.drawMenu = [](int t) {
        script().shown.push_back("menu " + std::to_string(t));
        return 0;
    };
    g_PaymentScreens.pinPadAmount = [](const char *amount, int, int, int, FrmTextCallback cb, const char *title) {
        script().shown.push_back("pinpad " + s_(amount) + "|" + s_(title));
        script().pad_amount = amount;
        // Lets type_text play the PIN entry: the text given there reaches the callback as the
        // pad's input would.
        script().text_cb = cb;
        return 1;
    };
    g_PaymentScreens.waitKey = [](int ticks) {
        script().shown.push_back("key " + std::to_string(ticks));
        if (script().keys.empty()) return 27;
        int k = script().keys.front();
        script().keys.pop_front();
        return k;
    };
    g_PaymentScreens.checkPrinter = [](uint8_t) { return script().printer; };
    g_PaymentScreens.hostLink = []() { return script().link; };
    // Records the message in place of an exchange with the host; tests compare the recorded text.
    g_PaymentScreens.exchange = [] { return standin_payment::record_message("fnPayment_GenerateISOMsg"); };
    g_PaymentScreens.inquiry = [] { return standin_hub::scripted_call("fnPayment_InitForm", 0); };
    g_PaymentScreens.campaigns = [](int t) { return standin_hub::scripted_call("fnGetCampaign", 0, std::to_string(t)); };
    // Gives only the wait's result and does not fill Track2, so a test that wants a card read has
    // to set the track itself.
    g_PaymentScreens.waitSwipe = [](int ticks) {
        script().shown.push_back("swipe " + std::to_string(ticks));
        if (script().swipes.empty()) return 0;
        int r = script().swipes.front();
        script().swipes.pop_front();
        return r;
    };
}

// Each test starts from empty host tables. It adds rows with service, param and item, queues
// answers in script(), starts the walk, and then alternates between checking shown() and answering
// the form that waits with type_text, choose or choose_many.
class PayTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        term.use_here();
        term.ctl("time freeze");
        // The configuration, tables and walk state are globals that outlive a test, so whatever
        // one test may leave behind is cleared here before the next.
        memset(_TermConfig, 0, sizeof *_TermConfig);
        // 364 is the ISO 4217 number of the Iranian rial, stored in little-endian order.
        wr_le16(_TermConfig->currency, 364);
        _TerminalLanguage = 1;
        memset(&_ShiftConfig, 0, sizeof _ShiftConfig);
        memset(_PaySrvcGroups, 0, sizeof _PaySrvcGroups);
        memset(_PaymentService, 0, sizeof _PaymentService);
        memset(_PaymentParam, 0, sizeof _PaymentParam);
        memset(_PaymentParamList, 0, sizeof _PaymentParamList);
        PaySrvcGroupCount = 1;
        // service() writes the same group id 77 into its rows; change both together, or the
        // services no longer belong to this group.
        wr_les32(_PaySrvcGroups[0].groupId, 77);
        strcpy(_PaySrvcGroups[0].name, "Services");
        // The row helpers append at these counts, so they must start at 0 for the first row to
        // land at index 0.
        PaymentServiceCount = PaymentParamCount = PaymentParamListCount = 0;
        vq_TransactionType = TransactionType{};
        memset(Track2, 0, sizeof Track2);
        memset(PANlen, 0, sizeof PANlen);
        memset(camps, 0, sizeof camps);
        pedIsActive = 0;
        byBackToCustomerMenu = 0;
        BrindleParentID = 0;
        SelectedParam = 0;
        memset(_tmp_value, 0, sizeof _tmp_value);
        memset(&_CurrentValue, 0, sizeof _CurrentValue);
        memset(SSP1126PaymentServiceAmounts, 0, sizeof SSP1126PaymentServiceAmounts);
        _pK = 0;
        // No row has index -1, so no service counts as chosen before the walk or the test sets
        // one; 0 would already mean the first row.
        _PaymentServiceID = -1;
        standin_payment::reset();
        standin_ecr::reset();
        install_script();
    }
    // Puts the default screens back, so that a later test in the same program does not run into
    // the script.
    void TearDown() override { payment_screens_reset(); }

  public:  // the table rows of the tests call these

    // A service row; returns its index.
    int service(int32_t id, int type, const char *count, const char *fixed = "") {
        // The index is the row's place in the table and differs from the id: the first call with
        // id 1234 returns 0 and names the row "S1234".
        int i = PaymentServiceCount++;
        PaymentServiceRecord &s = _PaymentService[i];
        wr_les32(s.serviceId, id);
        snprintf(s.name, sizeof s.name, "S%d", id);
        memcpy(s.procCode, "600000", 6);
        snprintf(s.fixedAmount, sizeof s.fixedAmount, "%s", fixed);
        s.serviceType = static_cast<uint8_t>(type);
        wr_les32(s.groupId, 77);
        // Takes one or two digits without an end mark; "2" leaves the second byte at the zero that
        // SetUp wrote.
        memcpy(s.paramCount, count, strnlen(count, 2));
        return i;
    }
    // A parameter row of a service.
    PaymentParameterRecord &param(int32_t service, int number, const char *name, int kind, const char *prompt = "",
                                  const char *maxLen = "10", const char *minLen = "01") {
        // The reference points into the global table, so a test can change further fields of the
        // row after adding it.
        PaymentParameterRecord &p = _PaymentParam[PaymentParamCount++];
        p.paramNumber = static_cast<uint8_t>(number);
        snprintf(p.name, sizeof p.name, "%s", name);
        memcpy(p.prompt, prompt, strnlen(prompt, sizeof p.prompt));
        p.inputType = static_cast<uint8_t>(kind);
        // Both lengths are two digits of text, as in the defaults "10" and "01"; write five as
        // "05".
        memcpy(p.maxLength, maxLen, 2);
        memcpy(p.minLength, minLen, 2);
        // This is the service's id, not the index that service() returned.
        wr_les32(p.serviceId, service);
        return p;
    }
    void item(int param, const char *text, int code) {
        ParameterListItem &it = _PaymentParamList[PaymentParamListCount++];
        // The item is tied to its parameter by number alone; no service id is stored with it.
        it.paramNumber = static_cast<uint8_t>(param);
        snprintf(it.text, sizeof it.text, "%s", text);
        // Held in one byte, so codes must lie within 0 to 255; 300 would be stored as 44.
        it.value = static_cast<uint8_t>(code);
    }
    Strings &shown() { return script().shown; }
    std::string value_text() {
        char out[1200] = {0};
        fnPayment_GetValue(out);
        return out;
    }
    // Calls the last asynchronous text form's callback with the text.
    int type_text(const char *t) {
        // The callback takes a writable buffer, hence the copy; texts beyond 63 characters are
        // cut.
        char buf[64];
        snprintf(buf, sizeof buf, "%s", t);
        auto cb = script().text_cb;
        // Cleared before the call, because the callback may open the next form, which stores its
        // own callback; clearing afterwards would lose that one.
        script().text_cb = nullptr;
        // -100 tells the test that no form was waiting, which also happens on a second answer to
        // the same form.
        return cb ? cb(buf) : -100;
    }
    int choose(int value) {
        auto cb = reinterpret_cast<FrmTypeCallback>(script().choice_cb);
        script().choice_cb = nullptr;
        return cb ? cb(value) : -100;
    }
    int choose_many(const char *t) {
        char buf[64];
        snprintf(buf, sizeof buf, "%s", t);
        // For a form whose callback takes the choice as text; the cast must match the callback the
        // walk handed over, since the stored pointer no longer knows its type.
        auto cb = reinterpret_cast<FrmTextCallback>(script().choice_cb);
        script().choice_cb = nullptr;
        return cb ? cb(buf) : -100;
    }

    // GoogleTest builds a new fixture object for each test, so each test has its own simulated
    // terminal and call log.
    simtest::Terminal term;
};

}  // namespace paytest
