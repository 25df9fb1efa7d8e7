// The ISO 8583 codec: golden messages, field forms, the answer's effects and the bounds.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "mpinpad/link.h"
#include "mpinpad/pairing.h"
#include "device/vqdes.h"
#include "device/vqfile_testhook.h"
#include "host/hostcrypto.h"
#include "host/hostkeys.h"
#include "host/iso8583.h"
#include "host/hostrecords.h"
#include "mcore/appstate.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/calendar.h"
#include "mcore/textops.h"
#include "mdevice/vqtime.h"
#include "mhost/comms.h"
#include "mhost/trnmng.h"
#include "mdevice/vqdisplay.h"
#include "prntest/printlog.h"
#include "mstandin/ecr.h"
#include "simtest/terminal.h"
#include "syscore/termroot.h"
#include "testutil.h"

using namespace hosttest;

namespace {

// Fixed test keys of 24 bytes each, copied into MPK and PPK before each test. The PIN block and
// the MACs in the golden messages were computed under them, so changing a byte here invalidates
// those parts.
const Bytes kMPK = hex("0123456789ABCDEF FEDCBA9876543210 89ABCDEF01234567");
const Bytes kPPK = hex("1C1C1C1C1C1C1C1C 2A2A2A2A2A2A2A2A 3B3B3B3B3B3B3B3B");
const char *kPan = "3567682554028949";

// A message object that releases its fields.
struct Msg {
    // Owns the fields that SetField and the unpackers attach to the message and releases them when
    // it goes out of scope. Copying is deleted because two copies would release the same fields.
    IsoMessage m;
    // The object has to start zeroed: one that is only unpacked into, or never filled, still
    // reaches ISO_FreeMem, which must not meet stray pointers.
    Msg() { memset(&m, 0, sizeof m); }
    explicit Msg(const char *mti) : Msg() { CreateMessage(mti, &m); }
    ~Msg() { ISO_FreeMem(&m); }
    Msg(const Msg &) = delete;
    Msg &operator=(const Msg &) = delete;
    void set(int n, const std::string &v) { SetField(&m, n, v.data(), static_cast<int>(v.size())); }
    void set(int n, const Bytes &v) { SetField(&m, n, v.data(), static_cast<int>(v.size())); }
    std::string get(int n) const {
        const IsoField *f = m.fields[n];
        return f ? std::string(reinterpret_cast<const char *>(f->data), static_cast<size_t>(f->len)) : "<none>";
    }
    // Turns a refusal into an empty result, so callers test for emptiness rather than for -1. The
    // default capacity holds the messages here, including one with a 999-byte field.
    Bytes pack(int cap = 1400) {
        Bytes out(static_cast<size_t>(cap));
        int n = ISO_Pack(&m, out.data(), cap);
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }
};

// Unpacks from a heap block of exactly the message's size, so ASan sees any read past it.
int unpack(Msg &into, const Bytes &b, int headerLength = 5) {
    std::unique_ptr<unsigned char[]> exact(new unsigned char[b.size()]);
    memcpy(exact.get(), b.data(), b.size());
    // The zeroed object has no header length, so it is set before the call; 5 is the size of the
    // header that Packager_SetHeader makes. No width is passed for the length prefix, so the link
    // has to be configured as it was when the message was packed.
    into.m.headerLength = headerLength;
    return ISO_Unpack(&into.m, exact.get(), static_cast<int>(b.size()));
}

// The cash-register unpacker starts at the message type. Callers cut off the two length bytes and
// the five header bytes first, which is why no header length is passed.
int unpack_ssp(Msg &into, const Bytes &b) {
    std::unique_ptr<unsigned char[]> exact(new unsigned char[b.size()]);
    memcpy(exact.get(), b.data(), b.size());
    return ISO_Unpack_SSP1126(&into.m, exact.get(), static_cast<int>(b.size()));
}

// Sets the configured link (byte 584) and the host profile (byte 709). The running link goes back
// to -1 because a value left by an earlier step can change the framing, as the length-prefix test
// shows for link 3. Call it before creating a message, whose prefix width is fixed at creation.
void configure(int connection, int profile) {
    rec(*_TermConfig)[584] = static_cast<unsigned char>(connection);
    rec(*_TermConfig)[709] = static_cast<unsigned char>(profile);
    CurrentConnectionType = -1;
}

// Gives each test the same keys, an otherwise zero configuration, English texts, the LAN link and
// profile 1. Clearing the configuration has to come before configure(), or it would wipe the two
// bytes just set.
class Codec : public ::testing::Test {
protected:
    void SetUp() override {
        memcpy(MPK, kMPK.data(), 24);
        memcpy(PPK, kPPK.data(), 24);
        memset(_TermConfig, 0, sizeof *_TermConfig);
        _TerminalLanguage = 1;
        configure(1, 1);
        HostKeys_Reload();
    }
};

// Golden A: an 0200 on LAN with the PIN block and the MAC in field 64.
void build_a(Msg &a, const char *header = "0003") {
    CreateMessage("0200", &a.m);
    Packager_SetHeader(&a.m, header);
    a.set(2, kPan);
    a.set(3, "000000");
    a.set(4, "000000012500");
    a.set(11, "000123");
    a.set(12, "103045");
    a.set(13, "0312");
    // Fields 22 and 23 come from here and not from a set() call: the first call fills the shared
    // vq_TransactionType and the second puts it into the message, where the golden bytes show 001
    // and 110.
    SetTxnTypeStruct(0, 0, 1, 1);
    SetTxnTypeField(&a.m, &vq_TransactionType);
    a.set(25, "14");
    a.set(32, "581672041");
    a.set(35, "3567682554028949=29121011234567890123");
    a.set(41, "123456");
    a.set(42, "12345");
    a.set(48, "ABC123");
    a.set(49, "364");
    unsigned char pin[8];
    // The last two arguments are the PIN length and the card number length. The ASSERT leaves this
    // helper alone, not the calling test, which would then fail on the packed size.
    ASSERT_EQ(GenPinBlock("1234", kPan, pin, 4, 16), 0);
    a.set(52, Bytes(pin, pin + 8));
    // Eight zero bytes reserve the place of the MAC; packing replaces them with the computed
    // value.
    a.set(64, Bytes(8, 0));
}

// The prefix 00 7A is 122, the count of bytes after it, for 124 in all. The rest shows the padding
// rules: field 32 has nine digits and a trailing 0, field 35 has 37 and a trailing F, field 41 is
// filled with zeros and field 42 with spaces, both on the left.
const char *kGoldenA =
    "00 7A | 60 00 00 03 00 | 02 00 | 70 38 06 81 20 C1 90 01 | 16 35 67 68 25 54 02 89 49 | 00 00 00 |"
    "00 00 00 01 25 00 | 00 01 23 | 10 30 45 | 03 12 | 00 01 | 01 10 | 14 | 09 58 16 72 04 10 |"
    "37 35 67 68 25 54 02 89 49 D2 91 21 01 12 34 56 78 90 12 3F | 30 30 31 32 33 34 35 36 |"
    "20 20 20 20 20 20 20 20 20 20 31 32 33 34 35 | 00 06 41 42 43 31 32 33 | 33 36 34 |"
    "9C 4E 15 5D 47 F2 8B FD | D2 F8 59 D4 A6 DA AE D9";

// No length prefix, as on dial-up. The first bitmap begins with F0, whose top bit announces the
// second bitmap needed for fields 90 and 128. The sizes add up to 83: 5 header, 2 type, 16
// bitmaps, 52 data and 8 MAC.
const char *kGoldenB =
    "60 00 00 03 00 | 04 20 | F0 20 00 00 02 80 00 00 00 00 00 40 00 00 00 01 |"
    "16 35 67 68 25 54 02 89 49 | 00 00 00 | 00 00 00 01 25 00 | 00 01 24 | 36 38 |"
    "30 30 31 32 33 34 35 36 | 02 00 00 01 23 03 12 10 30 45 00 58 16 72 04 10 00 00 00 00 00 |"
    "24 C5 79 18 99 CD 31 0E";

// The cash-register form keeps the length prefix: 00 28 is 40, for 42 bytes in all.
const char *kGoldenC =
    "00 28 | 60 00 00 00 00 | 03 00 | 30 00 00 00 00 80 00 01 | 00 00 00 | 00 00 00 01 25 00 |"
    "30 30 31 32 33 34 35 36 | 8D 96 4E 67 2F 3D 62 C4";

void build_b(Msg &b) {
    CreateMessage("0420", &b.m);
    Packager_SetHeader(&b.m, "003");
    b.set(2, kPan);
    b.set(3, "000000");
    b.set(4, "000000012500");
    b.set(11, "000124");
    b.set(39, "68");
    b.set(41, "123456");
    // The 42 digits pack into 21 bytes. A field above 64 brings in the second bitmap, so the MAC
    // goes into 128 here and not into 64.
    b.set(90, "020000012303121030450058167204100000000000");
    b.set(128, Bytes(8, 0));
}

void build_c(Msg &c) {
    CreateMessage("0300", &c.m);
    // Without header digits the header is 60 followed by four zero bytes, as the golden message
    // shows.
    Packager_SetHeader(&c.m, nullptr);
    c.set(3, "000000");
    c.set(4, "000000012500");
    c.set(41, "123456");
    c.set(64, Bytes(8, 0));
}

}  // namespace

