// The X.509 certificate and CRL reader over certificates and CRLs made by openssl.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "ped_alg/ped_der.h"
#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_rsa.h"
#include "ped_alg/ped_x509.h"
#include "pki_util.h"
#include "platform_term.h"

using namespace pedtest;

namespace {

int L(const Bytes &b) { return static_cast<int>(b.size()); }

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns a record. A failure is reported under the certificate's name and the test goes on.
RsaPublicKeyRecord key_of(const std::string &cert_name) {
    Bytes c = fixture(cert_name);
    RsaPublicKeyRecord k;
    EXPECT_EQ(X509CertGetPuk(L(c), c.data(), &k), 0) << cert_name;
    return k;
}

// Offset and extent of the to-be-signed part and the signature bytes of a signed structure.
struct Layout {
    // Offsets count from the first byte of the structure. tbs_total includes the tag and length
    // bytes, and sig_start is the first byte of the signature itself.
    size_t tbs_start, tbs_total, sig_start;
};
// Works for certificates and CRLs alike, since both are an outer SEQUENCE of three items: the
// signed part, the algorithm and a BIT STRING with the signature.
Layout layout(const Bytes &der) {
    DerItem outer, items[3];
    EXPECT_EQ(iDerParseTlv(der.data(), der.data() + der.size(), &outer), 0);
    EXPECT_EQ(iDerParseItems(outer.total - outer.header, der.data() + outer.header, 3, items,
                             nullptr),
              3);
    // The signed part is taken with its header because the signature covers the whole encoded
    // item. The extra 1 steps over the octet that opens a BIT STRING's content and counts its
    // unused bits.
    return {static_cast<size_t>(items[0].start - der.data()), items[0].total,
            static_cast<size_t>(items[2].start - der.data()) + items[2].header + 1};
}

// The serial INTEGER's content bytes where "openssl asn1parse" places them.
Bytes asn1parse_serial(const std::string &name) {
    std::string out = sh("openssl asn1parse -inform DER -in " + fixtures() + "/" + name);
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // The version INTEGER sits inside the [0] wrapper at depth 3, so the first INTEGER at
        // depth 2 is the serial.
        if (line.find("d=2") == std::string::npos || line.find("INTEGER") == std::string::npos)
            continue;
        // A line begins with the offset, as in "13:d=2 hl=2 l= 6", and stoul stops at the colon.
        // The space in " l=" keeps the search from matching the end of "hl=". With those numbers
        // the content is bytes 15 to 20.
        size_t off = std::stoul(line), hl = std::stoul(line.substr(line.find("hl=") + 3)),
               l = std::stoul(line.substr(line.find(" l=") + 3));
        Bytes der = fixture(name);
        return Bytes(der.begin() + static_cast<long>(off + hl),
                     der.begin() + static_cast<long>(off + hl + l));
    }
    // Reached when no serial line was found; the caller has already required a serial of at least
    // one byte, so the comparison then fails.
    return {};
}

// A certificate-shaped structure with the given serial INTEGER content (not signed).
Bytes synthetic_cert(const Bytes &serial) {
    // The [0] wrapper around INTEGER 2, which marks a version 3 certificate. Only this and the
    // serial go into the signed part, so the result suits just those readers that need nothing
    // after the serial.
    Bytes tbs = H("a003020102");
    tbs.push_back(0x02);
    // The length is written as a single byte, which is valid DER only for a serial shorter than
    // 128 bytes.
    tbs.push_back(static_cast<uint8_t>(serial.size()));
    tbs.insert(tbs.end(), serial.begin(), serial.end());
    Bytes tbs_der(tbs.size() + 8), body, out(600);
    // The buffer has 8 spare bytes for the tag and length; iDerPutTlv returns the size it really
    // wrote and the resize trims the rest.
    tbs_der.resize(static_cast<size_t>(iDerPutTlv(0x30, static_cast<uint32_t>(tbs.size()),
                                                  tbs.data(), tbs_der.data())));
    body = tbs_der;
    // The algorithm identifier for SHA-256 with RSA, then a BIT STRING with no bits, which
    // together complete the three items of the outer SEQUENCE.
    for (const char *h : {"300d06092a864886f70d01010b0500", "030100"}) {
        Bytes b = H(h);
        body.insert(body.end(), b.begin(), b.end());
    }
    out.resize(static_cast<size_t>(
        iDerPutTlv(0x30, static_cast<uint32_t>(body.size()), body.data(), out.data())));
    return out;
}

}  // namespace

