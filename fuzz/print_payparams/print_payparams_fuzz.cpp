// The parameter lines of a payment data text ("name=value$" pieces) from the record and the host,
// translated through the parameter tables of the configuration download. Input: a selector byte
// (bit 0: the failure receipt's rules; bit 1: the service unknown), a table byte n, then n
// parameters of 4 bytes (id, kind, name letter, title letter) and n list items of 4 bytes (code,
// parameter id, text letter, digit), then the text.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "print/receipts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 12000) return 0;
    const uint8_t sel = data[0];
    size_t n = data[1] % 40, at = 2;
    if (size < at + 8 * n) return 0;
    memset(_PaymentParam, 0, sizeof _PaymentParam);
    memset(_PaymentParamList, 0, sizeof _PaymentParamList);
    for (size_t i = 0; i < n; ++i, at += 4) {
        PaymentParameterRecord &p = _PaymentParam[i];
        p.paramNumber = data[at];
        p.inputType = data[at + 1];
        memset(p.name, data[at + 2], sizeof p.name);  // a name filling its 20 bytes, no NUL
        memset(p.prompt, data[at + 3], sizeof p.prompt);
        p.serviceId[0] = 7;
    }
    for (size_t i = 0; i < n; ++i, at += 4) {
        ParameterListItem &l = _PaymentParamList[i];
        l.itemCode = data[at];
        l.paramNumber = data[at + 1];
        memset(l.text, data[at + 2], sizeof l.text);
        l.value = data[at + 3];
    }
    // The counts may claim more than the tables hold; the walk stays inside them.
    PaymentParamCount = static_cast<int>(n) + (sel & 4 ? 1000 : 0);
    PaymentParamListCount = static_cast<int>(n) + (sel & 8 ? 1000 : 0);
    std::string text(reinterpret_cast<const char *>(data + at), size - at);
    text = text.c_str();
    const int r = PrnPaymentParamLines(text.c_str(), 7, (sel & 2) ? 0 : 1, sel & 1);
    if (r != 0 && r != 7) abort();
    PaymentParamCount = PaymentParamListCount = 0;
    return 0;
}
