// Signed zip packages on a simulated terminal: "installer pkg" and "installer upkg". Packages are
// made with sim-mkpkg; a run is judged by its exit status, its result line and the trees it
// leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// The exit status and the errorCode are separate numbers and many tests check both: a form for an
// absent card gives code -29 and status 19.
struct PkgRun {
    int status;
    int code;  // the errorCode of the result line, 0 for success, 1 when there is none
    std::string out, err;
};

// The usual path is dir and put to lay out a tree, mkpkg to zip it, pkg to install it and a PkgRun
// to judge the outcome. GoogleTest builds a new fixture object for each test, so the terminal, the
// work folder and the counter begin afresh.
class PkgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from this function only and keeps the test body from running; a
        // derived SetUp goes on and must ask IsSkipped itself.
        if (getuid() != 0) GTEST_SKIP() << "the package installer switches users: needs root";
        // The installer switches users, and those need search permission on every folder above the
        // terminal's root. The climb stops at /tmp or /, so for a root of /tmp/a/b the modes of b
        // and a are set and /tmp is left as it is.
        for (fs::path p = term_.root(); p != "/" && p != "/tmp"; p = p.parent_path())
            chmod(p.c_str(), 0755);
        for (const char *d : {"/data/app", "/data/appinfo", "/data/tmp", "/data/opt", "/tmp", "/etc"})
            fs::create_directories(term_.path(d));
        chmod(term_.path("/tmp").c_str(), 01777);
        // The system user of package files and its groups, in the terminal's own databases.
        insttest::write_file(term_.path("/etc/passwd"),
                             std::string("root:x:0:0::/:/bin/sh\nMAINAPP:x:999:999::/:/bin/false\n"));
        insttest::write_file(term_.path("/etc/group"),
                             std::string("root:x:0:\nMAINAPP:x:999:\nnet:x:3003:MAINAPP\n"));
        // The installed whitelist is read at /opt/whitelist and placed under /data/opt.
        ASSERT_TRUE(fs::is_symlink(term_.path("/opt")));
        work_ = term_.path("/build");
        fs::create_directories(work_);
    }

    // Returns a fresh folder under the work tree, already mapped through term_.path. The counter
    // keeps repeated names apart: in a new fixture two calls with n give n0 and n1, so no package
    // picks up leftovers of an earlier tree.
    std::string dir(const std::string &name) {
        std::string d = work_ + "/" + name + std::to_string(n_++);
        fs::create_directories(d);
        return d;
    }
    void put(const std::string &d, const std::string &rel, const std::string &text) {
        insttest::write_file(d + "/" + rel, text);
    }
    // sim-mkpkg into /data/<out>; returns the terminal path.
    std::string mkpkg(const std::string &d, const std::string &out,
                      const std::vector<std::string> &args) {
        std::vector<std::string> argv{SIM_MKPKG, "--sim-sign", simtest::bin("sim-sign"), "--dir",
                                      d, "--out", term_.path("/data/" + out)};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = term_.run(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return "/data/" + out;
    }
    PkgRun installer(const std::vector<std::string> &args) {
        std::vector<std::string> argv{simtest::bin("installer")};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = term_.run(argv);
        PkgRun out{r.status, 1, r.out, r.err};
        size_t p = r.out.find("--errorCode = ");
        // The searched text is 14 characters long, so stoi starts right at the number and stops at
        // the first character after it: "--errorCode = -29" gives -29. A reported error wins, as
        // the success line is looked for only otherwise.
        if (p != std::string::npos) out.code = std::stoi(r.out.substr(p + 14));
        else if (r.out.find(" successfully\n") != std::string::npos) out.code = 0;
        return out;
    }
    PkgRun pkg(const std::string &file) { return installer({"pkg", file}); }
    // An application package tree: appinfo and a program signed with the class given.
    std::string app_tree(const std::string &id, int prog_class = 2) {
        // The id serves as folder name, as id in appinfo and, with install_app, as package name.
        // prog_class is the class of the signature appended to the program; for MAINAPP it decides
        // which capabilities the program receives.
        std::string d = dir(id);
        put(d, "appinfo", "[app]\nid = " + id + "\nbin = bin/demo\nversion = 1.0\n");
        fs::create_directories(d + "/bin");
        auto r = term_.run({simtest::bin("sim-sign"), "--class", std::to_string(prog_class),
                            "append", "/bin/true", d + "/bin/demo"});
        EXPECT_EQ(r.status, 0) << r.err;
        return d;
    }
    void install_app(const std::string &id) {
        auto r = pkg(mkpkg(app_tree(id), id + ".zip", {"--type", "application", "--name", id}));
        ASSERT_EQ(r.code, 0) << r.out << r.err;
    }
    // A form of Owner with one file; extra sim-mkpkg arguments appended.
    std::string form(const std::string &name, const std::vector<std::string> &extra = {},
                     const std::string &owner = "Owner") {
        // The counter is used for the folder and again for the zip, so two forms of one name, as
        // in the clash tests, never share a package file. With n_ at 1, menu gives folder menu1
        // and zip menu2.zip. Extra arguments follow the defaults, --no-sig included.
        std::string d = dir(name);
        put(d, "a.png", "image");
        std::vector<std::string> args{"--type", "form", "--name", name, "--owner", owner,
                                      "--no-sig"};
        args.insert(args.end(), extra.begin(), extra.end());
        return mkpkg(d, name + std::to_string(n_++) + ".zip", args);
    }
    // Gives one sorted line per entry with relative path, numeric owner and group, and octal mode,
    // such as "a.png 999:1000 440". If the folder does not exist, cd fails and the result is empty
    // instead of a listing of some other folder.
    std::string listing(const std::string &d) {
        return insttest::sh(term_, "cd " + term_.path(d) +
                                       " && find . -mindepth 1 -printf '%P %U:%G %m\\n' | sort")
            .out;
    }
    std::string getcap(const std::string &path) {
        return insttest::sh(term_, "getcap " + term_.path(path) + " | sed 's/.* //'").out;
    }
    // A property that cannot be read gives an empty string, the same as an empty value. The erase
    // drops trailing newlines; with nothing else in v, npos + 1 wraps to 0 and clears it.
    std::string prop(const std::string &name) {
        std::string v;
        if (term_.try_ctl({"prop", "get", name}, &v) != 0) return "";
        v.erase(v.find_last_not_of("\n") + 1);
        return v;
    }
    // A tree beside the terminal's directories whose contents must never change.
    std::string sentinel() {
        fs::create_directories(term_.path("/sentinel/sub"));
        put(term_.path("/sentinel"), "keep.txt", "keep");
        put(term_.path("/sentinel"), "sub/x", "x");
        return sentinel_sums();
    }
    // Covers the contents of regular files under sentinel and etc plus the names in the terminal's
    // root. A new top-level folder changes the result too, so a test must take its baseline and
    // compare before it creates /mnt, for example. Owners and modes are not part of it.
    std::string sentinel_sums() {
        return insttest::sh(term_, "cd " + term_.root() +
                                       " && find sentinel etc -type f | sort | xargs sha256sum; "
                                       "ls " + term_.root())
            .out;
    }

    simtest::Terminal term_;
    std::string work_;
    int n_ = 0;
};

