// The key download end to end: libkeymgr's own TLS link to the server peer acting as the
// key-injection host (its items from the rkihost library), libkinja in daemon mode, and the PIN
// daemon's real component 69 on a terminal provisioned with the key-injection test PKI and the
// device's own key pairs. The injected key's check value is read back through component 64.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "keymgr/kmscomm.h"
#include "keymgr/kmsflow.h"
#include "keymgr/pedrki.h"
#include "kinja.h"
#include "kms_testpki.h"
#include "kmssrv.h"
#include "pedclient/pedclient.h"
#include "rkihost.h"
#include "simtest/ped.h"
#include "simtest/terminal.h"

namespace fs = std::filesystem;

namespace {

using simtest::bin;

const char *kMasterKey = "0123456789ABCDEFFEDCBA9876543210";

rkihost::Bytes unhex(const std::string &h) {
    rkihost::Bytes out;
    pedclient::from_hex(h, &out);
    return out;
}

std::vector<std::string> g_shown;
void display(const char *t) { g_shown.push_back(t); }

class KmsRki : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        const char *base = getenv("TERM_TEST_TMPDIR");
        dir = std::string(base && *base ? base : KMS_TEST_OUT) + "/kms_rki." + std::to_string(getpid());
        fs::create_directories(dir);
        simtest::RunResult pki = term.run({RKI_PKI_SCRIPT, dir}, {}, 120000);
        ASSERT_EQ(pki.status, 0) << pki.err;
        ASSERT_TRUE(kmstest::write_operational_server(KMS_TEST_PKI, dir + "/server"));

        term.use_here();
        simtest::PedOptions o;
        o.sek = "000102030405060708090A0B0C0D0E0F1011121314151617";
        o.sn = "TESTSN01";
        o.deploy = dir + "/deploy_values";
        simtest::provisionPed(term, o);
        term.ctl("prop set ro.fac.sn TESTSN01");
        term.ctl("prop set ro.fac.mach V592");
        term.ctl("prop set ro.fac.drovak_debug_level 1");
        fs::create_directories(term.path("/tmp/run"));
        fs::create_directories(term.path("/data/app"));
        fs::create_directories(term.path("/data/public"));
        term.spawn({bin("tessard")});
        bool up = false;
        for (int i = 0; i < 200 && !up; ++i) {  // up to 20 s of real time
            up = fs::exists(term.path("/tmp/PED_DAEMON_SERVER"));
            if (!up) usleep(100000);
        }
        ASSERT_TRUE(up) << "the PIN daemon did not start";
        // The device's own key pairs, as the key-injection host prepares a terminal.
        std::vector<pedclient::Answer> a = rkihost::play({{9, {}}});
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(a[0].result(), 0);
        term.ctl("kinja mode daemon");

