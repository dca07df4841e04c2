/*
 * Exercises the component's text and byte I/O against a scripted loopback peer through
 * sockettest::Connection: Writeln and Write, ReadLn, Read, Transaction, cancellation, time-outs,
 * input clearing and the refusal of TLS after unprotected bytes. Several tests show that ReadLn
 * can take more from the socket than one line and keeps the rest in a buffer. DataAvailable,
 * PeekFirstByte, Read and later ReadLn calls draw on that buffer before the socket. Timing tests
 * release the peer's Hold through an atomic flag, so the peer's next step comes after the
 * component has started waiting.
 */
#include "socket/Doziz.h"

#include "SocketTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

using namespace doziz;
using sockettest::Connection;
using sockettest::ExceptionText;
using sockettest::PumpUntil;
using sockettest::ScriptedPeer;

TEST(LineIO, WritelnSendsTheTextWithCrLf)
{
    // Kept outside the block so the comparison runs after Connection, and with it the peer, has
    // been destroyed.
    std::string got;
    {
        Connection c([](ScriptedPeer& p) { p.WaitClientClose().Close(); });
        c.sock.Writeln("NOOP");
        // The string carries an embedded NUL; the expected result shows Write sends only the part
        // before it, so "b" never arrives.
        std::string withZero("RETR a");
        withZero.push_back('\0');
        withZero += "b";
        c.sock.Write(withZero);
        // Ends the peer's WaitClientClose so Done can become true.
        c.sock.Disconnect();
        ASSERT_TRUE(PumpUntil([&] { return c.peer.Done(); }));
        got = c.peer.Received();
    }
    EXPECT_EQ(got, "NOOP\r\nRETR a");
}

TEST(LineIO, WriteOfMoreThanOneBufferSendsEverything)
{
    const std::string big(200000, 'x');
    std::string got;
    {
        // The peer reads exactly the string's length, then closes.
        Connection c([&](ScriptedPeer& p) { p.ReadBytes(big.size()).Close(); });
        c.sock.Write(big);
        ASSERT_TRUE(PumpUntil([&] { return c.peer.Done(); }));
        got = c.peer.Received();
    }
    // The sizes are compared first so a failure prints two lengths, not two 200000-byte strings.
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
}

TEST(LineIO, ReadLnReturnsOneLineWithItsTerminator)
{
    // Each line keeps its own terminator, CRLF or bare LF.
    Connection c([](ScriptedPeer& p) { p.Send("123456789\r\nsecond\n").WaitClientClose().Close(); });
    EXPECT_EQ(c.sock.ReadLn(), "123456789\r\n");
    EXPECT_EQ(c.sock.ReadLn(), "second\n");
}

TEST(LineIO, ReadLnJoinsALineArrivingInPieces)
{
    Connection c([](ScriptedPeer& p) {
        // The 30 ms gaps make the line arrive in separate reads that ReadLn must join.
        for (const char* piece : { "220 Ser", "vice re", "ady\r\n" })
            p.Send(piece).Sleep(30);
        p.WaitClientClose().Close();
    });
    EXPECT_EQ(c.sock.ReadLn(), "220 Service ready\r\n");
}

TEST(LineIO, ReadLnOnAPeerThatClosesMidLineGivesEmpty)
{
    // The partial line is not returned: ReadLn gives "" once the peer has closed.
    Connection c([](ScriptedPeer& p) { p.Send("220 half a li").Sleep(30).Close(); });
    EXPECT_EQ(c.sock.ReadLn(), "");
    EXPECT_TRUE(PumpUntil([&] { return !c.sock.Connected; }));
    EXPECT_EQ(c.sock.ReadLn(), ""); // the fresh socket reports "not connected": end of input
}

