// The cash register for tests, on the SSP1126 link over TCP: it connects to the terminal's port
// 1197 (the loopback port the simulated network bound for it), sends the register's bare messages
// built with the terminal's own codec (MAC under the terminal's "ecr_key"), checks every terminal
// message (the two-byte big-endian length equals the rest, the header 60 00 00 00 00, a 0300 with
// a good MAC) and writes every message in and out to "<root>/sim/register/ledger.jsonl".
//
//   registerpeer SCRIPT.json
// Script: {"auto_ack": false, "steps": [
//   {"connect": 1}, {"close": 1}, {"delay_ms": 200},
//   {"send": {"3": "310000", "46": "100"}, "spoil_mac": false, "split": 12, "gap_ms": 50},
//   {"raw": "0300..."},
//   {"expect": {"39": "15", "3": "000000"}, "within_ms": 10000},
//   {"expect_none_ms": 2000}]}
// "split" sends the message in two pieces, the second "gap_ms" later. "expect" takes the next
// terminal message and compares the fields it names; "expect_none_ms" fails on any message in
// that time (a closed connection counts as none). With "auto_ack", every terminal card-data or
// result message (field 3 ending in "3") is answered "000004" as it arrives. Waits are real time.
// A connect waits for the terminal's listening socket to be one it did not use before (the
// terminal binds a new one after every accepted connection).
// Exits 0 when every step passed, 1 on the first failure (on standard error), 2 on a bad script.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "registerpeer/message.h"
#include "serialpeer/serialpeer.h"
#include "sim/client.h"
#include "syscore/termroot.h"

namespace {

using Bytes = std::vector<unsigned char>;
using registerpeer::Fields;
using registerpeer::register_message;
using Clock = std::chrono::steady_clock;

// A JSON string of the text (cJSON escapes it).
std::string json_text(const std::string &s) {
    cJSON *j = cJSON_CreateString(s.c_str());
    char *p = j ? cJSON_PrintUnformatted(j) : nullptr;
    std::string o = p ? p : "\"\"";
    cJSON_free(p);
    cJSON_Delete(j);
    return o;
}

int64_t real_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Peer {
    FILE *ledger = nullptr;
    int seq = 0;
    int fd = -1;
    bool auto_ack = false;
    Bytes pending;

    void log(const char *dir, const Bytes &b, bool framing, bool mac, const Fields &f) {
        std::string line = "{\"seq\":" + std::to_string(++seq) + ",\"real_ms\":" + std::to_string(real_ms()) +
                           ",\"link\":\"tcp\",\"dir\":\"" + dir + "\",\"hex\":\"" + serialpeer::hex(b) +
                           "\",\"framing_ok\":" + (framing ? "true" : "false") + ",\"mac_ok\":" + (mac ? "true" : "false");
        line += ",\"fields\":{";
        bool first = true;
        for (const auto &[n, v] : f) {
            if (n == 64) continue;
            line += (first ? "\"" : ",\"") + std::to_string(n) + "\":" + json_text(v);
            first = false;
        }
        line += "}}\n";
        fputs(line.c_str(), ledger);
        fflush(ledger);
    }

    bool send_bytes(const Bytes &b, const Fields &f, bool mac) {
        if (fd < 0) return false;
        bool ok = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
        log("out", b, true, mac, f);
        return ok;
    }

    // The next whole terminal message within ms: 1 with it, 0 none, -1 the connection closed.
    int next(int ms, Bytes *msg) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (pending.size() >= 2) {
                size_t len = (static_cast<size_t>(pending[0]) << 8) | pending[1];
                if (pending.size() >= len + 2) {
                    msg->assign(pending.begin(), pending.begin() + static_cast<long>(len + 2));
                    pending.erase(pending.begin(), pending.begin() + static_cast<long>(len + 2));
                    return 1;
                }
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0 || fd < 0) return 0;
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            unsigned char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return -1;
            pending.insert(pending.end(), buf, buf + n);
        }
    }

    // Checks and logs a terminal message; the auto answer follows it.
    bool take(const Bytes &msg, Fields *f) {
        bool framing = false, mac = false;
        registerpeer::terminal_message(msg.data(), msg.size(), f, &framing, &mac);
        log("in", msg, framing, mac, *f);
        if (auto_ack && mac && f->count(3) && (*f)[3].size() == 6 && (*f)[3][5] == '3') {
            Fields ack = {{3, "000004"}};
            send_bytes(register_message(ack, false), ack, true);
        }
        return framing && mac;
    }
};

// The port last connected to, kept beside the ledger: the terminal closes its listening socket
// after every accepted connection and binds a new one, and a connection made to the old socket
// before that is lost. So a connect waits for a port other than the last one used.
std::string last_port_file() { return term::map_path("/sim/register/last_port"); }

