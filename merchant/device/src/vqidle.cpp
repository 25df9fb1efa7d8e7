// Idle logos, screen brightness, the GIF animations and the merchant-name footer.
#include "mdevice/vqidle.h"

#include <string.h>

#include "core/filemng.h"
#include "korva.h"
#include "mui/events.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqscreen.h"
#include "mdevice/vqsys.h"

// Draws the idle logos, sets the idle brightness, runs the GIF animations and prints the footer.
// Both logo steppers move the shared CurrLogoIndex and draw through show_logo, which brings it
// back into range first. VqDisplayGif turns an id into a record and a centred position and hands
// it to VqShowGif, which owns the one animation window, gifWin. The running mark in each record
// makes a repeated start or stop harmless.
int32_t CurrLogoIndex = 0;
GifRecord LoaderGif = {"./res/Gif/Loader.gif", 0, 128, 128, 0, 0};
GifRecord GifWaitBar = {"./res/Gif/WaitBar.gif", 0, 250, 28, 0, 0};
GifRecord GifWaitBar_240 = {"./res/Gif/WaitBar_240.gif", 0, 180, 23, 0, 0};
QelCanvas *gifWin = nullptr;

namespace {

bool battery() { return _terminal_Facility && _terminal_Facility->battery; }
bool touch() { return _terminal_Facility && _terminal_Facility->touch; }
// Between 1 and the table size: a LOGOCOUNT of 0 or 1 gives 1, and a larger one is cut to BG_COUNT
// so that the index stays inside BgArr.
int valid_count() { return LOGOCOUNT > 1 ? (LOGOCOUNT > BG_COUNT ? BG_COUNT : LOGOCOUNT) : 1; }

void show_logo(int x, int y) {
    if (CurrLogoIndex < 0 || CurrLogoIndex >= valid_count()) CurrLogoIndex = 0;
    ScrDrLogoxy(x, y, BgArr[CurrLogoIndex].name);
}

// Takes over the image: it is freed here after drawing, so callers must not use it again. A failed
// load arrives as null and draws nothing.
void draw_and_free(int x, int y, QelImg *img) {
    if (!img) return;
    QelCanvasDrawImg(QelRootCanvas(), x, y, img->width, img->height, 0, img);
    QelImgFree(img);
}

}  // namespace

void VqScrDrLogo(int, int x, int y, int) {
    VqTimerSet(0, 100);
    ++CurrLogoIndex;
    if (CurrLogoIndex > LOGOCOUNT - 1) CurrLogoIndex = 0;
    show_logo(x, y);
}

void VqScrDrLogoWithAction(int direction) {
    VqTimerSet(0, 100);
    int n = valid_count();
    // With three logos, forward from 2 gives 0 and back from 0 gives 2. Any other direction just
    // redraws the current logo.
    if (direction == 1) CurrLogoIndex = (CurrLogoIndex + 1) % n;
    else if (direction == 0) CurrLogoIndex = CurrLogoIndex <= 0 ? n - 1 : CurrLogoIndex - 1;
    show_logo(0, 0);
}

void ScrDrLogoxy(int x, int y, const char *file) {
    if (!file) return;
    draw_and_free(x, y, QelImgLoadFromFile(file));
}

void ScrDrLogoxy2(int x, int y, const unsigned char *data, uint32_t length) {
    draw_and_free(x, y, VqDrLogo(data, length));
}

QelImg *VqDrLogo(const unsigned char *data, uint32_t length) {
    if (!data || length == 0) return nullptr;
    uint32_t n = length < 5000 ? length : 5000;
    // Data of 8 bytes or more that starts with the PNG mark is decoded as PNG; everything else is
    // tried as BMP.
    int type = (n >= 8 && memcmp(data, "\x89PNG", 4) == 0) ? QEL_IMG_PNG : QEL_IMG_BMP;
    return QelImgLoadFromMem(data, static_cast<int>(n), type);
}

void VqScrBrightness(int level) {
    if (level >= 0 && level <= 10) OsScrBrightness(level);
}

void VqScrIdleClick(void) {
    if (battery()) OsSysSleepEx(1);
    VqScrBrightness(1);
}

