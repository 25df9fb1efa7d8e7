// A program that carries the smart-card layer itself and also links the simulated libkorva, which
// has its own copy inside: the program's calls reach its own slot table, libkorva's copy stays
// apart (and shows only its three exported calls), and ASan sees no global defined twice.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "os/icc.h"
#include "simicc/inproc.h"

namespace {

void *korva() {
    static void *h = dlopen("libkorva.so", RTLD_NOW | RTLD_NOLOAD);
    return h;
}

TEST(IccWithKorva, OnlyTheThreeCallsLeaveTheLibrary) {
    ASSERT_NE(korva(), nullptr);
    for (const char *name : {"icc_slot_open", "OsIccDetect", "OsIccClose"})
        EXPECT_NE(dlsym(korva(), name), nullptr) << name;
    for (const char *name : {"icc_slot_table", "icc_slot_reset", "OsIccExchange", "icc_set_driver", "icc_driver",
                             "icc_detect_user", "icc_slot_use_fd"})
        EXPECT_EQ(dlsym(korva(), name), nullptr) << name;
}

TEST(IccWithKorva, TheProgramKeepsItsOwnSlots) {
    simicc::InProcessReader reader;  // installed in the program's copy of the layer
    reader.insert(0, "atr 3B E0 00 00 81 31 20 45 35");
    ASSERT_EQ(icc_slot_open(0), 0);
    EXPECT_EQ(OsIccDetect(0), 0);
    EXPECT_NE(icc_slot_table()[0].fd, -1);
    // libkorva's copy never saw the open: its slot 0 is still closed.
    auto detect = reinterpret_cast<int (*)(int)>(dlsym(korva(), "OsIccDetect"));
    ASSERT_NE(detect, nullptr);
    EXPECT_NE(reinterpret_cast<void *>(detect), reinterpret_cast<void *>(&OsIccDetect));
    EXPECT_EQ(detect(0), ERR_OS_NOT_OPEN);
    EXPECT_EQ(OsIccClose(0), 0);
}

}  // namespace
