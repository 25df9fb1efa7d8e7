// PIN entry on the PED screen (see ped_core/ped_pin.h).
#include "ped_core/ped_pin.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "os/icc.h"
#include "ped_alg/ped_mem.h"
#include "ped_core/ped_screen.h"
#include "ped_core/ped_state.h"
#include "ped_log.h"
#include "ped_screen_internal.h"
#include "syscore/termroot.h"

namespace {

// Runs a PIN entry: digits go from the key queue into the caller's buffer while the screen shows a
// mask or icons and a client FIFO receives notices. Layout, icons and key options are shared
// atomics set beforehand, and the owner uid is set on the thread that will make the entry. Both
// entry calls lock and open the screen, run the iGetPin loop, then close and unlock. That loop
// also watches the timeouts, a card slot and a command FIFO, and leaves a PIN in the buffer only
// when it returns 0.
constexpr int kTimerPin = 1;
constexpr int kPollMs = 100;
constexpr int kControlMaxMs = 30000;

// Each field is atomic by itself, but a group such as x and y is not updated as one. In icon mode,
// drawn is both the number of icons shown and the place of the next one.
struct PedPinDisplayLayout {
    std::atomic<int> x{84}, y{120}, font_size{36};
    std::atomic<uint16_t> color{0};
    std::atomic<int> align{0};
    std::atomic<int> icon_mode{0};
    std::atomic<int> icon_x{0}, icon_y{0}, icon_gap{0}, icon_count{0}, drawn{0};
    std::atomic<QelImg *> icon{nullptr}, icon_bg{nullptr};
    std::atomic<int> notice_fd{-1};
};

PedPinDisplayLayout g_layout;
std::atomic<int32_t> g_cancel_mode{-1};
std::atomic<int32_t> g_wfs_mode{0};
std::atomic<bool> g_pin_entry{false};
std::atomic<bool> g_polling{false};

// The default covers only a missing or empty property; text that is not a number gives 0 through
// atoi.
int prop_int(const char *name, int def) {
    char v[PROP_VALUE_MAX] = {0};
    if (property_get(name, v, "") <= 0 || !v[0]) return def;
    return atoi(v);
}

bool mapped(const char *path, char *out, size_t size) { return term_map_path(path, out, size) >= 0; }

// The uid the next entry of this thread runs for (-1: the daemon's own).
thread_local int t_entry_owner = -1;

// The command FIFO, made so that nothing planted at its path is followed: a fresh FIFO, opened
// without following links, checked to be a FIFO of ours (the node at the path the one opened),
// then handed to the uid the entry runs for with mode 0600: only that caller may cancel or end
// the entry. -1 when PIN entry has to run without it.
int open_command_fifo() {
    const int owner = t_entry_owner;
    // Taken once and reset before any step can fail, so a later entry on this thread does not
    // inherit the uid.
    t_entry_owner = -1;
    char path[512];
    if (!mapped(PED_PIN_FIFO, path, sizeof path)) return -1;
    // A node left from an earlier entry would make mkfifo fail with EEXIST.
    unlink(path);
    if (mkfifo(path, 0600) != 0) {
        PedLog("ERR: iGetPin [mkfifo %s] failed : %s", PED_PIN_FIFO, strerror(errno));
        return -1;
    }
    // O_NONBLOCK lets the read end open with no writer present and keeps the later reads from
    // stalling the key loop.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        PedLog("ERR: iGetPin [open %s] failed : %s", PED_PIN_FIFO, strerror(errno));
        return -1;
    }
    struct stat st {}, at {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != geteuid() || lstat(path, &at) != 0 ||
        !S_ISFIFO(at.st_mode) || at.st_ino != st.st_ino || at.st_dev != st.st_dev || fchmod(fd, 0600) != 0) {
        PedLog("ERR: iGetPin [%s] is not the daemon's FIFO", PED_PIN_FIFO);
        close(fd);
        return -1;
    }
    // Comes after the ownership check, which expects the daemon's own uid; a gid of -1 leaves the
    // group unchanged.
    if (owner >= 0 && static_cast<uid_t>(owner) != st.st_uid && fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(-1)) != 0) {
        PedLog("ERR: iGetPin [fchown %s to %d] failed : %s", PED_PIN_FIFO, owner, strerror(errno));
        close(fd);
        unlink(path);
        return -1;
    }
    return fd;
}

