/*
 * Shows the simulated terminal's LCD, keypad, buttons, LEDs and printed paper in one SDL window
 * and turns mouse and keyboard input into hub requests. A watcher thread sleeps on the shared
 * frame counter and posts an SDL event; turn(), on the loop's thread, takes it and calls
 * refresh(), which copies the mapped framebuffer into the LCD texture. full_ chooses between
 * drawing the whole window and only the LCD. About once a second turn() also renews the status
 * line, pages and buttons. open() has to succeed before turn() is used: it registers the event,
 * creates the renderer and starts the watcher.
 */
#include "simwin/window.h"

#include <fcntl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sim/client.h"
#include "sim/protocol.h"
#include "simscreen/keypad.h"
#include "simwin/frame.h"
#include "syscore/termroot.h"

namespace simwin {

namespace {

constexpr int kMargin = kMarginPx;
constexpr int kPaperWidth = 464;  // the printer stand-in's pages: 384 dots between margins of 40
constexpr const char *kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Codes of the terminal's keypad, from its one table (simscreen/keypad.h).
int code(const char *name) { return simscreen::keypad_key(name)->code; }
int digit(int d) { return simscreen::keypad_digit(d); }

uint64_t now_ms() { return (uint64_t)(sim::real_mono_ns() / 1000000); }

const simscreen::ScreenShm *screen_shm() {
    return static_cast<const simscreen::ScreenShm *>(sim::shm_region(simscreen::kScreenRegion));
}

// Started once by the static in ft(); lib stays null when FreeType cannot start, which open()
// checks before it loads a face.
struct FontLib {
    FT_Library lib = nullptr;
    FontLib() { FT_Init_FreeType(&lib); }
    ~FontLib() {
        if (lib) FT_Done_FreeType(lib);
    }
};
FT_Library ft() {
    static FontLib l;
    return l.lib;
}

}  // namespace

// Both tables are built on first use and live as long as the program, so the returned reference
// stays valid. An empty table is how layout() and handle() know that the model has no keypad.
const std::vector<PadKey> &keypad_of(const simscreen::Model &m) {
    // Digits in three columns, the function keys in the fourth, as on the terminal's keypad.
    static const std::vector<PadKey> pad = [] {
        // Only the place in the grid is set here; label and code come from the shared keypad table
        // by name.
        static const struct {
            const char *name;
            int row, col;
        } at[] = {
            {"1", 0, 0},  {"2", 0, 1}, {"3", 0, 2},   {"cancel", 0, 3}, {"4", 1, 0}, {"5", 1, 1},
            {"6", 1, 2},  {"clear", 1, 3}, {"7", 2, 0}, {"8", 2, 1},  {"9", 2, 2}, {"enter", 2, 3},
            {"fn", 3, 0}, {"0", 3, 1}, {"dot", 3, 2},
        };
        std::vector<PadKey> keys;
        for (const auto &a : at) {
            const simscreen::KeypadKey *k = simscreen::keypad_key(a.name);
            keys.push_back({k->label, k->code, a.row, a.col});
        }
        return keys;
    }();
    static const std::vector<PadKey> none;
    return m.keypad ? pad : none;
}

// Returns -1 for a key without a counterpart, and handle() then sends nothing. Keypad 0 needs its
// own case because SDL numbers the keypad digits 1 to 9 first and 0 after them.
int code_of_pc_key(SDL_Keycode key) {
    if (key >= SDLK_0 && key <= SDLK_9) return digit(key - SDLK_0);
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return digit(key - SDLK_KP_1 + 1);
    switch (key) {
        case SDLK_KP_0: return digit(0);
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return code("enter");
        case SDLK_BACKSPACE: return code("clear");
        case SDLK_ESCAPE: return code("cancel");
        case SDLK_F1: return code("fn");
        case SDLK_PERIOD:
        case SDLK_KP_PERIOD: return code("dot");
        default: return -1;
    }
}

// Neither value may be zero: scale divides mouse positions in touch(), and max_fps divides 1000 in
// turn().
Window::Window(const Options &opts) : opts_(opts) {
    opts_.scale = std::clamp(opts_.scale, 1, 3);
    opts_.max_fps = std::clamp(opts_.max_fps, 1, 240);
}

// The watcher is joined before anything is torn down, because it pushes SDL events and reads
// shared memory. It sees stop_ after its current sleep, about 250 ms at the longest.
Window::~Window() {
    stop_ = true;
    if (watcher_.joinable()) watcher_.join();
    unmap_fb();
    texts_.clear();  // textures go before their renderer
    pages_.clear();
    if (font_) FT_Done_Face(static_cast<FT_Face>(font_));
    if (lcd_tex_) SDL_DestroyTexture(lcd_tex_);
    if (ren_) SDL_DestroyRenderer(ren_);
    if (win_) SDL_DestroyWindow(win_);
    // A failed open() has already quit the subsystem and left both pointers null, so it is not
    // quit a second time here.
    if (win_ || ren_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Window::open(std::string *err) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // nearest: each LCD pixel a square
    // The software renderer draws into the window's own framebuffer (shared memory on X11), not
    // through a GL texture: no GPU needed, and no GL rasteriser threads burning a core.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (err) *err = SDL_GetError();
        return false;
    }
    // Without a display SDL falls back to its offscreen driver: a window nobody sees. Only when
    // asked for by name (tests, --shot) is that a window.
    const char *driver = SDL_GetCurrentVideoDriver();
    // strstr also accepts a driver named within a list: "x11,offscreen" counts as asking for
    // offscreen.
    const char *asked = getenv("SDL_VIDEODRIVER");
    if (driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0) &&
        !(asked && strstr(asked, driver))) {
        if (err) *err = "no display";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    // Registered before the watcher starts, since the watcher posts events of this type.
    frame_event_ = SDL_RegisterEvents(1);
    model_ = simscreen::current();
    // Neither window nor renderer exists yet, so this call only works out the rectangles and the
    // size that SDL_CreateWindow needs.
    layout();
    win_ = SDL_CreateWindow("simwin", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width_, height_, 0);
    ren_ = win_ ? SDL_CreateRenderer(win_, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    if (!ren_) {
        if (err) *err = SDL_GetError();
        if (win_) SDL_DestroyWindow(win_);
        win_ = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    FT_Face face = nullptr;
    // A missing font is no failure: font_ stays null and draw_text() then draws nothing.
    if (ft() && FT_New_Face(ft(), kFont, 0, &face) == 0) font_ = face;
    cards_ = card_files();
    make_buttons();
    watcher_ = std::thread([this] { watch(); });
    refresh();
    return true;
}

// Stacks LCD, keypad, two button rows, LED strip and status line in one column, with the printer
// pane at full height to their right. When the model changes later, it also resizes the window and
// replaces the LCD texture.
void Window::layout() {
    int s = opts_.scale;
    lcd_ = {kMargin, kMargin, model_.width * s, model_.height * s};
    int bottom = lcd_.y + lcd_.h;
    int wide = lcd_.w;
    if (!keypad_of(model_).empty()) {
        // key_rect() uses the same 64, 30 and 6, so they have to change together. At scale 1 the
        // pad is 4 * 64 + 3 * 6 = 274 wide and 138 high.
        int kw = 64 * s, kh = 30 * s, gap = 6 * s;
        pad_ = {kMargin, bottom + kMargin, 4 * kw + 3 * gap, 4 * kh + 3 * gap};
        bottom = pad_.y + pad_.h;
        wide = std::max(wide, pad_.w);
    } else {
        pad_ = {kMargin, bottom, 0, 0};
    }
    buttons_top_ = bottom + kMargin;
    // Room for the two rows of make_buttons(), each 22 high with a gap of 6. The next line does
    // the same for the width: five buttons of 100 with gaps of 6 take 524 at scale 1.
    bottom = buttons_top_ + 2 * (22 + 6) * s;
    wide = std::max(wide, (5 * 106 - 6) * s);
    leds_rect_ = {kMargin, bottom + kMargin, wide, 14 * s};
    bottom = leds_rect_.y + leds_rect_.h;
    status_rect_ = {kMargin, bottom + kMargin, wide, 18 * s};
    height_ = status_rect_.y + status_rect_.h + kMargin;
    // The pane's width does not follow the scale, because draw_paper() copies pages pixel for
    // pixel.
    printer_ = {kMargin + wide + kMargin, kMargin, kPaperWidth, height_ - 2 * kMargin};
    width_ = printer_.x + printer_.w + kMargin;
    if (win_) {
        SDL_SetWindowSize(win_, width_, height_);
        // A bigger model keeps the window on its display (as far as the display is big enough).
        SDL_Rect area{};
        int x = 0, y = 0, display = SDL_GetWindowDisplayIndex(win_);
        if (display >= 0 && SDL_GetDisplayUsableBounds(display, &area) == 0) {
            SDL_GetWindowPosition(win_, &x, &y);
            // The minimum pulls the right edge onto the display; the maximum then lets the left
            // edge win. On a display 1000 wide starting at 0, a window 900 wide at x 300 moves to
            // 100, and one 1200 wide goes to 0.
            int nx = std::max(area.x, std::min(x, area.x + area.w - width_));
            int ny = std::max(area.y, std::min(y, area.y + area.h - height_));
            if (nx != x || ny != y) SDL_SetWindowPosition(win_, nx, ny);
        }
    }
    full_ = true;
    if (ren_) {
        if (lcd_tex_) SDL_DestroyTexture(lcd_tex_);
        // Holds the LCD at its own size; SDL_RenderCopy stretches it to lcd_, which carries the
        // scale.
        lcd_tex_ = SDL_CreateTexture(ren_, lcd_texture_format(model_.bpp), SDL_TEXTUREACCESS_STREAMING, model_.width,
                                     model_.height);
    }
}

// At scale 1 "enter" (row 2, column 3) lies 3 * 70 = 210 right of and 2 * 36 = 72 below the pad's
// corner. An unknown code gives an empty rectangle, which no mouse position can hit.
SDL_Rect Window::key_rect(int code) const {
    int s = opts_.scale, kw = 64 * s, kh = 30 * s, gap = 6 * s;
    for (const PadKey &k : keypad_of(model_))
        if (k.code == code) return {pad_.x + k.col * (kw + gap), pad_.y + k.row * (kh + gap), kw, kh};
    return {0, 0, 0, 0};
}

void Window::unmap_fb() {
    if (fb_) munmap(const_cast<uint8_t *>(fb_), fb_size_);
    fb_ = nullptr;
    fb_size_ = 0;
    // seq_ may point into the middle of its page, but munmap wants a page-aligned address, so the
    // low 12 bits are cleared: an address ending in 0x1010 becomes 0x1000. The kernel rounds the
    // length of 64 up to the whole page.
    if (seq_) munmap(reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(seq_) & ~(uintptr_t)4095), 64);
    seq_ = nullptr;
}

// Maps the framebuffer the LCD shows, read-only: the window never writes the terminal's files.
void Window::map_fb() {
    // The old mapping goes even if the new file cannot be opened. fb_ is then null, upload_frame()
    // gets a null source, and the next refresh() tries again.
    unmap_fb();
    node_ = simscreen::lcd_node();
    std::string path = term::map_path(node_);
    size_t need = (size_t)model_.width * model_.height * (size_t)(model_.bpp / 8);
    int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    seq_ = simscreen::frame_seq_word(node_, false);
    struct stat st {};
    // A file shorter than one frame is not mapped, since touching mapped pages beyond the end of a
    // file raises SIGBUS. At 320 x 240 and 16 bits a frame needs 153600 bytes.
    if (fstat(fd, &st) == 0 && (size_t)st.st_size >= need && need > 0) {
        void *p = mmap(nullptr, need, PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            fb_ = static_cast<const uint8_t *>(p);
            fb_size_ = need;
        }
    }
    // The mapping stays valid after its descriptor is closed.
    close(fd);
}

// Converts the framebuffer into the LCD texture; false when every copy overlapped a drawing pass
// (the texture then holds the last of them).
bool Window::lcd_pixels(const simscreen::ScreenShm *sh) {
    void *dst = nullptr;
    int pitch = 0;
    // True here means there is nothing to wait for: without a lockable texture a later attempt in
    // the same refresh() would gain nothing.
    if (!lcd_tex_ || SDL_LockTexture(lcd_tex_, nullptr, &dst, &pitch) != 0) return true;
    bool clean = false;
    for (int attempt = 0; attempt < 3 && !clean; attempt++) {
        // Both counters are read before the copy and compared after it. A sequence of 6 before and
        // after is clean, 6 and then 8 means a pass ran meanwhile, and 7 means one was already
        // running. A counter that does not exist counts as unchanged.
        uint32_t seq = seq_ ? seq_->load() : 0, frame = sh ? sh->frame.load() : 0;
        upload_frame(fb_, model_.width, model_.height, model_.bpp, dst, pitch);
        // Clean: no pass ran during the copy (by the sequence word, and by the hub's count of
        // the programs that draw without one).
        clean = !(seq & 1) && (!seq_ || seq_->load() == seq) && (!sh || sh->frame.load() == frame);
    }
    SDL_UnlockTexture(lcd_tex_);
    return clean;
}

void Window::refresh() {
    if (!ren_) return;
    const simscreen::ScreenShm *sh = screen_shm();
    uint32_t lay = sh ? sh->layout.load() : 0;
    if (lay != layout_seen_) {
        layout_seen_ = lay;
        simscreen::Model m = simscreen::current();
        // A missing texture counts as a change too: the layout() call in open() came before the
        // renderer, so it could not create one.
        if (m.name != model_.name || m.width != model_.width || m.height != model_.height || m.bpp != model_.bpp ||
            m.keypad != model_.keypad || !lcd_tex_) {
            model_ = m;
            layout();
        }
        // Done even when the model is the same, because lcd_node() may now name another
        // framebuffer.
        map_fb();
    } else if (!fb_) {
        map_fb();
    }
    // A drawing pass in progress (its sequence word odd), or one that ran during the copy, is
    // waited out: the frame event of its end comes. After 200 ms of that (a program that died in
    // a pass, or one that never pauses) the window shows what there is.
    uint64_t now = now_ms();
    bool busy = seq_ && (seq_->load() & 1);
    if (busy || !lcd_pixels(sh)) {
        // Zero means that no wait is running. Later refused attempts keep the first time, so a
        // wait begun at 1000 ms ends with a forced picture from 1200 ms on.
        if (!odd_since_ms_) odd_since_ms_ = now;
        if (now - odd_since_ms_ < 200) {
            // turn() cleared this before the call; setting it again brings the loop back after one
            // frame interval even if no event comes.
            frame_due_ = true;
            return;
        }
        // With busy set, the condition above never reached lcd_pixels(), so the copy is made now.
        // Otherwise the texture already holds the last attempt.
        if (busy) lcd_pixels(sh);
    }
    odd_since_ms_ = 0;
    shown_++;
    if (full_) {
        full_ = false;
        draw();
    } else {  // only the LCD changed: the rest of the window stays as drawn
        SDL_RenderCopy(ren_, lcd_tex_, nullptr, &lcd_);
        SDL_RenderPresent(ren_);
    }
}

// Textures are cached by text and colour. A text that could not be rendered is kept as null, so it
// is not tried again until the cache is emptied.
void Window::draw_text(int x, int y, const std::string &text, uint32_t rgb, const SDL_Rect *centre) {
    auto face = static_cast<FT_Face>(font_);
    if (!face || text.empty()) return;
    auto key = std::make_pair(text, rgb);
    auto it = texts_.find(key);
    if (it == texts_.end()) {
        if (texts_.size() > 256) texts_.clear();  // the status line's texts come and go
        it = texts_.emplace(key, render_text(text, rgb)).first;
    }
    SDL_Texture *t = it->second.get();
    int w = 0, h = 0;
    if (!t || SDL_QueryTexture(t, nullptr, nullptr, &w, &h) != 0) return;
    // A text 20 wide in a box 64 wide starts (64 - 20) / 2 = 22 from the box's left edge.
    if (centre) x = centre->x + (centre->w - w) / 2, y = centre->y + (centre->h - h) / 2;
    SDL_Rect d{x, y, w, h};
    SDL_RenderCopy(ren_, t, nullptr, &d);
}

void Window::draw_text(const SDL_Rect &box, const std::string &text, uint32_t rgb) { draw_text(0, 0, text, rgb, &box); }

// Goes over the text twice: first to add up the advances for the surface's width, then to draw
// each glyph's coverage as alpha on one plain colour. Each byte is taken as one character code.
std::shared_ptr<SDL_Texture> Window::render_text(const std::string &text, uint32_t rgb) {
    auto face = static_cast<FT_Face>(font_);
    int px = 12 * opts_.scale;
    if (FT_Set_Pixel_Sizes(face, 0, (FT_UInt)px) != 0) return nullptr;
    // FreeType gives these sizes in 1/64 pixel, so >> 6 makes whole pixels: 448 becomes 7.
    int asc = (int)(face->size->metrics.ascender >> 6), h = (int)((face->size->metrics.height >> 6) + 1);
    int w = 0;
    for (unsigned char c : text)
        if (FT_Load_Char(face, c, FT_LOAD_DEFAULT) == 0) w += (int)(face->glyph->advance.x >> 6);
    if (w <= 0) return nullptr;
    SDL_Surface *surf = SDL_CreateRGBSurfaceWithFormat(0, w + 2, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surf) return nullptr;
    SDL_memset(surf->pixels, 0, (size_t)surf->pitch * (size_t)h);
    int pen = 0;
    for (unsigned char c : text) {
        if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) continue;
        FT_GlyphSlot g = face->glyph;
        for (unsigned r = 0; r < g->bitmap.rows; r++)
            for (unsigned col = 0; col < g->bitmap.width; col++) {
                // bitmap_top counts upwards from the baseline, which lies asc rows down: with asc
                // 12 and a top of 9 the glyph begins in row 3.
                int X = pen + g->bitmap_left + (int)col, Y = asc - g->bitmap_top + (int)r;
                // A glyph can reach left of the pen or beyond its advance, so pixels outside the
                // surface are dropped.
                if (X < 0 || Y < 0 || X >= surf->w || Y >= surf->h) continue;
                uint8_t a = g->bitmap.buffer[r * (unsigned)g->bitmap.pitch + col];
                auto *p = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(surf->pixels) + Y * surf->pitch) + X;
                // Neighbouring glyphs can overlap; keeping the larger alpha stops the empty edge
                // of one from erasing the other.
                uint8_t old = (uint8_t)(*p >> 24);
                *p = (uint32_t)std::max(old, a) << 24 | (rgb & 0xffffff);
            }
        pen += (int)(g->advance.x >> 6);
    }
    SDL_Texture *t = SDL_CreateTextureFromSurface(ren_, surf);
    SDL_FreeSurface(surf);
    if (!t) return nullptr;
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    return std::shared_ptr<SDL_Texture>(t, SDL_DestroyTexture);
}

