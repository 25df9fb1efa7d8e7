// Fixture of the charge sale tests: the host-link terminal (English texts) with the switch peer,
// the charge driver run in it, the receipt pages and the journal and repository files.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostfixture.h"
#include "prntest/receiptlog.h"

namespace chgfix {

const std::string kTrack = "6037991234567890=2912101123456789";
const std::string kPan = "6037991234567890";
constexpr size_t kRec = 4476;  // a journal record; the file has a 2-byte head

class ChargeSale : public hostfix::HostLink {
  protected:
    void SetUp() override {
        HostLink::SetUp();
        set_config(656, 1);  // English texts
    }
    static std::string script(const std::string &rules = "") { return pin_script(kPan, "1234", rules); }

    std::string drv(const std::vector<std::string> &args, int timeout_ms = 60000) {
        return drv_of("chgdrv", args, timeout_ms);
    }
    // A run of the driver PROG (chgdrv, walletdrv) with ENV added to its environment, which must
    // end with status 0.
    std::string drv_of(const char *prog, const std::vector<std::string> &args, int timeout_ms = 60000,
                       const std::map<std::string, std::string> &env = {}) {
        std::vector<std::string> argv{simtest::bin(prog)};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = term.run(argv, env, timeout_ms);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // A driver run whose boxes and waits run on the clock: at normal speed until the switch has
    // a new request (or at once without a link), then RATE times faster.
    std::string running(const std::vector<std::string> &args, int rate = 200, bool linked = true,
                        const std::map<std::string, std::string> &env = {}) {
        return running_of("chgdrv", args, rate, linked, env);
    }
    std::string running_of(const char *prog, const std::vector<std::string> &args, int rate, bool linked,
                           const std::map<std::string, std::string> &env = {}) {
        std::vector<std::string> argv{simtest::bin(prog)};
        argv.insert(argv.end(), args.begin(), args.end());
        const simtest::RunResult r = run_on_clock(argv, env, rate, linked);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // The online sale of service 0 from the PIN on.
    std::string sale(const std::vector<std::string> &pre = {}, int rate = 200, const std::string &track = kTrack,
                     bool linked = true) {
        std::vector<std::string> args = pre;
        for (const std::string &a : {std::string("sale"), track, std::string("1234")}) args.push_back(a);
        return running(args, rate, linked);
    }
    // The multiple sale by card of service 0 from the count on.
    std::string multi(const std::string &count, const std::vector<std::string> &pre = {}, int rate = 200) {
        std::vector<std::string> args = pre;
        for (const std::string &a : {std::string("multi"), kTrack, count, std::string("1234")}) args.push_back(a);
        return running(args, rate);
    }
    std::vector<std::string> pages() { return prntest::fold(term.call_sequence()); }
    static size_t count(const std::vector<std::string> &log, const std::string &part) {
        size_t n = 0;
        for (const std::string &l : log) n += l.find(part) != std::string::npos;
        return n;
    }
    // The PIN records of F22.DAT (a 2-byte count, then 184-byte slots), oldest first.
    std::vector<std::string> pins() {
        const std::string f = read("F22.DAT");
        std::vector<std::string> out;
        for (size_t at = 2; at + 184 <= f.size(); at += 184)
            if (f.compare(at, 7, std::string("SVER_1\0", 7)) == 0) out.push_back(f.substr(at, 184));
        return out;
    }
    static std::string text_at(const std::string &rec, size_t off, size_t width) {
        std::string t = rec.substr(off, width);
        return t.substr(0, t.find('\0'));
    }
    std::string journal_text(size_t off, size_t width) {
        const std::string j = read("F36V2.DAT");
        if (j.size() < 2 + kRec) return "<no record>";
        std::string t = j.substr(2 + off, width);
        return t.substr(0, t.find('\0'));
    }
};

}  // namespace chgfix