        para.ucCommType = 2;
        para.DisplayString = display;
        kmstest::set_text(para, 24, "192.168.0.20");
        kmstest::set_text(para, 32, "127.0.0.1");
        kmstest::set_text(para, 40, "255.255.255.0");
        kmstest::set_text(para, 44, "192.168.0.1");
        kmstest::set_byte(para, 48, 0);
    }
    void TearDown() override {
        RkiClose();
        KmsReleaseSSL();
        fs::remove_all(dir);
    }
    kmssrv::TlsOptions tls() {
        kmssrv::TlsOptions t;
        t.cert = dir + "/server.pem";
        t.key = dir + "/server.key";
        return t;
    }
    kmssrv::HostOptions host() {
        kmssrv::HostOptions h;
        h.key = dir + "/host.key";
        h.cert = dir + "/host.der";
        h.crl = dir + "/crl_sys.der";
        h.keys = {std::string("K0:1:") + kMasterKey};
        // The device CA of the test PKI certifies the terminal's requests.
        h.dev_ca_cert = dir + "/dev.der";
        h.dev_ca_key = dir + "/dev.key";
        return h;
    }
    enum Flow { kDownload, kKeyV2, kUnbind, kAppCert };
    // One flow against a fresh server (an unbinding with the host's unbind list); the codes the
    // server saw (240 included).
    std::vector<int> download(int *result, size_t want_codes, Flow flow = kDownload, const std::string &unbind = "") {
        kmssrv::HostOptions h = host();
        h.unbind = unbind;
        kmssrv::Server srv(term.root(), kmssrv::default_script(), tls(), h);
        EXPECT_GT(srv.port(), 0) << srv.tls_error() << srv.host_error();
        kmstest::set_u16(para, 36, static_cast<uint16_t>(srv.port()));
        SetRkiDownloadMode(0);
        EXPECT_EQ(KmsInit(&para, nullptr), 0);
        const KmsAppCertReq cert{105, "CID_1", "INFO_2", 24};
        *result = flow == kUnbind    ? KmsUnbind(&para, nullptr, nullptr)
                  : flow == kKeyV2   ? KmsRemoteLoadKey(&para)
                  : flow == kAppCert ? KmsRemoteLoadAppCert(&para, nullptr, &cert)
                                     : KmsDownload(&para);
        // The closing frame needs no answer: the flow may end before the server has read it.
        for (int i = 0; i < 100 && srv.codes().size() < want_codes; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        srv.stop();
        for (const auto &d : srv.ledger()) EXPECT_TRUE(d.problems.empty()) << d.code << " " << d.problems[0];
        return srv.codes();
    }
    // The check value of the master key in slot 1 (type 2, index 1) through component 64: the
    // result and the data as hex.
    std::pair<int, std::string> master_kcv() {
        pedclient::Client c;
        EXPECT_EQ(c.connect(), 0);
        pedclient::Answer a;
        EXPECT_EQ(c.exchange(64, 0, {}, &a, 30000), pedclient::kAnswer);
        EXPECT_EQ(c.exchange(64, 18, unhex("02000000" "01000000" "08000000" "00000000" "0000000000000000"), &a,
                             30000),
                  pedclient::kAnswer);
        c.close();
        return {a.result(), pedclient::to_hex(a.payload.data(), a.payload.size())};
    }
    std::pair<int, int> pair() {
        int c = 0, d = 0;
        KmsGetLastErr(&c, &d);
        return {c, d};
    }
    std::string dir;
    simtest::Terminal term;
    KmsCommPara para{};
};

