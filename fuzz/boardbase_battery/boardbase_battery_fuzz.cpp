// The cellular power-on battery check over any "voltage_now" text (up to and past the 64-byte
// buffer), and the decimal conversion it uses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../../boardbase/tests/unit/fake_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    fake.reset();
    fake.battery(true, text);
    gprs_res res = gprs_uc200t_res;
    res.bat_check = 1;
    int r = bb_gprs_battery_check(&res);
    if (r != 0 && r != -1)
        __builtin_trap();
    std::string z = text.substr(0, text.find('\0'));
    long v = bb_parse_dec(z.c_str());
    if (v > 0x7FFFFFFFL || v < -0x7FFFFFFFL)
        __builtin_trap();
    return 0;
}
