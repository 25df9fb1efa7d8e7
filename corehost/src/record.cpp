// The record service: client list, recording object, capture thread and WAV writer.
#include "corehost/record.h"
#include "corehost/access.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "capture.h"
#include "corehost/services.h"
#include "platform_os/os_fs.h"
#include "syscore/plat.h"
#include "syscore/logger.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

namespace corehost {

// Records audio from a capture device into a WAV file for one connected binder client. A connect
// to the named service returns a second binder object, which takes the start, stop and state
// requests. A start checks the request, spawns a capture thread and blocks on a System V message
// queue until the thread reports that the header is written or that set-up failed. From then on
// the threads communicate through atomics and mutex-guarded globals: g_state tells the outcome,
// g_stop asks the loop to end, and the byte counters give the recorded length. The previous
// capture thread is joined before another starts.
void rec_log(int prio, const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    __android_log_print(prio, "record", "%s", buf);
}

namespace {

// These limits apply to the raw buffer length, so a terminator that is sent counts too: "S16_LE"
// with its NUL is 7 bytes and just fits kFormatMax.
constexpr size_t kFileMax = 4095, kFormatMax = 7;
constexpr int64_t kReserve = 10485760;  // 10 MiB kept free on /data
// Upper bound for the planned bytes. The longest request that record_validate admits, 600 s of
// 16-bit stereo at 48000 Hz, needs 115200000 bytes and stays well below it.
constexpr int64_t kCaptureMax = 0x80000000LL;
// Longer lengths are clipped to this by wav_len, so a size field also fits a signed 32-bit
// integer.
constexpr uint32_t kWavFieldMax = 0x7FFFFFFFu;

// A System V message must begin with a positive long type. The size given to msgsnd and msgrcv
// covers only what follows it, here the 4 bytes of error_code.
struct QueueMsg {
    long mtype;
    int32_t error_code;
};

// ---- shared recorder state -------------------------------------------------------------------

std::atomic<int> g_state{kRecIdle};
// Raised by a stop request, a client's death or a signal, and cleared in start_recording. The
// capture loop and the retry in suspend poll it.
std::atomic<bool> g_stop{false};
// During a capture the planned value stays fixed while the left value shrinks after each
// successful write, so their difference is the number of audio bytes stored. The stop request
// computes the recorded seconds from it.
std::atomic<int64_t> g_bytes_planned{0}, g_bytes_left{0}, g_bytes_per_sec{0};

// The capture device of the running recording: opened, aborted and closed under g_pcm_mu; the
// signal handlers read the atomic pointer.
std::mutex g_pcm_mu;
// Owns the device. g_pcm_raw mirrors it without ownership, because a signal handler cannot take
// g_pcm_mu.
std::unique_ptr<Capture> g_pcm;
std::atomic<Capture *> g_pcm_raw{nullptr};

// The capture thread (joined before the next one starts, or when the client dies).
std::mutex g_thread_mu;
pthread_t g_thread;
// True while g_thread names a thread that has not been joined; a pthread_t has no portable empty
// value to test instead.
bool g_thread_live = false;

// The file being recorded and its owner.
std::mutex g_file_mu;
std::string g_file_path;  // platform path, empty when none
uid_t g_file_uid = 0;

// ---- clients ---------------------------------------------------------------------------------

struct RecordClient {
    uint32_t handle;
    pid_t pid;
    uid_t euid;
    // Its ptr leads back to this record, so the record has to stay allocated for as long as the
    // death notice can still arrive.
    BinderDeath death;
};
pthread_mutex_t record_clients_lock = PTHREAD_MUTEX_INITIALIZER;
std::vector<RecordClient *> g_clients;  // at most one
constexpr size_t kMaxClients = 1;

// Their addresses serve as binder targets: the first is registered under the service name, the
// second is handed out in the reply to an accepted connect.
char g_service_token, g_object_token;
BinderState *g_bs = nullptr;

// The lock keeps close_pcm from destroying the device during the call. The capture thread does not
// hold it while reading, so an abort can reach a read in progress.
void abort_pcm() {
    std::lock_guard<std::mutex> g(g_pcm_mu);
    if (g_pcm) g_pcm->abort();
}

// Unlinks with the uid and gid of the requester. Clearing the path turns a repeated call into a
// no-op, so the capture thread's clean-up and client_died may both come here.
void remove_recorded_file() {
    std::lock_guard<std::mutex> g(g_file_mu);
    if (g_file_path.empty()) return;
    OsUnlinkAs(g_file_path.c_str(), g_file_uid, static_cast<gid_t>(g_file_uid));
    g_file_path.clear();
}

// The flag makes this a no-op when there is no thread to join, since joining the same pthread
// twice is undefined. The call blocks until the thread returns, so a running capture has to be
// told to stop first.
void join_capture_thread() {
    std::lock_guard<std::mutex> g(g_thread_mu);
    if (g_thread_live) {
        pthread_join(g_thread, nullptr);
        g_thread_live = false;
    }
}

// ---- signals -----------------------------------------------------------------------------------

void on_signal(int sig) {
    if (g_stop.load()) return;
    g_stop.store(true);
    // Goes through the atomic pointer, since locking a mutex in a signal handler could deadlock
    // with the thread it interrupted.
    Capture *c = g_pcm_raw.load();
    if (c) c->abort();
    if (sig == SIGABRT) _exit(1);
}

// Signal handlers belong to the whole process, so they are installed once, at the first recording
// whose device opens, and later recordings leave them alone.
void install_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGABRT, &sa, nullptr);
    });
}