// Separates two kinds of failure: -402 when the structure was read but the signature does not
// match the key or the content, and -401 when the structure is not one the verifier takes.
TEST(X509Signature, CertificatesAndCrls) {
    const RsaPublicKeyRecord ca = key_of("ca.der"), other = key_of("other.der");
    EXPECT_EQ(ca.uiBitLen, 2048u);
    // The record holds the exponent in four bytes, padded on the left, so 65537 reads 00010001.
    EXPECT_EQ(X(ca.exponent, 4), "00010001");
    for (const char *name : {"ca.der", "leaf_sha1.der", "leaf_sha256.der", "leaf2ou.der",
                             "y2055.der", "y1999.der", "revoked.der"}) {
        Bytes c = fixture(name);
        EXPECT_EQ(X509CertVerifySignature(L(c), c.data(), &ca), 0) << name;
        EXPECT_EQ(X509CertVerifySignature(L(c), c.data(), &other), -402) << name;
        Bytes flipped = c;
        Layout lay = layout(c);
        // Changes one bit inside the signed part. The expected -402, not -401, requires that the
        // damaged copy can still be parsed and fails only on its digest.
        flipped[lay.tbs_start + lay.tbs_total - 40] ^= 0x01;
        EXPECT_EQ(X509CertVerifySignature(L(flipped), flipped.data(), &ca), -402) << name;
    }
    Bytes ec = fixture("ec_leaf.der");
    EXPECT_EQ(X509CertVerifySignature(L(ec), ec.data(), &ca), -401);

    for (const char *name : {"crl.der", "crl_empty.der", "crl_sha1.der"}) {
        Bytes c = fixture(name);
        EXPECT_EQ(X509CrlVerifySignature(L(c), c.data(), &ca), 0) << name;
        EXPECT_EQ(X509CrlVerifySignature(L(c), c.data(), &other), -402) << name;
        Bytes flipped = c;
        Layout lay = layout(c);
        flipped[lay.tbs_start + lay.tbs_total - 5] ^= 0x01;
        EXPECT_EQ(X509CrlVerifySignature(L(flipped), flipped.data(), &ca), -402) << name;
    }
    Bytes crl_ec = fixture("crl_ec.der");
    EXPECT_EQ(X509CrlVerifySignature(L(crl_ec), crl_ec.data(), &ca), -401);
}

// A signature block that ends with the right digest is not enough: the whole block must be
// 00 01 FF..FF 00 DigestInfo. Each block is signed with OpenSSL's raw private operation and
// spliced into an OpenSSL-made certificate.
TEST(X509Signature, WholeBlockIsChecked) {
    const RsaPublicKeyRecord ca = key_of("ca.der");
    const Bytes cert = fixture("leaf_sha256.der");
    const Layout lay = layout(cert);
    Bytes digest(32);
    // Hashes the signed part with its header. The blocks below all carry this one digest, and the
    // signed part is never altered, so a refusal can only come from the shape of the block.
    OsSHA(256, cert.data() + lay.tbs_start, static_cast<int>(lay.tbs_total), digest.data());
    const Bytes di_prefix = H("3031300d060960864801650304020105000420");
    // Builds a 256-byte block with the FF run fitted to the space left. For head 000100 and the
    // SHA-256 prefix, b is 3 + 19 + 32 = 54 bytes, so pad is 202. The output is 00 01, 202 bytes
    // of FF, then the other 52 bytes of b, starting with the 00 separator.
    auto block_with = [&](const std::string &head, const Bytes &prefix) {
        Bytes b = H(head);
        b.insert(b.end(), prefix.begin(), prefix.end());
        b.insert(b.end(), digest.begin(), digest.end());
        Bytes pad(256 - b.size(), 0xFF);
        Bytes out = H(head.substr(0, 4));
        out.insert(out.end(), pad.begin(), pad.end());
        out.insert(out.end(), b.begin() + 2, b.end());
        return out;  // head[0..1], FF.., rest of head, prefix, digest
    };
    // Only the first row is a proper block. The SHA-1 row keeps the 32-byte SHA-256 digest behind
    // a prefix that announces 20 bytes, and the garbage row puts 12 34 between the separator and
    // the digest.
    struct {
        const char *name;
        Bytes block;
        int result;
    } cases[] = {
        {"proper block", block_with("000100", di_prefix), 0},
        {"digest only, no DigestInfo", block_with("000100", {}), -402},
        {"type 2 header", block_with("000200", di_prefix), -402},
        {"garbage before the digest", block_with("0001001234", {}), -402},
        {"SHA-1 DigestInfo prefix", block_with("000100", H("3021300906052b0e03021a05000414")),
         -402},
        {"FF run broken", [&] {
             Bytes b = block_with("000100", di_prefix);
             // The FF run covers indexes 2 to 203 here, so index 100 lies well inside it while
             // both ends of the block stay correct.
             b[100] = 0xFE;
             return b;
         }(), -402},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(c.block.size(), 256u) << c.name;
        const std::string in = scratch_dir() + "/forge.in", out = scratch_dir() + "/forge.out";
        write_file(in, c.block);
        int st = -1;
        // With padding mode none the block is used as a plain number, which has to be smaller than
        // the modulus. The leading 00 of each block ensures that.
        sh("openssl pkeyutl -decrypt -inkey " + fixtures() +
               "/ca.key -pkeyopt rsa_padding_mode:none -in " + in + " -out " + out,
           &st);
        ASSERT_EQ(st, 0) << c.name;
        Bytes sig = read_file(out), forged = cert;
        ASSERT_EQ(sig.size(), 256u);
        // The new signature has the same 256 bytes as the one it replaces, so no length field in
        // the certificate needs to change.
        std::copy(sig.begin(), sig.end(), forged.begin() + static_cast<long>(lay.sig_start));
        EXPECT_EQ(X509CertVerifySignature(L(forged), forged.data(), &ca), c.result) << c.name;
    }
}

