// JSON pieces the charge drivers print: the boxes shown ("line1/line2/footer/title"), the UI
// trace lines with given prefixes (the forms opened) and the release log lines.
#pragma once

#include <stdio.h>

#include <initializer_list>
#include <string>

#include "prntest/printlog.h"
#include "uitest/boxes.h"

#include "drvcommon.h"

namespace drvprint {

inline void boxes() {
    bool first = true;
    for (const uitest::Box &b : uitest::boxes()) {
        printf("%s%s", first ? "" : ",", json_text(b.line1 + "/" + b.line2 + "/" + b.footer + "/" + b.title).c_str());
        first = false;
    }
}

inline void trace(std::initializer_list<const char *> prefixes) {
    bool first = true;
    for (const std::string &t : uitest::trace())
        for (const char *p : prefixes)
            if (t.rfind(p, 0) == 0) {
                printf("%s%s", first ? "" : ",", json_text(t).c_str());
                first = false;
                break;
            }
}

inline void release_log() {
    const std::vector<std::string> printed = prntest::debug_texts_of_this_run();
    for (size_t i = 0; i < printed.size(); ++i) printf("%s%s", i ? "," : "", json_text(printed[i]).c_str());
}

}  // namespace drvprint
