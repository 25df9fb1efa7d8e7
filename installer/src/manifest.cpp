// The "manifest.xml" parser.
#include "installer/manifest.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mxml.h>

#include "syscore/termroot.h"

namespace {

// The attribute and element behind the latest MANIFEST_NO_ATTR result, kept for
// manifest_error_text. They are shared by the whole process and overwritten by the next such
// failure, so the text has to be fetched before another manifest is parsed.
char g_missing_attr[256];
char g_missing_elem[256];

struct TypeInfo {
    const char *value;  // the "type" attribute, also the type element's name
    int missing_error;  // the error when the type element is absent; 0: no element needed
};

// The index of the matching row becomes PackageManifest::type, which is then compared with the
// PKG_ constants. The order of the rows therefore has to follow the values of those constants:
// "form" is row 3, so PKG_FORM must be 3. A new type goes where its constant says, not where it
// reads best.
const TypeInfo kTypes[] = {
    {"firmware", MANIFEST_NO_FIRMWARE},
    {"configuration", MANIFEST_NO_CONFIGURATION},
    {"application", MANIFEST_NO_APPLICATION},
    {"form", MANIFEST_NO_FORM},
    {"whitelist", MANIFEST_NO_WHITELIST},
    {"emv", MANIFEST_NO_EMV},
    {"offlinekey", 0},
    {"boot", MANIFEST_NO_BOOT},
    {"open_cfg", MANIFEST_NO_CONFIGURATION},
};

struct AttrSlot {
    const char *name;
    char *field;
    size_t capacity;  // bytes of the field, NUL included
};

}  // namespace

// Mini-XML's error callback: a malformed manifest yields only the parser's own code.
static void manifest_xml_quiet(const char *) {}

// Cuts silently instead of failing: with a capacity of 4, "abcdef" becomes "abc" plus the NUL. The
// capacity must be at least 1, because 0 - 1 would wrap to a huge size and disable the cut.
static void copy_cut(char *dst, size_t capacity, const char *src) {
    size_t n = strlen(src);
    if (n > capacity - 1) n = capacity - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Copies the names rather than keeping pointers: the element name belongs to the XML tree, which
// is deleted before a caller can ask for the error text.
static void manifest_note_missing(const char *attr, const char *elem) {
    snprintf(g_missing_attr, sizeof g_missing_attr, "%s", attr);
    snprintf(g_missing_elem, sizeof g_missing_elem, "%s", elem);
}

// Decides by the attribute name alone, whatever the element. An absent optional attribute leaves
// its field untouched, which means empty, since the manifest block starts zeroed.
static bool attr_is_optional(const char *name) {
    static const char *const kOptional[] = {"file_type", "autorun", "md5", "destination",
                                            "multimodel"};
    for (const char *o : kOptional) {
        if (!strcmp(name, o)) return true;
    }
    return false;
}

// Reads the wanted attributes of node in order. Returns 0 or -15.
static int manifest_read_attrs(mxml_node_t *node, const AttrSlot *slots, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char *v = mxmlElementGetAttr(node, slots[i].name);
        if (v) {
            copy_cut(slots[i].field, slots[i].capacity, v);
        } else if (!attr_is_optional(slots[i].name)) {
            // Reading stops at the first required attribute that is missing, so the order of the
            // slots decides which one is reported.
            manifest_note_missing(slots[i].name, mxmlGetElement(node));
            return MANIFEST_NO_ATTR;
        }
    }
    return 0;
}

// The capacity comes from sizeof, so the field must be a char array; a pointer would give the size
// of the pointer.
#define SLOT(name, field)          \
    AttrSlot {                     \
        name, field, sizeof(field) \
    }

// Text between elements also forms child nodes, and those have no element name, so the type has to
// be tested before strcmp.
static bool is_file_element(mxml_node_t *node) {
    return mxmlGetType(node) == MXML_ELEMENT && !strcmp(mxmlGetElement(node), "file");
}

