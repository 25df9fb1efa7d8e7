// Camera detection, slot filling and power sequences.
#include <gtest/gtest.h>

#include "fake_env.h"

namespace {

// Checks detection, slot filling and the power sequences against a fake environment that supplies
// settings and records register, GPIO, delay and PLL actions as text. Each test starts from a
// reset, then sets the configuration and, where the default sequence is needed, the pins. Expected
// traces are compared in order, so a changed delay or swapped step fails a test. Several tests
// reset again midway to run independent scenarios.
class Camera : public ::testing::Test {
protected:
    void SetUp() override { fake.reset(); }
    // A null argument leaves the setting absent, which the code treats differently from a code it
    // does not know.
    void cfg(const char *num, const char *back, const char *front)
    {
        if (num) fake.cfg["camera_number"] = num;
        if (back) fake.cfg["camera_back"] = back;
        if (front) fake.cfg["camera_front"] = front;
    }
    // Distinct pins per slot make a trace readable: 100 and 101 are back reset and power-down, 110
    // and 111 the front ones. A reset wipes them, so call this again after each one.
    void gpios()
    {
        camera_dummy_data_def[0].reset_gpio = 100;
        camera_dummy_data_def[0].pwdn_gpio = 101;
        camera_dummy_data_def[1].reset_gpio = 110;
        camera_dummy_data_def[1].pwdn_gpio = 111;
    }
};

TEST_F(Camera, Detection)
{
    // Rows hold the three settings, the return code, the expected back id, front id, same flag and
    // count, and the log line if there is one. Code 05 is in no sensor entry, so that row shows
    // that two unknown sensors do not count as the same. "01x" still selects the single mode,
    // while "022" finds no sensor.
    struct {
        const char *num, *back, *front;
        int rc;
        camera_detect want;
        const char *log;
    } const cases[] = {
        {"02", "02", "02", 0, {5, 5, 1, 2}, nullptr},
        {"02", "01", "09", 0, {1, 8, 0, 2}, nullptr},
        {"02", "05", "05", 0, {0, 0, 0, 2}, nullptr},
        {"01", "92", nullptr, 0, {2, 0, 0, 1}, nullptr},
        {"01x", nullptr, "04", 0, {0, 7, 0, 1}, nullptr},
        {"01", "022", nullptr, 0, {0, 0, 0, 1}, nullptr},
        {"03", "01", "01", 0, {0, 0, 0, 0}, nullptr},
        {nullptr, "01", "01", -22, {0, 0, 0, 0}, "E camera_number setting null\n"},
        {"01", nullptr, nullptr, -22, {0, 0, 0, 0}, "E cam_num is 01, camera_back and camera_front are null\n"},
        {"02", "01", nullptr, -22, {0, 0, 0, 0}, "E cam_num is 02, camera_back and camera_front one is null\n"},
    };
    for (const auto &c : cases) {
        fake.reset();
        cfg(c.num, c.back, c.front);
        // Starts from nonzero values so that the failing rows prove the result was cleared and not
        // just left alone.
        camera_detect d = {9, 9, 9, 9};
        EXPECT_EQ(camera_detect_chipid(&d), c.rc) << (c.num ? c.num : "-");
        EXPECT_EQ(d.back_id, c.want.back_id);
        EXPECT_EQ(d.front_id, c.want.front_id);
        EXPECT_EQ(d.same, c.want.same);
        EXPECT_EQ(d.count, c.want.count);
        if (c.log) {
            // Exactly one message is allowed, so a failure that falls through to a second check
            // would show here.
            ASSERT_EQ(fake.logs.size(), 1u);
            EXPECT_EQ(fake.logs[0], c.log);
        }
    }
    fake.reset();
    EXPECT_EQ(camera_detect_chipid(nullptr), -22);
    EXPECT_EQ(fake.logs.at(0), "E detect_chip is null\n");
}

TEST_F(Camera, SlotFilling)
{
    // Code 02 is id 5, the gc0310. The front must get the dummy link, because its power callback
    // differs from the one on the back link.
    cfg("02", "02", "02");
    ASSERT_EQ(camera_autoset_iclink_data(11, 33), 0);
    EXPECT_EQ(camera_dummy_data_def[0].link, &iclink_camera_gc0310);
    EXPECT_EQ(camera_dummy_data_def[1].link, &iclink_camera_gc0310_dummy);
    EXPECT_EQ(camera_dummy_data_def[1].present, 1u);
    EXPECT_EQ(camera_dummy_data_def[1].sensor_id, 5u);
    EXPECT_EQ(iclink_camera_gc0310_dummy.word0, 11u);
    EXPECT_EQ(iclink_camera_gc0310_dummy.word2, 33u);
    EXPECT_EQ(iclink_camera_gc0310.power, camera_power_back);
    EXPECT_EQ(iclink_camera_gc0310_dummy.power, camera_power_front);
    EXPECT_STREQ(iclink_camera_gc0310.module_name, "unicam-camera");

    fake.reset();
    cfg("01", "92", nullptr);
    ASSERT_EQ(camera_autoset_iclink_data(1, 2), 0);
    EXPECT_EQ(camera_dummy_data_def[0].link, &iclink_camera_hm2056);
    // A slot without a sensor stays empty although the call succeeded.
    EXPECT_EQ(camera_dummy_data_def[1].present, 0u);
    // No pins were set after the reset, so the default sequence refuses to run. The message
    // carries the public function's name, which is passed down to the shared routine.
    EXPECT_EQ(camera_power_front(nullptr, 1), -22);
    EXPECT_EQ(fake.logs.back(), "E camera_power_front(default): gpio setting front fail\n");

    fake.reset();
    cfg("02", "02", nullptr);
    EXPECT_EQ(camera_autoset_iclink_data(1, 2), -22);
    // Detection failed before any slot was touched.
    EXPECT_EQ(camera_dummy_data_def[0].present, 0u);

    fake.reset();
    // One unknown code must not keep the other camera from being placed: back stays empty and
    // front gets id 6, taken from the normal link set since the two ids differ.
    cfg("02", "05", "03");
    ASSERT_EQ(camera_autoset_iclink_data(1, 2), 0);
    EXPECT_EQ(camera_dummy_data_def[0].present, 0u);
    EXPECT_EQ(camera_dummy_data_def[1].link, &iclink_camera_bf3703);
}

TEST_F(Camera, BackOnInADualSetShutsTheFrontFirst)
{
    cfg("02", "02", "02");
    gpios();
    // Bits set above bit 10 show that only the low eleven are cleared: 0x12345378 becomes
    // 0x12345000.
    fake.regs[BB_REG_CAM_CTRL] = 0x12345378;
    ASSERT_EQ(camera_power_back(nullptr, 1), 0);
    // The front pins 110 and 111 have to appear before any back pin, and the PLL channel comes on
    // only at the end.
    EXPECT_EQ(fake.joined(),
              "reg0301D0E4&~7FF|0 reg180AA05C&~0|100 110:1 r1000-1100 111:1 "
              "100:1 r10000-10100 100:0 r10000-10100 101:1 r10000-10100 101:0 r10000-10100 100:1 r10000-10100 "
              "pll2on0");
    EXPECT_EQ(fake.regs[BB_REG_CAM_CTRL], 0x12345000u);
    EXPECT_EQ(bb_camera_current_slot(), 0);
    EXPECT_EQ(bb_camera_current_pwdn(), 101);
    fake.trace.clear();
    EXPECT_EQ(camera_pwdn_stream(1), 0);
    EXPECT_EQ(camera_pwdn_stream(0), 0);
    // The power-down line is low while streaming and high otherwise.
    EXPECT_EQ(fake.joined(), "101:0 101:1");
    fake.trace.clear();
    ASSERT_EQ(camera_power_back(nullptr, 0), 0);
    EXPECT_EQ(fake.joined(), "reg0301D0E4&~7FF|0 reg180AA05C&~0|100 100:1 r1000-1100 101:1 pll2off");
    EXPECT_EQ(bb_camera_current_slot(), 2);
    // Switching off forgot the pin, so streaming control has nothing left to drive.
    EXPECT_EQ(camera_pwdn_stream(1), -22);
}

TEST_F(Camera, SingleSetAndMissingNumber)
{
    cfg("01", "92", nullptr);
    gpios();
    ASSERT_EQ(camera_power_front(nullptr, 1), 0);
    // Entries 0 and 1 are the two register writes. Entry 2 would be "100:1" if the back camera had
    // been shut down first.
    EXPECT_EQ(fake.trace[2], "110:1");  // no shutdown of the other camera
    fake.reset();
    gpios();
    // Without camera_number the shutdown of the other camera is skipped with a message, yet this
    // camera still powers on and returns 0.
    ASSERT_EQ(camera_power_back(nullptr, 1), 0);
    EXPECT_EQ(fake.logs.at(0), "E cam_dual_shutdown_each: camera_number setting null\n");
    fake.reset();
    cfg("02", "02", "02");
    // Only the back pins are set, so the message comes from looking up the front camera's missing
    // pins.
    camera_dummy_data_def[0].reset_gpio = 100;
    camera_dummy_data_def[0].pwdn_gpio = 101;
    ASSERT_EQ(camera_power_back(nullptr, 1), 0);
    EXPECT_EQ(fake.logs.at(0), "E cam_dual_shutdown_each: gpio setting back fail\n");
}

TEST_F(Camera, StreamAndSpecialFormat)
{
    EXPECT_EQ(camera_pwdn_stream(1), -22);
    EXPECT_EQ(camera_sensor_specfmt_set(0, 0, 5), -19);
    EXPECT_EQ(camera_sensor_specfmt_set(1, 5, 0), -19);
    EXPECT_EQ(camera_sensor_specfmt_set(1, 5, 6), 0);
    EXPECT_EQ(camera_dummy_data_def[1].specfmt[0], 5u);
    EXPECT_EQ(camera_dummy_data_def[1].specfmt[1], 6u);
    // Slot 2 reports success but stores nothing; the next line checks that slot 0 was not written
    // by mistake.
    EXPECT_EQ(camera_sensor_specfmt_set(2, 7, 8), 0);
    EXPECT_EQ(camera_dummy_data_def[0].specfmt[0], 0u);
}

int custom_calls;
// Gives a different result for on and off, 3 and 4, to show that both are passed through. The
// address of the counter serves as a recognisable argument.
int custom_power(void *arg, int on, int *pwdn)
{
    custom_calls++;
    EXPECT_EQ(arg, &custom_calls);
    if (on)
        *pwdn = 77;
    return on ? 3 : 4;
}

TEST_F(Camera, CustomPowerFunction)
{
    // The counter is global and is not part of the fake's reset.
    custom_calls = 0;
    camera_dummy_data_def[1].custom_power = custom_power;
    EXPECT_EQ(camera_power_front(&custom_calls, 1), 3);
    EXPECT_EQ(bb_camera_current_slot(), 1);
    // Pin 77 comes from the custom function and overrides the cleared value set just before its
    // call.
    EXPECT_EQ(bb_camera_current_pwdn(), 77);
    EXPECT_EQ(camera_pwdn_stream(1), 0);
    EXPECT_EQ(camera_power_front(&custom_calls, 0), 4);
    EXPECT_EQ(bb_camera_current_slot(), 2);
    EXPECT_EQ(bb_camera_current_pwdn(), BB_CAM_NO_GPIO);
    EXPECT_EQ(custom_calls, 2);
    // The only GPIO action is 77:0 from the streaming call, so the default pin sequence did not
    // run. The register writes and PLL switching still happen around the custom function.
    EXPECT_EQ(fake.joined(),
              "reg0301D0E4&~7FF|0 reg180AA05C&~0|100 pll2on0 77:0 reg0301D0E4&~7FF|0 reg180AA05C&~0|100 pll2off");
}

TEST_F(Camera, SuspendAndResumeKeepTheCurrentSlot)
{
    cfg("01", "92", "93");
    gpios();
    ASSERT_EQ(camera_power_front(nullptr, 1), 0);
    EXPECT_EQ(camera_sensor_power_down(nullptr), 0);
    // Slot and pin survive the power-down, unlike after an ordinary off.
    EXPECT_EQ(bb_camera_current_slot(), 1);
    EXPECT_EQ(bb_camera_current_pwdn(), 111);
    fake.trace.clear();
    EXPECT_EQ(camera_sensor_power_up(nullptr), 0);
    // The front reset pin shows that resume chose slot 1 by itself, as no slot is passed in.
    EXPECT_EQ(fake.trace[2], "110:1");
    EXPECT_EQ(bb_camera_current_slot(), 1);
    // An ordinary off after resume has to return the slot to 2, which would not happen if the flag
    // were still set.
    ASSERT_EQ(camera_power_front(nullptr, 0), 0);
    EXPECT_EQ(bb_camera_current_slot(), 2) << "resuming flag cleared";
}

}  // namespace
