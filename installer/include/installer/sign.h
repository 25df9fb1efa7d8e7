/* Detached-signature check of one package file against "<file>.sig".
 *
 * For now this is a stand-in: the signature device comes later. It does the steps that need no
 * device (an empty name, a name that is not an image when images_only is set, and a missing file
 * all give 0) and, for an existing file, asks a verdict hook and records the call. The default
 * verdict refuses (-17). */
#pragma once

#include <string>
#include <vector>

enum { SIGN_INVALID = -17 };

/* Checks <dir>/<subdir>/<name> (or <dir>/<name> without a subdir): 0 pass, -17 fail. */
int check_file_sign(const char *dir, const char *name, int images_only, const char *subdir,
                    int key_class);

/* 1 when the name ends in ".jpg", ".png", ".bmp" or their upper-case forms. */
int is_image_name(const char *name);

/* ---- stand-in controls, for tests ---- */
struct SignCall {
    std::string dir, name, subdir;
    int key_class;
    int result;
};
/* path is the file's terminal path; returns 0 (pass) or -17. NULL restores the default. */
using SignVerdictHook = int (*)(const char *path, const SignCall &call, void *ctx);
void check_file_sign_set_verdict(SignVerdictHook hook, void *ctx);
/* The calls that reached the verdict, oldest first. */
const std::vector<SignCall> &check_file_sign_calls();
void check_file_sign_clear_calls();
