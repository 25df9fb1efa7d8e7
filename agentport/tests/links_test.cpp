/* The adapter's links: name resolution over the simulated OS library, the TCP client's time-outs
 * against loopback peers, and both TLS clients against an OpenSSL server with certificates made
 * for the test (one CA, another CA, an expired server certificate). */
#include "agent_fixture.h"

#include <agentport/agentport.h>
#include <simtest/terminal.h>

#include "kms_testpki.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

using namespace agenttest;

namespace {

/* A loopback listener on a free port. */
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    explicit Listener(int backlog = 8) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the kernel choose a free one, and getsockname reads the choice back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, backlog);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
    // Blocks until a client comes, and gives -1 once the listener is shut down, which TlsServer's
    // destructor relies on.
    int accept_one() const { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

TcpEndpoint endpoint(const char *address, uint32_t port) {
    // The record starts zeroed and a longer address is cut to the field. The port is 32 bits wide,
    // so a test can pass a value above 65535.
    TcpEndpoint e{};
    std::snprintf(e.address, sizeof e.address, "%s", address);
    e.port = port;
    return e;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(AgentTcp, ConnectsWithDefaultTimeoutsAndRefusesNames) {
    Listener l;
    TcpEndpoint e = endpoint("127.0.0.1", l.port);
    // Zeros ask for the defaults, and the call writes the values it used back into the record.
    QvrtTimeouts t{0, 0, 0};
    TcpLinkHandle *h = CB_TcpConnect(&e, &t);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(t.connect_ms, 3000);
    EXPECT_EQ(t.send_ms, 1000);
    EXPECT_EQ(t.recv_ms, 1000);
    // The kernel completes the connection in the listener's queue, so connecting before accepting
    // on the same thread does not block.
    const int peer = l.accept_one();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(CB_TcpSend(h, reinterpret_cast<const unsigned char *>("ping"), 4), 4);
    char buf[8] = {};
    EXPECT_EQ(recv(peer, buf, sizeof buf, 0), 4);
    EXPECT_EQ(send(peer, "pong", 4, 0), 4);
    unsigned char in[8] = {};
    EXPECT_EQ(CB_TcpRecv(h, in, sizeof in), 4);
    close(peer);
    EXPECT_EQ(CB_TcpRecv(h, in, sizeof in), -1);  // the peer closed
    EXPECT_EQ(CB_TcpClose(h), 0);
    // Closing null succeeds, while sending and receiving on null fail.
    EXPECT_EQ(CB_TcpClose(nullptr), 0);
    EXPECT_EQ(CB_TcpSend(nullptr, in, 1), -1);
    EXPECT_EQ(CB_TcpRecv(nullptr, in, 1), -1);

    // The port is one that listens, so the refusal comes from the address being a name.
    TcpEndpoint name = endpoint("localhost", l.port);
    EXPECT_EQ(CB_TcpConnect(&name, &t), nullptr);
    EXPECT_EQ(CB_TcpConnect(nullptr, &t), nullptr);
    EXPECT_EQ(CB_TcpConnect(&e, nullptr), nullptr);
}

TEST(AgentTcp, QuietPeerTimesOutAndConnectWaitIsBounded) {
    Listener l;
    TcpEndpoint e = endpoint("127.0.0.1", l.port);
    QvrtTimeouts t{0, 0, 300};
    TcpLinkHandle *h = CB_TcpConnect(&e, &t);
    ASSERT_NE(h, nullptr);
    unsigned char in[8];
    auto t0 = std::chrono::steady_clock::now();
    // Silence until the time-out gives 0, whereas a closed peer gave -1 in the test above.
    EXPECT_EQ(CB_TcpRecv(h, in, sizeof in), 0);
    EXPECT_GE(seconds_since(t0), 0.25);
    CB_TcpClose(h);

    // A listener whose queue is full never completes a connection.
    Listener full(0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Nonblocking, because a connect that finds the queue full would otherwise hold up this
        // loop.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(full.port);
        connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        fillers.push_back(fd);
    }
    TcpEndpoint f = endpoint("127.0.0.1", full.port);
    QvrtTimeouts slow{1500, 0, 0};
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(CB_TcpConnect(&f, &slow), nullptr);
    const double waited = seconds_since(t0);
    EXPECT_GE(waited, 1.45);
    // The upper bound is generous for a slow machine but still shorter than the kernel's own
    // connect wait, so it shows that connect_ms was applied.
    EXPECT_LT(waited, 10.0);
    for (int fd : fillers) close(fd);
}

TEST(AgentSimNet, PortWordUsesLow16BitsAndLookupsFallBack) {
    simtest::Terminal term;
    term.use_here();
    Listener l;
    term.ctl("net map 10.1.2.3:80 127.0.0.1:" + std::to_string(l.port));
    // 65616 is 65536 + 80, so its low 16 bits give port 80, the one mapped to the listener.
    TcpEndpoint e = endpoint("10.1.2.3", 65616);
    QvrtTimeouts t{0, 0, 0};
    TcpLinkHandle *h = CB_TcpConnect(&e, &t);
    ASSERT_NE(h, nullptr);
    const int peer = l.accept_one();
    EXPECT_GE(peer, 0);
    close(peer);
    CB_TcpClose(h);

    // Five addresses from the list lookup: the first three, in order.
    term.ctl("osscript text dns:five.example 10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4 10.0.0.5");
    QvrtDnsResult five;
    // The filler shows what the call writes: a field it skips keeps its 0x55 bytes.
    std::memset(&five, 0x55, sizeof five);
    ASSERT_EQ(DVK_NetDns("five.example", 0, &five), 0);
    EXPECT_EQ(five.count, 3u);
    EXPECT_STREQ(five.addresses[0], "10.0.0.1");
    EXPECT_STREQ(five.addresses[1], "10.0.0.2");
    EXPECT_STREQ(five.addresses[2], "10.0.0.3");

    // The list lookup fails, the single one answers: one address.
    term.ctl("osscript text dns:tms.example 10.9.8.7");
    term.ctl("osscript set OsNetDnsEx -1013");
    QvrtDnsResult r;
    std::memset(&r, 0x55, sizeof r);
    ASSERT_EQ(DVK_NetDns("tms.example", 0, &r), 0);
    EXPECT_EQ(r.count, 1u);
    EXPECT_STREQ(r.addresses[0], "10.9.8.7");
    // An empty text here shows that the unused second place is cleared and not left with the
    // filler.
    EXPECT_EQ(r.addresses[1][0], 0);
    // Both fail: -1, the output untouched.
    term.ctl("osscript set OsNetDnsEx -1013");
    term.ctl("osscript set OsNetDns -1013");
    std::memset(&r, 0x55, sizeof r);
    EXPECT_EQ(DVK_NetDns("nothing.example", 0, &r), -1);
    // Four filler bytes read as one number, so count was not written.
    EXPECT_EQ(r.count, 0x55555555u);
}

/* A certificate for key, issued by `openssl ca` from ca with its validity (start two hours ago,
 * end one hour ago) wholly in the past, naming IP:127.0.0.1. Null when the tool fails. */
X509 *expired_by_openssl_ca(X509 *ca, EVP_PKEY *ca_key, EVP_PKEY *key) {
    std::string dir = temp_base() + "/agentca.XXXXXX";
    // mkdtemp puts the chosen name in place of the X's inside the string's own buffer.
    if (!mkdtemp(dir.data())) return nullptr;
    dir = std::filesystem::absolute(dir).string();  // the tool runs inside it
    auto write_pem = [](const std::string &path, auto &&put) {
        FILE *f = std::fopen(path.c_str(), "w");
        // A file that cannot be opened is passed over here; the tool then fails for want of it and
        // the result is null.
        if (!f) return;
        put(f);
        std::fclose(f);
    };
    write_pem(dir + "/ca.pem", [&](FILE *f) { PEM_write_X509(f, ca); });
    write_pem(dir + "/ca.key", [&](FILE *f) { PEM_write_PrivateKey(f, ca_key, nullptr, nullptr, 0, nullptr, nullptr); });
    write_pem(dir + "/server.key", [&](FILE *f) { PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
    // openssl ca keeps its records in these two files and needs both to exist: an empty database
    // and a first serial number.
    write_file(dir + "/index.txt", "");
    write_file(dir + "/serial", "01\n");
    write_file(dir + "/ca.cnf", "[ca]\ndefault_ca = test\n[test]\ndatabase = " + dir + "/index.txt\nnew_certs_dir = " +
                                    dir + "\nserial = " + dir + "/serial\ndefault_md = sha256\npolicy = any\n"
                                    "[any]\ncommonName = supplied\n[server]\nsubjectAltName = IP:127.0.0.1\n");
    auto stamp = [](time_t t) {
        char b[32];
        struct tm tm {};
        gmtime_r(&t, &tm);
        strftime(b, sizeof b, "%Y%m%d%H%M%SZ", &tm);
        return std::string(b);
    };
    const time_t now = time(nullptr);
    int status = -1;
    // The request is signed with the server's key, then the CA issues the certificate from it.
    // -batch keeps the tool from asking for confirmation, which nobody would answer, and the
    // subject's CN meets the policy's one demand.
    run("cd '" + dir + "' && openssl req -new -key server.key -subj /CN=server -out server.csr 2>&1 && "
        "openssl ca -batch -notext -config ca.cnf -extensions server -cert ca.pem -keyfile ca.key -in server.csr -out server.pem"
        " -startdate " + stamp(now - 7200) + " -enddate " + stamp(now - 3600) + " 2>&1",
        &status);
    X509 *x = nullptr;
    if (status == 0)
        if (FILE *f = std::fopen((dir + "/server.pem").c_str(), "r")) {
            x = PEM_read_X509(f, nullptr, nullptr, nullptr);
            std::fclose(f);
        }
    // The certificate is in memory by now, so the folder can go on success and failure alike. The
    // caller owns the result.
    std::filesystem::remove_all(dir);
    return x;
}

/* A server certificate "server" naming the given subject alternative names (null: none). */
kmstest::CertSpec named(const char *san) {
    kmstest::CertSpec s{"server"};
    s.san = san;
    return s;
}

/* Test certificates: a CA, a second CA, and server certificates from the first (valid for
 * IP:127.0.0.1, expired, without a subject alternative name, for IP:127.0.0.2) and a valid one
 * for IP:127.0.0.1 from the second. */
struct Pki {
    // Members are initialised in the order of their declaration: keys first, then the CA
    // certificates, then those they sign. Moving a certificate above its key or issuer would use a
    // pointer not yet set.
    EVP_PKEY *ca_key = EVP_EC_gen("P-256"), *other_key = EVP_EC_gen("P-256"), *server_key = EVP_EC_gen("P-256");
    X509 *ca = kmstest::make_cert({"agent test CA", -3600, 86400, true}, ca_key, nullptr, ca_key);
    X509 *other = kmstest::make_cert({"other CA", -3600, 86400, true}, other_key, nullptr, other_key);
    X509 *good = kmstest::make_cert(named("IP:127.0.0.1"), server_key, ca, ca_key);
    X509 *expired = expired_by_openssl_ca(ca, ca_key, server_key);
    X509 *no_san = kmstest::make_cert(named(nullptr), server_key, ca, ca_key);
    X509 *other_ip = kmstest::make_cert(named("IP:127.0.0.2"), server_key, ca, ca_key);
    // Names the right address, so its issuer is all that sets it apart from good.
    X509 *foreign = kmstest::make_cert(named("IP:127.0.0.1"), server_key, other, other_key);
    ~Pki() {
        // X509_free ignores null, so a failed expired certificate needs no special case.
        for (X509 *x : {ca, other, good, expired, no_san, other_ip, foreign}) X509_free(x);
        for (EVP_PKEY *k : {ca_key, other_key, server_key}) EVP_PKEY_free(k);
    }
    static std::string pem(X509 *x) {
        BIO *b = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(b, x);
        char *p;
        const long n = BIO_get_mem_data(b, &p);
        // p points into the BIO's own memory without a closing zero, so the text is copied by
        // length before BIO_free.
        std::string s(p, static_cast<size_t>(n));
        BIO_free(b);
        return s;
    }
    /* The base64 body alone, as the agent hands it in. */
    static std::string body(X509 *x) {
        std::string s = pem(x);
        // For "-----BEGIN CERTIFICATE-----\nAB\n-----END", a is 28 and b is 31, so substr takes 2
        // characters, "AB": the last newline goes, newlines within the body stay.
        const size_t a = s.find('\n') + 1, b = s.find("-----END");
        return s.substr(a, b - a - 1);
    }
};

/* An OpenSSL server for one connection: it echoes what it reads, prefixed by "echo:". */
class TlsServer {
public:
    TlsServer(X509 *cert, EVP_PKEY *key) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, cert);
        SSL_CTX_use_PrivateKey(ctx_, key);
        // Started last, when the context is ready, because the thread uses it as soon as a client
        // arrives.
        thread_ = std::thread([this] {
            const int fd = listener_.accept_one();
            if (fd < 0) return;
            // Set before the handshake, so accepted() tells of the TCP connection even when TLS
            // fails afterwards.
            accepted_ = true;
            SSL *ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            // A client that turns the certificate down ends the handshake or the read, and either
            // way the thread reaches the cleanup below.
            if (SSL_accept(ssl) == 1) {
                char buf[256];
                const int n = SSL_read(ssl, buf, sizeof buf);
                if (n > 0) {
                    const std::string reply = "echo:" + std::string(buf, static_cast<size_t>(n));
                    SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
                }
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            close(fd);
        });
    }
    ~TlsServer() {
        // Wakes a thread still waiting in accept, which then returns; without this, join would
        // hang in a test where no client connects. Join comes before the context is freed and the
        // listener closed, since the thread uses both.
        shutdown(listener_.fd, SHUT_RDWR);
        thread_.join();
        SSL_CTX_free(ctx_);
    }
    uint16_t port() const { return listener_.port; }
    bool accepted() const { return accepted_; }

private:
    Listener listener_;
    SSL_CTX *ctx_;
    std::atomic<bool> accepted_{false};
    std::thread thread_;
};

QvrtServerInfo server_info(uint16_t port) {
    QvrtServerInfo s{};
    std::snprintf(s.address, sizeof s.address, "127.0.0.1");
    s.port = port;
    return s;
}

TEST(AgentTls, ConnectsToTheNamedServerAndTransfers) {
    Pki pki;
    const std::string ca = Pki::body(pki.ca);
    TlsServer server(pki.good, pki.server_key);
    const QvrtServerInfo info = server_info(server.port());
    const QvrtTimeouts t{0, 0, 0};
    TlsLinkHandle *h = DVK_SslConnect(&info, &t, ca.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(t.connect_ms, 0);  // the agent's record stays as it was
    EXPECT_EQ(DVK_SslSend(h, reinterpret_cast<const unsigned char *>("hello"), 5), 5);
    unsigned char buf[64] = {};
    // One byte is kept back so the zeroed buffer stays terminated. The reply has 5 characters of
    // "echo:" and 5 of "hello".
    EXPECT_EQ(DVK_SslRecv(h, buf, sizeof buf - 1), 10);
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "echo:hello");
    EXPECT_EQ(DVK_SslDisconnect(h), 0);
    // Unlike CB_TcpClose, disconnecting null is an error.
    EXPECT_EQ(DVK_SslDisconnect(nullptr), -1);
    EXPECT_EQ(DVK_SslSend(nullptr, nullptr, 0), -1);
    EXPECT_EQ(DVK_SslRecv(nullptr, nullptr, 0), -1);
}

TEST(AgentTls, RefusesCertificateTextsThatDoNotFit) {
    Pki pki;
    TlsServer server(pki.good, pki.server_key);
    const QvrtServerInfo info = server_info(server.port());
    const QvrtTimeouts t{0, 0, 0};
    // The server's certificate is good, so the refusal can only come from this text.
    const std::string big(2048, 'A');
    EXPECT_EQ(DVK_SslConnect(&info, &t, big.c_str()), nullptr);
    EXPECT_FALSE(server.accepted());  // refused before any connection
}

// DVK_KmsSSLStart connects to the address in the global Ex_server, which outlives a test, so each
// step calls point_at before it connects. The certificates are made anew for each test.
class AgentKmsLink : public RootTest {
protected:
    void point_at(uint16_t port) {
        std::memset(&Ex_server, 0, sizeof Ex_server);
        std::snprintf(Ex_server.address, sizeof Ex_server.address, "127.0.0.1");
        Ex_server.port = port;
    }
    Pki pki;
};

TEST_F(AgentKmsLink, VerifiesTheServerAgainstTheCaFile) {
    // 77 is a mark: the 0 after a failed start must be written by the call.
    int slot = 77;
    {
        // No CA file: the connection is made, closed, and the slot holds no handle.
        Listener l;
        point_at(l.port);
        EXPECT_EQ(DVK_KmsSSLStart(nullptr, &slot), -1);
        EXPECT_EQ(slot, 0);
        const int peer = l.accept_one();
        ASSERT_GE(peer, 0);
        char c;
        EXPECT_EQ(recv(peer, &c, 1, 0), 0);  // closed by the client
        close(peer);
    }
    write_file(at("/data/public/agent/kms_ca.pem"), Pki::pem(pki.ca));
    {
        // The address is right but the issuer is not in the CA file, so the chain decides.
        TlsServer server(pki.foreign, pki.server_key);
        point_at(server.port());
        slot = 77;
        EXPECT_EQ(DVK_KmsSSLStart(nullptr, &slot), -1);
        EXPECT_EQ(slot, 0);
    }
    {
        TlsServer server(pki.good, pki.server_key);
        point_at(server.port());
        ASSERT_EQ(DVK_KmsSSLStart(nullptr, &slot), 0);
        ASSERT_NE(slot, 0);
        // Success is 0 here, not the number of bytes as with DVK_SslSend.
        EXPECT_EQ(DVK_KmsCommSendPack(slot, reinterpret_cast<const unsigned char *>("abc"), 3), 0);
        unsigned char buf[32] = {};
        EXPECT_EQ(DVK_KmsCommRecvPack(slot, buf, sizeof buf, 0), 8);
        EXPECT_EQ(DVK_KmsCommReset(slot), 0);
        EXPECT_EQ(DVK_KmsCommExitClose(slot), 0);
        EXPECT_EQ(DVK_KmsCommExitClose(slot), -1);  // already closed
        EXPECT_EQ(DVK_KmsCommSendPack(slot, buf, 1), -1);
    }
    // A CA file of 2,048 bytes or more is refused, not cut.
    write_file(at("/data/public/agent/kms_ca.pem"), Pki::pem(pki.ca) + std::string(2048, '\n'));
    {
        // The valid CA certificate stands first in the file, so a start that read only the
        // beginning could still succeed.
        TlsServer server(pki.good, pki.server_key);
        point_at(server.port());
        EXPECT_EQ(DVK_KmsSSLStart(nullptr, &slot), -1);
    }
}

/* Which servers both links accept: the connected address (127.0.0.1) must be an iPAddress entry of
 * a certificate that verifies without any flag (an expired one too: a terminal whose clock is not
 * yet set refuses as well). */
TEST_F(AgentKmsLink, BothLinksAcceptOnlyAVerifiedCertificateNamingTheAddress) {
    ASSERT_NE(pki.expired, nullptr) << "openssl ca made no certificate";
    // Makes sure that the refusal below is about a certificate whose end has passed.
    ASSERT_LT(X509_cmp_current_time(X509_get0_notAfter(pki.expired)), 0);
    write_file(at("/data/public/agent/kms_ca.pem"), Pki::pem(pki.ca));
    const std::string ca = Pki::body(pki.ca);
    // Each refused case departs from the accepted one in one respect, so a link that skips that
    // check would accept it and fail the test.
    const struct Case {
        const char *name;
        X509 *cert;
        bool accepted;
    } cases[] = {
        {"IP:127.0.0.1", pki.good, true},      {"CN server, no SAN", pki.no_san, false},
        {"IP:127.0.0.2", pki.other_ip, false}, {"expired", pki.expired, false},
        {"other issuer", pki.foreign, false},
    };
    for (const Case &c : cases) {
        {
            // A TlsServer serves one connection, so each link gets its own.
            TlsServer server(c.cert, pki.server_key);
            const QvrtServerInfo info = server_info(server.port());
            const QvrtTimeouts t{0, 0, 0};
            TlsLinkHandle *h = DVK_SslConnect(&info, &t, ca.c_str());
            EXPECT_EQ(h != nullptr, c.accepted) << "agent link, " << c.name;
            DVK_SslDisconnect(h);
        }
        {
            TlsServer server(c.cert, pki.server_key);
            point_at(server.port());
            int slot = 77;
            const int rc = DVK_KmsSSLStart(nullptr, &slot);
            EXPECT_EQ(rc, c.accepted ? 0 : -1) << "key link, " << c.name;
            if (rc == 0) EXPECT_EQ(DVK_KmsCommExitClose(slot), 0);
            else EXPECT_EQ(slot, 0) << c.name;
        }
    }
}

}  // namespace
