// The tax string: memory ID conversion, day numbers, the string of the advice and its
// hexadecimal variant. The expected strings were computed apart from this code (a Python script of
// the Verhoeff tables).
#include <string.h>

#include "prnfix.h"

namespace {

class TaxString : public prnfix::PrintTerminal {
  protected:
    void at(const char *iso) { term.ctl(std::string("time set ") + iso); }
    void memory_id(const char *id) { memcpy(_PosAuth.bytes + 277, id, 5); }
};

TEST_F(TaxString, ConvertTaxCode) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"12345", "12345"}, {"A1234", "651234"}, {"1A234", "165234"}, {"01234", "1234"},
        {"A1B2C", "65166267"}, {"zzzzz", "12323232322"},
    };
    for (const auto &c : cases) {
        char area[50] = {};
        strcpy(area, c.in);
        EXPECT_EQ(convertTaxCode(area), 0);
        EXPECT_STREQ(area, c.out) << c.in;
    }
}

TEST_F(TaxString, DayNumbers) {
    const struct {
        const char *now;
        int32_t day;
    } cases[] = {
        {"2024/03/01^10:00:00", 19784}, {"2024/01/15^10:00:00", 19738}, {"2023/03/01^10:00:00", 19417},
        // The current year's leap day counts from 1 January: the two days share a number.
        {"2024/12/31^10:00:00", 20089}, {"2025/01/01^10:00:00", 20089}, {"2025/03/12^10:30:45", 20159},
    };
    for (const auto &c : cases) EXPECT_EQ(PrnTaxDayNumber(c.now), c.day) << c.now;
}

// The advice's steps: clear, memory ID, convert, reference number at 11, build.
TEST_F(TaxString, AdviceTaxStrings) {
    const struct {
        const char *id, *rrn, *date, *tax;
    } rows[] = {
        {"12345", "000123456789", "2023-03-01T09:00:00", "1234501941700012345619"},
        {"12345", "000123456789", "2025-03-12T10:30:45", "1234502015900012345618"},
        {"A1B2C", "000123456789", "2025-03-12T10:30:45", "A1B2C02015900012345638"},
        // Converted to 11 characters: it reaches offset 11 and is checked whole.
        {"zzzzz", "000123456789", "2025-03-12T10:30:45", "zzzzz02015900012345638"},
        {"12345", "12345", "2025-03-12T10:30:45", "1234500000201591234512"},
    };
    for (const auto &r : rows) {
        at(r.date);
        memory_id(r.id);
        char area[50];
        memset(area, 0, sizeof area);
        memcpy(area, r.id, 5);
        convertTaxCode(area);
        memcpy(area + 11, r.rrn, strlen(r.rrn));
        EXPECT_EQ(iso_createTaxString(area), 0);
        EXPECT_STREQ(area, r.tax) << r.id << " " << r.rrn << " " << r.date;
        EXPECT_EQ(strnlen(area, sizeof area), 22u);
    }
}

// A converted ID longer than the room before offset 11 is checked whole when kept apart.
TEST_F(TaxString, LongConvertedIdKeptApart) {
    at("2025-03-12T10:30:45");
    memory_id("zzzzz");
    char out[50];
    EXPECT_EQ(iso_createTaxStringFrom("1232323232212", "000123456789", out), 0);
    // Check digit of 1232323232212: 7; of 020159000123456789: 8.
    EXPECT_STREQ(out, "zzzzz02015900012345678");
}

TEST_F(TaxString, HexadecimalVariant) {
    at("2025-03-12T10:30:45");
    memory_id("12345");
    char area[51] = {};
    strcpy(area, "12345");
    memcpy(area + 11, "000123456789", 12);
    EXPECT_EQ(createTaxString(area), 0);
    EXPECT_STREQ(area, "123450479E80F962BD1518");
    char hex[20];
    convertIntoHex("255", hex);
    EXPECT_STREQ(hex, "FF");
    convertIntoHex("0", hex);
    EXPECT_STREQ(hex, "");
}

}  // namespace
