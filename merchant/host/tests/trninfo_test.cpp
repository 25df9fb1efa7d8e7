// Journal record builders: a golden purchase record from a packed and unpacked answer, the
// details of each field, the origin and kind codes, the request and charge-wallet builders, and
// hostile answers (short, oversized, partial entries).
#include <string.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/posdat.h"
#include "core/records.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "host/iso8583.h"
#include "mcore/termconfig.h"
#include "mhost/trninfo.h"
#include "mstandin/payment.h"
#include "mui/cardtrack.h"
#include "mstandin/ecr.h"
#include "mstandin/ecr.h"
#include "mcore/appstate.h"
#include "mhost/purchasevars.h"
#include "simtest/terminal.h"

namespace {

using Fields = std::vector<std::pair<int, std::string>>;

// Owns one ISO message for the length of a scope, so a test that returns early on a failed ASSERT
// still frees its fields. Copying is disabled because two copies would free the same field memory.
struct Msg {
    IsoMessage m;
    // Must come before any other use: the destructor also runs for a message that was never
    // filled, and ISO_FreeMem then has to find empty fields, not random pointers.
    Msg() { memset(&m, 0, sizeof m); }
    ~Msg() { ISO_FreeMem(&m); }
    Msg(const Msg &) = delete;
    Msg &operator=(const Msg &) = delete;
    // The length is passed on its own, so a value may hold NUL bytes, as the eight zero bytes of
    // field 64 do.
    void set(int n, const std::string &v) { SetField(&m, n, v.data(), static_cast<int>(v.size())); }
};

// The fixture answer: a purchase approved by the switch.
const Fields kAnswer = {
    {3, "000000"},       {4, "000000012500"},  {6, "000000012000"}, {11, "000123"},
    {12, "111111"},      {13, "0101"},         {37, "       12345"}, {38, "A1B2C"},
    {39, "00"},          {41, "12345678"},     {46, "250312103045"}, {48, "ABC123"},
    {54, "1005364C000000003000"}, {60, "Melli"}, {61, "IR120170000000123456789012"},
};

// Works on its own copy, so kAnswer stays as it is and calls can be nested. An existing field is
// replaced in place; otherwise the field is added at the end.
Fields with(Fields f, int n, const std::string &v) {
    for (auto &p : f)
        if (p.first == n) {
            p.second = v;
            return f;
        }
    f.emplace_back(n, v);
    return f;
}
// The counterpart of with(), for answers that lack a field.
Fields without(Fields f, int n) {
    std::erase_if(f, [n](const auto &p) { return p.first == n; });
    return f;
}

// Packs the fields as the switch would and unpacks them into `out`, as msg1 is filled.
void answer(const Fields &f, Msg &out, const char *mti = "0210") {
    // Going through pack and decode gives the builders field texts as they come off the wire,
    // padded to their fixed widths. Tests that need shorter or longer texts than the format allows
    // call set() on the message instead.
    Msg a;
    CreateMessage(mti, &a.m);
    for (const auto &[n, v] : f) a.set(n, v);
    a.set(64, std::string(8, '\0'));  // answers end with their MAC
    std::vector<unsigned char> buf(4096);
    int len = ISO_Pack(&a.m, buf.data(), static_cast<int>(buf.size()));
    // ASSERT leaves just this helper, which is why it returns void and hands the message back
    // through a parameter.
    ASSERT_GT(len, 0);
    // The decoder needs the header length beforehand; the fields start after the length prefix and
    // the header, whose sizes are known from the packed message.
    out.m.headerLength = a.m.headerLength;
    int mac = 0;
    ASSERT_GT(ISO_Decode(&out.m, buf.data(), len, a.m.lengthPrefix + a.m.headerLength, &mac), 0);
}

// Sparse record goldens: "offset bytes # comment" lines, bytes as "text" or hex pairs; every
// byte not listed is zero.
std::vector<unsigned char> sparse(const std::string &text, size_t size) {
    std::vector<unsigned char> out(size, 0);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t hash = line.find('#');
        // The comment is cut before the line is parsed, so a quoted text can't contain a #.
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream ls(line);
        size_t off;
        // Blank lines and lines with nothing but a comment have no offset and are skipped.
        if (!(ls >> off)) continue;
        ls >> std::ws;
        while (ls.peek() != EOF) {
            if (ls.peek() == '"') {
                ls.get();
                // get() doesn't skip spaces, so a text such as "Fuel Plate" stays whole. at()
                // throws if a golden runs past the record.
                for (int c; (c = ls.get()) != '"' && c != EOF;) out.at(off++) = static_cast<unsigned char>(c);
            } else {
                std::string h;
                ls >> h;
                out.at(off++) = static_cast<unsigned char>(std::stoul(h, nullptr, 16));
            }
            ls >> std::ws;
        }
    }
    return out;
}

