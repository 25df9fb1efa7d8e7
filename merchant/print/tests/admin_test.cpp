// The administrative printouts: the settlement detail and card statement of the statement block,
// the settlement totals and the sum inquiry, the terminal accounts list and the terminal settings,
// against the receipt-log goldens; whole list items only; laid out again after a printer fault.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/state.h"
#include "mcore/appstate.h"
#include "core/filemng.h"
#include "mcore/filemng.h"
#include "mhost/agent.h"
#include "print/settlement.h"
#include "prnfix.h"
#include "uitest/boxes.h"

namespace {

using prnfix::fa;

struct Case {
    const char *name;
    std::function<void()> run;
};

// One 13-byte settlement item.
std::string detail_item(const char *trace, const char *date, const char *amount, char cycle) {
    std::string item;
    auto pack = [&](const char *digits, size_t n) {
        for (size_t i = 0; i < n; i += 2) item += static_cast<char>((digits[i] - '0') << 4 | (digits[i + 1] - '0'));
    };
    pack(trace, 6);
    pack(date, 6);
    pack(amount, 12);
    item += cycle;
    return item;
}

// One 20-byte card statement item.
std::string card_item(char sign, const char *when, const char *amount) {
    std::string item(1, sign);
    for (size_t i = 0; i < 12; i += 2) item += static_cast<char>((when[i] - '0') << 4 | (when[i + 1] - '0'));
    std::string text(amount);
    text.resize(13, '\0');
    return item + text;
}

void set_block(const std::string &list, int32_t length) {
    memset(&_AccountInfo, 0, sizeof _AccountInfo);
    memcpy(_AccountInfo.list, list.data(), std::min(list.size(), sizeof _AccountInfo.list));
    _AccountInfo.listLength = length;
    strcpy(_AccountInfo.accountNumber, "102-680-208179");
    strcpy(_AccountInfo.cardNumber, "6037991234567890");
    static const unsigned char kWhen[7] = {0x25, 0x03, 0x12, 0x10, 0x45, 0x12, 0};
    memcpy(_AccountInfo.answerTime, kWhen, sizeof kWhen);
    strcpy(_AccountInfo.reportDate, "1403/12/20");
}

// Cycles '1', '1', '2', '9', the third item all zero.
std::string four_items() {
    return detail_item("000123", "250310", "000000010000", '1') + detail_item("000124", "250310", "000000025000", '1') +
           detail_item("000125", "250311", "000000000000", '2') + detail_item("000126", "250311", "000001000000", '9');
}

SettlementSumEntry entry(const char *total, const char *paid, int32_t count, int32_t kind, const char *iban,
                         const char *name = "", const char *coupon = "") {
    SettlementSumEntry e;
    memset(&e, 0, sizeof e);
    strcpy(e.totalAmount, total);
    strcpy(e.paidAmount, paid);
    strcpy(e.subsidyAmount, coupon);
    e.count = count;
    e.kind = kind;
    strcpy(e.iban, iban);
    strcpy(e.name, name);
    strcpy(e.fromDate, "1403/12/01");
    strcpy(e.toDate, "1403/12/22");
    return e;
}

void set_currency(uint16_t code) {
    auto *bytes = reinterpret_cast<unsigned char *>(_TermConfig);
    bytes[608] = static_cast<unsigned char>(code);
    bytes[609] = static_cast<unsigned char>(code >> 8);
    prnCurrency = code;
}

TerminalAccountRecord account(const char *iban, char active, const char *fa_name, const char *en_name,
                              const char *number) {
    TerminalAccountRecord a;
    memset(&a, 0, sizeof a);
    strcpy(a.iban, iban);
    a.active = active;
    strcpy(a.nameFa, fa(fa_name).c_str());
    strcpy(a.nameEn, en_name);
    strcpy(a.accountNumber, number);
    return a;
}

class AdminPrintouts : public prnfix::PrintTerminal {
  protected:
    void SetUp() override {
        PrintTerminal::SetUp();
        set_currency(364);
        _PosAuth.bytes[270] = '1';
        g_sGlVars.accountCount = 0;
        g_sGlVars.accounts = nullptr;
    }
    void TearDown() override {
        g_sGlVars.accounts = nullptr;
        g_sGlVars.accountCount = 0;
        memset(&g_sGlVars.validation, 0, sizeof g_sGlVars.validation);
        PrintTerminal::TearDown();
    }
    size_t count_lines(const std::string &text) {
        const auto log = receipt();
        return static_cast<size_t>(
            std::count_if(log.begin(), log.end(), [&](const std::string &l) { return l.find(text) != std::string::npos; }));
    }
};

// The detail's cycle titles and rules, a zero item and the total; the card statement's signs.
TEST_F(AdminPrintouts, DetailAndStatement) {
    std::vector<Case> cases = {
        {"detail of cycles 1 1 2 9",
         [] {
             set_block(four_items(), 52);
             EXPECT_EQ(Rep_PrintShaparakDetail(), 0);
         }},
        {"empty detail",
         [] {
             set_block("", 0);
             EXPECT_EQ(Rep_PrintShaparakDetail(), 0);
         }},
        {"statement of three items",
         [] {
             set_block(card_item('+', "250310091500", "1500000") + card_item('-', "250311120000", "250000") +
                           card_item('+', "250312083000", "0"),
                       60);
             EXPECT_EQ(Rep_PrintCardAccountInfo(), 0);
         }},
    };
    std::string got = run_cases(cases);
    _TerminalLanguage = 1;
    got += run_cases(cases);
    expect_golden("settlement_detail.log", got);
}

// A list length from the answer reads whole items inside the 1,000-byte list only.
TEST_F(AdminPrintouts, ListLengthReadsWholeItemsOnly) {
    struct Row {
        int32_t length;
        int itemSize, items;
    } rows[] = {{52, 13, 4}, {27, 13, 2}, {1300, 13, 76}, {1000, 20, 50}, {1300, 20, 50}, {19, 20, 0}, {-13, 13, 0}};
    for (const Row &r : rows) {
        StatementBlock b{};
        b.listLength = r.length;
        EXPECT_EQ(PrnStatementItemCount(&b, r.itemSize), r.items) << r.length << "/" << r.itemSize;
    }
    // The receipt follows it: 1,300 bytes of the same item print 76 item lines.
    std::string list;
    for (int i = 0; i < 77; ++i) list += detail_item("000123", "250310", "000000001000", '1');
    set_block(list, 1300);
    clear();
    EXPECT_EQ(Rep_PrintShaparakDetail(), 0);
    EXPECT_EQ(count_lines("|000123\""), 76u);
    EXPECT_EQ(count_lines("\"76,000\""), 1u) << "the total of whole items";
}

// A printer fault after the footer: the detail and the accounts list are laid out again.
TEST_F(AdminPrintouts, LaidOutAgainAfterAFault) {
    _TerminalLanguage = 1;
    set_block(four_items(), 52);
    EXPECT_EQ(Rep_PrintShaparakDetail(), 0);  // the first receipt's head is printed
    clear();
    term.ctl("printer fail-at 2 -3702");
    EXPECT_EQ(Rep_PrintShaparakDetail(), 0);
    EXPECT_EQ(count_lines("Shaparak Settlement Details"), 2u) << prntest::join(receipt());
    term.ctl("printer fail-at off");
    clear();
    term.ctl("printer fail-at 2 -3702");
    EXPECT_EQ(Rep_PrintTermAccountsInfo(), 0);
    EXPECT_EQ(count_lines("\"Account Report\""), 2u) << prntest::join(receipt());
    term.ctl("printer fail-at off");
}

// The settlement totals and the sum inquiry.
TEST_F(AdminPrintouts, SumReceipts) {
    static SettlementSumEntry three[3];
    std::vector<Case> cases = {
        {"total equal to paid",
         [] {
             auto e = entry("1500000", "1500000", 4, 0, "IR010000000000000000000001");
             EXPECT_EQ(Rep_PrintShaparakSum_Inquiry(&e), 0);
         }},
        {"paid 1,400,000 on a rial terminal",
         [] {
             auto e = entry("1500000", "1400000", 4, 0, "IR010000000000000000000001");
             EXPECT_EQ(Rep_PrintShaparakSum_Inquiry(&e), 0);
         }},
        {"paid 1,400,000 on a euro terminal",
         [] {
             set_currency(978);
             auto e = entry("1500000", "1400000", 4, 1, "IR010000000000000000000001");
             EXPECT_EQ(Rep_PrintShaparakSum_Inquiry(&e), 0);
             Rep_PrintAmount("After", "1000");
             set_currency(364);
         }},
        {"three accounts, one with count 0",
         [] {
             three[0] = entry("1500000", "1400000", 4, 0, "IR010000000000000000000001");
             three[1] = entry("0", "0", 0, 0, "IR020000000000000000000002");
             three[2] = entry("2000000", "2000000", 2, 0, "IR030000000000000000000003");
             EXPECT_EQ(Rep_PrintShaparakSum_Inquiry_MultiAccounts(three, 3), 0);
         }},
        {"subsidy, coupon and paid make the total",
         [] {
             auto e = entry("2000000", "800000", 3, 1, "IR010000000000000000000001", "Main", "1200000");
             g_sGlVars.accountCount = 1;
             EXPECT_EQ(Rep_PrintTransaction_SumInquiry(&e, 1, 0, nullptr, nullptr), 0);
             g_sGlVars.accountCount = 0;
         }},
        {"purchases by time",
         [] {
             auto e = entry("1500000", "1500000", 4, 0, "IR010000000000000000000001");
             EXPECT_EQ(Rep_PrintTransaction_SumInquiry(&e, 1, 1, "08:00", "12:30"), 0);
         }},
        {"payment service with the permission",
         [] {
             auto e = entry("1500000", "1500000", 4, 2, "IR010000000000000000000001");
             g_sGlVars.accountCount = 2;
             EXPECT_EQ(Rep_PrintTransaction_SumInquiry(&e, 1, 0, nullptr, nullptr), 0);
             g_sGlVars.accountCount = 0;
         }},
        {"one entry of count 0",
         [] {
             auto e = entry("0", "0", 0, 0, "IR010000000000000000000001");
             EXPECT_EQ(Rep_PrintTransaction_SumInquiry(&e, 1, 0, nullptr, nullptr), 0);
         }},
        {"three purchase accounts",
         [] {
             three[0] = entry("3000000000", "2900000000", 4, 0, "IR010000000000000000000001", "Main");
             three[1] = entry("3000000000", "3000000000", 2, 0, "IR020000000000000000000002", "", "");
             strcpy(three[1].accountNumber, "0100-3242-1");
             three[2] = entry("0", "0", 0, 0, "IR030000000000000000000003");
             g_sGlVars.accountCount = 3;
             EXPECT_EQ(Rep_PrintTransaction_SumInquiry(three, 3, 0, nullptr, nullptr), 0);
             g_sGlVars.accountCount = 0;
         }},
    };
    std::string got = run_cases(cases);
    _TerminalLanguage = 1;
    got += run_cases(cases);
    expect_golden("settlement_sums.log", got);
}

// A count above the array's 10 entries reads 10; totals stay exact in 64 bits.
TEST_F(AdminPrintouts, CountBeyondTheEntries) {
    _TerminalLanguage = 1;
    std::vector<SettlementSumEntry> entries(12);
    for (int i = 0; i < 10; ++i) entries[static_cast<size_t>(i)] = entry("3000000000", "3000000000", 1, 0, "IR01");
    // Entries 11 and 12 lie beyond what the caller keeps: never read.
    entries[10] = entry("7", "7", 1, 0, "BEYOND");
    entries[11] = entries[10];
    g_sGlVars.accountCount = 12;
    clear();
    EXPECT_EQ(Rep_PrintTransaction_SumInquiry(entries.data(), 12, 0, nullptr, nullptr), 0);
    EXPECT_EQ(count_lines("BEYOND"), 0u);
    EXPECT_EQ(count_lines("\"IR01\""), 10u);
    EXPECT_EQ(count_lines("\"30,000,000,000 IRR\""), 1u) << prntest::join(receipt());
    EXPECT_EQ(count_lines("\"10\"] [L s20 B \"Trans Count Sum\""), 1u) << "the count sum";
}

// The accounts list with the active account again at the end.
TEST_F(AdminPrintouts, TerminalAccounts) {
    static TerminalAccountRecord list[3];
    static const uint8_t kListTime[6] = {0x25, 0x03, 0x01, 0x09, 0x00, 0x00};
    static const uint8_t kActiveTime[6] = {0x25, 0x03, 0x10, 0x14, 0x20, 0x00};
    memcpy(g_sGlVars.validation.listTime, kListTime, 6);
    memcpy(g_sGlVars.validation.activeTime, kActiveTime, 6);
    auto with = [](std::initializer_list<TerminalAccountRecord> accounts) {
        std::copy(accounts.begin(), accounts.end(), list);
        g_sGlVars.accounts = list;
        g_sGlVars.accountCount = static_cast<int32_t>(accounts.size());
    };
    std::vector<Case> cases = {
        {"three, the second active",
         [&] {
             with({account("IR010000000000000000000001", '0', "اصلي", "Main", "102-680-208179"),
                   account("IR020000000000000000000002", '1', "پس انداز", "Savings", "0100-3242-1"),
                   account("IR030000000000000000000003", '0', "جاري", "", "0200-1111-2")});
             EXPECT_EQ(Rep_PrintTermAccountsInfo(), 0);
         }},
        {"two flagged active",
         [&] {
             with({account("IR010000000000000000000001", '1', "اصلي", "Main", "102-680-208179"),
                   account("IR020000000000000000000002", '1', "پس انداز", "Savings", "0100-3242-1")});
             EXPECT_EQ(Rep_PrintTermAccountsInfo(), 0);
         }},
        {"none",
         [&] {
             with({});
             EXPECT_EQ(Rep_PrintTermAccountsInfo(), 0);
         }},
        {"after a footer, model 0",
         [&] {
             with({account("IR010000000000000000000001", '1', "اصلي", "Main", "102-680-208179")});
             g_ucPrintShaparakLogo = 1;
             EXPECT_EQ(Rep_PrintTermAccountsInfo(), 0);
         }},
        {"after a footer, model 4",
         [&] {
             g_ucPrintShaparakLogo = 1;
             facility.modelCode = 4;
             EXPECT_EQ(Rep_PrintTermAccountsInfo(), 0);
             facility.modelCode = 0;
         }},
    };
    std::string got = run_cases(cases);
    g_ucPrintShaparakLogo = 0;
    _TerminalLanguage = 1;
    got += run_cases(cases);
    expect_golden("settlement_accounts.log", got);
}

// The terminal settings, one case per group of rows, after the "In printing" box.
TEST_F(AdminPrintouts, TerminalSettings) {
    static char serial[] = "000123";
    char *const savedSerial = _TransSerial;
    _TransSerial = serial;
    auto *cfg = reinterpret_cast<unsigned char *>(_TermConfig);
    auto set16 = [cfg](size_t at, uint16_t v) {
        cfg[at] = static_cast<unsigned char>(v);
        cfg[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    // A terminal with every option on.
    auto base = [cfg, set16] {
        cfg[709] = 1;
        set16(594, 1);
        memcpy(cfg + 604, "0030", 4);
        set16(608, 364);
        memcpy(cfg + 617, "00012", 5);
        set16(622, 1);
        set16(624, 1);
        memcpy(cfg + 638, "02188888888", 11);
        set16(654, 1);
        cfg[656] = 0;
        set16(658, 1);
        set16(660, 1);
        set16(662, 0);
        cfg[664] = 1;
        cfg[665] = 1;
        cfg[672] = 1;
        cfg[680] = 1;
        memcpy(cfg + 681, "10", 2);
        cfg[693] = 1;
        cfg[707] = 1;
        cfg[708] = 1;
        cfg[710] = 1;
        cfg[724] = 1;
        cfg[769] = 1;
        _PosAuth.bytes[238] = '1';
        _PosAuth.bytes[270] = '1';
        _PosAuth.bytes[271] = '1';
        memcpy(_PosAuth.bytes + 277, "12345", 5);
        _ShiftConfig.autoStart = 1;
        BrindleParentID = 7;
        printTaxInfo = 0;
    };
    std::vector<Case> cases = {
        {"all on", [&] { base(); }},
        {"profile 5, euro, batch off, scanner USB, QR barcode, tax code",
         [&] {
             base();
             cfg[709] = 5;
             set16(608, 978);
             set16(622, 2);
             set16(662, 13);
             set16(654, 2);
             printTaxInfo = 1;
         }},
        {"profile 2, currency 999, shifts 0, quick access 7 without multi purchase, model 1",
         [&] {
             base();
             cfg[709] = 2;
             set16(608, 999);
             set16(624, 0);
             cfg[680] = 0;
             cfg[672] = 7;
             facility.modelCode = 1;
             BrindleParentID = 0;
         }},
        {"profile 6, everything off",
         [&] {
             base();
             cfg[709] = 6;
             set16(594, 0);
             set16(622, 0);
             set16(624, 2);
             set16(654, 0);
             set16(660, 2);
             cfg[664] = 2;
             cfg[665] = 2;
             cfg[672] = 0;
             cfg[656] = 1;
             cfg[693] = 0;
             _PosAuth.bytes[238] = '0';
             _PosAuth.bytes[270] = '0';
             _PosAuth.bytes[271] = '0';
         }},
    };
    for (auto &c : cases) {
        auto setup = c.run;
        c.run = [setup] {
            setup();
            uitest::reset_boxes();
            EXPECT_EQ(Rep_PrintTermSetting(), 0);
            std::lock_guard<std::mutex> l(uitest::trace_mutex());
            ASSERT_FALSE(uitest::boxes().empty());
            const auto &box = uitest::boxes().front();
            EXPECT_EQ(box.type, 2);
            EXPECT_EQ(box.line2, _TerminalLanguage == 0 ? fa("در حال چاپ") : "In printing");
        };
    }
    std::string got = run_cases(cases);
    _TerminalLanguage = 1;
    got += run_cases(cases);
    expect_golden("settings_terminal.log", got);
    facility.modelCode = 0;
    BrindleParentID = 0;
    printTaxInfo = 0;
    _TransSerial = savedSerial;
}

// The management-link settings: the server of each enabled profile and the list of servers.
TEST_F(AdminPrintouts, ManagementSettings) {
    auto *cfg = reinterpret_cast<unsigned char *>(_TermConfig);
    auto *tms = reinterpret_cast<unsigned char *>(&_TmsLocalConfig);
    auto put = [tms](size_t at, const char *text) { memcpy(tms + at, text, strlen(text) + 1); };
    auto reset = [&] {
        memset(&_TmsLocalConfig, 0, sizeof _TmsLocalConfig);
        put(21, "02188880000");
        put(37, "010.000.000.001");
        put(53, "1001");
        put(60, "185.010.020.030");
        put(76, "8080");
        put(106, "010.010.010.002");
        put(122, "8082");
        put(129, "010.010.010.003");
        put(145, "8083");
        put(152, "010.010.010.004");
        put(168, "8084");
        put(174, "192.168.001.010");
        put(190, "9000");
        for (size_t at : {20, 68, 71, 144, 146, 306, 309, 382, 383, 584}) cfg[at] = 0;
        memset(cfg + 168, 0, 33);
        facility.modem = facility.ethernet = facility.wifi = facility.cellular = 0;
    };
    std::vector<Case> cases = {
        {"modem only",
         [&] {
             facility.modem = 1;
             cfg[20] = 1;
             cfg[584] = 2;
         }},
        {"LAN, choice 0: the server entered by hand",
         [&] {
             facility.ethernet = 1;
             cfg[68] = 1;
             cfg[584] = 1;
         }},
        {"LAN with dial-up, dial-up first: the priority says Network",
         [&] {
             facility.modem = facility.ethernet = 1;
             cfg[144] = 1;
             cfg[71] = 2;
             cfg[584] = 3;
         }},
        {"LAN by hand with an address but no port",
         [&] {
             facility.ethernet = 1;
             cfg[68] = 1;
             put(190, "");
         }},
        {"GPRS on kib; Wi-Fi with GPRS first",
         [&] {
             facility.wifi = facility.cellular = 1;
             cfg[146] = 1;
             memcpy(cfg + 168, "kib", 3);
             cfg[382] = 1;
             cfg[383] = 5;
             cfg[309] = 1;
             cfg[584] = 7;
         }},
        {"GPRS on an unlisted APN: the heading alone",
         [&] {
             facility.cellular = 1;
             cfg[146] = 1;
             memcpy(cfg + 168, "other.apn", 9);
             cfg[584] = 5;
         }},
    };
    for (auto &c : cases) {
        auto setup = c.run;
        c.run = [setup, reset] {
            reset();
            setup();
            EXPECT_EQ(Rep_PrintTmsConfig(), 0);
        };
    }
    std::string got = run_cases(cases);
    _TerminalLanguage = 1;
    got += run_cases(cases);
    expect_golden("settings_tms.log", got);
    reset();
}

// The device information with the built-in application record, and the support receipts.
TEST_F(AdminPrintouts, DeviceInformationAndSupport) {
    term.ctl("prop set ro.fac.sn SN000123");
    static const unsigned char kWhen[6] = {0x25, 0x03, 0x12, 0x11, 0x05, 0x00};
    std::vector<Case> cases = {
        {"device information", [] { EXPECT_EQ(Rep_PrintSerial(), 0); }},
        {"roll request", [] { EXPECT_EQ(Rep_PrintSupport(kWhen, '0', "654321"), 0); }},
        {"device failure without trace", [] { EXPECT_EQ(Rep_PrintSupport(kWhen, '1', nullptr), 0); }},
        {"type 2, a long trace", [] { EXPECT_EQ(Rep_PrintSupport(kWhen, '2', "1234567890"), 0); }},
    };
    std::string got = run_cases(cases);
    _TerminalLanguage = 1;
    got += run_cases(cases);
    expect_golden("device_support.log", got);
    EXPECT_NE(got.find("\"SN000123\""), std::string::npos);
    EXPECT_NE(got.find(std::string("\"") + AppInfo1.version + "\""), std::string::npos);
    EXPECT_NE(got.find("\"Misc Request\""), std::string::npos);
    EXPECT_NE(got.find("\"123456\""), std::string::npos);
    EXPECT_EQ(got.find("1234567890"), std::string::npos);
}

// One page golden each: the page holding the printout's body, pixel for pixel.
TEST_F(AdminPrintouts, PageGoldens) {
    static TerminalAccountRecord list[2];
    struct Page {
        const char *name;
        int language;
        std::function<void()> run;
    };
    const Page pages[] = {
        {"settlement_detail_fa", 0,
         [] {
             set_block(four_items(), 52);
             EXPECT_EQ(Rep_PrintShaparakDetail(), 0);
         }},
        {"accounts_en", 1,
         [] {
             list[0] = account("IR010000000000000000000001", '0', "اصلي", "Main", "102-680-208179");
             list[1] = account("IR020000000000000000000002", '1', "پس انداز", "Savings", "0100-3242-1");
             g_sGlVars.accounts = list;
             g_sGlVars.accountCount = 2;
             EXPECT_EQ(Rep_PrintTermAccountsInfo(), 0);
         }},
        {"terminal_settings_fa", 0, [] { EXPECT_EQ(Rep_PrintTermSetting(), 0); }},
    };
    for (const auto &p : pages) {
        _TerminalLanguage = p.language;
        p.run();
        // The printout's last page is the next receipt's head; its body is on the page before.
        const std::vector<std::string> names = page_paths();
        ASSERT_GE(names.size(), 2u) << p.name;
        ftktest::expect_golden_png(names[names.size() - 2],
                                   std::string(PRN_TEST_DIR) + "/golden/page_" + p.name + ".png");
    }
}

}  // namespace