TEST_F(Codec, GoldenA) {
    Msg a;
    build_a(a);
    Bytes packed = a.pack();
    ASSERT_EQ(packed.size(), 124u);
    EXPECT_EQ(tohex(packed), tohex(hex(kGoldenA)));

    // The header is not covered by the MAC: "0004" changes byte 5 only.
    Msg a4;
    build_a(a4, "0004");
    Bytes p4 = a4.pack();
    ASSERT_EQ(p4.size(), 124u);
    // Because the eight MAC bytes are compared too, equality everywhere else proves that the
    // header digits stay out of the MAC. Byte 5 is the fourth header byte, after the two length
    // bytes.
    for (size_t i = 0; i < p4.size(); ++i) {
        if (i == 5) continue;
        EXPECT_EQ(p4[i], packed[i]) << i;
    }
    EXPECT_EQ(p4[5], 0x04);

    Msg back;
    // The return value counts the whole message, length prefix included.
    ASSERT_EQ(unpack(back, packed), 124);
    EXPECT_EQ(memcmp(back.m.mti, "0200", 4), 0);
    EXPECT_EQ(back.m.macVerified, 1);
    // Padding done when packing stays visible: 123456 returns as 00123456 and 12345 with ten
    // leading spaces. Field 32 comes back without its filler digit because its length byte says
    // nine.
    const std::pair<int, std::string> expect[] = {
        {2, kPan},          {3, "000000"},   {4, "000000012500"},        {11, "000123"}, {12, "103045"},
        {13, "0312"},       {22, "001"},     {23, "110"},                {25, "14"},     {32, "581672041"},
        {35, "3567682554028949=29121011234567890123"}, {41, "00123456"}, {42, "          12345"},
        {48, "ABC123"},     {49, "364"},
    };
    for (auto &[n, v] : expect) EXPECT_EQ(back.get(n), v) << "field " << n;
    EXPECT_EQ(back.get(52), a.get(52));
    EXPECT_EQ(tohex(reinterpret_cast<const unsigned char *>(back.get(64).data()), 8), "D2 F8 59 D4 A6 DA AE D9");
}

TEST_F(Codec, GoldenB) {
    // The link is chosen before the message is built, since CreateMessage stores the prefix width;
    // the check after build_b confirms the zero.
    configure(2, 1);
    Msg b;
    build_b(b);
    EXPECT_EQ(b.m.lengthPrefix, 0);
    Bytes packed = b.pack();
    ASSERT_EQ(packed.size(), 83u);
    EXPECT_EQ(tohex(packed), tohex(hex(kGoldenB)));
    Msg back;
    ASSERT_EQ(unpack(back, packed), 83);  // field 39 "68": the MAC is compared
    EXPECT_EQ(back.get(90), "020000012303121030450058167204100000000000");
    EXPECT_EQ(back.get(39), "68");
}

TEST_F(Codec, GoldenC) {
    configure(2, 4);  // neither the link nor the profile matters to cash-register messages
    Msg c;
    build_c(c);
    Bytes packed(100);
    int n = ISO_Pack_SSP1126(&c.m, packed.data(), 100);
    ASSERT_EQ(n, 42);
    packed.resize(42);
    EXPECT_EQ(tohex(packed), tohex(hex(kGoldenC)));
    Msg back;
    // Skipping two length bytes and five header bytes leaves 35 of the 42, which is also the count
    // returned.
    EXPECT_EQ(unpack_ssp(back, Bytes(packed.begin() + 7, packed.end())), 35);
    EXPECT_EQ(back.get(41), "00123456");
    // Registers send only 0300.
    for (const char *first : {"03 10", "02 00"}) {
        Bytes bad(packed.begin() + 7, packed.end());
        Bytes mti = hex(first);
        bad[0] = mti[0];
        bad[1] = mti[1];
        Msg r;
        EXPECT_EQ(unpack_ssp(r, bad), -1) << first;
    }
    // The last byte belongs to the MAC, so a single changed bit there is enough to refuse the
    // message.
    Bytes flipped(packed.begin() + 7, packed.end());
    flipped.back() ^= 1;
    Msg r;
    EXPECT_EQ(unpack_ssp(r, flipped), -1);
}

// The packed bytes of one field: pack it with a MAC field on dial-up and cut out the field.
Bytes field_form(int n, const std::string &value) {
    // The message carries the field under test and the MAC, nothing else, so whatever lies between
    // the bitmap and the last eight bytes is that field. The caller has to choose dial-up first,
    // because a length prefix would shift the cut by two.
    Msg m("0200");
    Packager_SetHeader(&m.m, nullptr);
    m.set(n, value);
    m.set(n > 64 ? 128 : 64, Bytes(8, 0));
    Bytes p = m.pack(2000);
    // Header 5, type 2, then one bitmap of 8 bytes or two of 16: field 48 starts at 15 and field
    // 103 at 23.
    size_t start = 5 + 2 + (n > 64 ? 16 : 8);
    // A refused value packs to nothing, and the result is then empty instead of a cut through
    // invalid positions.
    if (p.size() < start + 8) return {};
    return Bytes(p.begin() + static_cast<long>(start), p.end() - 8);
}

