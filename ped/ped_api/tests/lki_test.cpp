// Local key injection in process on a provisioned terminal: the tool's authentication (commands
// 25, 42 and 26 through component 69's switch), the 15-minute window on the virtual clock and the
// store of the local key pairs with its start-up and formatting steps. The tool's side is OpenSSL.
#include <gtest/gtest.h>
#include <openssl/params.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ossl.h"
#include "ped_alg/ped_cipher.h"
#include "ped_api/ped_lki.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_deploy.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_hooks.h"
#include "ped_testroot.h"
#include "rki_testkit.h"
#include "lkitool.h"
#include "rkihost.h"
#include "rsa_testkeys.h"
#include "testhex.h"

namespace {

using pedtest::Bytes;
using namespace rkitest;

uint32_t le32(const uint8_t *p) {
    return p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
Bytes le16(size_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

class Lki : public pedtest::PedRoot {
  public:
    // The tool's key and certificate from "ZUN OCA SYS01"; the LKI CA of the deployment.
    Ca sys{OsslKey(), "ZUN OCA SYS01", "ZUN"}, lkica{OsslKey(), "ZUN LKI CA", "ZUN"};
    OsslKey tool;
    Bytes tool_cert;
    Bytes atd, tk;  // what the tool read from the last authentication block

    void SetUp() override {
        fresh(true, {}, {"ro.fac.mach v592", "ro.fac.sn TESTSN01"});
        follow_host_clock();  // the certificates' clock
        pedtest::spit(term->path(PED_DEPLOY_FILE),
                      "rki.anchor.sys=" + pedtest::X(sys.key.n) + "\nlki.ca=" + pedtest::X(lkica.key.n) + "\n");
        chmod(term->path(PED_DEPLOY_FILE).c_str(), 0600);
        PedDeployForget();
        ASSERT_EQ(iPedRkiInit(), 0);
        PedLkiAuthReset();
        tool_cert = issue(sys, tool.pkey, "ZUN|H|LKI|TEST_TOOL", "", 11);
    }
    void TearDown() override {
        PedLkiAuthReset();
        PedRoot::TearDown();
    }

    Bytes cert_msg(const Bytes &cert) const { return cat({item(PEDRKI_TAG_PUK_FMT, {2}), item(PEDRKI_TAG_LKIAK_PUK, cert)}); }

    // One request of component 69 through its switch: the answer payload.
    static Bytes command(uint32_t cmd, const Bytes &payload) {
        Bytes ans(8200 + 16);
        uint32_t n = 0;
        EXPECT_EQ(PedRkiCommand(cmd, payload.data(), static_cast<uint32_t>(payload.size()), ans.data(), &n), 0);
        ans.resize(n);
        return ans;
    }
    static int result(const Bytes &ans) { return ans.size() >= 4 ? static_cast<int32_t>(le32(ans.data())) : 1; }

    // Command 25 or 42 with the certificate message and a CRL message (none when empty); on
    // success the tool deciphers the block into atd and tk and items gets the items' bytes.
    Bytes auth(uint32_t cmd, const Bytes &cmsg, const Bytes &crl_msg, Bytes *items = nullptr) {
        Bytes ans = command(cmd, cat({le16(cmsg.size()), cmsg, le16(crl_msg.size()), crl_msg, le16(1024)}));
        if (result(ans) != 0) return ans;
        EXPECT_EQ(ans.size(), 6u + (ans[4] | ans[5] << 8));
        Bytes blk(256);
        EXPECT_EQ(iTlvUnPack(static_cast<int>(ans.size() - 6), ans.data() + 6, PEDRKI_TAG_AUTH_BLK, 256, blk.data(),
                             nullptr),
                  256);
        Bytes plain = rsa_decrypt(tool.pkey, blk);
        if (items) *items = plain;
        const int il = static_cast<int>(plain.size());
        atd.assign(64, 0);
        tk.assign(24, 0);
        const int a = iTlvUnPack(il, plain.data(), PEDRKI_TAG_AT_D, 64, atd.data(), nullptr);
        const int t = iTlvUnPack(il, plain.data(), PEDRKI_TAG_TK, 24, tk.data(), nullptr);
        atd.resize(a > 0 ? static_cast<size_t>(a) : 0);
        tk.resize(t > 0 ? static_cast<size_t>(t) : 0);
        return ans;
    }
    // The token of data under the transport key the tool read.
    Bytes token(const Bytes &data) const {
        Bytes iv(8, 0);
        return item(PEDRKI_TAG_AT_D, pedtest::ossl_cipher(tk.size() == 16 ? "DES-EDE-CBC" : "DES-EDE3-CBC", tk, &iv,
                                                         data, true));
    }
    int send_token(const Bytes &tok) {
        return result(command(26, cat({{static_cast<uint8_t>(tok.size())}, tok})));
    }
    // Commands 25 and 26: the window opens.
    void open_window() {
        ASSERT_EQ(result(auth(25, cert_msg(tool_cert), {})), 0);
        ASSERT_EQ(send_token(token(atd)), 0);
        ASSERT_EQ(PedLkiAuthWindowOpen(), 1);
    }
    bool l3_exists() { return std::filesystem::exists(term->path(PEDLKI_L3_FILE)); }
    void make_l3(const std::string &bytes) {
        pedtest::spit(term->path(PEDLKI_L3_FILE), bytes);
        chmod(term->path(PEDLKI_L3_FILE).c_str(), 0600);
    }
    // A plain LKI_L3_DATA record of data.
    static std::string l3_record(const Bytes &data) {
        std::string r(DA_KEY_BLK_LEN, '\0');
        r[0] = static_cast<char>(data.size());
        r[1] = static_cast<char>(data.size() >> 8);
        std::copy(data.begin(), data.end(), r.begin() + 4);
        return r;
    }
};

// Command 25: the block under the tool's key holds 64 bytes of data, a 24-byte key and the digest
// of both (129 bytes of items); the token opens the window. Command 42: a 16-byte key (121 bytes).
TEST_F(Lki, AuthenticationBlocksAndToken) {
    Bytes items;
    Bytes ans = auth(25, cert_msg(tool_cert), {}, &items);
    ASSERT_EQ(result(ans), 0);
    EXPECT_EQ(items.size(), 129u);
    ASSERT_EQ(atd.size(), 64u);
    ASSERT_EQ(tk.size(), 24u);
    Bytes dg(32);
    ASSERT_EQ(iTlvUnPack(static_cast<int>(items.size()), items.data(), PEDRKI_TAG_SHA256, 32, dg.data(), nullptr), 32);
    EXPECT_EQ(dg, sha256(cat({atd, tk})));
    EXPECT_EQ(PedLkiAuthWindowOpen(), 0) << "no window before the token";
    EXPECT_EQ(s_PedLkiCheckAuth("PedLkiWriteLocalKey"), ERR_RKI_NOT_AUTH);
    EXPECT_EQ(send_token(token(atd)), 0);
    EXPECT_EQ(PedLkiAuthWindowOpen(), 1);
    EXPECT_EQ(s_PedLkiCheckAuth("PedLkiWriteLocalKey"), 0);
    uint8_t key[24];
    EXPECT_EQ(PedLkiAuthTransportKey(key), 24);
    EXPECT_EQ(Bytes(key, key + 24), tk);

    // A new draw inside the window replaces data and key; the window runs on and the new key
    // counts at once.
    ans = auth(42, cert_msg(tool_cert), {}, &items);
    ASSERT_EQ(result(ans), 0);
    EXPECT_EQ(items.size(), 121u);
    EXPECT_EQ(tk.size(), 16u);
    EXPECT_EQ(PedLkiAuthWindowOpen(), 1);
    EXPECT_EQ(send_token(token(atd)), 0);

    // A failed draw clears data and key, not the window mark: the writers then refuse.
    EXPECT_EQ(PedLkiGenCertTkData(20, 24), ERR_PED_BAD_ARG);
    EXPECT_EQ(PedLkiAuthTransportKey(nullptr), 0);
    EXPECT_EQ(s_PedLkiCheckAuth("PedLkiWriteLocalKey"), ERR_RKI_NOT_AUTH);
    EXPECT_NE(main_log().find("ERR: [PedLkiWriteLocalKey,"), std::string::npos);
}

// The tool's certificate and CRL messages: command 25 checks the CRL with the LKI CA key, command
// 42 with the RKI anchors; failures answer the result and an empty data length.
TEST_F(Lki, CertificateAndCrlRefusals) {
    OsslKey other;
    Ca rogue{OsslKey(), "ZUN OCA SYS01", "ZUN"};
    const Bytes crl_lki = item(PEDRKI_TAG_CRL, crl_of(Ca{OsslKey(), lkica.cn, lkica.o}, {})),
                crl_sys = item(PEDRKI_TAG_CRL, crl_of(sys, {})), crl_revoked = item(PEDRKI_TAG_CRL, crl_of(sys, {11}));
    const Bytes crl_lki_good = item(PEDRKI_TAG_CRL, crl_of(lkica, {}));
    struct Case {
        const char *name;
        uint32_t cmd;
        Bytes cmsg, crl;
        int want;
    } cases[] = {
        {"25, no CRL", 25, cert_msg(tool_cert), {}, 0},
        {"25, CRL of the LKI CA", 25, cert_msg(tool_cert), crl_lki_good, 0},
        {"25, CRL of another key", 25, cert_msg(tool_cert), crl_lki, X509_ERR_SIGNATURE},
        {"25, empty CRL item", 25, cert_msg(tool_cert), item(PEDRKI_TAG_CRL, {}), ERR_RKI_TLV_MISSING},
        {"25, no CRL item", 25, cert_msg(tool_cert), item(PEDRKI_TAG_SHA256, Bytes(32, 0)), ERR_RKI_TLV_MISSING},
        {"42, CRL of the RKI anchor", 42, cert_msg(tool_cert), crl_sys, 0},
        {"42, CRL listing the tool", 42, cert_msg(tool_cert), crl_revoked, X509_ERR_REVOKED},
        {"42, CRL of the LKI CA", 42, cert_msg(tool_cert), crl_lki_good, X509_ERR_ISSUER_FIELD},
        {"format 3", 25, cat({item(PEDRKI_TAG_PUK_FMT, {3}), item(PEDRKI_TAG_LKIAK_PUK, tool_cert)}), {}, ERR_PED_BAD_ARG},
        {"no certificate", 25, item(PEDRKI_TAG_PUK_FMT, {2}), {}, ERR_RKI_TLV_MISSING},
        {"certificate of another issuer", 25, cert_msg(issue(rogue, other.pkey, "ZUN|H|LKI|X")), {}, X509_ERR_SIGNATURE},
        {"expired certificate", 42, cert_msg(issue(sys, other.pkey, "ZUN|H|LKI|X", "", 12, -30, -1)), {},
         X509_ERR_DATE},
    };
    for (const Case &c : cases) {
        PedLkiAuthReset();
        Bytes ans = auth(c.cmd, c.cmsg, c.crl);
        EXPECT_EQ(result(ans), c.want) << c.name;
        if (c.want != 0) {
            EXPECT_EQ(ans.size(), 6u) << c.name << ": the result and a zero length";
            EXPECT_EQ(PedLkiAuthTransportKey(nullptr), 0) << c.name << ": nothing drawn";
        }
    }
}

// Command 26 before any draw, with a 60-byte, a 24-byte, a wrong and a good token.
TEST_F(Lki, Tokens) {
    EXPECT_EQ(send_token(item(PEDRKI_TAG_AT_D, Bytes(64, 1))), ERR_RKI_NOT_AUTH) << "nothing drawn";
    ASSERT_EQ(result(auth(25, cert_msg(tool_cert), {})), 0);
    Bytes other = atd;
    other[63] ^= 1;
    struct Case {
        const char *name;
        Bytes tok;
        int want;
    } cases[] = {
        {"empty message", {}, ERR_PED_BAD_ARG},
        {"60 bytes", item(PEDRKI_TAG_AT_D, Bytes(60, 1)), ERR_PED_BAD_ARG},
        {"no AT_D item", item(PEDRKI_TAG_TK, Bytes(64, 1)), ERR_PED_BAD_ARG},
        {"24 bytes of the data", token(Bytes(atd.begin(), atd.begin() + 24)), ERR_RKI_TOKEN},
        {"other data", token(other), ERR_RKI_TOKEN},
        {"the data", token(atd), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(send_token(c.tok), c.want) << c.name;
        EXPECT_EQ(PedLkiAuthWindowOpen(), c.want == 0 ? 1 : 0) << c.name;
    }
}

// The window on the virtual clock, ended by the check thread's hook: a second token restarts it;
// 15 minutes after the last one the data and key are cleared and the writers refuse.
TEST_F(Lki, WindowEndsOnTheCheckThreadHook) {
    PedLkiInstallHooks();
    PedHooks *h = PedHooksTable();
    ASSERT_EQ(h->LkiExpiryCheck, &vPedLkiAuthTimeoutCheck);
    ASSERT_EQ(h->iPedLkiL3Init, &iPedLkiL3Init);
    ASSERT_EQ(h->LkiKeyDelete, &iPedDelLkiKey);
    open_window();
    term->ctl("time step 840000ms");
    ASSERT_EQ(send_token(token(atd)), 0) << "the data stay valid for another token";
    term->ctl("time step 840000ms");
    h->LkiExpiryCheck();
    EXPECT_EQ(PedLkiAuthWindowOpen(), 1) << "minute 28, 14 minutes after the second token";
    EXPECT_EQ(main_log().find("over 15 mins"), std::string::npos);
    term->ctl("time step 120000ms");
    h->LkiExpiryCheck();
    EXPECT_EQ(PedLkiAuthWindowOpen(), 0);
    EXPECT_NE(main_log().find("INFO: Verify dev token over 15 mins, clear auth data"), std::string::npos);
    EXPECT_EQ(PedLkiAuthTransportKey(nullptr), 0);
    EXPECT_EQ(s_PedLkiCheckAuth("PedLkiWriteLocalKey"), ERR_RKI_NOT_AUTH);
    EXPECT_EQ(send_token(token(atd)), ERR_RKI_NOT_AUTH) << "the data are gone";
    // Remote injection's window is a separate one.
    EXPECT_EQ(PedRkiAuthWindowOpen(), 0);
}

// The store: key ids 0 and 1 are RKI_DATA slots 6 and 7; with LKI_L3_DATA present every write
// goes there (public halves plain, private ones enciphered) and reads fall back to it.
TEST_F(Lki, KeyStoreWithAndWithoutTheOlderFile) {
    const Bytes pub = cat({item(PEDRKI_TAG_PUK_FMT, {3}), item(PEDRKI_TAG_DEVSIG_PUK, Bytes(300, 0x42))}),
                pvk = Bytes(566, 0x5A);
    uint8_t out[DA_KEY_BLK_LEN];
    const std::string before = file(PEDRKI_DATA_FILE);
    EXPECT_EQ(iWriteLkiKey(2, 10, pub.data()), ERR_PED_KEY_INDEX);
    EXPECT_EQ(iReadLkiKey(2, out), ERR_PED_KEY_INDEX);
    EXPECT_EQ(file(PEDRKI_DATA_FILE), before) << "nothing written";
    ASSERT_EQ(iWriteLkiKey(0, static_cast<int>(pub.size()), pub.data()), 0);
    ASSERT_EQ(iWriteLkiKey(1, static_cast<int>(pvk.size()), pvk.data()), 0);
    uint8_t slot[DA_KEY_BLK_LEN];
    ASSERT_EQ(iReadRkiKey(6, sizeof slot, slot), static_cast<int>(pub.size()));
    EXPECT_EQ(Bytes(slot, slot + pub.size()), pub);
    ASSERT_EQ(iReadLkiKey(1, out), static_cast<int>(pvk.size()));
    EXPECT_EQ(Bytes(out, out + pvk.size()), pvk);
    EXPECT_EQ(s_PedLkiGetCertStatus(1, 1), 2);
    EXPECT_EQ(s_PedLkiGetCertStatus(0, 1), 0) << "the CA certificate is never kept";
    EXPECT_EQ(s_PedLkiGetCertStatus(2, 1), ERR_PED_KEY_TYPE_ERR);
    EXPECT_EQ(s_PedLkiGetCertStatus(1, 4), ERR_PED_KEY_INDEX);
    EXPECT_EQ(s_PedLkiGetCertStatus(1, 2), 0) << "index 2 has no slot";

    // With the older file: key id 2 at byte 2,560 in plain, key id 1 enciphered.
    const std::string rki_before = file(PEDRKI_DATA_FILE);
    make_l3(std::string(6 * DA_KEY_BLK_LEN, '\xFF'));
    const Bytes pub2 = cat({item(PEDRKI_TAG_PUK_FMT, {3}), item(PEDRKI_TAG_DEVSIG_PUK, Bytes(200, 0x24))});
    ASSERT_EQ(iWriteLkiKey(2, static_cast<int>(pub2.size()), pub2.data()), 0);
    ASSERT_EQ(iWriteLkiKey(1, static_cast<int>(pvk.size()), pvk.data()), 0);
    const std::string l3 = file(PEDLKI_L3_FILE);
    ASSERT_EQ(l3.size(), 6u * DA_KEY_BLK_LEN);
    EXPECT_EQ(l3.substr(2560, DA_KEY_BLK_LEN), l3_record(pub2));
    const std::string rec1 = l3.substr(DA_KEY_BLK_LEN, DA_KEY_BLK_LEN);
    EXPECT_EQ(rec1.find(std::string(pvk.begin(), pvk.begin() + 16)), std::string::npos) << "no clear private half";
    EXPECT_EQ(pedtest::openssl_decipher(rec1), l3_record(pvk));
    EXPECT_EQ(file(PEDRKI_DATA_FILE), rki_before) << "RKI_DATA untouched";
    ASSERT_EQ(iReadLkiKey(2, out), static_cast<int>(pub2.size()));
    EXPECT_EQ(Bytes(out, out + pub2.size()), pub2);
    EXPECT_EQ(s_PedLkiGetCertStatus(1, 2), 2);
    EXPECT_EQ(iReadLkiKey(4, out), ERR_PED_KEY_EMPTY) << "an empty record";
    EXPECT_EQ(iWriteLkiL3Key(3, PEDRKI_SLOT_DATA_MAX + 1, Bytes(1300).data()), ERR_PED_NO_MORE_BUF);
    // A length word beyond the record is refused, not copied.
    std::string bad = file(PEDLKI_L3_FILE);
    bad.replace(4 * DA_KEY_BLK_LEN, 5, std::string("\xFD\x04\x00\x00\x01", 5));
    make_l3(bad);
    EXPECT_EQ(iReadLkiL3Key(4, out), ERR_PED_NO_MORE_BUF);
    // Beyond the end of a short file: empty.
    make_l3(l3.substr(0, 2 * DA_KEY_BLK_LEN));
    EXPECT_EQ(iReadLkiL3Key(2, out), ERR_PED_KEY_EMPTY);
}

// Start-up and formatting with the older files.
TEST_F(Lki, StartUpAndFormatting) {
    const Bytes req = cat({item(PEDRKI_TAG_PUK_FMT, {3}), item(PEDRKI_TAG_DEVSIG_PUK, Bytes(300, 0x42))});
    struct Case {
        const char *name;
        std::string l3;
        bool ca, stays;
    } cases[] = {
        {"a request in record 0", l3_record(req) + std::string(DA_KEY_BLK_LEN, '\xFF'), false, true},
        {"record 0 empty", std::string(2 * DA_KEY_BLK_LEN, '\xFF'), true, false},
        {"record 0 of another format", l3_record(item(PEDRKI_TAG_PUK_FMT, {5})), false, false},
        {"a file shorter than a record", std::string(100, '\0'), false, false},
    };
    for (const Case &c : cases) {
        make_l3(c.l3);
        if (c.ca) pedtest::spit(term->path(PEDLKI_CA_FILE), "old");
        EXPECT_EQ(iPedLkiL3Init(), 0) << c.name;
        EXPECT_EQ(l3_exists(), c.stays) << c.name;
        EXPECT_FALSE(std::filesystem::exists(term->path(PEDLKI_CA_FILE))) << c.name;
        const std::string log = main_log();
        EXPECT_EQ(log.find("INFO: iPedLkiL3Init D2D cert not exist, remove cert file") != std::string::npos, !c.stays)
            << c.name;
        if (c.ca) {
            EXPECT_NE(log.find("INFO: /data/security/LKI_CA_DATA exist, removing ..."), std::string::npos);
        }
        pedtest::spit(term->path("/sim/log/main.log"), "");
    }
    // A certificate of index 1 in RKI_DATA keeps the file whatever it holds.
    const Bytes cert_rec = cat({item(PEDRKI_TAG_PUK_FMT, {2}), item(PEDRKI_TAG_DEVSIG_PUK, Bytes(300, 0x43))});
    ASSERT_EQ(iWriteRkiKey(6, static_cast<int>(cert_rec.size()), cert_rec.data()), 0);
    make_l3(std::string(DA_KEY_BLK_LEN, '\xFF'));
    EXPECT_EQ(iPedLkiL3Init(), 0);
    EXPECT_TRUE(l3_exists());
    EXPECT_EQ(iPedDelLkiKey(), 0);
    EXPECT_FALSE(l3_exists()) << "formatting deletes the file";
    EXPECT_NE(main_log().find("INFO: iPedDelLkiKey /data/security/LKI_L3_DATA exist, removing ..."), std::string::npos);
    EXPECT_EQ(iPedDelLkiKey(), 0) << "and is content without it";
}

}  // namespace

namespace {

// ---- The D2D key pair, its certificate and the handshake signatures ----

// A DER SEQUENCE of INTEGERs of the big-endian values (a 00 byte added when the top bit is set).
Bytes der_seq_of(std::initializer_list<Bytes> values) {
    Bytes content;
    for (Bytes v : values) {
        if (v[0] & 0x80) v.insert(v.begin(), 0);
        Bytes head{0x02};
        if (v.size() < 0x80) head.push_back(static_cast<uint8_t>(v.size()));
        else head.insert(head.end(), {0x82, static_cast<uint8_t>(v.size() >> 8), static_cast<uint8_t>(v.size())});
        content.insert(content.end(), head.begin(), head.end());
        content.insert(content.end(), v.begin(), v.end());
    }
    Bytes out{0x30, 0x82, static_cast<uint8_t>(content.size() >> 8), static_cast<uint8_t>(content.size())};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

class LkiD2d : public Lki {
  public:
    // The request of the pair command 27 made, from slot 6 (under tag 52).
    Bytes stored_request() {
        uint8_t rec[DA_KEY_BLK_LEN];
        const int n = iReadRkiKey(6, sizeof rec, rec);
        Bytes req;
        if (n > 0 && rkihost::tlv_find(Bytes(rec, rec + n), PEDRKI_TAG_DEVSIG_PUK, &req)) return req;
        return {};
    }
    static EVP_PKEY *request_key(const Bytes &req) {
        const unsigned char *p = req.data();
        X509_REQ *r = d2i_X509_REQ(nullptr, &p, static_cast<long>(req.size()));
        if (!r) return nullptr;
        EVP_PKEY *k = X509_REQ_get_pubkey(r);
        X509_REQ_free(r);
        return k;
    }
    static Bytes d2d_msg(const Bytes &cert, uint8_t tag = PED_TAG_D2D_CERT_PUK) {
        return cat({item(PEDRKI_TAG_PUK_FMT, {2}), item(tag, cert)});
    }
    static int write(const Bytes &puk, const Bytes &pvk = {}, int type = 1, int idx = 1) {
        return PedLkiWriteKey(type, idx, static_cast<int>(puk.size()), puk.data(), static_cast<int>(pvk.size()),
                              pvk.empty() ? nullptr : pvk.data());
    }
    std::string slots67() { return file(PEDRKI_DATA_FILE).substr(6 * DA_KEY_BLK_LEN, 2 * DA_KEY_BLK_LEN); }
};

// Commands 27 to 30 for the device's own pair: request, certificate for it, the pair check; the
// refusals of each step.
TEST_F(LkiD2d, CertificateLifeFromTheDevicesRequest) {
    EXPECT_EQ(PedLkiGenCertKeyPairs(0, 1), ERR_PED_KEY_TYPE_ERR) << "no pair for the CA certificate";
    const std::string empty67 = slots67();
    EXPECT_EQ(slots67(), empty67);
    EXPECT_EQ(PedLkiGenCertKeyPairs(1, 2), ERR_PED_KEY_INDEX) << "only index 1 owns slots 6 and 7";
    ASSERT_EQ(PedLkiGenCertKeyPairs(1, 1), 0);
    const Bytes req = stored_request();
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(s_PedLkiGetCertStatus(1, 1), 2);
    const std::string with_req = slots67();
    EXPECT_EQ(PedLkiGenCertKeyPairs(1, 1), 0);
    EXPECT_EQ(slots67(), with_req) << "a waiting request stays";
    EXPECT_EQ(PedLkiGenCertKeyPairs(0, 1), ERR_PED_KEY_TYPE_ERR);
    EXPECT_EQ(slots67(), with_req) << "key type 0 replaces nothing";

    // Command 28: the request under tag 42, verified by OpenSSL.
    Bytes rec(2048);
    int len = 2048;
    ASSERT_EQ(PedLkiReadPuk(1, 1, &len, rec.data()), 0);
    rec.resize(static_cast<size_t>(len));
    Bytes req42;
    ASSERT_TRUE(rkihost::tlv_find(rec, PED_TAG_D2D_CERT_PUK, &req42));
    EXPECT_EQ(req42, req);
    {
        const unsigned char *p = req42.data();
        X509_REQ *r = d2i_X509_REQ(nullptr, &p, static_cast<long>(req42.size()));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(X509_REQ_verify(r, X509_REQ_get0_pubkey(r)), 1);
        X509_REQ_free(r);
    }
    struct ReadCase {
        const char *name;
        int type, idx, cap, want;
    } reads[] = {
        {"key type 0", 0, 1, 2048, ERR_RKI_TLV_MISSING}, {"key type 2", 2, 1, 2048, ERR_PED_KEY_TYPE_ERR},
        {"index 4", 1, 4, 2048, ERR_PED_KEY_INDEX},      {"index 2 without LKI_L3_DATA", 1, 2, 2048, ERR_PED_KEY_INDEX},
        {"capacity too small", 1, 1, 100, ERR_PED_NO_MORE_BUF},
    };
    for (const ReadCase &c : reads) {
        Bytes out(2048);
        int l = c.cap;
        EXPECT_EQ(PedLkiReadPuk(c.type, c.idx, &l, out.data()), c.want) << c.name;
    }

    EVP_PKEY *dev = request_key(req);
    ASSERT_NE(dev, nullptr);
    const std::string cn = "ZUN|D|V|V592|TESTSN01|1";
    const Bytes good = issue(lkica, dev, cn, "", 21);
    OsslKey other;
    Ca rogue{OsslKey(), lkica.cn, lkica.o};
    EXPECT_EQ(write(d2d_msg(good)), ERR_RKI_NOT_AUTH) << "nothing drawn";
    ASSERT_EQ(result(auth(25, cert_msg(tool_cert), {})), 0);
    EXPECT_EQ(write(d2d_msg(good)), ERR_RKI_NOT_AUTH) << "drawn, no token";
    EXPECT_NE(main_log().find("ERR: PedLkiWriteLocalKey [noAuth or timout]"), std::string::npos);
    open_window();
    struct Case {
        const char *name;
        Bytes cert;
        int want;
    } cases[] = {
        {"issuer O ZUNX", issue(lkica, dev, cn, "", 22, -1, 365, "ZUNX"), X509_ERR_ISSUER_FIELD},
        {"serial TESTSN02", issue(lkica, dev, "ZUN|D|V|V592|TESTSN02|1"), X509_ERR_ISSUER_FIELD},
        {"model V593", issue(lkica, dev, "ZUN|D|V|V593|TESTSN01|1"), X509_ERR_ISSUER_FIELD},
        {"CN ZUN|D|V", issue(lkica, dev, "ZUN|D|V"), X509_ERR_ISSUER_FIELD},
        {"CN ZUN|D|V|V592", issue(lkica, dev, "ZUN|D|V|V592"), X509_ERR_ISSUER_FIELD},
        {"kind H", issue(lkica, dev, "ZUN|D|H|V592|TESTSN01"), X509_ERR_ISSUER_FIELD},
        {"not by the LKI CA", issue(rogue, dev, cn), X509_ERR_SIGNATURE},
        {"over another key", issue(lkica, other.pkey, cn), ERR_RKI_CERT_MISMATCH},
        {"expired", issue(lkica, dev, cn, "", 23, -30, -1), X509_ERR_DATE},
    };
    for (const Case &c : cases) EXPECT_EQ(write(d2d_msg(c.cert)), c.want) << c.name;
    term->ctl("prop set ro.fac.sn unknown");
    EXPECT_EQ(write(d2d_msg(good)), ERR_RKI_NO_SN) << "no serial number";
    term->ctl("prop set ro.fac.sn TESTSN01");
    EXPECT_EQ(write(cat({item(PEDRKI_TAG_PUK_FMT, {3}), item(PED_TAG_D2D_CERT_PUK, good)})), ERR_PED_BAD_ARG);
    EXPECT_EQ(write(item(PEDRKI_TAG_PUK_FMT, {2})), ERR_RKI_TLV_MISSING);
    EXPECT_EQ(slots67(), with_req) << "no refusal wrote anything";

    // The CA certificate (key type 0) is checked against the RKI anchors and not kept.
    EXPECT_EQ(write(d2d_msg(issue(sys, other.pkey, "ZUN|CA|LKI")), {}, 0, 1), 0);
    EXPECT_EQ(write(d2d_msg(issue(rogue, other.pkey, "ZUN|CA|LKI")), {}, 0, 1), X509_ERR_ISSUER_FIELD);
    EXPECT_EQ(slots67(), with_req);

    ASSERT_EQ(write(d2d_msg(good, PEDRKI_TAG_DEVSIG_PUK)), 0) << "the certificate under tag 52";
    EXPECT_EQ(s_PedLkiGetCertStatus(1, 1), 1);
    EXPECT_EQ(PedLkiVerifyL3Key(1), 0);
    EXPECT_EQ(PedLkiVerifyL3Key(4), ERR_PED_KEY_INDEX);
    EXPECT_EQ(PedLkiGenCertKeyPairs(1, 1), ERR_PED_CERTS_PRESENT);
    len = 2048;
    rec.assign(2048, 0);
    ASSERT_EQ(PedLkiReadPuk(1, 1, &len, rec.data()), 0);
    rec.resize(static_cast<size_t>(len));
    EXPECT_EQ(rec, d2d_msg(good)) << "format 2, the certificate answered under 42";
    EVP_PKEY_free(dev);
}

// Command 29 with a private key the tool made (DER, ECB under the transport key) and its
// certificate; the digest and pair checks; the handshake signatures made and checked with the pair.
TEST_F(LkiD2d, ToolMadeKeyAndHandshakeSignatures) {
    OsslKey key, other;
    const Bytes cert = issue(lkica, key.pkey, "ZUN|D|V|V592|TESTSN01|tool"),
                other_cert = issue(lkica, other.pkey, "ZUN|D|V|V592|TESTSN01|tool");
    open_window();
    Bytes pvk = rkihost::pvk_message(key.pkey, PED_TAG_D2D_PVK, tk, 0);
    ASSERT_FALSE(pvk.empty());
    const std::string before = slots67();
    Bytes bad = pvk;
    bad[bad.size() - 1] ^= 1;  // the enciphered digest is the last item
    EXPECT_EQ(write(d2d_msg(cert), bad), ERR_RKI_DIGEST);
    EXPECT_EQ(write(d2d_msg(other_cert), pvk), ERR_PED_CHECK_MISMATCH) << "the certificate of another key";
    EXPECT_EQ(slots67(), before) << "nothing written";
    ASSERT_EQ(write(d2d_msg(cert), pvk), 0);
    EXPECT_EQ(PedLkiVerifyL3Key(1), 0);
    int bits = 0;
    Bytes n(256), d(256);
    ASSERT_EQ(PedLkiReadPvk(1, 1, &bits, n.data(), d.data()), 0);
    EXPECT_EQ(bits, 2048);
    EXPECT_EQ(n, key.n);
    EXPECT_EQ(d, key.d);
    EXPECT_EQ(PedLkiReadPvk(0, 1, &bits, n.data(), d.data()), ERR_RKI_TLV_MISSING);
    EXPECT_EQ(PedLkiReadPvk(3, 1, &bits, n.data(), d.data()), ERR_PED_KEY_TYPE_ERR);

    // PedAuthPubSign: a type-2 block around the SHA-256 of the data, by the certificate's key.
    const Bytes data = pedtest::H("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF");
    Bytes sig_msg(1024);
    int sl = 1024;
    ASSERT_EQ(PedAuthPubSign(1, 32, data.data(), &sl, sig_msg.data()), 0);
    sig_msg.resize(static_cast<size_t>(sl));
    Bytes signed_data, sig;
    ASSERT_TRUE(rkihost::tlv_find(sig_msg, PED_TAG_D2D_CERT_PUK, &signed_data));
    ASSERT_TRUE(rkihost::tlv_find(sig_msg, PEDLKI_TAG_SIG, &sig));
    EXPECT_EQ(signed_data, data);
    ASSERT_EQ(sig.size(), 256u);
    auto raw = [](EVP_PKEY *k, const Bytes &in, bool priv) {
        EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(k, nullptr);
        Bytes out(256);
        size_t n = out.size();
        bool ok = priv ? EVP_PKEY_sign_init(c) == 1 : EVP_PKEY_verify_recover_init(c) == 1;
        ok = ok && EVP_PKEY_CTX_set_rsa_padding(c, RSA_NO_PADDING) == 1;
        ok = ok && (priv ? EVP_PKEY_sign(c, out.data(), &n, in.data(), in.size())
                         : EVP_PKEY_verify_recover(c, out.data(), &n, in.data(), in.size())) == 1;
        EVP_PKEY_CTX_free(c);
        out.resize(ok ? n : 0);
        return out;
    };
    const Bytes block = raw(key.pkey, sig, false);
    ASSERT_EQ(block.size(), 256u);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1], 2);
    EXPECT_EQ(block[256 - 33], 0);
    EXPECT_EQ(Bytes(block.end() - 32, block.end()), sha256(data));

    // PedLkiVerifyHandShakePuk: the device's type-2 signature, lkitool's type-1 and type-2 ones, a
    // changed datum, another certificate, a truncated signature.
    Bytes changed = data;
    changed[0] ^= 1;
    struct Case {
        const char *name;
        Bytes sig_msg, cert_msg;
        int want;
    } cases[] = {
        {"type 2", sig_msg, d2d_msg(cert), 0},
        {"type 1 by lkitool", lkitool::handshake_sig(key.pkey, data, 1), d2d_msg(cert), 0},
        {"type 2 by lkitool", lkitool::handshake_sig(key.pkey, data, 2), d2d_msg(cert), 0},
        {"type 1 by another key", lkitool::handshake_sig(other.pkey, data, 1), d2d_msg(cert), ERR_RKI_PKCS1},
        {"certificate under 52", sig_msg, d2d_msg(cert, PEDRKI_TAG_DEVSIG_PUK), 0},
        {"changed datum", cat({item(PED_TAG_D2D_CERT_PUK, changed), item(PEDLKI_TAG_SIG, sig)}), d2d_msg(cert),
         ERR_RKI_DIGEST},
        {"another certificate", sig_msg, d2d_msg(other_cert), ERR_RKI_PKCS1},
        {"short signature", cat({item(PED_TAG_D2D_CERT_PUK, data), item(PEDLKI_TAG_SIG, Bytes(sig.begin(), sig.end() - 1))}),
         d2d_msg(cert), ERR_RKI_PKCS1},
        {"no signature", item(PED_TAG_D2D_CERT_PUK, data), d2d_msg(cert), ERR_RKI_TLV_MISSING},
        {"certificate format 3", sig_msg, cat({item(PEDRKI_TAG_PUK_FMT, {3}), item(PED_TAG_D2D_CERT_PUK, cert)}),
         ERR_RKI_TLV_MISSING},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PedLkiVerifyHandShakePuk(static_cast<int>(c.sig_msg.size()), c.sig_msg.data(),
                                           static_cast<int>(c.cert_msg.size()), c.cert_msg.data()),
                  c.want)
            << c.name;

    // PedLkiCheckL3Cert checks only the LKI CA's signature.
    Ca rogue{OsslKey(), lkica.cn, lkica.o};
    const Bytes m_ok = d2d_msg(issue(lkica, other.pkey, "anything")), m_rogue = d2d_msg(issue(rogue, key.pkey, "ZUN|D|V"));
    EXPECT_EQ(PedLkiCheckL3Cert(static_cast<int>(m_ok.size()), m_ok.data()), 0);
    EXPECT_EQ(PedLkiCheckL3Cert(static_cast<int>(m_rogue.size()), m_rogue.data()), X509_ERR_SIGNATURE);
    const Bytes none = item(PEDRKI_TAG_PUK_FMT, {2});
    EXPECT_EQ(PedLkiCheckL3Cert(static_cast<int>(none.size()), none.data()), ERR_RKI_TLV_MISSING);

    // Slot 7 replaced by another pair of the same size: the pair check fails.
    uint8_t rec[DA_KEY_BLK_LEN];
    const int rl = s_PedRkiMakePvkRecord(PEDRKI_TAG_DEVSIG_PVK, 2048, other.n.data(), other.d.data(), rec, "test");
    ASSERT_GT(rl, 0);
    ASSERT_EQ(iWriteRkiKey(7, rl, rec), 0);
    EXPECT_EQ(PedLkiVerifyL3Key(1), ERR_PED_BAD_ARG);
}

}  // namespace

namespace {

// ---- MAC key, P-521 agreement and key-block injection ----

class LkiInject : public Lki {
  public:
    Bytes tmak;
    EVP_PKEY *host = nullptr;
    void TearDown() override {
        EVP_PKEY_free(host);
        Lki::TearDown();
    }
    static Bytes with_len(const Bytes &m) { return cat({le16(m.size()), m}); }
    static Bytes data(const Bytes &ans) { return ans.size() > 6 ? Bytes(ans.begin() + 6, ans.end()) : Bytes(); }
    // Command 44 with the tool's certificate: the MAC key read back with the tool's key.
    int mac_key(const Bytes &cert) {
        const Bytes ans = command(44, cat({with_len(item(PEDRKI_TAG_LKIAK_PUK, cert)), le16(1024)}));
        if (result(ans) != 0) return result(ans);
        Bytes enc, kcv;
        EXPECT_TRUE(rkihost::tlv_find(data(ans), PEDRKI_TAG_TMAK, &enc));
        EXPECT_TRUE(rkihost::tlv_find(data(ans), PEDRKI_TAG_KCV, &kcv));
        EXPECT_EQ(enc.size(), 256u);
        tmak = rsa_decrypt(tool.pkey, enc);
        EXPECT_EQ(tmak.size(), 24u);
        EXPECT_EQ(kcv, rkihost::kcv(tmak)) << "the TDES check value of the MAC key";
        return 0;
    }
    // Command 45: the device's point, checked and accepted by OpenSSL (null on failure).
    EVP_PKEY *device_point(int *rc) {
        const Bytes ans = command(45, le16(1024));
        *rc = result(ans);
        if (*rc != 0) return nullptr;
        Bytes curve;
        EXPECT_TRUE(rkihost::tlv_find(data(ans), PEDRKI_TAG_CURVE_NAME, &curve));
        EXPECT_EQ(curve, Bytes{1});
        return rkihost::ecdh_device_point(data(ans), tmak, tk);
    }
    int reply(size_t mac_len = 4) {
        if (!host) host = EVP_EC_gen("P-521");
        return result(command(46, with_len(rkihost::ecdh_reply(host, tmak, tk, mac_len))));
    }
    Bytes inject(const Bytes &msg) { return command(41, cat({with_len(msg), {0}})); }
    // The full agreement after the window opened: the first 32 bytes of the secret.
    Bytes agree() {
        EXPECT_EQ(mac_key(tool_cert), 0);
        int rc = 0;
        EVP_PKEY *dev = device_point(&rc);
        EXPECT_NE(dev, nullptr);
        EXPECT_EQ(reply(), 0);
        Bytes s = rkihost::ecdh_secret(host, dev);
        EVP_PKEY_free(dev);
        EXPECT_EQ(s.size(), 66u);
        Bytes mine(66);
        EXPECT_EQ(PedLkiAuthSharedSecret(mine.data()), 66);
        EXPECT_EQ(mine, s);
        s.resize(32);
        return s;
    }
    // The key-information items of an answer's list.
    static std::vector<Bytes> infos(const Bytes &ans) {
        std::vector<Bytes> out;
        Bytes list;
        if (!rkihost::tlv_find(data(ans), PEDRKI_TAG_LIST, &list)) return out;
        for (size_t at = 0; at + 3 <= list.size();) {
            const size_t l = list[at + 1] | list[at + 2] << 8;
            out.emplace_back(list.begin() + static_cast<long>(at) + 3, list.begin() + static_cast<long>(at + 3 + l));
            at += 3 + l;
        }
        return out;
    }
    // OpenSSL's AES-CMAC of a zero block under key.
    static Bytes aes_cmac(const Bytes &key) {
        EVP_MAC *m = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
        EVP_MAC_CTX *c = EVP_MAC_CTX_new(m);
        char cipher[] = "AES-128-CBC";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("cipher", cipher, 0), OSSL_PARAM_construct_end()};
        Bytes out(16), zero(16, 0);
        size_t n = 0;
        EVP_MAC_init(c, key.data(), key.size(), params);
        EVP_MAC_update(c, zero.data(), zero.size());
        EVP_MAC_final(c, out.data(), &n, out.size());
        EVP_MAC_CTX_free(c);
        EVP_MAC_free(m);
        return out;
    }
    static Bytes key_item(const std::string &arg, char version, const Bytes &kbpk) {
        Bytes it;
        EXPECT_TRUE(rkihost::key_item(arg, version, kbpk, &it)) << arg;
        return it;
    }
};

// Check 1 in process: 44, 45, 46, then format 12 with AES blocks under the secret's first 32 bytes.
TEST_F(LkiInject, AgreementAndFormat12) {
    open_window();
    const Bytes kbpk = agree();
    EXPECT_EQ(PedLkiAuthMacKey(nullptr), 0) << "the agreement clears the MAC key";
    const Bytes tmk = pedtest::H("00112233445566778899AABBCCDDEEFF"), mk = pedtest::H("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
    // The AES MAC key of the same list is refused by the key hierarchy of protection kind 166
    // (-3803): that kind's list carries no AES MAC key.
    const Bytes mac_item = key_item("M6:2:" + pedtest::X(mk), 'D', kbpk);
    EXPECT_EQ(result(inject(rkihost::counted(12, 1, mac_item))), -3803);
    const Bytes list = cat({key_item("K0:1:" + pedtest::X(tmk), 'D', kbpk), key_item("K0:2:" + pedtest::X(mk), 'D', kbpk)});
    const Bytes ans = inject(rkihost::counted(12, 2, list));
    ASSERT_EQ(result(ans), 0) << pedtest::X(ans);
    const std::vector<Bytes> got = infos(ans);
    ASSERT_EQ(got.size(), 2u);
    const Bytes *keys[2] = {&tmk, &mk};
    const uint8_t types[2] = {40, 40};
    for (int i = 0; i < 2; ++i) {
        // {type, slot, empty KSN, 5-byte KCV: the key's AES-CMAC of a zero block}
        const Bytes cmac = aes_cmac(*keys[i]);
        const Bytes want = cat({{types[i], static_cast<uint8_t>(i + 1)}, item(PEDRKI_TAG_KSN, {}),
                                item(PEDRKI_TAG_KCV, Bytes(cmac.begin(), cmac.begin() + 5))});
        EXPECT_EQ(got[static_cast<size_t>(i)], want) << i;
    }
}

// Format 10 straight after a token: a B1/T block of an IPEK with its KSN under the transport key.
TEST_F(LkiInject, Format10InitialKey) {
    open_window();
    const Bytes list = key_item("B1:3:6AC292FAA1315B4D858AB3A3D7D5933A:FFFF9876543210E00000", 'B', tk);
    const Bytes ans = inject(rkihost::counted(10, 1, list));
    ASSERT_EQ(result(ans), 0) << pedtest::X(ans);
    const std::vector<Bytes> got = infos(ans);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(pedtest::X(got[0]), "1003" "440a00ffff9876543210e00000" "110300af8c07");
    Bytes cnt;
    ASSERT_TRUE(rkihost::tlv_find(data(ans), PEDRKI_TAG_KEY_CNT, &cnt));
    EXPECT_EQ(cnt, (Bytes{0, 0, 0, 1}));
}

// The window and the state of the agreement on virtual time, and the refusals of 44, 45, 46, 41.
TEST_F(LkiInject, WindowStateAndRefusals) {
    // 44 with a certificate that chains to no anchor.
    OsslKey other;
    Ca rogue{OsslKey(), "ZUN OCA SYS01", "ZUN"};
    EXPECT_EQ(mac_key(issue(rogue, other.pkey, "ZUN|H|LKI|X")), X509_ERR_SIGNATURE);
    EXPECT_EQ(mac_key(issue(Ca{OsslKey(), "ZUN OCA XXX", "ZUN"}, other.pkey, "ZUN|H|LKI|X")), X509_ERR_ISSUER_FIELD);
    // 45 needs a transport key and a MAC key, no token; 46 then waits for a token.
    int rc = 0;
    EXPECT_EQ(device_point(&rc), nullptr);
    EXPECT_EQ(rc, ERR_RKI_NOT_AUTH);
    ASSERT_EQ(result(auth(25, cert_msg(tool_cert), {})), 0);
    ASSERT_EQ(mac_key(tool_cert), 0);
    EVP_PKEY *dev = device_point(&rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(dev, nullptr) << "the point before any token";
    EVP_PKEY_free(dev);
    EXPECT_EQ(reply(), ERR_RKI_NOT_AUTH) << "no token yet";
    ASSERT_EQ(send_token(token(atd)), 0);
    EXPECT_EQ(reply(3), ERR_PED_MAC) << "a 3-byte MAC that matches";
    const Bytes blk = key_item("K0:1:00112233445566778899AABBCCDDEEFF", 'D', Bytes(32, 0));
    EXPECT_EQ(result(inject(rkihost::counted(12, 1, blk))), ERR_RKI_NOT_AUTH) << "format 12 before an agreement";
    EXPECT_EQ(result(inject(rkihost::counted(11, 1, blk))), ERR_PED_KEY_LENGTH) << "format 11 has no key";
    EXPECT_EQ(result(inject(rkihost::counted(13, 1, blk))), ERR_PED_BAD_ARG);
    EXPECT_EQ(reply(), 0);

    // Lists of format 10 under the transport key.
    auto tmk = [&](int slot, const char *hex) { return key_item("K0:" + std::to_string(slot) + ":" + hex, 'B', tk); };
    const Bytes k1 = tmk(1, "0123456789ABCDEFFEDCBA9876543210"), k2 = tmk(2, "1032547698BADCFEEFCDAB8967452301"),
                k3 = tmk(3, "00112233445566778899AABBCCDDEEFF");
    Bytes ans = inject(rkihost::counted(10, 2, cat({k1, k2, k3})));
    EXPECT_EQ(result(ans), 0);
    EXPECT_EQ(infos(ans).size(), 2u) << "count 2 of three blocks";
    ans = inject(rkihost::counted(10, 3, cat({k1, k2, item(0x7E, Bytes(5, 1))})));
    EXPECT_EQ(result(ans), 0) << "a skipped last item leaves the result";
    EXPECT_EQ(infos(ans).size(), 2u);
    EXPECT_EQ(result(inject(rkihost::counted(10, 1, item(0x7E, Bytes(5, 1))))), ERR_PED_BAD_ARG) << "only skipped items";
    Bytes bad = k1;
    bad[3 + 2] = 0x01;
    EXPECT_EQ(result(inject(rkihost::counted(10, 1, bad))), ERR_PED_BAD_ARG) << "prefix 08 FF 01";
    // A PIN key (P0) has no answer form: refused before it is stored.
    const Bytes pin = key_item("P0:5:00112233445566778899AABBCCDDEEFF", 'B', tk);
    const size_t log_at = main_log().size();
    EXPECT_EQ(result(inject(rkihost::counted(10, 1, pin))), ERR_PED_KEY_TYPE_ERR);
    const std::string after = main_log().substr(log_at);
    EXPECT_NE(after.find("ERR: s_PedInjectTr31Key ERR_PED_KEY_TYPE_ERR"), std::string::npos);
    EXPECT_EQ(after.find("s_PedWriteTr31Key"), std::string::npos) << "nothing decoded or stored";

    // 15 minutes after the token: 29 and 45 refuse, the MAC key of a new 44 stays.
    ASSERT_EQ(mac_key(tool_cert), 0);
    term->ctl("time step 901000ms");
    vPedLkiAuthTimeoutCheck();
    EXPECT_NE(main_log().find("INFO: Verify dev token over 15 mins, clear auth data"), std::string::npos);
    EXPECT_EQ(device_point(&rc), nullptr);
    EXPECT_EQ(rc, ERR_RKI_NOT_AUTH);
    const Bytes cm = cat({item(PEDRKI_TAG_PUK_FMT, {2}), item(PED_TAG_D2D_CERT_PUK, tool_cert)});
    EXPECT_EQ(PedLkiWriteKey(1, 1, static_cast<int>(cm.size()), cm.data(), 0, nullptr), ERR_RKI_NOT_AUTH);
    EXPECT_EQ(PedLkiAuthMacKey(nullptr), 24) << "the MAC key stays";
    EXPECT_EQ(result(inject(rkihost::counted(10, 1, k1))), ERR_RKI_NOT_AUTH);
}

}  // namespace

namespace {

// After authentication, a tool-made D2D key, the agreement and injections of formats 12 and 10:
// no 8-byte run of the transport key, the MAC key, the secret, an injected key or the private
// exponent at rest or in a log.
TEST_F(LkiInject, NoClearKeyAtRestOrInLogs) {
    open_window();
    const Bytes tk0 = tk;
    OsslKey key;
    const Bytes cert = issue(lkica, key.pkey, "ZUN|D|V|V592|TESTSN01|tool");
    const Bytes pvk = rkihost::pvk_message(key.pkey, PED_TAG_D2D_PVK, tk, 1);
    const Bytes puk = cat({item(PEDRKI_TAG_PUK_FMT, {2}), item(PED_TAG_D2D_CERT_PUK, cert)});
    ASSERT_EQ(PedLkiWriteKey(1, 1, static_cast<int>(puk.size()), puk.data(), static_cast<int>(pvk.size()), pvk.data()), 0);
    ASSERT_EQ(mac_key(tool_cert), 0);
    const Bytes mac_key_bytes = tmak;
    int rc = 0;
    EVP_PKEY *dev = device_point(&rc);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(reply(), 0);
    Bytes secret = rkihost::ecdh_secret(host, dev);
    EVP_PKEY_free(dev);
    const Bytes kbpk(secret.begin(), secret.begin() + 32);
    const Bytes aes = pedtest::H("0F1E2D3C4B5A69788796A5B4C3D2E1F0"), ipek = pedtest::H("6AC292FAA1315B4D858AB3A3D7D5933A");
    ASSERT_EQ(result(inject(rkihost::counted(12, 1, key_item("K0:1:" + pedtest::X(aes), 'D', kbpk)))), 0);
    ASSERT_EQ(result(inject(rkihost::counted(10, 1, key_item("B1:3:" + pedtest::X(ipek) + ":FFFF9876543210E00000", 'B', tk)))),
              0);
    expect_no_secrets(*term, {tk0, mac_key_bytes, secret, aes, ipek, key.d});
}

}  // namespace

namespace {

// A tool-made D2D key whose private exponent is shorter than its modulus loads and signs; one
// whose exponent item is longer than the modulus is refused with -387 and nothing is written.
TEST_F(LkiD2d, ToolMadeKeysOfOtherExponentLengths) {
    const std::string pem = (std::filesystem::current_path() / ("lki_short." + std::to_string(getpid()) + ".pem")).string();
    Bytes d;
    ASSERT_TRUE(short_exponent_key(pem, &d));
    EVP_PKEY *key = rkihost::load_key(pem);
    std::filesystem::remove(pem);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(d[0], 0) << "the exponent is shorter than the modulus";
    const Bytes cert = issue(lkica, key, "ZUN|D|V|V592|TESTSN01|short");
    open_window();
    const std::string before = slots67();
    // The same key with its exponent item one byte longer than the modulus.
    OsslKey big;
    const Bytes long_d = cat({{0x01}, big.d});
    Bytes der = der_seq_of({Bytes{0}, big.n, Bytes{1, 0, 1}, long_d});
    der.resize((der.size() + 7) / 8 * 8, 0);
    Bytes iv(8, 0);
    const Bytes enc = pedtest::ossl_cipher("DES-EDE3-CBC", tk, &iv, der, true);
    const Bytes long_msg = cat({item(PEDRKI_TAG_ENC_ALG, {1}), item(PEDRKI_TAG_CODE_ALG, {0}), item(PED_TAG_D2D_PVK, enc),
                                item(PEDRKI_TAG_SHA256, pedtest::ossl_cipher("DES-EDE3-CBC", tk, &iv, sha256(enc), true))});
    EXPECT_EQ(write(d2d_msg(issue(lkica, big.pkey, "ZUN|D|V|V592|TESTSN01|long")), long_msg), ERR_RKI_TLV_MISSING);
    EXPECT_EQ(slots67(), before);
    ASSERT_EQ(write(d2d_msg(cert), rkihost::pvk_message(key, PED_TAG_D2D_PVK, tk, 0)), 0);
    EXPECT_EQ(PedLkiVerifyL3Key(1), 0);
    int bits = 0;
    Bytes n(256), got(256);
    ASSERT_EQ(PedLkiReadPvk(1, 1, &bits, n.data(), got.data()), 0);
    EXPECT_EQ(got, d) << "right-aligned in 256 bytes";
    EVP_PKEY_free(key);
}

}  // namespace
