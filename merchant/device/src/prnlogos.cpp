// The built-in printer logos. Each is a printer image of 72-byte rows (576 dots, of which the
// printer keeps the first 384): a frame with the logo's own mark of bars, so that a printout
// shows which one was used. The finished pictures are supplied as resources of the application.
#include <array>
#include <cstddef>

#include "mdevice/vqprinter.h"

namespace {

constexpr int kBytes = 72;

template <int Rows, int Mark>
constexpr std::array<unsigned char, 1 + Rows * (kBytes + 2)> make_logo() {
    std::array<unsigned char, 1 + Rows * (kBytes + 2)> a{};
    a[0] = static_cast<unsigned char>(Rows);
    for (int r = 0; r < Rows; ++r) {
        unsigned char *row = a.data() + 1 + r * (kBytes + 2);
        row[0] = 0;
        row[1] = kBytes;
        unsigned char *px = row + 2;
        bool edge = r < 2 || r >= Rows - 2;
        for (int b = 0; b < kBytes; ++b) px[b] = edge ? 0xFF : 0x00;
        // Frame sides at dots 0-1 and 382-383 (the printed width).
        px[0] |= 0xC0;
        px[47] |= 0x03;
        // The mark: Mark bars of 4 dots, 8 apart, in the middle third of the height.
        if (r >= Rows / 3 && r < 2 * Rows / 3)
            for (int k = 0; k < Mark; ++k) px[4 + k] = 0xF0;
    }
    return a;
}

constexpr auto kFa = make_logo<115, 1>();
constexpr auto kEn = make_logo<115, 2>();
constexpr auto kShap = make_logo<70, 3>();
constexpr auto kShapNoPhone = make_logo<70, 4>();
constexpr auto kTax = make_logo<70, 5>();
constexpr auto kTaxNoPhone = make_logo<70, 6>();
constexpr auto kFooter = make_logo<77, 7>();
constexpr auto kVoRezovo = make_logo<168, 8>();
constexpr auto kQuillet = make_logo<53, 9>();

}  // namespace

extern "C" {
const unsigned char *const KIB_PRN_Logo_FA = kFa.data();
const unsigned char *const KIB_PRN_Logo_EN = kEn.data();
const unsigned char *const _logoshaparak_NEW = kShap.data();
const unsigned char *const _logoshaparak_NEW_No_PSP_Phone = kShapNoPhone.data();
const unsigned char *const _logoshaparak_tax_NEW = kTax.data();
const unsigned char *const _logoshaparak_tax_NEW_No_PSP_Phone = kTaxNoPhone.data();
const unsigned char *const Receipt_Footer_Logo = kFooter.data();
const unsigned char *const VORezovoLogoPRN = kVoRezovo.data();
const unsigned char *const Quilletpos_print = kQuillet.data();
}
