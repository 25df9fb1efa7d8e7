// Test controls of the cash-register links (see mstandin/ecr.h): every call of the links is real.
#include "mstandin/ecr.h"

namespace standin_ecr {
std::vector<std::string> calls;
std::map<std::string, std::deque<int>> answers;
void reset() {
    calls.clear();
    answers.clear();
}
}  // namespace standin_ecr
