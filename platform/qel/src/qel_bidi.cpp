// QelBidiStrdup: a UTF-8 text in display order with joined Arabic-script letter forms, through
// FriBidi. Runs on the caller's thread and needs neither the GUI thread nor an open library
// (receipt printing uses it too).
#include <fribidi.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "qel/qel.h"
#include "qel/qel_internal.h"

namespace {

constexpr FriBidiFlags kFlags = FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC;

// One paragraph (no line break inside) from logical to display order, appended to out.
void paragraph(const FriBidiChar *str, size_t n, std::vector<FriBidiChar> &out) {
    if (n == 0) return;
    const auto len = (FriBidiStrIndex)n;
    std::vector<FriBidiCharType> types(n);
    std::vector<FriBidiBracketType> brackets(n);
    std::vector<FriBidiLevel> levels(n);
    std::vector<FriBidiArabicProp> joining(n);
    std::vector<FriBidiStrIndex> map(n);
    std::vector<FriBidiChar> shown(str, str + n);
    fribidi_get_bidi_types(str, len, types.data());
    fribidi_get_bracket_types(str, len, types.data(), brackets.data());
    FriBidiParType dir = FRIBIDI_PAR_ON;  // the first strong character; left to right without one
    if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), len, &dir, levels.data())) {
        out.insert(out.end(), str, str + n);  // out of memory inside the library: keep the text
        return;
    }
    fribidi_get_joining_types(str, len, joining.data());
    fribidi_join_arabic(types.data(), len, levels.data(), joining.data());
    fribidi_shape(kFlags, levels.data(), len, joining.data(), shown.data());
    for (size_t i = 0; i < n; i++) map[i] = (FriBidiStrIndex)i;
    if (!fribidi_reorder_line(kFlags, types.data(), len, 0, dir, levels.data(), shown.data(), map.data())) {
        out.insert(out.end(), str, str + n);
        return;
    }
    // A lam-alef ligature leaves a filler where its second letter was; a filler that was in the
    // text itself stays.
    for (size_t i = 0; i < n; i++)
        if (shown[i] != FRIBIDI_CHAR_FILL || str[map[i]] == FRIBIDI_CHAR_FILL) out.push_back(shown[i]);
}

size_t utf8_put(uint32_t c, char *p) {
    if (c < 0x80) {
        p[0] = (char)c;
        return 1;
    }
    if (c < 0x800) {
        p[0] = (char)(0xc0 | c >> 6);
        p[1] = (char)(0x80 | (c & 0x3f));
        return 2;
    }
    if (c < 0x10000) {
        p[0] = (char)(0xe0 | c >> 12);
        p[1] = (char)(0x80 | (c >> 6 & 0x3f));
        p[2] = (char)(0x80 | (c & 0x3f));
        return 3;
    }
    p[0] = (char)(0xf0 | c >> 18);
    p[1] = (char)(0x80 | (c >> 12 & 0x3f));
    p[2] = (char)(0x80 | (c >> 6 & 0x3f));
    p[3] = (char)(0x80 | (c & 0x3f));
    return 4;
}

}  // namespace

extern "C" char *QelBidiStrdup(const char *text) {
    if (!text) return nullptr;
    const char *p = text, *end = text + strlen(text);
    std::vector<FriBidiChar> logical;
    logical.reserve((size_t)(end - p));
    while (p < end) logical.push_back(ftk_utf8_next(&p, end));  // invalid bytes give U+FFFD

    // Each line is a paragraph of its own; the line breaks stay where they were.
    std::vector<FriBidiChar> shown;
    shown.reserve(logical.size());
    size_t start = 0;
    for (size_t i = 0; i <= logical.size(); i++) {
        if (i < logical.size() && logical[i] != '\n') continue;
        paragraph(logical.data() + start, i - start, shown);
        if (i < logical.size()) shown.push_back('\n');
        start = i + 1;
    }

    auto *out = static_cast<char *>(malloc(shown.size() * 4 + 1));
    if (!out) return nullptr;
    size_t k = 0;
    for (FriBidiChar c : shown) k += utf8_put(c, out + k);
    out[k] = 0;
    return out;
}
