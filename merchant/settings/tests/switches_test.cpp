// The receipt and purchase switches, the barcode scanner, the device settings and the quick
// access: what each page stores on OK, keeps on Cancel and puts back after a blocked write.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include "core/filemng.h"
#include "core/supervisor.h"
#include "mcore/appstate.h"
#include "mdevice/vqpicc.h"
#include "mdevice/vqprinter.h"
#include "mhost/agent.h"
#include "mhost/purchasevars.h"
#include "mpinpad/link.h"
#include "mpinpad/pairing.h"
#include "mui/menu.h"
#include "mui/menutree.h"
#include "core/termconfig.h"
#include "settings/maintenance.h"
#include "settings/devicecfg.h"
#include "settings/options.h"
#include "settings/quickaccess.h"
#include "settings/switches.h"
#include "settings/tmsconfig.h"
#include "settingsfixture.h"
#include "mpinpad/link.h"
#include "pinpadpeer/onterminal.h"

namespace settingstest {
namespace {

// The clock after the answer that leads to a box waiting its 5 s; frozen again after the call.
const char *const kFast = "time rate 1000";
const Step kMerchantPin = {"frm_getTxt_new", typed("4826") + std::vector<int>{kEnter}, ""};
const Step kOk = {"frm_list", {kEnter}, kFast};
const Step kCancelAnswer = {"frm_list", {kDown, kEnter}, kFast};

class Switches : public Settings {
  protected:
    void SetUp() override {
        Settings::SetUp();
        _TermConfig->multiPurchase = 2;
        memcpy(_TermConfig->multiPurchaseMax, "3", 2);
        _TermConfig->receiptDigits = 1;
        _TermConfig->powerKey = 1;
        ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
        _TerminalLanguage = 1;
        InitializeItems();
        pedIsActive = 1;
        pinpad_hasClessModule = 0;
        pinpad_hasMsrModule = 0;
        uitest::trace().clear();
    }
    void TearDown() override {
        rmdir("F2.DAT.tmp");
        _TerminalLanguage = 1;
        _TermConfig->language = 1;
        Settings::TearDown();
    }
    // Runs the call with the steps, then freezes the clock again.
    void run(const std::function<int()> &call, const std::vector<Step> &steps) {
        drive(call, steps);
        term.ctl("time freeze");
    }
    std::string last_box() {
        const auto b = box_lines();
        return b.empty() ? "" : b.back();
    }
    bool drew(const std::string &text) {
        for (auto &t : drawn())
            if (t == text) return true;
        return false;
    }
    size_t forms_ = 0;  // the asynchronous forms opened so far
    static uint8_t byte(const TerminalConfig &c, size_t at) { return reinterpret_cast<const uint8_t *>(&c)[at]; }
};

// Enable + OK stores the byte; the Cancel answer and a blocked write keep it, in the file and in
// the running record.
TEST_F(Switches, ReceiptSwitchesSaveOnlyOnOk) {
    struct Row {
        int (*entry)(int);
        size_t at;
    } rows[] = {{fnMerchantReceipt, 664}, {fnUnsuccessfulReceipt, 769}};
    for (auto &r : rows) {
        SCOPED_TRACE(r.at);
        reinterpret_cast<uint8_t *>(_TermConfig)[r.at] = 2;
        ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
        const std::string f2 = file_bytes("F2.DAT");
        uitest::reset_boxes();
        run([&] { return r.entry(0); }, {kMerchantPin, {"frm_list", {kDown, kEnter}, ""}, kCancelAnswer});
        EXPECT_EQ(file_bytes("F2.DAT"), f2);
        EXPECT_NE(last_box().find("Error in Operation"), std::string::npos) << last_box();
        EXPECT_EQ(byte(*_TermConfig, r.at), 2);

        ASSERT_EQ(mkdir("F2.DAT.tmp", 0700), 0);
        run([&] { return r.entry(0); }, {kMerchantPin, {"frm_list", {kDown, kEnter}, ""}, kOk});
        rmdir("F2.DAT.tmp");
        EXPECT_NE(last_box().find("General Failure"), std::string::npos) << last_box();
        EXPECT_EQ(byte(*_TermConfig, r.at), 2) << "the running record is put back";

        run([&] { return r.entry(0); }, {kMerchantPin, {"frm_list", {kDown, kEnter}, ""}, {"frm_list", {kEnter}, ""}});
        EXPECT_EQ(byte(stored(), r.at), 1);
        EXPECT_EQ(byte(*_TermConfig, r.at), 1);
    }
}

// The province bill (supervisor PIN) rebuilds the option lists after OK, also when the write fails.
TEST_F(Switches, ProvinceBillRebuildsTheListsEvenAfterAFailedWrite) {
    char pin[8] = {};
    ASSERT_EQ(Get_Supervisor_Pin(pin), 1);
    const Step supervisor = {"frm_getTxt_new", typed(pin) + std::vector<int>{kEnter}, ""};
    ASSERT_EQ(mkdir("F2.DAT.tmp", 0700), 0);
    i_Support_Type[0].title = nullptr;  // the last list the rebuild fills
    run([] { return fnPayBillProvinceConfig(0); }, {supervisor, {"frm_list", {kEnter}, ""}, kOk});
    rmdir("F2.DAT.tmp");
    EXPECT_NE(last_box().find("General Failure"), std::string::npos) << last_box();
    EXPECT_EQ(_TermConfig->provinceBills, 0);
    EXPECT_NE(i_Support_Type[0].title, nullptr) << "the lists were rebuilt";
    i_Support_Type[0].title = nullptr;
    run([] { return fnPayBillProvinceConfig(0); }, {supervisor, {"frm_list", {kEnter}, ""}, {"frm_list", {kEnter}, ""}});
    EXPECT_EQ(stored().provinceBills, 1);
    EXPECT_NE(i_Support_Type[0].title, nullptr);
}

// The QR payment switch (merchant password, byte 710): Enable and Disable saved on OK, Cancel
// keeps the byte; after OK the menus are rebuilt, also when the write failed (the running record
// then keeps the byte the file holds), so that "QR Purchase" follows byte 710.
TEST_F(Switches, QrPaymentSwitchRebuildsTheMenus) {
    _PosAuth.bytes[227] = '1';
    _TermConfig->qrPayment = 2;
    ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
    Menu_Init();
    auto qr_purchase = [] {
        const MenuHeader &m = _menus[40];
        for (int i = 0; m.items && i < m.count; ++i)
            if (strcmp(m.items[i].title, "QR Purchase") == 0) return m.items[i].visible ? 1 : 0;
        return -1;  // not built
    };
    ASSERT_EQ(qr_purchase(), 0);
    const Step choose = {"frm_list", {kDown, kEnter}, ""};  // the other of Enable and Disable
    struct Row {
        const char *name;
        Step answer;
        bool blocked;
        uint8_t stored, running;
        int shown;  // "QR Purchase" afterwards: 1 shown, 0 hidden, -1 menus not rebuilt
        const char *box;
    } rows[] = {
        {"enable", {"frm_list", {kEnter}, ""}, false, 1, 1, 1, nullptr},
        {"disable", {"frm_list", {kEnter}, ""}, false, 2, 2, 0, nullptr},
        {"Cancel", kCancelAnswer, false, 2, 2, -1, "Error in Operation"},
        {"failed write", kOk, true, 2, 2, 0, "General Failure"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ReleaseMenue(_menus);
        ASSERT_EQ(qr_purchase(), -1);
        uitest::reset_boxes();
        if (r.blocked) {
            ASSERT_EQ(mkdir("F2.DAT.tmp", 0700), 0);
        }
        run([] { return config_QrPayment(0); }, {kMerchantPin, choose, r.answer});
        if (r.blocked) rmdir("F2.DAT.tmp");
        EXPECT_EQ(stored().qrPayment, r.stored);
        EXPECT_EQ(_TermConfig->qrPayment, r.running);
        EXPECT_EQ(qr_purchase(), r.shown);
        if (r.box) {
            EXPECT_NE(last_box().find(r.box), std::string::npos) << last_box();
        }
    }
}

// The SIM choice (no menu item offers it): a refused password ends on idle with nothing written;
// "SIM 02" and OK save byte 147 and ActiveSIM, show the success page and restart the terminal;
// Cancel keeps byte 147; a failed write keeps the record and ActiveSIM, and no restart.
TEST_F(Switches, SimChoiceSavesThenRestarts) {
    _TermConfig->simSlot = 0;
    ActiveSIM = 0;
    ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
    const std::string f2 = file_bytes("F2.DAT");
    clear_calls();
    run([] { return fnSelectSim(); }, {{"frm_getTxt_new", {kCancel}, ""}});
    EXPECT_EQ(opened("Frm_GetType"), 0u);
    EXPECT_EQ(file_bytes("F2.DAT"), f2);

    // Choose "SIM 02" (the second item) on the list, then answer the save question.
    auto choose_second = [&](const std::vector<Step> &answers) {
        run([] { return fnSelectSim(); }, {kMerchantPin});
        ASSERT_EQ(opened("Frm_GetType"), ++forms_);
        EXPECT_TRUE(drew("Choose SIM Number"));
        run([] {
            event_keys({kDown, kEnter});
            return 0;
        },
            answers);
    };
    choose_second({kCancelAnswer});
    EXPECT_NE(last_box().find("Error in Operation"), std::string::npos) << last_box();
    EXPECT_EQ(file_bytes("F2.DAT"), f2);
    EXPECT_EQ(_TermConfig->simSlot, 0);
    EXPECT_EQ(ActiveSIM, 0);

    ASSERT_EQ(mkdir("F2.DAT.tmp", 0700), 0);
    choose_second({kOk});
    rmdir("F2.DAT.tmp");
    EXPECT_NE(last_box().find("General Failure"), std::string::npos) << last_box();
    EXPECT_EQ(stored().simSlot, 0);
    EXPECT_EQ(_TermConfig->simSlot, 0) << "the running record is put back";
    EXPECT_EQ(ActiveSIM, 0);
    EXPECT_TRUE(calls("OsReboot").empty());

    // The hub refuses the restarts it records, so that this process goes on to be looked at: the
    // success page's wait runs out on the fast clock, then Cancel at the restart's box ends its
    // retries (boxes: the choice form's, the success page, the restart's).
    term.ctl("power refuse reboot 1000000");
    choose_second({kOk, {"MSG_Generator", {}, ""}, {"MSG_Generator", {}, ""}, {"MSG_Generator", {kCancel}, ""}});
    EXPECT_EQ(stored().simSlot, 1);
    EXPECT_EQ(_TermConfig->simSlot, 1);
    EXPECT_EQ(ActiveSIM, 1);
    const auto boxes = box_lines();
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "Successful|Active Sim:|SIM 02|"), boxes.end())
        << ::testing::PrintToString(boxes);
    EXPECT_FALSE(calls("OsReboot").empty()) << "the terminal restarts";
    bool recorded = false;
    for (const std::string &e : term.events()) recorded |= e.find("reboot refused") != std::string::npos;
    EXPECT_TRUE(recorded);
}

// The count: 0 refused with a box and asked again; a cancelled save keeps the old count in memory
// and in the file; "5" + OK enables with 5; disabling clears a quick access of kind 7.
TEST_F(Switches, MultiPurchaseStagesTheCountUntilOk) {
    run([] { return fnMultiPurchace(0); }, {kMerchantPin, {"frm_list", {kDown, kEnter}, ""}});  // Enable
    ASSERT_EQ(opened("Frm_GetTxt"), 1u);
    run([] {
        event_keys(typed("0") + std::vector<int>{kEnter});
        return 0;
    },
        {{"MSG_Generator", {kEnter}, ""}});
    EXPECT_NE(last_box().find("Count Less than limit"), std::string::npos) << last_box();
    EXPECT_EQ(opened("Frm_GetTxt"), 2u) << "a key opens the count form again";
    const std::string f2 = file_bytes("F2.DAT");
    run([] {
        event_keys(typed("7") + std::vector<int>{kEnter});
        return 0;
    },
        {kCancelAnswer});
    EXPECT_STREQ(_TermConfig->multiPurchaseMax, "3");
    EXPECT_EQ(_TermConfig->multiPurchase, 2);
    EXPECT_EQ(file_bytes("F2.DAT"), f2);

    run([] { return fnMultiPurchace(0); }, {kMerchantPin, {"frm_list", {kDown, kEnter}, ""}});  // Enable
    run([] {
        event_keys(typed("5") + std::vector<int>{kEnter});
        return 0;
    },
        {{"frm_list", {kEnter}, ""}});
    EXPECT_EQ(stored().multiPurchase, 1);
    EXPECT_STREQ(stored().multiPurchaseMax, "5");

    _TermConfig->quickAccess = 7;
    run([] { return fnMultiPurchace(0); }, {kMerchantPin, {"frm_list", {kDown, kEnter}, ""}, {"frm_list", {kEnter}, ""}});
    EXPECT_EQ(stored().multiPurchase, 2);
    EXPECT_EQ(stored().quickAccess, 0);
    EXPECT_STREQ(stored().multiPurchaseMax, "5");
}

// English digits with the PIN pad in use: saved, the pad told, the success page shown.
TEST_F(Switches, ReceiptDigitsTellThePad) {
    pinpadpeer::OnTerminal pad(term);
    ASSERT_TRUE(pad.started());
    ExSetCommParam(3, nullptr);
    _TermConfig->externalPinPad = 1;
    run([] { return fnReceiptNumbersLangConfig(0); }, {kMerchantPin, {"frm_list", {kDown, kEnter}, ""}, kOk});
    EXPECT_EQ(stored().receiptDigits, 0);
    // The pad is told: its language command first, then the set-up beeps (B6), which follow only
    // while the pad answers in time (a pad that misses its time is taken as gone), so on a loaded
    // machine they may not come.
    const std::vector<std::string> told = pad.requests(1);
    ASSERT_FALSE(told.empty()) << "nothing reached the pad";
    EXPECT_EQ(told[0].find("B6 "), std::string::npos) << "the language command comes first";
    EXPECT_NE(last_box().find("Receipt language|changed to english"), std::string::npos) << last_box();
}

// The scanner's port: RS232 with a protocol-1 register on RS232 is refused and asked again, USB
// taken; the PIN pad's port refused while the pad is in use; Disable keeps the port; Cancel puts
// the record back.
TEST_F(Switches, ScannerPortKeptClearOfTheRegisterAndThePad) {
    _TermConfig->PcPosProtocol = 1;
    _TermConfig->PcPosMedium = 3;
    _TermConfig->externalPinPad = 1;
    run([] { return fnConfigScanner_BarcodeScannerStatus(0); }, {{"frm_list", {kEnter}, ""}});
    ASSERT_EQ(opened("Frm_GetType"), 1u);
    run([] {
        event_keys({kDown, kEnter});  // RS232
        return 0;
    },
        {{"MSG_DisplayMessage", {kEnter}, ""}});
    EXPECT_TRUE(drew("PC-POS connection"));
    ASSERT_EQ(opened("Frm_GetType"), 2u);
    run([] {
        event_keys({kEnter});  // PinPad
        return 0;
    },
        {{"MSG_DisplayMessage", {kEnter}, ""}});
    EXPECT_TRUE(drew("pinpad reader"));
    EXPECT_EQ(le16(stored().barcodeScanner), 0u) << "nothing saved before the confirmation";
    run([] {
        event_keys({kDown, kDown, kEnter});  // USB
        return 0;
    },
        {{"frm_list", {kEnter}, kFast}});
    EXPECT_EQ(le16(stored().barcodeScanner), 1u);
    EXPECT_EQ(le16(stored().barcodePort), 13u);

    run([] { return fnConfigScanner_BarcodeScannerStatus(0); }, {{"frm_list", {kDown, kEnter}, ""}, {"frm_list", {kEnter}, kFast}});
    EXPECT_EQ(le16(stored().barcodeScanner), 2u);
    EXPECT_EQ(le16(stored().barcodePort), 13u);

    const std::string f2 = file_bytes("F2.DAT");
    run([] { return fnConfigScanner_BarcodeScannerStatus(0); }, {{"frm_list", {kEnter}, ""}, kCancelAnswer});
    EXPECT_NE(last_box().find("Cancel configuration"), std::string::npos) << last_box();
    EXPECT_EQ(file_bytes("F2.DAT"), f2);
    EXPECT_EQ(le16(_TermConfig->barcodeScanner), 2u);
}

// Persian chosen on an English terminal: saved with the receipt digits left alone; the lists are
// rebuilt in the running language, also after Cancel.
TEST_F(Switches, LanguageSavedAndListsRebuilt) {
    run([] { return fnLanguageConfig(0); }, {});
    ASSERT_EQ(opened("Frm_GetType"), 1u);
    EXPECT_TRUE(drew("English"));
    i_Support_Type[0].title = nullptr;  // the last list the rebuild fills
    run([] {
        event_keys({kDown, kEnter});
        return 0;
    },
        {kCancelAnswer});
    EXPECT_EQ(_TerminalLanguage.load(), 1);
    EXPECT_NE(i_Support_Type[0].title, nullptr) << "rebuilt after Cancel";
    run([] { return fnLanguageConfig(0); }, {});
    run([] {
        event_keys({kDown, kEnter});
        return 0;
    },
        {kOk});
    EXPECT_EQ(stored().language, 0);
    EXPECT_EQ(stored().receiptDigits, 1);
    EXPECT_EQ(_TerminalLanguage.load(), 0);
    EXPECT_EQ(std::string(i_Languages[0].title), "\xdd\xc7\xd1\xd3\xed");
    EXPECT_EQ(std::string(i_TermCurrency[0].title), "\xd1\xed\xc7\xe1") << "lists in Persian";

    // A blocked write: the running language and record stay Persian.
    ASSERT_EQ(mkdir("F2.DAT.tmp", 0700), 0);
    run([] { return fnLanguageConfig(0); }, {});
    run([] {
        event_keys({kDown, kEnter});  // English (the list leads with Persian now)
        return 0;
    },
        {kOk});
    rmdir("F2.DAT.tmp");
    EXPECT_EQ(_TerminalLanguage.load(), 0);
    EXPECT_EQ(_TermConfig->language, 0);
    EXPECT_EQ(_TermConfig->receiptDigits, 1);
}

// Restart and power off with the power key disabled: the refusal alone; the power key saved; the
// register settings printed behind the merchant password.
TEST_F(Switches, PowerKeyGatesRestart) {
    _TermConfig->powerKey = 2;
    term.ctl(kFast);
    run([] { return fnResetTerminal(0); }, {});
    term.ctl(kFast);
    run([] { return fnPowerOffTerminal(0); }, {});
    ASSERT_EQ(uitest::boxes().size(), 2u);
    for (auto &b : uitest::boxes()) EXPECT_EQ(b.line2, "Is Inactive");
    EXPECT_EQ(opened("MSG_DisplayMessage"), 0u);
    _TermConfig->powerKey = 1;
    run([] { return fnResetTerminal(0); }, {{"MSG_DisplayMessage", {kCancel}, ""}});
    EXPECT_TRUE(drew("Reset terminal?"));

    char pin[8] = {};
    ASSERT_EQ(Get_Supervisor_Pin(pin), 1);
    clear_calls();
    run([&] { return fnPowerKeyConfig(0); },
        {{"frm_getTxt_new", typed(pin) + std::vector<int>{kEnter}, ""}, {"frm_list", {kDown, kEnter}, ""}, {"frm_list", {kEnter}, ""}});
    EXPECT_EQ(stored().powerKey, 2);
    EXPECT_FALSE(calls("OsPmRequest(4)").empty());

    // The cash-register settings printout behind the merchant password.
    ASSERT_EQ(VqPrnInit(), 0);
    clear_calls();
    run([] { return fnPcPosTerm(0); }, {kMerchantPin});
    EXPECT_FALSE(calls("prn.text").empty()) << "the settings printed";
}

// The printout entries of the settings menus: the terminal settings and the device information
// without a password, each with its own title on the paper; the communication settings behind the
// merchant password (Cancel there prints nothing).
TEST_F(Switches, PrintoutEntries) {
    ASSERT_EQ(VqPrnInit(), 0);
    auto printed = [&](const std::string &text) {
        std::string hex;
        for (unsigned char c : text) {
            char h[3];
            snprintf(h, sizeof h, "%02x", c);
            hex += h;
        }
        for (auto &c : calls("prn.text"))
            if (c.find(hex) != std::string::npos) return true;
        return false;
    };
    struct Case {
        const char *name;
        std::function<int()> entry;
        std::vector<Step> steps;
        const char *title;  // null: nothing printed
    };
    const Case cases[] = {
        {"Terminal Setting", [] { return fnTechSpecific(0); }, {}, "Configuration"},
        {"Print Serial", [] { return fnPrintSerial(0); }, {}, "Device Informations"},
        // The password form's time-out runs on the clock: the clock goes fast once it is answered.
        {"COM Setting", [] { return fnSettingTerm(0); },
         {{"frm_getTxt_new", typed("4826") + std::vector<int>{kEnter}, kFast}}, "Communication config"},
        {"COM Setting, Cancel at the password", [] { return fnSettingTerm(0); },
         {{"frm_getTxt_new", {kCancel}, ""}}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear_calls();
        // A connection test of the printout waits on the terminal's clock.
        term.ctl(c.steps.empty() ? kFast : "time rate 1");
        run(c.entry, c.steps);
        if (c.title)
            EXPECT_TRUE(printed(c.title));
        else
            EXPECT_TRUE(calls("prn.text").empty());
    }
}

// "Print Serial" with the paper out: the printer check's message, asked again after a key while the
// paper is out, and nothing printed meanwhile; with the paper in again and a key the page prints.
TEST_F(Switches, PrintSerialWaitsForThePaper) {
    ASSERT_EQ(VqPrnInit(), 0);
    clear_calls();
    term.ctl("printer paper out");
    std::atomic<bool> done{false};
    std::thread t([&] {
        fnPrintSerial(0);
        done = true;
    });
    auto boxed = [&] {
        size_t n = 0;
        for (const std::string &b : box_lines())
            n += b.find("Check the Printer") != std::string::npos;
        return n;
    };
    EXPECT_TRUE(simtest::until([&] { return boxed() >= 1; })) << ::testing::PrintToString(box_lines());
    // A key with the paper still out: the check takes it and asks again, waiting for the paper.
    tap(kEnter);
    EXPECT_TRUE(simtest::until([&] { return boxed() >= 2; })) << ::testing::PrintToString(box_lines());
    EXPECT_FALSE(done);
    EXPECT_TRUE(calls("prn.text").empty()) << "printed with the paper out";
    term.ctl("printer paper in");
    tap(kEnter);
    EXPECT_TRUE(simtest::until([&] { return done.load(); }, std::chrono::minutes(1)));
    if (!done) tap(kCancel);  // a check that still waits, let go
    t.join();
    EXPECT_FALSE(calls("prn.text").empty()) << "printed once the paper is back";
}

// The preferred link: the stored one listed first and both bytes written; a type without two
// links refused.
TEST_F(Switches, PreferredConnection) {
    _TermConfig->connectionType = 3;
    _TermConfig->lanDialPreferred = 2;
    run([] { return fnPreferedConnection(0); }, {{"frm_getTxt_new", typed("4826") + std::vector<int>{kEnter}, ""}});
    ASSERT_EQ(opened("Frm_GetType"), 1u);
    run([] {
        event_keys({kDown, kEnter});
        return 0;
    },
        {{"frm_list", {kEnter}, ""}});
    EXPECT_EQ(stored().lanDialPreferred, 1);
    EXPECT_EQ(stored().activePreferred, 1);

    _TermConfig->connectionType = 6;
    _TermConfig->wifi.routerKind = 1;
    run([] { return fnPreferedConnection(0); }, {{"frm_getTxt_new", typed("4826") + std::vector<int>{kEnter}, ""}});
    EXPECT_TRUE(drew("Modem Type"));
    run([] {
        event_keys({kDown, kEnter});
        return 0;
    },
        {{"frm_list", {kEnter}, ""}});
    EXPECT_EQ(stored().wifi.routerKind, 2);
    EXPECT_EQ(stored().activeRouterKind, 2);

    _TermConfig->connectionType = 2;
    uitest::reset_boxes();
    term.ctl(kFast);
    run([] { return fnPreferedConnection(0); }, {});
    EXPECT_NE(last_box().find("Error|Invalid Conn Type"), std::string::npos) << last_box();
}

// The pad switched on: a pad below 1.05 is switched off again; a pad giving no version gives its
// failure and is switched off too; a pad of 1.05 with a contactless reader is told the token schemes; the scanner on the
// pad's port refuses before any question. The terminal PED is not running here, so pairing stops
// at its first step and sends nothing to the pad.
TEST_F(Switches, PinPadBringUp) {
    pinpadpeer::OnTerminal pad(term);
    ASSERT_TRUE(pad.started());
    _PosAuth.bytes[240] = '1';
    // The pad's answers are awaited on the simulated clock: it runs at its own pace here.
    const Step ok = {"frm_list", {kEnter}, "time rate 1"};
    struct Row {
        const char *version;
        const char *box;
        uint8_t stored;
    } rows[] = {{"1.04", "Error|PinPad supported ver|1.05|is less", 2}, {"", "Error|General Failure||Pin Pad", 2}};
    for (auto &r : rows) {
        SCOPED_TRACE(r.version);
        pedIsActive = 1;
        pinpad_hasClessModule = 0;
        pinpad_hasMsrModule = 0;
        ExSetCommParam(3, nullptr);
        pad.pad.control({"version", r.version});
        _TermConfig->externalPinPad = 2;
        uitest::reset_boxes();
        run([] { return fnPinPadConfig(0); }, {kMerchantPin, {"frm_list", {kDown, kEnter}, ""}, ok});  // Enable
        EXPECT_NE(last_box().find(r.box), std::string::npos) << testing::PrintToString(box_lines());
        EXPECT_EQ(stored().externalPinPad, r.stored);
    }
    // A supported pad with a contactless reader: the language and beeps, the merchant name and the
    // clock reach it, then the scheme flags; byte 236 adds the LED sequence and the card keys' load.
    struct Supported {
        char scheme236;
        const char *flags;
        bool lights;
    } supported[] = {{'0', "ExPedSetNFCFlag [01 01 00]", false}, {'1', "ExPedSetNFCFlag [01 01 01]", true}};
    static MifareKeyConfig mifare;
    MifareKeyConfig *const savedMifare = MifareConfig;
    MifareConfig = &mifare;
    memset(_PosAuth.bytes + 20, 0, 20);
    memcpy(_PosAuth.bytes + 20, "Test Shop", 9);
    for (auto &r : supported) {
        SCOPED_TRACE(r.scheme236);
        pedIsActive = 1;
        pinpad_hasClessModule = 0;
        pinpad_hasMsrModule = 0;
        mana = rightel = tabriz = 0;
        memset(&mifare, 0xAA, sizeof mifare);
        ExSetCommParam(3, nullptr);
        pad.pad.control({"version", "1.05"});
        const size_t from = pad.pad.state().log.size();
        _TermConfig->externalPinPad = 1;
        _PosAuth.bytes[268] = _PosAuth.bytes[269] = '1';
        _PosAuth.bytes[236] = static_cast<unsigned char>(r.scheme236);
        run([] { return fnPinPadConfig(0); }, {kMerchantPin, {"frm_list", {kEnter}, ""}, ok});
        const auto log = pad.pad.state().log;
        auto at = [&](const std::string &prefix) {
            for (size_t i = from; i < log.size(); ++i)
                if (log[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
            return -1L;
        };
        const std::string shop = "ExPedSetMerchantName [54 65 73 74 20 53 68 6F 70";
        for (const std::string &sent : {std::string("ExPedLanguage"), std::string("VQPPBeef"), shop,
                                        std::string("ExSetTime"), std::string(r.flags)})
            EXPECT_GE(at(sent), 0) << sent << " in " << testing::PrintToString(log);
        EXPECT_LT(at("ExSetTime"), at(r.flags)) << "the flags come last";
        const auto lights = std::count_if(log.begin() + static_cast<long>(from), log.end(),
                                          [](const std::string &l) { return l.rfind("VQPPLight", 0) == 0; });
        EXPECT_EQ(lights >= 10, r.lights) << "the LED sequence: " << lights;
        EXPECT_EQ(mifare.keyA[0] != 0xAA, r.lights) << "the card keys loaded";
        EXPECT_EQ(pinpad_hasClessModule.load(), 1);
        EXPECT_EQ(stored().externalPinPad, 1);
    }
    MifareConfig = savedMifare;
    _PosAuth.bytes[236] = '0';

    _TermConfig->barcodeScanner[0] = 1;
    _TermConfig->barcodePort[0] = 3;
    _TermConfig->externalPinPad = 2;
    ASSERT_EQ(fileMng_UpdateTerminalConfig(_TermConfig), 1);
    const std::string f2 = file_bytes("F2.DAT");
    const size_t lists = opened("frm_list");
    run([] { return fnPinPadConfig(0); }, {kMerchantPin, {"frm_list", {kDown, kEnter}, ""}, {"MSG_DisplayMessage", {kEnter}, ""}});
    EXPECT_TRUE(drew("barcode reader"));
    EXPECT_EQ(opened("frm_list"), lists + 1) << "no confirmation";
    EXPECT_EQ(file_bytes("F2.DAT"), f2);
}

// The pages' texts on a Persian terminal, as the boxes show them (Windows-1256).
TEST_F(Switches, PersianTexts) {
    _TerminalLanguage = 0;
    _TermConfig->language = 0;
    InitializeItems();
    const std::string error = "\xce\xd8\xc7", attention = "\xca\xe6\xcc\xe5";
    struct Row {
        const char *what;
        std::function<void()> setup;
        std::function<int()> call;
        std::vector<Step> steps;
        std::string box;  // title|line1|line2|footer
    } rows[] = {
        {"restart refused", [] { _TermConfig->powerKey = 2; }, [] { return fnResetTerminal(0); }, {},
         error + "|\xce\xc7\xe3\xe6\xd4 \x98\xd1\xcf\xe4 \xcf\xd3\xca\x90\xc7\xe5|\xdb\xed\xd1\xdd\xda\xc7\xe1 \xc7\xd3\xca|"},
        {"link type without a choice", [] { _TermConfig->connectionType = 2; }, [] { return fnPreferedConnection(0); }, {},
         "\xca\xd3\xca \xc7\xd1\xca\xc8\xc7\xd8|" + error + "|\xe4\xe6\xda \xc7\xd1\xca\xc8\xc7\xd8 \xe4\xc7\xe3\xda\xca\xc8\xd1|"},
        {"scanner cancelled", [] {}, [] { return fnConfigScanner_BarcodeScannerStatus(0); },
         {{"frm_list", {kDown, kEnter}, ""}, kCancelAnswer}, attention + "|\xe1\xdb\xe6 \x81\xed\x98\xd1\xc8\xe4\xcf\xed||"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        r.setup();
        uitest::reset_boxes();
        // A list's time-out runs on the clock: with keys to press the clock goes fast only once
        // they are in (the last step's clock), else a slow build's list ran out before them.
        term.ctl(r.steps.empty() ? kFast : "time rate 1");
        run(r.call, r.steps);
        EXPECT_NE(last_box().find(r.box), std::string::npos) << testing::PrintToString(box_lines());
    }

    // Persian chosen on an English terminal: the success box in Persian.
    _TerminalLanguage = 1;
    _TermConfig->language = 1;
    uitest::reset_boxes();
    run([] { return fnLanguageConfig(0); }, {});
    run([] {
        event_keys({kDown, kEnter});
        return 0;
    },
        {kOk});
    EXPECT_NE(last_box().find("\xda\xe3\xe1\xed\xc7\xca \xe3\xe6\xdd\xde|\xd2\xc8\xc7\xe4 \xcf\xd3\xca\x90\xc7\xe5 \xc8\xe5|"
                              "\xdd\xc7\xd1\xd3\xed \xca\xdb\xed\xed\xd1 \xed\xc7\xdd\xca|..."),
              std::string::npos)
        << testing::PrintToString(box_lines());
}

// ---- quick access ----

class QuickAccess : public Switches {
  protected:
    void SetUp() override {
        Switches::SetUp();
        _PosAuth = PosAuthorization{};
        snprintf(reinterpret_cast<char *>(_PosAuth.bytes + 20), 46, "Test Shop");
        PaySrvcGroupCount = PaymentServiceCount = 0;
        BuyListValues = nullptr;
        BuyListItemCount = 0;
        PurchaseIdsCount = 0;
        BrindleParentID = 0;
    }
    void TearDown() override {
        g_sGlVars.accounts = nullptr;
        g_sGlVars.accountCount = 0;
        PaySrvcGroupCount = PaymentServiceCount = 0;
        BuyListValues = nullptr;
        BuyListItemCount = 0;
        PurchaseIdsCount = 0;
        Switches::TearDown();
    }
    static void grant_all() {
        for (int b : {227, 229, 230, 231, 237, 238, 271}) _PosAuth.bytes[b] = '1';
    }
    static void wr32(uint8_t *b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    static void group(const char *name, uint32_t id) {
        PaymentGroupRecord &g = _PaySrvcGroups[PaySrvcGroupCount++];
        g = PaymentGroupRecord{};
        wr32(g.groupId, id);
        snprintf(g.name, sizeof g.name, "%s", name);
    }
    static void service(const char *name, uint32_t group, uint8_t type = 1) {
        PaymentServiceRecord &s = _PaymentService[PaymentServiceCount++];
        s = PaymentServiceRecord{};
        wr32(s.groupId, group);
        s.serviceType = type;
        snprintf(s.name, sizeof s.name, "%s", name);
    }
    // Two accounts, "Savings" active, with byte 270 '1': the owner line names the account.
    void two_accounts() {
        snprintf(accounts_[0].nameEn, sizeof accounts_[0].nameEn, "Current");
        snprintf(accounts_[1].nameEn, sizeof accounts_[1].nameEn, "Savings");
        accounts_[0].active = '0';
        accounts_[1].active = '1';
        g_sGlVars.accounts = accounts_;
        g_sGlVars.accountCount = 2;
        _PosAuth.bytes[270] = '1';
    }
    TerminalAccountRecord accounts_[2] = {};
    // G0 with three services, G1 with four, and the charge wallet's group.
    static void three_groups() {
        group("G0", 70);
        group("G1", 71);
        group("Wallet", 72);
        for (const char *n : {"S00", "S01", "S02"}) service(n, 70);
        for (const char *n : {"S10", "S11", "S12", "S13"}) service(n, 71);
        service("Charge", 72, 13);
    }
    // The quick-access entry with these menu steps (merchant password first, OK at the end when
    // `save`).
    // The kind menu opens on the first item unless `on_stored`.
    void quick(std::vector<Step> menus, bool save = true, bool on_stored = false) {
        if (!on_stored) _TermConfig->quickAccess = 0;
        std::vector<Step> steps{kMerchantPin};
        steps.insert(steps.end(), menus.begin(), menus.end());
        if (save) steps.push_back({"frm_list", {kEnter}, ""});
        run([] { return fnAutoTrnConfig(0); }, steps);
    }
    static std::vector<int> down(int n) {
        std::vector<int> k(static_cast<size_t>(n), kDown);
        k.push_back(kEnter);
        return k;
    }
    uint32_t stored_param() {
        const TerminalConfig c = stored();
        return static_cast<uint32_t>(c.quickAccessParam[0] | c.quickAccessParam[1] << 8 | c.quickAccessParam[2] << 16 |
                                     c.quickAccessParam[3] << 24);
    }
};

// The kinds follow the permissions and tables; the stored kind is preselected; a cancelled menu
// leaves F2.DAT as it was.
TEST_F(QuickAccess, KindMenuFollowsThePermissions) {
    const std::string f2 = file_bytes("F2.DAT");
    quick({{"frm_menu_AutoTrn", {kCancel}, ""}}, false);
    EXPECT_EQ(last_rows(), std::vector<std::string>{"Disable"});
    EXPECT_EQ(fnAutoTrnConfig_getOptionCount(), 1);

    grant_all();
    static BuyListRecord list[1] = {};
    snprintf(list[0].amount, sizeof list[0].amount, "50000");
    BuyListValues = list;
    BuyListItemCount = 1;
    PurchaseIdsCount = 2;
    _TermConfig->multiPurchase = 1;
    three_groups();
    EXPECT_EQ(fnAutoTrnConfig_getOptionCount(), 7);
    quick({{"frm_menu_AutoTrn", {kCancel}, ""}}, false);
    EXPECT_EQ(last_rows(), (std::vector<std::string>{"Disable", "Purchase", "Prepaid Recharge", "Bill Payment"}));
    _TermConfig->quickAccess = 9;
    uitest::trace().clear();
    quick({{"frm_menu_AutoTrn", {kCancel}, ""}}, false, true);
    EXPECT_EQ(last_rows(), (std::vector<std::string>{"Multi Purchase", "Payment Service", "Purchase With ID"}));
    EXPECT_EQ(opened("frm_menu_AutoTrn 6"), 1u) << "opened on the stored kind";
    _TermConfig->quickAccess = 5;  // a kind the menu does not offer: the first item
    quick({{"frm_menu_AutoTrn", {kCancel}, ""}}, false, true);
    EXPECT_EQ(opened("frm_menu_AutoTrn 0"), 1u);
    EXPECT_EQ(file_bytes("F2.DAT"), f2);
    EXPECT_GE(uitest::idle_shown(), 1);

    // Cancel on a sub-menu: nothing saved.
    quick({{"frm_menu_AutoTrn", down(6), ""}, {"frm_menu_AutoTrn", {kCancel}, ""}}, false);
    EXPECT_EQ(last_rows(), (std::vector<std::string>{"Manual", "ID List", "both of them"}));
    EXPECT_EQ(file_bytes("F2.DAT"), f2);
}

// Sub-choices: none for the prepaid recharge, 0 without a buy list, the bill kinds by the
// configuration, the payment service encoded by group and position.
TEST_F(QuickAccess, SubChoicesAreStoredEncoded) {
    grant_all();
    quick({{"frm_menu_AutoTrn", down(2), ""}});
    EXPECT_EQ(stored().quickAccess, 2);
    EXPECT_EQ(opened("frm_menu_AutoTrn"), 1u) << "no sub-choice menu";
    quick({{"frm_menu_AutoTrn", down(1), ""}});
    EXPECT_EQ(stored().quickAccess, 1);
    EXPECT_EQ(stored_param(), 0u);

    struct Bill {
        int32_t brindle;
        uint8_t province, profile;
        size_t items;
    } bills[] = {{5, 1, 0, 1}, {0, 1, 0, 3}, {0, 0, 2, 1}, {0, 0, 0, 2}};
    for (auto &b : bills) {
        SCOPED_TRACE(b.items);
        BrindleParentID = b.brindle;
        _TermConfig->provinceBills = b.province;
        _TermConfig->switchProfile = b.profile;
        quick({{"frm_menu_AutoTrn", down(3), ""}, {"frm_menu_AutoTrn", down(static_cast<int>(b.items) - 1), ""}});
        EXPECT_EQ(last_rows("frm_menu_AutoTrn 0 Bill").size(), b.items);
        EXPECT_EQ(stored().quickAccess, 3);
        EXPECT_EQ(stored_param(), b.items - 1);
    }

    three_groups();
    const std::vector<std::string> groups{"G0", "G1", "Full List"};
    quick({{"frm_menu_AutoTrn", down(4), ""}, {"frm_menu_AutoTrn", down(1), ""}, {"frm_menu", down(2), ""}});
    EXPECT_EQ(last_rows("frm_menu "), (std::vector<std::string>{"S10", "S11", "S12", "S13"}));  // the first page
    EXPECT_EQ(stored().quickAccess, 8);
    EXPECT_EQ(stored_param(), 1102u);
    quick({{"frm_menu_AutoTrn", down(4), ""}, {"frm_menu_AutoTrn", down(1), ""}, {"frm_menu", down(4), ""}});
    EXPECT_EQ(stored_param(), 2001u);
    EXPECT_EQ(last_rows("frm_menu ").back(), "Full List");
    quick({{"frm_menu_AutoTrn", down(4), ""}, {"frm_menu_AutoTrn", down(2), ""}});
    EXPECT_EQ(stored_param(), 3000u);
    EXPECT_EQ(last_rows("frm_menu_AutoTrn 0 Payment Service"), groups);
    EXPECT_TRUE(drew("Test Shop")) << "the service list shows the owner line";

    // A group and the charge wallet's: the group's services at once.
    PaySrvcGroupCount = PaymentServiceCount = 0;
    group("A", 80);
    group("Wallet", 81);
    service("A0", 80);
    service("A1", 80);
    service("Charge", 81, 13);
    quick({{"frm_menu_AutoTrn", down(4), ""}, {"frm_menu", down(1), ""}});
    EXPECT_EQ(last_rows("frm_menu "), (std::vector<std::string>{"A0", "A1", "Full List"}));
    EXPECT_EQ(opened("frm_menu_AutoTrn 0 Payment Service"), 0u) << "no group menu";
    EXPECT_EQ(stored_param(), 1001u);
    int32_t wallet = 0;
    EXPECT_EQ(chargeWalletExist(&wallet), 1);
    EXPECT_EQ(wallet, 81);
    EXPECT_EQ(getPaymentServiceGroupIndex(81), 1);
    EXPECT_EQ(getPaymentServiceGroupIndex(99), -1);
}

// The small model: the kind menu leaves the owner line out, the service lists show it.
TEST_F(QuickAccess, OwnerLineOnTheServiceListsOnly) {
    two_accounts();
    grant_all();
    three_groups();
    quick({{"frm_menu_AutoTrn", {kCancel}, ""}}, false);
    EXPECT_FALSE(drew("Savings"));
    quick({{"frm_menu_AutoTrn", down(4), ""}, {"frm_menu_AutoTrn", {kCancel}, ""}}, false);
    EXPECT_FALSE(drew("Savings")) << "nor under the group menu";
    quick({{"frm_menu_AutoTrn", down(4), ""}, {"frm_menu_AutoTrn", down(1), ""}, {"frm_menu", {kCancel}, ""}}, false);
    EXPECT_TRUE(drew("Savings"));
}

// The larger touch model: the scanner on USB alone, and the owner line under the quick-access
// question (the active account with several accounts, else the merchant's name).
class OnV590 : public QuickAccess {
  protected:
    const char *model_name() const override { return "v590"; }
    // The screen rows (y) the text was drawn on.
    std::set<int> rows_of(const std::string &text) {
        QelWaitIdle(0);
        std::ifstream in(log_);
        static const std::regex txt(R"re(^\d+ text \S+ \d+,(\d+) .*"(.*)"$)re");
        std::smatch m;
        std::set<int> rows;
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, m, txt) && m[2].str() == text) rows.insert(std::stoi(m[1].str()));
        return rows;
    }
};

TEST_F(OnV590, ScannerPortListIsUsbOnly) {
    EXPECT_STREQ(i_BarcodeScannerPort[0].title, "USB ");
    EXPECT_EQ(i_BarcodeScannerPort[0].value, 13);
    EXPECT_EQ(i_BarcodeScannerPort[1].title, nullptr);
}

TEST_F(OnV590, KindMenuShowsTheOwnerLine) {
    two_accounts();
    quick({{"frm_menu_AutoTrn", {kCancel}, ""}}, false);
    const std::set<int> owner_row = rows_of("Savings");
    ASSERT_EQ(owner_row.size(), 1u) << "the active account under the question";
    EXPECT_EQ(rows_of("Current").size(), 0u);
    // Without several accounts the merchant's name takes that line (the idle screen shows it on
    // a line of its own).
    _PosAuth.bytes[270] = '0';
    quick({{"frm_menu_AutoTrn", {kCancel}, ""}}, false);
    EXPECT_EQ(rows_of("Test Shop").count(*owner_row.begin()), 1u);
}

}  // namespace
}  // namespace settingstest
