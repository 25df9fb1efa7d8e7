// The shipped libraries through the kmsload driver (its own program, dlopen): versions, the
// variant's flow with callbacks and its refusals, libkeymgr's flow over the driver's TLS
// callbacks, and the pad flow with the key-loading pad peer on port 3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kinja_ped.h"
#include "kms_testpki.h"
#include "kmspad/kmspad.h"
#include "kmssrv.h"
#include "simtest/terminal.h"
#include "simtest/until.h"

namespace {

using simtest::bin;
using Strings = std::vector<std::string>;

const std::string kKeymgr = KEYMGR_SO, kVariant = KEYMGR_ZQ_SO;

class KmsLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        kmstest::script_ped(term, true);
    }
    // The driver's JSON line (the test fails when it did not run).
    std::string load(const std::string &lib, const Strings &args) {
        Strings argv = {bin("kmsload"), lib};
        argv.insert(argv.end(), args.begin(), args.end());
        simtest::RunResult r = term.run(argv, {}, 60000);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    std::vector<int> codes(kmssrv::Server &srv, size_t want) {
        // The closing frame needs no answer: the flow may end before the server has read it.
        simtest::until([&] { return srv.codes().size() >= want; }, std::chrono::seconds(20),
                       std::chrono::milliseconds(100));
        srv.stop();
        for (const auto &d : srv.ledger()) EXPECT_TRUE(d.problems.empty()) << d.code << " " << d.problems[0];
        return srv.codes();
    }
    simtest::Terminal term;
};

TEST_F(KmsLoad, VersionsAndTheVariantsFlowWithCallbacks) {
    EXPECT_EQ(load(kKeymgr, {"version"}), "{\"result\":0,\"error\":[0,0],\"displays\":[],\"version\":\"1.00.08\"}\n");
    EXPECT_NE(load(kVariant, {"version"}).find("\"version\":\"1.00.07_ZQ\""), std::string::npos);

    kmssrv::Server srv(term.root(), kmssrv::default_script());
    std::string port = std::to_string(srv.port());
    EXPECT_EQ(load(kVariant, {"loadkeyex", "--port", port}),
              "{\"result\":0,\"error\":[0,0],\"displays\":[\"Comm Init...\",\"Processing...\",\"Processing...\","
              "\"Downloading...\"],\"version\":\"1.00.07_ZQ\"}\n");
    EXPECT_EQ(codes(srv, 5), std::vector<int>({131, 132, 135, 136, 240}));
    Strings calls = term.call_sequence("Rki");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().rfind("RkiOpen(", 0), 0u) << calls.front();
    EXPECT_EQ(calls.back().rfind("RkiClose(", 0), 0u) << calls.back();

    // No own link in the variant: no callbacks, or a type only the own link knows.
    EXPECT_NE(load(kVariant, {"loadkeyex", "--link", "own"}).find("\"result\":1407,\"error\":[0,0]"),
              std::string::npos) << "the pair untouched";
    EXPECT_NE(load(kVariant, {"loadkeyex", "--type", "9", "--port", port}).find("\"result\":1408"), std::string::npos);
    EXPECT_EQ(term.run({bin("kmsload"), kVariant, "loadkey"}).status, 2) << "the variant has no KmsRemoteLoadKey";
}

// libkeymgr's bind and download over the driver's TLS 1.2 callbacks, the server's certificate
// from the operational CA of the build's test PKI.
TEST_F(KmsLoad, DownloadOverTheDriversTlsCallbacks) {
    std::string base = term.path("/server");
    ASSERT_TRUE(kmstest::write_operational_server(KMS_TEST_PKI, base));
    kmssrv::TlsOptions tls;
    tls.cert = base + ".pem";
    tls.key = base + ".key";
    kmssrv::Server srv(term.root(), kmssrv::default_script(), tls);
    ASSERT_GT(srv.port(), 0) << srv.tls_error();
    std::string out = load(kKeymgr, {"download", "--link", "tls", "--ca", std::string(KMS_TEST_PKI) + "/cert3.pem",
                                     "--port", std::to_string(srv.port())});
    EXPECT_EQ(out.rfind("{\"result\":0,\"error\":[0,0]", 0), 0u) << out;
    EXPECT_EQ(codes(srv, 5), std::vector<int>({131, 132, 135, 136, 240}));
    EXPECT_EQ(srv.handshakes(), 1);
}

// The pad flow into a TypeA pad on port 3: every PED step is a class-0x09 request of the pad.
TEST_F(KmsLoad, PadFlowReachesTheTypeAPad) {
    term.ctl("serial add /dev/ttyAMA3 relay /dev/socket/kmspad");
    kmspad::Pad pad;
    pad.control({"answer", "12", "1", "03"});  // bound
    pad.control({"answer", "3", "4", "31323334"});
    pad.control({"answer", "4", "0", "00000003", "0A0B0C"});  // length, then the data
    pad.control({"answer", "9", "0", "00000002", "5566"});
    // The driver's process opens the port; the pad only answers, so it may connect first.
    term.use_here();
    ASSERT_TRUE(pad.start("/dev/socket/kmspad", 10000));
    kmssrv::Server srv(term.root(), kmssrv::default_script());
    std::string out = load(kKeymgr, {"pinpad", "--pad-mode", "1", "--pad-channel", "3", "--pad-attr", "",
                                     "--port", std::to_string(srv.port())});
    EXPECT_EQ(out.rfind("{\"result\":0,\"error\":[0,0]", 0), 0u) << out << pad.control({"frames"});
    EXPECT_EQ(codes(srv, 3), std::vector<int>({135, 136, 240}));
    Strings frames = pad.frames();
    pad.stop();
    // Open, the information item, identifier, keys, authentication, token, CRL, key file, close.
    std::string subs;
    for (const std::string &f : frames) {
        size_t at = f.find("< class 09 sub ");
        if (at != std::string::npos) subs += f.substr(at + 15, 2) + " ";
    }
    EXPECT_EQ(subs, "01 0C 03 04 04 03 08 09 0A 0D 0E 02 ") << pad.control({"frames"});
    EXPECT_TRUE(term.call_sequence("Rki").empty()) << "nothing went to the own PED";

    // A port that cannot be set up: 1408, the cause under 1428, no server contact.
    kmssrv::Server none(term.root(), kmssrv::default_script());
    out = load(kKeymgr, {"pinpad", "--pad-mode", "1", "--pad-channel", "99", "--port", std::to_string(none.port())});
    EXPECT_EQ(out.rfind("{\"result\":1408,\"error\":[1428,", 0), 0u) << out;
    EXPECT_EQ(out.find("[1428,0]"), std::string::npos) << out;
    EXPECT_TRUE(codes(none, 0).empty());
}

}  // namespace
