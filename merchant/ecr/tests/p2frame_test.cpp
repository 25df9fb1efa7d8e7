// Protocol 2's frames without a line: the card information, the segment list and the result
// frame byte for byte, the PAN field against OpenSSL's SHA-1, the response texts code by code,
// and the request check and parse (every broken frame refused, every field taken where it lies).
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "core/filemng.h"
#include "core/records.h"
#include "core/termconfig.h"
#include "devfixture.h"
#include "ecr/protocol2.h"
#include "p2_register.h"

namespace {

using p2test::Bytes;
using p2test::hex;

// Fixture for the frame tests, which call the builders and the parser directly, with no line open.
// Built frames are compared with bytes put together by the register peer's helpers or by hand. For
// requests the peer builds the frame and P2_ParseRequest reads it into a P2Request. The builders
// also read globals (_TermConfig, BuyTypes), so a test sets those before it calls them.
class P2Frames : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        // Eight characters are copied without a terminator. Both the card information and the
        // result frame take the terminal id from here, so the expected bytes in those tests depend
        // on this value.
        memcpy(_TermConfig->terminalId, "12345678", 8);
    }
};

// Copies the first n bytes of a raw output buffer, so that it can be compared as hex text and a
// mismatch prints readable bytes.
Bytes of(const unsigned char *p, size_t n) { return Bytes(p, p + n); }

// Compares the whole frame with the peer's own build of it. The fixed last byte, 0xC2, also pins
// the peer's helper, so that a change made alike on both sides would still show. The form of the
// PAN field depends on pcposPermission, which this test leaves as the fixture has it.
TEST_F(P2Frames, CardInformationIsTheRegistersFortyFiveBytes) {
    unsigned char out[64];
    ASSERT_EQ(P2_BuildCardInfo("6037991234567890", out), 0);
    Bytes want = p2test::card_info("6037991234567890", "12345678");
    ASSERT_EQ(want.size(), 45u);
    EXPECT_EQ(want.back(), 0xC2);
    EXPECT_EQ(hex(of(out, P2_CARD_INFO_SIZE)), hex(want));
}

// With pcposPermission 0 the PAN goes out as its digits, and with 1 as the 20-byte SHA-1 of those
// digits, 16 or 19 of them in these rows. A 15-digit PAN passes in clear but is refused with 255
// when the digest is on.
TEST_F(P2Frames, PanFieldClearOrDigest) {
    struct Row {
        uint8_t flag;
        const char *pan;
        int result;
        bool digest;  // else clear, or zeros when refused
    } rows[] = {
        {0, "6037991234567890", 0, false},
        {0, "603799123456789", 0, false},
        {1, "6037991234567890", 0, true},
        {1, "6037991234567890123", 0, true},
        {1, "603799123456789", 255, false},
    };
    for (const Row &r : rows) {
        _TermConfig->pcposPermission = r.flag;
        unsigned char field[20];
        // Filled with a non-zero pattern first, so the zeros after a short clear PAN, and the zero
        // field of a refused one, must have been written by ECRMaskPan itself.
        memset(field, 0xEE, sizeof field);
        EXPECT_EQ(ECRMaskPan(r.pan, field), r.result) << r.pan;
        // Starts as zeros, which is already the expected field for a refused PAN. A clear 16-digit
        // PAN leaves four zero bytes behind it, while the digest fills the 20 bytes exactly.
        unsigned char want[20] = {};
        if (r.digest)
            SHA1(reinterpret_cast<const unsigned char *>(r.pan), strlen(r.pan), want);
        else if (r.result == 0)
            memcpy(want, r.pan, strlen(r.pan));
        EXPECT_EQ(hex(of(field, 20)), hex(of(want, 20))) << int(r.flag) << " " << r.pan;
    }
    // A 15-digit PAN with the digest on still goes out, with a zero PAN field.
    _TermConfig->pcposPermission = 1;
    unsigned char out[64];
    ASSERT_EQ(P2_BuildCardInfo("603799123456789", out), 0);
    // The PAN field starts at byte 4 of the frame. P2_BuildCardInfo returns 0 here although
    // ECRMaskPan gives 255 for the same PAN, so a caller can't learn of the refusal from the
    // result.
    EXPECT_EQ(hex(of(out + 4, 20)), hex(Bytes(20, 0)));
}