void Window::update_status() {
    const sim::HubShm *h = sim::shm();
    if (!h) {
        status_ = "no hub";
        return;
    }
    int64_t secs = sim::wall_ns() / 1000000000;
    std::string t = sim::format_iso_time(secs);
    std::replace(t.begin(), t.end(), 'T', ' ');
    // Thousandths: 2000 is shown as "x2", 1500 as "x1500/1000".
    int64_t rate = h->rate_milli.load();
    std::string out = t + "  x" + (rate % 1000 == 0 ? std::to_string(rate / 1000) : std::to_string(rate) + "/1000");
    switch (int b = h->battery.load()) {
        case 5: out += "  charging"; break;
        case 6: out += "  charged"; break;
        case 7: out += "  no battery"; break;
        case 9: out += "  charger, no battery"; break;
        default: out += "  battery " + std::to_string(b) + "/4"; break;
    }
    if (node_ == "/dev/fb_ped") out += "  PED screen";
    // Has to come before status_signals(), which only formats what this call stores in sig_. It
    // also moves on in the call log, so a beep is shown for one update.
    read_signals();
    out += status_devices();
    out += status_signals();
    // The n-th event lies in slot n - 1 modulo the ring's size; a count of 0 means there is none
    // yet.
    if (uint32_t n = h->pm_seq.load()) out += "  pm event " + std::to_string(h->pm_events[(n - 1) % sim::kPmEventRing].load());
    // The last line of the hub's event log (what "simctl events" ends with).
    std::string log = term::map_path("/sim/hub.log");
    if (FILE *f = fopen(log.c_str(), "rb")) {
        char buf[512];
        // In a log shorter than the buffer the seek from the end fails, and reading starts at the
        // beginning.
        if (fseek(f, -(long)sizeof buf, SEEK_END) != 0) fseek(f, 0, SEEK_SET);
        size_t n = fread(buf, 1, sizeof buf, f);
        fclose(f);
        std::string tail(buf, n);
        while (!tail.empty() && tail.back() == '\n') tail.pop_back();
        // If the last line is longer than the buffer there is no newline in it, and the whole tail
        // is shown.
        size_t nl = tail.rfind('\n');
        if (!tail.empty()) out += "  | " + tail.substr(nl == std::string::npos ? 0 : nl + 1);
    }
    if (!error_.empty()) out += "  ! " + error_;
    status_ = out;
    updates_++;
}