// Sets the descriptor to -1, so the second call at the end of iGetPin does nothing when an end
// command has already closed it.
void close_command_fifo(int *fd) {
    if (*fd < 0) return;
    close(*fd);
    *fd = -1;
    char path[512];
    if (!mapped(PED_PIN_FIFO, path, sizeof path)) return;
    struct stat st {};
    if (lstat(path, &st) == 0 && S_ISFIFO(st.st_mode)) unlink(path);
}

void restore_mask() {
    if (g_layout.icon_mode.load() == 0) ScrBackupRestore(1);
}

// Computes the place as s_DisplayPinIcon does for a row that is not centred: with icon_x 10, gap 4
// and width 20, place 2 is at x = 58. The background image is drawn there if one is set, otherwise
// the icon's area is cleared.
int clear_icon(int place) {
    QelImg *icon = g_layout.icon.load();
    if (!icon) return 0;
    QelImg *bg = g_layout.icon_bg.load();
    int x = g_layout.icon_x.load() + place * (g_layout.icon_gap.load() + icon->width);
    if (bg) return ScrDrawImg(bg, x, g_layout.icon_y.load());
    return ScrClearImg(icon, x, g_layout.icon_y.load());
}

// State of one entry. The buffer at pin must hold limit + 1 bytes, and count stays between 0 and
// limit.
struct Entry {
    int lengths[PED_PIN_LENGTHS_MAX];
    int count_lengths = 0;
    int limit = 0;
    char *pin = nullptr;
    int count = 0;
    int mask_x = 0, mask_y = 0;
    bool soft_keyboard = false;

    bool allowed(int n) const {
        for (int i = 0; i < count_lengths; i++)
            if (lengths[i] == n) return true;
        return false;
    }
    // Redraws the whole text mask. Icon mode is left out because s_DisplayPinEcho would add one
    // more icon there.
    void echo() {
        if (g_layout.icon_mode.load() == 0) {
            restore_mask();
            s_DisplayPinEcho(count, mask_x, mask_y);
        }
    }
    // Wipes the terminator's byte too, then clears icons from the last place down to 0 before
    // resetting drawn.
    void erase_all() {
        PedWipe(pin, (size_t)limit + 1);
        count = 0;
        restore_mask();
        if (g_layout.icon_mode.load() == 1) {
            for (int p = g_layout.drawn.load(); p-- > 0;) clear_icon(p);
        }
        g_layout.drawn.store(0);
    }
    void refuse() {
        if (soft_keyboard) s_PedNoticeClient(PED_NOTE_REFUSED, count);
        s_PedKeyBeep(100);
    }
    // The ENTER step: 0 when the length is allowed, 1 when refused (the entry goes on).
    int enter() {
        // The terminator always fits, since count is at most limit. An empty PIN is accepted only
        // when 0 is among the allowed lengths.
        pin[count] = 0;
        if (allowed(count)) {
            s_PedNoticeClient(PED_NOTE_ENTER, count);
            return 0;
        }
        refuse();
        return 1;
    }
};

}  // namespace