TEST_F(Codec, FieldForms) {
    configure(2, 1);
    std::string b130(130, 'x');
    // Field 48 carries its length as three digits in two BCD bytes, so 130 becomes 01 30.
    Bytes f48 = hex("01 30");
    f48.insert(f48.end(), b130.begin(), b130.end());
    // Besides the digit forms, the cases fix which end is filled and with what. With 19 digits
    // field 2 starts with a zero nibble after its length, field 97 puts F in front of 17 digits,
    // field 37 is filled with the character 0 on the right and field 40 with spaces on the left.
    struct {
        int n;
        std::string value;
        Bytes packed;
    } cases[] = {
        {4, "000123456789", hex("00 01 23 45 67 89")},
        {4, "12500", hex("00 00 00 01 25 00")},
        {2, kPan, hex("16 35 67 68 25 54 02 89 49")},
        {2, "6037991234567890123", hex("19 06 03 79 91 23 45 67 89 01 23")},
        {35, "3567682554028949=29121011234567890123", hex("37 35 67 68 25 54 02 89 49 D2 91 21 01 12 34 56 78 90 12 3F")},
        {32, "581672041", hex("09 58 16 72 04 10")},
        {41, "123456", hex("30 30 31 32 33 34 35 36")},
        {37, "ABCDEFGHI", hex("41 42 43 44 45 46 47 48 49 30 30 30")},
        {49, "364", hex("33 36 34")},
        {40, "1", hex("20 20 31")},
        {48, b130, f48},
        {44, "STAMP", hex("05 53 54 41 4D 50")},
        {53, "0800230201000301", hex("08 00 23 02 01 00 03 01")},
        {97, "00000000000012345", hex("F0 00 00 00 00 00 01 23 45")},
        {103, "123", hex("03 01 23")},
        // Characters other than digits take their nibble by the digit rule ("=" D, A-F in either
        // case, any other 0), also inside runs of eight that are otherwise digits.
        {35, "12345678:2345678", hex("16 12 34 56 78 02 34 56 78")},
        {35, "1234567d12345678", hex("16 12 34 56 7D 12 34 56 78")},
        {35, "12345678?=<>;:AB", hex("16 12 34 56 78 0D 00 00 AB")},
        {2, "1234567890123456=", hex("17 01 23 45 67 89 01 23 45 6D")},
    };
    for (auto &c : cases) EXPECT_EQ(tohex(field_form(c.n, c.value)), tohex(c.packed)) << "field " << c.n;

    Msg h("0200");
    // Three or four digits lead to the same header when they name the same number.
    for (const char *digits : {"0003", "003"}) {
        Packager_SetHeader(&h.m, digits);
        EXPECT_EQ(tohex(h.m.header, 5), "60 00 00 03 00") << digits;
    }
    Packager_SetHeader(&h.m, nullptr);
    EXPECT_EQ(tohex(h.m.header, 5), "60 00 00 00 00");
}

TEST_F(Codec, LengthPrefixByLink) {
    // Pairs of link type and expected prefix width: links 2 and 3 send no length, the others two
    // bytes.
    const std::pair<int, int> links[] = {{1, 2}, {2, 0}, {3, 0}, {5, 2}, {6, 2}, {7, 2}};
    for (auto [type, width] : links) {
        configure(type, 1);
        Msg m("0200");
        EXPECT_EQ(m.m.lengthPrefix, width) << type;
    }
    configure(3, 1);
    // Link 3 has a choice of two connections, so the one in use decides: with LAN running, the
    // prefix appears although the configured type is still 3.
    CurrentConnectionType = 1;  // LAN with dial-up, running on LAN
    Msg lan("0200");
    EXPECT_EQ(lan.m.lengthPrefix, 2);
    CurrentConnectionType = -1;

    // A 300-byte LAN message begins 01 2A.
    configure(1, 1);
    Msg big("0200");
    Packager_SetHeader(&big.m, "0003");
    big.set(3, "000000");
    // The subtracted parts are the prefix 2, header 5, type 2, bitmap 8, field 3 with 3, the
    // length of field 48 with 2 and the MAC 8. That leaves 270 characters for a total of 300.
    big.set(48, std::string(300 - 2 - 5 - 2 - 8 - 3 - 2 - 8, 'z'));
    big.set(64, Bytes(8, 0));
    Bytes p = big.pack();
    ASSERT_EQ(p.size(), 300u);
    // The prefix leaves itself out: 300 minus 2 is 298, or 0x012A. A message this long also shows
    // that the high byte is written.
    EXPECT_EQ(tohex(p.data(), 2), "01 2A");
}

TEST_F(Codec, NeverSentFieldsStayReadable) {
    Msg m("0200");
    Packager_SetHeader(&m.m, "0003");
    m.set(3, "000000");
    m.set(7, "0312103045");
    m.set(15, "0313");
    m.set(33, "12345");
    m.set(64, Bytes(8, 0));
    Bytes p = m.pack();
    // The reference message never had the three fields. Equal bytes prove that packing drops them
    // from the data, the bitmap and the MAC.
    Msg bare("0200");
    Packager_SetHeader(&bare.m, "0003");
    bare.set(3, "000000");
    bare.set(64, Bytes(8, 0));
    EXPECT_EQ(tohex(p), tohex(bare.pack()));
    // Packing clears the bitmap bits but keeps the stored values, so later code can still read
    // field 33 from the same object.
    for (int n : {7, 15, 33}) EXPECT_EQ(HasField(&m.m, n), 0) << n;
    EXPECT_EQ(m.get(33), "12345");
}

