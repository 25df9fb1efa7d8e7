// Hub module "wifi": the Wi-Fi radio behind the simulated OsWifi* calls (sim/korva). One radio per
// terminal; its state lives here so every process of the terminal sees the same radio.
//
// Test verbs:
//   wifi show                           the state ("key value" lines), then one line per access point
//   wifi ap NAME/BSSID/RSSI/AUTH/SEC[/KEY[/MS]]
//                                       adds an access point (NAME may be empty), or replaces the
//                                       one with that BSSID; KEY: the key it accepts (none: any);
//                                       MS: its association time on the terminal's clock
//   wifi remove BSSID                   the access point goes away (its association drops)
//   wifi rssi BSSID DBM                 a new signal strength
//   wifi drop                           the association ends (OsWifiCheck then -1012)
//   wifi open-result N                  what the next opens give (a negative such as -1024; 0 ends it)
//   wifi reset                          everything back to its start
// Verbs of the simulated library (one per call; the result on the first line):
//   wifi call open | close | disconnect | scan | check | connect xNAMEHEX xKEYHEX MS
//             | associated xNAMEHEX   (a scripted successful join: the radio is with that network)
// Names, BSSIDs and keys travel as "x" + hex so that empty texts and spaces survive.
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

constexpr int kWrongKey = -9;
constexpr int kNotOpen = -1006;
constexpr int kUnknownNetwork = -1012;

struct AccessPoint {
    std::string name;
    std::string bssid;
    int rssi = 0;
    int auth = 0;
    int security = 0;
    std::string key;  // empty: any key joins
    int64_t assoc_ms = 0;
};

struct WifiState {
    bool open = false;
    int open_result = 0;
    std::vector<AccessPoint> aps;
    bool joined = false;
    std::string joined_name;
    std::string joined_bssid;  // empty: joined while no access point was listed
    int64_t ready_at_ns = 0;
};
WifiState g;

// A decimal number within the range of a 32-bit int.
bool number(const std::string &s, long *out) {
    const std::optional<int64_t> v = parse_int(s, INT32_MIN, INT32_MAX);
    if (v) *out = static_cast<long>(*v);
    return v.has_value();
}

std::string hex(const std::string &s) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "x";
    for (unsigned char c : s) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

