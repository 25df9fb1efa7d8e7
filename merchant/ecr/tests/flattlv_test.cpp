// The flat TLV buffers of field 121: the scans and builders, the receipt-print configuration
// reader, the receipt-print result message and the terminal information.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "devfixture.h"
#include "ecr/flattlv.h"
#include "mdevice/vqmodem.h"
#include "mdevice/vqnet.h"
#include "mpinpad/pairing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each byte gives two uppercase digits and a space, the last byte included; the four characters of
// t hold these and the NUL. Both sides of a comparison go through here, so the trailing space does
// no harm.
std::string hex(const uint8_t *b, size_t n) {
    std::string o;
    char t[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(t, sizeof t, "%02X ", b[i]);
        o += t;
    }
    return o;
}
std::string hex(const Bytes &b) { return hex(b.data(), b.size()); }

// The digit order is customer direct, customer screen, merchant direct, merchant screen; the
// expected strings of the configuration test depend on it.
std::string cfg(const ReceiptPrintConfig &c) {
    return std::to_string(c.customerDirect) + std::to_string(c.customerScreen) + std::to_string(c.merchantDirect) +
           std::to_string(c.merchantScreen);
}

// Runs one table through the validator, the finder, the length reader and the copier, so the four
// must agree on which elements lie inside the buffer.
TEST(FlatTlv, ScansStayInsideTheBuffer) {
    const struct {
        const char *name;
        Bytes buf;
        // Independent of found: a buffer ending in a lone 0x82 is invalid, yet the complete 0x81
        // before it is still found. Trailing zeros are valid in pairs, so a single one fails.
        int valid;
        int tag;
        int found;
        Bytes value;
    } cases[] = {
        {"two elements", {0x81, 0x01, 0x07, 0x82, 0x02, 'a', 'b'}, 1, 0x82, 1, {'a', 'b'}},
        {"ends in one byte", {0x81, 0x01, 0x07, 0x82}, 0, 0x81, 1, {0x07}},
        {"a length past the end", {0x81, 0x03, 0x07, 0x08}, 0, 0x81, 0, {}},
        {"zero pairs after the last element", {0x81, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00}, 1, 0x82, 0, {}},
        {"an odd zero after the last element", {0x81, 0x01, 0x07, 0x00}, 0, 0x82, 0, {}},
        {"a repeated tag gives the first", {0x85, 0x01, '1', 0x85, 0x02, '2', '2'}, 1, 0x85, 1, {'1'}},
        {"an empty value", {0x81, 0x00}, 1, 0x81, 1, {}},
        {"empty buffer", {}, 1, 0x81, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.buf.size());
        // Each buffer sits in its own allocation: a read past its end is AddressSanitizer's.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[c.buf.size() + 1]);
        // An empty vector may return a null data pointer, which memcpy must not receive even for
        // zero bytes.
        if (!c.buf.empty()) memcpy(buf.get(), c.buf.data(), c.buf.size());
        EXPECT_EQ(TLV_CheckTlvBufferValidation(buf.get(), n), c.valid);
        EXPECT_EQ(TLV_FindTagInBuffer(buf.get(), n, c.tag), c.found);
        int32_t len = -7;
        unsigned char out[256];
        EXPECT_EQ(TLV_GetTagBufferLen(buf.get(), n, c.tag, &len), c.found);
        EXPECT_EQ(TLV_GetTagBuffer(buf.get(), n, c.tag, out, &len), c.found);
        // For an absent tag just the result is checked; what the calls leave in len and out is not
        // asserted.
        if (c.found) {
            EXPECT_EQ(hex(out, static_cast<size_t>(len)), hex(c.value));
        }
    }
}

