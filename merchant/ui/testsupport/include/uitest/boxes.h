// The message boxes and the UI trace of a test, read from the UI's trace hook.
#pragma once

#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mui/uitrace.h"
#include "sim/client.h"
#include "simtest/until.h"

namespace uitest {

struct Box {
    std::string line1, line2, footer, title;
    int type;
    int result;
};

inline std::mutex &trace_mutex() {
    static std::mutex m;
    return m;
}
inline std::vector<Box> &boxes() {
    static std::vector<Box> b;
    return b;
}
// The text forms opened: prompt in line1, hint in line2, the form's type.
inline std::vector<Box> &forms() {
    static std::vector<Box> f;
    return f;
}
// The message pages drawn (MSG_DisplayMessage): their first three lines, the title.
inline std::vector<Box> &pages() {
    static std::vector<Box> p;
    return p;
}
// "RegisterEvent 0 Frm_KeyPressHandler", "RaiseEvent 0 idle_key = 0", "MSG_Generator 1 Message = -6",
// "Frm_GetTxt 3 Time"; a synchronous screen's rows: "row 2 1. I5 = 128" (row, text, scheme).
inline std::vector<std::string> &trace() {
    static std::vector<std::string> t;
    return t;
}

inline void on_trace(const UiTraceRecord *r) {
    std::lock_guard<std::mutex> l(trace_mutex());
    std::string what = r->what;
    std::string line = what + " " + std::to_string(r->number) + (r->name[0] ? " " + std::string(r->name) : "");
    if (what == "RaiseEvent" || what == "MSG_Generator" || what == "MSG_Generator4Line" || what == "row")
        line += " = " + std::to_string(r->result);
    trace().push_back(line);
    if (what == "MSG_Generator")
        boxes().push_back({r->text[0], r->text[1], r->text[2], r->name, r->number, r->result});
    if (what == "MSG_DisplayMessage") pages().push_back({r->text[0], r->text[1], r->text[2], r->name, r->number, 0});
    if (what == "Frm_GetTxt") forms().push_back({r->text[0], r->text[1], "", r->name, r->number, 0});
    // The idle screen and the menus also go to the call log, in order with the stand-ins' calls.
    if (what == "FN_Show_App_Idle" || what == "fnMenu_Services" || what == "fnMenu_TilePower" ||
        what == "fnMenu_BuyPinPad")
        sim::calllog(what.c_str(), 0, "%s", "");
    if (what == "Menu_DrawMenu") sim::calllog("Menu_DrawMenu", 0, "%d", r->number);
    // The register purchase's start, "fnPtPBuy() = 0", and its cancel with the code,
    // "fnPtpBuy_CancelOp(1) = 0".
    if (what == "fnPtPBuy") sim::calllog(what.c_str(), 0, "%s", "");
    if (what == "fnPtpBuy_CancelOp") sim::calllog(what.c_str(), r->result, "%d", r->number);
    // The protocol-2 register's exchange and answers: "fn_Call_ECR() = 0", "Send_EOT() = 0",
    // "VqLAN_Send_EOT() = 255" (no LAN connection), "VqLANInit() = 255", "VqLAN_Call_PC() = 188",
    // "fn_Send_Auth_Response(\"00\", \"000123\") = 0" (code and trace number),
    // "ECR_SendLastTransaction(\"000000\", \"111111111111\") = 0" (processing code and RRN).
    // The retail chain's the same: "fn_Call_ECR_Gralvenor() = 255", "Send_EOT_Gralvenor() = 0",
    // "fn_Send_Auth_Response_Gralvenor(\"98\", \"000000\") = 255".
    if (what == "fn_Call_ECR" || what == "Send_EOT" || what == "VqLAN_Send_EOT" || what == "VqLANInit" ||
        what == "VqLAN_Call_PC" || what == "fn_Call_ECR_Gralvenor" || what == "Send_EOT_Gralvenor")
        sim::calllog(what.c_str(), r->result, "%s", "");
    if (what == "fn_Send_Auth_Response" || what == "ECR_SendLastTransaction" || what == "VqLAN_Send_Auth_Response" ||
        what == "ECRLAN_SendLastTransaction" || what == "fn_Send_Auth_Response_Gralvenor")
        sim::calllog(what.c_str(), r->result, "\"%s\", \"%s\"", r->text[0], r->text[1]);
}

// Times the idle screen was shown since the last reset_boxes.
inline int idle_shown() {
    std::lock_guard<std::mutex> l(trace_mutex());
    int n = 0;
    for (const auto &t : trace())
        if (t == "FN_Show_App_Idle 0") ++n;
    return n;
}

// Runs `call` on a thread of its own; once a screen it opens is ready for keys (its first trace
// line beginning with `opened`, such as "frm_getTxt_new " or "MSG_DisplayMessage ": the screens
// write it after they flushed the keys, so a key pressed on the drawing alone can be lost),
// `press()` answers it, and the call is waited for. The screen's trace line, or "" when none
// opened within 20 s.
inline std::string answer_screen(const std::string &opened, const std::function<void()> &press,
                                 const std::function<void()> &call) {
    size_t from;
    {
        std::lock_guard<std::mutex> l(trace_mutex());
        from = trace().size();
    }
    std::atomic<bool> done{false};
    std::thread t([&] {
        call();
        done = true;
    });
    std::string form;
    simtest::until([&] {
        std::lock_guard<std::mutex> l(trace_mutex());
        for (size_t k = from; k < trace().size() && form.empty(); ++k)
            if (trace()[k].rfind(opened, 0) == 0) form = trace()[k];
        return !form.empty() || done.load();
    }, std::chrono::seconds(20), std::chrono::milliseconds(10));
    if (!form.empty()) press();
    t.join();
    return form;
}
// answer_screen for a text form ("frm_getTxt_new TYPE TITLE").
inline std::string answer_form(const std::function<void()> &press, const std::function<void()> &call) {
    return answer_screen("frm_getTxt_new ", press, call);
}

// Keys held back until a box is drawn (MSG_Generator) whose title, first or second line is the
// text, in order: the device key code pressed and released through the hub. A box's trace line
// comes once it is drawn, so the key is not lost to a queue emptied while the box was drawn.
inline std::vector<std::pair<std::string, std::string>> &keys_at_boxes() {
    static std::vector<std::pair<std::string, std::string>> k;
    return k;
}
// The trace hook that records (on_trace) and presses the first held key at its box.
inline void on_trace_pressing(const UiTraceRecord *r) {
    on_trace(r);
    auto &held = keys_at_boxes();
    if (held.empty() || std::string(r->what) != "MSG_Generator") return;
    const std::string &at = held.front().first;
    if (at != r->name && at != r->text[0] && at != r->text[1]) return;
    const std::string code = held.front().second;
    held.erase(held.begin());
    sim::hub_request({"key", "down", code});
    sim::hub_request({"key", "up", code});
}

// Clears what was recorded and sets the hook.
inline void reset_boxes() {
    {
        std::lock_guard<std::mutex> l(trace_mutex());
        boxes().clear();
        forms().clear();
        trace().clear();
    }
    UiTraceSetHook(keys_at_boxes().empty() ? on_trace : on_trace_pressing);
}

}  // namespace uitest
