/* FTK: the GUI toolkit subset that the UI library is written against (docs/ftk.md).
 *
 * All coordinates are pixels. A colour (FtkColor) is 32 bits with bytes blue, green, red, alpha
 * in memory (the value 0xAARRGGBB on a little-endian machine). Every drawing call clips to its
 * canvas (and to the canvas's clip rectangle) and to its source bitmap. Everything runs on one
 * thread: the one that runs the main loop. Results: 0 (RET_OK) or a non-zero failure. */
#ifndef FTK_FTK_H
#define FTK_FTK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t FtkColor;
enum { RET_OK = 0, RET_FAIL = 1, RET_REMOVE = 1, RET_FOUND = 2, RET_IGNORED = 3 };
typedef int Ret;

typedef struct FtkRect {
    int x, y, width, height;
} FtkRect;

/* ---- events (ftk_event_types.h numbers; the ones not named by the calling code are ours) ---- */
enum FtkEventType {
    FTK_EVT_NOP = 0,
    FTK_EVT_KEY_UP = 5,
    FTK_EVT_KEY_DOWN = 6,
    FTK_EVT_MOUSE_MOVE = 7,
    FTK_EVT_MOUSE_DOWN = 8,
    FTK_EVT_MOUSE_UP = 11,
    FTK_EVT_HIDE = 12,
    FTK_EVT_SHOW = 13,
    FTK_EVT_MT_LIFTED = 46,
    FTK_EVT_MT_DOWN_MOVED = 47,
    /* ours */
    FTK_EVT_KEY_LONG_PRESS = 60, /* once per press, after the key stayed down 1,000 ms */
    FTK_EVT_KEY_BOARD_FIRST = 80 /* 80..99 reserved for the key-board widget */
};
enum { FTK_KEY_ENTER = 65293, FTK_LONG_PRESS_MS = 1000 };

typedef struct FtkEvent {
    int type;
    void *widget; /* the target, when known */
    int64_t time; /* simulated monotonic milliseconds */
    union {
        struct {
            int code; /* Linux key code, unchanged */
        } key;
        struct {
            int x, y;  /* logical screen coordinates */
            int slot;  /* touch slot (0 for the pointer) */
        } mouse;
        struct {
            int slot, tool;
            uint16_t x, y;
        } mt;
    } u;
} FtkEvent;

/* ---- bitmaps ---- */
typedef struct FtkBitmap FtkBitmap;
enum FtkPixelFormat {
    FTK_PIXEL_RGBA32 = 0,
    FTK_PIXEL_BGRA32 = 1,
    FTK_PIXEL_BGR24 = 2,
    FTK_PIXEL_RGB565 = 3,
    FTK_PIXEL_GRAY8 = 4
};
/* w x h filled with colour; NULL when w or h < 1 or memory runs out. Reference count 1. */
FtkBitmap *ftk_bitmap_create(int w, int h, FtkColor color);
void ftk_bitmap_ref(FtkBitmap *b);
void ftk_bitmap_unref(FtkBitmap *b);
int ftk_bitmap_width(const FtkBitmap *b);
int ftk_bitmap_height(const FtkBitmap *b);
FtkColor *ftk_bitmap_lock(FtkBitmap *b); /* w*h colours, rows without padding */
/* Pixels of the given format (stride bytes a row) into the bitmap at (x, y), clipped. 32-bit
 * sources with alpha blend: (new*a + old*(255-a) + 255)/256 per channel; others are opaque. */
Ret ftk_bitmap_copy_from_data(FtkBitmap *b, int fmt, const void *data, int w, int h, int stride,
                              int x, int y);
/* The rectangle r of the bitmap (clipped) out to data in the format (stride bytes a row). */
Ret ftk_bitmap_copy_to_data(const FtkBitmap *b, int fmt, const FtkRect *r, void *data,
                            int stride);
/* Copies rectangle src of `from` to (x, y) of `to`, clipped both ways, no blending. */
Ret ftk_bitmap_copy_rect(FtkBitmap *to, int x, int y, const FtkBitmap *from, const FtkRect *src);
/* Scales the whole of `from` into the whole of `to` (bilinear; nearest at the edges). */
Ret ftk_bitmap_resize_into(FtkBitmap *to, const FtkBitmap *from);

