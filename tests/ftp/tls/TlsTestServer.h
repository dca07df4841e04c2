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

// A listening loopback socket on a port the system picks.
inline int ListenLoopback(std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 1) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    port = ntohs(address.sin_port);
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

// One session of explicit FTPS, on a thread, with the given certificate and
// key (PEM files): it answers RETR with `payload` over a passive TLS data
// connection, ended with or without a close-notify, and then with "226";
// every other command but QUIT gets "200" (USER "331"). Every blocking call
// is bounded by a 10 s time-out.
class TlsFileServer {
public:
    TlsFileServer(const std::string& certificateFile, const std::string& keyFile, std::string payload, bool closeNotify)
        : m_payload(std::move(payload))
        , m_closeNotify(closeNotify)
    {
        m_ctx = SSL_CTX_new(TLS_server_method());
        m_ready = m_ctx && SSL_CTX_use_certificate_file(m_ctx, certificateFile.c_str(), SSL_FILETYPE_PEM) == 1
               && SSL_CTX_use_PrivateKey_file(m_ctx, keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
        m_listener = ListenLoopback(m_port);
        m_ready = m_ready && m_listener >= 0;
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
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
        SSL_CTX_free(m_ctx);
    }
    TlsFileServer(const TlsFileServer&) = delete;
    TlsFileServer& operator=(const TlsFileServer&) = delete;

    bool Ready() const { return m_ready; }
    std::uint16_t Port() const { return m_port; }

private:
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
                ssl = SSL_new(m_ctx);
                SSL_set_fd(ssl, control);
                if (SSL_accept(ssl) != 1)
                    break;
            } else if (verb == "USER") {
                Reply(ssl, control, "331 Password\r\n");
            } else if (verb == "PASV") {
                std::uint16_t port = 0;
                m_dataListener = ListenLoopback(port);
                Reply(ssl, control,
                      "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + ","
                          + std::to_string(port % 256) + ")\r\n");
            } else if (verb == "RETR") {
                Reply(ssl, control, "150 Opening data connection\r\n");
                SendData();
                Reply(ssl, control, "226 Transfer complete\r\n");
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

    void SendData()
    {
        const int data = m_dataListener >= 0 ? AcceptWithin(m_dataListener) : -1;
        if (data < 0)
            return;
        Bound(data);
        SSL* ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, data);
        if (SSL_accept(ssl) == 1) {
            SSL_write(ssl, m_payload.data(), static_cast<int>(m_payload.size()));
            if (m_closeNotify)
                SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(data);
        ::close(m_dataListener);
        m_dataListener = -1;
    }

    std::string m_payload;
    bool m_closeNotify;
    SSL_CTX* m_ctx = nullptr;
    bool m_ready = false;
    int m_listener = -1;
    int m_dataListener = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// A self-signed certificate for the address 127.0.0.1 (as its subject
// alternative name) and its key, written as cert.pem and key.pem into `dir`.
// It is valid from `validFromSeconds` to `validToSeconds` from now (negative
// for the past). Empty paths when it could not be made.
struct MadeCertificate {
    std::string File;
    std::string KeyFile;
    std::string Fingerprint; // SHA-256, "AB:CD:..."
};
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
