// MEM files: golden files built here field by field, round trips of a seeded random model,
// and a table of corrupt files, none of which may crash, hang or leave a half-built model.
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "pym/mem/mem_file.h"
#include "tests/mem/mem_fixture.h"
#include "tests/support/canonical_dump.h"

using namespace memtest;

namespace {

// --- a writer of our own, from the record layout ---

struct Bytes {
    std::string b;
    Bytes& u8(std::uint8_t v) {
        b.push_back(static_cast<char>(v));
        return *this;
    }
    Bytes& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& f64(double d) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        return u64(bits);
    }
    Bytes& text(const std::string& s) {
        b += s;
        return u8(0);
    }
};

template <class T>
struct Attr {
    std::string name;
    T value;
    bool desync = false;
};

struct Rec {
    std::uint32_t id = 0;
    std::string cls;
    std::uint32_t archetype = 0;
    std::uint8_t subtype = 0, real = 1;
    std::vector<std::pair<std::string, std::uint32_t>> children, links;
    std::vector<Attr<std::string>> strings;
    std::vector<Attr<bool>> booleans;
    std::vector<Attr<std::int64_t>> integers;
    std::vector<Attr<double>> reals;
    std::vector<Attr<std::vector<std::string>>> stringArrays;
    std::vector<Attr<std::vector<bool>>> booleanArrays;
    std::vector<Attr<std::vector<std::int64_t>>> integerArrays;
    std::vector<Attr<std::vector<double>>> realArrays;
    std::uint8_t end = 0xFF;
};

template <class T, class F>
void section(Bytes& w, const std::vector<Attr<T>>& attrs, F put) {
    w.u32(static_cast<std::uint32_t>(attrs.size()));
    for (const auto& a : attrs) {
        w.text(a.name);
        put(a.value);
        w.u8(a.desync ? 1 : 0);
    }
}

