// Archetype copies over the three backends (in-memory, XML, tool): each shape of archetype
// is built, derived and instantiated (and its derived object derived and instantiated once
// more), edited after copying, and dumped. Every copy must read as its archetype, and the
// backends' dumps must agree. Copies that must fail leave the model as it was.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/zugtool/zug.h"
#include "pym/dom/dom_data_network.h"
#include "pym/mem/static_data_network.h"
#include "pym/qel/qel_network.h"
#include "tests/copy/copy_paradigm.h"
#include "tests/support/canonical_dump.h"
#include "tests/support/message_of.h"
#include "tests/support/object_calls.h"
#include "tests/support/temp_dir.h"

using namespace testcalls;

namespace {

// One open model of Cp in one backend. Link objects are where the backends differ: the XML
// and in-memory models hold them as ordinary children whose ends are set, the tool makes
// its connection itself when a port is linked to another.
class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* name() const = 0;
    virtual DataNetwork& network() = 0;
    Object root() { return network().GetRootObject(); }

    virtual void wire(const Object& owner, const Object& from, const Object& to) {
        Object w = Make(owner, Cp::sysWires, Cp::Wire);
        Link(w, Cp::src, {from}, TARGETFROMCLASS);
        Link(w, Cp::dst, {to}, TARGETFROMCLASS);
    }
    virtual void unwire(const Object& owner, const Object& from, const Object& to) { wireOf(owner, from, to).impl->detach(); }

    Object wireOf(const Object& owner, const Object& from, const Object& to) {
        for (const Object& w : Kids(owner, Cp::sysWires))
            if (Peers(w, Cp::src, TARGETFROMCLASS) == std::vector<Object>{from} &&
                Peers(w, Cp::dst, TARGETFROMCLASS) == std::vector<Object>{to})
                return w;
        throw pym_exception("no such wire");
    }
};

using NetworkPtr = std::unique_ptr<DataNetwork, NetworkDeleter>;

class MemBackend : public Backend {
public:
    MemBackend() : dn_(new StaticDataNetwork(&Cp::descriptor)) { dn_->CreateNew("unused.mem", "Cp", Cp::RootFolder, 2); }
    const char* name() const override { return "memory"; }
    DataNetwork& network() override { return *dn_; }

private:
    NetworkPtr dn_;
};

class XmlBackend : public Backend {
public:
    XmlBackend() : dn_(new DomDataNetwork(&Cp::descriptor, nullptr)) {
        dn_->CreateNew(dir_.file("model.xml"), "Cp", Cp::RootFolder, 2);
    }
    const char* name() const override { return "XML"; }
    DataNetwork& network() override { return *dn_; }

private:
    TempDir dir_;
    NetworkPtr dn_;
};

class ToolBackend : public Backend {
public:
    ToolBackend() {
        if (zug::RegisterParadigm(Cp::ToolParadigm()) != zcom::S_OK) throw pym_exception("tool paradigm refused");
        dn_.reset(new QelDataNetwork(&Cp::descriptor, nullptr));
        dn_->CreateNew(dir_.file("model.zug"), "Cp", Cp::RootFolder, 2);
    }
    ~ToolBackend() override {
        try {
            dn_->CloseNoUpdate();
            dn_.reset();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "closing the tool project: " << e.what();
        }
        zug::UnregisterParadigms();
        QelAssociationTable().clear();
    }
    const char* name() const override { return "tool"; }
    DataNetwork& network() override { return *dn_; }

    void wire(const Object&, const Object& from, const Object& to) override {
        std::vector<Object> now = Peers(from, Cp::dst);
        now.push_back(to);
        Link(from, Cp::dst, now);
    }
    void unwire(const Object&, const Object& from, const Object& to) override {
        std::vector<Object> now;
        for (const Object& p : Peers(from, Cp::dst))
            if (p != to) now.push_back(p);
        Link(from, Cp::dst, now);
    }

private:
    TempDir dir_;
    NetworkPtr dn_;
};

enum Kind { kMemory, kXml, kTool };
const Kind kAllBackends[] = {kMemory, kXml, kTool};

