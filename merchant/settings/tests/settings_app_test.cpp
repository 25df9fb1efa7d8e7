// The device settings in the running merchant program (a configured terminal, keys through the
// simulated keypad, texts from the draw log, F2.DAT as stored): the language change and the lists
// rebuilt after it; the touch model's restart and power-off tiles.
// The clock runs from 2025-03-12 10:30 and is set back to it before a picture is taken.
#include <string>
#include <vector>

#include "settingsapp.h"
#include "sim/exitcodes.h"

namespace {

using settingsapp::kCancel;
using settingsapp::kDown;
using settingsapp::kEnter;
using settingsapp::kKey6;

constexpr size_t kLanguage = 656, kReceiptDigits = 693;
// "فارسي" as the draw log holds it (shaped, right to left).
const char *const kPersianDrawn = "ﻲﺳﺭﺎﻓ";
// "انتخاب زبان" (Choose Language) as drawn.
const char *const kChooseLanguageDrawn = "ﻥﺎﺑﺯ ﺏﺎﺨﺘﻧﺍ";

class SettingsApp : public settingsapp::AppTerminal {
  public:
    // The device menu (key 6), then its "Choose Language" row: the list's first item, as drawn
    // under the list's prompt (the list shows one item at a time).
    std::string open_language_list(bool english) {
        const size_t at = mark();
        key(kKey6);
        still("menu.png");
        for (int i = 0; i < kLanguageRow; ++i)
            key(kDown);
        key(kEnter);
        const std::string prompt = english ? "Choose Language" : kChooseLanguageDrawn;
        EXPECT_TRUE(await_text(prompt, at)) << "no language list";
        still("list.png");
        const int p = drawn_at(prompt, at);
        const auto d = drawn();
        return p >= 0 && static_cast<size_t>(p) + 1 < d.size() ? d[static_cast<size_t>(p) + 1] : "";
    }
    // Down to the list's second item, then Enter.
    void choose_second(const std::string &second) {
        const size_t at = mark();
        key(kDown);
        EXPECT_TRUE(await_text(second, at)) << second;
        key(kEnter);
    }
    // Back at idle after the success box, which stays 20 s on the terminal's clock (a key would
    // end it sooner): the clock runs 100 times faster meanwhile.
    bool back_at_idle(size_t idle) {
        term.ctl("time rate 100");
        const bool back = until([&] { return calls("FN_Show_App_Idle") > idle; });
        term.ctl("time rate 1");
        return back;
    }
    // The save question's OK (its first row) or Cancel.
    void answer_save(bool ok) {
        still("question.png");
        if (!ok) key(kDown);
        key(kEnter);
    }