void VqScrIdleAuto(unsigned char force, unsigned char state) {
    // With force set, state decides; otherwise the screen counts as on while the terminal is not
    // idle.
    bool on = force ? state != 0 : IsInIdle.load() == 0;
    if (on) {
        VqScrBrightness(g_ucScreenSaverFlag.load() == 1 && battery() ? 1 : 10);
        return;
    }
    if (!battery()) {
        VqScrBrightness(1);
        return;
    }
    int b = OsCheckBattery();
    // On a battery model the light goes fully to 0, except that a failed reading or states 5, 6
    // and 7 keep it at 1.
    VqScrBrightness(b < 0 || b == 5 || b == 6 || b == 7 ? 1 : 0);
}

void VqScrInitIdleAndSleepMode(void) {
    if (battery()) VqSystemAllowScreenSaver(1);
    else VqScrBrightness(1);
}

void VqShowGif(const char *file, int x, int y, int width, int height, unsigned char on) {
    if (!on) {
        if (gifWin) {
            QelShowWindow(gifWin, 0, 0);
            QelDestroyWindow(gifWin);
            gifWin = nullptr;
        }
        return;
    }
    // Without this the only pointer to the old window would be overwritten and the window could no
    // longer be destroyed.
    if (gifWin) VqShowGif(nullptr, 0, 0, 0, 0, 0);  // one animation at a time
    bool loader = file && strcmp(file, LoaderGif.file) == 0;
    // The loader is always placed on the root canvas; other animations use _Canvas[1] on touch
    // models when it exists.
    QelCanvas *parent = (touch() && !loader && _Canvas[1]) ? _Canvas[1] : QelRootCanvas();
    gifWin = QelCreateGif(parent, x, y, width, height, file);
    if (gifWin) QelShowWindow(gifWin, 1, 0);
}

void VqDisplayGif(unsigned char id, unsigned char on) {
    GifRecord *g = nullptr;
    int y = 0;
    int W = Display_Size_Types.screenWidth;
    if (id == 0) {
        g = &LoaderGif;
        y = 46;
    } else if (id == 5) {
        // The bar is centred in a band: at width 480 the 28-high bar in a 70-high band gives y =
        // 21 + 210 = 231, and at 320 it gives 8 + 135 = 143.
        if (W == 320) g = &GifWaitBar, y = (45 - 28) / 2 + 135;
        else if (W == 480) g = &GifWaitBar, y = (70 - 28) / 2 + 210;
        else g = &GifWaitBar_240, y = (30 - 23) / 2 + 120;
    }
    if (!g) return;
    if (on && !g->running) {
        g->running = 1;
        g->x = (W - g->width) / 2;
        g->y = y;
        VqShowGif(g->file, g->x, g->y, g->width, g->height, 1);
    } else if (!on && g->running) {
        g->running = 0;
        VqShowGif(g->file, 0, 0, 0, 0, 0);
    }
}

void VqTurnOffAllGifs(void) {
    // VqDisplayGif has records for 0 and 5 only; for the other ids it returns without doing
    // anything.
    static const unsigned char kIds[] = {0, 4, 3, 2, 1, 5};
    for (unsigned char id : kIds) VqDisplayGif(id, 0);
}

void VqScrShowMerchantNameFooter(void) {
    char name[64];
    memset(name, 0, sizeof name);
    // One byte less than the buffer is copied, so the last zero from memset ends the text even if
    // the field has no NUL.
    memcpy(name, _PosAuth.bytes + 20, sizeof name - 1);
    size_t len = strlen(name);
    int model = _terminal_Facility ? _terminal_Facility->modelCode : 0;
    bool small = len == 0 || len > 25;
    // On models 1 and 2 a 25-character name prints at 20 and a 26-character one at 16; model 4
    // uses 36 whatever the length.
    int size = model == 4 ? 36 : (model == 1 || model == 2) ? (small ? 16 : 20) : (small ? 20 : 24);
    const char *text = len == 0 ? "\xE5\xDD\xCA \xD1\xE6\xD2 \xE5\xDD\xCA\xE5\xA1 24 \xD3\xC7\xDA\xCA \xD4\xC8\xC7\xE4\xE5 \xD1\xE6\xD2" : name;
    VqScrPrintCenterSize(static_cast<unsigned char>(Display_Size_Types.bottomBarRow), 64, text, size);
}

void VqScrShowFooterBgColor(QelCanvas *canvas, QelColor colour) {
    if (prdType == 4) QelCanvasDrawRect(canvas, 0, 626, Display_Size_Types.screenWidth, 64, colour, 0, 1);
    else QelCanvasDrawRect(canvas, 0, 226, Display_Size_Types.screenWidth, 32, colour, 0, 1);
}
