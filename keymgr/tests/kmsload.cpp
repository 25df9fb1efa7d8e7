// kmsload: loads one of the key-management libraries with dlopen, fills the connection block,
// runs one entry point and prints what came of it as JSON.
//
//   kmsload LIB.so ENTRY [--type N] [--host H] [--port P] [--local IP] [--mask M] [--gateway G]
//           [--dhcp 0|1] [--link own|tcp|tls [--ca PEM]] [--pad-mode M] [--pad-channel C]
//           [--pad-attr TEXT]
//
// ENTRY: download (KmsInit, then KmsDownload), loadkey (KmsRemoteLoadKey, the own link),
// loadkeyex (KmsRemoteLoadKeyEx), pinpad (PinPadKmsRemoteLoadKey), unbind (KmsUnbind; with
// --pad-mode into that pad), version (KmsGetVersion only).
// --link: own (no callbacks: the library's own link; the default for loadkey), tcp (plain TCP
// callbacks of this program; the default otherwise) or tls (TLS 1.2 callbacks verifying the
// server against the certificates of --ca, each an anchor).
// The connection block is filled by the terminal's byte offsets: local address 24, host 32,
// port 36 (16 bits), mask 40, gateway 44, DHCP byte 48.
//
// Prints {"result":R,"error":[CODE,DETAIL],"displays":["..."],"version":"..."} and exits
// 0 when the entry point ran; 2 on a usage error or an entry point the library lacks.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <map>
#include <string>
#include <vector>

#include "keymgr/kmsflow.h"