std::unique_ptr<Backend> Open(Kind k) {
    Cp::Initialize();
    switch (k) {
        case kMemory:
            return std::make_unique<MemBackend>();
        case kXml:
            return std::make_unique<XmlBackend>();
        case kTool:
            return std::make_unique<ToolBackend>();
    }
    return nullptr;
}

// The objects of one built model, by the names the shape gives them.
struct Model {
    Backend& b;
    Object root;
    std::map<std::string, Object> at;
    const Object& operator[](const std::string& n) const { return at.at(n); }
    Object& make(const std::string& n, const std::string& parent, const Object& role, const Object& kind) {
        return at[n] = Make(at.at(parent), role, kind);
    }
    Object& system(const std::string& n, const std::string& parent) {
        return make(n, parent, Cp::sysSubsystems, Cp::System);
    }
};

// An archetype A under the root, with what a shape puts in it, edited once A has copies.
struct Shape {
    const char* name;
    std::function<void(Model&)> build;
    std::function<void(Model&)> edit;
    const char* notInTool;  // why the tool cannot hold the shape, or nullptr
};

const std::vector<Shape>& Shapes() {
    static const std::vector<Shape> shapes = {
        {"children chained",
         [](Model& m) {
             m.system("s1", "A");
             m.system("s2", "A");
             Link(m["s1"], Cp::next, {m["s2"]});
         },
         [](Model& m) { Link(m["s1"], Cp::next, {}); }, nullptr},
        {"ports of two children wired (a compound's signals)",
         [](Model& m) {
             m.system("s1", "A");
             m.system("s2", "A");
             m.make("p1", "s1", Cp::sysPorts, Cp::OutPort);
             m.make("p2", "s2", Cp::sysPorts, Cp::InPort);
             m.make("p3", "s2", Cp::sysPorts, Cp::InPort);
             m.b.wire(m["A"], m["p1"], m["p2"]);
             m.b.wire(m["A"], m["p1"], m["p3"]);
         },
         [](Model& m) {
             m.b.unwire(m["A"], m["p1"], m["p3"]);
             m.b.wireOf(m["A"], m["p1"], m["p2"]).impl->setRealAttr(Cp::wireDelay, 2.5, true);
         },
         nullptr},
        {"a child's port wired to the archetype's own port",
         [](Model& m) {
             m.system("s1", "A");
             m.make("p1", "s1", Cp::sysPorts, Cp::OutPort);
             m.make("q", "A", Cp::sysPorts, Cp::InPort);
             m.b.wire(m["A"], m["p1"], m["q"]);
         },
         [](Model& m) {
             m.make("q2", "A", Cp::sysPorts, Cp::InPort);
             m.b.wire(m["A"], m["p1"], m["q2"]);
         },
         nullptr},
        {"a child chained to its own child",
         [](Model& m) {
             m.system("s1", "A");
             m.system("t", "s1");
             Link(m["s1"], Cp::next, {m["t"]});
         },
         [](Model& m) {
             m.system("t2", "s1");
             Link(m["s1"], Cp::next, {m["t2"]});
         },
         "a Chain connection joins two objects of one model, never a model and its child"},
        {"a grandchild chained to a child",
         [](Model& m) {
             m.system("s1", "A");
             m.system("t", "s1");
             m.system("s2", "A");
             Link(m["t"], Cp::next, {m["s2"]});
         },
         [](Model& m) { Link(m["t"], Cp::next, {}); },
         "a Chain connection joins two objects of one model, never a model and its child"},
        {"a reference to a later sibling",
         [](Model& m) {
             m.system("s1", "A");
             m.make("r", "s1", Cp::sysRefs, Cp::SysRef);
             m.system("s2", "A");
             Link(m["r"], Cp::ref, {m["s2"]});
         },
         [](Model& m) {
             m.system("s3", "A");
             Link(m["r"], Cp::ref, {m["s3"]});
         },
         nullptr},
        {"a reference out of the archetype",
         [](Model& m) {
             m.make("r", "A", Cp::sysRefs, Cp::SysRef);
             Link(m["r"], Cp::ref, {m["B"]});
         },
         [](Model& m) { Link(m["r"], Cp::ref, {m["A2"]}); }, nullptr},
        {"a compound two levels deep",
         // A holds a compound c whose signals join its primitives' ports; A's signals join
         // a port of c to a port of another primitive.
         [](Model& m) {
             m.system("c", "A");
             m.system("t1", "c");
             m.system("t2", "c");
             m.make("t1p", "t1", Cp::sysPorts, Cp::OutPort);
             m.make("t2p", "t2", Cp::sysPorts, Cp::InPort);
             m.make("cp", "c", Cp::sysPorts, Cp::OutPort);
             m.b.wire(m["c"], m["t1p"], m["t2p"]);
             m.b.wire(m["c"], m["t1p"], m["cp"]);
             m.system("s", "A");
             m.make("sp", "s", Cp::sysPorts, Cp::InPort);
             m.b.wire(m["A"], m["cp"], m["sp"]);
         },
         [](Model& m) {
             m.b.unwire(m["c"], m["t1p"], m["cp"]);
             m.make("t2q", "t2", Cp::sysPorts, Cp::InPort);
             m.b.wire(m["c"], m["t1p"], m["t2q"]);
         },
         nullptr},
        {"signals joining the ports of grandchildren",
         [](Model& m) {
             m.system("c1", "A");
             m.system("c2", "A");
             m.system("t1", "c1");
             m.system("t2", "c2");
             m.make("t1p", "t1", Cp::sysPorts, Cp::OutPort);
             m.make("t2p", "t2", Cp::sysPorts, Cp::InPort);
             m.b.wire(m["A"], m["t1p"], m["t2p"]);
         },
         [](Model& m) { m.b.unwire(m["A"], m["t1p"], m["t2p"]); },
         "a connection of the tool joins ports of the children of its own model only"},
    };
    return shapes;
}