    static constexpr int kLanguageRow = 7;  // rows below the device menu's first
};

// The large touch terminal without its radio: F2 at idle opens the power tiles "Reset" and "Power
// off", each asking its question first (English at start). A tile raises the digit of its place on
// the page, drawn before its name.
class PowerTiles : public SettingsApp {
  public:
    static constexpr int kF2 = 60;
    static constexpr size_t kPowerKey = 708;
    // The power tiles from idle, then the named tile; the mark of the drawn texts at the press.
    size_t tile(const char *name) {
        const size_t opened = screens();
        size_t at = mark();
        key(kF2);
        EXPECT_TRUE(await_screen("ui(Menu_DrawMenu, 19,", opened)) << "no power tiles";
        choose(name, at);
        return at;
    }
    bool running() { return term.wait(pid, 0) == -1; }
};

// Each run starts the program with its power-key byte and presses tiles in turn. The power key
// disabled: the refusal alone, no question. Cancel at a question keeps the program at idle with no
// platform request; Enter ends it with the status of the accepted request, the request in the call
// log.
TEST_F(PowerTiles, ResetAndPowerOffEndTheProgramOnlyWhenConfirmed) {
    struct Press {
        const char *tile;
        int answer;  // the key at the question; 0: no question, the refusal box is dismissed
        const char *shown;
    };
    struct Run {
        const char *what;
        uint8_t power_key;
        std::vector<Press> presses;
        int status;        // the program's exit status after the last press; -1: still at idle
        const char *call;  // the platform request of the last press
    } runs[] = {
        {"power key disabled", 2, {{"Reset", 0, "Is Inactive"}, {"Power off", 0, "Is Inactive"}}, -1, nullptr},
        {"Cancel twice, then Reset confirmed",
         1,
         {{"Reset", kCancel, "Reset terminal?"}, {"Power off", kCancel, "Power off terminal?"}, {"Reset", kEnter, "Reset terminal?"}},
         SIM_EXIT_REBOOT,
         "OsReboot() = 0"},
        {"Power off confirmed", 1, {{"Power off", kEnter, "Power off terminal?"}}, SIM_EXIT_POWEROFF, "OsPowerOff() = 0"},
    };
    for (const auto &r : runs) {
        SCOPED_TRACE(r.what);
        if (pid > 0 && running()) {
            kill(pid, SIGKILL);
            term.wait(pid, 5000);
        }
        term.ctl("calllog clear");
        start("R67 without Wi-Fi", {{kLanguage, 1}, {kPowerKey, r.power_key}});
        if (HasFatalFailure()) return;
        for (size_t i = 0; i < r.presses.size(); ++i) {
            const Press &p = r.presses[i];
            const bool last = i + 1 == r.presses.size();
            const size_t idle = calls("FN_Show_App_Idle");
            const size_t at = tile(p.tile);
            ASSERT_TRUE(await_part(p.shown, at)) << p.shown;
            if (!p.answer) {
                const auto d = drawn();
                for (size_t k = at; k < d.size(); ++k)
                    EXPECT_EQ(d[k].find("terminal?"), std::string::npos) << "a question after the refusal: " << d[k];
                EXPECT_GE(drawn_at("Device Power Off", at), 0);
            }
            still("question.png");
            key(p.answer ? p.answer : kCancel);
            if (last && r.status >= 0) break;
            ASSERT_TRUE(back_at_idle(idle)) << "not back at idle";
            EXPECT_TRUE(running());
            EXPECT_EQ(calls("OsReboot"), 0u);
            EXPECT_EQ(calls("OsPowerOff"), 0u);
        }
        if (r.status < 0) continue;
        EXPECT_EQ(term.wait(pid, 20000), r.status);
        EXPECT_EQ(calls(r.call), 1u);
        pid = -1;
    }
}

// Persian at start: the list leads with Persian; English + OK stores the language with English
// receipt digits and says so, and the next menu is drawn in English (its picture kept as a
// golden); back to Persian the digits stay English. A cancelled change still rebuilds the lists
// and the menus.
TEST_F(SettingsApp, LanguageChangeRedrawsTheMenusInTheNewLanguage) {
    start("v480", {{kLanguage, 0}, {kReceiptDigits, 1}});
    EXPECT_EQ(open_language_list(false), kPersianDrawn) << "Persian is listed first";
    size_t at = mark();
    choose_second("English");
    answer_save(true);
    ASSERT_TRUE(await_text("changed", at)) << "no success box";
    EXPECT_GE(drawn_at("Device language", at), 0);
    EXPECT_EQ(f2(kLanguage), 1);
    EXPECT_EQ(f2(kReceiptDigits), 0);
    ASSERT_TRUE(back_at_idle(calls("FN_Show_App_Idle"))) << "not back at idle";

    at = mark();
    clock_back_for_shot();
    key(kKey6);
    ASSERT_TRUE(await_part("Device Informatio", at)) << "the device menu is not in English";
    ftktest::expect_golden_png(still("device_menu_en.png"), SETTINGS_TEST_DIR "/golden/device_menu_en.png");
    key(kCancel);

    // Back to Persian (listed second now): the digits stay English.
    EXPECT_EQ(open_language_list(true), "English");
    choose_second(kPersianDrawn);
    answer_save(true);
    ASSERT_TRUE(until([&] { return f2(kLanguage) == 0; })) << "Persian not stored";
    EXPECT_EQ(f2(kReceiptDigits), 0);
    ASSERT_TRUE(back_at_idle(calls("FN_Show_App_Idle"))) << "not back at idle";

    // Cancel at the question: nothing stored, the lists and menus rebuilt all the same.
    const size_t init = calls("InitializeItems"), released = calls("ReleaseMenue"), menus = calls("Menu_Init"),
                 messages = calls("MessageInit");
    const std::string before = ftktest::read_file(work() + "/F2.DAT");
    EXPECT_EQ(open_language_list(false), kPersianDrawn);
    choose_second("English");
    answer_save(false);
    ASSERT_TRUE(until([&] { return calls("Menu_Init") > menus; })) << "no rebuild after Cancel";
    EXPECT_GT(calls("InitializeItems"), init);
    EXPECT_GT(calls("MessageInit"), messages);
    EXPECT_GT(calls("ReleaseMenue"), released);
    EXPECT_EQ(ftktest::read_file(work() + "/F2.DAT"), before);
}

// The device settings behind a password on a LAN terminal with dial-up preferred (type 3, byte
// 145 = 2), English at start: the power key (Terminal > Configuration, supervisor PIN), the
// preferred link (idle key 8, merchant password) and the register settings printout (the device
// menu, merchant password). Each save goes through the save question's OK.
class PasswordedSettings : public SettingsApp {
  public:
    static constexpr int kKey8 = 9;
    static constexpr size_t kConnType = 584, kLanDialPreferred = 145, kActivePreferred = 406, kPowerKey = 708;

