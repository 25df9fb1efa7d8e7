// The cash register for tests, on the SSP1126 link over TCP or a serial line: it connects to the
// terminal's port 1197 (the loopback port the simulated network bound for it) or to the relay
// socket of the pty of serial port 0 ("/dev/ttyAMA2") or 11 ("/dev/ttydev"), sends the register's
// bare messages built with the terminal's own codec (MAC under the terminal's "ecr_key"), checks
// every terminal message (the two-byte big-endian length equals the rest, the header
// 60 00 00 00 00, a 0300 with a good MAC) and writes every message in and out to
// "<root>/sim/register/ledger.jsonl".
//
//   registerpeer SCRIPT.json      runs the script and exits
//   registerpeer --serve          serves "<root>/sim/register/ctl.sock" (simctl register ...)
// Script: {"auto_ack": false, "steps": [
//   {"connect": 1}, {"connect": "serial", "port": 0}, {"close": 1}, {"delay_ms": 200},
//   {"send": {"3": "310000", "46": "100"}, "spoil_mac": false, "split": 12, "gap_ms": 50},
//   {"raw": "0300..."},
//   {"expect": {"39": "15", "3": "000000"}, "within_ms": 10000},
//   {"expect_none_ms": 2000}, {"expect_closed": 1, "within_ms": 30000},
//   {"hold": 1, "within_ms": 60000},
//   {"second": {"3": "000004"}, "within_ms": 10000}]}
// "split" sends the message in two pieces, the second "gap_ms" later. "expect" takes the next
// terminal message and compares the fields it names; "expect_none_ms" fails on any message in
// that time (a closed connection counts as none). "expect_closed" passes once the terminal closes
// the connection, and fails on a message or when it is still open after "within_ms". "hold" waits for a "release" of the control
// socket (one release lets one hold pass; a release that came first counts), at most "within_ms"
// of real time (default 60 s). "second" plays another host during the session: a second TCP
// connection to the socket the terminal listens on now (no wait for a new one; the script's own
// connection stays open), the message sent on it (none for {}; the ledger's link "second"), and it
// passes once the terminal closes that connection without a word; a terminal message on it, or
// the connection still open after "within_ms", fails. With "auto_ack", every terminal card-data or result message (field
// 3 ending in "3") is answered "000004" as it arrives; with "auto_ack": "hold" that answer waits
// for a release too. Waits ("delay_ms", "gap_ms", "within_ms" of an expect, "expect_none_ms") run
// on the simulated clock.
// A TCP connect waits for the terminal's listening socket to be one it did not use before (the
// terminal binds a new one after every accepted connection). A serial connect adds the port's
// relay ("/dev/socket/register" unless the step names "relay") when nobody serves it yet.
// Control socket, one line in, one line out: "load FILE" (runs the script in the background),
// "send N=TEXT ..." (a message on the open link), "release", "wait [MS]" (the loaded script's
// outcome: "ok", "error step K: ..." or "timeout" after MS real milliseconds, 10,000 at most),
// "ledger" (the ledger's path), "close" (closes the link), "quit".
// Exits 0 when every step passed, 1 on the first failure (on standard error), 2 on a bad script.
//
// Protocol 2 ({"protocol": 2, "steps": [...]}): the terminal speaks first, in frames (STX, LEN,
// type, data, ETX, LRC; the segment list 0x93 as a list frame) and single control bytes. Every
// terminal frame is checked (registerpeer/p2frames.h) and goes to the ledger with its control
// bytes ("kind": "frame" or "control", "fault" when it is broken). Steps besides connect, close,
// delay_ms, raw, hold and expect_none_ms:
//   {"listen": 5197, "within_ms": 30000}   a TCP server on the loopback port: one connection taken
//   {"expect_frame": {"type": "89", "size": 45, "hex": "02 00 40 ...", "bytes": {"4": "5A 30 30"}},
//    "within_ms": 10000}                    the next unit is a sound frame with these bytes
//   {"expect_control": "06", "within_ms": 10000}   the next unit is this control byte
//   {"control": "06", "after_ms": 0}       one control byte after a delay
//   {"request": {"echo": 90, "amount": "1500", "segment": 255, "caller": "111111111111",
//                "print": "text", "print_len": "007", "items": ["hex"], "accounts": ["0", ...],
//                "id": "30 digits" | "id_list": "ID:AMOUNT:;...", "qr_factor": "20 characters",
//                "final": "0102", "len_delta": 0, "lrc_xor": 0, "etx": 3}}   a 0x91 request
//   {"inquiry": {"id": "QR id", "amount": "12 characters"}}                   a 0x94 inquiry
// Central server (SSP1126 steps): {"listen": PORT} takes the terminal's connection, then
//   {"expect_handshake": "12345678", "within_ms": 10000}   the 20-byte handshake "Pos:" TID "?" 00...
// and the SSP1126 steps run on that connection.
// The retail chain ({"protocol": 3, ...}) runs the same steps; its requests have no print flag,
// the item count at byte 41 and the items after it.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "registerpeer/message.h"
#include "registerpeer/p2frames.h"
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

