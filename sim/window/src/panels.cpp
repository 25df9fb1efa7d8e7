// The window's side panels: the printer's paper, the test cards, the toggles and the recorder.
#include <dirent.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "sim/client.h"
#include "sim/net.h"
#include "sim/printer.h"
#include "simwin/window.h"
#include "syscore/termroot.h"

namespace simwin {

namespace {

std::vector<std::string> files_in(const std::string &dir, bool (*want)(const std::string &)) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.' && want(e->d_name)) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool ends_with(const std::string &s, const char *tail) {
    size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool is_page(const std::string &n) { return n.rfind("page-", 0) == 0 && ends_with(n, ".png"); }
bool is_card(const std::string &n) { return ends_with(n, ".icc") || ends_with(n, ".msr") || ends_with(n, ".picc"); }

}  // namespace

std::vector<Led> led_table() {
    return {
        {"status", "/sys/devices/platform/misc/status_led/power", 0xffa000},
        {"power", "/sys/devices/platform/misc/power_led/power", 0x30e040},
        {"RF red", "/sys/devices/platform/misc/rf_red/power", 0xff3030},
        {"RF green", "/sys/devices/platform/misc/rf_green/power", 0x30e040},
        {"charge", "/sys/devices/platform/misc/charge_led/power", 0xff6000},
    };
}

std::vector<std::string> card_files() {
    std::vector<std::string> out;
    for (const std::string &dir : {std::string(SIMWIN_CARDS_DIR), term::map_path("/sim/cards")})
        for (const std::string &f : files_in(dir, is_card)) out.push_back(dir + "/" + f);
    return out;
}

// New pages of the printer stand-in, decoded once each (8-bit grey PNGs, any PNG works).
void Window::load_pages() {
    std::string dir = term::map_path("/sim/printer");
    std::vector<std::string> names = files_in(dir, is_page);
    if (names.size() < pages_.size()) pages_.clear(), torn_ = 0;  // a new terminal root
    bool added = false;
    for (size_t i = pages_.size(); i < names.size(); i++) {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        Page p;
        p.name = names[i];
        if (png_image_begin_read_from_file(&img, (dir + "/" + names[i]).c_str())) {
            img.format = PNG_FORMAT_BGRA;
            p.px.resize((size_t)img.width * img.height);
            if (png_image_finish_read(&img, nullptr, p.px.data(), 0, nullptr)) {
                p.w = (int)img.width, p.h = (int)img.height;
            } else {
                p.px.clear();
            }
        }
        if (p.px.empty()) break;  // still being written: next time
        pages_.push_back(std::move(p));
        added = true;
    }
    if (added) full_ = true;
}

// The paper after the last tear: the untorn pages one below the other, the newest at the bottom
// of the pane (older ones scroll up and out of it).
void Window::draw_paper() {
    SDL_SetRenderDrawColor(ren_, 0x20, 0x20, 0x24, 0xff);
    SDL_RenderFillRect(ren_, &printer_);
    int y = printer_.y + printer_.h;
    for (size_t i = pages_.size(); i-- > torn_ && y > printer_.y;) {
        Page &p = pages_[i];
        y -= p.h;
        SDL_Rect src{0, 0, std::min(p.w, printer_.w), p.h};
        if (y < printer_.y) src.y = printer_.y - y, src.h -= src.y;
        SDL_Rect dst{printer_.x, std::max(y, printer_.y), src.w, src.h};
        if (!p.tex)
            if (SDL_Texture *t = SDL_CreateTexture(ren_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, p.w, p.h)) {
                SDL_UpdateTexture(t, nullptr, p.px.data(), p.w * 4);
                p.tex.reset(t, SDL_DestroyTexture);
            }
        if (p.tex) SDL_RenderCopy(ren_, p.tex.get(), &src, &dst);
    }
}

std::string Window::card_label() const {
    if (cards_.empty()) return "no cards";
    std::string n = cards_[card_ % cards_.size()];
    return n.substr(n.rfind('/') + 1);
}

// What the card button does now: insert or remove a chip card, swipe a stripe, tap or lift a
// contactless card.
std::string Window::card_action() const {
    if (cards_.empty()) return "-";
    const std::string &c = cards_[card_ % cards_.size()];
    if (ends_with(c, ".msr")) return "Swipe";
    if (ends_with(c, ".picc")) return card_in_ ? "Lift" : "Tap";
    return card_in_ ? "Remove" : "Insert";
}

void Window::use_card() {
    if (cards_.empty()) return;
    const std::string &c = cards_[card_ % cards_.size()];
    if (ends_with(c, ".msr")) {
        std::ifstream in(c);
        std::vector<std::string> w{"msr", "swipe"};
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream ls(line);
            for (std::string t; ls >> t;) w.push_back(t);
        }
        send(w);
    } else if (ends_with(c, ".picc")) {
        send(card_in_ ? std::vector<std::string>{"picc", "remove"} : std::vector<std::string>{"picc", "put", c});
        if (error_.empty()) card_in_ = !card_in_;
    } else {
        send(card_in_ ? std::vector<std::string>{"icc", "remove", "0"}
                      : std::vector<std::string>{"icc", "insert", "0", c});
        if (error_.empty()) card_in_ = !card_in_;
    }
}

