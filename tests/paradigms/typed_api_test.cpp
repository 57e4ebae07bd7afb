// The typed API's array accessors of every value kind and its derive and instantiate, in
// each backend that stores a model in a file of its own: written, read, saved and read
// again, on a handle class written the way paradigm_apigen writes one.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pym/core/data_network.h"
#include "pym/core/uml_proxies.h"
#include "tests/support/message_of.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paradigm.h"

namespace {

// Handle for Block objects of the test paradigm. Each accessor returns a proxy bound to this
// handle's impl and one Tp::Block attribute, so reading and assigning an attribute both go through
// that proxy.
class TBlock : public TypedObject {
public:
    TBlock() = default;
    // Used with pointers from CreateFromArchetype, CreateObject and cloneImpl, which the handle
    // adopts through AdoptRef.
    TBlock(AdoptRef a, ObjectImpl* p) noexcept : TypedObject(a, p) {}
    // Derive and Instantiate differ only in the last argument to CreateFromArchetype: true here,
    // false in Instantiate. The second test checks that true gives isSubtype() and false gives
    // isInstance().
    static TBlock Derive(const Object& parent, const TBlock& archetype, const Object& childRole = NullChildRole) {
        return TBlock(AdoptRef{}, ::CreateFromArchetype(Tp::Block::metaClass, parent, childRole, archetype, true));
    }
    static TBlock Instantiate(const Object& parent, const TBlock& archetype, const Object& childRole = NullChildRole) {
        return TBlock(AdoptRef{}, ::CreateFromArchetype(Tp::Block::metaClass, parent, childRole, archetype, false));
    }
    // The new block goes into the Folder elements role, so the parent has to be a folder, such as
    // the network's root.
    static TBlock Create(const Object& parent) {
        return TBlock(AdoptRef{}, ::CreateObject(Tp::Block::metaClass, parent, Tp::Folder::role_elements, nullptr,
                                                 false));
    }
    StringAttrProxy label() const { return {impl, Tp::Block::attr_label}; }
    // Because the attribute is ordered, it stores a set. The first test shows {9, -4, 9, 0} read
    // back as -4, 0, 9.
    IntegerArrAttrProxy sizes() const { return {impl, Tp::Block::attr_sizes}; }  // ordered
    RealArrAttrProxy factors() const { return {impl, Tp::Block::attr_factors}; }
    BooleanArrAttrProxy flags() const { return {impl, Tp::Block::attr_flags}; }
};

// Networks are destroyed by a plain delete. The deleter's noexcept(false) keeps it from promising
// that delete never throws.
struct Closer {
    void operator()(DataNetwork* dn) const noexcept(false) { delete dn; }
};
using Network = std::unique_ptr<DataNetwork, Closer>;

// The parameter is the file extension, "mem" or "xml" (see the suite at the end), and it picks the
// backend that stores the model.
class TypedApi : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        Tp::Initialize();
        // For the parameter "xml" this gives "<temp dir>/model.xml". dir_ is already built before
        // SetUp runs.
        file_ = (dir_.path() / (std::string("model.") + GetParam())).string();
    }
    Network open() {
        // A null result means no backend matched the file name. The throw turns that into a failed
        // test instead of a null dereference later.
        Network dn(CreateBackendDataNetwork(file_, &Tp::descriptor, nullptr));
        if (!dn) throw pym_exception("no backend for " + file_);
        return dn;
    }
    Network create() {
        Network dn = open();
        // Starts a new model of the paradigm "Tp" whose root is a Folder.
        dn->CreateNew(file_, "Tp", Tp::Folder::metaClass, 0);
        return dn;
    }
    Network reopen() {
        Network dn = open();
        // Reads back the file that an earlier create() and CloseWithUpdate() wrote.
        dn->OpenExisting(file_, "", 2);
        return dn;
    }
    // Fails unless the root's elements role holds exactly one child. This also checks that a save
    // wrote no extra objects. cloneImpl hands the TBlock a reference of its own.
    static TBlock only(const Object& root) {
        std::vector<Object> kids = MakeObjectVector(root.impl->getChildren(Tp::Folder::role_elements, Object()));
        if (kids.size() != 1) throw pym_exception("expected one block, found " + std::to_string(kids.size()));
        return TBlock(AdoptRef{}, kids[0].cloneImpl());
    }

    TempDir dir_;
    std::string file_;
};

