// An in-memory line for the transport: what the tool sends waits as a list of arrivals (an empty
// arrival is a silence that outlasts the receive's time-out), what the service sends is recorded
// and shown to an optional tool callback, which may queue its answer.
#pragma once

#include <stdint.h>
#include <string.h>

#include <deque>
#include <functional>
#include <vector>

#include "keyinj/ki_comm.h"

namespace kimem {

using Bytes = std::vector<uint8_t>;

struct Line {
    std::deque<Bytes> arrivals;  // tool -> service
    Bytes sent;                  // service -> tool, all of it
    std::vector<Bytes> sends;    // each send
    std::function<void(Line &, const Bytes &)> tool;
    int flushes = 0;
    uint8_t buf[KI_RECV_BUF] = {};
    int pos = 0, count = 0;

    void arrive(const Bytes &b) { arrivals.push_back(b); }
    void silence() { arrivals.push_back({}); }
};

inline int fill(void *chan, uint8_t *dst, int room, int) {
    Line *l = static_cast<Line *>(chan);
    if (l->arrivals.empty()) return 0;
    Bytes &a = l->arrivals.front();
    if (a.empty()) {
        l->arrivals.pop_front();
        return 0;
    }
    const int n = static_cast<int>(a.size()) < room ? static_cast<int>(a.size()) : room;
    memcpy(dst, a.data(), static_cast<size_t>(n));
    a.erase(a.begin(), a.begin() + n);
    if (a.empty()) l->arrivals.pop_front();
    return n;
}

inline int recv(void *chan, uint8_t *dst, int cap, int want, int ms) {
    Line *l = static_cast<Line *>(chan);
    return ki_buffered_recv(chan, l->buf, &l->pos, &l->count, fill, dst, cap, want, ms);
}

inline int send(void *chan, const uint8_t *src, int n) {
    Line *l = static_cast<Line *>(chan);
    if (!src || n < 0) return -1;
    Bytes b(src, src + n);
    l->sent.insert(l->sent.end(), b.begin(), b.end());
    l->sends.push_back(b);
    if (l->tool) l->tool(*l, b);
    return n;
}

// Flushing drops what was buffered and what already arrived, as a serial line's flush does with
// bytes received after the frame; silences stay queued.
inline int flush(void *chan) {
    Line *l = static_cast<Line *>(chan);
    ++l->flushes;
    l->pos = l->count = 0;
    return 0;
}

// Attaches line as the current transport (it must outlive the attachment): a serial line unless
// type says otherwise (over TCP, key writes wait for the tool's token).
inline void attach(Line *line, int32_t type = KI_COMM_RS232) {
    static const ki_comm_ops ops = {flush, recv, send, nullptr};
    ki_comm_attach(type, line, &ops);
}

// A classic frame as the tool builds it.
inline Bytes frame(uint8_t start, const Bytes &payload, uint8_t end) {
    Bytes f{start};
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(end);
    f.push_back(ki_calc_lrc(f.data() + 1, static_cast<int>(f.size()) - 1));
    return f;
}

inline Bytes text(const char *s) { return Bytes(s, s + strlen(s)); }

}  // namespace kimem
