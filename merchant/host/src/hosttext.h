// Texts of the host link: kept in UTF-8 here and shown or printed in Windows-1256 when the
// terminal speaks Persian, like every text of the application.
#pragma once

#include <string.h>

#include <string>

#include "mcore/calendar.h"
#include "mcore/services.h"
#include "mui/msgbox.h"

namespace hosttext {

inline std::string cp1256(const char *utf8) {
    std::string out(strlen(utf8), '\0');
    int n = ConvertCodePage(reinterpret_cast<const unsigned char *>(utf8), static_cast<int>(out.size()),
                            reinterpret_cast<unsigned char *>(out.data()), 1);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

inline bool english() { return _TerminalLanguage.load() == 1; }

inline std::string pick(const char *en, const char *fa) { return english() ? std::string(en) : cp1256(fa); }

// A box that stays on screen (type 2): line 2 under a title, with an optional footer.
inline void notice(const char *en, const char *fa, bool error, const char *footer = nullptr) {
    std::string line = pick(en, fa);
    std::string title = error ? pick("Error", "خطا") : pick("Message", "پيغام");
    MSG_Generator(nullptr, line.c_str(), footer, title.c_str(), 0, 2);
}

}  // namespace hosttext
