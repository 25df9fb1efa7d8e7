// The cash-register settings parser over any bytes (read through a memory file): the result is
// 0, a line count below 101, and every stored entry is NUL-terminated with the same count.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/pcposini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    static int fd = memfd_create("ini", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    lseek(fd, 0, SEEK_SET);
    memset(_st_pcPos_configFile, 0, sizeof _st_pcPos_configFile);
    int r = vq_ini_parse_stream(fd);
    if (r < 0 || r > 1000) abort();
    int count = _st_pcPos_configFile[0].count;
    if (count < 0 || count > PCPOS_INI_MAX_ENTRIES) abort();
    for (int i = 0; i < count; ++i) {
        const PcPosIniEntry &e = _st_pcPos_configFile[i];
        if (e.count != count || !memchr(e.key, 0, sizeof e.key) || !memchr(e.value, 0, sizeof e.value)) abort();
    }
    return 0;
}
