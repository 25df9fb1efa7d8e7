// The register's request table, the cancel reasons and the checks of a received message.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "ecr/ssp1126.h"
#include "host/hostkeys.h"
#include "host/iso8583.h"

namespace {

// Checks the register protocol's lookups and message checks without a connection. The table tests
// look up codes, subtypes and reasons and compare the results with expected rows. The message
// tests pack a request, strip its first 7 bytes and pass it on whole, cut or altered, expecting a
// process code only from a sound message. One test goes through the shared SSP1126_Buff and
// msgLength instead, and leaves msgLength at -1, meaning no message.
struct Row {
    // The subtype is what the lookup is given, not what the table holds: 310000 is found with
    // "anything", while 600000 needs "100".
    const char *code, *subtype;
    bool found;
    int permission;
    const char *current;  // "" for a row that leaves it cleared
    // The step tells apart subtypes that share a code: 170000 gives 0 for "100" and 2 for "300".
    int clears, step;
    const char *name;     // "" for a row never refused
};

TEST(Ssp1126Table, RequestsBySubtype) {
    // The current code cannot be derived from the requested one: 410000 runs as 390000, 810000 as
    // 810003, and 910000 leaves it cleared.
    const Row rows[] = {
        {"395000", "", true, 0, "395000", 1, 0, ""},
        {"310000", "anything", true, 573, "310000", 0, 0, "Balance Inquiry"},
        {"600000", "100", true, 0, "600000", 0, 0, ""},
        {"600000", "", false, 0, "", 0, 0, ""},
        {"000000", "100", true, 578, "000000", 0, 0, "Purchase"},
        {"000000", "101", true, 578, "000000", 0, 0, "Purchase"},
        {"000000", "300", true, 578, "000000", 0, 0, "Purchase"},
        {"000000", "400", false, 0, "", 0, 0, ""},
        {"400000", "", true, 574, "400000", 0, 0, "Bill Payment"},
        {"170000", "100", true, 580, "170000", 1, 0, "MCI Inquery"},
        {"170000", "300", true, 580, "170000", 1, 2, "MCI Bill"},
        {"170000", "101", false, 0, "", 0, 0, ""},
        {"180000", "100", true, 581, "180000", 1, 0, "\xa1TCI Inquery"},
        {"180000", "200", true, 581, "180000", 1, 1, "TCI Bill"},
        {"300000", "", true, 575, "300000", 0, 0, "Prepaid PIN"},
        {"370000", "", true, 577, "370000", 0, 0, "Topup Charge"},
        {"380000", "", true, 579, "380000", 1, 0, "Reports"},
        {"390000", "", true, 0, "390000", 0, 0, ""},
        {"910000", "", true, 0, "", 0, 0, ""},
        {"930000", "", true, 0, "", 0, 0, ""},
        {"410000", "", true, 0, "390000", 0, 0, ""},
        {"810000", "", true, 0, "810003", 0, 0, ""},
        {"000008", "200", true, 578, "000008", 0, 0, "Purchase"},
        {"000008", "100", false, 0, "", 0, 0, ""},
        {"000009", "300", true, 0, "000009", 0, 0, ""},
        {"000009", "100", false, 0, "", 0, 0, ""},
        {"123000", "", false, 0, "", 0, 0, ""},
        {"31000", "", false, 0, "", 0, 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.code) + "/" + r.subtype);
        const Ssp1126Request *q = SSP1126_FindRequest(r.code, r.subtype);
        ASSERT_EQ(q != nullptr, r.found);
        // Rows that expect no match end here, before the pointer is used.
        if (!q) continue;
        EXPECT_EQ(q->permission, r.permission);
        // EXPECT_STREQ treats a null pointer and "" as different, so null is mapped to "" first.
        EXPECT_STREQ(q->current ? q->current : "", r.current);
        EXPECT_EQ(q->clearsCancelled, r.clears);
        EXPECT_EQ(q->step, r.step);
        EXPECT_STREQ(q->nameEn ? q->nameEn : "", r.name);
        // A row that can be refused names the operation in both languages.
        EXPECT_EQ(q->permission != 0, q->nameEn != nullptr && q->nameFa != nullptr);
    }
    EXPECT_EQ(SSP1126_FindRequest(nullptr, "100"), nullptr);
    // A null subtype is accepted for a code that ignores subtypes, whereas a null code finds
    // nothing.
    EXPECT_EQ(SSP1126_FindRequest("310000", nullptr)->op, SSPOP_BALANCE);
    EXPECT_EQ(SSP1126_FindRequest("180000", "300")->op, SSPOP_TCI_BILL);
}

// The expected names are written as byte escapes, so the encoding of the source file cannot change
// them.
TEST(Ssp1126Table, PersianNamesAreWindows1256) {
    EXPECT_STREQ(SSP1126_FindRequest("310000", "")->nameFa, "\xe3\xe6\xcc\xe6\xcf\xed");
    EXPECT_STREQ(SSP1126_FindRequest("380000", "")->nameFa, "\x90\xd2\xc7\xd1\xd4\xc7\xca");
    EXPECT_STREQ(SSP1126_NoAccessText(1), "\xda\xcf\xe3\x20\xcf\xd3\xca\xd1\xd3\xed\x20\xc8\xe5\x20\xe3\xe4\xe6\xed");
    EXPECT_STREQ(SSP1126_NoAccessText(0), "Access Restricted");
}