// The buttons, in two rows under the keypad; their labels follow the state they toggle.
void Window::make_buttons() {
    buttons_.clear();
    auto *paper = static_cast<const sim::PrinterShm *>(sim::shm_region(sim::kPrinterRegion));
    auto *net = static_cast<const sim::NetShm *>(sim::shm_region(sim::kNetRegion));
    const sim::HubShm *hub = sim::shm();
    bool paper_out = paper && paper->paper_out.load();
    bool cable_off = net && net->cable_off.load();
    int battery = hub ? hub->battery.load() : 4;
    std::vector<std::pair<std::string, std::function<void()>>> row1 = {
        {"Card: " + card_label(), [this] { card_ = cards_.empty() ? 0 : (card_ + 1) % cards_.size(), card_in_ = false; }},
        {card_action(), [this] { use_card(); }},
    };
    std::vector<std::pair<std::string, std::function<void()>>> row2 = {
        {paper_out ? "Paper in" : "Paper out", [this, paper_out] { send({"printer", "paper", paper_out ? "in" : "out"}); }},
        {"Tear off", [this] { torn_ = pages_.size(); }},
        {battery == 5 ? "Unplug" : "Charge", [this, battery] { send({"battery", battery == 5 ? "4" : "5"}); }},
        {cable_off ? "Cable in" : "Cable out", [this, cable_off] { send({"net", "cable", cable_off ? "on" : "off"}); }},
        {recording_.empty() ? "Record" : "Stop rec", [this] { toggle_record(); }},
    };
    int s = opts_.scale, bw = 100 * s, bh = 22 * s, gap = 6 * s;
    int y = buttons_top_;
    for (auto *row : {&row1, &row2}) {
        int x = kMarginPx;
        for (auto &[label, act] : *row) {
            int w = label.rfind("Card:", 0) == 0 ? 2 * bw + gap : bw;
            buttons_.push_back({label, {x, y, w, bh}, act});
            x += w + gap;
        }
        y += bh + gap;
    }
}

// Records what the person does at the window as "input script" files (one per input node of
// the model), so a session at the window becomes a test script; a second click stops.
void Window::toggle_record() {
    std::vector<std::string> nodes;
    if (model_.keypad) nodes.push_back("/dev/keypad");
    if (model_.touch) nodes.push_back(node_ == "/dev/fb_ped" ? "/dev/tp_ped" : "/dev/tp");
    if (!recording_.empty()) {
        for (const std::string &n : rec_nodes_) send({"input", "record", n, "off"});
        rec_nodes_.clear();
        recording_.clear();
        return;
    }
    char stamp[32];
    time_t now = time(nullptr);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", gmtime(&now));
    std::string base = term::map_path("/sim") + "/window-" + stamp;
    for (const std::string &n : nodes) {
        std::string file = base + "-" + n.substr(n.rfind('/') + 1) + ".script";
        send({"input", "record", n, file});
        if (!error_.empty()) break;
        rec_nodes_.push_back(n);
        recording_ = base;
    }
}

bool Window::save_png(const std::string &path) {
    std::vector<uint32_t> px = read_rect({0, 0, width_, height_});
    if (px.empty()) return false;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = (png_uint_32)width_, img.height = (png_uint_32)height_;
    img.format = PNG_FORMAT_BGRA;  // 0xAARRGGBB words in memory
    return png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr) != 0;
}