extern "C" {

void PedPinSetMaskLayout(int x, int y, int fontSize, uint16_t rgb565, int align) {
    g_layout.x.store(x);
    g_layout.y.store(y);
    g_layout.font_size.store(fontSize);
    g_layout.color.store(rgb565);
    g_layout.align.store(align);
}

void PedPinGetMaskLayout(int *x, int *y, int *fontSize, uint16_t *rgb565, int *align) {
    if (x) *x = g_layout.x.load();
    if (y) *y = g_layout.y.load();
    if (fontSize) *fontSize = g_layout.font_size.load();
    if (rgb565) *rgb565 = g_layout.color.load();
    if (align) *align = g_layout.align.load();
}

// Any mode other than 1 is stored as 0, the text mask.
void PedPinSetIconLayout(int mode, int x, int y, int gap, int count) {
    g_layout.icon_mode.store(mode == 1 ? 1 : 0);
    g_layout.icon_x.store(x);
    g_layout.icon_y.store(y);
    g_layout.icon_gap.store(gap);
    g_layout.icon_count.store(count);
}

// Takes ownership of both images: a replaced one is freed here, while passing the current pointer
// again keeps it. Null removes an image.
void PedPinSetIcons(QelImg *icon, QelImg *background) {
    QelImg *old = g_layout.icon.exchange(icon);
    if (old && old != icon) QelImgFree(old);
    old = g_layout.icon_bg.exchange(background);
    if (old && old != background) QelImgFree(old);
}

void PedPinEntryOwner(int uid) { t_entry_owner = uid; }

int PedPinEntryPolling(void) { return g_polling.load() ? 1 : 0; }

int PedPinDrawnIcons(void) { return g_layout.drawn.load(); }

// iGetPin reads these three modes once before its loop, so a change during an entry applies to the
// next one.
void PedSetPinKeyOptions(int32_t clearMode, int32_t endKeyMode, int32_t cancelMode) {
    PedSetPinOption(1, clearMode);
    PedSetPinOption(2, endKeyMode);
    g_cancel_mode.store(cancelMode);
}

// Mode 1 ends an entry by itself at the longest allowed length. Unlike the key options it is read
// at each digit, so it can take effect during an entry.
void PedSetWfsPinMode(int32_t mode) { g_wfs_mode.store(mode); }

// Puts back the start-up layout and modes, frees the icons and closes the notice descriptor.
void PedPinForget(void) {
    s_PedCloseNoticeClient();
    PedPinSetIcons(nullptr, nullptr);
    PedPinSetMaskLayout(84, 120, 36, 0, 0);
    PedPinSetIconLayout(0, 0, 0, 0, 0);
    g_layout.drawn.store(0);
    g_cancel_mode.store(-1);
    g_wfs_mode.store(0);
    g_pin_entry.store(false);
}

int s_DisplayPinIcon(QelImg *image, int place) {
    if (!image) return -1;
    if (prop_int("persist.sys.ped.pin.icon.align", 0) == 1) {
        QelCanvas *c = PedScrCanvas();
        if (!c) return -1;
        int gap = g_layout.icon_gap.load();
        QelClearArea(c, g_layout.icon_x.load(), g_layout.icon_y.load(), c->width, image->height);
        // Centres place + 1 icons: on a canvas 320 wide with gap 10 and icon width 30, place 3
        // gives (330 - 160) / 2 = 85. The start shifts with every added icon, so the band is
        // cleared and the whole row drawn again.
        int x = (c->width + gap - (image->width + gap) * (place + 1)) / 2;
        for (int i = 0; i <= place; i++, x += image->width + gap) {
            int r = QelCanvasDrawImg(c, x, g_layout.icon_y.load(), image->width, image->height, 0, image);
            if (r < 0) {
                PedLog("ERR: s_DisplayPinIcon [QelCanvasDrawImg]ret = %d", r);
                return r;
            }
        }
        QelShowWindow(c, 1, 0);
        return 0;
    }
    int x = g_layout.icon_x.load() + place * (g_layout.icon_gap.load() + image->width);
    int r = ScrDrawImg(image, x, g_layout.icon_y.load());
    if (r < 0) PedLog("ERR: s_DisplayPinIcon [ScrDrawImg] iRet=%d", r);
    return r;
}

// Icon mode adds one icon per call and ignores count beyond the zero check; text mode prints a
// full row of stars, at most 256. A count of 0 draws nothing, so the caller must restore the
// background first.
int s_DisplayPinEcho(int count, int x, int y) {
    if (!s_IsPedLcdExist() || count <= 0) return 0;
    if (g_layout.icon_mode.load() == 1) {
        int place = g_layout.drawn.load();
        int r = s_DisplayPinIcon(g_layout.icon.load(), place);
        g_layout.drawn.store(place + 1);
        return r;
    }
    char mask[257];
    int n = count > 256 ? 256 : count;
    memset(mask, '*', (size_t)n);
    mask[n] = 0;
    return LabelPrint(x, y, g_layout.align.load() * 2, "%s", mask);
}

// Sends nothing outside an entry. The FIFO is opened at the first notice and kept for later ones;
// if it is absent, the next notice tries again.
void s_PedNoticeClient(int event, int count) {
    if (!g_pin_entry.load()) return;
    int fd = g_layout.notice_fd.load();
    if (fd < 0) {
        char path[512];
        struct stat st {};
        if (!mapped(PED_PIN_NOTICE, path, sizeof path) || lstat(path, &st) != 0) return;
        // Only a FIFO is written, never a file or whatever a link points at.
        fd = open(path, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            PedLog("ERR: __PedPinKeyNotify [open %s] failed ：%s", PED_PIN_NOTICE, strerror(errno));
            return;
        }
        if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
            PedLog("ERR: __PedPinKeyNotify [%s] is not a FIFO, no notices sent", PED_PIN_NOTICE);
            close(fd);
            return;
        }
        int expected = -1;
        // If two threads open it at once, the loser closes its own descriptor and uses the
        // winner's.
        if (!g_layout.notice_fd.compare_exchange_strong(expected, fd)) {
            close(fd);
            fd = expected;
        }
    }
    // Count comes first, then event, each cut to its low byte.
    uint8_t rec[2] = {static_cast<uint8_t>(count), static_cast<uint8_t>(event)};
    ssize_t w = write(fd, rec, sizeof rec);
    if (w != (ssize_t)sizeof rec)
        PedLog("ERR: s_PedNoticeClient [write] ret=%d failed ： %s", (int)w, strerror(errno));
}

