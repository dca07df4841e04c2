#include "platform/Tls.h"

#include "platform/PerThread.h"
#include "platform/SocketTable.h"
#include "platform/TlsTable.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unordered_map>

namespace platform::detail {

namespace {

namespace ws = platform::winsock;

// The socket under a session. OpenSSL's own socket BIO writes with write(),
// which raises SIGPIPE on a closed peer; this one sends with MSG_NOSIGNAL and
// remembers the end of the stream, so a close without close-notify is told
// from a close-notify.
struct SocketBio {
    int fd = -1;
    bool eof = false;
    int lastErrno = 0;
};

int BioWrite(BIO* bio, const char* data, int length)
{
    auto* s = static_cast<SocketBio*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do {
        n = ::send(s->fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        s->lastErrno = errno;
        if (errno == EAGAIN)
            BIO_set_retry_write(bio);
        return -1;
    }
    return static_cast<int>(n);
}

int BioRead(BIO* bio, char* buffer, int length)
{
    auto* s = static_cast<SocketBio*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do {
        n = ::recv(s->fd, buffer, static_cast<std::size_t>(length), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == 0)
        s->eof = true;
    if (n < 0) {
        s->lastErrno = errno;
        if (errno == EAGAIN)
            BIO_set_retry_read(bio);
        return -1;
    }
    return static_cast<int>(n);
}

long BioCtrl(BIO* bio, int command, long, void*)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return static_cast<SocketBio*>(BIO_get_data(bio))->eof ? 1 : 0;
    default:
        return 0;
    }
}

BIO_METHOD* SocketBioMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "platform socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        return m;
    }();
    return method;
}

struct Session {
    SSL* ssl = nullptr;
    SocketBio bio;
    std::string serverName;
    std::string trusted;         // a certificate trusted besides those that verify
    std::string pin;             // the only certificate taken
    int verifyError = X509_V_OK; // the fault the certificate was refused for
    bool handshakeDone = false;
    bool ended = false;         // a close-notify, an end of stream or a fatal error was read
    bool closeNotified = false; // the peer's close-notify came
    bool shutdownSent = false;
    std::string failure;

    ~Session()
    {
        if (ssl)
            SSL_free(ssl);
    }
};

using SessionMap = std::unordered_map<int, std::unique_ptr<Session>>;

// The sessions of the calling thread's sockets: a socket is used only on the
// thread that made it. The main thread's map is never destroyed; another
// thread's goes, with its sessions, when the thread ends.
SessionMap& Sessions()
{
    return PerThread<SessionMap>([] { return std::make_unique<SessionMap>(); });
}

Session* Find(int fd)
{
    auto& sessions = Sessions();
    auto it = sessions.find(fd);
    return it == sessions.end() ? nullptr : it->second.get();
}

// The fault of a certificate that is not the pinned one.
constexpr int kNotPinned = X509_V_ERR_APPLICATION_VERIFICATION;

std::string Fingerprint(X509* certificate)
{
    if (!certificate)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0)
            text.push_back(':');
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0xF]);
    }
    return text;
}

// The peer's own certificate: after a refusal the library keeps it only in
// the chain the peer sent, whose first entry it is on a client.
std::string Fingerprint(const SSL* ssl)
{
    X509* certificate = SSL_get0_peer_certificate(ssl);
    if (!certificate) {
        STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
        certificate = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
    }
    return Fingerprint(certificate);
}

// Judges the certificate inside the handshake, at every step of the chain's
// check: a refusal here makes the library end the handshake with an alert,
// so the peer learns it at once instead of after a completed handshake. With
// a pin only the peer's own certificate counts; without one, a fault is
// forgiven only for the certificate trusted besides.
int VerifyCallback(int ok, X509_STORE_CTX* store)
{
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* session = ssl ? static_cast<Session*>(SSL_get_app_data(ssl)) : nullptr;
    if (!session)
        return ok;
    const auto refuse = [&](int error) {
        if (session->verifyError == X509_V_OK)
            session->verifyError = error;
        X509_STORE_CTX_set_error(store, error);
        return 0;
    };
    if (!session->pin.empty()) {
        if (Fingerprint(X509_STORE_CTX_get0_cert(store)) != session->pin)
            return refuse(kNotPinned);
        return 1;
    }
    if (ok)
        return 1;
    if (!session->trusted.empty() && Fingerprint(X509_STORE_CTX_get0_cert(store)) == session->trusted)
        return 1;
    return refuse(X509_STORE_CTX_get_error(store));
}