TEST_F(Codec, ProfileFourAddsField53AndUsesItsKey) {
    configure(1, 4);
    unsigned char key[24];
    ASSERT_EQ(HostKeys_Get(HOSTKEY_CONFIG_P4, key), 24);
    for (const char *mti : {"0200", "0700", "0420"}) {
        Msg m(mti);
        Packager_SetHeader(&m.m, "0003");
        m.set(3, "100007");
        m.set(64, Bytes(8, 0));
        Bytes p = m.pack();
        ASSERT_FALSE(p.empty());
        // The test never sets field 53; under profile 4 the packer adds it, and it does so before
        // the MAC, which covers it.
        EXPECT_EQ(HasField(&m.m, 53), 1) << mti;
        Bytes f53 = hex("08 00 23 02 01 00 03 01");
        EXPECT_TRUE(std::search(p.begin(), p.end(), f53.begin(), f53.end()) != p.end()) << mti;
        unsigned char expect[8];
        // The MAC runs from the message type to the last data byte. It starts at 7, after prefix
        // and header, and its length is the total minus 15: those 7 bytes and the 8 of the MAC
        // itself. For types with 7 as second digit the configuration key replaces MPK.
        CalcMac(p.data() + 7, mti[1] == '7' ? key : MPK, expect, static_cast<int>(p.size()) - 15, 24);
        EXPECT_EQ(tohex(expect, 8), tohex(p.data() + p.size() - 8, 8)) << mti;
    }
    // Other profiles MAC their 0700s under the 8-byte keys.
    const std::pair<int, int> others[] = {{1, HOSTKEY_CONFIG}, {2, HOSTKEY_CONFIG_P2}, {3, HOSTKEY_CONFIG}};
    for (auto [profile, which] : others) {
        configure(1, profile);
        Msg m("0700");
        Packager_SetHeader(&m.m, "0003");
        m.set(3, "100007");
        m.set(64, Bytes(8, 0));
        Bytes p = m.pack();
        EXPECT_EQ(HasField(&m.m, 53), 0);
        // These keys are 8 bytes long, and the same length has to be passed to CalcMac. Profile 2
        // has a key of its own, while 1 and 3 share one.
        ASSERT_EQ(HostKeys_Get(which, key), 8);
        unsigned char expect[8];
        CalcMac(p.data() + 7, key, expect, static_cast<int>(p.size()) - 15, 8);
        EXPECT_EQ(tohex(expect, 8), tohex(p.data() + p.size() - 8, 8)) << profile;
    }
}

TEST_F(Codec, SecondaryBitmapIsNotShrunk) {
    configure(2, 1);
    Msg m("0200");
    Packager_SetHeader(&m.m, nullptr);
    m.set(3, "000000");
    m.set(64, Bytes(8, 0));
    // One bitmap: 5 + 2 + 8 + 3 + 8 makes 26 bytes. Adding and removing the high fields later
    // costs 8 more, for 34.
    EXPECT_EQ(m.pack().size(), 5u + 2 + 8 + 3 + 8);
    m.set(65 + 25, std::string(42, '1'));  // field 90
    m.set(128, Bytes(8, 0));
    // Removing clears the bitmap bit and leaves the value in place, as the two checks below show.
    // The message keeps its second bitmap, now empty, so code that reuses an object must not
    // expect it to shrink.
    RemoveField(&m.m, 90);
    RemoveField(&m.m, 128);
    EXPECT_EQ(HasField(&m.m, 90), 0);
    EXPECT_EQ(m.get(90), std::string(42, '1'));
    Bytes p = m.pack();
    ASSERT_EQ(p.size(), 5u + 2 + 16 + 3 + 8);
    // Byte 7 is the first bitmap byte, after header and type. Its top bit has to stay set, or a
    // reader would take the empty second bitmap for data.
    EXPECT_EQ(p[7] & 0x80, 0x80);
}

// Digit fields of every length, plain or with one character that is not a decimal digit at the
// start, middle or end, against the BCD rule of str2bcd (nibble by GetDigit) and, read back,
// against one character 0x30 + nibble per digit.
TEST_F(Codec, DigitFieldsFollowTheBcdRuleAtEveryLength) {
    configure(2, 1);
    // Each entry gives the longest value, whether a length byte precedes it, and the alignment and
    // filler that the field passes to str2bcd. Field 103 covers the area behind the second bitmap.
    struct {
        int n, max;
        bool llnum;
        int alignment, pad;
    } fields[] = {{4, 12, false, ISO_ALIGN_RIGHT, 0}, {2, 19, true, ISO_ALIGN_RIGHT, 0},
                  {32, 11, true, ISO_ALIGN_LEFT, 0},   {35, 37, true, ISO_ALIGN_LEFT, 1},
                  {103, 99, true, ISO_ALIGN_RIGHT, 0}};
    const char odd[] = {'=', 'A', 'f', ':', ' ', 'z'};
    int k = 0;
    for (auto &f : fields) {
        for (int len = 1; len <= f.max; ++len) {
            // Position -1 leaves the value plain; the others put the odd character at the start,
            // middle or end. For short values these positions coincide.
            for (int at : {-1, 0, len / 2, len - 1}) {
                std::string value;
                // Steps of seven run through all ten digits before repeating, so swapped or
                // shifted nibbles show up. With length 3 the value is 307.
                for (int i = 0; i < len; ++i) value += static_cast<char>('0' + (i * 7 + len) % 10);
                // The counter runs on across lengths and fields, so the six odd characters meet
                // different positions and parities.
                if (at >= 0) value[static_cast<size_t>(at)] = odd[k++ % sizeof odd];
                Bytes bcd(static_cast<size_t>(len + 1) / 2);
                str2bcd(value.data(), bcd.data(), len, f.alignment, f.pad);
                Bytes want;
                // The length byte is BCD: 37 becomes 0x37. Field 4 has none and is filled with
                // zero bytes in front instead: five digits make 3 bytes, preceded by 3 zero bytes.
                if (f.llnum) want.push_back(static_cast<unsigned char>((len / 10) << 4 | len % 10));
                else want.assign(static_cast<size_t>(f.max / 2) - bcd.size(), 0);
                want.insert(want.end(), bcd.begin(), bcd.end());
                ASSERT_EQ(tohex(field_form(f.n, value)), tohex(want)) << "field " << f.n << " " << value;

                Msg m("0200");
                m.set(f.n, value);
                m.set(f.n > 64 ? 128 : 64, Bytes(8, 0));
                Msg back;
                Bytes p = m.pack();
                ASSERT_GT(unpack(back, p), 0) << value;
                std::string read;
                if (!f.llnum) read.assign(static_cast<size_t>(f.max - len), '0');
                // Unpacking turns each nibble into 0x30 plus its value, so not every character
                // survives: "=" is D and returns as "=", while "A" is 10 and returns as ":", and
                // "z" counts as 0.
                for (char c : value) read += static_cast<char>(0x30 + GetDigit(c));
                EXPECT_EQ(back.get(f.n), read) << "field " << f.n << " " << value;
            }
        }
    }
}

