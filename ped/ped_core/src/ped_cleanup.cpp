// The tamper report program, key and application removal, the key-information log and the file
// utilities (see ped_core/ped_cleanup.h).
#include "ped_core/ped_cleanup.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "os/os_calls.h"
#include "platform_os/os_ident.h"
#include "platform_os/os_sysreq.h"
#include "ped_core/ped_hooks.h"
#include "ped_core/ped_state.h"
#include "ped_log.h"
#include "syscore/plat.h"
#include "syscore/termroot.h"

namespace {

// Pids of tamper-report children not yet collected; the SIGCHLD handler reaps only these.
constexpr int kReportSlots = 16;
// Zero marks a free slot. remember_report fills slots and PedReapTamperReports empties them, and
// the atomics let a signal handler run in the middle of either without seeing a half-written pid.
std::atomic<pid_t> g_reports[kReportSlots];

// Claims the first free slot by compare-and-exchange, so two callers cannot take the same one.
void remember_report(pid_t pid) {
    for (auto &slot : g_reports) {
        // Set afresh for each slot, because a failed exchange overwrites it with the pid found
        // there.
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, pid)) return;
    }
    // No free slot: collect the oldest ones that have ended to make room, else leave it.
    for (auto &slot : g_reports) {
        pid_t p = slot.load();
        // WNOHANG makes waitpid return 0 for a child that still runs, so a slot changes hands here
        // just when its old child has ended and been collected.
        if (p > 0 && waitpid(p, nullptr, WNOHANG) == p) {
            slot.store(pid);
            return;
        }
    }
}

// Appends to *out without clearing it. After a failed read the string may already hold the first
// part of the file, so callers must not use it when the result is false.
bool read_all(const std::string &path, std::string *out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
    close(fd);
    // Zero from read means end of file; -1 means the loop stopped on an error.
    return n == 0;
}

// SIGKILL to every process but uid 0 and the terminal manager ("/usr/bin/tm"), through the
// platform's process list.
void kill_processes() {
    // Static to keep 512 entries off the stack, which also means that two calls must not overlap.
    static OsProcInfo procs[512];
    int n = OsListProcesses(procs, 512);
    pid_t self = getpid();
    for (int i = 0; i < n; ++i) {
        const OsProcInfo &p = procs[i];
        // The daemon spares itself because its caller still has to uninstall the applications
        // afterwards.
        if (p.pid <= 1 || p.pid == self || p.uid == 0) continue;
        // Compares the first 11 characters, the length of the path, so arguments that follow it do
        // not matter.
        if (strncmp(p.cmdline, "/usr/bin/tm", 11) == 0) continue;
        OsSignalProcess(p.pid, SIGKILL);
    }
}

}  // namespace

extern "C" {

// Asks for the recorded pids one by one instead of waiting for any child; otherwise it could
// collect the installer children that iUninstallAndDeleteApps waits for. WNOHANG keeps it from
// blocking.
void PedReapTamperReports(void) {
    for (auto &slot : g_reports) {
        pid_t p = slot.load();
        if (p > 0 && waitpid(p, nullptr, WNOHANG) == p) slot.store(0);
    }
}

// Returns without waiting for the report: the child is entered in g_reports and collected later.
void vTamperReport(void) {
    // The program is copied into the daemon's own folder first and the copy is verified and run,
    // so the file checked is the file started.
    std::string dir = term::map_path(PED_PRIVATE_DIR);
    mkdir(dir.c_str(), 0700);
    // mkdir leaves an existing folder as it is, so the mode is set separately.
    chmod(dir.c_str(), 0700);
    std::string copyPlatform = std::string(PED_PRIVATE_DIR) + "/tamperreport";
    std::string copy = term::map_path(copyPlatform);
    // With the old name gone, CopyFile creates a new file instead of writing through an existing
    // file or link.
    unlink(copy.c_str());
    // CopyFile maps both names itself, so it gets the platform path, while unlink, chmod and execv
    // need the mapped one.
    int copied = CopyFile(copyPlatform.c_str(), PED_TAMPER_REPORT_PROGRAM);
    // CopyFile creates the file with mode 0600, which execv would refuse.
    if (copied == 0) chmod(copy.c_str(), 0700);
    // A failed copy counts as a failed verification, so the child has one test for both.
    int verified = copied == 0 ? OsVerifySign(copyPlatform.c_str(), 0) : -1;
    char a0[] = "tamperreport";
    char a1[] = PED_TAMPER_REPORT_PROGRAM;
    // argv[1] carries the path of the installed program, not that of the copy being run.
    char *argv[] = {a0, a1, nullptr};
    pid_t pid = fork();
    if (pid < 0) {
        PedLog("ERR: fork to report tamper failed!\n");
        return;
    }
    if (pid == 0) {
        // The child leaves through _exit so that the parent's exit handlers and buffered output
        // are not run a second time.
        if (verified != 0) {
            PedLog("ERR: tamperreport VerifySign failed!\n");
            _exit(1);
        }
        PedLog("report start...\n");
        execv(copy.c_str(), argv);
        // Reached when execv fails, since a successful execv does not return.
        PedLog("report over\n");
        _exit(1);
    }
    remember_report(pid);
}

// Accepts a letter followed by letters, digits or underscores: "app_2" gives 1, while "2app",
// "-x", "a/b" and the empty string give 0. The casts keep negative char values out of the ctype
// calls.
int PedIsAppId(const char *name) {
    if (!name || !isalpha(static_cast<unsigned char>(name[0]))) return 0;
    for (const char *p = name + 1; *p; ++p)
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '_') return 0;
    return 1;
}