std::string emit(const std::vector<Rec>& recs) {
    Bytes w;
    for (const Rec& r : recs) {
        w.u32(r.id).text(r.cls).u32(r.archetype).u8(r.subtype).u8(r.real);
        w.u32(static_cast<std::uint32_t>(r.children.size()));
        for (auto& [role, id] : r.children) w.text(role).u32(id);
        w.u32(static_cast<std::uint32_t>(r.links.size()));
        for (auto& [role, id] : r.links) w.text(role).u32(id);
        section(w, r.strings, [&](const std::string& v) { w.text(v); });
        section(w, r.booleans, [&](bool v) { w.u8(v); });
        section(w, r.integers, [&](std::int64_t v) { w.u64(static_cast<std::uint64_t>(v)); });
        section(w, r.reals, [&](double v) { w.f64(v); });
        section(w, r.stringArrays, [&](const std::vector<std::string>& v) {
            w.u32(static_cast<std::uint32_t>(v.size()));
            for (auto& s : v) w.text(s);
        });
        section(w, r.booleanArrays, [&](const std::vector<bool>& v) {
            w.u32(static_cast<std::uint32_t>(v.size()));
            for (bool x : v) w.u8(x);
        });
        section(w, r.integerArrays, [&](const std::vector<std::int64_t>& v) {
            w.u32(static_cast<std::uint32_t>(v.size()));
            for (auto x : v) w.u64(static_cast<std::uint64_t>(x));
        });
        section(w, r.realArrays, [&](const std::vector<double>& v) {
            w.u32(static_cast<std::uint32_t>(v.size()));
            for (auto x : v) w.f64(x);
        });
        w.u8(r.end);
    }
    return w.b;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The canonical dump without non-persistent values, which MEM files do not keep.
std::string persistentDump(DataNetwork& dn) {
    std::istringstream in(CanonicalDump(dn));
    std::string line, out;
    while (std::getline(in, line))
        if (line.find(" ~ ") == std::string::npos) out += line + "\n";
    return out;
}

class MemFileTest : public ::testing::Test {
protected:
    void SetUp() override { Tp::Initialize(); }

    NetworkPtr open(const std::string& path) {
        NetworkPtr dn(new StaticDataNetwork(&Tp::descriptor));
        dn->OpenExisting(path, "Tp", 2);
        return dn;
    }
    // Opens bytes that must be refused; checks that nothing is left behind.
    std::string refusal(const std::string& bytes) {
        std::string path = dir.file("bad.mem");
        writeFile(path, bytes);
        std::size_t live = StaticObject::LiveCount();
        const std::size_t pooled = StaticObject::PoolBytes();  // objects made but never registered too
        auto users = [] {
            return std::vector<std::int32_t>{SafeTypeContainer::UserCount(Tp::Folder::metaClass),
                                             SafeTypeContainer::UserCount(Tp::Block::metaClass),
                                             SafeTypeContainer::UserCount(Tp::Port::metaClass)};
        };
        const std::vector<std::int32_t> usersBefore = users();
        NetworkPtr dn(new StaticDataNetwork(&Tp::descriptor));
        std::string message = "(accepted)";
        try {
            dn->OpenExisting(path, "Tp", 0);
        } catch (const pym_exception& e) {
            message = e.message;
        }
        EXPECT_FALSE(dn->IsOpen());
        EXPECT_EQ(StaticObject::LiveCount(), live);
        EXPECT_EQ(StaticObject::PoolBytes(), pooled);
        EXPECT_EQ(users(), usersBefore);
        dn.reset();
        EXPECT_EQ(readFile(path), bytes);  // a refused file is never rewritten
        return message;
    }
    // The fixed text of a refusal: what comes before the file's name and the place in it.
    std::string fixedText(const std::string& message) {
        const std::string place = " '" + dir.file("bad.mem") + "': at byte ";
        const std::size_t at = message.find(place);
        EXPECT_NE(at, std::string::npos) << message;
        return message.substr(0, at);
    }

    TempDir dir;
};

// A small model using every section: root folder, a block with each kind of value, a
// derived block with a desynched value, a port; ids with the top bit set, out of order.
std::vector<Rec> goldenRecords() {
    Rec root;
    root.id = 0x80000001u;
    root.cls = "Folder";
    root.children = {{"elements", 5}, {"elements", 0xFFFFFFF0u}};
    root.strings = {{"title", "T", false}};

    Rec derived;
    derived.id = 0xFFFFFFF0u;
    derived.cls = "Block";
    derived.archetype = 5;
    derived.subtype = 1;
    derived.links = {{"prev", 5}};
    derived.integers = {{"count", 11, true}};

    Rec port;
    port.id = 9;
    port.cls = "Port";
    port.integers = {{"index", 4, false}};
    port.links = {{"", 5}};  // the unnamed role pair between Block and Port

    Rec block;
    block.id = 5;
    block.cls = "Block";
    block.children = {{"inputs", 9}};
    block.links = {{"next", 0xFFFFFFF0u}, {"", 9}};
    block.strings = {{"label", "L", false}};
    block.booleans = {{"enabled", true, false}};
    block.integers = {{"count", -3, false}};
    block.reals = {{"weight", 0.5, false}};
    block.stringArrays = {{"tags", {"x", "y;z"}, false}};
    block.booleanArrays = {{"flags", {true, false, true}, false}};
    block.integerArrays = {{"sizes", {}, false}};
    block.realArrays = {{"factors", {}, false}};
    return {root, derived, port, block};
}

TEST_F(MemFileTest, GoldenFileReadsIntoTheExpectedModel) {
    std::string path = dir.file("golden.mem");
    writeFile(path, emit(goldenRecords()));
    NetworkPtr dn = open(path);
    Object root = dn->GetRootObject();
    EXPECT_EQ(root.impl->getStringAttr(Tp::Folder::attr_title), "T");
    std::vector<Object> elements = Kids(root, Tp::Folder::role_elements);
    ASSERT_EQ(elements.size(), 2u);
    Object block = elements[0], derived = elements[1];
    EXPECT_EQ(block.impl->getStringAttr(Tp::Block::attr_label), "L");
    EXPECT_TRUE(block.impl->getBooleanAttr(Tp::Block::attr_enabled));
    EXPECT_EQ(block.impl->getIntegerAttr(Tp::Block::attr_count), -3);
    EXPECT_DOUBLE_EQ(block.impl->getRealAttr(Tp::Block::attr_weight), 0.5);
    EXPECT_EQ(block.impl->getStringAttrArr(Tp::Block::attr_tags), (std::vector<std::string>{"x", "y;z"}));
    EXPECT_EQ(block.impl->getBooleanAttrArr(Tp::Block::attr_flags), (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(block.impl->getIntegerAttrArr(Tp::Block::attr_sizes).empty());  // stored empty, not the default
    EXPECT_TRUE(block.impl->getRealAttrArr(Tp::Block::attr_factors).empty());

    EXPECT_EQ(derived.archetype(), block);
    EXPECT_TRUE(derived.impl->isSubtype());
    EXPECT_EQ(block.derived(), ObjectSet{derived});
    EXPECT_EQ(derived.impl->getIntegerAttr(Tp::Block::attr_count), 11);
    block.impl->setIntegerAttr(Tp::Block::attr_count, 1, true);  // the desync mark survived the file
    EXPECT_EQ(derived.impl->getIntegerAttr(Tp::Block::attr_count), 11);

    EXPECT_EQ(Peers(block, Tp::Block::role_next), std::vector<Object>{derived});
    EXPECT_EQ(Peers(derived, Tp::Block::role_prev), std::vector<Object>{block});
    Object port = Kids(block, Tp::Block::role_inputs).at(0);
    EXPECT_EQ(port.impl->getIntegerAttr(Tp::Port::attr_index), 4);
    EXPECT_EQ(Peers(block, Tp::Block::role_ports), std::vector<Object>{port});
    EXPECT_EQ(Peers(port, Tp::Port::role_block), std::vector<Object>{block});
    // Own reference + parent entry + one link entry + our handle.
    EXPECT_EQ(Refs(port), 4);
    // Objects read from a file share one type holder per class.
    EXPECT_TRUE(SafeTypeContainer::IsHolder(static_cast<StaticObject*>(block.impl)->TypePointer()));
    EXPECT_EQ(static_cast<StaticObject*>(block.impl)->TypePointer(),
              static_cast<StaticObject*>(derived.impl)->TypePointer());
    // Objects made from such objects count as users of the holder too, so it outlives them all.
    std::int32_t users = SafeTypeContainer::UserCount(Tp::Port::metaClass);
    Object portCopy = Derive(root, Tp::Folder::role_elements, port, false);
    EXPECT_EQ(SafeTypeContainer::UserCount(Tp::Port::metaClass), users + 1);
    EXPECT_EQ(portCopy.impl->type(), Tp::Port::metaClass);
}

// The writer's order (each record the next one of a pre-order walk, children under ascending
// roles) is read as records arrive; any other order through tables. Both give one model.
TEST_F(MemFileTest, RecordsReadIntoTheSameModelInTheWritersOrderAndInAnyOther) {
    std::vector<Rec> golden = goldenRecords();
    std::vector<Rec> written = golden;
    std::swap(written[1], written[3]);  // root, block, port, derived
    std::vector<Rec> childFirst = {golden[2], golden[3], golden[0], golden[1]};  // port, block, root, derived
    // Root first, but the block's child comes after the derived block.
    std::vector<Rec> late = {golden[0], golden[3], golden[1], golden[2]};
    std::string expected;
    {
        std::string path = dir.file("golden.mem");
        writeFile(path, emit(golden));
        NetworkPtr dn = open(path);
        expected = persistentDump(*dn);
    }
    EXPECT_NE(expected.find("archetype = "), std::string::npos);
    for (const auto& [name, recs] : {std::pair<const char*, std::vector<Rec>>{"written", written},
                                     {"late child", late}}) {
        std::string path = dir.file(std::string(name) + ".mem");
        writeFile(path, emit(recs));
        NetworkPtr dn = open(path);
        EXPECT_EQ(persistentDump(*dn), expected) << name;
        // Saved again, the model is in the writer's order whatever order it came in.
        dn->SaveAs(path);
        NetworkPtr again = open(path);
        EXPECT_EQ(persistentDump(*again), expected) << name;
    }
    // The root is the first record: a file that starts elsewhere has another root.
    std::string path = dir.file("child-first.mem");
    writeFile(path, emit(childFirst));
    EXPECT_EQ(fixedText(refusal(emit(childFirst))), "MEM file corrupt!");
}

TEST_F(MemFileTest, SubtreeCopiesOfReadObjectsHoldTheirTypeToo) {
    Rec root, block, port;
    root.id = 1;
    root.cls = "Folder";
    root.children = {{"elements", 2}};
    block.id = 2;
    block.cls = "Block";
    block.children = {{"outputs", 3}};
    port.id = 3;
    port.cls = "Port";
    std::string path = dir.file("copy.mem");
    writeFile(path, emit({root, block, port}));
    NetworkPtr dn = open(path);
    Object a = Kids(dn->GetRootObject()).at(0);
    std::int32_t users = SafeTypeContainer::UserCount(Tp::Port::metaClass);
    Object d = Derive(dn->GetRootObject(), Tp::Folder::role_elements, a, true);
    Object copy = Kids(d, Tp::Block::role_outputs).at(0);
    EXPECT_FALSE(copy.hasRealArchetype());
    EXPECT_TRUE(SafeTypeContainer::IsHolder(static_cast<StaticObject*>(copy.impl)->TypePointer()));
    EXPECT_EQ(SafeTypeContainer::UserCount(Tp::Port::metaClass), users + 1);
}

TEST_F(MemFileTest, WriterEmitsTheRecordLayout) {
    NetworkPtr dn(new StaticDataNetwork(&Tp::descriptor));
    std::string path = dir.file("w.mem");
    dn->CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
    Object root = dn->GetRootObject();
    Object b = Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
    b.impl->setBooleanAttrArr(Tp::Block::attr_flags, {true, false}, true);
    b.impl->setIntegerAttrArr(Tp::Block::attr_sizes, {-1}, true);
    dn->SaveAs(path);

    Rec r0;
    r0.id = static_cast<std::uint32_t>(root.uniqueId());
    r0.cls = "Folder";
    r0.children = {{"elements", static_cast<std::uint32_t>(b.uniqueId())}};
    Rec r1;
    r1.id = static_cast<std::uint32_t>(b.uniqueId());
    r1.cls = "Block";
    r1.booleanArrays = {{"flags", {true, false}, false}};
    r1.integerArrays = {{"sizes", {-1}, false}};
    EXPECT_EQ(readFile(path), emit({r0, r1}));
}

// Records that share all but their ids and values (leaves of one class under the same
// attributes) each carry their own: runs of one shape, shapes of one class in turn, the same
// values under another class, and records of a shape a text or children set apart.
TEST_F(MemFileTest, RecordsOfOneShapeEachCarryTheirOwnIdAndValues) {
    struct Row {
        bool port;  // a Port under the hub (index, rate, active), else a Block (count, weight, enabled)
        std::optional<std::int64_t> i;
        std::optional<double> r;
        std::optional<bool> b;
        std::optional<std::string> label;
    };
    const double kMin = std::numeric_limits<double>::denorm_min();
    const std::int64_t kLow = std::numeric_limits<std::int64_t>::min();
    const std::vector<Row> rows = {
        {false, 1, {}, {}, {}},       {false, -2, {}, {}, {}},         {false, 3, {}, {}, {}},
        {false, kLow, -0.0, {}, {}},  {false, {}, 1e300, true, {}},    {false, 3, {}, false, {}},
        {false, 4, {}, {}, {}},       {false, {}, {}, {}, {}},         {false, 5, {}, {}, "x"},
        {false, 6, {}, {}, {}},       {false, 7, 0.5, true, {}},       {false, 8, -0.5, false, {}},
        {false, {}, {}, {}, {}},  // as the hub after it, but for the hub's children
        {true, 1, {}, {}, {}},        {true, 2, {}, {}, {}},           {true, 0, 2.5, {}, {}},
        {true, {}, kMin, {}, {}},     {true, {}, {}, true, {}},        {true, 9, 3.5, false, {}},
        {true, -1, -2.5, {}, {}},     {true, {}, {}, {}, {}},          {true, 3, {}, {}, {}},
    };
    NetworkPtr dn(new StaticDataNetwork(&Tp::descriptor));
    std::string path = dir.file("shapes.mem");
    dn->CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
    Object root = dn->GetRootObject();
    auto id = [](const Object& o) { return static_cast<std::uint32_t>(o.uniqueId()); };
    Rec r0;
    r0.id = id(root);
    r0.cls = "Folder";
    std::vector<Rec> blocks, ports;
    Object hub;  // the last block, made for the first port
    Rec h;
    h.cls = "Block";
    for (const Row& row : rows) {
        if (row.port && !hub) {
            hub = Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
            h.id = id(hub);
        }
        Object o = row.port ? Child(hub, Tp::Block::role_inputs, Tp::Port::metaClass)
                            : Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
        Rec r;
        r.id = id(o);
        r.cls = row.port ? "Port" : "Block";
        if (row.label) {
            o.impl->setStringAttr(Tp::Block::attr_label, *row.label, true);
            r.strings = {{"label", *row.label}};
        }
        if (row.b) {
            o.impl->setBooleanAttr(row.port ? Tp::Port::attr_active : Tp::Block::attr_enabled, *row.b, true);
            r.booleans = {{row.port ? "active" : "enabled", *row.b}};
        }
        if (row.i) {
            o.impl->setIntegerAttr(row.port ? Tp::Port::attr_index : Tp::Block::attr_count, *row.i, true);
            r.integers = {{row.port ? "index" : "count", *row.i}};
        }
        if (row.r) {
            o.impl->setRealAttr(row.port ? Tp::Port::attr_rate : Tp::Block::attr_weight, *row.r, true);
            r.reals = {{row.port ? "rate" : "weight", *row.r}};
        }
        (row.port ? h.children : r0.children).push_back({row.port ? "inputs" : "elements", r.id});
        (row.port ? ports : blocks).push_back(r);
    }
    r0.children.push_back({"elements", h.id});
    std::vector<Rec> expected = {r0};
    expected.insert(expected.end(), blocks.begin(), blocks.end());
    expected.push_back(h);
    expected.insert(expected.end(), ports.begin(), ports.end());
    dn->SaveAs(path);
    EXPECT_EQ(readFile(path), emit(expected));
}

// A derived object flags each attribute it set directly, however many it set, and none of
// those its archetype passed on (one attribute of each kind, the first `direct` set on it).
TEST_F(MemFileTest, ADerivedObjectFlagsEveryAttributeItSetDirectly) {
    struct Attribute {
        std::function<void(const Object&, int v)> set;       // to a value told by v
        std::function<void(Rec&, int v, bool desync)> held;  // what the file holds for it
    };
    const std::string l = "l", t = "t";
    const std::vector<Attribute> attributes = {
        {[&](const Object& o, int v) { o.impl->setStringAttr(Tp::Block::attr_label, l + char('0' + v), true); },
         [&](Rec& r, int v, bool f) { r.strings.push_back({"label", l + char('0' + v), f}); }},
        {[](const Object& o, int v) { o.impl->setBooleanAttr(Tp::Block::attr_enabled, v == 2, true); },
         [](Rec& r, int v, bool f) { r.booleans.push_back({"enabled", v == 2, f}); }},
        {[](const Object& o, int v) { o.impl->setIntegerAttr(Tp::Block::attr_count, v, true); },
         [](Rec& r, int v, bool f) { r.integers.push_back({"count", v, f}); }},
        {[](const Object& o, int v) { o.impl->setRealAttr(Tp::Block::attr_weight, 0.5 * v, true); },
         [](Rec& r, int v, bool f) { r.reals.push_back({"weight", 0.5 * v, f}); }},
        {[&](const Object& o, int v) { o.impl->setStringAttrArr(Tp::Block::attr_tags, {t + char('0' + v)}, true); },
         [&](Rec& r, int v, bool f) { r.stringArrays.push_back({"tags", {t + char('0' + v)}, f}); }},
        {[](const Object& o, int v) { o.impl->setBooleanAttrArr(Tp::Block::attr_flags, {v == 2}, true); },
         [](Rec& r, int v, bool f) { r.booleanArrays.push_back({"flags", {v == 2}, f}); }},
        {[](const Object& o, int v) { o.impl->setIntegerAttrArr(Tp::Block::attr_sizes, {v}, true); },
         [](Rec& r, int v, bool f) { r.integerArrays.push_back({"sizes", {v}, f}); }},
        {[](const Object& o, int v) { o.impl->setRealAttrArr(Tp::Block::attr_factors, {1.0 * v}, true); },
         [](Rec& r, int v, bool f) { r.realArrays.push_back({"factors", {1.0 * v}, f}); }},
    };
    for (std::size_t direct = 0; direct <= attributes.size(); ++direct) {
        SCOPED_TRACE(direct);
        NetworkPtr dn(new StaticDataNetwork(&Tp::descriptor));
        std::string path = dir.file("flags.mem");
        dn->CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
        Object root = dn->GetRootObject();
        Object a = Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
        for (const Attribute& at : attributes) at.set(a, 1);
        Object d = Derive(root, Tp::Folder::role_elements, a, true);
        for (std::size_t i = 0; i < direct; ++i) attributes[i].set(d, 2);
        dn->SaveAs(path);

        auto id = [](const Object& o) { return static_cast<std::uint32_t>(o.uniqueId()); };
        Rec r0, ra, rd;
        r0.id = id(root);
        r0.cls = "Folder";
        r0.children = {{"elements", id(a)}, {"elements", id(d)}};
        ra.id = id(a);
        ra.cls = "Block";
        rd.id = id(d);
        rd.cls = "Block";
        rd.archetype = id(a);
        rd.subtype = 1;
        rd.strings = {{"name", "", false}};  // the copy's own text, empty
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            attributes[i].held(ra, 1, false);
            attributes[i].held(rd, i < direct ? 2 : 1, i < direct);
        }
        EXPECT_EQ(readFile(path), emit({r0, ra, rd}));
    }
}

// The golden model, read and saved again, comes out as the record layout says, byte for
// byte: every section, an archetype with its desynched value, named and unnamed links,
// children under two roles; the ids are the ones the read gave the objects.
TEST_F(MemFileTest, ReadGoldenModelSavesAsTheRecordLayout) {
    std::string path = dir.file("golden.mem");
    writeFile(path, emit(goldenRecords()));
    NetworkPtr dn = open(path);
    Object root = dn->GetRootObject();
    std::vector<Object> elements = Kids(root, Tp::Folder::role_elements);
    ASSERT_EQ(elements.size(), 2u);
    Object block = elements[0], derived = elements[1];
    Object port = Kids(block, Tp::Block::role_inputs).at(0);
    auto id = [](const Object& o) { return static_cast<std::uint32_t>(o.uniqueId()); };
    const std::map<std::uint32_t, std::uint32_t> newId = {
        {0x80000001u, id(root)}, {5, id(block)}, {9, id(port)}, {0xFFFFFFF0u, id(derived)}};
    std::vector<Rec> golden = goldenRecords();
    std::vector<Rec> expected = {golden[0], golden[3], golden[2], golden[1]};  // the writer's pre-order
    for (Rec& r : expected) {
        r.id = newId.at(r.id);
        if (r.archetype != 0) r.archetype = newId.at(r.archetype);
        for (auto& c : r.children) c.second = newId.at(c.second);
        for (auto& l : r.links) l.second = newId.at(l.second);
    }
    dn->SaveAs(path);
    EXPECT_EQ(readFile(path), emit(expected));
}

TEST_F(MemFileTest, SeededRandomModelSurvivesSaveAndReopenTwice) {
    std::mt19937 rng(20240611);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::string first = dir.file("first.mem"), second = dir.file("second.mem");
    std::string dump;
    {
        NetworkPtr dn(new StaticDataNetwork(&Tp::descriptor));
        dn->CreateNew(first, "Tp", Tp::Folder::metaClass, 2);
        Object root = dn->GetRootObject();
        // Links only touch blocks filed in folders, so that no archetype's subtree is linked
        // to an object outside it (which a subtree copy refuses).
        std::vector<Object> folders{root}, blocks, topBlocks;
        for (int i = 0; i < 120; ++i) {
            int what = pick(10);
            if (what == 0) {
                folders.push_back(Child(folders[pick(int(folders.size()))], Tp::Folder::role_folders,
                                        Tp::Folder::metaClass));
                folders.back().impl->setStringAttr(Tp::Folder::attr_title, "f" + std::to_string(i), true);
            } else if (what < 6 || blocks.empty()) {
                Object parent = blocks.empty() || pick(2) ? folders[pick(int(folders.size()))]
                                                          : blocks[pick(int(blocks.size()))];
                Object role = parent.impl->type() == Tp::Folder::metaClass ? Object(Tp::Folder::role_elements)
                                                                           : Object(Tp::Block::role_Block_children);
                Object b = Child(parent, role, Tp::Block::metaClass);
                b.impl->setStringAttr(Tp::Block::attr_label, std::string(pick(5), 'x') + "\xC3\xA9", true);
                b.impl->setIntegerAttr(Tp::Block::attr_count, static_cast<std::int64_t>(rng()) << 20, true);
                b.impl->setRealAttr(Tp::Block::attr_weight, std::ldexp(double(rng()), -pick(40)), true);
                b.impl->setBooleanAttr(Tp::Block::attr_enabled, pick(2), true);
                b.impl->setStringAttrArr(Tp::Block::attr_tags, {"t" + std::to_string(pick(9)), ""}, true);
                b.impl->setBooleanAttrArr(Tp::Block::attr_flags, std::vector<bool>(pick(4), true), true);
                Object p = Child(b, pick(2) ? Object(Tp::Block::role_inputs) : Object(Tp::Block::role_outputs),
                                 Tp::Port::metaClass);
                p.impl->setRealAttr(Tp::Port::attr_rate, -0.0, true);
                blocks.push_back(b);
                if (role == Tp::Folder::role_elements) topBlocks.push_back(b);
            } else if (what < 8 && !topBlocks.empty()) {
                Object a = topBlocks[pick(int(topBlocks.size()))], c = topBlocks[pick(int(topBlocks.size()))];
                if (a != c && Peers(a, Tp::Block::role_next).empty() && Peers(c, Tp::Block::role_prev).empty())
                    Link(a, Tp::Block::role_next, {c});
                Link(blocks[pick(int(blocks.size()))], Tp::Block::role_ref, {c});
            } else {
                // A derived object or instance placed in a folder (never under its own archetype).
                Object a = blocks[pick(int(blocks.size()))];
                Object d = Derive(folders[pick(int(folders.size()))], Tp::Folder::role_elements, a, pick(2));
                if (pick(2)) d.impl->setIntegerAttr(Tp::Block::attr_count, -5, true);
                a.impl->setIntegerAttr(Tp::Block::attr_count, 77, true);
            }
        }
        dump = persistentDump(*dn);
        // The model exercises what the file must keep.
        for (const char* part : {"archetype = ", "(instance, copy)", "(subtype, copy)", "link next", "link ref",
                                 "/folders[0]", "Port"})
            EXPECT_NE(dump.find(part), std::string::npos) << part;
        dn->SaveAs(first);
    }
    {
        NetworkPtr dn = open(first);
        EXPECT_EQ(persistentDump(*dn), dump);
        dn->SaveAs(second);
    }
    NetworkPtr dn = open(second);
    EXPECT_EQ(persistentDump(*dn), dump);
    EXPECT_EQ(readFile(first).size(), readFile(second).size());
}

// Texts either side of the length kept in place, and values moved across it before the
// save, read back the same.
TEST_F(MemFileTest, TextsEitherSideOfTheInPlaceLimitSurviveSaveAndReopen) {
    const std::size_t limit = StaticObjectValues::kTextInPlace;
    const std::vector<std::string> texts = {"", std::string(limit - 1, 'a'), std::string(limit, 'b'),
                                            std::string(limit + 1, 'c'), std::string(300, 'd')};
    const std::string path = dir.file("texts.mem");
    {
        NetworkPtr dn(new StaticDataNetwork(&Tp::descriptor));
        dn->CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
        Object root = dn->GetRootObject();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            Object b = Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
            b.impl->setStringAttr(Tp::Block::attr_label, texts[(i + 2) % texts.size()], true);
            b.impl->setStringAttr(Tp::Block::attr_label, texts[i], true);
        }
        dn->SaveAs(path);
    }
    NetworkPtr dn = open(path);
    const std::vector<Object> blocks = Kids(dn->GetRootObject(), Tp::Folder::role_elements);
    ASSERT_EQ(blocks.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(blocks[i].impl->getStringAttr(Tp::Block::attr_label), texts[i]) << texts[i].size();
}

TEST_F(MemFileTest, CorruptFilesAreRefusedWithoutLeftovers) {
  // The golden records in their order, and in the order the writer writes them (root, block,
  // port, derived: each record the next one of a pre-order walk), which is read another way.
  for (const bool written : {false, true}) {
    SCOPED_TRACE(written ? "written order" : "golden order");
    std::vector<Rec> good = goldenRecords();
    if (written) std::swap(good[1], good[3]);
    const std::size_t D = written ? 3 : 1, B = written ? 1 : 3;  // where the derived block and the block are
    auto with = [&](const std::function<void(std::vector<Rec>&)>& change) {
        std::vector<Rec> r = good;
        change(r);
        return emit(r);
    };
    const std::string cantRead = "can't read from file, probably MEM file is corrupted";
    const std::string corrupt = "MEM file corrupt!";
    const std::string mapBack = " failed to map back id's in file to already created objects!";
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"name of 50 bytes", with([=](auto& r) { r[0].cls = std::string(50, 'F'); }), corrupt},
        {"name of 49 bytes reads, finds no class", with([=](auto& r) { r[0].cls = std::string(49, 'F'); }),
         "No meta information could be located for " + std::string(49, 'F')},
        {"empty class name", with([=](auto& r) { r[2].cls = ""; }), corrupt},
        {"class name with a control character", with([=](auto& r) { r[2].cls = "Po\x01rt"; }), corrupt},
        // What a file grown in place looks like where a crash kept the new size but not the
        // bytes written into it.
        {"model followed by zeros", emit(good) + std::string(64, '\0'), corrupt},
        {"value of 500 bytes", with([=](auto& r) { r[0].strings[0].value = std::string(500, 'v'); }), corrupt},
        {"bad end mark", with([=](auto& r) { r[2].end = 0xFE; }), corrupt},
        {"duplicate id", with([=](auto& r) { r[2].id = 5; }),
         "Insert failed in transition map in StaticDataNetwork::Deserialize()!"},
        {"dangling child", with([=](auto& r) { r[B].children[0].second = 77; }), mapBack},
        {"dangling peer", with([=](auto& r) { r[2].links[0].second = 78; }), mapBack},
        {"dangling archetype", with([=](auto& r) { r[D].archetype = 79; }), mapBack},
        {"child under two parents", with([=](auto& r) { r[B].children.push_back({"Block", 0xFFFFFFF0u}); }), corrupt},
        {"root as a child", with([=](auto& r) { r[B].children.push_back({"Block", 0x80000001u}); }), corrupt},
        {"containment cycle off the root", with([=](auto& r) {
             r[0].children.pop_back();                                  // the derived block leaves the root
             r[D].children.push_back({"Block", 0xFFFFFFF0u});           // ... and files itself
             r[D].links.clear();
             r[B].links.erase(r[B].links.begin());
         }),
         corrupt},
        {"archetype cycle", with([=](auto& r) { r[B].archetype = 0xFFFFFFF0u; }), corrupt},
        {"link stored at one end only", with([=](auto& r) { r[D].links.clear(); }), corrupt},
        {"unknown attribute", with([=](auto& r) { r[2].integers[0].name = "nope"; }),
         "Attribute: nope was not found for class Port"},
        {"unknown child role", with([=](auto& r) { r[B].children[0].first = "nope"; }),
         " Composition child role nope was not found in meta information"},
        {"attribute twice in a section", with([=](auto& r) { r[2].integers.push_back({"index", 1, false}); }),
         " Integer Attribute could not be added to StaticObject!"},
    };
    for (const Case& c : cases) EXPECT_EQ(fixedText(refusal(c.bytes)), c.expected) << c.name;
  }
}

