// Power and restart prompts on the PED screen, and the colour-bar screen saver.
#include "ped_core/ped_prompt.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "os/os_calls.h"
#include "ped_alg/ped_mem.h"
#include "ped_core/ped_screen.h"
#include "ped_log.h"
#include "platform_os/os_sysreq.h"
#include "syscore/plat.h"

namespace {

constexpr uint16_t kRed565 = 0xF800;
constexpr QelColor kYellow = 0xFFFFFF00u;
constexpr QelColor kBlue = 0xFF0000FFu;
constexpr QelColor kBlack = 0xFF000000u;
constexpr QelColor kWhite = 0xFFFFFFFFu;
constexpr QelColor kButtonNormal = 0xFFAFAFAFu;   // grey 175
constexpr QelColor kButtonPressed = 0xFF2F2F2Fu;  // dark grey 47
constexpr int kSaverFrameMs = 5000;

enum Lang { kEnu, kChs, kCht, kIta };

std::string prop(const char *name, const char *def) {
    char v[PROP_VALUE_MAX] = {0};
    property_get(name, v, def);
    return v;
}

Lang system_lang() {
    std::string l = prop("persist.sys.language", "enu");
    return l == "chs" ? kChs : l == "cht" ? kCht : kEnu;
}

// The shutdown screens' language: Italian by "persist.sys.shutdown.lng" first.
Lang shutdown_lang() {
    if (prop("persist.sys.shutdown.lng", "enu") == "ita") return kIta;
    return system_lang();
}

const char *pick(Lang l, const char *enu, const char *chs, const char *cht, const char *ita) {
    switch (l) {
        case kChs: return chs;
        case kCht: return cht;
        case kIta: return ita;
        default: return enu;
    }
}

bool small_screen() {
    int w = 0, h = 0;
    ScrGetLcdSize(&w, &h);
    return h < 400;
}

// Rows 1 to 4 of the countdown screens, and the low-battery count row.
int row(int n) {
    static const int kSmall[] = {24, 60, 96, 132}, kLarge[] = {36, 90, 144, 198};
    return small_screen() ? kSmall[n - 1] : kLarge[n - 1];
}

void red_text() { ScrSetTextAttr(PedScrFontSize(), kRed565, -1); }

// Clears a full-width band before a count is redrawn.
void clear_row(int y, int height) {
    QelCanvas *c = PedScrCanvas();
    if (s_IsPedLcdExist() && c) QelClearArea(c, 0, y, c->width, height);
}

// Sleeps ms of the terminal's clock.
void sleep_ms(int ms) { vPedSleepMs(static_cast<uint32_t>(ms)); }

// A key waiting in the queue, or 0.
int waiting_key() { return KbHit() == 0 ? GetKey() : 0; }

int confirm(const char *question, const char *no, const char *yes, const char *logYes,
            const char *logNo) {
    PedScrLock();
    ScrOpenForOther();
    KbFlush();
    int r = s_ConfirmDialog(nullptr, 0, question, no, yes);
    int ret;
    if (r == 1) {
        PedLog("%s", logYes);
        ret = 0;
    } else {
        PedLog("%s", logNo);
        ret = -1;
    }
    ScrClose();
    PedScrUnlock();
    return ret;
}

// ---- screen saver ----

struct Saver {
    std::mutex mu;
    std::condition_variable wake;  // enable, stop request
    std::condition_variable done;  // the saver closed its screen
    bool enabled = false;
    bool drawing = false;
    bool stop = false;
    unsigned sessions = 0;  // drawing sessions ended
    int held_off = 0;       // screens that asked the saver to step aside
    std::atomic<unsigned> frames{0};
};
Saver &g_saver = *new Saver;  // never destroyed: the saver thread may wait on it at exit

const QelColor kSaverColors[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu,
                                  0xFF000000u, 0xFFFFFF00u, 0xFF8A2BE2u};

void draw_saver_frame(unsigned k) {
    QelCanvas *c = PedScrCanvas();
    if (!s_IsPedLcdExist() || !c) return;
    int w = c->width, h = c->height;
    int cw = w / 6, ch = h / 6;
    for (int r = 0; r < 6; ++r) {
        for (int col = 0; col < 6; ++col) {
            int x = col * cw, y = r * ch;
            int ww = col == 5 ? w - x : cw, hh = r == 5 ? h - y : ch;
            QelCanvasDrawRect(c, x, y, ww, hh, kSaverColors[PedScreenSaverCellColor(col, r, k)], 0, 1);
        }
    }
    QelShowWindow(c, 1, 0);
}

// Waits up to ms of the terminal's clock for a stop request; true when one came.
bool wait_stop(std::unique_lock<std::mutex> &l, int ms) {
    int64_t deadline = plat_mono_ns() + static_cast<int64_t>(ms) * 1000000LL;
    while (!g_saver.stop) {
        if (plat_mono_ns() >= deadline) return false;
        g_saver.wake.wait_for(l, std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

extern "C" {

int vPedShowLowBatteryShutdown(void) {
    Lang l = shutdown_lang();
    PedScrLock();
    ScrOpen();
    red_text();
    int fs = PedScrFontSize();
    int countRow = small_screen() ? 120 : 180;
    int ret = 0;
    for (int n = 10; n >= 0; --n) {
        s_PedKeyBeep(300);
        ScrPrint(row(1), 0, "%s", pick(l, "Low battery!", "电量不足", "電量不足", "Batteria scarica!"));
        ScrPrint(row(2), 0, "%s", pick(l, "Shutting down in", "正在关机", "正在關機", "Spegnimento in"));
        clear_row(countRow, fs);
        ScrPrint(countRow, 0, pick(l, "%d secs", "%d 秒", "%d 秒", "%d secs"), n);
        sleep_ms(1000);
        if (waiting_key() == PED_KEY_ENTER) {
            ret = 0;
            break;
        }
        if (OsGetPowerSupplyType() != 3) {
            ret = -1;
            break;
        }
    }
    ScrClose();
    PedScrUnlock();
    if (ret == 0) PedLog("INFO: system is shutting down ...");
    return ret;
}

int vPedShowSecureReboot(int seconds) {
    // The restart texts follow "persist.sys.shutdown.lng" as the other shutdown screens do.
    Lang l = shutdown_lang();
    PedScrLock();
    ScrOpen();
    red_text();
    int fs = PedScrFontSize();
    if (l == kIta) {
        ScrPrint(row(1), 0, "Riavvio PCI");
        ScrPrint(row(2), 0, "pianificato tra");
    } else {
        ScrPrint(row(1), 0, "%s", pick(l, "System reboots in", "系统将在", "系統將在", ""));
        ScrPrint(row(3), 0, "%s", pick(l, "routine security", "完成例行安全检查", "完成例行安全檢查", ""));
        const char *l4 = pick(l, "check.", "", "", "");
        if (*l4) ScrPrint(row(4), 0, "%s", l4);
    }
    int countRow = l == kIta ? row(3) : row(2);
    const char *fmt = pick(l, "%d seconds for", "%d 秒内重启", "%d 秒内重啟", "%d secondi");
    for (int n = seconds; n >= 0; --n) {
        clear_row(countRow, fs);
        ScrPrint(countRow, 0, fmt, n);
        sleep_ms(1000);
    }
    ScrClose();
    PedScrUnlock();
    PedLog("INFO: system will secure reboot...");
    return 0;
}

void vPedShowRegionLock(void) {
    PedScrLock();
    ScrOpen();
    red_text();
    for (int n = 60; n >= 0; --n) {
        s_PedKeyBeep(300);
        ScrPrint(48, 0, "Region Not Match");
        ScrPrint(96, 0, "POS is locked!");
        clear_row(144, 20);
        ScrPrint(144, 0, "Shutdown in %ds", n);
        sleep_ms(1000);
    }
    OsSysSync();
    ScrClose();
    PedScrUnlock();
    OsSysSync();
    // A refused power-off is asked again each second; its failure is logged once.
    for (bool logged = false;; logged = true) {
        int r = OsPowerOff();
        if (!logged) PedLog("ERR: vPedShowRegionLock [OsPowerOff] iRet = %d", r);
        sleep_ms(1000);
    }
}

int iPedConfirmReboot(void) {
    // The restart question follows the system language only.
    Lang l = system_lang();
    return confirm(pick(l, "Reboot?", "重启?", "重啟?", "Reboot?"),
                   pick(l, "NO -[Cancel]", "否 -取消键", "否 -取消鍵", "NO -[Cancel]"),
                   pick(l, "YES -[Enter]", "是 -确认键", "是 -確認鍵", "YES -[Enter]"),
                   "ped: system will reboot...\n", "ped: system will not reboot...\n");
}

int iPedConfirmPowerOff(void) {
    std::string type = prop("persist.sys.shutdown.type", "0");
    if (atoi(type.c_str()) == 1) {
        Lang sl = system_lang();
        PedScrLock();
        ScrOpen();
        iPedSwitchDevices(1);
        KbFlush();
        s_ShowShutdownText(sl == kChs ? "正在关机" : sl == kCht ? "正在關機" : "Desligando");
        PedScrUnlock();
        return 0;  // the screen stays open until the terminal goes down
    }
    Lang l = shutdown_lang();
    if (atoi(type.c_str()) == 2 && l != kIta) {
        return confirm("電源を切りますか?", "いいえ[キャンセル]", "はい[エンター]",
                       "ped: system will poweroff...\n", "ped: system will not poweroff...\n");
    }
    return confirm(pick(l, "Power Off?", "关机?", "關機?", "Spegnere?"),
                   pick(l, "NO -[Cancel]", "否 -取消键", "否 -取消鍵", "NO -[Rosso]"),
                   pick(l, "YES -[Enter]", "是 -确认键", "是 -確認鍵", "SI -[Verde]"),
                   "ped: system will poweroff...\n", "ped: system will not poweroff...\n");
}

int s_ConfirmDialog(QelCanvas *canvas, int enterOnly, const char *question, const char *first,
                    const char *second) {
    if (!question) return -1;
    KbFlush();  // before the dialog shows: a key pressed on the dialog is never flushed
    QelCanvas *parent = canvas ? canvas : PedScrCanvas() ? PedScrCanvas() : QelRootCanvas();
    if (!parent) return -1;
    bool large = parent->width >= 480 && parent->height >= 480;
    int dw = large ? 400 : 240, dh = large ? 300 : 180, fs = large ? 48 : 24;
    QelCanvas *dlg = QelCreateCanvas(parent, (parent->width - dw) / 2, (parent->height - dh) / 2, dw, dh);
    if (!dlg) return -1;
    QelCanvasSetBackground(dlg, 0, nullptr, kYellow);
    QelFont *font = PedScrFont();
    QelCanvasDrawText(dlg, 20, 30, fs, font, 0, kBlue, question);
    struct {
        const char *label;
        int y, key;
    } btn[2] = {{first, dh - 2 * fs - 60, PED_KEY_CANCEL}, {second, dh - fs - 30, PED_KEY_ENTER}};
    QelCanvas *buttons[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        if (!btn[i].label) continue;
        int bw = dw - 20;
        buttons[i] = QelCreateButton(dlg, 10, btn[i].y, bw, fs + 20);
        if (!buttons[i]) continue;
        QelButtonStat look{};
        look.bg = kButtonNormal;
        look.text = btn[i].label;
        look.text_color = kBlack;
        look.font = font;
        int tw = QelTextWidth(font, fs, btn[i].label);
        look.text_x = tw < bw ? (bw - tw) / 2 : 0;
        look.text_y = 10;
        look.text_height = fs;
        QelButtonSetStat(buttons[i], 0, &look);
        look.bg = kButtonPressed;
        QelButtonSetStat(buttons[i], 1, &look);
        QelButtonSetKey(buttons[i], btn[i].key);
        QelShowWindow(buttons[i], 1, 0);
    }
    QelShowWindow(dlg, 1, 0);
    int ret;
    for (;;) {
        if (QelHasKey() == 1) {
            int k = QelGetKey();
            if (k == PED_KEY_ENTER) {
                ret = enterOnly ? 0 : 1;
                break;
            }
            if (k == PED_KEY_CANCEL && !enterOnly) {
                ret = 2;
                break;
            }
            continue;  // any other key is ignored
        }
        // The wait has no limit: it only looks at the queue now and then.
        struct timespec ts = {0, 20 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    for (QelCanvas *b : buttons)
        if (b) QelDestroyWindow(b);
    QelDestroyWindow(dlg);
    return ret;
}

int s_ShowShutdownText(const char *text) {
    if (!text) return -1;
    QelCanvas *c = PedScrCanvas();
    if (s_IsPedLcdExist() && c) {
        int fs = c->width < 480 ? 32 : 48;
        QelCanvasSetBackground(c, 0, nullptr, kBlack);
        QelCanvasDrawText(c, c->width / 4 - 10, (c->height - fs) / 2, fs, PedScrFont(), 0, kWhite, text);
        QelShowWindow(c, 1, 0);
    } else {
        ScrPrint(0, 0, "%s", text);
    }
    sleep_ms(3000);
    return 0;
}

// ---- screen saver ----
// The saver's flags live under its own mutex. "drawing" is true only while the saver holds the
// screen: disabling a saver that is not drawing (it may be waiting for the screen mutex behind a
// PIN entry) only clears "enabled", and the saver looks at "enabled" again once it has the screen
// mutex; disabling while it draws asks it to stop and waits until it has closed the screen.

void s_ScreenSaverSyncInit(void) {
    std::lock_guard<std::mutex> l(g_saver.mu);
    g_saver.stop = false;
}

int PedScreenSaverCellColor(int c, int r, unsigned k) {
    return static_cast<int>((static_cast<unsigned>(c + r) + k) % 6u);
}

unsigned PedScreenSaverFrames(void) { return g_saver.frames.load(); }

int PedScreenSaverDrawing(void) {
    std::lock_guard<std::mutex> l(g_saver.mu);
    return g_saver.drawing ? 1 : 0;
}

void *s_PedScreenSaver(void *) {
    for (;;) {
        std::unique_lock<std::mutex> l(g_saver.mu);
        while (!g_saver.enabled || g_saver.held_off > 0) {
            PedLog("INFO: wait to restart screensaver ");
            g_saver.wake.wait(l);
        }
        l.unlock();
        PedScrLock();
        l.lock();
        if (!g_saver.enabled || g_saver.held_off > 0) {  // disabled while it waited for the screen
            l.unlock();
            PedScrUnlock();
            continue;
        }
        g_saver.drawing = true;
        g_saver.stop = false;
        l.unlock();
        ScrOpen();
        KbFlush();
        for (unsigned k = 0;; ++k) {
            draw_saver_frame(k);
            g_saver.frames.fetch_add(1);
            l.lock();
            bool stop = wait_stop(l, kSaverFrameMs);
            l.unlock();
            if (stop) break;
        }
        ScrCopyFB("/dev/fb", "/dev/fb_ped");
        ScrClose();
        l.lock();
        g_saver.drawing = false;
        g_saver.stop = false;
        g_saver.sessions++;
        g_saver.done.notify_all();
        l.unlock();
        PedScrUnlock();
    }
    return nullptr;
}

void PedScreenSaverHoldOff(int on) {
    std::unique_lock<std::mutex> l(g_saver.mu);
    if (!on) {
        if (g_saver.held_off > 0) g_saver.held_off--;
        g_saver.wake.notify_all();
        return;
    }
    g_saver.held_off++;
    if (g_saver.drawing) {
        unsigned session = g_saver.sessions;
        g_saver.stop = true;
        g_saver.wake.notify_all();
        g_saver.done.wait(l, [session] { return g_saver.sessions != session; });
    }
}

int vPedScreenSaverEnable(int on) {
    std::unique_lock<std::mutex> l(g_saver.mu);
    bool was = g_saver.enabled;
    g_saver.enabled = on != 0;
    if (on) {
        g_saver.wake.notify_all();
        return 0;
    }
    if (was && g_saver.drawing) {
        g_saver.stop = true;
        g_saver.wake.notify_all();
        unsigned session = g_saver.sessions;
        // The session that was asked to stop has ended (the saver may already draw again when
        // it was enabled meanwhile).
        g_saver.done.wait(l, [session] { return g_saver.sessions != session; });
    }
    return 0;
}

}  // extern "C"
