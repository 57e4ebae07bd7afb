// The data network base, its id counter, and the backend and meta diagram registries.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "pym/core/data_network.h"
#include "tests/support/stub_object.h"

namespace {

// Bumped once per call of countingInitialiser, so a test can compare the count before and after
// building networks to see how often the descriptor's initialiser ran.
int initialiserRuns = 0;
void countingInitialiser() { ++initialiserRuns; }
Object noDiagram;
// BareNetwork uses this descriptor by default, and the backend and meta diagram tests reuse it, so
// each network built here adds one to initialiserRuns.
ParadigmDescriptor testDescriptor{&noDiagram, &countingInitialiser};

// Stands in for a backend; can pretend to hold an open root.
class BareNetwork : public DataNetwork {
public:
    // Copies the initialiser count inside the subclass body; since it already includes this
    // network's run, the initialiser must have run in the base constructor first.
    explicit BareNetwork(ParadigmDescriptor* d = &testDescriptor) : DataNetwork(d) {
        runsSeenByBody = initialiserRuns;
    }
    // The backend operations do nothing, so only the base class bodies of DataNetwork are
    // exercised.
    void CreateNew(const std::string&, const std::string&, const Object&, int) override {}
    void OpenExisting(const std::string&, const std::string&, int) override {}
    void CloseWithUpdate() override {}
    void CommitEditSequence() override {}
    void AbortEditSequence() override {}
    // FakeOpen and FakeClose set the root directly through SetRoot, giving an open or closed
    // network without a real backend.
    void FakeOpen(ObjectImpl* r) { SetRoot(r); }
    void FakeClose() { SetRoot(nullptr); }
    int runsSeenByBody;
};

// A root that is only an id.
class IdOnly final : public StubObject {
public:
    const Object& type() override { return noDiagram; }
    std::int32_t uniqueId() const override { return 42; }
};

TEST(DataNetworkBase, IdsIncreaseAndInitialiserRunsBeforeSubclassBody) {
    int before = initialiserRuns;
    BareNetwork a, b;
    // Two networks built in turn get ids one apart, and FindDataNetwork maps an id back to the
    // live network that holds it.
    EXPECT_EQ(b.GetId(), a.GetId() + 1);
    EXPECT_EQ(a.runsSeenByBody, before + 1);
    EXPECT_EQ(b.runsSeenByBody, before + 2);
    EXPECT_EQ(FindDataNetwork(a.GetId()), &a);
}

TEST(DataNetworkBase, BaseBodies) {
    BareNetwork n;
    // With no root set, the root handle is null; IsTypeSafe is true in the base.
    EXPECT_TRUE(n.GetRootObject().isNull());
    EXPECT_TRUE(n.IsTypeSafe());
    struct Case { const char* name; std::function<void()> call; const char* text; };
    std::vector<Case> cases = {
        {"CloseNoUpdate", [&] { n.CloseNoUpdate(); }, "Unsupported method"},
        {"SaveAs", [&] { n.SaveAs("x.mem"); }, "Unsupported method"},
        {"CloseAs", [&] { n.CloseAs("x.mem"); }, "Unsupported method"},
        {"ObjectById", [&] { n.ObjectById(1); }, "This backend does not support ObjectByID!!"},
    };
    // Each case must throw pym_exception with exactly its text; reaching ADD_FAILURE means the
    // base body returned instead, and the case name is reported.
    for (auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name;
        } catch (const pym_exception& e) {
            EXPECT_STREQ(e.what(), c.text) << c.name;
        }
    }
}

TEST(DataNetworkBase, ProjectMembership) {
    BareNetwork n;
    const char* expected = "Datanetwork is either not part of a project or is part of a non-static project!";
    // Detaching with no project throws a bare C string, not pym_exception, so the catch is for
    // const char*.
    try {
        n.DetachFromProject();
        FAIL();
    } catch (const char* s) {
        EXPECT_STREQ(s, expected);
    }
    int project = 0;
    // The static project pointer is kept as given; one detach clears it, and a second detach
    // throws again.
    n.AttachToStaticProject(&project);
    EXPECT_EQ(n.GetProject(), &project);
    n.DetachFromProject();
    EXPECT_EQ(n.GetProject(), nullptr);
    EXPECT_THROW(n.DetachFromProject(), const char*);
}