void Window::draw() {
    SDL_SetRenderDrawColor(ren_, 0x30, 0x30, 0x34, 0xff);
    SDL_RenderClear(ren_);
    SDL_RenderCopy(ren_, lcd_tex_, nullptr, &lcd_);
    for (const PadKey &k : keypad_of(model_)) {
        SDL_Rect r = key_rect(k.code);
        bool held = k.code == key_down_;
        SDL_SetRenderDrawColor(ren_, held ? 0x90 : 0x58, held ? 0x90 : 0x58, held ? 0x98 : 0x60, 0xff);
        SDL_RenderFillRect(ren_, &r);
        SDL_SetRenderDrawColor(ren_, 0x18, 0x18, 0x1c, 0xff);
        SDL_RenderDrawRect(ren_, &r);
        draw_text(r, k.label, 0xf0f0f0);
    }
    for (const Button &b : buttons_) {
        SDL_SetRenderDrawColor(ren_, 0x44, 0x4c, 0x5c, 0xff);
        SDL_RenderFillRect(ren_, &b.rect);
        SDL_SetRenderDrawColor(ren_, 0x18, 0x18, 0x1c, 0xff);
        SDL_RenderDrawRect(ren_, &b.rect);
        draw_text(b.rect.x + 6 * opts_.scale, b.rect.y + 3 * opts_.scale, b.label, 0xf0f0f0);
    }
    draw_leds();
    // The status line can be longer than its box; the clip keeps it out of the printer pane and
    // has to be lifted before draw_paper().
    SDL_RenderSetClipRect(ren_, &status_rect_);
    draw_text(status_rect_.x, status_rect_.y, status_, 0xd8d8d8);
    SDL_RenderSetClipRect(ren_, nullptr);
    draw_paper();
    SDL_RenderPresent(ren_);
}

