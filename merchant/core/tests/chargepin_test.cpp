// Prepaid charge-PIN repository: golden batch and PINs, sale, reporting, menus, refusal.
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chargepin.h"
#include "core/chargesync.h"
#include "core/filemng.h"
#include "core/le.h"
#include "core/roller.h"
#include "core/smallsvc.h"
#include "core/termconfig.h"
#include "device/testdir.h"
#include "mcore/calendar.h"
#include "mcore/services.h"
#include "mdevice/vqsys.h"
#include "mstandin/charge.h"
#include "uitest/boxes.h"
#include "simtest/until.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Converts UTF-8 text to the terminal's code page, so expected Persian labels can be compared byte
// for byte with what the menus hold. The output buffer has the length of the input, so the
// converted text must not be longer; the returned byte count trims it.
std::string cp(const char *utf8) {
    std::string out(strlen(utf8), '\0');
    int n = ConvertCodePage(reinterpret_cast<const unsigned char *>(utf8),
                            static_cast<int>(out.size()),
                            reinterpret_cast<unsigned char *>(out.data()), 1);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Reads two hex digits per byte, line by line; an odd last character on a line is skipped. A file
// that cannot be opened reads as empty, so a golden comparison against real data then fails.
Bytes from_hex_file(const std::string &path) {
    std::ifstream in(path);
    Bytes out;
    std::string line;
    while (std::getline(in, line))
        for (size_t i = 0; i + 1 < line.size(); i += 2)
            out.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    return out;
}

// A header, then entries separated by semicolons. The first part of an entry is printed on the
// receipt and kept as the record's serial; the third part is the code that identifies the PIN in
// later reports.
const char *kList = "HDR1;1111222233334444=SER001=12345;5555666677778888=SER002=67890";

// Gives each test its own data directory and a small catalogue: two operator groups with codes 3
// and 7, and three services that refer to them through operatorCode. The repository keeps its
// state in globals, so SetUp resets the ones these tests depend on.
class Charge : public merchtest::DataDir {
  protected:
    void SetUp() override {
        DataDir::SetUp();
        Roller_Init();
        uitest::reset_boxes();
        standin_charge::reset();
        // Batch numbering must start again, because the golden files and the check for batch id 1
        // depend on it.
        MaxRpsId = 0;
        _TerminalLanguage = 1;
        memset(_TermConfig, 0, sizeof *_TermConfig);
        // This terminal ID becomes the last part of each entry in the report list.
        strcpy(_TermConfig->terminalId, "12345678");
        memset(_ChargeGroups, 0, sizeof _ChargeGroups);
        memset(_ChargeServices, 0, sizeof _ChargeServices);
        _ChargeGroups[0].groupCode[1] = 3;
        set_name(_ChargeGroups[0], cp("ايرانسل"));
        _ChargeGroups[1].groupCode[1] = 7;
        set_name(_ChargeGroups[1], cp("همراه اول"));
        ChargeGroupCount = 2;
        // Services 0 and 1 belong to group 7 and differ in amount; passing 0 or 1 as the last
        // argument of Charge_Save selects 20,000 or 1,000,000.
        service(0, "20000", 0x15, 7);
        service(1, "1000000", 0x16, 7);
        service(2, "20000", 0x17, 3);
        ChargeServiceCount = 3;
    }
    void TearDown() override {
        _TerminalLanguage = 0;
        DataDir::TearDown();
    }
    static void set_name(ChargeGroupRecord &g, const std::string &n) {
        // No terminator is copied. The name ends properly only because SetUp has zeroed the group
        // table, and it must be shorter than the field.
        memcpy(g.name, n.data(), n.size());
    }
    static void service(int i, const char *amount, uint8_t code, uint8_t op) {
        _ChargeServices[i].serviceCode[1] = code;
        strcpy(_ChargeServices[i].amount, amount);
        _ChargeServices[i].operatorCode = op;
    }
    static TransactionRecord purchase() {
        TransactionRecord r;
        memset(&r, 0, sizeof r);
        strcpy(reinterpret_cast<char *>(r.raw + TRN_OFF_STAN), "000123");
        strcpy(reinterpret_cast<char *>(r.raw + TRN_OFF_REFERENCE), "123456789012");
        wr_le32(r.raw + TRN_OFF_DATE_NUMBER, 261213);
        // Filling the whole field leaves no terminator, so the text reads correctly afterwards
        // only if the save clears and ends it.
        memset(r.raw + TRN_OFF_RECEIPT_TEXT, 'x', TRN_LEN_RECEIPT_TEXT);  // cleared by the save
        return r;
    }
    // Reads up to the first zero byte, so call it only after a save has written the receipt text.
    static std::string receipt(const TransactionRecord &r) {
        return std::string(reinterpret_cast<const char *>(r.raw + TRN_OFF_RECEIPT_TEXT));
    }
    // A PIN record in the given state with a distinct code.
    static ChargePinRecord pin(int i, uint8_t state) {
        ChargePinRecord p;
        memset(&p, 0, sizeof p);
        // Seven bytes: the six characters and their terminator.
        memcpy(p.hdr.tag, "SVER_1", 7);
        wr_le16(p.operatorCode, 1);
        snprintf(p.serial, sizeof p.serial, "PIN%04d", i);
        // Twenty digits with leading zeros; reports drop the zeros, so PIN 0 is listed as 1000.
        snprintf(p.code, sizeof p.code, "%020d", 1000 + i);
        strcpy(p.reference, "REF");
        strcpy(p.terminalId, "12345678");
        wr_le16(p.amountIndex, 1);
        // 0 is in stock, 1 is sold but not yet reported, and 2 is sold and confirmed by the host.
        p.state = state;
        return p;
    }
    // F22.DAT holding these PINs, oldest first.
    static void pins_file(const std::vector<ChargePinRecord> &pins) {
        // The file starts with a two-byte little-endian record count, followed by the raw records.
        Bytes f(2);
        wr_le16(f.data(), static_cast<uint16_t>(pins.size()));
        for (auto &p : pins) {
            auto *b = reinterpret_cast<const uint8_t *>(&p);
            f.insert(f.end(), b, b + sizeof p);
        }
        put("F22.DAT", f);
    }
};

TEST_F(Charge, BatchOfTwoPinsGoldenBytesSaleAndReport) {
    TransactionRecord r = purchase();
    // -1 is the result of a successful save here; a batch that cannot be stored gives
    // CHARGE_REFUSED instead.
    EXPECT_EQ(Charge_Save(&r, kList, 0, 0), -1);
    EXPECT_EQ(receipt(r), "1. 1111222233334444\n2. 5555666677778888\n");
    // The field was filled with 'x', so a zero in its last byte shows that the save cleared all
    // the way to the end.
    EXPECT_EQ(r.raw[TRN_OFF_RECEIPT_TEXT + TRN_LEN_RECEIPT_TEXT - 1], 0);
    EXPECT_EQ(slurp("F21.DAT"), from_hex_file(std::string(CORE_TEST_DIR) + "/golden/core3_F21.hex"));
    EXPECT_EQ(slurp("F22.DAT"), from_hex_file(std::string(CORE_TEST_DIR) + "/golden/core3_F22.hex"));
    // The save leaves the operator and amount indexes it used in these globals; the counts below
    // are indexed by the same pair.
    EXPECT_EQ(Opr, 1);
    EXPECT_EQ(chAmount, 1);
    EXPECT_EQ(RpsCardCount, 2);
    EXPECT_EQ(ChargeCount_Operator[1], 2);
    EXPECT_EQ(ChargeCount_Price[1][1], 2);
    EXPECT_EQ(MaxRpsId, 1u);

    // Menus in both languages.
    EXPECT_EQ(CreateOperatorsMenu(), 0);
    EXPECT_STREQ(i_ChargeList[0].text, "MCI    2#");
    EXPECT_EQ(i_ChargeList[0].code, 1);
    EXPECT_EQ(i_ChargeList[0].count, 1);
    // The amount menu returns 4 when it has entries and 255 when the operator has no stock, while
    // the operator menu returns 0 or 255.
    EXPECT_EQ(CreateChargeAmountMenu(1), 4);
    EXPECT_STREQ(i_ChargeAmountList[0].text, "20,000Rls   2#");
    EXPECT_EQ(CreateChargeAmountMenu(0), 255);
    _TerminalLanguage = 0;
    EXPECT_EQ(CreateOperatorsMenu(), 0);
    EXPECT_EQ(std::string(i_ChargeList[0].text), cp("همراه اول") + "    2" + cp(" عدد"));
    _TerminalLanguage = 1;

    // Selling both PINs: states 1, the batch all sold.
    uitest::reset_boxes();
    standin_charge::reset();
    // Switches on the multiple-charge permission, without which some synchronisation points do not
    // re-arm the timer.
    _PosAuth.bytes[238] = '1';
    VqTimerSet(0, 5);  // re-armed to 200 ticks only by a synchronisation point
    // Copies, because the sale rewrites the entries in RpsCard. The caller's saleValue must end up
    // in the stored record.
    ChargePinRecord first = RpsCard[0], second = RpsCard[1];
    wr_le32(first.saleValue, 0x01020304);
    EXPECT_EQ(SaleCharge(0, &first), 0);
    EXPECT_EQ(RpsCard[0].state, 1);
    EXPECT_EQ(rd_le32(RpsCard[0].saleValue), 0x01020304u);
    // Batch state 1 means partly sold; it becomes 2 when the unsold count reaches 0 with the
    // second sale.
    EXPECT_EQ(Rps[0].state, 1);
    EXPECT_EQ(rd_le16(Rps[0].unsold), 1);
    EXPECT_EQ(SaleCharge(0, &second), 0);
    EXPECT_EQ(RpsCard[1].state, 1);
    EXPECT_EQ(Rps[0].state, 2);
    EXPECT_EQ(rd_le16(Rps[0].unsold), 0);
    EXPECT_EQ(Charge_GetCountNotSynced(), 2);
    EXPECT_LE(VqTimerCheck(0), 5) << "two unreported PINs ask for no synchronisation";
    EXPECT_EQ(CreateOperatorsMenu(), 255);

    // The report list, whole entries only.
    char list[1000] = {};
    EXPECT_EQ(Charge_GetPrintedList(list, sizeof list), 0);
    EXPECT_STREQ(list, "12345=123456789012=12345678;67890=123456789012=12345678");
    // One entry takes 5 + 1 + 12 + 1 + 8 = 27 characters and two with their separator take 55, so
    // 30 bytes hold just the first. An entry that does not fit is left out completely, because a
    // cut one would report a wrong terminal or reference.
    char small[30] = {};
    Charge_GetPrintedList(small, sizeof small);
    EXPECT_STREQ(small, "12345=123456789012=12345678");
    char ids[100] = {};
    Charge_GetIdRepository(ids, sizeof ids);
    // This list names only PINs in state 2, so it stays empty until the host has confirmed the
    // sales.
    EXPECT_STREQ(ids, "");

    // Stored for a later send, then confirmed by the host.
    EXPECT_EQ(checkExistencePreviousCharge(), -1);
    EXPECT_EQ(Charge_AddNotSendedFile(), 0);
    EXPECT_EQ(checkExistencePreviousCharge(), 0);
    // The stored list is appended to the text already in the buffer, so the caller must pass a
    // terminated string with enough room left.
    char again[1200] = "X;";
    EXPECT_EQ(Check_GetlastNotPrintedList(again), 1);
    EXPECT_EQ(std::string(again), std::string("X;") + list);
    // Takes the same list that was sent, and moves the PINs it names from state 1 to state 2.
    EXPECT_EQ(FlagSendedCharge(list, 0), 0);
    EXPECT_EQ(Charge_GetCountNotSynced(), 0);
    EXPECT_EQ(RpsCard[0].state, 2);
    Charge_GetIdRepository(ids, sizeof ids);
    EXPECT_STREQ(ids, "12345;67890");
    // With no unreported PINs there is nothing to store, and the earlier F24.DAT must be gone too,
    // or the same sales would be sent twice.
    EXPECT_EQ(Charge_AddNotSendedFile(), 0);
    EXPECT_FALSE(exists("F24.DAT"));
}

TEST_F(Charge, AmountLabelsAndTheMillionEntry) {
    char label[64];
    // The return value is not the text length: this label has 12 characters but gives 14. An index
    // without an amount gives -1.
    EXPECT_EQ(GetChargeAmountString(label, 6), 14);
    EXPECT_STREQ(label, "1,000,000Rls");
    EXPECT_EQ(GetChargeAmountString(label, 0), 11);
    EXPECT_EQ(GetChargeAmountString(label, 3), 12);
    EXPECT_EQ(GetChargeAmountString(label, 7), -1);
    // The reverse lookup takes the text and its length and returns the index, or -1 for an amount
    // that is not in the table.
    EXPECT_EQ(GetChargeAmount("1000000", 7), 6);
    EXPECT_EQ(GetChargeAmount("30000", 5), -1);
    GetChargeAmountValue(2, label);
    EXPECT_STREQ(label, "50000");
    // An unknown index clears the text, so the previous 50000 does not remain in the buffer.
    GetChargeAmountValue(9, label);
    EXPECT_STREQ(label, "");

    TransactionRecord r = purchase();
    ASSERT_EQ(Charge_Save(&r, "H;9999=S=1", 0, 1), -1);
    EXPECT_EQ(CreateChargeAmountMenu(1), 4);
    EXPECT_STREQ(i_ChargeAmountList[0].text, "1,000,000Rls   1#");
    _TerminalLanguage = 0;
    EXPECT_EQ(CreateChargeAmountMenu(1), 4);
    EXPECT_EQ(std::string(i_ChargeAmountList[0].text),
              cp("1,000,000 ريال") + " 1" + cp(" عدد"));
    EXPECT_EQ(CheckForRemainingMultiCharge(1, 2, 3, 4), 0);
}

TEST_F(Charge, SynchronisationIsAskedForAboveThirtyEightSoldPins) {
    // The sale adds one, so the two rounds end with 38 and 39 unreported PINs, one on each side of
    // the limit.
    for (int sold : {37, 38}) {
        std::vector<ChargePinRecord> pins;
        for (int i = 0; i < sold; ++i)
            pins.push_back(pin(i, 1));
        // The only PIN in stock, and the one that is sold below.
        pins.push_back(pin(100, 0));
        std::remove("F22.DAT");
        pins_file(pins);
        uitest::reset_boxes();
        standin_charge::reset();
        _PosAuth.bytes[238] = '1';
        VqTimerSet(0, 5);  // re-armed to 200 ticks only by a synchronisation point
        EXPECT_EQ(SaleCharge(0, &pins.back()), 0);
        EXPECT_EQ(Charge_GetCountNotSynced(), sold + 1);
        // The timer was set to 5 ticks, so a reading above 100 can only mean that it was re-armed.
        if (sold + 1 > CHARGE_SYNC_LIMIT)
            EXPECT_GT(VqTimerCheck(0), 100);
        else
            EXPECT_LE(VqTimerCheck(0), 5);
        EXPECT_TRUE(uitest::boxes().empty());  // nothing stored in F24.DAT
    }
    // With an unsent list stored: notification 4 and the message box, without waiting.
    ASSERT_EQ(Charge_AddNotSendedFile(), 0);
    uitest::reset_boxes();
    standin_charge::reset();
    _TermConfig->failBeep[0] = 1;  // the refusal beep sounds
    _TermConfig->failBeep[1] = 0;
    term().start_hub();  // for the call log of the beep
    // Logging is switched on and then cleared, so the exact comparison below sees only calls made
    // from here on.
    term().ctl("calllog on");
    term().ctl("calllog clear");
    ChargePinRecord again = pin(100, 0);
    // Made only to reach the synchronisation point again while the unsent list exists; its return
    // value is not checked.
    SaleCharge(0, &again);
    // Notification 4 plays on its own thread: its beep comes without SaleCharge waiting for it.
    std::vector<std::string> beeps;
    // Polls for up to 20 seconds, as the beep comes from another thread and may not be logged yet
    // when the sale returns.
    simtest::until([&] { return !(beeps = term().call_sequence("OsBeep")).empty(); }, std::chrono::seconds(20),
                   std::chrono::milliseconds(5));
    EXPECT_EQ(beeps, std::vector<std::string>{"OsBeep(4, 300) = 0"});
    term().stop_hub();
    ASSERT_EQ(uitest::boxes().size(), 1u);
    EXPECT_EQ(uitest::boxes()[0].line1, "please do");
    EXPECT_EQ(uitest::boxes()[0].line2, "Synchronization");
    EXPECT_EQ(uitest::boxes()[0].title, "Message:");
    EXPECT_EQ(uitest::boxes()[0].type, 2);

    // The list sent at that point fits F24.DAT's 1,000 bytes: whole entries, the rest stays sold.
    char text[1000] = {};
    Charge_GetPrintedList(text, sizeof text);
    // Codes lose their leading zeros, so an entry such as 1000=REF=12345678 has 17 characters. 39
    // entries and 38 separators make 701, and so the whole list fits.
    EXPECT_LT(strlen(text), 1000u);
    EXPECT_NE(text[strlen(text) - 1], ';');
    size_t entries = 1 + static_cast<size_t>(std::count(text, text + strlen(text), ';'));
    EXPECT_EQ(entries, 39u);
}

TEST_F(Charge, FullRingRefusesToOverwriteUnreportedPins) {
    std::vector<ChargePinRecord> pins;
    for (int i = 0; i < CHARGE_PIN_MAX; ++i)
        pins.push_back(pin(i, 2));
    pins[3].state = 0;  // the fourth oldest is still in stock
    pins_file(pins);
    UpdateChargeCache();
    EXPECT_EQ(RpsCardCount, 500);
    // Slots are reclaimed from the oldest PIN onwards and only while PINs are in state 2. The
    // three before the one in stock are free; the 496 reported ones after it do not count.
    EXPECT_EQ(Charge_GetFreeSlots(), 3);

    pins[0].state = 0;
    std::remove("F22.DAT");
    pins_file(pins);
    // With the oldest PIN in stock nothing can be reclaimed. The new file must be taken into
    // account here without a call to UpdateChargeCache.
    EXPECT_EQ(Charge_GetFreeSlots(), 0);
    Bytes f21 = slurp("F21.DAT"), f22 = slurp("F22.DAT");
    TransactionRecord r = purchase();
    // Both files must stay byte for byte the same, so the refusal has to come before the first
    // write. The receipt text is still filled in, so the customer gets the PINs that were paid
    // for.
    EXPECT_EQ(Charge_Save(&r, kList, 0, 0), CHARGE_REFUSED);
    EXPECT_EQ(slurp("F21.DAT"), f21);
    EXPECT_EQ(slurp("F22.DAT"), f22);
    EXPECT_EQ(receipt(r), "1. 1111222233334444\n2. 5555666677778888\n");
}

TEST_F(Charge, ReceiptTextStopsAtTheLastWholeLine) {
    std::string list = "H";
    for (int i = 0; i < 60; ++i)
        list += ";" + std::string(25, static_cast<char>('A' + i % 26)) + "=S=" + std::to_string(i);
    ChargeWalletRecord w;
    memset(&w, 0, sizeof w);
    EXPECT_EQ(Charge_Save_ChargeWallet(&w, list.c_str(), 0, 0), -1);
    std::string text(reinterpret_cast<const char *>(w.raw + CW_OFF_RECEIPT_TEXT));
    EXPECT_LT(text.size(), static_cast<size_t>(CW_LEN_RECEIPT_TEXT));
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.size(), 9u * 29 + 6 * 30);  // lines 1-9 of 29 characters, 10-15 of 30
    EXPECT_EQ(w.raw[CW_OFF_RECEIPT_TEXT + CW_LEN_RECEIPT_TEXT], 0);  // next field untouched
    // Only the printed text is shortened; all 60 PINs are still stored.
    EXPECT_EQ(RpsCardCount, 60);
}

