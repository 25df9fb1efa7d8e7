// The configuration in memory is replaced by the main loop (a configuration download's write of
// F2.DAT, the record's load) while other threads read it: the notification thread the failure
// beep and the port code the register protocol, without a lock; the cash-register listener's
// orders any field, under the UI lock. Also run under ThreadSanitizer by scripts/test, which
// reports any unguarded access.
#include <string.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/testdir.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqport.h"
#include "mui/events.h"

namespace {

class TermConfigRace : public merchtest::DataDir {};

// Two records that differ in every field the other threads read.
TerminalConfig record(int n) {
    TerminalConfig c{};
    strcpy(c.terminalId, "12345678");
    c.PcPosProtocol = static_cast<uint8_t>(n ? 2 : 1);
    c.PcPosMedium = static_cast<uint8_t>(n ? 3 : 1);
    c.failBeep[0] = static_cast<uint8_t>(n ? 1 : 0);
    c.connectionType = static_cast<uint8_t>(n ? 7 : 5);
    c.activePreferred = static_cast<uint8_t>(n ? 5 : 6);
    c.scaleModel[0] = static_cast<uint8_t>(n ? 7 : 0);
    c.barcodePort[0] = static_cast<uint8_t>(n ? 3 : 0);
    return c;
}

TEST_F(TermConfigRace, DownloadWritesWhileOtherThreadsRead) {
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // The notification thread's beep setting and the port code's protocol (a send on the
    // register port, which is not open here).
    std::thread reader([&] {
        const unsigned char byte = 0x06;
        while (!stop.load()) {
            NotificationAction_2(0);
            VqPortSends(&byte, 1);
            reads.fetch_add(1);
        }
    });
    // A register order: the whole record read under the UI lock, as the listener dispatches.
    std::atomic<int> orders{0};
    std::thread listener([&] {
        while (!stop.load()) {
            TerminalConfig seen;
            {
                std::lock_guard<std::recursive_mutex> hold(UiLock());
                memcpy(&seen, _TermConfig, sizeof seen);
            }
            // Never a mix of two records: the fields change together.
            EXPECT_EQ(seen.PcPosProtocol == 2, seen.connectionType == 7);
            orders.fetch_add(1);
        }
    });
    while (reads.load() == 0 || orders.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
        TerminalConfig conf = record(i & 1);
        EXPECT_EQ(fileMng_UpdateTerminalConfig(&conf), 1);  // as the download saves a change
        EXPECT_EQ(TermConfig_Load(), 1);                     // as the start loads the record
    }
    stop.store(true);
    reader.join();
    listener.join();
}

}  // namespace
