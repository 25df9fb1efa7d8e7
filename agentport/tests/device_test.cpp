/* The device's description from the simulated terminal's properties. A program of its own: a
 * process maps the property area of the first terminal it reads. */
#include <agentport/agentport.h>
#include <simtest/terminal.h>
#include <syscore/properties.h>

#include <gtest/gtest.h>

#include <string>

namespace {

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

class AgentPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        // use_here comes first so that the property area is mapped from this test's terminal.
        term.use_here();
        ASSERT_EQ(property_area_init(), 0);
    }
    simtest::Terminal term;
};

TEST_F(AgentPlatform, DeviceDescription) {
    char out[512] = {};
    EXPECT_EQ(DVK_GetHardWareInfo(0, out), 0);
    EXPECT_STREQ(out, "");
    term.ctl("prop set ro.fac.wifi 1");
    EXPECT_EQ(DVK_GetHardWareInfo(0, out), 0);
    EXPECT_STREQ(out, "WIFI");
    // The checks do not count on the call to overwrite old text, so the buffer is empty before
    // each one.
    out[0] = 0;
    term.ctl("prop set ro.fac.wifi 2");  // only 1 counts
    EXPECT_EQ(DVK_GetHardWareInfo(0, out), 0);
    EXPECT_STREQ(out, "");
    // For the first five a value of "x" is enough; sci and pcd come out as ICC and PICC, and modem
    // 2 as MODEM_4G.
    for (const char *p : {"ro.fac.msr x", "ro.fac.printer x", "ro.fac.sci x", "ro.fac.pcd x", "ro.fac.usb.device x",
                          "ro.fac.eth 1", "ro.fac.wifi 1", "ro.fac.touchscreen 1", "ro.fac.keybroad 1",
                          "ro.fac.cipher_chip 1", "ro.fac.modem 2", "ro.fac.radio 1", "ro.fac.battery 3", "ro.fac.lcd 1"})
        term.ctl(std::string("prop set ") + p);
    EXPECT_EQ(DVK_GetHardWareInfo(0, out), 0);
    EXPECT_STREQ(out, "MSR,PRINTER,ICC,PICC,USB,ETHERNET,WIFI,TOUCHSCREEN,KEYBOARD,CIPHER_CHIP,MODEM_4G,RADIO,BATTERY,LCD");
    out[0] = 0;
    term.ctl("prop set ro.fac.modem 1");
    EXPECT_EQ(DVK_GetHardWareInfo(0, out), 0);
    // The commas on both sides make this a match for a whole item in the middle of the list.
    EXPECT_TRUE(contains(out, ",MODEM_2G,")) << out;

    // The number is handled as text, so its leading zero has to survive.
    term.ctl("prop set ro.fac.sn 0123456789");
    term.ctl("prop set ro.fac.mach T590");
    char text[128] = {};
    EXPECT_EQ(DVK_GetSerialNo(0, text), 0);
    EXPECT_STREQ(text, "0123456789");
    EXPECT_EQ(DVK_GetModelName(0, text), 0);
    EXPECT_STREQ(text, "T590");
    EXPECT_EQ(DVK_GetSysType(0, text), 0);
    EXPECT_STREQ(text, "Linux");
    // This version is set through ctl's install command, not as a property like the two above.
    term.ctl("install fwversion 2.1.45-g3r1");
    EXPECT_EQ(DVK_GetSysVer(0, text), 0);
    EXPECT_STREQ(text, "2.1.45-g3r1");
}

}  // namespace
