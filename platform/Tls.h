#pragma once

// TLS on a connected socket of this layer, client side. Once a socket is
// switched to TLS, Send and Recv (MSG_PEEK included) carry the session's
// plaintext, and its notifications keep their rules:
//
// - FD_READ comes with the arrival of records, as it comes with data;
//   decrypted bytes held in memory are found by the next Recv, which every
//   wait tries before it sleeps;
// - FD_CLOSE follows only once the held bytes are read too, and it carries
//   kTlsTruncated when the peer closed without a close-notify: a stream
//   cut short is never taken for a complete one.
//
// A handshake checks the peer's certificate against the system's trust
// store (and a file of extra trusted certificates, if given) and against the
// name the caller connected to. A certificate that fails is refused unless
// its SHA-256 fingerprint is the one the caller trusts besides; with a pin,
// only the pinned certificate is taken, whatever else would verify. The
// certificate is judged inside the handshake, so a refusal sends the peer
// an alert. The handshake offers the session of another TLS socket for
// resumption when asked, so a data connection shares the session of its
// control connection.

#include "platform/Winsock.h"

#include <string>

namespace platform::winsock {

// Error numbers of this layer's TLS, above the desktop ones.
enum : int {
    kTlsFailed = 10190,    // handshake or record failure; TlsFailureText says which
    kTlsTruncated = 10191, // the peer closed without a close-notify
};

struct TlsClientOptions {
    // Checked against the certificate: a DNS name (wildcards only as a whole
    // first label), or an address of either family ("::1", "[::1]"). A name
    // is also sent as the server name indication; an address is not, as
    // that extension carries names only.
    std::string ServerName;
    // PEM certificates trusted besides the system's; empty for none.
    std::string TrustFile;
    // Fingerprints: SHA-256 in hex, colons, blanks and case not counted;
    // empty for none. TrustedSha256 trusts one certificate besides those that
    // verify, whatever its issuer, dates or name. PinnedSha256 takes that
    // certificate only, whatever its issuer, dates or name, and refuses every
    // other, also one that verifies; it overrides TrustedSha256.
    std::string TrustedSha256;
    std::string PinnedSha256;
    // A TLS socket whose session the handshake offers to resume.
    SOCKET ResumeFrom = INVALID_SOCKET;
};

// Switches the connected socket `s` to TLS and starts the handshake. 0, or
// SOCKET_ERROR (WSAENOTSOCK, WSAENOTCONN, WSAEISCONN when already switched,
// kTlsFailed).
int TlsStart(SOCKET s, const TlsClientOptions& options);
// Drives the handshake on: 0 once it is complete and the certificate
// accepted; SOCKET_ERROR with WSAEWOULDBLOCK while it waits for the peer
// (a notification follows its next bytes), kTlsFailed when it failed or the
// certificate was refused (TlsFailureText says why, TlsCertificateRefused
// tells the two apart).
int TlsHandshake(SOCKET s);
// Sends the close-notify, waiting at most timeoutMs for room to send it, and
// drops what the peer sent unread, so that the close that follows is an
// orderly one. Once only; 0, or SOCKET_ERROR.
int TlsShutdown(SOCKET s, int timeoutMs);
// After TlsShutdown: 0 once the peer's close-notify (or the end of its
// stream) has come; SOCKET_ERROR with WSAEWOULDBLOCK while it has not (a
// notification follows its next bytes). What the peer sends meanwhile is
// read and dropped. A sender waits for this before it closes: a peer that
// sees the connection close may drop what it has not read yet.
int TlsAwaitPeerShutdown(SOCKET s);

bool TlsActive(SOCKET s);
// Whether the completed handshake resumed the offered session.
bool TlsSessionReused(SOCKET s);
// The peer certificate's SHA-256 fingerprint as "AB:CD:...", also after a
// refused handshake; empty when there is none.
std::string TlsPeerFingerprint(SOCKET s);
// Whether the handshake failed because the certificate was refused.
bool TlsCertificateRefused(SOCKET s);
// "TLSv1.3" and the like; empty before a handshake.
std::string TlsVersion(SOCKET s);
// Why the handshake or the session failed: "the certificate is self-signed",
// "the certificate has expired", "the certificate does not name <host>",
// "the certificate is not the pinned one", or the TLS library's reason.
// Empty when nothing failed.
std::string TlsFailureText(SOCKET s);

// "ab:CD 01" -> "AB:CD:01"; text that is no run of byte pairs gives "".
std::string NormalizeFingerprint(const std::string& text);

} // namespace platform::winsock
