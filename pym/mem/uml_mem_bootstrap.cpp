// Gives the Uml bootstrap of pym_core its three primitives on in-memory objects (a new meta
// object, a raw child link, a raw peer link).
#include <new>

#include "pym/core/uml.h"
#include "pym/mem/static_object.h"

namespace {

// A meta object counts as any in-memory object does: its own reference, which deleting it
// gives up, and one for the caller; a child entry and a link entry hold one each.
ObjectImpl* newMetaObject(const Object* cls) {
    StaticObject* o = new (std::nothrow) StaticObject(cls, 2, nullptr, false, true);
    if (o) StaticObject::WatchMetaValues(o);  // its edits reach what is kept of the meta-model
    return o;
}

StaticObject* asStatic(ObjectImpl* p) {
    StaticObject* s = StaticObject::From(p);
    if (s == nullptr) throw pym_exception("Uml bootstrap: a meta object is not an in-memory object");
    return s;
}

void linkChild(ObjectImpl* parent, std::int32_t childRoleId, ObjectImpl* child) {
    asStatic(parent)->LinkChild(childRoleId, asStatic(child));
}

void linkPeer(ObjectImpl* object, std::int32_t roleId, ObjectImpl* peer) {
    StaticObject* p = asStatic(peer);
    asStatic(object)->LinkPeer(roleId, p);
    p->clone();
}

const struct Installer {
    Installer() { Uml::InstallMetaObjectBackend({&newMetaObject, &linkChild, &linkPeer}); }
} installer;

}  // namespace