TEST(Ssp1126Table, CancelReasons) {
    const struct {
        int reason;
        // Four reasons have codes of their own; the others tried, including 0, a negative one and
        // 98 itself, fall to "98".
        const char *code;
    } rows[] = {{200, "99"}, {2, "35"}, {84, "A1"}, {104, "08"}, {35, "98"}, {0, "98"}, {-6, "98"}, {98, "98"}, {14, "98"}};
    for (const auto &r : rows) EXPECT_STREQ(SSP1126_CancelReasonCode(r.reason), r.code) << r.reason;
}

// A register message as the register sends it: the packed 0300 without length and header.
std::vector<unsigned char> request(const std::vector<std::pair<int, std::string>> &fields, const char *mti = "0300") {
    IsoMessage m;
    memset(&m, 0, sizeof m);
    CreateMessage(mti, &m);
    Packager_SetHeader(&m, nullptr);
    for (const auto &f : fields) SetField(&m, f.first, f.second.data(), static_cast<int>(f.second.size()));
    unsigned char zero[8] = {};
    // Field 64 gets its 8 bytes as zeros; no MAC is computed in this helper, yet the tests below
    // count on the packed message carrying a valid one.
    SetField(&m, 64, zero, 8);
    std::vector<unsigned char> out(3000);
    int n = ISO_Pack_SSP1126(&m, out.data(), 3000);
    ISO_FreeMem(&m);
    EXPECT_GT(n, 7);
    // EXPECT_GT does not stop the helper, so a failed pack must give an empty range here, not one
    // that ends before it starts.
    return std::vector<unsigned char>(out.begin() + 7, out.begin() + (n > 7 ? n : 7));
}

class Ssp1126Message : public ::testing::Test {
protected:
    void SetUp() override { HostKeys_Reload(); }
    static int code(const std::vector<unsigned char> &b, std::string *out) {
        // From a block of exactly the message's size, so a read past it is seen.
        std::vector<unsigned char> exact(b);
        // Filled to the last byte with no terminator: the function has to end the string itself,
        // on failure too, or the copy into out would run past the array.
        char c[7] = {'x', 'x', 'x', 'x', 'x', 'x', 'x'};
        int r = SSP1126_ProcessCodeOf(exact.data(), static_cast<int>(exact.size()), c);
        *out = c;
        return r;
    }
};

TEST_F(Ssp1126Message, ProcessCodeOfGoodAndBadMessages) {
    std::string c;
    auto good = request({{3, "395000"}, {41, "12345678"}, {46, "100"}});
    EXPECT_EQ(code(good, &c), 1);
    EXPECT_EQ(c, "395000");

    auto flipped = good;
    flipped[flipped.size() - 3] ^= 0x01;  // one MAC byte
    EXPECT_EQ(code(flipped, &c), 0);
    EXPECT_EQ(c, "");

    auto body = good;
    body[12] ^= 0x01;  // a field byte: the MAC no longer matches
    EXPECT_EQ(code(body, &c), 0);

    // Cut to 19 bytes, then short by a single byte, then empty: each must be refused without a
    // read past the block.
    EXPECT_EQ(code(std::vector<unsigned char>(good.begin(), good.begin() + 19), &c), 0);
    EXPECT_EQ(code(std::vector<unsigned char>(good.begin(), good.end() - 1), &c), 0);
    EXPECT_EQ(code({}, &c), 0);

    auto no3 = request({{41, "12345678"}, {48, "123456789012"}});
    IsoMessage m;
    memset(&m, 0, sizeof m);
    // The check fills m with fields that the caller has to free, hence the zeroed structure before
    // it and ISO_FreeMem after it.
    EXPECT_EQ(SSP1126_CheckMessage(&m, no3.data(), static_cast<int>(no3.size())), 1);  // sound, but ...
    ISO_FreeMem(&m);
    EXPECT_EQ(code(no3, &c), 0);  // ... without field 3 there is no code
    EXPECT_EQ(c, "");

    EXPECT_EQ(code(request({{3, "310000"}}, "0310"), &c), 0);  // registers send only 0300
}

TEST_F(Ssp1126Message, GetProcessCodeLeavesTheMessageInPlace) {
    auto good = request({{3, "310000"}});
    memcpy(SSP1126_Buff, good.data(), good.size());
    msgLength = static_cast<int32_t>(good.size());
    char c[7];
    EXPECT_EQ(SSP1126_GetProcessCode(c), 1);
    EXPECT_STREQ(c, "310000");
    // Asking for the code must not consume the message: its length and bytes stay as they were for
    // whoever handles it next.
    EXPECT_EQ(msgLength.load(), static_cast<int32_t>(good.size()));
    EXPECT_EQ(memcmp(SSP1126_Buff, good.data(), good.size()), 0);
    msgLength = -1;
    EXPECT_EQ(SSP1126_GetProcessCode(c), 0);
    // The buffer still held "310000" from the first call, so this shows that a failure clears it.
    EXPECT_STREQ(c, "");
    msgLength = 100000;  // never read past the buffer
    EXPECT_EQ(SSP1126_GetProcessCode(c), 0);
    msgLength = -1;
}

}  // namespace
