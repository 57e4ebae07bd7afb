// Wrapping: turns a subtree of local objects into the flat ZARN::Obj records of a
// ZARN::DataNetwork (pre-order, root first, references by wire id). Used by
// CORBADataNetwork when it builds the document elements it publishes.
#pragma once

#include <cstdint>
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

// Meta-model reads shared by wrapping and unwrapping. The meta-model never changes
// while a conversion runs, so callers may keep what these return.
namespace Meta {
std::string ClassName(const Object& cls);
// The class and its base classes, transitively, in uniqueId order.
std::vector<Object> AncestorClasses(const Object& cls);
// The attributes the class itself declares, in uniqueId order.
std::vector<Object> OwnAttributes(const Object& cls);
std::string AttributeName(const Object& attr);
std::string AttributeKind(const Object& attr);
// The association roles that target the class, in uniqueId order.
std::vector<Object> AssociationRolesOf(const Object& cls);
// The far end of an association role.
Object OtherRole(const Object& associationRole);
// Mode 2 when the role's association has an association class, else 0.
int LinkMode(const Object& associationRole);
std::string RoleName(const Object& role);
// The parent role of the one composition joining the two classes; throws
// "Object handle is null" when there is none.
Object ParentRoleBetween(const Object& childClass, const Object& parentClass);
// The composition child roles that target the class, in uniqueId order.
std::vector<Object> ChildRolesOf(const Object& cls);
// The class a composition child role's composition has at its parent end.
Object ParentClassOfChildRole(const Object& childRole);
// The diagram's classes, in uniqueId order.
std::vector<Object> DiagramClasses(const Object& diagram);
}  // namespace Meta

// Counts, sizes and fills a whole data network under `root` (tId not set).
void WrapDataNetwork(const Object& root, ZARN::DataNetwork& out, ConversionProgress* observer = nullptr);

}  // namespace PymCORBA