    // The password page (after screen at), the digits typed and confirmed.
    void password(const std::string &digits, size_t &at) {
        ASSERT_TRUE(next("frm_getTxt_new", at)) << "no password page";
        type(digits);
        key(kEnter, 300);
    }
    // The save question (drawn after text `from`) answered with its OK.
    void save(size_t from) {
        ASSERT_TRUE(await_text("Changes Save?", from)) << "no save question";
        answer_save(true);
    }
    // The texts the printer was given from call `from` on.
    std::vector<std::string> printed(size_t from) {
        std::vector<std::string> out;
        const auto all = term.call_sequence("FtPrnStr(");
        for (size_t i = from; i < all.size(); ++i)
            out.push_back(all[i].substr(10, all[i].rfind("\")") - 10));
        return out;
    }
    // The item a one-item list shows under its prompt (drawn at or after from); "" when none.
    std::string item_under(const std::string &prompt, size_t from) {
        std::string item;
        until([&] {
            const int p = drawn_at(prompt, from);
            const auto d = drawn();
            if (p >= 0 && static_cast<size_t>(p) + 1 < d.size()) item = d[static_cast<size_t>(p) + 1];
            return !item.empty();
        });
        return item;
    }
    bool idle_since(size_t idle) {
        return until([&] { return calls("FN_Show_App_Idle") > idle; });
    }
};

TEST_F(PasswordedSettings, PowerKeyPreferredLinkAndRegisterPrintout) {
    start("v480", {{kLanguage, 1}, {kConnType, 3}, {kLanDialPreferred, 2}, {kActivePreferred, 2}, {kPowerKey, 1},
                   {596, '4'}, {597, '8'}, {598, '2'}, {599, '6'}, {600, 0}});  // merchant password "4826"
    if (HasFatalFailure()) return;
    ASSERT_TRUE(idle_since(0)) << "not idle";

    // The power key: Disable + OK stores 2 and switches the key off at once.
    {
        SCOPED_TRACE("Device Power Key");
        size_t at = screens();
        const size_t idle = calls("FN_Show_App_Idle"), offs = calls("OsPmRequest(4)");
        term.ctl("time set 2025-03-12T10:30:00");  // the supervisor PIN of this minute
        key(settingsapp::kMenu);
        ASSERT_TRUE(await_screen("ui(Menu_DrawMenu", at));
        for (const char *p : {"Terminal", "Configuration", "Device Power Key"}) ASSERT_TRUE(pick(p)) << p;
        ASSERT_NO_FATAL_FAILURE(password(supervisor_pin(), at));
        ASSERT_TRUE(next("frm_list", at)) << "no Enable/Disable page";
        const size_t asked = mark();
        ASSERT_TRUE(pick("Disable"));
        ASSERT_NO_FATAL_FAILURE(save(asked));
        ASSERT_TRUE(until([&] { return f2(kPowerKey) == 2; })) << "the power key not stored";
        ASSERT_TRUE(until([&] { return calls("VqSetPowerKeyEnableStatus(0)") == 1; }));
        EXPECT_EQ(calls("VqSetPowerKeyEnableStatus(1)"), 0u);
        EXPECT_GT(calls("OsPmRequest(4)"), offs) << "the platform's power key not switched off";
        ASSERT_TRUE(back_at_idle(idle)) << "not back at idle";
    }

    // The preferred link from idle: dial-up ("HDLC") listed first as stored; "Network" stores LAN
    // first in both bytes.
    {
        SCOPED_TRACE("Prior Connection");
        size_t at = screens();
        const size_t idle = calls("FN_Show_App_Idle");
        const size_t shown = mark();
        key(kKey8);
        ASSERT_NO_FATAL_FAILURE(password("4826", at));
        ASSERT_TRUE(next("Frm_GetType, 5, Prior Connection", at)) << "no link list";
        EXPECT_EQ(item_under("Connection Type", shown), "HDLC") << "the stored preference first";
        const size_t asked = mark();
        choose_second("Network");
        ASSERT_NO_FATAL_FAILURE(save(asked));
        ASSERT_TRUE(until([&] { return f2(kLanDialPreferred) == 1; })) << "LAN first not stored";
        EXPECT_EQ(f2(kActivePreferred), 1);
        ASSERT_TRUE(back_at_idle(idle)) << "not back at idle";
    }

    // The register settings printout from the device menu, behind the merchant password.
    {
        SCOPED_TRACE("Protocol Settings");
        size_t at = screens();
        const size_t printedBefore = calls("FtPrnStr(");
        key(kKey6);
        ASSERT_TRUE(await_screen("ui(Menu_DrawMenu", at));
        ASSERT_TRUE(pick("Protocol Settings"));
        ASSERT_NO_FATAL_FAILURE(password("4826", at));
        auto has = [&](const std::string &t) {
            for (auto &p : printed(printedBefore))
                if (p.find(t) != std::string::npos) return true;
            return false;
        };
        ASSERT_TRUE(until([&] { return has("Connection Protocol"); })) << "the register settings not printed";
        EXPECT_TRUE(has("Protocol Settings"));
        EXPECT_TRUE(has("12345678")) << "the terminal id";
    }
}

}  // namespace
