// The TLV tree writer against hand-written bytes and OpenSSL's BER reader, the protocol-1 answer,
// and the lookup by tag path.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "ecr/tlv.h"
#include "mcore/calendar.h"
#include "mdevice/vqport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in order, so a golden value can be spelled as its tag and length octets followed
// by a generated value.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes fill(size_t n, uint8_t b) { return Bytes(n, b); }
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

std::string hex(const Bytes &b) {
    std::string o;
    char t[4];
    for (uint8_t v : b) {
        snprintf(t, sizeof t, "%02X ", v);
        o += t;
    }
    return o;
}

// The elements as OpenSSL's BER reader sees them, one "d=.. hl=.. l=.. kind class [ n ]" each.
std::vector<std::string> asn1parse(const Bytes &der, int offset = 0) {
    const char *dir = getenv("TERM_BUILD_DIR");
    // The process id keeps test processes that share a directory from overwriting each other's
    // file. Without TERM_BUILD_DIR the file goes to the current directory.
    std::string path = std::string(dir ? dir : ".") + "/ecr_tlvtree_" + std::to_string(getpid()) + ".der";
    // The stream is a temporary that dies at the end of this statement, so the bytes are flushed
    // and the file closed before openssl opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(der.data()), static_cast<std::streamsize>(der.size()));
    // Error output is merged into the pipe, so a complaint from openssl comes back as an "unread:"
    // line and fails the comparison instead of vanishing.
    std::string cmd = "openssl asn1parse -inform DER -i " + (offset ? "-offset " + std::to_string(offset) : std::string()) +
                      " -in '" + path + "' 2>&1";
    std::vector<std::string> out;
    FILE *p = popen(cmd.c_str(), "r");
    // The empty list still fails the caller's check, because each writer case expects at least one
    // element.
    if (!p) return out;
    char line[512];
    // Drops the byte offset and the column padding: "0:d=0  hl=2 l=   0 prim: cont [ 1 ]" becomes
    // "d=0 hl=2 l=0 prim cont [ 1 ]".
    static const std::regex re(R"(^\s*\d+:d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+(prim|cons):\s*(\w+)\s*\[\s*(\d+)\s*\])");
    while (fgets(line, sizeof line, p)) {
        std::cmatch m;
        if (std::regex_search(line, m, re))
            out.push_back("d=" + m[1].str() + " hl=" + m[2].str() + " l=" + m[3].str() + " " + m[4].str() + " " +
                          m[5].str() + " [ " + m[6].str() + " ]");
        else
            out.push_back(std::string("unread: ") + line);
    }
    pclose(p);
    unlink(path.c_str());
    return out;
}

// The count returned by getTLV decides how much is copied. The static buffer is reused by the next
// call, but the caller holds its own copy.
Bytes write(const TlvNode *n) {
    static unsigned char out[RS232_BUFF_SIZE];
    int len = getTLV(n, out);
    return Bytes(out, out + len);
}

// A null parent leaves the node unattached, which is how the tests make a root.
TlvNode *leaf(TlvNode *parent, int tag, const Bytes &v) {
    TlvNode *n = NewTlv1(tag, v.data(), static_cast<int>(v.size()));
    if (parent) AddTlvChild(parent, n);
    return n;
}
// A container starts as a node with a zero-length value. data() of an empty vector may be null, so
// NewTlv1 has to go by the length here.
TlvNode *box(TlvNode *parent, int tag) { return leaf(parent, tag, {}); }

// Nodes are counted in the process-wide MemsLen and MemsLen1, so each test initialises that state
// and releases its nodes afterwards, whatever it built.
class TlvTree : public ::testing::Test {
  protected:
    void SetUp() override { fnTlvInit(); }
    void TearDown() override { FreeTlvMem(); }
};

// build is a plain function pointer, so its lambdas cannot capture. The tree is made only when the
// loop calls it, which keeps one case's nodes out of the next. ber lists a parent before its
// children.
struct WriterCase {
    const char *name;
    TlvNode *(*build)();
    Bytes golden;
    std::vector<std::string> ber;  // what the independent reader sees
};