void s_PedCloseNoticeClient(void) {
    int fd = g_layout.notice_fd.exchange(-1);
    if (fd >= 0) close(fd);
}

// Needs the screen opened by open_pin_screen and room in pin for the longest allowed length plus a
// terminator. Returns 0 with the PIN, -3815 on timeout, -3816 on a card, -3806 on cancel, -3835 on
// CLEAR with nothing entered, -3836 on an ending function key, or an error from the setup steps.
int iGetPin(const char *lengthList, char *pin, uint32_t timeoutMs, const uint8_t *cardWatch, int maxLen,
            int minLen) {
    if (!ped_screen_internal::IsTouchPinInput()) return -1015;
    Entry e;
    // Saved before any mask is drawn, because restore_mask later brings this picture back to
    // remove the old stars.
    ScrBackupRestore(0);
    ScrGetxyEx(&e.mask_x, &e.mask_y);
    e.count_lengths = PedParsePinLengths(lengthList, maxLen, minLen, e.lengths, &e.limit);
    if (e.count_lengths == 0 || !pin) return -1003;
    e.pin = pin;
    PedWipe(pin, (size_t)e.limit + 1);
    // A timeout of 0 means no limit; otherwise each key restarts the timer, so it bounds the pause
    // and not the whole entry.
    if (timeoutMs) PedTimerSet(kTimerPin, timeoutMs);
    // A second limit on the pause between keys, clamped to 0 to 30000; 0 turns it off.
    int control = prop_int("rt.app.ped.pin.controltime", 0);
    if (control < 0) control = 0;
    if (control > kControlMaxMs) control = kControlMaxMs;
    uint32_t last_key = 0;
    if (control) {
        PedLog("INFO: iGetPin iControlTime is set to %d", control);
        last_key = PedTickNow();
    }
    int fifo = open_command_fifo();
    char type[PROP_VALUE_MAX] = {0};
    property_get("persist.sys.ped.keypad.type", type, "-1");
    e.soft_keyboard = atoi(type) == 9 && (PedIsModel("R34") || PedIsModel("KN42"));
    bool autoend = prop_int("persist.sys.ped.autoendpin", 0) != 0;
    int ret = ped_screen_internal::PinKeypadBegin(e.soft_keyboard);
    if (ret != 0) {
        close_command_fifo(&fifo);
        return ret;
    }
    // Drops keys queued before the keypad was ready, so they do not become PIN digits.
    KbFlush();
    g_polling.store(true);
    bool key_seen = false;
    int32_t clear_mode = PedPinOption(1), end_mode = PedPinOption(2), cancel_mode = g_cancel_mode.load();
    for (;;) {
        if (timeoutMs && s_ulPedTimerCheck(kTimerPin) == 0) {
            PedLog("ERR: iGetPin[%ld] timeout", (long)timeoutMs);
            ret = -3815;
            break;
        }
        // Starts to count only after the first key. The unsigned difference stays right when the
        // tick counter wraps; with control 2000, 201 ticks give 2010 and end the entry.
        if (control && key_seen && (uint32_t)(PedTickNow() - last_key) * 10u > (uint32_t)control) {
            PedLog("ERR iGetPin control time out");
            ret = -3815;
            break;
        }
        // The card watch: the slot is the caller's, opened by it (the user card "/dev/usercard"
        // is slot 0); a slot that is not open reads as no card.
        if (cardWatch && cardWatch[0] == 1 && OsIccDetect(cardWatch[1]) != 0) {
            s_PedKeyBeep(100);
            PedLog("ERR: iGetPin[OsIccDetect]: %d", OsIccDetect(cardWatch[1]));
            ret = -3816;
            break;
        }
        if (fifo >= 0) {
            uint8_t cmd = 0;
            // Takes at most one command byte per pass; with no data the read returns at once and
            // the loop goes on to the keys.
            if (read(fifo, &cmd, 1) == 1) {
                if (cmd == 1) {
                    PedLog("info: iGetPin CancelPinEntry");
                    restore_mask();
                    s_PedNoticeClient(PED_NOTE_CANCEL, 0);
                    ret = -3806;
                    break;
                }
                if (cmd == 2) {
                    PedLog("info: iGetPin EndPinEntry");
                    restore_mask();
                    // Closed before the length is checked, so an entry takes only one end command.
                    // If the length is refused, the entry continues on keys alone and echo puts
                    // back the mask removed above.
                    close_command_fifo(&fifo);
                    if (e.enter() == 0) {
                        ret = 0;
                        break;
                    }
                    e.echo();
                }
            }
        }
        // Nonzero means no key is waiting. The sleep makes the timeout, card and command checks
        // run about every 100 ms.
        if (KbHit() != 0) {
            vPedSleepMs(kPollMs);
            continue;
        }
        last_key = PedTickNow();
        int key = GetKey();
        if (timeoutMs) PedTimerSet(kTimerPin, timeoutMs);
        key_seen = true;
        if (key >= 2 && key <= 11) {
            if (e.count >= e.limit) {
                e.refuse();
                continue;
            }
            // Codes 2 to 10 are the digits 1 to 9 and 11 is 0: key 5 gives '4'.
            e.pin[e.count++] = key == 11 ? '0' : static_cast<char>('0' + key - 1);
            restore_mask();
            s_DisplayPinEcho(e.count, e.mask_x, e.mask_y);
            s_PedNoticeClient(PED_NOTE_DIGIT, e.count);
            // The limit is itself one of the allowed lengths, so enter accepts the PIN here.
            if ((autoend || g_wfs_mode.load() == 1) && e.count == e.limit) {
                PedLog("iGetPin Auto End Pin!");
                if (e.enter() == 0) {
                    ret = 0;
                    break;
                }
            }
            continue;
        }
        if (key == PED_KEY_CLEAR) {
            // In clear mode 0, CLEAR on an empty PIN ends the entry; with digits present it erases
            // them all below.
            if (clear_mode == 0 && e.count == 0) {
                s_PedNoticeClient(PED_NOTE_CLEAR, 0);
                ret = -3835;
                break;
            }
            // Mode 1 removes one digit per press and, on an empty PIN, only sends the notice.
            if (clear_mode == 1) {
                if (e.count > 0) {
                    e.pin[--e.count] = 0;
                    if (g_layout.icon_mode.load() == 0) {
                        e.echo();
                    } else {
                        int place = g_layout.drawn.load() - 1;
                        if (place >= 0) {
                            g_layout.drawn.store(place);
                            clear_icon(place);
                        }
                    }
                }
                s_PedNoticeClient(PED_NOTE_CLEAR, e.count);
                continue;
            }
            e.erase_all();
            s_PedNoticeClient(PED_NOTE_CLEAR, 0);
            continue;
        }
        if (key == PED_KEY_ENTER) {
            if (e.enter() == 0) {
                ret = 0;
                break;
            }
            continue;
        }
        if (key == PED_KEY_CANCEL) {
            // Cancel mode 5 turns CANCEL into an erase that keeps the entry open.
            if (cancel_mode == 5) {
                e.erase_all();
                s_PedNoticeClient(PED_NOTE_CANCEL, 0);
                continue;
            }
            restore_mask();
            s_PedNoticeClient(PED_NOTE_CANCEL, 0);
            ret = -3806;
            break;
        }
        if (key == PED_KEY_FN || key == PED_KEY_F62 || key == PED_KEY_F169) {
            // Each of these keys ends the entry only under its own end mode; otherwise it just
            // beeps.
            bool ends = (key == PED_KEY_FN && end_mode == 3) || (key == PED_KEY_F62 && end_mode == 2) ||
                        (key == PED_KEY_F169 && end_mode == 4);
            if (ends) {
                s_PedNoticeClient(key, 0);
                ret = -3836;
                break;
            }
            s_PedKeyBeep(100);
            continue;
        }
        // Reported to the client with the current count; the PIN is left unchanged.
        if (key >= 0x10001 && key <= 0x1000A) {
            s_PedNoticeClient(PED_NOTE_POSITION, e.count);
            continue;
        }
        if (key == 0x1001B) {
            s_PedNoticeClient(PED_NOTE_1B, e.count);
            continue;
        }
        if (key == 0x100DE) {
            s_PedNoticeClient(PED_NOTE_DE, e.count);
            continue;
        }
        if (key == 0x100B7) continue;
        e.refuse();
    }
    g_polling.store(false);
    close_command_fifo(&fifo);
    ped_screen_internal::PinKeypadEnd(e.soft_keyboard);
    // Every failure after the keypad started wipes the digits typed so far.
    if (ret != 0) PedWipe(pin, (size_t)e.limit + 1);
    return ret;
}