TEST_F(MemFileTest, HugeCountsFailAtOnce) {
    // A count of 0xFFFFFFFF at each count position of a one-record file.
    Rec r;
    r.id = 1;
    r.cls = "Folder";
    std::string base = emit({r});
    std::size_t header = 4 + 7 + 4 + 1 + 1;  // id, "Folder\0", archetype, two flags
    for (std::size_t k = 0; k < 10; ++k) {
        std::string bytes = base;
        std::size_t at = header + 4 * k;
        for (int i = 0; i < 4; ++i) bytes[at + i] = '\xFF';
        EXPECT_EQ(fixedText(refusal(bytes)), "can't read from file, probably MEM file is corrupted") << "count " << k;
    }
    // Item counts inside an array entry.
    Rec a;
    a.id = 1;
    a.cls = "Block";
    a.integerArrays = {{"sizes", {1, 2}, false}};
    std::string bytes = emit({a});
    std::size_t pos = bytes.find(std::string("sizes\0", 6)) + 6;
    for (int i = 0; i < 4; ++i) bytes[pos + i] = '\xFF';
    EXPECT_EQ(fixedText(refusal(bytes)), "can't read from file, probably MEM file is corrupted");
}

TEST_F(MemFileTest, EveryTruncationIsRefused) {
    std::string bytes = emit(goldenRecords());
    for (std::size_t n = 1; n < bytes.size(); ++n) {
        std::string message = refusal(bytes.substr(0, n));
        EXPECT_NE(message, "(accepted)") << "cut at " << n;
    }
    EXPECT_EQ(fixedText(refusal("")), "Openexisting  failed");
}

