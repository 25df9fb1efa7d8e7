#pragma once

// Registers the session switches of components 64, 68, 69 and 73 and the answers of 66.
void PedRegisterSessionSwitches(void);
