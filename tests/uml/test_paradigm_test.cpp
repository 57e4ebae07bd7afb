// The shared test paradigm and the canonical dump on the in-memory backend.
#include <gtest/gtest.h>

#include "pym/mem/static_data_network.h"
#include "tests/support/canonical_dump.h"
#include "tests/support/test_paradigm.h"

namespace {

Object child(const Object& parent, const Object& role, const Object& cls) {
    return Object(parent.impl->createChild(role, cls, nullptr, false, true));
}

TEST(TestParadigm, DumpsAModel) {
    StaticDataNetwork dn(&Tp::descriptor);
    dn.CreateNew("dump.mem", "Tp", Tp::Folder::metaClass, 2);
    Object root = dn.GetRootObject();
    Object b1 = child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
    Object b2 = child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
    Object in = child(b1, Tp::Block::role_inputs, Tp::Port::metaClass);
    Object out = child(b1, Tp::Block::role_outputs, Tp::Port::metaClass);
    b1.impl->setStringAttr(Tp::Element::attr_name, "first", true);
    b1.impl->setNonPersistentIntegerAttr(Tp::Block::attr_scratch, 5, true);
    b1.impl->setAssociation(Tp::Block::role_next, {b2.impl}, ASSOCMODE_PEERS, true);
    Object link = child(b1, Tp::Block::role_connections, Tp::Connection::metaClass);
    link.impl->setAssociation(Tp::Port::role_src, {out.impl}, TARGETFROMCLASS, true);
    link.impl->setAssociation(Tp::Port::role_dst, {in.impl}, TARGETFROMCLASS, true);
    Object d = Object(root.impl->createChild(Tp::Folder::role_elements, Tp::Block::metaClass, b1.impl, true, true));
    std::string text = CanonicalDump(dn);
    std::cout << text;
    dn.CloseNoUpdate();
}

}  // namespace
