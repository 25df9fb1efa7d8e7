// Barcode readers: ReadBarcode on the RS-232, PIN-pad and USB ports, with the USB reader's
// short-read and unplug results and the reader kind it learns. Input: a selector byte (port,
// kind, the results of the first USB reads), then the scanned bytes.
#include <stdlib.h>
#include <string.h>

#include "../common/fuzz_port.h"
#include "core/termconfig.h"
#include "mdevice/vqport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 12000) return 0;
    uint8_t sel = data[0];
    fuzzport::reset(data + 1, size - 1);
    memset(_TermConfig, 0, sizeof *_TermConfig);
    static const int ports[] = {0, 3, 13, 13};
    int port = ports[sel & 3];
    _TermConfig->barcodePort[0] = static_cast<uint8_t>(port);
    barcodeReaderType = static_cast<int>((sel >> 2) & 3) - 1;  // -1, 0, 1 (and 2: unknown kind)
    static const int codes[] = {ERR_PORT_SHORT_READ, ERR_PORT_UNPLUGGED, ERR_OS_NOT_OPEN, 0};
    for (int i = 0; i < 2; ++i) {
        int c = codes[(sel >> (4 + 2 * i)) & 3];
        if (c) fuzzport::g_usb_codes[fuzzport::g_usb_code_count++] = c;
    }
    char out[64];
    memset(out, 0x5A, sizeof out);
    int r = ReadBarcode(port, out);
    if (r == 0) {
        size_t n = strnlen(out, sizeof out);
        if (n > 49) abort();
        for (size_t i = 0; i < n; ++i)
            if (static_cast<unsigned char>(out[i]) < 26 || static_cast<unsigned char>(out[i]) > 126) abort();
    } else if (r != 1) {
        abort();
    }
    r = ReadBarcode_CheckRecieveData(port, nullptr);
    if (r != 0 && r != 1) abort();
    return 0;
}
