// Wrapping and unwrapping against an in-memory model of a local paradigm: the round
// trip through real CDR bytes, the record form the receiver relies on, the attribute
// rules, and hostile input.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pym/core/data_network.h"
#include "pym/core/meta_model.h"
#include "pym/core/pym_exception.h"
#include "pym/core/uml.h"
#include "pym/corba/pymcorba_exception.h"
#include "pym/corba/unwrap.h"
#include "pym/corba/wire_ids.h"
#include "pym/corba/wrap.h"
#include "pym/mem/static_object.h"
#include "rich_model.h"
#include "test_paradigm.h"
#include "tests/support/canonical_dump.h"
#include "tests/backplane/document_cdr.h"

#include <omniORB4/codeSets.h>

using namespace PymCORBA;
using wire_test::TestParadigm;

namespace {

// The paradigm is built once, on the first call, after the local ORB exists. The pointer is never
// deleted, so the paradigm is shared by every test until the process exits.
TestParadigm& P() {
    static TestParadigm* p = [] {
        wire_test::EnsureLocalOrb();
        auto* t = new TestParadigm(WIRE_TEST_DIR "/wire_test.paradigm", TestParadigm::Binding::local);
        t->Initialize();
        return t;
    }();
    return *p;
}

// An open in-memory network of the test paradigm; dropped without writing.
class Model {
public:
    // Throws if the backend cannot be created; otherwise it creates a new network whose root is of
    // the paradigm's root class.
    Model() {
        net_ = CreateBackendDataNetwork("wire.mem", P().descriptor(), nullptr);
        if (!net_) throw std::runtime_error("no in-memory backend");
        net_->CreateNew("wire.mem", "", P().rootClass(), 2);
    }
    // The network is closed without saving. Because the destructor is noexcept(false), an
    // exception from CloseNoUpdate leaves the destructor instead of ending the process.
    ~Model() noexcept(false) {
        net_->CloseNoUpdate();
        delete net_;
    }
    DataNetwork* net() const { return net_; }
    Object root() const { return net_->GetRootObject(); }

private:
    DataNetwork* net_;
};

// With an archetype, subtype true makes what these tests call a derived object (its userData
// starts with "11"). False makes an instance (its userData starts with "01").
Object Child(const Object& parent, const std::string& parentClass, const std::string& cls, const std::string& name,
             const Object& archetype = Object(), bool subtype = false) {
    return wire_test::RichModel(P()).child(parent, parentClass, cls, name, archetype, subtype);
}

void Link(const Object& a, const std::string& role, const std::vector<Object>& peers, int mode = ASSOCMODE_PEERS) {
    wire_test::RichModel(P()).link(a, role, peers, mode);
}

void BuildRichModel(const Object& root, bool withArrays = true) { wire_test::RichModel(P()).build(root, withArrays); }

// What a fetch does around the conversion: the root keeps its wire id and its values.
void Receive(Model& into, const ZARN::DataNetwork& dn, ConversionProgress* observer = nullptr) {
    // The sender's numbers must not collide with the ones this process gave out, so the table of
    // wire ids is emptied first, as a new document would do.
    ClearWireIdTable();
    Object root = into.root();
    const ZARN::Obj* rootRecord = nullptr;
    // The root's record is found by the network's root id, not by its position. If no record
    // matches, the root's attributes stay as they are.
    for (CORBA::ULong i = 0; i < dn.objects.length(); ++i)
        if (dn.objects[i].id.id == dn.root.id) {
            rootRecord = &dn.objects[i];
            break;
        }
    // The local root takes the sender's root id, so records that name that id as parent resolve to
    // it. Its attributes are set here because UnwrapDataNetwork is handed the root and its id, not
    // its record.
    SetReceivedId(root.uniqueId(), dn.root.host, dn.root.process, dn.root.thread, dn.root.id);
    if (rootRecord) UnwrapAttributes(root, *rootRecord);
    UnwrapDataNetwork(into.net(), P().diagram(), dn.objects, root, dn.root.id, observer);
}

// The data network as it arrives after a trip through CDR bytes.
ZARN::DataNetwork ThroughCdr(const ZARN::DataNetwork& dn) {
    // The network is wrapped in a one-element Document, encoded and decoded, so a test sees
    // exactly what unmarshalling yields. The data is copied out before the decoded document is
    // freed.
    ZARN::Document doc;
    doc.documents.length(1);
    ZARN::StructuredElement se;
    se.paradigm.name = "WireTest";
    se.paradigm.version = "1.0";
    se.data = dn;
    doc.documents[0].sElem(se);
    std::unique_ptr<ZARN::Document> back(test_backplane::DecodeDocument(test_backplane::EncodeDocument(doc)));
    return back->documents[0].sElem().data;
}

// The objects under `root` and itself in pre-order through getChildren, children in its
// order: the order of the wrap's records.
std::vector<Object> PreOrder(const Object& root) {
    std::vector<Object> order;
    // Uses an explicit stack instead of recursion. Children are pushed in reverse so the first
    // child is popped next. Worked example: root with children [x, y] gives pending [y, x], then x
    // comes out, then x's subtree, then y.
    for (std::vector<Object> pending{root}; !pending.empty();) {
        Object o = pending.back();
        pending.pop_back();
        std::vector<Object> children = MakeObjectVector(o->getChildren(Object(), Object()));
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
        order.push_back(o);
    }
    return order;
}

std::string UserDataOf(const ZARN::Obj& o) {
    const char* s = nullptr;
    return (o.userData >>= s) && s ? s : "<none>";
}

// Counts the progress callbacks. A lastPercent of -1 means unwrapPercent was never called.
class CountingProgress : public ConversionProgress {
public:
    void wrapPercent(std::int32_t) override {}
    void wrapProgress(std::int32_t, std::int32_t) override { ++wrapCalls; }
    void unwrapPercent(std::int32_t p) override { lastPercent = p; }
    void unwrapProgress(std::int32_t count, std::int32_t total) override {
        ++unwrapCalls;
        lastCount = count;
        lastTotal = total;
    }
    int wrapCalls = 0, unwrapCalls = 0;
    std::int32_t lastCount = 0, lastTotal = 0, lastPercent = -1;
};

class Wire : public ::testing::Test {
protected:
    // Installs the paradigm's wire-type directory process-wide and keeps the previous one.
    // TearDown puts the previous one back and empties the tables, so every test starts unnumbered.
    void SetUp() override { previous_ = InstallWireTypes(&P().wireTypes()); }
    void TearDown() override {
        InstallWireTypes(previous_);
        ClearWireTables();
    }

private:
    WireTypeDirectory* previous_ = nullptr;
};

TEST_F(Wire, RoundTripThroughCdrWithShuffledRecords) {
    Model a;
    BuildRichModel(a.root());
    ZARN::DataNetwork dn;
    CountingProgress wrapObserver;
    WrapDataNetwork(a.root(), dn, &wrapObserver);
    ASSERT_GT(dn.objects.length(), 10u);
    // The wrap reports once per record, and the root's record counts too.
    EXPECT_EQ(wrapObserver.wrapCalls, static_cast<int>(dn.objects.length()));

    // Root first, the rest reversed and shuffled: derived objects now come before their
    // archetypes, which takes more than one pass.
    std::vector<ZARN::Obj> rest;
    // The root stays at index 0. The other records are copied out, reversed, shuffled with a fixed
    // seed so any failure can be repeated, and written back.
    for (CORBA::ULong i = 1; i < dn.objects.length(); ++i) rest.push_back(dn.objects[i]);
    std::reverse(rest.begin(), rest.end());
    std::mt19937 gen(12345);
    std::shuffle(rest.begin(), rest.end(), gen);
    for (CORBA::ULong i = 1; i < dn.objects.length(); ++i) dn.objects[i] = rest[i - 1];

    ZARN::DataNetwork received = ThroughCdr(dn);
    Model b;
    CountingProgress observer;
    Receive(b, received, &observer);
    EXPECT_GE(UnwrapPassCount(), 2);
    // Every record below the root is reported once, whatever the number of passes.
    EXPECT_EQ(observer.unwrapCalls, static_cast<int>(received.objects.length()) - 1);
    EXPECT_EQ(observer.lastCount, static_cast<std::int32_t>(received.objects.length()));
    EXPECT_EQ(observer.lastPercent, 100);
    EXPECT_EQ(wire_test::Dump(b.root()), wire_test::Dump(a.root()));
}

// A derived box whose copy of i2 arrives as an item of its own, and an instance of that
// derived box: linking the copy of i1 to the new item cannot find the copied link in the
// instance, so the conversion is refused. Whatever it had built goes with the network.
TEST_F(Wire, RefusedConversionLeavesNoObjectAlive) {
    Model a;
    Object root = a.root();
    Object arch = Child(root, "Root", "Box", "arch");
    Object i1 = Child(arch, "Box", "Item", "i1");
    Object i2 = Child(arch, "Box", "Item", "i2");
    Link(i1, "peers", {i2});
    Link(i2, "peers", {i1});
    Object derived = Child(root, "Root", "Box", "derived", arch, true);
    Object inst = Child(root, "Root", "Box", "inst", arch, false);
    ZARN::DataNetwork dn;
    WrapDataNetwork(root, dn);
    const std::uint32_t derivedWire = WireIdOf(derived.uniqueId());
    Object copyOfI2;
    for (const Object& c : MakeObjectVector(derived->getChildren(Object(), Object())))
        if (c.archetype().uniqueId() == i2.uniqueId()) copyOfI2 = c;
    ASSERT_FALSE(copyOfI2.isNull());
    for (CORBA::ULong i = 0; i < dn.objects.length(); ++i) {
        ZARN::Obj& o = dn.objects[i];
        // The copy of i2 is relabelled "00-1", so it arrives as a plain item. The instance is
        // pointed at the derived box ("01" plus its wire id), which makes it an instance of that
        // box.
        if (o.id.id == WireIdOf(copyOfI2.uniqueId())) o.userData <<= "00-1";
        if (o.id.id == WireIdOf(inst.uniqueId())) o.userData <<= ("01" + std::to_string(derivedWire)).c_str();
    }
    const ZARN::DataNetwork received = ThroughCdr(dn);
    // Snapshot of the live objects. Everything the refused conversion built must be gone once b is
    // closed.
    const std::size_t live = StaticObject::LiveCount();
    {
        Model b;
        EXPECT_THROW(Receive(b, received), pym_exception);
        // The tables are emptied while b is still open, because the received-object table takes
        // Object values (see EnterReceivedObject).
        ClearWireTables();
    }
    EXPECT_EQ(StaticObject::LiveCount(), live);
}

TEST_F(Wire, RoundTripInRecordOrderGivesTheSameCanonicalDump) {
    Model a;
    // Built without arrays. In record order every parent and archetype comes before the records
    // that need it, so one pass must do.
    BuildRichModel(a.root(), false);
    ZARN::DataNetwork dn;
    WrapDataNetwork(a.root(), dn);
    Model b;
    Receive(b, ThroughCdr(dn));
    EXPECT_EQ(UnwrapPassCount(), 1);
    EXPECT_EQ(CanonicalDump(b.root()), CanonicalDump(a.root()));
}

TEST_F(Wire, DocumentLargerThanTwoMebibytes) {
    Model a;
    // 48 labels of just over 50000 characters come to about 2.4 MB. That is more than the 2097152
    // bytes of two mebibytes.
    Object big = Child(a.root(), "Root", "Box", "big");
    const std::string text(50000, 'x');
    for (int i = 0; i < 48; ++i) {
        Object box = Child(big, "Box", "Box", "box" + std::to_string(i));
        box->setStringAttr(P().attr("Box", "label"), text + std::to_string(i), true);
        Child(box, "Box", "Item", "item");
    }
    ZARN::DataNetwork dn;
    WrapDataNetwork(a.root(), dn);
    ZARN::Document doc;
    doc.documents.length(1);
    // The element gets an empty StructuredElement, so its paradigm name and version are left unset
    // here.
    doc.documents[0].sElem(ZARN::StructuredElement());
    doc.documents[0].sElem().data = dn;
    std::vector<unsigned char> bytes = test_backplane::EncodeDocument(doc);
    EXPECT_GT(bytes.size(), 2u * 1024 * 1024);
    std::unique_ptr<ZARN::Document> back(test_backplane::DecodeDocument(bytes));
    Model b;
    Receive(b, back->documents[0].sElem().data);
    EXPECT_EQ(wire_test::Dump(b.root()), wire_test::Dump(a.root()));
}

// A stream of the given transmission code set for strings (the native one is the ORB's).
class CodeSetStream : public cdrMemoryStream {
public:
    // The native code set is set to ISO 8859-1 only if the stream has none yet. The transmission
    // code set is the one asked for, under GIOP 1.2.
    explicit CodeSetStream(omni::CONV_FRAME::CodeSetId tcs) : cdrMemoryStream(1024, 1) {
        if (!pd_ncs_c) pd_ncs_c = omni::omniCodeSet::getNCS_C(omni::omniCodeSet::ID_8859_1);
        pd_tcs_c = omni::omniCodeSet::getTCS_C(tcs, GIOP::Version{1, 2});
    }
};

// Publishing marshals the records straight into the request: the bytes must be those of the
// records WrapDataNetwork makes, wherever in a message they start (a real's padding), in the
// code set the stream sends, and again when the ORB marshals the request a second time.
TEST_F(Wire, PreparedRecordsAreTheBytesOfTheWrappedRecords) {
    struct Case {
        const char* what;
        // Zero or four lead octets move where the records start, which changes the padding in
        // front of each 8-byte value.
        CORBA::ULong lead;  // octets before the records
        omni::CONV_FRAME::CodeSetId tcs;
    };
    const Case cases[] = {
        {"at an eight-byte boundary", 0, omni::omniCodeSet::ID_8859_1},
        {"four bytes past it", 4, omni::omniCodeSet::ID_8859_1},
        {"strings converted", 4, omni::omniCodeSet::ID_UTF_8},
    };
    Model a;
    BuildRichModel(a.root());
    // A name with a byte above 0x7F. In UTF-8 transmission it becomes two bytes, so the converted
    // case differs from the ISO 8859-1 ones.
    Child(a.root(), "Root", "Box", "caf\xe9");
    ZARN::DataNetwork dn;
    WrapDataNetwork(a.root(), dn);
    for (const Case& c : cases) {
        // The expected bytes come from the ORB's own marshalling of the root and then the records,
        // after the same lead octets.
        CodeSetStream expected(c.tcs);
        for (CORBA::ULong i = 0; i < c.lead; ++i) expected.marshalOctet(0);
        dn.root >>= expected;
        dn.objects >>= expected;
        // Built once and marshalled twice, to show that a second marshalling of the same request
        // gives the same bytes.
        PreparedRecords records(a.root());
        EXPECT_EQ(records.Count(), static_cast<std::int32_t>(dn.objects.length())) << c.what;
        for (int pass = 0; pass < 2; ++pass) {
            CodeSetStream out(c.tcs);
            for (CORBA::ULong i = 0; i < c.lead; ++i) out.marshalOctet(0);
            // The size starts at the lead, as a running message size would. MarshalInto adds the
            // records to it.
            std::size_t size = c.lead;
            bool wide = false;
            records.MarshalInto(out, size, wide);
            // MarshalInto sets wide in every case here.
            EXPECT_TRUE(wide) << c.what;
            ASSERT_EQ(out.bufSize(), expected.bufSize()) << c.what << " pass " << pass;
            EXPECT_EQ(std::memcmp(out.bufPtr(), expected.bufPtr(), out.bufSize()), 0) << c.what << " pass " << pass;
            // The size counts strings as ISO 8859-1 holds them: one byte a character.
            if (c.tcs == omni::omniCodeSet::ID_8859_1) {
                // Checked only for ISO 8859-1: under UTF-8 the name above takes two bytes for one
                // character, so bytes and size part ways.
                EXPECT_EQ(size, out.bufSize()) << c.what;
            }
        }
    }
}

// Runs f on a thread with a small stack: a walk that recursed once per level of the
// tree would overflow it.
template <class F>
void OnSmallStack(F f) {
    // The thread gets a 256 KiB stack. f is passed by address, which is fine because the thread is
    // joined before OnSmallStack returns.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto trampoline = [](void* p) -> void* {
        (*static_cast<F*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &f), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST_F(Wire, DeepTreesNeitherRecurseNorOverflow) {
    Model a;
    Object at = a.root();
    std::string parentClass = "Root";
    // A single chain 4000 boxes deep, each box the only child of the one above.
    const int depth = 4000;
    for (int i = 0; i < depth; ++i) {
        at = Child(at, parentClass, "Box", "b" + std::to_string(i));
        parentClass = "Box";
    }
    // b is created outside the thread so its network outlives the thread. Both counters start at 1
    // and must end at depth + 1.
    Model b;
    std::int32_t count = 1, received = 1;
    CORBA::ULong records = 0;
    OnSmallStack([&] {
        CountObjects(a.root(), count);
        ZARN::DataNetwork dn;
        WrapDataNetwork(a.root(), dn);
        records = dn.objects.length();
        Receive(b, dn);
        CountObjects(b.root(), received);
    });
    EXPECT_EQ(count, depth + 1);
    EXPECT_EQ(records, static_cast<CORBA::ULong>(depth + 1));
    EXPECT_EQ(received, depth + 1);
}

TEST_F(Wire, RecordsCarryWhatTheReceiverReads) {
    Model a;
    Object root = a.root();
    Object arch = Child(root, "Root", "Box", "arch");
    Object item = Child(arch, "Box", "Item", "i");
    // 2^32 + 5 does not fit the 32-bit wire value, so only the low part, 5, travels.
    item->setIntegerAttr(P().attr("Item", "count"), (std::int64_t{1} << 32) + 5, true);
    Object derived = Child(root, "Root", "Box", "d", arch, true);
    Object inst = Child(root, "Root", "Box", "n", arch, false);
    Object other = Child(root, "Root", "Box", "other");
    Object outside = Child(other, "Box", "Item", "outside");
    // The item links to two objects outside the archetype's subtree; a third object is made inline
    // for that.
    Link(item, "peers", {outside, Child(other, "Box", "Item", "outside2")});

    ZARN::DataNetwork dn;
    WrapDataNetwork(root, dn);
    std::uint32_t archWire = WireIdOf(arch.uniqueId());
    std::map<std::uint32_t, const ZARN::Obj*> byWire;
    for (CORBA::ULong i = 0; i < dn.objects.length(); ++i) byWire[dn.objects[i].id.id] = &dn.objects[i];
    EXPECT_EQ(dn.objects[0].id.id, dn.root.id);  // root first
    // The first digit of userData is the derived flag and the second the real flag, then the
    // archetype's wire id, with -1 for none. The copy in the derived box carries "00" and the wire
    // id of the item it was copied from.
    EXPECT_EQ(UserDataOf(*byWire[WireIdOf(root.uniqueId())]), "00-1");
    EXPECT_EQ(UserDataOf(*byWire[WireIdOf(derived.uniqueId())]), "11" + std::to_string(archWire));
    EXPECT_EQ(UserDataOf(*byWire[WireIdOf(inst.uniqueId())]), "01" + std::to_string(archWire));
    Object copy(MakeObjectVector(derived->getChildren(Object(), Object())).at(0));
    EXPECT_EQ(UserDataOf(*byWire[WireIdOf(copy.uniqueId())]), "00" + std::to_string(WireIdOf(item.uniqueId())));

    const ZARN::Obj& rec = *byWire[WireIdOf(item.uniqueId())];
    bool sawCount = false;
    for (CORBA::ULong i = 0; i < rec.attrs.length(); ++i) {
        WireType t;
        ASSERT_TRUE(CurrentWireTypes().Find(rec.attrs[i].tId, t));
        if (t.name == "count") {
            sawCount = true;
            EXPECT_EQ(rec.attrs[i].value.intValue(), 5);  // the low 32 bits
        }
    }
    EXPECT_TRUE(sawCount);
    ASSERT_EQ(rec.assocs.length(), 1u);  // one role with two peers; empty roles are left out
    EXPECT_EQ(rec.assocs[0].objectIds.length(), 2u);
    // The item's parent is named by the archetype's wire id.
    EXPECT_EQ(rec.parent.parentId.id, archWire);
    EXPECT_EQ(rec.id.process, CurrentSender().process);

    // Wrapping only the archetype's subtree still names the outside peer by a wire id.
    ClearWireIdTable();
    ZARN::DataNetwork part;
    WrapDataNetwork(arch, part);
    EXPECT_EQ(part.objects.length(), 2u);
    EXPECT_NE(WireIdOf(outside.uniqueId()), 0u);
}

// The wrap reads in-memory objects in place (children lists, parents, the peers of each role
// through StaticObject::AppendPeers): its records must say what the object interface gives,
// on a model with copies, links across them and association-class links.
TEST_F(Wire, RecordsOfAnInMemoryModelAreWhatTheObjectInterfaceReads) {
    Model a;
    BuildRichModel(a.root());
    ZARN::DataNetwork dn;
    WrapDataNetwork(a.root(), dn);

    // Record i must describe the i-th object in pre-order.
    const std::vector<Object> order = PreOrder(a.root());
    ASSERT_EQ(dn.objects.length(), order.size());
    // Turns objects into wire ids and releases each one it was handed by getAssociation.
    auto idsOf = [](const std::vector<ObjectImpl*>& impls) {
        std::vector<std::uint32_t> ids;
        for (ObjectImpl* p : impls) {
            ids.push_back(WireIdOf(p->uniqueId()));
            p->release();
        }
        return ids;
    };
    int linked = 0;
    for (CORBA::ULong i = 0; i < dn.objects.length(); ++i) {
        const Object& o = order[i];
        const ZARN::Obj& rec = dn.objects[i];
        const std::string what = "record " + std::to_string(i);
        EXPECT_EQ(rec.id.id, WireIdOf(o.uniqueId())) << what;
        Object parent(o->getParent(Object()));
        EXPECT_EQ(rec.parent.parentId.id, parent.isNull() ? 0u : WireIdOf(parent.uniqueId())) << what;

        // The roles with peers, in the class's order, each as getAssociation lists them.
        std::vector<std::vector<std::uint32_t>> expected;
        // Association ends are taken in class order, and ends with no peers are dropped, just as
        // the record leaves out empty roles.
        for (const PymMeta::ClassInfo::AssociationEnd& e : PymMeta::ClassOf(o->type())->associationEnds) {
            std::vector<std::uint32_t> ids =
                idsOf(o->getAssociation(e.far, PymMeta::AssociationRoleOf(e.targeting)->linkMode()));
            if (!ids.empty()) expected.push_back(ids);
        }
        ASSERT_EQ(rec.assocs.length(), expected.size()) << what;
        for (CORBA::ULong r = 0; r < rec.assocs.length(); ++r) {
            std::vector<std::uint32_t> got;
            for (CORBA::ULong k = 0; k < rec.assocs[r].objectIds.length(); ++k)
                got.push_back(rec.assocs[r].objectIds[k].id);
            EXPECT_EQ(got, expected[r]) << what << " role " << r;
            ++linked;
        }

        // The reader itself, in every mode and through every end the class is named by.
        StaticObject* s = StaticObject::From(o.impl);
        ASSERT_NE(s, nullptr);
        const auto info = PymMeta::ClassOf(o->type());
        for (const auto* ends : {&info->associationEnds, &info->namedEnds})
            for (const PymMeta::ClassInfo::AssociationEnd& e : *ends)
                for (int mode : {ASSOCMODE_PEERS, TARGETFROMCLASS, ASSOCMODE_LINKS}) {
                    if (e.far.isNull()) continue;
                    // The leading nullptr shows that AppendPeers appends. Index 0 is skipped when
                    // the result is read.
                    std::vector<StaticObject*> read{nullptr};  // appended to, not replaced
                    s->AppendPeers(e.far, mode, read);
                    std::vector<std::uint32_t> viaReader;
                    for (std::size_t k = 1; k < read.size(); ++k) viaReader.push_back(WireIdOf(read[k]->Id()));
                    EXPECT_EQ(viaReader, idsOf(o->getAssociation(e.far, mode))) << what << " mode " << mode;
                }
    }
    EXPECT_GT(linked, 3);  // the model's links were there to compare
}

// The values a record carries are what the object's getters read: set ones of every length
// (texts held in the object and behind a pointer, an empty one, an array read as its text
// form), unset ones with and without a default in the meta-model; the same again when the
// default changes between two conversions. Published records are the same bytes.
TEST_F(Wire, AttributeValuesAreWhatTheGettersRead) {
    struct Defaults {
        const char* what;
        std::vector<std::string> title, count, ratio;
    };
    const Defaults cases[] = {
        {"no defaults", {}, {}, {}},
        {"defaults", {"untitled"}, {"7"}, {"2.5"}},
        {"other defaults", {"a default longer than an object holds in place"}, {"-3"}, {"0.125"}},
    };
    // These are meta-model attributes shared through P(), so their defaults are restored to none
    // at the end of the test.
    const Object title = P().attr("Box", "title"), count = P().attr("Item", "count"), ratio = P().attr("Item", "ratio");
    auto setDefaults = [&](const Defaults& d) {
        // An empty list means the attribute has no default in the meta-model.
        title->setStringAttrArr(Uml::Attribute::attr_defvalue, d.title, true);
        count->setStringAttrArr(Uml::Attribute::attr_defvalue, d.count, true);
        ratio->setStringAttrArr(Uml::Attribute::attr_defvalue, d.ratio, true);
    };
    Model a;
    BuildRichModel(a.root());
    // The empty string is set, not left unset, so it differs from an attribute with no value.
    Object box = Child(a.root(), "Root", "Box", "");  // an empty name, set
    Child(box, "Box", "Item", "unset values");
    // A 300-character name, too long for text held in the object itself.
    Object item = Child(box, "Box", "Item", std::string(300, 'x'));
    // Zero is set explicitly, a value no default in the cases gives.
    item->setIntegerAttr(count, 0, true);  // set to what no default says
    box->setStringAttr(P().attr("Box", "label"), "a label longer than the sixteen bytes of a short text", true);
    for (const Defaults& d : cases) {
        setDefaults(d);
        // Each conversion starts from an empty table of wire ids, as a new document would.
        ClearWireIdTable();
        ZARN::DataNetwork dn;
        WrapDataNetwork(a.root(), dn);
        // Records come in pre-order through getChildren.
        const std::vector<Object> order = PreOrder(a.root());
        ASSERT_EQ(dn.objects.length(), order.size()) << d.what;
        int compared = 0;
        for (CORBA::ULong i = 0; i < dn.objects.length(); ++i) {
            const ZARN::Obj& rec = dn.objects[i];
            const Object& obj = order[i];
            for (CORBA::ULong k = 0; k < rec.attrs.length(); ++k) {
                WireType t;
                ASSERT_TRUE(CurrentWireTypes().Find(rec.attrs[k].tId, t)) << d.what;
                // The meta attribute is looked up again from the wire type's owner and name, so
                // the getter reads the same attribute that the record claims.
                const Object& meta = P().attr(t.ownerName, t.name);
                const std::string what = std::string(d.what) + ": " + t.ownerName + "." + t.name + " of record " +
                                         std::to_string(i);
                const ZARN::AttrValueHolder& v = rec.attrs[k].value;
                switch (v._d()) {
                    case ZARN::stringAttr:
                        EXPECT_EQ(std::string(v.stringValue()), obj->getStringAttr(meta)) << what;
                        break;
                    case ZARN::intAttr:
                        // The getter's 64-bit value is cast to the wire's 32-bit Long before the
                        // compare.
                        EXPECT_EQ(v.intValue(), static_cast<CORBA::Long>(obj->getIntegerAttr(meta))) << what;
                        break;
                    case ZARN::realAttr: EXPECT_EQ(v.realValue(), obj->getRealAttr(meta)) << what; break;
                    case ZARN::boolAttr: EXPECT_EQ(v.boolValue(), obj->getBooleanAttr(meta)) << what; break;
                    default: ADD_FAILURE() << what;
                }
                ++compared;
            }
        }
        EXPECT_GT(compared, 20) << d.what;

        // The prepared records must marshal to the same bytes as the ORB's marshalling of the
        // wrapped network, under every set of defaults.
        CodeSetStream expected(omni::omniCodeSet::ID_8859_1);
        dn.root >>= expected;
        dn.objects >>= expected;
        PreparedRecords records(a.root());
        CodeSetStream out(omni::omniCodeSet::ID_8859_1);
        std::size_t size = 0;
        bool wide = false;
        records.MarshalInto(out, size, wide);
        ASSERT_EQ(out.bufSize(), expected.bufSize()) << d.what;
        EXPECT_EQ(std::memcmp(out.bufPtr(), expected.bufPtr(), out.bufSize()), 0) << d.what;
    }
    // Puts back "no defaults" so later tests see the meta-model unchanged.
    setDefaults(cases[0]);
}

TEST_F(Wire, UnboundClassCannotBeSent) {
    // A directory that refuses to type the Item class and passes every other lookup on to the
    // paradigm's own directory.
    class Hiding : public WireTypeDirectory {
    public:
        bool TypeOf(const Object& meta, std::int32_t& t) override {
            return meta.uniqueId() != P().cls("Item").uniqueId() && P().wireTypes().TypeOf(meta, t);
        }
        bool Find(std::int32_t t, WireType& out) override { return P().wireTypes().Find(t, out); }
    } hiding;
    Model a;
    Child(Child(a.root(), "Root", "Box", "b"), "Box", "Item", "i");
    // The previous directory is put back inside the test. TearDown then restores the directory it
    // saved itself.
    WireTypeDirectory* previous = InstallWireTypes(&hiding);
    ZARN::DataNetwork dn;
    try {
        WrapDataNetwork(a.root(), dn);
        ADD_FAILURE();
    } catch (const pymcorba_exception& e) {
        EXPECT_STREQ(e.what(), "There is no remote type information to send the datanetwork.");
        EXPECT_EQ(e.code(), 0);
    }
    InstallWireTypes(previous);
}

// ---------------------------------------------------------------- attributes

std::int32_t TypeIdOf(const Object& meta) {
    // An attribute or class without a wire type fails the test and yields -1.
    std::int32_t t = -1;
    EXPECT_TRUE(P().wireTypes().TypeOf(meta, t));
    return t;
}

ZARN::AttrValue StringValue(const Object& attr, const char* v) {
    ZARN::AttrValue a;
    a.tId = TypeIdOf(attr);
    a.value.stringValue(v);
    return a;
}

// The middle value has a type id no directory knows. It stops the record there, so the label keeps
// "first" and the name after it is never set.
TEST_F(Wire, UnknownTypeEndsTheRecordsValues) {
    Model m;
    Object box = Child(m.root(), "Root", "Box", "");
    ZARN::Obj rec;
    rec.attrs.length(3);
    rec.attrs[0] = StringValue(P().attr("Box", "label"), "first");
    rec.attrs[1] = StringValue(P().attr("Box", "label"), "x");
    rec.attrs[1].tId = 987654;
    rec.attrs[2] = StringValue(P().attr("Named", "name"), "never");
    UnwrapAttributes(box, rec);
    EXPECT_EQ(box->getStringAttr(P().attr("Box", "label")), "first");
    EXPECT_EQ(box->getStringAttr(P().attr("Named", "name")), "");
}

// A value in the wrong union branch is only warned about on stderr. count stays 0, and the flag
// after it is still set, so the record goes on.
TEST_F(Wire, ValueOfTheWrongUnionBranchIsReportedAndSkipped) {
    Model m;
    Object item = Child(m.root(), "Root", "Box", "b");
    item = Child(item, "Box", "Item", "i");
    ZARN::Obj rec;
    rec.attrs.length(2);
    rec.attrs[0].tId = TypeIdOf(P().attr("Item", "count"));
    rec.attrs[0].value.stringValue("not a number");
    rec.attrs[1].tId = TypeIdOf(P().attr("Item", "flag"));
    rec.attrs[1].value.boolValue(true);
    testing::internal::CaptureStderr();
    UnwrapAttributes(item, rec);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Warning: Attribute (Item:count) couldn't be set: "), std::string::npos) << err;
    EXPECT_EQ(item->getIntegerAttr(P().attr("Item", "count")), 0);
    EXPECT_TRUE(item->getBooleanAttr(P().attr("Item", "flag")));
}

// ---------------------------------------------------------------- hostile input

// A small valid network: root, a box with two linked items, and a derived box.
ZARN::DataNetwork SmallNetwork() {
    // Model a is closed on return, but dn keeps plain data. The sender's numbers are dropped so
    // the receiver can reuse them.
    Model a;
    Object arch = Child(a.root(), "Root", "Box", "arch");
    Object i1 = Child(arch, "Box", "Item", "i1");
    Object i2 = Child(arch, "Box", "Item", "i2");
    Link(i1, "peers", {i2});
    Child(a.root(), "Root", "Box", "derived", arch, true);
    ZARN::DataNetwork dn;
    WrapDataNetwork(a.root(), dn);
    ClearWireIdTable();
    return dn;
}

CORBA::ULong IndexOfUserData(const ZARN::DataNetwork& dn, const std::string& prefix) {
    for (CORBA::ULong i = 1; i < dn.objects.length(); ++i)
        if (UserDataOf(dn.objects[i]).rfind(prefix, 0) == 0) return i;
    throw std::runtime_error("no record with userData " + prefix);
}

// A record of an object that an archetype copy made ("00" and the archetype's wire id).
CORBA::ULong IndexOfCopy(const ZARN::DataNetwork& dn) {
    for (CORBA::ULong i = 1; i < dn.objects.length(); ++i) {
        std::string u = UserDataOf(dn.objects[i]);
        // "00-1" also starts with "00" but names no archetype, so it is excluded.
        if (u.rfind("00", 0) == 0 && u != "00-1") return i;
    }
    throw std::runtime_error("no copy record");
}

CORBA::ULong IndexWithAssocs(const ZARN::DataNetwork& dn) {
    for (CORBA::ULong i = 1; i < dn.objects.length(); ++i)
        if (dn.objects[i].assocs.length() > 0) return i;
    throw std::runtime_error("no record with links");
}

TEST_F(Wire, CorruptInputEndsInTheLibrarysException) {
    struct Case {
        const char* what;
        void (*mutate)(ZARN::DataNetwork&);
        const char* error;  // nullptr: no error
    };
    // Each case mutates a fresh small network. A null error means the conversion must succeed.
    const Case cases[] = {
        {"unknown type", [](ZARN::DataNetwork& d) { d.objects[1].tId = 4444444; },
         "A type is not found among the remote types!"},
        {"type of no class", [](ZARN::DataNetwork& d) { d.objects[1].tId = TypeIdOf(P().attr("Box", "label")); },
         "CORBADataNetwork is corrupt => A meta of a class is not found!"},
        {"attribute of another class",
         [](ZARN::DataNetwork& d) {
             // The record keeps one attribute that belongs to Item but is typed as a Box, so the
             // attribute's meta cannot be found in its class.
             d.objects[1].attrs.length(1);
             d.objects[1].attrs[0] = StringValue(P().attr("Item", "tags"), "x");
             d.objects[1].tId = TypeIdOf(P().cls("Box"));
         },
         "CORBADataNetwork is corrupt => A meta of an attribute is not found!"},
        {"missing peer", [](ZARN::DataNetwork& d) { d.objects[IndexWithAssocs(d)].assocs[0].objectIds[0].id = 777777; },
         "CORBADataNetwork is corrupt!"},
        {"role of no association",
         [](ZARN::DataNetwork& d) { d.objects[IndexWithAssocs(d)].assocs[0].tId = TypeIdOf(P().cls("Box")); },
         "CORBADataNetwork is corrupt => A meta of an AssocRole is not found!"},
        {"missing parent", [](ZARN::DataNetwork& d) { d.objects[1].parent.parentId.id = 777777; },
         "CORBADataNetwork is corrupt => Maybe an object is not created!"},
        {"parent cycle",
         [](ZARN::DataNetwork& d) {
             // Two records name each other as parent, so neither can ever be placed.
             d.objects[1].parent.parentId.id = d.objects[2].id.id;
             d.objects[2].parent.parentId.id = d.objects[1].id.id;
         },
         "CORBADataNetwork is corrupt!"},
        {"record naming itself as parent", [](ZARN::DataNetwork& d) { d.objects[2].parent.parentId.id = d.objects[2].id.id; },
         "CORBADataNetwork is corrupt!"},
        {"duplicate wire id", [](ZARN::DataNetwork& d) { d.objects[2].id.id = d.objects[1].id.id; },
         "CORBADataNetwork is corrupt!"},
        {"a record under the root's own wire id", [](ZARN::DataNetwork& d) { d.objects[2].id.id = d.root.id; },
         "CORBADataNetwork is corrupt!"},
        {"archetype never ready",
         [](ZARN::DataNetwork& d) { d.objects[IndexOfUserData(d, "11")].userData <<= "11999999"; },
         "CORBADataNetwork is corrupt => Maybe an object is not created!"},
        {"archetype wire id out of range",
         [](ZARN::DataNetwork& d) { d.objects[IndexOfUserData(d, "11")].userData <<= "1199999999999999999999"; },
         "CORBADataNetwork is corrupt => Maybe an object is not created!"},
        {"short userData of a copy: read as no archetype",
         [](ZARN::DataNetwork& d) { d.objects[IndexOfCopy(d)].userData <<= "0"; }, nullptr},
        {"userData without a string: read as no archetype",
         [](ZARN::DataNetwork& d) { d.objects[IndexOfCopy(d)].userData <<= CORBA::Long(11); }, nullptr},
        {"empty objects", [](ZARN::DataNetwork& d) { d.objects.length(0); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZARN::DataNetwork dn = SmallNetwork();
        c.mutate(dn);
        ZARN::DataNetwork received = ThroughCdr(dn);
        Model b;
        // Errors can come as either exception type. Those of pymcorba_exception must also carry
        // code 0.
        try {
            Receive(b, received);
            if (c.error) ADD_FAILURE() << "no error";
        } catch (const pym_exception& e) {
            if (!c.error) ADD_FAILURE() << e.what();
            else EXPECT_STREQ(e.what(), c.error);
        } catch (const pymcorba_exception& e) {
            if (!c.error) ADD_FAILURE() << e.what();
            else EXPECT_STREQ(e.what(), c.error);
            EXPECT_EQ(e.code(), 0);
        }
        // Each case leaves the tables empty for the next one.
        ClearWireTables();
    }
}

// Every link travels in the records of both its ends, and the receiver sets each record's
// roles as the record lists them, one record after the other: the later list is what stands,
// whether it names the same peers again, others, fewer, more, or one twice (refused, the link
// kept). Items A to D lie in a box of their own; E and F in an archetype box, whose derived
// box holds their copies (named "d/E" and "d/F"), so that sets reach copies too.
TEST_F(Wire, EachRecordsLinksStandAsItListsThemWhateverTheOtherEndSaid) {
    struct Set {
        const char* object;  // an item's name, "d/" for the copy in the derived box
        const char* role;    // "peers" or "owners"
        std::vector<const char*> peers;
    };
    struct Case {
        const char* what;
        std::vector<Set> sets;  // in record order, each object's sets in its record
        const char* peers;      // each item's peers afterwards, "A>B,C" for A's
        const char* refused = nullptr;  // what a refused set printed
    };
    const Case cases[] = {
        {"each end lists the other", {{"A", "peers", {"B"}}, {"B", "owners", {"A"}}}, "A>B"},
        {"the later end lists another object", {{"A", "peers", {"B"}}, {"B", "owners", {"C"}}}, "C>B"},
        {"the later end lists none", {{"A", "peers", {"B"}}, {"B", "owners", {}}}, ""},
        {"the later end lists its peer twice: refused, the link stays",
         {{"A", "peers", {"B"}}, {"B", "owners", {"A", "A"}}}, "A>B", "Map insertion failed: 1"},
        {"the later end lists one more", {{"A", "peers", {"B"}}, {"B", "owners", {"A", "C"}}}, "A>B C>B"},
        {"the later end lists one fewer",
         {{"A", "peers", {"B", "C"}}, {"B", "owners", {"A"}}, {"C", "owners", {}}}, "A>B"},
        {"the later end names the same peer at the other role",
         {{"A", "peers", {"B"}}, {"B", "peers", {"A"}}}, "A>B B>A"},
        {"a role listed twice in one record, the same peers", {{"A", "peers", {"B"}}, {"A", "peers", {"B"}},
                                                                {"B", "owners", {"A"}}}, "A>B"},
        {"a role listed twice in one record, then others",
         {{"A", "peers", {"B"}}, {"A", "peers", {"C"}}, {"B", "owners", {"A"}}}, "A>B,C"},
        {"a peer set again to another object at each end",
         {{"A", "peers", {"B"}}, {"B", "owners", {"C"}}, {"C", "peers", {"D"}}, {"D", "owners", {"A"}}}, "A>D"},
        {"a self-link", {{"A", "peers", {"A"}}, {"A", "owners", {"A"}}}, "A>A"},
        {"an archetype's link reaches the copies; theirs agree",
         {{"E", "peers", {"F"}}, {"F", "owners", {"E"}}, {"d/E", "peers", {"d/F"}}, {"d/F", "owners", {"d/E"}}},
         "E>F d/E>d/F"},
        {"a copy's record lists no peer: its link goes",
         {{"E", "peers", {"F"}}, {"F", "owners", {"E"}}, {"d/E", "peers", {}}}, "E>F"},
        {"a copy linked to an object of its own, its archetype to none",
         {{"E", "peers", {}}, {"A", "peers", {"d/F"}}, {"d/F", "owners", {"A"}}}, "A>d/F"},
    };
    // A copy in the derived box, named "d", gets the prefix "d/", so "d/E" tells it apart from E.
    auto nameOf = [](const Object& o) {
        const std::string own = o->getStringAttr(P().attr("Named", "name"));
        const std::string box = o.parent()->getStringAttr(P().attr("Named", "name"));
        return box == "d" ? "d/" + own : own;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model a;
        std::map<std::string, std::uint32_t> wireOf;
        std::vector<Object> sent;
        Object box = Child(a.root(), "Root", "Box", "x");
        for (const char* n : {"A", "B", "C", "D"}) sent.push_back(Child(box, "Box", "Item", n));
        Object arch = Child(a.root(), "Root", "Box", "arch");
        for (const char* n : {"E", "F"}) sent.push_back(Child(arch, "Box", "Item", n));
        Object derived = Child(a.root(), "Root", "Box", "d", arch, true);
        for (const Object& o : MakeObjectVector(derived->getChildren(Object(), Object()))) sent.push_back(o);
        ZARN::DataNetwork dn;
        WrapDataNetwork(a.root(), dn);
        // Names are mapped to the sender's wire ids before the table is emptied. The mutations
        // below refer to records through these numbers.
        for (const Object& o : sent) wireOf[nameOf(o)] = WireIdOf(o.uniqueId());
        ClearWireIdTable();
        // The records' own links are replaced by the case's; the records are put in its order.
        std::vector<CORBA::ULong> order;
        // order lists the record index of each object that has sets, in the case's order, counting
        // each object once.
        for (const Set& set : c.sets) {
            CORBA::ULong at = 0;
            for (CORBA::ULong i = 1; i < dn.objects.length(); ++i)
                if (dn.objects[i].id.id == wireOf.at(set.object)) at = i;
            ASSERT_NE(at, 0u) << set.object;
            if (std::find(order.begin(), order.end(), at) == order.end()) order.push_back(at);
        }
        // Every record loses the links the wrap wrote, the root's included.
        for (CORBA::ULong i = 0; i < dn.objects.length(); ++i) dn.objects[i].assocs.length(0);
        for (const Set& set : c.sets) {
            for (CORBA::ULong i = 1; i < dn.objects.length(); ++i) {
                ZARN::Obj& r = dn.objects[i];
                if (r.id.id != wireOf.at(set.object)) continue;
                // Each set becomes one more role entry in its object's record, so a role can
                // appear twice in one record.
                const CORBA::ULong k = r.assocs.length();
                r.assocs.length(k + 1);
                r.assocs[k].tId = TypeIdOf(P().assocRole(set.role));
                r.assocs[k].objectIds.length(static_cast<CORBA::ULong>(set.peers.size()));
                for (std::size_t p = 0; p < set.peers.size(); ++p) {
                    // Each peer reference starts as a copy of the record's own identity, so host,
                    // process and thread match; then only the id is replaced.
                    r.assocs[k].objectIds[static_cast<CORBA::ULong>(p)] = r.id;
                    r.assocs[k].objectIds[static_cast<CORBA::ULong>(p)].id = wireOf.at(set.peers[p]);
                }
            }
        }
        // Records with sets come last, in the case's order; a record's parent may come after it.
        std::vector<ZARN::Obj> records;
        // Records without sets keep their relative order and come first, then the set records in
        // case order. Worked example: in "the later end lists another object", B's owners {C} is
        // applied after A's peers {B}, leaving C>B.
        for (CORBA::ULong i = 1; i < dn.objects.length(); ++i)
            if (std::find(order.begin(), order.end(), i) == order.end()) records.push_back(dn.objects[i]);
        for (CORBA::ULong i : order) records.push_back(dn.objects[i]);
        for (std::size_t i = 0; i < records.size(); ++i) dn.objects[static_cast<CORBA::ULong>(i + 1)] = records[i];

        Model b;
        ZARN::DataNetwork received = ThroughCdr(dn);
        // A refused set prints its message on stdout. Without a refusal nothing may be printed.
        testing::internal::CaptureStdout();
        Receive(b, received);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (c.refused) EXPECT_NE(printed.find(c.refused), std::string::npos) << printed;
        else EXPECT_EQ(printed, "");
        std::vector<std::string> found;
        std::vector<Object> items;
        // The items are gathered from every box directly under the root, copies included.
        for (const Object& bx : MakeObjectVector(b.root()->getChildren(Object(), Object())))
            for (const Object& it : MakeObjectVector(bx->getChildren(Object(), Object()))) items.push_back(it);
        for (const Object& it : items) {
            std::vector<std::string> peers;
            for (const Object& p : MakeObjectVector(it->getAssociation(P().assocRole("peers"), ASSOCMODE_PEERS)))
                peers.push_back(nameOf(p));
            // Both entries of each link: the owners read back what the peers say.
            for (const Object& p : MakeObjectVector(it->getAssociation(P().assocRole("owners"), ASSOCMODE_PEERS))) {
                std::vector<Object> back = MakeObjectVector(p->getAssociation(P().assocRole("peers"), ASSOCMODE_PEERS));
                EXPECT_NE(std::find(back.begin(), back.end(), it), back.end()) << nameOf(it) << " < " << nameOf(p);
            }
            // Each item with peers gives one line, such as "A>B,C"; the lines are sorted and
            // joined by spaces, so the result does not depend on order.
            if (peers.empty()) continue;
            std::sort(peers.begin(), peers.end());
            std::string line = nameOf(it) + ">";
            for (std::size_t k = 0; k < peers.size(); ++k) line += (k ? "," : "") + peers[k];
            found.push_back(line);
        }
        std::sort(found.begin(), found.end());
        std::string all;
        for (std::size_t k = 0; k < found.size(); ++k) all += (k ? " " : "") + found[k];
        EXPECT_EQ(all, c.peers);
        ClearWireTables();
    }
}

TEST_F(Wire, NetworkOfOnlyARootSetsNothing) {
    Model a;
    ZARN::DataNetwork dn;
    WrapDataNetwork(a.root(), dn);
    // A network of only a root wraps to a single record, and the receiver must create nothing
    // below its root.
    ASSERT_EQ(dn.objects.length(), 1u);
    Model b;
    Receive(b, ThroughCdr(dn));
    EXPECT_TRUE(MakeObjectVector(b.root()->getChildren(Object(), Object())).empty());
}

TEST(UserData, ParsedLikeTheSenderWroteIt) {
    // A plain TEST without the fixture, so it makes sure of the ORB itself.
    wire_test::EnsureLocalOrb();
    struct Case {
        const char* text;
        int derived, real;
        std::int64_t wire;
    };
    const Case cases[] = {
        {"00-1", 0, 0, -1}, {"1142", 1, 1, 42}, {"0107", 0, 1, 7}, {"00x", 0, 0, 0}, {"1", 0, 0, -1}, {"", 0, 0, -1},
    };
    for (const Case& c : cases) {
        CORBA::Any any;
        any <<= c.text;
        ArchetypeInfo info = ParseUserData(any);
        EXPECT_EQ(info.derivedFlag, c.derived) << c.text;
        EXPECT_EQ(info.realFlag, c.real) << c.text;
        EXPECT_EQ(info.archetypeWire, c.wire) << c.text;
    }
    CORBA::Any none;
    // An Any holding nothing also reads as no archetype.
    EXPECT_EQ(ParseUserData(none).archetypeWire, -1);
}

}  // namespace

// Boxes each derived from the one sent after it: every box waits for the one behind it,
// as many passes as boxes, and the whole chain arrives with each box's own archetype.
TEST_F(Wire, ChainOfArchetypesSentBackwardsIsRebuiltWhole) {
    Model a;
    Object previous;
    for (int k = 0; k < 300; ++k) {
        // Each box takes the previous box as archetype, alternating derived (k even) and instance.
        // Only the first box has an item, which the chain then copies on.
        Object box = Child(a.root(), "Root", "Box", "b" + std::to_string(k), previous, k % 2 == 0);
        if (previous.isNull()) Child(box, "Box", "Item", "first");
        previous = box;
    }
    ZARN::DataNetwork dn;
    WrapDataNetwork(a.root(), dn);
    std::vector<ZARN::Obj> rest;
    for (CORBA::ULong i = 1; i < dn.objects.length(); ++i) rest.push_back(dn.objects[i]);
    std::reverse(rest.begin(), rest.end());
    // Reversed, each box arrives before its archetype, so one pass can resolve just one more link
    // of the chain, and 300 boxes take 300 passes.
    for (CORBA::ULong i = 1; i < dn.objects.length(); ++i) dn.objects[i] = rest[i - 1];
    Model b;
    CountingProgress observer;
    Receive(b, ThroughCdr(dn), &observer);
    EXPECT_EQ(UnwrapPassCount(), 300);
    EXPECT_EQ(observer.unwrapCalls, static_cast<int>(dn.objects.length()) - 1);
    EXPECT_EQ(wire_test::Dump(b.root()), wire_test::Dump(a.root()));
}
