// One F41.DAT record of the coupon purchase's goods list as the tests write and expect it: 20 zero
// bytes, the name (51), a second name of zero bytes (51), the barcode (17), the unit kind and the
// category.
#pragma once

#include <string>

inline std::string goods_record(const std::string &barcode, const std::string &name, int unit, int category) {
    std::string r(141, '\0');
    r.replace(20, name.size(), name);
    r.replace(122, barcode.size(), barcode);
    r[139] = static_cast<char>(unit);
    r[140] = static_cast<char>(category);
    return r;
}