/* ---- fonts ---- */
typedef struct FtkGlyph {
    int x, y;         /* left bearing; top above the baseline */
    int w, h;
    uint32_t code;
    int advance;
    int pitch;        /* bytes a row of data */
    int mono;         /* 1: one bit a pixel, else 8-bit coverage */
    const uint8_t *data;
} FtkGlyph;
typedef struct FtkFont FtkFont;
/* A font is anything with these three; the library's bitmap fonts plug in here. */
struct FtkFont {
    int (*height)(FtkFont *f, int size);
    Ret (*lookup)(FtkFont *f, uint32_t code, int size, int style, FtkGlyph *glyph);
    void (*destroy)(FtkFont *f);
    void *priv;
};
enum { FTK_FONT_STYLE_NORMAL = 0, FTK_FONT_STYLE_BOLD = 1, FTK_FONT_STYLE_ITALIC = 2 };
/* FreeType engine on a font file. size 0: the size comes with each lookup. NULL on failure. */
FtkFont *ftk_font_freetype_create(const char *path, int size, int style);
void ftk_font_destroy(FtkFont *f);
int ftk_font_height(FtkFont *f, int size);

/* ---- canvases ---- */
typedef struct FtkGc {
    FtkColor fg, bg;
    FtkFont *font;
    int font_size;
    int font_style;
} FtkGc;
typedef struct FtkCanvas FtkCanvas;
FtkCanvas *ftk_canvas_create(int w, int h, FtkColor clear_color);
void ftk_canvas_destroy(FtkCanvas *c);
int ftk_canvas_width(const FtkCanvas *c);
int ftk_canvas_height(const FtkCanvas *c);
Ret ftk_canvas_lock_buffer(FtkCanvas *c, FtkBitmap **bitmap);
Ret ftk_canvas_unlock_buffer(FtkCanvas *c);
Ret ftk_canvas_set_gc(FtkCanvas *c, const FtkGc *gc);
FtkGc *ftk_canvas_get_gc(FtkCanvas *c);
/* Drawing is limited to clip (in canvas coordinates); NULL is the whole canvas. */
void ftk_canvas_set_clip(FtkCanvas *c, const FtkRect *clip);
/* The current clip rectangle (so a widget can narrow it and put it back). */
Ret ftk_canvas_get_clip(const FtkCanvas *c, FtkRect *clip);
/* Names the canvas in the draw log ("" or NULL: not logged). */
void ftk_canvas_set_log_name(FtkCanvas *c, const char *name);
Ret ftk_canvas_clear_rect(FtkCanvas *c, int x, int y, int w, int h); /* fills with gc.bg */
Ret ftk_canvas_draw_rect(FtkCanvas *c, int x, int y, int w, int h, int round, int fill);
Ret ftk_canvas_draw_line(FtkCanvas *c, int x1, int y1, int x2, int y2);
Ret ftk_canvas_draw_pixels(FtkCanvas *c, const int *xy, int n); /* n points in gc.fg */
/* One pixel: read it, or write it with its own colour (opaque). Outside the canvas: RET_FAIL. */
Ret ftk_canvas_get_pixels(FtkCanvas *c, int x, int y, FtkColor *out);
Ret ftk_canvas_draw_pixels_ext(FtkCanvas *c, int x, int y, FtkColor color);
/* Bitmap rectangle src to rectangle dst (scaled when the sizes differ); alpha 0xff is opaque. */
Ret ftk_canvas_draw_bitmap(FtkCanvas *c, FtkBitmap *b, const FtkRect *src, const FtkRect *dst,
                           int alpha);
