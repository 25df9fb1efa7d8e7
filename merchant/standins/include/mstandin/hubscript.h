/* The results scripted on the simulated terminal's hub for the stand-ins (`simctl standin NAME R1
 * R2 ...`: one result per call, the last repeating). A stand-in answers, in this order, what its
 * test queued in its own controls, what the hub has scripted for its name, then its default
 * ("nothing happened"). */
#pragma once

namespace standin_hub {
/* The next scripted result of NAME into *result; false when the hub has none (or there is no
 * hub). */
bool next(const char *name, int *result);
/* The in-process answer when given, else the hub's, else fallback. */
int answer(const char *name, bool have_local, int local, int fallback);
}  // namespace standin_hub
