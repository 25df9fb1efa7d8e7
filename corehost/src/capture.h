// The capture calls of the recorder behind one interface: the sound library on the terminal,
// the simulated microphone on the simulated terminal (platform_os/os_mic.h).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

namespace corehost {

enum class SampleFormat { U8, S16_LE };

enum class StreamState { Prepared, Running, Xrun, Draining, Suspended, Other };

// What the stream was set up with.
struct CaptureGeometry {
    unsigned long period_frames = 0;
    unsigned long buffer_frames = 0;
    unsigned bits_per_sample = 0;  // physical width
    unsigned rate = 0;
};

class Capture {
  public:
    virtual ~Capture() = default;
    // Opens the device for capture, non-blocking, and reads its information: 0, or the
    // recorder's code (-1006 open, -1007 information or mode) after logging the failure.
    virtual int open(const char *name) = 0;
    // Hardware and software parameters: interleaved access, the format, the channels, the rate
    // nearest to the request, the largest buffer time up to 500 ms, a quarter of it per period,
    // start threshold one frame, stop threshold the buffer. 0, -1003 or -1007 (logged).
    virtual int configure(SampleFormat fmt, unsigned channels, unsigned rate,
                          CaptureGeometry *geo) = 0;
    // Frames read, or a negative errno.
    virtual long read(void *buf, unsigned long frames) = 0;
    // Waits up to ms for the device.
    virtual void wait(int ms) = 0;
    // 0, or a negative errno; ms_since_trigger the time since the stream started.
    virtual int status(StreamState *st, double *ms_since_trigger, std::string *dump) = 0;
    virtual int prepare() = 0;
    virtual int resume() = 0;
    // Stops the stream at once; callable from any thread and from a signal handler.
    virtual void abort() = 0;
    virtual void close() = 0;
    virtual std::string error_text(int err) = 0;
};

std::unique_ptr<Capture> make_alsa_capture();
std::unique_ptr<Capture> make_mic_capture();
// The capture of this terminal: the simulated microphone when one is offered, else ALSA.
std::unique_ptr<Capture> make_capture();

// The recorder's log (tag "record").
void rec_log(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace corehost
