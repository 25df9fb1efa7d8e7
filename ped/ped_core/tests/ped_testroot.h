// A provisioned terminal that this test process lives in, with the fixed values of the storage
// tests: storage key 00 01 .. 17, clock 2026-03-15 10:20:30 UTC (frozen), random seed 1.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ped_core/ped_bbl.h"
#include "ped_core/ped_deploy.h"
#include "ped_core/ped_security.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_storage.h"
#include "simtest/ped.h"
#include "syscore/logger.h"
#include "syscore/properties.h"
#include "simtest/shell.h"
#include "simtest/terminal.h"
#include "tamper_recorder.h"

#include <mutex>
#include <vector>

// The wait the PIN-interval rule asks for, recorded in place of the waiting screen (which has its
// own tests with a PED screen): the seconds asked and a result a test sets (0 by default).
namespace interval_wait {
inline std::mutex &mu() {
    static std::mutex m;
    return m;
}
inline std::vector<int> &asked_list() {
    static std::vector<int> v;
    return v;
}
inline int &result() {
    static int r = 0;
    return r;
}
inline int wait(int seconds) {
    std::lock_guard<std::mutex> l(mu());
    asked_list().push_back(seconds);
    return result();
}
inline std::vector<int> asked() {
    std::lock_guard<std::mutex> l(mu());
    return asked_list();
}
inline void set_result(int r) {
    std::lock_guard<std::mutex> l(mu());
    result() = r;
}
inline void clear() {
    std::lock_guard<std::mutex> l(mu());
    asked_list().clear();
    result() = 0;
}
}  // namespace interval_wait

extern "C" void property_client_dtor(void);

namespace pedtest {

inline const char *kSekHex = "000102030405060708090A0B0C0D0E0F1011121314151617";
inline const char *kIvHex = "000102030405060708090A0B0C0D0E0F";

inline std::string slurp(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

inline void spit(const std::string &p, const std::string &data) {
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

inline std::string hex(const std::string &bytes) {
    static const char k[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(k[c >> 4]);
        out.push_back(k[c & 15]);
    }
    return out;
}

inline std::string unhex(const std::string &h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string run_cmd(const std::string &cmd) { return simtest::shell_output(cmd); }

// CRC-32 (0x04C11DB7, no reflection, no final XOR) computed by an independent Python routine.
inline uint32_t py_crc(const std::string &bytes, uint32_t start) {
    std::string cmd =
        "python3 -c \"import sys\n"
        "d=bytes.fromhex(sys.argv[1]); c=int(sys.argv[2])\n"
        "for b in d:\n"
        "  c^=b<<24\n"
        "  for _ in range(8): c=((c<<1)^0x04C11DB7)&0xFFFFFFFF if c&0x80000000 else (c<<1)&0xFFFFFFFF\n"
        "print(c)\" " +
        hex(bytes) + " " + std::to_string(start);
    return static_cast<uint32_t>(std::stoul(run_cmd(cmd)));
}

// Deciphers with the openssl command under the fixed storage key.
inline std::string openssl_decipher(const std::string &bytes) {
    char tmpl[] = "/tmp/pedtest.XXXXXX";
    const char *base = getenv("TMPDIR");
    std::string path = std::string(base ? base : "/tmp") + "/pedtest." + std::to_string(getpid()) + ".bin";
    spit(path, bytes);
    (void)tmpl;
    std::string out = run_cmd(std::string("openssl enc -d -aes-192-cbc -nopad -K ") + kSekHex + " -iv " + kIvHex +
                              " -in " + path);
    std::filesystem::remove(path);
    return out;
}

inline uint32_t le32(const std::string &s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// Forgets what the storage code keeps per run, so that it starts afresh on a new root.
inline void forget_run_state() {
    // The property area and the log nodes of the previous root are let go first.
    property_client_dtor();
    property_init();
    log_close_all();
    PedBblForget();
    s_PedPinIntervalForget();
    PedDeployForget();
    PedLoadSecurityLevel();
    PedRuntimeStateReset();
    standin_ped9::clear();
    interval_wait::clear();
    PedSetIntervalWait(interval_wait::wait);
}

class PedRoot : public ::testing::Test {
  public:
    std::unique_ptr<simtest::Terminal> term;

    // Makes a fresh terminal with the fixed clock and seed; provisions it unless told not to.
    void fresh(bool provision = true, simtest::PedOptions o = {}, const std::vector<std::string> &props = {}) {
        term.reset();
        term = std::make_unique<simtest::Terminal>();
        setenv("TZ", "UTC", 1);
        tzset();
        term->use_here();
        term->ctl("time set 2026-03-15T10:20:30");
        term->ctl("time freeze");
        term->ctl("random seed 1");
        for (const std::string &p : props) term->ctl("prop set " + p);
        if (provision) {
            if (o.sek.empty()) o.sek = kSekHex;
            if (o.sn.empty()) o.sn = "TESTSN01";
            simtest::provisionPed(*term, o);
        }
        forget_run_state();
    }

    void SetUp() override { fresh(); }
    // Sets the terminal's clock to the host's (certificates made by OpenSSL are dated by it).
    void follow_host_clock() {
        time_t now = time(nullptr);
        struct tm tm;
        gmtime_r(&now, &tm);
        char iso[32];
        strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%S", &tm);
        term->ctl(std::string("time set ") + iso);
    }
    void TearDown() override {
        forget_run_state();
        term.reset();
    }

    std::string file(const std::string &platform) { return slurp(term->path(platform)); }
    std::string ped_log() {
        term->ctl("log flush");
        return slurp(term->path("/sim/log/ped.log"));
    }
    std::string main_log() {
        term->ctl("log flush");
        return slurp(term->path("/sim/log/main.log"));
    }
    std::vector<std::pair<int, int>> events() { return standin_ped9::events(); }
};

}  // namespace pedtest
