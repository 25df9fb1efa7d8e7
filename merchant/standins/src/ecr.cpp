// Stand-ins for the cash-register links (see mstandin/ecr.h).
#include "mstandin/ecr.h"
#include "settings/pcpos.h"
#include "mstandin/hubscript.h"
#include <string.h>

#include "core/termconfig.h"
#include "korva.h"
#include "mdevice/vqport.h"
#include "sim/client.h"
#include "mui/events.h"
#include "host/iso8583.h"
#include "payment/walk.h"
#include "mcore/trnrecord.h"


namespace standin_ecr {
std::vector<std::string> calls;
std::map<std::string, std::deque<int>> answers;
void reset() {
    calls.clear();
    answers.clear();
}
}  // namespace standin_ecr

namespace {
void record(const std::string &call, long result) {
    standin_ecr::calls.push_back(call + " = " + std::to_string(result));
}
int next(std::deque<int> &q, int fallback) {
    if (q.empty()) return fallback;
    int v = q.front();
    q.pop_front();
    return v;
}
}  // namespace

namespace {
// Records the call in calls and in the call log.
int logged(const char *name, int result, const std::string &args) {
    record(std::string(name) + "(" + args + ")", result);
    sim::calllog(name, result, "%s", args.c_str());
    return result;
}

int scripted(const char *name, int fallback) {
    auto &q = standin_ecr::answers[name];
    return q.empty() ? standin_hub::answer(name, false, 0, fallback) : next(q, fallback);
}
}  // namespace

/* ---- the idle screen's register calls ---- */
char SSP1126ReferenceData[1000];

/* ---- the link's neighbours ---- */
std::atomic<int32_t> QrInqueryTrn{0};

/* ---- the operations the register's requests start ---- */
namespace {
std::string code_of(const IsoMessage *m) {
    if (!m || !HasField(m, 3) || !m->fields[3]) return "none";
    return "\"" + std::string(reinterpret_cast<const char *>(m->fields[3]->data), static_cast<size_t>(m->fields[3]->len)) + "\"";
}
int operation(const char *name, const std::string &args) { return logged(name, scripted(name, 0), args); }
}  // namespace

int VE724Purchase(IsoMessage *m) { return operation("VE724Purchase", code_of(m)); }
int VE724StartPayment(IsoMessage *m) { return operation("VE724StartPayment", code_of(m)); }
int VE724Inquery(IsoMessage *m) { return operation("VE724Inquery", code_of(m)); }