TEST_F(MemFileTest, SavingAnUnsavableModelKeepsTheOldFile) {
    std::string path = dir.file("keep.mem");
    NetworkPtr dn(new StaticDataNetwork(&Tp::descriptor));
    dn->CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
    Object root = dn->GetRootObject();
    Object b = Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
    b.impl->setStringAttr(Tp::Block::attr_label, std::string(499, 'a'), true);
    dn->SaveAs(path);
    std::string before = readFile(path);
    NetworkPtr(open(path)).reset();  // 499 bytes read back

    b.impl->setStringAttr(Tp::Block::attr_label, std::string(500, 'a'), true);
    EXPECT_THROW(dn->SaveAs(path), pym_exception);
    // A NUL byte does not get that far: the setter refuses it.
    EXPECT_THROW(b.impl->setStringAttr(Tp::Block::attr_label, std::string("a\0b", 3), true), pym_exception);
    EXPECT_THROW(dn->SaveAs(path), pym_exception);
    EXPECT_EQ(readFile(path), before);

    // A link to an object outside the model would make a file the reader refuses. One to an
    // object of another open network is refused when it is made; one to an object in no
    // network at all is left for the save to refuse.
    NetworkPtr other(new StaticDataNetwork(&Tp::descriptor));
    other->CreateNew(dir.file("other.mem"), "Tp", Tp::Folder::metaClass, 2);
    Object inOther = Child(other->GetRootObject(), Tp::Folder::role_elements, Tp::Block::metaClass);
    b.impl->setStringAttr(Tp::Block::attr_label, "ok", true);
    EXPECT_THROW(Link(b, Tp::Block::role_next, {inOther}), pym_exception);
    Object stranger(new StaticObject(&Tp::Block::metaClass, 1, nullptr, false, true));
    Link(b, Tp::Block::role_next, {stranger});
    EXPECT_THROW(dn->SaveAs(path), pym_exception);
    EXPECT_EQ(readFile(path), before);
    Link(b, Tp::Block::role_next, {});
    EXPECT_THROW(dn->SaveAs(dir.file("no/such/folder.mem")), pym_exception);
    std::error_code ec;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path(), ec), {}), 1);  // no temporaries left
}

