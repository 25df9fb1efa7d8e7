// The display form of a text as ICU gives it (bidirectional reordering, then Arabic shaping), for
// the screen tests that read Persian texts from the draw log. Link ICU (icu-uc).
#pragma once

#include <string>
#include <vector>

#include <unicode/ubidi.h>
#include <unicode/unistr.h>
#include <unicode/ushape.h>

namespace uitest {

// ICU's display form of a text: a default left-to-right paragraph reordered with mirroring, then
// the letters shaped on the visual text, lam-alef ligatures taking the space they free.
inline std::string icu_display(const std::string &text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    UErrorCode err = U_ZERO_ERROR;
    UBiDi *b = ubidi_open();
    ubidi_setPara(b, u.getBuffer(), u.length(), UBIDI_DEFAULT_LTR, nullptr, &err);
    std::vector<UChar> visual(static_cast<size_t>(u.length()) * 2 + 8), shaped(visual.size());
    int32_t n = ubidi_writeReordered(b, visual.data(), static_cast<int32_t>(visual.size()), UBIDI_DO_MIRRORING, &err);
    ubidi_close(b);
    int32_t m = u_shapeArabic(visual.data(), n, shaped.data(), static_cast<int32_t>(shaped.size()),
                              U_SHAPE_LETTERS_SHAPE | U_SHAPE_TEXT_DIRECTION_VISUAL_LTR | U_SHAPE_LAMALEF_RESIZE, &err);
    if (U_FAILURE(err)) return "";
    std::string s;
    return icu::UnicodeString(shaped.data(), m).toUTF8String(s);
}

}  // namespace uitest
