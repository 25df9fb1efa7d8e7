// The DER writer and reader, the Name builders and PKCS#10 requests, checked with openssl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "ped_alg/ped_der.h"
#include "ped_alg/ped_rsa.h"
#include "pki_util.h"

using namespace pedtest;

namespace {

// One generated 2,048-bit key pair for all request tests.
const RsaKeyPairRecord &key_pair() {
    // The static is filled on the first call and shared from then on, so the slow key generation
    // runs once. Tests that alter the key work on a copy.
    static RsaKeyPairRecord rec = [] {
        RsaKeyPairRecord r;
        memset(&r, 0, sizeof r);
        r.bits = 2048;
        EXPECT_EQ(RSAKeyPairGen(r.modulus, r.privateExponent, 2048, 65537), 0);
        // The exponent 65537 is 01 00 01, right-aligned in the 256-byte field: bytes 253 to 255,
        // the middle one already zero from the memset.
        r.publicExponent[253] = 0x01;
        r.publicExponent[255] = 0x01;
        return r;
    }();
    return rec;
}

Bytes request(const char *cn, int hash_type, const RsaKeyPairRecord &key = key_pair()) {
    Bytes out(2048);
    uint16_t len = 0;
    EXPECT_EQ(Pkcs10Generate(cn, &key, hash_type, &len, out.data()), 0);
    // Cut from the buffer's 2048 bytes to the length reported, so that searches and files see the
    // request alone. After a failure len is still 0 and the result is empty.
    out.resize(len);
    return out;
}

std::string save(const std::string &name, const Bytes &b) {
    std::string path = scratch_dir() + "/" + name;
    write_file(path, b);
    return path;
}

size_t count(const std::string &text, const std::string &word) {
    size_t n = 0;
    // The search goes on one character after the last match, so overlapping matches count as well.
    for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) ++n;
    return n;
}

}  // namespace

// The lengths sit where the header grows: 127 is the last to fit in one byte, 128 needs 81, 256
// needs 82, 65536 needs 83 and 0x1000000 needs 84. The INTEGER cases differ in the top bit of the
// first byte.
TEST(DerWriter, LengthsAndIntegers) {
    struct {
        uint32_t len;
        const char *header;
    } cases[] = {{127, "047f"}, {128, "048180"}, {256, "04820100"}, {65536, "0483010000"},
                 {0x1000000, "048401000000"}};
    for (const auto &c : cases) {
        // Eight spare bytes cover the longest header, six bytes: the tag, 84 and four length
        // bytes.
        Bytes content(c.len, 0x5A), out(c.len + 8);
        int n = iDerPutTlv(0x04, c.len, content.data(), out.data());
        const size_t h = strlen(c.header) / 2;
        EXPECT_EQ(n, static_cast<int>(h + c.len));
        EXPECT_EQ(X(out.data(), h), c.header);
        // The last content byte shows that the content was placed behind the header in full.
        EXPECT_EQ(out[h + c.len - 1], 0x5A);
    }
    Bytes out(8);
    Bytes v1 = H("8001"), v2 = H("7f01");
    // 80 has its top bit set, so a 00 goes in front and the length becomes 3. The 7f below needs
    // none and stays at 2.
    EXPECT_EQ(iDerPutInteger(2, 2, v1.data(), out.data()), 5);
    EXPECT_EQ(X(out.data(), 5), "0203008001");
    EXPECT_EQ(iDerPutInteger(2, 2, v2.data(), out.data()), 4);
    EXPECT_EQ(X(out.data(), 4), "02027f01");
    // Wrapping a content written in place.
    Bytes buf = H("0201050000");
    // Input and output start at the same address, so the three bytes must move up by two before
    // the header is written. The two zero bytes at the end of buf are the room for that.
    EXPECT_EQ(iDerPutTlv(0x30, 3, buf.data(), buf.data()), 5);
    EXPECT_EQ(X(buf), "3003020105");
}