// The writer knows its records' ids as runs of consecutive ids: a link to an object of
// another model whose id lies just before or just after such a run is still refused, and
// one to an object of the model in a run of its own is not.
TEST_F(MemFileTest, LinksAreCheckedAgainstEveryRunOfTheModelsIds) {
    struct Case {
        const char* name;
        int peer;  // 0: made before the block, 1: just after it, 2: in the model, made after the stranger
        bool refused;
    };
    for (const Case& c : {Case{"just before a run", 0, true}, Case{"just after a run", 1, true},
                          Case{"a run of its own", 2, false}}) {
        SCOPED_TRACE(c.name);
        NetworkPtr dn(new StaticDataNetwork(&Tp::descriptor));
        dn->CreateNew(dir.file("runs.mem"), "Tp", Tp::Folder::metaClass, 2);
        Object root = dn->GetRootObject();
        // Objects of no network: a link to one of another open network is refused when made.
        auto stranger = [] { return Object(new StaticObject(&Tp::Block::metaClass, 1, nullptr, false, true)); };
        Object before = stranger();
        Object b = Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
        Object after = stranger();
        Object own = Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
        ASSERT_EQ(before.uniqueId() + 1, b.uniqueId());
        ASSERT_EQ(b.uniqueId() + 1, after.uniqueId());
        Link(b, Tp::Block::role_next, {c.peer == 0 ? before : c.peer == 1 ? after : own});
        if (c.refused)
            EXPECT_THROW(dn->SaveAs(dir.file("runs.mem")), pym_exception);
        else
            EXPECT_NO_THROW(dn->SaveAs(dir.file("runs.mem")));
        Link(b, Tp::Block::role_next, {});
    }
}

