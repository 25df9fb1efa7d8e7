// A SAM behind the SAM seam for the tests: it logs each request, answers from a table of expected
// requests, and plays the mutual check of the SAM scheme itself (its random, the terminal's
// cryptogram of it checked with OpenSSL's single DES, the cryptogram of the terminal's random).
#pragma once

#include <string.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "mdevice/vqpicc.h"
#include "mpinpad/cless.h"
#include "testutil.h"

namespace samtest {

using hosttest::Bytes;
using hosttest::hex;
using hosttest::tohex;

inline Bytes des(const Bytes &key, const Bytes &block, bool enc = true) {
    return hosttest::ossl("DES-ECB", key.data(), nullptr, block, enc);
}

// One expected request and its answer.
struct Step {
    std::string header;  // "80 01 00 00"
    std::string data;    // "": any data; else the hex the request must carry
    Bytes answer;
    uint8_t sw1 = 0x90, sw2 = 0x00;
    uint8_t transport = 0;  // the exchange's result
    enum Kind { Plain, Random, Mutual } kind = Plain;
    bool wrong_cryptogram = false;  // Mutual: answer a cryptogram that is not the terminal's
};

class ScriptedSam {
  public:
    explicit ScriptedSam(const Bytes &key) : key_(key), rng_(7) {
        self() = this;
        g_SamTransport = SamTransport{&ScriptedSam::detect_cb, &ScriptedSam::exchange_cb, &ScriptedSam::close_cb};
    }
    ~ScriptedSam() {
        SamTransportReset();
        self() = nullptr;
    }
    void expect(Step s) { steps.push_back(std::move(s)); }
    // The select, the SAM's random and the mutual check of the scheme.
    void expect_login(bool wrong = false) {
        expect({"00 A4 04 00", "F2 D0 80 DA A1 A0 00 01", {}});
        Step r{"80 01 00 00", "", {}};
        r.kind = Step::Random;
        expect(r);
        Step m{"80 02 00 00", "", {}};
        m.kind = Step::Mutual;
        m.wrong_cryptogram = wrong;
        expect(m);
    }

    std::deque<Step> steps;
    // "80 01 00 00 | Lc 8 | 12 00 34 56 .. | Le 6" per request.
    std::vector<std::string> log;
    // Requests that did not match the next step, and cryptograms of the SAM random that were wrong.
    std::vector<std::string> faults;
    uint8_t detect_result = 0;
    int closes = 0;
    Bytes mac_key = hex("0F 1E 2D 3C 4B 5A 69 78");
    Bytes last_random;
    Bytes last_expected;  // the terminal's cryptogram the SAM computed last

  private:
    static ScriptedSam *&self() {
        static ScriptedSam *s = nullptr;
        return s;
    }
    static uint8_t detect_cb() { return self()->detect_result; }
    static int close_cb() {
        ++self()->closes;
        return 0;
    }
    static uint8_t exchange_cb(const void *request, void *answer) {
        return self()->exchange(*static_cast<const ApduCommand *>(request), *static_cast<ApduResponse *>(answer));
    }
    uint8_t exchange(const ApduCommand &req, ApduResponse &ans) {
        std::string header = tohex(req.Command, 4), data = tohex(req.DataIn, req.Lc);
        log.push_back(header + " | Lc " + std::to_string(req.Lc) + " | " + data + " | Le " + std::to_string(req.Le));
        memset(&ans, 0, sizeof ans);
        if (steps.empty() || steps.front().header != header ||
            (!steps.front().data.empty() && tohex(hex(steps.front().data)) != data)) {
            faults.push_back("unexpected " + log.back());
            ans.SWA = 0x6D;
            return 0;
        }
        Step s = steps.front();
        steps.pop_front();
        Bytes out = s.answer;
        if (s.kind == Step::Random) {
            out.clear();
            for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(rng_()));
            last_random = out;
        } else if (s.kind == Step::Mutual) {
            Bytes term(req.DataIn, req.DataIn + 8), crypt(req.DataIn + 8, req.DataIn + 16);
            if (crypt != des(key_, last_random)) {
                faults.push_back("wrong cryptogram of the SAM random");
                ans.SWA = 0x69;
                ans.SWB = 0x82;
                return 0;
            }
            last_expected = des(key_, term);
            out = last_expected;
            if (s.wrong_cryptogram) {
                // Same first byte (a zero one hides the rest from a text comparison), the rest off.
                for (size_t i = 1; i < out.size(); ++i) out[i] = static_cast<unsigned char>(out[i] ^ 0x5A);
            }
            out.insert(out.end(), mac_key.begin(), mac_key.end());
        }
        ans.LenOut = static_cast<uint16_t>(out.size());
        if (!out.empty()) memcpy(ans.DataOut, out.data(), out.size());
        ans.SWA = s.sw1;
        ans.SWB = s.sw2;
        return s.transport;
    }

    Bytes key_;
    std::mt19937 rng_;
};

}  // namespace samtest
