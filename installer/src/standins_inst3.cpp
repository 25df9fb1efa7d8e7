// Stand-ins for the flash writers and the public-key install until they are in this build.
#include <stdio.h>
#include <string.h>

#include "installer/program.h"
#include "sim/client.h"

namespace {

// The common failure path of the commands below: it prints the command name, logs the call with
// its argument and gives 1, so a caller sees a failed command rather than a silent success.
int not_here(const char *command, const char *call, const char *arg) {
    fprintf(stderr, "%s: not in this build\n", command);
    sim::calllog(call, 1, "%s", arg ? arg : "");
    return 1;
}

}  // namespace

int puk_main(const char *path) {
    return not_here("puk", "puk_main", path);
}

// The partition only selects the command name in the message; a name other than "kernel" or
// "ramdisk" is shown as "firmware-base". It must not be null, since strcmp reads it.
int flash_image(const char *partition, const char *path, const char *) {
    const char *command = !strcmp(partition, "kernel")    ? "firmware-kernel"
                          : !strcmp(partition, "ramdisk") ? "firmware-ramdisk"
                                                          : "firmware-base";
    return not_here(command, "flash_image", path);
}

int firmware_main(const char *work, const void *, size_t) {
    return not_here("firmware", "firmware_main", work);
}

int firmware_file_main(const char *path) {
    return not_here("firmware", "firmware_file_main", path);
}

// argv[1] is read only when argc says it exists; otherwise an empty argument is logged.
int fwp_main(int argc, char **argv) {
    return not_here("fwp", "fwp_main", argc > 1 ? argv[1] : "");
}

int boot_main(int argc, char **argv) {
    return not_here("boot", "boot_main", argc > 1 ? argv[1] : "");
}

int logo_main(int argc, char **argv) {
    return not_here("logo", "logo_main", argc > 1 ? argv[1] : "");
}
