// The sound library behind the capture interface.
#include <alsa/asoundlib.h>
#include <errno.h>
#include <stdlib.h>

#include <atomic>

#include "capture.h"

namespace corehost {
namespace {

// Records sound through an ALSA PCM stream for the capture interface. The order is open,
// configure, then read with wait and status around it, and prepare or resume to recover; failures
// of the first two are logged and turned into the recorder's codes. The handle is an atomic
// because abort may come from another thread or a signal handler while a read is running. Except
// for abort and close, the methods pass the handle on unchecked and so need a successful open
// before them.
class AlsaCapture : public Capture {
  public:
    ~AlsaCapture() override { close(); }

    // On failure, whatever was already obtained stays in the members, and close or the destructor
    // releases it.
    int open(const char *name) override {
        // The library's own messages go to standard error.
        if (snd_output_stdio_attach(&out_, stderr, 0) < 0) return -1007;
        snd_pcm_t *h = nullptr;
        int err = snd_pcm_open(&h, name, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        if (err < 0) {
            rec_log(6, "snd_pcm_open error: %s\n", snd_strerror(err));
            return -1006;
        }
        // Stored before the remaining checks, so that close finds the handle even when one of them
        // fails.
        pcm_.store(h);
        snd_pcm_info_t *info;
        snd_pcm_info_alloca(&info);
        if ((err = snd_pcm_info(h, info)) < 0) {
            rec_log(6, "snd_pcm_info error: %s\n", snd_strerror(err));
            return -1007;
        }
        // In this mode a read with no data returns -EAGAIN instead of blocking, which is why the
        // interface has wait.
        if ((err = snd_pcm_nonblock(h, 1)) < 0) {
            rec_log(6, "nonblock setting error: %s\n", snd_strerror(err));
            return -1007;
        }
        return 0;
    }

    // Each setter narrows the set of configurations in params, so a later one must fit what the
    // earlier ones left. The hardware is touched only when the finished set is installed; a return
    // before that leaves the device's setup as it was.
    int configure(SampleFormat fmt, unsigned channels, unsigned rate,
                  CaptureGeometry *geo) override {
        snd_pcm_t *h = pcm_.load();
        snd_pcm_hw_params_t *params;
        snd_pcm_sw_params_t *swparams;
        snd_pcm_hw_params_alloca(&params);
        snd_pcm_sw_params_alloca(&swparams);
        const snd_pcm_format_t format =
            fmt == SampleFormat::U8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
        if (snd_pcm_hw_params_any(h, params) < 0) {
            rec_log(6, "Broken configuration for this PCM: no configurations available\n");
            return -1007;
        }
        if (snd_pcm_hw_params_set_access(h, params, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) {
            rec_log(6, "Access type not available\n");
            return -1007;
        }
        if (snd_pcm_hw_params_set_format(h, params, format) < 0) {
            rec_log(6, "Sample format non available\n");
            rec_log(6, "Available formats:\n");
            // Lists up to 50 formats the device would take, to help whoever reads the log choose
            // another.
            for (int f = 0, shown = 0; f <= SND_PCM_FORMAT_LAST && shown < 50; ++f) {
                if (snd_pcm_hw_params_test_format(h, params, static_cast<snd_pcm_format_t>(f)) == 0) {
                    rec_log(6, "- %s\n", snd_pcm_format_name(static_cast<snd_pcm_format_t>(f)));
                    ++shown;
                }
            }
            return -1003;
        }
        if (snd_pcm_hw_params_set_channels(h, params, channels) < 0) {
            rec_log(6, "Channels count non available\n");
            return -1003;
        }
        unsigned got = rate;
        if (snd_pcm_hw_params_set_rate_near(h, params, &got, nullptr) < 0) {
            rec_log(6, "Set near rate failed\n");
            return -1003;
        }
        // A deviation above 5 percent is logged but accepted: for 8000 Hz, 8100 passes silently
        // and 8500 warns. The caller must work with geo->rate, not with its request.
        if (static_cast<double>(rate) * 1.05 < got || static_cast<double>(rate) * 0.95 > got) {
            rec_log(6, "Warning: rate is not accurate (requested = %iHz, got = %iHz)\n",
                    static_cast<int>(rate), static_cast<int>(got));
            rec_log(6, "    please, try the plug plugin %s\n", "plughw:0,0");
        }
        unsigned buffer_time = 0;
        if (snd_pcm_hw_params_get_buffer_time_max(params, &buffer_time, nullptr) < 0) {
            rec_log(6, "pcm get buffer max time failed\n");
            return -1007;
        }
        // Times are in microseconds. A limit of 500000 gives periods of 125000, which at 8000 Hz
        // is a buffer of 4000 frames in periods of 1000.
        if (buffer_time > 500000) buffer_time = 500000;
        unsigned period_time = buffer_time / 4;
        if (snd_pcm_hw_params_set_period_time_near(h, params, &period_time, nullptr) < 0) {
            rec_log(6, "pcm set period size near failed\n");
            return -1007;
        }
        if (snd_pcm_hw_params_set_buffer_time_near(h, params, &buffer_time, nullptr) < 0) {
            rec_log(6, "pcm set buffer size near failed\n");
            return -1007;
        }
        if (snd_pcm_hw_params(h, params) < 0) {
            rec_log(6, "Unable to install hw params:\n");
            return -1007;
        }
        // Read back after installing, since the "near" setters may have settled on other sizes
        // than asked for.
        snd_pcm_uframes_t period = 0, buffer = 0;
        snd_pcm_hw_params_get_period_size(params, &period, nullptr);
        snd_pcm_hw_params_get_buffer_size(params, &buffer);
        // With a single period the buffer would be full by the time the reader is first woken,
        // leaving no room to avoid an overrun.
        if (period == buffer) {
            rec_log(6, "Can't use period equal to buffer size (%lu == %lu)\n",
                    static_cast<unsigned long>(period), static_cast<unsigned long>(buffer));
            return -1007;
        }
        snd_pcm_sw_params_current(h, swparams);
        // Wakes a waiting reader only once a full period is there.
        snd_pcm_sw_params_set_avail_min(h, swparams, period);
        // One frame, so the first read starts the stream; the other branch applies only to a
        // buffer of 0.
        snd_pcm_sw_params_set_start_threshold(h, swparams, 1 > buffer ? buffer : 1);
        // Unread data filling the whole buffer stops the stream in the overrun state.
        snd_pcm_sw_params_set_stop_threshold(h, swparams, buffer);
        if (snd_pcm_sw_params(h, swparams) < 0) {
            rec_log(6, "unable to install sw params:\n");
            return -1007;
        }
        geo->period_frames = period;
        geo->buffer_frames = buffer;
        geo->bits_per_sample = static_cast<unsigned>(snd_pcm_format_physical_width(format));
        geo->rate = got;
        return 0;
    }

    // Counts are in frames, so buf must hold frames times channels times sample size. Negative
    // results are ALSA errors such as -EPIPE for an overrun.
    long read(void *buf, unsigned long frames) override {
        return static_cast<long>(snd_pcm_readi(pcm_.load(), buf, frames));
    }
    // The result is dropped; a timeout or an error shows in the next read or status.
    void wait(int ms) override { snd_pcm_wait(pcm_.load(), ms); }

    // On an error the outputs are left untouched; dump may be null.
    int status(StreamState *st, double *ms, std::string *dump) override {
        snd_pcm_status_t *status;
        snd_pcm_status_alloca(&status);
        int err = snd_pcm_status(pcm_.load(), status);
        if (err < 0) return err;
        switch (snd_pcm_status_get_state(status)) {
            case SND_PCM_STATE_PREPARED: *st = StreamState::Prepared; break;
            case SND_PCM_STATE_RUNNING: *st = StreamState::Running; break;
            case SND_PCM_STATE_XRUN: *st = StreamState::Xrun; break;
            case SND_PCM_STATE_DRAINING: *st = StreamState::Draining; break;
            case SND_PCM_STATE_SUSPENDED: *st = StreamState::Suspended; break;
            default: *st = StreamState::Other; break;
        }
        // The microsecond part may be negative and corrects the seconds: from 9.9 s to 10.2 s is
        // 1000 - 700 = 300 ms.
        snd_timestamp_t now, trigger;
        snd_pcm_status_get_tstamp(status, &now);
        snd_pcm_status_get_trigger_tstamp(status, &trigger);
        *ms = static_cast<double>(now.tv_sec - trigger.tv_sec) * 1000.0 +
              static_cast<double>(now.tv_usec - trigger.tv_usec) / 1000.0;
        if (dump) *dump = snd_pcm_state_name(snd_pcm_status_get_state(status));
        return 0;
    }

    int prepare() override { return snd_pcm_prepare(pcm_.load()); }
    int resume() override { return snd_pcm_resume(pcm_.load()); }
    // Does nothing before open or after close. It takes no lock and logs nothing, as it may run
    // inside a signal handler.
    void abort() override {
        snd_pcm_t *h = pcm_.load();
        if (h) snd_pcm_abort(h);
    }

    void close() override {
        // The exchange hands the handle to one caller only, so repeated calls, the destructor's
        // included, close it once.
        snd_pcm_t *h = pcm_.exchange(nullptr);
        if (h) snd_pcm_close(h);
        if (out_) {
            snd_output_close(out_);
            out_ = nullptr;
            // Frees ALSA's configuration cache, which is shared by the whole process.
            snd_config_update_free_global();
        }
    }

    std::string error_text(int err) override { return snd_strerror(err); }

  private:
    std::atomic<snd_pcm_t *> pcm_{nullptr};
    snd_output_t *out_ = nullptr;
};

}  // namespace

std::unique_ptr<Capture> make_alsa_capture() { return std::make_unique<AlsaCapture>(); }

}  // namespace corehost
