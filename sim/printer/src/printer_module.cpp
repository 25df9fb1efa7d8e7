// Hub module "printer": paper and status of the simulated thermal printer, and its pages.
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/hub.h"
#include "sim/printer.h"

namespace sim {
namespace {

// Answers the hub's "printer" verb by reading and changing the shared region, whose atomics
// printing processes read on their own, and a fault script kept only in the hub. init_printer has
// to run first, since it sets the region and hub pointers the other functions use. A fault is
// armed by "fail-at", counted forward by "page-start" and used up by "page-check", so its course
// depends on the printing process sending those two. Pages and log are read from disk at each
// request.
PrinterShm *g_region = nullptr;
Hub *g_hub = nullptr;

// The scripted fault of "printer fail-at" (under the hub's lock).
struct FailAt {
    long from = 0;    // the page print it starts at (1 is the next)
    long code = 0;
    long checks = 0;  // printer checks still to fail
    long starts = 0;  // page prints since it was set
} g_fail;

// With from 2 and checks 1, the first page-start leaves starts at 1 and all is well; the second
// makes it 2 and the fault holds until one page-check brings checks to 0.
bool failing() { return g_region->fail_armed.load() && g_fail.starts >= g_fail.from && g_fail.checks > 0; }

// Takes the whole string or nothing: "12x" stops at x and is refused, and *out keeps its old
// value. A number too big for long comes back from strtol as the largest long, which the range
// test turns away.
bool parse_long(const std::string &s, long lo, long hi, long *out) {
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

std::string dir() { return g_hub->root() + "/sim/printer"; }

// A directory that does not exist yet gives an empty list, not an error.
std::vector<std::string> pages() {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir().c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.rfind("page-", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0)
                out.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order, and "page N" counts positions in this list.
    std::sort(out.begin(), out.end());
    return out;
}

std::string state() {
    return "printer paper " + std::string(g_region->paper_out.load() ? "out" : "in") + " status " +
           std::to_string(g_region->status.load()) + "\n";
}

Reply printer_verb(Hub &h, const Request &r) {
    // The fault script is plain data, so the lock is held for the whole verb; otherwise two
    // page-starts could lose a count.
    std::lock_guard<std::recursive_mutex> l(h.lock());
    if (!g_region) return Reply::error("printer: no shared region");
    std::string sub = r.words.size() > 1 ? r.words[1] : "";
    std::string arg = r.words.size() > 2 ? r.words[2] : "";
    if (sub.empty() || sub == "state") return Reply::text(state());
    if (sub == "paper") {
        if (arg != "out" && arg != "in") return Reply::error("printer paper out|in");
        g_region->paper_out.store(arg == "out" ? 1 : 0);
        h.record("printer paper " + arg);
        return Reply::text(state());
    }
    if (sub == "hold") {
        if (arg != "on" && arg != "off") return Reply::error("printer hold on|off");
        g_region->hold.store(arg == "on" ? 1 : 0);
        h.record("printer hold " + arg);
        return Reply::text("printer hold " + arg + "\n");
    }
    if (sub == "status") {
        char *end = nullptr;
        long v = std::strtol(arg.c_str(), &end, 10);
        if (arg.empty() || *end || v < -100000 || v > 100000) return Reply::error("printer status CODE");
        g_region->status.store(static_cast<int32_t>(v));
        h.record("printer status " + arg);
        return Reply::text(state());
    }
    if (sub == "fail-at") {
        if (arg == "off") {
            g_region->fail_armed.store(0);
            g_fail = FailAt{};
            h.record("printer fail-at off");
            return Reply::text("printer fail-at off\n");
        }
        FailAt f;
        const std::string code = r.words.size() > 3 ? r.words[3] : "";
        f.checks = 1;
        // Code 0 is refused because page-start and page-check answer 0 for a ready printer.
        bool ok = parse_long(arg, 1, 1000000, &f.from) && parse_long(code, -100000, 100000, &f.code) && f.code != 0;
        // Only four or six words pass: "printer fail-at 2 -3702" or the same with "for 3" behind
        // it.
        if (ok && r.words.size() > 4)
            ok = r.words.size() == 6 && r.words[4] == "for" && parse_long(r.words[5], 1, 1000000, &f.checks);
        else if (ok && r.words.size() != 4)
            ok = false;
        if (!ok) return Reply::error("printer fail-at N CODE [for K] | fail-at off");
        // Replaces an earlier script whole, its starts count included, before the flag tells
        // printing processes to ask.
        g_fail = f;
        g_region->fail_armed.store(1);
        h.record("printer fail-at " + arg + " " + code + " for " + std::to_string(f.checks));
        return Reply::text("printer fail-at " + arg + "\n");
    }
    if (sub == "page-start") {
        if (!g_region->fail_armed.load()) return Reply::text("0\n");
        // Counted before the test, so that N = 1 hits the very next page print.
        ++g_fail.starts;
        return Reply::text(std::to_string(failing() ? g_fail.code : 0) + "\n");
    }
    if (sub == "page-check") {
        if (!failing()) return Reply::text("0\n");
        const long code = g_fail.code;
        // With K = 2 the first check leaves 1 and the second leaves 0; both answer the code, and
        // the third finds the fault disarmed. The code is copied beforehand because the reset
        // clears it.
        if (--g_fail.checks == 0) {
            g_region->fail_armed.store(0);
            g_fail = FailAt{};
        }
        return Reply::text(std::to_string(code) + "\n");
    }
    if (sub == "pages") {
        std::string out;
        for (auto &p : pages()) out += p + "\n";
        return Reply::text(out);
    }
    if (sub == "page") {
        char *end = nullptr;
        long n = std::strtol(arg.c_str(), &end, 10);
        auto all = pages();
        if (arg.empty() || *end || n < 1 || n > static_cast<long>(all.size()))
            return Reply::error("printer page N: no such page");
        return Reply::text(dir() + "/" + all[static_cast<size_t>(n - 1)] + "\n");
    }
    if (sub == "log") {
        std::ifstream f(dir() + "/print.log");
        std::stringstream s;
        s << f.rdbuf();
        return Reply::text(s.str());
    }
    return Reply::error("printer: state | paper out|in | status CODE | pages | page N | log | fail-at N CODE [for K] | hold on|off");
}

void init_printer(Hub &h) {
    g_hub = &h;
    g_region = static_cast<PrinterShm *>(h.region(kPrinterRegion, sizeof(PrinterShm)));
    h.add_verb("printer", "printer [paper out|in|status CODE|pages|page N|log|fail-at N CODE [for K]|hold on|off] - thermal printer",
               printer_verb);
    h.add_status([](Hub &) { return g_region ? state() : std::string(); });
}

}  // namespace

SIM_HUB_MODULE(printer, init_printer);

}  // namespace sim
