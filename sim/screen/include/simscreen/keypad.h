// The terminal keypad's keys: their names and their Linux key codes (the codes the PIN entry and
// the UI library read). One table for the hub's "key" verb (names or codes), the live window's
// keypad and "simctl help".
#ifndef SIMSCREEN_KEYPAD_H
#define SIMSCREEN_KEYPAD_H

#include <cstddef>
#include <string>
#include <string_view>

namespace simscreen {

struct KeypadKey {
    const char *name;   // as "simctl key press NAME" takes it
    const char *label;  // as the live window draws it
    int code;
};

// Digits 1-9 are codes 2-10 and 0 is 11 (the PC keyboard's top row); the function keys follow.
inline constexpr KeypadKey kKeypadKeys[] = {
    {"1", "1", 2},        {"2", "2", 3},          {"3", "3", 4},         {"4", "4", 5},
    {"5", "5", 6},        {"6", "6", 7},          {"7", "7", 8},         {"8", "8", 9},
    {"9", "9", 10},       {"0", "0", 11},         {"enter", "ENTER", 28}, {"cancel", "CANCEL", 223},
    {"clear", "CLEAR", 14}, {"fn", "FN", 102},    {"dot", ".", 52},
};

// The key named NAME; nullptr for none.
inline const KeypadKey *keypad_key(std::string_view name) {
    for (const KeypadKey &k : kKeypadKeys)
        if (name == k.name) return &k;
    return nullptr;
}

// The code of digit D (0-9).
inline int keypad_digit(int d) { return d == 0 ? 11 : d + 1; }

// The keys for the "key" verb's help: "digit 1 2, ..., digit 0 11; enter 28, cancel 223, ...".
inline std::string keypad_key_list() {
    std::string digits, named;
    for (const KeypadKey &k : kKeypadKeys) {
        bool digit = k.name[0] >= '0' && k.name[0] <= '9';
        std::string &out = digit ? digits : named;
        if (!out.empty()) out += ", ";
        out += std::string(digit ? "digit " : "") + k.name + " " + std::to_string(k.code);
    }
    return digits + "; " + named;
}

}  // namespace simscreen

#endif
