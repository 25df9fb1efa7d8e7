/* The agent's data: the key/value and application tables in one SQLite file, file operations
 * kept inside the download directory, the directory cleaner and archive unpacking. */
#include "agentport/agentport.h"
#include "internal.h"

#include <syscore/entry_rule.h>
#include <syscore/termroot.h>

#include <archive.h>
#include <archive_entry.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
// Turns platform paths into real ones with mapped() before SQLite, the file calls or the unpacker
// touch them; download names pass the checks in download_path() first. The database calls work on
// short-lived Db connections of their own. Writes go through replace_rows and deletes through
// delete_rows, both under DB_MUTEX, while reads go through query_one without it. Reads and deletes
// ask table_present first, so a missing database or table counts as no row, not as a failure. A Db
// has to exist before DB_MUTEX is locked, since its constructor sets the mutex up.
const char DOWNLOAD_DIR[] = "/data/public/download/";
const char UNZIP_DIR[] = "/data/public/unzip/";
const char *DB_ZQ = "/data/public/agent/agent.db";
// Used for the presence check in table_present. The SQL texts spell out kv and app themselves, so
// a renamed table has to be changed in both places.
const char *TABLE_DATA = "kv";
const char *TABLE_APP = "app";
// No UNIQUE constraint keeps keys apart. One row per key holds because replace_rows deletes the
// old rows before it inserts the new one.
const char *CREATE_TAB_DATA = "CREATE TABLE IF NOT EXISTS kv(key TEXT, value TEXT)";
const char *CREATE_TAB_APP =
    "CREATE TABLE IF NOT EXISTS app(name TEXT, app_id TEXT, info INTEGER, install_time INTEGER)";
// Not usable until db_mutex_init has run through db_once, which the Db constructor sees to.
pthread_mutex_t DB_MUTEX;
}