TEST(DerReader, ItemsAndRefusedForms) {
    DerItem items[4];
    // A value that is neither null nor an address in the data, so the check for null below proves
    // that the reader wrote to next.
    const uint8_t *next = reinterpret_cast<const uint8_t *>(1);
    Bytes one = H("3003020105");
    EXPECT_EQ(iDerParseItems(5, one.data(), 1, items, &next), 1);
    EXPECT_EQ(next, nullptr);
    EXPECT_EQ(items[0].tag, 0x30);
    EXPECT_EQ(items[0].header, 2);
    EXPECT_EQ(items[0].total, 5);
    Bytes two = H("0201050201");
    // The second item announces one content byte, but the data ends after its length.
    EXPECT_EQ(iDerParseItems(5, two.data(), 2, items, &next), -2001);
    Bytes three = H("020105020106");
    // With room for one item and two present, next points at the second, three bytes in. When the
    // data is used up, as above, it is null.
    EXPECT_EQ(iDerParseItems(6, three.data(), 1, items, &next), 1);
    EXPECT_EQ(next, three.data() + 3);

    // Two kinds of refusal: -2001 when the data ends too early, -401 for a length form the reader
    // does not take. Lengths from 65,536 are among the latter, although the writer can produce
    // them.
    struct {
        const char *name;
        const char *der;
        int result;
    } cases[] = {
        {"long form", "04820100", -2001},           // content missing
        {"indefinite", "3080020105", -401},
        {"65,536", "048301000000", -401},
        {"five length octets", "04850000000001", -401},
        {"length octets cut", "0482", -2001},
        {"lone tag", "30", -2001},
    };
    for (const auto &c : cases) {
        Bytes b = H(c.der);
        // Exactly sized heap copy: a read past it is caught by AddressSanitizer.
        std::vector<uint8_t> exact(b.begin(), b.end());
        DerItem it;
        EXPECT_EQ(iDerParseTlv(exact.data(), exact.data() + exact.size(), &it), c.result) << c.name;
        // The list parser must hand on the code of the single-item parser unchanged.
        EXPECT_EQ(iDerParseItems(static_cast<int>(exact.size()), exact.data(), 4, items, nullptr),
                  c.result)
            << c.name;
    }
}

TEST(Pkcs10, RequestVerifiesWithOpenSsl) {
    const std::string r = save("r.der", request("X", 2));
    std::string out = sh("openssl req -inform DER -in " + r + " -verify -noout", nullptr, true);
    EXPECT_NE(out.find("Certificate request self-signature verify OK"), std::string::npos) << out;
    std::string subj = sh("openssl req -inform DER -in " + r + " -noout -subject");
    // The caller gives the common name; the five parts before it come from the generator.
    EXPECT_EQ(subj, "subject=C = CHN, ST = SHENZHEN, L = GUANGDONG, O = ZUN, OU = REVUDU, CN = X\n");

    Bytes bad = read_file(r);
    // The signature is the last element of a request and 256 bytes long for this key, so the tenth
    // byte from the end lies inside it and the rest still parses.
    bad[bad.size() - 10] ^= 0x01;  // one signature byte
    out = sh("openssl req -inform DER -in " + save("bad.der", bad) + " -verify -noout", nullptr,
             true);
    EXPECT_NE(out.find("verify failure"), std::string::npos) << out;

    // Hash type 1 selects SHA-1, which the tool names in its -text output.
    const std::string r1 = save("r1.der", request("X", 1));
    out = sh("openssl req -inform DER -in " + r1 + " -verify -noout -text", nullptr, true);
    EXPECT_NE(out.find("Certificate request self-signature verify OK"), std::string::npos) << out;
    EXPECT_NE(out.find("sha1WithRSAEncryption"), std::string::npos);

    // Without a common name: five RDNs.
    const std::string r0 = save("r0.der", request(nullptr, 2));
    std::string parsed = sh("openssl asn1parse -inform DER -in " + r0);
    // Each RDN is a SET of its own, so the count also shows that the request has no other SET.
    EXPECT_EQ(count(parsed, ": SET"), 5u) << parsed;
    EXPECT_EQ(count(parsed, "commonName"), 0u);
    out = sh("openssl req -inform DER -in " + r0 + " -verify -noout", nullptr, true);
    EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
}

TEST(Pkcs10, PublicKeyReadBack) {
    const Bytes req = request("X", 2);
    // Left uninitialised on purpose of the checks: the zero reserved bytes must come from
    // Pkcs10GetPuk.
    RsaPublicKeyRecord puk;
    ASSERT_EQ(Pkcs10GetPuk(static_cast<int>(req.size()), req.data(), &puk), 0);
    EXPECT_EQ(puk.uiBitLen, 2048u);
    EXPECT_EQ(X(puk.modulus, 256), X(key_pair().modulus, 256));
    EXPECT_EQ(X(puk.exponent, 4), "00010001");
    EXPECT_EQ(X(puk.reserved, 4), "00000000");

    // A request made by openssl req -new.
    const std::string der = scratch_dir() + "/leaf.csr.der";
    sh("openssl req -in " + fixtures() + "/leaf.csr -outform DER -out " + der);
    Bytes csr = read_file(der);
    ASSERT_EQ(Pkcs10GetPuk(static_cast<int>(csr.size()), csr.data(), &puk), 0);
    std::string mod = sh("openssl rsa -in " + fixtures() + "/leaf.key -modulus -noout");
    // The tool prints the modulus in capitals after "Modulus=", while X gives small hex digits, so
    // the whole line is lowered and the prefix below is lower case too.
    for (auto &c : mod) c = static_cast<char>(tolower(c));
    // The modulus is right-aligned in its 256-byte field; the offset is 0 for 2048 bits and would
    // be 128 for 1024.
    EXPECT_EQ("modulus=" + X(puk.modulus + 256 - puk.uiBitLen / 8, puk.uiBitLen / 8) + "\n", mod);
    // The length given is the limit.
    EXPECT_EQ(Pkcs10GetPuk(static_cast<int>(csr.size()) - 1, csr.data(), &puk), -401);
}