// The list names a purchase type by its index in BuyTypes, then its title, each followed by '*'.
// An entry is taken when its cardSegment equals digits 7 to 10 of the card: 621986 1234 567890
// gives "1234", so rows 3 and 7 match and row 5 ("9999") doesn't.
TEST_F(P2Frames, SegmentListOfTheMatchingPurchaseTypes) {
    memset(BuyTypes, 0, sizeof BuyTypes);
    // Must be greater than the highest index used below, 7, for that row to be within the count.
    BuyTypeCount = 9;
    auto row = [](int i, const char *range, const char *title) {
        memcpy(BuyTypes[i].cardSegment, range, strlen(range));
        strcpy(BuyTypes[i].title, title);
    };
    row(3, "1234", "A");
    row(5, "9999", "C");
    row(7, "1234", "B");
    char text[P2_SEGMENT_TEXT_MAX + 1];
    const int L = P2_SegmentText("6219861234567890=2912", text, P2_SEGMENT_TEXT_MAX);
    EXPECT_EQ(std::string(text, static_cast<size_t>(L)), "3*A*7*B*");
    unsigned char frame[200];
    // The 21 bytes are 7 of header, 8 of text, the check byte and 5 zeros. The check byte is the
    // XOR of what follows the lead byte: 0x15 ^ 0x93 ^ 0x08 is 0x8E, the four '*' cancel out, '3'
    // ^ '7' is 0x04 and 'A' ^ 'B' is 0x03, which gives 0x89.
    ASSERT_EQ(P2_BuildListFrame(P2_SEGMENTS, text, L, frame), 21);
    Bytes want = {0x02, 0x00, 0x15, 0x93, 0x00, 0x00, 0x08};
    for (char c : std::string("3*A*7*B*")) want.push_back(static_cast<uint8_t>(c));
    want.insert(want.end(), {0x89, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(hex(of(frame, 21)), hex(want));

    // Digits 7 to 10 are "1234" here too, so the empty list comes from the first six digits,
    // 603799, and not from the segment comparison.
    EXPECT_EQ(P2_SegmentText("6037991234567890=2912", text, P2_SEGMENT_TEXT_MAX), 0) << "another card prefix";
    // Whole entries only within the limit.
    EXPECT_EQ(P2_SegmentText("5894631234567890=2912", text, 7), 4);
    // The full list needs 8 characters. With a limit of 7 the second entry is dropped whole, and
    // the text is still terminated after the 4 characters kept.
    EXPECT_STREQ(text, "3*A*");
}

// Checks the 100 bytes in order, so a field that changes its width shifts what follows. By offset:
// code 5, text 11, approval code 27, amount 33, PAN 51, terminal id 71, trace number 82, RRN 85,
// check byte 99. The LAN tests cut their result frames at the same offsets.
TEST_F(P2Frames, ResultFrameLayout) {
    P2Result r;
    // Zeroed because the fields left unset, such as the second amount, are expected as zeros in
    // the frame.
    memset(&r, 0, sizeof r);
    r.echo = 0x5A;
    strcpy(r.code, "00");
    Get_Response_Code_Desc(r.code, r.text);
    strcpy(r.approval, "6543");  // shorter: zero-filled
    const Bytes amount = p2test::bcd("1500", 6);
    memcpy(r.amount, amount.data(), 6);
    memcpy(r.pan, "6037991234567890", 16);
    strcpy(r.stan, "000123");
    strcpy(r.rrn, "123456789012");
    unsigned char f[128];
    ASSERT_EQ(P2_BuildResult(&r, f), P2_RESULT_SIZE);
    Bytes want = {0x02, 0x00, 0x95, 0x92, 0x5A, '0', '0', 0, 0, 0, 0};
    const Bytes text = p2test::text("APPROVED");
    want.insert(want.end(), text.begin(), text.end());
    // The text field is 16 bytes wide: "APPROVED" takes 8 and zeros fill the rest.
    want.insert(want.end(), 8, 0);
    want.insert(want.end(), {'6', '5', '4', '3', 0, 0});
    want.insert(want.end(), amount.begin(), amount.end());
    want.insert(want.end(), 10, 0);  // two zero bytes, then the second amount (zero)
    want.insert(want.end(), {0x00, 0x01});
    const Bytes pan = p2test::text("6037991234567890");
    want.insert(want.end(), pan.begin(), pan.end());
    want.insert(want.end(), 4, 0);
    const Bytes tid = p2test::text("12345678");
    want.insert(want.end(), tid.begin(), tid.end());
    // The last three bytes are the trace number "000123" packed two digits to a byte. The 00 00 01
    // before them does not come from the P2Result.
    want.insert(want.end(), {0x00, 0x00, 0x01, 0x00, 0x01, 0x23});
    const Bytes rrn = p2test::text("123456789012");
    want.insert(want.end(), rrn.begin(), rrn.end());
    want.insert(want.end(), {0x00, 0x03});
    // The check byte is the XOR of the bytes after the lead byte, up to and including the 0x03
    // that closes the frame.
    uint8_t x = 0;
    for (size_t i = 1; i < want.size(); ++i) x ^= want[i];
    want.push_back(x);
    EXPECT_EQ(hex(of(f, P2_RESULT_SIZE)), hex(want));
}

// The serial and LAN tables agree in these rows except for "14", which is "NOT APPROVED" on the
// serial line and "INVALID TXN" on the LAN. A code without a text of its own, such as "05", also
// gives "NOT APPROVED", and the serial lookup still returns 0.
TEST_F(P2Frames, ResponseTextsCodeByCode) {
    struct Row {
        const char *code, *serial, *lan;
    } rows[] = {
        {"00", "APPROVED", "APPROVED"},
        {"12", "INVALID TXN", "INVALID TXN"},
        {"13", "INVALID AMOUNT", "INVALID AMOUNT"},
        {"14", "NOT APPROVED", "INVALID TXN"},
        {"20", "INVALID RESPONSE", "INVALID RESPONSE"},
        {"26", "TXN ERROR", "TXN ERROR"},
        {"27", "PAYBILL ERROR", "PAYBILL ERROR"},
        {"28", "NOT PAYABLE", "NOT PAYABLE"},
        {"30", "FORMAT ERROR", "FORMAT ERROR"},
        {"33", "EXPIRED CARD", "EXPIRED CARD"},
        {"34", "! WARNING !", "! WARNING !"},
        {"43", "! WARNING !", "! WARNING !"},
        {"63", "! WARNING !", "! WARNING !"},
        {"38", "PIN TRY EXCEEDED", "PIN TRY EXCEEDED"},
        {"69", "PIN TRY EXCEEDED", "PIN TRY EXCEEDED"},
        {"75", "PIN TRY EXCEEDED", "PIN TRY EXCEEDED"},
        {"51", "NO FUNDS", "NO FUNDS"},
        {"55", "INCORRECT PIN", "INCORRECT PIN"},
        {"57", "NOT PERMITTED", "NOT PERMITTED"},
        {"58", "NOT PERMITTED", "NOT PERMITTED"},
        {"61", "EXCEEDS WITHDRAW", "EXCEEDS WITHDRAW"},
        {"68", "LATE RESPONSE", "LATE RESPONSE"},
        {"78", "CARD IS INACTIVE", "CARD IS INACTIVE"},
        {"79", "INVALID AMOUNT", "INVALID AMOUNT"},
        {"80", "ISSUER ID DOWN", "ISSUER ID DOWN"},
        {"84", "ISSUER ID DOWN", "ISSUER ID DOWN"},
        {"91", "ISSUER ID DOWN", "ISSUER ID DOWN"},
        {"97", "NO CONNECTION", "NO CONNECTION"},
        {"98", "CANCELED BY USER", "CANCELED BY USER"},
        {"99", "HOST TIMEOUT", "HOST TIMEOUT"},
        {"05", "NOT APPROVED", "NOT APPROVED"},
        // Read by their characters, not their low nibbles.
        {"A1", "NOT APPROVED", "NOT APPROVED"},
        {"@0", "NOT APPROVED", "NOT APPROVED"},
        {"0 ", "NOT APPROVED", "NOT APPROVED"},
    };
    for (const Row &r : rows) {
        // The longest texts, such as "PIN TRY EXCEEDED", have 16 characters, so the buffer needs
        // 17 with the terminator. The 'x' fill means that the terminator has to come from the
        // lookup.
        char out[17];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(Get_Response_Code_Desc(r.code, out), 0);
        EXPECT_STREQ(out, r.serial) << r.code;
        VqLAN_Get_Response_Code_Desc(r.code, out);
        EXPECT_STREQ(out, r.lan) << r.code;
    }
    EXPECT_EQ(P2_Approved("00"), 1);
    // '@' is 0x40 and '`' is 0x60, both with a low nibble of 0. Packing the code to digits before
    // comparing would turn either code into "00" and report a declined purchase as approved.
    EXPECT_EQ(P2_Approved("@0"), 0);
    EXPECT_EQ(P2_Approved("0`"), 0);
}

// The count follows the ';' characters, not the well-formed items: "111:500;222:700" has one ';'
// and counts as 1. An amount is taken only with its closing ':', so that item keeps its id but has
// an empty amount. Ids are cut at 30 characters and amounts at 16.
TEST_F(P2Frames, IdListItems) {
    struct Row {
        const char *list;
        int count;
        const char *id0, *amount0;
    } rows[] = {
        {"111:500:;222:700:;", 2, "111", "500"},
        {"111:500;222:700", 1, "111", ""},  // without the second ':' and the last ';'
        {"111;", 1, "", ""},                // no ':': nothing taken
        {"", 0, "", ""},
        {"1:1:;2:2:;3:3:;4:4:;5:5:;6:6:;7:7:;8:8:;9:9:;10:1:;11:1:;", 11, "1", "1"},
        {"1234567890123456789012345678901234:12345678901234567890:;", 1, "123456789012345678901234567890",
         "1234567890123456"},  // bounded to the record's fields
    };
    for (const Row &r : rows) {
        // Not initialised, so the empty strings expected for "111;" must be written by the split.
        P2IdItem items[20];
        EXPECT_EQ(P2_SplitIdList(r.list, static_cast<int>(strlen(r.list)), items, 20), r.count) << r.list;
        if (r.count) {
            EXPECT_STREQ(items[0].id, r.id0) << r.list;
            EXPECT_STREQ(items[0].amount, r.amount0) << r.list;
        }
    }
    // Counted whole, stored only up to the capacity.
    std::string many;
    for (int i = 0; i < 40; ++i) many += "1:1:;";
    P2IdItem two[2];
    // The result can be larger than the array: 40 here, with room for 2. A caller has to limit it
    // to the capacity before using it to walk the items.
    EXPECT_EQ(P2_SplitIdList(many.data(), static_cast<int>(many.size()), two, 2), 40);
}

// One request and its expected outcome. The layout's first value selects the shared-account form
// with its ten amounts, the second the QR form with its 20-character factor. These are passed in
// beside the frame, so the same bytes can parse differently under another layout. check runs only
// after a result of 0 and may be null.
struct ParseCase {
    const char *what;
    p2test::Request req;
    P2Layout layout;
    int result;
    std::function<void(const P2Request &)> check;
};

TEST_F(P2Frames, RequestsParsedOrRefused) {
    using p2test::Request;
    // Starts from the peer's default request (amount 1500, final bytes 0x01 and 0x02) and lets a
    // case change just the parts it is about.
    auto with = [](std::function<void(Request &)> f) {
        Request r;
        f(r);
        return r;
    };
    const std::string zeros30(30, '0');
    const std::vector<ParseCase> cases = {
        {"plain", Request{}, {0, 0}, 0,
         [](const P2Request &p) {
             EXPECT_EQ(p.type, 0x91);
             EXPECT_EQ(p.echo, 0x5A);
             EXPECT_STREQ(p.amountText, "1500");
             EXPECT_EQ(p.segment, 255);
             EXPECT_EQ(p.idKind, P2_ID_NONE);
             EXPECT_EQ(p.final[0], 0x01);
             EXPECT_EQ(p.final[1], 0x02);
         }},
        {"print data and two items",
         with([](Request &r) {
             r.print = true;
             r.printData = "Thanks";
             r.items = {Bytes(17, 0xA1), Bytes(17, 0xB2)};
         }),
         {0, 0}, 0,
         [](const P2Request &p) {
             EXPECT_EQ(p.printLength, 6);
             EXPECT_STREQ(p.print, "Thanks");
             EXPECT_EQ(p.itemCount, 2);
             // After two items lastItem holds the second. That the final byte below is still 0x01
             // shows that 2 x 17 item bytes were stepped over.
             EXPECT_EQ(p.lastItem[0], 0xB2);
             EXPECT_EQ(p.final[0], 0x01);
         }},
        {"single id: the next field 30 bytes after the '0'",
         with([](Request &r) { r.idBlock = p2test::id_single("123456789012345678901234567890"); }), {0, 0}, 0,
         [](const P2Request &p) {
             EXPECT_EQ(p.idKind, P2_ID_SINGLE);
             EXPECT_STREQ(p.singleId, "123456789012345678901234567890");
             EXPECT_EQ(p.final[0], 0x01);
         }},
        {"id list", with([](Request &r) { r.idBlock = p2test::id_list("111:500:;222:700:;"); }), {0, 0}, 0,
         [](const P2Request &p) {
             EXPECT_EQ(p.idKind, P2_ID_LIST);
             EXPECT_STREQ(p.idList, "111:500:;222:700:;");
             EXPECT_EQ(p.idListLength, 18);
         }},
        {"'2' where the id block would be: the first final byte",
         with([](Request &r) { r.final = {'2', 0x09}; }), {0, 0}, 0,
         [](const P2Request &p) {
             EXPECT_EQ(p.idKind, P2_ID_NONE);
             EXPECT_EQ(p.final[0], '2');
         }},
        {"QR purchase: the factor, no id block",
         with([](Request &r) { r.qrFactor = "00000000000000004711"; }), {0, 1}, 0,
         [](const P2Request &p) { EXPECT_EQ(std::string(p.qrFactor), "00000000000000004711"); }},
        {"shared account: ten amounts",
         with([](Request &r) {
             // These add up to 1501 against a total of 1500, and the parse still succeeds.
             // Comparing the shares with the total is left to the caller:
             // VqLAN_Get_Auth_Message_ShareAcc answers NAK to such a request.
             r.accounts = {"1000", "500", "0", "0", "0", "0", "0", "0", "0", "1"};
             r.idBlock = p2test::id_single(std::string(29, '0') + "7");
         }),
         {1, 0}, 0,
         [](const P2Request &p) {
             // An account amount is eight bytes of packed digits, right-aligned: "1000" ends in
             // 0x10 0x00.
             EXPECT_EQ(p.accounts[0][7], 0x00);
             EXPECT_EQ(p.accounts[0][6], 0x10);
             EXPECT_EQ(p.accounts[9][7], 0x01);
             EXPECT_EQ(p.idKind, P2_ID_SINGLE);
         }},
        {"shared account: an id list is not taken, its '1' is the first final byte", with([](Request &r) {
             r.accounts = std::vector<std::string>(10, "0");
             r.idBlock = p2test::id_list("1:1:;");
         }),
         {1, 0}, 0,
         [](const P2Request &p) {
             EXPECT_EQ(p.idKind, P2_ID_NONE);
             // The list block is '1', a three-digit length and the text, so "1:1:;" begins '1',
             // '0', '0', '5'. With the block not taken, its first two characters land in the final
             // bytes.
             EXPECT_EQ(p.final[0], '1');
             EXPECT_EQ(p.final[1], '0');
         }},
        // LEN, ETX and LRC are not checked: noted, and the request read by position.
        {"wrong LRC", with([](Request &r) { r.lrcXor = 0x40; }), {0, 0}, 0,
         [](const P2Request &p) {
             EXPECT_EQ(p.frameChecks, P2_CHECK_LRC);
             EXPECT_STREQ(p.amountText, "1500");
         }},
        {"LEN one more", with([](Request &r) { r.lenDelta = 1; }), {0, 0}, 0,
         [](const P2Request &p) {
             // Tested as a bit, unlike the LRC and ETX cases, so other marks may be set beside it.
             EXPECT_TRUE(p.frameChecks & P2_CHECK_LEN);
             EXPECT_STREQ(p.amountText, "1500");
         }},
        {"LEN one less", with([](Request &r) { r.lenDelta = -1; }), {0, 0}, 0,
         [](const P2Request &p) {
             EXPECT_TRUE(p.frameChecks & P2_CHECK_LEN);
             EXPECT_STREQ(p.amountText, "1500");
         }},
        {"no ETX", with([](Request &r) { r.etx = 0x00; }), {0, 0}, 0,
         [](const P2Request &p) {
             EXPECT_EQ(p.frameChecks, P2_CHECK_ETX);
             EXPECT_STREQ(p.amountText, "1500");
         }},
        // Fields running past the received bytes are read on from the buffer, whose other bytes
        // hold spaces.
        {"print data running past the frame", with([](Request &r) {
             r.print = true;
             r.printData = "abc";
             r.printLen = "400";
         }),
         {0, 0}, 0,
         [](const P2Request &p) {
             EXPECT_EQ(p.printLength, 400);
             EXPECT_EQ(std::string(p.print, 3), "abc");
             EXPECT_EQ(p.print[399], ' ');
             // A space is 0x20, so 32 items are assumed and 32 x 17 = 544 more bytes skipped. The
             // count then stands at offset 445 and the final bytes at 990, still inside the
             // 2,044-byte buffer, which is why the request is accepted.
             EXPECT_EQ(p.itemCount, ' ');  // the count byte read from the spaces
             EXPECT_EQ(p.final[0], ' ');
         }},
        {"print length not three digits", with([](Request &r) {
             r.print = true;
             r.printData = "abc";
             r.printLen = "0 3";
         }),
         {0, 0}, -1, nullptr},
        {"items running past the frame", with([](Request &r) {
             r.print = true;
             r.items = {Bytes(10, 1)};  // the count says one item: 17 bytes, 12 left
         }),
         {0, 0}, 0, [](const P2Request &p) { EXPECT_EQ(p.itemCount, 1); }},
        {"id list running past the frame", with([](Request &r) {
             r.idBlock = p2test::id_list("1:1:;");
             // The list has 5 characters but now claims 9. The other four are the two final bytes,
             // ETX and the LRC, so the check compares just the first 5.
             r.idBlock[3] = '9';  // "009"
         }),
         {0, 0}, 0,
         [](const P2Request &p) {
             EXPECT_EQ(p.idListLength, 9);
             EXPECT_EQ(std::string(p.idList, 5), "1:1:;");
         }},
        {"QR factor cut short", with([](Request &r) { r.qrFactor = "0000000001"; r.final = {}; }), {0, 1}, 0,
         [](const P2Request &p) {
             EXPECT_EQ(std::string(p.qrFactor, 10), "0000000001");
             // The 10 characters sent are followed by ETX and the LRC, and the remaining 8 of the
             // 20 are spaces.
             EXPECT_EQ(p.qrFactor[19], ' ');
         }},
        {"amount not BCD", with([](Request &r) { r.amount = "12:4"; }), {0, 0}, -1, nullptr},
        {"another type", with([](Request &r) { r.type = 0x92; }), {0, 0}, -1, nullptr},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes f = p2test::request(c.req);
        // Static, so a case starts with the values of the one before. The parser has to reset what
        // a request lacks: the '2' case follows the id list case and expects P2_ID_NONE.
        static P2Request out;
        // The vector ends with the frame, so the spaces expected after it must be supplied by the
        // parser from the size given here, not read through the pointer.
        EXPECT_EQ(P2_ParseRequest(f.data(), static_cast<int>(f.size()), &c.layout, &out), c.result) << hex(f);
        if (c.result == 0 && c.check) c.check(out);
    }
}

// Read by position in the 2,044-byte receive buffer: bytes after the two final bytes are not
// read; a request that came in part is read from that part, the rest as spaces; what would run
// past the buffer, or past the field that holds it, is refused.
TEST_F(P2Frames, RequestReadWithinTheReceiveBuffer) {
    using p2test::Request;
    static P2Request out;
    const P2Layout plain{0, 0};
    Request r;
    r.amount = "4321";
    r.idBlock = p2test::id_single("123456789012345678901234567890");
    Bytes f = p2test::request(r);
    ASSERT_EQ(f.size(), 77u);

    Bytes trailing = f;
    trailing.insert(trailing.end(), {0xAA, 0xBB});
    ASSERT_EQ(P2_ParseRequest(trailing.data(), static_cast<int>(trailing.size()), &plain, &out), 0);
    EXPECT_STREQ(out.amountText, "4321");
    EXPECT_EQ(out.final[0], 0x01);
    // LEN alone is marked: it no longer fits the received size, while ETX and LRC are looked for
    // right after the final bytes and not at the end of what came in.
    EXPECT_EQ(out.frameChecks, P2_CHECK_LEN);

    // The id block is 31 bytes from offset 42: '0', then 30 digits packed into bytes 43 to 57,
    // then 15 more bytes. The first 60 bytes therefore hold the whole id, but not the final bytes
    // at 73 and 74.
    ASSERT_EQ(P2_ParseRequest(f.data(), 60, &plain, &out), 0) << "the first 60 bytes";
    EXPECT_STREQ(out.amountText, "4321");
    EXPECT_STREQ(out.singleId, "123456789012345678901234567890");
    EXPECT_EQ(out.final[0], ' ');
    EXPECT_EQ(out.final[1], ' ');

    // A single id cut short: its digits read on through ETX, the LRC byte (0x45 here) and spaces.
    Request cut;
    cut.idBlock = {'0', 0x12, 0x34};
    cut.final = {};
    Bytes c = p2test::request(cut);
    // Set by hand because this byte becomes part of the id. The 15 bytes read are 12 34, ETX 03,
    // 45 and eleven spaces (20), which make the 30 digits expected below.
    c.back() = 0x45;
    ASSERT_EQ(P2_ParseRequest(c.data(), static_cast<int>(c.size()), &plain, &out), 0);
    EXPECT_STREQ(out.singleId, "123403452020202020202020202020");

    // The refusals that stay: an item count or an id list running past the buffer, a non-decimal
    // amount, the lead byte, the type, more bytes than the buffer holds.
    Request items;
    items.print = true;
    items.printData = "x";
    Bytes many = p2test::request(items);
    ASSERT_EQ(many[46], 0);  // the item count after one byte of print data
    many[46] = 200;          // 3,400 bytes of items
    EXPECT_EQ(P2_ParseRequest(many.data(), static_cast<int>(many.size()), &plain, &out), -1);
    // 999 bytes of print data and 58 items leave the id list's length at bytes 2,032-2,034: its
    // 999 bytes would run past the end of the buffer.
    Request edge;
    edge.print = true;
    edge.printData = std::string(999, 'p');
    edge.items = std::vector<Bytes>(58, Bytes(17, 0));
    edge.idBlock = p2test::id_list(std::string(999, ';'));
    Bytes edged = p2test::request(edge);
    // Confirms the layout the case depends on: print data from 45, 999 bytes of it, the count byte
    // and 58 x 17 = 986 item bytes put the block's '1' at 45 + 999 + 1 + 986 = 2031.
    ASSERT_EQ(edged[2031], '1');
    // The size passed is the buffer's limit, not edged.size(). The built frame is longer than
    // that, and its real size would be refused for being too large before the id list was reached.
    EXPECT_EQ(P2_ParseRequest(edged.data(), P2_RECEIVE_MAX, &plain, &out), -1);
    Bytes nondecimal = f;
    // Byte 8 lies in the amount. The LRC isn't recomputed here or in the two cases below, which
    // doesn't matter: a wrong LRC is just marked, so the refusal comes from the changed byte.
    nondecimal[8] = 0xA1;
    EXPECT_EQ(P2_ParseRequest(nondecimal.data(), static_cast<int>(nondecimal.size()), &plain, &out), -1);
    Bytes lead = f;
    lead[0] = 0x05;
    EXPECT_EQ(P2_ParseRequest(lead.data(), static_cast<int>(lead.size()), &plain, &out), -1);
    Bytes type = f;
    type[3] = 0x95;
    EXPECT_EQ(P2_ParseRequest(type.data(), static_cast<int>(type.size()), &plain, &out), -1);
    // The vector holds only 77 bytes, so the size must be refused before anything is read at the
    // far end of the claimed length.
    EXPECT_EQ(P2_ParseRequest(f.data(), P2_RECEIVE_MAX + 1, &plain, &out), -1) << "more than the buffer";
}

// A plain request is 46 bytes long. Cut to 43 it is refused outright, unlike the 60-byte part of a
// longer request, which is filled up with spaces. The QR inquiry has its own type, 0x94, and fills
// qrId and qrAmount as text.
TEST_F(P2Frames, ShortFramesAndTheQrInquiry) {
    static P2Request out;
    const P2Layout plain{0, 0};
    Bytes f = p2test::request(p2test::Request{});
    EXPECT_EQ(P2_ParseRequest(f.data(), 43, &plain, &out), -1) << "43 bytes or fewer";
    f[0] = 0x01;
    EXPECT_EQ(P2_ParseRequest(f.data(), static_cast<int>(f.size()), &plain, &out), -1) << "lead byte";
    Bytes q = p2test::inquiry("4711", "000000015000");
    ASSERT_EQ(P2_ParseRequest(q.data(), static_cast<int>(q.size()), &plain, &out), 0);
    EXPECT_EQ(out.type, 0x94);
    EXPECT_STREQ(out.qrId, "4711");
    EXPECT_STREQ(out.qrAmount, "000000015000");
}

}  // namespace
