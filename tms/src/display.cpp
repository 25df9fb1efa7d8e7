// Progress screen, display callback and the ".lng" language file.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "korva_standins_tms1.h"
#include "qel/qel.h"
#include "syscore/termroot.h"
#include "tms_internal.h"

namespace tms {

// Shows progress texts on a canvas or hands them to a registered callback, translating them
// through a language table. InitProgressScreen comes first: it reads the colours, derives the
// layout from the screen size, loads the table and creates the font. After that show_text takes a
// text through translation, the shared record g_info, clearing and then the callback or draw_line.
// Colours, layout, font, record and table are plain globals without a lock, so calls must not
// overlap.
KestrumDisplayFunc g_display_cb = nullptr;
void *g_canvas = nullptr;
// Switches clearing and drawing in show_text on; ShowNoConfiguration draws without looking at it.
uint8_t g_ui_flag = 0;

namespace {

struct Layout {
    int width = 320, height = 240;
    int font_h = 24, line_h = 30, line0_y = 45, area_y = 38;
};
Layout g_layout;
QelColor g_bg = 0xFFFFFFFFu, g_fg = 0xFF0000FFu;
QelFont *g_font = nullptr;
TmsDisplayInfo g_info;

// The language table: sorted by key, with the first index of each first byte.
struct LangTable {
    std::vector<std::pair<std::string, std::string>> entries;
    std::array<int, 257> first{};
    bool loaded = false;
};
LangTable g_lang;

QelCanvas *canvas() {
    return g_canvas ? static_cast<QelCanvas *>(g_canvas) : QelRootCanvas();
}

// Colour bytes as the UI library stores them (lowest byte first).
QelColor bytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    // The casts come before the shifts because a uint8_t would be promoted to int, where b3 << 24
    // can reach the sign bit. bytes(0x00, 0x00, 0xFF, 0xFF) gives 0xFFFF0000.
    return static_cast<QelColor>(b0) | static_cast<QelColor>(b1) << 8 |
           static_cast<QelColor>(b2) << 16 | static_cast<QelColor>(b3) << 24;
}

void read_colours() {
    char v[92] = "";
    OsRegGetValue("persist.sys.tm.uitype", v);
    // Both defaults are set before the switch, so a value without a case, or an empty one that
    // atoi turns into 0, ends with them even after an earlier run chose other colours.
    g_bg = bytes(0xFF, 0xFF, 0xFF, 0xFF);
    g_fg = bytes(0xFF, 0x00, 0x00, 0xFF);
    switch (atoi(v)) {
    case 1: g_fg = bytes(0x00, 0x00, 0x00, 0xFF); break;
    case 2: g_bg = bytes(0x00, 0xFF, 0xFF, 0xFF); break;
    case 4: g_fg = bytes(0x00, 0x00, 0xFF, 0xFF); break;
    default: break;
    }
}

bool drawing() { return g_ui_flag && !g_display_cb && canvas(); }

void clear_area() {
    QelCanvas *c = canvas();
    if (!c) return;
    QelClearArea(c, 0, g_layout.area_y, g_layout.width, g_layout.height + 32 - g_layout.area_y);
}
void clear_band(int line) {
    QelCanvas *c = canvas();
    if (!c) return;
    QelClearArea(c, 5, g_layout.line0_y + line * g_layout.line_h, g_layout.width - 5,
                 g_layout.line_h);
}
// Text is cut to 149 characters. The canvas is passed on unchecked, so callers make sure first
// that canvas() is not null.
void draw_line(int line, const char *text) {
    char buf[150];
    snprintf(buf, sizeof buf, "%s", text);
    QelCanvasDrawText(canvas(), 5, g_layout.line0_y + line * g_layout.line_h, g_layout.font_h,
                      g_font, 0, g_fg, buf);
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// An unknown escape such as \q keeps both characters, and a lone backslash at the end is copied as
// it is.
std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out.push_back(s[i]);
            continue;
        }
        char c = s[i + 1];
        switch (c) {
        case '"': out.push_back('"'); i++; break;
        case '\\': out.push_back('\\'); i++; break;
        case 'n': out.push_back('\n'); i++; break;
        case 'r': out.push_back('\r'); i++; break;
        case 't': out.push_back('\t'); i++; break;
        case 'x': {
            // One or two hex digits are taken. For \x41B the digits 4 and 1 give 4 * 16 + 1 = 65,
            // used is 4, and i moves on by 3 so that the loop's own step lands on B. Without a
            // first digit, \x stays as text.
            int h1 = i + 2 < s.size() ? hexval(s[i + 2]) : -1;
            if (h1 < 0) {
                out.append(s.substr(i, 2));
                i++;
                break;
            }
            int v = h1;
            size_t used = 3;
            int h2 = i + 3 < s.size() ? hexval(s[i + 3]) : -1;
            if (h2 >= 0) {
                v = v * 16 + h2;
                used = 4;
            }
            out.push_back(static_cast<char>(v));
            i += used - 1;
            break;
        }
        default: out.append(s.substr(i, 2)); i++; break;
        }
    }
    return out;
}

