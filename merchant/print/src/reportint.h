// What the report builder and the report printouts share: bounded record texts, amount
// formatting, the terminal currency and the receipt-barcode option.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>

#include "mcore/amount.h"
#include "prnint.h"

namespace rpt {

constexpr size_t kCurrencyAt = 608;  // TerminalConfig: LE16 ISO 4217 terminal currency
constexpr size_t kBarcodeAt = 654;   // TerminalConfig: LE16 receipt-barcode option
constexpr uint16_t kRial = 364;

// A record's text field up to its NUL or its width.
template <size_t N>
std::string text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Grouped by threes (FormatAmount); an overlong text is left as it is.
inline std::string formatted(const std::string &amount) {
    char out[64];
    if (amount.size() > 40) return amount;
    FormatAmount(amount.c_str(), out);
    return out;
}

inline uint16_t terminal_currency() {
    return static_cast<uint16_t>(prn::termconfig(kCurrencyAt) | prn::termconfig(kCurrencyAt + 1) << 8);
}
inline bool rial_terminal() { return terminal_currency() == kRial; }
inline bool barcode_option() {
    return (prn::termconfig(kBarcodeAt) | prn::termconfig(kBarcodeAt + 1) << 8) == 1;
}

// One amount line in rials whatever the terminal currency; the terminal currency again after it.
inline void in_rials(const char *label, const std::string &amount) {
    prnCurrency = kRial;
    Rep_PrintAmount(label, amount.c_str());
    prnCurrency = terminal_currency();
}

inline int32_t le32(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace rpt