TEST_P(TypedApi, ArraysOfEveryValueKindAreWrittenAndReadAsWholeLists) {
    // assign writes through a proxy and read renders the attribute as text. stored is the expected
    // text, checked both in the open network and after the file is read again.
    struct Case {
        const char* what;
        std::function<void(const TBlock&)> assign;
        std::function<std::string(const TBlock&)> read;
        std::string stored;
    };
    // Renders {-4, 0, 9} as "-4;0;9;". The read for sizes passes the proxy itself, so this relies
    // on the proxy converting to a vector.
    auto ints = [](const std::vector<std::int64_t>& v) {
        std::string s;
        for (auto x : v) s += std::to_string(x) + ";";
        return s;
    };
    auto reals = [](const std::vector<double>& v) {
        std::string s;
        // std::to_string formats a double with six decimals, so 2.5 becomes "2.500000".
        for (auto x : v) s += std::to_string(x) + ";";
        return s;
    };
    auto bools = [](const std::vector<bool>& v) {
        std::string s;
        for (bool x : v) s += x ? "1;" : "0;";
        return s;
    };
    // The unordered arrays keep both the given order and duplicates, unlike the ordered sizes.
    const Case cases[] = {
        // An ordered attribute holds a set: sorted, each value once.
        {"ordered Integer array", [](const TBlock& b) { b.sizes() = {9, -4, 9, 0}; },
         [&](const TBlock& b) { return ints(b.sizes()); }, "-4;0;9;"},
        {"unordered Real array", [](const TBlock& b) { b.factors() = {2.5, -0.5, 2.5}; },
         [&](const TBlock& b) { return reals(b.factors().get()); }, "2.500000;-0.500000;2.500000;"},
        {"unordered Boolean array", [](const TBlock& b) { b.flags() = {false, true, false}; },
         [&](const TBlock& b) { return bools(b.flags().get()); }, "0;1;0;"},
        {"emptied array", [](const TBlock& b) { b.factors() = std::vector<double>{}; },
         [&](const TBlock& b) { return reals(b.factors().get()); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // A fresh model for each case. The inner scope makes sure this network is closed and
            // written before reopen() reads the file.
            Network dn = create();
            TBlock b = TBlock::Create(dn->GetRootObject());
            c.assign(b);
            EXPECT_EQ(c.read(b), c.stored);
            // Drops the block's reference before the network closes, so no handle outlives the
            // network's objects.
            b = TBlock();
            dn->CloseWithUpdate();
        }
        // The same read is applied to the block found in the saved file.
        Network dn = reopen();
        EXPECT_EQ(c.read(only(dn->GetRootObject())), c.stored) << "read back from " << file_;
        // Nothing was changed after the reopen, so the network closes without writing.
        dn->CloseNoUpdate();
    }
}

TEST_P(TypedApi, DeriveAndInstantiateCopyTheArchetype) {
    {
        Network dn = create();
        Object root = dn->GetRootObject();
        TBlock arch = TBlock::Create(root);
        arch.label() = "arch";
        arch.sizes() = {5, 2};
        // Both copies are made under the root, next to the archetype, which leaves three blocks in
        // the folder.
        TBlock sub = TBlock::Derive(root, arch);
        TBlock inst = TBlock::Instantiate(root, arch);
        // Each pair holds a copy of a handle and whether that object should be a subtype. The
        // first pair is the derived block, the second the instance.
        for (const auto& [copy, subtype] : {std::pair{sub, true}, std::pair{inst, false}}) {
            SCOPED_TRACE(subtype ? "derived" : "instance");
            EXPECT_EQ(copy.archetype().uniqueId(), arch.uniqueId());
            EXPECT_EQ(copy.impl->isSubtype(), subtype);
            EXPECT_EQ(copy.impl->isInstance(), !subtype);
            EXPECT_EQ(copy.label().get(), "arch");  // the archetype's values until it has its own
            // The archetype was given {5, 2}, but the ordered attribute reads back as {2, 5}, and
            // the copies inherit that.
            EXPECT_EQ(copy.sizes().get(), (std::vector<std::int64_t>{2, 5}));
        }
        // Neither copy has a value of its own for sizes, so both report the archetype's new {7}.
        arch.sizes() = {7};  // reaches both copies
        EXPECT_EQ(sub.sizes().get(), std::vector<std::int64_t>{7});
        EXPECT_EQ(inst.sizes().get(), std::vector<std::int64_t>{7});
        // The archetype lists its subtypes and its instances separately, with one of each here.
        EXPECT_EQ(arch.derived().size(), 1u);
        EXPECT_EQ(arch.instances().size(), 1u);
        // All handles, the root included, are released before the network writes and closes.
        arch = sub = inst = TBlock();
        root = Object();
        dn->CloseWithUpdate();
    }
    Network dn = reopen();
    // After the reload, a block with no archetype is counted as the archetype. Every other block
    // is counted as a subtype or an instance by isSubtype().
    int subtypes = 0, instances = 0, archetypes = 0;
    for (const Object& o : MakeObjectVector(dn->GetRootObject().impl->getChildren(Tp::Folder::role_elements, Object()))) {
        if (o.archetype().isNull()) {
            ++archetypes;
            continue;
        }
        (o.impl->isSubtype() ? subtypes : instances)++;
        // The inherited value {7} survives the save and reload in both copies.
        EXPECT_EQ(TBlock(AdoptRef{}, o.cloneImpl()).sizes().get(), std::vector<std::int64_t>{7});
    }
    EXPECT_EQ(archetypes, 1);
    EXPECT_EQ(subtypes, 1);
    EXPECT_EQ(instances, 1);
    dn->CloseNoUpdate();
}

TEST_P(TypedApi, DeriveAndInstantiateRefuseWhatIsNoArchetype) {
    Network dn = create();
    Object root = dn->GetRootObject();
    // A Port is made in the folder only to have an object of the wrong class. It is also the only
    // child the folder should end up with.
    Object port(root.impl->createChild(Tp::Folder::role_elements, Tp::Port::metaClass, nullptr, false, true));
    TBlock notBlock(AdoptRef{}, port.cloneImpl());  // a handle the caller built unchecked
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {"derive from nothing", [&] { TBlock::Derive(root, TBlock()); }, "Derive: the archetype is the null object"},
        {"instantiate nothing", [&] { TBlock::Instantiate(root, TBlock()); },
         "Instantiate: the archetype is the null object"},
        {"derive from another class", [&] { TBlock::Derive(root, notBlock); },
         "Type of archetype and type must be the same!"},
    };
    // messageOf runs each call, and its result is compared with the text the call fails with.
    for (const auto& c : cases) EXPECT_EQ(messageOf(c.call), c.message) << c.what;
    // Nothing was made: the folder holds the port alone.
    EXPECT_EQ(MakeObjectVector(root.impl->getChildren(Tp::Folder::role_elements, Object())).size(), 1u);
    // Releases the handles before the network closes without writing.
    port = notBlock = TBlock();
    root = Object();
    dn->CloseNoUpdate();
}

// The name generator uses the extension as the test name, for example TypedApi/...,/mem.
INSTANTIATE_TEST_SUITE_P(Backends, TypedApi, ::testing::Values("mem", "xml"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