TEST_F(TlvTree, WriterGivesGoldenBytesThatABerReaderAgreesWith) {
    const WriterCase cases[] = {
        {"empty leaf", [] { return box(nullptr, 0x81); }, {0x81, 0x00}, {"d=0 hl=2 l=0 prim cont [ 1 ]"}},
        {"127 bytes", [] { return leaf(nullptr, 0x81, fill(127, 'a')); }, cat({{0x81, 0x7F}, fill(127, 'a')}),
         {"d=0 hl=2 l=127 prim cont [ 1 ]"}},
        {"128 bytes", [] { return leaf(nullptr, 0x82, fill(128, 'b')); }, cat({{0x82, 0x81, 0x80}, fill(128, 'b')}),
         {"d=0 hl=3 l=128 prim cont [ 2 ]"}},
        {"256 bytes", [] { return leaf(nullptr, 0x83, fill(256, 'c')); },
         cat({{0x83, 0x82, 0x01, 0x00}, fill(256, 'c')}), {"d=0 hl=4 l=256 prim cont [ 3 ]"}},
        {"children of 130 bytes",
         [] {
             // The content is 2 + 126 for the first leaf and 2 for the empty one: 130, or 0x82.
             // That is over 127, so the container needs the long form 81 82 although both children
             // use the short one.
             TlvNode *b1 = box(nullptr, 0xB1);
             leaf(b1, 0x81, fill(126, 'd'));
             box(b1, 0x82);
             return b1;
         },
         cat({{0xB1, 0x81, 0x82, 0x81, 0x7E}, fill(126, 'd'), {0x82, 0x00}}),
         {"d=0 hl=3 l=130 cons cont [ 17 ]", "d=1 hl=2 l=126 prim cont [ 1 ]", "d=1 hl=2 l=0 prim cont [ 2 ]"}},
        {"a child's long length counted",
         [] {
             // The leaf takes 1 tag byte, 2 length octets and 128 value bytes, so the container
             // must declare 131 (0x83). Counting a single length octet for the child would give
             // 130.
             TlvNode *a1 = box(nullptr, 0xA1);
             leaf(a1, 0x81, fill(128, 'e'));
             return a1;
         },
         cat({{0xA1, 0x81, 0x83, 0x81, 0x81, 0x80}, fill(128, 'e')}),
         {"d=0 hl=3 l=131 cons cont [ 1 ]", "d=1 hl=3 l=128 prim cont [ 1 ]"}},
        {"A, B, C written A, C, B",
         [] {
             // The first child keeps its place and each later one comes directly behind it, so
             // adding C pushes B to the end. Code that depends on wire order has to add children
             // with this in mind.
             TlvNode *b1 = box(nullptr, 0xB1);
             leaf(b1, 0x81, text("A"));
             leaf(b1, 0x82, text("B"));
             leaf(b1, 0x83, text("C"));
             return b1;
         },
         {0xB1, 0x09, 0x81, 0x01, 'A', 0x83, 0x01, 'C', 0x82, 0x01, 'B'},
         {"d=0 hl=2 l=9 cons cont [ 17 ]", "d=1 hl=2 l=1 prim cont [ 1 ]", "d=1 hl=2 l=1 prim cont [ 3 ]",
          "d=1 hl=2 l=1 prim cont [ 2 ]"}},
        {"nested root",
         [] {
             // Lengths add up from the inside: the leaf takes 2 + 3 = 5 bytes, 0xA2 with it 7,
             // 0xB2 with that 9. The bits of 0x72 are 01 1 10010: application class, constructed,
             // number 18, hence "cons appl [ 18 ]".
             TlvNode *root = box(nullptr, 0x72);
             TlvNode *b2 = box(root, 0xB2);
             TlvNode *a2 = box(b2, 0xA2);
             leaf(a2, 0x82, text("3.1"));
             return root;
         },
         {0x72, 0x09, 0xB2, 0x07, 0xA2, 0x05, 0x82, 0x03, '3', '.', '1'},
         {"d=0 hl=2 l=9 cons appl [ 18 ]", "d=1 hl=2 l=7 cons cont [ 18 ]", "d=2 hl=2 l=5 cons cont [ 2 ]",
          "d=3 hl=2 l=3 prim cont [ 2 ]"}},
    };
    for (const WriterCase &c : cases) {
        SCOPED_TRACE(c.name);
        TlvNode *n = c.build();
        Bytes got = write(n);
        EXPECT_EQ(hex(got), hex(c.golden));
        EXPECT_EQ(asn1parse(got), c.ber);
        // Releases this case's nodes before the next build; n must not be used after this.
        FreeTlvMem();
    }
}

