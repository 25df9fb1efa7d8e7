// A process as the merchant application is one: it opens the shared UI library, then loads the
// management library and libkeymgr (built twice: KEYMGR_FIRST says which library is loaded and
// run first; one process per order, so each load is a first load). The cancel key pressed while
// the Wi-Fi link polls DHCP ends each library's link with its own code: each runs its own link
// code and keeps its own error pair.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "keymgr/kmsmsg.h"
#include "simtest/terminal.h"
#include "tms/kestrum.h"

namespace {

template <typename F> F sym(void *lib, const char *name) {
    void *p = dlsym(lib, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
}

TEST(KmsBothLinks, CancelKeyDuringWifiDhcpEndsEachLinkWithItsOwnCode) {
    simtest::Terminal term;
    term.use_here();
    term.ctl("screen model keypad320 32");
    std::filesystem::create_directories(term.path("/data/public"));
    void *qel = dlopen(QEL_SO, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(qel, nullptr) << dlerror();
    ASSERT_EQ(sym<int (*)(int, char **)>(qel, "QelOpen")(0, nullptr), 0);
    void *first = dlopen(KEYMGR_FIRST ? KEYMGR_SO : KESTRUM_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(first, nullptr) << dlerror();
    void *second = dlopen(KEYMGR_FIRST ? KESTRUM_SO : KEYMGR_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(second, nullptr) << dlerror();
    void *kms = KEYMGR_FIRST ? first : second;
    void *kes = KEYMGR_FIRST ? second : first;
    // DHCP never finishes: only the key ends the polling.
    term.ctl("osscript set OsNetCheckDhcp 1*100000");
    term.ctl("calllog hot");

    // The management library's Wi-Fi link (a heartbeat: the link and nothing else).
    char kes_host[16] = "127.0.0.1";
    auto kestrum = [&] {
        TmsConnectParams p{};
        p.ucCommType = 6;
        p.pszTermID = "00000001";
        p.tUnion.tWifi.psSsid = "net";
        p.tUnion.tWifi.psPwd = "password";
        p.tUnion.tWifi.psHost = kes_host;
        p.tUnion.tWifi.usPort = 1;
        term.ctl("key press 223");
        EXPECT_EQ(sym<int (*)(TmsConnectParams *)>(kes, "KestrumHeartBeat")(&p), -982);
    };
    // libkeymgr's own Wi-Fi link: SSID, BSSID, password, host and port at bytes 24 to 41.
    auto keymgr = [&] {
        KmsCommPara para{};
        KmsLinkOps none{};
        ASSERT_EQ(sym<int (*)(KmsCommPara *, const KmsLinkOps *)>(kms, "KmsInit")(&para, &none), 0);
        para.ucCommType = 6;
        para.para[0] = const_cast<char *>("net");
        para.para[1] = const_cast<char *>("");
        para.para[2] = const_cast<char *>("password");
        para.para[3] = const_cast<char *>("127.0.0.1");
        para.para[4] = reinterpret_cast<void *>(uintptr_t{1});  // port 1 in the low two bytes
        int handle = -1;
        term.ctl("key press 223");
        EXPECT_EQ(sym<int (*)(KmsCommPara *, int *)>(kms, "KmsCommConnect")(&para, &handle), 601);
    };
    if (KEYMGR_FIRST) {
        keymgr();
        kestrum();
    } else {
        kestrum();
        keymgr();
    }
    int pair[2] = {0, 0};
    sym<int *(*)(int *)>(kes, "KestrumGetLastErr")(pair);
    EXPECT_EQ(std::make_pair(pair[0], pair[1]), std::make_pair(600, 600));
    int code = 0, detail = 0;
    sym<void (*)(int *, int *)>(kms, "KmsGetLastErr")(&code, &detail);
    EXPECT_EQ(std::make_pair(code, detail), std::make_pair(601, 601));
    // Each link started DHCP on the Wi-Fi interface and polled it; neither went on to connect.
    EXPECT_EQ(term.calls("OsNetStartDhcp").size(), 2u);
    EXPECT_GE(term.calls("OsNetCheckDhcp").size(), 2u);
    EXPECT_TRUE(term.calls("OsNetSetRoute").empty());
    sym<void (*)()>(qel, "QelClose")();
    dlclose(second);
    dlclose(first);
    dlclose(qel);
}

}  // namespace
