// The shipped shared libraries, loaded as a caller loads them: both builds side by side with the
// management library, each answering with its own code.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "keymgr/kmscomm.h"
#include "keymgr/kmsflow.h"
#include "qel/qel.h"
#include "simtest/terminal.h"
#include "tms/kestrum.h"

namespace {

using VersionFn = int (*)(char *);

std::string version_of(void *lib) {
    auto fn = reinterpret_cast<VersionFn>(dlsym(lib, "KmsGetVersion"));
    if (!fn) return "-";
    char v[32];
    return fn(v) == 0 ? std::string(v) : "?";
}

TEST(KmsLoad, BothBuildsAndTheManagementLibraryInOneProcess) {
    void *kes = dlopen(KESTRUM_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(kes, nullptr) << dlerror();
    void *kms = dlopen(KEYMGR_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(kms, nullptr) << dlerror();
    void *zq = dlopen(KEYMGR_ZQ_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(zq, nullptr) << dlerror();
    EXPECT_EQ(version_of(kms), "1.00.08");
    EXPECT_EQ(version_of(zq), "1.00.07_ZQ");
    EXPECT_NE(dlsym(kms, "KmsRemoteLoadAppCert"), nullptr);
    EXPECT_EQ(dlsym(zq, "KmsRemoteLoadAppCert"), nullptr);
    EXPECT_NE(dlsym(zq, "g_TypecWritePukFlag"), nullptr);
    // Each library keeps its own state: the sequence numbers are two objects.
    EXPECT_NE(dlsym(kms, "gKmsTransCode"), dlsym(zq, "gKmsTransCode"));
    dlclose(zq);
    dlclose(kms);
    dlclose(kes);
}

// The cancel key of the program's screen reaches both libraries' links: each library's Wi-Fi
// start polls DHCP, which keeps answering "running", and the key ends it with that library's own
// code. The program opened the UI library; neither library opens one of its own. Should a
// library read the keys of its own copy, the DHCP polling runs out (a few thousand answers) and
// the link goes on to the host instead. Each load order runs in a fresh process (a library once
// loaded stays in its process).
class KmsLoadCancel : public ::testing::Test {
  protected:
    // The management library's download over Wi-Fi: "result pair".
    static std::string management(void *lib) {
        auto load = reinterpret_cast<int (*)(TmsConnectParams *)>(dlsym(lib, "KestrumRemoteLoadApp"));
        auto last = reinterpret_cast<int *(*)(int *)>(dlsym(lib, "KestrumGetLastErr"));
        if (!load || !last) return "missing";
        TmsConnectParams p{};
        p.ucCommType = TMS_LINK_WIFI;
        p.pszTermID = "12345678";
        char host[] = "127.0.0.1";
        p.tUnion.tWifi.psSsid = "net";
        p.tUnion.tWifi.psPwd = "password";
        p.tUnion.tWifi.psHost = host;
        p.tUnion.tWifi.usPort = 1;
        int r = load(&p);
        int pair[2] = {0, 0};
        last(pair);
        return std::to_string(r) + " (" + std::to_string(pair[0]) + "," + std::to_string(pair[1]) + ")";
    }
    // The key-management library's own link over Wi-Fi (type 6): "result pair".
    static std::string keys(void *lib) {
        auto init = reinterpret_cast<int (*)(KmsCommPara *, const KmsLinkOps *)>(dlsym(lib, "KmsInit"));
        auto connect = reinterpret_cast<int (*)(KmsCommPara *, int *)>(dlsym(lib, "KmsCommConnect"));
        auto last = reinterpret_cast<int (*)(int *, int *)>(dlsym(lib, "KmsGetLastErr"));
        if (!init || !connect || !last) return "missing";
        KmsCommPara para{};
        para.DisplayString = [](const char *) {};
        KmsLinkOps own{};
        init(&para, &own);
        para.ucCommType = 6;
        static char ssid[] = "net", none[] = "", pwd[] = "password", host[] = "127.0.0.1";
        para.para[0] = ssid;  // offsets 24, 28, 32, 36: SSID, BSSID, password, host
        para.para[1] = none;
        para.para[2] = pwd;
        para.para[3] = host;
        reinterpret_cast<uint8_t *>(&para.para[4])[0] = 1;  // offset 40: port 1
        int handle = -1;
        int r = connect(&para, &handle);
        int c = 0, d = 0;
        last(&c, &d);
        return std::to_string(r) + " (" + std::to_string(c) + "," + std::to_string(d) + ")";
    }
    // In the death test's child: a terminal with the program's screen open, the libraries loaded
    // in the order given, key 223 pressed before each link. Prints what each link returned, then
    // ends the process.
    [[noreturn]] static void run(bool keys_first) {
        fprintf(stderr, "%s\n", cancel_links(keys_first).c_str());
        fflush(stderr);
        _exit(0);
    }
    static std::string cancel_links(bool keys_first) {
        simtest::Terminal term;
        term.use_here();
        term.ctl("screen model keypad320 32");
        term.ctl("time rate 100");  // the management link's pauses between DHCP checks
        // The management session needs its keys before it opens a link.
        std::filesystem::create_directories(term.path("/data"));
        std::ofstream(term.path("/data/KestrumKeys.cfg")) << "auth_key1=1A2B3C4D5E6F7081\nauth_key2=8192A3B4C5D6E7F0\n";
        std::string out = "open " + std::to_string(QelOpen(0, nullptr));
        void *first = dlopen(keys_first ? KEYMGR_SO : KESTRUM_SO, RTLD_NOW | RTLD_LOCAL);
        void *second = dlopen(keys_first ? KESTRUM_SO : KEYMGR_SO, RTLD_NOW | RTLD_LOCAL);
        void *kms = keys_first ? first : second, *kes = keys_first ? second : first;
        if (!kms || !kes) {
            out += std::string(" dlopen: ") + dlerror();
        } else {
            // The key waits in the program's queue before the link starts (at most 10 s); the
            // queue is emptied first.
            auto press = [&term] {
                while (QelHasKey() == 1) QelGetKey();
                term.ctl("osscript set OsNetCheckDhcp 1*3000");
                term.ctl("key press 223");
                for (int i = 0; i < 1000 && QelHasKey() != 1; i++) usleep(10000);
            };
            press();
            out += "; management " + management(kes);
            press();
            out += "; keys " + keys(kms);
        }
        QelClose();
        return out;
    }
};

TEST_F(KmsLoadCancel, EachLibraryEndsItsLinkWithItsOwnCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *want = "open 0; management -982 \\(600,600\\); keys 601 \\(601,601\\)";
    EXPECT_EXIT(run(true), ::testing::ExitedWithCode(0), want) << "libkeymgr loaded first";
    EXPECT_EXIT(run(false), ::testing::ExitedWithCode(0), want) << "libKestrumAPI loaded first";
}

}  // namespace