enum {
    FTK_BG_NORMAL = 0,     /* at the rectangle's origin, clipped */
    FTK_BG_TILE = 1,
    FTK_BG_CENTER = 2,
    FTK_BG_FOUR_CORNER = 3 /* corners kept, edges and middle stretched */
};
Ret ftk_canvas_draw_bg_image(FtkCanvas *c, FtkBitmap *b, int style, int x, int y, int w, int h);
/* UTF-8 text (len -1: up to the NUL) with its baseline at y; '\n' starts a line one font height
 * lower. *lines (may be NULL) gets the lines drawn. Invalid UTF-8 draws U+FFFD. */
Ret ftk_canvas_draw_string(FtkCanvas *c, int x, int y, const char *text, int len, int *lines);
/* Text inside rect (word-wrapped, clipped to it), first baseline a font ascent below its top. */
Ret ftk_canvas_draw_string_in_rect(FtkCanvas *c, const FtkRect *rect, const char *text, int len);
/* Width in pixels of the first len bytes (len -1: to the NUL) in the gc's font and size. */
int ftk_canvas_get_extent(FtkCanvas *c, const char *text, int len);

/* ---- text layout ---- */
enum { FTK_WRAP_NONE = 0, FTK_WRAP_CHAR = 1, FTK_WRAP_WORD = 2 };
typedef struct FtkTextLine {
    const char *text; /* start of the line in the given text */
    int len;          /* bytes */
    int xoffset;      /* pixels from the left */
} FtkTextLine;
typedef struct FtkTextLayout FtkTextLayout;
FtkTextLayout *ftk_text_layout_create(void);
void ftk_text_layout_destroy(FtkTextLayout *l);
/* The text (len -1: to the NUL) laid out for width pixels with canvas's gc font and size. */
Ret ftk_text_layout_init(FtkTextLayout *l, const char *text, int len, FtkCanvas *c, int width);
Ret ftk_text_layout_set_wrap_mode(FtkTextLayout *l, int mode);
/* RET_OK with the next line, RET_FAIL when there is none. */
Ret ftk_text_layout_get_visual_line(FtkTextLayout *l, FtkTextLine *line);

/* ---- main loop and sources ---- */
typedef struct FtkSource FtkSource;
struct FtkSource {
    int (*get_fd)(FtkSource *s);      /* -1: none */
    int (*check)(FtkSource *s);       /* ms to the next time-out, -1: none, 0: due */
    Ret (*dispatch)(FtkSource *s);    /* RET_OK keep, RET_REMOVE remove */
    void (*destroy)(FtkSource *s);
    int ref;
    int disable;
    void *priv;
};
FtkSource *ftk_source_alloc(size_t priv_size); /* zeroed, ref 1 */
void ftk_source_ref(FtkSource *s);
void ftk_source_unref(FtkSource *s);
typedef Ret (*FtkTimer)(void *ctx); /* RET_REMOVE ends the timer */
FtkSource *ftk_source_timer_create(int interval_ms, FtkTimer action, void *ctx);
Ret ftk_source_timer_modify(FtkSource *s, int interval_ms); /* >= 2^30: disarmed */
FtkSource *ftk_source_idle_create(FtkTimer action, void *ctx);  /* runs once */
/* An input device node read as struct input_event records; events go to the window manager. */
FtkSource *ftk_source_input_create(const char *path);
/* Closes the source's descriptor and opens path read-only in its place. */
Ret ftk_source_input_reopen(FtkSource *s, const char *path);
/* Single-pointer touch from the node in TSLIB_TSDEVICE (simulator: the injected stream). */
FtkSource *ftk_source_tslib_create(const char *path);
Ret ftk_sources_manager_add(FtkSource *s); /* the manager takes the caller's reference */
Ret ftk_sources_manager_remove(FtkSource *s);
Ret ftk_main_loop_run(void);
Ret ftk_main_loop_quit(void);
/* One pass: wait at most timeout_ms (simulated; -1 forever, 0 not at all) for a descriptor or a
 * timer, dispatch what is ready and due, repaint; idle sources run when nothing else was.
 * Returns the number of sources dispatched. Tests drive the loop with it. */
int ftk_main_loop_iterate(int timeout_ms);