TEST_F(Codec, PackThenUnpackKeepsEveryFieldByte) {
    struct Case {
        const char *mti;
        std::vector<std::pair<int, std::string>> fields;
    };
    // The values are already at full width, since a shorter one in field 41 would come back padded
    // and fail the comparison. Field 48 is at its limit of 999, and the empty field 63 has to
    // return as present but empty.
    const Case cases[] = {
        {"0210", {{2, "6037991234567890123"}, {3, "000000"}, {4, "000000012500"}, {11, "000123"}, {12, "103045"},
                  {13, "0312"}, {37, "123456789012"}, {38, "ABC123"}, {39, "00"}, {41, "00123456"},
                  {44, "1234567890123456789"}, {48, std::string(999, 'q')}, {62, "x"}}},
        {"0430", {{3, "000000"}, {39, "00"}, {90, std::string(42, '7')}, {95, std::string(42, 'a')},
                  {97, "00000000000012345"}, {99, "12345678901"}, {102, "acct"}, {103, std::string(99, '5')},
                  {127, "last"}}},
        {"0710", {{3, "100008"}, {39, "00"}, {46, "140207151030"}, {53, "0800230201000301"}, {63, ""}}},
    };
    // Runs with and without a length prefix, because unpacking has to find the header in both
    // forms.
    for (int link : {1, 2}) {
        configure(link, 1);
        for (const Case &c : cases) {
            Msg m(c.mti);
            Packager_SetHeader(&m.m, "0003");
            for (auto &[n, v] : c.fields) m.set(n, v);
            // The highest field decides where the MAC goes, so this is read after all data fields
            // are set.
            int mac_field = m.m.highestField > 64 ? 128 : 64;
            m.set(mac_field, Bytes(8, 0));
            Bytes p = m.pack();
            ASSERT_FALSE(p.empty()) << c.mti;
            Msg back;
            ASSERT_EQ(unpack(back, p), static_cast<int>(p.size())) << c.mti;
            for (auto &[n, v] : c.fields) EXPECT_EQ(back.get(n), v) << c.mti << " field " << n;
            EXPECT_EQ(tohex(reinterpret_cast<const unsigned char *>(back.get(mac_field).data()), 8),
                      tohex(p.data() + p.size() - 8, 8));
        }
    }
}

// A message packed without its MAC field: the MAC goes into a MAC field of its own, never over the
// last bytes of the last data field (61, 127 here), and the answer unpacks with a matching MAC.
TEST_F(Codec, PackWithoutMacFieldKeepsTheLastField) {
    struct {
        const char *mti;
        int last;
        std::string value;
        int mac_field;
    } cases[] = {
        {"0210", 61, "IR120170000000123456789012", 64},
        {"0210", 127, std::string(40, 'z'), 128},
        {"0810", 61, "12345678", 64},  // the last field no longer than the MAC
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.last);
        Msg m(c.mti);
        Packager_SetHeader(&m.m, "0003");
        m.set(3, "000000");
        m.set(39, "00");
        m.set(c.last, c.value);
        // No MAC field was set, so the packer has to add one: 64 when the data ends at 61, 128
        // when it ends at 127.
        Bytes p = m.pack();
        ASSERT_FALSE(p.empty());
        Msg back;
        ASSERT_EQ(unpack(back, p), static_cast<int>(p.size()));
        EXPECT_EQ(back.get(c.last), c.value);
        EXPECT_EQ(back.m.macVerified, 1);
        ASSERT_TRUE(HasField(&back.m, c.mac_field));
        EXPECT_EQ(tohex(reinterpret_cast<const unsigned char *>(back.get(c.mac_field).data()), 8),
                  tohex(p.data() + p.size() - 8, 8));
    }
}

TEST_F(Codec, PackRefusesWhatCannotBeEncoded) {
    struct {
        int n;
        std::string value;
    } bad[] = {
        {41, "123456789"},             // over its 8 bytes
        {2, std::string(20, '1')},     // over 19 digits
        {4, "1234567890123"},          // over 12 digits
        {44, std::string(26, 'a')},    // over 25
        {48, std::string(1000, 'a')},  // over 999
        {70, "1"},                     // not in the table
    };
    for (auto &b : bad) {
        Msg m("0200");
        m.set(3, "000000");
        m.set(b.n, b.value);
        m.set(b.n > 64 ? 128 : 64, Bytes(8, 0));
        EXPECT_EQ(m.pack(), Bytes{}) << "field " << b.n;
    }
    Msg a;
    build_a(a);
    for (int cap : {0, 1, 10, 123}) {
        // One guard byte follows the space that the packer is told about. It has to remain 0xEE
        // even at capacity 123, one byte short of the message.
        Bytes out(static_cast<size_t>(cap) + 1, 0xEE);
        EXPECT_EQ(ISO_Pack(&a.m, out.data(), cap), -1) << cap;
        EXPECT_EQ(out[static_cast<size_t>(cap)], 0xEE) << "wrote past the capacity " << cap;
    }
    Bytes exact(124);
    EXPECT_EQ(ISO_Pack(&a.m, exact.data(), 124), 124);
}

// ---- the answer's effects, on a simulated terminal ----

class Answer : public Codec {
protected:
    // One simulated terminal serves the whole suite, so its files and clock carry over from test
    // to test; SetUp removes the files and restores the shared state.
    static simtest::Terminal *term;
    static std::string saved_cwd;
    // The application's data files are bare names in its working directory: "<root>/data" here.
    static void SetUpTestSuite() {
        term = new simtest::Terminal();
        term->use_here();
        // The clock is set and then stopped, so stored dates and clock checks compare exactly
        // however long a test runs.
        term->ctl("time set 2025-06-01T08:00:00");
        term->ctl("time freeze");
        saved_cwd = std::filesystem::current_path();
        std::filesystem::create_directories(term->path("/data"));
        std::filesystem::current_path(term->path("/data"));
    }
    static void TearDownTestSuite() {
        // The working directory is left before the terminal that provides it is deleted, so later
        // suites do not start in a directory that may be gone.
        std::filesystem::current_path(saved_cwd);
        delete term;
        term = nullptr;
    }
    // The global account list points into this fixture, so it is valid for the length of one test.
    TerminalAccountRecord accounts[3];

    // Builds the state that effects are measured against. Some tests also call it directly between
    // cases, so it has to undo everything an answer can change, apart from the clock.
    void SetUp() override {
        Codec::SetUp();
        term_root_reload();
        mkdir(term->path("/data").c_str(), 0755);
        for (const char *f : {"/data/F15.DAT", "/data/F18.DAT", "/data/F19.DAT"}) unlink(term->path(f).c_str());
        // Starting values that differ from the requests: an answer can move PosState to 1 or 3 and
        // KeyState to 2, so 2 and 1 mean that nothing was asked for.
        PosState = 2;
        KeyState = 1;
        g_ucTmsCapability = 1;
        memset(&_PosAuth, 0, sizeof _PosAuth);
        // The stamp at 208 is what field 44 is compared with, and byte 270 set to '1' permits a
        // switch of the active account. In each account record the identifier starts at 95, and
        // byte 54 is '1' for the active one, here the first.
        memcpy(rec(_PosAuth) + 208, "STAMP-0000000000001", 19);
        rec(_PosAuth)[270] = '1';
        memset(accounts, 0, sizeof accounts);
        const char *ids[3] = {"11-1111", "12-3456", "99-9999"};
        for (int i = 0; i < 3; ++i) {
            memcpy(rec(accounts[i]) + 95, ids[i], strlen(ids[i]));
            rec(accounts[i])[54] = i == 0 ? '1' : '0';
        }
        g_sGlVars.accounts = accounts;
        g_sGlVars.accountCount = 3;
        memset(&g_sGlVars.validation, 0, sizeof g_sGlVars.validation);
        memset(&sTmsData, 0, sizeof sTmsData);
    }

