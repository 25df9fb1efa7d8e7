// The switch's goods list of the coupon purchase (Subsidy_ParseGoodsList): records ended by '#',
// fields around '&'. Input: the list text. Every stored record keeps its texts terminated inside
// their fields and its category 1 or 2; never more records than the text has '#' or than 100.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "purchase/subsidy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 40000) return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();  // up to the first NUL, as the answer's field is read
    static SubsidyGoodsItem items[SUBSIDY_GOODS_CAP];
    memset(items, 0xA5, sizeof items);
    const int n = Subsidy_ParseGoodsList(text.c_str(), items, SUBSIDY_GOODS_CAP);
    size_t ends = 0;
    for (char c : text) ends += c == '#';
    if (text.empty() ? n != -1 : (n < 0 || n > SUBSIDY_GOODS_CAP || static_cast<size_t>(n) > ends)) abort();
    for (int i = 0; i < n; ++i) {
        const SubsidyGoodsItem &g = items[i];
        if (memchr(g.name, 0, sizeof g.name) == nullptr || memchr(g.barcode, 0, sizeof g.barcode) == nullptr) abort();
        if (g.category != 1 && g.category != 2) abort();
        for (uint8_t b : g.zero0)
            if (b) abort();
        for (char c : g.name2)
            if (c) abort();
    }
    return 0;
}
