// TLS against a real "openssl s_server" on loopback, with a test CA made at run time by the
// openssl command: the server is verified against the CA file or the default store, by name or
// by address; client certificates; TLS 1.2 only; the handshake time-out.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "link_fixture.h"

namespace fs = std::filesystem;

namespace {

// Set by make_pki before the first test, and deleted with its contents after the last one.
std::string g_dir;  // the test PKI, made once

// Runs the command inside g_dir, so the files can be given by bare name. The result is 0 only if
// both the cd and the command succeed; output is thrown away.
int sh(const std::string &cmd) { return system(("cd " + g_dir + " && " + cmd + " >/dev/null 2>&1").c_str()); }

void make_pki() {
    const char *base = getenv("TERM_TEST_TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/tmspki.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer that ends in a zero.
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    g_dir = mkdtemp(buf.data());
    // With -nodes the keys are written without a passphrase, so neither openssl nor the client
    // stops to ask for one.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    ASSERT_EQ(sh("openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -subj /CN=TmsTestRoot -days 30"), 0);
    ASSERT_EQ(sh("openssl req -x509 " + ec + " -keyout other.key -out other.pem -subj /CN=OtherRoot -days 30"), 0);
    // Makes a key and a signing request, then has the given CA sign it. The extension file is
    // written first because the signing step reads it; it stays empty when there is no alternative
    // name.
    auto leaf = [&](const std::string &name, const std::string &cn, const std::string &san,
                    const std::string &ca) {
        std::ofstream(g_dir + "/" + name + ".ext") << (san.empty() ? "" : "subjectAltName=" + san + "\n");
        ASSERT_EQ(sh("openssl req " + ec + " -keyout " + name + ".key -out " + name + ".csr -subj /CN=" + cn), 0);
        ASSERT_EQ(sh("openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
                     ".key -CAcreateserial -days 30 -out " + name + ".pem -extfile " + name + ".ext"),
                  0);
    };
    // Each certificate isolates one question. "name" and "ip" carry one kind of alternative name
    // each, and "stranger" names the same host as "name" but is signed by the other root, so only
    // its signer can get it refused.
    leaf("name", "mgmt.test", "DNS:mgmt.test", "ca");
    leaf("ip", "ipserver", "IP:127.0.0.1", "ca");
    leaf("client", "terminal", "", "ca");
    leaf("stranger", "mgmt.test", "DNS:mgmt.test", "other");
    // Only the key is of use here: it belongs to no certificate, which makes it a mismatch for the
    // client's.
    ASSERT_EQ(sh("openssl req " + ec + " -keyout wrong.key -out wrong.csr -subj /CN=wrong"), 0);
}

class Tls : public tmstest::LinkTerminal {
  protected:
    static void SetUpTestSuite() { make_pki(); }
    static void TearDownTestSuite() { fs::remove_all(g_dir); }
    // The driver is given paths under /data/certs, so the PKI is copied into each test's terminal,
    // while the server reads from g_dir. The scripted DNS entry lets mgmt.test lead to the
    // loopback server.
    void SetUp() override {
        LinkTerminal::SetUp();
        fs::create_directories(term.path("/data/certs"));
        for (auto &f : fs::directory_iterator(g_dir))
            fs::copy_file(f.path(), term.path("/data/certs/" + f.path().filename().string()));
        term.ctl("osscript text dns:mgmt.test 127.0.0.1");
    }
    // Starts s_server with the server certificate and the extra arguments; waits until it listens.
    int server(const std::string &cert, std::vector<std::string> extra = {}) {
        int port = free_port();
        // The exec replaces the shell with openssl, so the spawned process is the server itself.
        // With -rev it sends each line back reversed, which gives the tests an answer that can't
        // be mistaken for an echo.
        std::string cmd = "exec openssl s_server -quiet -rev -accept 127.0.0.1:" +
                          std::to_string(port) + " -cert " + g_dir + "/" + cert + ".pem -key " +
                          g_dir + "/" + cert + ".key";
        for (auto &e : extra) cmd += " " + e;
        term.spawn({"/bin/sh", "-c", cmd + " >/dev/null 2>&1"});
        // Tries to connect up to 200 times with 20 ms between, about 4 s. The successful probe is
        // closed without a handshake, so the server sees it as a connection before the test's own.
        for (int i = 0; i < 200; i++) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(port));
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool ok = connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
            close(s);
            if (ok) return port;
            usleep(20000);
        }
        ADD_FAILURE() << "s_server did not start";
        return port;
    }
    // The port is left at 0 in the bind, so the system picks a free one, and getsockname reads it
    // back. The socket is closed so that the server can take the port.
    static int free_port() {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
        close(s);
        return ntohs(sa.sin_port);
    }
    // Runs the link driver with TLS on and returns its results by key. Reading a key the driver
    // did not print gives an empty string, so a missing result fails its comparison.
    std::map<std::string, std::string> tls(const std::string &host, int port,
                                           std::vector<std::string> extra = {},
                                           std::map<std::string, std::string> env = {}) {
        std::vector<std::string> args{"--type", "2", "--tls", "--host", host, "--port",
                                      std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        return link(args, env);
    }
    static std::vector<std::string> ca() { return {"--ca", "/data/certs/ca.pem"}; }
};

TEST_F(Tls, VerifiedServerCarriesDataAtTls12) {
    int port = server("name");
    // The newline completes the line the server reverses, so "hello" comes back as "olleh" with
    // its newline, 6 bytes; the driver shows the newline as a bar.
    auto r = tls("mgmt.test", port, {"--ca", "/data/certs/ca.pem", "--send", "hello\\n", "--recv", "6"});
    EXPECT_EQ(r["connect"], "0") << last.err;
    EXPECT_EQ(r["tls"], "TLSv1.2");
    EXPECT_EQ(r["send"], "0");
    EXPECT_EQ(r["recv"], "6 olleh|");
    // The byte receive reads through the TLS session too.
    port = server("name");
    // Reading only 2 of the 3 returned bytes leaves the newline for the byte receive.
    r = tls("mgmt.test", port, {"--ca", "/data/certs/ca.pem", "--send", "hi\\n", "--recv", "2",
                                "--recv-byte", "50"});
    EXPECT_EQ(r["recv"], "2 ih");
    EXPECT_EQ(r["byte"], "0");
}

TEST_F(Tls, ServerOfAnotherCaIsRefusedAtOnce) {
    int port = server("stranger");
    // Taken after server() has returned, so waiting for s_server to start does not count.
    auto t0 = std::chrono::steady_clock::now();
    auto r = tls("mgmt.test", port, ca());
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r["connect"], "327");
    EXPECT_EQ(r["tls"], "");
    // A wait would last the 5 s socket time-out at least; the driver's own start under ASan on a
    // loaded machine takes up to a few seconds.
    EXPECT_LT(took, std::chrono::seconds(4));
    // Other failures give 327 too; the log line shows that it was the certificate.
    EXPECT_NE(log().find("certificate verify failed"), std::string::npos);
}