int terminal_port() {
    int last = -1;
    if (FILE *f = fopen(last_port_file().c_str(), "r")) {
        if (fscanf(f, "%d", &last) != 1) last = -1;
        fclose(f);
    }
    auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
        std::string body;
        if (sim::hub_request({"net", "port", "1197"}, &body) == 0) {
            int p = atoi(body.c_str());
            if (p > 0 && p != last) return p;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

int connect_terminal() {
    int p = terminal_port();
    if (p <= 0) return -1;
    auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {  // refused until the new socket listens
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(p));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0) {
            if (FILE *f = fopen(last_port_file().c_str(), "w")) {
                fprintf(f, "%d\n", p);
                fclose(f);
            }
            return fd;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

Fields fields_from(const cJSON *obj) {
    Fields f;
    for (const cJSON *c = obj ? obj->child : nullptr; c; c = c->next)
        if (cJSON_IsString(c)) f[atoi(c->string)] = c->valuestring;
    return f;
}

int fail(int step, const std::string &why) {
    fprintf(stderr, "registerpeer: step %d: %s\n", step, why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    signal(SIGPIPE, SIG_IGN);
    if (argc != 2) {
        fprintf(stderr, "usage: registerpeer SCRIPT.json\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream ss;
    ss << in.rdbuf();
    cJSON *script = cJSON_Parse(ss.str().c_str());
    const cJSON *steps = script ? cJSON_GetObjectItemCaseSensitive(script, "steps") : nullptr;
    if (!cJSON_IsArray(steps)) {
        fprintf(stderr, "registerpeer: bad script %s\n", argv[1]);
        return 2;
    }
    Peer peer;
    peer.auto_ack = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(script, "auto_ack"));
    mkdir(term::map_path("/sim").c_str(), 0755);
    mkdir(term::map_path("/sim/register").c_str(), 0755);
    peer.ledger = fopen(term::map_path("/sim/register/ledger.jsonl").c_str(), "a");
    if (!peer.ledger) return 1;
    int k = 0, result = 0;
    for (const cJSON *s = steps->child; s && result == 0; s = s->next) {
        ++k;
        auto item = [s](const char *name) { return cJSON_GetObjectItemCaseSensitive(s, name); };
        auto number = [&](const char *name, int dflt) {
            const cJSON *v = item(name);
            return cJSON_IsNumber(v) ? v->valueint : dflt;
        };
        if (item("connect")) {
            peer.fd = connect_terminal();
            peer.pending.clear();
            if (peer.fd < 0) result = fail(k, "no connection to port 1197");
        } else if (item("close")) {
            if (peer.fd >= 0) close(peer.fd);
            peer.fd = -1;
        } else if (item("delay_ms")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(number("delay_ms", 0)));
        } else if (item("send") || item("raw")) {
            Fields f = fields_from(item("send"));
            bool spoil = cJSON_IsTrue(item("spoil_mac"));
            Bytes b;
            if (item("raw")) {
                if (!cJSON_IsString(item("raw")) || !serialpeer::parse_hex(item("raw")->valuestring, &b)) return 2;
            } else {
                b = register_message(f, spoil);
            }
            size_t split = static_cast<size_t>(number("split", 0));
            bool ok;
            if (split > 0 && split < b.size()) {
                Bytes one(b.begin(), b.begin() + static_cast<long>(split)), two(b.begin() + static_cast<long>(split), b.end());
                ok = peer.send_bytes(one, f, !spoil);
                std::this_thread::sleep_for(std::chrono::milliseconds(number("gap_ms", 50)));
                ok = ok && peer.send_bytes(two, {}, !spoil);
            } else {
                ok = peer.send_bytes(b, f, !spoil);
            }
            if (!ok) result = fail(k, "the send failed");
        } else if (item("expect")) {
            Bytes msg;
            int r = peer.next(number("within_ms", 10000), &msg);
            if (r <= 0) {
                result = fail(k, r < 0 ? "the terminal closed the connection" : "no message in time");
                break;
            }
            Fields got;
            if (!peer.take(msg, &got)) {
                result = fail(k, "a terminal message with bad framing or MAC: " + serialpeer::hex(msg));
                break;
            }
            for (const auto &[n, v] : fields_from(item("expect")))
                if (!got.count(n) || got[n] != v)
                    result = fail(k, "field " + std::to_string(n) + " is \"" + (got.count(n) ? got[n] : "<absent>") +
                                         "\", expected \"" + v + "\"");
        } else if (item("expect_none_ms")) {
            Bytes msg;
            if (peer.next(number("expect_none_ms", 0), &msg) == 1) {
                Fields got;
                peer.take(msg, &got);
                result = fail(k, "an unexpected message: field 39 \"" + (got.count(39) ? got[39] : "") + "\"");
            }
        } else {
            return 2;
        }
    }
    if (peer.fd >= 0) close(peer.fd);
    fclose(peer.ledger);
    cJSON_Delete(script);
    return result;
}