namespace {

// Byte offsets of the connection block as on the terminal (offset o is byte (o - 24) % 4 of
// pointer slot (o - 24) / 4 on the PC).
void set_text(KmsCommPara &p, int offset, const char *text) { p.para[(offset - 24) / 4] = const_cast<char *>(text); }
void set_byte(KmsCommPara &p, int offset, uint8_t v) {
    reinterpret_cast<uint8_t *>(&p.para[(offset - 24) / 4])[(offset - 24) % 4] = v;
}

std::vector<std::string> g_displays;
void display(const char *text) { g_displays.push_back(text ? text : ""); }

std::string g_host = "127.0.0.1";
int g_port = 0;
SSL_CTX *g_ctx = nullptr;
std::map<int, SSL *> g_sessions;

int tcp_connect() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(g_port));
    if (fd < 0 || inet_pton(AF_INET, g_host.c_str(), &a.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

int l_start(KmsCommPara *, int *h) {
    int fd = tcp_connect();
    if (fd < 0) return -1;
    if (g_ctx) {
        SSL *s = SSL_new(g_ctx);
        SSL_set_fd(s, fd);
        if (SSL_connect(s) != 1) {
            SSL_free(s);
            close(fd);
            return -2;
        }
        g_sessions[fd] = s;
    }
    *h = fd;
    return 0;
}
int l_reset(int) { return 0; }
int l_send(int h, const unsigned char *d, int n) {
    auto it = g_sessions.find(h);
    if (it != g_sessions.end()) return SSL_write(it->second, d, n) == n ? 0 : -1;
    return send(h, d, static_cast<size_t>(n), MSG_NOSIGNAL) == n ? 0 : -1;
}
int l_close(int h) {
    auto it = g_sessions.find(h);
    if (it != g_sessions.end()) {
        SSL_shutdown(it->second);
        SSL_free(it->second);
        g_sessions.erase(it);
    }
    return close(h);
}
// Nothing within a second: -13, the library tries again until its own time-out.
int l_recv(int h, unsigned char *buf, int cap, int) {
    auto it = g_sessions.find(h);
    SSL *s = it != g_sessions.end() ? it->second : nullptr;
    pollfd p{h, POLLIN, 0};
    if (!(s && SSL_pending(s) > 0) && poll(&p, 1, 1000) == 0) return -13;
    return s ? SSL_read(s, buf, cap) : static_cast<int>(recv(h, buf, static_cast<size_t>(cap), 0));
}
const KmsLinkOps kOps = {l_start, l_reset, l_send, nullptr, l_close, l_recv};

int usage() {
    fprintf(stderr,
            "usage: kmsload LIB.so download|loadkey|loadkeyex|pinpad|unbind|version [--type N] [--host H] [--port P]\n"
            "       [--local IP] [--mask M] [--gateway G] [--dhcp 0|1] [--link own|tcp|tls [--ca PEM]]\n"
            "       [--pad-mode M] [--pad-channel C] [--pad-attr TEXT]\n");
    return 2;
}

template <class F>
F sym(void *lib, const char *name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    std::string entry = argv[2], link, ca, local = "192.168.0.20", mask = "255.255.255.0", gateway = "192.168.0.1";
    int type = 2, dhcp = 0, pad_mode = 0, pad_channel = 3;
    std::string pad_attr;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        std::string v = argv[++i];
        if (a == "--type") type = atoi(v.c_str());
        else if (a == "--host") g_host = v;
        else if (a == "--port") g_port = atoi(v.c_str());
        else if (a == "--local") local = v;
        else if (a == "--mask") mask = v;
        else if (a == "--gateway") gateway = v;
        else if (a == "--dhcp") dhcp = atoi(v.c_str());
        else if (a == "--link") link = v;
        else if (a == "--ca") ca = v;
        else if (a == "--pad-mode") pad_mode = atoi(v.c_str());
        else if (a == "--pad-channel") pad_channel = atoi(v.c_str());
        else if (a == "--pad-attr") pad_attr = v;
        else return usage();
    }
    if (link.empty()) link = entry == "loadkey" ? "own" : "tcp";
    if (link != "own" && link != "tcp" && link != "tls") return usage();
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "kmsload: %s\n", dlerror());
        return 2;
    }
    auto get_version = sym<int (*)(char *)>(lib, "KmsGetVersion");
    auto last_error = sym<void (*)(int *, int *)>(lib, "KmsGetLastErr");
    if (!get_version || !last_error) return usage();

    if (link == "tls") {
        g_ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(g_ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(g_ctx, TLS1_2_VERSION);
        SSL_CTX_set_verify(g_ctx, SSL_VERIFY_PEER, nullptr);
        X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(g_ctx), X509_V_FLAG_PARTIAL_CHAIN);
        if (ca.empty() || SSL_CTX_load_verify_locations(g_ctx, ca.c_str(), nullptr) != 1) {
            fprintf(stderr, "kmsload: no CA certificates in %s\n", ca.c_str());
            return 2;
        }
    }
    const KmsLinkOps *ops = link == "own" ? nullptr : &kOps;

    KmsCommPara para{};
    para.ucCommType = static_cast<unsigned char>(type);
    para.DisplayString = display;
    set_text(para, 24, local.c_str());
    set_text(para, 32, g_host.c_str());
    set_byte(para, 36, static_cast<uint8_t>(g_port));
    set_byte(para, 37, static_cast<uint8_t>(g_port >> 8));
    set_text(para, 40, mask.c_str());
    set_text(para, 44, gateway.c_str());
    set_byte(para, 48, static_cast<uint8_t>(dhcp));
    KmsPinpadPara pad{};
    pad.mode = static_cast<unsigned char>(pad_mode);
    pad.channel = static_cast<unsigned char>(pad_channel);
    snprintf(pad.attr, sizeof pad.attr, "%s", pad_attr.c_str());

    int result = 0;
    if (entry == "download") {
        auto init = sym<int (*)(KmsCommPara *, const KmsLinkOps *)>(lib, "KmsInit");
        auto download = sym<int (*)(KmsCommPara *)>(lib, "KmsDownload");
        if (!init || !download) return usage();
        result = init(&para, ops);
        if (result == 0) result = download(&para);
    } else if (entry == "loadkey") {
        auto f = sym<int (*)(KmsCommPara *)>(lib, "KmsRemoteLoadKey");
        if (!f) return usage();
        result = f(&para);
    } else if (entry == "loadkeyex") {
        auto f = sym<int (*)(KmsCommPara *, const KmsLinkOps *)>(lib, "KmsRemoteLoadKeyEx");
        if (!f) return usage();
        result = f(&para, ops);
    } else if (entry == "pinpad") {
        auto f = sym<int (*)(KmsCommPara *, const KmsLinkOps *, const KmsPinpadPara *)>(lib, "PinPadKmsRemoteLoadKey");
        if (!f) return usage();
        result = f(&para, ops, &pad);
    } else if (entry == "unbind") {
        auto f = sym<int (*)(KmsCommPara *, const KmsLinkOps *, const KmsPinpadPara *)>(lib, "KmsUnbind");
        if (!f) return usage();
        result = f(&para, ops, pad_mode ? &pad : nullptr);
    } else if (entry != "version") {
        return usage();
    }
    char version[33] = {};
    get_version(version);
    int code = 0, detail = 0;
    last_error(&code, &detail);
    cJSON *o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "result", result);
    const int pair[2] = {code, detail};
    cJSON_AddItemToObject(o, "error", cJSON_CreateIntArray(pair, 2));
    cJSON *shown = cJSON_AddArrayToObject(o, "displays");
    for (const std::string &d : g_displays) cJSON_AddItemToArray(shown, cJSON_CreateString(d.c_str()));
    cJSON_AddStringToObject(o, "version", version);
    char *text = cJSON_PrintUnformatted(o);
    printf("%s\n", text);
    cJSON_free(text);
    cJSON_Delete(o);
    SSL_CTX_free(g_ctx);
    return 0;
}