// The result is empty when the pixels cannot be read, which save_png() reports as a failure.
std::vector<uint32_t> Window::read_rect(const SDL_Rect &r) {
    std::vector<uint32_t> out((size_t)r.w * (size_t)r.h);
    if (!ren_ || SDL_RenderReadPixels(ren_, &r, SDL_PIXELFORMAT_ARGB8888, out.data(), r.w * 4) != 0) out.clear();
    return out;
}

std::vector<uint32_t> Window::read_lcd() { return read_rect(lcd_); }

// error_ tells about the latest request only. use_card() and toggle_record() read it straight
// after the call to decide whether to change their state, and update_status() shows it.
void Window::send(const std::vector<std::string> &words) {
    std::string body;
    int rc = sim::hub_request(words, &body);
    error_ = rc == 0 ? "" : rc < 0 ? "no hub" : body;
}

void Window::touch(const char *act, int x, int y) {
    int s = opts_.scale;
    // With the LCD at x 10 and scale 2, window x 51 is LCD column (51 - 10) / 2 = 20. Clamping
    // keeps a drag that leaves the LCD on its edge.
    int tx = std::clamp((x - lcd_.x) / s, 0, model_.width - 1), ty = std::clamp((y - lcd_.y) / s, 0, model_.height - 1);
    last_tx_ = tx, last_ty_ = ty;
    std::vector<std::string> w{"touch", act, "0", std::to_string(tx), std::to_string(ty)};
    if (node_ == "/dev/fb_ped") w.push_back("/dev/tp_ped");
    send(w);
    if (two_fingers_) {
        w[2] = "1";
        // The second finger mirrors the first through the LCD's centre: on 320 x 240, 10,20 puts
        // it at 309,219.
        w[3] = std::to_string(model_.width - 1 - tx);
        w[4] = std::to_string(model_.height - 1 - ty);
        send(w);
    }
}