// Fills a buffer to the brim and checks that the next element is refused without a trace, then
// tries arguments that must be refused even with an empty buffer.
TEST(FlatTlv, BuildersKeepTheBufferWithin255Bytes) {
    unsigned char value[253];
    memset(value, 'v', sizeof value);
    unsigned char buf[260];
    memset(buf, 0xEE, sizeof buf);
    uint8_t len = 0;
    // 253 is the largest value that fits: with the tag and length bytes it makes 255, the most a
    // uint8_t length can state.
    EXPECT_EQ(TLV_AddToTlvBuffer(0x81, 253, value, buf, &len), 1);
    EXPECT_EQ(len, 255);
    EXPECT_EQ(buf[0], 0x81);
    EXPECT_EQ(buf[1], 253);
    // Even a one-byte value needs three bytes, which would bring the total to 258.
    EXPECT_EQ(TLV_AddToTlvBuffer(0x82, 1, value, buf, &len), 0);
    EXPECT_EQ(len, 255);
    // Byte 255 is the first one behind the full buffer, so the 0xEE fill still being there shows
    // that nothing was appended.
    EXPECT_EQ(buf[255], 0xEE) << "the buffer unchanged";

    const struct {
        const char *name;
        int tag, length;
        // False passes a null pointer. In the 254-byte case value holds just 253 bytes, so the
        // refusal has to come before any copying; with its two leading bytes the element would
        // make 256.
        bool value;
    } refused[] = {{"tag 0", 0, 1, true}, {"length 0", 0x81, 0, true}, {"no value", 0x81, 1, false},
                   {"254 bytes", 0x81, 254, true}};
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name);
        uint8_t n = 0;
        unsigned char out[260];
        EXPECT_EQ(TLV_GenerateTlvBuffer(r.tag, r.length, r.value ? value : nullptr, out, &n), 0);
        // The additions above left len at 255; starting from 0 makes the argument the cause of the
        // refusal, not a full buffer.
        len = 0;
        EXPECT_EQ(TLV_AddToTlvBuffer(r.tag, r.length, r.value ? value : nullptr, out, &len), 0);
        EXPECT_EQ(len, 0);
    }
}

