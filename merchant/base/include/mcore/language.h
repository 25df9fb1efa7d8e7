/* The terminal's language: the one declaration of _TerminalLanguage (defined in calendar.cpp). */
#pragma once

#include <atomic>

/* Terminal language for texts and dates: 0 Persian, any other value English. Set at start-up
 * from the terminal configuration (TermConfig_ApplyLoadRules, main thread); read by the
 * status-bar thread and the screen layer too, hence atomic (one byte, lock-free). Every access
 * goes through this declaration: a second declaration of another type would be a second object
 * to the compiler and a data race to the threads. */
extern std::atomic<unsigned char> _TerminalLanguage;
static_assert(sizeof(std::atomic<unsigned char>) == 1 && std::atomic<unsigned char>::is_always_lock_free);
