// Wire ids: the numbers under which local objects travel in a ZARN::DataNetwork, the
// process-wide tables that relate local objects to them and to received identities, and
// the directory that turns meta objects into wire type ids and back. Used by wrap.h,
// unwrap.h and CORBADataNetwork.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pym/core/object.h"

namespace PymCORBA {

// --- wire ids of local objects (all tables are process-wide) ---

// The object's wire id; assigns the next free one when it has none. Never 0.
std::uint32_t GetWireId(std::int32_t uniqueId);
// The object's wire id, or 0 when it has none; assigns nothing.
std::uint32_t WireIdOf(std::int32_t uniqueId);
// The uniqueId whose entry holds that wire id, or 0.
std::int32_t FindObjectByWireId(std::uint32_t wireId);
bool IsWireIdUsed(std::uint32_t wireId);
// Records a given wire id; refuses 0 and a wire id any object already holds.
void SetWireId(std::int32_t uniqueId, std::uint32_t wireId);
// Records the identity under which an object was received (its wire id included).
void SetReceivedId(std::int32_t uniqueId, std::uint32_t host, std::uint32_t process, std::uint32_t thread,
                   std::uint32_t wireId);
// 0 when the object was not received.
std::uint32_t ReceivedHostOf(std::int32_t uniqueId);
std::uint32_t ReceivedProcessOf(std::int32_t uniqueId);
std::uint32_t ReceivedThreadOf(std::int32_t uniqueId);

// Keeps a received object alive under its wire id until ClearWireTables.
void EnterReceivedObject(std::uint32_t wireId, const Object& object);
// Number of objects held by EnterReceivedObject (for tests).
std::size_t ReceivedObjectCount();

// Empties the table from local objects to wire ids (a new document is converted).
void ClearWireIdTable();
// Empties every table above and releases the received objects (a document is done).
// The counter of wire ids is never reset: numbers are not reused within a run.
void ClearWireTables();

// --- wire type ids of meta objects ---

// What a conversion learns about a wire type id.
struct WireType {
    std::string name;       // class, attribute or role name
    std::string ownerName;  // for an attribute: its class's name
    std::string kind;       // for an attribute: "String", "Integer", "Boolean", "Real"
};

// Maps meta objects (classes, attributes, roles) to the type ids the Backplane gave
// them, and type ids back to what the receiver needs. The process uses the directory
// of the remote meta-model; tests and benchmarks may install one of their own.
class WireTypeDirectory {
public:
    virtual ~WireTypeDirectory() = default;
    // False when the meta object is not bound to a wire type.
    virtual bool TypeOf(const Object& meta, std::int32_t& typeId) = 0;
    // False when no meta object of this process has that type id.
    virtual bool Find(std::int32_t typeId, WireType& out) = 0;
};

// The directory in use (the remote meta-model's unless one was installed).
WireTypeDirectory& CurrentWireTypes();
// Installs a directory (not owned; nullptr goes back to the remote meta-model's).
// Returns the previously installed one (nullptr for the remote meta-model's).
WireTypeDirectory* InstallWireTypes(WireTypeDirectory* directory);

// The identity this process puts into every objectId it sends.
struct SenderId {
    std::uint32_t host = 0;
    std::uint32_t process = 0;
    std::uint32_t thread = 0;
};
// From the host address text and ids that the ORB start-up recorded.
SenderId CurrentSender();

}  // namespace PymCORBA