// Values on every object of A's subtree, a new child with a port wired in, and one removed
// again; made on the archetype once it has copies, so every copy must follow.
void EditEverywhere(Model& m) {
    m["A"].impl->setStringAttr(Cp::sysLabel, "archetype", true);
    std::vector<Object> todo{m["A"]};
    std::int64_t n = 0;
    while (!todo.empty()) {
        Object o = todo.back();
        todo.pop_back();
        ++n;
        if (o.impl->type() == Cp::System) o.impl->setIntegerAttr(Cp::sysCount, n, true);
        if (o.impl->type() == Cp::InPort || o.impl->type() == Cp::OutPort)
            o.impl->setRealAttr(Cp::portRate, 0.5 * static_cast<double>(n), true);
        // Role by role, so that the numbering follows the dump's order in every backend (the
        // backends list a parent's children of different roles in different orders).
        if (o.impl->type() != Cp::System) continue;
        for (const Object& role : {Cp::sysWires, Cp::sysSubsystems, Cp::sysRefs, Cp::sysPorts}) {
            std::vector<Object> kids = Kids(o, role);
            for (auto c = kids.rbegin(); c != kids.rend(); ++c) todo.push_back(*c);
        }
    }
    m.system("added", "A");
    m.make("addedOut", "added", Cp::sysPorts, Cp::OutPort);
    m.make("addedIn", "A", Cp::sysPorts, Cp::InPort);
    m.b.wire(m["A"], m["addedOut"], m["addedIn"]);
    // A child with a port, removed again: it leaves every copy.
    m.system("doomed", "A");
    m.make("doomedOut", "doomed", Cp::sysPorts, Cp::OutPort);
    m["doomed"].impl->detach();
}

// A dump of a subtree with the lines that name its archetype relations left out, so that
// a copy reads as its archetype.
std::string Contents(const Object& top) {
    DumpOptions options;
    options.outsideName = [](const Object& o) { return "#" + std::to_string(o.uniqueId()); };
    std::istringstream in(CanonicalDump(top, options));
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.rfind("  archetype = ", 0) == 0 || line.rfind("  derived = ", 0) == 0 ||
            line.rfind("  instances = ", 0) == 0)
            continue;
        out += line + "\n";
    }
    return out;
}

