// The object interface's calls as tests write them most: children, peers, links, new and
// derived objects, and a network owner that reports a throwing destructor.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <vector>

#include "pym/core/data_network.h"

namespace testcalls {

inline std::vector<Object> Kids(const Object& o, const Object& role, const Object& kind = Object()) {
    return MakeObjectVector(o.impl->getChildren(role, kind));
}
inline std::vector<Object> Peers(const Object& o, const Object& role, int mode = ASSOCMODE_PEERS) {
    return MakeObjectVector(o.impl->getAssociation(role, mode));
}
inline void Link(const Object& o, const Object& role, const std::vector<Object>& peers, int mode = ASSOCMODE_PEERS) {
    std::vector<ObjectImpl*> raw;
    for (const Object& p : peers) raw.push_back(p.impl);
    o.impl->setAssociation(role, raw, mode, true);
}
// A new object derived from none.
inline Object Make(const Object& parent, const Object& role, const Object& kind) {
    return Object(parent.impl->createChild(role, kind, nullptr, false, true));
}
inline Object Derive(const Object& parent, const Object& role, const Object& archetype, bool subtype) {
    return Object(parent.impl->createChild(role, archetype.impl->type(), archetype.impl, subtype, true));
}

// Networks throw from their destructors; a test reports it instead of ending.
struct NetworkDeleter {
    void operator()(DataNetwork* dn) const {
        try {
            delete dn;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "network destructor threw: " << e.what();
        }
    }
};

}  // namespace testcalls