namespace {

constexpr char kTag[] = "agentdb";
constexpr char kFileTag[] = "agentfile";
// How long a statement waits for a lock held by another connection before SQLite gives up with a
// busy error.
constexpr int kBusyMs = 10000;
// Both limits count the closing NUL: a key of 1,023 bytes passes and one of 1,024 is refused.
// kMaxKey also bounds an application's name and id.
constexpr size_t kMaxKey = 1024, kMaxValue = 16384;

pthread_once_t db_once = PTHREAD_ONCE_INIT;
/* The mutex and the SQLite library itself are set up once, before any agent thread uses them. */
void db_mutex_init() {
    pthread_mutex_init(&DB_MUTEX, nullptr);
    sqlite3_initialize();
}

// Creates each level in turn, like mkdir -p: "/data/public/agent" makes "/data", then
// "/data/public", then the whole path. The index starts at 1 so that the leading slash does not
// yield an empty first part. A level that already exists is accepted; another error stops the walk
// with errno still set for the caller's log line.
bool make_dirs(const std::string &path, mode_t mode) {
    std::string part;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            part = path.substr(0, i);
            if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

/* One connection per operation, with a busy wait: readers run beside writers. */
class Db {
public:
    explicit Db(bool create) {
        pthread_once(&db_once, db_mutex_init);
        const std::string path = agentport::mapped(DB_ZQ);
        if (path.empty()) return;
        if (create) {
            // SQLite creates the database file but not its directory. The result is not tested
            // here because a missing directory makes the open below fail, and that is logged.
            const std::string dir = path.substr(0, path.rfind('/'));
            make_dirs(dir, 0700);
        }
        // NOMUTEX drops SQLite's own locking of the connection, which holds as long as a Db stays
        // inside the one call that made it and is not shared between threads.
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
        const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            agent_log(LogKind::error, kTag, "open %d: %s", rc, db_ ? sqlite3_errmsg(db_) : "");
            // A failed open usually still hands back a connection that carries the error text and
            // must be closed. It is null when SQLite had no memory for it, hence the test in the
            // log line. Setting db_ to null then lets get() tell callers that the open failed.
            sqlite3_close(db_);
            db_ = nullptr;
            return;
        }
        sqlite3_busy_timeout(db_, kBusyMs);
    }
    ~Db() { sqlite3_close(db_); }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;
    sqlite3 *get() const { return db_; }

private:
    sqlite3 *db_ = nullptr;
};

// Lets table_present answer "absent" before anything was ever stored; opening without the create
// flag would log an error in that case.
bool db_exists() {
    const std::string path = agentport::mapped(DB_ZQ);
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

/* A statement with bound texts (and integers): SQLITE_DONE / SQLITE_ROW, or an error code. */
struct Stmt {
    sqlite3_stmt *s = nullptr;
    Stmt(sqlite3 *db, const char *sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
            agent_log(LogKind::error, kTag, "prepare: %s", sqlite3_errmsg(db));
            // Callers test s before they bind or step. Finalizing a null statement does nothing,
            // so the destructor needs no test.
            s = nullptr;
        }
    }
    ~Stmt() { sqlite3_finalize(s); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
};

int exec(sqlite3 *db, const char *sql) {
    char *msg = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        agent_log(LogKind::error, kTag, "exec %d: %s", rc, msg ? msg : "");
        sqlite3_free(msg);
        return -1;
    }
    return 0;
}

/* Table check: 1 present, 0 absent, -1 query failure. */
int table_present(const char *table) {
    if (!db_exists()) return 0;
    // This connection is closed on return, before the caller opens its own for the real work.
    Db db(false);
    if (!db.get()) return -1;
    Stmt st(db.get(), "SELECT name FROM sqlite_master WHERE type='table' AND name=?1");
    if (!st.s) return -1;
    // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so the text must outlive the
    // statement. The caller's string does so in each use here.
    sqlite3_bind_text(st.s, 1, table, -1, SQLITE_STATIC);
    const int rc = sqlite3_step(st.s);
    if (rc == SQLITE_ROW) return 1;
    if (rc == SQLITE_DONE) return 0;
    agent_log(LogKind::error, kTag, "table check %d: %s", rc, sqlite3_errmsg(db.get()));
    return -1;
}

/* Replaces the rows of one key under DB_MUTEX, in one transaction: the delete, then the insert. */
template <typename Bind>
int replace_rows(const char *create, const char *del, const char *key, const char *insert, Bind bind) {
    Db db(true);
    if (!db.get()) return -1;
    // Locked after the Db is built, because the first Db initialises this mutex.
    pthread_mutex_lock(&DB_MUTEX);
    int result = -1;
    // IMMEDIATE takes the database's write lock at once, so the wait for another writer happens
    // here, before a row has changed.
    if (exec(db.get(), create) == 0 && exec(db.get(), "BEGIN IMMEDIATE") == 0) {
        // The statements live in this inner block so that they are finalized before the connection
        // closes; sqlite3_close refuses a connection with open statements.
        Stmt d(db.get(), del);
        Stmt i(db.get(), insert);
        if (d.s && i.s) {
            sqlite3_bind_text(d.s, 1, key, -1, SQLITE_STATIC);
            bind(i.s);
            // The insert runs only if the delete finished. A delete that matches no row also ends
            // in SQLITE_DONE, so a new key takes the same path as an existing one.
            if (sqlite3_step(d.s) == SQLITE_DONE && sqlite3_step(i.s) == SQLITE_DONE) result = 0;
            else agent_log(LogKind::error, kTag, "write: %s", sqlite3_errmsg(db.get()));
        }
        // A failed commit turns the result into -1. The transaction left open then is rolled back
        // when the connection closes, so the old row stays.
        if (exec(db.get(), result == 0 ? "COMMIT" : "ROLLBACK") != 0) result = -1;
    }
    pthread_mutex_unlock(&DB_MUTEX);
    return result;
}

// Removes the rows of one key and returns 0 even when there were none, or when the table or
// database is absent. The single statement is its own transaction, so no BEGIN is needed.
int delete_rows(const char *table, const char *del, const char *key) {
    const int present = table_present(table);
    if (present <= 0) return present;
    Db db(false);
    if (!db.get()) return -1;
    pthread_mutex_lock(&DB_MUTEX);
    int result = -1;
    {
        Stmt d(db.get(), del);
        if (d.s) {
            sqlite3_bind_text(d.s, 1, key, -1, SQLITE_STATIC);
            const int rc = sqlite3_step(d.s);
            if (rc == SQLITE_DONE) result = 0;
            else agent_log(LogKind::error, kTag, "delete %d: %s", rc, sqlite3_errmsg(db.get()));
        }
    }
    pthread_mutex_unlock(&DB_MUTEX);
    return result;
}

/* The first row's column of one key: 1 found (text set), 0 no row or table, -1 failure. */
int query_one(const char *table, const char *sql, const char *key, std::string *text) {
    const int present = table_present(table);
    if (present <= 0) return present;
    Db db(false);
    if (!db.get()) return -1;
    Stmt st(db.get(), sql);
    if (!st.s) return -1;
    sqlite3_bind_text(st.s, 1, key, -1, SQLITE_STATIC);
    const int rc = sqlite3_step(st.s);
    if (rc == SQLITE_ROW) {
        // The pointer belongs to the statement and dies with it, so the text is copied out before
        // return. SQLite converts an integer column to decimal text, which DVK_GetAppInstallTime
        // relies on. A NULL column gives an empty string.
        const unsigned char *v = sqlite3_column_text(st.s, 0);
        *text = v ? reinterpret_cast<const char *>(v) : "";
        return 1;
    }
    if (rc == SQLITE_DONE) return 0;
    agent_log(LogKind::error, kTag, "query %d: %s", rc, sqlite3_errmsg(db.get()));
    return -1;
}

// Uses lstat, so a link whose target is gone still counts as existing and can be deleted.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

namespace agentport {

// An empty result stands for a null path or a failed mapping, and callers must test for it before
// they use the path.
std::string mapped(const char *path) {
    if (!path) return {};
    char out[4096];
    if (term_map_path(path, out, sizeof out) < 0) return {};
    return out;
}

// Looks at whole components, so "a/../b" is refused while "a..b" passes. DOWNLOAD_DIR has to stay
// an array, as its sizeof gives the prefix length: 22 bytes of prefix leave 105 for the name,
// since 22 + 105 = 127 plus the NUL fills 128.
std::string download_path(const char *name) {
    if (!name || !*name || name[0] == '/') return {};
    std::string_view rest(name);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part == "..") return {};
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    /* The path and its NUL fit the 128-byte buffer, or the name is refused (never cut). */
    if (sizeof DOWNLOAD_DIR - 1 + std::strlen(name) >= 128) return {};
    return mapped((std::string(DOWNLOAD_DIR) + name).c_str());
}

}  // namespace agentport

