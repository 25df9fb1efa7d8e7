// HID keypad reports: the input is a run of 8-byte reports from one device. Checks that every
// key sent has a code the keypad can produce, and that no report sends more than its six usages
// can (three for the triple zero).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "qel/ftk_hidkp.h"

namespace {
void on_key(void *ctx, int code) {
    static const int kCodes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 28, 74, 78, 79, 83, 98};
    bool known = false;
    for (int c : kCodes) known = known || c == code;
    if (!known) abort();
    ++*static_cast<int *>(ctx);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FtkHidKpState st{};
    for (size_t at = 0; at + FTK_HID_REPORT_SIZE <= size; at += FTK_HID_REPORT_SIZE) {
        uint8_t report[FTK_HID_REPORT_SIZE];
        for (size_t i = 0; i < sizeof report; i++) report[i] = data[at + i];
        int counted = 0;
        int sent = ftk_hidkp_parse_report(&st, report, on_key, &counted);
        if (sent != counted || sent > 6 * 3) abort();
    }
    return 0;
}