// A file that can't be opened gives an empty text, so a missing golden shows up as a failed
// comparison.
std::string file(const std::string &name) {
    std::ifstream in(std::string(HOST_TEST_DIR) + "/golden/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// posdat's text of a journal holding one record, tagged as the writer tags it.
std::string posdat_of(const char *journal, const unsigned char *raw, size_t size, bool secrets = false) {
    // The journal starts with a two-byte count, low byte first, here 1; the record follows at
    // offset 2.
    std::vector<uint8_t> ring = {1, 0};
    ring.insert(ring.end(), raw, raw + size);
    // The tag goes over the first bytes of the copy, so the caller's record isn't changed and can
    // still be compared with a golden.
    memcpy(ring.data() + 2, REC_TAG_V2, REC_TAG_SIZE);
    std::string out;
    EXPECT_TRUE(posdat::decode(journal, ring.data(), ring.size(), secrets, out));
    return out;
}

// First differing offset, or -1.
long first_diff(const unsigned char *got, const std::vector<unsigned char> &want) {
    // The length comes from the golden, so got must point to at least that many bytes.
    for (size_t i = 0; i < want.size(); ++i)
        if (got[i] != want[i]) return static_cast<long>(i);
    return -1;
}

// Record fields have fixed widths and may be full with no NUL, so the reading stops at the width.
std::string txt(const char *p, size_t n) { return std::string(p, strnlen(p, n)); }
// sizeof gives the field's width for an array; with a pointer it would give the pointer's size, so
// such texts go through txt() with an explicit length.
#define TXT(field) txt(field, sizeof(field))

// Fixture that puts the globals read by the record builders into one known state and holds one
// record of each kind. Tests change the globals they are about, build a record, and look at it
// either as raw bytes or by field.
class Builders : public ::testing::Test {
  protected:
    simtest::Terminal term;
    std::unique_ptr<TransactionRecord> rec{new TransactionRecord};  // exact size on the heap
    // Allocated at its exact size as well, so a memory checker can see a write one byte past the
    // end.
    std::unique_ptr<ChargeWalletRecord> cw{new ChargeWalletRecord};

    void SetUp() override {
        term.ctl("time freeze");
        term.use_here();
        // The clock differs from the 10:30:45 in the fixture answer, so a record that took its
        // time from the clock would be noticed. The year 25 is still needed from it when field 46
        // is missing.
        term.ctl("time set 2025-03-12T10:31:00");
        memset(_TermConfig, 0, sizeof *_TermConfig);
        strcpy(_TermConfig->terminalId, "12345678");
        wr_le16(_TermConfig->shiftManagement, 1);
        memset(&_ShiftConfig, 0, sizeof _ShiftConfig);
        wr_le16(_ShiftConfig.state, 1);
        wr_le16(_ShiftConfig.openNumber, 7);
        memset(PANlen, 0, sizeof PANlen);
        // Despite its name this holds the text of the card number, which ends up in the record's
        // PAN.
        strcpy(PANlen, "6037991234567890");
        memset(&_CurrentValue, 0, sizeof _CurrentValue);
        strcpy(_CurrentValue.flowText, "Fuel");
        strcpy(_CurrentValue.paramLabel, "Plate");
        strcpy(_CurrentValue.paramValue, "12IR345");
        wr_le32(_CurrentValue.purchaseCount, 2);
        // -1 means no payment service is selected; 0 would be the first entry of the table. The
        // wallet golden expects it as FF FF FF FF.
        _PaymentServiceID = -1;
        memset(_PaymentService, 0, sizeof _PaymentService);
        memset(_ChargeServices, 0, sizeof _ChargeServices);
        BuyTypeID = 0;
        memset(PrintAdditionalData, 0, sizeof PrintAdditionalData);
        fetchField63 = 0;
        SSP1126Operation = 0;
        memset(BillId, 0, sizeof BillId);
        memset(PayId, 0, sizeof PayId);
        memset(BillType, 0, sizeof BillType);
        memset(PublicPurchaseID, 0, sizeof PublicPurchaseID);
        memset(PublicPurchaseMID, 0, sizeof PublicPurchaseMID);
        PurchaseMIDCount = 0;
    }
    void TearDown() override {
        // The configuration and these selections are globals that outlive the fixture, so they are
        // cleared for whatever runs next.
        memset(_TermConfig, 0, sizeof *_TermConfig);
        _PaymentServiceID = -1;
        SSP1126Operation = 0;
    }
    // Runs an answer through pack, decode and the builder. The reference returned is to the one
    // shared record: the next build() overwrites it, so a test must finish its checks on one
    // result before building another.
    const TransactionFields &build(const Fields &f, int flag = 0) {
        Msg m;
        answer(f, m);
        // A byte the builder forgets stays 0x5A and differs from the zero in the golden.
        memset(rec.get(), 0x5A, sizeof *rec);  // every byte must be written
        ISO_CreateTransInf(flag, &m.m, rec.get());
        return rec->f;
    }
};

// Compares the whole record, byte by byte, with a golden, so a shifted field or an uncleared gap
// fails even where no test checks that field by name.
TEST_F(Builders, PurchaseRecordEqualsTheHandWrittenGolden) {
    build(kAnswer);
    auto want = sparse(file("trn_purchase.golden"), TRN_RECORD_SIZE);
    long d = first_diff(rec->raw, want);
    // The message shows 16 bytes from 8 before the difference, or from the start of the record
    // when there are fewer than 8. The test for d < 0 keeps the index valid when nothing differs.
    EXPECT_EQ(d, -1) << "first difference at byte " << d << ": got " << int(rec->raw[d < 0 ? 0 : d]) << " in \"" << std::string((const char *)rec->raw + (d < 8 ? 0 : d - 8), 16) << "\"";
}

// The journal as the writer leaves it (count 1, the tagged record), printed by posdat: PAN masked
// unless secrets are asked for.
TEST_F(Builders, PosdatPrintsTheJournalRecord) {
    build(kAnswer);
    // The builders leave the start of the record zero, as the goldens show; the tag is put there
    // when the journal is written, which is imitated here.
    memcpy(rec->raw, REC_TAG_V2, REC_TAG_SIZE);
    std::vector<uint8_t> ring = {1, 0};
    ring.insert(ring.end(), rec->raw, rec->raw + TRN_RECORD_SIZE);
    std::string out;
    ASSERT_TRUE(posdat::decode("F36V2.DAT", ring.data(), ring.size(), false, out));
    EXPECT_EQ(out, file("trn_purchase.posdat"));
    EXPECT_EQ(out.find("6037991234567890"), std::string::npos);
    // Six leading and four trailing digits may be shown. With fewer than ten digits those two
    // parts would cover the whole number, hence the bare "**" for the nine-digit one below.
    EXPECT_NE(out.find("\"603799-**-7890\""), std::string::npos);
    out.clear();
    posdat::decode("F36V2.DAT", ring.data(), ring.size(), true, out);
    EXPECT_NE(out.find("\"6037991234567890\""), std::string::npos);
    strcpy(PANlen, "123456789");  // shorter than 10: nothing of it shown
    build(kAnswer);
    // Keeps the two count bytes and drops the first record, so the count of 1 stays true after the
    // insert.
    ring.resize(2);
    ring.insert(ring.end(), rec->raw, rec->raw + TRN_RECORD_SIZE);
    out.clear();
    posdat::decode("F36V2.DAT", ring.data(), ring.size(), false, out);
    EXPECT_NE(out.find("pan                        \"**\""), std::string::npos);
    EXPECT_EQ(out.find("\"123456789\""), std::string::npos);
}

// One case: setup gives the answer's fields, check looks at the record built from them, and name
// appears in a failure.
struct Row {
    const char *name;
    std::function<Fields()> setup;
    std::function<void(const TransactionFields &)> check;
};

// Each row covers one rule. Twelve zeros become "0", not an empty text, and leading spaces in
// field 37 become zeros. Without field 46 the date is the clock's year with fields 13 and 12. For
// code 910000 the PAN comes from field 2: a zero, its first ten digits and nine more zeros. An
// entry of field 54 has 20 characters, with the type at +2 and the amount at +8, so
// "1005364C000000003000" is type 05 with 000000003000.
TEST_F(Builders, FieldDetails) {
    const Row rows[] = {
        {"amount of twelve zeros", [] { return with(kAnswer, 4, "000000000000"); },
         [](auto &r) { EXPECT_EQ(TXT(r.amount), "0"); EXPECT_EQ(TXT(r.settledAmount), "0"); }},
        {"amount 12500", [] { return kAnswer; }, [](auto &r) { EXPECT_EQ(TXT(r.amount), "12500"); }},
        {"rrn padded", [] { return kAnswer; }, [](auto &r) { EXPECT_EQ(TXT(r.rrn), "000000012345"); }},
        {"rrn of 12 characters", [] { return with(kAnswer, 37, "123456789012"); },
         [](auto &r) { EXPECT_EQ(TXT(r.rrn), "123456789012"); }},
        {"approval padded", [] { return kAnswer; }, [](auto &r) { EXPECT_EQ(TXT(r.approval), "0A1B2C"); }},
        {"date-time from field 46", [] { return kAnswer; },
         [](auto &r) { EXPECT_EQ(std::string((const char *)r.dateTime, 10), std::string("\x25\x03\x12\x10\x30\x45\0\0\0\0", 10)); }},
        {"date-time from fields 13 and 12", [] { return without(kAnswer, 46); },
         [](auto &r) { EXPECT_EQ(std::string((const char *)r.dateTime, 6), "\x25\x01\x01\x11\x11\x11"); }},
        {"date number", [] { return kAnswer; }, [](auto &r) { EXPECT_EQ(rd_le32(r.dateNumber), 250312u); }},
        {"QR payment PAN", [] { return with(with(kAnswer, 3, "910000"), 2, "1234567890123456"); },
         [](auto &r) { EXPECT_EQ(std::string(r.pan, 20), "01234567890000000000"); }},
        {"field 54 type 05", [] { return with(kAnswer, 54, "1005364C000000003000" "1041364C000000004000"); },
         [](auto &r) { EXPECT_EQ(TXT(r.amount05), "000000003000"); EXPECT_EQ(TXT(r.amount41), ""); }},
        {"no type 05 for a top-up", [] { return with(kAnswer, 3, "370000"); },
         [](auto &r) { EXPECT_EQ(TXT(r.amount05), ""); }},
        {"settled amount without field 47", [] { return kAnswer; },
         [](auto &r) { EXPECT_EQ(TXT(r.settledAmount), "12500"); EXPECT_EQ(r.field47[0], 0); }},
        {"field 48", [] { return kAnswer; }, [](auto &r) { EXPECT_EQ(TXT(r.field48), "ABC123"); }},
        {"response code", [] { return kAnswer; }, [](auto &r) { EXPECT_EQ(std::string(r.respCode, 2), "00"); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // setup runs right before its own build, and check follows at once, since the next row
        // reuses the record.
        row.check(build(row.setup()));
    }
}

// Texts as the message object holds them, shorter than the packed field.
TEST_F(Builders, ShortReferenceTextsArePadded) {
    // Skips answer() on purpose: packing would bring the texts to full width. Here "  12345" has
    // seven characters and must still become twelve, with its spaces turned to zeros, and "A1B2C"
    // must get a leading zero. Both builders follow the same rule.
    Msg m;
    CreateMessage("0210", &m.m);
    m.set(3, "000000");
    m.set(37, "  12345");
    m.set(38, "A1B2C");
    ISO_CreateTransInf(0, &m.m, rec.get());
    EXPECT_EQ(TXT(rec->f.rrn), "000000012345");
    EXPECT_EQ(TXT(rec->f.approval), "0A1B2C");
    ISO_CreateChargeWalletTransInf(&m.m, cw.get());
    EXPECT_EQ(TXT(cw->f.rrn), "000000012345");
    EXPECT_EQ(TXT(cw->f.approval), "0A1B2C");
}

// The number has room for four digits. 9999 fits, while 10000 is left out altogether, since a cut
// number would name another shift. In state 2 no number is stored, even though one is set.
TEST_F(Builders, ShiftNumbers) {
    struct { int number; int state; const char *text; uint8_t at2268; } cases[] = {
        {7, 1, "7", 0}, {1234, 1, "1234", 0}, {9999, 1, "9999", 0}, {10000, 1, "", 0}, {7, 2, "", 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.number);
        wr_le16(_ShiftConfig.openNumber, static_cast<uint16_t>(c.number));
        wr_le16(_ShiftConfig.state, static_cast<uint16_t>(c.state));
        auto &r = build(kAnswer);
        // Four digits fill the field with no NUL, so the length is limited to 4.
        EXPECT_EQ(std::string(r.shiftNumber, strnlen(r.shiftNumber, 4)), c.text);
        EXPECT_EQ(r.billType[0], c.at2268);
        // The unused places must be zero and not the 0x5A left from before the build.
        for (size_t i = strlen(c.text); i < 4; ++i) EXPECT_EQ(r.shiftNumber[i], 0);
    }
}

// The same two entries of field 54 appear in FieldDetails without a service, and there amount 41
// stays empty. Service type 11 is what makes the builder keep it; type 05 is taken in both cases.
TEST_F(Builders, FuelServiceTakesAmountType41) {
    _PaymentServiceID = 3;
    _PaymentService[3].serviceType = 11;
    wr_le32(_PaymentService[3].groupId, 77);
    wr_le32(_PaymentService[3].serviceId, 4242);
    auto &r = build(with(kAnswer, 54, "1005364C000000003000" "1041364C000000004000"));
    EXPECT_EQ(TXT(r.amount05), "000000003000");
    EXPECT_EQ(TXT(r.amount41), "000000004000");
    EXPECT_EQ(rd_les32(r.payServiceIndex), 3);
    EXPECT_EQ(rd_le32(r.payGroupId), 77u);
    EXPECT_EQ(rd_le32(r.payServiceId), 4242u);
    EXPECT_EQ(r.payServiceType, 11);
}

// A field-63 list holding this terminal's entry: 32 bytes, a 3-digit list length, 59-byte entries
// with the selector at +1 and the 12-digit amount at +35.
std::string field63(const std::string &selector, const std::string &amount) {
    // The result is 32 + 3 + 59 = 94 bytes, and "059" announces a single entry. The amount must
    // have exactly 12 characters, or the replace would change the entry's length and no longer
    // match that number.
    std::string entry(59, ' ');
    entry.replace(1, selector.size(), selector);
    entry.replace(35, 12, amount);
    return std::string(32, '0') + "059" + entry;
}

TEST_F(Builders, SettledAmountFromTheMerchantsFieldSixtyThreeEntry) {
    // The builder finds the merchant's entry by comparing its selector with this text in the
    // configuration.
    strcpy(reinterpret_cast<char *>(_TermConfig) + TC_OFF_F63_SELECTOR, "IR12SEL");
    Fields f = with(with(kAnswer, 47, "F47-DATA"), 63, field63("IR12SEL", "000000011000"));
    fetchField63 = 1;
    auto &r = build(f);
    // The amount comes from the matching entry, not from field 4, which says 12500; its leading
    // zeros are dropped.
    EXPECT_EQ(TXT(r.settledAmount), "11000");
    EXPECT_EQ(std::string((const char *)r.field47, 9), std::string("F47-DATA\0", 9));
    // Each row breaks one of the conditions and leaves the others met. When one fails, the settled
    // amount falls back to the plain amount and field 47 isn't stored either, so the two always go
    // together.
    struct { const char *why; int fetch; Fields f; } others[] = {
        {"permission off", 0, f},
        {"no field 47", 1, without(f, 47)},
        {"no matching entry", 1, with(f, 63, field63("OTHER", "000000011000"))},
        {"not a purchase", 1, with(f, 3, "600000")},
    };
    for (auto &o : others) {
        SCOPED_TRACE(o.why);
        fetchField63 = o.fetch;
        auto &q = build(o.f);
        EXPECT_EQ(TXT(q.settledAmount), TXT(q.amount));
        EXPECT_EQ(q.field47[0], 0);
    }
}

TEST_F(Builders, OriginAndKindCodes) {
    // A recognisable text, so the last check can tell whether the register's text went into the
    // record or the usual title did.
    strcpy(PrintAdditionalData, "REGISTER TEXT");
    struct Case {
        const char *proc;
        int protocol, ssp, scale, buyType, flag;
        int code;
        bool registerText;
    } cases[] = {
        {"000000", 0, 0, 0, 0, 0, 1, false},   {"000000", 1, 0, 0, 0, 0, 5, false},
        {"000000", 2, 0, 0, 0, 0, 6, true},    {"000000", 4, 255, 0, 0, 0, 7, true},
        {"000000", 4, 0, 0, 0, 0, 1, false},   {"000000", 5, 0, 0, 0, 0, 8, true},
        {"000000", 6, 0, 7, 0, 0, 5, false},   {"000000", 6, 0, 8, 0, 0, 5, false},
        {"000000", 6, 0, 2, 0, 0, 1, false},   {"370000", 0, 0, 0, 0, 0, 4, false},
        {"370000", 4, 255, 0, 0, 0, 7, true},  {"370000", 5, 0, 0, 0, 0, 8, true},
        {"300000", 0, 0, 0, 0, 0, 4, false},   {"300000", 2, 0, 0, 0, 0, 4, false},
        {"400000", 0, 0, 0, 0, 0, 2, false},   {"400000", 5, 0, 0, 0, 0, 8, true},
        {"600000", 0, 0, 0, 0, 0, 3, false},   {"000000", 0, 0, 0, 0, 1, 3, false},
        {"600000", 4, 255, 0, 0, 1, 7, true},  {"800000", 0, 0, 0, 0, 0, 0, true},
        {"800000", 0, 0, 0, -5, 0, 0, true},   {"800000", 2, 0, 0, -6, 0, 6, true},
        {"800000", 4, 255, 0, -7, 0, 7, true}, {"800000", 1, 0, 0, 0, 0, 5, true},
        {"250000", 2, 0, 0, 0, 0, 0, false},
    };
    // Without a register the processing code decides: 000000 gives 1, 400000 gives 2, 600000 gives
    // 3, and 300000 or 370000 gives 4. Protocols 1, 2 and 5 turn a purchase into 5, 6 and 8.
    // Protocol 4 counts just with an SSP value of 255, giving 7, and protocol 6 with scale models
    // 7 and 8, giving 5. Code 300000 stays 4 even under protocol 2, and 250000 gives 0.
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.proc) + " protocol " + std::to_string(c.protocol) + " ssp " +
                     std::to_string(c.ssp) + " buy type " + std::to_string(c.buyType));
        _TermConfig->PcPosProtocol = static_cast<uint8_t>(c.protocol);
        wr_le16(_TermConfig->scaleModel, static_cast<uint16_t>(c.scale));
        SSP1126Operation = c.ssp;
        BuyTypeID = c.buyType;
        auto &r = build(with(kAnswer, 3, c.proc), c.flag);
        // A flag of 1 turns a purchase into code 3, yet protocol 4 with 255 still gives 7 for
        // 600000, so the register wins over the flag.
        EXPECT_EQ(r.originKind, c.code);
        EXPECT_EQ(r.payServiceFlag, c.flag);
        // Code 5 doesn't settle this check: a purchase under protocol 1 keeps the usual title,
        // while 800000 under the same protocol takes the register's text.
        EXPECT_EQ(TXT(r.printText) == "REGISTER TEXT", c.registerText) << TXT(r.printText);
    }
}

TEST_F(Builders, BillChargeAndPurchaseIdDetails) {
    strcpy(BillId, "1234567890123");
    strcpy(PayId, "98765");
    strcpy(BillType, "Water");
    auto &bill = build(with(kAnswer, 3, "400000"));
    // For a bill the two identifiers, joined by =, take the place of the answer's own field 48,
    // which was ABC123.
    EXPECT_EQ(TXT(bill.field48), "1234567890123=98765");
    EXPECT_EQ(TXT(bill.billType), "Water");
    // A shift is open here, but a bill carries the bill type and no shift number.
    EXPECT_EQ(TXT(bill.shiftNumber), "");

    wr_le32(_CurrentValue.itemIndex, 4);
    auto &charge = build(with(kAnswer, 3, "300000"));
    EXPECT_EQ(rd_le16(charge.chargeIndex), 4);
    // The selected item is still 4, but a purchase must not record it as a charge index.
    EXPECT_EQ(rd_le16(build(kAnswer).chargeIndex), 0);

    strcpy(PublicPurchaseID, "PID-0042");
    // In each entry the text starts at +20. All twenty are filled, so a builder that ignored the
    // count would be caught.
    for (int i = 0; i < 20; ++i) snprintf(reinterpret_cast<char *>(PublicPurchaseMID[i]) + 20, 77, "MID%02d", i);
    memset(PublicPurchaseMID[0], 'x', 20);  // the bytes before the text are not copied
    PurchaseMIDCount = 3;
    // Kind -5 stores the list of merchant IDs: the entries below the count of 3 are copied, entry
    // 3 stays empty, and the single purchase ID is left out.
    BuyTypeID = -5;
    auto &ids = build(with(kAnswer, 3, "800000"));
    EXPECT_EQ(rd_les32(ids.purchaseIdKind), -5);
    EXPECT_EQ(ids.purchaseMids[0][0], 0);
    EXPECT_EQ(txt(reinterpret_cast<const char *>(ids.purchaseMids[2]) + 20, 77), "MID02");
    EXPECT_EQ(ids.purchaseMids[3][20], 0);
    EXPECT_EQ(TXT(ids.purchaseId), "");
    EXPECT_EQ(TXT(ids.shiftNumber), "7");
    // Any value here other than the special ones is the question: 3 is recorded as -2, with the
    // single ID and no list.
    BuyTypeID = 3;
    auto &other = build(with(kAnswer, 3, "800000"));
    EXPECT_EQ(rd_les32(other.purchaseIdKind), -2);
    EXPECT_EQ(TXT(other.purchaseId), "PID-0042");
    EXPECT_EQ(other.purchaseMids[0][20], 0);
    // The kind belongs to code 800000; a plain purchase stores 0 although BuyTypeID is still 3.
    EXPECT_EQ(rd_les32(build(kAnswer).purchaseIdKind), 0);
}

const char *kRequestGolden = R"(
20   "0200" 00                     # MTI of the request
25   "000123" 00                   # STAN
32   "12345678" 00                 # terminal ID
61   "300000" 00                   # processing code
68   "20000" 00                    # amount: the charge service's amount, not the entered one
2168 25 03 12 10 30 45             # BCD: clock year, field 13 then field 12
2178 "6037991234567890" 00         # PAN
2248 "00"                          # response code
2256 02 00                         # charge-service index
)";

