/*
 * Simulates the card slots of a reader: it passes bytes between driver calls and scripted cards,
 * keeps a transcript for each slot, and guards the channel the SAM slots share. One mutex protects
 * slots, channel and violation count. Card changes and timeouts gather what they need under the
 * lock and call the signal or clock function after releasing it. Connection numbers tie the
 * channel and the notices to whoever asked for them, so a closing connection must be reported
 * through disconnect.
 */
#include "simicc/reader.h"

#include <string.h>

#include <vector>

namespace simicc {

namespace {

struct Field {
    const char *name;
    size_t off;
    int size;
};
// The offsets and sizes must follow the layout of IccParams, because values are fetched from its
// raw bytes. Byte 23 belongs to no entry, so a change there is stored but not logged.
const Field kFields[] = {
    {"voltage", 0, 4},  {"F", 4, 4},          {"D", 8, 4},          {"convention", 12, 4},
    {"protocol", 16, 4}, {"clock-stop", 20, 1}, {"class", 21, 1},     {"t15-tb", 22, 1},
    {"rules", 24, 4},   {"pps", 28, 4},       {"guard", 32, 4},     {"turnaround", 36, 4},
    {"timing40", 40, 4}, {"timing44", 44, 4},  {"timing48", 48, 4},  {"wwt", 52, 4},
    {"timing56", 56, 4}, {"timing60", 60, 4},  {"bwt", 64, 4},       {"cwt", 68, 4},
    {"retry", 72, 4},   {"ifsc", 76, 4},      {"ifsd", 80, 4},      {"send", 84, 1},
    {"recv", 85, 1},    {"pcb-sent", 86, 1},  {"pcb-recv", 87, 1},  {"state", 88, 4},
};

// Four-byte values are put together lowest byte first: 10 27 00 00 in hex gives 10000.
uint32_t field(const IccParams &p, const Field &f) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&p) + f.off;
    if (f.size == 1) return b[0];
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

std::string hexbyte(uint32_t v) {
    char t[8];
    snprintf(t, sizeof t, "%02X", v);
    return t;
}

// One-byte fields print as two hex digits and the others in decimal: 59 shows as 3B or as 59.
std::string show(const Field &f, uint32_t v) {
    return f.size == 1 ? hexbyte(v) : std::to_string(v);
}

}  // namespace

std::string params_text(const IccParams &p) {
    std::string s;
    for (auto &f : kFields) s += std::string(s.empty() ? "" : " ") + f.name + "=" + show(f, field(p, f));
    return s;
}

Reader::Reader(ClockFn clock, SignalFn signal) : clock_(std::move(clock)), signal_(std::move(signal)) {
    for (int i = 0; i < ICC_SLOTS; ++i) icc_params_default(i, 0, &slots_[i].params);
}

// Resetting the direction makes the next bytes start a line of their own, even if they go the same
// way as those before.
void Reader::log(Slot &s, const std::string &line) {
    s.transcript += line + "\n";
    s.last_dir = 0;
}

// Consecutive bytes in one direction share a line: writing 3F and then 00 gives "to-card 3F 00".
// The final newline is removed to append, and the prefix of the first piece stands for the whole
// line.
void Reader::log_bytes(Slot &s, char dir, const uint8_t *p, int n, const std::string &prefix) {
    if (n <= 0) return;
    if (s.last_dir == dir) {
        s.transcript.pop_back();
        s.transcript += " " + hex(p, static_cast<size_t>(n)) + "\n";
        return;
    }
    s.transcript += std::string(dir == 't' ? "to-card " : "from-card ") + prefix +
                    hex(p, static_cast<size_t>(n)) + "\n";
    s.last_dir = dir;
}

// The script is loaded before the slot is touched, so a bad one returns false and leaves the
// present card in place.
bool Reader::insert(int index, const std::string &script, const std::string &name, std::string *err) {
    auto card = std::make_unique<Card>();
    if (!card->load(script, err)) return false;
    pid_t owner;
    int sig;
    {
        std::lock_guard<std::mutex> lk(mu_);
        Slot &s = slots_[index];
        s.card = std::move(card);
        log(s, "insert " + name);
        owner = s.owner;
        sig = s.owner_sig;
        if (owner && index == 0) log(s, "notice signal " + std::to_string(sig));
    }
    // Owner and signal were copied under the lock and are used after it, so the callback may call
    // the reader again without deadlocking on the mutex. Only slot 0 sends card notices.
    if (owner && index == 0) signal_(owner, sig);
    return true;
}

