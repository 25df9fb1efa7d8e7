// Host and register texts of the receipts: the print items (fn_ConvertPrintItems, and their
// printing for each copy) and the header's extra text (Rep_PrintLogo). Input: a selector byte
// (bit 0: the extra text instead of the items; bit 1: the register protocol set; bits 2-3: the
// copy), then the text.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/termconfig.h"
#include "print/receipts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 12000) return 0;
    const uint8_t sel = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.c_str();  // up to the first NUL, as the callers hand it over
    memset(_TermConfig, 0, sizeof *_TermConfig);
    reinterpret_cast<unsigned char *>(_TermConfig)[460] = (sel & 2) ? 1 : 0;
    if (sel & 1) {
        logoDone = 0;
        g_ucPrintShaparakLogo = 1;
        Rep_PrintLogo(nullptr, nullptr, text.data(), 0, 0);
        return 0;
    }
    PrintItem table[PRN_ITEMS_MAX];
    if (fn_ConvertPrintItems(text.c_str(), table) == 0) {
        const int count = table[0].count;
        if (count > PRN_ITEMS_MAX) abort();
        for (int i = 0; i < count; ++i)
            if (!table[i].first || !table[i].second || strlen(table[i].first) > PRN_ITEM_TEXT_MAX ||
                strlen(table[i].second) > PRN_ITEM_TEXT_MAX)
                abort();
    } else {
        for (const auto &it : table)
            if (it.first || it.second) abort();
    }
    fn_FreePrintItems(table);
    Rep_PrintAdditionalData(text.c_str(), 1 + ((sel >> 2) & 3) % 3);
    return 0;
}
