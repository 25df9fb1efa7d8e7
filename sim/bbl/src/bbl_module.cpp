// Hub verbs of the battery-backed register area (state: sim/bblstate.h):
//   bbl show                  "area HEX(128)", "status 0xXXXXXXXX", "sensors 0xXXXXXXXX"
//   bbl write OFFSET HEX      puts bytes into the area
//   bbl clear                 zeroes the area, as the tamper hardware does
//   bbl status WORD           the word ioctl 0x80046D06 returns
//   bbl sensors WORD          the tamper-sensor word of ioctl 0x80046D00
//   bbl fail-open [off]       opens of "/dev/bbl" fail (until "off")
//   bbl fail-reads N          the next N reads come back one byte short
//   bbl short-write           the next write comes back one byte short
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "sim/bblstate.h"
#include "sim/hub.h"
#include "sim/protocol.h"

namespace sim {
namespace {

std::string w(const Request &r, size_t i) { return i < r.words.size() ? r.words[i] : ""; }

// Changes the state under the node handler's lock; false when the file cannot be opened.
bool edit(Hub &h, const std::function<void(BblState &)> &fn) {
    int fd = open(bbl_state_path(h.root()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    flock(fd, LOCK_EX);
    BblState st{};
    if (pread(fd, &st, sizeof st, 0) != static_cast<ssize_t>(sizeof st) || st.magic != kBblMagic) {
        memset(&st, 0, sizeof st);
        st.magic = kBblMagic;
    }
    fn(st);
    bool ok = pwrite(fd, &st, sizeof st, 0) == static_cast<ssize_t>(sizeof st);
    flock(fd, LOCK_UN);
    close(fd);
    return ok;
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Reply bbl_verb(Hub &h, const Request &r) {
    std::lock_guard<std::recursive_mutex> l(h.lock());
    std::string sub = w(r, 1);
    if (sub.empty() || sub == "show") {
        std::string out;
        bool ok = edit(h, [&](BblState &st) {
            char line[64];
            out = "area ";
            for (uint8_t b : st.area) {
                snprintf(line, sizeof line, "%02X", b);
                out += line;
            }
            snprintf(line, sizeof line, "\nstatus 0x%08X\nsensors 0x%08X\n", st.status, st.sensors);
            out += line;
        });
        return ok ? Reply::text(out) : Reply::error("cannot open the register state");
    }
    if (sub == "write") {
        auto off = parse_int(w(r, 2), 0, 63);
        std::string hex = w(r, 3);
        std::string bytes;
        bool good = off && !hex.empty() && hex.size() % 2 == 0;
        for (size_t i = 0; good && i < hex.size(); i += 2) {
            int a = hexval(hex[i]), b = hexval(hex[i + 1]);
            good = a >= 0 && b >= 0;
            bytes.push_back(static_cast<char>(a * 16 + b));
        }
        if (!good || static_cast<size_t>(*off) + bytes.size() > 64)
            return Reply::error("bbl write OFFSET HEX (within 64 bytes)");
        edit(h, [&](BblState &st) { memcpy(st.area + *off, bytes.data(), bytes.size()); });
        h.record("bbl write " + w(r, 2) + " (" + std::to_string(bytes.size()) + " bytes)");
        return Reply::text("ok\n");
    }
    if (sub == "clear") {
        edit(h, [](BblState &st) { memset(st.area, 0, sizeof st.area); });
        h.record("bbl cleared");
        return Reply::text("ok\n");
    }
    if (sub == "status" || sub == "sensors") {
        std::string text = w(r, 2);
        char *end = nullptr;
        unsigned long long v = strtoull(text.c_str(), &end, 0);
        if (text.empty() || *end || v > UINT32_MAX) return Reply::error("bbl " + sub + " WORD");
        edit(h, [&](BblState &st) { (sub == "status" ? st.status : st.sensors) = static_cast<uint32_t>(v); });
        return Reply::text("ok\n");
    }
    if (sub == "fail-open") {
        bool on = w(r, 2) != "off";
        edit(h, [&](BblState &st) { st.fail_open = on ? 1 : 0; });
        return Reply::text("ok\n");
    }
    if (sub == "fail-reads") {
        auto n = parse_int(w(r, 2), 0, 1000000);
        if (!n) return Reply::error("bbl fail-reads N");
        edit(h, [&](BblState &st) { st.fail_reads = static_cast<uint32_t>(*n); });
        return Reply::text("ok\n");
    }
    if (sub == "short-write") {
        edit(h, [](BblState &st) { st.short_write = 1; });
        return Reply::text("ok\n");
    }
    return Reply::error("bbl: show | write OFFSET HEX | clear | status WORD | sensors WORD | "
                        "fail-open [off] | fail-reads N | short-write");
}

void init_bbl(Hub &h) {
    h.add_verb("bbl",
               "bbl [show|write OFF HEX|clear|status W|sensors W|fail-open [off]|fail-reads N|"
               "short-write] - battery-backed registers",
               bbl_verb);
}

}  // namespace

SIM_HUB_MODULE(bbl, init_bbl);

}  // namespace sim
