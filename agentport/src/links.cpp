/* The adapter's links: name resolution over the OS library, a TCP client with connect, send and
 * receive time-outs, and TLS clients over it for the agent and for the key-management link. */
#include "agentport/agentport.h"
#include "internal.h"

#include <korva.h>
#include <korva_standins_tms1.h>
#include <syscore/plat_net.h>
#include <keymgr/kmsmsg.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

// Resolves names, opens TCP sockets and runs TLS sessions over them. A connection is built in a
// fixed order: CB_TcpConnect, tls_prepare, tls_start, then server_checked, and a handle is given
// out only after the last one passes. Agent callers hold the pointer itself, while the key link
// hides it behind a number in kms_handles. DVK_FreeHandle ends both kinds. Inside a handle, ssl
// points to conf, and conf points to ca and drbg, so the struct must stay at one address and not
// be copied.
struct TlsLinkHandle {
    TcpLinkHandle *tcp;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_x509_crt ca;
};

extern "C" {
TcpEndpoint Ex_server;
const char *KMS_CA_FILE = "/data/public/agent/kms_ca.pem";
}

namespace {

constexpr char kTag[] = "agentnet";
constexpr char kAgentSeed[] = "agentport agent link";
constexpr char kKmsSeed[] = "agentport key link";
// The agent's certificate comes as bare base64 text, and these lines turn it into PEM. The CA file
// of the key link is passed to the parser as it is.
constexpr char kCertHead[] = "-----BEGIN CERTIFICATE-----\n";
constexpr char kCertTail[] = "\n-----END CERTIFICATE-----\n";
constexpr size_t kCertBuffer = 2048;

// Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. CB_TcpConnect
// replaces values of zero or less first, so the parts are not negative.
timeval to_timeval(int32_t ms) {
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

std::string tls_error(int code) {
    char text[200];
    mbedtls_strerror(code, text, sizeof text);
    return text[0] ? text : "no error text";
}

/* The contexts of a fresh handle, seeded: 0 or the failing code. */
int tls_prepare(TlsLinkHandle *h, const char *seed, int authmode) {
    // All five contexts are initialised before the first step that can fail, so DVK_FreeHandle may
    // be called after either outcome.
    mbedtls_ssl_init(&h->ssl);
    mbedtls_ssl_config_init(&h->conf);
    mbedtls_x509_crt_init(&h->ca);
    mbedtls_ctr_drbg_init(&h->drbg);
    mbedtls_entropy_init(&h->entropy);
    // The randomness comes from the entropy context. The seed text just personalises the
    // generator, so the two links use different texts and neither needs to be secret.
    int rc = mbedtls_ctr_drbg_seed(&h->drbg, mbedtls_entropy_func, &h->entropy,
                                   reinterpret_cast<const unsigned char *>(seed), std::strlen(seed));
    if (rc != 0) return rc;
    rc = mbedtls_ssl_config_defaults(&h->conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                     MBEDTLS_SSL_PRESET_DEFAULT);
    if (rc != 0) return rc;
    mbedtls_ssl_conf_authmode(&h->conf, authmode);
    return 0;
}

/* CA text (with its NUL) as the chain, the generator, the transport, set-up and one handshake. */
int tls_start(TlsLinkHandle *h, const char *pem, size_t length_with_nul) {
    // For PEM input mbed TLS wants the NUL counted in the length. A positive result means that
    // some certificates did not parse; it is refused like an error, so a partly read chain is not
    // used.
    int rc = mbedtls_x509_crt_parse(&h->ca, reinterpret_cast<const unsigned char *>(pem), length_with_nul);
    if (rc != 0) return rc;
    mbedtls_ssl_conf_ca_chain(&h->conf, &h->ca, nullptr);
    mbedtls_ssl_conf_rng(&h->conf, mbedtls_ctr_drbg_random, &h->drbg);
    rc = mbedtls_ssl_setup(&h->ssl, &h->conf);
    if (rc != 0) return rc;
    // The handle's socket is the transport. There is no separate receive callback with a time-out,
    // because the socket already has its own time-outs from CB_TcpConnect.
    mbedtls_ssl_set_bio(&h->ssl, h->tcp, CB_TcpSend, CB_TcpRecv, nullptr);
    return mbedtls_ssl_handshake(&h->ssl);
}

/* The one server check of both links, after the handshake: the chain verified without any flag
 * (expired, not yet valid with the clock unset, another issuer, ...) and the connected IPv4
 * address named by an iPAddress entry of the certificate's subject alternative names. mbed TLS
 * compares no addresses, so the four bytes are compared here. true when the server passes. */
bool server_checked(TlsLinkHandle *h, const char *link) {
    const uint32_t flags = mbedtls_ssl_get_verify_result(&h->ssl);
    if (flags != 0) {
        char text[1024];
        mbedtls_x509_crt_verify_info(text, sizeof text, "verify: ", flags);
        agent_log(LogKind::error, kTag, "%s server refused, %s", link, text);
        return false;
    }
    const mbedtls_x509_crt *peer = mbedtls_ssl_get_peer_cert(&h->ssl);
    // The address is asked of the socket, so the check covers the peer really connected and not
    // the text it was configured with.
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (!peer || getpeername(h->tcp->fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0 || sa.sin_family != AF_INET) {
        agent_log(LogKind::error, kTag, "%s server: no certificate or address", link);
        return false;
    }
    // The tag of an iPAddress entry: 0x80 | 7 = 0x87.
    constexpr int kIpTag = MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_X509_SAN_IP_ADDRESS;
    for (const mbedtls_x509_sequence *n = &peer->subject_alt_names; n; n = n->next)
        if (n->buf.tag == kIpTag && n->buf.len == 4 && std::memcmp(n->buf.p, &sa.sin_addr.s_addr, 4) == 0)
            return true;
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sa.sin_addr, address, sizeof address);
    agent_log(LogKind::error, kTag, "%s server certificate does not name %s", link, address);
    return false;
}

/* The key-management link's handles: small numbers for the library's int slots. */
std::mutex kms_lock;
// A handle's number is its index plus one, so 0 can mean "no link". Access goes through kms_put,
// kms_get and kms_take, which hold kms_lock.
TlsLinkHandle *kms_handles[8];

// Returns 0 when all eight slots are taken. The caller then still owns the handle and has to free
// it.
int kms_put(TlsLinkHandle *h) {
    std::lock_guard<std::mutex> g(kms_lock);
    for (int i = 0; i < 8; ++i) {
        if (!kms_handles[i]) {
            kms_handles[i] = h;
            return i + 1;
        }
    }
    return 0;
}

// The lock covers the table, not the link behind the pointer, so a link must not be closed while
// another thread still sends or receives on it.
TlsLinkHandle *kms_get(int id) {
    std::lock_guard<std::mutex> g(kms_lock);
    return id >= 1 && id <= 8 ? kms_handles[id - 1] : nullptr;
}

// Empties the slot and hands ownership to the caller. A second take of the same number finds null,
// so a handle is not freed twice.
TlsLinkHandle *kms_take(int id) {
    std::lock_guard<std::mutex> g(kms_lock);
    if (id < 1 || id > 8) return nullptr;
    TlsLinkHandle *h = kms_handles[id - 1];
    kms_handles[id - 1] = nullptr;
    return h;
}

}  // namespace

extern "C" {

// Asks for a list first and, if that fails, for a single address. Returns 0 with at most three
// addresses in out, or -1 when both lookups fail.
int CB_NetDns(const char *name, int timeout_ms, QvrtDnsResult *out) {
    if (!name || !out) return -1;
    // Laid out as a 4-byte count followed by addresses of 16 bytes each.
    unsigned char list[328] = {};
    int rc = OsNetDnsEx(name, list, timeout_ms);
    uint32_t count = 0;
    if (rc != 0) {
        agent_log(LogKind::error, kTag, "lookup %s: %d", name, rc);
        agent_log(LogKind::warning, kTag, "lookup %s: one address", name);
        // The single address goes where the first list entry would be, so the copy loop below
        // serves both lookups.
        rc = OsNetDns(name, reinterpret_cast<char *>(list + 4), timeout_ms);
        if (rc != 0) {
            agent_log(LogKind::error, kTag, "lookup %s failed: %d", name, rc);
            return -1;
        }
        count = 1;
    } else {
        std::memcpy(&count, list, 4);
    }
    if (count > 3) count = 3;
    std::memset(out, 0, sizeof *out);
    out->count = count;
    for (uint32_t i = 0; i < count; ++i) {
        // Entry 2, for example, starts at 4 + 16 * 2 = 36. The last byte is then set to 0, so each
        // address is a terminated string whatever the lookup wrote.
        std::memcpy(out->addresses[i], list + 4 + 16 * i, 16);
        out->addresses[i][15] = 0;
    }
    return 0;
}

// Takes a dotted IPv4 address, not a name, so names have to be resolved first. Returns a handle to
// be released with CB_TcpClose, or null with the socket already closed.
TcpLinkHandle *CB_TcpConnect(TcpEndpoint *endpoint, QvrtTimeouts *timeouts) {
    if (!endpoint || !timeouts) return nullptr;
    char address[64];
    std::memcpy(address, endpoint->address, sizeof address);
    address[63] = 0;
    // Keeps the low 16 bits of the port: 65979 would become 443.
    const uint16_t port = static_cast<uint16_t>(endpoint->port & 0xffff);
    agent_log(LogKind::debug, kTag, "connect %s:%u", address, port);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &to.sin_addr) != 1) {
        agent_log(LogKind::error, kTag, "not an address: %s", address);
        return nullptr;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        agent_log(LogKind::error, kTag, "socket: %s", strerror(errno));
        return nullptr;
    }
    // Defaults are written back into the caller's struct, which is why DVK_SslConnect passes a
    // copy of its const one.
    if (timeouts->connect_ms <= 0) timeouts->connect_ms = 3000;
    if (timeouts->send_ms <= 0) timeouts->send_ms = 1000;
    if (timeouts->recv_ms <= 0) timeouts->recv_ms = 1000;
    const int flags = fcntl(fd, F_GETFL);
    // A blocking connect could wait far longer than connect_ms, so the socket is non-blocking just
    // for this step.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (plat_net_connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
        agent_log(LogKind::debug, kTag, "connected at once");
    } else if (errno != EINPROGRESS) {
        agent_log(LogKind::error, kTag, "connect: %s", strerror(errno));
        close(fd);
        return nullptr;
    } else {
        fd_set w;
        FD_ZERO(&w);
        FD_SET(fd, &w);
        timeval tv = to_timeval(timeouts->connect_ms);
        int n;
        // On Linux select leaves the remaining time in tv, so a retry after a signal goes on with
        // what is left and does not start the full wait again.
        do {
            n = select(fd + 1, nullptr, &w, nullptr, &tv);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            agent_log(LogKind::error, kTag, n == 0 ? "connect timed out" : "connect wait: %s", strerror(errno));
            close(fd);
            return nullptr;
        }
        // The socket also becomes writable when the connection failed. SO_ERROR tells the two
        // cases apart.
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            agent_log(LogKind::error, kTag, "connect: %s", strerror(err));
            close(fd);
            return nullptr;
        }
    }
    // The socket must block again for the send and receive time-outs below to take effect. They
    // limit each single call, not a whole message.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const timeval snd = to_timeval(timeouts->send_ms), rcv = to_timeval(timeouts->recv_ms);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv);
    agent_log(LogKind::debug, kTag, "connected %s:%u", address, port);
    auto *h = static_cast<TcpLinkHandle *>(std::malloc(sizeof(TcpLinkHandle)));
    if (!h) {
        close(fd);
        return nullptr;
    }
    h->fd = fd;
    return h;
}

