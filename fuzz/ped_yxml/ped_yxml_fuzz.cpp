// The manifest tokenizer on arbitrary documents, with a small and a large name stack. Checks that
// names and data stay NUL-terminated inside their buffers and that nothing reads past the stack.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ped_alg/ped_yxml.h"

static void run(const uint8_t *data, size_t size, size_t stack_size) {
    std::vector<char> stack(stack_size);
    YxmlState x;
    YxmlInit(&x, stack.data(), stack.size());
    for (size_t i = 0; i < size; ++i) {
        int t = YxmlParse(&x, data[i]);
        if (t < 0) return;  // the caller stops at the first error
        for (const char *p : {x.elem, x.attr, x.pi}) {
            if (p < stack.data() || p >= stack.data() + stack.size()) abort();
            if (!memchr(p, 0, static_cast<size_t>(stack.data() + stack.size() - p))) abort();
        }
        if (!memchr(x.data, 0, sizeof x.data)) abort();
        if (x.stacklen >= stack.size()) abort();
    }
    YxmlEof(&x);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    run(data, size, 16);
    run(data, size, 8192);
    return 0;
}
