// ORB start-up: the configuration file search and parsing, the ORB's argument list
// and options, and the errors of a start-up without a usable Backplane.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pym/corba/corba_startup.h"
#include "pym/corba/pymcorba_exception.h"
#include "tests/backplane/test_backplane.h"
#include "tests/corba/corba_test_support.h"

namespace {

// A tree /tmp/x/{parent config?}/work/{config?}: the test runs in work.
struct ConfigTree {
    // The root is declared first because members are initialised in declaration order, and work,
    // parent and other are built from root.path().
    TempFolder root;
    std::string work = root.path() + "/parent/work";
    std::string parent = root.path() + "/parent";
    std::string other = root.path() + "/other";
    // Creating work also creates parent as its ancestor. The variable is cleared so that an
    // environment left by an earlier test can not supply a configuration; the destructor clears it
    // again.
    ConfigTree() {
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(other);
        unsetenv("ZARN_CONFIG_FILE_PATH");
    }
    ~ConfigTree() { unsetenv("ZARN_CONFIG_FILE_PATH"); }
};

// Every test writes and looks up the configuration under this file name inside a folder.
std::string Config(const std::string& folder) { return folder + "/backplane_server_url.config"; }

TEST(ReadBackplaneUrl, SearchOrderIsWorkingFolderThenParentThenEnvironment) {
    struct Case {
        bool inWork, inParent, inEnv;
        const char* expected;  // nullptr: none found
    };
    // Each case builds a fresh tree, so no file from one case is seen by the next;
    // {true,false,false} shows that the working folder alone is enough.
    const Case cases[] = {
        {true, true, true, "work:1"},   {false, true, true, "parent:2"}, {false, false, true, "env:3"},
        {false, false, false, nullptr}, {true, false, false, "work:1"},
    };
    for (const Case& c : cases) {
        ConfigTree t;
        if (c.inWork) WriteTextFile(Config(t.work), "work:1\n");
        if (c.inParent) WriteTextFile(Config(t.parent), "parent:2\n");
        if (c.inEnv) {
            WriteTextFile(Config(t.other), "env:3\n");
            setenv("ZARN_CONFIG_FILE_PATH", t.other.c_str(), 1);
        }
        WorkingFolder here(t.work);
        // From work, "." is work and ".." is parent. The || stops at the first read that finds a
        // file: in {false,true,true} parent:2 is taken and the environment folder is never read.
        bool found = ReadBackplaneUrl(".") || ReadBackplaneUrl("..") || ReadBackplaneUrlFromEnv();
        EXPECT_EQ(found, c.expected != nullptr);
        if (c.expected) {
            EXPECT_EQ(PymCORBA::BackplaneUrl(), c.expected);
        }
    }
}

TEST(ReadBackplaneUrl, FirstLineIsTheAddress) {
    struct Case {
        std::string content;
        std::string address;
    };
    // Only the first line counts. A trailing \r before the newline is dropped, an inner \r is
    // kept, and a line longer than kMaxConfigLine is cut to exactly kMaxConfigLine characters.
    const Case cases[] = {
        {"127.0.0.1:2809\nsecond line\n", "127.0.0.1:2809"},
        {"127.0.0.1:2809\r\nsecond\r\n", "127.0.0.1:2809"},
        {"host:1", "host:1"},
        {"1.2@127.0.0.1:2809\n", "1.2@127.0.0.1:2809"},  // the GIOP version stays in the address
        {"", ""},
        {"\n", ""},
        {"a\rb\n", "a\rb"},
        {std::string(PymCORBA::kMaxConfigLine + 50, 'x') + "\n", std::string(PymCORBA::kMaxConfigLine, 'x')},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        WriteTextFile(Config(dir.path()), c.content);
        // Even an empty file counts as found; the address is then empty.
        ASSERT_TRUE(ReadBackplaneUrl(dir.path()));
        EXPECT_EQ(PymCORBA::BackplaneUrl(), c.address);
        // The object name is "corbaloc::" + address + "/ZARN/" + name, so "host:1" gives
        // corbaloc::host:1/ZARN/BACKPLANE.
        EXPECT_EQ(PymCORBA::BackplaneObjectName("BACKPLANE"), "corbaloc::" + c.address + "/ZARN/BACKPLANE");
    }
}

TEST(ReadBackplaneUrl, OnlyRegularFilesCountAndMissingOnesLeaveTheAddress) {
    TempFolder dir;
    WriteTextFile(Config(dir.path()), "kept:1\n");
    ASSERT_TRUE(ReadBackplaneUrl(dir.path()));
    TempFolder other;
    // A folder bearing the file's name is not a regular file, so the read below fails.
    std::filesystem::create_directory(Config(other.path()));  // a folder of that name
    EXPECT_FALSE(ReadBackplaneUrl(other.path()));
    EXPECT_FALSE(ReadBackplaneUrl(other.path() + "/none"));
    // Neither failed read touched the address taken from the first folder.
    EXPECT_EQ(PymCORBA::BackplaneUrl(), "kept:1");
    // With the variable unset, the environment lookup has nowhere to look.
    unsetenv("ZARN_CONFIG_FILE_PATH");
    EXPECT_FALSE(ReadBackplaneUrlFromEnv());
}

TEST(OrbArguments, LeadingArgumentsThenTheProgramsOwn) {
    // The expected list is the leading arguments given, then the program name and these arguments;
    // after SetProgramArguments(0, nullptr) only the leading ones remain.
    SetTestProgramArguments({"3", "Feed", "Sink"}, true);
    EXPECT_EQ(PymCORBA::OrbArguments({""}),
              (std::vector<std::string>{"", "pym_corba_tests", "3", "Feed", "Sink"}));
    PymCORBA::SetProgramArguments(0, nullptr);
    EXPECT_EQ(PymCORBA::OrbArguments({""}), (std::vector<std::string>{""}));
}

TEST(OrbOptions, BigMessagesAndBoundedTimeOuts) {
    std::map<std::string, std::string> options;
    for (const auto& o : PymCORBA::DefaultOrbOptions()) options[o.name] = o.value;
    ASSERT_TRUE(options.count("giopMaxMsgSize"));
    // 256 MiB is 268435456 bytes; a smaller limit fails this check.
    EXPECT_GE(std::stoll(options["giopMaxMsgSize"]), 256LL * 1024 * 1024);
    ASSERT_TRUE(options.count("clientCallTimeOutPeriod"));
    ASSERT_TRUE(options.count("clientConnectTimeOutPeriod"));
    EXPECT_GT(std::stoll(options["clientCallTimeOutPeriod"]), 0);
    EXPECT_GT(std::stoll(options["clientConnectTimeOutPeriod"]), 0);
}

// type records which handler caught the exception; "none" with code -1 means the start-up
// succeeded.
struct StartupOutcome {
    std::string type;
    std::string message;
    int code = -1;
};

StartupOutcome StartUp() {
    try {
        // Handlers are tried in order, so an exception matching the corbalayer handler is reported
        // as "corbalayer" even if it would also match the plain one.
        corba_startup({""});
    } catch (const pymcorba_corbalayer_exception& e) {
        return {"corbalayer", e.what(), e.code()};
    } catch (const pymcorba_exception& e) {
        return {"plain", e.what(), e.code()};
    }
    return {"none", "", -1};
}

TEST(CorbaStartup, NoConfigurationFile) {
    ConfigTree t;
    WorkingFolder here(t.work);
    SetTestProgramArguments({});
    StartupOutcome o = StartUp();
    EXPECT_EQ(o.type, "corbalayer");
    EXPECT_EQ(o.message, "Could not find the backplane_server_url.config file.");
    // With no file at all, the error code is 0 and the ORB has still been created.
    EXPECT_EQ(o.code, 0);
    EXPECT_FALSE(PymCORBA::HasBackplane());
    EXPECT_FALSE(CORBA::is_nil(PymCORBA::Orb()));
}

TEST(CorbaStartup, AFailedRestartLeavesNoBackplaneOfTheEarlierOrb) {
    {
        TestBackplane bp(TestBackplane::Options{});
        ConfigTree t;
        setenv("ZARN_CONFIG_FILE_PATH", bp.folder().c_str(), 1);
        WorkingFolder here(t.work);
        SetTestProgramArguments({});
        ASSERT_EQ(StartUp().type, "none");
        ASSERT_TRUE(PymCORBA::HasBackplane());
        unsetenv("ZARN_CONFIG_FILE_PATH");
    }
    ConfigTree t;
    WorkingFolder here(t.work);
    StartupOutcome o = StartUp();
    EXPECT_EQ(o.message, "Could not find the backplane_server_url.config file.");
    // The earlier ORB is gone, and the reference it made with it: the next binding starts anew.
    EXPECT_FALSE(PymCORBA::HasBackplane());
}

TEST(CorbaStartup, NoServerListening) {
    ConfigTree t;
    // A port that was just free: nothing listens there.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, so bind lets the kernel choose a free port and getsockname reports it. The
    // socket is closed without listen, so a connection there is refused, giving
    // TRANSIENT_ConnectFailed and code 7.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    WriteTextFile(Config(t.work), "127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "\n");
    WorkingFolder here(t.work);
    SetTestProgramArguments({});
    StartupOutcome o = StartUp();
    EXPECT_EQ(o.type, "corbalayer");
    // The message names the file by its canonical path, so symbolic links in the temporary folder
    // are resolved, as in the expected text.
    EXPECT_EQ(o.message, "Probably there is no active Backplane server. Backplane address '127.0.0.1:" +
                             std::to_string(ntohs(a.sin_port)) + "' (read from " +
                             std::filesystem::canonical(Config(t.work)).string() +
                             "): TRANSIENT (TRANSIENT_ConnectFailed)");
    EXPECT_EQ(o.code, 7);
}

TEST(CorbaStartup, EmptyConfigurationFileIsFoundButNamesNoServer) {
    ConfigTree t;
    WriteTextFile(Config(t.work), "");
    WorkingFolder here(t.work);
    SetTestProgramArguments({});
    StartupOutcome o = StartUp();
    // An empty first line leaves the object name with nothing between corbaloc:: and /ZARN.
    EXPECT_EQ(PymCORBA::BackplaneObjectName("BACKPLANE"), "corbaloc::/ZARN/BACKPLANE");
    EXPECT_EQ(o.type, "corbalayer");
    // Either failing code is accepted here; the exact text of this case is checked in the last
    // start-up test.
    EXPECT_TRUE(o.code == 7 || o.code == 5) << o.code << " " << o.message;
}

TEST(CorbaStartup, UnresponsiveServerEndsInATimeOut) {
    ConfigTree t;
    // Accepts connections (the kernel does, through the backlog) but never answers.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // After listen, the kernel completes connections through the backlog of 8, but nothing accepts
    // or answers, so the connect succeeds and the call waits.
    ASSERT_EQ(listen(fd, 8), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    WriteTextFile(Config(t.work), "127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "\n");
    WorkingFolder here(t.work);
    // Command-line options win over the built-in ones.
    SetTestProgramArguments({"-ORBclientCallTimeOutPeriod", "300", "-ORBclientConnectTimeOutPeriod", "300",
                             "-ORBendPoint", "giop:tcp:127.0.0.1:"},
                            true);
    // The socket stays open until StartUp returns. The 300 ms call and connect periods make the
    // call end quickly in TIMEOUT_CallTimedOutOnClient.
    StartupOutcome o = StartUp();
    close(fd);
    EXPECT_EQ(o.message, "Probably there is no active Backplane server. Backplane address '127.0.0.1:" +
                             std::to_string(ntohs(a.sin_port)) + "' (read from " +
                             std::filesystem::canonical(Config(t.work)).string() +
                             "): TIMEOUT (TIMEOUT_CallTimedOutOnClient), no answer within the call deadline");
    EXPECT_EQ(o.code, 7);
}

TEST(CorbaStartup, WrongTypedObjectDoesNotNarrow) {
    TestBackplane::Options opts;
    // The object served at the address fails the narrowing's type check, which gives code 5 rather
    // than 7.
    opts.wrongBackplane = true;
    TestBackplane bp(opts);
    ConfigTree t;
    setenv("ZARN_CONFIG_FILE_PATH", bp.folder().c_str(), 1);
    WorkingFolder here(t.work);
    SetTestProgramArguments({});
    StartupOutcome o = StartUp();
    EXPECT_EQ(o.type, "corbalayer");
    EXPECT_EQ(o.message, "Failed to narrow to Backplane object");
    EXPECT_EQ(o.code, 5);
}

TEST(CorbaStartup, ReachesTheBackplaneAndKeepsTheState) {
    TestBackplane bp(TestBackplane::Options{});
    ConfigTree t;
    setenv("ZARN_CONFIG_FILE_PATH", bp.folder().c_str(), 1);
    WorkingFolder here(t.work);
    // The size given here is one the check on omniORB::giopMaxMsgSize below can recognise.
    SetTestProgramArguments({"-ORBgiopMaxMsgSize", "300000000"});
    StartupOutcome o = StartUp();
    ASSERT_EQ(o.type, "none") << o.message;
    EXPECT_TRUE(PymCORBA::HasBackplane());
    EXPECT_EQ(PymCORBA::BackplaneUrl(), bp.address());
    EXPECT_FALSE(CORBA::is_nil(PymCORBA::RootPoa()));
    EXPECT_FALSE(CORBA::is_nil(PymCORBA::RootPoaManager()));
    // The kept state includes this process's id and a nonzero thread id.
    EXPECT_EQ(PymCORBA::ProcessId(), static_cast<std::uint32_t>(getpid()));
    EXPECT_NE(PymCORBA::ThreadId(), 0u);
    // The command line's value won over the built-in option.
    EXPECT_EQ(omniORB::giopMaxMsgSize(), 300000000u);
    // Nothing but the narrowing's type check reached the server.
    for (const std::string& r : bp.requests()) EXPECT_EQ(r, "Backplane _is_a");
}

// What a start-up without a usable Backplane tells, after the fixed text: the address as
// read (its odd bytes written out) and the file it came from, or that the ORB did not start,
// and the ORB's exception with its minor code as text.
TEST(CorbaStartup, AFailedStartUpNamesTheAddressTheFileAndTheOrbsReason) {
    const std::string fixed = "Probably there is no active Backplane server. ";
    struct Case {
        const char* name;
        std::string config;
        std::vector<std::string> arguments;
        std::string rest;  // {file} stands for the configuration file
    } cases[] = {
        {"empty file", "", {}, "Backplane address '' (read from {file}), the file's first line is empty: "
                               "TRANSIENT (TRANSIENT_ConnectFailed)"},
        {"binary file", std::string("\x01\x02\xff\n", 4), {},
         "Backplane address '\\x01\\x02\\xff' (read from {file}): TRANSIENT (TRANSIENT_NoUsableProfile)"},
        {"not an address", "not an address\n", {},
         "Backplane address 'not an address' (read from {file}): TRANSIENT (TRANSIENT_NoUsableProfile)"},
        {"port not a number", "localhost:abc\n", {},
         "Backplane address 'localhost:abc' (read from {file}): BAD_PARAM (BAD_PARAM_BadURIOther)"},
        {"unknown ORB option", "127.0.0.1:1\n", {"-ORBnoSuchOption", "1"},
         "The ORB did not start with the options given: INITIALIZE (INITIALIZE_InvalidORBInitArgs)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigTree t;
        WriteTextFile(Config(t.work), c.config);
        WorkingFolder here(t.work);
        SetTestProgramArguments(c.arguments);
        StartupOutcome o = StartUp();
        std::string rest = c.rest;
        const std::string file = std::filesystem::canonical(Config(t.work)).string();
        // The replacement length 6 is the length of "{file}", and only its first occurrence is
        // replaced. The odd bytes of the binary case are expected escaped, as the case text shows.
        if (auto at = rest.find("{file}"); at != std::string::npos) rest.replace(at, 6, file);
        EXPECT_EQ(o.type, "corbalayer");
        EXPECT_EQ(o.message, fixed + rest);
        // Every case here, the ORB that refuses an unknown option included, ends with code 7.
        EXPECT_EQ(o.code, 7);
    }
    // The arguments are reset so that -ORBnoSuchOption does not reach later tests.
    SetTestProgramArguments({});
}

}  // namespace

// Where the callback listens by default: the local address this host reaches the Backplane
// from; an operator's endpoint (argument or environment) wins.
TEST(CorbaStartup, CallbackListensWhereTheBackplaneReachesIt) {
    struct Case {
        const char* address;
        const char* endpoint;
    };
    // An empty address and a host that does not resolve both give an empty endpoint; for a list of
    // addresses, the expected endpoint is the local address facing the listed hosts.
    const Case cases[] = {
        {"127.0.0.1:2809", "giop:tcp:127.0.0.1:"},
        {"1.2@localhost:1", "giop:tcp:127.0.0.1:"},
        {"iiop:1.2@127.0.0.1:2809,127.0.0.2:1", "giop:tcp:127.0.0.1:"},
        {"", ""},
        {"no-such-host.invalid:1", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(PymCORBA::CallbackEndpoint(c.address), c.endpoint) << c.address;
    // The variable is unset first so that only the argument lists decide the next three checks.
    unsetenv("ORBendPoint");
    EXPECT_FALSE(PymCORBA::OperatorGivesEndpoint({"", "prog", "3", "Feed", "Sink"}));
    EXPECT_TRUE(PymCORBA::OperatorGivesEndpoint({"", "prog", "3", "Feed", "Sink", "-ORBendPoint", "giop:tcp::"}));
    // -ORBendPointPublish counts as an operator's endpoint too, even without any other argument.
    EXPECT_TRUE(PymCORBA::OperatorGivesEndpoint({"-ORBendPointPublish", "all(addr)"}));
    setenv("ORBendPoint", "giop:tcp::", 1);
    // The environment variable alone, with no arguments, is enough.
    EXPECT_TRUE(PymCORBA::OperatorGivesEndpoint({}));
    unsetenv("ORBendPoint");
}
