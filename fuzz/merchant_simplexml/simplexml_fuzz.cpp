// The small XML parser over any bytes: the result is one of its error numbers, a handler that
// pushes and pops user data sees consistent events, and the parser never reads past the input.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/simplexml.h"

namespace {

int g_open = 0;

void *handler(SimpleXmlParser p, int event, const char *name, const char *attr, const char *value) {
    if (!name) abort();
    switch (event) {
        case SIMPLE_XML_EVENT_ADD_SUBTAG:
            if (++g_open > SIMPLE_XML_MAX_DEPTH) abort();
            simpleXmlPushUserData(p, g_open);
            break;
        case SIMPLE_XML_EVENT_ATTRIBUTE:
            if (!attr || !value) abort();
            break;
        case SIMPLE_XML_EVENT_CONTENT:
            if (!value) abort();
            break;
        case SIMPLE_XML_EVENT_END_TAG:
            if (simpleXmlPopUserData(p) != g_open--) abort();
            break;
        default:
            break;
    }
    return reinterpret_cast<void *>(&handler);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    // A first byte 0xFF repeats the rest up to 100,000 times (deep nesting from a short seed).
    size_t repeat = 1;
    if (data[0] == 0xFF && size > 1) {
        ++data;
        --size;
        repeat = 100000;
        while (repeat > 1 && size * repeat > 300000u) repeat /= 2;
    }
    // An exact copy, so that AddressSanitizer sees any read past the end.
    char *copy = static_cast<char *>(malloc(size * repeat));
    for (size_t i = 0; i < repeat; ++i) memcpy(copy + i * size, data, size);
    size *= repeat;
    SimpleXmlParser p = simpleXmlCreateParser(copy, static_cast<long>(size));
    g_open = 0;
    int r = simpleXmlParse(p, handler);
    if (r < 0 || (r > 13 && r != 0)) abort();
    if (r == 0 && g_open != 0) abort();
    if (simpleXmlGetLineNumber(p) < 1) abort();
    simpleXmlGetErrorDescription(p);
    simpleXmlDestroyParser(p);
    free(copy);
    return 0;
}
