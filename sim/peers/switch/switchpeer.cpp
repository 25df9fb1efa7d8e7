// The acquirer's switch for tests: listens on 127.0.0.1 (a LAN port and a dial-up port, written to
// "<root>/sim/switch/ports"), checks every request's MAC, answers from a table of answer builders
// keyed by MTI and processing code, follows a JSON script, and writes every message in and out to
// "<root>/sim/switch/ledger.jsonl" (an answer when its bytes went out, as they went, naming what
// was planted on it). PIN blocks and keys appear in the ledger only as lengths. Each
// connection it accepts from the terminal is a line of "<root>/sim/switch/accepts.log" ("lan" or
// "dial"), so that a test counts connections that carried no message too.
//
//   switchpeer [--script FILE] [--name NAME]
// --name: a second switch beside the first (the QR payment host: "switch-qr"), with its ports,
// ledger, keys and control socket under "<root>/sim/NAME/".
// Script: {"pins":{"PAN":"1234"},
//          "rules":[{"mti":"0200","proc":"000000","occurrence":1,"field":{"2":"..."},"contains":{"48":"..."},
//           "set":{"39":"91"},"set_hex":{"59":"0a0b"},"remove":["38"],"copy":{"6":"4"},"delay_ms":5000,"stray":"0230",
//           "action":"none|close|hold|release|pause|bad_mac|bad_stan|bad_mti|truncate|stray_only"}]}
// "ledger_pin_blocks": true keeps the enciphered PIN block (field 52) and the raw bytes of a
// message that carries one in the ledger (tests that compare the request byte for byte).
// A rule matches when every key it names matches ("field" the whole field, "contains" a part of it,
// so that a later step's request can be checked for what an earlier answer gave); the first
// matching rule applies. "hold" never
// answers; "release" keeps the answer until the control command "release"; "pause" composes it
// and writes it on "go"; "delay_ms" waits on the simulated clock first.
//
// Control: "<root>/sim/switch/ctl.sock", one line in, one line out: "load FILE", "release",
// "go", "ledger" (the ledger's path), "wait MTI N" (answers once N requests of that MTI came,
// "timeout" after 10 s). The hub's "switch" verb forwards to it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device/vqdes.h"
#include "framepeer/framepeer.h"
#include "core/termconfig.h"
#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "korva.h"
#include "syscore/termroot.h"
#include "answers.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string g_name = "switch";  // the instance's folder under <root>/sim
std::string dir() { return term::map_path("/sim/" + g_name); }

std::string hex(const unsigned char *p, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

bool unhex(const std::string &h, unsigned char *out, size_t n) {
    if (h.size() != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned v;
        if (sscanf(h.c_str() + 2 * i, "%2x", &v) != 1) return false;
        out[i] = static_cast<unsigned char>(v);
    }
    return true;
}

// The switch's own settings: the clear working keys (mode 0600, never logged).
void load_keys() {
    std::string path = dir() + "/keys.cfg";
    std::ifstream in(path);
    std::string mpk = "0123456789abcdeffedcba987654321089abcdef01234567";
    std::string ppk = "1c1c1c1c1c1c1c1c2a2a2a2a2a2a2a2a3b3b3b3b3b3b3b3b";
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("mpk=", 0) == 0) mpk = line.substr(4);
        if (line.rfind("ppk=", 0) == 0) ppk = line.substr(4);
    }
    if (!in.is_open()) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            std::string text = "mpk=" + mpk + "\nppk=" + ppk + "\n";
            (void)!::write(fd, text.data(), text.size());
            close(fd);
        }
    }
    unhex(mpk, MPK, 24);
    unhex(ppk, PPK, 24);
}

}  // namespace

