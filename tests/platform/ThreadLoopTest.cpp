// An event loop per thread: a message reaches the thread that made its
// target, whoever posts it; a look-up completes on the thread that asked;
// a thread's loop, sockets and targets go when the thread ends.

#include "platform/EventLoop.h"
#include "platform/Windows.h"
#include "platform/Winsock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace ws = platform::winsock;

constexpr platform::UINT kNote = platform::WM_USER + 7;
constexpr platform::UINT kLookupDone = platform::WM_USER + 8;

struct Delivery {
    platform::HWND window;
    platform::UINT message;
    platform::WPARAM wParam;
    std::thread::id thread;
};

std::mutex g_mutex;
std::vector<Delivery> g_deliveries;

platform::LRESULT RecordingProc(platform::HWND window, platform::UINT message, platform::WPARAM wParam,
                                platform::LPARAM)
{
    const std::lock_guard lock(g_mutex);
    g_deliveries.push_back({ window, message, wParam, std::this_thread::get_id() });
    return 0;
}

std::vector<Delivery> DeliveriesTo(platform::HWND window)
{
    const std::lock_guard lock(g_mutex);
    std::vector<Delivery> out;
    for (const Delivery& d : g_deliveries)
        if (d.window == window)
            out.push_back(d);
    return out;
}

platform::HWND MakeTarget()
{
    if (!platform::GetClassInfo("ThreadLoopTestTarget"))
        platform::RegisterClass("ThreadLoopTestTarget", RecordingProc);
    return platform::CreateHiddenWindow("ThreadLoopTestTarget");
}

// Pumps this thread's loop until `done` holds; false after 5 s.
bool PumpUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int pass = 0; pass < 2000 && !done(); ++pass) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        platform::loop::ProcessMessages();
    }
    return done();
}

int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

class ThreadLoopTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::lock_guard lock(g_mutex);
        g_deliveries.clear();
    }
    void TearDown() override { ws::SetResolver({}); }
};

// Each thread posts to its own target and to the other's: every message is
// dispatched on the thread that made its target, and only there.
TEST_F(ThreadLoopTest, AMessageReachesTheThreadThatMadeItsTarget)
{
    const platform::HWND mainTarget = MakeTarget();
    std::atomic<platform::HWND> workerTarget = 0;
    std::atomic<bool> workerDone = false;
    std::thread::id workerId;
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        const platform::HWND own = MakeTarget();
        workerTarget = own;
        platform::PostMessage(own, kNote, 1, 0);
        platform::PostMessage(mainTarget, kNote, 2, 0);
        workerDone = PumpUntil([&] { return DeliveriesTo(own).size() >= 2; });
        platform::DestroyWindow(own);
    });
    ASSERT_TRUE(PumpUntil([&] { return workerTarget != 0; }));
    platform::PostMessage(workerTarget, kNote, 3, 0);
    platform::PostMessage(mainTarget, kNote, 4, 0);
    EXPECT_TRUE(PumpUntil([&] { return DeliveriesTo(mainTarget).size() >= 2; }));
    worker.join();
    EXPECT_TRUE(workerDone);

    const auto atMain = DeliveriesTo(mainTarget);
    const auto atWorker = DeliveriesTo(workerTarget);
    ASSERT_EQ(atMain.size(), 2u);
    ASSERT_EQ(atWorker.size(), 2u);
    for (const Delivery& d : atMain)
        EXPECT_EQ(d.thread, std::this_thread::get_id()) << "message " << d.wParam;
    for (const Delivery& d : atWorker)
        EXPECT_EQ(d.thread, workerId) << "message " << d.wParam;
    platform::DestroyWindow(mainTarget);
}

// The completion of a look-up goes to the loop of the thread that started
// it, with the addresses written for that thread's caller; the main thread,
// pumping meanwhile, sees nothing of it.
TEST_F(ThreadLoopTest, ALookupCompletesOnTheThreadThatAsked)
{
    ws::SetResolver([](const std::string&, std::vector<sockaddr_storage>& addresses) {
        sockaddr_storage address {};
        ws::ParseAddress("127.0.0.5", address);
        addresses.push_back(address);
        return 0;
    });
    const platform::HWND mainTarget = MakeTarget();
    std::atomic<platform::HWND> workerTarget = 0;
    std::thread::id workerId;
    ws::HostAddresses result;
    std::atomic<bool> completed = false;
    std::atomic<bool> ended = false;
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        const platform::HWND own = MakeTarget();
        workerTarget = own;
        ws::WSAAsyncGetAddrInfo(own, kLookupDone, "anything.test", &result);
        completed = PumpUntil([&] { return !DeliveriesTo(own).empty(); });
        platform::DestroyWindow(own);
        ended = true;
    });
    // Pumps the main loop while the worker waits for its completion.
    for (int pass = 0; pass < 200 && !ended; ++pass)
        platform::loop::ProcessMessages();
    worker.join();
    platform::loop::DispatchReady();

    EXPECT_TRUE(completed);
    const auto atWorker = DeliveriesTo(workerTarget);
    ASSERT_EQ(atWorker.size(), 1u);
    EXPECT_EQ(atWorker[0].message, kLookupDone);
    EXPECT_EQ(atWorker[0].thread, workerId);
    ASSERT_EQ(result.AddressCount, 1u);
    EXPECT_EQ(ws::AddressText(result.Addresses[0]), "127.0.0.5");
    EXPECT_TRUE(DeliveriesTo(mainTarget).empty());
    platform::DestroyWindow(mainTarget);
}

// A thread that ends with a target, a running timer, an open socket and a
// look-up in flight leaves nothing behind once the look-up has finished:
// its loop, wake and poll descriptors and socket are gone, and a message
// posted to its target is dropped.
TEST_F(ThreadLoopTest, AnEndedThreadLeavesNoLoopBehind)
{
    std::mutex resolverMutex;
    std::condition_variable resolverGo;
    bool release = false;
    std::atomic<bool> resolved = false;
    ws::SetResolver([&](const std::string&, std::vector<sockaddr_storage>&) {
        std::unique_lock lock(resolverMutex);
        resolverGo.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
        resolved = true;
        return ws::WSAHOST_NOT_FOUND;
    });
    const int before = OpenDescriptors();
    platform::HWND left = 0;
    std::thread worker([&] {
        left = MakeTarget();
        platform::SetTimer(left, platform::TIMER_ID, 10);
        ws::Socket(AF_INET, SOCK_STREAM, 0);
        static ws::HostAddresses result;
        ws::WSAAsyncGetAddrInfo(left, kLookupDone, "slow.test", &result);
        platform::loop::ProcessMessages();
    });
    worker.join();
    {
        const std::lock_guard lock(resolverMutex);
        release = true;
    }
    resolverGo.notify_all();

    // The look-up thread holds the ended thread's loop until it has posted.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((!resolved || OpenDescriptors() != before) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(resolved);
    EXPECT_EQ(OpenDescriptors(), before);

    EXPECT_TRUE(platform::PostMessage(left, kNote, 1, 0));
    platform::loop::DispatchReady();
    for (const Delivery& d : DeliveriesTo(left))
        EXPECT_NE(d.message, kNote) << "delivered after its thread ended";
}

} // namespace
