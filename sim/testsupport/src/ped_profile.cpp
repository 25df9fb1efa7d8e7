// applyPedProfile (see simtest/ped_profile.h).
#include "simtest/ped_profile.h"

#include <filesystem>
#include <fstream>

namespace simtest {

namespace {

// One row per profile. The strings go unchanged into the hub commands; the three flags say which
// switch files exist.
struct Profile {
    const char *name, *screen, *mach, *keybroad, *touch;
    bool keypad_sw, touch_sw, lcd_sw;
};

// The two W225 rows differ only in the screen, the two keypad rows only in the LCD switch.
const Profile kProfiles[] = {
    {"W225", "480x800", "W225", "0", "01", false, true, true},
    {"W225-land", "800x480", "W225", "0", "01", false, true, true},
    {"R34", "480x272", "R34", "0", "01", false, true, true},
    {"RK71", "320x240", "RK71", "0", "01", true, true, true},
    {"keypad", "keypad320", "V592", "1", "00", true, false, true},
    {"keypad-nolcd", "keypad320", "V592", "1", "00", true, false, false},
};

}  // namespace

// Applies the row whose name matches; for an unknown name nothing is sent or written. The commands
// need a running hub.
bool applyPedProfile(Terminal &term, const std::string &profile, int bpp) {
    for (const Profile &p : kProfiles) {
        if (profile != p.name) continue;
        term.ctl(std::string("screen model ") + p.screen + " " + std::to_string(bpp));
        term.ctl(std::string("prop set ro.fac.mach ") + p.mach);
        term.ctl(std::string("prop set ro.fac.keybroad ") + p.keybroad);
        term.ctl(std::string("prop set ro.fac.touchscreen ") + p.touch);
        const std::pair<const char *, bool> sw[] = {{"/sys/devices/platform/keypad/ped", p.keypad_sw},
                                                    {"/sys/devices/platform/touch_panel/ped", p.touch_sw},
                                                    {"/sys/devices/platform/lcd_fb/ped", p.lcd_sw}};
        // The factory keypad images (scripts/make_ped_keypad_images.py).
        std::error_code cec;
        // Overwriting lets a second profile be applied to the same root. The switch files come
        // after the copy, so their state is the profile's whatever the copied tree holds.
        std::filesystem::copy(SIMTEST_PEDIMAGES_DIR, term.root(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing,
                              cec);
        for (auto &[file, has] : sw) {
            std::filesystem::path at = term.path(file);
            std::error_code ec;
            // Going from "keypad" to "W225" on one root must take the keypad file away. Removing a
            // file that is not there is no error.
            if (!has) {
                std::filesystem::remove(at, ec);
                continue;
            }
            std::filesystem::create_directories(at.parent_path(), ec);
            // Truncating puts a switch that already holds another value back to "0".
            std::ofstream(at, std::ios::trunc) << "0\n";
        }
        return true;
    }
    return false;
}

}  // namespace simtest