TEST_F(Charge, ChargeListStoresOnlyPinsNotHeld) {
    // Carries the reference, the date and time, the group, the service code, the amount, the
    // number of PINs, one more number and the operator name. Only the first six digits of the
    // second field are kept as the date.
    std::string header = "REF77;261213101112;7;21;20000;2;5;" + cp("همراه اول");
    EXPECT_EQ(Charge_Save_GetChargeList(header.c_str(), "HD;1111=S1=00012345;2222=S2=999", "12345;77"),
              3);
    // The held list says 12345 while the entry has 00012345. They must match despite the leading
    // zeros, so only the PIN with code 999 is added.
    ASSERT_EQ(RpsCardCount, 1);
    EXPECT_STREQ(RpsCard[0].serial, "2222");
    EXPECT_EQ(rd_le16(RpsCard[0].operatorCode), 1);
    EXPECT_EQ(rd_le32(RpsCard[0].serviceCode), 21u);
    EXPECT_EQ(rd_le32(RpsCard[0].groupOperator), 7u);
    EXPECT_STREQ(RpsCard[0].code, "00000000000000000999");
    ASSERT_EQ(RpsCount, 1);
    EXPECT_EQ(rd_le32(Rps[0].date), 261213u);
    // The batch keeps the count from the header, 2, although one PIN was skipped.
    EXPECT_EQ(rd_le16(Rps[0].pinCount), 2);
    EXPECT_STREQ(Rps[0].reference, "REF77");
    Bytes f23 = slurp("F23.DAT");
    // A two-byte count and one 50-byte entry, whose text is the code without its padding.
    ASSERT_EQ(f23.size(), 52u);
    EXPECT_EQ(rd_le16(f23.data()), 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(&f23[2]), "999");
}

}  // namespace

