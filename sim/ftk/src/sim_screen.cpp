// Screen models, framebuffer files and PNG snapshots of the simulated terminal.
#include "ftk/sim_screen.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "ftk/sim_input.h"
#include "syscore/devio.h"
#include "syscore/termroot.h"

// The simulated screen lives in plain files under the terminal root: a one-line model record and
// framebuffer files sized to match it. set_model() writes both, while snapshots and the
// framebuffer open and ioctl callbacks read the record again on each call, so a changed model
// takes effect without a restart. Those callbacks reach programs through the device layer once
// register_fb_nodes() has run. Finished frames are announced by a datagram, and per-node counters
// are reached through a shared file mapping.
extern "C" const char *const ftk_sim_input_nodes[] = {
    "/dev/keypad", "/dev/keypad_ped", "/dev/tp", "/dev/tp_ped", "/dev/input/event0",
    "/dev/input/event1", "/dev/input/event2", "/dev/input/event3", nullptr};

namespace simscreen {

// Accepts a preset name or a plain size such as "640x480", which gets no status bar and both input
// kinds. On failure *out is left untouched.
bool model_by_name(const std::string &name, int bpp, Model *out) {
    if (bpp != 16 && bpp != 32) return false;
    Model m;
    m.name = name;
    m.bpp = bpp;
    if (name == "keypad320") {
        m.width = 320, m.height = 240, m.status_bar = 18, m.keypad = true, m.touch = false;
    } else if (name == "touch240") {
        m.width = 240, m.height = 320, m.status_bar = 30, m.keypad = true, m.touch = true;
    } else if (name == "touch480") {
        m.width = 480, m.height = 800, m.status_bar = 46, m.keypad = false, m.touch = true;
    } else {
        int w = 0, h = 0;
        char tail = 0;
        // The extra %c catches trailing text: "640x480" converts two fields and passes, "640x480z"
        // converts three and is refused.
        if (sscanf(name.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > 4096 ||
            h > 4096)
            return false;
        m.width = w, m.height = h, m.status_bar = 0, m.keypad = true, m.touch = true;
    }
    *out = m;
    return true;
}

static Model from_file(const std::string &path) {
    Model m;
    // This default stays in force when the record is missing or malformed.
    model_by_name("keypad320", 32, &m);
    std::ifstream in(path);
    std::string name;
    int w, h, bpp;
    if (in >> name >> w >> h >> bpp) {
        Model k;
        // A name known to model_by_name() brings its own size, and the recorded width and height
        // are ignored. An unknown name such as "panel 400 240 16" takes the recorded numbers but
        // keeps the default's status bar and input flags.
        if (model_by_name(name, bpp, &k)) m = k;
        else if (w > 0 && h > 0 && w <= 4096 && h <= 4096 && (bpp == 16 || bpp == 32)) {
            m.name = name, m.width = w, m.height = h, m.bpp = bpp;
        }
    }
    return m;
}

Model current() { return from_file(term::map_path("/sim/screen")); }

bool ensure_fb_file(const std::string &path, const Model &m) {
    // For example 320 x 240 at 32 bits is 307200 bytes. A file that already has this size is kept
    // with its pixels.
    off_t size = (off_t)m.width * m.height * (m.bpp / 8);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_size == size) return true;
    std::string dir = path.substr(0, path.rfind('/'));
    std::string cmd;
    // Creates each parent directory in turn, starting past the leading slash. Errors are ignored
    // because an existing directory is normal and open() below reports a real problem.
    for (size_t i = 1; i <= dir.size(); i++)
        if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, size) == 0;
    close(fd);
    return ok;
}