// The screen preparation shared by both entry calls. 0, or -3821 with the mutex released.
static int open_pin_screen(void) {
    // On success the screen mutex stays held until close_pin_screen releases it, so every
    // successful call needs that one.
    PedScrLock();
    if (ScrOpenForPinEntry() != 0) {
        PedLog("ERR: iPedInputPin [ScrOpenForPinEntry] failed");
        PedScrUnlock();
        return -3821;
    }
    KbFlush();
    if (g_layout.icon_mode.load() == 0) {
        ScrSetTextAttr(g_layout.font_size.load(), g_layout.color.load(), g_layout.align.load());
        // iGetPin reads this cursor position back as the place of the mask.
        ScrGotoxyEx(g_layout.x.load(), g_layout.y.load());
    } else if (prop_int("persist.sys.ped.pin.icon.align", 0) != 1) {
        // Draws the empty places first without touching drawn, so the digits still start at place
        // 0. A centred row skips this, as it is redrawn at each digit.
        QelImg *bg = g_layout.icon_bg.load();
        for (int p = 0; bg && p < g_layout.icon_count.load(); p++) s_DisplayPinIcon(bg, p);
    }
    g_pin_entry.store(true);
    return 0;
}

static void close_pin_screen(void) {
    // Stops notices before the screen goes away; the notice descriptor itself stays open for the
    // next entry.
    g_pin_entry.store(false);
    g_layout.drawn.store(0);
    if (PedPinBackgroundMode() != 0) ScrCopyFB("/dev/fb_ped", "/dev/fb");
    ScrClose();
    PedScrUnlock();
}

