// A refused cast names the object, its class and the class asked for after the fixed text.
#include <gtest/gtest.h>

#include <string>

#include "pym/mem/static_data_network.h"
#include "tests/support/message_of.h"
#include "tests/support/test_paradigm.h"

namespace {

// Builds the text a refused cast is expected to throw: the fixed prefix, the object's unique id,
// its class, then the class asked for. For example, an object with id 5 of class Block cast to
// Port gives "Invalid cast: the object (id 5) is of class Block, which is not Port nor derived
// from it".
std::string Refused(const Object& o, const std::string& is, const std::string& asked) {
    return "Invalid cast: the object (id " + std::to_string(o.uniqueId()) + ") is of class " + is +
           ", which is not " + asked + " nor derived from it";
}

// The test paradigm is initialized before a data network is made over its descriptor.
TEST(CastText, NamesTheObjectsClassAndTheOneAskedFor) {
    Tp::Initialize();
    StaticDataNetwork dn(&Tp::descriptor);
    dn.CreateNew("cast.mem", "Tp", Tp::Folder::metaClass, 2);
    Object root = dn.GetRootObject();
    // Makes one Block as a child of the root through the elements role, so there is a model object
    // whose class differs from the root's.
    Object block(root.impl->createChild(Tp::Folder::role_elements, Tp::Block::metaClass, nullptr, false, true));
    // An empty expected class marks a cast that must pass, so messageOf must report "(no
    // exception)".
    struct Case {
        const char* what;
        Object object;
        Object cls;
        std::string is, asked;
    } cases[] = {
        {"model object to a sibling class", block, Tp::Port::metaClass, "Block", "Port"},
        {"model object to an unrelated class", root, Tp::Block::metaClass, "Folder", "Block"},
        {"object to its base class", block, Tp::Element::metaClass, "", ""},  // passes
        {"meta role to a sibling class", Uml::Class::role_baseTypes, Uml::CompositionChildRole::metaClass,
         "AssociationRole", "CompositionChildRole"},
        {"meta attribute to Class", Uml::Attribute::attr_name, Uml::Class::metaClass, "Attribute", "Class"},
    };
    for (const Case& c : cases) {
        // The cast's result is wrapped in a temporary Object inside the lambda, so any exception
        // the cast throws is caught by messageOf and its text compared.
        const std::string message = messageOf([&] { Object(CheckedCast(c.object, c.cls)); });
        EXPECT_EQ(message, c.is.empty() ? "(no exception)" : Refused(c.object, c.is, c.asked)) << c.what;
    }
    // The typed casts say the same.
    EXPECT_EQ(messageOf([&] { Uml::Attribute::Cast(Uml::Class::metaClass); }),
              Refused(Uml::Class::metaClass, "Class", "Attribute"));
    // Drops both handles to the network's objects before the network is closed without saving.
    block = Object();
    root = Object();
    dn.CloseNoUpdate();
}

}  // namespace
