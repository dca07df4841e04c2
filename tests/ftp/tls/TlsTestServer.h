#pragma once

// TLS peers of the tests' own: a small explicit-FTPS server on a thread
// (plain sockets and OpenSSL, loopback only), and certificates made at test
// time with the dates a test needs; PointAt sets a component up for it.

#include "ftp/KivFtp.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>

namespace tlstest {

// A listening loopback socket (127.0.0.1, or ::1 for AF_INET6) on a port
// the system picks.
inline int ListenLoopback(std::uint16_t& port, int family = AF_INET)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address {};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof v4;
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 1) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                    : reinterpret_cast<sockaddr_in&>(address).sin_port);
    return fd;
}

// accept() within 10 s, -1 when nobody comes.
inline int AcceptWithin(int listener)
{
    pollfd p { listener, POLLIN, 0 };
    if (::poll(&p, 1, 10000) != 1)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// What a TlsFileServer presents and does. The data connections present the
// control connection's certificate unless DataCertificateFile names
// another; they then run in a context of their own, so a client cannot
// resume the control connection's session on them and sees that
// certificate.
struct TlsServerSettings {
    std::string CertificateFile;
    std::string KeyFile;
    std::string DataCertificateFile;
    std::string DataKeyFile;
    std::string Payload;
    bool CloseNotify = true;
    int Family = AF_INET; // AF_INET6: the server listens on ::1
};

// How a server's handshake ended: "done", "alert <the alert the client
// sent>", "failed" (no alert came), or "" when none began.
using HandshakeEnd = std::string;

// One session of explicit FTPS, on a thread, with the given certificate and
// key (PEM files): it answers RETR with the payload over a passive TLS data
// connection, ended with or without a close-notify, and then with "226"
// ("426" when the data connection's handshake failed); every other command
// but QUIT gets "200" (USER "331"). Every blocking call is bounded by a 10 s
// time-out. Once Join has returned, it tells the server name the client
// sent and how the handshakes ended.
class TlsFileServer {
public:
    TlsFileServer(const std::string& certificateFile, const std::string& keyFile, std::string payload, bool closeNotify)
        : TlsFileServer(TlsServerSettings { certificateFile, keyFile, {}, {}, std::move(payload), closeNotify })
    {
    }
    explicit TlsFileServer(TlsServerSettings settings)
        : m_settings(std::move(settings))
    {
        m_ctx = MakeContext(m_settings.CertificateFile, m_settings.KeyFile);
        m_dataCtx = m_settings.DataCertificateFile.empty()
                      ? m_ctx
                      : MakeContext(m_settings.DataCertificateFile, m_settings.DataKeyFile);
        m_listener = ListenLoopback(m_port, m_settings.Family);
        m_ready = m_ctx && m_dataCtx && m_listener >= 0;
        if (m_ready)
            m_thread = std::thread([this] {
                // A client that has closed must not end the test program:
                // writes to it fail with EPIPE on this thread instead, and
                // the signal stays pending here until the thread ends.
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
                Serve();
            });
    }
    ~TlsFileServer()
    {
        Join();
        if (m_listener >= 0)
            ::close(m_listener);
        if (m_dataCtx != m_ctx)
            SSL_CTX_free(m_dataCtx);
        SSL_CTX_free(m_ctx);
    }
    TlsFileServer(const TlsFileServer&) = delete;
    TlsFileServer& operator=(const TlsFileServer&) = delete;

    // Waits until the session has ended (the client has quit or closed).
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // After Join: the server name indication of the control connection's
    // ClientHello ("" when none was sent), and how the handshakes ended.
    const std::string& ServerNameSent() const { return m_serverName; }
    const HandshakeEnd& ControlHandshake() const { return m_controlHandshake; }
    const HandshakeEnd& DataHandshake() const { return m_dataHandshake; }

    bool Ready() const { return m_ready; }
    std::uint16_t Port() const { return m_port; }

private:
    static SSL_CTX* MakeContext(const std::string& certificateFile, const std::string& keyFile)
    {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx)
            return nullptr;
        if (SSL_CTX_use_certificate_file(ctx, certificateFile.c_str(), SSL_FILETYPE_PEM) != 1
            || SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(ctx);
            return nullptr;
        }
        SSL_CTX_set_info_callback(ctx, NoteAlert);
        return ctx;
    }

    // The alert a client sends when it refuses the handshake.
    static void NoteAlert(const SSL* ssl, int where, int value)
    {
        if ((where & SSL_CB_READ_ALERT) == 0)
            return;
        auto* alert = static_cast<std::string*>(SSL_get_app_data(ssl));
        if (alert && alert->empty())
            *alert = std::string("alert ") + SSL_alert_desc_string_long(value);
    }

    // The server side of a handshake on `fd`: how it ended, and the session
    // when it is done (else nullptr).
    SSL* Handshake(SSL_CTX* ctx, int fd, HandshakeEnd& end)
    {
        SSL* ssl = SSL_new(ctx);
        std::string alert;
        SSL_set_app_data(ssl, &alert);
        SSL_set_fd(ssl, fd);
        const bool done = SSL_accept(ssl) == 1;
        SSL_set_app_data(ssl, nullptr);
        if (&end == &m_controlHandshake) {
            const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
            m_serverName = name ? name : "";
        }
        end = done ? "done" : alert.empty() ? "failed" : alert;
        ERR_clear_error();
        if (done)
            return ssl;
        SSL_free(ssl);
        return nullptr;
    }

    static void Bound(int fd)
    {
        timeval limit { 10, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }

    // One command line, read byte by byte; "" when the client is gone.
    static std::string ReadCommand(SSL* ssl, int fd)
    {
        std::string line;
        char c = 0;
        while (line.size() < 1000) {
            const int n = ssl ? SSL_read(ssl, &c, 1) : static_cast<int>(::recv(fd, &c, 1, 0));
            if (n <= 0)
                return {};
            line.push_back(c);
            if (c == '\n')
                return line;
        }
        return line;
    }

    static void Reply(SSL* ssl, int fd, const std::string& text)
    {
        if (ssl)
            SSL_write(ssl, text.data(), static_cast<int>(text.size()));
        else
            ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }

    void Serve()
    {
        const int control = AcceptWithin(m_listener);
        if (control < 0)
            return;
        Bound(control);
        SSL* ssl = nullptr;
        Reply(ssl, control, "220 TLS test server\r\n");
        for (int step = 0; step < 20; ++step) {
            const std::string command = ReadCommand(ssl, control);
            if (command.empty())
                break;
            const std::string verb = command.substr(0, command.find_first_of(" \r"));
            if (verb == "AUTH") {
                Reply(ssl, control, "234 Proceed\r\n");
                ssl = Handshake(m_ctx, control, m_controlHandshake);
                if (!ssl)
                    break;
            } else if (verb == "USER") {
                Reply(ssl, control, "331 Password\r\n");
            } else if (verb == "PASV" || verb == "EPSV") {
                std::uint16_t port = 0;
                m_dataListener = ListenLoopback(port, m_settings.Family);
                Reply(ssl, control,
                      m_settings.Family == AF_INET6
                          ? "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n"
                          : "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + ","
                                + std::to_string(port % 256) + ")\r\n");
            } else if (verb == "RETR") {
                Reply(ssl, control, "150 Opening data connection\r\n");
                Reply(ssl, control, SendData() ? "226 Transfer complete\r\n" : "426 Data connection failed\r\n");
            } else if (verb == "QUIT") {
                Reply(ssl, control, "221 Bye\r\n");
                break;
            } else {
                Reply(ssl, control, "200 OK\r\n");
            }
        }
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ::close(control);
    }

    // Whether the data connection's handshake succeeded.
    bool SendData()
    {
        const int data = m_dataListener >= 0 ? AcceptWithin(m_dataListener) : -1;
        bool done = false;
        if (data >= 0) {
            Bound(data);
            if (SSL* ssl = Handshake(m_dataCtx, data, m_dataHandshake)) {
                done = true;
                SSL_write(ssl, m_settings.Payload.data(), static_cast<int>(m_settings.Payload.size()));
                if (m_settings.CloseNotify)
                    SSL_shutdown(ssl);
                SSL_free(ssl);
            }
            ::close(data);
        }
        if (m_dataListener >= 0)
            ::close(m_dataListener);
        m_dataListener = -1;
        return done;
    }

    TlsServerSettings m_settings;
    SSL_CTX* m_ctx = nullptr;
    SSL_CTX* m_dataCtx = nullptr;
    std::string m_serverName;
    HandshakeEnd m_controlHandshake;
    HandshakeEnd m_dataHandshake;
    bool m_ready = false;
    int m_listener = -1;
    int m_dataListener = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// A certificate made at test time and its key, as PEM files.
struct MadeCertificate {
    std::string File;
    std::string KeyFile;
    std::string Fingerprint; // SHA-256, "AB:CD:..."
};

// What MakeCertificate makes: the names (subject alternative names as the
// openssl tool writes them), the validity in seconds from now (negative for
// the past), the issuer (none: self-signed), whether it may issue
// certificates, and the stem of its files in the directory.
struct CertificateRequest {
    std::string Names = "IP:127.0.0.1";
    long ValidFrom = -24 * 60 * 60;
    long ValidTo = 24 * 60 * 60;
    const MadeCertificate* Issuer = nullptr;
    bool Authority = false;
    std::string Stem = "cert";
};
// Writes <Stem>.pem and <Stem>-key.pem into `dir`. Empty paths when the
// certificate could not be made.
MadeCertificate MakeCertificate(const std::string& dir, const CertificateRequest& request);

// A self-signed certificate for the address 127.0.0.1 (as its subject
// alternative name) and its key, written as cert.pem and cert-key.pem into `dir`.
// It is valid from `validFromSeconds` to `validToSeconds` from now (negative
// for the past). Empty paths when it could not be made.
MadeCertificate MakeCertificate(const std::string& dir, long validFromSeconds, long validToSeconds);

// Points `ftp` at `server` for an explicit-TLS session with a login the
// server takes, bounded by a TimeOut of 10 s.
inline void PointAt(kivftp::TKivFTP& ftp, const TlsFileServer& server)
{
    ftp.Host = "127.0.0.1";
    ftp.Port = server.Port();
    ftp.TimeOut = 10000;
    ftp.UserID = "bob";
    ftp.Password = "s3cret";
    ftp.Security = kivftp::TFTPSecurity::secExplicitTLS;
}

} // namespace tlstest