// ---- forms and placement ----

TEST_F(PkgTest, FormOnSdCardAndItsFailures) {
    install_app("Owner");
    // Takes the uid the installer gave the application from the owner of its folder. If the folder
    // is absent the value is 0, and the assertion below stops the test before the number is used.
    uid_t owner = fs::exists(term_.path("/data/app/Owner")) ? [&] {
        struct stat st;
        stat(term_.path("/data/app/Owner").c_str(), &st);
        return st.st_uid;
    }() : 0;
    ASSERT_GE(owner, 1000u);
    std::string id = std::to_string(owner);

    // Without the card: refused before anything is unpacked.
    auto r = pkg(form("rcpt", {"--dest", "sdcard"}));
    EXPECT_EQ(r.code, -29) << r.out << r.err;
    EXPECT_EQ(r.status, 19);
    EXPECT_NE(r.err.find("USB/SD device not exist, path=\"/mnt/sdcard\"\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(term_.path("/mnt")));

    fs::create_directories(term_.path("/mnt/sdcard"));
    r = pkg(form("rcpt", {"--dest", "sdcard"}));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("install /data/rcpt"), std::string::npos);
    std::string files = listing("/mnt/sdcard/app/Owner/pkg/form/rcpt");
    // The file belongs to uid 999, while its group number equals the application's uid; mode 440
    // lets the application read its form but not change it.
    EXPECT_EQ(files, "a.png 999:" + id + " 440\n");
    EXPECT_EQ(listing("/mnt/sdcard/appinfo/Owner/form/rcpt"), "manifest.xml 999:999 664\n");
    EXPECT_FALSE(fs::exists(term_.path("/data/app/Owner/pkg/form/rcpt")));

    // An unlisted file: nothing installed.
    std::string d = dir("extra");
    put(d, "a.png", "image");
    put(d, "extra.txt", "more");
    r = pkg(mkpkg(d, "extra.zip", {"--type", "form", "--name", "extra", "--owner", "Owner",
                                   "--no-sig", "--unlisted", "extra.txt"}));
    // The file is in the zip but not in the manifest. The listed a.png is held back with it, so
    // neither the app folder nor the appinfo folder of the form appears.
    EXPECT_EQ(r.code, -25) << r.err;
    EXPECT_EQ(r.status, 22);
    EXPECT_FALSE(fs::exists(term_.path("/data/app/Owner/pkg/form/extra")));
    EXPECT_FALSE(fs::exists(term_.path("/data/appinfo/Owner/form/extra")));

    // Digests: a wrong one fails, upper-case hex is the same digest.
    r = pkg(form("wrong", {"--digest", "a.png=" + std::string(64, 'a')}));
    EXPECT_EQ(r.code, -26) << r.err;
    EXPECT_EQ(r.status, 34);
    EXPECT_NE(r.err.find("a.png: SHA256 is not match\n"), std::string::npos);
    r = pkg(form("upper", {"--upper"}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(listing("/data/app/Owner/pkg/form/upper"), "a.png 999:" + id + " 440\n");
}

TEST_F(PkgTest, MultiModelFormAndResources) {
    install_app("Owner");
    // The property is lower-case while the folder and the key in resources.json are V592, so the
    // model must be matched without regard to case.
    term_.ctl("prop set ro.fac.mach v592");
    std::string d = dir("mm");
    put(d, "V592/screen.txt", "mine");
    put(d, "W225/screen.txt", "theirs");
    put(d, "resource/r1.png", "r1");
    put(d, "resource/r2.png", "r2");
    put(d, "resources.json",
        "{\"V592\": [\"resource/r1.png\"], \"W225\": [\"resource/r2.png\"]}");
    auto r = pkg(mkpkg(d, "mm.zip", {"--type", "form", "--name", "mm", "--owner", "Owner",
                                     "--no-sig", "--multimodel", "true"}));
    ASSERT_EQ(r.code, 0) << r.err;
    std::string l = listing("/data/app/Owner/pkg/form/mm");
    std::string id = l.substr(l.find("999:") + 4, 4);
    // The running model's files move up from V592 to the top of the form, and W225 is left out. Of
    // the resources only r1.png stays, because r2.png is named for W225 alone. Folders get 550 and
    // files 440.
    EXPECT_EQ(l, "resource 999:" + id + " 550\nresource/r1.png 999:" + id +
                     " 440\nresources.json 999:" + id + " 440\nscreen.txt 999:" + id + " 440\n");
    EXPECT_EQ(insttest::read_file(term_.path("/data/app/Owner/pkg/form/mm/screen.txt")), "mine");
}

TEST_F(PkgTest, UpdateDropsFilesOfConfigurationsNotForms) {
    install_app("Owner");
    for (const char *type : {"configuration", "form"}) {
        std::string name = type == std::string("form") ? "menu" : "settings";
        std::string kind = type == std::string("form") ? "form" : "cfg";
        std::string v1 = dir("v1"), v2 = dir("v2");
        put(v1, "a.png", "a");
        put(v1, "b.txt", "b");
        put(v2, "b.txt", "b2");
        // The number goes into the zip name only; no --version is passed, so the second round is
        // an update just because type, name and owner are the same.
        for (auto [tree, ver] : {std::pair{v1, "1"}, std::pair{v2, "2"}}) {
            auto r = pkg(mkpkg(tree, name + ver + ".zip",
                               {"--type", type, "--name", name, "--owner", "Owner"}));
            ASSERT_EQ(r.code, 0) << type << r.err;
        }
        std::string files = "/data/app/Owner/pkg/" + kind + "/" + name;
        EXPECT_EQ(insttest::read_file(term_.path(files + "/b.txt")), "b2");
        // a.png exists in the first tree only. The configuration is replaced as a whole and loses
        // it, whereas the form is written over the old one and keeps it.
        EXPECT_EQ(fs::exists(term_.path(files + "/a.png")), kind == "form") << type;
    }
}

// ---- names and applications ----

TEST_F(PkgTest, NamingRules) {
    install_app("Owner");
    // Code -21 is for names that do not go with the type: whitelist, boot, OS and MAINAPP all
    // install in other tests under their matching type, while OS1 is refused even for firmware.
    // Code -24 is for the dash in bad-name, which is neither letter nor digit.
    struct Row {
        const char *type, *name;
        int code, status;
    } rows[] = {
        {"form", "whitelist", -21, 22},   {"firmware", "OS1", -21, 22},
        {"application", "OS", -21, 22},   {"form", "bad-name", -24, 22},
        {"configuration", "boot", -21, 22}, {"form", "MAINAPP", -21, 22},
    };
    for (const auto &row : rows) {
        std::string d = dir("n");
        put(d, "a.png", "a");
        auto r = pkg(mkpkg(d, "n.zip", {"--type", row.type, "--name", row.name, "--owner", "Owner"}));
        EXPECT_EQ(r.code, row.code) << row.type << " " << row.name << r.err;
        EXPECT_EQ(r.status, row.status) << row.type << " " << row.name;
    }
    EXPECT_NE(pkg(form("x", {}, "bad-owner")).err.find("bad-owner is not alnumstr\n"),
              std::string::npos);
}

TEST_F(PkgTest, ApplicationsCapabilitiesAndLowApplications) {
    // Only low applications: the one-way guard stays unset.
    std::string low = app_tree("Dll");
    auto r = pkg(mkpkg(low, "dll.zip", {"--type", "application", "--name", "Dll", "--file-type",
                                        "dll", "--no-sig", "--pkg-class", "-1"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(prop("persist.sys.runapp.dis_dllapp"), "1");
    // Sent while the guard is still unset, so -22 comes from the name MAINAPP itself and not from
    // the general ban on low applications, which gives -31.
    r = pkg(mkpkg(app_tree("MAINAPP"), "ml.zip",
                  {"--type", "application", "--name", "MAINAPP", "--file-type", "dll"}));
    EXPECT_EQ(r.code, -22) << r.err;
    EXPECT_NE(r.err.find("MAINAPP cannot be lowapp(dll application)\n"), std::string::npos);

    // A normal application: CAP_NET_RAW, and from then on no low application.
    install_app("Demo");
    EXPECT_EQ(getcap("/data/app/Demo/bin/demo"), "cap_net_raw=eip\n");
    // The first normal application sets the guard, and Dll2 is refused from here on. The low
    // application above therefore has to be installed earlier in the test.
    EXPECT_EQ(prop("persist.sys.runapp.dis_dllapp"), "1");
    r = pkg(mkpkg(app_tree("Dll2"), "dll2.zip",
                  {"--type", "application", "--name", "Dll2", "--file-type", "dll"}));
    EXPECT_EQ(r.code, -31) << r.err;
    EXPECT_EQ(r.status, 13);
    EXPECT_NE(r.err.find("DLL APP is not allowed to be installed\n"), std::string::npos);

    // The main application: whole-package check up to 1235, manifest from 1236; capabilities by
    // the program's class.
    term_.ctl("calllog clear");
    // Two things vary separately: the version, 1.0.1235 here against 1.0.1236 next, decides
    // whether the zip itself is verified, and the class of the program's signature, 0 against 2,
    // decides the capabilities.
    std::string p = mkpkg(app_tree("MAINAPP", 0), "m1.zip",
                          {"--type", "application", "--name", "MAINAPP", "--version", "1.0.1235"});
    r = pkg(p);
    ASSERT_EQ(r.code, 0) << r.err;
    bool whole = false;
    for (const auto &c : term_.call_sequence("OsVerifySign"))
        whole = whole || c.find("m1.zip") != std::string::npos;
    EXPECT_TRUE(whole);
    EXPECT_EQ(getcap("/data/app/MAINAPP/bin/demo"),
              "cap_chown,cap_fowner,cap_kill,cap_setgid,cap_setuid,cap_net_bind_service,"
              "cap_net_admin,cap_net_raw,cap_sys_admin,cap_sys_boot,cap_sys_time,cap_setfcap=eip\n");
    term_.ctl("calllog clear");
    r = pkg(mkpkg(app_tree("MAINAPP", 2), "m2.zip",
                  {"--type", "application", "--name", "MAINAPP", "--version", "1.0.1236",
                   "--pkg-class", "-1"}));
    ASSERT_EQ(r.code, 0) << r.err;
    for (const auto &c : term_.call_sequence("OsVerifySign"))
        EXPECT_EQ(c.find("m2.zip"), std::string::npos) << c;
    EXPECT_EQ(getcap("/data/app/MAINAPP/bin/demo"),
              "cap_kill,cap_net_admin,cap_net_raw,cap_sys_boot,cap_sys_time=eip\n");
    // An unsigned package of an old main application.
    r = pkg(mkpkg(app_tree("MAINAPP", 2), "m3.zip",
                  {"--type", "application", "--name", "MAINAPP", "--version", "1.0.1000",
                   "--pkg-class", "-1"}));
    // Version 1.0.1000 falls under the whole-package check, so the same --pkg-class -1 that passed
    // for 1.0.1236 now ends in -17.
    EXPECT_EQ(r.code, -17) << r.err;
}

TEST_F(PkgTest, Upkg) {
    install_app("Owner");
    ASSERT_EQ(pkg(form("menu")).code, 0);
    std::string sums = sentinel();
    auto r = installer({"upkg", "nothing"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = installer({"upkg", "whitelist"});
    EXPECT_EQ(r.status, 13);
    // Joined to a folder, this name could climb to the sentinel. The name check refuses it, and
    // the sums below show that nothing was removed.
    r = installer({"upkg", "../../sentinel"});
    EXPECT_EQ(r.status, 22);
    EXPECT_NE(r.err.find("../../sentinel is not alnumstr\n"), std::string::npos);
    EXPECT_EQ(sentinel_sums(), sums);
    r = installer({"upkg", "menu"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(term_.path("/data/app/Owner/pkg/form/menu")));
    EXPECT_FALSE(fs::exists(term_.path("/data/appinfo/Owner/form/menu")));
    fs::create_directories(term_.path("/mnt/sdcard"));
    ASSERT_EQ(pkg(form("card", {"--dest", "sdcard"})).code, 0);
    // Only the name is given, so the installer has to look on the card as well as under /data, and
    // it must clear both the app and the appinfo side there.
    r = installer({"upkg", "card"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(term_.path("/mnt/sdcard/app/Owner/pkg/form/card")));
    EXPECT_FALSE(fs::exists(term_.path("/mnt/sdcard/appinfo/Owner/form/card")));
    r = installer({"upkg", "Owner"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(term_.path("/data/app/Owner")));
    EXPECT_FALSE(fs::exists(term_.path("/data/appinfo/Owner")));
}

// A medium is anybody's: links on it steer no removal of "upkg" (root) outside the medium.
TEST_F(PkgTest, UpkgFollowsNoLinkOnAMedium) {
    fs::create_directories(term_.path("/secure/umenu"));
    // The folder carries the form's name on purpose: a removal that followed the pkg/form link
    // would end up at /secure/umenu and delete this key.
    insttest::write_file(term_.path("/secure/umenu/keep.bin"), std::string("key"));
    insttest::write_file(term_.path("/secure/lone"), std::string("key"));
    const std::string usb = term_.path("/mnt/usbstorage");
    // A real form of the name on the medium, whose application's pkg/form is a link out.
    fs::create_directories(usb + "/appinfo/Evil/form/umenu");
    fs::create_directories(usb + "/app/Evil/pkg");
    // The link is relative to app/Evil/pkg, and five steps up lead past usbstorage and mnt to the
    // terminal's root, so pkg/form/umenu resolves to /secure/umenu. Being relative, it means the
    // same inside and outside the terminal.
    fs::create_directory_symlink("../../../../../secure", usb + "/app/Evil/pkg/form");
    // An application folder that is a link out, holding the form.
    fs::create_directories(term_.path("/outside/form/umenu"));
    insttest::write_file(term_.path("/outside/form/umenu/keep.bin"), std::string("key"));
    // From appinfo three steps up reach the terminal's root, so Ghost/form/umenu is really
    // /outside/form/umenu.
    fs::create_directory_symlink("../../../outside", usb + "/appinfo/Ghost");
    // A form that is a link out itself.
    fs::create_directories(usb + "/appinfo/Lone/form");
    fs::create_directory_symlink("../../../../../secure/umenu", usb + "/appinfo/Lone/form/umenu");
    // One run meets all three links and must still end with 0: a link is passed over, not treated
    // as an error.
    auto r = installer({"upkg", "umenu"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(insttest::read_file(term_.path("/secure/umenu/keep.bin")), "key");
    EXPECT_EQ(insttest::read_file(term_.path("/outside/form/umenu/keep.bin")), "key");
    EXPECT_FALSE(fs::exists(usb + "/appinfo/Evil/form/umenu")) << "the medium's own form goes";
    EXPECT_TRUE(fs::is_symlink(usb + "/app/Evil/pkg/form"));
}

// ---- legality ----

TEST_F(PkgTest, NameClashes) {
    install_app("Owner");
    install_app("Other");
    ASSERT_EQ(pkg(form("menu")).code, 0);
    EXPECT_EQ(pkg(form("menu")).code, 0) << "a form replaces its own application's form";
    EXPECT_EQ(pkg(form("menu", {}, "Other")).code, -21);

    // A USB form "umenu" against each place that may hold the name.
    fs::create_directories(term_.path("/mnt/usbstorage"));
    fs::create_directories(term_.path("/mnt/sdcard"));
    const char *places[] = {"/data/appinfo/Owner/form/umenu", "/mnt/usbstorage/appinfo/Other/form/umenu",
                            "/mnt/sdcard/appinfo/Owner/form/umenu"};
    for (const char *place : places) {
        // An empty folder is enough to occupy the name. Each place is removed again at the end of
        // its round, so a refusal comes from that one place, and the install after the loop shows
        // that nothing else blocked the name.
        fs::create_directories(term_.path(place));
        auto r = pkg(form("umenu", {"--dest", "usbstorage"}));
        EXPECT_EQ(r.code, -21) << place << r.err;
        EXPECT_EQ(r.status, 22) << place;
        fs::remove_all(term_.path(place));
    }
    EXPECT_EQ(pkg(form("umenu", {"--dest", "usbstorage"})).code, 0);

    // An offline-key package may share an application's name.
    std::string d = dir("key");
    put(d, "k1.blk", "key block");
    auto r = pkg(mkpkg(d, "key.zip", {"--type", "offlinekey", "--name", "Owner"}));
    EXPECT_NE(r.code, -21) << r.err;

    r = pkg(form("lonely", {}, "Nobody"));
    EXPECT_EQ(r.code, -16) << r.err;
    EXPECT_EQ(r.status, 2);
    // The owner has to be installed first, and a refusal must not create its folder as a side
    // effect.
    EXPECT_FALSE(fs::exists(term_.path("/data/app/Nobody")));
}

TEST_F(PkgTest, ListedPaths) {
    install_app("Owner");
    // A null message means that only the code is compared. The underscore may end the stem of a
    // name but not begin it: logo_.png gets past the pattern and fails later with -6 because the
    // file is absent.
    struct Row {
        const char *path;
        int code;
        const char *message;
    } rows[] = {
        {"pkg/x$", -9, "Path regular expression: "},
        {"pkg/", -9, "Path: missing the file name\n"},
        {"_logo.png", -9, "Path regular expression: "},
        {"a/../b", -9, nullptr},
        {"./a", -9, nullptr},
        {"/a", -9, nullptr},
        {"../x", -9, nullptr},
        {"logo_.png", -6, "logo_.png: file not exist\n"},  // legal, but absent
    };
    for (const auto &row : rows) {
        auto r = pkg(form("p", {"--list", row.path}));
        EXPECT_EQ(r.code, row.code) << row.path << r.err;
        if (row.message) {
            EXPECT_NE(r.err.find(row.message), std::string::npos) << row.path << r.err;
        }
    }
    std::string d = dir("ok");
    put(d, "logo_.png", "x");
    EXPECT_EQ(pkg(mkpkg(d, "ok.zip", {"--type", "form", "--name", "ok", "--owner", "Owner",
                                      "--no-sig"}))
                  .code,
              0);

    // A form for another model inside an application is neither checked nor required.
    term_.ctl("prop set ro.fac.mach X");
    std::string a = app_tree("Models");
    put(a, "pkg/form/X/screen.pb", "x");
    // Two conditions in one package: the listed form for Y is absent, and the form for X has a
    // wrong digest. The result is -26 for X, not -6 for Y, so only the folder of the running model
    // counts.
    auto r = pkg(mkpkg(a, "models.zip",
                       {"--type", "application", "--name", "Models", "--list",
                        "pkg/form/Y/screen.pb", "--digest", "pkg/form/X/screen.pb=" +
                                                                std::string(64, '0')}));
    EXPECT_EQ(r.code, -26) << "the running model's form is checked: " << r.err;
    a = app_tree("Models");
    put(a, "pkg/form/X/screen.pb", "x");
    r = pkg(mkpkg(a, "models2.zip",
                  {"--type", "application", "--name", "Models", "--list", "pkg/form/Y/screen.pb"}));
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(PkgTest, ManifestSignature) {
    install_app("Owner");
    std::string d = dir("cfg");
    put(d, "a.txt", "a");
    auto cfg = mkpkg(d, "cfg.zip", {"--type", "configuration", "--name", "settings", "--owner",
                                    "Owner", "--no-sig"});
    auto r = pkg(cfg);
    EXPECT_EQ(r.code, -17) << r.err;
    EXPECT_EQ(r.status, 130);

    // A refused signature wins over a hostile entry: the manifest is checked before unpacking.
    r = pkg(mkpkg(d, "cfg3.zip", {"--type", "configuration", "--name", "settings", "--owner",
                                  "Owner", "--sig-class", "0", "--raw", "../evil=x"}));
    // A climbing entry alone ends in -4, as the hostile rows further down show; getting -17
    // instead proves that the signature was judged first.
    EXPECT_EQ(r.code, -17) << r.err;
    EXPECT_FALSE(fs::exists(term_.path("/data/evil")));

    // "pkg FILE 0" at debug level 2 enforces signatures.
    term_.ctl("prop set ro.fac.drovak_debug_level 2");
    // The extra argument overrides the property for this run: the message reports level 0, and the
    // unsigned configuration is refused.
    r = installer({"pkg", cfg, "0"});
    EXPECT_NE(r.err.find("for test propose: drovak_debug_level set to 0\n"), std::string::npos);
    EXPECT_EQ(r.code, -17) << r.err;

    term_.ctl("prop set ro.fac.drovak_debug_level 1");
    // At level 1 the very same unsigned zip installs. The property stays set in the terminal, so a
    // check that expects enforcement has to come before this point.
    r = pkg(cfg);
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(PkgTest, KeyClassesAndOpenConfigurations) {
    install_app("Owner");
    // The classes are not ranks: class 3 is accepted for EMV data and refused for a configuration,
    // while class 2 is refused for EMV data, so each type has its own demand.
    struct Row {
        const char *what;
        std::vector<std::string> args;
        int code;
    } rows[] = {
        {"EMV, class 3", {"--type", "emv", "--name", "emv1", "--sig-class", "3"}, 0},
        {"EMV, class 2", {"--type", "emv", "--name", "emv2", "--sig-class", "2"}, -17},
        {"configuration, class 3", {"--type", "configuration", "--name", "c3", "--sig-class", "3"},
         -17},
        // Open configurations are neither digest- nor signature-checked.
        {"open configuration, no .sig, wrong digest",
         {"--type", "open_cfg", "--name", "oc", "--no-sig", "--digest",
          "a.txt=" + std::string(64, '0')},
         0},
    };
    for (const auto &row : rows) {
        std::string d = dir("k");
        put(d, "a.txt", "a");
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--owner", "Owner"});
        auto r = pkg(mkpkg(d, "k.zip", args));
        EXPECT_EQ(r.code, row.code) << row.what << r.err;
    }
    EXPECT_EQ(listing("/data/app/Owner/pkg/cfg/oc").substr(0, 10), "a.txt 999:");
    EXPECT_TRUE(fs::exists(term_.path("/data/appinfo/Owner/emv/emv1/manifest.xml.sig")));
}

TEST_F(PkgTest, SensitiveFormsNeedSignatures) {
    install_app("Owner");
    // protoc turns the text into the binary screen.pb. The source is deleted at the end, or it
    // would lie in the tree that is packed as the form.
    auto encode = [&](const std::string &d, const std::string &text) {
        insttest::write_file(d + "/src.txt", text);
        auto r = insttest::sh(term_, "protoc --encode=idl.HTML -I " INSTALLER_PROTO_DIR
                                     " idl.proto < " + d + "/src.txt > " + d + "/screen.pb && rm " +
                                     d + "/src.txt");
        ASSERT_EQ(r.status, 0) << r.err;
    };
    std::string button = "element { button { text: \"b\" } }\n";
    auto repeat = [](const std::string &s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // The rows mark the limit: a single edit box makes a form sensitive, while buttons do so at
    // eight, with seven still passing unsigned.
    struct Row {
        const char *what;
        std::string text;
        int code;
    } rows[] = {
        {"one edit box", "screen { element { editbox { } } }\n", -17},
        {"seven buttons", "screen {\n" + repeat(button, 7) + "}\n", 0},
        {"eight buttons", "screen {\n" + repeat(button, 8) + "}\n", -17},
    };
    for (const auto &row : rows) {
        std::string d = dir("sf");
        encode(d, row.text);
        auto r = pkg(mkpkg(d, "sf.zip", {"--type", "form", "--name", "sf", "--owner", "Owner",
                                         "--no-sig"}));
        EXPECT_EQ(r.code, row.code) << row.what << r.err;
        if (row.code == 0) continue;
        // Signed, the sensitive form installs.
        auto s = term_.run({simtest::bin("sim-sign"), "--class", "2", "detach", d + "/screen.pb"});
        ASSERT_EQ(s.status, 0);
        // The manifest is still unsigned; what changed is the detached class 2 signature made for
        // screen.pb. That is enough for a sensitive form.
        r = pkg(mkpkg(d, "sf2.zip", {"--type", "form", "--name", "sf", "--owner", "Owner",
                                     "--no-sig"}));
        EXPECT_EQ(r.code, 0) << row.what << r.err;
    }
}

// ---- other branches ----

TEST_F(PkgTest, WhitelistKeepsSredMode) {
    // The literal is split after \x03 because a, b and c are hex digits and would otherwise be
    // read as part of the escape. The explicit length must match the bytes: 11 here, 9 for plain.
    const std::string sred("\x18\x01\x22\x07\x0A\x03" "abc\x38\x02", 11);
    const std::string plain("\x18\x01\x22\x05\x0A\x03" "abc", 9);
    auto whl = [&](const std::string &bytes) {
        std::string d = dir("whl");
        put(d, "whl.whl", bytes);
        return mkpkg(d, "whl.zip", {"--type", "whitelist", "--name", "whitelist", "--sig-class",
                                    "3"});
    };
    // The order is part of the test: plain arrives while sred is installed, and is refused with
    // -13.
    auto r = pkg(whl(sred));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(insttest::read_file(term_.path("/data/opt/whitelist/whl.whl")), sred);
    EXPECT_EQ(listing("/data/opt/whitelist"), "manifest.xml 999:999 664\nmanifest.xml.sig 999:999 664\n"
                                              "whl.whl 999:999 660\n");
    r = pkg(whl(plain));
    EXPECT_EQ(r.code, -13) << r.err;
    EXPECT_EQ(r.status, 22);
    std::string d = dir("nowhl");
    put(d, "other.whl", plain);
    r = pkg(mkpkg(d, "nowhl.zip", {"--type", "whitelist", "--name", "whitelist", "--sig-class", "3"}));
    EXPECT_EQ(r.code, -13) << r.err;
    EXPECT_NE(r.err.find("[ZelInstall] file_path="), std::string::npos);
}

// ---- firmware, boot and offline-key packages: the flash writers and the key injection ----

class PkgFlashTest : public PkgTest {
  protected:
    void SetUp() override {
        PkgTest::SetUp();
        // A skip or a failed assertion in the base returns from the base function only; without
        // this check the write below would run on a terminal that was not fully set up.
        if (IsSkipped() || HasFatalFailure()) return;
        // Sets the terminal's system version to 2.1.30. In the firmware test a ramdisk 2.1.45
        // installs, while 2.2.0 is refused with -23.
        insttest::write_file(term_.path("/startup/sys_version"), std::string("V2.1.30\n"));
    }
    std::string image_of(const std::string &part) {
        std::string s = term_.ctl("mtd image " + part);
        s.erase(s.find_last_not_of("\n") + 1);
        return s;
    }
    std::string flash(const std::string &part) { return insttest::read_file(image_of(part)); }
    std::string sha(const std::string &path) { return insttest::sh(term_, "sha256sum < " + path).out; }
    // A class-0 signed ramdisk image made by mkimage, written as <d>/<file>.
    std::string ramdisk_image(const std::string &d, const std::string &file, const std::string &name,
                              bool signed_image = true) {
        std::string raw = work_ + "/" + file + ".raw", pay = raw + ".payload";
        std::string data(5000, '\0');
        // A changing pattern, 7, 138, 13 and so on modulo 256, makes a shifted write show up,
        // which a constant fill would hide.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = char(i * 131 + 7);
        insttest::write_file(pay, data);
        auto r = insttest::sh(term_, "mkimage -A arm -O linux -T ramdisk -C none -n " + name +
                                         " -d " + pay + " " + raw + " >/dev/null");
        EXPECT_EQ(r.status, 0) << r.err;
        // The unsigned variant is the bare mkimage output. The signed one has its signature
        // appended, and that whole file is what the flash is compared with.
        if (!signed_image) {
            fs::copy_file(raw, d + "/" + file);
            return d + "/" + file;
        }
        r = term_.run({simtest::bin("sim-sign"), "--class", "0", "append", raw, d + "/" + file});
        EXPECT_EQ(r.status, 0) << r.err;
        return d + "/" + file;
    }
    // sim-bootimg KIND OUT ARGS...
    std::string bootimg(const std::string &out, const std::string &kind,
                        const std::vector<std::string> &args) {
        std::vector<std::string> argv{simtest::bin("sim-bootimg"), kind, out};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = term_.run(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    // Puts a loader into the "boot" partition as the flash would hold it.
    void install_loader(const std::string &img) {
        // Builds a full partition image of 0x200000 bytes around the loader and overwrites the
        // flash with it, so a boot install has an old version to compare against.
        std::string part = work_ + "/boot.part";
        auto r = term_.run({simtest::bin("sim-bootimg"), "flash", part, "--image", img, "--size",
                            "0x200000"});
        ASSERT_EQ(r.status, 0) << r.err;
        insttest::write_file(image_of("boot"), insttest::read_file(part));
    }
    // No working directory of the install is left behind.
    void expect_no_work_dirs() {
        for (const char *d : {"/data/tmp", "/tmp"})
            for (const auto &e : fs::directory_iterator(term_.path(d)))
                EXPECT_NE(e.path().filename().string().rfind("aip-", 0), 0u) << e.path();
    }
};

// An empty text is found in any string, so a case with an empty message passes this check whatever
// was printed.
bool has(const std::string &text, const std::string &what) {
    return text.find(what) != std::string::npos;
}

TEST_F(PkgFlashTest, FirmwarePackageWritesTheRamdiskAndKeepsItsManifest) {
    // Refused packages: nothing written, no manifest kept, the work directory gone.
    std::string before = sha(image_of("ramdisk"));
    // The three cases fail for different reasons: the version, the signature and the lack of an
    // image. They run before the good package because that one creates /data/osinfo, whose absence
    // is asserted here.
    struct Case {
        const char *label, *file, *name;
        bool signed_image;
        int code, status;
        const char *message;
    } cases[] = {
        {"wrong ramdisk version", "ramdisk_2.2.0.img", "RAMDISK-2.2.0", true, -23, 8,
         "Drovak version not match, mtdname:ramdisk, "},
        {"unsigned ramdisk", "ramdisk_2.1.45.img", "RAMDISK-2.1.45", false, -17, 130, ""},
        {"no image at all", nullptr, nullptr, true, -1018, 6, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::string d = dir("fwbad");
        put(d, "readme.txt", "not an image");
        if (c.file) ramdisk_image(d, c.file, c.name, c.signed_image);
        auto r = pkg(mkpkg(d, "fwbad.zip", {"--type", "firmware", "--name", "OS"}));
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
        EXPECT_EQ(sha(image_of("ramdisk")), before) << "a refused package writes nothing";
        EXPECT_FALSE(fs::exists(term_.path("/data/osinfo"))) << "no manifest kept for a failure";
        expect_no_work_dirs();
    }

    // A good one: the ramdisk partition holds the image, the manifest is kept under /data/osinfo.
    std::string good = dir("fw");
    std::string img = ramdisk_image(good, "ramdisk_2.1.45.img", "RAMDISK-2.1.45");
    put(good, "readme.txt", "not an image");
    auto r = pkg(mkpkg(good, "fw.zip", {"--type", "firmware", "--name", "OS", "--version", "2.1.45"}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "install /data/fw.zip successfully\n")) << r.out;
    std::string file = insttest::read_file(img);
    // Only the leading part is compared; what lies behind the image in the partition is not
    // judged. Comparing to a bool keeps kilobytes of binary out of a failure message.
    EXPECT_TRUE(flash("ramdisk").substr(0, file.size()) == file) << "the ramdisk partition holds the image";
    EXPECT_EQ(listing("/data/osinfo"), "manifest.xml 999:999 664\nmanifest.xml.sig 999:999 664\n");
    std::string kept = insttest::read_file(term_.path("/data/osinfo/manifest.xml"));
    EXPECT_TRUE(has(kept, "type=\"firmware\" name=\"OS\" version=\"2.1.45\"")) << kept;
    EXPECT_TRUE(has(kept, "path=\"ramdisk_2.1.45.img\"")) << kept;
    expect_no_work_dirs();
}

TEST_F(PkgFlashTest, BootPackageRunsTheBootInstall) {
    // Without a "u-boot" entry: -1018, status 6, the partition untouched.
    std::string d = dir("boot");
    put(d, "readme.txt", "no boot loader");
    put(d, "uboot.bin", "not named u-boot_");
    // Version 3 is put in first so that 4 counts as newer below and 2, against the 4 then
    // installed, as older.
    install_loader(bootimg(work_ + "/old", "b", {"--chip", "BCM5830", "--version", "3"}));
    std::string before = sha(image_of("boot"));
    auto r = pkg(mkpkg(d, "boot.zip", {"--type", "boot", "--name", "boot"}));
    EXPECT_EQ(r.code, -1018) << r.out << r.err;
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(sha(image_of("boot")), before);
    EXPECT_FALSE(fs::exists(term_.path("/data/bootinfo"))) << "no manifest kept for a failure";

    // A newer loader as u-boot_v2.bin: written from 0, the rest of the partition 0xFF.
    std::string img = bootimg(d + "/u-boot_v2.bin", "b", {"--chip", "BCM5830", "--version", "4"});
    r = pkg(mkpkg(d, "boot2.zip", {"--type", "boot", "--name", "boot"}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.status, 0);
    std::string file = insttest::read_file(img);
    // Compares the whole 2 MiB, the loader from offset 0 and then 0xFF, so remains of the former
    // loader would be noticed.
    EXPECT_TRUE(flash("boot") == file + std::string(0x200000 - file.size(), '\xFF'));
    EXPECT_EQ(listing("/data/bootinfo"), "manifest.xml 999:999 664\nmanifest.xml.sig 999:999 664\n");
    expect_no_work_dirs();

    // An older one: the boot install's 135 ends the command with 135, nothing written.
    std::string o = dir("bootold");
    bootimg(o + "/u-boot_v2.bin", "b", {"--chip", "BCM5830", "--version", "2"});
    before = sha(image_of("boot"));
    r = pkg(mkpkg(o, "boot3.zip", {"--type", "boot", "--name", "boot"}));
    EXPECT_EQ(r.code, 135) << r.out << r.err;
    EXPECT_EQ(r.status, 135);
    EXPECT_TRUE(has(r.err, "to increase version\n")) << r.err;
    EXPECT_EQ(sha(image_of("boot")), before);
    expect_no_work_dirs();
}

TEST_F(PkgFlashTest, OfflineKeyBlocksGoToTheKeyInjection) {
    std::string k = dir("key");
    std::vector<std::string> sums;
    for (const char *b : {"k1.blk", "k2.blk", "k3.blk"}) {
        put(k, b, std::string("key block ") + b);
        // sha256sum prints the digest, blanks and a dash; cut keeps the 64 hex digits, which have
        // to match the text in the call log.
        sums.push_back(insttest::sh(term_, "sha256sum < " + k + "/" + b + " | cut -c1-64").out);
        sums.back().erase(sums.back().find_last_not_of("\n") + 1);
    }
    auto injected = [&] { return term_.call_sequence("RkiInjectKey"); };

    // A wrong listed digest: -26 before any block reaches the library.
    auto r = pkg(mkpkg(k, "key.zip", {"--type", "offlinekey", "--name", "keys", "--no-sig",
                                      "--digest", "k1.blk=" + std::string(64, 'f')}));
    EXPECT_EQ(r.code, -26) << r.err;
    EXPECT_TRUE(injected().empty());
    EXPECT_FALSE(fs::exists(term_.path("/data/key"))) << "no manifest kept for a failure";

    // Every block but "manifest.xml", each once.
    r = pkg(mkpkg(k, "key2.zip", {"--type", "offlinekey", "--name", "keys", "--no-sig"}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.status, 0);
    auto calls = injected();
    ASSERT_EQ(calls.size(), 3u);
    std::vector<std::string> got;
    for (const auto &c : calls) {
        // The second argument in a log record follows the first comma and begins with the digest
        // of the block, so 64 characters from there tell which block was injected.
        size_t comma = c.find(", ");
        ASSERT_NE(comma, std::string::npos) << c;
        got.push_back(c.substr(comma + 2, 64));
        EXPECT_TRUE(has(c, ", 0) = 0")) << "mode 0: " << c;
    }
    std::sort(got.begin(), got.end());
    std::sort(sums.begin(), sums.end());
    EXPECT_EQ(got, sums);
    EXPECT_EQ(term_.call_sequence("RkiClose").size(), 1u);
    EXPECT_EQ(listing("/data/key"), "manifest.xml 999:999 664\n");
    expect_no_work_dirs();

    // The second block refused: -13, status 22, the third never tried.
    term_.ctl("calllog clear");
    // The call log was just emptied so that the counts below cover this run only. The simulated
    // library is then told to answer -1 to the second injection.
    term_.ctl("kinja clear");
    term_.ctl("kinja answer inject 2 -1");
    r = pkg(mkpkg(k, "key3.zip", {"--type", "offlinekey", "--name", "keys", "--no-sig"}));
    EXPECT_EQ(r.code, -13) << r.out << r.err;
    EXPECT_EQ(r.status, 22);
    EXPECT_TRUE(has(r.err, "install_keybundle RkiInjectKey r = -1\n")) << r.err;
    EXPECT_EQ(injected().size(), 2u);
    EXPECT_EQ(term_.call_sequence("RkiClose").size(), 1u);
    expect_no_work_dirs();
}

// ---- hostile packages ----

TEST_F(PkgTest, HostilePackagesLeaveTheSentinelAlone) {
    install_app("Owner");
    std::string sums = sentinel();
    // Raw entries and links are refused with -4, while a bad path in the manifest gives -9. In the
    // link rows the entry l/x has a plain name and would leave the package only through the link
    // l.
    struct Row {
        const char *what;
        std::vector<std::string> args;
        int code;
    } rows[] = {
        {"../evil", {"--raw", "../../../sentinel/evil=x"}, -4},
        {"/abs/evil", {"--raw", "/" + term_.root().substr(1) + "/sentinel/evil=x"}, -4},
        {"link to /etc", {"--raw-link", "l=/etc", "--raw", "l/x=x"}, -4},
        {"link out of the package", {"--raw-link", "l=../../../sentinel", "--raw", "l/x=x"}, -4},
        {"listed ../x", {"--list", "../sentinel/keep.txt"}, -9},
    };
    for (const auto &row : rows) {
        auto r = pkg(form("h", row.args));
        EXPECT_EQ(r.code, row.code) << row.what << r.err;
        EXPECT_EQ(sentinel_sums(), sums) << row.what;
    }
    // fs::remove takes away a link or an empty folder and throws on a filled one, so this line
    // also shows that the refused packages left nothing inside h.
    fs::remove(term_.path("/data/app/Owner/pkg/form/h"));

    // The application puts a link where the installer creates its directories.
    fs::remove_all(term_.path("/data/app/Owner/pkg"));
    fs::create_directory_symlink(term_.path("/sentinel"), term_.path("/data/app/Owner/pkg"));
    auto r = pkg(form("linked"));
    EXPECT_EQ(r.code, -1) << r.err;
    EXPECT_EQ(sentinel_sums(), sums);
    struct stat st;
    // The sums cover contents and not owners, so a change of owner on the folder behind the link
    // needs its own check.
    ASSERT_EQ(stat(term_.path("/sentinel").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // With the link left in place, the installs below could stop at it with -1 instead of reaching
    // the resource check.
    fs::remove(term_.path("/data/app/Owner/pkg"));

    term_.ctl("prop set ro.fac.mach v592");
    // A climbing path, an absolute path and one with a 200-character name. Each comes after a
    // valid entry, so one bad entry is enough to refuse the whole form.
    for (const std::string &bad : {std::string("../../x"), std::string("/etc/shadow"),
                                   "resource/" + std::string(200, 'r')}) {
        std::string d = dir("res");
        put(d, "resource/r1.png", "r1");
        put(d, "resources.json", "{\"v592\": [\"resource/r1.png\", \"" + bad + "\"]}");
        auto r = pkg(mkpkg(d, "res.zip", {"--type", "form", "--name", "res", "--owner", "Owner",
                                          "--no-sig", "--multimodel", "true"}));
        EXPECT_EQ(r.code, -19) << bad << r.err;
        EXPECT_EQ(r.status, 13);
        EXPECT_NE(r.err.find("resource \"" + bad + "\" refused"), std::string::npos) << r.err;
        EXPECT_EQ(sentinel_sums(), sums) << bad;
    }
}

}  // namespace