// The reader goes from 0x73 to 0x68 for the customer or 0x69 for the merchant, then through 0xB1
// to 0x81 for direct and 0x82 for screen. In the first case 0x68 carries 0 and 1, so the defaults
// 1001 become 0101 and the merchant's half stays. Values 0 to 2 are taken over; a 3 or an empty
// value leaves the default.
TEST(FlatTlv, ReceiptConfigurationReader) {
    const struct {
        const char *name;
        Bytes buf;
        // 1 does not mean that something changed: 0x68 without 0xB1 also gives 1. 0 stands for a
        // missing 0x73 or a broken buffer at some level, and the configuration then keeps its
        // defaults.
        int result;
        const char *config;  // after reading over the defaults 1, 0, 0, 1
    } cases[] = {
        {"customer 0, 1", {0x73, 0x0A, 0x68, 0x08, 0xB1, 0x06, 0x81, 0x01, 0x00, 0x82, 0x01, 0x01}, 1, "0101"},
        {"merchant 2, 0", {0x73, 0x0A, 0x69, 0x08, 0xB1, 0x06, 0x81, 0x01, 0x02, 0x82, 0x01, 0x00}, 1, "1020"},
        {"a byte of 3 leaves its byte", {0x73, 0x0A, 0x68, 0x08, 0xB1, 0x06, 0x81, 0x01, 0x03, 0x82, 0x01, 0x01}, 1,
         "1101"},
        {"an empty 0x81 leaves its byte", {0x73, 0x09, 0x68, 0x07, 0xB1, 0x05, 0x81, 0x00, 0x82, 0x01, 0x01}, 1,
         "1101"},
        {"no 0x73", {0x74, 0x02, 0x01, 0x01}, 0, "1001"},
        {"0x68 without 0xB1", {0x73, 0x04, 0x68, 0x02, 0x99, 0x00}, 1, "1001"},
        {"0x73 holding a broken buffer", {0x73, 0x03, 0x68, 0x05, 0xB1}, 0, "1001"},
        {"0x68 holding a broken buffer", {0x73, 0x03, 0x68, 0x01, 0xB1}, 0, "1001"},
        {"a broken outer buffer", {0x73, 0x0A, 0x68}, 0, "1001"},
        {"a repeated 0x68: the first", {0x73, 0x14, 0x68, 0x08, 0xB1, 0x06, 0x81, 0x01, 0x00, 0x82, 0x01, 0x00,
                                        0x68, 0x08, 0xB1, 0x06, 0x81, 0x01, 0x01, 0x82, 0x01, 0x01},
         1, "0001"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReceiptPrintConfig config;
        // Loaded afresh for each case, because the reader overwrites just the settings it finds.
        getDefaultConfigForPrintTrnReceiptConfig(&config);
        // Allocated at the exact size, so there is no spare byte to hide a read past the end.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[c.buf.size()]);
        memcpy(buf.get(), c.buf.data(), c.buf.size());
        EXPECT_EQ(TLV_GetPrintTrnReceiptConfig(buf.get(), static_cast<int>(c.buf.size()), &config), c.result);
        EXPECT_EQ(cfg(config), c.config);
    }
}

// Has the openssl tool parse the bytes as an independent check of the nesting, and turns each
// element into depth, form, class, tag number and length. For example 0x73 is 01 1 10011 in
// binary: application class, constructed, number 19, hence "cons appl 19".
std::vector<std::string> asn1parse(const Bytes &der, int offset) {
    const char *dir = getenv("TERM_BUILD_DIR");
    // The process id keeps test processes running side by side from overwriting each other's file.
    std::string path = std::string(dir ? dir : ".") + "/ecr_flattlv_" + std::to_string(getpid()) + ".der";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before openssl opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(der.data()), static_cast<std::streamsize>(der.size()));
    // The offset skips bytes in front of the first element. Error output is merged in, so a
    // complaint from openssl ends up in the returned lines.
    std::string cmd = "openssl asn1parse -inform DER -i -offset " + std::to_string(offset) + " -in '" + path + "' 2>&1";
    std::vector<std::string> out;
    FILE *p = popen(cmd.c_str(), "r");
    char line[512];
    static const std::regex re(R"(^\s*\d+:d=(\d+)\s+hl=\d+\s+l=\s*(\d+)\s+(prim|cons):\s*(\w+)\s*\[\s*(\d+)\s*\])");
    while (p && fgets(line, sizeof line, p)) {
        std::cmatch m;
        // The pattern captures the length second, but it is put last in the result. A line that
        // does not match is kept with a prefix, so it breaks the comparison and shows up in the
        // failure text.
        out.push_back(std::regex_search(line, m, re) ? m[1].str() + " " + m[3].str() + " " + m[4].str() + " " + m[5].str() +
                                                           " l=" + m[2].str()
                                                     : std::string("unread: ") + line);
    }
    if (p) pclose(p);
    unlink(path.c_str());
    return out;
}

TEST(FlatTlv, ReceiptResultMessage) {
    ReceiptPrintResult r;
    // The fill makes a field that was not set below stand out as 0x5A if it reached the message.
    memset(&r, 0x5A, sizeof r);
    getDefaultConfigForPrintTrnReceiptConfig(&r.config);
    r.customerPrinted = 1;
    r.merchantPrinted = 1;
    unsigned char out[256];
    int32_t len = 0;
    ASSERT_EQ(TLV_PrintReceiptResultTlvBuffer(&r, out, &len), 1);
    // After the leading zero, 0x73 holds 26 bytes, two halves of 13. Each half is a tag and length
    // around 11 bytes: 0xB1 with its length and three elements of 3 bytes. 0x81 and 0x82 repeat
    // the configuration 1, 0 and 0, 1, and 0x83 carries the printed flag. In total 1 + 2 + 26 =
    // 29.
    const Bytes golden{0x00, 0x73, 0x1A, 0x68, 0x0B, 0xB1, 0x09, 0x81, 0x01, 0x01, 0x82, 0x01, 0x00, 0x83, 0x01,
                       0x01, 0x69, 0x0B, 0xB1, 0x09, 0x81, 0x01, 0x00, 0x82, 0x01, 0x01, 0x83, 0x01, 0x01};
    ASSERT_EQ(len, 29);
    EXPECT_EQ(hex(out, 29), hex(golden));
    // Parsing starts at offset 1, as the leading zero is not part of the 0x73 element.
    EXPECT_EQ(asn1parse(Bytes(out, out + 29), 1),
              (std::vector<std::string>{"0 cons appl 19 l=26", "1 cons appl 8 l=11", "2 cons cont 17 l=9",
                                        "3 prim cont 1 l=1", "3 prim cont 2 l=1", "3 prim cont 3 l=1",
                                        "1 cons appl 9 l=11", "2 cons cont 17 l=9", "3 prim cont 1 l=1",
                                        "3 prim cont 2 l=1", "3 prim cont 3 l=1"}));
}

