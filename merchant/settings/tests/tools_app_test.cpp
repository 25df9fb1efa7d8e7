// The terminal tools from the menus of the running merchant program on a configured terminal (LAN
// to the switch peer): the merchant's echo, the technician's maintenance request with a swiped
// card, and the change of terminal, which ends the program with the restart status and leaves a
// terminal that starts in the first-configuration wizard.
#include <string>
#include <vector>

#include "settingsapp.h"
#include "sim/exitcodes.h"

namespace {
using namespace settingsapp;

class ToolsApp : public AppTerminal {
  public:
    // A configured terminal at idle with the switch peer behind its host address.
    void start_with_switch() {
        start("v480", {});
        ASSERT_NO_FATAL_FAILURE(start_peer("192.168.1.10:8000"));
    }
    // The main menu, then each item in turn by its digit.
    void open(const std::vector<std::string> &path) {
        const size_t at = screens();
        size_t from = mark();
        key(kMenu);
        ASSERT_TRUE(await_screen("ui(Menu_DrawMenu", at));
        for (const std::string &p : path) ASSERT_TRUE(choose(p, from)) << p;
    }
    // The switch's ledger lines coming in with this MTI.
    std::vector<std::string> ledger_in(const std::string &mti) {
        std::ifstream in(term.path("/sim/switch/ledger.jsonl"));
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            if (l.find("\"dir\":\"in\"") != std::string::npos && l.find("\"mti\":\"" + mti + "\"") != std::string::npos)
                out.push_back(l);
        return out;
    }
    static std::string hex(const std::string &s) {
        static const char *d = "0123456789abcdef";
        std::string o;
        for (unsigned char c : s) o += {d[c >> 4], d[c & 15]};
        return o;
    }
    // The text typed on the open form, then Enter.
    void enter(const std::string &digits) {
        type(digits);
        key(kEnter, 300);
    }
};

// "Echo Test" of the Merchant menu: the 0100 reaches the switch, "Success Connection" shows and
// a key brings the idle screen back.
TEST_F(ToolsApp, EchoFromTheMerchantMenu) {
    ASSERT_NO_FATAL_FAILURE(start_with_switch());
    const size_t from = mark();
    ASSERT_NO_FATAL_FAILURE(open({"Merchant", "Echo Test"}));
    ASSERT_TRUE(await_text("Success Connection", from));
    const auto in = ledger_in("0100");
    ASSERT_EQ(in.size(), 1u);
    EXPECT_NE(in[0].find("\"3\":\"" + hex("200000") + "\""), std::string::npos) << in[0];
    const size_t idle = calls("FN_Show_App_Idle");
    key(kEnter);
    EXPECT_TRUE(until([&] { return calls("FN_Show_App_Idle") > idle; })) << "the idle screen after the key";
}

// "Support" of Terminal Mgmt: the support PIN, the card swiped at the prompt (the program's own
// card polling), the supporter id and the service "EM": the switch receives the maintenance
// request with the card and the service.
TEST_F(ToolsApp, MaintenanceRequestWithASwipedCard) {
    ASSERT_NO_FATAL_FAILURE(start_with_switch());
    size_t from = mark();
    ASSERT_NO_FATAL_FAILURE(open({"Terminal", "Terminal Mgmt", "Support"}));
    ASSERT_TRUE(await_text("Support Pin", from));
    enter("4321");
    ASSERT_TRUE(await_text("Swipe Card", from));
    from = mark();
    term.ctl("msr swipe t2=6037991234567890=2912101123456789");
    ASSERT_TRUE(await_text("Supporter ID", from));
    enter("123456");
    ASSERT_TRUE(await_text("Support Type", from));
    key(kDown, 300);
    key(kEnter);
    ASSERT_TRUE(until([&] { return !ledger_in("0700").empty(); }));
    const std::string in = ledger_in("0700")[0];
    for (const std::string &f : {"\"3\":\"" + hex("100009") + "\"", "\"35\":\"" + hex("6037991234567890=2912101123456789") + "\"",
                                 "\"56\":\"" + hex("SN12345+POS") + "\""})
        EXPECT_NE(in.find(f), std::string::npos) << f << " in " << in;
    // Field 58: supporter id, PIN and maker at the head, the service "EM" (1) at its end.
    const size_t at = in.find("\"58\":\"");
    ASSERT_NE(at, std::string::npos) << in;
    const std::string visit = in.substr(at + 6, 156);
    EXPECT_EQ(visit.substr(0, 32), hex(std::string("123456\0" "4321\0" "ZUN\0", 16)));
    EXPECT_EQ(visit.substr(152), "0100");
}

// "Change Terminal" with the merchant password, the supervisor PIN and OK: the data files go, the
// program ends with the restart status, and started again it opens the first-configuration
// wizard on its language page.
TEST_F(ToolsApp, ChangeTerminalRestartsIntoTheWizard) {
    start("v480", {});
    const size_t from = mark();
    ASSERT_NO_FATAL_FAILURE(open({"Terminal", "Change Terminal"}));
    ASSERT_TRUE(await_text("Merchant Pass", from));
    enter("4321");
    ASSERT_TRUE(await_text("Supervisor Pin", from));
    enter(supervisor_pin());
    ASSERT_TRUE(await_text("Changes Save?", from));
    key(kEnter);
    term.ctl("time rate 100");  // the restart message's seconds
    EXPECT_EQ(term.wait(pid, 30000), SIM_EXIT_REBOOT);
    pid = -1;
    for (const char *f : {"F2.DAT", "F3.DAT", "F15.DAT"}) EXPECT_FALSE(std::filesystem::exists(work() + "/" + f)) << f;

    term.ctl("time set 2025-03-12T10:30:00");
    const size_t at = screens();
    pid = term.spawn({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", work(), simtest::bin("merchantapp")},
                     {{"FTK_DRAWLOG", "/draw.log"}});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(until([&] { return screens() > at; }, 60000)) << "no screen after the restart";
    EXPECT_EQ(term.call_sequence("ui(")[at].rfind("ui(frm_list, 0, \xca\xe4\xd9\xed\xe3\xc7\xca)", 0), 0u)
        << term.call_sequence("ui(")[at];
}

}  // namespace