// MSG_NOSIGNAL makes a send to a closed connection return an error instead of raising SIGPIPE,
// which would end the process by default. A short count is fine, as mbed TLS sends the rest with
// further calls.
int CB_TcpSend(void *handle, const unsigned char *data, size_t length) {
    if (!handle) return -1;
    return static_cast<int>(send(static_cast<TcpLinkHandle *>(handle)->fd, data, length, MSG_NOSIGNAL));
}

// The peer's close gives -1, while a time-out or an interrupted call gives 0. mbed TLS reads 0
// from this callback as the end of the stream, so it does not ask again by itself.
int CB_TcpRecv(void *handle, unsigned char *buffer, size_t size) {
    if (!handle) return -1;
    const ssize_t n = recv(static_cast<TcpLinkHandle *>(handle)->fd, buffer, size, 0);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return -1;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return static_cast<int>(n);
}

// Accepts null, so DVK_FreeHandle can pass on its tcp field without a test.
int CB_TcpClose(TcpLinkHandle *handle) {
    if (!handle) return 0;
    close(handle->fd);
    std::free(handle);
    return 0;
}

// Works on a local result, so out is left untouched when the lookup fails and may be null if just
// the outcome matters.
int DVK_NetDns(const char *name, int timeout_ms, QvrtDnsResult *out) {
    QvrtDnsResult result;
    const int rc = CB_NetDns(name, timeout_ms, &result);
    if (rc == 0 && out) *out = result;
    return rc;
}