// The devices' part of the status line: cable, paper, vibration motor.
std::string Window::status_devices() const {
    std::string out;
    auto *net = static_cast<const sim::NetShm *>(sim::shm_region(sim::kNetRegion));
    auto *paper = static_cast<const sim::PrinterShm *>(sim::shm_region(sim::kPrinterRegion));
    if (net) out += net->cable_off.load() ? "  cable out" : "  cable in";
    if (paper && paper->paper_out.load()) out += "  paper out";
    return out;
}

namespace {

// The "key value" lines of a hub answer (none without a hub).
std::map<std::string, int> answer_values(const std::vector<std::string> &words) {
    std::map<std::string, int> out;
    std::string body;
    if (sim::hub_request(words, &body) != 0) return out;
    std::istringstream in(body);
    std::string k;
    long v = 0;
    while (in >> k >> v) out[k] = (int)v;
    return out;
}

int value_or(const std::map<std::string, int> &m, const char *key, int fallback) {
    auto it = m.find(key);
    return it == m.end() ? fallback : it->second;
}

std::string read_word(const char *path) {
    std::ifstream in(term::map_path(path));
    std::string w;
    in >> w;
    return w;
}

}  // namespace

// Once a status period: the back lights and power state from the hub, the motor from its
// attribute, and the beeps of the call log written since the last look (the beeper stand-in and
// the keypad driver's buzzer attributes record there and nowhere else).
void Window::read_signals() {
    auto lights = answer_values({"screen"}), power = answer_values({"power", "state"});
    sig_.brightness = value_or(lights, "brightness", -1);
    sig_.kblight = value_or(lights, "kblight", -1);
    sig_.sleep_mode = value_or(answer_values({"pm", "state"}), "sleep-mode", 0);
    sig_.reboots = value_or(power, "reboots", 0);
    sig_.poweroffs = value_or(power, "poweroffs", 0);
    if (const sim::HubShm *h = sim::shm()) {
        uint32_t n = h->pm_seq.load();
        if (n) {
            int ev = h->pm_events[(n - 1) % sim::kPmEventRing].load();
            if (ev == 3 || ev == 4) sig_.saver = ev == 3;
        }
    }
    sig_.vibrating = atoi(read_word("/sys/devices/platform/misc/vibration_motor/powe").c_str()) != 0;
    // The LEDs the model has are the attributes that exist; their value is the state now, and
    // the writes of the period (below) tell a blink that the once-a-period look would miss.
    std::vector<std::pair<bool, bool>> wrote(sig_.leds.size());  // lit, dark
    for (Led &l : sig_.leds) {
        struct stat st {};
        l.present = stat(term::map_path(l.path).c_str(), &st) == 0;
        l.on = l.present && atoi(read_word(l.path).c_str()) != 0;
        l.blinking = false;
    }

    sig_.beeping = false;
    std::string path = term::map_path("/sim/calls.log");
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return;
    fseek(f, 0, SEEK_END);
    long end = ftell(f);
    if (calls_seen_ < 0 || end < calls_seen_) calls_seen_ = calls_seen_ < 0 ? end : 0;  // opened / log reset
    if (end - calls_seen_ > (1 << 20)) calls_seen_ = end - (1 << 20);  // a flood: its last MiB
    std::string text((size_t)(end - calls_seen_), '\0');
    fseek(f, calls_seen_, SEEK_SET);
    text.resize(fread(text.data(), 1, text.size(), f));
    fclose(f);
    size_t done = text.rfind('\n');
    if (done == std::string::npos) return;  // no whole line yet
    calls_seen_ += (long)done + 1;
    std::istringstream lines(text.substr(0, done + 1));
    std::string line;
    static const std::string trigger = "write(/sys/devices/platform/keypad/buzzer_user_trigger,";
    while (std::getline(lines, line)) {
        bool led = false;
        for (size_t i = 0; i < sig_.leds.size() && !led; i++) {
            size_t at = line.find(std::string(" write(") + sig_.leds[i].path + ",");
            if (at == std::string::npos) continue;
            led = true;
            if (line.find(") = -", at) != std::string::npos) continue;  // refused: nothing lit
            bool lit = atoi(line.c_str() + at + 8 + strlen(sig_.leds[i].path)) != 0;
            (lit ? wrote[i].first : wrote[i].second) = true;
        }
        if (led) continue;
        size_t at = line.find(" OsBeep(");
        int tone = 0, ms = 0;
        long r = -1;
        if (at != std::string::npos && sscanf(line.c_str() + at, " OsBeep(%d, %d) = %ld", &tone, &ms, &r) == 3 && r == 0) {
            sig_.beep = "tone " + std::to_string(tone) + " " + std::to_string(ms) + " ms";
        } else if ((at = line.find(" " + trigger)) != std::string::npos) {
            // "<value>) = <bytes>": a non-zero value written sounds the buzzer at the set frequency.
            if (atoi(line.c_str() + at + 1 + trigger.size()) == 0 || line.find(") = -") != std::string::npos) continue;
            sig_.beep = read_word("/sys/devices/platform/keypad/buzzer_user_freq") + " Hz " +
                        read_word("/sys/devices/platform/keypad/buzzer_user_duration") + " ms";
        } else {
            continue;
        }
        sig_.beeps++;
        sig_.beeping = true;
    }
    for (size_t i = 0; i < sig_.leds.size(); i++)
        sig_.leds[i].blinking = sig_.leds[i].present && wrote[i].first && wrote[i].second;
}

