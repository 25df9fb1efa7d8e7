// kmssrv: the key-management server peer as a command.
//   kmssrv [--root DIR] [--script FILE.json] [--cert PEM --key PEM [--tls13-only] [--stall]]
//          [--host rkihost --host-key PEM --host-cert DER [--host-crl DER] [--inject USAGE:SLOT:KEYHEX]... [--unbind HEX]
//           [--dev-ca-cert DER --dev-ca-key PEM]]
// With a certificate it speaks TLS 1.2 (or only 1.3; or accepts and never answers the handshake).
// With --host rkihost the bind and download items are the key-injection host's (HostOptions).
// Prints "port N" and serves until its standard input closes; then prints the codes it saw.
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kmssrv.h"

int main(int argc, char **argv) {
    std::string root, script_file;
    kmssrv::TlsOptions tls;
    kmssrv::HostOptions host;
    std::string host_kind;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) root = argv[++i];
        else if (a == "--script" && i + 1 < argc) script_file = argv[++i];
        else if (a == "--cert" && i + 1 < argc) tls.cert = argv[++i];
        else if (a == "--key" && i + 1 < argc) tls.key = argv[++i];
        else if (a == "--tls13-only") tls.tls13_only = true;
        else if (a == "--stall") tls.stall = true;
        else if (a == "--host" && i + 1 < argc) host_kind = argv[++i];
        else if (a == "--host-key" && i + 1 < argc) host.key = argv[++i];
        else if (a == "--host-cert" && i + 1 < argc) host.cert = argv[++i];
        else if (a == "--host-crl" && i + 1 < argc) host.crl = argv[++i];
        else if (a == "--inject" && i + 1 < argc) host.keys.push_back(argv[++i]);
        else if (a == "--unbind" && i + 1 < argc) host.unbind = argv[++i];
        else if (a == "--dev-ca-cert" && i + 1 < argc) host.dev_ca_cert = argv[++i];
        else if (a == "--dev-ca-key" && i + 1 < argc) host.dev_ca_key = argv[++i];
        else host_kind = "?";
    }
    if ((!host_kind.empty() && host_kind != "rkihost") || (host_kind == "rkihost") != !host.key.empty() ||
        (!host.key.empty() && host.cert.empty()) || host.dev_ca_cert.empty() != host.dev_ca_key.empty()) {
        fprintf(stderr, "usage: kmssrv [--root DIR] [--script FILE.json] [--cert PEM --key PEM [--tls13-only] [--stall]]\n"
                        "              [--host rkihost --host-key PEM --host-cert DER [--host-crl DER] [--inject USAGE:SLOT:KEYHEX]... [--unbind HEX]\n"
                        "               [--dev-ca-cert DER --dev-ca-key PEM]]\n");
        return 2;
    }
    kmssrv::Script s = kmssrv::default_script();
    if (!script_file.empty()) {
        std::ifstream f(script_file);
        std::stringstream text;
        text << f.rdbuf();
        std::string err;
        if (!f || !kmssrv::parse_script(text.str(), &s, &err)) {
            fprintf(stderr, "kmssrv: %s: %s\n", script_file.c_str(), f ? err.c_str() : "cannot read");
            return 2;
        }
    }
    kmssrv::Server srv(root, s, tls, host);
    if (srv.port() <= 0) {
        fprintf(stderr, "kmssrv: cannot listen %s%s\n", srv.tls_error().c_str(), srv.host_error().c_str());
        return 1;
    }
    printf("port %d\n", srv.port());
    fflush(stdout);
    char buf[256];
    while (read(0, buf, sizeof buf) > 0) {
    }
    srv.stop();
    for (int c : srv.codes()) printf("%d\n", c);
    return 0;
}