// ---- terminal information ----

class TerminalInfo : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        term.ctl("prop set ro.fac.mach v480");
        // Writes text at a byte offset of the configuration. Each connection gets different
        // addresses and ports, so a value taken from the wrong one shows in the comparison.
        auto put = [](size_t off, const char *t) { strcpy(reinterpret_cast<char *>(_TermConfig) + off, t); };
        put(72, "10.0.0.5");
        put(88, "8080");
        put(242, "10.1.1.1");
        put(274, "9090");
        put(286, "mcinet");
        put(310, "10.2.2.2");
        put(326, "7070");
        strcpy(DialedPhoneNumber, "0215551234");
    }
    // These globals outlive the fixture; -1 is the dual state before the first check.
    void TearDown() override {
        memset(DialedPhoneNumber, 0, sizeof DialedPhoneNumber);
        IsWifiConnectedInDual = -1;
        CurrentConnectionType = 0;
        DeviceTerminal::TearDown();
    }

    // The elements inside the wrappers, by tag; checks the wrappers on the way.
    std::map<int, std::string> info() {
        unsigned char out[256];
        int32_t len = 0;
        EXPECT_EQ(TLV_GetTerminalGeneralInfoTlvBuffer(out, &len), 1);
        std::map<int, std::string> got;
        // Without room for the three wrappers there is nothing to take apart, and the empty map
        // makes the caller's comparison fail.
        if (len < 6) return got;
        const int l = len - 6;
        // Each wrapper has a one-byte length, even above 127, and counts the two bytes of every
        // wrapper inside it: with 199 bytes of elements the lengths are 203, 201 and 199.
        EXPECT_EQ(hex(out, 6), hex(Bytes{0x74, static_cast<uint8_t>(l + 4), 0xB1, static_cast<uint8_t>(l + 2), 0xA1,
                                         static_cast<uint8_t>(l)}));
        // The condition guarantees that tag and length are readable, and the step of at least 2
        // moves on past an empty value.
        for (int pos = 6; pos + 2 <= len; pos += 2 + out[pos + 1])
            got[out[pos]] = std::string(reinterpret_cast<char *>(out + pos + 2), out[pos + 1]);
        return got;
    }
};

