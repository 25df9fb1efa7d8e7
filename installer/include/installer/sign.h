/* Signed files: the start-up settings that decide how strictly signatures are enforced, the
 * wrappers over the signature device's two checks, the check of a whole directory, the check of a
 * file against its ".sig" file, and the private copy that makes sure a checked file is the file
 * that is then used. Paths are terminal paths. */
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>

extern "C" {
/* Set once at start-up (installer_startup), exported by the program. */
extern uint32_t drovak_debug_level; /* 0..3: 0 and 3 strict, 1 and 2 lenient */
extern int32_t security_level;      /* the running system's, from the "kernel" image header */
extern int32_t verify_lib_en;       /* 1: libraries inside packages are checked one by one */
}

enum { SIGN_INVALID = -17 };

/* Size of the open file without its trailer (or whole without one); -1 when fstat fails. The file
 * position is left at 0. */
int64_t signed_payload_length(int fd);

/* OsVerifySign / OsVerifySignExternal with the debug level applied (see sign.cpp); strict forces
 * the plain check. shown, when given, is the path printed in messages. */
int verify_file_sign(const char *path, int key_class, int strict, const char *shown = nullptr);
int verify_lib_sign(const char *path, int key_class, int strict, const char *shown = nullptr);
int verify_detached_sign(const char *path, const void *trailer, int key_class, int strict,
                         const char *shown = nullptr);

/* Checks every regular file of dir starting with "\x7F" "ELF" (links are checked as the file they
 * lead to): 0, or -1 after the first failure. A missing directory gives 0. */
int MyOsVerifySign(const char *dir, int key_class);

/* Checks <dir>/<subdir>/<name> (or <dir>/<name> without a subdir) against "<same>.sig":
 * 0 pass, -17 fail. */
int check_file_sign(const char *dir, const char *name, int images_only, const char *subdir,
                    int key_class);
/* 1 when the name ends in ".jpg", ".png", ".bmp" or their upper-case forms. */
int is_image_name(const char *name);

/* Makes the signature device reload its keys: 0, -1007 or -1. */
int reload_verify_keys(void);

/* A file that is checked and then used: when the file, or a directory above it up to the
 * terminal's "/", is writable by anyone but root, it is first copied into a private directory of
 * this run (0700) and only the copy is checked and used. */
class VerifiedFile {
  public:
    VerifiedFile() = default;
    ~VerifiedFile();
    VerifiedFile(const VerifiedFile &) = delete;
    VerifiedFile &operator=(const VerifiedFile &) = delete;

    /* 0, or -1 when the file cannot be examined or copied (errno set). */
    int open(const char *path);
    /* The terminal path to check and to use. */
    const char *path() const { return use_.c_str(); }
    /* The caller's path, for messages. */
    const char *shown() const { return shown_.c_str(); }
    bool copied() const { return !dir_.empty(); }
    /* Removes the private copy now (before a process ends without unwinding). */
    void discard();

  private:
    std::string shown_, use_, dir_;
};
