// The installer's spine: caller check, start-up settings, the power-manager bracket, one lock for
// the whole run, the dispatch of the commands and the exit statuses.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "installer/image.h"
#include "installer/program.h"
#include "installer/sign.h"
#include "installer/toolbox.h"
#include "korva.h"
#include "syscore/mtd.h"
#include "syscore/properties.h"
#include "syscore/termroot.h"

// Runs one installer command per process. installer_main refuses real user ids of 1000 and up,
// waits for the run lock, loads the debug and security settings into globals, and then calls
// dispatch between OsPmRequest(0) and OsPmRequest(1). dispatch matches argv[1] against the command
// names and passes the remaining words to that command's handler. Results of pkg and upkg go
// through error_to_exit_status; the other handlers' results are returned unchanged.
void print_usage(void) {
    static const char kUsage[] =
        "installer: install and remove the terminal's packages and firmware\n"
        "\n"
        "install pkg:\n  installer pkg pkg-file\n\n"
        "uninstall pkg:\n  installer upkg <package-name>\n\n"
        "install aip:\n  installer aip aip-file\n\n"
        "uninstall aip:\n  installer uaip appid\n\n"
        "install aup:\n  installer aup aup-file\n\n"
        "install appdata:\n  installer appdata appid data-file1 [...]\n\n"
        "install puk:\n  installer puk puk-file\n\n"
        "install opt package:\n  installer opt opt-file\n\n"
        "install opt list:\n  installer opt-list\n\n"
        "uninstall uopt package:\n  installer uopt pkg-name\n\n"
        "install firmware kernel:\n  installer firmware-kernel img-file\n\n"
        "install firmware ramdisk:\n  installer firmware-ramdisk img-file\n\n"
        "install firmware base:\n  installer firmware-base img-file\n\n"
        "installer firmware zip package:\n  installer firmware img-zip-file\n\n"
        "install fwp:\n  installer fwp fwp-file\n\n"
        "install logo:\n  installer logo logo-file\n\n";
    fputs(kUsage, stderr);
}

// Folds the negative error codes of pkg and upkg into exit statuses. Codes not listed keep their
// low byte, as a process status holds no more: 0 stays 0, and -14 becomes 242.
int error_to_exit_status(int code) {
    switch (code) {
    case -1: case -8: case -18: case -19: case -31: return 13;
    case -3: return 12;
    case -4: case -5: case -11: case -23: case -27: return 8;
    case -2: case -6: case -7: case -16: return 2;
    case -9: case -12: case -13: case -20: case -21: case -22: case -24: case -25: return 22;
    case -10: case -26: return 34;
    case -17: return 130;
    case -29: return 19;
    case -30: return 28;
    default: return code & 0xFF;
    }
}