TEST(LineIO, ReadLnOnAResetConnectionEndsWithoutHanging)
{
    Connection c([](ScriptedPeer& p) { p.Send("220 part").Sleep(30).Reset(); });
    // The bound of 3 s exceeds the 2 s check below, so only the reset, not the time-out, may end
    // the read. Either the reset error or an empty line is accepted.
    c.sock.TimeOut = 3000;
    const auto start = std::chrono::steady_clock::now();
    std::string line;
    try {
        line = c.sock.ReadLn();
    } catch (const ESockError& e) {
        EXPECT_STREQ(e.what(), "10054:Connection reset by peer");
    }
    EXPECT_EQ(line, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(LineIO, ReadLnTimesOutAfterTimeOut)
{
    std::atomic<bool> release { false };
    // The peer holds up to 2 s unless released; release is set only after the time-out is
    // measured.
    Connection c([&](ScriptedPeer& p) { p.Hold(2000, [&] { return release.load(); }).Close(); });
    c.sock.TimeOut = 300;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ExceptionText([&] { c.sock.ReadLn(); }), "Socket readln aborted");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count();
    release = true;
    // Leaves a 20 ms margin below the 300 ms time-out.
    EXPECT_GE(ms, 280);
    EXPECT_LT(ms, 2000);
    EXPECT_FALSE(c.sock.Canceled);
    EXPECT_TRUE(c.sock.TimedOut);
}

TEST(LineIO, ReadLnWaitsWithoutBurningCpu)
{
    std::atomic<bool> release { false };
    Connection c([&](ScriptedPeer& p) {
        p.Hold(1000, [&] { return release.load(); }).Send("late\r\n").WaitClientClose().Close();
    });
    // Thread CPU time counts only this thread, so the peer's work is excluded; about 1 s of
    // waiting must cost under 0.2 s.
    timespec before {}, after {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    EXPECT_EQ(c.sock.ReadLn(), "late\r\n"); // about one second of waiting
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const double cpu = static_cast<double>(after.tv_sec - before.tv_sec)
                     + static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
    EXPECT_LT(cpu, 0.2) << "CPU seconds spent waiting";
}

TEST(LineIO, ALineLongerThanTheBufferIsAClearError)
{
    // 70000 bytes with no line end exceed the 65536 named in the error.
    Connection c([](ScriptedPeer& p) { p.Send(std::string(70000, 'a') + "\r\n").WaitClientClose().Close(); });
    c.sock.TimeOut = 3000;
    EXPECT_EQ(ExceptionText([&] { c.sock.ReadLn(); }), "Line too long: no line end within 65536 bytes");
    // The rest of the line would be read as the next one: the connection is closed.
    EXPECT_FALSE(c.sock.Connected);
}

TEST(LineIO, ReadWaitsForItsCountAndReadZeroTakesWhatWaits)
{
    std::atomic<bool> third { false };
    Connection c([&](ScriptedPeer& p) {
        p.Send("ab").Hold(2000, [&] { return third.load(); }).Send("c0123456789").WaitClientClose().Close();
    });
    ASSERT_TRUE(PumpUntil([&] { return c.sock.DataAvailable(); }));
    // Read(3) waits for the third byte, sent only after it started waiting.
    c.sock.ReportLevel = 8;
    // At level 8, Read posts "Read( 3 )" as it starts to wait; seeing it releases the peer's Hold,
    // so the third byte is sent only after the wait began.
    c.sock.OnStatus = [&](platform::TComponent*, const std::string& s) {
        if (s == "Read( 3 )")
            third = true;
    };
    EXPECT_EQ(c.sock.Read(3), "abc");
    // Peeks until all ten bytes are in the socket, because Read(0) takes only what waits and would
    // otherwise return part of them.
    ASSERT_TRUE(PumpUntil([&] {
        char probe[16];
        return platform::winsock::Recv(c.sock.SocketHandle, probe, 16, platform::winsock::WS_MSG_PEEK) == 10;
    }));
    EXPECT_EQ(c.sock.Read(0), "0123456789");
    EXPECT_EQ(c.sock.Read(0), "");
}

TEST(LineIO, BytesThatCameWithALineServeTheNextReadsWithoutWaiting)
{
    // One send: the first ReadLn takes all of it from the socket. What follows
    // the first line must serve every later read, also when the socket itself
    // is empty (no wait may block on it then: the peer sends nothing more, so
    // a read that waited for the socket would end in the time-out).
    Connection c([](ScriptedPeer& p) { p.Send("220 one\r\n230 two\r\nabcdef").WaitClientClose().Close(); });
    // A read that wrongly waited on the empty socket would end in a time-out error within 2 s
    // instead of passing.
    c.sock.TimeOut = 2000;
    ASSERT_EQ(c.sock.ReadLn(), "220 one\r\n");
    EXPECT_TRUE(c.sock.DataAvailable());
    EXPECT_EQ(c.sock.PeekFirstByte(), '2');
    EXPECT_EQ(c.sock.Read(3), "230");
    EXPECT_EQ(c.sock.ReadLn(), " two\r\n");
    EXPECT_EQ(c.sock.Read(0), "abcdef");
    EXPECT_FALSE(c.sock.DataAvailable());
    EXPECT_EQ(c.sock.PeekFirstByte(), -1);
    EXPECT_EQ(c.sock.Read(0), "");
}

TEST(LineIO, TransactionTakesTheReplyNumber)
{
    Connection c([](ScriptedPeer& p) {
        // "SIZE\r\n" and "NOOP\r\n" are six bytes each.
        p.ReadBytes(6).Send("550 No such file\r\n").ReadBytes(6).Send("Hello there\r\n").WaitClientClose().Close();
    });
    // Preset to show that Transaction overwrites it: 550 from the reply's leading digits, then 0
    // for a reply with no number.
    c.sock.ReplyNumber = 123;
    EXPECT_EQ(c.sock.Transaction("SIZE"), "550 No such file\r\n");
    EXPECT_EQ(c.sock.ReplyNumber, 550);
    EXPECT_EQ(c.sock.LastReply, "550 No such file\r\n");
    EXPECT_EQ(c.sock.Transaction("NOOP"), "Hello there\r\n");
    EXPECT_EQ(c.sock.ReplyNumber, 0);
    EXPECT_EQ(c.peer.Received(), "SIZE\r\nNOOP\r\n");
}

TEST(LineIO, CancelledSendAndReadRaiseAndClearTheFlag)
{
    Connection c([](ScriptedPeer& p) { p.WaitClientClose().Close(); });
    // Each call below starts with the flag set, raises the abort text and leaves the flag cleared.
    c.sock.Cancel();
    EXPECT_EQ(ExceptionText([&] { c.sock.Writeln("NOOP"); }), "Socket send aborted");
    EXPECT_FALSE(c.sock.Canceled);
    c.sock.Cancel();
    EXPECT_EQ(ExceptionText([&] { c.sock.Read(5); }), "Socket send aborted");
    c.sock.Cancel();
    EXPECT_EQ(ExceptionText([&] { c.sock.ReadLn(); }), "Socket readln aborted");
    EXPECT_FALSE(c.sock.Canceled);
}

TEST(LineIO, SendingToAClosedPeerIsAnErrorNotASignal)
{
    // The peer resets after 50 ms; the 150 ms sleep lets the reset arrive before the writes.
    // Writes are repeated because early ones can still fit in the send buffer. A SIGPIPE on a
    // write would end the whole test process.
    Connection c([](ScriptedPeer& p) { p.Hold(50).Reset(); });
    ::usleep(150000);
    std::string text;
    for (int i = 0; i < 50 && text.empty(); ++i) {
        try {
            c.sock.Write(std::string(60000, 'z'));
        } catch (const ESockError& e) {
            text = e.what();
        }
    }
    EXPECT_TRUE(text == "10054:Connection reset by peer" || text == "10057:Socket is not connected") << text;
}

TEST(LineIO, ClearInputDropsOneReceive)
{
    Connection c([](ScriptedPeer& p) { p.Send("stale\r\n").WaitClientClose().Close(); });
    ASSERT_TRUE(PumpUntil([&] { return c.sock.DataAvailable(); }));
    c.sock.ClearInput();
    EXPECT_FALSE(c.sock.DataAvailable());
}

// Bytes that wait when TLS is to start, read ahead behind a line or still in
// the socket, came unprotected: the handshake is refused before any byte of
// it goes out, and the connection is closed, so nothing reads them as if
// they had come under TLS.
TEST(LineIO, BytesWaitingBeforeTlsRefuseTheHandshake)
{
    // The same early bytes are placed once in the read-ahead buffer and once in the socket.
    const struct {
        const char* name;
        bool readLineFirst;
    } rows[] = { { "read ahead behind the line", true }, { "waiting in the socket", false } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Connection c([](ScriptedPeer& p) { p.Send("234 go\r\n230 logged in\r\n").WaitClientClose(); });
        c.sock.TimeOut = 3000;
        if (row.readLineFirst) {
            EXPECT_EQ(c.sock.ReadLn(), "234 go\r\n");
            // What follows "234 go\r\n": "230 logged in\r\n" is 15 bytes.
            EXPECT_EQ(c.sock.BufferedBytes(), 15u);
        } else {
            ASSERT_TRUE(PumpUntil([&] { return c.sock.DataAvailable(); }));
        }
        EXPECT_EQ(ExceptionText([&] { c.sock.StartTls({}); }), text::kDataBeforeTls);
        EXPECT_FALSE(c.sock.Connected);
        EXPECT_FALSE(c.sock.TlsActive());
        EXPECT_EQ(c.sock.BufferedBytes(), 0u);
        // The peer only waits for the client's close, so finishing shows the refused handshake
        // closed the connection, and the empty Received shows no handshake byte went out.
        EXPECT_TRUE(c.peer.Finish());
        EXPECT_EQ(c.peer.Received(), "");
    }
}
