// The terminal language is written by the main thread (the configuration's load rules) while the
// status-bar and screen threads read it (dates, texts). Run under ThreadSanitizer by
// scripts/test: every access is to the one atomic object, so no race is reported.
#include <string.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/termconfig.h"
#include "mcore/calendar.h"
#include "mcore/language.h"

namespace {

TEST(TerminalLanguage, LoadRulesAndReadersOnOtherThreads) {
    std::atomic<bool> stop{false};
    std::atomic<int> persian_dates{0}, english_dates{0};
    // A reader as the status bar is: the date it shows depends on the language.
    std::thread reader([&] {
        while (!stop.load()) {
            CalendarDate d = MiladiToShamsi(3, 21, 2024);
            if (d.year == 1403) persian_dates.fetch_add(1);
            else if (d.year == 2024) english_dates.fetch_add(1);
        }
    });
    // The writes start once the reader runs, so the two overlap.
    while (persian_dates.load() + english_dates.load() == 0) std::this_thread::yield();
    TerminalConfig cfg{};
    strcpy(cfg.terminalId, "12345678");
    for (int i = 0; i < 2000; ++i) {
        cfg.language = static_cast<uint8_t>(i & 1);
        ASSERT_EQ(TermConfig_ApplyLoadRules(&cfg), 1);
        EXPECT_EQ(_TerminalLanguage.load(), cfg.language);
        if (i % 100 == 0) std::this_thread::yield();
    }
    stop.store(true);
    reader.join();
    _TerminalLanguage.store(0);
}

}  // namespace
