#pragma once

// Internal to the platform layer: the TLS sessions of the sockets, by
// descriptor, for the socket calls of Winsock.cpp and the close rule of the
// socket table. User-interface thread only.

namespace platform::detail {

// Whether `fd` has been switched to TLS.
bool TlsOwns(int fd);

// What recv and send do, through the session: bytes moved, 0 at the peer's
// close-notify, -1 with a desktop error number in `error`. `wantWrite` is
// set when the session waits for room to send before it can go on.
int TlsRecv(int fd, char* buffer, int length, bool peek, int& error, bool& wantWrite);
int TlsSend(int fd, const char* data, int length, int& error, bool& wantWrite);

// Whether the session holds received bytes not yet handed out (decrypted or
// still to be decrypted), so a close must not be announced yet.
bool TlsHoldsInput(int fd);
// The error an FD_CLOSE of `fd` carries: kTlsTruncated when the handshake
// had completed and no close-notify came before the peer's close, else 0.
int TlsCloseError(int fd);

// Whether the session read the end of the peer's stream without its
// close-notify. The library answers that with an alert, and a peer that has
// closed answers the alert with a reset: the reset that follows is the
// cut's echo, and the close is still the cut.
bool TlsStreamCut(int fd);

// Whether the peer's close-notify has come.
bool TlsPeerEnded(int fd);

// Frees the session of a socket about to be closed; no close-notify.
void TlsForget(int fd);

} // namespace platform::detail