// Runs the installer once for each accepted name under /data/app, one after the other. The result
// is 0 even if an installer fails or the folder cannot be opened.
int iUninstallAndDeleteApps(int keepMain) {
    PedHooks *h = PedHooksTable();
    bool keep = false;
    if (!keepMain && h->CheckMFPvkMain && h->CheckMFPvkMain() == 0) {
        PedLog("INFO: iUninstallAndDeleteApps MAINAPP is signed with MF_PVK!");
        keep = true;
    }
    std::string apps = term::map_path("/data/app");
    DIR *d = opendir(apps.c_str());
    if (!d) return 0;
    // The names are collected before the first installer starts, because entries removed during a
    // readdir walk make its results unreliable.
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
    std::string installer = term::map_path(PED_INSTALLER_PROGRAM);
    for (const std::string &n : names) {
        if (keep && n == "MAINAPP") continue;
        // The name becomes a program argument, so one that could pass for an option or a path is
        // left out.
        if (!PedIsAppId(n.c_str())) {
            PedLog("ERR: iUninstallAndDeleteApps skipped [%s]", n.c_str());
            continue;
        }
        std::string name = n;
        char a0[] = "installer", a1[] = "uaip";
        char *argv[] = {a0, a1, name.data(), nullptr};
        pid_t pid = fork();
        if (pid < 0) continue;
        if (pid == 0) {
            execv(installer.c_str(), argv);
            _exit(127);
        }
        // A signal, such as SIGCHLD for another child, can interrupt the wait; it is then resumed
        // so that the installers do not overlap.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    return 0;
}

// The key files go first, so they are already unlinked if a later step fails or takes long.
void vDeleteKeysAndApps(void) {
    static const char *const kFiles[] = {"TLK_DATA", "TMK_DATA", "TWK_DATA", "RFU_DATA", "DUKPT_DATA",
                                         "RSA_DATA", "AES_DATA", "SM2_DATA", "SM4_TMK_DATA", "SM4_TWK_DATA",
                                         "RKI_DATA", "IDK_DATA", "ped_apca_data", "LKI_CA_DATA", "LKI_L3_DATA"};
    for (const char *f : kFiles) unlink(term::map_path(std::string("/data/security/") + f).c_str());
    OsSysSync();
    // A procfs that was already mounted stays mounted; one mounted here is unmounted again. If
    // mounting fails, no process is killed but the applications are still uninstalled.
    if (OsProcfsMounted()) {
        kill_processes();
    } else if (OsProcfsMount() != 0) {
        PedLog("Can't mount the procfs\n");
    } else {
        kill_processes();
        OsProcfsUmount();
    }
    iUninstallAndDeleteApps(0);
}

// Appends a stamped total and one line per key to the key-information log. Without the hook, or
// with no keys, the total goes to the daemon log and the file is not touched.
void read_keyinfo(time_t when) {
    PedHooks *h = PedHooksTable();
    uint8_t entries[100][16];
    int n = h->PedQueryKeyInfo ? h->PedQueryKeyInfo(entries, 100) : 0;
    if (n < 0) {
        PedLog("ERR: read_keyinfo [PedQueryKeyInfo] ret=%d\n", n);
        return;
    }
    // The loop below indexes entries by n, so a larger total is cut to the rows that exist.
    if (n > 100) n = 100;
    struct tm tm;
    localtime_r(&when, &tm);
    char stamp[40];
    snprintf(stamp, sizeof stamp, "[%04d%02d%02d-%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    PedLog("INFO: read_keyinfo [PedQueryKeyInfo] total=%d. %s\n", n, stamp);
    if (n == 0) return;
    std::string path = term::map_path(PED_KEYINFO_LOG);
    std::string old = path + ".1";
    struct stat st;
    if (access(path.c_str(), F_OK) != 0) {
        PedLog("[read_keyinfo] access %s\n", PED_KEYINFO_LOG);
        std::string dir = term::map_path("/data/tmp/pedlogcat/");
        mkdir(dir.c_str(), 0755);
    } else {
        chmod(path.c_str(), 0644);
        if (stat(path.c_str(), &st) != 0) {
            PedLog("ERR: read_keyinfo [stat] ret=%d (%s)\n", -1, strerror(errno));
        } else if (st.st_size >= PED_KEYINFO_ROTATE_BYTES) {
            // One older generation is kept: the previous ".1" is dropped and the current file
            // takes its name. The open below then creates a new file, or goes on appending if the
            // rename failed.
            unlink(old.c_str());
            if (rename(path.c_str(), old.c_str()) != 0)
                PedLog("ERR: read_keyinfo [rename] ret=%d (%s)\n", -1, strerror(errno));
        }
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        PedLog("ERR: read_keyinfo [open] ret=%d (%s)\n", fd, strerror(errno));
        return;
    }
    // The umask may have taken bits from the mode given to open.
    fchmod(fd, 0644);
    char line[96];
    int len = snprintf(line, sizeof line, "%s total keys = %d\n", stamp, n);
    if (write(fd, line, static_cast<size_t>(len)) != len)
        PedLog("ERR: read_keyinfo [write] start ret=%d (%s)\n", -1, strerror(errno));
    vPedLog("%s", line);
    for (int i = 0; i < n; ++i) {
        const uint8_t *e = entries[i];
        // Writes bytes 0 to 2 and 13 to 15 of the 16-byte entry, 12 hex digits in all; the ten
        // bytes between them are left out.
        len = snprintf(line, sizeof line, "%02x%02x%02x%02x%02x%02x\n", e[0], e[1], e[2], e[13], e[14], e[15]);
        if (write(fd, line, static_cast<size_t>(len)) != len) break;
        vPedLog("%s", line);
    }
    close(fd);
}

// The destination comes first. Gives -1003 for a null or empty name or a missing source, and -1
// when reading or writing fails.
int CopyFile(const char *dst, const char *src) {
    if (!dst || !src || !*dst || !*src) return -1003;
    std::string s = term::map_path(src), d = term::map_path(dst);
    if (access(s.c_str(), F_OK) != 0) return -1003;
    std::string body;
    // The whole source is read before the destination is opened, so a read error leaves an
    // existing destination untouched.
    if (!read_all(s, &body)) return -1;
    int fd = open(d.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    size_t off = 0;
    while (off < body.size()) {
        // write may take fewer bytes than offered, so the loop goes on from the offset reached.
        ssize_t w = write(fd, body.data() + off, body.size() - off);
        if (w <= 0) {
            close(fd);
            return -1;
        }
        off += static_cast<size_t>(w);
    }
    close(fd);
    return 0;
}

// Copies a folder tree and returns the number of regular files copied: two files plus a subfolder
// of three give 5, an empty folder 0. The first failure gives -1 at every level, and files copied
// before it remain.
int ped_copy_file(const char *dstDir, const char *srcDir) {
    std::string s = term::map_path(srcDir);
    DIR *d = opendir(s.c_str());
    if (!d) {
        PedLog("ERR: %s [opendir] err", "ped_copy_file");
        return -1;
    }
    std::string dd = term::map_path(dstDir);
    if (access(dd.c_str(), F_OK) != 0) mkdir(dd.c_str(), 0700);
    int count = 0;
    while (struct dirent *e = readdir(d)) {
        // Besides hidden files this skips "." and "..", which would make the recursion endless.
        if (e->d_name[0] == '.') continue;
        std::string from = std::string(srcDir) + "/" + e->d_name;
        std::string to = std::string(dstDir) + "/" + e->d_name;
        struct stat st;
        // lstat does not follow links, so a symbolic link is neither a regular file nor a folder
        // here and is passed over.
        if (lstat(term::map_path(from).c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            int r = CopyFile(to.c_str(), from.c_str());
            if (r != 0) {
                PedLog("ERR: ped_copy_file [CopyFile] copy fail : %s, ret = %d!\n", from.c_str(), r);
                count = -1;
                break;
            }
            ++count;
        } else if (S_ISDIR(st.st_mode)) {
            int r = ped_copy_file(to.c_str(), from.c_str());
            if (r < 0) {
                count = -1;
                break;
            }
            count += r;
        }
    }
    closedir(d);
    return count;
}

}  // extern "C"