TEST(Pkcs10, ModulusIntegerAlwaysLeadsWithZeroAndFailuresWriteNothing) {
    RsaKeyPairRecord key = key_pair();
    key.modulus[0] = 0x7F;  // top bit clear: the INTEGER still starts with 00
    const Bytes req = request("X", 2, key);
    // The length 0101 is 257, the 00 and 256 modulus bytes. iDerPutInteger would leave the 00 out
    // before 7f, so the request does not follow its rule here. The signature is not checked, as
    // the changed modulus no longer fits the exponent.
    const Bytes want = H("0282010100");
    EXPECT_NE(std::search(req.begin(), req.end(), want.begin(), want.end()), req.end());
    Bytes mod_int = H("02820101007f");
    EXPECT_NE(std::search(req.begin(), req.end(), mod_int.begin(), mod_int.end()), req.end());

    key = key_pair();
    key.modulus[255] &= 0xFE;  // even modulus: the private operation fails
    Bytes out(2048, 0xEE);
    // A value the generator would not report for this key; with the 0xEE fill it shows that a
    // failed call changed neither the length nor the buffer.
    uint16_t len = 0x1234;
    EXPECT_EQ(Pkcs10Generate("X", &key, 2, &len, out.data()), -1003);
    EXPECT_EQ(len, 0x1234);
    EXPECT_EQ(out, Bytes(2048, 0xEE));
    key = key_pair();
    key.bits = 4096;  // larger than the record's fields
    EXPECT_EQ(Pkcs10Generate("X", &key, 2, &len, out.data()), -1003);
    EXPECT_EQ(Pkcs10Generate("X", nullptr, 2, &len, out.data()), -1003);
}

// The first case gives the parts in reverse and expects them in the fixed order from country to
// common name. An empty value such as "C=" counts as absent, and a missing or empty CN is replaced
// by DefaultCN.
TEST(NameBuilders, TextNameOrderAndDefaults) {
    struct {
        const char *text;
        const char *objects;
        const char *cn;
    } cases[] = {
        {"CN=ZUN|M50|SN123,OU=VOZER,O=ZUN Technology Limited,L=SHENZHEN,S=GUANGDONG,C=CHN",
         "countryName stateOrProvinceName localityName organizationName organizationalUnitName "
         "commonName ",
         "ZUN|M50|SN123"},
        {"C=CHN,O=ZUN", "countryName organizationName commonName ", "DefaultCN"},
        {"C=,O=ZUN,CN=", "organizationName commonName ", "DefaultCN"},
    };
    for (const auto &c : cases) {
        Bytes name(1024);
        uint16_t len = 0;
        ASSERT_EQ(X509MakeNameFromText(c.text, &len, name.data()), 0);
        Bytes seq(1100);
        // The builder writes the RDNs without the enclosing SEQUENCE, which asn1parse needs to
        // read them as one element.
        int n = iDerPutTlv(0x30, len, name.data(), seq.data());
        seq.resize(static_cast<size_t>(n));
        std::string parsed = sh("openssl asn1parse -inform DER -in " + save("name.der", seq));
        std::string objects;
        std::istringstream in(parsed);
        std::string line;
        while (std::getline(in, line)) {
            auto p = line.find("OBJECT            :");
            // The searched label is 19 characters long, so the object's name starts right after
            // it.
            if (p != std::string::npos) objects += line.substr(p + 19) + " ";
        }
        EXPECT_EQ(objects, c.objects) << c.text;
        EXPECT_NE(parsed.find("UTF8STRING        :" + std::string(c.cn)), std::string::npos)
            << parsed;
    }
    // Values of 128 characters or more count as absent.
    std::string text = "O=" + std::string(128, 'a') + ",CN=x";
    Bytes name(1024);
    uint16_t len = 0;
    ASSERT_EQ(X509MakeNameFromText(text.c_str(), &len, name.data()), 0);
    // What remains is the CN alone: SET of 10, SEQUENCE of 8, the 5-byte object identifier and the
    // 3-byte UTF8String "x".
    EXPECT_EQ(X(name.data(), len), "310a300806035504030c0178");
}