// The dump of the whole model and the contents of A and of each copy, at one stage.
struct Stage {
    std::string dump;
    std::map<std::string, std::string> contents;
};
struct Built {
    Stage copied;  // right after the copies were made
    Stage edited;  // after the edits made on the archetype
};

Stage Snapshot(Model& m) {
    Stage s;
    s.dump = CanonicalDump(m.root);
    for (const char* n : {"A", "D", "I", "DD", "DI"}) s.contents[n] = Contents(m[n]);
    return s;
}

// The shape built in one backend: A, two outside systems B and A2, then D and I (subtype and
// instance of A), DD and DI (subtype and instance of D), then the edits. An edit the backend
// refuses leaves `edited` empty.
Built Build(Backend& b, const Shape& shape, std::string* editError) {
    Model m{b, b.root(), {}};
    m.at["root"] = m.root;
    m.make("A", "root", Cp::rootSystems, Cp::System);
    m.make("B", "root", Cp::rootSystems, Cp::System);
    m.make("A2", "root", Cp::rootSystems, Cp::System);
    shape.build(m);
    m.at["D"] = Derive(m.root, Cp::rootSystems, m["A"], true);
    m.at["I"] = Derive(m.root, Cp::rootSystems, m["A"], false);
    m.at["DD"] = Derive(m.root, Cp::rootSystems, m["D"], true);
    m.at["DI"] = Derive(m.root, Cp::rootSystems, m["D"], false);
    Built out;
    out.copied = Snapshot(m);
    try {
        shape.edit(m);
        EditEverywhere(m);
    } catch (const std::exception& e) {
        *editError = e.what();
        return out;
    }
    out.edited = Snapshot(m);
    return out;
}

void ExpectCopiesReadAsTheArchetype(const Stage& s) {
    for (const char* copy : {"D", "I", "DD", "DI"})
        EXPECT_EQ(s.contents.at(copy), s.contents.at("A")) << copy << " of\n" << s.dump;
}

}  // namespace

TEST(ArchetypeCopies, EveryCopyReadsAsItsArchetypeAndTheBackendsAgree) {
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        std::map<Kind, Built> built;
        for (Kind k : kAllBackends) {
            if (k == kTool && shape.notInTool) continue;  // the shape says why
            std::unique_ptr<Backend> b = Open(k);
            SCOPED_TRACE(b->name());
            std::string editError;
            try {
                built[k] = Build(*b, shape, &editError);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "building and copying: " << e.what();
                continue;
            }
            ExpectCopiesReadAsTheArchetype(built[k].copied);
            EXPECT_EQ(editError, "");
            if (editError.empty()) ExpectCopiesReadAsTheArchetype(built[k].edited);
        }
        if (!built.count(kMemory)) continue;
        EXPECT_EQ(built[kXml].copied.dump, built[kMemory].copied.dump);
        EXPECT_EQ(built[kXml].edited.dump, built[kMemory].edited.dump);
        if (shape.notInTool) continue;
        EXPECT_EQ(built[kTool].copied.dump, built[kMemory].copied.dump);
        EXPECT_EQ(built[kTool].edited.dump, built[kMemory].edited.dump);
    }
}

