// Hub module "net": the simulated terminal's network interfaces, DHCP, default link, neighbour
// table, names, pings and PPPoE (answered to libkorva's OsNet* calls), and the loopback maps of
// the sockets seam (shared region "net"). See sim/net.h.
#include <arpa/inet.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "sim/hub.h"
#include "sim/net.h"

namespace sim {
namespace {

// Answers two kinds of request from one set of tables: test controls that script the network, and
// platform calls whose numeric result is the reply body. Interfaces, DHCP scripts, names, pings
// and neighbours live in the hub's memory, while the cable flag and the port maps go into the
// shared region. net_verb holds the hub's lock while it works on them. No timer drives DHCP:
// dhcpstart notes the time, and a later dhcpcheck or getconfig calls dhcp_state, which applies the
// scripted outcome once its delay has passed.
NetShm *g_region = nullptr;

// An empty text means the address is not set. dhcp_start_ns is on the hub's monotonic clock and
// counts only while dhcp_running is true.
struct Iface {
    std::string ip, mask, gw, dns;
    bool dhcp_running = false;
    int64_t dhcp_start_ns = 0;
};

// What DHCP on an interface does once started: after `after_ms` of the terminal's clock, a lease,
// a final state code, or nothing ever.
struct DhcpScript {
    enum Kind { kLease, kNever, kState } kind = kLease;
    int64_t after_ms = 1000;
    std::string ip = "192.168.1.50", mask = "255.255.255.0", gw = "192.168.1.1";
    int state = 0;
    // When not 0, dhcpstart answers this code and starts nothing, whatever kind says.
    int start_fail = 0;
};

// Both maps are read with operator[], so an interface not seen before appears with no addresses
// and with the default lease script.
std::map<int, Iface> g_ifaces;
std::map<int, DhcpScript> g_dhcp;
std::map<std::string, std::string> g_hosts;
std::map<std::string, bool> g_ping;
std::map<long, long> g_binds;  // binds reported per asked port, for peers waiting on a new socket
std::map<std::string, std::string> g_arp;
int g_route = 1;
int g_pppoe = 0;  // 0 down, 1 up

constexpr int kBadArg = -1003;
constexpr int kNoAddress = -1012;

// Callers check this before touching g_ifaces or g_dhcp, which would otherwise gain an entry for
// whatever number was asked.
bool known_iface(int i) {
    return i == 1 || i == 3 || i == 4 || i == 6 || i == 8 || i == 10 || i == 11 || i == 12;
}

// A dotted IPv4 text whose parts may carry leading zeros ("192.168.001.010"): the plain text,
// or "" when it is not one.
std::string plain_ip(const std::string &text) {
    unsigned parts[4];
    int n = 0;
    size_t i = 0;
    while (n < 4) {
        size_t digits = 0;
        unsigned v = 0;
        // Reading up to four digits lets the check below see and refuse a part such as "0192", and
        // keeps v at 9999 at most, so it cannot overflow.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            v = v * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || v > 255) return "";
        parts[n++] = v;
        if (n < 4) {
            if (i >= text.size() || text[i] != '.') return "";
            ++i;
        }
    }
    if (i != text.size()) return "";
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
}

bool loopback(const std::string &ip) { return ip.rfind("127.", 0) == 0; }

Reply code(int c) { return Reply::text(std::to_string(c) + "\n"); }

// DHCP of an interface as its script has it at the hub's clock now: 1 running, else the final
// state (a lease fills the interface's addresses once).
int dhcp_state(Hub &h, int i) {
    Iface &f = g_ifaces[i];
    // With DHCP not running, a configured or formerly leased address counts as success (0), and an
    // interface without one answers 1.
    if (!f.dhcp_running) return f.ip.empty() ? 1 : 0;
    const DhcpScript &s = g_dhcp[i];
    if (s.kind == DhcpScript::kNever) return 1;
    // The default delay of 1000 ms becomes 1000000000 ns; until that much has passed since
    // dhcpstart the answer stays 1.
    if (h.mono_ns() - f.dhcp_start_ns < s.after_ms * 1000000) return 1;
    // A final state of 0 or more ends with the script's addresses on the interface.
    if (s.kind == DhcpScript::kState && s.state < 0) return s.state;
    // dhcpstart empties f.ip, so the first check after the delay differs here and fills the
    // addresses. Later checks find them equal and do not record the lease again.
    if (f.ip != s.ip) {
        f.ip = s.ip;
        f.mask = s.mask;
        f.gw = s.gw;
        h.record("net dhcp " + std::to_string(i) + " lease " + s.ip);
    }
    return s.kind == DhcpScript::kState ? s.state : 0;
}

// Stores value in the slot whose masked key matches, else in the first empty one, and returns the
// slot or -1 when the table is full. The whole table is scanned before an empty slot is used,
// because a removed entry can leave a gap ahead of the matching one.
int set_map(uint64_t *slot_value, std::atomic<uint64_t> *table, uint64_t key_mask, uint64_t value) {
    int free_slot = -1;
    for (int k = 0; k < kNetMaps; ++k) {
        uint64_t v = table[k].load();
        if (v != 0 && (v & key_mask) == (value & key_mask)) {
            table[k].store(value);
            return k;
        }
        if (v == 0 && free_slot < 0) free_slot = k;
    }
    if (free_slot >= 0) table[free_slot].store(value);
    (void)slot_value;
    return free_slot;
}

bool addr_port(const std::string &text, uint32_t *addr, uint16_t *port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::string ip = plain_ip(text.substr(0, colon));
    long p = 0;
    if (ip.empty() || !sim::whole_number(text.substr(colon + 1), &p) || p <= 0 || p > 65535) return false;
    in_addr a{};
    if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return false;
    *addr = ntohl(a.s_addr);
    *port = static_cast<uint16_t>(p);
    return true;
}

std::string iface_text(int i) {
    const Iface &f = g_ifaces[i];
    return "iface " + std::to_string(i) + " ip " + (f.ip.empty() ? "-" : f.ip) + " mask " +
           (f.mask.empty() ? "-" : f.mask) + " gateway " + (f.gw.empty() ? "-" : f.gw) + " dns " +
           (f.dns.empty() ? "-" : f.dns) + " dhcp " + (f.dhcp_running ? "on" : "off") + "\n";
}

Reply net_verb(Hub &h, const Request &r) {
    std::lock_guard<std::recursive_mutex> l(h.lock());
    if (!g_region) return Reply::error("net: no shared region");
    const std::string sub = r.word(1);
    long iface = 0;
    // ---- test controls ----
    if (sub == "cable") {
        if (r.word(2) != "on" && r.word(2) != "off") return Reply::error("net cable on|off");
        g_region->cable_off.store(r.word(2) == "off" ? 1 : 0);
        h.record("net cable " + r.word(2));
        return Reply::text("");
    }
    if (sub == "map" || sub == "unmap") {
        uint32_t addr = 0, laddr = 0;
        uint16_t port = 0, lport = 0;
        if (!addr_port(r.word(2), &addr, &port)) return Reply::error("net map ADDR:PORT 127.0.0.1:PORT");
        const uint64_t key = static_cast<uint64_t>(addr) << 32 | static_cast<uint64_t>(port) << 16;
        if (sub == "unmap") {
            // Removing an address that has no entry is not an error; the loop simply finds nothing
            // to clear.
            for (auto &e : g_region->map)
                if ((e.load() & ~0xFFFFull) == key) e.store(0);
            return Reply::text("");
        }
        // The top byte must be 127, so a mapped connect stays on this machine. Only the target's
        // port goes into the entry.
        if (!addr_port(r.word(3), &laddr, &lport) || (laddr >> 24) != 127)
            return Reply::error("net map: the target must be a loopback ADDR:PORT");
        if (set_map(nullptr, g_region->map, ~0xFFFFull, key | lport) < 0) return Reply::error("net map: table full");
        h.record("net map " + r.word(2) + " " + r.word(3));
        return Reply::text("");
    }
    if (sub == "port") {
        long p = 0;
        if (!sim::whole_number(r.word(2), &p)) return Reply::error("net port PORT");
        for (auto &e : g_region->bound) {
            uint64_t v = e.load();
            // Entries of bound hold nothing above the asked port, so the shift alone yields it and
            // the low 16 bits are the real port.
            if (v != 0 && static_cast<long>(v >> 16) == p) return Reply::text(std::to_string(v & 0xFFFF) + "\n");
        }
        return Reply::error("net port: nothing bound on " + r.word(2));
    }
    if (sub == "dhcp") {
        if (!sim::whole_number(r.word(2), &iface) || !known_iface(static_cast<int>(iface)))
            return Reply::error("net dhcp IFACE [after MS] lease IP MASK GW|never|state CODE|startfail CODE");
        // Edits go to a copy, so a refused word leaves the old script whole. Settings not named
        // carry over: "net dhcp 1 after 0" changes the delay alone.
        DhcpScript s = g_dhcp[static_cast<int>(iface)];
        size_t k = 3;
        long v = 0;
        if (r.word(k) == "after") {
            if (!sim::whole_number(r.word(k + 1), &v) || v < 0) return Reply::error("net dhcp: after MS");
            s.after_ms = v;
            // Skips "after" and its number, so the outcome word is at index 3 or 5 and its
            // arguments are counted from k.
            k += 2;
        }
        const std::string what = r.word(k);
        if (what == "lease") {
            s.kind = DhcpScript::kLease;
            s.ip = plain_ip(r.word(k + 1));
            s.mask = plain_ip(r.word(k + 2));
            s.gw = plain_ip(r.word(k + 3));
            if (s.ip.empty() || s.mask.empty() || s.gw.empty()) return Reply::error("net dhcp: lease IP MASK GW");
        } else if (what == "never") {
            s.kind = DhcpScript::kNever;
        } else if (what == "state") {
            if (!sim::whole_number(r.word(k + 1), &v)) return Reply::error("net dhcp: state CODE");
            s.kind = DhcpScript::kState;
            s.state = static_cast<int>(v);
        } else if (what == "startfail") {
            if (!sim::whole_number(r.word(k + 1), &v)) return Reply::error("net dhcp: startfail CODE");
            // Kept apart from kind, so a later lease, never or state does not lift it; "startfail
            // 0" does.
            s.start_fail = static_cast<int>(v);
        } else if (!what.empty()) {
            return Reply::error("net dhcp: lease|never|state|startfail");
        }
        g_dhcp[static_cast<int>(iface)] = s;
        return Reply::text("");
    }
    if (sub == "host") {
        std::string ip = plain_ip(r.word(3));
        // Names may point only at loopback addresses, so a program that looks one up is never led
        // to a real host.
        if (r.word(2).empty() || ip.empty() || !loopback(ip))
            return Reply::error("net host NAME ADDR (a loopback address)");
        g_hosts[r.word(2)] = ip;
        return Reply::text("");
    }
    if (sub == "ping") {
        std::string ip = plain_ip(r.word(2));
        if (ip.empty() || (r.word(3) != "up" && r.word(3) != "down")) return Reply::error("net ping ADDR up|down");
        g_ping[ip] = r.word(3) == "up";
        return Reply::text("");
    }
    if (sub == "iface") {
        if (!sim::whole_number(r.word(2), &iface) || !known_iface(static_cast<int>(iface))) return Reply::error("net iface IFACE");
        return Reply::text(iface_text(static_cast<int>(iface)));
    }
    if (sub == "route") return Reply::text(std::to_string(g_route) + "\n");
    if (sub == "arp") {
        std::string out;
        for (auto &e : g_arp) out += e.first + " " + e.second + "\n";
        return Reply::text(out);
    }
    // ---- the calls of libkorva (one request each; the body is the result) ----
    if (sub == "setconfig") {  // I IP MASK GW DNS ("-" for none)
        // The platform calls report a bad argument as a result code in a normal reply, unlike the
        // controls above, which use Reply::error.
        if (!sim::whole_number(r.word(2), &iface) || !known_iface(static_cast<int>(iface))) return code(kBadArg);
        std::string v[4];
        for (int k = 0; k < 4; ++k) {
            const std::string w = r.word(3 + static_cast<size_t>(k));
            // "-" leaves v[k] empty. All four words are checked before any address is changed, so
            // one bad word alters nothing.
            if (w == "-") continue;
            v[k] = plain_ip(w);
            if (v[k].empty()) return code(kBadArg);
        }
        // An empty text leaves that address as it is.
        Iface &f = g_ifaces[static_cast<int>(iface)];
        if (!v[0].empty()) f.ip = v[0];
        if (!v[1].empty()) f.mask = v[1];
        if (!v[2].empty()) f.gw = v[2];
        if (!v[3].empty()) f.dns = v[3];
        // Setting addresses by hand ends DHCP; otherwise a lease falling due later would overwrite
        // them.
        f.dhcp_running = false;
        h.record("net setconfig " + std::to_string(iface) + " " + f.ip);
        return code(0);
    }
    if (sub == "getconfig") {
        if (!sim::whole_number(r.word(2), &iface) || !known_iface(static_cast<int>(iface))) return code(kBadArg);
        // Called for its effect: a lease already due is put on the interface now, even if the
        // program never asked dhcpcheck.
        if (g_ifaces[static_cast<int>(iface)].dhcp_running) dhcp_state(h, static_cast<int>(iface));
        const Iface &f = g_ifaces[static_cast<int>(iface)];
        if (f.ip.empty()) return code(kNoAddress);
        return Reply::text("0 " + f.ip + " " + (f.mask.empty() ? "0.0.0.0" : f.mask) + " " +
                           (f.gw.empty() ? "0.0.0.0" : f.gw) + " " + (f.dns.empty() ? "0.0.0.0" : f.dns) + "\n");
    }
    if (sub == "dhcpstart" || sub == "dhcpstop" || sub == "dhcpcheck") {
        if (!sim::whole_number(r.word(2), &iface) || !known_iface(static_cast<int>(iface))) return code(kBadArg);
        const int i = static_cast<int>(iface);
        Iface &f = g_ifaces[i];
        if (sub == "dhcpstart") {
            // Returns before any change, so a failed start keeps the interface's addresses and a
            // DHCP run already under way.
            if (g_dhcp[i].start_fail != 0) return code(g_dhcp[i].start_fail);
            f.dhcp_running = true;
            f.dhcp_start_ns = h.mono_ns();
            // Clearing the address makes dhcp_state apply the lease afresh, and getconfig answers
            // kNoAddress until then. The DNS address is kept.
            f.ip.clear();
            f.mask.clear();
            f.gw.clear();
            return code(0);
        }
        if (sub == "dhcpstop") {
            // Leased addresses stay, so a following dhcpcheck answers 0 if there is one and 1 if
            // not.
            f.dhcp_running = false;
            return code(0);
        }
        return code(dhcp_state(h, i));
    }
    if (sub == "setroute") {
        long link = 0;
        if (!sim::whole_number(r.word(2), &link) || link < 0) return code(kBadArg);
        g_route = static_cast<int>(link);
        return code(0);
    }
    if (sub == "getroute") return code(g_route);
    if (sub == "addarp") {  // IP MAC IFACE
        std::string ip = plain_ip(r.word(2));
        // 17 is the length of a form like "aa:bb:cc:dd:ee:ff"; only the length is checked, and the
        // text is stored as given.
        if (ip.empty() || r.word(3).size() != 17) return code(kBadArg);
        g_arp[ip] = r.word(3);
        return code(0);
    }
    if (sub == "arpget") {
        // An invalid address becomes "", which addarp never stores, so it ends as "none".
        auto it = g_arp.find(plain_ip(r.word(2)));
        return Reply::text(it == g_arp.end() ? "none\n" : it->second + "\n");
    }
    if (sub == "dns") {
        auto it = g_hosts.find(r.word(2));
        // The table is asked first. A loopback address then stands for itself, and other names get
        // "none" without the PC's resolver being asked.
        if (it == g_hosts.end()) {
            std::string ip = plain_ip(r.word(2));
            if (!ip.empty() && loopback(ip)) return Reply::text(ip + "\n");
            return Reply::text("none\n");
        }
        return Reply::text(it->second + "\n");
    }
    if (sub == "pingq") {
        std::string ip = plain_ip(r.word(2));
        auto it = g_ping.find(ip);
        // A table entry wins, so a loopback address can be scripted down. Without one, loopback is
        // up and everything else, an invalid text included, is down.
        bool up = it != g_ping.end() ? it->second : loopback(ip);
        return Reply::text(up ? "up\n" : "down\n");
    }
    if (sub == "bound") {  // PORT REAL
        long p = 0, real = 0;
        if (!sim::whole_number(r.word(2), &p) || !sim::whole_number(r.word(3), &real) || p < 0 || p > 65535 || real <= 0 || real > 65535)
            return Reply::error("net bound PORT REAL");
        // Asked port 0 names no port a peer could look up, so it is neither stored nor counted.
        if (p == 0) return Reply::text("");
        // A new bind on the same asked port replaces the old entry: 8080 really bound as 40001
        // makes "net port 8080" answer 40001.
        set_map(nullptr, g_region->bound, ~0xFFFFull, static_cast<uint64_t>(p) << 16 | static_cast<uint64_t>(real));
        ++g_binds[p];
        return Reply::text("");
    }
    if (sub == "binds") {  // how many binds on PORT so far: a new socket shows as a new count
        long p = 0;
        if (!sim::whole_number(r.word(2), &p)) return Reply::error("net binds PORT");
        auto it = g_binds.find(p);
        return Reply::text(std::to_string(it == g_binds.end() ? 0 : it->second) + "\n");
    }
    if (sub == "pppoe") {
        // A word other than login or logout changes nothing and just reads the state.
        if (r.word(2) == "login") g_pppoe = 1;
        else if (r.word(2) == "logout") g_pppoe = 0;
        return code(g_pppoe ? 0 : -3310);
    }
    return Reply::error(
        "net: cable on|off | map ADDR:PORT 127.0.0.1:PORT | unmap ADDR:PORT | port PORT | binds PORT | dhcp IFACE ... | "
        "host NAME ADDR | ping ADDR up|down | iface IFACE | route | arp");
}

void init_net(Hub &h) {
    g_region = static_cast<NetShm *>(h.region(kNetRegion, sizeof(NetShm)));
    h.add_verb("net",
               "net [cable on|off|map A:P 127.0.0.1:P|port P|dhcp I ...|host N A|ping A up|down|iface I|route] - "
               "simulated network",
               net_verb);
    // The status line has its own null check, because it does not pass through net_verb; without a
    // region it adds no text.
    h.add_status([](Hub &) {
        return g_region ? std::string("net cable ") + (g_region->cable_off.load() ? "off" : "on") + " route " +
                              std::to_string(g_route) + "\n"
                        : std::string();
    });
}

}  // namespace

SIM_HUB_MODULE(net, init_net);

}  // namespace sim
