/* Key loading through the variant key-management library over the adapter's TLS callbacks,
 * against the key-management server peer, into the simulated terminal's PIN-entry device. */
#include "agent_fixture.h"

#include <agentport/agentport.h>
#include <simtest/terminal.h>

#include "kinja_ped.h"
#include "kms_testpki.h"
#include "kmssrv.h"
#include "simtest/until.h"

#include <unistd.h>

using namespace agenttest;

namespace {

class AgentRki : public ::testing::Test {
protected:
    void SetUp() override {
        term.use_here();
        kmstest::script_ped(term, true);
        base = term.path("/server");
        ASSERT_TRUE(kmstest::write_operational_server(KMS_TEST_PKI, base));
        tls.cert = base + ".pem";
        tls.key = base + ".key";
        write_file(term.path("/data/public/agent/kms_ca.pem"), read_file(std::string(KMS_TEST_PKI) + "/cert3.pem"));
    }
    std::vector<int> codes(kmssrv::Server &srv, size_t want) {
        // The closing frame needs no answer: the flow may end before the server has read it.
        simtest::until([&] { return srv.codes().size() >= want; }, std::chrono::seconds(20),
                       std::chrono::milliseconds(100));
        srv.stop();
        return srv.codes();
    }
    simtest::Terminal term;
    std::string base;
    kmssrv::TlsOptions tls;
};

TEST_F(AgentRki, LoadsKeysOverTheVerifiedLink) {
    // A key file whose every byte differs from its neighbours: a cut, shifted or padded copy on
    // the way to the PIN-entry device changes its digest.
    kmssrv::Script script = kmssrv::default_script();
    kmssrv::Bytes key_file(420);
    for (size_t i = 0; i < key_file.size(); ++i) key_file[i] = static_cast<uint8_t>(i * 7 + 3);
    for (auto &item : script.items[136])
        if (item.tag == 0xFFA40D) item.value = key_file;
    const std::string file = term.path("/key_file.bin");
    write_file(file, std::string(key_file.begin(), key_file.end()));
    const std::string sum = run("sha256sum '" + file + "'").substr(0, 64);
    ASSERT_EQ(sum.size(), 64u);

    kmssrv::Server srv(term.root(), script, tls);
    ASSERT_GT(srv.port(), 0) << srv.tls_error();
    EXPECT_EQ(DVK_DoRki("127.0.0.1", static_cast<uint32_t>(srv.port())), 0);
    EXPECT_EQ(codes(srv, 5), std::vector<int>({131, 132, 135, 136, 240}));
    EXPECT_EQ(std::string(Ex_server.address), "127.0.0.1");
    std::vector<std::string> injected;
    for (const auto &c : term.call_sequence("Rki"))
        if (c.rfind("RkiInjectKey(", 0) == 0) injected.push_back(c);
    EXPECT_EQ(injected, std::vector<std::string>({"RkiInjectKey(420, " + sum + ", 0) = 0"}));
}

TEST_F(AgentRki, RefusalsMapToTheKeyLoadingCode) {
    kmssrv::Script script = kmssrv::default_script();
    kmssrv::Answer refuse;
    refuse.rc = "05";
    script.answers[131] = {refuse};
    {
        kmssrv::Server srv(term.root(), script, tls);
        ASSERT_GT(srv.port(), 0) << srv.tls_error();
        EXPECT_EQ(DVK_DoRki("127.0.0.1", static_cast<uint32_t>(srv.port())), 11);
    }
    // A server whose certificate the CA file does not vouch for: nothing reaches it.
    EVP_PKEY *k = EVP_EC_gen("P-256");
    X509 *self = kmstest::make_cert({"kms.test"}, k, nullptr, k);
    kmstest::write_server(term.path("/selfsigned"), k, {self});
    X509_free(self);
    EVP_PKEY_free(k);
    kmssrv::TlsOptions other{term.path("/selfsigned.pem"), term.path("/selfsigned.key")};
    kmssrv::Server srv(term.root(), kmssrv::default_script(), other);
    ASSERT_GT(srv.port(), 0) << srv.tls_error();
    EXPECT_EQ(DVK_DoRki("127.0.0.1", static_cast<uint32_t>(srv.port())), 11);
    srv.stop();
    EXPECT_TRUE(srv.codes().empty());
}

}  // namespace
