/* The results scripted on the simulated terminal's hub for the stand-ins (`simctl standin NAME R1
 * R2 ...`: one result per call, the last repeating). A stand-in answers, in this order, what its
 * test queued in its own controls, what the hub has scripted for its name, then its default
 * ("nothing happened"). */
#pragma once

#include <string>

namespace standin_hub {
/* The next scripted result of NAME into *result; false when the hub has none (or there is no
 * hub). */
bool next(const char *name, int *result);
/* The in-process answer when given, else the hub's, else fallback. */
int answer(const char *name, bool have_local, int local, int fallback);
/* A call of a stand-in that only records and answers: its result is the hub's next script for
 * NAME, else fallback; written to the call log as "NAME(args) = result". */
int scripted_call(const char *name, int fallback, const std::string &args = "");
}  // namespace standin_hub

#include <string>
#include <vector>

namespace standin_flows {
/* The flow entries the menus call ("fnBuy(-1) = 0"), in order, whatever their owner. */
extern std::vector<std::string> calls;
/* Records one flow entry taking one integer: its calls line and call-log line; answers the hub's
 * script, else 0 (the flow did nothing). */
int entry(const char *name, int parameter);
void reset();
}  // namespace standin_flows
namespace standin_flows {
/* The same for an entry taking two integers: "fnChargeMulti(1, 0) = 0". */
int entry2(const char *name, int a, int b);
}  // namespace standin_flows