TEST_F(MemFileTest, LongArchetypeChainsReadAndPassValuesOnWithoutRecursion) {
    const std::uint32_t n = 30000;
    Rec root;
    root.id = 1;
    root.cls = "Folder";
    std::vector<Rec> recs{root};
    for (std::uint32_t i = 0; i < n; ++i) {
        recs[0].children.push_back({"elements", 10 + i});
        Rec b;
        b.id = 10 + i;
        b.cls = "Block";
        b.archetype = i == 0 ? 0 : 9 + i;  // each derived from the one before
        b.subtype = 1;
        recs.push_back(b);
    }
    std::string path = dir.file("chain.mem");
    writeFile(path, emit(recs));
    NetworkPtr dn = open(path);
    std::vector<Object> blocks = Kids(dn->GetRootObject());
    ASSERT_EQ(blocks.size(), n);
    blocks.front().impl->setIntegerAttr(Tp::Block::attr_count, 31, true);
    EXPECT_EQ(blocks.back().impl->getIntegerAttr(Tp::Block::attr_count), 31);
    // Deleting the first deletes the whole line of objects derived from it.
    blocks.front().impl->detach();
    EXPECT_TRUE(Kids(dn->GetRootObject()).empty());
    EXPECT_TRUE(static_cast<StaticObject*>(blocks.back().impl)->Deleted());
}

