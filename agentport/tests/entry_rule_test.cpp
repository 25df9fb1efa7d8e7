/* One rule for the entries of an archive: the installer's extraction and the agent's unpacker
 * give every kind of entry the same verdict, and a refused entry leaves nothing of itself. */
#include "agent_fixture.h"

#include <agentport/agentport.h>
#include <installer/toolbox.h>

#include <sys/stat.h>

using namespace agenttest;
namespace fs = std::filesystem;

namespace {

// Each archive goes through both unpackers under one terminal root, and one expected verdict is
// compared with both results.
class EntryRule : public RootTest {
protected:
    // The script runs in the root's host folder, so an archive saved as "fifo.tar" is /fifo.tar to
    // the agent.
    void python(const std::string &script) {
        int status = 0;
        run("cd " + root + " && python3 -c '" + script + "'", &status);
        ASSERT_EQ(status, 0) << script;
    }
};

TEST_F(EntryRule, InstallerAndAgentGiveEveryKindTheSameVerdict) {
    struct Kind {
        const char *name;
        const char *entry;  // tarfile arguments of the entry after "ok.dat"
        // Stands for two checks at once: a return of 0, and an "e" that exists afterwards.
        bool accepted;
    } const kinds[] = {
        {"regular", "\"e\", b\"data\"", true},
        {"folder", "\"e\", b\"\", tarfile.DIRTYPE", true},
        {"link_inside", "\"e\", b\"\", tarfile.SYMTYPE, \"ok.dat\"", true},
        {"link_out", "\"e\", b\"\", tarfile.SYMTYPE, \"../../../secret\"", false},
        {"absolute_link", "\"e\", b\"\", tarfile.SYMTYPE, \"/etc/passwd\"", false},
        {"hard_link", "\"e\", b\"\", tarfile.LNKTYPE, \"ok.dat\"", false},
        {"char_device", "\"e\", b\"\", tarfile.CHRTYPE, \"\", 1, 3", false},
        {"fifo", "\"e\", b\"\", tarfile.FIFOTYPE", false},
    };
    std::string make =
        "import tarfile, io\n"
        "def add(t, name, data=b\"x\", kind=tarfile.REGTYPE, link=\"\", major=0, minor=0):\n"
        "    i=tarfile.TarInfo(name); i.type=kind; i.linkname=link; i.devmajor=major; i.devminor=minor\n"
        "    i.size=len(data) if kind==tarfile.REGTYPE else 0; i.mode=0o644\n"
        "    t.addfile(i, io.BytesIO(data) if kind==tarfile.REGTYPE else None)\n";
    // Entry ok.dat comes first, so the links to it have a real target. From /x/link_out/agent,
    // three steps up reach the root, where the secret lies.
    for (const auto &k : kinds)
        make += std::string("t=tarfile.open(\"") + k.name + ".tar\", \"w\")\nadd(t, \"ok.dat\")\nadd(t, " +
                k.entry + ")\nt.close()\n";
    python(make);
    write_file(at("/secret"), "s");
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string tar = read_file(at(std::string("/") + k.name + ".tar"));
        // Separate folders keep one unpacker's "e" from passing as the other's.
        const std::string inst = std::string("/x/") + k.name + "/installer";
        const std::string agent = std::string("/x/") + k.name + "/agent";
        fs::create_directories(at(inst));
        fs::create_directories(at(agent));
        // The installer gets the archive's bytes from memory, the agent its path.
        const int by_installer =
            extract_file(ARCHIVE_KIND_TAR, tar.data(), tar.size(), inst.c_str(), nullptr, nullptr, 0, 0644, nullptr);
        const int by_agent = DVK_ZipUnpack((std::string("/") + k.name + ".tar").c_str(), agent.c_str());
        EXPECT_EQ(by_installer == 0, k.accepted) << by_installer;
        EXPECT_EQ(by_agent == 0, k.accepted) << by_agent;
        for (const std::string &dir : {inst, agent}) {
            struct stat st;
            // lstat looks at the entry itself. stat would follow a link and report a dangling one
            // as missing, so a refused link left behind could go unseen.
            const bool made = lstat(at(dir + "/e").c_str(), &st) == 0;
            EXPECT_EQ(made, k.accepted) << dir;
            // An accepted link is exempt; the others must be a regular file or a folder.
            if (made && !S_ISLNK(st.st_mode)) {
                EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) << dir;
            }
        }
    }
    EXPECT_EQ(read_file(at("/secret")), "s");
}

}  // namespace
