// What the link and copy passes keep of the meta-model between edits (whether a role is the
// reference, what a copy's link pass asks of a class) meets every edit of the meta-model:
// a role renamed or an association added after the answer was first asked reaches the next
// link set or copy. In memory: the paradigm is edited while the model is open.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pym/mem/static_data_network.h"
#include "tests/copy/copy_paradigm.h"
#include "tests/support/object_calls.h"
#include "tests/support/uml_builders.h"

using namespace testcalls;

namespace {

std::unique_ptr<DataNetwork, NetworkDeleter> OpenModel() {
    Cp::Initialize();
    std::unique_ptr<DataNetwork, NetworkDeleter> dn(new StaticDataNetwork(&Cp::descriptor));
    dn->CreateNew("unused.mem", "Cp", Cp::RootFolder, 2);
    return dn;
}

void Rename(const Object& role, const char* name) {
    role.impl->setStringAttr(Uml::GenericRole::attr_name, name, true);
}

// The one child of `copy` that is the copy of `archetype`.
Object CopyOf(const Object& copy, const Object& archetype) {
    for (const Object& c : Kids(copy, Cp::sysSubsystems))
        if (c.archetype() == archetype) return c;
    return Object();
}

}  // namespace

// A set through a role named "ref" passes the reference on to the object's own copies; a
// set through any other role does not reach a copy whose parent has none. The name counts
// as it stands at each set, however often the role was set before the rename.
TEST(KeptMetaAnswers, ARoleRenamedToOrFromRefCountsFromTheNextSet) {
    auto dn = OpenModel();
    struct Restore {
        ~Restore() { Rename(Cp::next, "next"); }
    } restore;
    Object root = dn->GetRootObject();
    Object s = Make(root, Cp::rootSystems, Cp::System);
    Object d = Derive(root, Cp::rootSystems, s, true);
    Object t1 = Make(root, Cp::rootSystems, Cp::System);
    Object t2 = Make(root, Cp::rootSystems, Cp::System);
    Object t3 = Make(root, Cp::rootSystems, Cp::System);

    Link(s, Cp::next, {t1});
    Link(s, Cp::next, {t1});  // set again as it stands: still no reference
    EXPECT_TRUE(Peers(d, Cp::next).empty());

    Rename(Cp::next, "ref");
    Link(s, Cp::next, {t2});
    EXPECT_EQ(Peers(s, Cp::next), std::vector<Object>{t2});
    EXPECT_EQ(Peers(d, Cp::next), std::vector<Object>{t2});

    Rename(Cp::next, "next");
    Link(s, Cp::next, {t3});
    EXPECT_EQ(Peers(s, Cp::next), std::vector<Object>{t3});
    EXPECT_EQ(Peers(d, Cp::next), std::vector<Object>{t2});
}

// A copy made after an association was added to the meta-model copies the links through
// it, though copies made before asked the same class what to copy.
TEST(KeptMetaAnswers, AnAssociationAddedAfterACopyIsCopiedByTheNextCopy) {
    auto dn = OpenModel();
    Object root = dn->GetRootObject();
    Object a = Make(root, Cp::rootSystems, Cp::System);
    Object x = Make(a, Cp::sysSubsystems, Cp::System);
    Object y = Make(a, Cp::sysSubsystems, Cp::System);
    Link(x, Cp::next, {y});
    Object before = Derive(root, Cp::rootSystems, a, true);
    EXPECT_EQ(Peers(CopyOf(before, x), Cp::next), std::vector<Object>{CopyOf(before, y)});

    Uml::Association pair;
    Uml::AssociationRole left, right;
    umlbuild::MakeAssociation(Cp::diagram, pair, "Pair", left, "left", Cp::System, 1, true, right, "right",
                              Cp::System, 1);
    Link(x, right, {y});
    for (bool subtype : {true, false}) {
        SCOPED_TRACE(subtype ? "derived" : "an instance");
        Object after = Derive(root, Cp::rootSystems, a, subtype);
        EXPECT_EQ(Peers(CopyOf(after, x), Cp::next), std::vector<Object>{CopyOf(after, y)});
        EXPECT_EQ(Peers(CopyOf(after, x), right), std::vector<Object>{CopyOf(after, y)});
        EXPECT_EQ(Peers(CopyOf(after, y), left), std::vector<Object>{CopyOf(after, x)});
    }
}