TEST(DataNetworkBase, DirtyAbortUnlessUnwinding) {
    static IdOnly openRoot;
    auto* n = new BareNetwork;
    n->FakeOpen(&openRoot);
    try {
        // The destructor throws "Dirty abort!" while the root is still set, so the exception
        // leaves through delete.
        delete n;
        FAIL() << "no Dirty abort";
    } catch (const pym_exception& e) {
        EXPECT_STREQ(e.what(), "Dirty abort!");
    }
    // While another exception unwinds, the destructor stays quiet and that exception leaves.
    try {
        // m is destroyed during unwinding of the runtime_error with its root still set; a throw
        // there would end the program, so only "first" may reach the catch.
        BareNetwork m;
        m.FakeOpen(&openRoot);
        throw std::runtime_error("first");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    // After FakeClose the root is null again, so this destructor returns normally at the end of
    // the test.
    BareNetwork closed;
    closed.FakeOpen(&openRoot);
    closed.FakeClose();
}

// Each factory records its name and bumps factoryCalls, so a lookup shows which backend, if any,
// was chosen.
int factoryCalls = 0;
std::string lastFactory;
DataNetwork* makeMem(ParadigmDescriptor* d, void*) { lastFactory = "MEM"; ++factoryCalls; return new BareNetwork(d); }
DataNetwork* makeDom(ParadigmDescriptor* d, void*) { lastFactory = "DOM"; ++factoryCalls; return new BareNetwork(d); }
DataNetwork* makeQel(ParadigmDescriptor* d, void*) { lastFactory = "QEL"; ++factoryCalls; return new BareNetwork(d); }

TEST(BackendRegistry, NamesAndExtensionMatch) {
    ClearBackends();
    EXPECT_EQ(BackendNames(), "<none>");
    RegisterBackend("MEM", "mem", &makeMem);
    RegisterBackend("DOM", "xml", &makeDom);
    RegisterBackend("QEL", "zug", &makeQel);
    // Names come in registration order, each preceded by one space.
    EXPECT_EQ(BackendNames(), " MEM DOM QEL");

    struct Case { const char* name; const char* backend; };  // "" selects none
    // The extension after the last dot is compared case-insensitively and in full, so "m.memx" and
    // "model." match nothing, while a name with no dot is compared whole, as "mem" and "xml" show.
    const Case cases[] = {
        {"model.mem", "MEM"}, {"MODEL.MEM", "MEM"}, {"a.b.Mem", "MEM"}, {"mem", "MEM"},
        {"x.mem", "MEM"},     {".mem", "MEM"},      {"model.html", ""}, {"a.b", ""},
        {"model.", ""},       {"", ""},             {"DOM:model.xml", "DOM"}, {"p.zug", "QEL"},
        {"ZUG=c:/p.zug", "QEL"}, {"xml", "DOM"},    {"m.memx", ""},
    };
    for (const Case& c : cases) {
        lastFactory.clear();
        DataNetwork* dn = CreateBackendDataNetwork(c.name, &testDescriptor, nullptr);
        // A null network means no backend matched, and then no factory may have run.
        EXPECT_EQ(dn != nullptr, c.backend[0] != '\0') << c.name;
        EXPECT_EQ(lastFactory, c.backend) << c.name;
        delete dn;
    }
    // A second clear on an empty registry must not throw.
    ClearBackends();
    ClearBackends();
    EXPECT_EQ(BackendNames(), "<none>");
}

TEST(MetaDiagramRegistry, InsertOnceAndFreeWhenEmpty) {
    // other has no initialiser; registering it under a name already taken fails and leaves
    // testDescriptor in place.
    ParadigmDescriptor other{&noDiagram, nullptr};
    EXPECT_TRUE(RegisterMetaDiagram("TestParadigm", &testDescriptor));
    EXPECT_FALSE(RegisterMetaDiagram("TestParadigm", &other));
    EXPECT_EQ(FindMetaDiagram("TestParadigm"), &testDescriptor);
    // Unregistering removes the entry, so the same name can then take a different descriptor.
    UnregisterMetaDiagram("TestParadigm");
    EXPECT_EQ(FindMetaDiagram("TestParadigm"), nullptr);
    EXPECT_TRUE(RegisterMetaDiagram("TestParadigm", &other));
    UnregisterMetaDiagram("TestParadigm");
}

}  // namespace
