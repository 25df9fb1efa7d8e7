/* The simulated terminal's screen: its model, the headless framebuffer files and snapshots.
 *
 * The root names one model in "<root>/sim/screen" ("<name> <width> <height> <bpp>"); without that
 * file the model is keypad320 at 32 bpp. "/dev/fb", "/dev/fb_ped" and "/dev/graphics/fb0" are
 * plain files of width*height*bpp/8 bytes under the root, mapped by every process that draws or
 * reads the screen. The LCD shows "/dev/fb_ped" while "/sys/devices/platform/lcd_fb/ped" reads 1. */
#ifndef FTK_SIM_SCREEN_H
#define FTK_SIM_SCREEN_H

#include <atomic>
#include <cstdint>
#include <string>

namespace simscreen {

// The screen's part of the hub's shared page (region kScreenRegion). The hub counts in frame every
// display update a drawing program reports, every change of model and every switch of the LCD's
// source, and wakes the futex waiters on that word; layout counts only the model and source
// changes. A viewer sleeps on frame instead of polling the framebuffer.
constexpr const char *kScreenRegion = "screen";
struct ScreenShm {
    std::atomic<uint32_t> frame;
    std::atomic<uint32_t> layout;
};
static_assert(sizeof(ScreenShm) == 8, "shared region layout");
// The hub's datagram socket for those reports (a platform path).
constexpr const char *kFrameSocket = "/sim/screen.frames";
// Reports one display update to the hub: one datagram, no answer, nothing without a hub.
void notify_frame();
// Drawing passes, one sequence word per framebuffer ("/dev/fb", "/dev/fb_ped",
// "/dev/graphics/fb0"), in the file kFrameSeqFile that the hub makes: a drawing program makes its
// word odd when a pass starts and even when the pass is on the display, so a viewer copies a
// frame only between passes. nullptr without the file or for another node; the mapping stays.
constexpr const char *kFrameSeqFile = "/sim/screen.seq";
std::atomic<uint32_t> *frame_seq_word(const std::string &node, bool writable);

struct Model {
    std::string name;
    int width = 320, height = 240, bpp = 32;
    int status_bar = 18;       // merchant status bar height
    bool keypad = true, touch = false;
};

// Known names: keypad320, touch240, touch480, or WxH for any PED screen. false when unknown.
bool model_by_name(const std::string &name, int bpp, Model *out);
// The model of this process's terminal root (the default when none was set).
Model current();
// Stores the model under root (a mapped folder) and (re)creates the framebuffer files.
bool set_model(const std::string &root, const Model &m, std::string *err);
// Makes sure a framebuffer file exists with the model's size; false on error.
bool ensure_fb_file(const std::string &mapped_path, const Model &m);
// Which framebuffer the LCD shows now: "/dev/fb" or "/dev/fb_ped".
std::string lcd_node();
// Saves a framebuffer (platform path, or "lcd") as an 8-bit RGBA PNG at out (a PC path).
bool snapshot_png(const std::string &which, const std::string &out, std::string *err);
// Registers the in-process handler of the framebuffer nodes with the device-access seam
// (FBIOGET_VSCREENINFO answered from the model). Idempotent.
void register_fb_nodes();

}  // namespace simscreen
#endif