// The synchronisation points carry no exchange: the idle counter moves and wraps only with the
// multiple-charge permission, and the start point re-arms the idle timer only with it.
TEST(ChargeSync, CounterAndTimerFollowThePermission) {
    struct Row {
        char permission;
        int passes;
        int counter;
        bool rearmed;
    } rows[] = {{'1', 1, 1, true}, {'1', 59, 59, true}, {'1', 60, 0, true}, {'1', 61, 1, true}, {'0', 61, 0, false},
                {0, 5, 0, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.permission << " x" << r.passes);
        _PosAuth.bytes[238] = static_cast<uint8_t>(r.permission);
        _MultiChargeSyncCounter = 0;
        // The point hands its argument back unchanged, so it can be placed in a chain of return
        // values.
        for (int i = 0; i < r.passes; ++i) EXPECT_EQ(fnSyncChargeMulti(i), i);
        // The counter wraps at 60: 59 passes leave 59, 60 leave 0 and 61 leave 1. Without the
        // permission it does not move.
        EXPECT_EQ(_MultiChargeSyncCounter, r.counter);
        VqTimerSet(0, 5);
        EXPECT_EQ(fnSyncChargeMulti_Start_GetChargeList(39), 39);
        EXPECT_EQ(VqTimerCheck(0) > 100, r.rearmed);
    }
    _PosAuth.bytes[238] = '0';
    VqTimerSet(0, 5);
    EXPECT_EQ(fnSyncChargeMulti_Start(), 0);
    EXPECT_GT(VqTimerCheck(0), 100) << "the start point re-arms without the permission too";
    EXPECT_EQ(fnSyncChargeMulti_GenerateISOMsg(1, 2, 3, 4), 4);
}