TEST(X509Crl, Revocation) {
    const Bytes crl = fixture("crl.der"), empty = fixture("crl_empty.der");
    for (const char *name : {"leaf_sha1.der", "leaf_sha256.der", "leaf2ou.der", "y2055.der",
                             "y1999.der", "revoked.der"}) {
        Bytes c = fixture(name);
        // Only this certificate is on the list in crl.der; the same six are then checked against
        // the empty list, where none may be reported.
        const bool revoked = std::string(name) == "revoked.der";
        EXPECT_EQ(X509CheckCertisRevoked(L(c), c.data(), L(crl), crl.data()), revoked ? -404 : 0)
            << name;
        EXPECT_EQ(X509CheckCertisRevoked(L(c), c.data(), L(empty), empty.data()), 0) << name;
    }
    // The CRL lists 00 81; a certificate whose serial content is 81 is another serial.
    Bytes s81 = synthetic_cert(H("81")), s0081 = synthetic_cert(H("0081"));
    EXPECT_EQ(X509CheckCertisRevoked(L(s81), s81.data(), L(crl), crl.data()), 0);
    EXPECT_EQ(X509CheckCertisRevoked(L(s0081), s0081.data(), L(crl), crl.data()), -404);
}

// Every CRL layout that "openssl ca -gencrl" and other issuers produce: without the optional
// version (no crlnumber file, no CRL extension), with it, without the optional nextUpdate, and
// without a revoked list. The expected answer for each leaf is what "openssl verify -crl_check"
// says about it with that CRL.
TEST(X509Crl, LayoutsAgainstOpensslVerdict) {
    const std::string f = fixtures(), d = scratch_dir() + "/crl_layouts";
    int st = -1;
    // Works on a copy of the CA database and points the configuration at it, so the fixtures stay
    // as they are for the other tests. The index is replaced by the empty one only after v1 and v2
    // are made, because those two need the revoked entry and "none" must not have it.
    sh("rm -rf '" + d + "' && mkdir -p '" + d + "' && cp -r '" + f + "/db' '" + d + "/db' && sed 's#" +
           f + "/db#" + d + "/db#' '" + f + "/ca.cnf' > '" + d + "/v2.cnf' && grep -v '^crlnumber' '" +
           d + "/v2.cnf' > '" + d + "/v1.cnf' && cd '" + d +
           "' && openssl ca -config v1.cnf -gencrl -out v1.pem && openssl ca -config v2.cnf -gencrl "
           "-out v2.pem && cp db/index.empty db/index.txt && openssl ca -config v1.cnf -gencrl -out "
           "none.pem && for c in v1 v2 none; do openssl crl -in $c.pem -outform DER -out $c.der; done",
       &st);
    ASSERT_EQ(st, 0);

    // Version 2 without nextUpdate: the to-be-signed list without that item, signed again.
    {
        const Bytes v2 = read_file(d + "/v2.der");
        DerItem outer, top[3], tbs[8];
        ASSERT_EQ(iDerParseTlv(v2.data(), v2.data() + v2.size(), &outer), 0);
        ASSERT_EQ(iDerParseItems(outer.total - outer.header, v2.data() + outer.header, 3, top,
                                 nullptr),
                  3);
        const int n = iDerParseItems(top[0].total - top[0].header, top[0].start + top[0].header,
                                     8, tbs, nullptr);
        ASSERT_EQ(n, 7);  // version, algorithm, issuer, thisUpdate, nextUpdate, list, extensions
        // Tag 0x17 is UTCTime. Checking it guards the index used below, since leaving out another
        // item would produce a different layout from the one under test.
        ASSERT_EQ(tbs[4].tag, 0x17);
        Bytes body;
        for (int i = 0; i < n; ++i) {
            // Copies whole items with their headers, so only the header of the enclosing SEQUENCE
            // has to be written anew.
            if (i != 4) body.insert(body.end(), tbs[i].start, tbs[i].start + tbs[i].total);
        }
        Bytes tbs_der(body.size() + 8);
        tbs_der.resize(static_cast<size_t>(
            iDerPutTlv(0x30, static_cast<uint32_t>(body.size()), body.data(), tbs_der.data())));
        write_file(d + "/nonext.tbs", tbs_der);
        // Signs the finished encoding, header included, as these are the bytes a verifier hashes.
        sh("openssl dgst -sha256 -sign '" + f + "/ca.key' -out '" + d + "/nonext.sig' '" + d +
               "/nonext.tbs'",
           &st);
        ASSERT_EQ(st, 0);
        Bytes sig = read_file(d + "/nonext.sig");
        // A BIT STRING's content starts with the number of unused bits, here 0. It has to go in
        // before the wrapping so that the length counts it.
        sig.insert(sig.begin(), 0x00);
        Bytes bits(sig.size() + 8);
        bits.resize(static_cast<size_t>(
            iDerPutTlv(0x03, static_cast<uint32_t>(sig.size()), sig.data(), bits.data())));
        Bytes all = tbs_der;
        // Reuses the algorithm item of v2, which must therefore name SHA-256 with RSA, the way the
        // new signature was made. The signature check in the loop below would fail otherwise.
        all.insert(all.end(), top[1].start, top[1].start + top[1].total);
        all.insert(all.end(), bits.begin(), bits.end());
        Bytes crl(all.size() + 8);
        crl.resize(static_cast<size_t>(
            iDerPutTlv(0x30, static_cast<uint32_t>(all.size()), all.data(), crl.data())));
        write_file(d + "/nonext.der", crl);
        // The loop below gives openssl the PEM form and the reader the DER form of the same list.
        sh("openssl crl -inform DER -in '" + d + "/nonext.der' -out '" + d + "/nonext.pem'", &st);
        ASSERT_EQ(st, 0);
    }

    const RsaPublicKeyRecord ca = key_of("ca.der");
    // Hides the Layout struct at the top of the file for the rest of this test. The version is
    // encoded as one less than its name, hence "1 (0x0)" and "2 (0x1)".
    struct Layout {
        const char *crl;
        const char *version;  // what "openssl crl -text" prints
        bool next_update, list;
    } const layouts[] = {
        {"v1", "1 (0x0)", true, true},
        {"v2", "2 (0x1)", true, true},
        {"nonext", "2 (0x1)", false, true},
        {"none", "1 (0x0)", true, false},
    };
    for (const Layout &l : layouts) {
        const std::string pem = d + "/" + l.crl + ".pem";
        const std::string text = sh("openssl crl -noout -text -in '" + pem + "'");
        // These three checks show that each file really has the layout its row claims; without
        // them a change in openssl's output could leave a layout untested.
        EXPECT_NE(text.find("Version " + std::string(l.version)), std::string::npos) << text;
        EXPECT_EQ(text.find("Next Update: NONE") == std::string::npos, l.next_update) << text;
        // The colon matters: for a CRL without entries openssl prints "No Revoked Certificates.",
        // which must not count as a list.
        EXPECT_EQ(text.find("Revoked Certificates:") != std::string::npos, l.list) << text;
        const Bytes crl = read_file(d + "/" + l.crl + ".der");
        EXPECT_EQ(X509CrlVerifySignature(L(crl), crl.data(), &ca), 0) << l.crl;
        for (const char *leaf : {"revoked", "y2055"}) {
            const std::string verdict =
                sh("openssl verify -crl_check -CAfile '" + f + "/ca.pem' -CRLfile '" + pem + "' '" +
                       f + "/" + leaf + ".pem'",
                   &st, true);
            // 1 means that no verdict was recognised. Error 23 is OpenSSL's code for a revoked
            // certificate; a failure for another reason, such as an expired one, leaves 1 in place
            // and stops the test instead of being taken for a revocation.
            int expected = 1;
            if (st == 0 && verdict.find(": OK") != std::string::npos) expected = 0;
            if (st != 0 && verdict.find("error 23 ") != std::string::npos) expected = -404;
            ASSERT_NE(expected, 1) << l.crl << " " << leaf << ": " << verdict;
            const Bytes c = fixture(std::string(leaf) + ".der");
            EXPECT_EQ(X509CheckCertisRevoked(L(c), c.data(), L(crl), crl.data()), expected)
                << l.crl << " " << leaf << ": " << verdict;
        }
    }
    // A layout the reader cannot place is refused, not taken as "nothing revoked".
    const Bytes leaf = fixture("revoked.der");
    {
        // Version 1 has no extensions, so its revoked list is the last item and whatever is
        // appended comes directly after it.
        const Bytes v1 = read_file(d + "/v1.der");
        // The to-be-signed list with an unknown item after the revoked list.
        DerItem outer, top[3];
        ASSERT_EQ(iDerParseTlv(v1.data(), v1.data() + v1.size(), &outer), 0);
        ASSERT_EQ(iDerParseItems(outer.total - outer.header, v1.data() + outer.header, 3, top,
                                 nullptr),
                  3);
        // A NULL, an INTEGER and a UTCTime. The last two are types that also occur earlier in a
        // CRL, so the reader must judge an item by its position as well as by its tag.
        for (const Bytes &extra : {H("0500"), H("020101"), H("170d3236303130313030303030305a")}) {
            Bytes body(top[0].start + top[0].header, top[0].start + top[0].total);
            body.insert(body.end(), extra.begin(), extra.end());
            Bytes tbs_der(body.size() + 8);
            tbs_der.resize(static_cast<size_t>(iDerPutTlv(
                0x30, static_cast<uint32_t>(body.size()), body.data(), tbs_der.data())));
            Bytes all = tbs_der;
            // Takes over the algorithm and the old signature unchanged. That signature no longer
            // fits, but the revocation check is given no key and so cannot refuse the list on that
            // ground.
            all.insert(all.end(), top[1].start, v1.data() + v1.size());
            Bytes bad(all.size() + 8);
            bad.resize(static_cast<size_t>(
                iDerPutTlv(0x30, static_cast<uint32_t>(all.size()), all.data(), bad.data())));
            // The list still names this certificate, so 0 here would let a revoked one through.
            EXPECT_EQ(X509CheckCertisRevoked(L(leaf), leaf.data(), L(bad), bad.data()), -401)
                << X(extra);
        }
    }
}

