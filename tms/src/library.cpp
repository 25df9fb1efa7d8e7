// libKestrumAPI is the static library "tms" linked whole; its exports are in exports.cpp.