// The clear PIN of a format-0 block under PPK; empty when the block does not decode.
std::string switchpeer::clear_pin(const std::string &block, const std::string &pan) {
    if (block.size() != 8 || pan.size() < 13) return "";
    unsigned char clear[8], pan_block[8] = {0}, reversed[24];
    // The block was enciphered E(K1) D(K2) E(K3): deciphering takes the keys the other way round.
    memcpy(reversed, PPK + 16, 8);
    memcpy(reversed + 8, PPK + 8, 8);
    memcpy(reversed + 16, PPK, 8);
    Vqdes(reinterpret_cast<const unsigned char *>(block.data()), clear, reversed, 0, 24);
    memset(reversed, 0, sizeof reversed);
    std::string digits = pan.substr(pan.size() - 13, 12);
    for (int i = 0; i < 6; ++i)
        pan_block[2 + i] = static_cast<unsigned char>((digits[2 * i] - '0') << 4 | (digits[2 * i + 1] - '0'));
    for (int i = 0; i < 8; ++i) clear[i] ^= pan_block[i];
    int len = clear[0] & 0x0F;
    if ((clear[0] >> 4) != 0 || len < 4 || len > 12) return "";
    std::string pin;
    for (int i = 0; i < len; ++i) {
        int nib = (clear[1 + i / 2] >> (i % 2 ? 0 : 4)) & 0x0F;
        if (nib > 9) return "";
        pin += static_cast<char>('0' + nib);
    }
    memset(clear, 0, sizeof clear);
    return pin;
}

namespace {

using switchpeer::field;

// An answer's bytes and its ledger line (written when the bytes go out).
struct Out {
    Bytes bytes;
    std::string line;
};

struct Switch {
    cJSON *script = nullptr;
    std::map<std::string, int> seen;  // occurrences per MTI + processing code
    switchpeer::Peer peer;  // what the answer builders keep
    int seq = 0;
    FILE *ledger = nullptr;

    // One ledger line: its number and time, then what describe() gave. Returns its number.
    int write_line(const std::string &body) {
        fprintf(ledger, "{\"seq\":%d,\"time\":%u,%s}\n", ++seq, static_cast<unsigned>(OsGetTickCount()), body.c_str());
        fflush(ledger);
        return seq;
    }

    // A message's ledger line but its number and time: direction, link, header, MTI, fields, the
    // MAC check of RAW (1 right, 0 wrong or unreadable), the planted FAULT ("" none), the number
    // of the request it answers (RE, 0 for a request) and RAW itself.
    std::string describe(const char *dir_, const char *link, const Bytes &raw, size_t mti_pos, const IsoMessage *m,
                         int mac, const std::string &fault = "", int re = 0) {
        std::ostringstream o;
        o << "\"dir\":\"" << dir_ << "\",\"link\":\"" << link << "\"";
        if (raw.size() >= mti_pos) o << ",\"header\":\"" << hex(raw.data() + mti_pos - 5, 5) << "\"";
        if (m) {
            o << ",\"mti\":\"" << std::string(m->mti, 4) << "\",\"fields\":{";
            // The working keys of an authorisation answer are key material too.
            const bool keys = memcmp(m->mti, "0710", 4) == 0 && field(*m, 3).substr(0, 6) == "100007";
            bool first = true;
            const bool pin_blocks = pin_blocks_logged();
            for (int n = 2; n <= 128; ++n) {
                if (!HasField(m, n) || !m->fields[n]) continue;
                o << (first ? "" : ",") << "\"" << n << "\":";
                first = false;
                std::string v = field(*m, n);
                if ((n == 52 && !pin_blocks) || n == 53 || n == 64 || n == 128 || n == 96 || (keys && (n == 60 || n == 61)))
                    o << "{\"len\":" << v.size() << "}";
                else
                    o << "\"" << hex(reinterpret_cast<const unsigned char *>(v.data()), v.size()) << "\"";
            }
            o << "}";
        }
        o << ",\"mac\":" << mac;
        if (!fault.empty()) o << ",\"fault\":\"" << fault << "\"";
        if (re > 0) o << ",\"re\":" << re;
        // The raw bytes, unless they carry a PIN block or key material.
        const bool key_answer = m && memcmp(m->mti, "0710", 4) == 0 && field(*m, 3).substr(0, 6) == "100007";
        if (m && (!HasField(m, 52) || pin_blocks_logged()) && !HasField(m, 53) && !HasField(m, 96) && !key_answer)
            o << ",\"raw\":\"" << hex(raw.data(), raw.size()) << "\"";
        return o.str();
    }

