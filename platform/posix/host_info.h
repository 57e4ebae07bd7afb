// Host and process facts that the Backplane layer stamps into every object id it
// sends: the host name, its first IPv4 address, and the process and thread ids.
// A small layer of our own over POSIX, used by the ORB start-up in pym/corba.
#pragma once

#include <cstdint>
#include <string>

namespace posix_platform {

// The local host name; false when it cannot be read.
bool HostName(std::string& name);

// The first IPv4 address the resolver gives for a host name, in dotted decimal
// notation; false when the name does not resolve to any IPv4 address.
bool FirstIPv4Address(const std::string& host, std::string& address);

std::uint32_t CurrentProcessId();
// The kernel's id of the calling thread.
std::uint32_t CurrentThreadId();

}  // namespace posix_platform