// ---- WAV file ----------------------------------------------------------------------------------

void put16(uint8_t *p, uint16_t v) {
    // WAV fields are little-endian, and storing byte by byte gives that order whatever the host
    // uses: 0x1234 becomes 34 12.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Compares in 64 bits before narrowing: 0x100000000 gives 0x7FFFFFFF, where a bare cast would give
// 0.
uint32_t wav_len(int64_t n) { return n > kWavFieldMax ? kWavFieldMax : static_cast<uint32_t>(n); }

// Patches the lengths with the bytes written.
void end_wave(int fd, int64_t written) {
    // The header was written with the planned length, but a recording may end early. After 1000
    // bytes, offset 4 gets 1036 (the data plus the 36 header bytes counted with it) and offset 40
    // gets 1000. pwrite uses fixed offsets, so the file position does not matter.
    uint8_t b[4];
    uint32_t data = wav_len(written);
    put32(b, wav_len(static_cast<int64_t>(data) + 36));
    bool ok = pwrite(fd, b, 4, 4) == 4;
    put32(b, data);
    // The call stands before "&& ok" so that an earlier failure does not skip this write.
    ok = pwrite(fd, "data", 4, 36) == 4 && ok;
    ok = pwrite(fd, b, 4, 40) == 4 && ok;
    if (!ok) rec_log(6, "write record file error\n");
}

// ---- capture thread ----------------------------------------------------------------------------

struct ThreadArgs {
    RecordRequest req;
    int qid;
};

void mkdir_failed(const char *dir) { rec_log(6, "Problem creating directory %s\n", dir); }

// Creates the file under the requester's file-system identity, so that the kernel applies the
// client's own rights to the removal, the folders and the file: the descriptor or -1.
int create_record_file(const std::string &path, uid_t uid) {
    int fd = OsCreateFileAs(path.c_str(), uid, static_cast<gid_t>(uid), 0644, 0755, mkdir_failed);
    // The file is the requester's already; the owner is set as on every recording.
    if (fd >= 0) (void)!fchown(fd, uid, uid);
    return fd;
}

// Recovers from an overrun or a format change: 0 to go on, -1 when the recording must end.
int xrun(Capture *pcm) {
    StreamState st;
    double ms = 0;
    std::string dump;
    // The failed read reported only -EPIPE; the stream state decides what follows. Xrun and
    // Draining are retried through prepare, and another state ends the recording.
    int err = pcm->status(&st, &ms, &dump);
    if (err < 0) {
        rec_log(6, "status error: %s\n", pcm->error_text(err).c_str());
        return -1;
    }
    if (st == StreamState::Xrun) {
        rec_log(6, "overrun!!! (at least %.3f ms long)\n", ms);
        if ((err = pcm->prepare()) < 0) {
            rec_log(6, "xrun: prepare error: %s", pcm->error_text(err).c_str());
            return -1;
        }
        return 0;
    }
    if (st == StreamState::Draining) {
        rec_log(6, "Status(DRAINING):\n");
        rec_log(6, "%s\n", dump.c_str());
        rec_log(6, "capture stream format change? attempting recover...\n");
        if ((err = pcm->prepare()) < 0) {
            rec_log(6, "xrun(DRAINING): prepare error: %s", pcm->error_text(err).c_str());
            return -1;
        }
        return 0;
    }
    rec_log(6, "read error, state = %s", dump.c_str());
    return -1;
}

// 0 to go on, -1 when the recording must end.
int suspend(Capture *pcm) {
    rec_log(6, "Suspended. Trying resume.\n");
    int res;
    while ((res = pcm->resume()) == -EAGAIN && !g_stop.load()) plat_sleep_ns(1000000000LL);
    // -EAGAIN is left over here only when g_stop broke the retry loop. The function then returns 0
    // and the capture loop sees the flag itself. Another error means that resume did not work, so
    // the stream is prepared afresh.
    if (res < 0 && res != -EAGAIN) {
        rec_log(6, "Failed. Restarting stream.\n");
        if ((res = pcm->prepare()) < 0) {
            rec_log(6, "suspend: prepare error: %s", pcm->error_text(res).c_str());
            return -1;
        }
    }
    rec_log(6, "Done.\n");
    return 0;
}

// Runs on the capture thread and releases start_recording from its msgrcv. It returns the result
// it sent, so 0 means both that set-up succeeded and that the answer went out; -1014 marks a
// failed send.
int send_result(int qid, int result) {
    rec_log(4, "msg_snd.error_code=%d\n", result);
    QueueMsg m{1, result};
    if (msgsnd(qid, &m, sizeof m.error_code, 0) != 0) {
        rec_log(6, "%s msgrcv failed! errno=%d: %s\n", "record_pthread", errno, strerror(errno));
        return -1014;
    }
    return result;
}

// Withdraws the raw pointer before the device is destroyed, so a signal arriving afterwards finds
// null. Taking g_pcm_mu waits for an abort_pcm in progress.
void close_pcm() {
    g_pcm_raw.store(nullptr);
    std::lock_guard<std::mutex> g(g_pcm_mu);
    g_pcm.reset();
}

// Set-up is a chain in which a step is skipped once result is non-zero. The answer to
// start_recording is sent before the capture loop begins; after that the outcome shows only in
// g_state.
void *record_pthread(void *arg) {
    // Takes ownership of the copy made by start_recording, so it is freed on each return path.
    std::unique_ptr<ThreadArgs> a(static_cast<ThreadArgs *>(arg));
    const RecordRequest &req = a->req;
    rec_log(4, "<func:%s, line:%d> in record pthread\n", "record_pthread", __LINE__);
    // Drops the outcome of the last recording. A set-up that fails for a reason other than space
    // therefore leaves the idle state.
    g_state.store(kRecIdle);
    int result = 0;
    int fd = -1;
    CaptureGeometry geo;
    std::vector<uint8_t> chunk;
    unsigned long bits_per_frame = 0;
    bool limited = false;
    SampleFormat fmt = SampleFormat::U8;

    if (!strcasecmp(req.format.c_str(), "U8")) {
        fmt = SampleFormat::U8;
    } else if (!strcasecmp(req.format.c_str(), "S16_LE")) {
        fmt = SampleFormat::S16_LE;
    } else {
        rec_log(6, "wrong extended format '%s'", req.format.c_str());
        result = kRecBadArg;
    }
    if (result == 0) {
        // Opening happens under the lock, so an abort_pcm from another thread waits until the
        // attempt is over.
        std::lock_guard<std::mutex> g(g_pcm_mu);
        g_pcm = make_capture();
        result = g_pcm->open(kRecDevice);
        g_pcm_raw.store(g_pcm.get());
    }
    Capture *pcm = g_pcm_raw.load();
    if (result == 0) {
        install_signals();
        result = pcm->configure(fmt, req.channels, req.rate, &geo);
    }
    if (result == 0) {
        bits_per_frame = static_cast<unsigned long>(geo.bits_per_sample) * req.channels;
        rec_log(4, "bits_per_frame=%lu\n", bits_per_frame);
        // Holds one period: 1024 frames of 16-bit stereo, for example, take 1024 * 32 / 8 = 4096
        // bytes.
        chunk.resize(geo.period_frames * bits_per_frame / 8);
        const std::string &path = req.file;
        fd = create_record_file(path, req.uid);
        if (fd < 0) {
            rec_log(6, "open %s failed\n", req.file.c_str());
            result = kRecDeviceFail;
        } else {
            // The path is remembered only once the file exists, for removal by this thread or by
            // client_died.
            std::lock_guard<std::mutex> g(g_file_mu);
            g_file_path = path;
            g_file_uid = req.uid;
        }
    }
    if (result == 0) {
        // The cast comes first so that the whole product is 64-bit. 16-bit stereo at 44100 Hz
        // gives 2 * 2 * 44100 = 176400 bytes per second, and 10 s give 1764000.
        int64_t bps = static_cast<int64_t>(geo.bits_per_sample / 8) * req.channels * req.rate;
        g_bytes_per_sec.store(bps);
        rec_log(4, "snd_pcm_format_size=%lld, timelimit=%d\n", static_cast<long long>(bps),
                req.duration);
        int64_t bytes = bps * req.duration;
        // RIFF chunks are aligned to two bytes: 1 s of U8 mono at 11025 Hz is planned as 11026
        // bytes.
        if (bytes & 1) ++bytes;
        if (bytes > kCaptureMax) bytes = kCaptureMax;
        uint64_t free_bytes = 0;
        // With 11 MiB free (11534336 bytes), a plan of 1764000 would leave 9770336, less than
        // kReserve, so it is cut to 1048576 and marked limited. With 10 MiB or less, or when the
        // query fails, the start is refused.
        if (OsFreeSpace("/data", &free_bytes) != 0 ||
            free_bytes <= static_cast<uint64_t>(kReserve)) {
            result = kRecNoSpace;
            // Kept in g_state as well as in the answer, so a later state or stop request still
            // reports the shortage.
            g_state.store(kRecNoSpace);
        } else if (static_cast<int64_t>(free_bytes) - bytes <= kReserve) {
            bytes = static_cast<int64_t>(free_bytes) - kReserve;
            limited = true;
        }
        g_bytes_planned.store(bytes);
        g_bytes_left.store(bytes);
        if (result == 0) {
            rec_log(4, "number of bytes to capture=%lld\n", static_cast<long long>(bytes));
            uint8_t h[kRecWavHeaderSize];
            wav_header(h, static_cast<uint16_t>(req.channels), geo.rate,
                       static_cast<uint16_t>(geo.bits_per_sample), wav_len(bytes));
            if (write(fd, h, sizeof h) != static_cast<ssize_t>(sizeof h)) {
                rec_log(6, "In begin_wave, write error\n");
                result = kRecHeaderFail;
            } else {
                // Has to come before the answer is sent: once start_recording returns, a stop
                // request or a second start must find the recording state.
                g_state.store(kRecRecording);
            }
        }
    }
    if (result != 0) {
        // The file goes before the answer: a refused start leaves nothing behind.
        if (fd >= 0) close(fd);
        remove_recorded_file();
        close_pcm();
        send_result(a->qid, result);
        return nullptr;
    }
    if (send_result(a->qid, 0) != 0) {
        close(fd);
        remove_recorded_file();
        close_pcm();
        // The state already said recording. Leaving it so would keep wait_not_recording looping
        // and refuse later starts as busy.
        g_state.store(kRecIdle);
        return nullptr;
    }

    int64_t written = 0;
    // Set when xrun or suspend gives up. Another read error or a failed write also ends the loop,
    // but the final state then does not become kRecDeviceFail.
    bool fatal = false;
    const size_t frame_bytes = bits_per_frame / 8;
    while (g_bytes_left.load() > 0 && !g_stop.load()) {
        size_t c = chunk.size();
        if (static_cast<int64_t>(c) > g_bytes_left.load()) c = static_cast<size_t>(g_bytes_left.load());
        unsigned long want = static_cast<unsigned long>(c * 8 / bits_per_frame);
        unsigned long got = 0;
        bool end = false;
        while (got < geo.period_frames && !g_stop.load()) {
            // Appends behind the frames already held: after 300 of 1024 frames, the next read asks
            // for 724 at offset 300 * frame_bytes.
            long r = pcm->read(chunk.data() + got * frame_bytes, geo.period_frames - got);
            if (r == -EAGAIN || (r >= 0 && static_cast<unsigned long>(r) < geo.period_frames - got)) {
                if (r > 0) got += static_cast<unsigned long>(r);
                pcm->wait(100);
            } else if (r == -EPIPE) {
                // After a successful recovery the inner loop goes on and keeps the frames already
                // in the chunk.
                if (xrun(pcm) != 0) fatal = end = true;
            } else if (r == -ESTRPIPE) {
                if (suspend(pcm) != 0) fatal = end = true;
            } else if (r < 0) {
                rec_log(6, "read error: %s\n", pcm->error_text(static_cast<int>(r)).c_str());
                end = true;
            } else {
                got += static_cast<unsigned long>(r);
            }
            if (end) break;
        }
        if (end || got != want) break;
        if (write(fd, chunk.data(), c) != static_cast<ssize_t>(c)) {
            rec_log(6, "write record file error\n");
            break;
        }
        written += static_cast<int64_t>(c);
        g_bytes_left.fetch_sub(static_cast<int64_t>(c));
    }
    rec_log(4, "after read, rest=%lld\n", static_cast<long long>(g_bytes_left.load()));
    // The lengths are patched and the file and device closed before g_state leaves the recording
    // state, so wait_not_recording returns only when this work is done.
    end_wave(fd, written);
    close(fd);
    close_pcm();
    // A device that failed ends this recording only; every service goes on.
    if (fatal)
        g_state.store(kRecDeviceFail);
    else
        g_state.store(limited && !g_stop.load() ? kRecNoSpace : kRecFinished);
    return nullptr;
}

// The flag goes up before the abort, so the capture loop finds it set when the interrupted read
// returns. This does not wait for the end of the capture; the callers follow with
// wait_not_recording.
void request_stop() {
    g_stop.store(true);
    abort_pcm();
    plat_sleep_ns(10 * 1000000LL);
}

// Polls every 10 ms without a time limit, so a caller that wants a running capture to end early
// calls request_stop first.
void wait_not_recording() {
    while (g_state.load() == kRecRecording) plat_sleep_ns(10 * 1000000LL);
}

// ---- start ---------------------------------------------------------------------------------------

int start_recording(RecordRequest *req) {
    // Validation includes the busy check, so the join that follows meets only a thread that has
    // left the recording state and is about to return.
    int r = record_validate(*req);
    if (r != 0) return r;
    join_capture_thread();  // the last recording's thread has ended
    std::string key_path = term::map_path(kRecQueueKeyPath);
    // ftok gives -1 when the file does not exist. The same path and letter lead to the same key at
    // each start, so the queue is removed on both ways out below; a stale answer would otherwise
    // be read by the next start.
    key_t key = ftok(key_path.c_str(), 'a');
    int qid = key == -1 ? -1 : msgget(key, IPC_CREAT | 0600);
    if (qid < 0) {
        rec_log(6, "init_msg_queue failed\n");
        return kRecNoMemory;
    }
    // A stop left over from the last recording would end the new one before its first period.
    g_stop.store(false);
    g_bytes_planned.store(0);
    g_bytes_left.store(0);
    // The thread outlives this call, so it gets its own copy of the request. Ownership passes with
    // a successful pthread_create, hence the delete on failure only.
    auto *args = new ThreadArgs{*req, qid};
    int result;
    {
        std::lock_guard<std::mutex> g(g_thread_mu);
        if (pthread_create(&g_thread, nullptr, record_pthread, args) != 0) {
            delete args;
            rec_log(6, "%s pthread_create failed\n", "record_handler");
            msgctl(qid, IPC_RMID, nullptr);
            return kRecNoMemory;
        }
        g_thread_live = true;
    }
    QueueMsg m{};
    ssize_t n;
    do {
        // Blocks until the thread has written the header or given up. Type 1 matches what
        // send_result puts in mtype, and a wait interrupted by a signal is resumed.
        n = msgrcv(qid, &m, sizeof m.error_code, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        rec_log(6, "%s msgrcv failed! errno=%d: %s\n", "record_handler", errno, strerror(errno));
        result = kRecNoMemory;
    } else {
        result = m.error_code;
        plat_sleep_ns(10 * 1000000LL);
    }
    // The queue has served its one answer; it leaves no system-wide object behind.
    msgctl(qid, IPC_RMID, nullptr);
    return result;
}

// ---- client death ------------------------------------------------------------------------------

void drop_client(RecordClient *c) {
    pthread_mutex_lock(&record_clients_lock);
    for (auto it = g_clients.begin(); it != g_clients.end(); ++it) {
        if (*it == c) {
            g_clients.erase(it);
            break;
        }
    }
    pthread_mutex_unlock(&record_clients_lock);
}

bool is_client(RecordClient *c) {
    pthread_mutex_lock(&record_clients_lock);
    bool found = false;
    for (RecordClient *k : g_clients) found = found || k == c;
    pthread_mutex_unlock(&record_clients_lock);
    return found;
}

void client_died(BinderState *bs, void *ptr) {
    auto *c = static_cast<RecordClient *>(ptr);
    if (!is_client(c)) {  // it disconnected before: only its record is left
        delete c;
        return;
    }
    // Stop the capture and wait for its thread, then remove the file it was writing.
    if (g_state.load() == kRecRecording) {
        // The abort releases a pending read; joining without it could wait for the rest of the
        // recording. The file is removed only after the thread has closed it.
        g_stop.store(true);
        abort_pcm();
        join_capture_thread();
        remove_recorded_file();
    }
    g_state.store(kRecIdle);
    // The record leaves the list before it is deleted, so the list keeps no pointer to freed
    // memory.
    drop_client(c);
    rec_log(4, "del client target=%d\n", static_cast<int>(c->handle));
    binder_release(bs, c->handle);
    delete c;
}

void release_clients() {
    pthread_mutex_lock(&record_clients_lock);
    for (RecordClient *c : g_clients) {
        if (g_bs) binder_release(g_bs, c->handle);
        delete c;
    }
    g_clients.clear();
    pthread_mutex_unlock(&record_clients_lock);
}

}  // namespace

// ---- requests --------------------------------------------------------------------------------

int record_read_start(BinderIo *msg, RecordRequest *out) {
    // The order of these reads is the message layout, so a field cannot be moved without changing
    // the sender as well.
    if (!read_text(msg, kFileMax, &out->file) || !read_text(msg, 64, &out->type)) return kRecBadArg;
    out->channels = bio_get_uint32(msg);
    if (!read_text(msg, kFormatMax, &out->format)) return kRecBadArg;
    out->rate = bio_get_uint32(msg);
    out->duration = static_cast<int32_t>(bio_get_uint32(msg));
    // A message too short for the integers shows only in the flag, so it is tested once after the
    // last field.
    return (msg->flags & BIO_F_OVERFLOW) ? kRecBadArg : 0;
}

// The busy test comes last, so a malformed request gets its own error even during a recording.
int record_validate(const RecordRequest &req) {
    if (strcasecmp(req.type.c_str(), "wav") != 0 || (req.channels != 1 && req.channels != 2))
        return kRecBadArg;
    char model[PROP_VALUE_MAX + 1] = {};
    property_get("ro.fac.mach", model, "");
    if (req.channels == 2 && !strcmp(model, "R83")) return kRecNotSupported;
    if (strcasecmp(req.format.c_str(), "U8") != 0 && strcasecmp(req.format.c_str(), "S16_LE") != 0)
        return kRecBadArg;
    static const uint32_t kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};
    bool rate_ok = false;
    for (uint32_t r : kRates) rate_ok = rate_ok || r == req.rate;
    if (!rate_ok) return kRecBadArg;
    if (req.duration < 1 || req.duration > 600) return kRecBadArg;
    if (g_state.load() == kRecRecording) return kRecBusy;
    return 0;
}

