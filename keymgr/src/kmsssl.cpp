// The own host link's TLS 1.2 client session, its CA chain file and the transfer operations.
#ifndef KMS_ZQ_CUSTOMIZE

#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "keymgr/kmscomm.h"
#include "kms_certs.h"
#include "kms_export.h"
#include "kms_internal.h"
#include "kms_link.h"
#include "korva.h"
#include "korva_standins_tms1.h"
#include "syscore/termroot.h"
#include "tms/mgmt_link.h"

// The session and the context of the link, exported by these names.
__attribute__((visibility("default"))) SSL *ssl = nullptr;
__attribute__((visibility("default"))) SSL_CTX *ctx = nullptr;

using namespace keymgr;

namespace {

// Writes the chain file from the stored certificates when it does not exist; an existing file
// is kept as it is.
void KmsCreateRootCert() {
    OsLogSetTag("KmsCreateRootCert");
    std::string path = term::map_path(KMS_CA_CHAIN_FILE);
    if (access(path.c_str(), F_OK) == 0) return;
    BIO *bio = BIO_new_file(path.c_str(), "at");
    if (!bio) {
        kms_log("create ZUNCA_ROOT_CERTIFICATE file failed");
        return;
    }
    // Readable by every program whatever the caller's umask.
    chmod(path.c_str(), 0644);
    for (const auto &c : kKmsStoredCerts) {
        const unsigned char *p = c.der;
        X509 *x = d2i_X509(nullptr, &p, c.length);
        if (!x) {
            kms_log("stored certificate of %d bytes not readable", c.length);
            continue;
        }
        PEM_write_bio_X509(bio, x);
        X509_free(x);
    }
    BIO_free(bio);
}

// The one anchor of the server's chain: the build's server CA (KMS_SERVER_CA, the number of the
// stored certificate), from the library's own copy. The chain file's other certificates, and
// whatever else the file holds, anchor nothing. Null when it cannot be decoded.
X509_STORE *server_anchor() {
    static_assert(KMS_SERVER_CA >= 1 && KMS_SERVER_CA <= 6, "KMS_SERVER_CA names a stored certificate");
    const KmsStoredCert &c = kKmsStoredCerts[KMS_SERVER_CA - 1];
    const unsigned char *p = c.der;
    X509 *x = d2i_X509(nullptr, &p, c.length);
    X509_STORE *store = x ? X509_STORE_new() : nullptr;
    if (store && X509_STORE_add_cert(store, x) != 1) {
        X509_STORE_free(store);
        store = nullptr;
    }
    X509_free(x);
    return store;
}

int fail_closed(int handle, int code, int detail) {
    set_error(code, detail);
    KmsCommExitClose(handle);
    return detail;
}

}  // namespace

// OpenSSL's verdict, whatever the error and its depth: a certificate not meant for servers, or
// one that fails anywhere in the chain, ends the handshake.
KMS_EXPORT int POSSSL_verify_callback(int verified, X509_STORE_CTX *) { return verified ? 1 : 0; }

KMS_EXPORT void ShowCerts(SSL *session) {
    X509 *cert = session ? SSL_get1_peer_certificate(session) : nullptr;
    if (!cert) {
        kms_log("no certificate msg!");
        return;
    }
    kms_log("digital certificate msg");
    char *line = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
    kms_log("certificate: %s", line ? line : "");
    OPENSSL_free(line);
    line = X509_NAME_oneline(X509_get_issuer_name(cert), nullptr, 0);
    kms_log("issuer: %s", line ? line : "");
    OPENSSL_free(line);
    X509_free(cert);
}

