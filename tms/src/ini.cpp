// The INI reader and writer. Values and file text are only ever copied, never used as formats.
#include "tms/ini.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "oslog.h"
#include "syscore/termroot.h"

namespace tms {
namespace {

// Reads and changes single values of an INI file by loading the whole text, finding the key's
// position and, for a write, composing a new text and replacing the file. IniFindKey is the shared
// core: it gives the reader the value's range and the writer the place to replace or insert. The
// last result and the size limit are process-wide and unlocked. Two writes that overlap can each
// start from the same old text, and one change is then lost.
int g_last = 0;
size_t g_max_size = INI_BUF_SIZE;

bool line_start(std::string_view t, size_t i) {
    return i == 0 || t[i - 1] == '\n' || t[i - 1] == '\r';
}
size_t line_end(std::string_view t, size_t i) {
    while (i < t.size() && t[i] != '\n' && t[i] != '\r') i++;
    return i;
}
size_t next_line(std::string_view t, size_t i) {
    // Skips all line breaks in a row, so CR LF pairs and blank lines never come up as lines of
    // their own.
    i = line_end(t, i);
    while (i < t.size() && (t[i] == '\n' || t[i] == '\r')) i++;
    return i;
}

// Loads the whole file (created empty, mode 0600, when missing) into text.
int load_ini_file(const char *path, std::string *text) {
    std::string mapped = term::map_path(path);
    int fd = open(mapped.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL makes sure that an existing file is not taken for a new one. If another process
        // creates it in between, the open fails with EEXIST and the file is opened for reading
        // below.
        fd = open(mapped.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            int e = errno;
            tms_log(3, "[load_ini_file] Create %s failed!%s(%d)", path, strerror(e), e);
            return -1;
        }
        if (fd < 0) fd = open(mapped.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        int e = errno;
        tms_log(3, "[load_ini_file] OPEN %s failed!%s(%d)", path, strerror(e), e);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    // A file of exactly INI_BUF_SIZE bytes is still read.
    if (st.st_size > INI_BUF_SIZE) {
        close(fd);
        return INI_ERR_FILESIZE;
    }
    text->assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text->size()) {
        ssize_t r = read(fd, text->data() + got, text->size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            close(fd);
            return 2;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    // Fewer bytes than fstat announced means the file shrank while being read, and the partial
    // text is not used.
    if (got != text->size()) return -1;
    // The text ends at the first NUL, as a C string would.
    size_t nul = text->find('\0');
    if (nul != std::string::npos) text->resize(nul);
    return 0;
}

// out_size must be at least 1, as the NUL is always written. With out_size 3, "100" becomes "10".
void copy_cut(char *out, int out_size, std::string_view s) {
    size_t n = s.size() < static_cast<size_t>(out_size - 1) ? s.size() : static_cast<size_t>(out_size - 1);
    memcpy(out, s.data(), n);
    out[n] = '\0';
}

}  // namespace

// Replaces the file with text: a new file beside it, flushed, then renamed over it, keeping the
// old file's mode (0600 for a new one).
int store_ini_file(const char *path, const std::string &text) {
    std::string mapped = term::map_path(path);
    mode_t mode = 0600;
    struct stat st;
    if (stat(mapped.c_str(), &st) == 0) mode = st.st_mode & 07777;
    // The temporary file is in the same directory because rename replaces a file in one step just
    // within one file system.
    std::string tmp = mapped + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    // fchmod sets the exact mode, which open would narrow by the umask. fsync comes before the
    // rename so that the new name does not appear ahead of its data.
    bool ok = done == text.size() && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (!ok || rename(tmp.c_str(), mapped.c_str()) != 0) {
        // On failure the new file is removed, and the old one has not been touched.
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

// Returns 0 with the value's range, or 1 with section_found and the insert position for a new key.
// In "[A]\nk=1\n" the body starts at 4, the '=' is at 5, and the value is the range 6 to 7.
// Positions are offsets into text and lose their meaning once it changes.
int IniFindKey(std::string_view section, std::string_view key, std::string_view text,
               IniPos *pos) {
    *pos = IniPos{};
    size_t i = 0;
    while (i < text.size()) {
        // A '[' counts as a heading just at the start of a line, so one inside a value is passed
        // over.
        if (text[i] != '[' || !line_start(text, i)) {
            i++;
            continue;
        }
        size_t name_begin = i + 1;
        // The name ends at "]" on its own line: an unclosed "[" does not swallow the next section.
        size_t close = name_begin;
        while (close < text.size() && text[close] != ']' && text[close] != '\n' && text[close] != '\r')
            close++;
        if (close >= text.size() || text[close] != ']') {
            i = close;
            continue;
        }
        std::string_view name = text.substr(name_begin, close - name_begin);
        // The wanted section's first characters equal the whole bracketed name.
        bool match = name.size() <= section.size() && section.substr(0, name.size()) == name;
        if (!match) {
            i = close;
            continue;
        }
        size_t p = close < text.size() ? close + 1 : close;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' ||
                                   text[p] == '\r' || text[p] == '\v' || text[p] == '\f'))
            p++;
        pos->section_found = true;
        // New keys go to the top of the section, after any blank space. With an empty section this
        // is right before the next heading, so the key still belongs to the right one.
        pos->insert = p;
        while (p < text.size() && text[p] != '[') {
            size_t end = line_end(text, p);
            std::string_view line = text.substr(p, end - p);
            // A ';' as the first or second character makes the line a comment.
            bool comment = (!line.empty() && line[0] == ';') || (line.size() > 1 && line[1] == ';');
            size_t eq = line.find('=');
            // The '=' must follow the key directly: "k =1" does not match k. The value is the rest
            // of the line, spaces included.
            if (!comment && eq != std::string_view::npos && eq == key.size() &&
                line.substr(0, eq) == key) {
                pos->value_begin = p + eq + 1;
                pos->value_end = end;
                return 0;
            }
            p = next_line(text, p);
        }
        // The search ends with the first matching section, even if a later one has the key.
        return 1;
    }
    return 1;
}

// Puts the complete new file text in out, or returns INI_ERR_FILESIZE with out empty. The tests
// refuse a text that would reach the limit.
int IniCompose(std::string_view section, std::string_view key, std::string_view value,
               std::string_view old, size_t limit, std::string *out) {
    IniPos pos;
    int found = IniFindKey(section, key, old, &pos);
    out->clear();
    if (!pos.section_found) {
        if (old.size() + section.size() + key.size() + value.size() + 9 >= limit)
            return INI_ERR_FILESIZE;
        out->append(old);
        if (!old.empty()) out->push_back('\n');
        out->append("[").append(section).append("]\n").append(key).append("=").append(value);
        out->push_back('\n');
    } else if (found == 0) {
        size_t old_len = pos.value_end - pos.value_begin;
        // Just the change in the value's length counts: 100 bytes with "1" replaced by "250"
        // become 102.
        if (old.size() - old_len + value.size() >= limit) return INI_ERR_FILESIZE;
        out->append(old.substr(0, pos.value_begin)).append(value).append(old.substr(pos.value_end));
    } else {
        if (old.size() + key.size() + value.size() + 3 >= limit) return INI_ERR_FILESIZE;
        // Works for a heading without a line break too: "[A]" becomes "[A]k=v", and the search
        // finds it because the body begins right after the bracket.
        out->append(old.substr(0, pos.insert)).append(key).append("=").append(value);
        out->push_back('\n');
        out->append(old.substr(pos.insert));
    }
    return 0;
}

}  // namespace tms

using tms::g_last;

// With an absent key, an empty value or a too large file, out gets def and the result is still an
// error code. With wrong arguments or a file that cannot be loaded, out is left untouched.
extern "C" int IniReadString(const char *section, const char *key, char *out, int out_size,
                             const char *def, const char *path) {
    if (!section || !key || !out || !def || !path || !*section || !*key || !*path || out_size < 2)
        return INI_ERR_PARA;
    std::string text;
    int r = tms::load_ini_file(path, &text);
    if (r == INI_ERR_FILESIZE) {
        tms::copy_cut(out, out_size, def);
        return g_last = INI_ERR_FILESIZE;
    }
    if (r != 0) return INI_ERR_OPEN;
    tms::IniPos pos;
    if (tms::IniFindKey(section, key, text, &pos) != 0) {
        tms::copy_cut(out, out_size, def);
        return g_last = INI_ERR_FIND_KEY;
    }
    if (pos.value_end == pos.value_begin) {
        tms::copy_cut(out, out_size, def);
        return g_last = INI_ERR_FIND_VALUE;
    }
    tms::copy_cut(out, out_size,
                  std::string_view(text).substr(pos.value_begin, pos.value_end - pos.value_begin));
    return g_last = INI_OK;
}

extern "C" int IniReadInt(const char *section, const char *key, int def, const char *path) {
    char buf[32];
    // Any result but 0 gives def, an empty value included. A value that is no number gives 0 from
    // atoi, not def.
    if (IniReadString(section, key, buf, sizeof buf, "", path) != 0) return def;
    return atoi(buf);
}

// An absent file is created by the load and then filled. An empty value is accepted, but
// IniReadString later answers it with the default.
extern "C" int IniWriteString(const char *section, const char *key, const char *value,
                              const char *path) {
    if (!section || !key || !value || !path || !*section || !*key || !*path)
        return g_last = INI_ERR_PARA;
    std::string text;
    int r = tms::load_ini_file(path, &text);
    if (r == INI_ERR_FILESIZE) return g_last = INI_ERR_FILESIZE;
    if (r != 0) return INI_ERR_OPEN;
    std::string out;
    if (tms::IniCompose(section, key, value, text, tms::g_max_size, &out) != 0)
        return g_last = INI_ERR_FILESIZE;
    if (tms::store_ini_file(path, out) != 0) return INI_ERR_WRITE;
    return g_last = INI_OK;
}

extern "C" const char *IniGetLastErrMsg(void) {
    switch (g_last) {
    case INI_OK: return "SUCCESSED";
    case INI_ERR_PARA: return "PARA ERROR";
    case INI_ERR_OPEN: return "OPEN FILE FAILED";
    case INI_ERR_FILESIZE: return "FILESIZE TOO BIG";
    case INI_ERR_FIND_KEY: return "FIND KEY FAILED";
    case INI_ERR_FIND_VALUE: return "FIND VALUE FAILED";
    case INI_ERR_WRITE: return "WRITE FILE FAILED";
    case INI_ERR_MALLOC: return "MALLOC MEMORY FAILED";
    default: return "UNKNOWN ERROR";
    }
}

extern "C" const char *IniGetVer(void) { return "1.0.0.0"; }

extern "C" int IniSetMaxFileSize(int bytes) {
    // The reader's buffer bounds the writer too: a larger limit would write files it refuses.
    if (bytes > 0) tms::g_max_size = bytes > INI_BUF_SIZE ? INI_BUF_SIZE : static_cast<size_t>(bytes);
    return static_cast<int>(tms::g_max_size);
}
