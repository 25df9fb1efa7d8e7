// simwin: the simulated terminal in a live window. A client of the hub like simctl: it maps the
// framebuffer files read-only, repaints when the hub's shared page counts a new frame, and sends
// every key and touch through the hub's "key" and "touch" verbs.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ftk/sim_screen.h"

namespace simwin {

// One key of a model's keypad picture: its label, the key code "simctl key" takes, and its place
// in the keypad grid.
struct PadKey {
    const char *label;
    int code;
    int row, col;
};
// The keypad picture of a model (empty for a model without keys).
const std::vector<PadKey> &keypad_of(const simscreen::Model &m);
// The key code of a PC key on a model with keys; -1 for a key that means nothing there.
int code_of_pc_key(SDL_Keycode key);
// The test cards the window offers: chip cards (*.icc, scripts of the card reader), magnetic
// stripes (*.msr, the words of "simctl msr swipe") and contactless cards (*.picc), from the
// project's sim/window/cards and the terminal's "/sim/cards".
std::vector<std::string> card_files();

constexpr int kMarginPx = 8;

// One of the terminal's indicator LEDs, as the window's LED strip shows it.
struct Led {
    const char *name;  // the strip's label
    const char *path;  // its sysfs attribute ("1" lit, "0" dark)
    uint32_t lit;      // 0xRRGGBB when lit
    bool present = false;   // the model has it (its attribute exists)
    bool on = false;        // the attribute's value at the last status update
    bool blinking = false;  // written both lit and dark within the last status period
};
// The indicator LEDs a terminal may have, in the strip's order.
std::vector<Led> led_table();

// What the status line shows of the terminal's signals to the person: back lights, buzzer,
// vibration motor, LEDs and power state, as the hub and the call log have them.
struct Signals {
    int brightness = -1, kblight = -1;  // screen and keypad back lights; -1: never set
    int beeps = 0;                      // beeps since the window opened (OsBeep, buzzer trigger)
    std::string beep;                   // the last one: "tone T D ms" or "F Hz D ms"
    bool beeping = false;               // one came in the last status period
    bool vibrating = false;
    int sleep_mode = 0;                 // the power manager's sleep mode, 0 awake
    bool saver = false;                 // the screen saver runs (its last event was "started")
    int reboots = 0, poweroffs = 0;     // accepted so far
    std::vector<Led> leds = led_table();
};

struct Options {
    int scale = 1;       // 1..3
    int max_fps = 30;    // frames shown per second at most
};

class Window {
  public:
    explicit Window(const Options &opts);
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    // Opens the window (SDL video must be able to start); false with the reason.
    bool open(std::string *err);
    // Runs until the window closes.
    void run();
    // One turn of the loop: waits at most timeout_ms for an event, handles it and the ones
    // queued behind it, and repaints when a frame is due. false once the window was closed.
    bool turn(int timeout_ms);
    // Handles one SDL event (mouse, keys, the frame watcher's wake-ups).
    void handle(const SDL_Event &ev);

    // Reads the model and the framebuffer again, converts the frame and draws the window.
    void refresh();

    // For tests: where things are, what the LCD area shows, how many frames were shown.
    SDL_Rect lcd_rect() const { return lcd_; }
    SDL_Rect key_rect(int code) const;
    SDL_Rect printer_rect() const { return printer_; }
    // The lamp of an LED in the strip (by its label; empty for an unknown one).
    SDL_Rect led_rect(const std::string &name) const;
    // The button whose label starts with label_start (empty when there is none).
    SDL_Rect button_rect(const std::string &label_start) const;
    std::vector<uint32_t> read_rect(const SDL_Rect &r);  // 0xFFRRGGBB
    // Saves the whole window as an RGBA PNG (a screenshot without a display).
    bool save_png(const std::string &path);
    std::vector<uint32_t> read_lcd();  // 0xFFRRGGBB, lcd_rect's size
    uint32_t frames_shown() const { return shown_; }
    uint32_t frame_wakeups() const { return wakeups_; }  // frame events from the watcher
    const simscreen::Model &model() const { return model_; }
    const std::string &status_text() const { return status_; }
    uint32_t status_updates() const { return updates_; }
    const Signals &signals() const { return sig_; }
    Uint32 window_id() const { return win_ ? SDL_GetWindowID(win_) : 0; }

