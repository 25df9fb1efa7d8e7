/* The installer program: start-up, dispatch and the handlers of its commands. Each handler
 * returns the run's exit status (or a negative value whose low eight bits become it). */
#pragma once

#include <stddef.h>

/* The whole run of "installer <command> [arguments]". */
int installer_main(int argc, char **argv);
/* Start-up steps 3-5: debug level, library-verification switch, security level. */
void installer_startup(void);
void print_usage(void);
/* Exit status of a "pkg"/"upkg" error code. */
int error_to_exit_status(int code);

/* Application packages. */
int aip_main(int argc, char **argv);
int uaip_main(int argc, char **argv);
int appdata_main(int argc, char **argv);
int get_unique_appid(int low);

/* Optional packages. */
int opt_main(int argc, char **argv);
int opt_list_main(void);
int uopt_main(int argc, char **argv);
/* Splits an optional package's base name: false when name or version does not fit. */
bool opt_split_name(const char *base, char *name, size_t name_size, char *version,
                    size_t version_size);

/* Flash writers, public keys and signed zip packages. */
int puk_main(const char *path);
int flash_image(const char *partition, const char *path, const char *pattern);
int firmware_main(const char *work, const void *payload, size_t length);
int firmware_file_main(const char *path); /* the "firmware" command: work directory and mapping */
int fwp_main(int argc, char **argv);
int boot_main(int argc, char **argv);
int logo_main(int argc, char **argv);
/* Injects every key block of an unpacked key bundle: 0, a negative result, or the error number
 * when the directory cannot be opened. */
int install_keybundle(const char *dir);
int ZelInstall(const char *path);
int upkg_main(const char *name);