TEST(X509Fields, SerialNamesAndDn) {
    for (const char *name : {"leaf_sha1.der", "leaf_sha256.der", "revoked.der", "ca.der"}) {
        Bytes c = fixture(name), out(256);
        int n = X509CertGetSerial(L(c), c.data(), out.data());
        ASSERT_GT(n, 0) << name;
        out.resize(static_cast<size_t>(n));
        // The expected bytes come from openssl's own parse, so the reader is not compared with
        // itself.
        EXPECT_EQ(X(out), X(asn1parse_serial(name))) << name;
    }
    Bytes sha1 = fixture("leaf_sha1.der"), out(256);
    EXPECT_EQ(X509CertGetSerial(L(sha1), sha1.data(), out.data()), 6);
    // The leading 00 belongs to the content, because without it the 81 would make the number
    // negative; the reader has to return it and count it in the 6.
    EXPECT_EQ(X(out.data(), 6), "008123456789");

    // Turns a negative result into its decimal text, so one comparison covers both the value and
    // the error code.
    auto field = [](const Bytes &c, int index, bool issuer = false) {
        Bytes v(256);
        int n = issuer ? X509CertGetIssuerNameField(L(c), c.data(), index, v.data())
                       : X509CertGetSubjectNameField(L(c), c.data(), index, v.data());
        return n < 0 ? std::to_string(n) : std::string(v.begin(), v.begin() + n);
    };
    Bytes two = fixture("leaf2ou.der"), one = fixture("leaf_sha256.der");
    EXPECT_EQ(field(two, X509_NAME_OU), "First Unit");
    EXPECT_EQ(field(two, X509_NAME_OU2), "Second Unit");
    EXPECT_EQ(field(two, X509_NAME_CN), "leaf two");
    EXPECT_EQ(field(one, X509_NAME_OU), "Terminals");
    // This subject has a single OU. Asking for the second must fail rather than give the first one
    // again.
    EXPECT_EQ(field(one, X509_NAME_OU2), "-401");
    EXPECT_EQ(field(one, 7), "-401");
    EXPECT_EQ(field(one, X509_NAME_S), "Guangdong");
    EXPECT_EQ(field(one, X509_NAME_CN, true), "Test Root CA");
    EXPECT_EQ(field(one, X509_NAME_O, true), "ZUN");
    Bytes crl = fixture("crl.der"), v(256);
    int n = X509CrlGetIssuerNameField(L(crl), crl.data(), X509_NAME_CN, v.data());
    // The max keeps the range valid if the call returned an error: the text is then empty and the
    // comparison fails cleanly.
    EXPECT_EQ(std::string(v.begin(), v.begin() + std::max(n, 0)), "Test Root CA");

    // Expected bytes need no terminating NUL; the log line shows them by length.
    Bytes expected = S("TerminalsXYZ");
    EXPECT_EQ(X509CertCheckSubNameField(L(one), one.data(), X509_NAME_OU, 9, expected.data()), 0);
    // The space after the second "Terminals" is part of the search, so a log line that ran on into
    // XYZ would not match.
    EXPECT_NE(plat_last_log().find("aucTmp:Terminals, pucSubNameFieldIn:Terminals "),
              std::string::npos)
        << plat_last_log();
    // With length 8 the given bytes are a true prefix of the field, "Terminal", and must still be
    // refused: the lengths have to be equal. A mismatch is -406 for the subject and -405 for the
    // issuer, while an absent field is -401.
    EXPECT_EQ(X509CertCheckSubNameField(L(one), one.data(), X509_NAME_OU, 8, expected.data()),
              -406);
    EXPECT_EQ(X509CertCheckSubNameField(L(one), one.data(), X509_NAME_OU2, 8, expected.data()),
              -401);
    Bytes ca_cn = S("Test Root CA");
    EXPECT_EQ(X509CertCheckIssuerNameField(L(one), one.data(), X509_NAME_CN, 12, ca_cn.data()), 0);
    EXPECT_EQ(X509CertCheckIssuerNameField(L(one), one.data(), X509_NAME_O, 12, ca_cn.data()),
              -405);

    for (const char *name : {"leaf_sha256.der", "ca.der", "y2055.der"}) {
        Bytes c = fixture(name);
        char dn[512];
        ASSERT_EQ(X509CertGetSubjectDn(L(c), c.data(), sizeof dn, dn), 0) << name;
        std::string want =
            sh("openssl x509 -inform DER -in " + fixtures() + "/" + name +
               " -noout -subject -nameopt RFC2253");
        want = want.substr(strlen("subject="));
        want.pop_back();
        // openssl writes the state or province as ST and the reader as S. Each replacement removes
        // the match it found, so the loop ends.
        for (size_t p; (p = want.find("ST=")) != std::string::npos;) want.replace(p, 3, "S=");
        EXPECT_EQ(std::string(dn), want) << name;
        // The size passed in counts the terminating NUL. For a name of 40 characters, 41 is enough
        // and 40 gives -406.
        const int fits = static_cast<int>(want.size()) + 1;
        EXPECT_EQ(X509CertGetSubjectDn(L(c), c.data(), fits, dn), 0);
        EXPECT_EQ(X509CertGetSubjectDn(L(c), c.data(), fits - 1, dn), -406);
    }
}