// The request is built before any answer exists, so the record has no RRN, approval code or origin
// kind.
TEST_F(Builders, RequestRecord) {
    // Three amounts differ on purpose: 015000 as entered, 000000015000 in field 4 and 20000 in the
    // chosen charge service. The result shows which one was used.
    strcpy(_CurrentValue.amount, "015000");
    wr_le32(_CurrentValue.itemIndex, 2);
    memcpy(_ChargeServices[2].amount, "20000", 5);
    Msg req;
    CreateMessage("0200", &req.m);
    // Field 46 carries a date that no record should show. The golden expects the clock's year with
    // fields 13 and 12, so a builder that read field 46 here would fail.
    for (auto &[n, v] : Fields{{3, "300000"}, {4, "000000015000"}, {11, "000123"}, {12, "103045"},
                               {13, "0312"}, {46, "259999999999"}})
        req.set(n, v);
    memset(rec.get(), 0x5A, sizeof *rec);
    EXPECT_EQ(ISO_CreateTransReqInf(&req.m, rec.get()), 0);
    long d = first_diff(rec->raw, sparse(kRequestGolden, TRN_RECORD_SIZE));
    EXPECT_EQ(d, -1) << "first difference at byte " << d;
    EXPECT_EQ(posdat_of("F36V2.DAT", rec->raw, TRN_RECORD_SIZE), file("trn_request.posdat"));

    // Other codes keep the amount as entered; a bill stores its identifiers.
    strcpy(BillId, "111");
    strcpy(PayId, "222");
    req.set(3, "400000");
    ISO_CreateTransReqInf(&req.m, rec.get());
    // The entered text is stored as it stands, with its leading zero. The rest of the checks show
    // that the charge index of the previous build is cleared.
    EXPECT_EQ(TXT(rec->f.amount), "015000");
    EXPECT_EQ(rd_le16(rec->f.chargeIndex), 0);
    EXPECT_EQ(TXT(rec->f.field48), "111=222");
    EXPECT_EQ(TXT(rec->f.rrn), "");
    EXPECT_EQ(rec->f.originKind, 0);
}