extern "C" {

int DVK_SetData(const char *key, const char *value) {
    /* Keys below 1,024 bytes and values below 16,384: what a reader's buffers are made for. */
    if (!key || !value || strnlen(key, kMaxKey) >= kMaxKey || strnlen(value, kMaxValue) >= kMaxValue) return -1;
    // The lambda binds straight from the caller's strings, which stay valid because replace_rows
    // steps the insert before it returns.
    return replace_rows(CREATE_TAB_DATA, "DELETE FROM kv WHERE key=?1", key,
                        "INSERT INTO kv(key, value) VALUES(?1, ?2)", [&](sqlite3_stmt *s) {
                            sqlite3_bind_text(s, 1, key, -1, SQLITE_STATIC);
                            sqlite3_bind_text(s, 2, value, -1, SQLITE_STATIC);
                        });
}

// Copies the value with its NUL, so out needs room for the longest stored value, 16,384 bytes for
// what DVK_SetData accepts. A missing key, table or database gives an empty string and 0, just
// like a stored empty value.
int DVK_GetData(const char *key, int, char *out) {
    if (!key || !out) return -1;
    std::string value;
    const int rc = query_one(TABLE_DATA, "SELECT value FROM kv WHERE key=?1", key, &value);
    if (rc < 0) return -1;
    if (rc == 0) agent_log(LogKind::debug, kTag, "no value for %s", key);
    std::memcpy(out, value.c_str(), value.size() + 1);
    return 0;
}

int DVK_ClearData(const char *key) {
    if (!key) return -1;
    return delete_rows(TABLE_DATA, "DELETE FROM kv WHERE key=?1", key);
}

// The row is keyed by app_id, so a second call with the same id replaces name, info and time
// together. A null name is stored as an empty string.
int DVK_SetApp(const char *name, const char *app_id, int32_t info, uint32_t install_time) {
    if (!app_id || strnlen(app_id, kMaxKey) >= kMaxKey || (name && strnlen(name, kMaxKey) >= kMaxKey)) return -1;
    return replace_rows(CREATE_TAB_APP, "DELETE FROM app WHERE app_id=?1", app_id,
                        "INSERT INTO app(name, app_id, info, install_time) VALUES(?1, ?2, ?3, ?4)",
                        [&](sqlite3_stmt *s) {
                            sqlite3_bind_text(s, 1, name ? name : "", -1, SQLITE_STATIC);
                            sqlite3_bind_text(s, 2, app_id, -1, SQLITE_STATIC);
                            sqlite3_bind_int64(s, 3, info);
                            // Bound as 64 bits so that a time above 2,147,483,647 stays positive:
                            // 3000000000 bound as a 32-bit int would be stored as -1294967296.
                            sqlite3_bind_int64(s, 4, install_time);
                        });
}

// An unknown application gives time 0 with return 0; -1 is kept for null arguments and database
// failures.
int DVK_GetAppInstallTime(const char *app_id, uint32_t *time) {
    if (!app_id || !time) return -1;
    std::string value;
    const int rc = query_one(TABLE_APP, "SELECT install_time FROM app WHERE app_id=?1", app_id, &value);
    if (rc < 0) return -1;
    *time = rc == 0 ? 0 : static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    return 0;
}

int DVK_ClearApp(const char *app_id) {
    if (!app_id) return -1;
    return delete_rows(TABLE_APP, "DELETE FROM app WHERE app_id=?1", app_id);
}

// Anything already at the path counts as success. Otherwise all missing levels are created with
// mode 0700, after one trailing slash is cut so that the last level is not tried twice.
int DVK_CheckDir(const char *path) {
    const std::string p = agentport::mapped(path);
    if (p.empty()) return -1;
    struct stat st;
    if (stat(p.c_str(), &st) == 0) return 0;
    if (!make_dirs(p.back() == '/' ? p.substr(0, p.size() - 1) : p, 0700)) {
        agent_log(LogKind::error, kFileTag, "mkdir %s: %s", path, strerror(errno));
        return -1;
    }
    return 0;
}

// Returns the number of bytes fwrite took, or -1. Length 0 is allowed with null data and still
// creates the file, or empties it when append is 0. Just the download directory itself is created:
// a name such as "a/b" needs "a" to exist.
int DVK_WriteFile(const char *name, int append, const void *data, int length) {
    const std::string path = agentport::download_path(name);
    if (path.empty() || length < 0 || (length > 0 && !data)) return -1;
    if (DVK_CheckDir(DOWNLOAD_DIR) != 0) return -1;
    FILE *f = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (!f) {
        agent_log(LogKind::error, kFileTag, "open %s: %s", name, strerror(errno));
        return -1;
    }
    const size_t n = std::fwrite(data, 1, static_cast<size_t>(length), f);
    std::fclose(f);
    return static_cast<int>(n);
}

int DVK_ReadFile(const char *name, int offset, int length, void *buffer) {
    const std::string path = agentport::download_path(name);
    if (path.empty() || offset < 0 || length < 0) return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) agent_log(LogKind::error, kFileTag, "open %s: %s", name, strerror(errno));
        return -1;
    }
    size_t got = 0;
    // pread may return less than asked, so the loop goes on until length is met or the file ends.
    // With offset 100 and length 50, a first read of 20 is followed by one of 30 at 120. A read
    // error also ends the loop, and the bytes got so far are returned.
    while (got < static_cast<size_t>(length)) {
        const ssize_t n = pread(fd, static_cast<char *>(buffer) + got, static_cast<size_t>(length) - got,
                                static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return static_cast<int>(got);
}

// A missing file has size 0, the same as an empty one. -1 means a refused name, a file that cannot
// be opened or measured, or a size that does not fit an int.
int DVK_GetFileSize(const char *name) {
    const std::string path = agentport::download_path(name);
    if (path.empty()) return -1;
    if (!exists(path)) {
        agent_log(LogKind::debug, kFileTag, "no file %s", name);
        return 0;
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        agent_log(LogKind::error, kFileTag, "open %s: %s", name, strerror(errno));
        return -1;
    }
    off_t size = -1;
    if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
    std::fclose(f);
    return size > INT32_MAX ? -1 : static_cast<int>(size);
}

// A file that is already gone counts as deleted and gives 0, so the call can be repeated.
int DVK_DeleteFile(const char *name) {
    const std::string path = agentport::download_path(name);
    if (path.empty()) return -1;
    if (!exists(path)) {
        agent_log(LogKind::warning, kFileTag, "no file %s to delete", name);
        return 0;
    }
    if (std::remove(path.c_str()) != 0) {
        agent_log(LogKind::error, kFileTag, "delete %s: %s", name, strerror(errno));
        return -1;
    }
    return 0;
}

}  // extern "C"