// One context per file of extra trusted certificates, made on first use and
// kept: a data connection resumes a session only within the context of its
// control connection.
// Shared by every thread (a context is safe to use from many); the lock is
// held while one is looked up or made, never during a handshake.
SSL_CTX* ContextFor(const std::string& trustFile, std::string& failure)
{
    static auto* contexts = new std::map<std::string, SSL_CTX*>();
    static auto* mutex = new std::mutex();
    const std::lock_guard lock(*mutex);
    auto it = contexts->find(trustFile);
    if (it != contexts->end())
        return it->second;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        failure = "the TLS library could not be set up";
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(ctx);
    if (!trustFile.empty() && SSL_CTX_load_verify_locations(ctx, trustFile.c_str(), nullptr) != 1) {
        SSL_CTX_free(ctx);
        ERR_clear_error();
        failure = "the trusted certificates in " + trustFile + " could not be read";
        return nullptr;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyCallback);
    // A send that would block is repeated from where the block now starts.
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Whole socket reads, not record by record: fewer calls per block.
    SSL_CTX_set_read_ahead(ctx, 1);
    contexts->emplace(trustFile, ctx);
    return ctx;
}

std::string VerifyReason(int error, const std::string& serverName)
{
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "the certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "the certificate is not valid yet";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "the certificate is self-signed";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "the certificate does not name " + serverName;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return "the certificate's issuer is not trusted";
    case kNotPinned:
        return "the certificate is not the pinned one";
    default:
        return std::string("the certificate is refused: ") + X509_verify_cert_error_string(error);
    }
}

// The reason of the last failure the TLS library queued, or `fallback`.
std::string LibraryReason(const char* fallback)
{
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    return reason ? reason : fallback;
}

// The certificate of a completed handshake, checked once more: a resumed
// session brings no certificate to the check inside the handshake, but
// keeps the one it was made with, which a pin still judges.
bool AcceptCertificate(Session& s)
{
    if (s.verifyError == X509_V_OK && (s.pin.empty() || Fingerprint(s.ssl) == s.pin))
        return true;
    if (s.verifyError == X509_V_OK)
        s.verifyError = kNotPinned;
    s.failure = VerifyReason(s.verifyError, s.serverName);
    return false;
}

// The desktop error number of a failed TLS call.
int SessionError(Session& s, int sslError, const char* fallback)
{
    s.ended = true;
    if (sslError == SSL_ERROR_SYSCALL && s.bio.lastErrno != 0 && s.bio.lastErrno != EAGAIN)
        return ws::ErrnoToWinsock(s.bio.lastErrno);
    if (s.bio.eof && s.handshakeDone) {
        ERR_clear_error();
        return ws::kTlsTruncated;
    }
    if (s.verifyError != X509_V_OK) {
        ERR_clear_error();
        s.failure = VerifyReason(s.verifyError, s.serverName);
    } else {
        s.failure = s.bio.eof ? "the peer closed the connection during the TLS handshake" : LibraryReason(fallback);
    }
    return ws::kTlsFailed;
}

} // namespace

bool TlsOwns(int fd)
{
    return Find(fd) != nullptr;
}

int TlsRecv(int fd, char* buffer, int length, bool peek, int& error, bool& wantWrite)
{
    Session* s = Find(fd);
    if (!s || !s->handshakeDone) {
        error = ws::WSAENOTCONN;
        return -1;
    }
    if (length <= 0)
        return 0;
    // A receive fills the buffer from as many records as have come, as a
    // plain receive takes all that waits; a peek shows one record at most.
    int total = 0;
    while (total < length) {
        ERR_clear_error();
        const int n = peek ? SSL_peek(s->ssl, buffer, length) : SSL_read(s->ssl, buffer + total, length - total);
        if (n > 0) {
            if (peek)
                return n;
            total += n;
            continue;
        }
        const int e = SSL_get_error(s->ssl, n);
        if (e == SSL_ERROR_ZERO_RETURN) {
            // Known at once, so the close that follows is announced right.
            s->ended = true;
            s->closeNotified = true;
        }
        if (total > 0)
            return total; // the end or the wait shows at the next call
        switch (e) {
        case SSL_ERROR_WANT_WRITE:
            wantWrite = true;
            [[fallthrough]];
        case SSL_ERROR_WANT_READ:
            error = ws::WSAEWOULDBLOCK;
            return -1;
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        default:
            error = SessionError(*s, e, "TLS record failure");
            return -1;
        }
    }
    return total;
}