bool unhex(const std::string &s, std::string *out) {
    if (s.empty() || s[0] != 'x' || s.size() % 2 != 1) return false;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out->clear();
    for (size_t i = 1; i < s.size(); i += 2) {
        int hi = digit(s[i]), lo = digit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t a = 0;
    for (;;) {
        size_t b = s.find(sep, a);
        out.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
        if (b == std::string::npos) return out;
        a = b + 1;
    }
}

AccessPoint *by_bssid(const std::string &bssid) {
    for (AccessPoint &ap : g.aps)
        if (ap.bssid == bssid) return &ap;
    return nullptr;
}

void drop() {
    g.joined = false;
    g.joined_name.clear();
    g.joined_bssid.clear();
}

Reply code(int c, const std::string &more = "") { return Reply::text(std::to_string(c) + "\n" + more); }

Reply connect(Hub &h, const Request &r) {
    std::string name, key;
    long ms = 0;
    if (!unhex(r.word(3), &name) || !unhex(r.word(4), &key) || !number(r.word(5), &ms) || ms < 0)
        return Reply::error("wifi call connect xNAME xKEY MS");
    drop();
    const int64_t now = h.mono_ns();
    if (g.aps.empty()) {  // no access point listed: any network joins at once
        g.joined = true;
        g.joined_name = name;
        g.ready_at_ns = now;
        return code(0, std::to_string(now) + "\n");
    }
    const AccessPoint *found = nullptr;
    for (const AccessPoint &ap : g.aps)
        if (ap.name == name) {
            found = &ap;
            break;
        }
    if (!found) return code(kUnknownNetwork, std::to_string(now) + "\n");
    if (!found->key.empty() && found->key != key) return code(kWrongKey, std::to_string(now) + "\n");
    g.joined = true;
    g.joined_name = found->name;
    g.joined_bssid = found->bssid;
    g.ready_at_ns = now + found->assoc_ms * 1000000LL;
    // The caller waits for the association or its time-out, whichever comes first.
    if (found->assoc_ms <= ms) return code(0, std::to_string(g.ready_at_ns) + "\n");
    return code(1, std::to_string(now + ms * 1000000LL) + "\n");
}

// 0 connected, 1 associating, -1012 not connected; then RSSI, name and BSSID.
Reply check(Hub &h) {
    if (!g.joined) return code(kUnknownNetwork);
    int rssi = 0;
    if (!g.joined_bssid.empty()) {
        const AccessPoint *ap = by_bssid(g.joined_bssid);
        if (!ap) {
            drop();
            return code(kUnknownNetwork);
        }
        rssi = ap->rssi;
    }
    const int state = h.mono_ns() < g.ready_at_ns ? 1 : 0;
    return code(state, std::to_string(rssi) + "\n" + hex(g.joined_name) + "\n" + hex(g.joined_bssid) + "\n");
}

Reply call(Hub &h, const Request &r) {
    const std::string what = r.word(2);
    if (what == "open") {
        if (g.open_result < 0) return code(g.open_result);
        if (g.open) return code(1);
        g.open = true;
        return code(0);
    }
    if (what == "close") {
        g.open = false;
        drop();
        return code(0);
    }
    if (what == "disconnect") {
        drop();
        return code(0);
    }
    if (what == "scan") {
        if (!g.open) return code(kNotOpen);
        std::string t;
        for (const AccessPoint &ap : g.aps)
            t += std::to_string(ap.rssi) + " " + std::to_string(ap.auth) + " " + std::to_string(ap.security) + " " +
                 hex(ap.name) + " " + hex(ap.bssid) + "\n";
        return code(static_cast<int>(g.aps.size()), t);
    }
    if (what == "check") return check(h);
    if (what == "connect") return connect(h, r);
    if (what == "associated") {  // a scripted success: the radio is with the named network
        std::string name;
        if (!unhex(r.word(3), &name)) return Reply::error("wifi call associated xNAME");
        drop();
        g.joined = true;
        g.joined_name = name;
        for (const AccessPoint &ap : g.aps)
            if (ap.name == name) {
                g.joined_bssid = ap.bssid;
                break;
            }
        g.ready_at_ns = h.mono_ns();
        return code(0);
    }
    return Reply::error("wifi call open|close|disconnect|scan|check|connect xNAME xKEY MS|associated xNAME");
}

Reply add_ap(Hub &h, const std::string &spec) {
    const std::vector<std::string> f = split(spec, '/');
    AccessPoint ap;
    long rssi = 0, auth = 0, sec = 0, ms = 0;
    if (f.size() < 5 || f.size() > 7 || f[1].empty() || f[1].size() > 20 || f[0].size() > 33 ||
        !number(f[2], &rssi) || !number(f[3], &auth) || !number(f[4], &sec) ||
        (f.size() == 7 && (!number(f[6], &ms) || ms < 0)) || (f.size() >= 6 && f[5].size() > 64))
        return Reply::error("wifi ap NAME/BSSID/RSSI/AUTH/SECURITY[/KEY[/MS]]");
    ap.name = f[0];
    ap.bssid = f[1];
    ap.rssi = static_cast<int>(rssi);
    ap.auth = static_cast<int>(auth);
    ap.security = static_cast<int>(sec);
    if (f.size() >= 6) ap.key = f[5];
    ap.assoc_ms = ms;
    if (AccessPoint *old = by_bssid(ap.bssid)) *old = ap;
    else g.aps.push_back(ap);
    h.record("wifi ap " + ap.name + "/" + ap.bssid);
    return Reply::text("ok\n");
}

Reply wifi_verb(Hub &h, const Request &r) {
    const std::string sub = r.word(1);
    long n = 0;
    if (sub == "call") return call(h, r);
    if (sub == "show") {
        std::string t;
        t += "open " + std::to_string(g.open ? 1 : 0) + "\n";
        const Reply c = check(h);
        t += "check " + c.body.substr(0, c.body.find('\n')) + "\n";
        t += "joined " + (g.joined ? g.joined_name : std::string()) + "\n";
        for (const AccessPoint &ap : g.aps)
            t += "ap " + ap.name + "/" + ap.bssid + "/" + std::to_string(ap.rssi) + "/" + std::to_string(ap.auth) +
                 "/" + std::to_string(ap.security) + "/" + std::to_string(ap.assoc_ms) + "\n";
        return Reply::text(t);
    }
    if (sub == "ap") {
        if (r.words.size() != 3) return Reply::error("wifi ap NAME/BSSID/RSSI/AUTH/SECURITY[/KEY[/MS]]");
        return add_ap(h, r.word(2));
    }
    if (sub == "remove") {
        for (size_t i = 0; i < g.aps.size(); ++i)
            if (g.aps[i].bssid == r.word(2)) {
                if (g.joined && g.joined_bssid == g.aps[i].bssid) drop();
                g.aps.erase(g.aps.begin() + static_cast<long>(i));
                h.record("wifi remove " + r.word(2));
                return Reply::text("ok\n");
            }
        return Reply::error("wifi remove BSSID: no such access point");
    }
    if (sub == "rssi") {
        AccessPoint *ap = by_bssid(r.word(2));
        if (!ap || !number(r.word(3), &n)) return Reply::error("wifi rssi BSSID DBM");
        ap->rssi = static_cast<int>(n);
        return Reply::text("ok\n");
    }
    if (sub == "drop") {
        drop();
        h.record("wifi drop");
        return Reply::text("ok\n");
    }
    if (sub == "open-result") {
        if (!number(r.word(2), &n) || n > 0) return Reply::error("wifi open-result N (0 or negative)");
        g.open_result = static_cast<int>(n);
        return Reply::text("ok\n");
    }
    if (sub == "reset") {
        g = WifiState{};
        return Reply::text("ok\n");
    }
    return Reply::error("wifi: show | ap NAME/BSSID/RSSI/AUTH/SEC[/KEY[/MS]] | remove BSSID | rssi BSSID DBM | drop | "
                        "open-result N | reset | call ...");
}

void init_wifi(Hub &h) {
    h.add_verb("wifi",
               "wifi [show|ap NAME/BSSID/RSSI/AUTH/SEC[/KEY[/MS]]|remove BSSID|rssi BSSID DBM|drop|open-result N|"
               "reset] - the simulated Wi-Fi radio",
               wifi_verb);
}

}  // namespace

SIM_HUB_MODULE(wifi, init_wifi);

}  // namespace sim
