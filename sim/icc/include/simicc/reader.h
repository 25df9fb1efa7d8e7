// The simulated smart-card reader driver: the user-card slot and four SAM slots, each with its
// IccParams record, a scripted card, and a hex transcript of everything that happens on it.
// The reader process serves it on sockets; tests can also drive it in-process.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "os/icc.h"
#include "simicc/card.h"

namespace simicc {

// The card clock the simulator fixes: one etu lasts F / D cycles of it.
constexpr int64_t kCardClockHz = 4000000;

class Reader {
public:
    using ClockFn = std::function<void(int64_t ns)>;          // advance the simulated clock
    using SignalFn = std::function<void(pid_t pid, int sig)>;  // card notice to an owner

    Reader(ClockFn clock, SignalFn signal);

    // Control (index 0 user card, 1..4 SAM 1..4).
    bool insert(int index, const std::string &script, const std::string &name, std::string *err);
    bool insert_fuzz(int index, const uint8_t *data, size_t size);
    void remove(int index);
    std::string transcript(int index, bool clear = false);
    IccParams params(int index);
    int violations();

    // Driver requests of connection conn; results as the driver gives them (>= 0, or -code).
    int ioctl(int index, int conn, uint32_t req, void *arg);
    int read(int index, int conn, uint8_t *buf, int n);
    int write(int index, int conn, const uint8_t *buf, int n);
    int notify(int index, int conn, pid_t pid, int sig);
    // A connection went away: its SAM channel is freed.
    void disconnect(int conn);

private:
    struct Slot {
        IccParams params{};
        std::unique_ptr<Card> card;
        std::string transcript;
        char last_dir = 0;  // 't' to card, 'f' from card, 0 other line
        bool after_write = false;
        pid_t owner = 0;
        int owner_sig = 0;
    };
    void log(Slot &s, const std::string &line);
    void log_bytes(Slot &s, char dir, const uint8_t *p, int n, const std::string &prefix);
    bool channel_ok(int index, int conn, const char *what);

    std::mutex mu_;
    std::condition_variable cv_;
    Slot slots_[ICC_SLOTS];
    int channel_owner_ = -1;
    int violations_ = 0;
    int64_t carry_ns_ = 0;
    ClockFn clock_;
    SignalFn signal_;
};

// Field-by-field text of an IccParams ("voltage=5000 F=372 ...").
std::string params_text(const IccParams &p);

}  // namespace simicc