std::string Window::status_signals() const {
    std::string out;
    if (sig_.brightness >= 0) out += "  light " + std::to_string(sig_.brightness);
    if (sig_.kblight > 0) out += "  keys lit";
    if (sig_.beeping) out += "  beep " + sig_.beep;
    if (sig_.vibrating) out += "  vibrating";
    for (const Led &l : sig_.leds)
        if (l.blinking || l.on) out += std::string("  ") + l.name + " LED " + (l.blinking ? "blinking" : "on");
    if (sig_.saver) out += "  screen saver";
    if (sig_.sleep_mode) out += "  asleep (mode " + std::to_string(sig_.sleep_mode) + ")";
    if (sig_.poweroffs) out += "  powered off " + std::to_string(sig_.poweroffs) + "x";
    if (sig_.reboots) out += "  rebooted " + std::to_string(sig_.reboots) + "x";
    return out;
}

// The LED strip: a lamp and its label for each LED the model has. A lamp blinking within the
// status period is drawn as a lit ring around a dark centre, so a still picture tells it from
// one that stays lit or dark.
SDL_Rect Window::led_rect(const std::string &name) const {
    int s = opts_.scale;
    for (size_t i = 0; i < sig_.leds.size(); i++)
        if (name == sig_.leds[i].name) return {leds_rect_.x + (int)i * 96 * s, leds_rect_.y + 2 * s, 10 * s, 10 * s};
    return {0, 0, 0, 0};
}

void Window::draw_leds() {
    int s = opts_.scale;
    for (const Led &l : sig_.leds) {
        if (!l.present) continue;
        SDL_Rect r = led_rect(l.name);
        uint32_t dark = (l.lit >> 2) & 0x3f3f3f;
        uint32_t c = l.on || l.blinking ? l.lit : dark;
        SDL_SetRenderDrawColor(ren_, (Uint8)(c >> 16), (Uint8)(c >> 8), (Uint8)c, 0xff);
        SDL_RenderFillRect(ren_, &r);
        if (l.blinking) {
            SDL_Rect in{r.x + r.w / 4, r.y + r.h / 4, r.w / 2, r.h / 2};
            SDL_SetRenderDrawColor(ren_, (Uint8)(dark >> 16), (Uint8)(dark >> 8), (Uint8)dark, 0xff);
            SDL_RenderFillRect(ren_, &in);
        }
        SDL_SetRenderDrawColor(ren_, 0x18, 0x18, 0x1c, 0xff);
        SDL_RenderDrawRect(ren_, &r);
        draw_text(r.x + r.w + 4 * s, leds_rect_.y, l.name, 0xd8d8d8);
    }
}

SDL_Rect Window::button_rect(const std::string &label_start) const {
    for (const Button &b : buttons_)
        if (b.label.rfind(label_start, 0) == 0) return b.rect;
    return {0, 0, 0, 0};
}

}  // namespace simwin
