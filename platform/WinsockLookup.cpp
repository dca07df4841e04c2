// Host look-ups: WSAAsyncGetHostByName, WSAAsyncGetAddrInfo,
// WSACancelAsyncRequest, and the resolver they ask.

#include "platform/Winsock.h"

#include "platform/Loop.h"
#include "platform/PerThread.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::winsock {

namespace {

int ResolverErrorToWinsock(int gaiError)
{
    switch (gaiError) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
#endif
    default:
        return WSANO_RECOVERY;
    }
}

// The look-ups in flight, by handle, one table per thread: only the thread
// that started a look-up touches it; the resolver thread never does, the
// completion step runs at dispatch on the thread that asked.
class LookupTable {
public:
    // A host entry of IPv4 addresses in a caller's buffer.
    HANDLE Start(char* buffer, int bufferLength) { return Add(Lookup { buffer, bufferLength, nullptr }); }
    // The addresses of both families.
    HANDLE Start(HostAddresses* result) { return Add(Lookup { nullptr, 0, result }); }

    bool Cancel(HANDLE handle) { return m_lookups.erase(handle) != 0; }

    // Writes the result where the caller asked; false when the look-up was
    // cancelled, so that its completion is never delivered.
    bool Complete(HANDLE handle, const std::vector<sockaddr_storage>& addresses)
    {
        auto it = m_lookups.find(handle);
        if (it == m_lookups.end())
            return false;
        const Lookup lookup = it->second;
        m_lookups.erase(it);
        if (lookup.result)
            WriteAddresses(*lookup.result, addresses);
        else
            WriteHostEntry(lookup, addresses);
        return true;
    }

private:
    struct Lookup {
        char* buffer = nullptr;
        int bufferLength = 0;
        HostAddresses* result = nullptr;
    };

    HANDLE Add(const Lookup& lookup)
    {
        const HANDLE handle = m_next++;
        m_lookups[handle] = lookup;
        return handle;
    }

    static void WriteAddresses(HostAddresses& result, const std::vector<sockaddr_storage>& addresses)
    {
        result = {};
        for (const sockaddr_storage& address : addresses) {
            if (result.AddressCount == kMaxHostAddresses)
                break;
            result.Addresses[result.AddressCount++] = address;
        }
    }

    // A count, then as many four-byte IPv4 addresses as fit the buffer.
    static void WriteHostEntry(const Lookup& lookup, const std::vector<sockaddr_storage>& addresses)
    {
        if (!lookup.buffer || lookup.bufferLength < static_cast<int>(sizeof(std::uint32_t)))
            return;
        const std::size_t room = (static_cast<std::size_t>(lookup.bufferLength) - sizeof(std::uint32_t)) / 4;
        std::uint32_t count = 0;
        for (const sockaddr_storage& address : addresses) {
            if (address.ss_family != AF_INET || count == room)
                continue;
            const std::uint32_t v4 = reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr;
            std::memcpy(lookup.buffer + sizeof(std::uint32_t) + 4 * count, &v4, 4);
            ++count;
        }
        std::memcpy(lookup.buffer, &count, sizeof count);
    }

    std::unordered_map<HANDLE, Lookup> m_lookups;
    HANDLE m_next = 1;
};

LookupTable& Lookups()
{
    return detail::PerThread<LookupTable>([] { return std::make_unique<LookupTable>(); });
}

// The system resolver: addresses of both families, in its order, each once.
int SystemResolve(const std::string& host, std::vector<sockaddr_storage>& addresses)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = host.empty() ? EAI_NONAME : ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0)
        return ResolverErrorToWinsock(rc);
    for (addrinfo* ai = result; ai; ai = ai->ai_next) {
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        sockaddr_storage address {};
        std::memcpy(&address, ai->ai_addr, ai->ai_addrlen);
        SetAddressPort(address, 0);
        const bool seen = std::any_of(addresses.begin(), addresses.end(),
                                      [&](const sockaddr_storage& a) { return SameHost(a, address); });
        if (!seen)
            addresses.push_back(address);
    }
    ::freeaddrinfo(result);
    return 0;
}

// The resolver in place, replaced by tests through SetResolver. Read on the
// asking thread when a look-up starts; the thread gets its own copy.
std::mutex g_resolverMutex;
Resolver g_resolver;

Resolver CurrentResolver()
{
    std::lock_guard lock(g_resolverMutex);
    return g_resolver ? g_resolver : Resolver(SystemResolve);
}

// Runs the look-up on a thread of its own, which only resolves and posts to
// the loop of the thread that asked (keeping that loop alive until then);
// that thread writes the result for the caller when it dispatches the
// completion. `family` AF_INET keeps the IPv4 addresses only.
HANDLE StartLookup(HWND window, UINT message, const char* name, HANDLE handle, int family)
{
    std::thread([loop = detail::Loop::Shared(), resolver = CurrentResolver(), host = std::string(name), window, message,
                 handle, family]() {
        std::vector<sockaddr_storage> addresses;
        int error = resolver(host, addresses);
        if (family != AF_UNSPEC)
            std::erase_if(addresses, [family](const sockaddr_storage& a) { return a.ss_family != family; });
        if (error == 0 && addresses.empty())
            error = WSANO_DATA;
        detail::Message m { window, message, handle, MakeSelectReply(0, static_cast<std::uint16_t>(error)), {} };
        m.beforeDelivery = [handle, addresses = std::move(addresses)] { return Lookups().Complete(handle, addresses); };
        loop->Queue().Post(std::move(m));
    }).detach();
    return handle;
}

} // namespace

HANDLE WSAAsyncGetHostByName(HWND window, UINT message, const char* name, char* buffer, int bufferLength)
{
    if (!name) {
        WSASetLastError(WSAEFAULT);
        return 0;
    }
    return StartLookup(window, message, name, Lookups().Start(buffer, bufferLength), AF_INET);
}

HANDLE WSAAsyncGetAddrInfo(HWND window, UINT message, const char* name, HostAddresses* result)
{
    if (!name) {
        WSASetLastError(WSAEFAULT);
        return 0;
    }
    return StartLookup(window, message, name, Lookups().Start(result), AF_UNSPEC);
}

Resolver SetResolver(Resolver resolver)
{
    std::lock_guard lock(g_resolverMutex);
    return std::exchange(g_resolver, std::move(resolver));
}

int WSACancelAsyncRequest(HANDLE request)
{
    if (!Lookups().Cancel(request)) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    return 0;
}

} // namespace platform::winsock
