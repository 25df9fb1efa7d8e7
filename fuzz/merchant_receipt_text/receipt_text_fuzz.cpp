// Receipt text (Windows-1256 from host answers and stored files) through the word wrap: any bytes
// at any font size print without overrunning the line buffer, dividing by zero or stalling.
// Input: the font size byte, then the text.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "glyr.h"
#include "korva.h"
#include "mdevice/vqprinter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        OsPrnOpen(0, nullptr);
        return FtFontLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf") == 0;
    }();
    if (!ready || size < 1 || size > 3000) return 0;
    FtFontSize(1 + data[0] % 96);
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    VqPrnStr_new(text.c_str());
    FtPrn();
    OsPrnReset();
    return 0;
}