/* ---- displays ---- */
typedef struct FtkDisplay FtkDisplay;
FtkDisplay *ftk_display_fb_create(const char *path); /* NULL when it cannot be opened */
FtkDisplay *ftk_display_null_create(void);
void ftk_display_destroy(FtkDisplay *d);
int ftk_display_width(const FtkDisplay *d);  /* physical */
int ftk_display_height(const FtkDisplay *d);
int ftk_display_bits_per_pixel(const FtkDisplay *d);
void ftk_set_display(FtkDisplay *d); /* the default display (owned by the toolkit from here) */
FtkDisplay *ftk_default_display(void);
/* The logical screen canvas (rotated), locked for reading pixels / unlocked. */
Ret ftk_display_lock_screen(FtkBitmap **bitmap);
Ret ftk_display_unlock_screen(void);
int ftk_screen_width(void); /* logical */
int ftk_screen_height(void);

/* ---- widgets and windows ---- */
typedef struct FtkWidget FtkWidget;
typedef Ret (*FtkListener)(void *ctx, void *obj);
struct FtkWidget {
    Ret (*on_event)(FtkWidget *w, FtkEvent *e);
    Ret (*on_paint)(FtkWidget *w);
    void (*destroy)(FtkWidget *w);
    Ret (*paint_to_mirror)(FtkWidget *w, int show); /* optional */
    void *priv;
    struct FtkWidgetInfo *info; /* toolkit state */
};
enum { FTK_WIDGET_MIRROR = 1, FTK_WIDGET_BUTTON = 8, FTK_WIDGET_ADA_KEYPAD = 29,
       FTK_WIDGET_WINDOW = 100 };
enum { FTK_ATTR_QUIT_WHEN_CLOSE = 0x100 };
enum { FTK_WIDGET_NORMAL = 0, FTK_WIDGET_FOCUSED = 1, FTK_WIDGET_ACTIVE = 2,
       FTK_WIDGET_INSENSITIVE = 3, FTK_WIDGET_STATE_NR = 4 };

FtkWidget *ftk_widget_alloc(void); /* zeroed, with its toolkit state */
void ftk_widget_init(FtkWidget *w, int type, int id, int x, int y, int width, int height,
                     int attr);
void ftk_widget_append_child(FtkWidget *parent, FtkWidget *child);
void ftk_widget_remove_child(FtkWidget *parent, FtkWidget *child);
FtkWidget *ftk_widget_parent(FtkWidget *w);
FtkWidget *ftk_widget_toplevel(FtkWidget *w);
void ftk_widget_destroy(FtkWidget *w); /* children first, then w */
int ftk_widget_type(FtkWidget *w);
int ftk_widget_id(FtkWidget *w);
int ftk_widget_left_abs(FtkWidget *w);
int ftk_widget_top_abs(FtkWidget *w);
int ftk_widget_width(FtkWidget *w);
int ftk_widget_height(FtkWidget *w);
int ftk_widget_has_attr(FtkWidget *w, int attr);
void ftk_widget_set_attr(FtkWidget *w, int attr);
int ftk_widget_is_active(FtkWidget *w);
void ftk_widget_set_active(FtkWidget *w, int active);
int ftk_widget_is_visible(FtkWidget *w);
void ftk_widget_show(FtkWidget *w, int show);
void ftk_widget_show_all(FtkWidget *w, int show);
/* Lets w paint itself into its parent mirror's backing canvas (paint_to_mirror), with show. */
Ret ftk_widget_show_to_mirror(FtkWidget *w, int show);
void ftk_widget_set_text(FtkWidget *w, const char *text);
const char *ftk_widget_get_text(FtkWidget *w);
void ftk_widget_set_wrap_mode(FtkWidget *w, int mode);
int ftk_widget_get_wrap_mode(FtkWidget *w);
FtkGc *ftk_widget_get_gc(FtkWidget *w, int state);
void ftk_widget_reset_gc(FtkWidget *w, int state, FtkColor fg, FtkColor bg);
FtkCanvas *ftk_widget_canvas(FtkWidget *w); /* the screen canvas windows paint on */
void ftk_widget_invalidate(FtkWidget *w);
/* Puts the rectangle (screen coordinates) on the display now. */
Ret ftk_widget_update_rect(FtkWidget *w, const FtkRect *r);
Ret ftk_widget_event(FtkWidget *w, FtkEvent *e);
/* A name for the draw log ("t<type>#<n>", n in creation order). */
const char *ftk_widget_log_name(FtkWidget *w);

