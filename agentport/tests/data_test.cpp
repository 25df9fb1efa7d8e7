/* The agent's tables, its files inside the download directory, the directory cleaner and the
 * archive unpacker, each on a fresh terminal root. */
#include "agent_fixture.h"

#include <agentport/agentport.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace agenttest;
namespace fs = std::filesystem;

namespace {

// The tests write through the agent's calls and then look at the stored rows with the sqlite3
// command line tool, so a mistake that the agent's writer and reader share would still show.
class AgentTables : public RootTest {
protected:
    // The query travels inside double quotes in a shell command, so it may hold single quotes but
    // no double quote, backtick or dollar sign. The tool ends each row with a newline and puts a
    // bar between columns, which the expected texts include.
    std::string sql(const std::string &query) {
        return run("sqlite3 " + at("/data/public/agent/agent.db").string() + " \"" + query + "\"");
    }
};

TEST_F(AgentTables, FreshRootReadsEmptyAndFirstWriteCreatesTheFile) {
    // The buffer starts as "junk" and the time below as 99, so the empty string and the zero must
    // come from the calls themselves.
    char out[64] = "junk";
    EXPECT_EQ(DVK_GetData("k", 0, out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(fs::exists(at("/data/public/agent/agent.db")));
    EXPECT_EQ(DVK_ClearData("never"), 0);
    uint32_t t = 99;
    EXPECT_EQ(DVK_GetAppInstallTime("app", &t), 0);
    EXPECT_EQ(t, 0u);

    ASSERT_EQ(DVK_SetData("k", "v1"), 0);
    EXPECT_TRUE(fs::exists(at("/data/public/agent/agent.db")));
    ASSERT_EQ(DVK_SetData("k", "v2"), 0);
    EXPECT_EQ(sql("SELECT count(*) FROM kv WHERE key='k'"), "1\n");
    EXPECT_EQ(DVK_GetData("k", 0, out), 0);
    EXPECT_STREQ(out, "v2");
    EXPECT_EQ(DVK_ClearData("never"), 0);
    EXPECT_EQ(DVK_ClearData("k"), 0);
    EXPECT_EQ(DVK_GetData("k", 0, out), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(AgentTables, QuotesInKeysAndValuesAreData) {
    const char *key = "it's";
    // Pasted into the text of a statement, the quote in this value would close the literal and the
    // rest would drop the table. It has to come back byte for byte.
    const char *value = "x'); DROP TABLE kv; --";
    ASSERT_EQ(DVK_SetData(key, value), 0);
    ASSERT_EQ(DVK_SetApp("n'ame", "a'); DROP TABLE app; --", 7, 1234), 0);
    char out[64];
    ASSERT_EQ(DVK_GetData(key, 0, out), 0);
    EXPECT_STREQ(out, value);
    EXPECT_EQ(sql("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"), "app\nkv\n");
    uint32_t t = 0;
    EXPECT_EQ(DVK_GetAppInstallTime("a'); DROP TABLE app; --", &t), 0);
    EXPECT_EQ(t, 1234u);
}

TEST_F(AgentTables, OversizedKeysAndValuesAreRefused) {
    // The longest texts accepted: with the closing zero they fill 1024 and 16384 bytes, and out
    // below is exactly large enough for the value. One more character is refused with -1, not cut.
    const std::string key(1023, 'k'), value(16383, 'v');
    ASSERT_EQ(DVK_SetData(key.c_str(), value.c_str()), 0);
    std::vector<char> out(16384);
    ASSERT_EQ(DVK_GetData(key.c_str(), 0, out.data()), 0);
    EXPECT_EQ(std::string(out.data()), value);
    EXPECT_EQ(DVK_SetData((key + "k").c_str(), "v"), -1);
    EXPECT_EQ(DVK_SetData("k", (value + "v").c_str()), -1);
    EXPECT_EQ(DVK_SetApp("n", (key + "k").c_str(), 0, 0), -1);
}

TEST_F(AgentTables, ApplicationRowsReplaceAndClear) {
    ASSERT_EQ(DVK_SetApp("Name", "com.app", 5, 100), 0);
    // The second argument identifies the row, so this call replaces name, info and time. The time
    // is above 2147483647, the largest signed 32-bit number, and would come out negative if it
    // passed through one.
    ASSERT_EQ(DVK_SetApp("Name2", "com.app", 6, 4000000000u), 0);
    EXPECT_EQ(sql("SELECT name, info, install_time FROM app"), "Name2|6|4000000000\n");
    uint32_t t = 0;
    ASSERT_EQ(DVK_GetAppInstallTime("com.app", &t), 0);
    EXPECT_EQ(t, 4000000000u);
    EXPECT_EQ(DVK_ClearApp("com.app"), 0);
    ASSERT_EQ(DVK_GetAppInstallTime("com.app", &t), 0);
    EXPECT_EQ(t, 0u);
}

TEST_F(AgentTables, ThreadsWriteAndReadWithoutFailures) {
    constexpr int kThreads = 8, kCalls = 1000;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            char out[64];
            for (int i = 0; i < kCalls; ++i) {
                // The sum makes threads meet on the same rows: thread 0 in round 6 and thread 3 in
                // round 3 both write k1.
                const std::string key = "k" + std::to_string((t + i) % 5);
                int rc;
                switch (i % 3) {
                case 0: rc = DVK_SetData(key.c_str(), std::to_string(i).c_str()); break;
                case 1: rc = DVK_GetData(key.c_str(), 0, out); break;
                default: rc = DVK_SetApp("n", key.c_str(), t, static_cast<uint32_t>(i)); break;
                }
                if (rc != 0) failures++;
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // Writes happen in rounds 0, 3, 6, 9, 12 and so on, whose remainders by 5 are 0, 3, 1, 4, 2,
    // so each thread reaches all five keys. A count above 5 would mean that a key was inserted
    // twice.
    EXPECT_EQ(sql("SELECT count(*) FROM kv"), "5\n");
}

class AgentFiles : public RootTest {};

TEST_F(AgentFiles, WriteAppendsOrTruncatesAndReadsBack) {
    ASSERT_EQ(DVK_WriteFile("f", 0, "abc", 3), 3);
    // A second argument of 1 adds to the end, while 0 starts the file over.
    ASSERT_EQ(DVK_WriteFile("f", 1, "def", 3), 3);
    EXPECT_EQ(read_file(download("f")), "abcdef");
    EXPECT_EQ(DVK_GetFileSize("f"), 6);
    char buf[8] = {};
    EXPECT_EQ(DVK_ReadFile("f", 2, 3, buf), 3);
    EXPECT_STREQ(buf, "cde");
    // Reading at or past the end gives 0 bytes, not an error; a missing file gives -1 further
    // down, although its size and its deletion give 0.
    EXPECT_EQ(DVK_ReadFile("f", 6, 3, buf), 0);
    EXPECT_EQ(DVK_ReadFile("f", 100, 3, buf), 0);
    ASSERT_EQ(DVK_WriteFile("f", 0, "x", 1), 1);
    EXPECT_EQ(read_file(download("f")), "x");
    EXPECT_EQ(DVK_DeleteFile("f"), 0);
    EXPECT_FALSE(fs::exists(download("f")));
    EXPECT_EQ(DVK_GetFileSize("f"), 0);
    EXPECT_EQ(DVK_DeleteFile("f"), 0);
    EXPECT_EQ(DVK_ReadFile("f", 0, 3, buf), -1);
    ASSERT_EQ(DVK_WriteFile("sub/g", 0, "y", 1), -1);  // no such folder: an open failure
}

TEST_F(AgentFiles, NamesOutsideTheDownloadFolderAreRefused) {
    write_file(at("/data/public/x"), "keep");
    // Directory, name and closing zero must fit in 128 bytes: for a directory text of 20
    // characters the longest name has 128 - 20 - 1 = 107.
    const std::string longest(128 - std::strlen(DOWNLOAD_DIR) - 1, 'n');
    const std::string too_long = longest + "n";
    const char *bad[] = {"", "../x", "/etc/x", "a/../../x", "..", too_long.c_str()};
    char buf[8];
    for (const char *name : bad) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DVK_WriteFile(name, 0, "z", 1), -1);
        EXPECT_EQ(DVK_ReadFile(name, 0, 4, buf), -1);
        EXPECT_EQ(DVK_GetFileSize(name), -1);
        EXPECT_EQ(DVK_DeleteFile(name), -1);
    }
    EXPECT_EQ(DVK_WriteFile(nullptr, 0, "z", 1), -1);
    EXPECT_EQ(read_file(at("/data/public/x")), "keep");
    EXPECT_EQ(DVK_WriteFile(longest.c_str(), 0, "z", 1), 1);  // the longest that fits
    EXPECT_EQ(DVK_WriteFile("..x", 0, "z", 1), 1);           // a name that only starts with dots
}

TEST_F(AgentFiles, ClearDirEmptiesTreesAndLeavesLinkTargets) {
    write_file(at("/data/public/unzip/a/b/c.txt"), "1");
    write_file(at("/data/public/unzip/d.txt"), "2");
    write_file(at("/data/public/outside/keep.txt"), "3");
    // The cleaner has to remove this link itself and not walk through it, or keep.txt would be
    // lost.
    fs::create_directory_symlink(at("/data/public/outside"), at("/data/public/unzip/link"));
    EXPECT_EQ(DVK_ClearDir("/data/public/unzip/"), 0);
    EXPECT_TRUE(fs::is_directory(at("/data/public/unzip")));
    EXPECT_TRUE(fs::is_empty(at("/data/public/unzip")));
    EXPECT_EQ(read_file(at("/data/public/outside/keep.txt")), "3");
    EXPECT_EQ(DVK_ClearDir("/data/public/none"), 0);
    // A path that names a plain file removes that file.
    EXPECT_EQ(DVK_ClearDir("/data/public/outside/keep.txt"), 0);
    EXPECT_FALSE(fs::exists(at("/data/public/outside/keep.txt")));
}

/* Archives made by Python's zipfile and tarfile. */
class AgentUnpack : public RootTest {
protected:
    // The script stands in single quotes in the shell command, so it may hold none itself. The
    // ASSERT leaves only this helper; the calling test goes on.
    void python(const std::string &script) {
        int status = 0;
        run("cd " + root + " && python3 -c '" + script + "'", &status);
        ASSERT_EQ(status, 0) << script;
    }
    std::string dest() const { return "/data/public/unzip/app"; }
};

TEST_F(AgentUnpack, ExtractsZipAndTarEntries) {
    // The archive has no entry for the folder d, so the unpacker must create it.
    python("import zipfile\nz=zipfile.ZipFile(\"a.zip\",\"w\")\nz.writestr(\"a.dat\",\"A\")\nz.writestr(\"d/b.dat\",\"BB\")\nz.close()");
    ASSERT_EQ(DVK_ZipUnpack("/a.zip", dest().c_str()), 0);
    EXPECT_EQ(read_file(at(dest() + "/a.dat")), "A");
    EXPECT_EQ(read_file(at(dest() + "/d/b.dat")), "BB");
    python("import zipfile\nzipfile.ZipFile(\"e.zip\",\"w\").close()");
    EXPECT_EQ(DVK_ZipUnpack("/e.zip", "/data/public/unzip/e"), 0);
    write_file(at("/t.txt"), "just some text\n");
    EXPECT_NE(DVK_ZipUnpack("/t.txt", dest().c_str()), 0);
    EXPECT_NE(DVK_ZipUnpack("/missing.zip", dest().c_str()), 0);
}

TEST_F(AgentUnpack, EntriesEscapingTheFolderWriteNothingOutside) {
    // Each archive holds one harmful entry (after a harmless one).
    const std::string make =
        "import tarfile, io\n"
        "def add(t, name, data=b\"x\", kind=tarfile.REGTYPE, link=\"\"):\n"
        "    i=tarfile.TarInfo(name); i.type=kind; i.linkname=link; i.size=len(data) if kind==tarfile.REGTYPE else 0\n"
        "    t.addfile(i, io.BytesIO(data) if kind==tarfile.REGTYPE else None)\n"
        "for n, entries in [(\"dots\", [(\"../evil\",)]), (\"abs\", [(\"" + root + "/abs_evil\",)]),\n"
        "                   (\"deep\", [(\"a/../../evil\",)]),\n"
        "                   (\"link\", [(\"l\", b\"\", tarfile.SYMTYPE, \"" + root + "/out\"), (\"l/evil\",)]),\n"
        "                   (\"hard\", [(\"h\", b\"\", tarfile.LNKTYPE, \"../../../../secret\")])]:\n"
        "    t=tarfile.open(n + \".tar\", \"w\")\n"
        "    add(t, \"ok.dat\")\n"
        "    for e in entries: add(t, *e)\n"
        "    t.close()\n";
    // Seen from the destination, "../evil" and "a/../../evil" both lead to
    // /data/public/unzip/evil, and four steps up lead to the root with its secret. The "link"
    // archive first plants a link to /out and then writes through it.
    python(make);
    fs::create_directories(at("/out"));
    write_file(at("/secret"), "s");
    for (const char *name : {"dots", "abs", "deep", "link", "hard"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(DVK_ZipUnpack((std::string("/") + name + ".tar").c_str(), dest().c_str()), 0);
        EXPECT_TRUE(fs::is_empty(at("/out")));
        EXPECT_FALSE(fs::exists(at("/data/public/evil")));
        EXPECT_FALSE(fs::exists(at("/data/public/unzip/evil")));
        EXPECT_FALSE(fs::exists(at("/abs_evil")));
        EXPECT_FALSE(fs::exists(root + "/abs_evil"));
        // Leftovers of one archive must not count against the next.
        DVK_ClearDir("/data/public/unzip/");
    }
    EXPECT_EQ(read_file(at("/secret")), "s");
}

}  // namespace
