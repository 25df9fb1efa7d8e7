// The simulated microphone. Its script comes from the hub once per open ("mic script"):
//   source zeros|count|file PATH
//   eagain N      the first N reads would block
//   short N       the next N reads deliver half of what was asked
//   overrun N     the next N reads find an overrun (status XRUN)
//   suspend N     the next read finds the stream suspended; resume answers EAGAIN N times, then
//                 fails, so the stream is prepared again
//   status        the status read after a fault fails
//   open ERRNO    the open is refused
// Frames become ready as the terminal's monotonic clock advances; the buffer holds at most
// buffer_frames, and a reader that falls behind loses nothing (overruns come only as scripted).
#include "platform_os/os_mic.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>

#include "sim/client.h"
#include "sim/sysclock.h"
#include "syscore/termroot.h"

struct OsMic {
    std::string source = "zeros";
    FILE *file = nullptr;
    int eagain = 0, shorts = 0, overruns = 0, suspends = -1;
    bool status_fails = false;
    unsigned frame_bytes = 1, rate = 8000, buffer_frames = 4000;
    int64_t start_ns = 0;
    uint64_t delivered = 0;  // frames
    uint64_t bytes_out = 0;  // bytes of the source handed out
    int state = OS_MIC_PREPARED;
    std::atomic<bool> aborted{false};
};

namespace {

void fill(OsMic *m, uint8_t *out, size_t n) {
    if (m->source == "count") {
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(m->bytes_out + i);
    } else if (m->file) {
        size_t got = fread(out, 1, n, m->file);
        memset(out + got, 0, n - got);
    } else {
        memset(out, 0, n);
    }
    m->bytes_out += n;
}

uint64_t ready_frames(const OsMic *m) {
    int64_t el = sim::mono_ns() - m->start_ns;
    if (el < 0) el = 0;
    // Microseconds keep the product within 64 bits for years of capture (and on 32-bit ARM).
    uint64_t made = static_cast<uint64_t>(el / 1000) * m->rate / 1000000;
    uint64_t ready = made > m->delivered ? made - m->delivered : 0;
    return std::min<uint64_t>(ready, m->buffer_frames);
}

void start(OsMic *m) {
    m->start_ns = sim::mono_ns();
    m->delivered = 0;
    m->state = OS_MIC_RUNNING;
}

}  // namespace

extern "C" int OsMicPresent(void) {
    std::string body;
    if (sim::hub_request({"mic", "get"}, &body) != 0) return 0;
    return body.rfind("alsa", 0) == 0 ? 0 : 1;
}

extern "C" OsMic *OsMicOpen(const char *name, int *err) {
    std::string body;
    sim::hub_request({"mic", "script"}, &body);
    OsMic *m = new OsMic;
    std::istringstream in(body);
    int refuse = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string key, arg;
        l >> key >> arg;
        int n = atoi(arg.c_str());
        if (key == "source") {
            m->source = arg;
            if (arg == "file") {
                std::string path;
                l >> path;
                m->file = term_fopen(path.c_str(), "rb");
            }
        } else if (key == "eagain") {
            m->eagain = n;
        } else if (key == "short") {
            m->shorts = n;
        } else if (key == "overrun") {
            m->overruns = n;
        } else if (key == "suspend") {
            m->suspends = n;
        } else if (key == "status") {
            m->status_fails = true;
        } else if (key == "open") {
            refuse = n;
        }
    }
    sim::calllog("snd_pcm_open", refuse ? -refuse : 0, "%s,capture", name ? name : "(null)");
    if (refuse) {
        if (m->file) fclose(m->file);
        delete m;
        if (err) *err = -refuse;
        return nullptr;
    }
    return m;
}

extern "C" int OsMicSetup(OsMic *m, unsigned frame_bytes, unsigned rate, unsigned buffer_frames) {
    if (!m || !frame_bytes || !rate || !buffer_frames) return -EINVAL;
    m->frame_bytes = frame_bytes;
    m->rate = rate;
    m->buffer_frames = buffer_frames;
    m->state = OS_MIC_PREPARED;
    return 0;
}

extern "C" long OsMicRead(OsMic *m, void *buf, unsigned long frames) {
    if (m->aborted.load()) return -EBADFD;
    if (m->state == OS_MIC_XRUN) return -EPIPE;
    if (m->state == OS_MIC_SUSPENDED) return -ESTRPIPE;
    if (m->state == OS_MIC_PREPARED) start(m);  // a read starts the stream (start threshold 1)
    if (m->eagain > 0) {
        --m->eagain;
        return -EAGAIN;
    }
    if (m->overruns > 0) {
        --m->overruns;
        m->state = OS_MIC_XRUN;
        return -EPIPE;
    }
    if (m->suspends >= 0) {
        m->state = OS_MIC_SUSPENDED;
        return -ESTRPIPE;
    }
    uint64_t n = std::min<uint64_t>(ready_frames(m), frames);
    if (m->shorts > 0 && n > 1) {
        --m->shorts;
        n /= 2;
    }
    if (n == 0) return -EAGAIN;
    fill(m, static_cast<uint8_t *>(buf), static_cast<size_t>(n) * m->frame_bytes);
    m->delivered += n;
    return static_cast<long>(n);
}

extern "C" int OsMicWait(OsMic *m, int ms, unsigned long period_frames) {
    if (m->state != OS_MIC_RUNNING) return 1;
    int64_t deadline = sim::mono_ns() + static_cast<int64_t>(ms) * 1000000;
    unsigned long want = std::min<unsigned long>(period_frames ? period_frames : 1, m->buffer_frames);
    // Short real naps, so that an abort or a frozen clock never holds the caller for long.
    while (!m->aborted.load()) {
        if (ready_frames(m) >= want) return 1;
        if (sim::mono_ns() >= deadline) return 0;
        struct timespec nap = {0, 500000};
        nanosleep(&nap, nullptr);
    }
    return 1;
}

extern "C" int OsMicStatus(OsMic *m, int *state, int64_t *trigger_ns) {
    if (m->status_fails) {
        sim::calllog("snd_pcm_status", -EIO, "%s", "");
        return -EIO;
    }
    if (state) *state = m->state;
    if (trigger_ns) *trigger_ns = m->start_ns;
    return 0;
}

extern "C" int OsMicPrepare(OsMic *m) {
    m->state = OS_MIC_PREPARED;
    sim::calllog("snd_pcm_prepare", 0, "%s", "");
    return 0;
}

extern "C" int OsMicResume(OsMic *m) {
    if (m->state != OS_MIC_SUSPENDED) return 0;
    if (m->suspends > 0) {
        --m->suspends;
        return -EAGAIN;
    }
    m->suspends = -1;  // resuming fails: the caller prepares the stream again
    return -ENOSYS;
}

extern "C" void OsMicAbort(OsMic *m) {
    if (m) m->aborted.store(true);
}

extern "C" void OsMicClose(OsMic *m) {
    if (!m) return;
    if (m->file) fclose(m->file);
    delete m;
}
