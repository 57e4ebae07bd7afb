// Translator: the abstract base of a translator process. It checks the command line
// (verbosity, feed name, sink name), binds the source and target paradigms with one
// CORBADataNetwork each, subscribes to its feed, and then handles every notified
// document: fetch the source model, translate (the subclass), publish to its sink.
//
//   class MyTranslator : public Translator {
//       void translate(const std::string& n, const std::string& v, const std::string& r,
//                      std::int32_t value) override {
//           ...                                              // build the target model
//           endTranslation({target(), source()}, n, v, r);   // publishes
//       }
//   };
//   int main(int argc, char** argv) { MyTranslator t(argc, argv); t.run(); }   // argv: 3 Feed Sink
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pym/core/data_network.h"
#include "pym/core/object.h"
#include "pym/corba/corba_data_network.h"

class TranslatorLog;
class PendingNotifications;

struct SourceNetworkInfo {
    std::string paradigmName;
    std::string paradigmVersion;
    const Object* rootClass;  // the paradigm's process-wide handle, bound later
};

class Translator {
public:
    Translator(ParadigmDescriptor* sourceDescriptor, const std::string& sourceParadigm,
               const std::string& sourceVersion, const Object& sourceRootClass,
               ParadigmDescriptor* targetDescriptor, const std::string& targetParadigm,
               const std::string& targetVersion, const Object& targetRootClass, std::int32_t argc, char** argv,
               TranslatorLog* log);
    Translator(const Translator&) = delete;
    Translator& operator=(const Translator&) = delete;
    // Closes the networks that are still open and deletes them; never throws.
    virtual ~Translator();

    // Runs the ORB and handles notifications until the queue has been emptied; then the
    // process ends with status 0. Returns only by an exception.
    [[noreturn]] void run();
    // Handles every pending notification, smallest document id first.
    void process();
    virtual void processNotification(const std::string& name, const std::string& version,
                                     const std::string& remarks, std::int32_t docId, std::int32_t value);
    virtual void translate(const std::string& name, const std::string& version, const std::string& remarks,
                           std::int32_t value) = 0;
    void endTranslation(const std::vector<CORBADataNetwork*>& networks, const std::string& name,
                        const std::string& version, const std::string& remarks);
    // Publishes one document made of the networks' elements, in list order.
    void publish(const std::vector<CORBADataNetwork*>& networks, const std::string& name,
                 const std::string& version, const std::string& remarks);

    TranslatorLog* Log() const { return log; }
    const char* FeedName() const { return feedName; }
    const char* SinkName() const { return sinkName; }
    CORBADataNetwork* SourceNetwork() const { return sourceNetwork; }
    CORBADataNetwork* TargetNetwork() const { return targetNetwork; }
    std::int32_t CurrentKeepAlive() const { return currentKeepAlive; }
    std::int32_t CurrentDocumentId() const { return currentDocumentId; }

protected:
    const char* feedName = nullptr;
    const char* sinkName = nullptr;
    PendingNotifications* pending = nullptr;
    std::int32_t currentKeepAlive = 0;
    // The paradigms' process-wide class handles: they hold the null object until the
    // paradigms are bound, so the handles are kept, not their values.
    const Object* sourceRootClass;
    const Object* targetRootClass;
    TranslatorLog* log;
    std::int32_t currentDocumentId = 0;
    CORBADataNetwork* sourceNetwork = nullptr;
    CORBADataNetwork* targetNetwork = nullptr;
    std::map<CORBADataNetwork*, SourceNetworkInfo> SourceNetworks;

private:
    void construct(ParadigmDescriptor* sourceDescriptor, const std::string& sourceParadigm,
                   const std::string& sourceVersion, ParadigmDescriptor* targetDescriptor,
                   const std::string& targetParadigm, const std::string& targetVersion, std::int32_t argc,
                   char** argv);
    void processTurn();
    void publishBody(const std::vector<CORBADataNetwork*>& networks, const std::string& name,
                     const std::string& version, const std::string& remarks);
    void releaseNetworks() noexcept;
};

namespace PymCORBA {
// Lets the ORB work on the main thread for about the given time.
void RunOrbFor(std::int32_t milliseconds);
// The last look at the queue before the process ends: true when it is empty with calls held
// and no notify call the ORB has received still on its way; otherwise calls are taken again
// (and waited for) and false says the queue is to be handled. Refusals go to the log.
bool QuietForExit(PendingNotifications& queue, TranslatorLog* log);
// The integer value of a leading decimal number (blanks and a sign allowed), 0 if none.
std::int32_t ParseVerbosity(const char* text);
}  // namespace PymCORBA