/* Windows: top-level widgets. */
FtkWidget *ftk_app_window_create(void);                       /* full logical screen */
FtkWidget *ftk_window_create(int x, int y, int width, int height); /* free window */
void ftk_window_set_event_listener(FtkWidget *win, FtkListener l, void *ctx); /* sees events first;
                                                                 RET_REMOVE consumes them */
void ftk_window_set_focus(FtkWidget *win, FtkWidget *focus);
FtkWidget *ftk_window_get_focus(FtkWidget *win);
Ret ftk_window_grab(FtkWidget *win, FtkWidget *grab);
Ret ftk_window_ungrab(FtkWidget *win, FtkWidget *grab);
Ret ftk_window_invalidate(FtkWidget *win, const FtkRect *r); /* merged, painted at the pass end */
int ftk_window_is_visible(FtkWidget *win);
FtkRect ftk_work_area(void);
/* The window manager's event entry: input events from sources go here. */
Ret ftk_wnd_manager_dispatch_event(FtkEvent *e);

/* ---- image decoders (the decoders themselves come with the UI library) ---- */
typedef struct FtkImageDecoder {
    int (*match)(struct FtkImageDecoder *d, const char *filename);
    FtkBitmap *(*decode)(struct FtkImageDecoder *d, const char *filename);
    FtkBitmap *(*decode_mem)(struct FtkImageDecoder *d, const void *data, size_t len);
    void (*destroy)(struct FtkImageDecoder *d);
    void *priv;
} FtkImageDecoder;
Ret ftk_image_decoder_register(FtkImageDecoder *d);
FtkBitmap *ftk_image_decoder_decode(const char *filename); /* first matching decoder */

/* ---- init, globals, logs ---- */
/* Reads "ROTATE=" (0, 90, 180, 270) and calls ftk_backend_open_devices(argc, argv). */
Ret ftk_init(int argc, char *argv[]);
void ftk_deinit(void);
int ftk_get_rotate(void);
void ftk_set_rotate(int degrees); /* before the display is set */
/* Defined by the UI library: opens the display and the input devices. */
Ret ftk_backend_open_devices(int argc, char *argv[]);
/* Space-width flag: when set, a space advances by the width of the digit '0' (tabular text);
 * otherwise by the font's own advance. */
void ftk_set_space_width(int on);
int ftk_get_space_width(void);
/* Custom-configuration slot: set by the configuration reader, freed at ftk_deinit. */
void ftk_set_custom_cfg(void *cfg, void (*free_fn)(void *cfg));
void *ftk_default_custom_cfg(void);
/* Error and debug logs: write nothing unless a sink was set (tests). */
typedef void (*FtkLogSink)(const char *line);
void ftk_set_log_sink(FtkLogSink sink);
void ftk_loge(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ftk_logd(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#define return_val_if_fail(p, val) \
    if (!(p)) { ftk_loge("%s:%d " #p " failed.\n", __func__, __LINE__); return (val); }
#define return_if_fail(p) \
    if (!(p)) { ftk_loge("%s:%d " #p " failed.\n", __func__, __LINE__); return; }

/* ---- draw log ---- */
/* Starts (path) or stops (NULL) the draw log: one line per canvas operation on a named canvas and
 * one per display update, each stamped with the simulated monotonic milliseconds. */
Ret ftk_drawlog_open(const char *path);
void ftk_drawlog_close(void);
int ftk_drawlog_on(void);
void ftk_drawlog_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* UTF-8: the code at *p (within end), moving *p on; invalid sequences give U+FFFD and advance
 * one byte. Never reads at or past end. */
uint32_t ftk_utf8_next(const char **p, const char *end);

#ifdef __cplusplus
}
#endif
#endif