// One entry line: "key" = "value". False when the line is no entry.
bool parse_entry(std::string_view line, std::string *key, std::string *value) {
    size_t p = 0;
    if (line.empty() || line[0] != '"') return false;
    size_t k = 1;
    while (k < line.size() && line[k] != '"') k += line[k] == '\\' ? 2 : 1;
    // The scan steps over a backslash together with the character after it, so an escaped quote
    // does not end the key. A backslash at the end of the line can carry k past the size, hence >=
    // here.
    if (k >= line.size()) return false;
    std::string_view raw_key = line.substr(1, k - 1);
    p = k + 1;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) p++;
    if (p >= line.size() || line[p] != '=') return false;
    p++;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) p++;
    if (p >= line.size() || line[p] != '"') return false;
    // The value runs to the last quote of the line, so quotes inside it need no backslash, and
    // whatever follows that last quote is ignored.
    size_t last = line.rfind('"');
    if (last <= p) return false;
    *key = unescape(raw_key);
    *value = unescape(line.substr(p + 1, last - p - 1));
    return true;
}

}  // namespace

// Builds a new table aside and swaps it in at the end, so any error leaves the current table in
// use. A null path is different: it empties the table, and texts then appear untranslated. Errors
// are -2 not opened, -3 empty, -4 no entries, -5 over 65,535 bytes and -6 over 2,048 entries,
// duplicates included.
int LoadLanguageFile(const char *path) {
    if (!path) {
        g_lang = LangTable{};
        return -1;
    }
    FILE *f = term_fopen(path, "rb");
    if (!f) return -2;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
        if (text.size() > 65535) break;
    }
    fclose(f);
    if (text.size() > 65535) return -5;
    if (text.empty()) return -3;
    LangTable t;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = end + 1;
        if (!line.empty() && line[0] == '#') continue;
        std::string k, v;
        if (!parse_entry(line, &k, &v)) continue;
        if (t.entries.size() >= 2048) return -6;
        t.entries.emplace_back(std::move(k), std::move(v));
    }
    if (t.entries.empty()) return -4;
    // Sorted byte-wise; of equal keys the last one in the file stays.
    std::stable_sort(t.entries.begin(), t.entries.end(), [](const auto &a, const auto &b) {
        return a.first < b.first;
    });
    std::vector<std::pair<std::string, std::string>> uniq;
    for (auto &e : t.entries) {
        if (!uniq.empty() && uniq.back().first == e.first) uniq.back() = std::move(e);
        else uniq.push_back(std::move(e));
    }
    t.entries = std::move(uniq);
    t.first.fill(-1);
    // Walking backwards leaves the lowest index in each slot. With the keys "Cancel", "Copy" and
    // "OK", slot 'C' gets 1 and then 0, and slot 'O' gets 2. Slot 256 is for the empty key, which
    // has no first byte.
    for (size_t i = t.entries.size(); i-- > 0;) {
        auto b = t.entries[i].first.empty() ? 256 : static_cast<unsigned char>(t.entries[i].first[0]);
        t.first[b] = static_cast<int>(i);
    }
    t.loaded = true;
    g_lang = std::move(t);
    return 0;
}

// Returns the caller's own pointer when there is no translation or an empty one, otherwise a
// pointer into the table that ends with the next table swap.
const char *TranslateText(const char *text) {
    if (!text || !g_lang.loaded) return text;
    unsigned b = *text ? static_cast<unsigned char>(*text) : 256;
    int lo = g_lang.first[b];
    if (lo < 0) return text;
    int hi = lo;
    int n = static_cast<int>(g_lang.entries.size());
    // Widens hi to the last entry with the same first byte; the sorting keeps such entries side by
    // side.
    while (hi + 1 < n && (b == 256 ? g_lang.entries[hi + 1].first.empty()
                                    : !g_lang.entries[hi + 1].first.empty() &&
                                          static_cast<unsigned char>(g_lang.entries[hi + 1].first[0]) == b))
        hi++;
    // Halving within the entries of this first byte.
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = strcmp(g_lang.entries[mid].first.c_str(), text);
        if (c == 0) {
            const std::string &v = g_lang.entries[mid].second;
            return v.empty() ? text : v.c_str();
        }
        if (c < 0) lo = mid + 1;
        else hi = mid - 1;
    }
    return text;
}