const char *kWalletGolden = R"(
21   "0210" 00                     # MTI
26   "000123" 00                   # STAN
33   "12345678" 00                 # terminal ID
42   "0A1B2C" 00                   # approval code
49   "000000012345" 00             # RRN
62   "850000" 00                   # processing code
69   "12500" 00                    # field 4 amount
82   "12000" 00                    # field 6 amount
95   25 03 12 10 30 45             # BCD date-time from field 46
105  "F47"                         # field 47
155  "00"                          # response code
157  "Fuel Plate"                  # purchase type text
196  "12IR345"
607  "ABC123" 00                   # field 48
1412 FF FF FF FF                   # payment-service index -1
1420 C8 D1 03 00                   # date number
1432 02 00 00 00                   # purchase count
1436 "6037991234567890" 00         # PAN ("850000")
1456 "Melli" 00                    # field 60 ("850000")
)";

// The wallet request record: no PAN, field 60, date number or purchase count, even for "860000".
const char *kWalletRequestGolden = R"(
21   "0200" 00                     # MTI of the request
26   "000124" 00                   # STAN
33   "12345678" 00                 # terminal ID
62   "860000" 00                   # processing code
69   "000000015000" 00             # field 4 as sent, leading zeros kept
95   25 03 12 10 30 45             # BCD: clock year, field 13 then field 12
105  "F47R"                        # field 47
155  "00"                          # response code
)";