// The handle must have been through tls_prepare. The close notice goes out first, while the socket
// is still open, and ssl is freed before the conf it points to.
void DVK_FreeHandle(TlsLinkHandle *h) {
    if (!h) return;
    if (h->tcp) mbedtls_ssl_close_notify(&h->ssl);
    mbedtls_ssl_free(&h->ssl);
    mbedtls_ssl_config_free(&h->conf);
    mbedtls_ctr_drbg_free(&h->drbg);
    mbedtls_entropy_free(&h->entropy);
    mbedtls_x509_crt_free(&h->ca);
    CB_TcpClose(h->tcp);
    std::free(h);
}

TlsLinkHandle *DVK_SslConnect(const QvrtServerInfo *server, const QvrtTimeouts *timeouts, const char *cert) {
    if (!server || !timeouts || !cert) return nullptr;
    /* The certificate between its PEM lines must stay below the buffer. */
    const size_t cert_len = strnlen(cert, kCertBuffer);
    // Head and tail take 28 + 27 = 55 bytes, so the text may have up to 1,992: 55 + 1992 = 2047,
    // plus the NUL fills the buffer.
    if (sizeof kCertHead - 1 + cert_len + sizeof kCertTail - 1 >= kCertBuffer) {
        agent_log(LogKind::error, kTag, "certificate text too long");
        return nullptr;
    }
    auto *h = static_cast<TlsLinkHandle *>(std::calloc(1, sizeof(TlsLinkHandle)));
    if (!h) return nullptr;
    TcpEndpoint ep{};
    std::memcpy(ep.address, server->address, sizeof ep.address);
    ep.address[63] = 0;
    ep.port = server->port;
    QvrtTimeouts local = *timeouts;
    h->tcp = CB_TcpConnect(&ep, &local);
    if (!h->tcp) {
        // Plain free, because the TLS contexts are not initialised yet and DVK_FreeHandle would
        // work on them.
        std::free(h);
        return nullptr;
    }
    char pem[kCertBuffer] = {};
    std::snprintf(pem, sizeof pem, "%s%s%s", kCertHead, cert, kCertTail);
    // OPTIONAL lets the handshake finish even if the chain does not verify. The refusal then comes
    // from server_checked, which must therefore run before the handle is returned.
    int rc = tls_prepare(h, kAgentSeed, MBEDTLS_SSL_VERIFY_OPTIONAL);
    if (rc == 0) rc = tls_start(h, pem, std::strlen(pem) + 1);
    if (rc != 0) {
        agent_log(LogKind::error, kTag, "TLS %d: %s", rc, tls_error(rc).c_str());
        DVK_FreeHandle(h);
        return nullptr;
    }
    if (!server_checked(h, "agent")) {
        DVK_FreeHandle(h);
        return nullptr;
    }
    return h;
}

