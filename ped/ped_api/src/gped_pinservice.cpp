// The touch PIN-entry service: service tokens bound to a card number and a user id, the entry
// thread that reads the PED keys and sends one event byte per key to the client, PIN tokens for
// a confirmed entry, PIN blocks from a pair of tokens, and the expiry thread.
//
// Tokens are 32 bytes enciphered whole (AES-256-CBC, zero IV) under a key of their kind drawn at
// every start, so they are opaque to clients and never survive a restart. The PIN text, both
// token lists and the token times are guarded by the list mutex; the stop flag, the control
// request and the client descriptor are atomics.
#include "ped_api/gped.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_pinblock.h"
#include "ped_alg/ped_random.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_hooks.h"
#include "ped_core/ped_keypad.h"
#include "ped_core/ped_pin.h"
#include "ped_core/ped_screen.h"
#include "ped_core/ped_state.h"
#include "ped_keyManage/ped_dukpt.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_log.h"
#include "syscore/devio.h"
#include "syscore/plat.h"

namespace {

// The marker that opens both token kinds (checked when a PIN token is deciphered).
constexpr uint8_t kTokenMarker[8] = {0x47, 0x50, 0x45, 0x44, 0x54, 0x4B, 0x4E, 0x01};
constexpr int kPinMax = 12;
constexpr int64_t kMs = 1000000;

// One issued service token with the uid and card number it stands for. Lookups compare the
// enciphered bytes, so the card number comes from this entry and never from the token itself.
struct ServiceToken {
    int32_t uid;
    int32_t panLen;
    char pan[32];
    uint8_t token[GPED_TOKEN_LEN];
    int64_t issuedNs;
};

// A PIN token is kept only in its enciphered form. The digits come back by deciphering it with
// pinKey.
struct PinToken {
    int32_t fill;
    uint8_t token[GPED_TOKEN_LEN];
};

// The state shared by the command handlers, the entry thread and the expiry thread. Code that
// needs both mutexes takes threads first and list second. The two service threads take only list,
// which is why they can be joined while threads is held.
struct Context {
    std::mutex list;  // the two lists, the PIN text and the token times
    std::deque<ServiceToken> services;
    std::deque<PinToken> pins;
    char pinText[64] = {0};
    int64_t pinNs = 0;
    // Kept apart from the text because a confirmed PIN may be empty: with length 0 allowed,
    // pinText is "" while a PIN is waiting.
    bool pinSet = false;
    // The uid that started the running (or last) entry, and the uid whose confirmed PIN waits:
    // only that uid's command 20 takes it, and the end of its session wipes it.
    int entryUid = -1;
    int pinUid = -1;
    // The time of the last issue by any uid. It counts only once anyService is true.
    int64_t lastServiceNs = 0;
    bool anyService = false;
    char lengths[64] = {0};

    // Whoever exchanges this for -1 owns the descriptor and closes it, so it cannot be closed
    // twice.
    std::atomic<int> clientFd{-1};
    // 1 means that no entry is active or that the active one must end. It starts at 1, so a
    // control request without an entry returns at once.
    std::atomic<int> stop{1};
    // A mailbox for one request: 0 is empty, 1 cancel, 2 clear and 3 enter.
    std::atomic<int> touchEvent{0};
    // True from the start of an entry until its switches are handed back, so it covers more than
    // reading, which is true only inside the key loop.
    std::atomic<bool> running{false};
    std::atomic<bool> reading{false};

    std::mutex threads;  // the thread handles
    std::thread entry;
    std::thread expiry;
    std::atomic<bool> quit{false};
    std::atomic<bool> started{false};