// The host the caller named must be the one the certificate names.
TEST_F(Tls, HostIsCheckedByNameOrAddress) {
    struct Case {
        const char *cert, *host;
        const char *result;
    } cases[] = {
        {"name", "127.0.0.1", "327"},
        {"ip", "127.000.000.001", "0"},
        {"ip", "mgmt.test", "327"},
    };
    for (const auto &c : cases) {
        int port = server(c.cert);
        auto r = tls(c.host, port, ca());
        EXPECT_EQ(r["connect"], c.result) << c.cert << " " << c.host;
    }
}

TEST_F(Tls, WithoutCaFileTheDefaultStoreDecides) {
    int port = server("name");
    // SSL_CERT_FILE tells OpenSSL where its default CA file is. Pointing it at the test root makes
    // the default store accept the server; pointing it at a file that does not exist leaves
    // nothing to verify against.
    auto r = tls("mgmt.test", port, {}, {{"SSL_CERT_FILE", g_dir + "/ca.pem"}});
    EXPECT_EQ(r["connect"], "0");
    port = server("name");
    r = tls("mgmt.test", port, {}, {{"SSL_CERT_FILE", g_dir + "/missing.pem"}});
    EXPECT_EQ(r["connect"], "327");
}

TEST_F(Tls, ClientCertificateWhenTheServerAsks) {
    // The capital -Verify makes the client certificate compulsory, where -verify would only ask
    // for it. Under TLS 1.2 the server's refusal arrives during the handshake, so it shows as a
    // failed connect.
    const std::vector<std::string> ask{"-Verify", "1", "-CAfile", g_dir + "/ca.pem"};
    struct Case {
        std::vector<std::string> args;
        const char *result;
    } cases[] = {
        {{"--ca", "/data/certs/ca.pem", "--cert", "/data/certs/client.pem", "--key",
          "/data/certs/client.key"}, "0"},
        {{"--ca", "/data/certs/ca.pem"}, "327"},
        {{"--ca", "/data/certs/ca.pem", "--cert", "/data/certs/client.pem", "--key",
          "/data/certs/wrong.key"}, "327"},
    };
    for (const auto &c : cases) {
        int port = server("name", ask);
        auto r = tls("mgmt.test", port, c.args);
        EXPECT_EQ(r["connect"], c.result) << c.args.size();
    }
}

TEST_F(Tls, OnlyTls12IsOffered) {
    // The certificate and host are good, so the protocol version is the only thing the two sides
    // can't agree on.
    int port = server("name", {"-tls1_3"});
    auto r = tls("mgmt.test", port, ca());
    EXPECT_EQ(r["connect"], "327");
}

TEST_F(Tls, SilentServerTimesOutOnTheTerminalClock) {
    tmstest::EchoPeer mute(true);
    // The terminal's clock runs at 20 times real speed, so the limit of 8 real seconds below
    // leaves about 160 on the terminal; a wait measured in real time would be far slower.
    term.ctl("time rate 20");
    auto t0 = std::chrono::steady_clock::now();
    auto r = tls("127.0.0.1", mute.port(), ca());
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r["connect"], "327");
    // The connect result is the same 327 as for a refused certificate, so the error pair and the
    // log line are checked to tie it to the handshake wait.
    EXPECT_EQ(r["pair"], "-914,-914");
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_NE(log().find("in the end, SSL_do_handshake return"), std::string::npos);
}

}  // namespace