TEST_F(MemFileTest, DeepTreesSaveAndOpenWithoutRecursion) {
    std::string path = dir.file("deep.mem");
    {
        NetworkPtr dn(new StaticDataNetwork(&Tp::descriptor));
        dn->CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
        Object first = Child(dn->GetRootObject(), Tp::Folder::role_elements, Tp::Block::metaClass);
        StaticObject* parent = static_cast<StaticObject*>(first.impl);
        for (int i = 0; i < 100000; ++i) {
            auto* child = new StaticObject(&Tp::Block::metaClass, 1, nullptr, false, true);
            parent->LinkChild(Tp::Block::role_Block_children.uniqueId(), child);
            parent = child;
        }
        dn->SaveAs(path);
    }
    NetworkPtr dn = open(path);
    EXPECT_TRUE(dn->IsOpen());
}

// A file of several blocks is written as it is made: the same bytes as the file made whole,
// and a refusal found only at its last record still leaves the old file and no temporary.
TEST_F(MemFileTest, LargeFilesAreWrittenBlockByBlockWithTheSameBytesAndRefusals) {
    std::string path = dir.file("large.mem");
    NetworkPtr dn(new StaticDataNetwork(&Tp::descriptor));
    dn->CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
    Object root = dn->GetRootObject();
    Object last;
    for (int i = 0; i < 8000; ++i) {  // about 4 MB
        last = Child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
        last.impl->setStringAttr(Tp::Block::attr_label, std::string(480, static_cast<char>('a' + i % 26)), true);
        last.impl->setIntegerAttr(Tp::Block::attr_count, i, true);
    }
    auto whole = [&] {
        std::string all;
        for (const std::string& part : MemFile::Serialize(static_cast<StaticObject*>(root.impl), dn.get()))
            all += part;
        return all;
    };
    dn->SaveAs(path);
    const std::string before = readFile(path);
    ASSERT_GT(before.size(), std::size_t(3) << 20);
    EXPECT_EQ(before, whole());

    // Each refusal the writer can find, on the last record only.
    // An object of no network (one of another open network is refused when linked).
    Object stranger(new StaticObject(&Tp::Block::metaClass, 1, nullptr, false, true));
    const std::vector<std::pair<const char*, std::function<void(bool)>>> refusals = {
        {"value too long",
         [&](bool on) { last.impl->setStringAttr(Tp::Block::attr_label, std::string(on ? 500 : 3, 'z'), true); }},
        {"link out of the model", [&](bool on) { Link(last, Tp::Block::role_next, on ? std::vector<Object>{stranger} : std::vector<Object>{}); }},
    };
    for (const auto& [what, set] : refusals) {
        set(true);
        std::string expected;
        try {
            whole();
            ADD_FAILURE() << what << ": the whole file was made";
        } catch (const pym_exception& e) {
            expected = e.message;
        }
        try {
            dn->SaveAs(path);
            ADD_FAILURE() << what << ": saved";
        } catch (const pym_exception& e) {
            EXPECT_EQ(e.message, expected) << what;
        }
        EXPECT_EQ(readFile(path), before) << what;
        set(false);
    }
    std::error_code ec;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path(), ec), {}), 1);  // no temporaries left
}

}  // namespace

