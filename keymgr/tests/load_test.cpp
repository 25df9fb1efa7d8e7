// The shipped shared libraries, loaded as a caller loads them: both builds side by side with the
// management library, each answering with its own code.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
