// Helpers of the in-memory backend's tests: a temporary folder, a fresh in-memory network
// of the shared test paradigm, and short ways to create objects in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "pym/mem/static_data_network.h"
#include "pym/mem/static_object.h"
#include "tests/support/test_paradigm.h"
#include "tests/support/temp_dir.h"

namespace memtest {

// Deletes a network and turns an exception of its destructor into a test failure.
struct NetworkDeleter {
    void operator()(DataNetwork* dn) const {
        try {
            delete dn;
        } catch (const pym_exception& e) {
            ADD_FAILURE() << "destructor threw: " << e.message;
        }
    }
};
using NetworkPtr = std::unique_ptr<DataNetwork, NetworkDeleter>;

// An open in-memory network with a Folder root, dropped (never written) at destruction.
inline std::unique_ptr<StaticDataNetwork, NetworkDeleter> NewModel(const std::string& name = "unused.mem") {
    std::unique_ptr<StaticDataNetwork, NetworkDeleter> dn(new StaticDataNetwork(&Tp::descriptor));
    dn->CreateNew(name, "Tp", Tp::Folder::metaClass, 2);
    return dn;
}

inline Object Child(const Object& parent, const Object& role, const Object& cls) {
    return Object(parent.impl->createChild(role, cls, nullptr, false, true));
}

inline Object Derive(const Object& parent, const Object& role, const Object& archetype, bool subtype) {
    return Object(parent.impl->createChild(role, archetype.impl->type(), archetype.impl, subtype, true));
}

inline void Link(const Object& a, const Object& role, std::vector<Object> peers, int mode = ASSOCMODE_PEERS,
                 bool direct = true) {
    std::vector<ObjectImpl*> raw;
    for (const Object& p : peers) raw.push_back(p.impl);
    a.impl->setAssociation(role, raw, mode, direct);
}

inline std::vector<Object> Peers(const Object& a, const Object& role, int mode = ASSOCMODE_PEERS) {
    return MakeObjectVector(a.impl->getAssociation(role, mode));
}

inline std::vector<Object> Kids(const Object& a, const Object& role = Object(), const Object& cls = Object()) {
    return MakeObjectVector(a.impl->getChildren(role, cls));
}

inline std::int32_t Refs(const Object& o) { return static_cast<StaticObject*>(o.impl)->RefCount(); }

// A fresh model with a Folder root for each test; block() makes a Block under a folder or
// a block, in the role that parent kind files it under.
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        Tp::Initialize();
        dn = NewModel();
        root = dn->GetRootObject();
    }
    void TearDown() override {
        root = Object();
        dn.reset();
    }
    Object block(const Object& parent) {
        return Child(parent, parent.impl->type() == Tp::Folder::metaClass ? Object(Tp::Folder::role_elements)
                                                                           : Object(Tp::Block::role_Block_children),
                     Tp::Block::metaClass);
    }
    Object block() { return block(root); }

    std::unique_ptr<StaticDataNetwork, NetworkDeleter> dn;
    Object root;
};

}  // namespace memtest