TEST_F(KmsRki, DownloadThroughTheDaemonBindsOnceAndInjectsTheHostsKey) {
    int r = -1;
    EXPECT_EQ(download(&r, 5), std::vector<int>({131, 132, 135, 136, 240}));
    EXPECT_EQ(r, 0) << pair().first << "," << pair().second;
    // Every PED call of the flow went to the daemon and succeeded.
    std::vector<std::string> calls = term.call_sequence("Rki");
    std::string seq;
    for (const std::string &c : calls) seq += c.substr(0, c.find('(')) + " ";
    EXPECT_EQ(seq,
              "RkiReadInfo RkiGetDevId RkiReadPuk RkiWritePuk RkiGetDevId RkiGenDevAuthData RkiGetDevAuthData "
              "RkiVerifyDevAuthToken RkiWriteInfo RkiGetDevId RkiReadPuk RkiReadPuk RkiGetDevId RkiGenDevAuthData "
              "RkiGetDevAuthData RkiVerifyDevAuthToken RkiVerifyPuk RkiInjectKey ");
    std::ifstream ledger(term.path("/sim/kmssrv/ledger.jsonl"));
    int lines = 0;
    for (std::string l; std::getline(ledger, l);) ++lines;
    EXPECT_EQ(lines, 5);

    // The master key in slot 1: its check value as the host computed it.
    rkihost::Bytes want = {0, 0, 0, 0};
    rkihost::Bytes kcv = rkihost::kcv(unhex(kMasterKey));
    want.insert(want.end(), kcv.begin(), kcv.end());
    EXPECT_EQ(master_kcv(), std::make_pair(0, pedclient::to_hex(want.data(), want.size())));

    // The certificate request of the customer pair under the session's transport key, through
    // libkinja's own call: the request message and the private-key message come back whole.
    unsigned char csr[2048], blob[1024];
    int csr_len = sizeof csr, blob_len = sizeof blob;
    ASSERT_EQ(RkiGenDevCsr(12, "CID_1", "INFO_2", 24, &csr_len, csr, &blob_len, blob), 0);
    ASSERT_GT(csr_len, 300);
    rkihost::Bytes req(csr, csr + csr_len), item;
    EXPECT_TRUE(rkihost::tlv_find(req, 12, &item)) << "the enciphered digest";
    EXPECT_EQ(item.size(), 32u);
    rkihost::Bytes pvk(blob, blob + blob_len);
    EXPECT_TRUE(rkihost::tlv_find(pvk, 12, &item));
    EXPECT_GT(blob_len, 520);
    // The daemon's refusals come back unchanged: 11 months, a text with other characters, an
    // answer that does not fit.
    csr_len = sizeof csr, blob_len = sizeof blob;
    EXPECT_EQ(RkiGenDevCsr(12, "CID_1", "INFO_2", 11, &csr_len, csr, &blob_len, blob), -1003);
    EXPECT_EQ(RkiGenDevCsr(12, "CID-1", "INFO_2", 24, &csr_len, csr, &blob_len, blob), -1003);
    csr_len = 16;
    EXPECT_EQ(RkiGenDevCsr(12, "CID_1", "INFO_2", 24, &csr_len, csr, &blob_len, blob), -3820);

    // The remaining calls of the table, with the session's transport key still live. Item 2 is
    // the identifier the host sent under the transport key, as the bind stored it.
    unsigned char info[64] = {};
    EXPECT_EQ(RkiReadInfo(2, info), 8);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info), 8), "KMS-0007");
    // The device identifier item, and the daemon's refusal of a limit one byte short.
    const std::string dev_id = "ZUN|V592|TESTSN01";
    unsigned char id[64] = {};
    int n = RkiGetDevId(sizeof id, id);
    ASSERT_GT(n, static_cast<int>(dev_id.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(id) + n - dev_id.size(), dev_id.size()), dev_id);
    EXPECT_EQ(RkiGetDevId(static_cast<unsigned short>(dev_id.size() + 3), id), n);
    EXPECT_EQ(RkiGetDevId(static_cast<unsigned short>(dev_id.size() + 2), id), -3820);
    // The daemon's handlers log the lengths they were handed: each came through at its place in
    // the payload; their refusals come back unchanged.
    const unsigned char cert[5] = {1, 2, 3, 4, 5}, key[7] = {9, 8, 7, 6, 5, 4, 3};
    const unsigned char no_digest[6] = {0x01, 0x04, 0xAA, 0xBB, 0xCC, 0xDD};
    struct Case {
        const char *what;
        int (*call)(const unsigned char *, const unsigned char *);
        int result;
        const char *log;
    } cases[] = {
        {"device key, unknown index",
         [](const unsigned char *c, const unsigned char *k) { return RkiWriteDevAuthKey(99, 5, c, 7, k); }, -3802,
         "ucKeyIdx=99, usDaPukLen=5, usDaPvkLen=7"},
        {"device key, index 13",
         [](const unsigned char *c, const unsigned char *k) { return RkiWriteDevAuthKey(13, 5, c, 7, k); }, 0,
         "ucKeyIdx=13, usDaPukLen=5, usDaPvkLen=7"},
        {"unbind list without its digest",
         [](const unsigned char *m, const unsigned char *) { return RkiUnBindWithKeyList(6, m); }, -387,
         "usKeyListLen = 6"},
        {"shared key before the device point",
         [](const unsigned char *m, const unsigned char *) { return RkiMakeEcdhKey(6, m); }, -3814,
         "usHostMacLen = 6"},
    };
    for (const Case &c : cases) {
        bool dev = strncmp(c.what, "device", 6) == 0;
        EXPECT_EQ(c.call(dev ? cert : no_digest, key), c.result) << c.what;
        term.ctl("log flush");
        std::ifstream f(term.path("/sim/log/main.log"));
        std::stringstream log;
        log << f.rdbuf();
        EXPECT_NE(log.str().find(c.log), std::string::npos) << c.what;
    }
    // The device point without the host's check value: refused, the caller's length untouched.
    unsigned char point[256];
    unsigned short point_len = 77;
    EXPECT_EQ(RkiGenEcdhDevKey(6, no_digest, &point_len, point), -387);
    EXPECT_EQ(point_len, 77);

    // Bound now: the second download skips the binding.
    EXPECT_EQ(download(&r, 3), std::vector<int>({135, 136, 240}));
    EXPECT_EQ(r, 0) << pair().first << "," << pair().second;

    // The application certificate: the request of the customer pair under the session's transport
    // key, the device CA's certificate over its key back, and the certificate written with the
    // pair's private key (the daemon checks the signature, the device name and that the key
    // matches the certificate before it writes).
    size_t cert_mark = term.call_sequence("Rki").size();
    g_shown.clear();
    EXPECT_EQ(download(&r, 3, kAppCert), std::vector<int>({145, 146, 240}));
    EXPECT_EQ(r, 0) << pair().first << "," << pair().second;
    std::vector<std::string> cert_calls = term.call_sequence("Rki");
    std::string cert_seq;
    for (size_t i = cert_mark; i < cert_calls.size(); i++)
        cert_seq += cert_calls[i].substr(0, cert_calls[i].find('(')) +
                    (cert_calls[i].find(") = 0") != std::string::npos ? " " : "! ");
    EXPECT_NE(cert_seq.find("RkiGenDevCsr RkiVerifyDevAuthToken RkiWriteDevAuthKey "), std::string::npos) << cert_seq;
    EXPECT_EQ(term.call_sequence("RkiWriteDevAuthKey").back().rfind("RkiWriteDevAuthKey(12", 0), 0u);
    EXPECT_NE(std::find(g_shown.begin(), g_shown.end(), "Signing Cert..."), g_shown.end());

    // Key v2: the P-521 agreement (the device's point checked by the host under its MAC key, the
    // host's point by the daemon), then the key as a version-D block under the shared secret.
    size_t mark = term.call_sequence("Rki").size();
    EXPECT_EQ(download(&r, 3, kKeyV2), std::vector<int>({147, 148, 240}));
    EXPECT_EQ(r, 0) << pair().first << "," << pair().second;
    std::vector<std::string> v2 = term.call_sequence("Rki");
    std::string v2seq;
    // Each call's name, "!" after those that did not answer 0 (the reads answer lengths).
    for (size_t i = mark; i < v2.size(); i++)
        v2seq += v2[i].substr(0, v2[i].find('(')) + (v2[i].find(") = 0") != std::string::npos ? " " : "! ");
    EXPECT_NE(v2seq.find("RkiGenDevAuthData RkiGetDevAuthData RkiGenEcdhDevKey RkiVerifyDevAuthToken "
                         "RkiMakeEcdhKey RkiInjectKey RkiClose"),
              std::string::npos)
        << v2seq;

    // Unbinding with the host's list (type 2, slot 1) under the session's transport key: the
    // daemon checks the digest, erases the master key and the binding.
    unsigned char bound[4] = {};
    EXPECT_EQ(RkiReadInfo(1, bound), 1);
    EXPECT_EQ(bound[0], 3);
    g_shown.clear();
    EXPECT_EQ(download(&r, 3, kUnbind, "0201"), std::vector<int>({137, 144, 240}));
    EXPECT_EQ(r, 0) << pair().first << "," << pair().second;
    ASSERT_FALSE(g_shown.empty());
    EXPECT_EQ(g_shown.back(), "Unbind Success");
    EXPECT_NE(term.call_sequence("RkiUnBindWithKeyList").back().find(") = 0"), std::string::npos);
    EXPECT_NE(master_kcv().first, 0) << "the master key is still there";
    EXPECT_EQ(RkiReadInfo(1, bound), 1);
    EXPECT_EQ(bound[0], 0);
}

}  // namespace
