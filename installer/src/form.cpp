// The form-description rules: sensitivity and image signatures.
#include "installer/form.h"

#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "idl.pb-c.h"
#include "installer/sign.h"
#include "syscore/termroot.h"

namespace {
// Decides whether a protobuf-encoded form is sensitive and, if so, whether its images are properly
// signed. form_check_pb maps the file and passes its bytes to form_check_bytes, which decodes
// them, asks form_is_sensitive and runs form_check_images for sensitive forms alone. The answer is
// 0 for an ordinary form, FORM_SENSITIVE for a sensitive one whose images pass, and FORM_BAD_IMAGE
// when one of them doesn't.
const int kFormKeyClass = 2;
const int kSensitiveButtons = 8;
}  // namespace

// A form without a screen isn't sensitive. Otherwise one deciding field settles it and the walk
// ends there.
int form_is_sensitive(const Idl__HTML *html) {
    if (!html || !html->screen) return 0;
    const Idl__Screen *screen = html->screen;
    int buttons = 0;
    for (size_t i = 0; i < screen->n_element; ++i) {
        const Idl__Element *e = screen->element[i];
        // The first of these that the element holds decides what it is.
        if (e->pinentry || e->editbox) return FORM_SENSITIVE;
        if (e->button) {
            // Counted over the whole screen: seven buttons leave the form ordinary, the eighth
            // makes it sensitive.
            if (++buttons >= kSensitiveButtons) return FORM_SENSITIVE;
            continue;
        }
        if (e->panentry) return FORM_SENSITIVE;
    }
    return 0;
}

// Stops at the first image that fails. The background of the screen comes first, then the elements
// in order.
int form_check_images(const Idl__HTML *html, const char *pkgdir, const char *formdir) {
    if (!html || !html->screen) return 0;
    // Every name an image field holds is checked, whatever its extension: the renderer takes the
    // file by its content, so a file that exists beside the form must carry a valid signature.
    auto check = [&](const char *name) -> int {
        return check_file_sign(pkgdir, name, 0, formdir, kFormKeyClass) != 0 ? FORM_BAD_IMAGE : 0;
    };
    auto check_tuples = [&](Idl__ImageTuple *const *t, size_t n) -> int {
        for (size_t k = 0; k < n; ++k) {
            // A null tuple is passed over.
            if (t[k] && check(t[k]->image)) return FORM_BAD_IMAGE;
        }
        return 0;
    };
    const Idl__Screen *screen = html->screen;
    if (check(screen->background_image)) return FORM_BAD_IMAGE;
    for (size_t i = 0; i < screen->n_element; ++i) {
        const Idl__Element *e = screen->element[i];
        // An element may carry several kinds at once; each one present is walked.
        const char *names[16] = {};  // 14 at most: every kind with an image field
        size_t k = 0;
        // Has no bounds check of its own. The kinds below add up to 3 + 3 + 1 + 1 + 3 + 3 = 14
        // names, so a new kind with more than two images needs a larger array.
        auto add = [&](const char *n) { names[k++] = n; };
        if (e->button) {
            add(e->button->background_image_normal);
            add(e->button->background_image_pressed);
            add(e->button->icon);
        }
        if (e->checkbutton) {
            add(e->checkbutton->icon);
            add(e->checkbutton->icon_checked);
            add(e->checkbutton->background_image);
        }
        if (e->editbox) add(e->editbox->background_image);
        if (e->image) add(e->image->image);
        if (e->list) {
            add(e->list->background_image_normal);
            add(e->list->background_image_pressed);
            add(e->list->background_image_selected);
        }
        if (e->radiobutton) {
            add(e->radiobutton->icon);
            add(e->radiobutton->icon_checked);
            add(e->radiobutton->background_image);
        }
        for (size_t j = 0; j < k; ++j) {
            if (check(names[j])) return FORM_BAD_IMAGE;
        }
        // Galleries and device states hold lists of any length, so they are checked directly and
        // not gathered in the fixed array.
        if (e->gallery) {
            for (size_t j = 0; j < e->gallery->n_image; ++j) {
                if (check(e->gallery->image[j])) return FORM_BAD_IMAGE;
            }
            if (check_tuples(e->gallery->image_tuple, e->gallery->n_image_tuple)) return FORM_BAD_IMAGE;
        }
        if (e->devicestate) {
            if (check(e->devicestate->nodev_image)) return FORM_BAD_IMAGE;
            if (check_tuples(e->devicestate->image_tuple, e->devicestate->n_image_tuple))
                return FORM_BAD_IMAGE;
        }
    }
    return 0;
}

int form_check_bytes(const void *data, unsigned long len, const char *pkgdir, const char *formdir) {
    Idl__HTML *html = idl__html__unpack(nullptr, len, static_cast<const uint8_t *>(data));
    if (!html) return 0;  // does not decode: not a sensitive form
    int rc = 0;
    if (form_is_sensitive(html) != 0) {
        // The images are judged while the decoded tree still exists, because the names point into
        // it.
        rc = form_check_images(html, pkgdir, formdir) != 0 ? FORM_BAD_IMAGE : FORM_SENSITIVE;
    }
    idl__html__free_unpacked(html, nullptr);
    return rc;
}

int form_check_pb(const char *pkgdir, const char *path) {
    size_t n = path ? strlen(path) : 0;
    // The length test comes first so that path + n - 2 can't point before the string; a null path
    // has length 0 and ends here as well. The dot isn't part of the test.
    if (n < 2 || strcmp(path + n - 2, "pb") != 0) return FORM_NOT_PB;
    std::string full = std::string(pkgdir ? pkgdir : "") + "/" + path;
    int fd = term_open(full.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return FORM_NO_FILE;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return FORM_NO_FILE;
    }
    std::string formdir;
    // "forms/a.pb" gives "forms", and a path without a slash leaves it empty.
    if (const char *slash = strrchr(path, '/')) formdir.assign(path, size_t(slash - path));
    // mmap refuses a length of zero, so an empty file needs its own way.
    if (st.st_size == 0) {  // nothing to map: an empty message
        close(fd);
        return form_check_bytes("", 0, pkgdir, formdir.c_str());
    }
    size_t size = size_t(st.st_size);
    void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    if (map == MAP_FAILED) return FORM_NO_FILE;
    int rc = form_check_bytes(map, size, pkgdir, formdir.c_str());
    munmap(map, size);
    return rc;
}
