// The POSIX layer behind the host/process/thread stamp of object ids.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "platform/posix/host_info.h"
#include "pym/corba/corba_startup.h"

namespace {

TEST(HostInfo, LoopbackNameResolvesToItsIPv4Address) {
    std::string address;
    ASSERT_TRUE(posix_platform::FirstIPv4Address("localhost", address));
    EXPECT_EQ(address.rfind("127.", 0), 0u) << address;
    std::string literal;
    ASSERT_TRUE(posix_platform::FirstIPv4Address("10.1.2.3", literal));
    EXPECT_EQ(literal, "10.1.2.3");
}

TEST(HostInfo, UnresolvableNameLeavesTheAddress) {
    std::string address = "kept";
    // An empty name is refused without asking any name server.
    EXPECT_FALSE(posix_platform::FirstIPv4Address("", address));
    EXPECT_EQ(address, "kept");
}

TEST(HostInfo, ProcessAndThreadIds) {
    EXPECT_EQ(posix_platform::CurrentProcessId(), static_cast<std::uint32_t>(getpid()));
    // The main thread's id is the process id on Linux; another thread's differs.
    EXPECT_EQ(posix_platform::CurrentThreadId(), posix_platform::CurrentProcessId());
    std::uint32_t other = 0;
    std::thread([&] { other = posix_platform::CurrentThreadId(); }).join();
    EXPECT_NE(other, posix_platform::CurrentThreadId());
    std::string name;
    EXPECT_TRUE(posix_platform::HostName(name));
    EXPECT_FALSE(name.empty());
}

TEST(HostInfo, StartUpRecordsTheIdsOfItsThread) {
    InitHostInfo();
    EXPECT_EQ(PymCORBA::ProcessId(), posix_platform::CurrentProcessId());
    EXPECT_EQ(PymCORBA::ThreadId(), posix_platform::CurrentThreadId());
}

}  // namespace
