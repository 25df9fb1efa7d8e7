// A simulated terminal living in this process, the management server on loopback and one
// remote-load session between them.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mgmtsrv.h"
#include "simtest/terminal.h"
#include "simtest/until.h"
#include "syscore/properties.h"
#include "tms/kestrum.h"

namespace tmstest {

inline std::vector<TmsDisplayInfo> g_shown;
// The callback receives no context argument, hence the global list. The structure is copied
// because the entry has to outlast the call.
inline void record_display(TmsDisplayInfo *i) { g_shown.push_back(*i); }

// Takes int so that callers can list values above 127 without narrowing errors; each is cut to its
// low eight bits, so 256 would become 0.
inline std::vector<uint8_t> bytes(std::initializer_list<int> l) {
    std::vector<uint8_t> v;
    for (int x : l) v.push_back(static_cast<uint8_t>(x));
    return v;
}

// The standard fixes the output of mt19937 for a given seed, so the same n and seed give the same
// bytes with any library. A distribution object would not promise that.
inline std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = static_cast<uint8_t>(g());
    return v;
}


// Runs a shell pipeline and returns its standard output (the goldens' own tools).
inline std::string sh(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The management server as its own process ("mgmtsrv --script F --root R") on loopback: the
// script goes to it as a JSON file, frames, uploads and connections come back from its ledger.
class PeerProcess {
  public:
    // Writes the script, starts the peer and waits for the port it announces. On failure port()
    // stays 0 instead of an exception or a test failure being raised.
    PeerProcess(const std::string &root, const mgmtsrv::Script &s) : root_(root) {
        // Counts across the whole process, so a second peer under the same root gets script.2 and
        // leaves the files of script.1 alone.
        static int serial = 0;
        std::string dir = root + "/sim/mgmtsrv/script." + std::to_string(++serial);
        std::filesystem::create_directories(dir);
        std::vector<std::string> content;
        for (size_t i = 0; i < s.tasks.size(); i++) {
            // Paths are collected in task order, so content[i] belongs to s.tasks[i] when
            // script_json combines the two.
            content.push_back(dir + "/task" + std::to_string(i) + ".bin");
            std::ofstream(content.back(), std::ios::binary)
                .write(reinterpret_cast<const char *>(s.tasks[i].content.data()),
                       static_cast<std::streamsize>(s.tasks[i].content.size()));
        }
        std::ofstream(dir + "/script.json") << mgmtsrv::script_json(s, content);
        // Has to be taken before the spawn. Peers under one root share a ledger: if it holds 12
        // lines now, this object reads from index 12 on.
        ledger_from_ = read_ledger().size();
        int in[2], out[2];
        // Close-on-exec keeps the parent's pipe ends out of the child. Were the child to inherit
        // in[1], its standard input would never reach end of file and stop() could wait forever.
        // The dup2 copies for descriptors 0 and 1 don't carry the flag.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<std::string> words{simtest::bin("mgmtsrv"), "--script", dir + "/script.json",
                                       "--root", root};
        std::vector<char *> argv;
        // argv points into the strings of words, so words must not change or go out of scope
        // before the spawn.
        for (auto &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        // posix_spawn returns an error number rather than setting errno. A pid of -1 makes the
        // read loop and stop() skip the child.
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        // The parent must drop its copy of the write end, or a child that dies early would not
        // show up as end of file on out[0].
        close(out[1]);
        stdin_ = in[1];
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        char c;
        // Reads single bytes after a poll, so that a silent child can't block the test: the loop
        // ends at the newline, at end of file or after 10 s without a byte.
        while (pid_ > 0 && line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0 &&
               read(out[0], &c, 1) == 1)
            line += c;
        close(out[0]);
        // rfind with position 0 is a prefix test. "port=40123" followed by a newline gives 40123,
        // since atoi stops at the first non-digit.
        if (line.rfind("port=", 0) == 0) port_ = atoi(line.c_str() + 5);
    }
    ~PeerProcess() { stop(); }
    int port() const { return port_; }
    // No signal is sent: closing the pipe gives the peer end of file on its standard input, and
    // waitpid then waits for it to exit, so the close must come first. Both members are reset, so
    // the destructor may call this again after TearDown.
    void stop() {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::vector<mgmtsrv::Frame> frames() const {
        std::vector<mgmtsrv::Frame> out;
        each([&](cJSON *o) {
            cJSON *cmd = cJSON_GetObjectItem(o, "cmd"), *h = cJSON_GetObjectItem(o, "hex");
            // Ledger lines of other kinds, such as connects and closes, lack these two texts and
            // are skipped.
            if (!cJSON_IsString(cmd) || !cJSON_IsString(h)) return;
            mgmtsrv::Frame f{};
            f.ms = static_cast<int64_t>(cJSON_GetNumberValue(cJSON_GetObjectItem(o, "ms")));
            f.cmd = static_cast<uint8_t>(strtol(cmd->valuestring, nullptr, 16));
            std::string t = h->valuestring;
            // Two hex digits make a byte, so "02a1" gives 0x02 and 0xA1; an odd last digit is left
            // out.
            for (size_t i = 0; i + 1 < t.size(); i += 2)
                f.raw.push_back(static_cast<uint8_t>(strtol(t.substr(i, 2).c_str(), nullptr, 16)));
            f.crc_ok = cJSON_IsTrue(cJSON_GetObjectItem(o, "crc"));
            out.push_back(std::move(f));
        });
        return out;
    }
    std::vector<std::string> uploads(uint8_t cmd) const {
        char want[8];
        // The ledger holds the command as text, so the number is given the same shape, two
        // lower-case hex digits: 10 becomes "0a".
        snprintf(want, sizeof want, "%02x", cmd);
        std::vector<std::string> out;
        each([&](cJSON *o) {
            cJSON *u = cJSON_GetObjectItem(o, "upload");
            if (u && std::string(cJSON_GetStringValue(cJSON_GetObjectItem(u, "cmd"))) == want)
                out.push_back(cJSON_GetStringValue(cJSON_GetObjectItem(u, "json")));
        });
        return out;
    }
    int connections() const {
        int n = 0;
        each([&](cJSON *o) { n += cJSON_GetObjectItem(o, "connect") != nullptr; });
        return n;
    }

  private:
    // A ledger that doesn't exist yet reads as no lines, which gives the first peer a starting
    // index of 0.
    std::vector<std::string> read_ledger() const {
        std::vector<std::string> lines;
        std::ifstream in(root_ + "/sim/mgmtsrv/ledger.jsonl");
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // The ledger once every connection the peer accepted has ended in it (each "connect" has its
    // "closed"): the terminal's side may have ended its session before the peer has read and
    // logged the last frames. Bounded (30 s) for a connection left open.
    std::vector<std::string> settled_ledger() const {
        // Declared outside the lambda so that the last reading is still returned when the wait
        // times out.
        std::vector<std::string> lines;
        simtest::until(
            [&] {
                lines = read_ledger();
                // Only this peer's lines are counted. With no connection logged the count is 0 and
                // the wait ends at once, so query the ledger after the session, not before.
                int open = 0;
                for (size_t i = ledger_from_; i < lines.size(); i++) {
                    if (lines[i].find("\"connect\":") != std::string::npos) open++;
                    if (lines[i].find("\"closed\":") != std::string::npos) open--;
                }
                return open <= 0;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(10));
        return lines;
    }
    // Every call reads the file again and may wait for it to settle. The object passed to f is
    // freed right afterwards, so f must copy what it keeps. Lines that don't parse are skipped.
    template <class F> void each(F f) const {
        auto lines = settled_ledger();
        for (size_t i = ledger_from_; i < lines.size(); i++) {
            cJSON *o = cJSON_Parse(lines[i].c_str());
            if (o) f(o);
            cJSON_Delete(o);
        }
    }
    std::string root_;
    size_t ledger_from_ = 0;
    pid_t pid_ = -1;
    int stdin_ = -1, port_ = 0;
};

// A test calls start() with a script, then load(), then looks at the frames, the last error pair
// or the recorded OS calls. SetUp makes the terminal current before anything that depends on its
// root.
class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Pins local time to UTC, so that times don't vary with the zone of the build machine.
        setenv("TZ", "UTC", 1);
        term.use_here();
        // This process's property area is the new terminal's.
        property_client_dtor();
        // Must follow use_here(), and comes before the property settings below, so that this
        // process looks at the area they change.
        property_client_ctor();
        term.ctl("time set 2025-03-12T10:30:00");
        term.ctl("time rate 50");
        term.ctl("prop set persist.sys.tm.sn TMSN000001");
        term.ctl("prop set ro.fac.mach v592");
        term.ctl("prop set ro.fac.sn SN12345");
        std::filesystem::create_directories(term.path("/data/public"));
        // The authentication keys of the terminal and of the peer (which reads the same file).
        write_keys(kTestKeys);
        // The list is global and outlives the fixture, so entries of the previous test would
        // otherwise be counted in this one.
        g_shown.clear();
        CallExternalDisplayFunc(record_display);
        KestrumSetReboot(0);
    }
    // The test keys, as a keys file holds them.
    static constexpr const char *kTestKeys = "auxk_tvr7=9C0O3R9D0Z2I7820\nnwpa_goe6=1443U1P1S0G3G4H2\n";
    void write_keys(const std::string &text) { std::ofstream(term.path("/data/KestrumKeys.cfg")) << text; }
    // Stops the peer while the terminal's tree still exists, and removes the callback so that
    // later code doesn't add to g_shown.
    void TearDown() override {
        if (peer) peer->stop();
        CallExternalDisplayFunc(nullptr);
    }
    // Must come before load() and frames(), which dereference peer. A second call builds the new
    // peer before the assignment destroys the old one.
    void start(const mgmtsrv::Script &s) {
        peer = std::make_unique<PeerProcess>(term.root(), s);
    }
    // One remote load over LAN to the peer.
    int load(uint8_t load_flags = 0x24, const char *term_id = "12345678") {
        TmsConnectParams b;
        // Clears the whole union and every field not set below; the texts are then given as ""
        // rather than left null.
        memset(&b, 0, sizeof b);
        b.ucCommType = TMS_LINK_LAN;
        b.pszAppName = "";
        b.ucLoadFlag = load_flags;
        b.pszTermID = term_id;
        // The address is kept in a member, so the pointer stored in the block stays valid after
        // this function returns.
        snprintf(host, sizeof host, "127.0.0.1");
        b.tUnion.tTcp.psLocalIP = "";
        b.tUnion.tTcp.psRfu = "";
        b.tUnion.tTcp.psHost = host;
        // The peer reports its port only at run time, so the block can't be prepared before
        // start().
        b.tUnion.tTcp.usPort = static_cast<uint16_t>(peer->port());
        b.tUnion.tTcp.psMask = "";
        b.tUnion.tTcp.psGateway = "";
        return KestrumRemoteLoadApp(&b);
    }
    std::vector<mgmtsrv::Frame> frames(int cmd) {
        std::vector<mgmtsrv::Frame> out;
        // Goes through the settled ledger, so it may wait until the peer has logged the end of its
        // connections.
        for (auto &f : peer->frames())
            if (f.cmd == cmd) out.push_back(f);
        return out;
    }
    std::pair<int, int> pair() {
        int p[2];
        KestrumGetLastErr(p);
        return {p[0], p[1]};
    }
    bool exists(const char *platform_path) {
        return std::filesystem::exists(term.path(platform_path));
    }
    // Keeps the order of the calls, and the whole recorded text, arguments included. None of the
    // four names is a prefix of another, so a call is listed at most once.
    std::vector<std::string> installs() {
        std::vector<std::string> out;
        for (auto &c : term.call_sequence())
            for (const char *n : {"OsInstallFile", "OsFirmwareUpgrade", "OsBootUpgrade",
                                  "OsUninstallFile"})
                if (c.rfind(n, 0) == 0) out.push_back(c);
        return out;
    }
    // Type and id are cut to one byte. The content is taken by value and moved, so a caller
    // passing a temporary avoids a copy.
    static mgmtsrv::Task task(int type, int id, const std::string &app, const std::string &version,
                              std::vector<uint8_t> content, const std::string &file = "") {
        mgmtsrv::Task t;
        t.type = static_cast<uint8_t>(type);
        t.id = static_cast<uint8_t>(id);
        t.app = app;
        t.version = version;
        t.file = file;
        t.content = std::move(content);
        return t;
    }
    // Leaves an application record under the terminal's root, with the id doubling as the name.
    // Calling it again for the same id replaces the version.
    void install_app(const std::string &id, const std::string &version) {
        std::filesystem::create_directories(term.path("/data/appinfo/" + id));
        std::ofstream(term.path("/data/appinfo/" + id + "/appinfo"))
            << "[app]\nid=" << id << "\nname=" << id << "\nversion=" << version << "\n";
    }

    // Declared before peer, so it is destroyed after it: the peer process works in this terminal's
    // root.
    simtest::Terminal term;
    std::unique_ptr<PeerProcess> peer;
    char host[64];
};

}  // namespace tmstest
