// Initialisation, globals, the error and debug logs, the draw log, UTF-8 and image decoders.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "ftk_priv.h"
#include "sim/client.h"
#include "syscore/termroot.h"

namespace {
// Holds only 0, 90, 180 or 270; both writers check the value and leave the old one in place when
// it is anything else.
int g_rotate = 0;
int g_space_width = 0;
void *g_cfg = nullptr;
void (*g_cfg_free)(void *) = nullptr;
FtkLogSink g_sink = nullptr;
FILE *g_drawlog = nullptr;
int64_t g_drawlog_t0 = 0;  // lines carry simulated ms since the log was opened
// The GUI thread writes lines while a test thread may open or close the log.
std::mutex g_drawlog_lock;
// Registration order is search order; the pointers stay here until ftk_deinit destroys the
// decoders.
std::vector<FtkImageDecoder *> g_decoders;

// A message longer than 1,023 bytes is cut. The sink gets a pointer into this stack buffer, so it
// must copy a line it wants to keep.
void vlog(const char *fmt, va_list ap) {
    if (!g_sink) return;
    char buf[1024];
    vsnprintf(buf, sizeof buf, fmt, ap);
    g_sink(buf);
}
}  // namespace

// A null path is mapped as the empty string; when the mapping yields nothing, a non-null path is
// used unchanged.
std::string ftk_map_path(const char *path) {
    std::string m = term::map_path(path ? path : "");
    return m.empty() && path ? std::string(path) : m;
}

namespace ftk {
int64_t now_ms() { return sim::mono_ns() / 1000000; }
}  // namespace ftk

