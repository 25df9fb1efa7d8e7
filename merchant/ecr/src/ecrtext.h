// The cash-register links' texts in the terminal's language (Persian texts in CP1256), and the
// box texts more than one link shows.
#pragma once

#include "mcore/language.h"

namespace ecrtext {

struct Text {
    const char *en, *fa;
};
// The text in the terminal's language (English where there is no Persian one).
inline const char *t(const Text &x) { return _TerminalLanguage.load() == 0 && x.fa ? x.fa : x.en; }

inline constexpr Text kMessage = {"Message", "\x81\xed\xdb\xc7\xe3"};
inline constexpr Text kConnectToEcr = {"Connect to ECR", nullptr};
inline constexpr Text kWaitingForInformation = {
    "Waiting For Information",
    "\x20\xcf\xd1\x20\xc7\xe4\xca\xd9\xc7\xd1\x20\xcf\xd1\xed\xc7\xdd\xca\x20\xc7\xd8\xe1\xc7\xda\xc7\xca"};

}  // namespace ecrtext