    bool pin_blocks_logged() const {
        return script && cJSON_IsTrue(cJSON_GetObjectItem(script, "ledger_pin_blocks"));
    }

    const cJSON *rule_for(const IsoMessage &m, int occurrence) {
        const cJSON *rules = script ? cJSON_GetObjectItem(script, "rules") : nullptr;
        const cJSON *r;
        cJSON_ArrayForEach(r, rules) {
            const cJSON *v;
            if ((v = cJSON_GetObjectItem(r, "mti")) && std::string(m.mti, 4) != v->valuestring) continue;
            if ((v = cJSON_GetObjectItem(r, "proc")) && field(m, 3).substr(0, 6) != v->valuestring) continue;
            if ((v = cJSON_GetObjectItem(r, "occurrence")) && v->valueint != occurrence) continue;
            bool ok = true;
            const cJSON *f;
            cJSON_ArrayForEach(f, cJSON_GetObjectItem(r, "field")) {
                if (field(m, atoi(f->string)) != f->valuestring) ok = false;
            }
            cJSON_ArrayForEach(f, cJSON_GetObjectItem(r, "contains")) {
                if (!cJSON_IsString(f) || field(m, atoi(f->string)).find(f->valuestring) == std::string::npos) ok = false;
            }
            if (ok) return r;
        }
        return nullptr;
    }

    // The answer: the request's MTI + 10 and header, filled by the builder of its MTI and code.
    void build(const IsoMessage &req, IsoMessage &ans, const Bytes &raw, size_t mti_pos) {
        char mti[5];
        memcpy(mti, req.mti, 4);
        mti[4] = 0;
        mti[2] = static_cast<char>(mti[2] + 1);
        CreateMessage(mti, &ans);
        ans.lengthPrefix = 0;
        memcpy(ans.header, raw.data() + mti_pos - 5, 5);
        peer.script = script;
        switchpeer::find_answer(std::string(req.mti, 4), field(req, 3).substr(0, 6))(peer, req, ans);
        SetField(&ans, 64, "2222222", 8);
    }

