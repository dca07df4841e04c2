// Host look-ups: WSAAsyncGetHostByName and WSACancelAsyncRequest.

#include "platform/Winsock.h"

#include "platform/Loop.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>
#include <unordered_map>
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

// The look-ups in flight, by handle. User-interface thread only: the resolver
// thread never touches it; its completion step runs at dispatch.
class LookupTable {
public:
    HANDLE Start(char* buffer, int bufferLength)
    {
        const HANDLE handle = m_next++;
        m_lookups[handle] = Lookup { buffer, bufferLength };
        return handle;
    }

    bool Cancel(HANDLE handle) { return m_lookups.erase(handle) != 0; }

    // Writes the host entry into the caller's buffer; false when the look-up
    // was cancelled, so that its completion is never delivered.
    bool Complete(HANDLE handle, const std::vector<std::uint32_t>& addresses)
    {
        auto it = m_lookups.find(handle);
        if (it == m_lookups.end())
            return false;
        const Lookup lookup = it->second;
        m_lookups.erase(it);
        if (lookup.buffer && lookup.bufferLength >= static_cast<int>(sizeof(std::uint32_t))) {
            const std::size_t room = (static_cast<std::size_t>(lookup.bufferLength) - sizeof(std::uint32_t)) / 4;
            const std::size_t count = std::min(room, addresses.size());
            const std::uint32_t count32 = static_cast<std::uint32_t>(count);
            std::memcpy(lookup.buffer, &count32, sizeof count32);
            for (std::size_t i = 0; i < count; ++i)
                std::memcpy(lookup.buffer + sizeof(std::uint32_t) + 4 * i, &addresses[i], 4);
        }
        return true;
    }

private:
    struct Lookup {
        char* buffer = nullptr;
        int bufferLength = 0;
    };

    std::unordered_map<HANDLE, Lookup> m_lookups;
    HANDLE m_next = 1;
};

LookupTable& Lookups()
{
    // Never destroyed: a completion may be dispatched late in the process.
    static LookupTable* table = new LookupTable();
    return *table;
}

std::vector<std::uint32_t> Resolve(const std::string& host, int& error)
{
    std::vector<std::uint32_t> addresses;
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    error = 0;
    const int rc = host.empty() ? EAI_NONAME : ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0) {
        error = ResolverErrorToWinsock(rc);
        return addresses;
    }
    for (addrinfo* ai = result; ai; ai = ai->ai_next)
        if (ai->ai_family == AF_INET)
            addresses.push_back(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(result);
    if (addresses.empty())
        error = WSANO_DATA;
    return addresses;
}

} // namespace

HANDLE WSAAsyncGetHostByName(HWND window, UINT message, const char* name, char* buffer, int bufferLength)
{
    if (!name) {
        WSASetLastError(WSAEFAULT);
        return 0;
    }
    auto& loop = detail::Loop::Instance();
    const HANDLE handle = Lookups().Start(buffer, bufferLength);
    // The thread only resolves and posts; the user-interface thread copies the
    // result into the caller's buffer when it dispatches the completion.
    std::thread([&loop, host = std::string(name), window, message, handle]() {
        int error = 0;
        auto addresses = Resolve(host, error);
        detail::Message m { window, message, handle, MakeSelectReply(0, static_cast<std::uint16_t>(error)), {} };
        m.beforeDelivery = [handle, addresses = std::move(addresses)] { return Lookups().Complete(handle, addresses); };
        loop.Queue().Post(std::move(m));
    }).detach();
    return handle;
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