namespace {

// Each failure prints a message and returns early, leaving security_level at the 0 that
// installer_startup stored just before the call.
void read_security_level() {
    const char *table = mtd_table_file();
    if (!table) {
        fprintf(stderr, "no mtd file in /proc or /startup\n");
        return;
    }
    if (mtd_scan_partitions(table) <= 0) {
        fprintf(stderr, "mtd_scan_partitions failed\n");
        return;
    }
    const MtdPartition *p = mtd_find_partition_by_name("kernel");
    if (!p) {
        fprintf(stderr, "mtd_find_partition_by_name failed\n");
        return;
    }
    MtdReadContext *r = mtd_read_partition(p);
    if (!r) {
        fprintf(stderr, "mtd_read_partition: %s\n", strerror(errno));
        return;
    }
    uint8_t head[IMAGE_HEADER_SIZE];
    ssize_t n = mtd_read_data(r, reinterpret_cast<char *>(head), sizeof head);
    // Closing the context may change errno, so it is saved while it still belongs to the read.
    int err = errno;
    mtd_read_close(r);
    if (n != static_cast<ssize_t>(sizeof head)) {
        // A short read need not set errno, so it is reported as EIO; only a negative count uses
        // the saved value.
        fprintf(stderr, "mtd_read_data: %s\n", strerror(n < 0 ? err : EIO));
        return;
    }
    ImageHeader h;
    int st = load_image_header(head, sizeof head, &h);
    if (st != 0) {
        fprintf(stderr, "load_image_header failed: %d\n", st);
        return;
    }
    security_level = h.security_level;
}

// Two runs must not pick the same user id or unpack over each other: one run at a time.
int take_run_lock() {
    if (access(term::map_path("/tmp").c_str(), F_OK) != 0) makepath("/tmp", 0755);
    // O_CLOEXEC keeps the descriptor, and with it the lock, from passing to programs that this run
    // executes; O_NOFOLLOW refuses a symbolic link at this name.
    int fd = term_open("/tmp/installer.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    // A signal can interrupt the blocking wait, in which case it starts again.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return fd;  // held until the process ends
}

int pkg_usage(const char *what) {
    fprintf(stderr, "install %s:\n  installer %s pkg-file\n\n", what, what);
    return 1;
}

// Runs the command; *known is false for an unknown one (released and usage printed already).
int dispatch(int argc, char **argv, bool *known) {
    *known = true;
    const char *cmd = argv[1];
    // For "installer pkg a.bin", argc is 3, n is 2 and args[1] is the file, so a command with one
    // argument needs n of at least 2.
    int n = argc - 1;  // the command and its arguments
    char **args = argv + 1;
    if (!strcmp(cmd, "aip") || !strcmp(cmd, "aup")) return aip_main(n, args);
    if ((!strcmp(cmd, "pkg") || !strcmp(cmd, "upkg")) && n < 2) {
        // _exit skips the stdio cleanup, so buffered output has to be flushed by hand first.
        fflush(stdout);
        _exit(pkg_usage(cmd));
    }
    if (!strcmp(cmd, "pkg")) {
        if (n == 3 && drovak_debug_level == 2 && !strcmp(args[2], "0")) {
            drovak_debug_level = 0;
            fprintf(stderr, "for test propose: drovak_debug_level set to 0\n");
        }
        int r = ZelInstall(args[1]);
        if (r == 0) printf("install %s successfully\n", args[1]);
        else printf("install %s failed --errorCode = %d\n", args[1], r);
        return error_to_exit_status(r);
    }
    if (!strcmp(cmd, "upkg")) {
        int r = upkg_main(args[1]);
        if (r == 0) printf("uninstall %s successfully\n", args[1]);
        else printf("uninstall %s failed --errorCode = %d\n", args[1], r);
        return error_to_exit_status(r);
    }
    if (!strcmp(cmd, "uaip")) return uaip_main(n, args);
    if (!strcmp(cmd, "opt")) return opt_main(n, args);
    if (!strcmp(cmd, "opt-list")) return opt_list_main();
    if (!strcmp(cmd, "uopt")) return uopt_main(n, args);
    if (!strcmp(cmd, "puk")) {
        if (n < 2) {
            print_usage();
            return 1;
        }
        if (setgid(0) != 0 || setuid(0) != 0) {
            fprintf(stderr, "Permission denied\n");
            _exit(13);
        }
        int r = puk_main(args[1]);
        sync();
        if (r == 0) fprintf(stderr, "installer puk done.\n");
        return r;
    }
    if (!strcmp(cmd, "appdata")) return appdata_main(n, args);
    static const struct {
        const char *cmd, *partition, *pattern;
    } kFlash[] = {{"firmware-kernel", "kernel", "Linux"},
                  {"firmware-ramdisk", "ramdisk", "RAMDISK"},
                  {"firmware-base", "base", "BASE"}};
    // "firmware-base x.img", for instance, becomes flash_image("base", "x.img", "BASE"). A command
    // that matches no row falls through to the tests below.
    for (const auto &f : kFlash) {
        if (strcmp(cmd, f.cmd)) continue;
        if (n < 2) {
            print_usage();
            return 1;
        }
        return flash_image(f.partition, args[1], f.pattern);
    }
    // A missing file name goes on as null here, instead of being answered with the usage text.
    if (!strcmp(cmd, "firmware")) return firmware_file_main(n > 1 ? args[1] : nullptr);
    if (!strcmp(cmd, "fwp")) return fwp_main(n, args);
    if (!strcmp(cmd, "boot")) return boot_main(n, args);
    if (!strcmp(cmd, "logo")) {
        if (n < 2) {
            print_usage();
            return 1;
        }
        return logo_main(n, args);
    }
    *known = false;
    OsPmRequest(1);
    print_usage();
    return 1;
}

}  // namespace

void installer_startup(void) {
    property_init();
    char value[PROP_VALUE_MAX + 1] = "";
    property_get("ro.fac.drovak_debug_level", value, "0");
    // Only the first character counts: "2" gives 2. An empty value gives 0 - 48, which wraps to a
    // huge unsigned number and, like a letter, ends as level 0.
    unsigned level = static_cast<unsigned char>(value[0]) - '0';
    drovak_debug_level = level > 3 ? 0 : level;
    // The property's mere presence turns this on; its value is not looked at.
    verify_lib_en = property_find("persist.sys.dl.verify.en") ? 1 : 0;
    security_level = 0;
    read_security_level();
}

int installer_main(int argc, char **argv) {
    if (argc < 2) {
        print_usage();
        return 1;
    }
    // getuid gives the real user, so a set-user-id bit on the program does not change the answer.
    if (getuid() >= 1000) {
        fprintf(stderr, "Permission denied\n");
        return 13;
    }
    // The lock comes before the settings and the power request, so a waiting run does neither
    // until its turn.
    if (take_run_lock() < 0) {
        fprintf(stderr, "/tmp/installer.lock: %s\n", strerror(errno));
        return 1;
    }
    installer_startup();
    OsPmRequest(0);
    bool known;
    int r = dispatch(argc, argv, &known);
    if (known) OsPmRequest(1);
    fflush(stdout);
    return r;
}