// May take fewer bytes than given, as one call writes at most one TLS record. The caller has to
// send the rest, starting at the returned count.
int DVK_SslSend(TlsLinkHandle *h, const unsigned char *data, int length) {
    if (!h || length < 0) return -1;
    const int rc = mbedtls_ssl_write(&h->ssl, data, static_cast<size_t>(length));
    if (rc < 0) agent_log(LogKind::error, kTag, "TLS write %d: %s", rc, tls_error(rc).c_str());
    return rc;
}

// Returns the bytes read, which may be fewer than size, 0 at the end of the stream, or a negative
// mbed TLS code. The close notice of the peer is such a code and is logged too.
int DVK_SslRecv(TlsLinkHandle *h, unsigned char *buffer, int size) {
    if (!h || size < 0) return -1;
    const int rc = mbedtls_ssl_read(&h->ssl, buffer, static_cast<size_t>(size));
    if (rc < 0) agent_log(LogKind::error, kTag, "TLS read %d: %s", rc, tls_error(rc).c_str());
    return rc;
}

int DVK_SslDisconnect(TlsLinkHandle *h) {
    if (!h) return -1;
    DVK_FreeHandle(h);
    return 0;
}

// Connects to Ex_server, which must be filled in before. The slot is zeroed first and set at the
// very end, so after a failure it holds 0, a number that kms_get rejects.
int DVK_KmsSSLStart(KmsCommPara *, int *slot) {
    agent_log(LogKind::debug, kTag, "key link start");
    if (!slot) return -1;
    *slot = 0;
    auto *h = static_cast<TlsLinkHandle *>(std::calloc(1, sizeof(TlsLinkHandle)));
    if (!h) return -1;
    TcpEndpoint ep = Ex_server;
    ep.address[63] = 0;
    QvrtTimeouts t{30000, 10000, 10000};
    h->tcp = CB_TcpConnect(&ep, &t);
    if (!h->tcp) {
        std::free(h);
        return -1;
    }
    // REQUIRED makes the handshake itself fail on a chain that does not verify. server_checked
    // still has to run for the address.
    int rc = tls_prepare(h, kKmsSeed, MBEDTLS_SSL_VERIFY_REQUIRED);
    char pem[kCertBuffer] = {};
    if (rc == 0) {
        /* The CA file whole, below the buffer; a larger one is refused, not cut. */
        const std::string path = agentport::mapped(KMS_CA_FILE);
        FILE *f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
        if (!f) {
            agent_log(LogKind::error, kTag, "no CA file %s", KMS_CA_FILE);
            DVK_FreeHandle(h);
            return -1;
        }
        const size_t n = std::fread(pem, 1, sizeof pem, f);
        std::fclose(f);
        // A read that fills the whole buffer means the file has 2,048 bytes or more. At 2,047 the
        // zeroed last byte still serves as the NUL, which is why n + 1 is passed on.
        if (n == 0 || n >= sizeof pem) {
            agent_log(LogKind::error, kTag, "CA file size %zu refused", n);
            DVK_FreeHandle(h);
            return -1;
        }
        rc = tls_start(h, pem, n + 1);
    }
    if (rc != 0) {
        agent_log(LogKind::error, kTag, "key link TLS %d: %s", rc, tls_error(rc).c_str());
        DVK_FreeHandle(h);
        return -1;
    }
    if (!server_checked(h, "key link")) {
        DVK_FreeHandle(h);
        return -1;
    }
    const int id = kms_put(h);
    if (id == 0) {
        // With no free slot the finished link is closed again, since no number could lead back to
        // it.
        DVK_FreeHandle(h);
        return -1;
    }
    *slot = id;
    return 0;
}

