// The payment flows' test control (see mstandin/payment.h).
#include "mstandin/payment.h"
#include "mhost/purchasevars.h"
#include "mstandin/hubscript.h"
#include "sim/client.h"

#include "core/filemng.h"
#include "mcore/language.h"

#include <stdio.h>
#include <string.h>

#include "mstandin/hubscript.h"

/* ---- the later steps of the payment-service walk ---- */
namespace standin_payment {
std::vector<std::string> messages;
std::function<void()> on_message;
void reset() {
    messages.clear();
    on_message = nullptr;
}
}  // namespace standin_payment

namespace standin_payment {
int record_message(const char *name) {
    char value[1200] = {0};
    fnPayment_GetValue(value);
    std::string line = std::string(name) + " " + value + " " + std::string(_CurrentValue.amount, strnlen(_CurrentValue.amount, sizeof _CurrentValue.amount));
    standin_payment::messages.push_back(line);
    if (standin_payment::on_message) standin_payment::on_message();
    // The value text may carry a password (type-4 services take their PIN from it): kept in
    // memory for the test, never written to the call log.
    return standin_hub::scripted_call(name, 0);
}
}  // namespace standin_payment