// The minimum length is 4, yet a listed 0 still permits an empty PIN.
int iPedInputPin(const char *lengthList, char *pin, uint32_t timeoutMs, const uint8_t *cardWatch, int maxLen) {
    int ret = open_pin_screen();
    if (ret != 0) return ret;
    ret = iGetPin(lengthList, pin, timeoutMs, cardWatch, maxLen, 4);
    if (ret != 0) PedLog("ERR: iPedInputPin[iGetPin]: %d", ret);
    close_pin_screen();
    return ret;
}

int iPedInputPinTwice(const char *lengthList, char *pin, uint32_t timeoutMs, const uint8_t *cardWatch,
                      int maxLen) {
    char *scratch = static_cast<char *>(PedMalloc(32, 0));
    if (!scratch) return -3820;
    memset(scratch, 0, 32);
    int ret = open_pin_screen();
    if (ret != 0) {
        PedFree(scratch, 32);
        return ret;
    }
    // The second PIN goes into 32 bytes, so its length is held to 31 plus the terminator.
    int cap = maxLen > 31 ? 31 : maxLen;
    ret = iGetPin(lengthList, pin, timeoutMs, cardWatch, maxLen, 4);
    if (ret != 0) {
        PedLog("ERR: iPedInputPinTwice[iGetPin First]: %d", ret);
    } else {
        // Removes the first entry's mask, which the second iGetPin would otherwise save as its
        // background.
        ScrBackupRestore(1);
        ret = iGetPin(lengthList, scratch, timeoutMs, cardWatch, cap, 4);
        if (ret != 0) {
            PedLog("ERR: iPedInputPinTwice[iGetPin Second]: %d", ret);
            // A failed second entry also discards the first PIN, so the caller gets no PIN with an
            // error.
            PedWipe(pin, strnlen(pin, (size_t)maxLen + 1));
        } else {
            size_t a = strlen(pin), b = strnlen(scratch, 32);
            unsigned diff = a != b;
            // Collects differences over the whole common length without stopping at the first:
            // 1234 and 1243 differ in the last two places and give -9.
            for (size_t i = 0; i < a && i < b; i++) diff |= (unsigned)(pin[i] ^ scratch[i]);
            if (diff) {
                ret = -9;
                PedWipe(pin, a);
            }
        }
    }
    PedFree(scratch, 32);
    close_pin_screen();
    return ret;
}

}  // extern "C"
