// The PIN-pad frame codec and the request items, against frames written out by hand.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "mpinpad/frame.h"

namespace {
using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string &s) {
    Bytes b;
    // Reads two digits at a time and skips single spaces between them; a lone digit at the end is
    // dropped without notice, so frames must be written with full pairs.
    for (size_t i = 0; i + 1 < s.size();) {
        if (s[i] == ' ') { ++i; continue; }
        b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return b;
}

std::unique_ptr<PinpadCommand> record(uint8_t kind, uint8_t cls, uint8_t cmd, const Bytes &data) {
    // Zeroed throughout, so a status or reply length of 0 after a failed unpack means that nothing
    // was stored. The data must fit sendData, as its size is not checked here.
    auto c = std::make_unique<PinpadCommand>();
    memset(c.get(), 0, sizeof *c);
    c->frameKind = kind;
    c->cmdClass = cls;
    c->cmdNumber = cmd;
    if (!data.empty()) memcpy(c->sendData, data.data(), data.size());
    c->sendLength = static_cast<int32_t>(data.size());
    return c;
}

Bytes pack(const PinpadCommand &c) {
    Bytes out(PINPAD_FRAME_MAX);
    int n = PackData(out.data(), &c);
    // An error code gives an empty vector, which differs from each expected frame and so fails the
    // comparison.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

TEST(PinpadFrame, RequestsPackAsWritten) {
    struct Case { uint8_t kind, cls, cmd; const char *data, *frame; } cases[] = {
        {0x88, 0, 0, "", "88 00 88"},
        {0x8E, 0, 0, "", "8E 00 8E"},
        {0x8A, 0, 0, "00 01 31 32 33 34 35 36 37 38 39 30", "8A 0C 00 01 31 32 33 34 35 36 37 38 39 30 86"},
        {0xB6, 0, 0, "01 00 00 01 5E", "B6 05 01 00 00 01 5E ED"},
        {0xBA, 0, 0, "0B", "BA 01 0B B0"},
        {0xFF, 2, 1, "", "FF 00 02 02 01 FE"},
        {0xFF, 2, 3, "00 04 00 00 07 D0", "FF 00 08 02 03 00 04 00 00 07 D0 25"},
        {0xFF, 2, 0x2A, "00 04 00 00 4E 20", "FF 00 08 02 2A 00 04 00 00 4E 20 B5"},
        {0xFF, 2, 0x2C, "01", "FF 00 03 02 2C 01 D3"},
        {0xFF, 2, 0x2E, "54 65 73 74 20 53 68 6F 70", "FF 00 0B 02 2E 54 65 73 74 20 53 68 6F 70 EA"},
        {0xFF, 1, 0x0F, "", "FF 00 02 01 0F F3"},
        {0x02, 0, 0x30, "41 42", "02 00 03 30 41 42 03 33"},
    };
    for (const auto &k : cases) {
        // The classic kinds have one length byte; 0xFF has two, high byte first, that count class,
        // number and data: 2 + 6 = 8 for command 3. The check byte is the XOR of what precedes it,
        // BA ^ 01 ^ 0B = B0. The 0x02 frame closes with 03, and its XOR leaves out the leading 02
        // but takes in that 03, which gives 33.
        auto c = record(k.kind, k.cls, k.cmd, hex(k.data));
        EXPECT_EQ(pack(*c), hex(k.frame)) << k.frame;
    }
}

TEST(PinpadFrame, F1RequestAndCheckByteSeed) {
    auto c = record(0xF1, 0, 0xB1, hex("01 02"));
    Bytes f = pack(*c);
    // 0xF1 has no class byte: the length 3 is the command number plus two data bytes, and lead,
    // two length bytes, number and check byte make the five extra.
    ASSERT_EQ(f.size(), 7u);  // n + 5
    EXPECT_EQ(Bytes(f.begin(), f.end() - 1), hex("F1 00 03 B1 01 02"));
    EXPECT_EQ(f.back(), 0xF1 ^ 0x03 ^ 0xB1 ^ 0x01 ^ 0x02);
    // With no data the seed itself comes back, cut to its low byte. With data it is XORed in: 11 ^
    // 0F ^ F0 = EE.
    EXPECT_EQ(PubCalcLRC(nullptr, 0, 0x1A5), 0xA5);
    uint8_t d[] = {0x0F, 0xF0};
    EXPECT_EQ(PubCalcLRC(d, 2, 0x11), 0xEE);
}

TEST(PinpadFrame, RequestsThatDoNotFitAreRefused) {
    Bytes big(300, 0x41);
    auto classic = record(0x8A, 0, 0, {});
    // One length byte ends at 255, so 256 is refused. At 255 the frame is 258 bytes, with the
    // lead, the length and the check byte.
    classic->sendLength = 256;
    Bytes out(PINPAD_FRAME_MAX, 0xEE);
    EXPECT_EQ(PackData(out.data(), classic.get()), PINPAD_ERR_TOO_LONG);
    EXPECT_EQ(out[0], 0xEE) << "nothing written";
    classic->sendLength = 255;
    EXPECT_EQ(PackData(out.data(), classic.get()), 258);
    auto ff = record(0xFF, 2, 1, {});
    // Lead, two length bytes, class, number and check byte take six, so this is the longest data
    // that still fits the frame; one byte more is refused, and so is a negative length.
    ff->sendLength = PINPAD_FRAME_MAX - 6;
    EXPECT_EQ(PackData(out.data(), ff.get()), PINPAD_FRAME_MAX);
    ff->sendLength = PINPAD_FRAME_MAX - 5;
    EXPECT_EQ(PackData(out.data(), ff.get()), PINPAD_ERR_TOO_LONG);
    ff->sendLength = -1;
    EXPECT_EQ(PackData(out.data(), ff.get()), PINPAD_ERR_TOO_LONG);
}

TEST(PinpadFrame, FrameLengthFromThreeBytes) {
    // Three bytes are enough to know how much to receive. The two-byte length gives 6 + 4 = 10; a
    // classic 90 has its length in the second byte alone, 8 + 3 = 11, and the third is already
    // data.
    EXPECT_EQ(GetRecvPackLen(hex("FF 00 06").data()), 10);
    EXPECT_EQ(GetRecvPackLen(hex("90 08 00").data()), 11);
    for (uint8_t lead : {0x02, 0xF0, 0xF1, 0xF2, 0xF3}) {
        uint8_t f[3] = {lead, 0x01, 0x02};
        EXPECT_EQ(GetRecvPackLen(f), 0x102 + 4) << int(lead);
    }
}

// The answer with its check byte appended.
Bytes answer(const std::string &body) {
    // The XOR runs from the lead byte, for 0x02 answers as well. It uses the code's own
    // PubCalcLRC, so the frames with a written-out check byte are what pin the calculation down.
    Bytes b = hex(body);
    b.push_back(static_cast<uint8_t>(PubCalcLRC(b.data(), static_cast<int>(b.size()), 0)));
    return b;
}

TEST(PinpadFrame, AnswersUnpack) {
    auto c = record(0xFF, 2, 1, {});
    // The check byte is written by hand: FF ^ 06 ^ 02 ^ 01 = FA. A length of 6 is class, number
    // and a four-byte status, so no reply data is left.
    Bytes a = hex("FF 00 06 02 01 00 00 00 00 FA");
    ASSERT_EQ(UnpackData(a.data(), static_cast<int>(a.size()), c.get()), 0);
    EXPECT_EQ(c->cmdClass, 2);
    EXPECT_EQ(c->cmdNumber, 1);
    EXPECT_EQ(c->status, 0);
    EXPECT_EQ(c->replyLength, 0);

    a = answer("FF 00 0A 01 02 FF FF FF FD 00 02 41 42");
    c = record(0xFF, 2, 9, {});
    ASSERT_EQ(UnpackData(a.data(), static_cast<int>(a.size()), c.get()), 0);
    EXPECT_EQ(c->frameKind, 0xFF);
    EXPECT_EQ(c->cmdClass, 1) << "class taken over as it comes";
    EXPECT_EQ(c->cmdNumber, 2);
    // The status is signed with its high byte first: FF FF FF FD is -3. The length 0A leaves 10 -
    // 6 = 4 reply bytes.
    EXPECT_EQ(c->status, -3);
    EXPECT_EQ(Bytes(c->replyData, c->replyData + c->replyLength), hex("00 02 41 42"));

    a = answer("F2 00 07 06 01 00 00 00 02 33");
    c = record(0, 0, 0, {});
    ASSERT_EQ(UnpackData(a.data(), static_cast<int>(a.size()), c.get()), 0);
    EXPECT_EQ(c->frameKind, 0xF2);
    EXPECT_EQ(c->cmdClass, 6);
    EXPECT_EQ(c->status, 2);
    EXPECT_EQ(c->replyLength, 1);
    EXPECT_EQ(c->replyData[0], 0x33);

    a = answer("F1 00 05 B3 FF FE 61 62");
    c = record(0xF1, 0, 0xB1, {});
    ASSERT_EQ(UnpackData(a.data(), static_cast<int>(a.size()), c.get()), 0);
    EXPECT_EQ(c->cmdNumber, 0xB3);
    // An 0xF1 answer has a status of just two bytes, and its sign must carry over to the wider
    // field: FF FE is -2, not 65534.
    EXPECT_EQ(c->status, -2);
    EXPECT_EQ(Bytes(c->replyData, c->replyData + c->replyLength), hex("61 62"));

    a = answer("90 04 31 2E 30 35");
    c = record(0x90, 0, 0, {});
    // Set beforehand because a classic answer has no status field, and the old value should
    // survive the call.
    c->status = 77;
    ASSERT_EQ(UnpackData(a.data(), static_cast<int>(a.size()), c.get()), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(c->replyData), 4), "1.05");
    EXPECT_EQ(c->status, 77) << "a classic answer leaves the status";

    a = answer("02 00 03 30 41 42");
    c = record(0x02, 0, 0x30, {});
    ASSERT_EQ(UnpackData(a.data(), static_cast<int>(a.size()), c.get()), 0);
    // The announced length is taken over, but the three bytes are not copied, so callers cannot
    // find them in replyData.
    EXPECT_EQ(c->replyLength, 3);
    EXPECT_EQ(c->replyData[0], 0) << "nothing else taken from an 0x02 answer";
}

TEST(PinpadFrame, BadAnswersStoreNothing) {
    Bytes big = hex("FF 20 07 02 01 00 00 00 00");  // 8,193 reply bytes: one too many
    // The length counts six header bytes before the reply: 0x2007 - 6 = 8193. Lead, two length
    // bytes and check byte add the 4.
    big.resize(0x2007 + 4, 0);
    big.back() = static_cast<uint8_t>(PubCalcLRC(big.data(), static_cast<int>(big.size()) - 1, 0));
    Bytes exact = hex("FF 20 06 02 01 00 00 00 00");
    // 0x2006 is 8192 reply bytes, exactly PINPAD_DATA_MAX. The 5A filling reaches to the last of
    // them, so the final check shows that the whole reply was copied; the check byte then replaces
    // the last filler.
    exact.resize(0x2006 + 4, 0x5A);
    exact.back() = static_cast<uint8_t>(PubCalcLRC(exact.data(), static_cast<int>(exact.size()) - 1, 0));
    struct Case { uint8_t kind; Bytes frame; int count; int result; } cases[] = {
        {0x90, answer("91 01 31"), -1, PINPAD_ERR_MISMATCH},            // another command
        {0x90, hex("90 01 31 A1"), -1, PINPAD_ERR_CHECK},               // check byte wrong
        {0x90, answer("90 05 31"), -1, PINPAD_ERR_SHORT},               // announces more than it carries
        {0x90, answer("90 01"), 2, PINPAD_ERR_SHORT},                   // two bytes
        {0x10, answer("10 00"), -1, PINPAD_ERR_MISMATCH},               // request kind without the top bit
        {0x90, Bytes(255, 0), 255, PINPAD_ERR_MISMATCH},                // a time-out's cleared buffer
        {0xFF, answer("FF 00 10 02 01 00 00 00 00 41"), -1, PINPAD_ERR_SHORT},
        {0xFF, answer("FF 00 04 02 01 00 00"), -1, PINPAD_ERR_SHORT},   // length below the header
        {0xFF, answer("FF 00 06 02 01"), -1, PINPAD_ERR_SHORT},         // count not above 5
        {0xFF, hex("FF 00 06 02 01 00 00 00 00 FB"), -1, PINPAD_ERR_CHECK},
        {0xFF, big, -1, PINPAD_ERR_SHORT},
        {0xFF, exact, -1, 0},
        {0xF1, answer("F1 00 02 B1"), -1, PINPAD_ERR_SHORT},
        {0x02, answer("02 21 00 30"), -1, PINPAD_ERR_SHORT},
    };
    for (auto &k : cases) {
        auto c = record(k.kind, 2, 1, {});
        // The EE pattern shows up a partial copy made before the frame was found bad, and class 2
        // from record() does the same for the header fields.
        memset(c->replyData, 0xEE, sizeof c->replyData);
        // A count of -1 stands for the whole frame; the other rows give the receive count
        // themselves.
        int count = k.count < 0 ? static_cast<int>(k.frame.size()) : k.count;
        SCOPED_TRACE(testing::Message() << "frame of " << k.frame.size() << " bytes from " << std::hex
                                        << int(k.frame[0]) << ", result " << std::dec << k.result);
        EXPECT_EQ(UnpackData(k.frame.data(), count, c.get()), k.result);
        if (k.result != 0) {
            EXPECT_EQ(c->replyLength, 0);
            EXPECT_EQ(c->status, 0);
            EXPECT_EQ(c->replyData[0], 0xEE);
            EXPECT_EQ(c->cmdClass, 2);
        } else {
            EXPECT_EQ(c->replyLength, PINPAD_DATA_MAX);
            EXPECT_EQ(c->replyData[PINPAD_DATA_MAX - 1], 0x5A);
        }
    }
}

TEST(PinpadFrame, Items) {
    uint8_t buf[64];
    // An item is a two-byte length, high byte first, and its bytes; each call returns what it
    // wrote, so n is the next free place. Here 5 + 6 + 2 = 13, where a null pointer with length 0
    // makes an empty item.
    int n = SetParam(buf, "abc", 3);
    EXPECT_EQ(n, 5);
    n += SetIntParam(buf + n, 2000);
    n += SetParam(buf + n, nullptr, 0);
    EXPECT_EQ(Bytes(buf, buf + n), hex("00 03 61 62 63 00 04 00 00 07 D0 00 00"));

    uint8_t out[8] = {};
    EXPECT_EQ(GetParam(buf, n, 0, out, 8), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 3), "abc");
    EXPECT_EQ(GetParam(buf, n, 0, out, 2), 2) << "at most outMax";
    // An empty item gives 0 and a missing one -1, so callers can tell them apart. GetIntParam
    // cannot: it returns 0 for a missing item as well as for a real zero.
    EXPECT_EQ(GetParam(buf, n, 2, out, 8), 0);
    EXPECT_EQ(GetParam(buf, n, 3, out, 8), -1) << "past the last item";
    EXPECT_EQ(GetIntParam(buf, n, 1), 2000);
    EXPECT_EQ(GetIntParam(buf, n, 3), 0);

    Bytes two = hex("00 02 01 02");
    // A short item fills the number from the top: 01 02 is read as 01 02 00 00, or 16908288, and
    // not as 258.
    EXPECT_EQ(GetIntParam(two.data(), 4, 0), 16908288);
    Bytes neg = hex("00 04 FF FF FF FE");
    EXPECT_EQ(GetIntParam(neg.data(), 6, 0), -2);

    // An item that runs past the data counts as missing, and nothing past the data is read.
    Bytes cut = hex("00 02 41 42 00 05 43 44");
    memset(out, 0x11, sizeof out);
    EXPECT_EQ(GetParam(cut.data(), static_cast<int>(cut.size()), 1, out, 8), -1);
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(GetIntParam(cut.data(), static_cast<int>(cut.size()), 1), 0);
    // dataLength is the limit, not the size of the array: with 3 the first item, which needs 4, is
    // already cut.
    EXPECT_EQ(GetParam(cut.data(), 3, 0, out, 8), -1) << "the first item is cut by dataLength";
    EXPECT_EQ(GetParam(cut.data(), 1, 0, out, 8), -1) << "a header cut in half";
}

TEST(PinpadFrame, FieldsOfText) {
    char out[16];
    struct Case { const char *text, *sep; int index, result; const char *field; } cases[] = {
        {"a,b,c", ",", 0, 0, "a"},   {"a,b,c", ",", 2, 0, "c"},   {"a,b,c", ",", 3, -2, ""},
        {"a::b", "::", 1, 0, "b"},   {"a,,c", ",", 1, 0, ""},     {"", ",", 0, 0, ""},
        {"abc", ",", 1, -2, ""},     {"a,b", ",", -1, -2, ""},
    };
    for (const auto &k : cases) {
        // The old text must be gone after each row, so an index beyond the last field, or a
        // negative one, has to clear out as well as return -2. An empty field that does exist
        // gives the same empty text with 0.
        strcpy(out, "junk");
        EXPECT_EQ(GetValueFS(k.text, k.sep, k.index, out), k.result) << k.text << " " << k.index;
        EXPECT_STREQ(out, k.field) << k.text << " " << k.index;
    }
    // A null text or output gives -1, apart from the -2 for a field that is not there.
    EXPECT_EQ(GetValueFS(nullptr, ",", 0, out), -1);
    EXPECT_EQ(GetValueFS("a", ",", 0, nullptr), -1);
}
}  // namespace