// Covers the wallet record from an answer and from a request. Code 850000 stores the PAN and field
// 60, while 340000 stores neither but records the charge index. The request record has no PAN or
// label even for 860000, though field 60 is sent.
TEST_F(Builders, ChargeWalletRecords) {
    Msg m;
    answer(with(with(kAnswer, 3, "850000"), 47, "F47"), m);
    memset(cw.get(), 0x5A, sizeof *cw);
    ISO_CreateChargeWalletTransInf(&m.m, cw.get());
    long d = first_diff(cw->raw, sparse(kWalletGolden, CW_RECORD_SIZE));
    EXPECT_EQ(d, -1) << "first difference at byte " << d;
    std::string text = posdat_of("F25V2.DAT", cw->raw, CW_RECORD_SIZE);
    EXPECT_EQ(text, file("cw_wallet.posdat"));
    // The PAN must be masked in this journal too, and appear in full just when secrets are asked
    // for.
    EXPECT_EQ(text.find("6037991234567890"), std::string::npos);
    EXPECT_NE(posdat_of("F25V2.DAT", cw->raw, CW_RECORD_SIZE, true).find("\"6037991234567890\""), std::string::npos);

    wr_le32(_CurrentValue.itemIndex, 5);
    Msg m2;
    answer(with(kAnswer, 3, "340000"), m2);
    ISO_CreateChargeWalletTransInf(&m2.m, cw.get());
    EXPECT_EQ(rd_le16(cw->f.chargeIndex), 5);
    EXPECT_EQ(TXT(cw->f.pan), "");
    EXPECT_EQ(TXT(cw->f.cardLabel), "");

    // The request builder keeps field 4 as it is, leading zeros included.
    Msg req;
    CreateMessage("0200", &req.m);
    for (auto &[n, v] : Fields{{3, "860000"}, {4, "000000015000"}, {11, "000124"}, {12, "103045"}, {13, "0312"},
                               {47, "F47R"}, {60, "Melli"}})
        req.set(n, v);
    memset(cw.get(), 0x5A, sizeof *cw);
    ISO_CreateTransReqInf_WalletCharge(&req.m, cw.get());
    // The answer builder drops the leading zeros of field 4, giving 12500; the request golden
    // keeps all twelve characters.
    d = first_diff(cw->raw, sparse(kWalletRequestGolden, CW_RECORD_SIZE));
    EXPECT_EQ(d, -1) << "first difference at byte " << d;
    EXPECT_EQ(posdat_of("F25V2.DAT", cw->raw, CW_RECORD_SIZE), file("cw_request.posdat"));
    EXPECT_EQ(TXT(cw->f.amount), "000000015000");
    EXPECT_EQ(TXT(cw->f.stan), "000124");
    EXPECT_EQ(std::string((const char *)cw->f.dateTime, 6), "\x25\x03\x12\x10\x30\x45");
    // The selected item is still 5 from above, so code 390000 takes this entry's amount in place
    // of field 4.
    memcpy(_ChargeServices[5].amount, "50000", 5);
    req.set(3, "390000");
    ISO_CreateTransReqInf_WalletCharge(&req.m, cw.get());
    EXPECT_EQ(TXT(cw->f.amount), "50000");
    EXPECT_EQ(rd_le16(cw->f.chargeIndex), 5);
    strcpy(BillId, "111");
    strcpy(PayId, "222");
    req.set(3, "400000");
    ISO_CreateTransReqInf_WalletCharge(&req.m, cw.get());
    EXPECT_EQ(TXT(cw->f.field48), "111=222");
    // A bill has no charge service, so the index 5 of the previous build must be gone.
    EXPECT_EQ(rd_le16(cw->f.chargeIndex), 0);
}