    std::string file(const char *name) {
        // A missing file gives a marker text, so it cannot be mistaken for an empty one.
        std::ifstream f(term->path(name), std::ios::binary);
        return f ? std::string(std::istreambuf_iterator<char>(f), {}) : "<missing>";
    }

    // An answer from the packer: MTI, field 39 (none when empty) and extra fields.
    Bytes answer(const char *mti, const char *f39, std::vector<std::pair<int, std::string>> extra = {}) {
        Msg m(mti);
        Packager_SetHeader(&m.m, "0003");
        m.set(3, "000000");
        m.set(11, "000123");
        m.set(12, "103045");
        m.set(13, "0312");
        // An empty code leaves field 39 out altogether, which lets tests cover answers that carry
        // none.
        if (*f39) m.set(39, f39);
        for (auto &[n, v] : extra) m.set(n, v);
        m.set(64, Bytes(8, 0));
        Bytes p = m.pack();
        EXPECT_FALSE(p.empty());
        return p;
    }
};
simtest::Terminal *Answer::term = nullptr;
std::string Answer::saved_cwd;

// Thirty characters: two and twice fourteen. One character less is not stored, as the schedule
// test shows.
const char *kSchedule = "01" "25031222000000" "25031306000000";
const char *kF15 =
    "535645525F310000000000000000000000000000303132353033313232323030303030303235303331333036303030303030"
    "000100000032353033313232323030000000000100";

TEST_F(Answer, FlippedMacChangesNothing) {
    const std::vector<std::pair<int, std::string>> all = {
        {40, "100"}, {44, "OTHER-STAMP-0000000"}, {61, "12.3456"}, {62, kSchedule}};
    for (const char *f39 : {"00", "", "99"}) {
        Bytes a = answer("0210", f39, all);
        // Changes one bit of the last MAC byte, so the fields themselves are still well formed and
        // each would take effect if the MAC matched.
        a.back() ^= 0x01;
        Msg m;
        EXPECT_EQ(unpack(m, a), -1) << f39;
        EXPECT_EQ(m.m.macVerified, 0);
    }
    EXPECT_EQ(PosState, 2);
    EXPECT_EQ(KeyState, 1);
    EXPECT_EQ(file("/data/F15.DAT"), "<missing>");
    EXPECT_EQ(file("/data/F18.DAT"), "<missing>");
    EXPECT_EQ(file("/data/F19.DAT"), "<missing>");
    EXPECT_EQ(rec(accounts[0])[54], '1');
}

TEST_F(Answer, GoodMacAppliesEffects) {
    // Field 40 with 100 moves PosState to 1. The code 99 in the next answer sets KeyState to 2
    // without any extra field.
    Bytes a = answer("0210", "00", {{40, "100"}});
    Msg m;
    EXPECT_EQ(unpack(m, a), static_cast<int>(a.size()));
    EXPECT_EQ(m.m.macVerified, 1);
    EXPECT_EQ(PosState, 1);

    PosState = 2;
    Bytes k = answer("0210", "99");
    Msg m2;
    EXPECT_EQ(unpack(m2, k), static_cast<int>(k.size()));
    EXPECT_EQ(KeyState, 2);

    // A different configuration stamp asks for a refresh in an 0210, not in an 0710.
    PosState = 2;
    Bytes s = answer("0710", "00", {{44, "OTHER-STAMP-0000000"}});
    Msg m3;
    EXPECT_EQ(unpack(m3, s), static_cast<int>(s.size()));
    EXPECT_EQ(PosState, 2);
    Bytes s2 = answer("0210", "00", {{44, "OTHER-STAMP-0000000"}});
    Msg m4;
    EXPECT_EQ(unpack(m4, s2), static_cast<int>(s2.size()));
    EXPECT_EQ(PosState, 3);
    PosState = 2;
    // The stored stamp sent back unchanged asks for nothing, so the 3 above comes from the
    // difference and not from the mere presence of field 44.
    Bytes same = answer("0210", "00", {{44, "STAMP-0000000000001"}});
    Msg m5;
    EXPECT_EQ(unpack(m5, same), static_cast<int>(same.size()));
    EXPECT_EQ(PosState, 2);
}

// Every answer code against every effect an answer can carry: a wrong MAC gives -1, leaves no
// field in the object and changes nothing (refresh and key requests, accounts, schedule, clock);
// the right MAC applies the effect, whatever the code.
TEST_F(Answer, OnlyAVerifiedAnswerTakesEffectWhateverItsCode) {
    struct Effect {
        const char *name;
        int field;
        std::string value;
    } effects[] = {
        {"configuration download", 40, "100"},
        {"different stamp", 44, "OTHER-STAMP-0000000"},
        {"clock", 46, "250312103045"},
        {"account", 61, "12.3456"},
        {"schedule", 62, kSchedule},
    };
    auto clock = [] {
        unsigned char now[6];
        VqGetTime(now);
        return tohex(now, 6);
    };
    const std::string frozen = clock();
    const std::string frozen_hex = "25 06 01 08 00 00";
    // Stops the test if the clock is not at the frozen time, since each later clock check compares
    // with this text.
    ASSERT_EQ(frozen, frozen_hex);
    for (const char *f39 : {"", "30", "05", "99", "00"}) {
        for (const Effect &e : effects) {
            for (bool good : {false, true}) {
                SCOPED_TRACE(std::string("39 \"") + f39 + "\", " + e.name + (good ? ", right MAC" : ", wrong MAC"));
                // Each combination starts afresh. The clock needs its own reset below because
                // SetUp does not touch it and the field 46 case moves it.
                SetUp();
                for (const char *f : {"/data/F15.DAT", "/data/F18.DAT", "/data/F19.DAT"})
                    unlink(term->path(f).c_str());
                term->ctl("time set 2025-06-01T08:00:00");
                Bytes a = answer("0210", f39, {{e.field, e.value}});
                if (!good) a[a.size() - 3] ^= 0x20;
                Msg m;
                int r = unpack(m, a);
                // Called after a refused unpack as well: it then finds no fields and has to leave
                // the clock alone. With a good MAC it is field 46 that sets the clock; fields 12
                // and 13, present in each answer, do not.
                trnMng_updateDateTime(&m.m);  // the engine's step after an unpack
                if (!good) {
                    EXPECT_EQ(r, -1);
                    EXPECT_EQ(m.m.macVerified, 0);
                    // After a refusal no slot may still hold a field, or later code could act on
                    // data whose MAC did not match. Bitmap and type are reset along with them.
                    for (int n = 0; n < ISO_FIELD_SLOTS; ++n) EXPECT_EQ(m.m.fields[n], nullptr) << n;
                    EXPECT_EQ(tohex(m.m.bitmap, 16), tohex(Bytes(16, 0)));
                    EXPECT_EQ(std::string(m.m.mti, 4), "0000");
                    EXPECT_EQ(PosState, 2);
                    EXPECT_EQ(KeyState, 1);
                    EXPECT_EQ(rec(accounts[0])[54], '1');
                    EXPECT_EQ(rec(accounts[1])[54], '0');
                    EXPECT_EQ(tohex(rec(g_sGlVars.validation), sizeof g_sGlVars.validation),
                              tohex(Bytes(sizeof g_sGlVars.validation, 0)));
                    EXPECT_EQ(tohex(rec(sTmsData), sizeof sTmsData), tohex(Bytes(sizeof sTmsData, 0)));
                    for (const char *f : {"/data/F15.DAT", "/data/F18.DAT", "/data/F19.DAT"})
                        EXPECT_EQ(file(f), "<missing>") << f;
                    EXPECT_EQ(clock(), frozen_hex);
                    continue;
                }
                EXPECT_EQ(r, static_cast<int>(a.size()));
                EXPECT_EQ(m.m.macVerified, 1);
                EXPECT_EQ(m.get(39), *f39 ? f39 : "<none>");
                EXPECT_EQ(KeyState, strcmp(f39, "99") == 0 ? 2 : 1);
                // Field 40 leads to 1 and a different stamp to 3; the other effects leave the
                // starting value of 2.
                const int pos_state = e.field == 40 ? 1 : e.field == 44 ? 3 : 2;
                EXPECT_EQ(PosState, pos_state);
                EXPECT_EQ(clock(), e.field == 46 ? "25 03 12 10 30 45" : frozen_hex);
                EXPECT_EQ(rec(accounts[1])[54], e.field == 61 ? '1' : '0');
                EXPECT_EQ(file("/data/F18.DAT") != "<missing>", e.field == 61);
                EXPECT_EQ(file("/data/F19.DAT") != "<missing>", e.field == 61);
                std::string f15 = file("/data/F15.DAT");
                if (e.field == 62)
                    EXPECT_EQ(tohex(Bytes(f15.begin(), f15.end())), tohex(hex(kF15)));
                else
                    EXPECT_EQ(f15, "<missing>");
            }
        }
    }
}