namespace {

/* Empties a directory on the real (mapped) path; a link is removed, never followed. */
int clear_real(const std::string &path) {
    struct stat st;
    // A path that does not exist is already empty, so this is a success.
    if (lstat(path.c_str(), &st) != 0) return 0;
    // A path that names a regular file is deleted itself, whereas a directory is emptied and kept.
    if (S_ISREG(st.st_mode)) {
        if (unlink(path.c_str()) != 0) {
            agent_log(LogKind::error, kFileTag, "remove %s: %s", path.c_str(), strerror(errno));
            return -1;
        }
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) return 0;
    DIR *dir = opendir(path.c_str());
    if (!dir) {
        agent_log(LogKind::error, kFileTag, "open dir %s: %s", path.c_str(), strerror(errno));
        return -1;
    }
    int result = 0;
    while (struct dirent *e = readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        std::string child = path;
        if (child.back() != '/') child += '/';
        child += e->d_name;
        struct stat cst;
        // An entry that vanished since readdir needs no removal.
        if (lstat(child.c_str(), &cst) != 0) continue;
        if (!S_ISDIR(cst.st_mode)) {
            /* Files, links and the rest go; a link's target stays as it is. */
            if (unlink(child.c_str()) != 0) {
                agent_log(LogKind::error, kFileTag, "remove %s: %s", child.c_str(), strerror(errno));
                result = -1;
                break;
            }
            continue;
        }
        // The result of the inner call is not needed: if anything was left in the child, the rmdir
        // below fails and reports it.
        clear_real(child);
        if (exists(child) && rmdir(child.c_str()) != 0) {
            agent_log(LogKind::error, kFileTag, "rmdir %s: %d %s", child.c_str(), errno, strerror(errno));
            result = -1;
            break;
        }
    }
    closedir(dir);
    return result;
}

}  // namespace

