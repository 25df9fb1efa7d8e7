// The whitelist reader and its SRED rule.
#include "installer/whitelist.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pb_decode.h>

#include "syscore/termroot.h"
#include "whl.pb.h"

namespace {

// nanopb hands a callback field's value to its callback whatever the wire type, and the callback
// cannot see it. Every callback field of the whitelist messages is length-delimited, so the bytes
// are first walked here and a callback field with another wire type makes the file unreadable.
enum class Msg { None, Whl, Header, Info, Entry };

struct CallbackField {
    Msg in;
    uint32_t tag;
    Msg nested;  // the message inside the value, walked in turn
};

const CallbackField kCallbackFields[] = {
    {Msg::Whl, WHL_header_tag, Msg::Header}, {Msg::Whl, WHL_info_tag, Msg::Info},
    {Msg::Whl, WHL_entry_tag, Msg::Entry},   {Msg::Header, WHL_Header_f2_tag, Msg::None},
    {Msg::Info, WHL_Info_f1_tag, Msg::None}, {Msg::Info, WHL_Info_f3_tag, Msg::None},
    {Msg::Entry, Entry_name_tag, Msg::None},
};

bool callback_wire_types_ok(pb_istream_t *s, Msg msg) {
    while (s->bytes_left) {
        pb_wire_type_t wt;
        uint32_t tag;
        bool eof = false;
        if (!pb_decode_tag(s, &wt, &tag, &eof)) return false;
        const CallbackField *rule = nullptr;
        for (const auto &r : kCallbackFields) {
            if (r.in == msg && r.tag == tag) rule = &r;
        }
        if (!rule) {
            if (!pb_skip_field(s, wt)) return false;
            continue;
        }
        if (wt != PB_WT_STRING) return false;
        pb_istream_t sub;
        if (!pb_make_string_substream(s, &sub)) return false;
        bool ok = rule->nested == Msg::None ? pb_read(&sub, nullptr, sub.bytes_left)
                                            : callback_wire_types_ok(&sub, rule->nested);
        if (!pb_close_string_substream(s, &sub) || !ok) return false;
    }
    return true;
}

struct DecodeState {
    Whitelist *wl;
    const WHL *msg;  // field 3 is read from here when the first entry is met
    size_t file_size;
    bool started;
};

// The entry name: 1 to 32 bytes, kept with a NUL.
bool whl_name_decode(pb_istream_t *s, const pb_field_t *, void **arg) {
    char *name = static_cast<char *>(*arg);
    size_t n = s->bytes_left;
    if (n < 1 || n > 32) return false;
    if (!pb_read(s, reinterpret_cast<pb_byte_t *>(name), n)) return false;
    name[n] = '\0';
    return true;
}

// One occurrence of field 4.
bool whl_entry_decode(pb_istream_t *s, const pb_field_t *, void **arg) {
    auto *st = static_cast<DecodeState *>(*arg);
    Whitelist *wl = st->wl;
    if (!st->started) {
        int32_t cap = st->msg->has_count ? st->msg->count : 0;
        if (cap <= 0) return false;
        // Every entry takes at least two bytes (its tag and its length), so no file holds more
        // than size / 2 of them: a larger announced count reserves no more than that.
        size_t room = st->file_size / 2;
        if (size_t(cap) < room) room = size_t(cap);
        wl->entries =
            static_cast<WhitelistEntry *>(calloc(room ? room : 1, sizeof(WhitelistEntry)));
        if (!wl->entries) return false;
        wl->capacity = cap;
        wl->reserved = uint32_t(room);
        st->started = true;
    }
    // More entries than announced; the second test cannot fail for a file of file_size bytes.
    if (wl->count >= uint32_t(wl->capacity) || wl->count >= wl->reserved) return false;
    WhitelistEntry *out = &wl->entries[wl->count];
    Entry e = Entry_init_default;
    e.name.funcs.decode = whl_name_decode;
    e.name.arg = out->name;
    if (!pb_decode(s, Entry_fields, &e)) {
        memset(out, 0, sizeof *out);
        return false;
    }
    out->kind = e.has_kind ? uint8_t(uint32_t(e.kind) & 0xFF) : 1;
    ++wl->count;
    return true;
}

}  // namespace

int whitelist_decode(const uint8_t *data, size_t len, Whitelist **out) {
    if (!out) return WHL_ERR_ARG;
    *out = nullptr;
    if (!data || len == 0) return WHL_ERR_BAD_FILE;
    pb_istream_t check = pb_istream_from_buffer(data, len);
    if (!callback_wire_types_ok(&check, Msg::Whl)) return WHL_ERR_BAD_FILE;
    auto *wl = static_cast<Whitelist *>(calloc(1, sizeof(Whitelist)));
    if (!wl) return WHL_ERR_NOMEM;
    WHL msg = WHL_init_default;
    DecodeState st{wl, &msg, len, false};
    msg.entry.funcs.decode = whl_entry_decode;
    msg.entry.arg = &st;
    pb_istream_t s = pb_istream_from_buffer(data, len);
    if (!pb_decode(&s, WHL_fields, &msg)) {
        whitelist_close(wl);
        return WHL_ERR_BAD_FILE;
    }
    *out = wl;
    return 0;
}

int whitelist_open(const char *path, Whitelist **out) {
    if (!path || !out) return WHL_ERR_ARG;
    *out = nullptr;
    fprintf(stderr, "[whitelist_open] filepath = %s\n", path);
    int fd = term_open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return WHL_ERR_OPEN;
    struct stat sb;
    if (fstat(fd, &sb) != 0 || sb.st_size <= 0) {
        close(fd);
        return WHL_ERR_BAD_FILE;
    }
    if (uint64_t(sb.st_size) > SIZE_MAX) {
        close(fd);
        return WHL_ERR_NOMEM;
    }
    size_t size = size_t(sb.st_size);
    auto *buf = static_cast<uint8_t *>(malloc(size));
    if (!buf) {
        close(fd);
        return WHL_ERR_NOMEM;
    }
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    int rc = got == size ? whitelist_decode(buf, size, out) : WHL_ERR_BAD_FILE;
    free(buf);
    return rc;
}

void whitelist_close(Whitelist *wl) {
    if (!wl) return;
    free(wl->entries);
    free(wl);
}

int whitelist_sred_mode(const Whitelist *wl) {
    if (!wl) return 0;
    // Only the entries read count: places reserved beyond them hold nothing.
    for (uint32_t i = 0; i < wl->count; ++i) {
        if (wl->entries[i].kind != 1) return 1;
    }
    return 0;
}

int whl_file_sred_mode(const char *path) {
    Whitelist *wl = nullptr;
    int rc = whitelist_open(path, &wl);
    if (rc != 0) {
        fprintf(stderr, "[whitelist_open] failed, ret=%d\n", rc);
        return rc;
    }
    int mode = whitelist_sred_mode(wl);
    whitelist_close(wl);
    return mode;
}

int whl_keep_sred_mode(const char *new_path) {
    int old_mode = whl_file_sred_mode(WHL_INSTALLED_PATH);
    if (old_mode < 0) return 1;  // no readable installed whitelist: any new one is accepted
    int new_mode = whl_file_sred_mode(new_path);
    if (new_mode < 0) return 0;
    fprintf(stderr, "[whl_keep_sred_mode] odl_sred_mode=%d, new_sred_mode=%d\n", old_mode,
            new_mode);
    return old_mode == 1 && new_mode == 0 ? 0 : 1;
}