// Unlike insert, this writes no transcript line and signals no owner.
bool Reader::insert_fuzz(int index, const uint8_t *data, size_t size) {
    std::lock_guard<std::mutex> lk(mu_);
    slots_[index].card = std::make_unique<Card>();
    slots_[index].card->load_fuzz(data, size);
    return true;
}

void Reader::remove(int index) {
    pid_t owner;
    int sig;
    {
        std::lock_guard<std::mutex> lk(mu_);
        Slot &s = slots_[index];
        s.card.reset();
        // Removal resets the stored card state itself; insertion leaves it as it is.
        s.params.card_state = 0;
        log(s, "remove");
        owner = s.owner;
        sig = s.owner_sig;
        if (owner && index == 0) log(s, "notice signal " + std::to_string(sig));
    }
    if (owner && index == 0) signal_(owner, sig);
}

std::string Reader::transcript(int index, bool clear) {
    std::lock_guard<std::mutex> lk(mu_);
    std::string t = slots_[index].transcript;
    if (clear) {
        slots_[index].transcript.clear();
        slots_[index].last_dir = 0;
    }
    return t;
}

IccParams Reader::params(int index) {
    std::lock_guard<std::mutex> lk(mu_);
    return slots_[index].params;
}

int Reader::violations() {
    std::lock_guard<std::mutex> lk(mu_);
    return violations_;
}

// Slot 0 is not on the shared channel and passes. For a SAM slot, a breach is counted and logged,
// but the callers ignore the result and carry on with the operation. Must be called with the mutex
// held.
bool Reader::channel_ok(int index, int conn, const char *what) {
    if (index == 0 || channel_owner_ == conn) return true;
    ++violations_;
    log(slots_[index], std::string("VIOLATION ") + what + " without the SAM channel");
    return false;
}

int Reader::ioctl(int index, int conn, uint32_t req, void *arg) {
    std::unique_lock<std::mutex> lk(mu_);
    Slot &s = slots_[index];
    switch (req) {
        case ICC_REQ_COLD_RESET:
        case ICC_REQ_WARM_RESET: {
            bool warm = req == ICC_REQ_WARM_RESET;
            channel_ok(index, conn, warm ? "warm reset" : "cold reset");
            log(s, warm ? "warm-reset" : "cold-reset");
            // An empty user slot reports the missing card at once. An empty SAM slot resets
            // without error, and the absence shows at the next read, which times out.
            if (!s.card) return index == 0 ? ICC_ERR_NO_CARD : 0;
            s.card->reset(warm);
            s.after_write = false;
            return 0;
        }
        case ICC_REQ_DEACTIVATE:
            log(s, "deactivate");
            if (s.card) s.card->deactivate();
            return 0;
        case ICC_REQ_GET_PARAMS:
            // -14 is EFAULT.
            if (!arg) return -14;
            memcpy(arg, &s.params, sizeof s.params);
            return 0;
        case ICC_REQ_SET_PARAMS: {
            if (!arg) return -14;
            IccParams np;
            memcpy(&np, arg, sizeof np);
            std::string diff;
            // Only fields that differ are logged, with their new values; setting identical
            // parameters leaves no line.
            for (auto &f : kFields) {
                uint32_t a = field(s.params, f), b = field(np, f);
                if (a != b) diff += std::string(" ") + f.name + "=" + show(f, b);
            }
            if (!diff.empty()) log(s, "params" + diff);
            s.params = np;
            return 0;
        }
        case ICC_REQ_PRESENCE:
            if (!arg) return -14;
            *static_cast<int *>(arg) = s.card ? 1 : 0;
            return 0;
        case ICC_REQ_SAM_TAKE:
            if (index == 0) return 0;
            // Waiting releases the mutex, so other connections can still use the reader and the
            // holder can release. A holder that takes again passes at once, but takes are not
            // counted: a single release frees the channel.
            cv_.wait(lk, [&] { return channel_owner_ < 0 || channel_owner_ == conn; });
            channel_owner_ = conn;
            log(s, "channel take");
            return 0;
        case ICC_REQ_SAM_RELEASE:
            if (index == 0) return 0;
            // A release from a connection that does not hold the channel is logged but frees
            // nothing.
            if (channel_owner_ == conn) {
                channel_owner_ = -1;
                cv_.notify_all();
            }
            log(s, "channel release");
            return 0;
        default:
            return -25;  // ENOTTY
    }
}