// Fills the member of the union that m->type selects, so the type must be set first. The types of
// the default branch need their element to be present but take no attributes from it.
static int read_type_attrs(PackageManifest *m, mxml_node_t *elem) {
    switch (m->type) {
        case PKG_APPLICATION: {
            auto &a = m->u.application;
            const AttrSlot s[] = {SLOT("display_name", a.display_name), SLOT("bin", a.bin),
                                  SLOT("autorun", a.autorun), SLOT("file_type", a.file_type)};
            return manifest_read_attrs(elem, s, 4);
        }
        case PKG_FORM: {
            auto &f = m->u.form;
            const AttrSlot s[] = {SLOT("application_name", f.application_name),
                                  SLOT("destination", f.destination)};
            return manifest_read_attrs(elem, s, 2);
        }
        case PKG_CONFIGURATION:
        case PKG_EMV:
        case PKG_OPEN_CFG: {
            const AttrSlot s[] = {SLOT("application_name", m->u.owned.application_name)};
            return manifest_read_attrs(elem, s, 1);
        }
        default:
            return 0;
    }
}

// Steps after the load: the tree belongs to the caller.
static PackageManifest *manifest_from_tree(mxml_node_t *tree, int *err) {
    // The search for "files" comes before the one for "package", so a manifest without either
    // reports MANIFEST_NO_FILES.
    mxml_node_t *files = mxmlFindElement(tree, tree, "files", nullptr, nullptr, MXML_DESCEND);
    if (!files) {
        *err = MANIFEST_NO_FILES;
        return nullptr;
    }
    // A first pass counts the direct "file" children, because the entries share one allocation
    // with the manifest. The filling loop below must use the same test, or it would write past the
    // counted entries.
    uint32_t count = 0;
    for (mxml_node_t *c = mxmlGetFirstChild(files); c; c = mxmlGetNextSibling(c)) {
        if (is_file_element(c)) ++count;
    }
    if (count == 0) {
        *err = MANIFEST_NO_FILE;
        return nullptr;
    }
    // Three "file" elements give one block of the struct plus 3 entries. The zero fill makes
    // unread strings empty and flags false.
    auto *m = static_cast<PackageManifest *>(
        calloc(1, sizeof(PackageManifest) + count * sizeof(ManifestFileEntry)));
    if (!m) {
        *err = MANIFEST_NO_FILES;  // no code of its own: the parse fails
        return nullptr;
    }
    m->file_count = count;
    int rc = 0;
    mxml_node_t *pkg = mxmlFindElement(tree, tree, "package", nullptr, nullptr, MXML_DESCEND);
    if (!pkg) {
        rc = MANIFEST_NO_PACKAGE;
        goto fail;
    }
    {
        // The blocks limit the scope of the initialised locals. C++ forbids a goto that jumps
        // forward over an initialisation in the same scope, so moving them to function level would
        // break the jumps to fail.
        const char *type = mxmlElementGetAttr(pkg, "type");
        if (!type) {
            manifest_note_missing("type", "package");
            rc = MANIFEST_NO_ATTR;
            goto fail;
        }
        const TypeInfo *ti = nullptr;
        for (uint32_t i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i) {
            if (!strcmp(type, kTypes[i].value)) {
                ti = &kTypes[i];
                m->type = i;
            }
        }
        if (!ti) {
            rc = MANIFEST_BAD_TYPE;
            goto fail;
        }
        const AttrSlot head[] = {SLOT("name", m->name), SLOT("version", m->version),
                                 SLOT("description", m->description),
                                 SLOT("multimodel", m->multimodel)};
        if ((rc = manifest_read_attrs(pkg, head, 4)) != 0) goto fail;
        // "offlinekey" has 0 here: no element is looked up and read_type_attrs is not called.
        if (ti->missing_error != 0) {
            // The first element of that name after the package start tag, in document order.
            mxml_node_t *elem =
                mxmlFindElement(pkg, tree, ti->value, nullptr, nullptr, MXML_DESCEND);
            if (!elem) {
                rc = ti->missing_error;
                goto fail;
            }
            if ((rc = read_type_attrs(m, elem)) != 0) goto fail;
        }
    }
    {
        // Fills the entries in document order; e moves on only after a "file" element was read
        // completely.
        ManifestFileEntry *e = m->files;
        for (mxml_node_t *c = mxmlGetFirstChild(files); c; c = mxmlGetNextSibling(c)) {
            if (!is_file_element(c)) continue;
            const AttrSlot s[] = {SLOT("path", e->path), SLOT("md5", e->md5),
                                  SLOT("sha256", e->sha256)};
            if ((rc = manifest_read_attrs(c, s, 3)) != 0) goto fail;
            // The flags tell an absent attribute from an empty one: md5="" leaves an empty field
            // but sets has_md5. sha256 is not optional, so a manifest that is returned has
            // has_sha256 set on every entry.
            e->has_md5 = mxmlElementGetAttr(c, "md5") != nullptr;
            e->has_sha256 = mxmlElementGetAttr(c, "sha256") != nullptr;
            ++e;
        }
    }
    *err = 0;
    return m;
// Every failure after the allocation leaves through here, so no half-filled manifest reaches the
// caller.
fail:
    free(m);
    *err = rc;
    return nullptr;
}