// ---- hostile answers: no read or write outside the fields and the record ----

TEST_F(Builders, AnswerWithoutTheUnconditionalFields) {
    // With field 39 alone in the message, a builder that read another field without checking for
    // it would follow a null or empty value. Missing amounts become "0", missing texts stay empty.
    Msg m;
    CreateMessage("0210", &m.m);
    m.set(39, "00");
    ISO_CreateTransInf(0, &m.m, rec.get());
    EXPECT_EQ(TXT(rec->f.amount), "0");
    EXPECT_EQ(TXT(rec->f.f6Amount), "");  // no field 6: no amount after discount, not 0
    EXPECT_EQ(TXT(rec->f.settledAmount), "0");
    EXPECT_EQ(TXT(rec->f.procCode), "");
    EXPECT_EQ(TXT(rec->f.stan), "");
    // This is the month; the year byte before it isn't checked.
    EXPECT_EQ(rec->f.dateTime[1], 0);
    EXPECT_EQ(rec->f.originKind, 0);
    _TermConfig->switchProfile = 1;
    ISO_CreateTransInf(1, &m.m, rec.get());  // the field-5 rule without field 5
    EXPECT_EQ(TXT(rec->f.amount), "0");
    ISO_CreateChargeWalletTransInf(&m.m, cw.get());
    EXPECT_EQ(TXT(cw->f.amount), "0");
    EXPECT_EQ(TXT(cw->f.procCode), "");
    ISO_CreateTransReqInf(&m.m, rec.get());
    ISO_CreateTransReqInf_WalletCharge(&m.m, cw.get());
    // The request builder copies field 4 as it is, so its absence leaves an empty text where the
    // answer builder writes "0".
    EXPECT_EQ(TXT(cw->f.amount), "");
}

