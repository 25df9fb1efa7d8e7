// The host's print items: the parser of the digit-led print data and the printing of one copy.
#include <stdlib.h>
#include <string.h>

#include "mdevice/vqprinter.h"
#include "prnint.h"

namespace {

// Parses the host's digit-led print data into a table of heap-owned texts and prints the items
// meant for one receipt copy. The data is a count, then for each item a kind digit, a copy digit
// and two texts, each led by a three-digit length. So "102003abc000" is one item of kind 0 for
// copy value 2, with "abc" and an empty second text. A successful parse must be followed by
// fn_FreePrintItems, while a failed one has already released its texts.
bool digit(char c) { return c >= '0' && c <= '9'; }

// A cursor over the print data that never reads past its end.
struct Reader {
    const char *data;
    size_t size;
    size_t at = 0;
    bool take_digit(int *out) {
        if (at >= size || !digit(data[at])) return false;
        *out = data[at++] - '0';
        return true;
    }
    // A three-digit length and that many bytes, copied to the heap.
    bool take_text(char **out) {
        int a, b, c;
        if (!take_digit(&a) || !take_digit(&b) || !take_digit(&c)) return false;
        const size_t n = static_cast<size_t>(a * 100 + b * 10 + c);
        // Compared with the bytes left, since at never passes size and the subtraction cannot
        // wrap.
        if (n > size - at) return false;
        // A length of 000 still allocates an empty string, so the printing can read second[0]
        // without a null test.
        char *t = static_cast<char *>(malloc(n + 1));
        if (!t) return false;
        memcpy(t, data + at, n);
        t[n] = 0;
        at += n;
        *out = t;
        return true;
    }
};

bool fits(uint8_t item_copy, int copy) {
    switch (copy) {
    case 1: return item_copy == 0 || item_copy == 2;
    case 2: return item_copy == 1 || item_copy == 2;
    case 3: return true;
    default: return false;
    }
}

}  // namespace

void fn_FreePrintItems(PrintItem *table) {
    if (!table) return;
    for (int i = 0; i < PRN_ITEMS_MAX; ++i) {
        free(table[i].first);
        free(table[i].second);
    }
    // Clearing the pointers makes a second call on the same table do nothing.
    memset(table, 0, sizeof(PrintItem) * PRN_ITEMS_MAX);
}

int fn_ConvertPrintItems(const char *data, PrintItem *table) {
    if (!table) return 255;
    // Old pointers are overwritten, not freed, so a table in use must be released first. The zeros
    // also let a failure halfway free the items not yet read.
    memset(table, 0, sizeof(PrintItem) * PRN_ITEMS_MAX);
    if (!data) return 255;
    Reader r{data, strlen(data)};
    int count = 0, second = 0;
    if (!r.take_digit(&count)) return 255;
    // Two digits when the first is 0 to 3 and the text is longer than 101 bytes.
    if (count <= 3 && r.size > 101) {
        if (!r.take_digit(&second)) return 255;
        count = count * 10 + second;
    }
    // Two digits can reach 39. A count of 0 passes and leaves table[0].count at 0, so nothing is
    // printed.
    if (count >= 32) return 255;
    for (int i = 0; i < count; ++i) {
        PrintItem &it = table[i];
        int kind, copy;
        it.count = static_cast<uint8_t>(count);
        if (!r.take_digit(&kind) || !r.take_digit(&copy) || !r.take_text(&it.first) || !r.take_text(&it.second)) {
            fn_FreePrintItems(table);
            return 255;
        }
        it.kind = static_cast<uint8_t>(kind);
        it.copy = static_cast<uint8_t>(copy);
    }
    return 0;
}

void Rep_PrintAdditionalData(const char *data, int copy) {
    prn::Hold hold(prn::lock());
    PrintItem table[PRN_ITEMS_MAX];
    if (fn_ConvertPrintItems(data, table) != 0) return;
    const int count = table[0].count;
    for (int i = 0; i < count && i < PRN_ITEMS_MAX; ++i) {
        const PrintItem &it = table[i];
        if (!fits(it.copy, copy)) continue;
        // Kind 1 swaps the two texts, so the first becomes the value. With no second text, kind 2
        // prints the first as centred lines; other kinds print nothing.
        if (it.second[0]) {
            if (it.kind == 0 || it.kind == 2)
                Rep_PrintPCPOSItem(it.first, it.second);
            else if (it.kind == 1)
                Rep_PrintPCPOSItem(it.second, it.first);
        } else if (it.kind == 0) {
            Rep_PrintPCPOSItem(it.first, "");
        } else if (it.kind == 1) {
            Rep_PrintPCPOSItem("", it.first);
        } else if (it.kind == 2) {
            Rep_MultiLine(it.first);
        }
    }
    VqPrnStep(5);
    fn_FreePrintItems(table);
}
