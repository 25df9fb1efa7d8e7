// The register's last-transaction request: which journal record answers, and the answer's fields.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>

#include "core/roller.h"
#include "core/state.h"
#include "core/termconfig.h"
#include "device/testdir.h"
#include "ecr/ssp1126.h"
#include "host/hostkeys.h"
#include "mcore/language.h"
#include "mcore/termconfig.h"
#include "mcore/trnrecord.h"
#include "ssp1126_fields.h"

namespace {

// Zeroing the whole record first leaves unset fields as empty strings. The response code needs it
// too, as memcpy writes its two digits without a terminator.
TransactionRecord record(const char *code, const char *pan, const char *rrn) {
    TransactionRecord r;
    memset(&r, 0, sizeof r);
    strcpy(r.f.procCode, code);
    strcpy(r.f.pan, pan);
    strcpy(r.f.rrn, rrn);
    memcpy(r.f.respCode, "00", 2);
    return r;
}

// Packs the answer into a local buffer and parses it back into a map from field number to text. A
// null record is valid input and gives the answer for "nothing found".
std::map<int, std::string> fields_of(const TransactionRecord *rec) {
    unsigned char out[3000];
    return ssp1126test::fields(out, SSP1126_PackLastTransaction(rec, out, sizeof out));
}

class Ssp1126Last : public merchtest::DataDir {
protected:
    void SetUp() override {
        DataDir::SetUp();
        Roller_Init();
        HostKeys_Reload();
        // Nine bytes: the eight digits and the terminating zero.
        memcpy(reinterpret_cast<char *>(_TermConfig) + TC_OFF_TERMINAL_ID, "12345678", 9);
        reinterpret_cast<unsigned char *>(_TermConfig)[582] = 1;
        _TerminalLanguage = 0;
    }
    void TearDown() override {
        // The language is a process-wide global, so it is set back to 1 for the tests that run
        // after this one.
        _TerminalLanguage = 1;
        DataDir::TearDown();
    }
    // The order of the list is the order of writing, so the last record given is the newest in the
    // journal.
    static void write_journal(std::initializer_list<TransactionRecord> oldest_first) {
        int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
        ASSERT_GE(h, 0);
        for (const auto &r : oldest_first) ASSERT_EQ(Roller_Write(h, &r, sizeof r), 0);
        Roller_Close(h);
    }
};

TEST_F(Ssp1126Last, NewestQualifyingRecordOrByRrn) {
    TransactionRecord old = record("000000", "5000001111111111", "111111111111");
    TransactionRecord taken = record("000000", "6037991234567890", "123456789012");
    strcpy(taken.f.stan, "000045");
    strcpy(taken.f.approval, "654321");
    strcpy(taken.f.amount, "125000");
    strcpy(taken.f.f6Amount, "125000");
    // Packed decimal, year first: 25-03-12 10:30:45. Field 46 gives the same day in the Solar
    // Hijri calendar, 1403/12/22.
    const unsigned char when[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45};
    memcpy(taken.f.dateTime, when, 6);
    TransactionRecord shortpan = record("000000", "123456", "222222222222");
    TransactionRecord balance = record("310000", "6037990000000001", "999999999999");
    write_journal({old, taken, shortpan, balance});

    TransactionRecord got;
    // With no RRN the search goes by age. The balance record is newest but its code rules it out,
    // the next has a PAN of only 6 digits, so the third newest answers, ahead of the older one
    // that would also qualify.
    ASSERT_EQ(SSP1126_FindLastTransaction("", &got), 1);
    EXPECT_STREQ(got.f.pan, "6037991234567890");
    auto f = fields_of(&got);
    EXPECT_EQ(f[3], "000008");
    // The first six and last four digits of the PAN stay readable; the middle is replaced.
    EXPECT_EQ(f[62], "603799-##-7890");
    EXPECT_EQ(f[63].size(), 40u);
    EXPECT_EQ(f[54], "125000");
    EXPECT_EQ(f[6], "000000125000");  // n 12 on the wire
    EXPECT_EQ(f[38], "654321");
    EXPECT_EQ(f[11], "000045");
    EXPECT_EQ(f[37], "123456789012");
    EXPECT_EQ(f[39], "00");
    EXPECT_EQ(f[46], "1403/12/22 - 10:30:45");
    EXPECT_EQ(f[41], "12345678");
    EXPECT_EQ(f[47], APPINFO_VERSION);

    ASSERT_EQ(SSP1126_FindLastTransaction("999999999999", &got), 1);  // whatever its code
    EXPECT_STREQ(got.f.procCode, "310000");
    EXPECT_EQ(SSP1126_FindLastTransaction("222222222222", &got), 0);  // a PAN of 6 does not count
    EXPECT_EQ(SSP1126_FindLastTransaction("000000000000", &got), 0);
}

TEST_F(Ssp1126Last, EmptyJournalAnswers08) {
    TransactionRecord got;
    EXPECT_EQ(SSP1126_FindLastTransaction(nullptr, &got), 0);
    auto f = fields_of(nullptr);
    EXPECT_EQ(f[3], "000008");
    EXPECT_EQ(f[39], "08");
    EXPECT_EQ(f[41], "12345678");
    EXPECT_EQ(f[47], APPINFO_VERSION);
    // Checked with count, because operator[] would insert an empty entry and hide the difference
    // between an absent field and an empty one.
    for (int n : {6, 11, 37, 38, 46, 54, 62, 63}) EXPECT_EQ(f.count(n), 0u) << n;
}

TEST_F(Ssp1126Last, ExtraAmountsAndTheChargePinParts) {
    TransactionRecord credit = record("280000", "6037991234567890", "1");
    strcpy(credit.f.amountBeforeSubsidy, "100");
    strcpy(credit.f.subsidyAmount, "200");
    // Amounts that are not set keep their separators, so each amount stays at its fixed place.
    EXPECT_EQ(fields_of(&credit)[56], "100;200;;;;;;;;;");

    TransactionRecord pin = record("300000", "6037991234567890", "2");
    // The parts do not go out in field order: the first lands in 59, the second in 58, the third
    // in 60.
    strcpy(pin.f.field48, "A=B=C");
    auto f = fields_of(&pin);
    EXPECT_EQ(f[59], "A");
    EXPECT_EQ(f[58], "B");
    EXPECT_EQ(f[60], "C");
    EXPECT_EQ(f.count(56), 0u);
    // With this configuration byte at 0 the same record loses field 58 but keeps 59.
    reinterpret_cast<unsigned char *>(_TermConfig)[582] = 0;
    f = fields_of(&pin);
    EXPECT_EQ(f.count(58), 0u);
    EXPECT_EQ(f[59], "A");
}

}  // namespace