TEST(X509Fields, ValidityDates) {
    // Start and end are read by their own tags (UTCTime 2024, GeneralizedTime 2055); today's
    // YYMMDD is 20YY, so "991231" is the last day of 2099.
    const Bytes y2055 = fixture("y2055.der"), y1999 = fixture("y1999.der");
    // Mode 1 tests both ends, and the first and last day are still valid: 240101 and 551231 pass,
    // 231231 and 560101 do not. Mode 2 lets 231231 pass, so it leaves out the start but still
    // refuses an expired certificate. Mode 0 accepts a day past the end.
    struct {
        const Bytes *cert;
        const char *today;
        int mode, result;
    } cases[] = {
        {&y2055, "260601", 1, 0},      {&y2055, "260601", 2, 0},    {&y1999, "260601", 1, -407},
        {&y1999, "260601", 2, -407},   {&y1999, "260601", 3, 0},    {&y2055, "551231", 1, 0},
        {&y2055, "560101", 1, -407},   {&y2055, "231231", 1, -407}, {&y2055, "231231", 2, 0},
        {&y2055, "240101", 1, 0},      {&y1999, "991231", 1, -407},    {&y2055, "26060x", 1, -401},
        {&y2055, "560101", 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(X509CertCheckValidityDate(L(*c.cert), c.cert->data(), c.today, c.mode), c.result)
            << c.today << " mode " << c.mode;
    }
    // Relies on the last row of the table being the 560101 one with mode 0, so new rows belong
    // before it. It also shows that the dates are logged even when the mode accepts them, and that
    // today's date is logged as given, without the century.
    EXPECT_NE(plat_last_log().find(
                  "INFO: X509CertCheckValidityDate aucTmp=560101, aucStart=20240101, "
                  "aucEnd=20551231"),
              std::string::npos)
        << plat_last_log();
    const Bytes crl = fixture("crl.der");
    // Read as 20YY these are 1 January 2099 and 2049, and both must fall outside the CRL's dates.
    EXPECT_EQ(X509CrlCheckDate(L(crl), crl.data(), "990101"), -407);
    EXPECT_EQ(X509CrlCheckDate(L(crl), crl.data(), "490101"), -407);
}

TEST(X509Fields, ElementsAndSequentialKeyReader) {
    const Bytes c = fixture("leaf_sha256.der");
    Bytes out(1024);
    const RsaPublicKeyRecord k = key_of("leaf_sha256.der");
    // Element 0 comes back as a complete item with its header, here the version.
    EXPECT_EQ(X509CertGetElement(L(c), c.data(), 0, 1024, out.data()), 5);
    EXPECT_EQ(X(out.data(), 5), "a003020102");
    // Index 9 is accepted but has no content in this certificate, which gives length 0; index 10
    // is refused. Callers have to tell the two apart.
    EXPECT_EQ(X509CertGetElement(L(c), c.data(), 9, 1024, out.data()), 0);
    EXPECT_EQ(X509CertGetElement(L(c), c.data(), 10, 1024, out.data()), -401);
    // The limit of 10 is what fails here, as element 6 is read with 1024 bytes in
    // DamagedDerIsRefused. An element that does not fit is refused, not cut short.
    EXPECT_EQ(X509CertGetElement(L(c), c.data(), 6, 10, out.data()), -401);
    const Bytes crl = fixture("crl.der");
    EXPECT_GT(X509CrlGetElement(L(crl), crl.data(), 5, 1024, out.data()), 0);
    EXPECT_EQ(X509CrlGetElement(L(crl), crl.data(), 7, 1024, out.data()), -401);
    X509SeqPuk seq;
    ASSERT_EQ(X509_sequence_parser(L(c), c.data(), &seq), 0);
    EXPECT_EQ(seq.modulusLen, 256u);
    EXPECT_EQ(X(seq.modulus, 256), X(k.modulus, 256));
    // This reader gives the exponent without padding, 01 00 01 in three bytes, where the key
    // record has four.
    EXPECT_EQ(seq.exponentLen, 3u);
    EXPECT_EQ(X(seq.exponent, 3), "010001");
    EXPECT_EQ(X509_sequence_parser(L(c), nullptr, &seq), -1);
    // One byte less than the certificate's real length must be noticed, and it gives the same -1
    // as a null pointer.
    EXPECT_EQ(X509_sequence_parser(L(c) - 1, c.data(), &seq), -1);
}

// Every reader over damaged DER: -401 or -2001, never a read past the buffer (AddressSanitizer
// checks the exactly sized heap copies in CI).
TEST(X509Bounds, DamagedDerIsRefused) {
    const Bytes cert = fixture("leaf_sha256.der"), crl = fixture("crl.der");
    const RsaPublicKeyRecord ca = key_of("ca.der");
    Bytes req(2048);
    {
        std::string der = scratch_dir() + "/bounds.csr.der";
        sh("openssl req -in " + fixtures() + "/leaf.csr -outform DER -out " + der);
        req = read_file(der);
    }
    // The damaged forms of one DER structure (outer header 30 82 hi lo).
    auto damaged = [](const Bytes &der) {
        std::vector<std::pair<std::string, Bytes>> v;
        v.push_back({"one byte short", Bytes(der.begin(), der.end() - 1)});
        Bytes longer = der;
        // The sum is split into two bytes again, so a carry is kept: 0x02FB + 10 = 0x0305 changes
        // both.
        const unsigned len = (der[2] << 8 | der[3]) + 10;
        longer[2] = static_cast<uint8_t>(len >> 8);
        longer[3] = static_cast<uint8_t>(len);
        v.push_back({"outer length past the buffer", longer});
        // A length given in three bytes, 01 00 00, which is one more than two bytes can express. A
        // reader that kept only the low 16 bits would see 0.
        Bytes huge = H("3083010000");
        huge.insert(huge.end(), der.begin() + 4, der.end());
        v.push_back({"length of 65,536", huge});
        // The indefinite form, ended by two zero bytes, is legal in BER but not in DER, so it is
        // refused even though its content is complete.
        Bytes indef = H("3080");
        indef.insert(indef.end(), der.begin() + 4, der.end());
        indef.push_back(0);
        indef.push_back(0);
        v.push_back({"indefinite length", indef});
        // The outer item shrunk by one byte (and the buffer with it): its last inner item now
        // runs past its container.
        Bytes nested(der.begin(), der.end() - 1);
        const unsigned shorter = (der[2] << 8 | der[3]) - 1;
        nested[2] = static_cast<uint8_t>(shorter >> 8);
        nested[3] = static_cast<uint8_t>(shorter);
        v.push_back({"nested item past its container", nested});
        v.push_back({"empty", Bytes()});
        return v;
    };
    using Reader = std::function<int(const Bytes &)>;
    // The readers below hold references to these and overwrite them in turn. Only the return codes
    // are compared, so nothing depends on what an earlier call left here.
    uint8_t out[1024];
    char dn[1024];
    RsaPublicKeyRecord k;
    // The revocation check takes two structures. While one is damaged the other is passed whole,
    // so a refusal can only be due to the damaged one.
    const Bytes good_cert = cert, good_crl = crl;
    std::vector<std::tuple<std::string, const Bytes *, Reader>> readers = {
        {"CertVerifySignature", &cert, [&](const Bytes &b) {
             return X509CertVerifySignature(L(b), b.data(), &ca); }},
        {"CrlVerifySignature", &crl, [&](const Bytes &b) {
             return X509CrlVerifySignature(L(b), b.data(), &ca); }},
        {"CertGetPuk", &cert, [&](const Bytes &b) { return X509CertGetPuk(L(b), b.data(), &k); }},
        {"CertGetSerial", &cert, [&](const Bytes &b) {
             return X509CertGetSerial(L(b), b.data(), out); }},
        {"SubjectNameField", &cert, [&](const Bytes &b) {
             return X509CertGetSubjectNameField(L(b), b.data(), X509_NAME_CN, out); }},
        {"IssuerNameField", &cert, [&](const Bytes &b) {
             return X509CertGetIssuerNameField(L(b), b.data(), X509_NAME_CN, out); }},
        {"CrlIssuerNameField", &crl, [&](const Bytes &b) {
             return X509CrlGetIssuerNameField(L(b), b.data(), X509_NAME_CN, out); }},
        {"CheckSubNameField", &cert, [&](const Bytes &b) {
             return X509CertCheckSubNameField(L(b), b.data(), X509_NAME_CN, 1,
                                              reinterpret_cast<const uint8_t *>("x")); }},
        {"CheckIssuerNameField", &cert, [&](const Bytes &b) {
             return X509CertCheckIssuerNameField(L(b), b.data(), X509_NAME_CN, 1,
                                                 reinterpret_cast<const uint8_t *>("x")); }},
        {"SubjectDn", &cert, [&](const Bytes &b) {
             return X509CertGetSubjectDn(L(b), b.data(), sizeof dn, dn); }},
        {"ValidityDate", &cert, [&](const Bytes &b) {
             return X509CertCheckValidityDate(L(b), b.data(), "260601", 1); }},
        {"Revoked (certificate)", &cert, [&](const Bytes &b) {
             return X509CheckCertisRevoked(L(b), b.data(), L(good_crl), good_crl.data()); }},
        {"Revoked (CRL)", &crl, [&](const Bytes &b) {
             return X509CheckCertisRevoked(L(good_cert), good_cert.data(), L(b), b.data()); }},
        {"CertGetElement", &cert, [&](const Bytes &b) {
             return X509CertGetElement(L(b), b.data(), 6, sizeof out, out); }},
        {"CrlGetElement", &crl, [&](const Bytes &b) {
             return X509CrlGetElement(L(b), b.data(), 5, sizeof out, out); }},
        {"CrlCheckDate", &crl, [&](const Bytes &b) {
             return X509CrlCheckDate(L(b), b.data(), "260601"); }},
        {"Pkcs10GetPuk", &req, [&](const Bytes &b) { return Pkcs10GetPuk(L(b), b.data(), &k); }},
    };
    for (auto &[name, good, read] : readers) {
        // Other negative codes are fine on the intact structure: comparing the name with "x", for
        // instance, ends in a mismatch. What counts is that the two refusal codes do not already
        // appear before the damage.
        const int good_rc = read(*good);
        EXPECT_TRUE(good_rc != -401 && good_rc != -2001) << name << " on the good structure";
        for (auto &[what, bad] : damaged(*good)) {
            // Exactly sized heap copy: nothing may be read past it.
            std::vector<uint8_t> exact(bad.begin(), bad.end());
            int rc = read(exact);
            EXPECT_TRUE(rc == -401 || rc == -2001) << name << ", " << what << ": " << rc;
        }
    }
    // Nested damage deeper down: the key info's BIT STRING claims more than it holds.
    Bytes c = cert;
    // The header of a 271-byte BIT STRING (0x010F), the size for a 2048-bit key, with its
    // unused-bits octet. The signature's BIT STRING has 257 bytes (0x0101) and so is not found by
    // mistake.
    const Bytes bit = H("0382010f00");
    auto at = std::search(c.begin(), c.end(), bit.begin(), bit.end());
    ASSERT_NE(at, c.end());
    // Raises the claimed length to 272, one byte more than the key info holds. The outer lengths
    // still agree, so the damage only shows once the key itself is read, and the code must be
    // exactly -2001.
    at[3] = 0x10;
    EXPECT_EQ(X509CertGetPuk(L(c), c.data(), &k), -2001);
}
