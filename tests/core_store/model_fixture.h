// A fixture with an open in-memory network of the test paradigm, for the store,
// defaults, navigation and copy tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "pym/mem/static_data_network.h"
#include "tests/support/message_of.h"
#include "tests/support/test_paradigm.h"

class ModelTest : public ::testing::Test {
protected:
    // Each test gets a fresh network whose root is a Folder, under which the children are made.
    void SetUp() override {
        dn = std::make_unique<StaticDataNetwork>(&Tp::descriptor);
        dn->CreateNew("model.mem", "Tp", Tp::Folder::metaClass, 2);
        root = dn->GetRootObject();
    }
    // root is cleared before the network closes, then the network is freed.
    void TearDown() override {
        root = Object();
        dn->CloseNoUpdate();
        dn.reset();
    }
public:
    // Static so helpers outside the fixture can build children; subtype true makes a derived
    // object of archetype, false an instance, and a null archetype gives a plain object.
    static Object make(const Object& parent, const Object& role, const Object& cls, const Object& archetype = Object(),
                       bool subtype = true) {
        return Object(parent.impl->createChild(role, cls, archetype.impl, subtype, true));
    }
protected:
    // A Block under the root's elements role, derived from or an instance of archetype when one is
    // given.
    Object block(const Object& archetype = Object(), bool subtype = true) {
        return make(root, Tp::Folder::role_elements, Tp::Block::metaClass, archetype, subtype);
    }

    std::unique_ptr<StaticDataNetwork> dn;
    Object root;
};
