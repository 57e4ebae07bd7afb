#include "pym/corba/translator.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include <sys/random.h>

#include "pym/corba/pymcorba.h"
#include "pym/corba/corba_startup.h"
#include "pym/corba/guard.h"
#include "pym/corba/notify_servant.h"
#include "pym/corba/pymcorba_exception.h"
#include "pym/corba/translator_log.h"

namespace PymCORBA {

void RunOrbFor(std::int32_t milliseconds) {
    // The ORB dispatches incoming requests on its own threads; the main thread only
    // serves what the ORB hands to it, and otherwise waits out the time.
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    CORBA::ORB_ptr orb = Orb();
    while (Clock::now() < end) {
        if (!CORBA::is_nil(orb) && orb->work_pending()) {
            orb->perform_work();
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::int32_t ParseVerbosity(const char* text) {
    if (!text) return 0;
    errno = 0;
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

}  // namespace PymCORBA

namespace {

// The four-way handler of the framework: the standard guard, writing its log line first.
struct HandlerLog {
    TranslatorLog* log;
    const char* fatalCategory;
};

void LogCaught(void* context, GuardClause clause, const char* what) {
    const HandlerLog* h = static_cast<const HandlerLog*>(context);
    if (!h->log) return;
    switch (clause) {
        case GuardClause::user:
        case GuardClause::corba: h->log->log(1, "Fatal error", ""); break;
        case GuardClause::pym: h->log->log(1, "PYM exception: ", what ? what : ""); break;
        case GuardClause::pymcorba: h->log->log(1, "PYMCORBA exception: ", what ? what : ""); break;
        case GuardClause::other: h->log->log(1, h->fatalCategory, ""); break;
    }
}

GuardTable FrameworkTable(const char* fatalMessage) {
    return GuardTable{std::span<const GuardRule>(), {GuardKind::corbalayer, "Fatal error.", 7}, fatalMessage};
}

// The Backplane object the framework is calling ("Feed 'Feed' (corbaloc:...)"), named in
// the failure of that call; empty between such calls.
std::string callingObject;

// Names the object for the calls of its scope; a call that fails leaves the name for the
// handler that reports it.
struct Calling {
    Calling(const char* kind, const std::string& name) : unwinding(std::uncaught_exceptions()) {
        callingObject = std::string(kind) + " " + PymCORBA::QuoteForMessage(name) + " (" +
                        PymCORBA::BackplaneObjectName(name) + ")";
    }
    ~Calling() {
        if (std::uncaught_exceptions() == unwinding) callingObject.clear();
    }
    int unwinding;
    Calling(const Calling&) = delete;
    Calling& operator=(const Calling&) = delete;
};

// The standard guard, and for an ORB exception met while calling a Backplane object, the
// fixed text followed by that object and the exception.
[[noreturn]] void rethrowFramework(const GuardTable& table, HandlerLog& h) {
    std::string detail;
    try {
        throw;
    } catch (const CORBA::Exception& e) {
        if (!callingObject.empty()) detail = " " + callingObject + ": " + PymCORBA::DescribeCorbaException(e);
    } catch (...) {
    }
    callingObject.clear();
    try {
        RethrowGuarded(table, &LogCaught, &h);
    } catch (const pymcorba_corbalayer_exception& e) {
        if (detail.empty() || e.code() != table.corba.code || std::strcmp(e.what(), table.corba.message) != 0) throw;
        throw pymcorba_corbalayer_exception(std::string(e.what()) + detail, e.code());
    }
}

const GuardTable kConstructorGuard = FrameworkTable("Fatal exception in the Translator::constructor function.");
const GuardTable kProcessGuard = FrameworkTable("Fatal exception in the Translator::process function.");
const GuardTable kPublishGuard = FrameworkTable("Fatal exception in the Translator::publish function.");

void Log3(TranslatorLog* log, const std::string& category, const std::string& message = std::string()) {
    if (log) log->log(3, category, message);
}

// The callback's POA: the root POA's child with ids of our own (so that the key can be
// random) and the root POA's manager (so that holding it holds the callback).
PortableServer::POA_ptr CallbackPoa() {
    PortableServer::POA_ptr root = PymCORBA::RootPoa();
    try {
        return root->find_POA("TranslatorCallback", false);
    } catch (const PortableServer::POA::AdapterNonExistent&) {
    }
    CORBA::PolicyList policies;
    policies.length(1);
    policies[0] = root->create_id_assignment_policy(PortableServer::USER_ID);
    PortableServer::POAManager_var manager = root->the_POAManager();
    PortableServer::POA_ptr poa = root->create_POA("TranslatorCallback", manager.in(), policies);
    policies[0]->destroy();
    return poa;
}

// 16 bytes from the system's random source.
PortableServer::ObjectId* RandomObjectId() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw pymcorba_exception("Could not make the callback's object key: " + std::string(std::strerror(errno)),
                                     0);
        }
        got += static_cast<std::size_t>(n);
    }
    PortableServer::ObjectId* id = new PortableServer::ObjectId(sizeof bytes);
    id->length(sizeof bytes);
    std::memcpy(id->get_buffer(), bytes, sizeof bytes);
    return id;
}

// What the ORB's threads refused since the last look, into the log (level 1).
void LogRefusals(TranslatorLog* log) {
    std::size_t more = 0;
    std::vector<std::string> notes = PymCORBA::TakeRefusals(more);
    if (!log) return;
    for (const std::string& n : notes) log->log(1, "Refused a notification:", n);
    if (more) log->log(1, "Refused a notification:", std::to_string(more) + " more, not noted one by one");
}

}  // namespace

namespace PymCORBA {

// The exit's last look at the queue. Calls are held first and the ORB's threads finish those
// they are dispatching; a notification the ORB has received but not yet handed to the servant
// (held, or on its way) is let in and waited for. So every notification the servant takes in
// while the translator decides is still seen, and the process ends only when the queue is
// empty with nothing on its way. False when the queue is to be handled again.
bool QuietForExit(PendingNotifications& queue, TranslatorLog* log) {
    // Calls the ORB received and then failed itself (arguments it could not read) never reach
    // the servant; once waited for, they are noted and no longer waited for.
    static std::uint64_t failedByTheOrb = 0;
    auto onTheirWay = [] {
        const std::uint64_t done = PymCORBA::NotifyCallsServed() + failedByTheOrb;
        const std::uint64_t received = PymCORBA::NotifyCallsReceived();
        return received > done ? received - done : 0;
    };
    PortableServer::POAManager_ptr manager = PymCORBA::RootPoaManager();
    if (CORBA::is_nil(manager)) return queue.empty();
    for (;;) {
        LogRefusals(log);
        if (!queue.empty()) return false;
        manager->hold_requests(true);
        if (queue.empty() && onTheirWay() == 0) return true;
        manager->activate();
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + std::chrono::seconds(1);
        while (onTheirWay() != 0 && queue.empty() && Clock::now() < end) PymCORBA::RunOrbFor(10);
        if (queue.empty() && onTheirWay() != 0) {
            const std::uint64_t lost = onTheirWay();
            failedByTheOrb += lost;
            PymCORBA::NoteRefusal(std::to_string(lost) + " notify call(s) the ORB received but could not hand over");
        }
    }
}

}  // namespace PymCORBA

Translator::Translator(ParadigmDescriptor* sourceDescriptor, const std::string& sourceParadigm,
                       const std::string& sourceVersion, const Object& sourceRoot,
                       ParadigmDescriptor* targetDescriptor, const std::string& targetParadigm,
                       const std::string& targetVersion, const Object& targetRoot, std::int32_t argc, char** argv,
                       TranslatorLog* log)
    : sourceRootClass(&sourceRoot), targetRootClass(&targetRoot), log(log) {
    if (argc < 4) {
        if (log) log->log(1, "Invalid translator arguments", "");
        throw pymcorba_corbalayer_exception("Invalid translator arguments", 74);
    }
    HandlerLog h{log, "Fatal exception in the Translator::constructor function"};
    try {
        construct(sourceDescriptor, sourceParadigm, sourceVersion, targetDescriptor, targetParadigm, targetVersion,
                  argc, argv);
    } catch (...) {
        // The destructor will not run for a half-built translator: free what was made.
        releaseNetworks();
        rethrowFramework(kConstructorGuard, h);
    }
}

void Translator::construct(ParadigmDescriptor* sourceDescriptor, const std::string& sourceParadigm,
                           const std::string& sourceVersion, ParadigmDescriptor* targetDescriptor,
                           const std::string& targetParadigm, const std::string& targetVersion, std::int32_t argc,
                           char** argv) {
    if (log) log->verbosity = PymCORBA::ParseVerbosity(argv[1]);
    feedName = argv[2];
    sinkName = argv[3];
    PymCORBA::SetProgramArguments(argc, argv);

    PymCORBA::Initialize(sourceParadigm, sourceVersion);
    sourceNetwork = new CORBADataNetwork(sourceDescriptor, this);
    SourceNetworks[sourceNetwork] = SourceNetworkInfo{sourceParadigm, sourceVersion, sourceRootClass};

    PymCORBA::Initialize(targetParadigm, targetVersion);
    targetNetwork = new CORBADataNetwork(targetDescriptor, this);

    CORBA::Object_var obj;
    ZARN::TranslatorFeed_var feed;
    {
        Calling calling("Feed", feedName);
        obj = PymCORBA::Orb()->string_to_object(PymCORBA::BackplaneObjectName(feedName).c_str());
        feed = ZARN::TranslatorFeed::_narrow(obj.in());
    }
    if (CORBA::is_nil(feed.in())) throw pymcorba_exception("Failed to narrow to TranslatorFeed", 35);

    // The servant lives, active, until the process ends. Only the Backplane's host may call
    // it, and only through the reference subscribe hands over: its object key ends in random
    // bytes, so nobody can make the reference up from the process and the time it started.
    PymCORBA::AcceptNotifiersOnly();
    TranslatorNotifyServant* servant = new TranslatorNotifyServant;
    pending = &servant->pending();
    PortableServer::POA_var poa = CallbackPoa();
    PortableServer::ObjectId_var oid = RandomObjectId();
    poa->activate_object_with_id(oid.in(), servant);
    CORBA::Object_var ref = poa->id_to_reference(oid.in());
    ZARN::TranslatorNotifyCallback_var callback = ZARN::TranslatorNotifyCallback::_narrow(ref.in());

    {
        Calling calling("Feed", feedName);
        feed->subscribe(callback.in());
    }

    if (log && log->verbosity >= 3)
        log->log(3, "Subscribed:", std::to_string(static_cast<long long>(reinterpret_cast<std::intptr_t>(servant))));
}

void Translator::releaseNetworks() noexcept {
    // Only networks with an open model are closed; every step stands alone, so that one
    // failure does not keep the others from being released.
    if (targetNetwork) {
        try {
            if (targetNetwork->Inner()) targetNetwork->CloseNoUpdate();
        } catch (...) {
        }
        try {
            delete targetNetwork;
        } catch (...) {
        }
        targetNetwork = nullptr;
    }
    for (auto& [network, info] : SourceNetworks) {
        try {
            if (network->Inner()) network->CloseNoUpdate();
        } catch (...) {
        }
        try {
            delete network;
        } catch (...) {
        }
    }
    SourceNetworks.clear();
    sourceNetwork = nullptr;
}

Translator::~Translator() {
    releaseNetworks();
    try {
        Log3(log, "Destroyed");
    } catch (...) {
    }
}

void Translator::run() {
    Log3(log, "Starts working");
    for (;;) {
        PymCORBA::RunOrbFor(1000);
        LogRefusals(log);
        process();
    }
}

void Translator::process() {
    while (pending && !pending->empty()) {
        HandlerLog h{log, "Fatal exception in the Translator::process function"};
        try {
            processTurn();
        } catch (...) {
            RethrowGuarded(kProcessGuard, &LogCaught, &h);
        }
    }
}

void Translator::processTurn() {
    std::int32_t docId = 0;
    PendingNotification entry;
    std::uint64_t ticket = 0;
    if (!pending->first(docId, entry, ticket)) return;
    currentKeepAlive = entry.keepAlive;
    // The entry stays queued while it is handled: when handling fails, the failure ends
    // the program with the notification still pending.
    processNotification(entry.documentName, entry.documentVersion, entry.remarks, docId, entry.value);
    // A notification for the same id that came in meanwhile replaced the entry: it is a
    // newer version of the document and stays queued for a turn of its own.
    pending->eraseHandled(docId, ticket);
    PymCORBA::RunOrbFor(1000);
    if (PymCORBA::QuietForExit(*pending, log)) {
        LogRefusals(log);
        Log3(log, "Exists");
        std::exit(0);
    }
}

void Translator::processNotification(const std::string& name, const std::string& version,
                                     const std::string& remarks, std::int32_t docId, std::int32_t value) {
    Log3(log, "Get a notification, starts fetching");
    for (auto& [network, info] : SourceNetworks) {
        network->CreateNew("___from_" + info.paradigmName + "_" + info.paradigmVersion + ".mem", "",
                           *info.rootClass, 2);
        network->fetchDocument(docId, 0);
    }
    targetNetwork->CreateNew("___to.mem", "", *targetRootClass, 2);
    currentDocumentId = docId;
    translate(name, version, remarks, value);
    for (auto& [network, info] : SourceNetworks) {
        network->CloseNoUpdate();
        network->DeleteTemporaryFiles();
    }
    targetNetwork->CloseNoUpdate();
    targetNetwork->DeleteTemporaryFiles();
    Log3(log, "Finished the translation process");
}

void Translator::endTranslation(const std::vector<CORBADataNetwork*>& networks, const std::string& name,
                                const std::string& version, const std::string& remarks) {
    Log3(log, "Translation ended. Start publishing the result datanetwork");
    publish(networks, name, version, remarks);
}

void Translator::publish(const std::vector<CORBADataNetwork*>& networks, const std::string& name,
                         const std::string& version, const std::string& remarks) {
    HandlerLog h{log, "Fatal exception in the Translator::publish function"};
    try {
        publishBody(networks, name, version, remarks);
    } catch (...) {
        rethrowFramework(kPublishGuard, h);
    }
}

void Translator::publishBody(const std::vector<CORBADataNetwork*>& networks, const std::string& name,
                             const std::string& version, const std::string& remarks) {
    CORBA::Object_var obj;
    ZARN::TranslatorSink_var sink;
    {
        Calling calling("Sink", sinkName);
        obj = PymCORBA::Orb()->string_to_object(PymCORBA::BackplaneObjectName(sinkName).c_str());
        sink = ZARN::TranslatorSink::_narrow(obj.in());
    }
    if (CORBA::is_nil(sink.in())) throw pymcorba_exception("Failed to narrow to TranslatorSink", 36);

    // Marshalled while the call sends it: the document is never held whole, as its records or
    // as its bytes. Everything that could refuse it is met here, before the call.
    CORBA::ULong size = 0;
    for (CORBADataNetwork* n : networks) size += 1 + static_cast<CORBA::ULong>(n->AdditionalFiles().size());
    PymCORBA::PreparedDocument doc(size);
    for (CORBADataNetwork* n : networks) {
        std::int32_t count = n->AppendStructuredElement(doc);
        Log3(log, "Objects wrapped in the datanetwork:", std::to_string(count));
        n->AppendUnstructuredElements(doc);
    }

    ZARN::NameVersion nv;
    nv.name = name.c_str();
    nv.version = version.c_str();
    {
        Calling calling("Sink", sinkName);
        PymCORBA::PublishPrepared(sink.in(), nv, remarks.c_str(), currentKeepAlive, doc, currentDocumentId);
    }
    Log3(log, "Published a document:", name + " v" + version + " " + remarks);
}