void SetScreenLayout(int width, int height) {
    g_layout.width = width;
    g_layout.height = height;
    g_layout.font_h = (height == 800 || height == 480) ? 48 : 24;
    g_layout.line_h = g_layout.font_h + 6;
    g_layout.line0_y = height == 240 ? 45 : 58;
    g_layout.area_y = height == 240 ? 38 : 51;
}

int InitProgressScreen() {
    read_colours();
    int w = 0, h = 0;
    QelCanvas *root = QelRootCanvas();
    if (root) {
        w = root->width;
        h = root->height;
    } else {
        OsScrGetSize(&w, &h);
    }
    // Has to precede QelCreateFont below, which takes its height from the layout.
    SetScreenLayout(w, h);
    if (QelCanvas *c = canvas()) {
        QelCanvasSetBackground(c, 0, nullptr, g_bg);
        QelShowWindow(c, 1, 0);
    }
    char lang[92] = "";
    OsRegGetValue("persist.sys.language", lang);
    // "enu" drops the table because the keys themselves are the English texts. Any other unlisted
    // language keeps the table already loaded. A failed load does not stop the start-up.
    if (strcmp(lang, "enu") == 0) LoadLanguageFile(nullptr);
    else if (strcmp(lang, "chs") == 0) LoadLanguageFile("/usr/share/tm/kestrum_simple_chinese.lng");
    else if (strcmp(lang, "cht") == 0) LoadLanguageFile("/usr/share/tm/kestrum_traditional_chinese.lng");
    if (g_font) QelDestroyFont(g_font);
    g_font = QelCreateFont("/usr/font/tm_font", g_layout.font_h, 0);
    return g_font ? 0 : -5;
}

void ReleaseProgressScreen() {
    if (g_font) QelDestroyFont(g_font);
    // The null keeps a second release, or a later InitProgressScreen, from destroying the font
    // again.
    g_font = nullptr;
}

// Step and line are reduced to one byte and the text is cut to the record's size. A null text
// returns -1 and leaves the record alone.
int SetDisplayInfo(int step, int line, const char *text) {
    if (!text) return -1;
    memset(&g_info, 0, sizeof g_info);
    g_info.ucStep = static_cast<uint8_t>(step);
    g_info.ucLine = static_cast<uint8_t>(line);
    snprintf(g_info.szText, sizeof g_info.szText, "%s", text);
    return 0;
}

// Clears what the point clears, then hands the record to the callback or draws the text.
void show_text(int step, int line, const char *text) {
    const char *t = TranslateText(text);
    if (SetDisplayInfo(step, line, t) != 0) return;
    if (g_ui_flag && canvas()) {
        // Compared with the untranslated text, so the test holds in all languages. Only this first
        // message clears from the top of the canvas.
        if (step == 0 && line == 0 && strcmp(text, "Initializing") == 0) {
            QelClearArea(canvas(), 0, 0, g_layout.width, g_layout.height - 18);
        } else if (step == 6 && (line == 0 || line == 3)) {
            clear_band(line);
        } else if (line == 0 || (step == 6 && line == 1)) {
            clear_area();
        }
    }
    if (g_display_cb) {
        // The callback gets the shared record itself, which the next SetDisplayInfo overwrites.
        // Any clearing above has already been done.
        g_display_cb(&g_info);
        return;
    }
    if (drawing()) draw_line(line, t);
}

void show_link_text(const char *text, bool also_while_reconnecting) {
    // During a reconnect the record is still updated, but nothing is cleared or drawn and the
    // callback is not called.
    if (g_link.reconnecting && !also_while_reconnecting) {
        SetDisplayInfo(0, 0, TranslateText(text));
        return;
    }
    show_text(0, 0, text);
}

void ShowNoConfiguration() {
    if (g_display_cb || !canvas()) return;
    clear_area();
    draw_line(0, TranslateText("No Configuration"));
}

}  // namespace tms