bool set_model(const std::string &root, const Model &m, std::string *err) {
    mkdir((root + "/sim").c_str(), 0755);
    std::ofstream out(root + "/sim/screen", std::ios::trunc);
    out << m.name << ' ' << m.width << ' ' << m.height << ' ' << m.bpp << '\n';
    out.close();
    for (const char *node : {"/dev/fb", "/dev/fb_ped", "/dev/graphics/fb0"}) {
        std::string p = root + node;
        // Unlinking first gives a new zero-filled file, and a process that still maps the old one
        // keeps its old pages instead of having them truncated under it.
        unlink(p.c_str());
        if (!ensure_fb_file(p, m)) {
            if (err) *err = std::string("cannot create ") + node + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

std::string lcd_node() {
    std::ifstream in(term::map_path("/sys/devices/platform/lcd_fb/ped"));
    int v = 0;
    // A missing or unreadable file, or any value but 1, selects /dev/fb.
    if (in >> v && v == 1) return "/dev/fb_ped";
    return "/dev/fb";
}

bool snapshot_png(const std::string &which, const std::string &out, std::string *err) {
    Model m = current();
    std::string node = which == "lcd" || which.empty() ? lcd_node() : which;
    std::string path = term::map_path(node);
    size_t size = (size_t)m.width * m.height * (m.bpp / 8);
    std::vector<uint8_t> fb(size);
    FILE *f = fopen(path.c_str(), "rb");
    // A short read counts as failure: the file must hold at least one full frame of the current
    // model.
    if (!f || fread(fb.data(), 1, size, f) != size) {
        if (f) fclose(f);
        if (err) *err = "cannot read " + node;
        return false;
    }
    fclose(f);
    std::vector<uint8_t> rgba((size_t)m.width * m.height * 4);
    for (size_t i = 0, n = (size_t)m.width * m.height; i < n; i++) {
        uint8_t *o = &rgba[i * 4];
        if (m.bpp == 32) {
            // Pixels are stored blue, green, red; the fourth byte is ignored and alpha is forced
            // opaque below.
            o[0] = fb[i * 4 + 2], o[1] = fb[i * 4 + 1], o[2] = fb[i * 4];
        } else {
            unsigned v = fb[i * 2] | fb[i * 2 + 1] << 8;
            unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
            // The top bits are repeated in the low ones so that full scale stays full: red 31
            // becomes 248 | 7 = 255, and 0 stays 0.
            o[0] = (uint8_t)(r << 3 | r >> 2), o[1] = (uint8_t)(g << 2 | g >> 4), o[2] = (uint8_t)(b << 3 | b >> 2);
        }
        o[3] = 0xff;
    }
    FILE *pf = fopen(out.c_str(), "wb");
    if (!pf) {
        if (err) *err = "cannot write " + out;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back here, so failures of the later png calls also release
    // the structs and the file in this branch.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(pf);
        if (err) *err = "png error";
        return false;
    }
    png_init_io(png, pf);
    png_set_IHDR(png, info, (png_uint_32)m.width, (png_uint_32)m.height, 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < m.height; y++) png_write_row(png, &rgba[(size_t)y * m.width * 4]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(pf);
    return true;
}

void notify_frame() {
    static std::mutex mu;
    static int fd = -1;
    std::lock_guard<std::mutex> g(mu);
    std::string path = term::map_path(kFrameSocket);
    sockaddr_un a{};
    // The path must leave room for its terminating zero, which the memcpy below copies too.
    if (path.empty() || path.size() >= sizeof a.sun_path) return;
    if (fd < 0) fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    // A full queue means the hub has not read the earlier reports yet: it counts them as one
    // frame anyway, so a lost datagram loses nothing.
    (void)!sendto(fd, "f", 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&a), sizeof a);
}

std::atomic<uint32_t> *frame_seq_word(const std::string &node, bool writable) {
    // The slot is the index of the node's 32-bit counter in the file, so this order must stay the
    // same for everything that maps it.
    int slot = node == "/dev/fb" ? 0 : node == "/dev/fb_ped" ? 1 : node == "/dev/graphics/fb0" ? 2 : -1;
    if (slot < 0) return nullptr;
    std::string path = term::map_path(kFrameSeqFile);
    int fd = path.empty() ? -1 : open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // The size is checked first because touching a mapped page beyond the end of a file raises
    // SIGBUS.
    void *p = fstat(fd, &st) == 0 && st.st_size >= 64
                  ? mmap(nullptr, 64, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0)
                  : MAP_FAILED;
    // The mapping outlives the descriptor. The caller gets a pointer into it, and nothing here
    // unmaps it.
    close(fd);
    if (p == MAP_FAILED) return nullptr;
    return static_cast<std::atomic<uint32_t> *>(p) + slot;
}

// ---- framebuffer nodes through the device-access seam ----
namespace {

int fb_match(const char *p) {
    return strcmp(p, "/dev/fb") == 0 || strcmp(p, "/dev/fb_ped") == 0 ||
           strcmp(p, "/dev/graphics/fb0") == 0;
}

int fb_open(const char *, const char *mapped, int flags, void **state) {
    Model m = current();
    // Once a model is set its framebuffer files exist; a removed file is a missing node.
    struct stat st {};
    if (stat(term::map_path("/sim/screen").c_str(), &st) == 0 && stat(mapped, &st) != 0) {
        errno = ENOENT;
        return -1;
    }
    if (!ensure_fb_file(mapped, m)) return -1;
    *state = nullptr;
    // The file exists by now, and O_CREAT would need a mode argument that this call does not pass.
    return open(mapped, (flags & ~O_CREAT) | O_CLOEXEC);
}

int fb_ioctl(int, void *, unsigned long request, void *arg) {
    if (request == FBIOGET_VSCREENINFO) {
        Model m = current();
        fb_var_screeninfo v{};
        v.xres = v.xres_virtual = (uint32_t)m.width;
        v.yres = v.yres_virtual = (uint32_t)m.height;
        v.bits_per_pixel = (uint32_t)m.bpp;
        if (m.bpp == 16) {
            // Each triple is bit offset, length and msb_right; the offsets must agree with how
            // snapshot_png() unpacks pixels.
            v.red = {11, 5, 0}, v.green = {5, 6, 0}, v.blue = {0, 5, 0};
        } else {
            v.red = {16, 8, 0}, v.green = {8, 8, 0}, v.blue = {0, 8, 0}, v.transp = {24, 8, 0};
        }
        memcpy(arg, &v, sizeof v);
        return 0;
    }
    // Panning and mode setting report success but change nothing; the geometry comes from the
    // model record alone.
    if (request == FBIOPAN_DISPLAY || request == FBIOPUT_VSCREENINFO) return 0;
    errno = ENOTTY;
    return -1;
}

const devio_ops kFbOps = {"fb", fb_match, fb_open, nullptr, nullptr, nullptr, nullptr, fb_ioctl, nullptr};

}  // namespace

void register_fb_nodes() {
    static std::once_flag once;
    std::call_once(once, [] { devio_register(&kFbOps); });
}

}  // namespace simscreen