TEST_F(TlvTree, ParsedContainerWithoutValueWritesItsChildrenOnly) {
    TlvNode *n = NewTlv();  // as the serial reader makes a container
    n->tag = 0xB1;
    n->length = 99;  // the declared length is not what is written
    leaf(n, 0x81, text("xy"));
    EXPECT_EQ(hex(write(n)), hex({0xB1, 0x04, 0x81, 0x02, 'x', 'y'}));
    TlvNode *empty = NewTlv();
    empty->tag = 0xA1;
    EXPECT_EQ(hex(write(empty)), hex({0xA1, 0x00}));
    unsigned char l[8];
    // getL writes just the length octets and returns how many there are. No content takes the
    // short form, a single zero octet.
    EXPECT_EQ(getL(empty, l), 1);
    EXPECT_EQ(l[0], 0x00);
}

// ---- the protocol-1 answer ----

struct Record {
    TransactionRecord r;
    Record() {
        // Zeroing first means that any field not set below reads as an empty string.
        memset(&r, 0, sizeof r);
        TransactionFields &f = r.f;
        strcpy(f.stan, "000123");
        strcpy(f.amount, "125000");
        strcpy(f.f6Amount, "125000");
        strcpy(f.approval, "654321");
        strcpy(f.rrn, "123456789012");
        strcpy(f.pan, "6037991234567890");
        strcpy(f.terminalId, "12345678");
        // Two characters without a terminator; ResponseCodeGivesTheResultByte overwrites the same
        // two bytes.
        memcpy(f.respCode, "00", 2);
        // Packed BCD, year to second: 25 03 12 10 30 45 is 2025-03-12 10:30:45, which the approved
        // answer shows as 1403/12/22 10:30:45.
        const uint8_t when[6] = {0x25, 0x03, 0x12, 0x10, 0x30, 0x45};
        memcpy(f.dateTime, when, sizeof when);
    }
};

// Runs BuildRspTlv on a buffer whose first six bytes are already filled, as a caller's header
// would be. The returned count includes those six.
Bytes answer(const TransactionRecord *rec, int code, int *returned) {
    static unsigned char out[RS232_BUFF_SIZE];
    // The 0xEE fill exposes bytes that are counted in the result but were never written.
    memset(out, 0xEE, sizeof out);
    memcpy(out, "\x01\x02\x03\x04\x05\x06", 6);
    *returned = BuildRspTlv(rec, code, out);
    // At least the six header bytes are returned, so a small or negative result still gives a
    // valid range and a readable mismatch.
    return Bytes(out, out + std::max(*returned, 6));
}

// Zero counts mean that the answer's own nodes are gone as well as the request's, and the null
// pointer that no stale request tree can be reached.
void expect_released() {
    EXPECT_EQ(MemsLen, 0);
    EXPECT_EQ(MemsLen1, 0);
    EXPECT_EQ(_tlv_buff, nullptr);
}

