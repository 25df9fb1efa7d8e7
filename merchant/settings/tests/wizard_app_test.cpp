// The first-configuration wizard and the cash-register link settings in the running merchant
// program. The wizard runs on a fresh terminal (no data files) with its pages driven by keys; the
// link settings run on a configured terminal. Texts come from the draw log and the screens' trace,
// the files as stored, the clock at 2025-03-12 10:30.
#include <algorithm>
#include <string>
#include <vector>

#include "settingsapp.h"

namespace {
using namespace settingsapp;

class WizardApp : public AppTerminal {
  public:
    // A terminal without data files of this model, the program started; the wizard's first page
    // drawn.
    void start_fresh(const std::string &model) {
        ASSERT_TRUE(simtest::apply_model(term, model));
        ftktest::install_fonts(term);
        std::filesystem::create_directories(work());
        term.ctl("time set 2025-03-12T10:30:00");
        pid = term.spawn({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", work(), simtest::bin("merchantapp")},
                         {{"FTK_DRAWLOG", "/draw.log"}});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(until([&] { return !term.call_sequence("ui(").empty(); }, 60000)) << "no wizard";
    }
    // One page of a walk: the prompt drawn, then the answer: pick an item, type digits and Enter,
    // or a bare key.
    struct Page {
        const char *prompt;
        const char *item;    // picked on the page's list; null when none
        const char *digits;  // typed after `clear` Backs, then Enter; null when none
        int key = 0;         // pressed alone when neither of the above
        int clear = 0;
    };
    // Waits for each page's prompt drawn after the previous page, then answers it.
    void walk(const std::vector<Page> &pages) {
        for (const Page &p : pages) {
            SCOPED_TRACE(p.prompt);
            ASSERT_TRUE(until([&] { return starting(p.prompt) >= 0; })) << shown();
            from_ = static_cast<size_t>(starting(p.prompt)) + 1;
            if (p.item) {
                ASSERT_TRUE(pick(p.item)) << shown();
            } else if (p.digits) {
                for (int i = 0; i < p.clear; ++i) key(kBack, 300);
                type(p.digits);
                key(kEnter, 300);
            } else if (p.key) {
                key(p.key, 300);
            }
        }
    }
    // Index of the first text drawn since from_ that starts with prompt (a list's title carries its
    // page count); -1 when none.
    int starting(const std::string &prompt) {
        const auto d = drawn();
        for (size_t i = from_; i < d.size(); ++i)
            if (d[i].rfind(prompt, 0) == 0) return static_cast<int>(i);
        return -1;
    }
    // The last screens and texts, for a failure.
    std::string shown() {
        std::string out;
        const auto ui = term.call_sequence("ui(");
        for (size_t i = ui.size() > 6 ? ui.size() - 6 : 0; i < ui.size(); ++i) out += "\n  " + ui[i];
        const auto r = rows();
        out += "\n  rows:";
        for (size_t i = r.size() > 8 ? r.size() - 8 : 0; i < r.size(); ++i) out += " [" + r[i].text + "]";
        const auto d = drawn();
        out += "\n  texts:";
        for (size_t i = d.size() > 30 ? d.size() - 30 : 0; i < d.size(); ++i) out += " [" + d[i] + "]";
        return out;
    }
    // Back at idle with no screen opened for a second.
    void settle_idle() {
        size_t seen = 0;
        int quiet = 0;
        ASSERT_TRUE(until([&] {
            const auto ui = term.call_sequence("ui(");
            const auto idle = term.call_sequence("FN_Show_App_Idle");
            const size_t n = ui.size() + idle.size();
            quiet = n == seen ? quiet + 1 : 0;
            seen = n;
            return quiet >= 100 && !idle.empty();
        }, 30000)) << shown();
    }
    size_t from_ = 0;
};

// A fresh terminal: the wizard opens on the language page (drawn in Persian, "English" among its
// items; its picture kept as golden/wizard_language.png). A first pass cancelled on the shift
// page starts again on "Choose Language", now drawn in English, with the terminal id typed before
// gone. The second pass, every page by keys, is saved
// and printed: F2.DAT holds exactly the fields chosen and the fixed ones, F3.DAT the first serial,
// F16.DAT the defaults; the terminal is left waiting for its configuration download.
TEST_F(WizardApp, FirstRunEndToEnd) {
    ASSERT_NO_FATAL_FAILURE(start_fresh("v480"));
    ASSERT_NO_FATAL_FAILURE(start_peer("192.0.2.11:5000"));
    ASSERT_TRUE(until([&] { return !rows().empty(); }, 5000));
    EXPECT_EQ(term.call_sequence("ui(").front().rfind("ui(frm_list, 0, \xca\xe4\xd9\xed\xe3\xc7\xca)", 0), 0u)
        << "the first page, titled in Persian";
    EXPECT_EQ(rows()[0].text, "\xdd\xc7\xd1\xd3\xed") << "Persian shown first";
    ftktest::expect_golden_png(still("language.png"), SETTINGS_TEST_DIR "/golden/wizard_language.png");
    const std::vector<Page> head = {{"Choose Switch", "Kib1", nullptr},
                                    {"Terminal ID", nullptr, "12345678"},
                                    {"Connection Type", "Network", nullptr},
                                    {" Waiting Conn", nullptr, nullptr, kEnter},  // 5 proposed
                                    {"Network Config", "Obtain IP", nullptr},
                                    {"Choose Server", "Internet", nullptr},
                                    {"Failed Txn Beep", "Enable", nullptr},
                                    {"Terminal Beep Volume", "High", nullptr}};
    ASSERT_TRUE(pick("English"));
    ASSERT_NO_FATAL_FAILURE(walk(head));
    ASSERT_NO_FATAL_FAILURE(walk({{"Shift Management", nullptr, nullptr, kCancel}}));

    // Again from the first page, in English, the working record cleared.
    ASSERT_TRUE(await_text("Choose Language", from_)) << shown();
    from_ = static_cast<size_t>(drawn_at("Choose Language", from_)) + 1;
    const size_t again = screens();  // the first pass's terminal id form is before
    ASSERT_TRUE(pick("English"));
    ASSERT_NO_FATAL_FAILURE(walk({head[0]}));
    ASSERT_TRUE(await_text("Terminal ID", from_)) << shown();
    // The form's trace line comes once it has drawn its field's starting text.
    ASSERT_TRUE(await_screen("ui(frm_getTxt_new, 19,", again)) << shown();
    EXPECT_LT(drawn_at("12345678", from_), 0) << "the id typed before is gone";
    ASSERT_NO_FATAL_FAILURE(walk(std::vector<Page>(head.begin() + 1, head.end())));
    ASSERT_NO_FATAL_FAILURE(walk({{"Shift Management", "Disable", nullptr},
                                  {"POSConnection", nullptr, nullptr, kEnter},  // "Disable", preselected
                                  {"Barcode Scanner", "Disable", nullptr},
                                  {"Print Barcode", nullptr, nullptr, kEnter},  // "Disable", preselected
                                  {"Merchant Receipt", "Enable", nullptr},
                                  {"Ntl Code in Topup", "Disable", nullptr},
                                  {"Device Power Key", "Enable", nullptr},
                                  {"Support Tel No", nullptr, nullptr}}));
    ASSERT_TRUE(await_text("02188888888", from_)) << "the support number of the configuration file proposed";
    ASSERT_TRUE(await_screen("ui(frm_getTxt_new, 9,", again)) << shown();  // the form reads keys from here on
    ASSERT_NO_FATAL_FAILURE(walk({{"", nullptr, "02112345678", 0, 11}, {"Changes Save?", nullptr, nullptr, kEnter}}));
    const size_t volume = calls("write(/sys/devices/platform/keypad/buzzer_keypad_volume,50)");
    EXPECT_GE(volume, 2u) << "\"High\" sets the volume at once, in each pass";
    const size_t printedBefore = calls("FtPrnStr(");
    ASSERT_NO_FATAL_FAILURE(walk({{"Prn Config Rcpt?", nullptr, nullptr, kEnter}}));
    // The next idle pass asks the switch for the configuration over the new link.
    ASSERT_TRUE(until([&] { return received("0700") > 0; }, 40000)) << shown();

    const std::string f2 = file("F2.DAT");
    ASSERT_GE(f2.size(), 710u);
    auto u8 = [&](size_t at) { return static_cast<unsigned>(static_cast<uint8_t>(f2[at])); };
    auto u16 = [&](size_t at) { return u8(at) | u8(at + 1) << 8; };
    auto text = [&](size_t at) { return std::string(f2.c_str() + at); };
    const struct {
        size_t at;
        unsigned want;
        int width;
    } numbers[] = {{584, 1, 1}, {68, 1, 1},   {70, 5, 1},   {71, 1, 1},   {94, 1, 1},   {594, 1, 2},
                   {602, 1, 1}, {608, 364, 2}, {622, 2, 2}, {624, 2, 2}, {654, 0, 2}, {656, 1, 1},
                   {658, 1, 2}, {660, 2, 2},   {662, 0, 2}, {664, 1, 1}, {670, 9, 1}, {707, 2, 1},
                   {708, 1, 1}, {709, 1, 1},   {460, 0, 1}};
    for (const auto &n : numbers) EXPECT_EQ(n.width == 2 ? u16(n.at) : u8(n.at), n.want) << "byte " << n.at;
    const std::pair<size_t, const char *> texts[] = {{72, "192.000.002.011"}, {88, "5000"},  {585, "12345678"},
                                                     {596, "9275"},           {604, "1"},    {610, "000001"},
                                                     {617, "1"},              {626, "581672041"},
                                                     {638, "02112345678"}};
    for (const auto &t : texts) EXPECT_EQ(text(t.first), t.second) << "field " << t.first;
    EXPECT_EQ(text(384), "192.000.002.011") << "the active block";
    EXPECT_EQ(text(400), "5000") << "the active block";
    EXPECT_EQ(file("F3.DAT").substr(0, 6), "000001");
    EXPECT_EQ(file("F16.DAT"), tms_defaults());
    // The three receipts: the link, the terminal and the cash-register link settings.
    std::vector<std::string> printed;
    for (auto &c : term.call_sequence("FtPrnStr(")) printed.push_back(c.substr(10, c.rfind("\")") - 10));
    printed.erase(printed.begin(), printed.begin() + static_cast<std::ptrdiff_t>(std::min(printedBefore, printed.size())));
    auto on_paper = [&](const std::string &t) {
        return std::any_of(printed.begin(), printed.end(), [&](const std::string &l) { return l.find(t) != std::string::npos; });
    };
    for (const char *t : {"Communication config", "192.000.002.011", "02112345678", "Protocol Settings"})
        EXPECT_TRUE(on_paper(t)) << "printed: " << t;
    EXPECT_GT(calls("state(1,"), 0u) << "waiting for the configuration";
}

// Reconfiguration of a ready terminal ("Config POS" of Terminal > Configuration, supervisor PIN):
// no language, switch or terminal-id page; the merchant password and the terminal id stay, a
// stored currency 840 is written back as 364.
TEST_F(WizardApp, ReconfigurationOfAReadyTerminal) {
    start("v480", {{460, 0}, {461, 255}, {608, 840 & 0xFF}, {609, 840 >> 8}, {596, '4'}, {597, '8'}, {598, '2'}, {599, '6'}});
    ASSERT_NO_FATAL_FAILURE(settle_idle());
    EXPECT_GT(calls("state(2,"), 0u) << "a ready terminal";
    const size_t at = screens();
    from_ = mark();
    const size_t start = from_;
    key(kMenu);
    ASSERT_TRUE(await_screen("ui(Menu_DrawMenu", at));
    size_t menu = start;
    for (const char *p : {"Terminal", "Configuration", "Config POS"}) ASSERT_TRUE(choose(p, menu)) << shown();
    ASSERT_NO_FATAL_FAILURE(walk({{"Supervisor", nullptr, nullptr}}));
    type(supervisor_pin());
    key(kEnter, 300);
    ASSERT_NO_FATAL_FAILURE(walk({{"Connection Type", "Network", nullptr},
                                  {" Waiting Conn", nullptr, nullptr, kEnter},
                                  {"Network Config", "Obtain IP", nullptr},
                                  {"Choose Server", "Internet", nullptr},
                                  {"Failed Txn Beep", "Enable", nullptr},
                                  {"Terminal Beep Volume", "High", nullptr},
                                  {"Shift Management", "Disable", nullptr},
                                  {"POSConnection", nullptr, nullptr, kEnter},
                                  {"Barcode Scanner", "Disable", nullptr},
                                  {"Print Barcode", nullptr, nullptr, kEnter},
                                  {"Merchant Receipt", "Enable", nullptr},
                                  {"Ntl Code in Topup", "Disable", nullptr},
                                  {"Device Power Key", "Enable", nullptr},
                                  {"Support Tel No", nullptr, nullptr}}));
    // The form's trace line: the proposed number drawn and the keys before it flushed, so the
    // Backs below reach the form.
    ASSERT_TRUE(await_screen("ui(frm_getTxt_new, 9,", at)) << shown();
    ASSERT_NO_FATAL_FAILURE(walk({{"", nullptr, "02112345678", 0, 11},
                                  {"Changes Save?", nullptr, nullptr, kEnter},
                                  {"Prn Config Rcpt?", nullptr, nullptr, kCancel}}));
    ASSERT_NO_FATAL_FAILURE(settle_idle());
    for (const char *page : {"Choose Language", "Choose Switch", "Terminal ID"}) EXPECT_LT(drawn_at(page, start), 0) << page;
    const std::string f2 = file("F2.DAT");
    ASSERT_GE(f2.size(), 710u);
    EXPECT_EQ(std::string(f2.c_str() + 596), "4826");
    EXPECT_EQ(std::string(f2.c_str() + 585), "12345678");
    EXPECT_EQ(static_cast<uint8_t>(f2[608]) | static_cast<uint8_t>(f2[609]) << 8, 364);
    EXPECT_EQ(std::string(f2.c_str() + 638), "02112345678");
}

// The cash-register link settings on a configured terminal with the supervisor PIN of the day.
// Protocol 1 on USB, the barcode scanner enabled on port 0.
const std::vector<std::pair<size_t, uint8_t>> kOnUsbWithScanner = {{460, 1}, {461, 4}, {660, 1}, {661, 0}, {662, 0}, {663, 0}};

class RegisterLinkApp : public WizardApp {
  public:
    // Port 0 is there (a relay to a register that says nothing).
    void before_start() override { term.ctl("serial add /dev/ttyAMA2 relay /dev/socket/ecr"); }
    // "Protocol Settings" of Terminal > Configuration with the supervisor PIN; the protocol page.
    void open_flow() {
        const size_t at = screens();
        from_ = mark();
        key(kMenu);
        ASSERT_TRUE(await_screen("ui(Menu_DrawMenu", at));
        for (const char *p : {"Terminal", "Configuration"}) ASSERT_TRUE(pick(p)) << p;
        // Its digit: a held arrow key may move twice on a busy machine.
        ASSERT_TRUE(until([&] { return drawn_at("3. Protocol Settings", from_) >= 0; })) << shown();
        key(digit_key('3'));
        ASSERT_NO_FATAL_FAILURE(walk({{"Supervisor", nullptr, nullptr}}));
        type(supervisor_pin());
        key(kEnter, 300);
        ASSERT_NO_FATAL_FAILURE(walk({{"POSConnection", nullptr, nullptr}}));
    }
    size_t port_opens() { return calls("OsPortOpen(0"); }
};

// Protocol 1 on RS232: the link is set up at every idle redraw, but the port opened at start-up
// stays open over ten of them.
TEST_F(RegisterLinkApp, IdleRedrawsKeepTheLinkOpen) {
    start("v480", {{460, 1}, {461, 3}, {660, 2}, {661, 0}});
    ASSERT_TRUE(until([&] { return term.call_sequence("OsPortOpen(0, 19200,8,n,1) = 0").size() == 1; }))
        << "the link opened at start-up";
    ASSERT_NO_FATAL_FAILURE(settle_idle());
    const size_t opens = port_opens(), idle = calls("FN_Show_App_Idle"), setups = calls("fn_PCPOS_Initialize(3, 1)");
    for (int i = 0; i < 15 && calls("FN_Show_App_Idle") < idle + 10; ++i) {  // the menu opened and left
        const size_t before = calls("FN_Show_App_Idle"), at = screens();
        key(kMenu);
        ASSERT_TRUE(await_screen("ui(Menu_DrawMenu", at));
        key(kCancel, 300);
        ASSERT_TRUE(until([&] { return calls("FN_Show_App_Idle") > before; }));
    }
    ASSERT_GE(calls("FN_Show_App_Idle"), idle + 10);
    EXPECT_GE(calls("fn_PCPOS_Initialize(3, 1)"), setups + 10) << "the link set up at each redraw";
    EXPECT_EQ(port_opens(), opens) << "reopened on an idle redraw";
    EXPECT_EQ(calls("OsPortClose(0"), 0u);
}

// Protocol 1 on USB with the barcode scanner on port 0: RS232 is refused ("Selected Port" / "is
// used for" / "barcode reader") and the list comes back; leaving there keeps the record.
TEST_F(RegisterLinkApp, PortOfTheScannerRefused) {
    start("v480", kOnUsbWithScanner);
    ASSERT_NO_FATAL_FAILURE(settle_idle());
    ASSERT_NO_FATAL_FAILURE(open_flow());
    key(kEnter, 300);  // "Protocol 1", preselected
    ASSERT_NO_FATAL_FAILURE(walk({{"POS Connection Way", "RS232", nullptr}, {"Selected Port", nullptr, nullptr}}));
    for (const char *t : {"is used for", "barcode reader"}) EXPECT_GE(drawn_at(t, from_ - 1), 0) << t;
    key(kEnter, 300);
    ASSERT_NO_FATAL_FAILURE(walk({{"POS Connection Way", nullptr, nullptr, kCancel}}));
    ASSERT_NO_FATAL_FAILURE(settle_idle());
    EXPECT_EQ(f2(460), 1);
    EXPECT_EQ(f2(461), 4);
}

// "Disable" saved from the menu: 460 = 0, 461 = 255, the link set up again from the saved record
// (the register's events 5 and 2 unregistered), then port 0 reset and closed.
TEST_F(RegisterLinkApp, DisableSavedFromTheMenu) {
    start("v480", kOnUsbWithScanner);
    ASSERT_NO_FATAL_FAILURE(settle_idle());
    ASSERT_NO_FATAL_FAILURE(open_flow());
    key(kUp, 300);
    key(kEnter, 300);  // "Disable"
    const size_t before = term.call_sequence().size();
    ASSERT_NO_FATAL_FAILURE(walk({{"Changes Save?", nullptr, nullptr, kEnter}, {"Prn Config Rcpt?", nullptr, nullptr, kCancel}}));
    ASSERT_NO_FATAL_FAILURE(settle_idle());
    EXPECT_EQ(f2(460), 0);
    EXPECT_EQ(f2(461), 255);
    auto seq = term.call_sequence();
    std::vector<std::string> after(seq.begin() + static_cast<std::ptrdiff_t>(std::min(before, seq.size())), seq.end());
    auto first = [&](const std::string &prefix) {
        for (size_t i = 0; i < after.size(); ++i)
            if (after[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    };
    const int init = first("fn_PCPOS_Initialize(255, 0)"), ev5 = first("UnRegisterEvent(5,)"),
              ev2 = first("UnRegisterEvent(2,)"), reset = first("OsPortReset(0"), close = first("OsPortClose(0");
    EXPECT_GE(init, 0) << "the link set up from the saved record";
    EXPECT_GT(ev5, init);
    EXPECT_GT(ev2, ev5);
    EXPECT_GT(reset, ev2) << "port 0 reset after the link was set up";
    EXPECT_GT(close, reset);
    if (HasFailure())
        for (auto &c : after) printf("  %s\n", c.c_str());
}

// The register link's pages by protocol on the running program: each protocol picked on the
// protocol page, every page answered as proposed (an address or port typed where the new protocol
// has none), "Changes Save?" refused. The stored link is protocol 2 on the LAN with static
// addresses, one account, the scales menu on and no LAN profile in force, so every conditional
// page applies. The pages, in order, are the protocol's steps (steps 16 and 18 have no page).
class RegisterLinkSteps : public RegisterLinkApp {
  public:
    void before_start() override {
        RegisterLinkApp::before_start();
        auto text = [&](size_t at, const std::string &t) {
            for (size_t i = 0; i < t.size(); ++i) put(at + i, static_cast<uint8_t>(t[i]));
        };
        text(462, "192.168.001.020");  // the register's address
        text(478, "1197");
        text(486, "192.168.001.050");  // the terminal's
        text(502, "255.255.255.000");
        text(518, "192.168.001.001");
        put(274, 4, "F5.DAT");  // the scales menu
    }
    struct Row {
        char digit;                // the item's number on the protocol page
        const char *item;          // its text (for the failure's trace)
        std::vector<Page> pages;   // after it, up to "Changes Save?"
    };
    // Walks one protocol's pages, each awaited in order; the screens opened after the protocol
    // page up to "Changes Save?" (each page opens one).
    void walk_protocol(const Row &row, std::vector<std::string> &opened) {
        open_flow();
        if (HasFatalFailure()) return;
        const size_t at = screens();
        // The item by its number (the list's highlight is not in the trace), once the list's
        // rows are drawn (the stored protocol 2 on its first page).
        ASSERT_TRUE(until([&] { return drawn_at("3. Protocol 2", from_) >= 0; }, 5000)) << shown();
        key(digit_key(row.digit), 300);
        walk(row.pages);
        if (HasFatalFailure()) return;
        walk({{"Changes Save?", nullptr, nullptr}});
        if (HasFatalFailure()) return;
        const auto ui = term.call_sequence("ui(");
        for (size_t i = at; i < ui.size(); ++i) opened.push_back(ui[i]);
        key(kCancel, 300);
        settle_idle();
    }
    // Each row's pages awaited in order, and no other page opened before "Changes Save?".
    void walk_rows(const std::vector<Row> &rows) {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.item);
            std::vector<std::string> opened;
            walk_protocol(row, opened);
            if (HasFatalFailure()) return;
            ASSERT_EQ(opened.size(), row.pages.size() + 1) << testing::PrintToString(opened);
            EXPECT_EQ(opened.back().rfind("ui(MSG_DisplayMessage", 0), 0u) << opened.back();
        }
        EXPECT_EQ(f2(460), 2) << "nothing saved";
    }
};

const std::vector<std::pair<size_t, uint8_t>> kEveryPage = {
    {460, 2}, {461, 1}, {484, 2}, {485, 0}, {534, 2}, {660, 2}, {661, 0}, {709, 1},
    {68, 0}, {306, 0}, {382, 0}};
WizardApp::Page enter(const char *prompt) { return {prompt, nullptr, nullptr, kEnter}; }

// Protocols 0 to 3: none, 1 (steps 1, 2, 5, 6, 19), 2 (1, 3, 7 to 12, 13, 5, 15), and the third
// register protocol (1, then 18 without a page).
TEST_F(RegisterLinkSteps, FirstProtocols) {
    start("v480", kEveryPage);
    ASSERT_NO_FATAL_FAILURE(settle_idle());
    walk_rows({
        {'1', "Disable", {}},
        {'2', "Protocol 1", {enter("POS Connection Way"), enter("Free Purchase"), enter("With Handshake"),
                        enter("Recieved Amount Beep")}},
        {'3', "Protocol 2", {enter("ECRPOS Type"), enter("LAN Server IP"), enter("Port Number"), enter("IP Type"),
                        enter("Terminal IP"), enter("NetMask"), enter("Gateway"), enter("Account Status"),
                        enter("Free Purchase"), enter("Free Payment Service")}},
        {'6', "Gralvenor Protocol", {}},
    });
}

// SSP1126 (steps 1, 4, 13, 5, 14, 15, 19, 20), the central protocol (1, 16 without a page, 7, 8,
// 13, 5, 14, 15: its address and port typed, no port proposed) and the scales (1, the scale's
// list, 5).
TEST_F(RegisterLinkSteps, LaterProtocols) {
    start("v480", kEveryPage);
    ASSERT_NO_FATAL_FAILURE(settle_idle());
    walk_rows({
        {'4', "SSP1126 Protocol", {enter("POS Connection Way"), enter("Account Status"), enter("Free Purchase"),
                              enter("Print Barcode/QR"), enter("Free Payment Service"),
                              enter("Recieved Amount Beep"), enter("PC to POS Handshake")}},
        {'5', "CentralPCPOS Protocol", {{"Central Server IP", nullptr, "192168001030"}, {"Port Number", nullptr, "1197"},
                                   enter("Account Status"), enter("Free Purchase"), enter("Print Barcode/QR"),
                                   enter("Free Payment Service")}},
        {'7', "Scale Protocol", {enter("Scale Protocol"), enter("Free Purchase")}},
    });
}

}  // namespace
