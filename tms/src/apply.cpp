// Update engine: applies the downloaded tasks in a fixed order of kinds through the OS library,
// keeps the installed-file log and the result records of the session.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "korva_install.h"
#include "oslog.h"
#include "session.h"
#include "syscore/termroot.h"

namespace tms {

namespace {

// Each task moves through the same path: its downloaded file is renamed from a temporary name to a
// public one, handed to the OS library, then deleted on success or renamed back on failure.
// s_UpdateAllFile drives this over g_tasks.table, kind by kind, and stops at the first error. The
// done field of a task carries its progress: 2 lets it be installed, 3 marks it applied. Restart
// flags are left in g_sess, and the application list in g_tasks must be loaded before any delete
// or prune.
constexpr const char *kBabyLog = "/data/public/KestrumBaby.log";
constexpr const char *kInfoLog = "/data/public/KESTRUMINFO.LOG";
constexpr int kBabyMax = 500;

// Direct libc calls such as rename and unlink need the mapped path, while term_fopen and the OS
// install calls here are given the unmapped one.
std::string mapped(const std::string &p) { return term::map_path(p.c_str()); }

// Returns an empty list when the log cannot be opened, so callers see a missing log and an empty
// one alike. Reading stops at 500 records or at the first incomplete one.
std::vector<InstalledFileRecord> read_baby() {
    std::vector<InstalledFileRecord> v;
    FILE *f = term_fopen(kBabyLog, "rb");
    if (!f) return v;
    InstalledFileRecord r;
    while (v.size() < kBabyMax && fread(&r, sizeof r, 1, f) == 1) {
        // The records come from disk as raw bytes, so the last byte of each text is forced to zero
        // before strcmp runs on it.
        r.file_name[128] = r.app_name[32] = r.version[20] = 0;
        v.push_back(r);
    }
    fclose(f);
    return v;
}

// Rewrites the whole log. An empty list still opens the file with "wb" and so truncates it to
// nothing, which counts as success; a short write or a failed close gives -907.
int write_baby(const std::vector<InstalledFileRecord> &v) {
    FILE *f = term_fopen(kBabyLog, "wb");
    if (!f) return -907;
    size_t w = v.empty() ? 0 : fwrite(v.data(), sizeof v[0], v.size(), f);
    int c = fclose(f);
    return (w != v.size() || c) ? -907 : 0;
}

// Appends one fixed-size record. The stages call it before the install is tried, so a record says
// that a task was attempted, not that it succeeded.
void append_result(const RemoteTask &t, const char *para_app) {
    UpdateResultRecord r;
    memset(&r, 0, sizeof r);
    uint32_t type = t.type;
    // The type is stored low byte first whatever the processor's byte order: type 23 becomes 23,
    // 0, 0, 0.
    for (int i = 0; i < 4; i++) r.type_le[i] = static_cast<uint8_t>(type >> (8 * i));
    bool by_file = t.type == 5 || t.type == 23 || t.type == 24;
    snprintf(r.name, sizeof r.name, "%s", by_file ? t.file_name : t.app_name);
    snprintf(r.para_app, sizeof r.para_app, "%s", para_app);
    FILE *f = term_fopen(kInfoLog, "ab");
    if (!f) return;
    fwrite(&r, sizeof r, 1, f);
    fclose(f);
}

// The temporary name depends only on the task id. A file already at dest is replaced, as rename
// does; on failure the download stays under its temporary name, so callers need no restore_tmp.
int rename_tmp(const RemoteTask &t, const std::string &dest) {
    if (rename(mapped(GenTmpFileName(t.id)).c_str(), mapped(dest).c_str()) != 0) return -1;
    return 0;
}

// A failed install puts the file back under its temporary name, where the next session of the
// same table looks for it.
void restore_tmp(const RemoteTask &t, const std::string &path) {
    rename(mapped(path).c_str(), mapped(GenTmpFileName(t.id)).c_str());
}

// Installs a task whose public file is named after app_name. Here type is the OS library's install
// type, not the task's own: task type 16 arrives as 4, for instance.
int s_UpdateFile(const RemoteTask &t, int type) {
    std::string path = pub_path(t.app_name);
    int r = rename_tmp(t, path);
    if (r != 0) return r;
    const char *name = type == 4 ? "uspuk0" : t.app_name;
    // The radio must be off the network before its firmware is replaced. The loop waits while
    // OsWlCheck still answers 2, at most 60 times 500 ms, or 30 seconds, and then goes on
    // regardless.
    if (type == 9 && strstr(t.app_name, "radio")) {
        tms_log(1, "update radio fwp, logout first!");
        OsWlLogout();
        for (int i = 0; i < 60 && OsWlCheck() == 2; i++) OsSleep(500);
        OsWlUnLock();
        g_sess.radio_updated = 1;
    }
    r = OsInstallFile(name, path.c_str(), type);
    if (r == 0) unlink(mapped(path).c_str());
    else restore_tmp(t, path);
    return r;
}

// An id that is not in the list gives 0, so deleting an application that is already absent counts
// as done.
int s_DeleteApplication(const char *id) {
    for (int i = 0; i < g_tasks.app_num; i++)
        if (strcmp(g_tasks.apps[i].id, id) == 0) {
            int r = OsUninstallFile(g_tasks.apps[i].id, 1);
            if (r != 0) return r;
        }
    return 0;
}

// Stops at the first application that cannot be removed; those before it stay uninstalled.
int s_DeleteAllApplications() {
    for (int i = 0; i < g_tasks.app_num; i++) {
        int r = OsUninstallFile(g_tasks.apps[i].id, 1);
        if (r != 0) return r;
    }
    return 0;
}

}  // namespace

// Reads the whole log, changes it in memory and writes it back. File name and application together
// form the key; the version is data, so a new version overwrites the matching record instead of
// adding another.
int RecordInstalledFile(const char *file, const char *app, const char *version) {
    auto v = read_baby();
    InstalledFileRecord r;
    memset(&r, 0, sizeof r);
    snprintf(r.file_name, sizeof r.file_name, "%s", file);
    snprintf(r.app_name, sizeof r.app_name, "%s", app);
    snprintf(r.version, sizeof r.version, "%s", version);
    for (size_t i = v.size(); i-- > 0;)
        if (strcmp(v[i].file_name, file) == 0 && strcmp(v[i].app_name, app) == 0) {
            v[i] = r;
            return write_baby(v);
        }
    v.push_back(r);
    return write_baby(v);
}

// Results are -1 for a null argument, -2 for a missing or empty log, 0 for no such record, 1 for
// the same version and 2 for a different one. With "1.02" logged, asking for "1.03" gives 2.
int FindInstalledFile(const char *file, const char *app, const char *version) {
    if (!file || !app || !version) return -1;
    auto v = read_baby();
    if (v.empty()) return -2;
    for (const auto &r : v)
        if (strcmp(r.file_name, file) == 0 && strcmp(r.app_name, app) == 0)
            return strcmp(r.version, version) == 0 ? 1 : 2;
    return 0;
}

// Drops the records of applications no longer in g_tasks.apps. The list must be loaded first: with
// app_num at 0 only the "Drovak" records written by the OS stage would remain.
void PruneInstalledFileLog() {
    auto v = read_baby();
    if (v.empty()) return;
    std::vector<InstalledFileRecord> keep;
    for (const auto &r : v) {
        bool installed = false;
        for (int i = 0; i < g_tasks.app_num; i++) installed |= strcmp(r.app_name, g_tasks.apps[i].id) == 0;
        // A record that is both the OS and an installed application's is kept once.
        if (strcmp(r.file_name, "Drovak") == 0 || installed) keep.push_back(r);
    }
    write_baby(keep);
}

// Applies the first count entries of the table and returns 0 or the first error. The order of
// kinds is 3 and 7, 16, 12, 13, 5 and 23, 22, 15, 14, then 24; within a stage the table order
// holds. An early return skips the clean-up at the end, so the task log and the remaining
// downloads stay for a later session.
int s_UpdateAllFile(int count) {
    auto &g = g_tasks;
    // Empty until the parameter stage fills it, so result records of earlier stages carry no
    // parameter application.
    char para_app[35] = "";
    auto stage = [&](std::initializer_list<int> types, const char *title, auto &&apply) -> int {
        for (int i = 0; i < count; i++) {
            RemoteTask &t = g.table[i];
            bool match = false;
            for (int ty : types) match |= t.type == ty;
            // Tasks already applied are passed over, which lets a repeated run continue after the
            // last success.
            if (!match || t.done == 3) continue;
            show_text(7, 0, title);
            show_text(7, 1, (t.type == 5 || t.type == 23 || t.type == 24) ? t.file_name : t.app_name);
            int r = apply(t);
            if (r != 0) return r;
            // The mark is set and written out after each task, not once per stage, so a failure
            // further on does not cause this one to be applied again.
            t.done = 3;
            s_WriteDoneFlag();
        }
        return 0;
    };
    // Records the pair and makes sure the result is nonzero, since a 0 would let the stage mark
    // the task as applied. For example, fail(808, -942) stores {808, -942} and returns -942.
    auto fail = [](int cat, int detail) {
        set_error(cat, detail);
        return detail ? detail : -1;
    };
    auto downloaded = [](const RemoteTask &t) { return t.done == 2; };
    int r;
    r = stage({3, 7}, "Delete App", [&](RemoteTask &t) {
        int e;
        if (t.type == 3) {
            append_result(t, para_app);
            e = s_DeleteApplication(t.app_name);
        } else {
            show_text(7, 0, "Delete All App");
            e = s_DeleteAllApplications();
        }
        return e ? fail(806, e) : 0;
    });
    if (r) return r;
    // Shared form for the kinds that s_UpdateFile can install; after runs only when the install
    // returned 0.
    auto install_stage = [&](int type, const char *title, int cat, int os_type,
                             auto &&after) -> int {
        return stage({type}, title, [&](RemoteTask &t) {
            append_result(t, para_app);
            if (!downloaded(t)) return fail(cat, -942);
            int e = s_UpdateFile(t, os_type);
            if (e) return fail(cat, e);
            after(t);
            return 0;
        });
    };
    auto none = [](RemoteTask &) {};
    auto app = [](RemoteTask &) { g_sess.app_restart = 1; };
    if ((r = install_stage(16, "Update USPUK", 807, 4, none))) return r;
    if ((r = install_stage(12, "Update AIP", 801, 1, app))) return r;
    if ((r = install_stage(13, "Update AUP", 801, 5, app))) return r;
    r = stage({5, 23}, "Update Parameter", [&](RemoteTask &t) {
        show_text(7, 2, t.app_name);
        // Set before append_result so that this task's own record already names its application.
        snprintf(para_app, sizeof para_app, "%s", t.app_name);
        append_result(t, para_app);
        if (!downloaded(t)) return fail(802, -942);
        // Parameter files take their public name from file_name; app_name tells the OS library
        // which application they belong to.
        std::string path = pub_path(t.file_name);
        if (rename_tmp(t, path) != 0) return fail(802, -1);
        int e = OsInstallFile(t.app_name, path.c_str(), 2);
        if (e) {
            restore_tmp(t, path);
            return fail(802, e);
        }
        unlink(mapped(path).c_str());
        RecordInstalledFile(t.file_name, t.app_name, t.version);
        return 0;
    });
    if (r) return r;
    if ((r = install_stage(22, "Update OPT", 810, 3, none))) return r;
    if ((r = install_stage(15, "Update FWP", 809, 9, [](RemoteTask &t) {
             // file_name is replaced by the fixed text "FP", the same one used as the log key.
             // Names beginning with "base" ask for a base restart, others for a terminal restart.
             snprintf(t.file_name, sizeof t.file_name, "FP");
             RecordInstalledFile("FP", t.app_name, t.version);
             if (strncmp(t.app_name, "base", 4) == 0) g_sess.base_restart = 1;
             else g_sess.term_restart = 1;
         })))
        return r;
    r = stage({14}, "Update OS", [&](RemoteTask &t) {
        append_result(t, para_app);
        if (!downloaded(t)) return fail(808, -942);
        std::string path = pub_path(t.app_name);
        if (rename_tmp(t, path) != 0) return fail(808, -1);
        int e = OsFirmwareUpgrade(path.c_str());
        if (e) {
            restore_tmp(t, path);
            return fail(808, e);
        }
        unlink(mapped(path).c_str());
        // "Drovak" is the name PruneInstalledFileLog looks for, so the two texts must stay the
        // same.
        snprintf(t.file_name, sizeof t.file_name, "Drovak");
        RecordInstalledFile("Drovak", t.app_name, t.version);
        g_sess.term_restart = 1;
        return 0;
    });
    if (r) return r;
    // Uses file_name for the public path and, unlike the OS stage, writes no installed-file
    // record.
    r = stage({24}, "Update Boot", [&](RemoteTask &t) {
        append_result(t, para_app);
        if (!downloaded(t)) return fail(811, -942);
        std::string path = pub_path(t.file_name);
        if (rename_tmp(t, path) != 0) return fail(811, -1);
        int e = OsBootUpgrade(path.c_str());
        if (e) {
            restore_tmp(t, path);
            return fail(811, e);
        }
        unlink(mapped(path).c_str());
        g_sess.term_restart = 1;
        return 0;
    });
    if (r) return r;
    // Reached only when every stage returned 0. A task log that cannot be removed is logged but
    // does not change the result.
    s_DeleteOldTmpFile(g.table);
    if (unlink(mapped("/data/public/KESTRUMLOG.TMP").c_str()) != 0)
        tms_log(3, "remove KESTRUMLOG.TMP failed");
    show_text(7, 0, "");
    // InitSessionState sets this counter to "0", so that value here means the session loaded no
    // tasks.
    show_text(8, 1, cfg_read("kestrum.curTask.num", 3) != "0" ? "Update Finished" : "No Update!");
    return 0;
}

}  // namespace tms