int TlsSend(int fd, const char* data, int length, int& error, bool& wantWrite)
{
    Session* s = Find(fd);
    if (!s || !s->handshakeDone) {
        error = ws::WSAENOTCONN;
        return -1;
    }
    if (length <= 0)
        return 0;
    ERR_clear_error();
    const int n = SSL_write(s->ssl, data, length);
    if (n > 0)
        return n;
    const int e = SSL_get_error(s->ssl, n);
    if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
        wantWrite = e == SSL_ERROR_WANT_WRITE;
        error = ws::WSAEWOULDBLOCK;
        return -1;
    }
    error = SessionError(*s, e, "TLS record failure");
    if (error == ws::kTlsTruncated)
        error = ws::WSAECONNRESET; // a send to a closed peer is a reset, as without TLS
    return -1;
}

bool TlsHoldsInput(int fd)
{
    const Session* s = Find(fd);
    return s && s->handshakeDone && !s->ended && SSL_has_pending(s->ssl) == 1;
}

int TlsCloseError(int fd)
{
    const Session* s = Find(fd);
    if (!s || !s->handshakeDone || s->closeNotified)
        return 0;
    return ws::kTlsTruncated;
}

bool TlsStreamCut(int fd)
{
    const Session* s = Find(fd);
    return s && s->handshakeDone && s->bio.eof && !s->closeNotified;
}

bool TlsPeerEnded(int fd)
{
    const Session* s = Find(fd);
    return s && s->closeNotified;
}

void TlsForget(int fd)
{
    Sessions().erase(fd);
}

} // namespace platform::detail