extern "C" {

// Weak, so the program links without a definition; the address is then null, which ftk_init tests
// before calling.
__attribute__((weak)) Ret ftk_backend_open_devices(int, char *[]);

Ret ftk_init(int argc, char *argv[]) {
    g_rotate = 0;  // each initialisation starts upright unless "ROTATE=" says otherwise
    // The last valid argument wins: "ROTATE=90" followed by "ROTATE=45" leaves 90. Text that is no
    // number reads as 0 through atoi and so selects upright.
    for (int i = 0; i < argc && argv; i++) {
        if (argv[i] && strncmp(argv[i], "ROTATE=", 7) == 0) {
            int r = atoi(argv[i] + 7);
            if (r == 0 || r == 90 || r == 180 || r == 270) g_rotate = r;
        }
    }
    // Runs after the arguments are parsed, so the backend can already read the rotation; its
    // result becomes that of ftk_init.
    if (ftk_backend_open_devices) return ftk_backend_open_devices(argc, argv);
    return RET_OK;
}

void ftk_deinit(void) {
    if (g_cfg && g_cfg_free) g_cfg_free(g_cfg);
    g_cfg = nullptr;
    g_cfg_free = nullptr;
    for (FtkImageDecoder *d : g_decoders)
        if (d->destroy) d->destroy(d);
    g_decoders.clear();
    ftk::sources_clear();
    ftk_set_display(nullptr);
}

int ftk_get_rotate(void) { return g_rotate; }
void ftk_set_rotate(int degrees) {
    if (degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270) g_rotate = degrees;
}
void ftk_set_space_width(int on) { g_space_width = on != 0; }
int ftk_get_space_width(void) { return g_space_width; }

void ftk_set_custom_cfg(void *cfg, void (*free_fn)(void *)) {
    // Setting the same pointer again frees nothing, so the free function can be changed while the
    // configuration stays alive.
    if (g_cfg && g_cfg_free && g_cfg != cfg) g_cfg_free(g_cfg);
    g_cfg = cfg;
    g_cfg_free = free_fn;
}
void *ftk_default_custom_cfg(void) { return g_cfg; }

void ftk_set_log_sink(FtkLogSink sink) { g_sink = sink; }
void ftk_loge(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlog(fmt, ap);
    va_end(ap);
}
void ftk_logd(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlog(fmt, ap);
    va_end(ap);
}

// A program started with FTK_DRAWLOG=<platform path> keeps a draw log from its first drawing on
// (a test reads what another process drew).
static bool g_drawlog_env_done = false;
// The caller holds g_drawlog_lock. The environment is looked at once, even if opening the file
// fails.
static void drawlog_env_locked() {
    if (g_drawlog_env_done) return;
    g_drawlog_env_done = true;
    const char *p = getenv("FTK_DRAWLOG");
    if (g_drawlog || !p || !*p) return;
    g_drawlog = fopen(ftk_map_path(p).c_str(), "w");
    g_drawlog_t0 = ftk::now_ms();
}

static void drawlog_close_locked() {
    if (g_drawlog) fclose(g_drawlog);
    g_drawlog = nullptr;
}
Ret ftk_drawlog_open(const char *path) {
    std::lock_guard<std::mutex> lk(g_drawlog_lock);
    // An explicit call, even with NULL, overrides the environment variable from here on.
    g_drawlog_env_done = true;
    drawlog_close_locked();
    if (!path) return RET_OK;
    g_drawlog = fopen(ftk_map_path(path).c_str(), "w");
    g_drawlog_t0 = ftk::now_ms();
    return g_drawlog ? RET_OK : RET_FAIL;
}
void ftk_drawlog_close(void) {
    std::lock_guard<std::mutex> lk(g_drawlog_lock);
    drawlog_close_locked();
}
int ftk_drawlog_on(void) {
    std::lock_guard<std::mutex> lk(g_drawlog_lock);
    // This query is what opens the log named in the environment; ftk_drawlog_line alone writes
    // nothing until a log is open.
    drawlog_env_locked();
    return g_drawlog != nullptr;
}
void ftk_drawlog_line(const char *fmt, ...) {
    // Held across stamp, text and newline, so lines from two threads cannot mix.
    std::lock_guard<std::mutex> lk(g_drawlog_lock);
    if (!g_drawlog) return;
    fprintf(g_drawlog, "%lld ", (long long)(ftk::now_ms() - g_drawlog_t0));
    va_list ap;
    va_start(ap, fmt);
    vfprintf(g_drawlog, fmt, ap);
    va_end(ap);
    fputc('\n', g_drawlog);
    // Flushed per line so that another process can read it at once.
    fflush(g_drawlog);
}

uint32_t ftk_utf8_next(const char **pp, const char *end) {
    const auto *p = reinterpret_cast<const unsigned char *>(*pp);
    const auto *e = reinterpret_cast<const unsigned char *>(end);
    // At the end it returns 0 without moving; a NUL byte also gives 0 but advances, so loops
    // should compare the pointer with end.
    if (p >= e) return 0;
    unsigned c = *p;
    int n;
    // min is the smallest code that needs this length; n counts the continuation bytes.
    uint32_t code, min;
    if (c < 0x80) {
        *pp += 1;
        return c;
    } else if ((c & 0xe0) == 0xc0) {
        n = 1, code = c & 0x1f, min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
        n = 2, code = c & 0x0f, min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
        n = 3, code = c & 0x07, min = 0x10000;
    } else {
        *pp += 1;
        return 0xFFFD;
    }
    // A sequence needs n + 1 bytes: E2 82 at the end has 2 with n = 2, so it is rejected before
    // any read past end.
    if (e - p <= n) {
        *pp += 1;
        return 0xFFFD;
    }
    for (int i = 1; i <= n; i++) {
        if ((p[i] & 0xc0) != 0x80) {
            *pp += 1;
            return 0xFFFD;
        }
        // E2 82 AC goes 0x02, 0x82, 0x20AC.
        code = code << 6 | (p[i] & 0x3f);
    }
    // Rejects overlong forms (C0 80 gives 0, below 0x80), surrogates and codes beyond Unicode.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        *pp += 1;
        return 0xFFFD;
    }
    *pp += n + 1;
    return code;
}

Ret ftk_image_decoder_register(FtkImageDecoder *d) {
    if (!d) return RET_FAIL;
    g_decoders.push_back(d);
    return RET_OK;
}

FtkBitmap *ftk_image_decoder_decode(const char *filename) {
    if (!filename) return nullptr;
    // A match is RET_OK, which is zero. The first matching decoder that can decode settles the
    // result: if it returns null, later ones are not tried.
    for (FtkImageDecoder *d : g_decoders)
        if (d->match && d->match(d, filename) == RET_OK && d->decode) return d->decode(d, filename);
    return nullptr;
}

}  // extern "C"
