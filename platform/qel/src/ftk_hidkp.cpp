// External HID keypad: the report parser, the hidraw source and the descriptor check.
#include "qel/ftk_hidkp.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "qel_clock.h"
#include "syscore/devio.h"
#include "syscore/logger.h"

namespace {

// Turns the reports of an external keypad into key events for the window manager.
// ftk_hidkp_add_keyboard checks a node's report descriptor, opens the node as an event source and
// hands it to the main loop; a dispatch then reads one report and parses it. The parser looks
// usages up in a table built at compile time and compares them with the previous report, so a held
// key is sent once. The list of live sources, shared by creation, lookup and destruction, keeps
// one source per node.
constexpr const char *kTag = "QEL";
constexpr int kOpenAttempts = 10, kOpenRetryMs = 10;

// Table entries beyond characters.
enum : int16_t { NONE = 0, K_00 = -1, K_000 = -2, K_ANDAND = -3, K_OROR = -4, K_SHIFT = -5 };

// A positive value is a character, a negative one is a marker the parser handles itself, and NONE
// sends nothing.
struct Entry {
    int16_t plain, shifted;
};

// The usage-to-character table: US layout for 0x04..0x38, the keypad, the extended keypad.
struct Table {
    // There is a slot for every value of a uint8_t usage, so the parser's lookup needs no range
    // check; usages not filled in below stay NONE.
    Entry e[256];
    constexpr Table() : e{} {
        for (int i = 0; i < 26; i++) e[0x04 + i] = {(int16_t)('a' + i), (int16_t)('A' + i)};
        const char *digits = "1234567890", *shifted = "!@#$%^&*()";
        for (int i = 0; i < 10; i++) e[0x1E + i] = {(int16_t)digits[i], (int16_t)shifted[i]};
        e[0x28] = {13, 13};
        e[0x29] = {27, 27};
        e[0x2A] = {8, 8};
        e[0x2B] = {9, 9};
        e[0x2C] = {' ', ' '};
        e[0x2D] = {'-', '_'};
        e[0x2E] = {'=', '+'};
        e[0x2F] = {'[', '{'};
        e[0x30] = {']', '}'};
        e[0x31] = {'\\', '|'};
        e[0x32] = {NONE, '~'};
        e[0x33] = {';', ':'};
        e[0x34] = {'\'', '"'};
        e[0x35] = {'`', '~'};
        e[0x36] = {',', '<'};
        e[0x37] = {'.', '>'};
        e[0x38] = {'/', '?'};
        e[0x54] = {'/', '/'};
        e[0x55] = {'*', '*'};
        e[0x56] = {'-', '-'};
        e[0x57] = {'+', '+'};
        // Keypad digits have no shifted character: usage 0x59 gives '1', but with shift held it
        // gives NONE and nothing is sent.
        for (int i = 0; i < 9; i++) e[0x59 + i] = {(int16_t)('1' + i), NONE};
        e[0x62] = {'0', NONE};
        e[0x63] = {'.', NONE};
        e[0x64] = {NONE, '|'};
        e[0x67] = {'=', '='};
        const struct {
            int usage;
            char c;
        } ext[] = {{0xB6, '('}, {0xB7, ')'}, {0xB8, '{'}, {0xB9, '}'}, {0xC3, '^'}, {0xC4, '%'},
                   {0xC5, '<'}, {0xC6, '>'}, {0xC7, '&'}, {0xC9, '|'}, {0xCB, ':'}, {0xCC, '#'},
                   {0xCD, ' '}, {0xCE, '@'}, {0xCF, '!'}};
        for (const auto &x : ext) e[x.usage] = {(int16_t)x.c, (int16_t)x.c};
        for (int i = 0; i < 6; i++) e[0xBC + i] = {(int16_t)('A' + i), (int16_t)('A' + i)};
        e[0xD7] = {'+', '-'};
        e[0xB0] = {K_00, K_00};
        e[0xB1] = {K_000, K_000};
        e[0xC8] = {K_ANDAND, K_ANDAND};
        e[0xCA] = {K_OROR, K_OROR};
        e[0xE1] = {K_SHIFT, K_SHIFT};
        e[0xE5] = {K_SHIFT, K_SHIFT};
    }
};
constexpr Table kTable;

bool in_prev(const FtkHidKpState *st, uint8_t u) {
    for (uint8_t p : st->prev)
        if (p == u) return true;
    return false;
}

struct HidKpPriv {
    int fd;
    char filename[FTK_HIDKP_PATH_MAX + 1];
    FtkOnEvent on_event;
    void *user_data;
    FtkEvent event;
    FtkHidKpState state;
};

// Sends down and up back to back, so the receiver learns nothing of how long the key is held. Both
// use the event stored in the source, which is touched again after the first callback: the handler
// must not free the source during the key-down call.
void send_key(void *ctx, int code) {
    auto *p = static_cast<HidKpPriv *>(ctx);
    p->event = FtkEvent{};
    p->event.type = FTK_EVT_KEY_DOWN;
    p->event.time = qel_mono_ms();
    p->event.u.key.code = code;
    p->on_event(p->user_data, &p->event);
    p->event.type = FTK_EVT_KEY_UP;
    p->event.u.key.code = code;
    p->on_event(p->user_data, &p->event);
}

int hidkp_get_fd(FtkSource *s) { return static_cast<HidKpPriv *>(s->priv)->fd; }
int no_timeout(FtkSource *) { return -1; }

// The keypad sources alive, for one source per node (GUI thread only).
std::vector<FtkSource *> &live_sources() {
    // Allocated once and not deleted, so code that runs at process exit can still use the list.
    static auto *v = new std::vector<FtkSource *>;
    return *v;
}

void forget(FtkSource *s) {
    auto &live = live_sources();
    live.erase(std::remove(live.begin(), live.end(), s), live.end());
}

FtkSource *live_source_of(const char *node) {
    for (FtkSource *s : live_sources())
        if (strcmp(static_cast<HidKpPriv *>(s->priv)->filename, node) == 0) return s;
    return nullptr;
}

// The device behind the source is gone: its descriptor hung up or failed.
bool hung_up(FtkSource *s) {
    // With a zero timeout poll only samples the state. POLLHUP, POLLERR and POLLNVAL are reported
    // without being requested; a failing poll counts as not hung up.
    pollfd p{static_cast<HidKpPriv *>(s->priv)->fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void hidkp_destroy(FtkSource *s) {
    auto *p = static_cast<HidKpPriv *>(s->priv);
    forget(s);
    if (p->fd >= 0) dev_close(p->fd);
    p->fd = -1;
}

// Opens path read-only, up to 10 attempts 10 ms apart; the last failure is logged for func.
int open_retrying(const char *path, int flags, const char *func, int line) {
    int fd = -1;
    for (int i = 0; i < kOpenAttempts; i++) {
        fd = dev_open(path, flags | O_CLOEXEC);
        if (fd >= 0) return fd;
        // There is no pause after the last attempt, so errno below still belongs to that open. A
        // node that stays unavailable costs the caller nine pauses, 90 ms.
        if (i + 1 < kOpenAttempts) qel_sleep_ms(kOpenRetryMs);
    }
    int err = errno;
    __android_log_print(6, kTag, "%s(%d): open (%s) error %d %m\n", func, line, path, err);
    return -1;
}

}  // namespace

extern "C" {

Ret ftk_hidkp_wnd_manager_event(void *, FtkEvent *event) { return ftk_wnd_manager_dispatch_event(event); }

// Maps a character to the key code sent in the event: '1' to '9' give 2 to 10 and '0' gives 11. A
// result of 0 means no code, and the parser then sends nothing.
int ftk_hidkp_char_code(int ch) {
    switch (ch) {
        case 8: return 14;
        case 9: return 15;
        case 13: return 28;
        case 27: return 1;
        case '*': return 79;
        case '+': return 78;
        case '-': return 74;
        case '.': return 83;
        case '/': return 98;
        case '0': return 11;
        default: return ch >= '1' && ch <= '9' ? ch - '1' + 2 : 0;
    }
}

// Calls key for usages that are absent from the previous report, in slot order, and returns the
// number of codes. The count is the same when key is null. Releases are not reported; they only
// let the usage count as new again.
int ftk_hidkp_parse_report(FtkHidKpState *st, const uint8_t report[FTK_HID_REPORT_SIZE],
                           FtkHidKpKey key, void *ctx) {
    if (!st || !report) return 0;
    const uint8_t *usages = report + 2;
    bool rollover = true;
    for (int i = 0; i < 6; i++) rollover = rollover && usages[i] == 0x01;
    if (rollover) return 0;  // the keyboard lost track; the last real report stays the reference
    // These two bits are the left and right shift of the modifier byte; a keypad may instead send
    // shift as usage 0xE1 or 0xE5, handled in the loop.
    bool shift = (report[0] & 0x22) != 0;
    int sent = 0;
    auto emit = [&](int ch, int times) {
        int code = ftk_hidkp_char_code(ch);
        for (int t = 0; code && t < times; t++, sent++)
            if (key) key(ctx, code);
    };
    for (int i = 0; i < 6; i++) {
        uint8_t u = usages[i];
        if (u == 0) continue;
        const Entry &e = kTable.e[u];
        int16_t c = shift ? e.shifted : e.plain;
        // Tested before in_prev, because a shift that is still held must keep working. It affects
        // later slots only: 0xE1 then 0x2E gives '+', code 78, while 0x2E first gives '=', which
        // has no code.
        if (c == K_SHIFT) {
            shift = true;  // for the rest of the report, held or new
            continue;
        }
        if (in_prev(st, u)) continue;  // still held: sent when it went down
        switch (c) {
            case K_00: emit('0', 2); break;
            case K_000: emit('0', 3); break;
            case K_ANDAND: emit('&', 2); break;
            case K_OROR: emit('|', 2); break;
            default: emit(c, 1); break;
        }
    }
    // Stored after the loop, which still needs the old usages. A key missing here is sent again
    // when it returns.
    memcpy(st->prev, usages, sizeof st->prev);
    return sent;
}

FtkSource *ftk_source_hidkp_create(const char *filename, FtkOnEvent on_event, void *user_data) {
    return_val_if_fail(filename != NULL && on_event != NULL, NULL);
    if (strlen(filename) > FTK_HIDKP_PATH_MAX) {
        __android_log_print(6, kTag, "%s(%d): path too long (%.63s...)\n", __func__, __LINE__, filename);
        return NULL;
    }
    FtkSource *s = ftk_source_alloc(sizeof(HidKpPriv));
    if (!s) return NULL;
    auto *p = static_cast<HidKpPriv *>(s->priv);
    // O_NONBLOCK lets the dispatch return on EAGAIN when no report is waiting instead of stalling
    // its thread.
    p->fd = open_retrying(filename, O_RDONLY | O_NONBLOCK, __func__, __LINE__);
    if (p->fd < 0) {
        ftk_source_unref(s);
        return NULL;
    }
    snprintf(p->filename, sizeof p->filename, "%s", filename);
    p->on_event = on_event;
    p->user_data = user_data;
    s->get_fd = hidkp_get_fd;
    s->check = no_timeout;
    s->dispatch = ftk_source_hidkp_dispatch;
    s->destroy = hidkp_destroy;
    live_sources().push_back(s);
    return s;
}

Ret ftk_source_hidkp_dispatch(FtkSource *thiz) {
    auto *p = static_cast<HidKpPriv *>(thiz->priv);
    uint8_t report[FTK_HID_REPORT_SIZE];
    // Cleared so that a short read, which sets no errno, is not logged with an older error.
    errno = 0;
    ssize_t ret = dev_read(p->fd, report, sizeof report);
    if (ret != (ssize_t)sizeof report) {
        if (ret < 0 && errno == EAGAIN) return RET_OK;  // woken without a report
        int err = errno;
        __android_log_print(4, kTag, "%s(%d): read from (%s) failed(ret = %d, errno = %d %m)\n", __func__,
                            __LINE__, p->filename, (int)ret, err);
        // Reached for end of file, a short report and errors other than EAGAIN; the result asks
        // for the source to be removed.
        return RET_REMOVE;
    }
    ftk_hidkp_parse_report(&p->state, report, send_key, p);
    return RET_OK;
}

// Returns 1 only when a new source has joined the main loop; a node already served gives 0, as
// does one that is not a keyboard.
int ftk_hidkp_add_keyboard(const char *node) {
    // One source per node: the kernel replays "add" events (coldplug, a rescan), and a second
    // source would send every key twice. A source whose device went away gives way at once.
    if (FtkSource *old = node ? live_source_of(node) : nullptr) {
        if (!hung_up(old)) return 0;
        // If removal fails, the old source must still leave the list, or the next lookup of this
        // node would find it again.
        if (ftk_sources_manager_remove(old) != RET_OK) forget(old);  // not in the main loop
    }
    if (ftk_hidraw_recognition(node) != 1) return 0;
    FtkSource *kp = ftk_source_hidkp_create(node, ftk_hidkp_wnd_manager_event, NULL);
    return kp && ftk_sources_manager_add(kp) == RET_OK ? 1 : 0;
}

int ftk_hidraw_recognition(const char *filename) {
    const char *name = filename ? strrchr(filename, '/') : NULL;
    if (!name) return 0;
    char path[128];
    // The name keeps its slash, which separates the directories: "/dev/hidraw0" becomes
    // "/sys/class/hidraw/hidraw0/device/report_descriptor".
    int n = snprintf(path, sizeof path, "/sys/class/hidraw%s/device/report_descriptor", name);
    if (n < 0 || (size_t)n >= sizeof path) return 0;
    int fd = open_retrying(path, O_RDONLY, __func__, __LINE__);
    if (fd < 0) return 0;
    uint8_t d[4] = {0, 0, 0, 0};
    ssize_t got = dev_read(fd, d, sizeof d);
    dev_close(fd);
    if (got != 4) return 0;
    static const uint8_t kKeyboard[4] = {0x05, 0x01, 0x09, 0x06}, kMouse[4] = {0x05, 0x01, 0x09, 0x02};
    // Only the start of the descriptor counts: 1 is a keyboard, 2 a mouse, and 0 covers other
    // devices and failures alike.
    if (memcmp(d, kKeyboard, 4) == 0) return 1;
    if (memcmp(d, kMouse, 4) == 0) return 2;
    return 0;
}

}  // extern "C"
