// Unwrapping: rebuilds a received ZARN::DataNetwork under the root of a local data
// network (objects, attribute values, derived objects and instances, links). The wire
// is outside input: malformed records end in an exception, never a crash or a hang.
// Used by CORBADataNetwork::fetchDocument.
#pragma once

#include <cstdint>

#include "idl/zarn.h"
#include "pym/core/data_network.h"
#include "pym/core/object.h"
#include "pym/corba/wrap.h"

class TranslatorLog;

namespace PymCORBA {

// Converts every record but the first into objects under `root`, then sets all links.
// `diagram` is the paradigm's meta diagram.
void UnwrapDataNetwork(DataNetwork* inner, const Object& diagram, const ZARN::Obj_S& records, const Object& root,
                       std::uint32_t rootWire, ConversionProgress* observer = nullptr);

// Sets the object's attribute values from the record (values the backend refuses are
// reported on standard error and skipped).
void UnwrapAttributes(const Object& object, const ZARN::Obj& record);

// Archetype information a sender keeps in a record's userData.
struct ArchetypeInfo {
    int derivedFlag = 0;
    int realFlag = 0;
    std::int64_t archetypeWire = -1;  // -1: none
};
// A userData that holds no string, or fewer than two characters, reads as no archetype.
ArchetypeInfo ParseUserData(const CORBA::Any& userData);

// Writes the "Time:" line (time of day, milliseconds not padded).
void LogTime(TranslatorLog* log);

// Progress counters, process-wide.
std::int32_t& UnwrapVisitCount();
std::int32_t& UnwrapSkipCount();
// Number of passes over the records that the last conversion made.
std::int32_t UnwrapPassCount();

}  // namespace PymCORBA
