// The host's goods basket of the subsidy receipt (PrnSubsidyBasket): pieces around '@', the
// "Items" value's goods around '#', their fields around '&'. Input: the basket text.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "print/receipts.h"

namespace {

void check(const char *name, const char *amount, void *ctx) {
    if (!name || !amount || strlen(name) > 300 || strlen(amount) > 300) abort();
    ++*static_cast<int *>(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4000) return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();  // up to the first NUL, as the record holds it
    int seen = 0;
    const int goods = PrnSubsidyBasket(text.c_str(), check, &seen);
    if (goods != seen || goods < 0 || goods > 100) abort();
    return 0;
}
