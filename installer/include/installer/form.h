/* Form descriptions (files whose names end in "pb": one idl.HTML message each): the sensitivity
 * rule and the image check that decide whether a form and its images must be signed. */
#pragma once

struct Idl__HTML;

enum {
    FORM_SENSITIVE = -14,  // a sensitive form whose checked images pass
    FORM_NO_FILE = -13,    // cannot be opened or mapped
    FORM_NOT_PB = -15,     // the name does not end in "pb"
    FORM_BAD_IMAGE = -17,  // an image of a sensitive form fails its signature check
};

/* Checks <pkgdir>/<path>: -15, -13, 0 (does not decode, or not sensitive), -14 or -17. */
int form_check_pb(const char *pkgdir, const char *path);
/* -14 for a sensitive form, else 0. */
int form_is_sensitive(const Idl__HTML *html);
/* -17 at the first image that fails its check, else 0. formdir is the form file's directory
 * inside pkgdir ("" or NULL for the package root). */
int form_check_images(const Idl__HTML *html, const char *pkgdir, const char *formdir);
/* The same check over form bytes in memory (the rule without the file). */
int form_check_bytes(const void *data, unsigned long len, const char *pkgdir, const char *formdir);
