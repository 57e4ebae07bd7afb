// Wrapping: turns a subtree of local objects into the flat ZARN::Obj records of a
// ZARN::DataNetwork (pre-order, root first, references by wire id). Used by
// CORBADataNetwork when it builds the document elements it publishes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "idl/zarn.h"
#include "pym/core/object.h"
#include "pym/corba/wire_ids.h"

namespace PymCORBA {

// Optional observer of a long conversion; nothing in the translator installs one.
class ConversionProgress {
public:
    virtual ~ConversionProgress() = default;
    virtual void wrapPercent(std::int32_t percent) = 0;
    virtual void wrapProgress(std::int32_t count, std::int32_t total) = 0;
    virtual void unwrapPercent(std::int32_t percent) = 0;
    virtual void unwrapProgress(std::int32_t count, std::int32_t total) = 0;
};

// Index of the next record WrapObject fills; the publisher sets it to 0 first.
std::int32_t& WrapIndex();
// Last percentage reported to an observer, shared by wrapping and unwrapping.
std::int32_t& LastReportedPercent();

// The objectId this process sends for a wire id.
ZARN::objectId SentObjectId(std::uint32_t wireId);

// Adds the number of the object's descendants to the counter.
void CountObjects(const Object& object, std::int32_t& counter);

// Converts the object and its subtree into consecutive records from WrapIndex() on,
// growing the sequence when it is too short.
void WrapObject(const Object& object, ZARN::Obj_S& records, ConversionProgress* observer, std::int32_t total);

// The three variable parts of one record.
ZARN::AttrValue_S WrapAttributes(const Object& object);
ZARN::ParentRole WrapParentRole(const Object& object);
ZARN::AssocRole_S WrapAssocRoles(const Object& object);

// Counts, sizes and fills a whole data network under `root` (tId not set).
void WrapDataNetwork(const Object& root, ZARN::DataNetwork& out, ConversionProgress* observer = nullptr);

// Where the next record is marshalled (the first call also takes the root's id and the count).
using RecordStream = std::function<cdrStream&()>;

// The records of a data network made ready to be marshalled into a request while it is sent:
// the objects in record order, each already checked for what refuses a record (a class
// without remote type information, a parent no composition joins; the errors WrapDataNetwork
// throws), so that marshalling only reads values and does not stop half-way through a
// message for those. Wire ids are given while marshalling, in WrapDataNetwork's order.
class PreparedRecords {
public:
    explicit PreparedRecords(const Object& root);
    ~PreparedRecords();
    PreparedRecords(const PreparedRecords&) = delete;
    PreparedRecords& operator=(const PreparedRecords&) = delete;

    std::int32_t Count() const;
    // The records WrapDataNetwork makes, marshalled as `DataNetwork >>=` writes them after
    // the tId: the root's id, the count, then every record. Sets `wide` when a record holds a
    // value aligned to eight bytes (a real), whose padding depends on where the bytes land.
    // `size` (the bytes before, from the document's start) grows by the bytes written,
    // strings counted as ISO 8859-1 holds them. May be called again (the ORB marshals a
    // request again when it retries it): the same objects then get the same wire ids and
    // the same bytes.
    void MarshalInto(cdrStream& out, std::size_t& size, bool& wide, ConversionProgress* observer = nullptr);
    // The same, each record into the stream `next()` gives for it.
    void MarshalInto(const RecordStream& next, bool& wide, ConversionProgress* observer = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace PymCORBA
