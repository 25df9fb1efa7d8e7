// Helpers shared by the settings sources (see settingstext.h).
#include "settingstext.h"

#include <stdio.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/language.h"
#include "mdevice/vqtime.h"
#include "mui/msgbox.h"

const char *settings_tr(const char *en, const char *fa) {
    return _TerminalLanguage == 0 ? fa : en;
}

bool settings_equal(const char *a, const char *b, size_t n) {
    unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

void settings_now_text(char out[13]) {
    unsigned char t[6] = {};
    VqGetTime(t);
    snprintf(out, 13, "20%02X%02X%02X%02X%02X", t[0], t[1], t[2], t[3], t[4]);
}

bool settings_write_config() {
    return fileMng_UpdateTerminalConfig(_TermConfig) != 0;
}

void settings_general_failure() {
    MSG_Generator(settings_tr("Error", "\xce\xd8\xc7"),
                  settings_tr("General Failure", "\xce\xd8\xc7 \xcf\xd1 \xda\xe3\xe1\xed\xc7\xca"),
                  nullptr, settings_tr("Message", "\x81\xed\xdb\xc7\xe3"), nullptr, 1);
}

void settings_locked_box() {
    MSG_Generator(settings_tr("Too many wrong", "\xe6\xd1\xe6\xcf \xd1\xe3\xd2 \xc8\xed\xd4"),
                  settings_tr("password was entered", "\xc7\xd2 \xcd\xcf \xe3\xcc\xc7\xd2"),
                  nullptr, settings_tr("Error", "\xce\xd8\xc7"), nullptr, 1);
}