// The amount after discount is the answer's field 6 when it sent one, and empty when not: a
// missing field is no discount of the whole amount.
TEST_F(Builders, AmountAfterDiscountOnlyFromField6) {
    // The third row has field 6 equal to field 4: it is still stored, so "no discount" and "not
    // sent" remain different in the record.
    struct Row {
        const char *f6;  // nullptr: absent
        const char *stored;
    } rows[] = {{nullptr, ""}, {"000000140000", "140000"}, {"000000150000", "150000"}};
    for (const Row &row : rows) {
        Msg m;
        CreateMessage("0210", &m.m);
        m.set(3, "000000");
        m.set(4, "000000150000");
        m.set(39, "00");
        if (row.f6) m.set(6, row.f6);
        ISO_CreateTransInf(0, &m.m, rec.get());
        EXPECT_EQ(TXT(rec->f.amount), "150000") << (row.f6 ? row.f6 : "none");
        EXPECT_EQ(TXT(rec->f.f6Amount), row.stored) << (row.f6 ? row.f6 : "none");
    }
}

TEST_F(Builders, OversizedAndPartialFieldsAreCut) {
    Msg m;
    // Starts from a complete answer; later calls to set() put single fields past their limits,
    // which packing would not allow.
    answer(kAnswer, m);
    // A partial last entry of field 54 is not read: its amount would lie past the field.
    m.set(54, std::string("1005364C000000003000") + "1005364C0000000");
    ISO_CreateTransInf(0, &m.m, rec.get());
    EXPECT_EQ(TXT(rec->f.amount05), "000000003000");
    // 20 + 19 = 39 bytes, one short of two entries. Were the second one read, its amount would
    // replace 3000, so the boundary is tested to the byte.
    m.set(54, std::string("1005364C000000003000") + "1005364C00000000400");  // 39 bytes
    ISO_CreateTransInf(0, &m.m, rec.get());
    EXPECT_EQ(TXT(rec->f.amount05), "000000003000");

    // Field 47 of 300 bytes: 100 stored (20 in the wallet record).
    strcpy(reinterpret_cast<char *>(_TermConfig) + TC_OFF_F63_SELECTOR, "IR12SEL");
    // Field 47 is stored just when the merchant's entry in field 63 applies, so the selector, the
    // permission and the entry are all needed before its length can be tested.
    fetchField63 = 1;
    m.set(47, std::string(300, 'Q'));
    m.set(63, field63("IR12SEL", "000000011000"));
    ISO_CreateTransInf(0, &m.m, rec.get());
    EXPECT_EQ(std::string((const char *)rec->f.field47, 100), std::string(100, 'Q'));
    EXPECT_EQ(rec->raw[2463], 0);
    ISO_CreateChargeWalletTransInf(&m.m, cw.get());
    EXPECT_EQ(std::string((const char *)cw->f.field47, 20), std::string(20, 'Q'));
    // In the wallet record field 47 starts at 105, so 105 + 20 = 125 is the first byte after it
    // and must not be touched.
    EXPECT_EQ(cw->raw[125], 0);

    // Field 48 of 999 bytes: 799 and a NUL in the wallet record.
    m.set(48, std::string(999, 'R'));
    ISO_CreateChargeWalletTransInf(&m.m, cw.get());
    EXPECT_EQ(TXT(cw->f.field48), std::string(799, 'R'));
    ISO_CreateTransInf(0, &m.m, rec.get());
    // The purchase record has room for all 999 characters, so the cut at 799 belongs to the wallet
    // record alone.
    EXPECT_EQ(TXT(rec->f.field48), std::string(999, 'R'));

    // Oversized texts of field 37, 38, 60 and 61 keep their widths.
    m.set(37, std::string(40, '7'));
    m.set(38, std::string(40, '8'));
    m.set(60, std::string(40, '6'));
    m.set(61, std::string(40, '1'));
    ISO_CreateTransInf(0, &m.m, rec.get());
    EXPECT_EQ(TXT(rec->f.rrn), std::string(12, '7'));
    EXPECT_EQ(TXT(rec->f.approval), std::string(6, '8'));
    EXPECT_EQ(TXT(rec->f.cardLabel), std::string(19, '6'));
    EXPECT_EQ(TXT(rec->f.settleAccount), std::string(29, '1'));
}

