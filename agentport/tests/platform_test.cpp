/* Installs, removals, the installed applications and the device's description, on a simulated
 * terminal whose OS library records its install calls (the call log) and answers as scripted. */
#include "agent_fixture.h"

#include <agentport/agentport.h>
#include <simtest/terminal.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>

using namespace agenttest;
namespace fs = std::filesystem;

namespace {

// Drives the agent's install, uninstall and application-list entries, checking both the code
// returned to the agent and what reached the OS library. Each test gets its own simulated
// terminal, which SetUp makes current before any adapter call. A test puts a package in the
// download folder, builds a request, calls the adapter and reads the recorded calls back through
// install_calls. The last two tests switch the terminal to installer mode and judge by the files
// on disk instead of the calls.
class AgentPlatform : public ::testing::Test {
protected:
    void SetUp() override { term.use_here(); }
    void download(const std::string &name, const std::string &data) {
        write_file(term.path("/data/public/download/" + name), data);
    }
    /* The install calls of the OS library, each "Name(args) = result" without the file facts. */
    std::vector<std::string> install_calls() {
        std::vector<std::string> out;
        for (const auto &c : term.call_sequence("Os")) {
            // rfind with position 0 can match only at the start, so this is a prefix test; other
            // Os calls in the log are dropped and the order is kept.
            if (c.rfind("OsInstallFile", 0) == 0 || c.rfind("OsUninstallFile", 0) == 0 ||
                c.rfind("OsFirmwareUpgrade", 0) == 0)
                out.push_back(c);
        }
        return out;
    }
    // The initialiser is positional and must follow the field order of QvrtInstallRequest. The
    // request holds bare pointers, so strings passed in must outlive it; literals do.
    static QvrtInstallRequest request(uint32_t kind, const char *file = "pkg.bin", const char *app_id = "com.app",
                                      unsigned char unpack = 0) {
        return QvrtInstallRequest{kind, "App Name", 42, app_id, unpack, file};
    }
    // Builds a real archive with Python, each entry holding "data of" and its name. The script
    // travels inside single quotes and the names inside double quotes, so neither character may
    // occur in a name. The ASSERT leaves only this helper: a caller carries on after a failure.
    void zip(const std::string &name, const std::vector<std::string> &entries) {
        std::string script = "import zipfile\nz=zipfile.ZipFile(\"" + term.path("/data/public/download/" + name) +
                             "\",\"w\")\n";
        for (const auto &e : entries) script += "z.writestr(\"" + e + "\",\"data of " + e + "\")\n";
        script += "z.close()\n";
        fs::create_directories(term.path("/data/public/download"));
        int status = 0;
        run("python3 -c '" + script + "'", &status);
        ASSERT_EQ(status, 0);
    }
    simtest::Terminal term;
};

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// Each row gives a request kind, its unpack flag and how the resulting OS call must begin. Several
// kinds share an OS type: 5 and 9 both give 3, 7 and 8 both give 4. Kinds 0 and 10, just outside
// the range, must return 2 and make no call.
TEST_F(AgentPlatform, KindsSelectTheOsCall) {
    download("pkg.bin", "package");
    struct Case {
        uint32_t kind;
        unsigned char unpack;
        const char *call;  // the start of the one call expected, or null for none
    } cases[] = {
        {1, 0, "OsInstallFile(\"\", \"/data/public/download/pkg.bin\", 1"},
        {2, 0, "OsInstallFile(\"\", \"/data/public/download/pkg.bin\", 5"},
        {3, 2, "OsInstallFile(\"com.app\", \"/data/public/download/pkg.bin\", 2"},
        {4, 0, "OsFirmwareUpgrade(\"/data/public/download/pkg.bin\""},
        {5, 0, "OsInstallFile(\"\", \"/data/public/download/pkg.bin\", 3"},
        {9, 0, "OsInstallFile(\"\", \"/data/public/download/pkg.bin\", 3"},
        {6, 0, "OsInstallFile(\"\", \"/data/public/download/pkg.bin\", 9"},
        {7, 0, "OsInstallFile(\"\", \"/data/public/download/pkg.bin\", 4"},
        {8, 0, "OsInstallFile(\"\", \"/data/public/download/pkg.bin\", 4"},
        {0, 0, nullptr},
        {10, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        // The log keeps growing over the loop, so each row is judged by the growth in its own
        // round.
        const size_t before = install_calls().size();
        const QvrtInstallRequest r = request(c.kind, "pkg.bin", "com.app", c.unpack);
        const auto calls = install_calls();
        const int result = DVK_DoInstall(&r);
        const auto after = install_calls();
        if (!c.call) {
            EXPECT_EQ(result, 2);
            EXPECT_EQ(after.size(), before);
            continue;
        }
        EXPECT_EQ(result, 0);
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_TRUE(contains(after.back(), c.call)) << after.back();
    }
    // Only the kind-1 install wrote an application row, with the request's values.
    uint32_t t = 0;
    // The return value is 0 with or without a row; only a non-zero time proves that one exists.
    ASSERT_EQ(DVK_GetAppInstallTime("com.app", &t), 0);
    EXPECT_GT(t, 0u);
}

TEST_F(AgentPlatform, ResultsMapToAgentCodes) {
    const std::pair<int, int> table[] = {{0, 0}, {-2208, 32}, {-2204, 35}, {-2201, 33}, {-1018, 36},
                                         {-1009, 34}, {-1008, 37}, {-1002, 44}};
    // These OS results have a code of their own, the same for every operation.
    for (const auto &[os, agent] : table)
        for (int op = 0; op < 3; ++op) EXPECT_EQ(DVK_MapResult(os, op), agent) << os << " op " << op;
    // Any other result falls back to a code chosen by the operation: 2 for 0 (install), 8 for 1
    // (uninstall), 11 for 2, the code a failed key load returns.
    for (int other : {-2203, -2202, 1, -1})
        EXPECT_EQ(std::vector<int>({DVK_MapResult(other, 0), DVK_MapResult(other, 1), DVK_MapResult(other, 2)}),
                  std::vector<int>({2, 8, 11}))
            << other;

    // Through the OS library: a scripted -2203 on install and uninstall.
    download("pkg.bin", "package");
    // The number after the function name is the call the result applies to, here the first; later
    // calls get the library's own answer.
    term.ctl("install result OsInstallFile 1 -2203");
    term.ctl("install result OsUninstallFile 1 -2203");
    const QvrtInstallRequest r = request(1);
    EXPECT_EQ(DVK_DoInstall(&r), 2);
    EXPECT_EQ(DVK_DoUninstall(&r), 8);
    // Starts non-zero, so that the 0 expected below must have been written by the call.
    uint32_t t = 9;
    ASSERT_EQ(DVK_GetAppInstallTime("com.app", &t), 0);
    EXPECT_EQ(t, 0u);  // no row after a failed install
    const QvrtInstallRequest missing = request(2, "absent.bin");
    EXPECT_EQ(DVK_DoInstall(&missing), 33);  // the OS library's "file not exist"
}

TEST_F(AgentPlatform, ArchiveOfParameterFilesStopsAtTheFirstFailure) {
    zip("params.zip", {"a.dat", "b.dat"});
    // The first entry installs and the second gets -2204, so the whole request must return 35, the
    // mapped code of the failure.
    term.ctl("install result OsInstallFile 2 -2204");
    const QvrtInstallRequest r = request(3, "params.zip", "com.app", 1);
    EXPECT_EQ(DVK_DoInstall(&r), 35);
    const auto calls = install_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(contains(calls[0], "OsInstallFile(\"com.app\", \"/data/public/unzip/com.app/")) << calls[0];
    EXPECT_TRUE(contains(calls[0], "= 0")) << calls[0];
    EXPECT_TRUE(contains(calls[1], "= -2204")) << calls[1];
    // The per-application folder must be gone after a failure too, while its parent stays:
    // is_empty throws if the path does not exist.
    EXPECT_TRUE(fs::is_empty(term.path("/data/public/unzip")));

    // A valid archive without entries counts as success, while a file that is no archive gives 2.
    zip("empty.zip", {});
    const QvrtInstallRequest e = request(3, "empty.zip", "com.app", 1);
    EXPECT_EQ(DVK_DoInstall(&e), 0);
    download("text.txt", "not an archive\n");
    const QvrtInstallRequest t = request(3, "text.txt", "com.app", 1);
    EXPECT_EQ(DVK_DoInstall(&t), 2);
    EXPECT_TRUE(fs::is_empty(term.path("/data/public/unzip")));
}

TEST_F(AgentPlatform, NamesFromTheAgentAreCheckedBeforeAnyWork) {
    zip("params.zip", {"a.dat"});
    write_file(term.path("/data/public/keep/k"), "k");
    // The id becomes a folder name under /data/public/unzip, so "../x" would lead to
    // /data/public/x, and ".." to /data/public itself, where the keep folder lies.
    for (const char *id : {"../x", "", "a/b", ".."}) {
        SCOPED_TRACE(id);
        const QvrtInstallRequest r = request(3, "params.zip", id, 1);
        EXPECT_EQ(DVK_DoInstall(&r), 2);
    }
    // From the download folder, "../keep/k" names a file that exists. Code 2 therefore shows a
    // refusal of the name; an absent file would give 33.
    for (const char *file : {"../keep/k", "/etc/passwd", ""}) {
        SCOPED_TRACE(file);
        const QvrtInstallRequest r = request(1, file);
        EXPECT_EQ(DVK_DoInstall(&r), 2);
    }
    EXPECT_TRUE(install_calls().empty());
    EXPECT_FALSE(fs::exists(term.path("/data/public/x")));
    EXPECT_EQ(read_file(term.path("/data/public/keep/k")), "k");
}

TEST_F(AgentPlatform, UninstallAndTheApplicationList) {
    write_file(term.path("/data/appinfo/com.a/appinfo"), "[app]\nid=com.a\nname=Alpha\nversion=1.2.3\n");
    write_file(term.path("/data/appinfo/com.b/appinfo"), "[app]\nid=com.b\nname=Beta\nversion=9\n");
    // Only com.a gets a row with an install time. com.b is listed from its appinfo file alone and
    // reports time 0.
    ASSERT_EQ(DVK_SetApp("Alpha", "com.a", 1, 1700000000u), 0);
    QvrtAppInfo *apps[128] = {};
    ASSERT_EQ(DVK_GetAppInstalled(0, apps), 2);
    EXPECT_STREQ(apps[0]->id, "com.a");
    EXPECT_STREQ(apps[0]->text2, "Alpha");
    EXPECT_STREQ(apps[0]->version, "1.2.3");
    EXPECT_EQ(apps[0]->install_time, 1700000000u);
    EXPECT_STREQ(apps[1]->id, "com.b");
    EXPECT_EQ(apps[1]->install_time, 0u);
    // The caller owns the returned entries. Unused slots are still null from the initialiser, and
    // free accepts null.
    for (QvrtAppInfo *a : apps) std::free(a);

    const QvrtInstallRequest one = request(1, "pkg.bin", "com.a");
    EXPECT_EQ(DVK_DoUninstall(&one), 0);
    uint32_t t = 5;
    ASSERT_EQ(DVK_GetAppInstallTime("com.a", &t), 0);
    EXPECT_EQ(t, 0u);
    // Kind 2 cannot be uninstalled: it returns 8 without an OS call, which is why only two calls
    // are counted below.
    const QvrtInstallRequest two = request(2);
    EXPECT_EQ(DVK_DoUninstall(&two), 8);
    // Kind 5 is removed by the request's name, not its application id, so the call must carry
    // "optpkg" and type 3.
    QvrtInstallRequest opt = request(5);
    opt.name = "optpkg";
    EXPECT_EQ(DVK_DoUninstall(&opt), 0);
    const auto calls = install_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(contains(calls[0], "OsUninstallFile(\"com.a\", 1)")) << calls[0];
    EXPECT_TRUE(contains(calls[1], "OsUninstallFile(\"optpkg\", 3)")) << calls[1];
}

TEST_F(AgentPlatform, InstallerModeInstallsASignedApplication) {
    if (getuid() >= 1000) GTEST_SKIP() << "the installer needs a system user";
    // Application users must reach the terminal's folders.
    for (fs::path p = term.root(); p != "/" && p != "/tmp"; p = p.parent_path()) chmod(p.c_str(), 0755);
    for (const char *d : {"/data/app", "/data/tmp", "/tmp"}) fs::create_directories(term.path(d));
    chmod(term.path("/tmp").c_str(), 01777);
    const std::string tree = term.path("/build/pay");
    fs::create_directories(tree + "/bin");
    write_file(tree + "/appinfo", "[app]\nid = pay\nbin = bin/demo\nversion = 1.1\n");
    auto sh = [&](const std::vector<std::string> &argv) {
        const auto r = term.run(argv);
        EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    };
    // The order matters: the program is signed first, then zipped, then the zip is signed as a
    // whole. Zipping from inside the tree puts appinfo at the archive's top level.
    sh({simtest::bin("sim-sign"), "--class", "2", "append", "/bin/true", tree + "/bin/demo"});
    const std::string zipped = term.path("/build/pay.zip");
    sh({"/bin/sh", "-c", "cd " + tree + " && zip -qry " + zipped + " ."});
    fs::create_directories(term.path("/data/public/download"));
    sh({simtest::bin("sim-sign"), "--class", "2", "append", zipped, term.path("/data/public/download/pay.aip")});
    term.ctl("install mode installer");

    const QvrtInstallRequest r = request(1, "pay.aip", "pay");
    EXPECT_EQ(DVK_DoInstall(&r), 0) << read_file(term.root() + "/sim/installer.log");
    EXPECT_TRUE(fs::exists(term.path("/data/app/pay/bin/demo")));
    QvrtAppInfo *apps[128] = {};
    ASSERT_EQ(DVK_GetAppInstalled(0, apps), 1);
    EXPECT_STREQ(apps[0]->id, "pay");
    EXPECT_STREQ(apps[0]->version, "1.1");
    EXPECT_GT(apps[0]->install_time, 0u);
    std::free(apps[0]);
}

/* An archive install hands each entry to the root installer: an entry that is a link out of the
 * archive never reaches it, so a root-only file cannot be copied into the application. */
TEST_F(AgentPlatform, ArchiveLinkOutIsNotInstalled) {
    if (getuid() >= 1000) GTEST_SKIP() << "the installer needs a system user";
    for (fs::path p = term.root(); p != "/" && p != "/tmp"; p = p.parent_path()) chmod(p.c_str(), 0755);
    for (const char *d : {"/data/app/pay", "/data/tmp", "/tmp", "/data/security", "/data/public/download"})
        fs::create_directories(term.path(d));
    chmod(term.path("/tmp").c_str(), 01777);
    ASSERT_EQ(chown(term.path("/data/app/pay").c_str(), 10001, 10001), 0);
    write_file(term.path("/data/security/tmk.bin"), "ROOT-ONLY TMK");
    // With mode 0600 an application user cannot read the file, so its content could reach the
    // application only through the installer.
    chmod(term.path("/data/security/tmk.bin").c_str(), 0600);
    int status = 0;
    // The link is aimed from the unpack folder: three levels up from /data/public/unzip/pay is
    // /data, which makes the target /data/security/tmk.bin, the file written above.
    run("cd " + term.path("/data/public/download") +
            " && python3 -c 'import tarfile\nt=tarfile.open(\"leak.tar\",\"w\")\n"
            "i=tarfile.TarInfo(\"leak.dat\"); i.type=tarfile.SYMTYPE; i.linkname=\"../../../security/tmk.bin\"\n"
            "t.addfile(i)\nt.close()\n'",
        &status);
    ASSERT_EQ(status, 0);
    term.ctl("install mode installer");

    const QvrtInstallRequest r = request(3, "leak.tar", "pay", 1);
    EXPECT_EQ(DVK_DoInstall(&r), 2);
    const fs::path data = term.path("/data/app/pay/data");
    // The data folder may never have been created, and is_empty would throw on it, so existence is
    // tested first.
    EXPECT_TRUE(!fs::exists(data) || fs::is_empty(data));
    EXPECT_EQ(read_file(term.path("/data/security/tmk.bin")), "ROOT-ONLY TMK");
}

}  // namespace