void wav_header(uint8_t out[kRecWavHeaderSize], uint16_t channels, uint32_t rate, uint16_t bits,
                uint32_t data_len) {
    // Bytes per frame: 2 channels of 16 bits give 4, and at 44100 Hz the byte rate field becomes
    // 176400.
    uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    memcpy(out, "RIFF", 4);
    put32(out + 4, wav_len(static_cast<int64_t>(data_len) + 36));
    memcpy(out + 8, "WAVEfmt ", 8);
    // 16 is the size of the PCM format block that follows, and the 1 after it is the PCM format
    // tag.
    put32(out + 16, 16);
    put16(out + 20, 1);
    put16(out + 22, channels);
    put32(out + 24, rate);
    put32(out + 28, rate * align);
    put16(out + 32, align);
    put16(out + 34, bits);
    memcpy(out + 36, "data", 4);
    put32(out + 40, data_len);
}

int record_state() { return g_state.load(); }

// ---- handlers --------------------------------------------------------------------------------

int record_client_handler(BinderState *bs, binder_transaction_data *txn, BinderIo *msg,
                          BinderIo *, void *) {
    if (txn->code == 1) {
        uint32_t handle = bio_get_ref(msg);
        pthread_mutex_lock(&record_clients_lock);
        // There is one slot, so a second connect is refused until the first client disconnects or
        // dies.
        bool full = g_clients.size() >= kMaxClients;
        RecordClient *c = nullptr;
        if (!full && handle) {
            c = new RecordClient{handle, txn->sender_pid, txn->sender_euid, {client_died, nullptr}};
            // The notice has to carry the record's own address, which is known only after the
            // allocation.
            c->death.ptr = c;
            g_clients.push_back(c);
        }
        pthread_mutex_unlock(&record_clients_lock);
        if (full) {
            rec_log(6, "max clients reject..\n");
            return 0;
        }
        if (!c) return 0;
        rec_log(4, "add client target=%d pid=%d euid=%d\n", static_cast<int>(handle),
                static_cast<int>(txn->sender_pid), static_cast<int>(txn->sender_euid));
        binder_acquire(bs, handle);
        binder_link_to_death(bs, handle, &c->death);
        // The recording object goes back in the reply (not a code's answer: see record_handler).
        return 1;
    }
    if (txn->code == 5) {
        uint32_t handle = bio_get_ref(msg);
        rec_log(4, "RECORD_DISCONNECT target=%d\n", static_cast<int>(handle));
        // Only the connected client's own object ends its session, sent by that client or a
        // system program; anything else changes nothing.
        RecordClient *gone = nullptr;
        pthread_mutex_lock(&record_clients_lock);
        for (auto it = g_clients.begin(); handle && it != g_clients.end(); ++it) {
            if ((*it)->handle == handle &&
                access_allowed(Service::Record, 5, txn->sender_euid, 0, (*it)->euid)) {
                // Once it is off the list, client_died recognises the record as disconnected and
                // does nothing but free it.
                gone = *it;
                g_clients.erase(it);
                break;
            }
        }
        pthread_mutex_unlock(&record_clients_lock);
        if (!gone) {
            rec_log(6, "disconnect refused target=%d euid=%d\n", static_cast<int>(handle),
                    static_cast<int>(txn->sender_euid));
            return 0;
        }
        if (g_state.load() == kRecRecording) request_stop();
        rec_log(4, "del client target=%d\n", static_cast<int>(handle));
        binder_release(bs, gone->handle);
        // The record stays for its death notice, which frees it.
        wait_not_recording();
    }
    return 0;
}