extern "C" {

int DVK_ClearDir(const char *path) {
    const std::string p = agentport::mapped(path);
    if (p.empty()) return -1;
    return clear_real(p);
}

// Returns 0 only when the archive was read to its end without a refusal, error or warning. The
// first bad entry stops the work, and entries already unpacked stay in place. If just closing or
// freeing fails, the result is libarchive's own code, so callers should test for non-zero, not for
// -1.
int DVK_ZipUnpack(const char *archive_path, const char *dest) {
    const std::string src = agentport::mapped(archive_path);
    std::string dst = agentport::mapped(dest);
    if (src.empty() || dst.empty()) return -1;
    while (dst.size() > 1 && dst.back() == '/') dst.pop_back();
    struct archive *a = archive_read_new();
    if (!a) {
        agent_log(LogKind::error, kFileTag, "archive reader");
        return -1;
    }
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
    // After a failed open the loop is skipped, but the reader is still closed and freed below.
    int rc = archive_read_open_filename(a, src.c_str(), 10240);
    int result = 0;
    if (rc != ARCHIVE_OK) {
        agent_log(LogKind::error, kFileTag, "archive open %d: %s", rc, archive_error_string(a));
        result = -1;
    }
    /* Every entry lands under the destination: names are checked before they are put under it,
     * and the extraction itself refuses ".." and writing through links. */
    const int flags = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;
    struct archive_entry *entry;
    while (result == 0 && (rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        const char *name = archive_entry_pathname(entry);
        const mode_t type = archive_entry_filetype(entry);
        if (term::archive_names_target_itself(name, type)) continue;  /* "./": nothing to create */
        /* The installer's entry rule: the files land in an application as root later, so only
         * files, folders and links that stay inside pass (no hard links, devices or FIFOs). */
        if (const char *why = term::archive_entry_refusal(name, type, archive_entry_hardlink(entry),
                                                          archive_entry_symlink(entry))) {
            agent_log(LogKind::error, kFileTag, "archive entry %s refused: %s", name ? name : "", why);
            result = -1;
            break;
        }
        const std::string target = dst + "/" + name;
        // Measured on dest as given, not on the mapped path. For "/data/public/unzip/", 19 bytes
        // with its slash, a name may have up to 235 bytes: 19 + 1 + 235 = 255.
        if (std::strlen(dest) + 1 + std::strlen(name) >= 256) {
            agent_log(LogKind::error, kFileTag, "archive entry %s too long", name);
            result = -1;
            break;
        }
        agent_log(LogKind::debug, kFileTag, "unpack %s", target.c_str());
        // Replaces the string that name points to, so name must not be used from here on. A
        // symbolic link's own target is left as the archive has it.
        archive_entry_set_pathname(entry, target.c_str());
        rc = archive_read_extract(a, entry, flags);
        if (rc != ARCHIVE_OK) {
            agent_log(LogKind::error, kFileTag, "extract %d: %s", rc, archive_error_string(a));
            result = -1;
            break;
        }
        archive_read_data_skip(a);
    }
    // The loop also ends when a header cannot be read cleanly; ARCHIVE_EOF is the one code that
    // means all entries were seen.
    if (result == 0 && rc != ARCHIVE_EOF) {
        agent_log(LogKind::error, kFileTag, "archive read %d: %s", rc, archive_error_string(a));
        result = -1;
    }
    rc = archive_read_close(a);
    if (rc != ARCHIVE_OK) {
        agent_log(LogKind::error, kFileTag, "archive close %d", rc);
        if (result == 0) result = rc;
    }
    rc = archive_read_free(a);
    if (rc != ARCHIVE_OK && result == 0) result = rc;
    return result;
}

}  // extern "C"
