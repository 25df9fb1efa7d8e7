// The server check that both client libraries set on their TLS sessions.
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <string.h>

#include "tms/mgmt_link.h"

namespace mgmtlink {

namespace {

bool dotted(const char *host) {
    if (!host[0]) return false;
    for (const char *p = host; *p; p++)
        if (!strchr("0123456789.", *p)) return false;
    return true;
}

}  // namespace

std::string check_server(SSL *ssl, const char *host) {
    if (!ssl) return "no session";
    if (!host || !host[0]) return "no host to check the server against";
    // A certificate for clients, mail or anything else is refused whatever its chain.
    if (SSL_set_purpose(ssl, X509_PURPOSE_SSL_SERVER) != 1) return "server purpose not set";
    X509_VERIFY_PARAM *vp = SSL_get0_param(ssl);
    if (dotted(host)) {
        std::string ip = rebuild_address(host);
        if (X509_VERIFY_PARAM_set1_ip_asc(vp, ip.c_str()) != 1) return "bad host address " + ip;
    } else if (SSL_set1_host(ssl, host) != 1 || SSL_set_tlsext_host_name(ssl, host) != 1) {
        return std::string("bad host name ") + host;
    }
    return "";
}

}  // namespace mgmtlink