TEST_F(Answer, Field61SwitchesTheActiveAccount) {
    Bytes a = answer("0210", "00", {{61, "12.3456"}});
    Msg m;
    ASSERT_EQ(unpack(m, a), static_cast<int>(a.size()));
    // The answer writes the identifier with a dot. Unpacking replaces it with the dash used in the
    // account records and leaves the changed text in the message.
    EXPECT_EQ(m.get(61), "12-3456");
    std::string expect;
    const char *ids[3] = {"11-1111", "12-3456", "99-9999"};
    for (int i = 0; i < 3; ++i) {
        // The expected file is the whole list, three records of 120 bytes, each with the same
        // version text in front. Just the flag at 54 has moved, from the first record to the
        // second.
        std::string rec(120, '\0');
        // The explicit length of 7 keeps the NUL as part of the text; without it the record would
        // get six characters in place of seven and shrink.
        rec.replace(0, 7, std::string("SVER_1\0", 7));
        rec[54] = i == 1 ? '1' : '0';
        rec.replace(95, strlen(ids[i]), ids[i]);
        expect += rec;
    }
    EXPECT_EQ(file("/data/F18.DAT"), expect);
    std::string f19 = file("/data/F19.DAT");
    ASSERT_EQ(f19.size(), 40u);
    EXPECT_EQ(f19.substr(0, 7), std::string("SVER_1\0", 7));
    // Month, day and time are fields 13 and 12 of the answer; the leading 25 agrees with the year
    // of the terminal's clock.
    EXPECT_EQ(tohex(reinterpret_cast<const unsigned char *>(f19.data()) + 30, 6), "25 03 12 10 30 45");

    // The active account named again: the list stays, the date-time is renewed.
    unlink(term->path("/data/F18.DAT").c_str());
    unlink(term->path("/data/F19.DAT").c_str());
    Msg again;
    ASSERT_EQ(unpack(again, a), static_cast<int>(a.size()));
    EXPECT_EQ(file("/data/F18.DAT"), "<missing>");
    EXPECT_EQ(file("/data/F19.DAT").size(), 40u);

    // Unknown account, a single space, or one account permitted: nothing changes.
    unlink(term->path("/data/F19.DAT").c_str());
    // The third case names an existing account, so it is the permission byte '0' that blocks it.
    // In all three the unpack still succeeds; an unusable field 61 is ignored and does not count
    // as an error.
    for (auto [f61, permit] : {std::pair<const char *, char>{"55.5555", '1'}, {" ", '1'}, {"99-9999", '0'}}) {
        rec(_PosAuth)[270] = static_cast<unsigned char>(permit);
        Bytes b = answer("0210", "00", {{61, f61}});
        Msg n;
        ASSERT_EQ(unpack(n, b), static_cast<int>(b.size()));
        EXPECT_EQ(file("/data/F19.DAT"), "<missing>") << f61;
        EXPECT_EQ(rec(accounts[1])[54], '1') << f61;
    }
}

TEST_F(Answer, Field62SchedulesARemoteUpdate) {
    Bytes a = answer("0210", "00", {{62, kSchedule}});
    Msg m;
    ASSERT_EQ(unpack(m, a), static_cast<int>(a.size()));
    std::string f15 = file("/data/F15.DAT");
    EXPECT_EQ(tohex(Bytes(f15.begin(), f15.end())), tohex(hex(kF15)));

    unlink(term->path("/data/F15.DAT").c_str());
    // At 29 characters the schedule is one short. It is skipped without failing the unpack.
    Bytes shortf = answer("0210", "00", {{62, std::string(kSchedule, 29)}});
    Msg n;
    ASSERT_EQ(unpack(n, shortf), static_cast<int>(shortf.size()));
    EXPECT_EQ(file("/data/F15.DAT"), "<missing>");

    // With the capability off, the schedule that was stored above is ignored, again without an
    // error.
    g_ucTmsCapability = 0;
    Msg o;
    ASSERT_EQ(unpack(o, a), static_cast<int>(a.size()));
    EXPECT_EQ(file("/data/F15.DAT"), "<missing>");
}

