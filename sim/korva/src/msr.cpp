// The magnetic-stripe reader: the swipe query reads the hub's shared page; open and read ask the
// hub module "msr".
#include <string.h>

#include <atomic>
#include <sstream>
#include <string>

#include "korva.h"
#include "sim/client.h"
#include "sim/msr.h"

namespace {

// Set by a successful OsMsrOpen and cleared by OsMsrClose; only OsMsrRead checks it, so
// OsMsrSwiped can report a swipe while the reader is closed.
std::atomic<bool> g_open{false};

// The reader's region, looked up once per mapping of the shared page (and per hub: a new hub may
// be mapped at the same address).
const sim::MsrShm *region() {
    static std::atomic<const void *> base{nullptr};
    static std::atomic<int32_t> hub{0};
    static std::atomic<const sim::MsrShm *> cached{nullptr};
    const sim::HubShm *s = sim::shm();
    if (!s) return nullptr;
    int32_t pid = s->hub_pid.load(std::memory_order_relaxed);
    // Both address and hub pid must match; the acquire pairs with the release store of base below,
    // so a thread that first sees base set also sees the pointer and pid stored before it.
    if (base.load(std::memory_order_acquire) == s && hub.load(std::memory_order_relaxed) == pid)
        return cached.load(std::memory_order_relaxed);
    auto *r = static_cast<const sim::MsrShm *>(sim::shm_region(sim::kMsrRegion));
    // A failed lookup is not cached, so the next call tries again.
    if (r) {
        cached.store(r, std::memory_order_relaxed);
        hub.store(pid, std::memory_order_relaxed);
        base.store(s, std::memory_order_release);
    }
    return r;
}

// Parses "STATUS LEN HEX": "0 2 3b31" gives iStatus 0, uiLen 2 and the bytes 0x3b, 0x31. A line
// short of three fields returns false before the memset, leaving the record as it was.
bool fill(ST_MSR_TRACK *t, const std::string &line) {
    std::istringstream in(line);
    long long status = 1, len = 0;
    std::string hex;
    if (!(in >> status >> len >> hex)) return false;
    memset(t, 0, sizeof *t);
    t->iStatus = static_cast<int32_t>(status);
    t->uiLen = static_cast<uint32_t>(len);
    if (hex == "-") return true;
    // uiLen comes from the line, not from the digits decoded here; an odd last digit and bytes
    // beyond aucData are dropped.
    for (size_t i = 0; i + 1 < hex.size() && i / 2 < sizeof t->aucData; i += 2)
        t->aucData[i / 2] = static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return true;
}

}  // namespace

extern "C" int OsMsrOpen(void) {
    std::string body;
    // Stays the result when the hub request fails.
    int r = ERR_OS_BUSY;
    if (sim::hub_request({"msr", "open"}, &body) == 0) r = atoi(body.c_str());
    if (r == 0) g_open = true;
    sim::calllog("OsMsrOpen", r, "%s", "");
    return r;
}

extern "C" int OsMsrClose(void) {
    g_open = false;
    sim::calllog("OsMsrClose", 0, "%s", "");
    return 0;
}

extern "C" int OsPiccResetCarrier(void) {
    sim::calllog("OsPiccResetCarrier", 0, "%s", "");
    return 0;
}

extern "C" int OsMsrReset(void) {
    sim::hub_request({"msr", "reset"});
    sim::calllog("OsMsrReset", 0, "%s", "");
    return 0;
}

extern "C" int OsMsrSwiped(void) {
    const sim::MsrShm *r = region();
    int v = r && r->pending.load(std::memory_order_acquire) ? 1 : 0;
    sim::calllog_hot("OsMsrSwiped", v, "%s", "");
    return v;
}

extern "C" int OsMsrRead(ST_MSR_TRACK *track1, ST_MSR_TRACK *track2, ST_MSR_TRACK *track3) {
    int r;
    std::string body;
    if (!g_open) {
        r = ERR_OS_NOT_OPEN;
    } else if (!track1 || !track2 || !track3) {
        r = ERR_OS_BAD_ARG;
    } else if (sim::hub_request({"msr", "take"}, &body) != 0) {
        r = ERR_MSR_NO_SWIPE;
    } else {
        std::istringstream in(body);
        std::string line;
        ST_MSR_TRACK *t[3] = {track1, track2, track3};
        r = 0;
        // One line per track, in order; a malformed line makes the result ERR_OS_INTERNAL, but
        // later tracks are still filled.
        for (auto *tr : t)
            if (!std::getline(in, line) || !fill(tr, line)) r = ERR_OS_INTERNAL;
    }
    sim::calllog("OsMsrRead", r, "%s", "");
    return r;
}