void Window::handle(const SDL_Event &ev) {
    auto inside = [](const SDL_Rect &r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; };
    if (ev.type == frame_event_) {
        // Cleared before the frame is read, so a frame that ends from now on posts a new event.
        queued_ = false;
        frame_due_ = true;
        wakeups_++;
        return;
    }
    switch (ev.type) {
        case SDL_QUIT: closed_ = true; break;
        case SDL_WINDOWEVENT:
            if (ev.window.event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
            else if (ev.window.event == SDL_WINDOWEVENT_EXPOSED) frame_due_ = full_ = true;
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (ev.button.button != SDL_BUTTON_LEFT) break;
            if (model_.touch && inside(lcd_, ev.button.x, ev.button.y)) {
                touching_ = true;
                // Ctrl counts only at the press; letting go of it during the drag leaves the
                // second finger down until the button is released.
                two_fingers_ = (SDL_GetModState() & KMOD_CTRL) != 0;
                touch("down", ev.button.x, ev.button.y);
                break;
            }
            for (size_t i = 0; i < buttons_.size(); i++)
                if (inside(buttons_[i].rect, ev.button.x, ev.button.y)) {
                    auto act = buttons_[i].act;  // the action rebuilds the buttons
                    act();
                    make_buttons();
                    update_status();
                    frame_due_ = true;
                    full_ = true;
                    return;
                }
            for (const PadKey &k : keypad_of(model_))
                if (inside(key_rect(k.code), ev.button.x, ev.button.y)) {
                    key_down_ = k.code;
                    send({"key", "down", std::to_string(k.code)});
                    frame_due_ = true;
                    full_ = true;
                    break;
                }
            break;
        case SDL_MOUSEMOTION:
            if (touching_) {
                int s = opts_.scale;
                int tx = std::clamp((ev.motion.x - lcd_.x) / s, 0, model_.width - 1);
                int ty = std::clamp((ev.motion.y - lcd_.y) / s, 0, model_.height - 1);
                // Several mouse positions fall on one LCD pixel when scaled, so a move is sent
                // only when that pixel changes.
                if (tx != last_tx_ || ty != last_ty_) touch("move", ev.motion.x, ev.motion.y);
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (ev.button.button != SDL_BUTTON_LEFT) break;
            if (touching_) {
                // Lifts at the last point sent, wherever the mouse is now. The point is scaled
                // back to window pixels because touch() divides by the scale again.
                touch("up", lcd_.x + last_tx_ * opts_.scale, lcd_.y + last_ty_ * opts_.scale);
                touching_ = two_fingers_ = false;
            }
            if (key_down_ >= 0) {
                // Releases the remembered key even if the mouse has left it, so that each press
                // gets its release.
                send({"key", "up", std::to_string(key_down_)});
                key_down_ = -1;
                frame_due_ = true;
                full_ = true;
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            if (ev.key.repeat || keypad_of(model_).empty()) break;  // holding is a long press, not repeats
            int code = code_of_pc_key(ev.key.keysym.sym);
            if (code >= 0) send({"key", ev.type == SDL_KEYDOWN ? "down" : "up", std::to_string(code)});
            break;
        }
        default: break;
    }
}

// Sleeps on the shared frame counter (a futex word of the read-only page) and posts one wake-up
// event at a time to the loop; frames that come while one is queued are taken together.
void Window::watch() {
    uint32_t seen = 0;
    // Makes the watcher post one event at the start whatever the counter holds, so a frame drawn
    // earlier is shown too.
    bool first = true;
    while (!stop_) {
        const simscreen::ScreenShm *sh = screen_shm();
        if (!sh) {
            SDL_Delay(200);
            continue;
        }
        uint32_t v = sh->frame.load();
        if (first || v != seen) {
            first = false;
            seen = v;
            // exchange returns the old value, so only the step from false to true posts an event;
            // handle() sets it back.
            if (!queued_.exchange(true)) {
                SDL_Event e{};
                e.type = frame_event_;
                SDL_PushEvent(&e);
            }
            continue;
        }
        timespec ts{0, 250 * 1000 * 1000};
        // The kernel sleeps only if the word still equals v, so a frame counted since the load is
        // not missed. The time limit lets the loop notice stop_ and look up the region again. The
        // wait is not a process-private one, as the counter is in shared memory.
        syscall(SYS_futex, &sh->frame, FUTEX_WAIT, v, &ts, nullptr, 0);
    }
    SDL_TLSCleanup();  // SDL's per-thread state of a thread it did not start
}

// One round of the loop: wait for input, handle what is queued, then do the work whose time has
// come. It returns false once the window is closed.
bool Window::turn(int timeout_ms) {
    if (closed_) return false;
    uint64_t now = now_ms();
    int wait = timeout_ms;
    // A due frame shortens the wait to the end of its interval: at 50 fps (20 ms), a frame that
    // comes 5 ms after the last one waits 15 ms.
    if (frame_due_) wait = std::min<int>(wait, next_frame_ms_ > now ? (int)(next_frame_ms_ - now) : 0);
    wait = std::min<int>(wait, next_status_ms_ > now ? (int)(next_status_ms_ - now) : 0);
    SDL_Event ev;
    if (SDL_WaitEventTimeout(&ev, std::max(wait, 0))) {
        handle(ev);
        while (SDL_PollEvent(&ev)) handle(ev);
    }
    // Read again because the wait and the handlers took time.
    now = now_ms();
    if (now >= next_status_ms_) {
        update_status();
        load_pages();
        make_buttons();
        next_status_ms_ = now + 1000;
        frame_due_ = true;
        // Status line, paper and buttons are drawn only by draw(), which refresh() calls when this
        // is set.
        full_ = true;
    }
    if (frame_due_ && now >= next_frame_ms_) {
        frame_due_ = false;
        // Set before refresh(), so a picture put off there is tried again one interval later. The
        // division drops the fraction: 60 fps gives 16 ms.
        next_frame_ms_ = now + (uint64_t)(1000 / opts_.max_fps);
        refresh();
    }
    return !closed_;
}

void Window::run() {
    while (turn(1000)) {
    }
}

}  // namespace simwin