// A name that repeats the one the record before used in the same place is read by comparing
// it with that one: a name that differs from it only in its length or in one byte is still
// the name the file holds.
TEST_F(MemFileTest, NamesCloseToTheOnesBeforeAreReadAsTheyStand) {
    auto records = [](const std::string& cls, const std::string& attr, const std::string& role) {
        Rec root;
        root.id = 1;
        root.cls = "Folder";
        root.children = {{"elements", 2}, {role, 3}};
        Rec first;
        first.id = 2;
        first.cls = "Port";
        first.integers = {{"index", 7, false}};
        Rec second;
        second.id = 3;
        second.cls = cls;
        second.integers = {{attr, 8, false}};
        return emit({root, first, second});
    };
    {
        std::string path = dir.file("close.mem");
        writeFile(path, records("Port", "index", "elements"));
        NetworkPtr dn = open(path);
        std::vector<Object> ports = Kids(dn->GetRootObject(), Tp::Folder::role_elements);
        ASSERT_EQ(ports.size(), 2u);
        EXPECT_EQ(ports[0].impl->getIntegerAttr(Tp::Port::attr_index), 7);
        EXPECT_EQ(ports[1].impl->getIntegerAttr(Tp::Port::attr_index), 8);
    }
    const std::string noClass = "No meta information could be located for ";
    const std::string noAttr = "Attribute: ";
    const std::string noRole = " Composition child role ";
    struct Case {
        std::string cls, attr, role, expected;
    } cases[] = {
        {"Por", "index", "elements", noClass + "Por"},
        {"Portx", "index", "elements", noClass + "Portx"},
        {"Pors", "index", "elements", noClass + "Pors"},
        {"Qort", "index", "elements", noClass + "Qort"},
        {"Port", "inde", "elements", noAttr + "inde was not found for class Port"},
        {"Port", "indexx", "elements", noAttr + "indexx was not found for class Port"},
        {"Port", "indey", "elements", noAttr + "indey was not found for class Port"},
        {"Port", "jndex", "elements", noAttr + "jndex was not found for class Port"},
        {"Port", "index", "element", noRole + "element was not found in meta information"},
        {"Port", "index", "elementss", noRole + "elementss was not found in meta information"},
        {"Port", "index", "elementz", noRole + "elementz was not found in meta information"},
        {"Port", "index", "flements", noRole + "flements was not found in meta information"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fixedText(refusal(records(c.cls, c.attr, c.role))), c.expected) << c.cls << " " << c.attr << " " << c.role;
}
