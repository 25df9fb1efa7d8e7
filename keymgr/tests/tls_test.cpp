// The own host link over real sockets: the TLS 1.2 start against the key-management server peer
// with server certificates issued here from the build's test PKI (the same certificates the
// library embeds), the CA chain file, the refusals, the transfer through TLS and a whole flow.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "kinja_ped.h"
#include "kms_testpki.h"
#include "kmssrv.h"
#include "korva.h"
#include "simtest/terminal.h"

extern SSL *ssl;
extern SSL_CTX *ctx;

namespace fs = std::filesystem;

namespace {

using namespace kmstest;

const std::string kPki = KMS_TEST_PKI;

// The server certificates of the tests, made once into the build's test folder.
std::string g_dir;

// A stranger's root: its certificate and key, made once (appended to the chain file by a test).
X509 *g_stranger = nullptr;

void make_servers() {
    const char *base = getenv("TERM_TEST_TMPDIR");
    // One folder per process: copies of the test may run side by side.
    g_dir = std::string(base && *base ? base : KMS_TEST_OUT) + "/kms_tls_certs." + std::to_string(getpid());
    fs::create_directories(g_dir);
    X509 *oca = read_cert(kPki + "/cert3.pem"), *dev = read_cert(kPki + "/cert4.pem"),
         *test_sub = read_cert(kPki + "/cert5.pem");
    EVP_PKEY *oca_key = read_key(kPki + "/cert3.key"), *dev_key = read_key(kPki + "/cert4.key"),
             *test_sub_key = read_key(kPki + "/cert5.key");
    ASSERT_TRUE(oca && oca_key && dev && dev_key && test_sub && test_sub_key) << "test PKI missing in " << kPki;
    EVP_PKEY *k = EVP_EC_gen("P-256");
    auto leaf = [&](const std::string &name, const CertSpec &s, X509 *ca, EVP_PKEY *ca_key) {
        X509 *x = make_cert(s, k, ca, ca_key);
        write_server(g_dir + "/" + name, k, {x});
        X509_free(x);
    };
    // Every leaf names IP:127.0.0.1 (the host the tests connect to) unless it says otherwise.
    leaf("good", {"kms.test"}, oca, oca_key);
    leaf("test_sub", {"kms.test"}, test_sub, test_sub_key);
    CertSpec device{"kms.test"};
    device.eku = "clientAuth";
    leaf("device", device, dev, dev_key);
    leaf("device_server", {"kms.test"}, dev, dev_key);
    CertSpec expired{"kms.test"};
    expired.from_s = -20L * 86400;
    expired.to_s = -86400;
    leaf("expired", expired, oca, oca_key);
    CertSpec other_ip{"kms.test"};
    other_ip.san = "IP:127.0.0.2";
    leaf("other_ip", other_ip, oca, oca_key);
    CertSpec other_name{"kms.test"};
    other_name.san = "DNS:somewhere.else.example";
    leaf("other_name", other_name, oca, oca_key);
    CertSpec client{"kms.test"};
    client.eku = "clientAuth";
    leaf("client_only", client, oca, oca_key);
    // A root of someone else's, its server certificate.
    EVP_PKEY *rk = EVP_EC_gen("P-256");
    CertSpec rs{"Stranger Root"};
    rs.ca = true;
    X509 *stranger = make_cert(rs, rk, nullptr, rk);
    leaf("stranger", {"kms.test"}, stranger, rk);
    // A self-made intermediate (issued by that root) sent along with its server certificate.
    EVP_PKEY *ik = EVP_EC_gen("P-256");
    CertSpec is{"Self-made Intermediate"};
    is.ca = true;
    X509 *inter = make_cert(is, ik, stranger, rk);
    X509 *x = make_cert({"kms.test"}, k, inter, ik);
    write_server(g_dir + "/self_made", k, {x, inter});
    X509_free(x);
    // An intermediate that claims to be issued by a chain certificate but is signed by another key.
    CertSpec fs_{"Forged Intermediate"};
    fs_.ca = true;
    fs_.issuer_name = X509_get_subject_name(oca);
    X509 *forged = make_cert(fs_, ik, oca, ik);
    x = make_cert({"kms.test"}, k, forged, ik);
    write_server(g_dir + "/forged", k, {x, forged});
    X509_free(x);
    // A leaf that claims the systems CA as its issuer, signed by another key.
    CertSpec fl{"kms.test"};
    fl.issuer_name = X509_get_subject_name(oca);
    x = make_cert(fl, k, oca, ik);
    write_server(g_dir + "/forged_leaf", k, {x});
    X509_free(x);
    X509_free(forged);
    X509_free(inter);
    g_stranger = stranger;
    EVP_PKEY_free(ik);
    EVP_PKEY_free(rk);
    EVP_PKEY_free(k);
    X509_free(oca);
    X509_free(dev);
    X509_free(test_sub);
    EVP_PKEY_free(oca_key);
    EVP_PKEY_free(dev_key);
    EVP_PKEY_free(test_sub_key);
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class KmsTls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { make_servers(); }
    static void TearDownTestSuite() {
        fs::remove_all(g_dir);
        X509_free(g_stranger);
        g_stranger = nullptr;
    }
    void SetUp() override {
        term.use_here();
        fs::create_directories(term.path("/data/public"));
        script_ped(term, true);
        para.ucCommType = 2;
        para.DisplayString = display;
        set_text(para, 24, "192.168.0.20");
        set_text(para, 32, host);
        set_text(para, 40, "255.255.255.0");
        set_text(para, 44, "192.168.0.1");
        set_byte(para, 48, 0);
    }
    void TearDown() override { KmsReleaseSSL(); }
    kmssrv::TlsOptions tls(const std::string &name) {
        kmssrv::TlsOptions t;
        t.cert = g_dir + "/" + name + ".pem";
        t.key = g_dir + "/" + name + ".key";
        return t;
    }
    // The start against a server; the pair and whether the handle was left closed.
    int start(kmssrv::Server &srv, int *handle) {
        set_u16(para, 36, static_cast<uint16_t>(srv.port()));
        *handle = -1;
        return KestrumSSLStart(&para, handle);
    }
    std::pair<int, int> pair() {
        int c = 0, d = 0;
        KmsGetLastErr(&c, &d);
        return {c, d};
    }
    std::string chain_file() { return term.path(KMS_CA_CHAIN_FILE); }
    // Whether the handle is still a connection to the server (a closed handle's number may
    // already belong to another descriptor of the process).
    static bool connected(int h, const kmssrv::Server &srv) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        return h >= 0 && getpeername(h, reinterpret_cast<sockaddr *>(&peer), &len) == 0 &&
               peer.sin_family == AF_INET && ntohs(peer.sin_port) == srv.port();
    }
    simtest::Terminal term;
    KmsCommPara para{};
    char host[33] = "127.0.0.1";
};

