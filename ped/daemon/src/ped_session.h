// Client identity, session admission and the sessions each connection holds.
#pragma once

#include <stdint.h>

extern "C" {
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
// Command 0: identity check and admission; the result code of the answer.
int32_t PedSessionOpen(int sock, uint32_t component);
// Component 73's admission (no identity check; counted for the connection) and its release by
// a close that names the session by its key.
int32_t PedCurveSessionOpen(int sock);
void PedCurveSessionRelease(void);
// Command 1: releases the component's session if this connection holds one.
void PedSessionClose(int sock, uint32_t component);