// The simulated clocks (the PC's own without a hub).
int64_t sim_mono_ms() { return sim::mono_ns() / 1000000; }
int64_t sim_wall_ms() { return sim::wall_ns() / 1000000; }
void sim_sleep_ms(int ms) {
    if (ms > 0) sim::sleep_ns(static_cast<int64_t>(ms) * 1000000);
}

struct Peer {
    std::mutex mu;  // the ledger, the link and the sends
    FILE *ledger = nullptr;
    int seq = 0;
    int fd = -1;
    std::string link = "tcp";
    int protocol = 0;  // 2: protocol 2's frames and control bytes; else SSP1126
    bool retail = false;  // the retail chain (script protocol 3): protocol 2 with its request
    bool auto_ack = false;
    bool hold_acks = false;
    Bytes pending;
    // The releases of the control socket not yet used by a hold.
    std::mutex hold_mu;
    std::condition_variable hold_cv;
    int releases = 0;

    void log(const char *dir, const Bytes &b, bool framing, bool mac, const Fields &f) {
        std::string line = "{\"seq\":" + std::to_string(++seq) + ",\"sim_ms\":" + std::to_string(sim_wall_ms()) +
                           ",\"real_ms\":" + std::to_string(real_ms()) + ",\"link\":\"" + link + "\",\"dir\":\"" +
                           dir + "\",\"hex\":\"" + serialpeer::hex(b) + "\",\"framing_ok\":" +
                           (framing ? "true" : "false") + ",\"mac_ok\":" + (mac ? "true" : "false");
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

    // A protocol-2 unit: a frame (its type and, when broken, the fault) or a control byte.
    void log_p2(const char *dir, const Bytes &b, const std::string &fault) {
        const bool frame = !b.empty() && b[0] == 0x02 && b.size() > 1;
        char type[8] = "";
        if (frame && b.size() > 3) snprintf(type, sizeof type, "%02X", b[3]);
        std::string line = "{\"seq\":" + std::to_string(++seq) + ",\"sim_ms\":" + std::to_string(sim_wall_ms()) +
                           ",\"real_ms\":" + std::to_string(real_ms()) + ",\"link\":\"" + link + "\",\"dir\":\"" +
                           dir + "\",\"hex\":\"" + serialpeer::hex(b) + "\",\"kind\":\"" +
                           (frame ? "frame" : "control") + "\"";
        if (frame) line += std::string(",\"type\":\"") + type + "\",\"frame_ok\":" + (fault.empty() ? "true" : "false");
        if (!fault.empty()) line += ",\"fault\":" + json_text(fault);
        line += "}\n";
        fputs(line.c_str(), ledger);
        fflush(ledger);
    }

    bool send_bytes(const Bytes &b, const Fields &f, bool mac) {
        std::lock_guard<std::mutex> l(mu);
        if (fd < 0) return false;
        bool ok = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
        if (protocol == 2) log_p2("out", b, b.size() > 1 && b[0] == 0x02 ? registerpeer::p2::frame_fault(b) : "");
        else log("out", b, true, mac, f);
        return ok;
    }

    // More bytes from the link, at most 10 ms of waiting: false when it closed.
    bool fill() {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) return true;
        unsigned char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        pending.insert(pending.end(), buf, buf + n);
        return true;
    }