// Loads the stream into a tree under a root node of our own, so that a manifest may hold several
// top-level elements ("package" beside "files"), closes the stream and parses the tree.
static PackageManifest *manifest_load_stream(FILE *fp, int *err) {
    mxmlSetErrorCallback(manifest_xml_quiet);  // process-wide: set before every load
    mxml_node_t *root = mxmlNewElement(MXML_NO_PARENT, "#manifest");
    mxml_node_t *loaded = root ? mxmlLoadFile(root, fp, MXML_NO_CALLBACK) : nullptr;
    fclose(fp);
    if (!loaded) {
        if (root) mxmlDelete(root);
        *err = MANIFEST_EXML;
        return nullptr;
    }
    PackageManifest *m = manifest_from_tree(root, err);
    // The manifest holds copies of all strings it took from the tree, so the tree can go before
    // the manifest is returned.
    mxmlDelete(root);
    return m;
}

PackageManifest *manifest_parse(const char *path, int *err) {
    // Stands in for a null err, so the code below can store a result without testing the pointer.
    // A null path is reported like a file that cannot be opened.
    int dummy;
    if (!err) err = &dummy;
    FILE *fp = path ? term_fopen(path, "r") : nullptr;
    if (!fp) {
        *err = MANIFEST_ENOENT;
        return nullptr;
    }
    return manifest_load_stream(fp, err);
}

// The buffer is opened for reading and is needed only during the call. The const_cast exists
// because fmemopen takes a non-const pointer for every mode.
PackageManifest *manifest_parse_mem(const void *data, size_t len, int *err) {
    int dummy;
    if (!err) err = &dummy;
    static const char kEmpty[1] = {0};
    // fmemopen of zero bytes is refused by some C libraries: an empty text reads the same.
    FILE *fp = len ? fmemopen(const_cast<void *>(data), len, "r")
                   : fmemopen(const_cast<char *>(kEmpty), 1, "r");
    if (!fp) {
        *err = MANIFEST_ENOENT;
        return nullptr;
    }
    return manifest_load_stream(fp, err);
}

// One free is enough, since the file entries lie in the same block.
void manifest_free(PackageManifest *m) {
    free(m);
}

// The result points to a static buffer that the next call overwrites. A code without a case yields
// "Error not defined".
const char *manifest_error_text(int code) {
    static char text[256];
    const char *what = nullptr;
    switch (code) {
        case MANIFEST_OK:
            what = "Success";
            break;
        case MANIFEST_ENOENT:
            what = "No such file or directory";
            break;
        case MANIFEST_EXML:
            what = "Minixml parse manifest error";
            break;
        case MANIFEST_NO_PACKAGE:
            what = "Missing <package> elements";
            break;
        case MANIFEST_NO_FIRMWARE:
            what = "Missing <firmware> elements";
            break;
        case MANIFEST_NO_CONFIGURATION:
            what = "Missing <configuration> elements";
            break;
        case MANIFEST_NO_APPLICATION:
            what = "Missing <application> elements";
            break;
        case MANIFEST_NO_FORM:
            what = "Missing <form> elements";
            break;
        case MANIFEST_NO_WHITELIST:
            what = "Missing <whitelist> elements";
            break;
        case MANIFEST_NO_EMV:
            what = "Missing <emv> elements";
            break;
        case MANIFEST_NO_FILES:
            what = "Missing <files> elements";
            break;
        case MANIFEST_NO_FILE:
            what = "Missing <file> elements";
            break;
        case MANIFEST_BAD_TYPE:
            what = "Undefined package type";
            break;
        case MANIFEST_NO_BOOT:
            what = "Missing <boot> elements";
            break;
        case MANIFEST_NO_ATTR:
            // The limit of 90 bytes for each name keeps the message whole: 56 bytes of fixed text,
            // 180 of names and the NUL make 237 of the 256 available.
            snprintf(text, sizeof text,
                     "Manifest Parser: Attribute \"%.90s\" not found under element <%.90s>",
                     g_missing_attr, g_missing_elem);
            return text;
        default:
            what = "Error not defined";
            break;
    }
    snprintf(text, sizeof text, "Manifest Parser: %s", what);
    return text;
}
