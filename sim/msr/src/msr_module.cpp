// Hub module "msr": the magnetic-stripe reader's swipes (see sim/msr.h).
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "sim/hub.h"
#include "sim/msrheadstate.h"
#include "sim/msr.h"
#include "sim/protocol.h"

namespace sim {
namespace {

// Keeps the last swiped card as three tracks in the hub's memory and puts only a pending mark,
// counters and scripted open failures in the shared region. A swipe is parsed into local tracks,
// stored whole, and then marked pending; a take formats the stored tracks and clears the mark. The
// encrypting head is separate: its verbs change a state file on disk through with_head, which
// holds a file lock around the read, the change and the write. Both halves are reached through
// msr_verb, which holds the hub's lock throughout and refuses work until init_msr has obtained the
// region.
struct Track {
    int32_t status = 1;
    uint32_t len = 0;
    std::string data;
};

MsrShm *g_region = nullptr;
// Take and reset leave these contents in place, so they count as a waiting swipe only while
// pending is 1.
Track g_tracks[3];
uint64_t g_taken = 0;  // swipes read by a program ("msr taken"): a test tells a read swipe from a reset one

std::string hex_of(const std::string &s) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a byte of 0x80 or more held in a signed char would give a
    // negative index into d. 0xB4 gives d[11] and d[4], "b4".
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unhex(const std::string &h, std::string *out) {
    // Two digits make one byte, so an odd count is refused, while an empty text succeeds with no
    // bytes. After a bad digit, out may hold the bytes decoded so far; callers must drop it on
    // false.
    if (h.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < h.size(); i += 2) {
        int a = nibble(h[i]), b = nibble(h[i + 1]);
        if (a < 0 || b < 0) return false;
        out->push_back(static_cast<char>(a << 4 | b));
    }
    return true;
}

// A track named with text is read (status 0) unless its status is given; one not named is not
// read (status 1).
Reply swipe(Hub &h, const Request &r) {
    // Words are collected in local tracks, so an error in a later word leaves the previous swipe
    // and its pending mark untouched.
    Track t[3];
    // These flags make the order of words irrelevant: "t2status=3 t2=TEXT" and "t2=TEXT
    // t2status=3" both end with status 3.
    bool status_set[3] = {false, false, false}, len_set[3] = {false, false, false};
    for (size_t i = 2; i < r.words.size(); ++i) {
        const std::string &w = r.words[i];
        size_t eq = w.find('=');
        // Since w[0] and w[1] are fixed here, the first '=' stands at index 2 or later and eq - 2
        // below cannot wrap. Splitting at the first '=' also keeps later ones in the value, which
        // track 2 text needs for its separator.
        if (w.size() < 3 || w[0] != 't' || w[1] < '1' || w[1] > '3' || eq == std::string::npos)
            return Reply::error("msr swipe: tN=TEXT tNhex=HEX tNstatus=S tNlen=L (N 1..3)");
        int n = w[1] - '1';
        // For "t2hex=3b", eq is 5, n is 1, key is "hex" and val is "3b"; for "t2=TEXT" the key is
        // empty.
        std::string key = w.substr(2, eq - 2), val = w.substr(eq + 1);
        if (key.empty()) {
            t[n].data = val;
            if (!status_set[n]) t[n].status = 0;
        } else if (key == "hex") {
            if (!unhex(val, &t[n].data)) return Reply::error("msr swipe: bad hex " + val);
            if (!status_set[n]) t[n].status = 0;
        } else if (key == "status") {
            auto v = parse_int(val, INT32_MIN, INT32_MAX);
            if (!v) return Reply::error("msr swipe: bad status " + val);
            t[n].status = static_cast<int32_t>(*v);
            status_set[n] = true;
        } else if (key == "len") {
            auto v = parse_int(val, 0, UINT32_MAX);
            if (!v) return Reply::error("msr swipe: bad length " + val);
            t[n].len = static_cast<uint32_t>(*v);
            len_set[n] = true;
        } else {
            return Reply::error("msr swipe: unknown " + w);
        }
    }
    for (int n = 0; n < 3; ++n) {
        // The cut comes before the length is derived: 300 bytes of text announce 256. With
        // t1len=300 the announced length stays 300 while 256 bytes are kept.
        if (t[n].data.size() > 256) t[n].data.resize(256);
        if (!len_set[n]) t[n].len = static_cast<uint32_t>(t[n].data.size());
        g_tracks[n] = t[n];
    }
    // Raised only after all three tracks are stored, so whoever sees 1 can take this swipe. A
    // swipe made while another waits replaces it.
    g_region->pending.store(1);
    g_region->swipes.fetch_add(1);
    h.record("msr swipe");
    return Reply::text("");
}

// The encrypting head's state file: read, changed by fn, written back (under flock).
template <typename Fn>
bool with_head(Hub &h, Fn fn) {
    std::string sp = msr_head_state_path(h.root());
    int fd = open(sp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    flock(fd, LOCK_EX);
    MsrHeadState st;
    memset(&st, 0, sizeof st);
    // A new, short or foreign file starts from zeros, which mean an encrypting head with no
    // serial, no key and no refused request. This default reaches the disk only if fn reports a
    // change.
    if (pread(fd, &st, sizeof st, 0) != static_cast<ssize_t>(sizeof st) || st.magic != kMsrHeadMagic) {
        memset(&st, 0, sizeof st);
        st.magic = kMsrHeadMagic;
    }
    bool changed = fn(st);
    if (changed) (void)!pwrite(fd, &st, sizeof st, 0);
    flock(fd, LOCK_UN);
    close(fd);
    return true;
}

// Verbs of the encrypting head "/dev/msr": type, serial, key, refuse, show. Key bytes are shown
// only by "show"; the record of the verb never holds them.
Reply head_verb(Hub &h, const Request &r, const std::string &sub) {
    std::string arg = r.words.size() > 2 ? r.words[2] : "";
    std::string err, out;
    // In the refusals below, the comma expression sets err and then yields false, so a bad
    // argument leaves the file unwritten.
    bool ok = with_head(h, [&](MsrHeadState &st) {
        if (sub == "type") {
            if (arg != "encrypting" && arg != "plain") return err = "msr type encrypting|plain", false;
            st.type = arg == "plain" ? 1 : 0;
        } else if (sub == "serial") {
            if (arg == "none") {
                st.has_serial = 0;
                memset(st.serial, 0, 8);
            } else {
                // Exactly eight digits, because the state holds them without a terminator; "show"
                // therefore builds its string with an explicit length of 8.
                if (arg.size() != 8 || arg.find_first_not_of("0123456789") != std::string::npos)
                    return err = "msr serial none|DIGITS (8)", false;
                memcpy(st.serial, arg.data(), 8);
                st.has_serial = 1;
            }
        } else if (sub == "key") {
            std::string k;
            if (arg == "none") {
                st.has_key = 0;
                memset(st.key, 0, 16);
            } else {
                if (!unhex(arg, &k) || k.size() != 16) return err = "msr key none|HEX (16 bytes)", false;
                memcpy(st.key, k.data(), 16);
                st.has_key = 1;
            }
        } else if (sub == "refuse") {
            char *end = nullptr;
            // Base 0 accepts decimal and 0x forms, so "16" and "0x10" are the same request. An
            // empty argument is tested before *end, since end is still null then.
            unsigned long v = arg.empty() ? 0 : strtoul(arg.c_str(), &end, 0);
            if (arg.empty() || *end != '\0' || v > UINT32_MAX) return err = "msr refuse REQUEST (0: none)", false;
            st.refuse = static_cast<uint32_t>(v);
        } else {  // show
            out = "type " + std::string(st.type == 0 ? "encrypting" : "plain") + "\nserial " +
                  (st.has_serial ? std::string(reinterpret_cast<const char *>(st.serial), 8) : "none") +
                  "\nstatus " + std::to_string(st.has_key ? 1 : 0) + "\nkey " +
                  (st.has_key ? hex_of(std::string(reinterpret_cast<const char *>(st.key), 16)) : "none") + "\n";
            return false;
        }
        return true;
    });
    if (!ok) return Reply::error("msr: head state file cannot be opened");
    if (!err.empty()) return Reply::error(err);
    if (sub != "show") h.record("msr " + sub + (sub == "key" ? std::string() : " " + arg));
    return Reply::text(out);
}

Reply msr_verb(Hub &h, const Request &r) {
    std::lock_guard<std::recursive_mutex> l(h.lock());
    if (!g_region) return Reply::error("msr: no shared region");
    std::string sub = r.words.size() > 1 ? r.words[1] : "";
    if (sub == "swipe") return swipe(h, r);
    if (sub == "type" || sub == "serial" || sub == "key" || sub == "refuse" || sub == "show")
        return head_verb(h, r, sub);
    if (sub == "take") {
        // Taking clears the mark, so each swipe is handed out once and a second take gets this
        // error.
        if (!g_region->pending.load()) return Reply::error("no swipe");
        std::string out;
        // A read track holding "6037" gives "0 4 36303337" and an unread one "1 0 -"; the dash
        // keeps three fields on every line.
        for (const Track &t : g_tracks)
            out += std::to_string(t.status) + " " + std::to_string(t.len) + " " +
                   (t.data.empty() ? "-" : hex_of(t.data)) + "\n";
        g_region->pending.store(0);
        ++g_taken;
        return Reply::text(out);
    }
    if (sub == "reset") {
        g_region->pending.store(0);
        return Reply::text("");
    }
    if (sub == "open") {
        // An open of the reader: fails while scripted failures remain.
        uint32_t left = g_region->open_fail.load();
        // After "openfail 2" the next opens answer -1005, -1005 and 0. The load and the store are
        // separate steps, kept together among verbs by the hub's lock.
        if (left) g_region->open_fail.store(left - 1);
        return Reply::text(left ? "-1005\n" : "0\n");
    }
    if (sub == "openfail") {
        auto v = parse_int(r.words.size() > 2 ? r.words[2] : "", 0, 1 << 30);
        if (!v) return Reply::error("msr openfail N");
        g_region->open_fail.store(static_cast<uint32_t>(*v));
        return Reply::text("");
    }
    if (sub == "taken") return Reply::text(std::to_string(g_taken) + "\n");
    if (sub.empty() || sub == "get")
        return Reply::text("msr pending " + std::to_string(g_region->pending.load()) + "\n");
    return Reply::error(
        "msr: swipe [tN=TEXT|tNhex=HEX|tNstatus=S|tNlen=L]... | take | taken | reset | openfail N | type encrypting|plain | "
        "serial none|DIGITS | key none|HEX | refuse REQUEST | show");
}

void init_msr(Hub &h) {
    // Set before the verb is registered; swipe relies on msr_verb's null check and makes none of
    // its own.
    g_region = static_cast<MsrShm *>(h.region(kMsrRegion, sizeof(MsrShm)));
    h.add_verb("msr",
               "msr [swipe tN=TEXT ...|take|taken|reset|openfail N|type T|serial S|key K|refuse R|show] - "
               "magnetic-stripe reader and its encrypting head (taken: the swipes read so far); a test card (scripts/datasets/cards.json): "
               "msr swipe t2=6037991234567890=2912101123456789 (a swipe naming no track reads nothing)",
               msr_verb);
}

}  // namespace

SIM_HUB_MODULE(msr, init_msr);

}  // namespace sim
