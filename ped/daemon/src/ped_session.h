// Client identity, session admission and the sessions each connection holds.
#pragma once

#include <stdint.h>

// Who a caller is, from the least to the most trusted. The privileged classes are MAINAPP and
// above: the terminal's main application, applications signed with the maker's key, and system
// users (uid below 1,000 without an application directory).
enum PedCallerClass {
    PED_CALLER_REFUSED = 0,  // not admitted
    PED_CALLER_USER = 1,     // an application signed with the user key
    PED_CALLER_MAINAPP = 2,  // the main application (MAINAPP)
    PED_CALLER_MAKER = 3,    // an application signed with the maker's key
    PED_CALLER_SYSTEM = 4,   // a system user
};

extern "C" {
// The class of the process on the other end of the socket (PED_CALLER_REFUSED: not admitted).
int CheckClientIdentity(int sock);
int iThreadpoolClientRef(int component);
int iThreadpoolClientUnRef(int sock, int component);
int CheckSignedApp(const char *id);
int CheckMFPvkMain(void);
int ManifestGetBin(const char *path, char *out);
int AppInfoGetBin(const char *path, char *out);
}

// Hooks that later components fill: closing a connection's X25519 session and the PIN-key notice
// channel. The defaults report "no session" and do nothing.
using PedCloseSessionHook = int (*)(int sock);
using PedNoticeCloseHook = void (*)(void);
void PedSetCloseSessionHook(PedCloseSessionHook fn);
void PedSetNoticeCloseHook(PedNoticeCloseHook fn);
int CloseSessionBySocket(int sock);
void PedCloseNoticeChannel(void);

// Sessions of the connection the calling worker serves.
void PedConnBegin(int sock);
// Releases every session the connection holds, each once.
void PedConnEnd(int sock, uint32_t last_component);
bool PedConnHolds(uint32_t component);
// The class the connection's caller has for a command of the component: for 64, 68 and 69 the
// class found at the session's opening (PED_CALLER_REFUSED without a session); for 66 and 73
// the caller's class, found once per connection.
int PedConnClass(int sock, uint32_t component);
// Command 0: identity check and admission; the result code of the answer.
int32_t PedSessionOpen(int sock, uint32_t component);
// Component 73's admission (the identity check, then the count; counted for the connection) and
// its release by a close that names the session by its key. *per_uid: how many sessions the
// caller's uid may hold at once (one for an ordinary application).
int32_t PedCurveSessionOpen(int sock, int *per_uid);
void PedCurveSessionRelease(void);
// Command 1: releases the component's session if this connection holds one.
void PedSessionClose(int sock, uint32_t component);