// The chain file: the six stored certificates in order, 0644 whatever the umask; kept once made.
TEST_F(KmsTls, ChainFileIsMadeOnceFromTheStoredCertificates) {
    kmssrv::Server srv("", kmssrv::default_script(), tls("good"));
    ASSERT_GT(srv.port(), 0) << srv.tls_error();
    mode_t old = umask(077);
    int h;
    EXPECT_EQ(start(srv, &h), 0);
    umask(old);
    KmsCommExitClose(h);
    struct stat st {};
    ASSERT_EQ(stat(chain_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The file's certificates are the embedded ones, in the order of the build's PKI.
    FILE *f = fopen(chain_file().c_str(), "r");
    ASSERT_TRUE(f);
    int n = 0;
    while (X509 *x = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
        n++;
        unsigned char *der = nullptr;
        int len = i2d_X509(x, &der);
        std::string want = read_file(kPki + "/cert" + std::to_string(n) + ".der");
        EXPECT_EQ(std::string(reinterpret_cast<char *>(der), static_cast<size_t>(len)), want) << n;
        OPENSSL_free(der);
        X509_free(x);
    }
    fclose(f);
    EXPECT_EQ(n, 6);
    const int lengths[] = {giCfcaSubRoot4ZunLen, giZUN_RCA_Len,         giZUN_OCA_SYSLen,
                           giZUN_OCA_DEVLen,     giZUN_TEST_SUB_CA_Len, giZUN_TEST_CA_Len};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(static_cast<size_t>(lengths[i]), fs::file_size(kPki + "/cert" + std::to_string(i + 1) + ".der"));
    // An edited file stays as it is.
    std::ofstream(chain_file(), std::ios::app) << "# edited\n";
    std::string edited = read_file(chain_file());
    EXPECT_EQ(start(srv, &h), 0);
    KmsCommExitClose(h);
    EXPECT_EQ(read_file(chain_file()), edited);
}

// The same against OpenSSL's own test server (TLS 1.2 only), the file read back with OpenSSL's
// store tool: six certificates in the build PKI's order, mode 0644; an edited file is kept.
TEST_F(KmsTls, ChainFileAgainstOpensslServer) {
    // The server picks its port and prints it ("ACCEPT 127.0.0.1:PORT"); with -www it does not
    // read its standard input (at its end it would stop).
    std::string out = term.path("/data/s_server.out");
    pid_t server = term.spawn({"/bin/sh", "-c",
                std::string("exec ") + OPENSSL_COMMAND + " s_server -www -tls1_2 -accept 127.0.0.1:0 -cert " + g_dir +
                    "/good.pem -key " + g_dir + "/good.key >" + out + " 2>&1"});
    // Stopped before the terminal goes, also when a check ends the test early.
    struct Stop {
        simtest::Terminal &term;
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            term.wait(pid, 10000);
        }
    } stop{term, server};
    int port = 0;
    for (int i = 0; i < 200 && !port; i++) {  // up to 20 s of real time
        std::string text = read_file(out);
        size_t at = text.find("ACCEPT 127.0.0.1:");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            port = atoi(text.c_str() + at + 17);
        if (!port) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    bool up = port > 0;
    ASSERT_TRUE(up) << "openssl s_server did not start";
    set_u16(para, 36, static_cast<uint16_t>(port));
    mode_t old = umask(077);
    int h = -1;
    EXPECT_EQ(KestrumSSLStart(&para, &h), 0) << pair().first << "," << pair().second;
    umask(old);
    KmsCommExitClose(h);
    struct stat st {};
    ASSERT_EQ(stat(chain_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    simtest::RunResult r = term.run({OPENSSL_COMMAND, "storeutl", "-certs", chain_file()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Total found: 6"), std::string::npos) << r.out;
    // The store tool's certificates, in its order, against the PKI's files.
    BIO *b = BIO_new_mem_buf(r.out.data(), static_cast<int>(r.out.size()));
    int n = 0;
    while (X509 *x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) {
        n++;
        unsigned char *der = nullptr;
        int dl = i2d_X509(x, &der);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(der), static_cast<size_t>(dl)),
                  read_file(kPki + "/cert" + std::to_string(n) + ".der"))
            << n;
        OPENSSL_free(der);
        X509_free(x);
    }
    BIO_free(b);
    EXPECT_EQ(n, 6);
    std::ofstream(chain_file(), std::ios::app) << "# edited\n";
    std::string edited = read_file(chain_file());
    EXPECT_EQ(KestrumSSLStart(&para, &h), 0);
    KmsCommExitClose(h);
    EXPECT_EQ(read_file(chain_file()), edited);
}

TEST_F(KmsTls, ChainFileThatCannotBeMadeGives1202) {
    fs::remove_all(term.path("/data/public"));
    kmssrv::Server srv("", kmssrv::default_script(), tls("good"));
    int h;
    EXPECT_EQ(start(srv, &h), 1202);
    EXPECT_EQ(pair(), std::make_pair(1202, 1202));
    EXPECT_FALSE(connected(h, srv)) << "link left open";
}

// Which server certificates the start accepts: only a server certificate (serverAuth) issued by
// the systems CA (the build's server CA), valid now, naming the host the caller gave (here the
// address 127.0.0.1). Every other certificate ends the start with (1201, 1), the link closed;
// a root appended to the chain file is no anchor.
TEST_F(KmsTls, ServerCertificates) {
    struct Case {
        const char *cert;
        bool tls13_only;
        int result;
        std::pair<int, int> pair;
    } cases[] = {
        {"good", false, 0, {0, 0}},
        {"other_ip", false, 1, {1201, 1}},
        {"other_name", false, 1, {1201, 1}},
        {"client_only", false, 1, {1201, 1}},
        {"expired", false, 1, {1201, 1}},
        {"test_sub", false, 1, {1201, 1}},
        {"device", false, 1, {1201, 1}},
        {"device_server", false, 1, {1201, 1}},
        {"stranger", false, 1, {1201, 1}},
        {"self_made", false, 1, {1201, 1}},
        {"forged", false, 1, {1201, 1}},
        {"forged_leaf", false, 1, {1201, 1}},
        {"good", true, 1, {1201, 1}},
    };
    auto run = [&](const char *when) {
        for (const auto &c : cases) {
            kmssrv::TlsOptions t = tls(c.cert);
            t.tls13_only = c.tls13_only;
            kmssrv::Server srv("", kmssrv::default_script(), t);
            ASSERT_GT(srv.port(), 0) << srv.tls_error();
            Kms_SetErrorCode(0, 0);
            int h;
            int r = start(srv, &h);
            EXPECT_EQ(r, c.result) << when << c.cert << (c.tls13_only ? " tls1.3" : "");
            EXPECT_EQ(pair(), c.pair) << when << c.cert;
            if (r == 0) {
                EXPECT_NE(ssl, nullptr);
                EXPECT_STREQ(SSL_get_version(ssl), "TLSv1.2");
                KmsCommExitClose(h);
            } else {
                EXPECT_FALSE(connected(h, srv)) << when << c.cert << ": link left open";
                EXPECT_EQ(ssl, nullptr);
                EXPECT_EQ(ctx, nullptr);
            }
            EXPECT_EQ(ssl, nullptr);
            srv.stop();
        }
    };
    run("");
    // The stranger's root appended to the chain file changes no verdict.
    ASSERT_TRUE(fs::exists(chain_file()));
    FILE *f = fopen(chain_file().c_str(), "a");
    ASSERT_TRUE(f);
    PEM_write_X509(f, g_stranger);
    fclose(f);
    run("stranger root in the chain file: ");
}

// The host is checked as the caller named it, before resolution: a name is resolved for the
// link, then compared with the certificate's DNS names (and sent as SNI); the address it
// resolves to does not make a certificate for that address pass.
TEST_F(KmsTls, ServerNameIsCheckedAsTheCallerNamedIt) {
    term.ctl("osscript text dns:somewhere.else.example 127.0.0.1");
    term.ctl("osscript text dns:kms.test 127.0.0.1");
    struct Case {
        const char *host;
        const char *cert;
        int result;
    } cases[] = {
        {"somewhere.else.example", "other_name", 0},
        {"kms.test", "other_name", 1},
        {"somewhere.else.example", "good", 1},
    };
    for (const auto &c : cases) {
        kmssrv::Server srv("", kmssrv::default_script(), tls(c.cert));
        ASSERT_GT(srv.port(), 0) << srv.tls_error();
        snprintf(host, sizeof host, "%s", c.host);
        Kms_SetErrorCode(0, 0);
        int h;
        EXPECT_EQ(start(srv, &h), c.result) << c.host << " " << c.cert;
        if (c.result == 0) KmsCommExitClose(h);
        else EXPECT_EQ(pair(), std::make_pair(1201, 1)) << c.host << " " << c.cert;
        srv.stop();
    }
}

TEST_F(KmsTls, SilentServerEndsWith603AfterThirtySimulatedSeconds) {
    kmssrv::TlsOptions t = tls("good");
    t.stall = true;
    kmssrv::Server srv("", kmssrv::default_script(), t);
    term.ctl("time rate 1000");
    uint32_t t0 = OsGetTickCount();
    int h;
    EXPECT_EQ(start(srv, &h), 603);
    uint32_t took = OsGetTickCount() - t0;
    EXPECT_GE(took, 30000u);
    EXPECT_EQ(pair(), std::make_pair(603, 603));
    EXPECT_FALSE(connected(h, srv)) << "link left open";
}

// A whole flow over the own link: every frame goes through TLS and passes the peer's checks.
TEST_F(KmsTls, KeyDownloadOverTheOwnLink) {
    kmssrv::Server srv(term.root(), kmssrv::default_script(), tls("good"));
    set_u16(para, 36, static_cast<uint16_t>(srv.port()));
    EXPECT_EQ(KmsRemoteLoadKey(&para), 0) << pair().first << "," << pair().second;
    // The closing frame (240) needs no answer: the flow may end before the server has read it.
    for (int i = 0; i < 100 && srv.codes().size() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    srv.stop();
    EXPECT_EQ(srv.handshakes(), 1);
    EXPECT_EQ(srv.codes(), std::vector<int>({131, 132, 147, 148, 240}));
    for (const auto &d : srv.ledger()) EXPECT_TRUE(d.problems.empty()) << d.code << " " << d.problems[0];
    EXPECT_EQ(ssl, nullptr) << "session left after the flow";
    // Released twice: nothing the second time.
    KmsReleaseSSL();
    KmsReleaseSSL();
}

// Wi-Fi through the base: the frames go through TLS as on Ethernet.
TEST_F(KmsTls, DownloadOverWifiThroughTheBase) {
    kmssrv::Server srv(term.root(), kmssrv::default_script(), tls("good"));
    term.ctl("osscript set OsBaseCheck 0");
    KmsCommPara w{};
    w.ucCommType = 10;
    w.DisplayString = display;
    set_text(w, 24, "net");
    set_text(w, 28, "");
    set_text(w, 32, "password");
    set_text(w, 36, host);
    set_u16(w, 40, static_cast<uint16_t>(srv.port()));
    set_byte(w, 44, 2);
    SetRkiDownloadMode(0);
    ASSERT_EQ(KmsInit(&w, nullptr), 0);
    EXPECT_EQ(KmsDownload(&w), 0) << pair().first << "," << pair().second;
    srv.stop();
    EXPECT_EQ(srv.handshakes(), 1);
    EXPECT_EQ(srv.codes(), std::vector<int>({131, 132, 135, 136, 240}));
    for (const auto &d : srv.ledger()) EXPECT_TRUE(d.problems.empty()) << d.code << " " << d.problems[0];
    // The flow's close released the Wi-Fi connection.
    auto calls = term.call_sequence("OsWifi");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().rfind("OsWifiClose", 0), 0u) << calls.back();
}

TEST_F(KmsTls, RefusedServerEndsTheFlowWith1409) {
    kmssrv::Server srv(term.root(), kmssrv::default_script(), tls("stranger"));
    set_u16(para, 36, static_cast<uint16_t>(srv.port()));
    SetRkiDownloadMode(0);
    ASSERT_EQ(KmsInit(&para, nullptr), 0);
    EXPECT_EQ(KmsDownload(&para), 1409);
    EXPECT_EQ(pair(), std::make_pair(1201, 1));
    srv.stop();
    EXPECT_TRUE(srv.codes().empty());
}

}  // namespace
