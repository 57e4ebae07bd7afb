// ORB start-up and the Backplane connection: the process-wide ORB, root POA, POA
// manager and Backplane reference, the Backplane address read from
// "backplane_server_url.config", and the host/process/thread stamp of object ids.
// Started by the first paradigm binding; read by the CORBA data network and the
// translator framework.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "idl/zarn.h"

// Starts (or restarts) the ORB and reaches the Backplane. The leading arguments come
// before the program's own arguments in the ORB's argument list.
void corba_startup(std::vector<std::string> leadingArguments);

// Gives the connection up: destroys the ORB and drops the root POA, its manager and the
// Backplane reference, so that the next binding starts the ORB anew and reaches the
// Backplane configured then. The program's arguments and the host stamp stay.
void corba_shutdown();

// Records the host address, the process id and the thread id.
void InitHostInfo();

// Reads the first line of <folder>/backplane_server_url.config as the Backplane
// address; false (address unchanged) when there is no such regular file.
bool ReadBackplaneUrl(const std::string& folder);

// ReadBackplaneUrl on the folder named by ZARN_CONFIG_FILE_PATH; false when unset.
bool ReadBackplaneUrlFromEnv();

namespace PymCORBA {

// The name of the configuration file and the longest first line taken from it.
inline constexpr const char* kConfigFileName = "backplane_server_url.config";
inline constexpr std::size_t kMaxConfigLine = 4096;

// Records the program's command line (its own path first) for the ORB's arguments.
// The vector must live as long as the process; the translator framework passes main's.
void SetProgramArguments(std::int32_t argc, char** argv);

// The ORB's argument list that corba_startup builds: the leading arguments, then the
// program's arguments in order.
std::vector<std::string> OrbArguments(const std::vector<std::string>& leadingArguments);

// The ORB options given to ORB_init beneath the command line: a message size limit for
// big documents and bounded connect and call time-outs. Command-line options win.
struct OrbOption {
    const char* name;
    const char* value;
};
const std::vector<OrbOption>& DefaultOrbOptions();

// Where the translator's callback listens unless the operator names an endpoint: the local
// address this host reaches the Backplane from, "giop:tcp:<address>:" (a loopback address for
// a Backplane on this host); "" when the address can not be resolved (the ORB's default).
std::string CallbackEndpoint(const std::string& backplaneAddress);
// True when the ORB's arguments or environment name an endpoint of their own.
bool OperatorGivesEndpoint(const std::vector<std::string>& orbArguments);

// Process-wide state; references are not duplicated (nil before the start-up).
CORBA::ORB_ptr Orb();
PortableServer::POA_ptr RootPoa();
PortableServer::POAManager_ptr RootPoaManager();
ZARN::Backplane_ptr Backplane();
// True when a Backplane reference is held and not nil: the next binding needs no start-up.
bool HasBackplane();
const std::string& BackplaneUrl();
// The configuration file the address was read from ("" before one was read).
const std::string& BackplaneUrlFile();
// An ORB exception as text: its name and, for a system exception, its minor code as the
// ORB names it (or the number), for example "TRANSIENT (TRANSIENT_ConnectFailed)".
std::string DescribeCorbaException(const CORBA::Exception& e);
// Text read from a file or given by a user, quoted, its control bytes and those outside
// ASCII written as \xNN.
std::string QuoteForMessage(const std::string& text);
// "corbaloc::" + the Backplane address + "/ZARN/" + key.
std::string BackplaneObjectName(const std::string& key);
const std::string& HostAddress();
std::uint32_t ProcessId();
std::uint32_t ThreadId();

}  // namespace PymCORBA
