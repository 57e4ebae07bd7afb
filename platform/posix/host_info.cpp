/*
 * Reads host and process facts through POSIX calls: the host name, the first IPv4 address the
 * resolver returns for a name, and the process and kernel thread ids as 32-bit numbers. The two
 * lookups return false on failure and leave their output string untouched.
 */
#include "platform/posix/host_info.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace posix_platform {

bool HostName(std::string& name) {
    char buffer[256];
    // One byte is kept back for the terminator written below, so a longer name is cut to 255
    // bytes.
    if (gethostname(buffer, sizeof buffer - 1) != 0) return false;
    buffer[sizeof buffer - 1] = '\0';  // gethostname need not terminate a truncated name
    name = buffer;
    return true;
}

bool FirstIPv4Address(const std::string& host, std::string& address) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
    bool found = false;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
        char text[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
            address = text;
            found = true;
            break;
        }
    }
    freeaddrinfo(list);
    return found;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

}  // namespace posix_platform