int Reader::read(int index, int conn, uint8_t *buf, int n) {
    int64_t wait_ns = 0;
    int got = 0;
    {
        std::lock_guard<std::mutex> lk(mu_);
        Slot &s = slots_[index];
        channel_ok(index, conn, "read");
        const IccParams &p = s.params;
        std::string limit;
        uint32_t etu;
        // Chooses the waiting time that applies to the first byte. In protocol 1 it depends on
        // whether the terminal has just written: the block time covers the card's answer, the
        // character time the bytes that follow.
        if (p.card_state == 1 || p.card_state == 2) {
            limit = "ATR";
            etu = p.wwt;
        } else if (p.protocol == 1) {
            limit = s.after_write ? "BWT" : "CWT";
            etu = s.after_write ? p.bwt : p.cwt;
        } else {
            limit = "WWT";
            etu = p.wwt;
        }
        while (got < n && s.card && s.card->pop(&buf[got])) ++got;
        log_bytes(s, 'f', buf, got, "[" + limit + " " + std::to_string(etu) + "] ");
        if (got) s.after_write = false;
        if (got < n) {
            // Some bytes came and then the card fell silent, so in protocol 1 the limit that ran
            // out is the one between characters, not the block time.
            if (got && p.protocol == 1 && p.card_state == 3) {
                limit = "CWT";
                etu = p.cwt;
            }
            uint32_t d = p.D ? p.D : 1;
            // A card's parameters may be anything: the wait saturates rather than wrapping.
            const uint64_t cycles = static_cast<uint64_t>(etu) * p.F;
            const uint64_t per_clock = 1000000000ULL / kCardClockHz;
            const uint64_t cap = static_cast<uint64_t>(INT64_MAX);
            // The bound is tested by division because the product itself could overflow. With a 4
            // MHz clock a cycle lasts 250 ns: 9600 etu at F=372 and D=1 are 3571200 cycles, or
            // 892800000 ns. Dividing by D last keeps the rounding loss small.
            wait_ns = cycles > cap / per_clock ? INT64_MAX
                                               : static_cast<int64_t>(cycles * per_clock / d);
            log(s, "timeout " + limit + " " + std::to_string(etu) + " etu");
            s.after_write = false;
        }
    }
    // A short read returns the timeout code instead of the count, and bytes already popped do not
    // go back to the card. The clock function runs outside the lock since it may take long.
    if (got < n) {
        if (clock_) clock_(wait_ns);
        return ICC_ERR_TIMEOUT;
    }
    return got;
}

int Reader::write(int index, int conn, const uint8_t *buf, int n) {
    std::lock_guard<std::mutex> lk(mu_);
    Slot &s = slots_[index];
    channel_ok(index, conn, "write");
    log_bytes(s, 't', buf, n, "");
    // Makes the next read in protocol 1 wait by the block time. The flag is set, and n returned,
    // even when the slot is empty.
    s.after_write = true;
    if (s.card) s.card->receive(buf, static_cast<size_t>(n));
    return n;
}

int Reader::notify(int index, int conn, pid_t pid, int sig) {
    std::lock_guard<std::mutex> lk(mu_);
    Slot &s = slots_[index];
    if (pid == 0) {
        // Only the connection that set up the notices can end them, while a new registration from
        // any connection replaces the old one.
        if (s.owner_conn != conn) return 0;
        s.owner = 0;
        s.owner_conn = 0;
        log(s, "notices off");
        return 0;
    }
    s.owner = pid;
    s.owner_sig = sig;
    s.owner_conn = conn;
    log(s, std::string("notices to the owner, signal ") + std::to_string(sig));
    return 0;
}

void Reader::disconnect(int conn) {
    std::lock_guard<std::mutex> lk(mu_);
    // Without this, connections waiting for the channel would hang once its holder had gone.
    if (channel_owner_ == conn) {
        channel_owner_ = -1;
        cv_.notify_all();
    }
    // Notices end with the connection that asked for them, as a driver's end with the file:
    // the owner's process may be gone and its number given to another.
    for (Slot &s : slots_)
        if (s.owner_conn == conn) {
            s.owner = 0;
            s.owner_conn = 0;
            log(s, "notices off");
        }
}

}  // namespace simicc
