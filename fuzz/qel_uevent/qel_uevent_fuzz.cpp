// Kernel device-event messages: at most 512 bytes, terminated as the source terminates them.
// A node it accepts is "/dev/hidraw" and digits, within 63 characters.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qel/ftk_hidkp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > FTK_UEVENT_MSG_MAX) size = FTK_UEVENT_MSG_MAX;
    char *msg = static_cast<char *>(malloc(size + 1));
    if (size) memcpy(msg, data, size);
    msg[size] = '\0';
    char node[FTK_HIDKP_PATH_MAX + 1];
    if (ftk_uevent_hidraw_added(msg, size, node)) {
        size_t n = strlen(node);
        if (n > FTK_HIDKP_PATH_MAX || strncmp(node, "/dev/hidraw", 11) != 0 || n == 11) abort();
        for (size_t i = 11; i < n; i++)
            if (node[i] < '0' || node[i] > '9') abort();
    }
    free(msg);
    return 0;
}