    uint8_t serviceKey[32] = {0};
    uint8_t pinKey[32] = {0};
};

// A local static is built on first use and C++ makes that thread-safe, so hooks and commands may
// arrive in any order.
Context &ctx() {
    static Context c;
    return c;
}

int64_t now_ns() { return plat_mono_ns(); }

void wipe_service(ServiceToken &t) { PedWipe(&t, sizeof t); }
void wipe_pin(PinToken &t) { PedWipe(&t, sizeof t); }

// The caller must hold the list mutex. pinUid keeps its old value and has a meaning only while
// pinSet is true.
void clear_pin_text_locked(Context &c) {
    PedWipe(c.pinText, sizeof c.pinText);
    c.pinNs = 0;
    c.pinSet = false;
}

// A token is exactly two AES blocks, so no padding is involved and the output has the same length
// as the input.
int encipher_token(const uint8_t *key, const uint8_t *plain, uint8_t *out) {
    static const uint8_t zero[16] = {0};
    return iCBC(zero, plain, out, GPED_TOKEN_LEN, key, 32, PED_MODE_AES_ENC);
}

int decipher_token(const uint8_t *key, const uint8_t *token, uint8_t *plain) {
    static const uint8_t zero[16] = {0};
    return iCBC(zero, token, plain, GPED_TOKEN_LEN, key, 32, PED_MODE_AES_DEC);
}

// ---- the "ped" attributes ----

bool write_attr(const char *path, int value) {
    char text[8];
    int n = snprintf(text, sizeof text, "%d", value);
    int fd = dev_open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A short write counts as a failure, since the attribute would not have received the whole
    // number.
    bool ok = dev_write(fd, text, static_cast<size_t>(n)) == n;
    dev_close(fd);
    return ok;
}

// The attribute's first digit; -1 when it cannot be read.
int read_attr(const char *path) {
    int fd = dev_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char back = 0;
    ssize_t n = dev_read(fd, &back, 1);
    dev_close(fd);
    return n == 1 && back >= '0' && back <= '9' ? back - '0' : -1;
}

// Writes the value and reads it back, a bounded number of times.
bool switch_attr(const char *path, int value) {
    // The result of the write is ignored because the read-back decides. Only values from 0 to 9
    // can match, as read_attr looks at a single digit.
    for (int i = 0; i < PED_SWITCH_TRIES; i++) {
        write_attr(path, value);
        if (read_attr(path) == value) return true;
        vPedSleepMs(PED_SWITCH_GAP_MS);
    }
    PedLog("ERR: PinEntryFunc [%s] does not read back %d", path, value);
    return false;
}

// ---- the entry ----

void send_event(int fd, uint8_t ev) {
    if (fd < 0) return;
    ssize_t n;
    // Only an interrupted write is repeated. After another error the event is dropped, and
    // entry_loop notices a closed client on its next pass.
    do n = write(fd, &ev, 1);
    while (n < 0 && errno == EINTR);
}

// The client is gone when its descriptor reports an error or a hang-up.
bool client_gone(int fd) {
    // No descriptor counts as gone, but a failed poll does not, so an interrupted call cannot end
    // the entry.
    if (fd < 0) return true;
    struct pollfd p = {fd, POLLOUT, 0};
    if (poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

// The allowed lengths of the list: fields trimmed of blanks and tabs, numbers above 12 dropped,
// 0 only when written "0".
int allowed_lengths(const char *list, int *lengths, int *limit) {
    // Rebuilds the list without the blanks around its fields, so " 4, 6" becomes "4,6" before it
    // is parsed.
    std::string norm;
    const char *p = list;
    for (;;) {
        const char *end = strchr(p, ',');
        size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        size_t a = 0, b = len;
        while (a < b && (p[a] == ' ' || p[a] == '\t')) a++;
        while (b > a && (p[b - 1] == ' ' || p[b - 1] == '\t')) b--;
        // Puts a comma before every field but the first. The test on p keeps the comma when the
        // first field is empty: ",4" stays ",4".
        if (!norm.empty() || p != list) norm.push_back(',');
        norm.append(p + a, b - a);
        if (!end) break;
        p = end + 1;
    }
    return PedParsePinLengths(norm.c_str(), kPinMax, 1, lengths, limit);
}

// The next key of the keypad's input device: a key code, 0 when none came.
int input_key(int in) {
    // The zero timeout makes this a mere look at the device. The waiting between looks is done by
    // entry_loop.
    struct pollfd p = {in, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return 0;
    struct input_event ev;
    ssize_t n = dev_read(in, &ev, sizeof ev);
    // End of file or a real error gives -1, which ends the entry. A partial event or EAGAIN counts
    // as no key.
    if (n != static_cast<ssize_t>(sizeof ev)) return n == 0 || (n < 0 && errno != EAGAIN) ? -1 : 0;
    // A value of 0 is the release of a key. Counting releases alone gives one key per stroke,
    // without presses and auto-repeats.
    if (ev.type == EV_KEY && ev.value == 0) return ev.code;
    return 0;
}

// Collects digits locally until Enter confirms a permitted length, and only then publishes them in
// the context. Returns 0 for a confirmed PIN, or the reason why the entry ended without one.
int entry_loop(Context &c, int in, bool touch) {
    int lengths[PED_PIN_LENGTHS_MAX], limit = 0;
    char list[64];
    {
        // The list is copied under the lock and parsed afterwards, so the mutex is not held during
        // the parsing.
        std::lock_guard<std::mutex> l(c.list);
        memcpy(list, c.lengths, sizeof list);
    }
    list[63] = 0;
    int count = allowed_lengths(list, lengths, &limit);
    if (count == 0) return ERR_PED_BAD_ARG;
    auto allowed = [&](int n) {
        for (int i = 0; i < count; i++)
            if (lengths[i] == n) return true;
        return false;
    };
    // Room for 12 digits and a terminator. The limit comes from a parse that was given the same
    // maximum.
    char digits[kPinMax + 1] = {0};
    int have = 0;
    int ret = 0;
    for (;;) {
        // Tested before each key, so a stop or a vanished client is noticed after at most one idle
        // sleep of 50 or 100 ms.
        int fd = c.clientFd.load();
        if (client_gone(fd) || c.stop.load()) {
            ret = ERR_PED_FORMAT;
            break;
        }
        int key = 0;
        // The exchange takes the request and empties the mailbox in one step, so each request acts
        // once. It comes before a physical key.
        int ev = c.touchEvent.exchange(0);
        if (ev) {
            key = ev == 1 ? PED_KEY_CANCEL : ev == 2 ? PED_KEY_CLEAR : PED_KEY_ENTER;
            PedLog("gPinServiceContext.TouchEvent=%d,iTmpKey=%d", ev, key);
        } else if (touch) {
            GPedRedrawBackground();
            // KbHit returning 0 means that a key is waiting, so GetKey is not called when there is
            // none.
            if (KbHit() == 0) key = GetKey();
            if (key <= 0) {
                vPedSleepMs(100);
                continue;
            }
        } else {
            key = input_key(in);
            if (key < 0) {
                ret = ERR_PED_FORMAT;  // the input device went away
                break;
            }
            if (key == 0) {
                vPedSleepMs(50);
                continue;
            }
        }
        // Linux numbers the digit keys 2 to 10 for 1 to 9, and 11 for 0. Code 2 gives '0' + 2 - 1
        // = '1', while 11 needs its own case.
        if (key >= 2 && key <= 11) {
            if (have < limit) {
                digits[have++] = key == 11 ? '0' : static_cast<char>('0' + key - 1);
                send_event(fd, GPED_EV_DIGIT);
            } else {
                send_event(fd, GPED_EV_DIGIT);
                s_PedKeyBeep(100);
            }
        } else if (key == PED_KEY_CLEAR) {
            // Clear removes one digit, not the whole entry. The event is sent even when nothing
            // was left to remove.
            if (have > 0) digits[--have] = 0;
            send_event(fd, GPED_EV_CLEAR);
        } else if (key == PED_KEY_CANCEL) {
            send_event(fd, GPED_EV_CANCEL);
            ret = ERR_PED_CANCELLED;
            break;
        } else if (key == PED_KEY_ENTER) {
            bool ok = allowed(have);
            {
                std::lock_guard<std::mutex> l(c.list);
                // An earlier PIN goes first, so Enter on a refused length leaves nothing to fetch.
                clear_pin_text_locked(c);
                // Only a PIN of an allowed length may be fetched as a token.
                if (ok) {
                    memcpy(c.pinText, digits, static_cast<size_t>(have));
                    c.pinText[have] = 0;
                    // The life of the PIN starts at Enter, not at the first digit.
                    c.pinNs = now_ns();
                    c.pinSet = true;
                    c.pinUid = c.entryUid;
                }
            }
            // Sent after the lock is released, so a slow client cannot hold up the other users of
            // the list mutex. After a refused length the loop goes on with the digits typed so
            // far.
            send_event(fd, GPED_EV_ENTER);
            if (ok) {
                ret = 0;
                break;
            }
            s_PedKeyBeep(100);
        } else if (key == PED_KEY_F62 || key == PED_KEY_FN) {
            // PIN option 2 selects which of the two function keys may end the entry, by the value
            // 2 or 3. The entry then ends without a PIN.
            int want = key == PED_KEY_F62 ? 2 : 3;
            if (PedPinOption(2) == want) {
                ret = ERR_PED_ALT_END;
                break;
            }
            s_PedKeyBeep(100);
        } else if (key == 69) {
            s_PedKeyBeep(100);
        }
    }
    // Every break in the loop leads here, so the typed digits are wiped however the entry ends.
    PedWipe(digits, sizeof digits);
    return ret;
}

void close_client(Context &c) {
    int fd = c.clientFd.exchange(-1);
    if (fd >= 0) close(fd);
}

// The body of the entry thread: switches the input on, drops any old PIN, runs entry_loop and
// undoes its set-up. A failed step skips the reading but still goes through the common end, where
// the switches are returned and the descriptor is closed.
void PinEntryFunc() {
    Context &c = ctx();
    // A client that closed its end must not end the daemon.
    sigset_t set;
    // The mask applies to this thread alone. A write to a closed client then fails with an error
    // instead of raising the signal.
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    bool touch = s_IsTouchOnlyDevice() == 1;
    // A touch-only terminal without a keypad has no keypad switch that could read back.
    const bool keypad = !touch || s_IsPedKeypadExist();
    // Both exits of the set-up use this, so a switch that was turned on before a later step failed
    // is turned off again.
    auto hand_back = [&] {
        if (keypad) switch_attr(PED_SW_KEYPAD, 0);
        if (touch) switch_attr(PED_SW_TOUCH, 0);
    };
    int in = -1;
    // The touch switch is tried only after the keypad switch has read back, and the device is
    // opened only when every switch needed is on.
    bool ready = (!keypad || switch_attr(PED_SW_KEYPAD, 1)) && (!touch || switch_attr(PED_SW_TOUCH, 1));
    if (ready) {
        in = dev_open(GPED_INPUT_DEVICE, O_RDWR | O_CLOEXEC);
        if (in < 0) PedLog("ERR: PinEntryFunc[open]: %s", strerror(errno));
    }
    if (in >= 0) {
        // A request left over from an earlier entry must not act on this one.
        c.touchEvent.store(0);
        {
            std::lock_guard<std::mutex> l(c.list);
            clear_pin_text_locked(c);
        }
        QelCanvas *buttons[PED_KEYPAD_SLOTS] = {nullptr};
        QelCanvas *pad = nullptr;
        int ret = 0;
        if (touch) {
            GPedRedrawBackground();
            QelSuspend();
            QelResume();
            pad = draw_soft_keypad(PedScrCanvas(), buttons, 0);
            if (!pad) ret = ERR_PED_BAD_ARG;
            else if (!switch_attr(PED_SW_LCD, 1)) ret = ERR_PED_FORMAT;
        }
        if (ret == 0) {
            // Set only around the key loop, so PedPinServiceReading answers 0 while the screen is
            // still being prepared.
            c.reading.store(true);
            ret = entry_loop(c, in, touch);
            c.reading.store(false);
        }
        PedLog("INFO: PinEntryFunc ends: %d", ret);
        switch_attr(PED_SW_LCD, 0);
        if (pad) destroy_soft_keypad(PedScrCanvas(), buttons, 0);
        dev_close(in);
    }
    // Releases a PedPinServiceCtrl call that is still waiting for the mailbox.
    c.stop.store(1);
    c.touchEvent.store(0);
    // The client learns of the end when its descriptor closes: by then the service is free for
    // its next entry (the descriptor is taken first, so that no later entry's is closed).
    const int fd = c.clientFd.exchange(-1);
    hand_back();
    // From here another start may proceed and join this thread, which has only its own descriptor
    // left to close.
    c.running.store(false);
    if (fd >= 0) close(fd);
}

// The caller must hold the threads mutex. A finished thread stays joinable until it is joined, and
// assigning a new one over it would terminate the process.
void join_entry(Context &c) {
    if (c.entry.joinable()) c.entry.join();
}

void s_IsPinExpire() {
    Context &c = ctx();
    while (!c.quit.load()) {
        // Twenty naps of 100 ms give a sweep about every 2 seconds, and quit is noticed within one
        // nap instead of a full round.
        for (int i = 0; i < 20 && !c.quit.load(); i++) vPedSleepMs(100);
        if (c.quit.load()) break;
        int64_t now = now_ns();
        std::lock_guard<std::mutex> l(c.list);
        if (c.pinSet) {
            if (now - c.pinNs > (GPED_PIN_LIFE_MS - 1) * kMs) clear_pin_text_locked(c);
            else PedLog("[%s, %d]\n", "s_IsPinExpire", 1428);
        }
        // Tokens are appended in order of issue, so the oldest is in front and the sweep can stop
        // at the first one still alive.
        while (!c.services.empty() && now - c.services.front().issuedNs > (GPED_SERVICE_TOKEN_LIFE_MS - 1) * kMs) {
            wipe_service(c.services.front());
            c.services.pop_front();
        }
    }
}

int gped_start_hook(void) { return GPedServerInit(); }

// A copy of the service token's entry, or -3851.
int find_service(Context &c, int uid, const uint8_t *token, const char *who, ServiceToken *out) {
    // Hands out a copy so that the caller can work without the lock. The caller has to wipe that
    // copy, as it holds the card number.
    std::lock_guard<std::mutex> l(c.list);
    for (const ServiceToken &t : c.services)
        if (memcmp(t.token, token, GPED_TOKEN_LEN) == 0) {
            // Another uid's token gets the same code as an unknown one; only the log tells them
            // apart.
            if (t.uid != uid) {
                PedLog("ERR: %s the token is no belong to uid:%d!", who, uid);
                return ERR_PED_CAPACITY;
            }
            *out = t;
            return 0;
        }
    PedLog("ERR: %s invalid Token!", who);
    return ERR_PED_CAPACITY;
}

// The start both PIN-block commands share: the PAN field of the caller's service token, then the
// digits of the PIN token (which is consumed). 0, or the command's failure.
int token_pan_and_pin(int uid, const uint8_t *serviceToken, const uint8_t *pinToken, const char *who,
                      char pan[17], char *pin, int pinCap) {
    // The service token and its card number are checked before the PIN token is touched, so a
    // failure there leaves the PIN token usable. The service token itself is not consumed and
    // serves until it expires or is pushed out.
    ServiceToken svc{};
    int rc = find_service(ctx(), uid, serviceToken, "PedPinServiceGetPin", &svc);
    if (rc != 0) return rc;
    rc = GPedPanField(svc.pan, pan);
    wipe_service(svc);
    if (rc != 0) return rc;
    if (s_PedGetPlainPin(pinToken, pin, pinCap) != 0) {
        PedLog("ERR: %s invalid PinToken!", who);
        return ERR_PED_PIN_TOKEN;
    }
    return 0;
}

}  // namespace

extern "C" {

// Empties the state, draws fresh token keys and starts the expiry thread. A repeated call changes
// nothing. Tokens from before could not be deciphered under the new keys, so the lists are cleared
// with them.
int GPedServerInit(void) {
    Context &c = ctx();
    std::lock_guard<std::mutex> t(c.threads);
    if (c.started.load()) return 0;
    {
        std::lock_guard<std::mutex> l(c.list);
        for (auto &s : c.services) wipe_service(s);
        for (auto &p : c.pins) wipe_pin(p);
        c.services.clear();
        c.pins.clear();
        clear_pin_text_locked(c);
        c.anyService = false;
        c.lastServiceNs = 0;
        memset(c.lengths, 0, sizeof c.lengths);
        // started is still false here, so a later call can try again from the beginning.
        if (OsGetRandom(c.serviceKey, 32) != 0 || OsGetRandom(c.pinKey, 32) != 0) {
            PedLog("GPedServerInit OsGetRandom error");
            return -1;
        }
    }
    c.clientFd.store(-1);
    c.stop.store(1);
    c.touchEvent.store(0);
    // Must be false before the thread exists, or it would leave its loop at once after an earlier
    // shutdown.
    c.quit.store(false);
    try {
        c.expiry = std::thread(s_IsPinExpire);
    } catch (const std::system_error &e) {
        PedLog("GPedServerInit pthread_create error : %s", e.what());
        return -1;
    }
    c.started.store(true);
    return 0;
}

int GPedServerDeinit(void) {
    Context &c = ctx();
    // This call locks the threads mutex itself, and that mutex is not recursive, so it has to come
    // before the lock below.
    PedPinServiceStop();
    std::lock_guard<std::mutex> t(c.threads);
    c.quit.store(true);
    // Joined before the list mutex is taken, because the expiry thread may need that mutex to
    // finish its round. The other order could deadlock.
    if (c.expiry.joinable()) c.expiry.join();
    c.started.store(false);
    std::lock_guard<std::mutex> l(c.list);
    for (auto &s : c.services) wipe_service(s);
    for (auto &p : c.pins) wipe_pin(p);
    c.services.clear();
    c.pins.clear();
    clear_pin_text_locked(c);
    PedWipe(c.serviceKey, sizeof c.serviceKey);
    PedWipe(c.pinKey, sizeof c.pinKey);
    return 0;
}

void GPedInstallHooks(void) { PedHooksTable()->GpedServerStart = gped_start_hook; }

// Takes over clientFd in every case: each failure closes it, and a successful start leaves it to
// the entry thread. The list may have 63 characters, which leaves a terminator in the 64-byte
// field.
int PedPinServiceStart(int uid, int clientFd, const char *lengthList) {
    Context &c = ctx();
    if (!lengthList || clientFd < 0 || strlen(lengthList) > 63) {
        if (clientFd >= 0) close(clientFd);
        return ERR_PED_BAD_ARG;
    }
    // An early answer for a busy service, given before the interval check and its wait screen.
    if (c.running.load()) {
        close(clientFd);
        return ERR_PED_BUSY;
    }
    // The PIN-entry limit of every entry path (kind 0), its wait screen included, before the
    // entry starts; the thread handles stay free meanwhile (command 15 is not held up).
    int gate = iPedCheckPinInputInterval(0);
    if (gate != 0) {
        PedLog("ERR: PedPinServiceStart [iPedCheckPinInputInterval] iRet = %d", gate);
        close(clientFd);
        return gate;
    }
    std::lock_guard<std::mutex> t(c.threads);
    // Checked again under the lock, since another caller may have started an entry while the
    // interval check was waiting.
    if (c.running.load()) {
        close(clientFd);
        return ERR_PED_BUSY;
    }
    // The previous entry has ended but its thread may not have been joined yet, which must happen
    // before the handle is reused.
    join_entry(c);
    {
        std::lock_guard<std::mutex> l(c.list);
        memset(c.lengths, 0, sizeof c.lengths);
        memcpy(c.lengths, lengthList, strlen(lengthList));
        c.entryUid = uid;
    }
    // All three are set before the thread is created. With stop still at 1 or no descriptor,
    // entry_loop would end on its first pass.
    c.stop.store(0);
    c.clientFd.store(clientFd);
    c.running.store(true);
    try {
        c.entry = std::thread(PinEntryFunc);
    } catch (const std::system_error &e) {
        PedLog("PedPinServiceStart pthread_create error : %s", e.what());
        // Puts back the idle state, so that the failed start does not leave the service busy.
        c.running.store(false);
        c.stop.store(1);
        close_client(c);
        return ERR_PED_FORMAT;
    }
    return 0;
}

int PedPinServiceStop(void) {
    Context &c = ctx();
    // Set before waiting for the mutex, so the entry is already winding down when it is joined.
    c.stop.store(1);
    std::lock_guard<std::mutex> t(c.threads);
    // The entry thread closes the descriptor itself as it ends: closing it under the thread
    // could send its next event byte to whatever reuses the number.
    join_entry(c);
    // The entry thread normally took the descriptor already, so this finds -1 and closes nothing.
    close_client(c);
    return 0;
}

void PedPinServiceSessionEnd(int uid) {
    Context &c = ctx();
    std::lock_guard<std::mutex> l(c.list);
    // Only the waiting PIN text is removed, and only when this uid confirmed it. Another uid's PIN
    // stays.
    if (c.pinSet && c.pinUid == uid) clear_pin_text_locked(c);
}

int PedPinServiceRunning(void) { return ctx().running.load() ? 1 : 0; }

int PedPinServiceReading(void) { return ctx().reading.load() ? 1 : 0; }

// Tries for up to 100 * 50 ms = 5 seconds to put the request into the empty mailbox. Each valid
// request returns 0, so the result does not tell whether the entry acted on it.
int PedPinServiceCtrl(int request) {
    Context &c = ctx();
    if (request < 1 || request > 3) return ERR_PED_BAD_ARG;
    for (int i = 0; i < 100; i++) {
        if (c.stop.load()) return 0;
        // Reset on every pass, because a failed exchange overwrites it with the request still
        // pending.
        int none = 0;
        if (c.touchEvent.compare_exchange_strong(none, request)) return 0;
        vPedSleepMs(50);
    }
    return 0;
}

int PedPinServiceGenToken(int uid, const char *pan, uint8_t *token, int capacity) {
    Context &c = ctx();
    if (!pan || !token || capacity < GPED_TOKEN_LEN) return ERR_PED_BAD_ARG;
    // At most 31 characters are accepted. The entry is zeroed before the copy, so its 32-byte
    // field always ends in a terminator.
    size_t panLen = strnlen(pan, 32);
    if (panLen > 31) return ERR_PED_BAD_ARG;
    int64_t now = now_ns();
    std::lock_guard<std::mutex> l(c.list);
    // The gap applies across all uids. anyService lets the first token through, when no earlier
    // time exists to compare with.
    if (c.anyService && now - c.lastServiceNs < GPED_SERVICE_TOKEN_GAP_MS * kMs) return ERR_PED_INTERVAL;
    uint8_t plain[GPED_TOKEN_LEN];
    memcpy(plain, kTokenMarker, 8);
    if (OsGetRandom(plain + 8, 24) != 0) return ERR_PED_INTERNAL;
    ServiceToken t{};
    int rc = encipher_token(c.serviceKey, plain, t.token);
    PedWipe(plain, sizeof plain);
    if (rc != 0) return ERR_PED_INTERNAL;
    t.uid = uid;
    t.panLen = static_cast<int32_t>(panLen);
    memcpy(t.pan, pan, panLen);
    t.issuedNs = now;
    // A full list gives up its oldest token, even one that has not expired.
    if (c.services.size() >= GPED_TOKENS_MAX) {
        wipe_service(c.services.front());
        c.services.pop_front();
    }
    c.services.push_back(t);
    memcpy(token, t.token, GPED_TOKEN_LEN);
    wipe_service(t);
    // Moved only after a token was issued, so a refused or failed request does not extend the gap.
    c.lastServiceNs = now;
    c.anyService = true;
    return 0;
}

// Turns the waiting PIN into a one-time token for the uid that confirmed it, then wipes the text.
// A second call finds nothing until another entry is confirmed.
int PedPinServiceGetToken(int uid, int option, uint8_t *token, int capacity) {
    Context &c = ctx();
    if (option != 0 || uid < 0 || !token || capacity < GPED_TOKEN_LEN) return ERR_PED_BAD_ARG;
    std::lock_guard<std::mutex> l(c.list);
    // A PIN past its life is gone even when the expiry thread has not come round yet.
    if (c.pinSet && now_ns() - c.pinNs > (GPED_PIN_LIFE_MS - 1) * kMs) clear_pin_text_locked(c);
    if (!c.pinSet) return ERR_PED_PIN_TOKEN;
    // The PIN is left in place, so the wrong caller cannot take it from its owner.
    if (c.pinUid != uid) {
        PedLog("ERR: PedPinServiceGetToken: the PIN waiting is another uid's (%d)", uid);
        return ERR_PED_PIN_TOKEN;
    }
    int n = static_cast<int>(strnlen(c.pinText, kPinMax + 1));
    if (n > kPinMax) {
        clear_pin_text_locked(c);
        return ERR_PED_PIN_TOKEN;
    }
    uint8_t plain[GPED_TOKEN_LEN];
    // The layout is 8, the marker, the PIN length, the digits, the fill count and the fill. A
    // 4-digit PIN has its length at byte 9, digits at 10 to 13, the count 21 - 4 = 17 at 14 and 17
    // random bytes at 15 to 31, which makes 32.
    plain[0] = 8;
    memcpy(plain + 1, kTokenMarker, 8);
    plain[9] = static_cast<uint8_t>(n);
    memcpy(plain + 10, c.pinText, static_cast<size_t>(n));
    plain[10 + n] = static_cast<uint8_t>(21 - n);
    if (OsGetRandom(plain + 11 + n, 21 - n) != 0) {
        PedWipe(plain, sizeof plain);
        return ERR_PED_INTERNAL;
    }
    PinToken t{};
    int rc = encipher_token(c.pinKey, plain, t.token);
    PedWipe(plain, sizeof plain);
    if (rc != 0) return ERR_PED_INTERNAL;
    t.fill = 21 - n;
    if (c.pins.size() > GPED_TOKENS_MAX - 1) {
        wipe_pin(c.pins.front());
        c.pins.pop_front();
    }
    c.pins.push_back(t);
    memcpy(token, t.token, GPED_TOKEN_LEN);
    wipe_pin(t);
    // Cleared only once the token is stored. If the random source or the cipher failed above, the
    // PIN is still there for another try within its life.
    clear_pin_text_locked(c);
    return 0;
}

// Finds the token in the list, deciphers it and removes it on success, so each token yields its
// PIN once. After a failure the token stays in the list.
int s_PedGetPlainPin(const uint8_t *token, char *out, int capacity) {
    Context &c = ctx();
    if (!token || !out || capacity <= 0) return ERR_PED_BAD_ARG;
    std::lock_guard<std::mutex> l(c.list);
    auto it = c.pins.begin();
    for (; it != c.pins.end(); ++it)
        if (memcmp(it->token, token, GPED_TOKEN_LEN) == 0) break;
    if (it == c.pins.end()) return ERR_PED_PIN_TOKEN;
    uint8_t plain[GPED_TOKEN_LEN];
    int rc = ERR_PED_BAD_ARG;
    // The first byte and the marker show that the plaintext was built by PedPinServiceGetToken
    // before its length byte is believed.
    if (decipher_token(c.pinKey, it->token, plain) == 0 && plain[0] == 8 && memcmp(plain + 1, kTokenMarker, 8) == 0) {
        int n = plain[9];
        // n has to be smaller than the capacity, not equal to it, to leave room for the
        // terminator.
        if (n <= kPinMax && n < capacity) {
            memcpy(out, plain + 10, static_cast<size_t>(n));
            out[n] = 0;
            rc = 0;
        }
    }
    PedWipe(plain, sizeof plain);
    if (rc == 0) {
        // Wiped before the erase, which removes the element without clearing its bytes.
        wipe_pin(*it);
        c.pins.erase(it);
    }
    return rc;
}

int PedGetPlainPin(int uid, const uint8_t *token, char *out, int capacity) {
    if (!token || !out || uid < 0) return ERR_PED_BAD_ARG;
    // Uids from GPED_FIRST_APP_UID upward never get the digits in clear. The internal function has
    // no such check, because the PIN-block commands use it for applications.
    if (uid >= GPED_FIRST_APP_UID) return ERR_PED_APP_REFUSED;
    return s_PedGetPlainPin(token, out, capacity);
}

// Right-aligns up to 12 digits, without the last one, in 16 characters filled with '0'.
// "1234567890123456" gives take 12 and from 3, so "0000456789012345"; "12345" gives
// "0000000000001234". Fewer than 2 digits would leave nothing and are refused.
int GPedPanField(const char *pan, char out[17]) {
    if (!pan) return ERR_PED_BAD_ARG;
    int n = static_cast<int>(strnlen(pan, 32));
    if (n < 2) return ERR_PED_BAD_ARG;
    memset(out, '0', 16);
    out[16] = 0;
    int take = n <= 13 ? n - 1 : 12;
    int from = n - 1 - take;
    memcpy(out + 16 - take, pan + from, static_cast<size_t>(take));
    return 0;
}

int PedPinserviceGetPin(int uid, int keyIndex, int format, const uint8_t *serviceToken, const uint8_t *pinToken,
                        uint8_t *block8) {
    if (!block8 || !serviceToken || !pinToken || format < 0 || format > 3) return ERR_PED_BAD_ARG;
    char pan[17];
    char pin[kPinMax + 8] = {0};
    // The PIN token is spent once this succeeds, so a key error further down means that a new
    // token is needed.
    int rc = token_pan_and_pin(uid, serviceToken, pinToken, "PedPinserviceGetPin", pan, pin, kPinMax + 1);
    if (rc != 0) return rc;
    PedKeyRecord rec;
    rc = iReadMkskKey(3, &rec, keyIndex - 1);
    // The slot can hold a record of another type, and such a key must not encipher a PIN block.
    if (rc == 0 && rec.ucKeyType != 3) rc = ERR_PED_KEY_TYPE_ERR;
    if (rc == 0) {
        int n = static_cast<int>(strlen(pin));
        uint8_t work[16] = {0};
        memcpy(work, pin, static_cast<size_t>(n));
        // The digits go in through work and the plain block comes back in the same buffer, which
        // is why it is wiped afterwards.
        rc = iMakePlainPin(pan, format, n, work);
        if (rc == 0) {
            OsDES(work, block8, rec.aucKey, rec.ucKeyLen, 1);
            // An empty PIN still produces a block, and the separate code tells the caller that no
            // digits were entered.
            if (n == 0) rc = ERR_PED_PIN_EMPTY;
        }
        PedWipe(work, sizeof work);
    }
    PedWipe(&rec, sizeof rec);
    PedWipe(pin, sizeof pin);
    return rc;
}

// The DUKPT counterpart of PedPinserviceGetPin, which also returns the serial number that goes
// with the key. Formats 32 to 35 are the formats 0 to 3 of the block builder.
int PedPinserviceGetPinDukpt(int uid, int group, int format, const uint8_t *serviceToken, const uint8_t *pinToken,
                             uint8_t *block8, uint8_t *ksn10) {
    if (!block8 || !ksn10 || !serviceToken || !pinToken || format < 32 || format > 35) return ERR_PED_BAD_ARG;
    char pan[17];
    char pin[kPinMax + 8] = {0};
    int rc = token_pan_and_pin(uid, serviceToken, pinToken, "PedPinserviceGetPinDukpt", pan, pin, kPinMax + 1);
    if (rc != 0) return rc;
    // Held from the derivation of the key to the end of the function, and taken only after the
    // list mutex has been released.
    std::lock_guard<std::recursive_mutex> dl(PedDukptMutex());
    uint8_t key[24] = {0};
    int keyLen = 0;
    rc = iDukptGetWorkKey(group - 1, DUKPT_KEY_PIN, &keyLen, key, ksn10);
    if (rc != 0) {
        PedLog("ERR: PedPinserviceGetPinDukpt[iDukptGetWorkKey]: %d", rc);
    } else {
        int n = static_cast<int>(strlen(pin));
        uint8_t work[16] = {0};
        memcpy(work, pin, static_cast<size_t>(n));
        rc = iMakePlainPin(pan, format - 32, n, work);
        if (rc == 0) {
            // An 8-byte work key goes through its own routine, which works in place, so the result
            // is copied out. Longer keys use OsDES directly into block8.
            if (keyLen == 8) {
                iDesXorEncrypt(work, key);
                memcpy(block8, work, 8);
            } else {
                OsDES(work, block8, key, keyLen, 1);
            }
            if (n == 0) rc = ERR_PED_PIN_EMPTY;
        }
        PedWipe(work, sizeof work);
    }
    // Reached after a failed derivation as well, so neither the key nor the PIN stays on the
    // stack.
    PedWipe(key, sizeof key);
    PedWipe(pin, sizeof pin);
    return rc;
}

}  // extern "C"
