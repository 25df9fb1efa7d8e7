/* The agent peer: it loads the shipped libagentport.so.3 with dlopen and drives it from a script,
 * as an application user (uid 1000) of the simulated terminal, with TZ=UTC. */
#include "agent_fixture.h"

#include <simtest/terminal.h>

#include <sys/stat.h>

#include <map>
#include <regex>

using namespace agenttest;
namespace fs = std::filesystem;

namespace {

class AgentPeer : public ::testing::Test {
protected:
    // The script runs as uid 1000, so each folder above the terminal root needs search permission
    // too; the loop climbs until "/" or "/tmp".
    void SetUp() override {
        // Application users reach the terminal's folders; the agent's folder is theirs.
        for (fs::path p = term.root(); p != "/" && p != "/tmp"; p = p.parent_path()) chmod(p.c_str(), 0755);
        fs::create_directories(term.path("/data/public"));
        chmod(term.path("/data").c_str(), 0755);
        // World-writable with the sticky bit: the agent can create its folders here, while users
        // cannot remove each other's entries.
        chmod(term.path("/data/public").c_str(), 01777);
    }
    /* Runs the script; one JSON line per call. */
    std::vector<std::string> agent(const std::string &script, const std::vector<std::string> &opts = {}) {
        write_file(term.path("/agent.script"), script);
        // The test's user writes the script and uid 1000 reads it, whatever the umask.
        chmod(term.path("/agent.script").c_str(), 0644);
        std::vector<std::string> argv = {simtest::bin("simctl"), "run", "--uid", "1000", "--", simtest::bin("agent")};
        // Options such as "--threads" go before the script path, which stays the last argument.
        argv.insert(argv.end(), opts.begin(), opts.end());
        argv.push_back(term.path("/agent.script"));
        const auto r = term.run(argv, {{"TZ", "UTC"}}, 240000);
        // A failed run is recorded with its error output but does not stop here, so the lines that
        // were printed are still returned.
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // gtest builds a new fixture object for each test, so no test sees the files or tables of
    // another.
    simtest::Terminal term;
};

/* The value of a field of a JSON line (numbers and plain strings). */
std::string field(const std::string &line, const std::string &name) {
    const std::regex re("\"" + name + "\":(\"([^\"]*)\"|(-?[0-9]+)|true|false)");
    std::smatch m;
    if (!std::regex_search(line, m, re)) return "<none>";
    return m[2].matched ? m[2].str() : m[3].matched ? m[3].str() : m[1].str();
}

// Line i of the output answers call i of the script, so adding or moving a call shifts the indexes
// checked below.
TEST_F(AgentPeer, RunsCallsThroughTheLoadedLibrary) {
    // Thirty-two characters, used directly as the 32 bytes of an AES-256 key.
    const std::string key = "0123456789abcdefghijklmnopqrstuv";
    const auto lines = agent(
        "GetVersion\n"
        "HttpSupported\n"
        "Base64Encode 666f6f626172\n"
        "Base64Decode Zm9v!mFy\n"
        "MD5 616263\n"
        "Aes256Encrypt " + key + " 00112233445566778899aabbccddeeff\n"
        "SetData it's x');DROP\n"
        "GetData it's\n"
        "WriteFile part.bin 0 616263\n"
        "WriteFile part.bin 1 646566\n"
        "ReadFile part.bin 1 10\n"
        "FileMD5 part.bin\n"
        "WriteFile ../escape 0 00\n"
        "GetSysType\n");
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(field(lines[0], "text"), "1.0.0");
    EXPECT_EQ(field(lines[1], "result"), "0");
    EXPECT_EQ(field(lines[2], "text"), "Zm9vYmFy");
    EXPECT_EQ(field(lines[3], "result"), "-1");
    EXPECT_EQ(field(lines[4], "md5"), "900150983cd24fb0d6963f7d28e17f72");
    // openssl enc -aes-256-ecb -K <key text in hex> over the same 16 bytes.
    const std::string key_hex = hex(reinterpret_cast<const unsigned char *>(key.data()), key.size());
    write_file(term.path("/aes.in"), std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
    const std::string want =
        run("openssl enc -aes-256-ecb -K " + key_hex + " -in " + term.path("/aes.in") + " | od -An -v -tx1 | tr -d ' \\n'");
    // PKCS#7 adds a whole block when the data already fills its blocks: 16 bytes become 32.
    EXPECT_EQ(field(lines[5], "result"), "32");
    EXPECT_EQ(field(lines[5], "data"), want);
    EXPECT_EQ(field(lines[6], "result"), "0");
    // The quotes in key and value come back unchanged, so they were stored as data and did not end
    // the SQL text.
    EXPECT_EQ(field(lines[7], "value"), "x');DROP");
    // The file holds "abcdef" after the append. Ten bytes from offset 1 are asked for and the five
    // that exist are returned, "bcdef".
    EXPECT_EQ(field(lines[10], "data"), "6263646566");
    EXPECT_EQ(field(lines[11], "md5"), run("printf abcdef | md5sum").substr(0, 32));
    EXPECT_EQ(field(lines[12], "result"), "-1");
    // "../escape" would land one level above the download folder, so that is where the file must
    // not appear.
    EXPECT_FALSE(fs::exists(term.path("/data/public/escape")));
    EXPECT_EQ(field(lines[13], "text"), "Linux");
}

TEST_F(AgentPeer, EightThreadsShareTheTables) {
    // 8 threads, each 1,002 mixed calls.
    const auto lines = agent("SetData k1 v1\nGetData k1\nSetData k2 v2\nGetData k2\nClearData k3\nSetData k3 v3\n",
                             {"--threads", "8", "--repeat", "167"});
    // 8 threads times 167 rounds times 6 calls make 8,016 lines.
    ASSERT_EQ(lines.size(), 8u * 167u * 6u);
    // No call may fail under contention: k1 and k2 are never cleared, so each read follows a write
    // of its own thread. Clearing k3 must give 0 even when another thread has just removed it.
    size_t failed = 0;
    for (const auto &l : lines)
        if (field(l, "result") != "0") ++failed;
    EXPECT_EQ(failed, 0u);
    // Repeated writes replace a row instead of adding one. Every thread sets k3 after clearing it,
    // so the last operation on k3 is a write and three rows remain.
    EXPECT_EQ(run("sqlite3 " + term.path("/data/public/agent/agent.db") + " 'SELECT count(*) FROM kv'"), "3\n");
}

}  // namespace