namespace platform::winsock {

using detail::Find;
using detail::Session;

namespace {

int FailWith(int error)
{
    WSASetLastError(error);
    return SOCKET_ERROR;
}

// The address `name` spells, as the bytes a certificate's IP entry holds;
// empty when it is a host name.
std::string AddressBytes(const std::string& name)
{
    sockaddr_storage address {};
    if (!ParseAddress(name, address))
        return {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return std::string(reinterpret_cast<const char*>(&v4.sin_addr), sizeof v4.sin_addr);
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    return std::string(reinterpret_cast<const char*>(&v6.sin6_addr), sizeof v6.sin6_addr);
}

} // namespace

int TlsStart(SOCKET s, const TlsClientOptions& options)
{
    const auto state = detail::SocketTable::Instance().State(s);
    if (!state)
        return FailWith(WSAENOTSOCK);
    if (*state != detail::SocketState::Connected)
        return FailWith(WSAENOTCONN);
    if (Find(s))
        return FailWith(WSAEISCONN);
    auto session = std::make_unique<Session>();
    session->serverName = options.ServerName;
    session->trusted = NormalizeFingerprint(options.TrustedSha256);
    session->pin = NormalizeFingerprint(options.PinnedSha256);
    session->bio.fd = s;
    SSL_CTX* ctx = detail::ContextFor(options.TrustFile, session->failure);
    if (ctx)
        session->ssl = SSL_new(ctx);
    BIO* bio = session->ssl ? BIO_new(detail::SocketBioMethod()) : nullptr;
    if (!bio) {
        if (session->failure.empty())
            session->failure = "the TLS library could not be set up";
        detail::Sessions()[s] = std::move(session);
        return FailWith(kTlsFailed);
    }
    BIO_set_data(bio, &session->bio);
    BIO_set_init(bio, 1);
    SSL_set_bio(session->ssl, bio, bio);
    SSL_set_app_data(session->ssl, session.get());
    const std::string& name = options.ServerName;
    const std::string address = AddressBytes(name);
    if (!address.empty()) {
        X509_VERIFY_PARAM_set1_ip(SSL_get0_param(session->ssl), reinterpret_cast<const unsigned char*>(address.data()),
                                  address.size());
    } else {
        std::string sni = name; // the library's macro casts; the call itself takes a mutable pointer
        SSL_ctrl(session->ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, sni.data());
        SSL_set1_host(session->ssl, name.c_str());
        // "*.example.org" names every host one label below; "f*.example.org"
        // names nothing.
        SSL_set_hostflags(session->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    }
    if (const Session* from = options.ResumeFrom != INVALID_SOCKET ? Find(options.ResumeFrom) : nullptr) {
        if (SSL_SESSION* resumable = SSL_get1_session(from->ssl)) {
            if (SSL_SESSION_is_resumable(resumable) == 1)
                SSL_set_session(session->ssl, resumable);
            SSL_SESSION_free(resumable);
        }
    }
    SSL_set_connect_state(session->ssl);
    detail::Sessions()[s] = std::move(session);
    return 0;
}

int TlsHandshake(SOCKET s)
{
    Session* session = Find(s);
    if (!session)
        return FailWith(WSAENOTSOCK);
    if (session->handshakeDone)
        return 0;
    if (!session->ssl || !session->failure.empty())
        return FailWith(kTlsFailed);
    ERR_clear_error();
    const int r = SSL_do_handshake(session->ssl);
    // Whatever came is taken: the next arrival of data is announced again.
    detail::SocketTable::Instance().Received(s);
    if (r == 1) {
        if (!detail::AcceptCertificate(*session))
            return FailWith(kTlsFailed);
        session->handshakeDone = true;
        return 0;
    }
    const int e = SSL_get_error(session->ssl, r);
    if (e == SSL_ERROR_WANT_READ)
        return FailWith(WSAEWOULDBLOCK);
    if (e == SSL_ERROR_WANT_WRITE) {
        detail::SocketTable::Instance().SendBlocked(s);
        return FailWith(WSAEWOULDBLOCK);
    }
    return FailWith(detail::SessionError(*session, e, "TLS handshake failure"));
}

int TlsShutdown(SOCKET s, int timeoutMs)
{
    Session* session = Find(s);
    if (!session)
        return FailWith(WSAENOTSOCK);
    // After a fatal failure no close-notify may be sent; after one was sent,
    // none is sent twice.
    if (!session->handshakeDone || session->shutdownSent || (session->ended && !session->closeNotified))
        return 0;
    session->shutdownSent = true;
    ERR_clear_error();
    int r = SSL_shutdown(session->ssl);
    if (r < 0 && SSL_get_error(session->ssl, r) == SSL_ERROR_WANT_WRITE) {
        pollfd p { s, POLLOUT, 0 };
        if (::poll(&p, 1, timeoutMs) == 1) {
            ERR_clear_error();
            r = SSL_shutdown(session->ssl);
        }
    }
    ERR_clear_error();
    // Data left unread makes the close a reset, which may cost the peer the
    // end of what was sent; what the peer still sent (session tickets, its
    // own close-notify) is dropped so the close is an orderly one.
    char scratch[4096];
    for (int i = 0; i < 64 && ::recv(s, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
    }
    return r < 0 ? FailWith(kTlsFailed) : 0;
}

int TlsAwaitPeerShutdown(SOCKET s)
{
    Session* session = Find(s);
    if (!session)
        return FailWith(WSAENOTSOCK);
    char scratch[16384];
    for (int i = 0; i < 64 && session->handshakeDone && !session->ended; ++i) {
        ERR_clear_error();
        const int n = SSL_read(session->ssl, scratch, sizeof scratch);
        if (n > 0)
            continue;
        const int e = SSL_get_error(session->ssl, n);
        if (e == SSL_ERROR_ZERO_RETURN) {
            session->ended = true;
            session->closeNotified = true;
        } else if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            detail::SocketTable::Instance().Received(s);
            return FailWith(WSAEWOULDBLOCK);
        } else {
            detail::SessionError(*session, e, "TLS record failure");
        }
    }
    detail::SocketTable::Instance().Received(s);
    if (!session->ended && session->handshakeDone)
        return FailWith(WSAEWOULDBLOCK);
    ERR_clear_error();
    return 0;
}

bool TlsActive(SOCKET s)
{
    return Find(s) != nullptr;
}

bool TlsSessionReused(SOCKET s)
{
    const Session* session = Find(s);
    return session && session->handshakeDone && SSL_session_reused(session->ssl) == 1;
}

std::string TlsPeerFingerprint(SOCKET s)
{
    const Session* session = Find(s);
    return session && session->ssl ? detail::Fingerprint(session->ssl) : std::string();
}

bool TlsCertificateRefused(SOCKET s)
{
    const Session* session = Find(s);
    return session && session->verifyError != X509_V_OK;
}

std::string TlsVersion(SOCKET s)
{
    const Session* session = Find(s);
    return session && session->handshakeDone ? SSL_get_version(session->ssl) : std::string();
}

std::string TlsFailureText(SOCKET s)
{
    const Session* session = Find(s);
    return session ? session->failure : std::string();
}

// "ab:CD 01" -> "AB:CD:01"; "abc" -> "" (odd), "zz" -> "" (no hex)
std::string NormalizeFingerprint(const std::string& text)
{
    std::string digits;
    for (const char c : text) {
        if (c == ':' || c == ' ')
            continue;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return {};
        digits.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    if (digits.empty() || digits.size() % 2 != 0)
        return {};
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        if (i > 0)
            out.push_back(':');
        out.append(digits, i, 2);
    }
    return out;
}

} // namespace platform::winsock