TEST_F(Builders, RegisterTextAndLongTitleStayInThePrintText) {
    // The source is larger than the record's print text and has no end mark, so the copy must be
    // limited by the target: 999 characters are kept. Field 48 is checked afterwards to show that
    // nothing spilled into it.
    memset(PrintAdditionalData, 'P', sizeof PrintAdditionalData);  // 10,000 bytes, no NUL
    _TermConfig->PcPosProtocol = 5;
    auto &r = build(kAnswer);
    EXPECT_EQ(TXT(r.printText), std::string(999, 'P'));
    EXPECT_EQ(rec->raw[1106], 0);
    EXPECT_EQ(TXT(r.field48), "ABC123");

    memset(PrintAdditionalData, 0, sizeof PrintAdditionalData);
    _TermConfig->PcPosProtocol = 0;
    // The title has no length limit of its own inside the print text: 500 characters are followed
    // by a space and the label, and the value has its own place at +535.
    memset(_CurrentValue.flowText, 'T', 500);
    auto &t = build(kAnswer);
    EXPECT_EQ(txt(t.printText, 600), std::string(500, 'T') + " Plate");
    EXPECT_EQ(txt(t.printText + 535, 20), "12IR345");
    // Now none of the three texts ends in a NUL, so each has to be read by its own size; otherwise
    // the builder would run on into the next member.
    memset(_CurrentValue.flowText, 'T', sizeof _CurrentValue.flowText);  // no NUL at all
    memset(_CurrentValue.paramLabel, 'L', sizeof _CurrentValue.paramLabel);
    memset(_CurrentValue.paramValue, 'V', sizeof _CurrentValue.paramValue);
    auto &u = build(kAnswer);
    EXPECT_EQ(rec->raw[1106], 0);
    EXPECT_EQ(TXT(u.field48), "ABC123");
    // Without a message the record is still built, from the globals alone. Byte 606 is the last
    // one before field 48, which starts at 607, so the overlong title must end there.
    ISO_CreateChargeWalletTransInf(nullptr, cw.get());
    EXPECT_EQ(cw->raw[606], 0);
    EXPECT_EQ(cw->f.field48[0], 0);
}

TEST_F(Builders, OutOfTableIndexesAreNotRead) {
    // The index is recorded as it was set, but the table isn't read with it, so the group number
    // stays 0.
    _PaymentServiceID = PAYSERVICE_CAP;  // past the table: treated as none selected
    auto &r = build(kAnswer);
    EXPECT_EQ(rd_les32(r.payServiceIndex), PAYSERVICE_CAP);
    EXPECT_EQ(rd_le32(r.payGroupId), 0u);
    Msg req;
    CreateMessage("0200", &req.m);
    req.set(3, "300000");
    strcpy(_CurrentValue.amount, "700");
    // Read as a signed number this is -1, so it tests the lower bound of the index as well. The
    // purchase request falls back to the entered amount; the wallet request takes field 4, which
    // is missing here, and stays empty.
    wr_le32(_CurrentValue.itemIndex, 0xFFFFFFFFu);
    ISO_CreateTransReqInf(&req.m, rec.get());
    EXPECT_EQ(TXT(rec->f.amount), "700");
    ISO_CreateTransReqInf_WalletCharge(&req.m, cw.get());
    EXPECT_EQ(TXT(cw->f.amount), "");
}

}  // namespace
