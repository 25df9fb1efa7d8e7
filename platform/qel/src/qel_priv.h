// State of the UI library shared by its source files (one instance per process).
#pragma once

#include <atomic>
#include <mutex>

#include "qel/qel_internal.h"

namespace qel {

struct Flags {
    std::atomic<int> opened{0};    // after a successful QelOpen until QelClose has joined
    std::atomic<int> active{0};    // 0 while suspended
    std::atomic<int> input{0};     // key presses may enter the key queue (QelIsActive)
    std::atomic<int> accepting{0}; // the GUI thread takes requests (its main loop runs)
    std::atomic<int> closing{0};   // the GUI thread is ending: waiting key calls give up
    std::atomic<int> keyfilter[5]; // the key filter's words, cleared by wait-idle and resume
    // Calls answer -6: not opened, or the GUI thread is ending or has ended (QelClose is left).
    bool gone() const { return !opened.load() || closing.load(); }
};
Flags &flags();

// Key queue life (GUI thread at start and at clean-up).
bool keys_create();
void keys_destroy();  // takes the key mutex first

// Device set-up state (GUI thread).
void devices_release();   // removes the input sources it added
void devices_reopen_touch();

// The root canvas's native widget (GUI thread).
FtkWidget *root_widget();
// The root and status-bar handles (NULL when closed or without a status bar), read under the
// public-entry mutex or on the GUI thread.
QelCanvas *root_handle();
QelCanvas *bar_handle();

// Keys, keyboards and the custom configuration (GUI thread).
void custom_cfg_load();    // toolkit start: reads the configuration into the toolkit's slot
void keyboards_hide();     // after the main window was shown with its children
void keyboards_release();  // after the main window was destroyed
int keypad_fd();           // the keypad device opened for writing at start (-1: none)

}  // namespace qel
