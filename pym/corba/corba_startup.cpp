#include "pym/corba/corba_startup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/posix/host_info.h"
#include "pym/corba/guard.h"
#include "pym/corba/notify_servant.h"

namespace {

struct StartupState {
    CORBA::ORB_var orb;
    PortableServer::POA_var rootPoa;
    PortableServer::POAManager_var poaManager;
    ZARN::Backplane_var backplane;
    std::string backplaneUrl;
    std::string backplaneUrlFile;
    std::string hostAddress;
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
    std::int32_t argc = 0;
    char** argv = nullptr;
};

StartupState& state() {
    static StartupState s;
    return s;
}

const GuardTable kStartupGuard{
    {},
    {GuardKind::corbalayer, "Probably there is no active Backplane server.", 7},
    "Fatal exception in the corba_startup function."};

}  // namespace

namespace PymCORBA {

void SetProgramArguments(std::int32_t argc, char** argv) {
    state().argc = argv ? argc : 0;
    state().argv = argv;
}

std::vector<std::string> OrbArguments(const std::vector<std::string>& leadingArguments) {
    std::vector<std::string> args(leadingArguments);
    const StartupState& s = state();
    for (std::int32_t i = 0; i < s.argc; ++i) args.emplace_back(s.argv[i] ? s.argv[i] : "");
    return args;
}

const std::vector<OrbOption>& DefaultOrbOptions() {
    // Documents carry whole models and their attachments; the default limit of a few
    // MiB would refuse them. The time-outs turn a Backplane that accepts connections
    // but never answers into an error instead of a hang. One thread serves each
    // connection (the ORB's default for a connection, kept explicit) and never more
    // than one: by default the ORB hands further requests of a busy connection to extra
    // threads, so two quick oneway notify calls could reach the queue in either order
    // and an earlier notification replace a later one. With one thread, the calls of a
    // connection are read and dispatched one after the other, in the order sent.
    static const std::vector<OrbOption> options{
        {"threadPerConnectionPolicy", "1"},
        {"maxServerThreadPerConnection", "1"},
        {"giopMaxMsgSize", "268435456"},
        {"clientConnectTimeOutPeriod", "10000"},
        {"clientCallTimeOutPeriod", "120000"},
    };
    return options;
}

std::string CallbackEndpoint(const std::string& backplaneAddress) {
    const std::vector<std::string> hosts = AddressHosts(backplaneAddress);
    if (hosts.empty()) return std::string();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // The port does not matter: a datagram socket connected to the Backplane sends nothing,
    // it only lets the system choose the local address of the route.
    if (::getaddrinfo(hosts.front().c_str(), "2809", &hints, &found) != 0) return std::string();
    std::string endpoint;
    // IPv4 first: a name such as localhost gives both, and every ORB reaches an IPv4 address.
    std::vector<addrinfo*> order;
    for (addrinfo* a = found; a; a = a->ai_next)
        if (a->ai_family == AF_INET) order.push_back(a);
    for (addrinfo* a = found; a; a = a->ai_next)
        if (a->ai_family != AF_INET) order.push_back(a);
    for (addrinfo* a : order) {
        if (!endpoint.empty()) break;
        int fd = ::socket(a->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        char text[INET6_ADDRSTRLEN] = {0};
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
            ::getnameinfo(reinterpret_cast<sockaddr*>(&local), size, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST) == 0) {
            const std::string address = text;
            endpoint = address.find(':') != std::string::npos ? "giop:tcp:[" + address + "]:"
                                                               : "giop:tcp:" + address + ":";
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return endpoint;
}

bool OperatorGivesEndpoint(const std::vector<std::string>& orbArguments) {
    for (const std::string& a : orbArguments)
        if (a.rfind("-ORBendPoint", 0) == 0) return true;
    for (const char* variable : {"ORBendPoint", "ORBendPointNoListen", "ORBendPointPublish"})
        if (std::getenv(variable)) return true;
    return false;
}

CORBA::ORB_ptr Orb() { return state().orb.in(); }
PortableServer::POA_ptr RootPoa() { return state().rootPoa.in(); }
PortableServer::POAManager_ptr RootPoaManager() { return state().poaManager.in(); }
ZARN::Backplane_ptr Backplane() { return state().backplane.in(); }
bool HasBackplane() { return !CORBA::is_nil(state().backplane.in()); }
const std::string& BackplaneUrl() { return state().backplaneUrl; }
const std::string& BackplaneUrlFile() { return state().backplaneUrlFile; }

std::string DescribeCorbaException(const CORBA::Exception& e) {
    std::string text = e._name() ? e._name() : "CORBA::Exception";
    if (const CORBA::SystemException* se = CORBA::SystemException::_downcast(&e)) {
        const char* minor = se->NP_minorString();
        char number[32];
        std::snprintf(number, sizeof number, "minor code 0x%x", static_cast<unsigned>(se->minor()));
        text += std::string(" (") + (minor && *minor ? minor : number) + ")";
    } else if (e._rep_id()) {
        text += std::string(" (") + e._rep_id() + ")";
    }
    return text;
}

std::string QuoteForMessage(const std::string& text) {
    std::string out = "'";
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "'";
}
std::string BackplaneObjectName(const std::string& key) { return "corbaloc::" + state().backplaneUrl + "/ZARN/" + key; }
const std::string& HostAddress() { return state().hostAddress; }
std::uint32_t ProcessId() { return state().processId; }
std::uint32_t ThreadId() { return state().threadId; }

}  // namespace PymCORBA

void InitHostInfo() {
    StartupState& s = state();
    std::string name;
    std::string address;
    if (posix_platform::HostName(name) && posix_platform::FirstIPv4Address(name, address)) s.hostAddress = address;
    s.processId = posix_platform::CurrentProcessId();
    s.threadId = posix_platform::CurrentThreadId();
}

bool ReadBackplaneUrl(const std::string& folder) {
    const std::string path = folder + "/" + PymCORBA::kConfigFileName;
    struct stat st;
    // A folder or a device of that name is not a configuration file.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return false;
    std::string url;
    for (;;) {
        int c = std::fgetc(file.get());
        if (c == EOF || c == '\n') break;
        if (c == '\r') {
            int next = std::fgetc(file.get());
            if (next == '\n' || next == EOF) break;
            std::ungetc(next, file.get());
        }
        if (url.size() >= PymCORBA::kMaxConfigLine) break;
        url.push_back(static_cast<char>(c));
    }
    state().backplaneUrl = url;
    // Named in errors as the user would find it: "./" and "../" resolved.
    std::unique_ptr<char, void (*)(void*)> full(::realpath(path.c_str(), nullptr), &std::free);
    state().backplaneUrlFile = full ? full.get() : path;
    return true;
}

bool ReadBackplaneUrlFromEnv() {
    const char* folder = std::getenv("ZARN_CONFIG_FILE_PATH");
    if (!folder) return false;
    return ReadBackplaneUrl(folder);
}

namespace {

// The start-up's failure as the ORB reported it: the fixed text, then the address tried,
// the file it came from and the ORB's exception, so that the user can tell a wrong
// address from a server that is down or does not answer.
[[noreturn]] void throwStartupFailure(const CORBA::Exception& e, bool orbStarted) {
    const StartupState& s = state();
    std::string text = kStartupGuard.corba.message;
    if (!orbStarted) {
        text += " The ORB did not start with the options given: ";
    } else if (!s.backplaneUrlFile.empty()) {
        text += " Backplane address " + PymCORBA::QuoteForMessage(s.backplaneUrl) + " (read from " +
                s.backplaneUrlFile + ")" + (s.backplaneUrl.empty() ? ", the file's first line is empty" : "") +
                ": ";
    } else {
        text += " ";
    }
    text += PymCORBA::DescribeCorbaException(e);
    if (CORBA::TIMEOUT::_downcast(&e)) text += ", no answer within the call deadline";
    throw pymcorba_corbalayer_exception(text, kStartupGuard.corba.code);
}

}  // namespace

void corba_startup(std::vector<std::string> leadingArguments) {
    bool orbStarted = false;
    Guarded(kStartupGuard, [&] {
        try {
            StartupState& s = state();
            InitHostInfo();

            std::vector<std::string> args = PymCORBA::OrbArguments(leadingArguments);
            // ORB_init takes options out of the vector it is given, so it gets copies.
            std::vector<std::unique_ptr<char[]>> copies;
            std::vector<char*> argv;
            for (const std::string& a : args) {
                copies.emplace_back(new char[a.size() + 1]);
                std::copy(a.c_str(), a.c_str() + a.size() + 1, copies.back().get());
                argv.push_back(copies.back().get());
            }
            argv.push_back(nullptr);
            int argc = static_cast<int>(args.size());

            const std::vector<PymCORBA::OrbOption>& defaults = PymCORBA::DefaultOrbOptions();
            // The callback listens only where the Backplane can reach it, unless the operator
            // names an endpoint; the address is read here ahead of its turn below.
            std::string endpoint;
            if (!PymCORBA::OperatorGivesEndpoint(args) &&
                (ReadBackplaneUrl(".") || ReadBackplaneUrl("..") || ReadBackplaneUrlFromEnv()))
                endpoint = PymCORBA::CallbackEndpoint(s.backplaneUrl);
            // The table of (name, value) rows ORB_init reads, ended by a row of nulls.
            const std::size_t rows = defaults.size() + (endpoint.empty() ? 0 : 1);
            auto optionRows = std::make_unique<const char* [][2]>(rows + 1);  // all null
            for (std::size_t i = 0; i < defaults.size(); ++i) {
                optionRows[i][0] = defaults[i].name;
                optionRows[i][1] = defaults[i].value;
            }
            if (!endpoint.empty()) {
                optionRows[defaults.size()][0] = "endPoint";
                optionRows[defaults.size()][1] = endpoint.c_str();
            }

            // The references of an earlier ORB go with it: a restart that fails further on must
            // not leave one behind that still reads as a reached Backplane.
            s.backplane = ZARN::Backplane::_nil();
            s.poaManager = PortableServer::POAManager::_nil();
            s.rootPoa = PortableServer::POA::_nil();
            if (!CORBA::is_nil(s.orb.in())) s.orb->destroy();
            CORBA::ORB_var orb = CORBA::ORB_init(argc, argv.data(), "", optionRows.get());
            s.orb = orb._retn();
            orbStarted = true;

            CORBA::Object_var object = s.orb->resolve_initial_references("RootPOA");
            s.rootPoa = PortableServer::POA::_narrow(object.in());
            if (CORBA::is_nil(s.rootPoa.in()))
                throw pymcorba_corbalayer_exception("Failed to narrow root POA", 2);

            s.poaManager = s.rootPoa->the_POAManager();
            if (CORBA::is_nil(s.poaManager.in()))
                throw pymcorba_corbalayer_exception("Failed to narrow root POA manager", 3);
            s.poaManager->activate();

            s.backplaneUrlFile.clear();
            if (!ReadBackplaneUrl(".") && !ReadBackplaneUrl("..") && !ReadBackplaneUrlFromEnv())
                throw pymcorba_corbalayer_exception("Could not find the backplane_server_url.config file.", 0);

            object = s.orb->string_to_object(PymCORBA::BackplaneObjectName("BACKPLANE").c_str());
            s.backplane = ZARN::Backplane::_narrow(object.in());
            if (CORBA::is_nil(s.backplane.in()))
                throw pymcorba_corbalayer_exception("Failed to narrow to Backplane object", 5);
            PymCORBA::SetNotifierHosts(s.backplaneUrl);
        } catch (const CORBA::Exception& e) {
            throwStartupFailure(e, orbStarted);
        }
    });
}

void corba_shutdown() {
    StartupState& s = state();
    s.backplane = ZARN::Backplane::_nil();
    s.poaManager = PortableServer::POAManager::_nil();
    s.rootPoa = PortableServer::POA::_nil();
    if (CORBA::is_nil(s.orb.in())) return;
    CORBA::ORB_var orb = s.orb._retn();
    try {
        orb->destroy();
    } catch (const CORBA::Exception&) {
        // An ORB that will not go down cleanly is dropped all the same.
    }
}
