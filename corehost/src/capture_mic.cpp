// The simulated microphone behind the capture interface.
#include <errno.h>
#include <string.h>

#include "capture.h"
#include "platform_os/os_mic.h"
#include "syscore/plat.h"

namespace corehost {
namespace {

// Adapts the OsMic calls to the Capture interface, one microphone handle per object. open must
// succeed before configure, which works out the buffer sizes, hands them to the caller and keeps
// the period for wait. read, wait, status and the recovery calls then pass through to that handle.
// Destruction closes it.
class MicCapture : public Capture {
  public:
    ~MicCapture() override { close(); }

    int open(const char *name) override {
        int err = 0;
        mic_ = OsMicOpen(name, &err);
        if (!mic_) {
            // The open reports its error as a negative errno value, so the sign is turned for
            // strerror.
            rec_log(6, "snd_pcm_open error: %s\n", strerror(-err));
            return -1006;
        }
        return 0;
    }

    int configure(SampleFormat fmt, unsigned channels, unsigned rate,
                  CaptureGeometry *geo) override {
        // Every format other than U8 is treated as 16-bit.
        geo->bits_per_sample = fmt == SampleFormat::U8 ? 8 : 16;
        geo->rate = rate;
        // The largest buffer time, 500 ms, and a quarter of it per period.
        geo->buffer_frames = static_cast<unsigned long>(
            static_cast<uint64_t>(rate) * OS_MIC_MAX_BUFFER_US / 1000000);
        // At 16000 Hz the buffer is 8000 frames and the period 2000. The product before the
        // division is 8,000,000,000, which is why it is computed in 64 bits.
        geo->period_frames = geo->buffer_frames / 4;
        period_ = geo->period_frames;
        // Bytes for one sample of every channel: 16-bit stereo gives 2 * 2 = 4.
        unsigned frame_bytes = geo->bits_per_sample / 8 * channels;
        if (OsMicSetup(mic_, frame_bytes, rate, static_cast<unsigned>(geo->buffer_frames)) != 0) {
            rec_log(6, "Unable to install hw params:\n");
            return -1007;
        }
        return 0;
    }

    long read(void *buf, unsigned long frames) override { return OsMicRead(mic_, buf, frames); }
    void wait(int ms) override { OsMicWait(mic_, ms, period_); }

    int status(StreamState *st, double *ms, std::string *dump) override {
        int s = 0;
        int64_t trigger = 0;
        int r = OsMicStatus(mic_, &s, &trigger);
        // On failure the outputs are left untouched.
        if (r != 0) return r;
        switch (s) {
            case OS_MIC_PREPARED: *st = StreamState::Prepared; break;
            case OS_MIC_RUNNING: *st = StreamState::Running; break;
            case OS_MIC_XRUN: *st = StreamState::Xrun; break;
            case OS_MIC_SUSPENDED: *st = StreamState::Suspended; break;
            default: *st = StreamState::Other; break;
        }
        *ms = static_cast<double>(plat_mono_ns() - trigger) / 1e6;
        if (dump) *dump = "state " + std::to_string(s) + "\n";
        return 0;
    }

    int prepare() override { return OsMicPrepare(mic_); }
    int resume() override { return OsMicResume(mic_); }
    void abort() override { OsMicAbort(mic_); }

    void close() override {
        OsMicClose(mic_);
        mic_ = nullptr;
    }

    // Takes error codes of either sign.
    std::string error_text(int err) override { return strerror(err < 0 ? -err : err); }

  private:
    OsMic *mic_ = nullptr;
    unsigned long period_ = 0;
};

}  // namespace

std::unique_ptr<Capture> make_mic_capture() { return std::make_unique<MicCapture>(); }

std::unique_ptr<Capture> make_capture() {
    if (OsMicPresent()) return make_mic_capture();
    return make_alsa_capture();
}

}  // namespace corehost