int record_handler(BinderState *, binder_transaction_data *txn, BinderIo *msg, BinderIo *reply,
                   void *) {
    switch (txn->code) {
        case 2: {
            rec_log(4, "<func:%s, line:%d> start to record\n", "record_handler", __LINE__);
            RecordRequest req;
            int r = record_read_start(msg, &req);
            // Taken from the binder transaction and not from the message, so the sender cannot
            // name another user as the file's owner.
            req.uid = txn->sender_euid;
            rec_log(4,
                    "<func:%s, line:%d> GET ARG:filename=%s, f_type=%s\nchannel=%d, format=%s, "
                    "rate=%u, duration=%d, uid=%u\n",
                    "record_handler", __LINE__, req.file.c_str(), req.type.c_str(),
                    static_cast<int>(req.channels), req.format.c_str(), req.rate, req.duration,
                    static_cast<unsigned>(req.uid));
            if (r == 0) r = start_recording(&req);
            bio_put_uint32(reply, static_cast<uint32_t>(r));
            break;
        }
        case 3: {
            rec_log(4, "<func:%s, line:%d> stop record\n", "record_handler", __LINE__);
            // A recording that has already ended by itself skips this and is answered from the
            // state and counters it left.
            if (g_state.load() == kRecRecording) request_stop();
            wait_not_recording();
            int st = g_state.load();
            // Only a shortage of space is reported here; other outcomes answer 0 and can be read
            // with the state request.
            bio_put_uint32(reply, st == kRecNoSpace ? static_cast<uint32_t>(kRecNoSpace) : 0);
            int64_t bps = g_bytes_per_sec.load();
            int64_t done = g_bytes_planned.load() - g_bytes_left.load();
            // Adding 0.5 rounds to the nearest second: 970200 bytes at 176400 per second are 5.5 s
            // and give 6. The test on bps avoids a division by zero before the first recording.
            uint32_t secs = bps > 0 ? static_cast<uint32_t>(static_cast<double>(done) / bps + 0.5) : 0;
            bio_put_uint32(reply, secs);
            break;
        }
        case 4:
            rec_log(4, "<func:%s, line:%d> record check, state = %d\n", "record_handler", __LINE__,
                    g_state.load());
            bio_put_uint32(reply, static_cast<uint32_t>(g_state.load()));
            break;
        default:
            break;
    }
    return 0;
}

namespace {

// The service's handler: a connect that was accepted answers with the recording object.
int record_service_dispatch(BinderState *bs, binder_transaction_data *txn, BinderIo *msg,
                            BinderIo *reply, void *user) {
    if (record_client_handler(bs, txn, msg, reply, user) == 1) bio_put_obj(reply, &g_object_token);
    return 0;
}

}  // namespace

void record_start(BinderState *bs) {
    if (svcmgr_add_service(bs, 0, kRecordName, &g_service_token) != 0) {
        __android_log_print(kLogError, "record", "Failed to register service\n");
        exit(1);
    }
    // Stored before release_clients is registered, which needs it at exit to release the handle of
    // a client still connected.
    g_bs = bs;
    atexit(release_clients);
    binder_add_target(bs, &g_service_token, record_service_dispatch, nullptr);
    binder_add_target(bs, &g_object_token, record_handler, nullptr);
}

}  // namespace corehost