// Goes through the connection types and checks that the elements of the active connection appear
// and no others.
TEST_F(TerminalInfo, ElementsFollowTheConnection) {
    const std::map<int, std::string> lan{{0x85, "10.0.0.5"}, {0x86, "8080"}}, gprs{{0x85, "10.1.1.1"}, {0x86, "9090"}},
        wifi{{0x85, "10.2.2.2"}, {0x86, "7070"}}, dial{{0x87, "0215551234"}}, apn{{0x88, "mcinet"}}, none{};
    auto join = [](std::map<int, std::string> a, const std::map<int, std::string> &b) {
        // insert keeps an entry that already exists, so on a shared tag the first map would win;
        // the maps joined here have no tag in common.
        a.insert(b.begin(), b.end());
        return a;
    };
    const struct {
        const char *name;
        // type is the configured connection. current decides between LAN and dial-up for type 3,
        // and dual between cellular and Wi-Fi for type 7.
        int type, current, dual;
        std::map<int, std::string> conn;
    } cases[] = {
        {"LAN", 1, 0, -1, lan},
        {"dial-up", 2, 0, -1, dial},
        {"LAN with dial-up, on LAN", 3, 1, -1, lan},
        {"LAN with dial-up, on dial-up", 3, 2, -1, dial},
        {"cellular", 5, 0, -1, join(gprs, apn)},
        {"Wi-Fi", 6, 0, -1, wifi},
        {"dual before the first check", 7, 0, -1, none},
        {"dual on cellular", 7, 0, 0, join(gprs, apn)},
        {"dual on Wi-Fi", 7, 0, 1, wifi},
    };
    // Present whatever the connection. The model is the machine property in capitals with "-DK"
    // appended.
    const std::map<int, std::string> always{
        {0x81, "ZUN"}, {0x82, "V480-DK"}, {0x83, "1.0.4.0"}, {0x84, "261213"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        _TermConfig->connectionType = static_cast<uint8_t>(c.type);
        CurrentConnectionType = c.current;
        IsWifiConnectedInDual = c.dual;
        EXPECT_EQ(info(), join(always, c.conn));
    }

    // A PIN pad's record adds its serial number and version; an address filling its field
    // without a NUL is read within it.
    strcpy(_vqST_PinpadInfo.serial, "PP1234567");
    strcpy(_vqST_PinpadInfo.version, "2.0.1");
    // The loop ended on the dual type, so the LAN is selected again for the address check.
    _TermConfig->connectionType = 1;
    // Sixteen characters fill offsets 72 to 87, right up to the port at 88. The expected fifteen
    // show that the read stops inside the field and does not run on into "8080".
    memset(reinterpret_cast<char *>(_TermConfig) + 72, '9', 16);
    EXPECT_EQ(info(), join(always, {{0x85, std::string(15, '9')}, {0x86, "8080"}, {0x89, "PP1234567"}, {0x90, "2.0.1"}}));
}

// The most the sources can give (the model name cut at 64 characters, every text filling its
// field without a NUL, a full PIN-pad record) is 199 bytes of elements: the 249 the wrappers
// leave are never reached, so the message is built and nothing is cut.
TEST_F(TerminalInfo, LargestElementsStillFit) {
    // Six characters more than the 64 that are kept, so the cut is exercised too.
    term.ctl("prop set ro.fac.mach " + std::string(70, 'm'));
    auto *c = reinterpret_cast<char *>(_TermConfig);
    // The three fills adjoin: 242 + 32 = 274, 274 + 12 = 286 and 286 + 24 = 310. With no NUL
    // between them, a read has to stop by its own limit, at 15, 5 and 20 characters.
    memset(c + 242, '1', 32);
    memset(c + 274, '2', 12);
    memset(c + 286, '3', 24);
    memset(_vqST_PinpadInfo.serial, 'S', sizeof _vqST_PinpadInfo.serial);
    memset(_vqST_PinpadInfo.version, 'V', sizeof _vqST_PinpadInfo.version);
    _TermConfig->connectionType = 5;
    // With two bytes added to each text the elements take 5 + 69 + 9 + 8 + 17 + 7 + 22 + 52 + 10 =
    // 199 bytes.
    const std::map<int, std::string> want{
        {0x81, "ZUN"}, {0x82, std::string(64, 'M') + "-DK"}, {0x83, "1.0.4.0"}, {0x84, "261213"},
        {0x85, std::string(15, '1')}, {0x86, "22222"}, {0x88, std::string(20, '3')},
        {0x89, std::string(50, 'S')}, {0x90, std::string(8, 'V')}};
    EXPECT_EQ(info(), want);
    unsigned char out[256];
    int32_t len = 0;
    // Built once more because info() returns the elements but not the total length.
    ASSERT_EQ(TLV_GetTerminalGeneralInfoTlvBuffer(out, &len), 1);
    EXPECT_EQ(len, 199 + 6);
}

}  // namespace