KMS_EXPORT int KestrumSSLStart(KmsCommPara *para, int *handle) {
    int r = KmsCommConnect(para, handle);
    if (r != 0) return r;
    KmsCreateRootCert();
    OsLogSetTag("KestrumSSLStart");
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // A session left from an earlier link is dropped without a shutdown: its socket is gone and
    // the number may now be this link's.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ssl = nullptr;
    ctx = nullptr;
    ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx || !SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) ||
        !SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION)) {
        kms_log("SSL_CTX_new failed");
        return fail_closed(*handle, 1200, 1200);
    }
    std::string chain = term::map_path(KMS_CA_CHAIN_FILE);
    if (SSL_CTX_load_verify_locations(ctx, chain.c_str(), nullptr) != 1) {
        kms_log("%s %d", "vxxcomm", __LINE__);
        return fail_closed(*handle, 1202, 1202);
    }
    // The chain file must be there (1202), but the one anchor is the server CA: a chain is the
    // server's certificate and that CA (depth 1), which is no root, hence a partial chain.
    X509_STORE *anchor = server_anchor();
    if (!anchor) {
        kms_log("server CA not readable");
        return fail_closed(*handle, 1200, 1200);
    }
    SSL_CTX_set_cert_store(ctx, anchor);
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx), X509_V_FLAG_PARTIAL_CHAIN);
    SSL_CTX_set_verify_depth(ctx, 1);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, POSSSL_verify_callback);
    ssl = SSL_new(ctx);
    if (!ssl || SSL_set_fd(ssl, *handle) != 1) {
        kms_log("SSL_new failed");
        return fail_closed(*handle, 1200, 1200);
    }
    // The server must be the host the caller named (the check both client libraries share).
    std::string refused = mgmtlink::check_server(ssl, g_link_state.server_host);
    if (!refused.empty()) {
        kms_log("%s", refused.c_str());
        return fail_closed(*handle, 1200, 1200);
    }
    SSL_set_connect_state(ssl);
    // The handshake waits by poll on the terminal's clock, never in a blocking read.
    int flags = fcntl(*handle, F_GETFL, 0);
    if (flags >= 0) fcntl(*handle, F_SETFL, flags | O_NONBLOCK);
    ST_TIMER timer;
    OsTimerSet(&timer, static_cast<uint32_t>(kLinkPolicy.tls_handshake_ms));
    short events = POLLIN | POLLOUT | POLLERR;
    bool done = false;
    while (OsTimerCheck(&timer) > 0) {
        int h = SSL_do_handshake(ssl);
        if (h == 1) {
            done = true;
            break;
        }
        int e = SSL_get_error(ssl, h);
        if (e == SSL_ERROR_WANT_WRITE) {
            events = static_cast<short>((events | POLLOUT) & ~POLLIN);
            kms_log("return want write set events %d", events);
        } else if (e == SSL_ERROR_WANT_READ) {
            events = static_cast<short>((events | POLLIN) & ~POLLOUT);
            kms_log("return want read set events %d", events);
        } else {
            char msg[256] = "";
            ERR_error_string_n(ERR_peek_last_error(), msg, sizeof msg);
            kms_log("SSL_do_handshake return %d error %d errno %d msg %s", h, e, errno, msg);
            ERR_print_errors_fp(stderr);
            return fail_closed(*handle, 1201, e);
        }
        for (;;) {
            pollfd p = {*handle, events, 0};
            int n = poll(&p, 1, 100);
            if (n == -1) return fail_closed(*handle, 1201, -1);
            if (n > 0 || OsTimerCheck(&timer) <= 0) break;
        }
    }
    if (!done) return fail_closed(*handle, 603, 603);
    if (flags >= 0) fcntl(*handle, F_SETFL, flags & ~O_NONBLOCK);
    kms_log("ssl connected ");
    return 0;
}

KMS_EXPORT int KmsCommSendPack(int handle, const unsigned char *data, int length) {
    int type = p_gbKmsVars.comm_type;
    if ((type >= 2 && type <= 6) || (type >= 8 && type <= 11)) {
        int n = ssl ? SSL_write(ssl, data, length) : -1;
        if (n == length) {
            kms_log("send() need send len:%d,   send len:%d", length, n);
            return 0;
        }
        int e = errno;
        kms_log("send() failed need send len:%d,   send len:%d", length, n);
        kms_log("Result: %s , ErrCode:%d", strerror(e), e);
        return set_error(309, n);
    }
    if (type == 1) {
        int r = OsModemSend(data, length);
        if (r != 0) return set_error(103, static_cast<uint8_t>(r));
        return 0;
    }
    if (type == 0) {
        int r = OsPortSend(handle, data, length);
        if (r != 0) return set_error(202, r);
        return 0;
    }
    if (cancel_pressed()) return set_error(601, 601);
    return set_error(602, 602);
}

KMS_EXPORT int KmsCommRecvPack(int, unsigned char *buf, int size, int) {
    OsLogSetTag("KmsCommRecvPack");
    int n = ssl ? SSL_read(ssl, buf, size) : -1;
    kms_log("SSL_read bytes:%d", n);
    if (n <= 0) {
        int e = errno;
        kms_log("recv() failed..  Result: %s , ErrCode:%d", strerror(e), e);
    }
    return n;
}

KMS_EXPORT int KmsCommReset(int handle) {
    int type = p_gbKmsVars.comm_type;
    if (type == 0 || type == 1 || type == 5) tcflush(handle, TCIOFLUSH);
    return 0;
}

KMS_EXPORT void KmsReleaseSSL(void) {
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    if (ctx) SSL_CTX_free(ctx);
    ssl = nullptr;
    ctx = nullptr;
}

int8_t _WIFI_Release() {
    int r = OsWifiDisconnect();
    kms_log("[_WIFI_Release]%d", r);
    if (r == 0) OsWifiClose();
    return static_cast<int8_t>(r);
}

KMS_EXPORT int KmsCommExitClose(int handle) {
    switch (p_gbKmsVars.comm_type) {
    case 0: OsPortClose(handle); return 0;
    case 1:
        OsModemHangup();
        OsModemClose();
        return 0;
    case 2:
    case 8:
    case 9:
        close(handle);
        KmsReleaseSSL();
        return 0;
    case 3:
    case 4:
    case 11: {
        close(handle);
        OsWlLogout();
        uint32_t t0 = OsGetTickCount();
        while (OsWlCheck() == 1 && OsGetTickCount() - t0 < static_cast<uint32_t>(kLinkPolicy.state_wait_ms))
            OsSleep(500);
        OsWlUnLock();
        KmsReleaseSSL();
        return 0;
    }
    case 5:
        close(handle);
        OsPppomLogout();
        OsModemHangup();
        KmsReleaseSSL();
        return 0;
    case 6:
    case 10:
        close(handle);
        KmsReleaseSSL();
        return _WIFI_Release();
    default: return 0;
    }
}

#endif  // KMS_ZQ_CUSTOMIZE