    // One request in, what goes back out (none when empty). close: drop the connection after;
    // gate: "release" or "go" when the answer waits for that command; delay: simulated ms.
    // The request's ledger line is written now (naming a planted "hold" or "close"); each
    // answer's line only when its bytes go out (send_out), describing those bytes as they went:
    // after a planted wrong MAC or cut, naming the planted action and any delay.
    std::vector<Out> handle(const Bytes &raw, bool lan, bool &close_after, std::string &gate, int &delay) {
        const char *link = lan ? "lan" : "dial";
        size_t mti_pos = 5 + (lan ? 2 : 0);
        IsoMessage req;
        memset(&req, 0, sizeof req);
        req.headerLength = 5;
        int mac = 0;
        // The terminal's switch profile decides the key of a 0700's MAC.
        if (const cJSON *t = script ? cJSON_GetObjectItem(script, "terminal") : nullptr)
            if (const cJSON *p = cJSON_GetObjectItem(t, "profile"))
                reinterpret_cast<unsigned char *>(_TermConfig)[709] = static_cast<unsigned char>(p->valueint);
        int r = ISO_Decode(&req, raw.data(), static_cast<int>(raw.size()), static_cast<int>(mti_pos), &mac);
        std::vector<Out> out;
        if (r <= 0) {
            write_line(describe("in", link, raw, mti_pos, nullptr, mac));
            ISO_FreeMem(&req);
            return out;
        }
        std::string key = std::string(req.mti, 4) + field(req, 3).substr(0, 6);
        int occurrence = ++seen[key];
        const cJSON *rule = rule_for(req, occurrence);
        std::string action = "none";
        if (rule && cJSON_GetObjectItem(rule, "action")) action = cJSON_GetObjectItem(rule, "action")->valuestring;
        if (action == "close") close_after = true;
        if (action == "release") gate = "release";
        if (action == "pause") gate = "go";
        if (rule && cJSON_GetObjectItem(rule, "delay_ms")) delay = cJSON_GetObjectItem(rule, "delay_ms")->valueint;
        const bool unanswered = action == "hold" || action == "close";
        const int in_seq = write_line(describe("in", link, raw, mti_pos, &req, mac, unanswered ? action : ""));
        if (memcmp(req.mti, "0200", 4) == 0 || memcmp(req.mti, "0100", 4) == 0)
            peer.originals.insert(field(req, 11) + " " + field(req, 13) + field(req, 12));
        if (unanswered) {
            ISO_FreeMem(&req);
            return out;
        }
        // What the answer meets on its way out, named in its ledger line.
        auto faults = [&](const std::string &what) {
            std::string f = what;
            if (delay > 0) f += (f.empty() ? "" : "+") + std::string("delay");
            if (!gate.empty()) f += (f.empty() ? "" : "+") + gate;
            return f;
        };
        // The answer's bytes as they will go out (after the planted wrong MAC or cut) and their line.
        auto pack = [&](IsoMessage &ans, const std::string &what) {
            Bytes b(4096);
            int n = ISO_Pack(&ans, b.data() + (lan ? 2 : 0), 4000);
            if (n <= 0) return Out();
            if (lan) {
                b[0] = static_cast<unsigned char>(n >> 8);
                b[1] = static_cast<unsigned char>(n);
                n += 2;
            }
            b.resize(static_cast<size_t>(n));
            if (what == "bad_mac" && b.size() > 8) b[b.size() - 3] ^= 0x01;
            if (what == "truncate" && b.size() > 20) {
                b.resize(b.size() - 12);
                if (lan) {
                    b[0] = static_cast<unsigned char>((b.size() - 2) >> 8);
                    b[1] = static_cast<unsigned char>(b.size() - 2);
                }
            }
            IsoMessage probe;
            memset(&probe, 0, sizeof probe);
            probe.headerLength = 5;
            int ok = 0;
            const bool read = ISO_Decode(&probe, b.data(), static_cast<int>(b.size()), static_cast<int>(mti_pos), &ok) > 0;
            // The fields as they can be read from the bytes; a cut message's as they were composed.
            Out o{b, describe("out", link, b, mti_pos, read ? &probe : &ans, read ? ok : 0, faults(what), in_seq)};
            ISO_FreeMem(&probe);
            return o;
        };
        if (rule && cJSON_GetObjectItem(rule, "stray")) {
            IsoMessage stray;
            memset(&stray, 0, sizeof stray);
            build(req, stray, raw, mti_pos);
            SetMti(&stray, cJSON_GetObjectItem(rule, "stray")->valuestring);
            out.push_back(pack(stray, "stray"));
            ISO_FreeMem(&stray);
            if (action == "stray_only") {
                ISO_FreeMem(&req);
                return out;
            }
        }
        IsoMessage ans;
        memset(&ans, 0, sizeof ans);
        peer.mac = mac;
        build(req, ans, raw, mti_pos);
        if (rule) {
            const cJSON *f;
            cJSON_ArrayForEach(f, cJSON_GetObjectItem(rule, "set")) {
                SetField(&ans, atoi(f->string), f->valuestring, static_cast<int>(strlen(f->valuestring)));
            }
            cJSON_ArrayForEach(f, cJSON_GetObjectItem(rule, "set_hex")) {
                std::string h = f->valuestring ? f->valuestring : "";
                std::vector<unsigned char> bytes(h.size() / 2);
                if (!unhex(h, bytes.data(), bytes.size())) continue;  // an odd or non-hex text sets nothing
                SetField(&ans, atoi(f->string), bytes.data(), static_cast<int>(bytes.size()));
            }
            cJSON_ArrayForEach(f, cJSON_GetObjectItem(rule, "remove")) { RemoveField(&ans, atoi(f->valuestring)); }
            // "copy": {"6": "4"} sets the answer's field 6 to its field 4 (when that is present).
            cJSON_ArrayForEach(f, cJSON_GetObjectItem(rule, "copy")) {
                if (!cJSON_IsString(f)) continue;
                const std::string v = field(ans, atoi(f->valuestring));
                if (!v.empty()) SetField(&ans, atoi(f->string), v.data(), static_cast<int>(v.size()));
            }
        }
        // A request whose MAC fails is never granted, whatever a rule set: "63", security
        // violation (the 0700s refuse their own way, by their builder).
        if (mac != 1 && req.mti[1] != '7' && HasField(&ans, 39)) SetField(&ans, 39, "63", 2);
        if (action == "bad_stan") SetField(&ans, 11, "999999", 6);
        if (action == "bad_mti") SetMti(&ans, memcmp(req.mti, "0220", 4) == 0 ? "0210" : "0230");
        const bool planted = action == "bad_mac" || action == "truncate" || action == "bad_stan" || action == "bad_mti";
        out.push_back(pack(ans, planted ? action : ""));
        ISO_FreeMem(&ans);
        ISO_FreeMem(&req);
        return out;
    }
};

int listen_on(int &port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return -1;
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

namespace {

cJSON *load_script(const std::string &path) {
    std::ifstream in(path);
    if (!in) return nullptr;
    std::stringstream ss;
    ss << in.rdbuf();
    return cJSON_Parse(ss.str().c_str());
}

int listen_unix(const std::string &path) {
    sockaddr_un a{};
    if (path.size() >= sizeof a.sun_path) return -1;
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0) return -1;
    return fd;
}

// An answer waiting for its time or its command.
struct Pending {
    int conn;
    bool lan;
    std::vector<Out> out;
    std::string gate;  // "", "release", "go"
    uint32_t due;      // simulated ms (OsGetTickCount)
    bool close_after;
};

struct Waiter {
    int fd;
    std::string mti;
    int count;
    std::chrono::steady_clock::time_point until;
};

// The answers written on their connection, each with its ledger line once it went out whole.
void send_out(Switch &sw, const Pending &p) {
    for (const Out &o : p.out) {
        const Bytes &b = o.bytes;
        if (b.empty()) continue;
        bool sent;
        if (p.lan)  // the LAN length is part of the message
            sent = write(p.conn, b.data(), b.size()) == static_cast<ssize_t>(b.size());
        else  // the modem's length frame around it
            sent = framepeer::write_frame(p.conn, b);
        if (sent) sw.write_line(o.line);
    }
}

}  // namespace

int main(int argc, char **argv) {
    signal(SIGPIPE, SIG_IGN);
    Switch sw;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--name") {
            const std::string name = argv[i + 1];
            // One folder under <root>/sim: no separators, no way up.
            if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
                fprintf(stderr, "switchpeer: bad name %s\n", name.c_str());
                return 2;
            }
            g_name = name;
        }
        if (std::string(argv[i]) == "--script") {
            sw.script = load_script(argv[i + 1]);
            if (!sw.script) {
                fprintf(stderr, "switchpeer: bad script %s\n", argv[i + 1]);
                return 2;
            }
        }
    }
    std::string d = dir();
    mkdir(term::map_path("/sim").c_str(), 0755);
    mkdir(d.c_str(), 0755);
    load_keys();
    sw.ledger = fopen((d + "/ledger.jsonl").c_str(), "a");
    if (!sw.ledger) return 1;
    FILE *accepts = fopen((d + "/accepts.log").c_str(), "a");
    if (!accepts) return 1;
    int lan_port = 0, dial_port = 0;
    int lan = listen_on(lan_port), dial = listen_on(dial_port);
    int ctl = listen_unix(d + "/ctl.sock");
    if (lan < 0 || dial < 0 || ctl < 0) return 1;
    {
        std::ofstream ports(d + "/ports.tmp");
        ports << "lan " << lan_port << "\ndial " << dial_port << "\n";
    }
    rename((d + "/ports.tmp").c_str(), (d + "/ports").c_str());
    std::vector<pollfd> fds{{lan, POLLIN, 0}, {dial, POLLIN, 0}, {ctl, POLLIN, 0}};
    std::map<int, bool> is_lan;
    std::set<int> controls;
    std::deque<Pending> pending;
    std::vector<Waiter> waiters;
    std::map<std::string, int> received;  // requests per MTI
    auto drop = [&](size_t &i) {
        int c = fds[i].fd;
        close(c);
        is_lan.erase(c);
        controls.erase(c);
        for (auto &p : pending)
            if (p.conn == c) p.conn = -1;
        fds.erase(fds.begin() + static_cast<long>(i));
        --i;
    };
    for (;;) {
        poll(fds.data(), fds.size(), 10);
        // Answers whose time came or whose command was given.
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->conn < 0) {
                it = pending.erase(it);
                continue;
            }
            if (it->gate.empty() && static_cast<int32_t>(OsGetTickCount() - it->due) >= 0) {
                send_out(sw, *it);
                if (it->close_after) shutdown(it->conn, SHUT_RDWR);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = waiters.begin(); it != waiters.end();) {
            bool done = received[it->mti] >= it->count;
            if (done || std::chrono::steady_clock::now() > it->until) {
                std::string reply = done ? "ok\n" : "timeout\n";
                (void)!write(it->fd, reply.data(), reply.size());
                it = waiters.erase(it);
            } else {
                ++it;
            }
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            if (i < 3) {
                int c = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                fds.push_back({c, POLLIN, 0});
                if (i == 2) {
                    controls.insert(c);
                } else {
                    is_lan[c] = i == 0;
                    fprintf(accepts, "%s\n", i == 0 ? "lan" : "dial");
                    fflush(accepts);
                }
                continue;
            }
            int c = fds[i].fd;
            if (controls.count(c)) {
                char buf[512];
                ssize_t n = read(c, buf, sizeof buf - 1);
                if (n <= 0) {
                    drop(i);
                    continue;
                }
                buf[n] = 0;
                std::istringstream words(buf);
                std::string verb, arg;
                words >> verb >> arg;
                std::string reply = "ok\n";
                if (verb == "load") {
                    cJSON *next = load_script(arg);
                    if (next) {
                        cJSON_Delete(sw.script);
                        sw.script = next;
                        sw.seen.clear();
                    } else {
                        reply = "error: bad script\n";
                    }
                } else if (verb == "release" || verb == "go") {
                    for (auto &p : pending)
                        if (p.gate == verb) p.gate.clear();
                } else if (verb == "ledger") {
                    reply = d + "/ledger.jsonl\n";
                } else if (verb == "wait") {
                    int count = 1;
                    words >> count;
                    waiters.push_back({c, arg, count, std::chrono::steady_clock::now() + std::chrono::seconds(10)});
                    continue;
                } else {
                    reply = "error: load FILE|release|go|ledger|wait MTI [N]\n";
                }
                (void)!write(c, reply.data(), reply.size());
                continue;
            }
            Bytes raw;
            if (!framepeer::read_frame(c, &raw)) {
                drop(i);
                continue;
            }
            if (is_lan[c]) raw = framepeer::frame(raw);  // the LAN prefix is part of it
            if (raw.size() >= 9 + (is_lan[c] ? 2u : 0u)) {
                const unsigned char *m = raw.data() + 5 + (is_lan[c] ? 2 : 0);
                char mti[5];
                snprintf(mti, sizeof mti, "%02X%02X", m[0], m[1]);
                ++received[mti];
            }
            Pending p{c, is_lan[c], {}, "", 0, false};
            int delay = 0;
            p.out = sw.handle(raw, p.lan, p.close_after, p.gate, delay);
            p.due = OsGetTickCount() + static_cast<uint32_t>(delay > 0 ? delay : 0);
            if (p.out.empty() && p.close_after) {
                drop(i);
                continue;
            }
            if (!p.out.empty() && p.gate.empty() && delay <= 0) {  // at once
                send_out(sw, p);
                if (p.close_after) {
                    drop(i);
                    continue;
                }
            } else if (!p.out.empty()) {
                pending.push_back(p);
            }
        }
    }
}
