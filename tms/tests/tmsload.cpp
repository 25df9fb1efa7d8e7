// tmsload: runs one export of the management client library as a program of the terminal would
// (tests only, never shipped).
//
//   tmsload [--no-ui] [--term-id ID] [--flags N] load|ui|ex|heartbeat HOST PORT
//   tmsload [--no-ui] load-null|deltmp
//
// load: KestrumRemoteLoadApp with a filled LAN block; load-null: with a null block (the
// configuration file); ui: KestrumRemoteLoadApp_UiCustomized with a recording callback; ex:
// KestrumExRemoteLoadApp over the driver's own six link callbacks (a socket pair relayed to the
// server); heartbeat: KestrumHeartBeat;
// deltmp: KestrumDelTmp. Without --no-ui libqel is opened and its root canvas handed to
// KestrumSetStyle and KestrumSetStyleEx(1, ...); with it, progress goes to a recording display
// callback. Prints one JSON object: "result", "pair", "restart", "loaded", "display" (the
// recorded points: step, line, text), and for ex "calls" (connects, sends, closes).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <string>
#include <thread>
#include <vector>

#include "qel/qel.h"
#include "tms/kestrum.h"

namespace {

std::vector<TmsDisplayInfo> g_points;
void record(TmsDisplayInfo *i) { g_points.push_back(*i); }

std::string g_host;
int g_port = 0, g_connects = 0, g_sends = 0, g_closes = 0;

// The driver's own link: the library talks over one end of a socket pair; a relay thread moves
// the bytes between the other end and a TCP connection to the server.
std::thread g_relay;

void relay(int a, int b) {
    char buf[65536];
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        if (poll(p, 2, -1) < 0) continue;
        for (int i = 0; i < 2; i++) {
            if (!p[i].revents) continue;
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n <= 0 || write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n) {
                close(a);
                close(b);
                return;
            }
        }
    }
}

int ex_connect(TmsConnectParams *, int *h) {
    g_connects++;
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(g_port));
    if (s < 0 || inet_pton(AF_INET, g_host.c_str(), &a.sin_addr) != 1 ||
        connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (s >= 0) close(s);
        return -1;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        close(s);
        return -1;
    }
    if (g_relay.joinable()) g_relay.join();
    g_relay = std::thread(relay, pair[1], s);
    timeval tv = {5, 0};
    setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    *h = pair[0];
    return 0;
}
int ex_send(int h, const void *d, int n) {
    g_sends++;
    return send(h, d, static_cast<size_t>(n), MSG_NOSIGNAL) == n ? 0 : -1;
}
int ex_recv(int h, void *b, int n, int f) { return static_cast<int>(recv(h, b, static_cast<size_t>(n), f)); }
int ex_byte(int h, uint8_t *b, int) { return recv(h, b, 1, 0) == 1 ? 0 : 602; }
void ex_close(int h) {
    g_closes++;
    close(h);
}
void ex_reset(int) {}

int usage() {
    fprintf(stderr, "usage: tmsload [--no-ui] [--term-id ID] [--flags N] "
                    "load|ui|ex|heartbeat HOST PORT | load-null | deltmp\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    bool ui = true;
    std::string term_id = "12345678", mode;
    int flags = 0x24;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--no-ui") ui = false;
        else if (a == "--term-id" && i + 1 < argc) term_id = argv[++i];
        else if (a == "--flags" && i + 1 < argc) flags = static_cast<int>(strtol(argv[++i], nullptr, 0));
        else rest.push_back(a);
    }
    if (rest.empty()) return usage();
    mode = rest[0];
    bool needs_host = mode == "load" || mode == "ui" || mode == "ex" || mode == "heartbeat";
    if (needs_host && rest.size() != 3) return usage();
    if (!needs_host && mode != "load-null" && mode != "deltmp") return usage();
    if (ui) {
        char name[] = "tmsload";
        char *args[] = {name, nullptr};
        if (QelOpen(1, args) != 0) return 3;
        KestrumSetStyle(QelRootCanvas());
        KestrumSetStyleEx(1, QelRootCanvas());
    } else if (mode != "ui") {
        CallExternalDisplayFunc(record);
    }

    static char host[128];
    TmsConnectParams p;
    memset(&p, 0, sizeof p);
    if (needs_host) {
        g_host = rest[1];
        g_port = atoi(rest[2].c_str());
        snprintf(host, sizeof host, "%s", g_host.c_str());
        p.ucCommType = TMS_LINK_LAN;
        p.pszAppName = "";
        p.ucLoadFlag = static_cast<uint8_t>(flags);
        p.pszTermID = term_id.c_str();
        p.tUnion.tTcp.psHost = host;
        p.tUnion.tTcp.usPort = static_cast<uint16_t>(g_port);
        p.tUnion.tTcp.psLocalIP = p.tUnion.tTcp.psMask = p.tUnion.tTcp.psGateway = "";
        p.tUnion.tTcp.psRfu = "";
    }
    KestrumCommOps ops = {ex_connect, ex_send, ex_recv, ex_byte, ex_close, ex_reset};
    int r;
    if (mode == "load") r = KestrumRemoteLoadApp(&p);
    else if (mode == "load-null") r = KestrumRemoteLoadApp(nullptr);
    else if (mode == "ui") r = KestrumRemoteLoadApp_UiCustomized(&p, record);
    else if (mode == "ex") r = KestrumExRemoteLoadApp(&ops, &p);
    else if (mode == "heartbeat") r = KestrumHeartBeat(&p);
    else r = KestrumDelTmp();

    int pair[2] = {0, 0};
    KestrumGetLastErr(pair);
    cJSON *o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "result", r);
    cJSON *pa = cJSON_AddArrayToObject(o, "pair");
    cJSON_AddItemToArray(pa, cJSON_CreateNumber(pair[0]));
    cJSON_AddItemToArray(pa, cJSON_CreateNumber(pair[1]));
    cJSON_AddNumberToObject(o, "restart", KestrumGetRestartFlag());
    cJSON_AddNumberToObject(o, "loaded", GetLoadedTaskNum());
    cJSON *d = cJSON_AddArrayToObject(o, "display");
    for (const auto &i : g_points) {
        cJSON *e = cJSON_CreateObject();
        cJSON_AddNumberToObject(e, "step", i.ucStep);
        cJSON_AddNumberToObject(e, "line", i.ucLine);
        cJSON_AddStringToObject(e, "text", i.szText);
        cJSON_AddItemToArray(d, e);
    }
    if (mode == "ex") {
        cJSON *c = cJSON_AddObjectToObject(o, "calls");
        cJSON_AddNumberToObject(c, "connects", g_connects);
        cJSON_AddNumberToObject(c, "sends", g_sends);
        cJSON_AddNumberToObject(c, "closes", g_closes);
    }
    if (g_relay.joinable()) g_relay.join();  // ends when the library closed its end
    char *text = cJSON_PrintUnformatted(o);
    printf("%s\n", text ? text : "{}");
    cJSON_free(text);
    cJSON_Delete(o);
    if (ui) QelClose();
    return 0;
}