    // The next protocol-2 unit within ms of simulated time (a frame is taken whole; a frame
    // still short when the time is up is taken as it is): 1 with it (logged), 0 none, -1 closed.
    int next_p2(int ms, Bytes *unit) {
        const int64_t end = sim_mono_ms() + ms;
        for (;;) {
            const long size = registerpeer::p2::unit_size(pending.data(), pending.size());
            const bool whole = size < 0 || (size > 0 && pending.size() >= static_cast<size_t>(size));
            const bool late = sim_mono_ms() >= end;
            if (whole || (late && !pending.empty())) {
                const size_t take = whole && size > 0 ? static_cast<size_t>(size) : pending.size();
                unit->assign(pending.begin(), pending.begin() + static_cast<long>(take));
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(take));
                std::lock_guard<std::mutex> l(mu);
                log_p2("in", *unit, unit->size() > 1 || (*unit)[0] == 0x02 ? registerpeer::p2::frame_fault(*unit) : "");
                return 1;
            }
            if (late || fd < 0) return 0;
            if (!fill()) return -1;
        }
    }

    // The central server's handshake: the next n bytes within ms of simulated time, logged with
    // "kind": "handshake": 1 with them, 0 fewer came, -1 closed.
    int next_raw(size_t n, int ms, Bytes *out) {
        const int64_t end = sim_mono_ms() + ms;
        while (pending.size() < n) {
            if (sim_mono_ms() >= end || fd < 0) return 0;
            if (!fill()) return -1;
        }
        out->assign(pending.begin(), pending.begin() + static_cast<long>(n));
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(n));
        std::lock_guard<std::mutex> l(mu);
        fputs(("{\"seq\":" + std::to_string(++seq) + ",\"sim_ms\":" + std::to_string(sim_wall_ms()) +
               ",\"real_ms\":" + std::to_string(real_ms()) + ",\"link\":\"" + link +
               "\",\"dir\":\"in\",\"hex\":\"" + serialpeer::hex(*out) + "\",\"kind\":\"handshake\"}\n")
                  .c_str(),
              ledger);
        fflush(ledger);
        return 1;
    }

    void release() {
        std::lock_guard<std::mutex> l(hold_mu);
        ++releases;
        hold_cv.notify_all();
    }
    // Waits for one release, at most ms of real time.
    bool hold(int ms) {
        std::unique_lock<std::mutex> l(hold_mu);
        if (!hold_cv.wait_for(l, std::chrono::milliseconds(ms), [this] { return releases > 0; })) return false;
        --releases;
        return true;
    }

    // The next whole terminal message within ms of simulated time: 1 with it, 0 none, -1 the
    // connection closed.
    int next(int ms, Bytes *msg) {
        const int64_t end = sim_mono_ms() + ms;
        for (;;) {
            if (pending.size() >= 2) {
                size_t len = (static_cast<size_t>(pending[0]) << 8) | pending[1];
                if (pending.size() >= len + 2) {
                    msg->assign(pending.begin(), pending.begin() + static_cast<long>(len + 2));
                    pending.erase(pending.begin(), pending.begin() + static_cast<long>(len + 2));
                    return 1;
                }
            }
            if (sim_mono_ms() >= end || fd < 0) return 0;
            if (!fill()) return -1;  // the simulated end is checked every 10 ms
        }
    }

    // Checks and logs a terminal message; the auto answer follows it.
    bool take(const Bytes &msg, Fields *f) {
        bool framing = false, mac = false;
        registerpeer::terminal_message(msg.data(), msg.size(), f, &framing, &mac);
        {
            std::lock_guard<std::mutex> l(mu);
            log("in", msg, framing, mac, *f);
        }
        if (auto_ack && mac && f->count(3) && (*f)[3].size() == 6 && (*f)[3][5] == '3') {
            if (hold_acks && !hold(60000)) return false;
            Fields ack = {{3, "000004"}};
            send_bytes(register_message(ack, false), ack, true);
        }
        return framing && mac;
    }

    void close_link() {
        std::lock_guard<std::mutex> l(mu);
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// The socket last connected to, kept beside the ledger as its port and the hub's bind count: the
// terminal closes its listening socket after every accepted connection and binds a new one, and a
// connection made to the old socket before that is lost. So a connect waits for a later bind (the
// loopback port of the new socket may well be the old one's number again).
std::string last_port_file() { return term::map_path("/sim/register/last_port"); }

long hub_number(const std::vector<std::string> &words) {
    std::string body;
    if (sim::hub_request(words, &body) != 0) return -1;
    return atol(body.c_str());
}

int terminal_port(long *binds) {
    int last = -1;
    long last_binds = -1;
    if (FILE *f = fopen(last_port_file().c_str(), "r")) {
        if (fscanf(f, "%d %ld", &last, &last_binds) != 2) last = -1;
        fclose(f);
    }
    auto end = Clock::now() + std::chrono::seconds(120);  // bounds a failure on a loaded machine
    while (Clock::now() < end) {
        // The port between two equal counts is the port of that bind. Another count or another
        // port than the pair last used is a new socket (the count starts again with the hub).
        const long n = hub_number({"net", "binds", "1197"});
        const long p = hub_number({"net", "port", "1197"});
        if (p > 0 && n >= 0 && (n != last_binds || p != last) && hub_number({"net", "binds", "1197"}) == n) {
            *binds = n;
            return static_cast<int>(p);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

int connect_terminal() {
    long binds = 0;
    int p = terminal_port(&binds);
    if (p <= 0) return -1;
    auto end = Clock::now() + std::chrono::seconds(120);  // bounds a failure on a loaded machine
    while (Clock::now() < end) {  // refused until the new socket listens
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(p));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0) {
            if (FILE *f = fopen(last_port_file().c_str(), "w")) {
                fprintf(f, "%d %ld\n", p, binds);
                fclose(f);
            }
            return fd;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// A connection to the terminal's listening socket of now, without waiting for a new one (and
// without taking it as the last one used).
int connect_listening() {
    auto end = Clock::now() + std::chrono::seconds(120);  // bounds a failure on a loaded machine
    while (Clock::now() < end) {  // refused while no socket listens
        const long p = hub_number({"net", "port", "1197"});
        if (p > 0) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(p));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0) return fd;
            close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// The terminal's side of a second connection within ms of simulated time: "" once it closed it
// without sending anything, else why not.
std::string refused_in(int fd, int ms) {
    Bytes got;
    const int64_t end = sim_mono_ms() + ms;
    while (sim_mono_ms() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        unsigned char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            return got.empty() ? "" : "the terminal answered the second connection: " + serialpeer::hex(got);
        }
        if (n > 0) got.insert(got.end(), buf, buf + n);
    }
    return got.empty() ? "the second connection is still open"
                       : "the terminal answered the second connection: " + serialpeer::hex(got);
}

int connect_unix(const std::string &path) {
    struct sockaddr_un a = {};
    if (path.size() >= sizeof a.sun_path) return -1;
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// The relay socket of a serial port's pty; the relay is added when nobody serves it yet.
int connect_serial(int port, const std::string &relay) {
    const char *node = port == 11 ? "/dev/ttydev" : port == 0 ? "/dev/ttyAMA2" : nullptr;
    if (!node) return -1;
    const std::string path = term::map_path(relay);
    int fd = connect_unix(path);
    if (fd >= 0) return fd;
    std::string body;
    sim::hub_request({"serial", "add", node, "relay", relay}, &body);
    auto end = Clock::now() + std::chrono::seconds(10);
    while (fd < 0 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fd = connect_unix(path);
    }
    return fd;
}

// A register on the LAN: a TCP server on the loopback port (the test maps the register's address
// to it), one connection taken within ms of real time.
int accept_tcp(int port, int ms) {
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lfd < 0) return -1;
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = -1;
    if (bind(lfd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0 && listen(lfd, 1) == 0) {
        struct pollfd p = {lfd, POLLIN, 0};
        if (poll(&p, 1, ms) > 0) fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    close(lfd);
    return fd;
}

std::string json_string(const cJSON *o, const char *name, const std::string &dflt = "") {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, name);
    return cJSON_IsString(v) ? v->valuestring : dflt;
}
int json_int(const cJSON *o, const char *name, int dflt) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, name);
    return cJSON_IsNumber(v) ? v->valueint : dflt;
}
bool json_hex(const cJSON *o, const char *name, Bytes *out) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, name);
    return !v || (cJSON_IsString(v) && serialpeer::parse_hex(v->valuestring, out));
}

// A protocol-2 request (0x91) from the step's JSON; false on a bad field.
bool p2_request(const cJSON *o, bool retail, Bytes *out) {
    namespace p2 = registerpeer::p2;
    p2::Request r;
    r.retail = retail;
    r.echo = static_cast<uint8_t>(json_int(o, "echo", r.echo));
    r.amount = json_string(o, "amount", r.amount);
    r.segment = json_int(o, "segment", r.segment);
    const cJSON *print = cJSON_GetObjectItemCaseSensitive(o, "print");
    r.print = cJSON_IsString(print);
    r.printData = json_string(o, "print");
    r.printLen = json_string(o, "print_len");
    r.qrFactor = json_string(o, "qr_factor");
    r.lenDelta = json_int(o, "len_delta", 0);
    r.lrcXor = static_cast<uint8_t>(json_int(o, "lrc_xor", 0));
    r.etx = static_cast<uint8_t>(json_int(o, "etx", 3));
    if (!json_hex(o, "caller", &r.caller) || !json_hex(o, "final", &r.final)) return false;
    if (r.amount.size() > 16 || r.caller.size() != 6 || r.segment < 0 || r.segment > 999999) return false;
    const cJSON *items = cJSON_GetObjectItemCaseSensitive(o, "items");
    for (const cJSON *i = items ? items->child : nullptr; i; i = i->next) {
        Bytes b;
        if (!cJSON_IsString(i) || !serialpeer::parse_hex(i->valuestring, &b)) return false;
        r.items.push_back(b);
    }
    const cJSON *accounts = cJSON_GetObjectItemCaseSensitive(o, "accounts");
    for (const cJSON *i = accounts ? accounts->child : nullptr; i; i = i->next) {
        if (!cJSON_IsString(i) || strlen(i->valuestring) > 16) return false;
        r.accounts.push_back(i->valuestring);
    }
    const std::string id = json_string(o, "id"), list = json_string(o, "id_list");
    if (!id.empty()) {
        if (id.size() > 30) return false;
        r.idBlock = p2::id_single(id);
    } else if (!list.empty()) {
        if (list.size() > 999) return false;
        r.idBlock = p2::id_list(list);
    }
    *out = p2::request(r);
    return true;
}

// A terminal frame against the step's expectation: "" when it matches.
std::string p2_mismatch(const Bytes &f, const cJSON *want) {
    const std::string fault = f.size() > 1 || (!f.empty() && f[0] == 0x02) ? registerpeer::p2::frame_fault(f)
                                                                           : "a control byte";
    if (!fault.empty()) return fault + ": " + serialpeer::hex(f);
    Bytes b;
    const std::string type = json_string(want, "type");
    if (!type.empty() && (!serialpeer::parse_hex(type, &b) || b.size() != 1 || b[0] != f[3]))
        return "a frame of type " + serialpeer::hex(Bytes{f[3]}) + ", not " + type;
    const int size = json_int(want, "size", -1);
    if (size >= 0 && static_cast<size_t>(size) != f.size())
        return std::to_string(f.size()) + " bytes, not " + std::to_string(size) + ": " + serialpeer::hex(f);
    b.clear();
    if (!json_hex(want, "hex", &b)) return "bad hex in the script";
    if (!b.empty() && b != f) return "the frame " + serialpeer::hex(f) + " differs from " + serialpeer::hex(b);
    const cJSON *at = cJSON_GetObjectItemCaseSensitive(want, "bytes");
    for (const cJSON *c = at ? at->child : nullptr; c; c = c->next) {
        const size_t off = static_cast<size_t>(atoi(c->string));
        b.clear();
        if (!cJSON_IsString(c) || !serialpeer::parse_hex(c->valuestring, &b)) return "bad hex in the script";
        if (off + b.size() > f.size() || !std::equal(b.begin(), b.end(), f.begin() + static_cast<long>(off)))
            return "bytes " + std::to_string(off) + "+ differ from " + serialpeer::hex(b) + ": " + serialpeer::hex(f);
    }
    return "";
}

Fields fields_from(const cJSON *obj) {
    Fields f;
    for (const cJSON *c = obj ? obj->child : nullptr; c; c = c->next)
        if (cJSON_IsString(c)) f[atoi(c->string)] = c->valuestring;
    return f;
}

// "3=310000 46=100" to fields; false on a word without '=' or a bad field number.
bool fields_from_words(const std::vector<std::string> &words, size_t first, Fields *f) {
    for (size_t i = first; i < words.size(); ++i) {
        size_t eq = words[i].find('=');
        int n = eq == std::string::npos ? 0 : atoi(words[i].substr(0, eq).c_str());
        if (n < 2 || n > 63) return false;
        (*f)[n] = words[i].substr(eq + 1);
    }
    return !f->empty();
}

// Runs a script's steps: "" when all passed, else the failure; *bad is set for a bad script.
std::string run_steps(Peer &peer, const cJSON *script, bool *bad) {
    *bad = false;
    const cJSON *steps = script ? cJSON_GetObjectItemCaseSensitive(script, "steps") : nullptr;
    if (!cJSON_IsArray(steps)) {
        *bad = true;
        return "no steps";
    }
    const cJSON *ack = cJSON_GetObjectItemCaseSensitive(script, "auto_ack");
    peer.auto_ack = cJSON_IsTrue(ack) || (cJSON_IsString(ack) && strcmp(ack->valuestring, "hold") == 0);
    peer.hold_acks = cJSON_IsString(ack) && strcmp(ack->valuestring, "hold") == 0;
    peer.protocol = json_int(script, "protocol", 0);
    // The retail chain speaks protocol 2's frames; its requests carry the item count at byte 41.
    peer.retail = peer.protocol == 3;
    if (peer.retail) peer.protocol = 2;
    int k = 0;
    auto fail = [&k](const std::string &why) { return "step " + std::to_string(k) + ": " + why; };
    for (const cJSON *s = steps->child; s; s = s->next) {
        ++k;
        auto item = [s](const char *name) { return cJSON_GetObjectItemCaseSensitive(s, name); };
        auto number = [&](const char *name, int dflt) {
            const cJSON *v = item(name);
            return cJSON_IsNumber(v) ? v->valueint : dflt;
        };
        if (item("connect")) {
            peer.close_link();
            const cJSON *c = item("connect");
            const bool serial = cJSON_IsString(c) && strcmp(c->valuestring, "serial") == 0;
            const cJSON *relay = item("relay");
            int fd = serial ? connect_serial(number("port", 0),
                                             cJSON_IsString(relay) ? relay->valuestring : "/dev/socket/register")
                            : connect_terminal();
            std::lock_guard<std::mutex> l(peer.mu);
            peer.fd = fd;
            peer.link = serial ? "serial" : "tcp";
            peer.pending.clear();
            if (fd < 0) return fail(serial ? "no serial line" : "no connection to port 1197");
        } else if (item("listen")) {
            peer.close_link();
            const int fd = accept_tcp(number("listen", 0), number("within_ms", 30000));
            std::lock_guard<std::mutex> l(peer.mu);
            peer.fd = fd;
            peer.link = "tcp";
            peer.pending.clear();
            if (fd < 0) return fail("no connection from the terminal");
        } else if (item("control")) {
            Bytes b;
            if (!cJSON_IsString(item("control")) || !serialpeer::parse_hex(item("control")->valuestring, &b) || b.size() != 1) {
                *bad = true;
                return fail("a control byte is one hex byte");
            }
            sim_sleep_ms(number("after_ms", 0));
            if (!peer.send_bytes(b, {}, true)) return fail("the send failed");
        } else if (item("request") || item("inquiry")) {
            Bytes b;
            if (item("request") && !p2_request(item("request"), peer.retail, &b)) {
                *bad = true;
                return fail("bad request");
            }
            if (item("inquiry")) {
                const std::string id = json_string(item("inquiry"), "id"), amount = json_string(item("inquiry"), "amount");
                if (id.size() > 20 || amount.size() != 12) {
                    *bad = true;
                    return fail("bad inquiry");
                }
                b = registerpeer::p2::inquiry(id, amount);
            }
            if (!peer.send_bytes(b, {}, true)) return fail("the send failed");
        } else if (item("expect_frame") || item("expect_control")) {
            Bytes unit;
            int r = peer.next_p2(number("within_ms", 10000), &unit);
            if (r <= 0) return fail(r < 0 ? "the terminal closed the connection" : "nothing in time");
            if (item("expect_frame")) {
                const std::string why = p2_mismatch(unit, item("expect_frame"));
                if (!why.empty()) return fail(why);
            } else {
                Bytes want;
                if (!cJSON_IsString(item("expect_control")) || !serialpeer::parse_hex(item("expect_control")->valuestring, &want)) {
                    *bad = true;
                    return fail("bad hex");
                }
                if (unit != want) return fail("got " + serialpeer::hex(unit) + ", not " + serialpeer::hex(want));
            }
        } else if (item("expect_handshake")) {
            // "Pos:", the terminal id, "?" and zero bytes to 20.
            const cJSON *h = item("expect_handshake");
            if (!cJSON_IsString(h) || strlen(h->valuestring) > 15) {
                *bad = true;
                return fail("a handshake names the terminal id");
            }
            Bytes want(20, 0), got;
            const std::string text = std::string("Pos:") + h->valuestring + "?";
            std::copy(text.begin(), text.end(), want.begin());
            const int r = peer.next_raw(want.size(), number("within_ms", 10000), &got);
            if (r <= 0) return fail(r < 0 ? "the terminal closed the connection" : "no handshake in time");
            if (got != want) return fail("the handshake " + serialpeer::hex(got) + " is not " + serialpeer::hex(want));
        } else if (item("second")) {
            if (!cJSON_IsObject(item("second"))) {
                *bad = true;
                return fail("\"second\" takes the fields of its message ({} for none)");
            }
            const int fd = connect_listening();
            if (fd < 0) return fail("no second connection to port 1197");
            const Fields f = fields_from(item("second"));
            if (!f.empty()) {
                const Bytes b = register_message(f, false);
                const bool sent = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
                std::lock_guard<std::mutex> l(peer.mu);
                const std::string link = peer.link;
                peer.link = "second";
                peer.log("out", b, true, sent, f);
                peer.link = link;
            }
            const std::string why = refused_in(fd, number("within_ms", 10000));
            close(fd);
            if (!why.empty()) return fail(why);
        } else if (item("close")) {
            peer.close_link();
        } else if (item("delay_ms")) {
            sim_sleep_ms(number("delay_ms", 0));
        } else if (item("hold")) {
            if (!peer.hold(number("within_ms", 60000))) return fail("no release");
        } else if (item("send") || item("raw")) {
            Fields f = fields_from(item("send"));
            bool spoil = cJSON_IsTrue(item("spoil_mac"));
            Bytes b;
            if (item("raw")) {
                if (!cJSON_IsString(item("raw")) || !serialpeer::parse_hex(item("raw")->valuestring, &b)) {
                    *bad = true;
                    return fail("bad hex");
                }
            } else {
                b = register_message(f, spoil);
            }
            size_t split = static_cast<size_t>(number("split", 0));
            bool ok;
            if (split > 0 && split < b.size()) {
                Bytes one(b.begin(), b.begin() + static_cast<long>(split)), two(b.begin() + static_cast<long>(split), b.end());
                ok = peer.send_bytes(one, f, !spoil);
                sim_sleep_ms(number("gap_ms", 50));
                ok = peer.send_bytes(two, {}, !spoil) && ok;
            } else {
                ok = peer.send_bytes(b, f, !spoil);
            }
            if (!ok) return fail("the send failed");
        } else if (item("expect")) {
            Bytes msg;
            int r = peer.next(number("within_ms", 10000), &msg);
            if (r <= 0) return fail(r < 0 ? "the terminal closed the connection" : "no message in time");
            Fields got;
            if (!peer.take(msg, &got)) return fail("a terminal message with bad framing or MAC: " + serialpeer::hex(msg));
            for (const auto &[n, v] : fields_from(item("expect")))
                if (!got.count(n) || got[n] != v)
                    return fail("field " + std::to_string(n) + " is \"" + (got.count(n) ? got[n] : "<absent>") +
                                "\", expected \"" + v + "\"");
        } else if (item("expect_none_ms") && peer.protocol == 2) {
            Bytes unit;
            if (peer.next_p2(number("expect_none_ms", 0), &unit) == 1) return fail("unexpected " + serialpeer::hex(unit));
        } else if (item("expect_none_ms")) {
            Bytes msg;
            if (peer.next(number("expect_none_ms", 0), &msg) == 1) {
                Fields got;
                peer.take(msg, &got);
                return fail("an unexpected message: field 39 \"" + (got.count(39) ? got[39] : "") + "\"");
            }
        } else if (item("expect_closed")) {
            Bytes msg;
            int r = peer.next(number("within_ms", 10000), &msg);
            if (r == 1) return fail("a message instead of the close: " + serialpeer::hex(msg));
            if (r == 0) return fail("the connection is still open");
        } else {
            *bad = true;
            return fail("unknown step");
        }
    }
    return "";
}

cJSON *load_script(const std::string &path) {
    std::ifstream in(path);
    if (!in) return nullptr;
    std::stringstream ss;
    ss << in.rdbuf();
    return cJSON_Parse(ss.str().c_str());
}

int listen_unix(const std::string &path) {
    struct sockaddr_un a = {};
    if (path.size() >= sizeof a.sun_path) return -1;
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// One line from a control connection (at most 2 s of real time).
std::string read_line(int fd) {
    std::string line;
    char c;
    struct pollfd p = {fd, POLLIN, 0};
    while (line.size() < 4096 && poll(&p, 1, 2000) > 0 && read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// The control socket: one script at a time in the background, the other commands at once.
int serve(Peer &peer) {
    const std::string ctl = term::map_path("/sim/register/ctl.sock");
    int lfd = listen_unix(ctl);
    if (lfd < 0) {
        fprintf(stderr, "registerpeer: cannot listen on %s\n", ctl.c_str());
        return 1;
    }
    std::mutex run_mu;
    std::condition_variable run_cv;
    bool running = false;
    std::string outcome = "ok";  // of the last script
    std::thread worker;
    for (bool quit = false; !quit;) {
        int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::string line = read_line(c);
        std::vector<std::string> w;
        std::istringstream ws(line);
        for (std::string x; ws >> x;) w.push_back(x);
        std::string reply = "error: usage: load FILE|send N=TEXT ...|release|wait [MS]|ledger|close|quit";
        const std::string verb = w.empty() ? "" : w[0];
        if (verb == "load" && w.size() == 2) {
            std::lock_guard<std::mutex> l(run_mu);
            cJSON *script = running ? nullptr : load_script(w[1]);
            if (running) {
                reply = "error: a script runs";
            } else if (!script) {
                reply = "error: bad script " + w[1];
            } else {
                if (worker.joinable()) worker.join();
                running = true;
                outcome = "";
                worker = std::thread([&, script] {
                    bool bad = false;
                    std::string r = run_steps(peer, script, &bad);
                    cJSON_Delete(script);
                    std::lock_guard<std::mutex> g(run_mu);
                    outcome = r.empty() ? "ok" : "error " + r;
                    running = false;
                    run_cv.notify_all();
                });
                reply = "ok";
            }
        } else if (verb == "send" && w.size() >= 2) {
            Fields f;
            if (!fields_from_words(w, 1, &f)) reply = "error: fields as N=TEXT";
            else reply = peer.send_bytes(register_message(f, false), f, true) ? "ok" : "error: no link";
        } else if (verb == "release" && w.size() == 1) {
            peer.release();
            reply = "ok";
        } else if (verb == "wait" && w.size() <= 2) {
            int ms = w.size() == 2 ? atoi(w[1].c_str()) : 10000;
            if (ms <= 0 || ms > 10000) ms = 10000;
            std::unique_lock<std::mutex> l(run_mu);
            reply = run_cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return !running; }) ? outcome : "timeout";
        } else if (verb == "ledger" && w.size() == 1) {
            reply = term::map_path("/sim/register/ledger.jsonl");
        } else if (verb == "close" && w.size() == 1) {
            std::lock_guard<std::mutex> l(peer.mu);
            if (peer.fd >= 0) shutdown(peer.fd, SHUT_RDWR);  // the script sees the link end
            reply = "ok";
        } else if (verb == "quit" && w.size() == 1) {
            reply = "ok";
            quit = true;
        }
        reply += "\n";
        if (write(c, reply.data(), reply.size()) < 0) {
            // the caller went away: nothing to tell
        }
        close(c);
    }
    peer.release();  // a held script goes on, and ends on the closed link
    peer.close_link();
    if (worker.joinable()) worker.join();
    close(lfd);
    unlink(ctl.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    signal(SIGPIPE, SIG_IGN);
    if (argc != 2) {
        fprintf(stderr, "usage: registerpeer SCRIPT.json | registerpeer --serve\n");
        return 2;
    }
    Peer peer;
    mkdir(term::map_path("/sim").c_str(), 0755);
    mkdir(term::map_path("/sim/register").c_str(), 0755);
    peer.ledger = fopen(term::map_path("/sim/register/ledger.jsonl").c_str(), "a");
    if (!peer.ledger) return 1;
    int result;
    if (strcmp(argv[1], "--serve") == 0) {
        result = serve(peer);
    } else {
        cJSON *script = load_script(argv[1]);
        bool bad = false;
        std::string r = run_steps(peer, script, &bad);
        cJSON_Delete(script);
        if (!r.empty()) fprintf(stderr, "registerpeer: %s\n", r.c_str());
        result = bad ? 2 : r.empty() ? 0 : 1;
        peer.close_link();
    }
    fclose(peer.ledger);
    return result;
}