// Returns 0 for success, not the byte count that DVK_SslSend gives; the count goes to the log.
int DVK_KmsCommSendPack(int handle, const unsigned char *data, int length) {
    TlsLinkHandle *h = kms_get(handle);
    if (!h || length < 0) return -1;
    const int rc = mbedtls_ssl_write(&h->ssl, data, static_cast<size_t>(length));
    if (rc < 0) {
        agent_log(LogKind::error, kTag, "key link write %d: %s", rc, tls_error(rc).c_str());
        return -1;
    }
    agent_log(LogKind::debug, kTag, "key link sent %d", rc);
    return 0;
}

// Passes on the result of the read as it is, so a negative value may be an mbed TLS code and not
// just -1.
int DVK_KmsCommRecvPack(int handle, unsigned char *buffer, int size, int) {
    TlsLinkHandle *h = kms_get(handle);
    if (!h || size < 0) return -1;
    const int rc = mbedtls_ssl_read(&h->ssl, buffer, static_cast<size_t>(size));
    if (rc < 0) agent_log(LogKind::error, kTag, "key link read %d: %s", rc, tls_error(rc).c_str());
    else agent_log(LogKind::debug, kTag, "key link received %d", rc);
    return rc;
}

// The slot is emptied before the link is freed, so a repeated close gives -1 and the number can be
// used for a new link.
int DVK_KmsCommExitClose(int handle) {
    TlsLinkHandle *h = kms_take(handle);
    if (!h) return -1;
    DVK_FreeHandle(h);
    return 0;
}

int DVK_KmsCommReset(int) { return 0; }

void DVK_KmsDisplayString(const char *) {}

}  // extern "C"