// A new schedule replaces the stored one in one step: a stop after any file call of the update
// leaves the old schedule or the new one, never none.
TEST_F(Answer, ScheduleReplaceLeavesOldOrNewAfterAKillAtEveryStep) {
    Bytes older =
        answer("0210", "00", {{62, std::string("07") + "25010100000000" + "25010206000000"}});
    Msg first;
    ASSERT_EQ(unpack(first, older), static_cast<int>(older.size()));
    const std::string old_f15 = file("/data/F15.DAT");
    // Both schedules give files of equal size, so a mix of the two could not be told by length;
    // the loop compares the full contents.
    ASSERT_EQ(old_f15.size(), hex(kF15).size());
    const std::string new_f15(reinterpret_cast<const char *>(hex(kF15).data()), hex(kF15).size());
    Bytes a = answer("0210", "00", {{62, kSchedule}});
    int saw_old = 0, saw_new = 0;
    // Each round lets the update run one file call further before the kill. The loop ends with the
    // first round in which the child finishes, and the limit of 100 stops it if that never
    // happens.
    for (unsigned k = 1;; ++k) {
        ASSERT_LT(k, 100u) << "the update never completed";
        // Puts the old schedule back, since the previous child may already have replaced it.
        std::ofstream(term->path("/data/F15.DAT"), std::ios::binary | std::ios::trunc) << old_f15;
        // The update runs in a child process so that the kill ends the child and not the test.
        pid_t pid = fork();
        if (pid == 0) {
            VqTestHook_SkipSync(1);  // a kill keeps the page cache
            VqTestHook_KillAfter(k);
            Msg m;
            int r = unpack(m, a);
            VqTestHook_KillAfter(0);
            // Leaves without the test framework's cleanup, which belongs to the parent. Status 3
            // marks an unpack that failed without a kill, and the check on the child's status then
            // stops the test.
            _exit(r == static_cast<int>(a.size()) ? 0 : 3);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        bool done = WIFEXITED(st) && WEXITSTATUS(st) == 0;
        ASSERT_TRUE(done || (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL)) << "k=" << k;
        std::string now = file("/data/F15.DAT");
        ASSERT_TRUE(now == old_f15 || now == new_f15) << "k=" << k << ": neither schedule";
        if (done) {
            EXPECT_EQ(now, new_f15);
            // At least one kill has to have struck before the replacement, or the rounds would
            // have proved nothing about the old file.
            EXPECT_GT(saw_old, 0);
            break;
        }
        saw_old += now == old_f15;
        saw_new += now == new_f15;
    }
}

// A schedule or account that cannot be stored fails the unpack, with a log line, and the stored
// file keeps what it held.
TEST_F(Answer, UnstoredEffectsFailTheUnpack) {
    struct Case {
        const char *name;
        const char *blocked;  // the file whose replacement cannot be made
        std::vector<std::pair<int, std::string>> fields;
        const char *log;
    } cases[] = {
        {"schedule", "/data/F15.DAT", {{62, kSchedule}},
         "ISO_Unpack: remote-update schedule not stored"},
        {"active account", "/data/F18.DAT", {{61, "12.3456"}},
         "ISO_Unpack: active account not stored"},
        {"account validation", "/data/F19.DAT", {{61, "12.3456"}},
         "ISO_Unpack: account validation not stored"},
    };
    for (const auto &c : cases) {
        SetUp();
        // Remembers how many lines were already printed, so a message from an earlier case cannot
        // satisfy the check.
        const size_t printed_before = prntest::debug_texts().size();
        pedIsActive = 1;
        pinpad_hasClessModule = 0;
        pinpad_hasMsrModule = 0;
        std::ofstream(term->path(c.blocked), std::ios::binary) << "old";
        // The crash-safe replace writes "<name>.tmp" first: a folder of that name makes it fail.
        std::string tmp = term->path(c.blocked) + ".tmp";
        ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0) << c.name;
        Bytes a = answer("0210", "00", c.fields);
        Msg m;
        // The MAC is right here; the refusal comes from storing. For the third case the list
        // itself can be written and the failure comes with the validation file.
        EXPECT_EQ(unpack(m, a), -1) << c.name;
        EXPECT_EQ(file(c.blocked), "old") << c.name;
        const std::vector<std::string> printed = prntest::debug_texts_since(printed_before);
        EXPECT_NE(std::find(printed.begin(), printed.end(), c.log), printed.end()) << c.name;
        // The folder has to go before the next case, because SetUp removes data files but not this
        // one, and it would block that file again.
        rmdir(tmp.c_str());
    }
}

TEST_F(Codec, UnpackRefusesMalformedAnswers) {
    Msg a;
    build_a(a);
    const Bytes good = a.pack();
    Msg ok;
    ASSERT_EQ(unpack(ok, good), 124);

    Msg m1;
    EXPECT_EQ(unpack(m1, Bytes(good.begin(), good.begin() + 19)), -1);

    Bytes len20 = good;
    // Prefix 2, header 5, type 2 and bitmap 8 put the length byte of field 2 at index 17. BCD 0x20
    // means 20 digits, one over the limit.
    len20[17] = 0x20;  // field 2 declares 20 digits
    Msg m2;
    EXPECT_EQ(unpack(m2, len20), -1);
    EXPECT_EQ(memcmp(m2.m.mti, "0000", 4), 0);

    Bytes nibble = good;
    // A is not a decimal digit, so the length byte has no valid reading and must not be taken as
    // 20.
    nibble[17] = 0x1A;
    Msg m3;
    EXPECT_EQ(unpack(m3, nibble), -1);

    // The cuts fall inside fields 2, 4, 35 and 48, and at 123 one byte before the end of the MAC,
    // so fixed and variable fields are both broken off.
    for (size_t cut : {20u, 30u, 60u, 100u, 123u}) {
        Msg t;
        EXPECT_EQ(unpack(t, Bytes(good.begin(), good.begin() + static_cast<long>(cut))), -1) << cut;
    }

    // An undefined field (66) in the secondary bitmap.
    configure(2, 1);
    Msg b;
    build_b(b);
    Bytes undefined = b.pack();
    // Without a prefix the second bitmap begins at 15, after header, type and first bitmap. Bit
    // 0x80 there would be field 65, so 0x40 is 66.
    undefined[7 + 8] |= 0x40;
    Msg m4;
    EXPECT_EQ(unpack(m4, undefined), -1);
    EXPECT_EQ(memcmp(m4.m.mti, "0000", 4), 0);

    // A secondary bitmap that does not fit.
    Bytes head = hex("60 00 00 03 00 02 10 80 00 00 00 00 00 00 01 00 00 00 00 00");
    // The first bitmap promises a second one of 8 bytes, but of these 20 bytes just 5 are left
    // after the first 15.
    Msg m5;
    EXPECT_EQ(unpack(m5, head), -1);
}

// The cash-register pair runs on its listener thread while the main thread packs host messages.
TEST_F(Codec, TwoThreadsShareNothing) {
    Msg c;
    build_c(c);
    Bytes golden_c = hex(kGoldenC), golden_a = hex(kGoldenA);
    // Both threads add to this counter, so it is atomic. The threads count mismatches, and the
    // single check follows after they have joined.
    std::atomic<int> failures{0};
    std::thread listener([&] {
        for (int i = 0; i < 300; ++i) {
            Msg in;
            // The listener works on messages of its own throughout, so a mismatch in either thread
            // points to state shared inside the codec, such as a static buffer.
            if (unpack_ssp(in, Bytes(golden_c.begin() + 7, golden_c.end())) != 35) ++failures;
            Msg out;
            build_c(out);
            Bytes p(64);
            if (ISO_Pack_SSP1126(&out.m, p.data(), 64) != 42 || memcmp(p.data(), golden_c.data(), 42) != 0) ++failures;
        }
    });
    for (int i = 0; i < 300; ++i) {
        Msg a;
        build_a(a);
        if (a.pack() != golden_a) ++failures;
        Msg back;
        if (unpack(back, golden_a) != 124) ++failures;
    }
    // The listener uses local variables of this test by reference, so it has to end before they do
    // and before the count is read.
    listener.join();
    EXPECT_EQ(failures.load(), 0);
}
