#pragma once

// Registers the session switches of components 64, 68 and 69 and the answers of 66 and 73.
void PedRegisterSessionSwitches(void);
