// The texts the register-ordered operations show: English, then Windows-1256 Persian.
#pragma once

#include "mcore/language.h"

namespace ssp1126text {

// Pairs each screen text in English with its Persian form as compile-time constants. A caller
// passes a pair to t() and gets a pointer to the literal for the current language, which needs no
// freeing.
struct Text {
    const char *en, *fa;
};
// The language is read at each call: 0 picks Persian, any other value English.
inline const char *t(const Text &x) { return _TerminalLanguage.load() == 0 ? x.fa : x.en; }

inline constexpr Text kSwipeCard = {"Swipe Card", "\x98\xc7\xd1\xca \xd1\xc7 \xc8\x98\xd4\xed\xcf"};
inline constexpr Text kConnectionError = {"Connection Error", "\xce\xd8\xc7 \xcf\xd1 \xc7\xd1\xca\xc8\xc7\xd8"};
inline constexpr Text kNoProperAnswer = {"No Proper Answer",
                                         "\x81\xc7\xd3\xce \xe3\xe4\xc7\xd3\xc8 \xcf\xd1\xed\xc7\xdd\xca \xe4\xd4\xcf"};
inline constexpr Text kMessage = {"Message", "\x81\xed\xdb\xc7\xe3"};
inline constexpr Text kInvalidData = {"Invalid Data",
                                      "\xcf\xc7\xcf\xe5\x20\xe4\xc7\xe3\xda\xca\xc8\xd1\x20\xe3\xed\xc8\xc7\xd4\xcf"};
inline constexpr Text kInvalidFormat = {"Invalid Format",
                                        "\xdd\xd1\xe3\xca\x20\xc7\xd8\xe1\xc7\xda\xc7\xca\x20\xe4\xc7\xe3\xda\xca\xc8\xd1"};

}  // namespace ssp1126text