  private:
    void layout();
    void map_fb();
    bool lcd_pixels(const simscreen::ScreenShm *sh);
    void unmap_fb();
    void draw();
    void draw_text(int x, int y, const std::string &text, uint32_t rgb, const SDL_Rect *centre = nullptr);
    void draw_text(const SDL_Rect &box, const std::string &text, uint32_t rgb);  // centred
    std::shared_ptr<SDL_Texture> render_text(const std::string &text, uint32_t rgb);
    void update_status();
    void touch(const char *act, int x, int y);
    void send(const std::vector<std::string> &words);
    void watch();
    void load_pages();
    void draw_paper();
    void make_buttons();
    std::string card_label() const;
    std::string card_action() const;
    void use_card();
    void toggle_record();
    std::string status_devices() const;
    void read_signals();
    void draw_leds();
    std::string status_signals() const;

    Options opts_;
    SDL_Window *win_ = nullptr;
    SDL_Renderer *ren_ = nullptr;
    SDL_Texture *lcd_tex_ = nullptr;
    void *font_ = nullptr;  // FreeType face (labels, status line); none: no text

    simscreen::Model model_;
    std::string node_;  // the framebuffer the LCD shows
    const uint8_t *fb_ = nullptr;
    const std::atomic<uint32_t> *seq_ = nullptr;  // the drawing passes on fb_ (read-only)
    uint64_t odd_since_ms_ = 0;                    // when seq_ was first seen odd, 0: even
    size_t fb_size_ = 0;
    uint32_t layout_seen_ = ~0u;
    std::vector<uint32_t> pixels_;

    SDL_Rect lcd_{}, pad_{}, leds_rect_{}, status_rect_{}, printer_{};
    int buttons_top_ = 0;
    struct Button {
        std::string label;
        SDL_Rect rect;
        std::function<void()> act;
    };
    std::vector<Button> buttons_;
    struct Page {
        std::string name;
        int w = 0, h = 0;
        std::vector<uint32_t> px;  // 0xFFRRGGBB
        std::shared_ptr<SDL_Texture> tex;
    };
    std::vector<Page> pages_;
    size_t torn_ = 0;  // pages before this one were torn off
    std::vector<std::string> cards_;
    size_t card_ = 0;
    bool card_in_ = false;
    std::string recording_;  // the recording's file stem, "" when off
    std::vector<std::string> rec_nodes_;
    int width_ = 0, height_ = 0;
    std::string status_;
    Signals sig_;
    long calls_seen_ = -1;  // bytes of the call log read; -1: not yet looked at
    // Rendered texts by (text, colour): the labels do not change from frame to frame.
    std::map<std::pair<std::string, uint32_t>, std::shared_ptr<SDL_Texture>> texts_;
    std::string error_;  // the hub's answer to the last input that failed
    uint64_t next_status_ms_ = 0;

    // Input in progress.
    int key_down_ = -1;        // code of the keypad key held by the mouse
    bool touching_ = false;    // the mouse holds a touch on the LCD
    bool two_fingers_ = false;  // ... with the mirrored second finger (Ctrl at the press)
    int last_tx_ = 0, last_ty_ = 0;

    // The frame watcher: sleeps on the shared frame counter and wakes the loop.
    Uint32 frame_event_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> queued_{false};
    std::thread watcher_;
    bool frame_due_ = true;
    bool full_ = true;  // the whole window is drawn at the next frame, not just the LCD
    uint64_t next_frame_ms_ = 0;
    uint32_t shown_ = 0;
    uint32_t wakeups_ = 0;
    uint32_t updates_ = 0;  // status updates so far
    bool closed_ = false;
};

}  // namespace simwin
