// What the library prints on standard output, made comparable with goldens.
#pragma once

#include <string>

namespace qeltest {

// The text with the source line of each configuration-reader warning
// "ftk_custom_cfg_create(<line>): [WARNING] ..." replaced by N.
inline std::string blot_warning_lines(std::string text) {
    static const std::string kHead = "ftk_custom_cfg_create(";
    for (size_t at = 0; (at = text.find(kHead, at)) != std::string::npos;) {
        at += kHead.size();
        size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') end++;
        if (end > at && text.compare(end, 12, "): [WARNING]") == 0) text.replace(at, end - at, "N");
    }
    return text;
}

}  // namespace qeltest