// Copies that cannot be made: each refused creation leaves the dump as it was. The tool
// holds none of these archetypes: its connections join objects of one model, and it makes
// its copies itself.
TEST(ArchetypeCopies, AFailedCopyLeavesTheModelAsItWas) {
    struct Case {
        const char* name;
        std::function<void(Model&)> build;
        const char* parent;  // where the copy of A is made
        const char* error;
    };
    const Case cases[] = {
        {"a child chained out of the archetype",
         [](Model& m) {
             m.system("s1", "A");
             Link(m["s1"], Cp::next, {m["B"]});
         },
         "root",
         "Internal PymCopy error: copying the subtree of {A}, {s1} is linked through its role 'next' to {B}, which "
         "lies outside the copied subtree"},
        {"a grandchild chained out of the archetype, found after the whole subtree is copied",
         [](Model& m) {
             m.system("s1", "A");
             m.system("s2", "A");
             m.system("t", "s2");
             m.make("tp", "t", Cp::sysPorts, Cp::InPort);
             m.make("s1p", "s1", Cp::sysPorts, Cp::OutPort);
             m.b.wire(m["A"], m["s1p"], m["tp"]);
             Link(m["t"], Cp::next, {m["B"]});
         },
         "root",
         "Internal PymCopy error: copying the subtree of {A}, {t} is linked through its role 'next' to {B}, which "
         "lies outside the copied subtree"},
        {"a link object with one end out of the archetype",
         [](Model& m) {
             m.system("s1", "A");
             m.make("p", "s1", Cp::sysPorts, Cp::OutPort);
             m.make("q", "B", Cp::sysPorts, Cp::InPort);
             m.b.wire(m["A"], m["p"], m["q"]);
             m.at["w"] = m.b.wireOf(m["A"], m["p"], m["q"]);
         },
         "root",
         "Internal PymCopy error: copying the subtree of {A}, {w} is linked through its role 'dst' to {q}, which "
         "lies outside the copied subtree"},
        {"the archetype copied into its own subtree",
         [](Model& m) {
             m.system("s1", "A");
             m.system("t", "s1");
         },
         "t", "An archetype can not be the new object's parent or one of its ancestors!"},
        {"the archetype holding a copy of the parent (its copy would hold one more, without end)",
         [](Model& m) {
             m.system("s1", "A");
             m.at["Bcopy"] = Derive(m["s1"], Cp::sysSubsystems, m["B"], true);
         },
         "B", "An archetype can not hold a copy of the new object's parent or of one of its ancestors!"},
        {"the archetype holding an instance of a copy of the parent's parent",
         [](Model& m) {
             m.system("b1", "B");
             m.at["Bsub"] = Derive(m.root, Cp::rootSystems, m["B"], true);
             m.at["Binst"] = Derive(m["A"], Cp::sysSubsystems, m["Bsub"], false);
         },
         "b1", "An archetype can not hold a copy of the new object's parent or of one of its ancestors!"},
    };
    auto run = [](const Case& c, Backend& b) {
        Model m{b, b.root(), {}};
        m.at["root"] = m.root;
        m.make("A", "root", Cp::rootSystems, Cp::System);
        m.make("B", "root", Cp::rootSystems, Cp::System);
        c.build(m);
        // The error names the objects it is about: {name} is "Class (id N)" of that object.
        std::string error = c.error;
        for (const auto& [name, o] : m.at) {
            const std::string key = "{" + name + "}";
            const std::string text = o.impl->type().impl->getStringAttr(Uml::Class::attr_name) + " (id " +
                                     std::to_string(o.uniqueId()) + ")";
            for (auto at = error.find(key); at != std::string::npos; at = error.find(key, at + text.size()))
                error.replace(at, key.size(), text);
        }
        // A copy of A elsewhere gives the refused one copies of its own to pass on to.
        Object elsewhere = Make(m.root, Cp::rootSystems, Cp::System);
        Object holder = Derive(m.root, Cp::rootSystems, elsewhere, false);
        const std::string before = CanonicalDump(m.root);
        const Object& parent = m[c.parent];
        const Object& role = parent == m.root ? Object(Cp::rootSystems) : Object(Cp::sysSubsystems);
        for (bool subtype : {true, false}) {
            EXPECT_EQ(messageOf([&] { Derive(parent, role, m["A"], subtype); }), error) << subtype;
            EXPECT_EQ(CanonicalDump(m.root), before) << subtype;
        }
        // Made inside an object that has an instance, the refused copy leaves no copy there.
        if (c.parent == std::string("root")) {
            EXPECT_EQ(messageOf([&] { Derive(elsewhere, Cp::sysSubsystems, m["A"], true); }), error);
            EXPECT_EQ(CanonicalDump(m.root), before);
        }
    };
    for (const Case& c : cases) {
        for (Kind k : {kMemory, kXml}) {
            std::unique_ptr<Backend> b = Open(k);
            SCOPED_TRACE(std::string(c.name) + " in " + b->name());
            try {
                run(c, *b);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
}
