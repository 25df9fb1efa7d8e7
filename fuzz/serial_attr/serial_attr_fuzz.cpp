// The serial attribute-text parser ("115200,8,n,1").
#include <cstdint>
#include <cstdlib>
#include <string>

#include "korva_err.h"
#include "os/serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    SerialAttr a{};
    int r = serial_parse_attr(text.c_str(), &a);
    if (r != 0 && r != ERR_OS_BAD_ARG) abort();
    if (r == 0) {
        if ((a.data_bits != 7 && a.data_bits != 8) || (a.stop_bits != 1 && a.stop_bits != 2)) abort();
        if (a.parity != 'n' && a.parity != 'e' && a.parity != 'o') abort();
        // What parses is exactly four fields: the text holds three commas.
        int commas = 0;
        for (char c : text.substr(0, text.find('\0'))) commas += c == ',';
        if (commas != 3) abort();
    }
    return 0;
}