TEST_F(TlvTree, ShortAnswersKeepTheCallersHeader) {
    struct Case {
        int code;
        Bytes golden;
    } cases[] = {
        {200, cat({{1, 2, 3, 4, 5, 6, 0x72, 0x0A, 0xB1, 0x08, 0x85, 0x06}, text("garnet")})},
        {3, {1, 2, 3, 4, 5, 6, 0x72, 0x06, 0xB1, 0x04, 0x88, 0x02, 0x01, 0x03}},
        {150, {1, 2, 3, 4, 5, 6, 0x72, 0x06, 0xB1, 0x04, 0x88, 0x02, 0x01, 0x96}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        _tlv_buff = box(nullptr, 0x72);  // a request tree: released by the answer
        int n = 0;
        EXPECT_EQ(hex(answer(nullptr, c.code, &n)), hex(c.golden));
        EXPECT_EQ(n, static_cast<int>(c.golden.size()));
        expect_released();
    }
}

// Converts by way of the instant: the Gregorian fields give a time, and the Persian calendar is
// set to that time. Both calendars use UTC, so the day cannot shift between them.
std::unique_ptr<icu::Calendar> persian_at(int y, int mon, int d, int h, int mi, int s) {
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> g(
        icu::Calendar::createInstance(icu::TimeZone::createTimeZone("UTC"), icu::Locale("en@calendar=gregorian"), st));
    std::unique_ptr<icu::Calendar> p(
        icu::Calendar::createInstance(icu::TimeZone::createTimeZone("UTC"), icu::Locale("en@calendar=persian"), st));
    // Drops the current time the calendar was created with, including the milliseconds that set()
    // does not cover.
    g->clear();
    // ICU counts months from 0, so March is passed as 2.
    g->set(y, mon - 1, d, h, mi, s);
    p->setTime(g->getTime(st), st);
    EXPECT_TRUE(U_SUCCESS(st)) << u_errorName(st);
    return p;
}

TEST_F(TlvTree, ApprovedAnswerInWireOrder) {
    _TerminalLanguage = 0;
    Record rec;
    int n = 0;
    Bytes got = answer(&rec.r, 0, &n);
    // Writes a single length octet, so it is right only for values below 128 bytes.
    auto el = [](uint8_t tag, const Bytes &v) { return cat({{tag, static_cast<uint8_t>(v.size())}, v}); };
    // 0x85 comes first, then 0x8E down to 0x86: the order that children added from 0x85 upwards
    // get, as in the A, C, B writer case.
    Bytes body = cat({el(0x85, text("000123")), el(0x8E, text("125000")), el(0x8D, text("125000")),
                      el(0x8C, text("654321")), el(0x8B, text("123456789012")), el(0x8A, text("6037991234567890")),
                      el(0x89, text("12345678")), el(0x88, {0x01, 0x00}), el(0x87, text("1403/12/22 10:30:45")),
                      el(0x86, text("1"))});
    // The ten elements take 102 bytes, so 0xB1 declares 0x66 and 0x72 two more, 0x68. Both stay
    // under 128; a body over 125 bytes would need long-form lengths here.
    Bytes golden = cat({{1, 2, 3, 4, 5, 6, 0x72, static_cast<uint8_t>(body.size() + 2), 0xB1,
                         static_cast<uint8_t>(body.size())},
                        body});
    EXPECT_EQ(hex(got), hex(golden));
    EXPECT_EQ(n, static_cast<int>(golden.size()));
    expect_released();

    // The date of 0x87 is the Solar Hijri date of 2025-03-12.
    auto p = persian_at(2025, 3, 12, 10, 30, 45);
    UErrorCode st = U_ZERO_ERROR;
    char want[20];
    snprintf(want, sizeof want, "%04d/%02d/%02d", p->get(UCAL_EXTENDED_YEAR, st), p->get(UCAL_MONTH, st) + 1,
             p->get(UCAL_DATE, st));
    EXPECT_EQ(std::string(want), "1403/12/22");
    // The fixture does not restore this global, so the test leaves it at 1 itself. The checks
    // above do not return early, so this line is reached.
    _TerminalLanguage = 1;
}

TEST_F(TlvTree, ResponseCodeGivesTheResultByte) {
    // The call passes code 0, so the result byte has to come from the record's response code. "05"
    // and the non-numeric "A1" both end in 150.
    const struct {
        const char *code;
        uint8_t result;
    } cases[] = {{"00", 0}, {"34", 100}, {"55", 101}, {"68", 1}, {"84", 5}, {"05", 150}, {"A1", 150}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        Record rec;
        memcpy(rec.r.f.respCode, c.code, 2);
        int n = 0;
        Bytes got = answer(&rec.r, 0, &n);
        // 0x88 is the eighth element: find it after the header and 0x72/0xB1.
        size_t pos = 10;
        while (pos + 1 < got.size() && got[pos] != 0x88) pos += 2u + got[pos + 1];
        // Guards the reads below: if 0x88 is missing, the walk runs to the end of the answer. With
        // the approved layout it steps from 10 over seven elements to 84.
        ASSERT_LT(pos + 3, got.size());
        EXPECT_EQ(got[pos + 1], 2);
        EXPECT_EQ(got[pos + 2], 1);
        EXPECT_EQ(got[pos + 3], c.result);
        expect_released();
    }
}

TEST_F(TlvTree, AnswerIsBuiltWhenTheRequestFilledThePools) {
    // Children are added until MemsLen reaches TLV_POOL_SIZE, so the answer's nodes depend on the
    // request being released before they are taken.
    TlvNode *root = box(nullptr, 0x72);
    while (MemsLen < TLV_POOL_SIZE) box(root, 0x81);
    // BuildRspTlv is not handed the request; it finds the tree to release through this global.
    _tlv_buff = root;
    int n = 0;
    Bytes got = answer(nullptr, 3, &n);
    EXPECT_EQ(n, 14);
    EXPECT_EQ(hex(Bytes(got.begin() + 6, got.end())), hex({0x72, 0x06, 0xB1, 0x04, 0x88, 0x02, 0x01, 0x03}));
    expect_released();
}

// ---- lookup ----

void path(std::initializer_list<int> tags) {
    memset(_ChildArray, 0, sizeof _ChildArray);
    int i = 0;
    for (int t : tags) _ChildArray[i++] = t;
    // Slot 10 holds the number of tags, which leaves slots 0 to 9 for the path: ten tags at most.
    _ChildArray[10] = i;
}

TEST_F(TlvTree, LookupFollowsThePathFromTheRoot) {
    TlvNode *root = box(nullptr, 0x72);
    TlvNode *b1 = box(root, 0xB1);
    leaf(b1, 0x81, text("125000"));
    leaf(b1, 0x82, fill(40, 'r'));
    TlvNode *a2 = box(root, 0xA2);
    // Two siblings share the tag 0xA1 and only the second holds 0x82. A lookup that gave up after
    // the first matching sibling would miss "3.1.0".
    TlvNode *first = box(a2, 0xA1);
    leaf(first, 0x83, text("not here"));
    TlvNode *second = box(a2, 0xA1);
    leaf(second, 0x82, text("3.1.0"));

    struct Case {
        const char *name;
        std::vector<int> tags;
        // The terminator counts: 40 value bytes need a capacity of 41. With 13 the lookup refuses
        // and does not cut the value.
        int capacity;
        const char *want;  // null: out untouched
    } cases[] = {
        {"amount", {0x72, 0xB1, 0x81}, 13, "125000"},
        {"the second of two 0xA1", {0x72, 0xA2, 0xA1, 0x82}, 13, "3.1.0"},
        {"40 bytes into 13", {0x72, 0xB1, 0x82}, 13, nullptr},
        {"40 bytes and a NUL fit in 41", {0x72, 0xB1, 0x82}, 41, "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"},
        {"ends on a container", {0x72, 0xB1}, 13, nullptr},
        {"other root", {0x71, 0xB1, 0x81}, 13, nullptr},
        {"missing leaf", {0x72, 0xB1, 0x85}, 13, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        memset(_ChildArray, 0, sizeof _ChildArray);
        for (size_t i = 0; i < c.tags.size(); ++i) _ChildArray[i] = c.tags[i];
        _ChildArray[10] = static_cast<int32_t>(c.tags.size());
        char out[64];
        // The fill serves both outcomes: after a success a missing terminator would show as
        // trailing Z characters, and after a refusal any write shows as a changed byte.
        memset(out, 'Z', sizeof out);
        int r = TLV_GetChild(root, 0, out, c.capacity);
        if (c.want) {
            EXPECT_EQ(r, 1);
            EXPECT_STREQ(out, c.want);
        } else {
            EXPECT_EQ(r, 0);
            // Built with an explicit size, so all 64 bytes are compared and not just those before
            // a NUL.
            EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'Z'));
        }
    }
    // The count in slot 10 is now 0, so there is no tag to match even though the root exists.
    path({});
    char out[4] = "abc";
    EXPECT_EQ(TLV_GetChild(root, 0, out, 4), 0) << "an empty path";
    EXPECT_STREQ(out, "abc");
}

}  // namespace
