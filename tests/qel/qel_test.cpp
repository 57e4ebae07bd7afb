// The QEL tool backend end to end (through DelegatingDataNetwork and ".zug" names) and
// the edge cases of its network, objects, associations and error reporting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "pym/core/delegating_data_network.h"
#include "pym/qel/qel_object.h"
#include "tests/qel/qel_fixture.h"
#include "tests/qel/qel_paradigm.h"
#include "tests/support/canonical_dump.h"
#include "tests/support/file_bytes.h"

using qeltest::Children;
using qeltest::Create;
using qeltest::Link;
using qeltest::QelFixture;
using testfiles::ReadFile;
using zcom::BString;
using zcom::ComPtr;

namespace {

// The tool's own errors, escaping as they are, are among what these tests read.
template <class F>
std::string ErrorOf(F&& f) {
    // Returns the text of whatever f throws, whether a library exception or a tool error. When f
    // throws nothing the text is "(no error)", which is what the nameless-association cases below
    // expect for the case that resolves.
    return qeltest::ErrorOrComErrorOf(f);
}

// Reads the association at the given role as a vector. The default mode gives the objects at the
// far end. ASSOCMODE_LINKS gives the link objects instead, and TARGETFROMCLASS, used from a link
// object, gives the end it holds.
std::vector<Object> Peers(const Object& o, const Object& role, int mode = ASSOCMODE_PEERS) {
    return MakeObjectVector(o.impl->getAssociation(role, mode));
}
// The fixture's files take the prefix "qel-". Every test here works on the one project path the
// fixture gives as file, and on the scratch directory dir.
class Qel : public QelFixture {
public:
    Qel() : QelFixture("qel-") {}
    // Creates a fresh project at the fixture's file with RootFolder as the root class. Semantics 0
    // is the default, and an open network of that kind saves when destroyed (see
    // DestroyingAnOpenNetworkClosesBySemantics).
    std::unique_ptr<QelDataNetwork> NewNetwork(int semantics = 0) {
        auto dn = std::make_unique<QelDataNetwork>(&Qp::descriptor, nullptr);
        dn->CreateNew(file, "Qp", Qp::RootFolder, semantics);
        return dn;
    }
};

}  // namespace

// A name ending in ".zug" in any letter case gets "ZUG=" in front, and a leading "QEL:" in any
// case is dropped. A name already in "KEY=value" form is kept whatever the key, so "ABC=x.zug"
// stays as it is. Any other ending passes through unchanged: "m.zu" stays "m.zu".
TEST(QelNames, ConnectionStrings) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"model.zug", "ZUG=model.zug"},   {"QEL:model.ZUG", "ZUG=model.ZUG"}, {"ZUG=m.zug", "ZUG=m.zug"},
                 {"QEL:ZUG=m.zug", "ZUG=m.zug"},   {"model.txt", "model.txt"},         {"qel:a.Zug", "ZUG=a.Zug"},
                 {"ABC=x.zug", "ABC=x.zug"},       {".zug", "ZUG=.zug"}, {"m.zu", "m.zu"},                   {"a.zug", "ZUG=a.zug"}};
    // The input is added to the failure message so a failing case can be told apart from the
    // others.
    for (auto& c : cases) EXPECT_EQ(QelDataNetwork::createQELconnstr(c.in).utf8(), c.out) << c.in;
}

// Any nonzero code makes CheckQelHr throw qel_exc. The hex text is the 32-bit pattern in lower
// case with no leading zeros: -1 gives ffffffff, and 0x2000F gives 2000f.
TEST(QelErrors, QelExcIsHexadecimal) {
    struct Case {
        std::int32_t code;
        const char* text;
    } cases[] = {{-1, "QEL error: ffffffff"}, {1, "QEL error: 1"}, {zcom::E_POINTER, "QEL error: 80004003"},
                 {0x2000F, "QEL error: 2000f"}};
    for (auto& c : cases) {
        try {
            CheckQelHr(c.code);
            // Reached only if CheckQelHr returned for a nonzero code, which fails the test with
            // the expected text.
            FAIL() << c.text;
        } catch (const qel_exc& e) {
            // A copy is checked rather than the caught object, so a copy must keep what(), hex and
            // code intact.
            qel_exc copy = e;
            EXPECT_STREQ(copy.what(), c.text);
            EXPECT_EQ(std::string("QEL error: ") + copy.hex, c.text);
            EXPECT_EQ(copy.code, c.code);
        }
    }
    EXPECT_NO_THROW(CheckQelHr(0));
}

namespace {
// An object that gives no error information.
struct Mute : zcom::IUnknown {
    // Every interface query is refused, so the error path cannot ask this object for error
    // information. The reference count is fixed at 1 because the object lives on the stack and
    // must never be deleted.
    zcom::HResult QueryInterface(const zcom::Guid&, void** out) override {
        *out = nullptr;
        return zcom::E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
};
}  // namespace

// Covers three forms of COM error text. With no error information from the object, the text is the
// hex code. With the tool object, the text is the tool's own description. With a null interface
// pointer, QelCall yields "ComError" and the code 80004003, which is E_POINTER.
TEST(QelErrors, ComExceptionForms) {
    // The description set here never appears in the first expected text. An object that gives no
    // error information yields only "#" and the code.
    zcom::SetErrorDescription("the tool's description");
    Mute mute;
    EXPECT_EQ(ErrorOf([&] { ThrowComError(zcom::E_FAIL, &mute, zug::IZugFCO::iid); }),
              "Com exception: #80004005\n");
    // The apartment is set up before CreateInstance asks for the tool's collection object.
    zcom::CoInitializeEx(nullptr, zcom::COINIT_APARTMENTTHREADED);
    ComPtr<zug::IZugFCOs> tool;
    ASSERT_EQ(tool.CreateInstance(L"Zug.ZugFCOs"), zcom::S_OK);
    EXPECT_EQ(ErrorOf([&] { QelCall(tool, &zug::IZugFCOs::Append, nullptr); }),
              "Com exception: a required pointer argument is null\n");
    // An empty ComPtr. The call through it fails without reaching the tool.
    ComPtr<zug::IZugFCOs> none;
    EXPECT_EQ(ErrorOf([&] { QelCall(none, &zug::IZugFCOs::Append, nullptr); }), "ComError 80004003");
}

// IdFromText reads both hex groups; the cases fit (prefix - 100) * 100000000 + low. Worked
// examples: 0x65 is 101 and 0x01 is 1, giving 100000001; 0x6a is 106 and 0x10 is 16, giving
// 600000016. The accepted prefixes run 101 to 106, and the low part may reach 100000000 but no
// more (0x05f5e101 is refused). Any refused text throws "QEL error: 1".
TEST(QelIds, ToolIdTexts) {
    struct Case {
        const wchar_t* text;
        // An id of 0 in this table marks a text that must be refused, not a real id.
        std::int32_t id;  // 0: refused with code 1
    } cases[] = {{L"id-0065-00000001", 100000001}, {L"id-006a-00000010", 600000016},
                 {L"id-0065-05f5e100", 200000000}, {L"id-006b-00000001", 0},
                 {L"id-0065-05f5e101", 0},         {L"id-0064-00000001", 0},
                 {L"garbage", 0}};
    for (auto& c : cases) {
        if (c.id) {
            EXPECT_EQ(QelObject::IdFromText(c.text), c.id);
        } else {
            EXPECT_EQ(ErrorOf([&] { QelObject::IdFromText(c.text); }), "QEL error: 1") << zcom::ToUtf8(c.text);
        }
    }
}

// "(5,7)" alone is accepted and keyed by the empty name. In a list, an entry counts only once its
// ';' follows it, so a trailing "B(3,4)" without one is dropped. When a name repeats, the first
// entry wins. A bad number or a missing parenthesis throws "Invalid location string".
TEST(QelPositions, ParseLocation) {
    using Map = std::map<std::string, std::pair<std::int32_t, std::int32_t>>;
    EXPECT_EQ(QelObject::ParseLocation("(5,7)"), (Map{{"", {5, 7}}}));
    EXPECT_EQ(QelObject::ParseLocation("A(1,2);B(3,4);"), (Map{{"A", {1, 2}}, {"B", {3, 4}}}));
    EXPECT_EQ(QelObject::ParseLocation("A(1,2);B(3,4)"), (Map{{"A", {1, 2}}}));
    EXPECT_EQ(QelObject::ParseLocation("A(1,2);A(9,9);"), (Map{{"A", {1, 2}}}));
    for (const char* bad : {"A(1,x);", "(1;", "noparen;", "(x,1)"})
        EXPECT_EQ(ErrorOf([&] { QelObject::ParseLocation(bad); }), "Invalid location string") << bad;
}

// The first folder and the first model get ids from different ranges (600000001 and 100000002),
// and ObjectById maps each back to its object. Copies of an Object compare equal while holding
// separate impls. Once the network is closed, lookups of zero, negative or out-of-range ids give a
// null Object rather than throwing.
TEST_F(Qel, IdsRoundTripAndOutOfRangeIdsAskNothing) {
    auto dn = NewNetwork();
    Object root = dn->GetRootObject();
    Object sys = Create(root, Qp::rootSystems);
    EXPECT_EQ(root.uniqueId(), 600000001);
    EXPECT_EQ(sys.uniqueId(), 100000002);
    EXPECT_EQ(dn->ObjectById(100000002), sys);
    EXPECT_EQ(dn->ObjectById(600000001), root);
    Object copy = sys;
    EXPECT_EQ(copy, sys);
    EXPECT_NE(copy.impl, sys.impl);
    dn->CloseNoUpdate();
    for (std::int32_t id : {0, -5, -100000001, 700000000, 99999999})
        EXPECT_TRUE(dn->ObjectById(id).isNull()) << id;
}

// Each semantics gets 26 renames of the root followed by an abort. Under semantics 0 the abort
// falls back to "v25". Under semantics 2 it falls back to "Qp", so none of the 26 edits was
// committed there.
TEST_F(Qel, EveryTwentySixthChangeCommits) {
    for (int semantics : {0, 2}) {
        auto dn = NewNetwork(semantics);
        Object root = dn->GetRootObject();
        for (int i = 1; i <= 26; ++i) root.impl->setStringAttr(Qp::folderName, "v" + std::to_string(i), true);
        EXPECT_EQ(dn->ChangeCount(), semantics == 2 ? 0 : 0);
        dn->AbortEditSequence();
        // The 26th change committed the 25 before it, and was itself aborted.
        EXPECT_EQ(root.impl->getStringAttr(Qp::folderName), semantics == 2 ? "Qp" : "v25") << semantics;
        dn->CloseNoUpdate();
    }
}

// After the first close, a second close and a SaveAs both do nothing, and no file is written.
// Reopening works. Opening or creating again while open throws "DataNetwork is already open" and
// leaves the network open.
TEST_F(Qel, CloseTwiceAndSaveAsOnAClosedNetworkDoNothing) {
    auto dn = NewNetwork();
    dn->CloseWithUpdate();
    EXPECT_NO_THROW(dn->CloseWithUpdate());
    EXPECT_NO_THROW(dn->SaveAs((dir / "other.zug").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "other.zug"));
    dn->OpenExisting(file, "", 0);
    EXPECT_EQ(ErrorOf([&] { dn->OpenExisting(file, "", 0); }), "DataNetwork is already open");
    EXPECT_EQ(ErrorOf([&] { dn->CreateNew(file, "Qp", Qp::RootFolder, 0); }), "DataNetwork is already open");
    EXPECT_TRUE(dn->IsOpen());
}

// Destroying an open network under semantics 0 saves the edit, so "saved" reaches the file. Under
// semantics 2 the edit is dropped, and the file stays byte for byte the same.
TEST_F(Qel, DestroyingAnOpenNetworkClosesBySemantics) {
    {
        auto dn = NewNetwork(0);
        Create(dn->GetRootObject(), Qp::rootSystems).impl->setStringAttr(Qp::sysName, "saved", true);
    }
    std::string saved = ReadFile(file);
    EXPECT_NE(saved.find("saved"), std::string::npos);
    {
        auto dn = std::make_unique<QelDataNetwork>(&Qp::descriptor, nullptr);
        dn->OpenExisting(file, "", 2);
        Create(dn->GetRootObject(), Qp::rootSystems).impl->setStringAttr(Qp::sysName, "dropped", true);
    }
    EXPECT_EQ(ReadFile(file), saved);
}

// Tool return codes are checked strictly. S_FALSE from CommitTransaction counts as a failure and
// shows as code 1. A failing put_Name reports the tool's text. Reading an attribute of another
// class is left to the tool, which answers -1, while the setters below are refused before the tool
// is asked.
TEST_F(Qel, CheckedSuccessCodesAndWrapperFailures) {
    auto dn = NewNetwork();
    Object root = dn->GetRootObject();
    zug::FailNextCall("CommitTransaction", zcom::S_FALSE);
    EXPECT_EQ(ErrorOf([&] { dn->CommitEditSequence(); }), "QEL error: 1");
    zug::FailNextCall("put_Name", zcom::E_FAIL);
    EXPECT_EQ(ErrorOf([&] { root.impl->setStringAttr(Qp::folderName, "x", true); }),
              "Com exception: injected failure of put_Name\n");
    EXPECT_EQ(ErrorOf([&] { root.impl->getIntegerAttr(Qp::sysCount); }), "QEL error: ffffffff");
    // A value of another class's attribute is refused before the tool is asked.
    EXPECT_EQ(ErrorOf([&] { root.impl->setRealAttr(Qp::sysWeight, 1, true); }),
              "setRealAttr: attribute 'weight' of class System is not an attribute of class RootFolder nor of any "
              "of its bases; nothing was set");
    // So is a setter of another kind than the attribute's.
    EXPECT_EQ(ErrorOf([&] { root.impl->setBooleanAttr(Qp::folderName, true, true); }),
              "setBooleanAttr: attribute 'name' of class RootFolder is of kind String, and setBooleanAttr writes a "
              "Boolean; nothing was set");
    EXPECT_EQ(ErrorOf([&] { root.impl->getStringAttr(Qp::sysPosition); }), "QEL error: ffffffff");
    dn->CloseNoUpdate();
}

// An injected failure while opening gives the project up: the network is not open, a plain retry
// succeeds, and the file is left unchanged. Creating with SubFolder as the root class fails with
// -1 and leaves no file behind.
TEST_F(Qel, AFailedOpenGivesTheProjectUpAndKeepsTheError) {
    NewNetwork()->CloseWithUpdate();
    std::string before = ReadFile(file);
    auto dn = std::make_unique<QelDataNetwork>(&Qp::descriptor, nullptr);
    zug::FailNextCall("get_RootFolder", zcom::E_FAIL);
    EXPECT_EQ(ErrorOf([&] { dn->OpenExisting(file, "", 0); }), "Com exception: injected failure of get_RootFolder\n");
    EXPECT_FALSE(dn->IsOpen());
    dn->OpenExisting(file, "", 0);
    EXPECT_TRUE(dn->IsOpen());
    dn->CloseNoUpdate();
    EXPECT_EQ(ReadFile(file), before);
    // A root of another class than asked for: code -1, and the project is given up.
    EXPECT_EQ(ErrorOf([&] { dn->CreateNew((dir / "n.zug").string(), "Qp", Qp::SubFolder, 0); }),
              "QEL error: ffffffff");
    EXPECT_FALSE(std::filesystem::exists(dir / "n.zug"));
}

namespace {
// A project object of another tool version (or none), registered in place of the tool's.
std::int32_t fakeVersion = 0;
// Whether the fake answers for the version interface. When false, the version reads as 0 in the
// expected text.
bool fakeHasVersion = true;
// Answers IUnknown and IZugProject, and IZugVersionInfo only while fakeHasVersion is set, always
// with the same pointer. It starts with one reference and deletes itself when the count reaches
// zero.
struct FakeProject final : zug::IZugVersionInfo {
    std::uint32_t refs = 1;
    zcom::HResult QueryInterface(const zcom::Guid& iid, void** out) override {
        *out = nullptr;
        if (iid == zcom::IUnknown::iid || (fakeHasVersion && iid == zug::IZugVersionInfo::iid) ||
            iid == zug::IZugProject::iid) {
            // Only the version is ever asked of it.
            *out = static_cast<zug::IZugVersionInfo*>(this);
            ++refs;
            return zcom::S_OK;
        }
        return zcom::E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++refs; }
    std::uint32_t Release() override {
        std::uint32_t n = --refs;
        if (n == 0) delete this;
        return n;
    }
    zcom::HResult get_Version(std::int32_t* v) override {
        *v = fakeVersion;
        return zcom::S_OK;
    }
};
// The creation holds one reference and QueryInterface adds a second; Release then drops the
// creation's. On success the caller holds the only reference. On failure the count reaches zero
// and the fake is deleted.
zcom::HResult NewFake(const zcom::Guid& iid, void** out) {
    auto* p = new FakeProject;
    zcom::HResult hr = p->QueryInterface(iid, out);
    p->Release();
    return hr;
}
}  // namespace

// The fake factory replaces the tool's project class for the length of both cases. A version other
// than 2000F, or a project with no version interface, makes the open fail with both versions in
// the text. The original factory is restored at the end.
TEST_F(Qel, TheToolVersionMustMatch) {
    zcom::Guid clsid{};
    ASSERT_EQ(zcom::CLSIDFromProgID(L"Zug.ZugProject", &clsid), zcom::S_OK);
    auto original = zcom::RegisterClass(L"Zug.ZugProject", clsid, &NewFake);
    struct Case {
        bool has;
        std::int32_t version;
        const char* text;
    } cases[] = {{true, 0x20010, "Incompatible QEL version QEL:20010 PYM:2000F"},
                 {false, 0, "Incompatible QEL version QEL:0 PYM:2000F"}};
    for (auto& c : cases) {
        fakeHasVersion = c.has;
        fakeVersion = c.version;
        QelDataNetwork dn(&Qp::descriptor, nullptr);
        EXPECT_EQ(ErrorOf([&] { dn.OpenExisting(file, "", 0); }), c.text);
    }
    zcom::RegisterClass(L"Zug.ZugProject", clsid, original);
}

// Covers one value of each attribute kind, read back through the backend.
TEST_F(Qel, AttributesOfEveryKind) {
    auto dn = NewNetwork();
    Object root = dn->GetRootObject();
    root.impl->setStringAttr(Qp::folderComment, "on the folder", true);
    EXPECT_EQ(root.impl->getStringAttr(Qp::folderComment), "on the folder");
    Object sys = Create(root, Qp::rootSystems);
    // The integer goes through 32 bits: 2^32 + 5 reads back as 5, while -1 comes back unchanged.
    sys.impl->setIntegerAttr(Qp::sysCount, (std::int64_t(1) << 32) + 5, true);
    EXPECT_EQ(sys.impl->getIntegerAttr(Qp::sysCount), 5);
    sys.impl->setIntegerAttr(Qp::sysCount, -1, true);
    EXPECT_EQ(sys.impl->getIntegerAttr(Qp::sysCount), -1);
    sys.impl->setBooleanAttr(Qp::sysEnabled, true, true);
    EXPECT_TRUE(sys.impl->getBooleanAttr(Qp::sysEnabled));
    sys.impl->setRealAttr(Qp::sysWeight, 0.1, true);
    EXPECT_EQ(sys.impl->getRealAttr(Qp::sysWeight), 0.1);
    // The separator ';' and the backslash inside array items come back intact, so the array
    // encoding keeps them as they are.
    sys.impl->setStringAttrArr(Qp::sysTags, {"a;b", "c\\"}, true);
    EXPECT_EQ(sys.impl->getStringAttrArr(Qp::sysTags), (std::vector<std::string>{"a;b", "c\\"}));
    sys.impl->setStringAttr(Qp::sysNote, "\xC3\xA9t\xC3\xA9", true);
    EXPECT_EQ(sys.impl->getStringAttr(Qp::sysNote), "\xC3\xA9t\xC3\xA9");
    // Positions: a root object has no parts; a child shows in both aspects of its model.
    EXPECT_EQ(sys.impl->getStringAttr(Qp::sysPosition), "");
    Object inner = Create(sys, Qp::sysSubsystems);
    EXPECT_EQ(inner.impl->getStringAttr(Qp::sysPosition), "Structure(0,0);Ports(0,0);");
    // An unnamed position sets only the Structure aspect.
    inner.impl->setStringAttr(Qp::sysPosition, "(5,7)", true);
    EXPECT_EQ(inner.impl->getStringAttr(Qp::sysPosition), "Structure(5,7);Ports(0,0);");
    // Named entries set their own aspects and unknown names are ignored. The result is listed in
    // aspect order, not in the order given.
    inner.impl->setStringAttr(Qp::sysPosition, "Ports(1,2);Structure(3,4);Other(9,9);", true);
    EXPECT_EQ(inner.impl->getStringAttr(Qp::sysPosition), "Structure(3,4);Ports(1,2);");
    // Only "Ports(8,8)" is parsed, since the second entry lacks its ';'. That single entry's
    // coordinates land on Structure, and Ports keeps (1,2).
    inner.impl->setStringAttr(Qp::sysPosition, "Ports(8,8);Structure(6,6)", true);  // one entry
    EXPECT_EQ(inner.impl->getStringAttr(Qp::sysPosition), "Structure(8,8);Ports(1,2);");
    // An empty position string changes nothing.
    inner.impl->setStringAttr(Qp::sysPosition, "", true);
    EXPECT_EQ(inner.impl->getStringAttr(Qp::sysPosition), "Structure(8,8);Ports(1,2);");
    EXPECT_EQ(ErrorOf([&] { inner.impl->setStringAttr(Qp::sysPosition, "A(1,x);B(1,1);", true); }),
              "Invalid location string");
    dn->CloseNoUpdate();
}

// The wiring here pairs each child role with the tool's roles for getChildren, getParent,
// setParent, setChildren and detach.
TEST_F(Qel, ContainmentRolesMatchToolRoles) {
    auto dn = NewNetwork();
    Object root = dn->GetRootObject();
    Object sys = Create(root, Qp::rootSystems);
    Object in = Create(sys, Qp::sysPorts, Qp::InPort);
    Object out = Create(sys, Qp::sysPorts, Qp::OutPort);
    Object sub = Create(sys, Qp::sysSubsystems);
    Object r = Create(sys, Qp::sysRefs);
    EXPECT_EQ(Children(sys, Qp::sysPorts).size(), 2u);
    EXPECT_EQ(Children(sys, Qp::sysPorts, Qp::InPort).size(), 1u);
    EXPECT_EQ(Children(sys, Qp::sysSubsystems).size(), 1u);
    EXPECT_EQ(Children(sys, NullChildRole).size(), 4u);
    EXPECT_EQ(Object(in.impl->getParent(Qp::portOwner)), sys);
    // portOwner is the only parent role that fits a port, so asking with systemOuter gives null
    // rather than an error.
    EXPECT_TRUE(Object(in.impl->getParent(Qp::systemOuter)).isNull());  // a role that does not fit
    EXPECT_EQ(Object(sub.impl->getParent(NullParentRole)), sys);
    EXPECT_EQ(Object(sys.impl->getParent(Qp::systemRoot)), root);
    EXPECT_EQ(Children(root, Qp::rootSystems).size(), 1u);
    // subHeld is the role of the SubFolder composition. Asked of the root folder, it is refused as
    // ambiguous rather than answered empty.
    EXPECT_EQ(ErrorOf([&] { Children(root, Qp::subHeld); }), "Ambigious role specification for folder parents");
    // Moving keeps the object's identity in the tool. Without a role the first tool role
    // of the kind is taken; a polymorphic role names no single tool role.
    Object other = Create(root, Qp::rootSystems);
    std::int32_t id = in.uniqueId();
    in.impl->setParent(other.impl, NullParentRole, true);
    EXPECT_EQ(in.uniqueId(), id);
    EXPECT_EQ(Object(in.impl->getParent(NullParentRole)), other);
    // portOwner's child role targets the abstract Port, so no single tool role can be named for
    // the move. The tool refuses the root folder as a parent with code 1, and the wrong role with
    // -1.
    EXPECT_EQ(ErrorOf([&] { in.impl->setParent(sys.impl, Qp::portOwner, true); }), "Role not found in model: ports");
    EXPECT_EQ(ErrorOf([&] { in.impl->setParent(root.impl, Qp::portOwner, true); }), "QEL error: 1");
    EXPECT_EQ(ErrorOf([&] { in.impl->setParent(other.impl, Qp::systemOuter, true); }), "QEL error: ffffffff");
    sub.impl->setParent(other.impl, Qp::systemOuter, true);
    EXPECT_EQ(Children(other, Qp::sysSubsystems).size(), 1u);
    // setChildren for one role: exactly these, the rest destroyed, other roles left alone.
    Object sub2 = Create(sys, Qp::sysSubsystems);
    // sub now lives under other. setChildren moves it back, keeps only the listed objects in that
    // role and destroys sub2. That leaves other with no subsystems.
    sys.impl->setChildren(Qp::sysSubsystems, {sub.impl}, true);
    EXPECT_EQ(Children(sys, Qp::sysSubsystems), (std::vector<Object>{sub}));
    EXPECT_TRUE(Children(other, Qp::sysSubsystems).empty());
    sys.impl->setChildren(Qp::sysSubsystems, {}, true);
    // Only out and r remain under sys, because in was moved to other earlier.
    EXPECT_EQ(Children(sys, NullChildRole).size(), 2u);
    // detach destroys; a second detach of the deleted object does nothing.
    Object r2 = r;
    r.impl->detach();
    // The copy refers to the destroyed object, and its detach does nothing rather than throw.
    EXPECT_NO_THROW(r2.impl->detach());
    EXPECT_EQ(Children(sys, NullChildRole).size(), 1u);
    dn->CloseNoUpdate();
}

// Each refusal is paired with its text. No role and no kind, a kind outside the role, a kind the
// parent cannot hold, a folder role on another folder class, a child in an atom, an abstract kind
// under a polymorphic role, and hasRealArchetype on a plain object all fail. The abstract case
// tries the role name made of the kind name followed by the role name.
TEST_F(Qel, CreateChildRefusals) {
    auto dn = NewNetwork();
    Object root = dn->GetRootObject();
    Object sys = Create(root, Qp::rootSystems);
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* text;
    } cases[] = {
        {"no role no kind", [&] { Create(sys, NullChildRole); }, "Neither role nor kind is given!!!"},
        {"kind not of the role", [&] { Create(sys, Qp::sysPorts, Qp::System); },
         "QelObject::CreateChild(): Role-Kindname mismatch"},
        {"kind not in the folder", [&] { Create(root, NullChildRole, Qp::InPort); },
         "Parent cannot have children of this kind"},
        {"kind not in the model", [&] { Create(sys, NullChildRole, Qp::RootFolder); },
         "Parent cannot have children of this kind"},
        {"folder role of another parent", [&] { Create(root, Qp::subHeld); },
         "Ambigious role specification for folder parents"},
        {"in an atom", [&] { Create(Create(sys, Qp::sysPorts, Qp::InPort), Qp::sysPorts, Qp::InPort); },
         "QEL error: 1"},
        {"abstract kind under a polymorphic role", [&] { Create(sys, Qp::sysPorts, Qp::Port); },
         "Role not found in model: Portports"},
        {"hasRealArchetype without archetype", [&] { sys.hasRealArchetype(); },
         "hasRealArchetype() can be evaluated only on instantiated  or derived objects, or (inherited)children of "
         "derived objects."},
    };
    for (auto& c : cases) EXPECT_EQ(ErrorOf(c.run), c.text) << c.name;
    EXPECT_FALSE(sys.impl->isSubtype());
    EXPECT_FALSE(sys.impl->isInstance());
    // Without a role the only role of the kind is chosen.
    Object port = Create(sys, NullChildRole, Qp::OutPort);
    // Two ports, because the "in an atom" case created an InPort under sys before its own creation
    // failed.
    EXPECT_EQ(Children(sys, Qp::sysPorts).size(), 2u);
    dn->CloseNoUpdate();
}

// The derivation comes from the tool. The instance reads the archetype's label, and the instance's
// inherited port gives false for hasRealArchetype rather than throwing. Across the derivation
// association, archetype gives the archetype and derived gives both the subtype and the instance.
// Setting that association is refused.
TEST_F(Qel, DerivationIsTheTools) {
    auto dn = NewNetwork();
    Object root = dn->GetRootObject();
    Object arch = Create(root, Qp::rootSystems);
    arch.impl->setStringAttr(Qp::sysLabel, "from the archetype", true);
    Create(arch, Qp::sysPorts, Qp::InPort);
    Object sub = Create(root, Qp::rootSystems, Object(), arch, true);
    Object inst = Create(root, Qp::rootSystems, Object(), arch, false);
    EXPECT_TRUE(sub.impl->isSubtype());
    EXPECT_TRUE(inst.impl->isInstance());
    EXPECT_TRUE(sub.hasRealArchetype());
    EXPECT_EQ(sub.archetype(), arch);
    EXPECT_EQ(arch.derived(), (ObjectSet{sub}));
    EXPECT_EQ(arch.instances(), (ObjectSet{inst}));
    EXPECT_EQ(inst.impl->getStringAttr(Qp::sysLabel), "from the archetype");
    auto ports = Children(inst, Qp::sysPorts);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_FALSE(ports[0].hasRealArchetype());
    EXPECT_EQ(Peers(sub, Qp::archetype), (std::vector<Object>{arch}));
    EXPECT_EQ(Peers(arch, Qp::derived).size(), 2u);
    EXPECT_EQ(ErrorOf([&] { Link(arch, Qp::derived, {}); }), "Setting Archetype/Derived relations is not supported");
    dn->CloseNoUpdate();
}

// A reference holds at most one target. Two targets are refused and the old one is kept. Linking
// from the referred end retargets the reference, and an empty list clears it. A set's membership
// can be written from either end, and an empty list at the member end takes that member out of
// every set.
TEST_F(Qel, ReferencesAndSets) {
    auto dn = NewNetwork();
    Object root = dn->GetRootObject();
    Object sys = Create(root, Qp::rootSystems);
    Object a = Create(sys, Qp::sysSubsystems), b = Create(sys, Qp::sysSubsystems);
    Object r = Create(sys, Qp::sysRefs);
    Link(r, Qp::ref, {a});
    EXPECT_EQ(Peers(r, Qp::ref), (std::vector<Object>{a}));
    EXPECT_EQ(Peers(a, Qp::referrers), (std::vector<Object>{r}));
    EXPECT_EQ(ErrorOf([&] { Link(r, Qp::ref, {a, b}); }), "Attempt to set multiple values for a reference");
    EXPECT_EQ(Peers(r, Qp::ref), (std::vector<Object>{a}));
    Link(b, Qp::referrers, {r});  // from the referred end
    EXPECT_EQ(Peers(r, Qp::ref), (std::vector<Object>{b}));
    Link(r, Qp::ref, {});
    EXPECT_TRUE(Peers(r, Qp::ref).empty());
    Object in = Create(sys, Qp::sysPorts, Qp::InPort), out = Create(sys, Qp::sysPorts, Qp::OutPort);
    Object g1 = Create(sys, Qp::sysGroups), g2 = Create(sys, Qp::sysGroups);
    Link(g1, Qp::contents, {in, out});
    Link(out, Qp::sets, {g1, g2});
    EXPECT_EQ(Peers(g1, Qp::contents).size(), 2u);
    EXPECT_EQ(Peers(out, Qp::sets).size(), 2u);
    Link(in, Qp::sets, {});
    EXPECT_EQ(Peers(g1, Qp::contents), (std::vector<Object>{out}));
    dn->CloseNoUpdate();
}

// Two sibling systems inside an outer one with a port on each, a third one that a reference
// beside it refers to, and a system out of reach.
class QelWires : public Qel {
public:
    // Ports: pa on a, pb on b, pfar on far, po on outer itself, and premote on remote. remote is a
    // second root-level system that shares no model with outer.
    std::unique_ptr<QelDataNetwork> dn;
    Object outer, a, b, far, farRef, pa, pb, pfar, po, remote, premote;
    // The base SetUp runs first, since NewNetwork needs the fixture's file path.
    void SetUp() override {
        Qel::SetUp();
        dn = NewNetwork();
        Object root = dn->GetRootObject();
        outer = Create(root, Qp::rootSystems);
        a = Create(outer, Qp::sysSubsystems);
        b = Create(outer, Qp::sysSubsystems);
        far = Create(outer, Qp::sysSubsystems);
        remote = Create(root, Qp::rootSystems);
        premote = Create(remote, Qp::sysPorts, Qp::InPort);
        farRef = Create(outer, Qp::sysRefs);
        Link(farRef, Qp::ref, {far});
        pa = Create(a, Qp::sysPorts, Qp::OutPort);
        pb = Create(b, Qp::sysPorts, Qp::InPort);
        pfar = Create(far, Qp::sysPorts, Qp::InPort);
        po = Create(outer, Qp::sysPorts, Qp::OutPort);
    }
    // The open network is destroyed before the base teardown. Under semantics 0 that saves the
    // project.
    void TearDown() override {
        dn.reset();
        Qel::TearDown();
    }
};

// Ports on two sibling systems are wired by a Wire created in their common parent, outer. The
// peers can be read from either port, or from the wire through TARGETFROMCLASS. Mode 7 is refused
// while there is a connection to read. With none, as on po, it quietly gives nothing.
TEST_F(QelWires, PortsOfSiblingsAreWiredInTheGrandparent) {
    Link(pa, Qp::dst, {pb});
    auto wires = Children(outer, Qp::sysWires);
    ASSERT_EQ(wires.size(), 1u);
    EXPECT_EQ(Peers(pb, Qp::src), (std::vector<Object>{pa}));
    EXPECT_EQ(Peers(wires[0], Qp::src, TARGETFROMCLASS), (std::vector<Object>{pa}));
    EXPECT_EQ(Peers(wires[0], Qp::dst, TARGETFROMCLASS), (std::vector<Object>{pb}));
    auto links = Peers(pa, Qp::dst, ASSOCMODE_LINKS);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].impl->type(), Qp::Wire);
    EXPECT_EQ(ErrorOf([&] { Peers(pa, Qp::dst, 7); }), "Invalid access mode");
    EXPECT_TRUE(Peers(po, Qp::dst, 7).empty());  // no connection counts: no complaint
    // The same objects again change nothing; an empty list removes the wire.
    Link(pa, Qp::dst, {pb});
    EXPECT_EQ(Children(outer, Qp::sysWires).size(), 1u);
    Link(pa, Qp::dst, {});
    EXPECT_TRUE(Children(outer, Qp::sysWires).empty());
}

namespace {
// The number of references the tool records on the destination side of a connection. 1 means the
// wire reaches its port through farRef.
std::size_t DstChainLength(const Object& wire) {
    auto conn = static_cast<QelObject*>(wire.impl)->Fco().As<zug::IZugSimpleConnection>();
    ComPtr<zug::IZugFCOs> refs;
    QelCall(conn, &zug::IZugSimpleConnection::get_DstReferences, refs.put());
    std::int32_t n = 0;
    QelCall(refs, &zug::IZugFCOs::get_Count, &n);
    return static_cast<std::size_t>(n);
}
}  // namespace

// Each injected failure is consumed by the next call of that name. The first failure sends the po
// to pfar wire through farRef. The second is met by a plain retry, since nothing refers to a or b.
// Two failures in a row exhaust outer, which has no parent model, and the link fails without
// removing the existing wire to pfar.
TEST_F(QelWires, RetriesReachedOnlyByFailure) {
    // The plain creation fails: the second attempt passes the chain made of the reference.
    zug::FailNextCall("CreateSimpleConn", zcom::E_FAIL);
    Link(po, Qp::dst, {pfar});
    auto wires = Children(outer, Qp::sysWires);
    ASSERT_EQ(wires.size(), 1u);
    EXPECT_EQ(DstChainLength(wires[0]), 1u);
    EXPECT_EQ(Peers(pfar, Qp::src), (std::vector<Object>{po}));
    // Without a chain to offer, a failed plain creation is simply tried again.
    zug::FailNextCall("CreateSimpleConn", zcom::E_FAIL);
    Link(pa, Qp::dst, {pb});
    EXPECT_EQ(Children(outer, Qp::sysWires).size(), 2u);
    // Both attempts in the parent fail; outer has no parent model to try next. The wire
    // to pfar, no longer wanted, stays: the failed edit changes nothing.
    zug::FailNextCall("CreateSimpleConn", zcom::E_FAIL);
    zug::FailNextCall("CreateSimpleConn", zcom::E_FAIL);
    EXPECT_EQ(ErrorOf([&] { Link(po, Qp::dst, {pa}); }), "Cannot create conn association Wire");
    // No model of the parent or grandparent holds both ends.
    EXPECT_EQ(ErrorOf([&] { Link(po, Qp::dst, {premote}); }), "Cannot create conn association Wire");
    EXPECT_EQ(Peers(po, Qp::dst), (std::vector<Object>{pfar}));
    // Setting an end plainly fails: the chain to it is looked for, and used.
    ASSERT_EQ(Children(outer, Qp::sysWires).size(), 2u);
    // The second wire is pa to pb, as the ASSERT on its src checks.
    auto wire = Children(outer, Qp::sysWires)[1];
    ASSERT_EQ(Peers(wire, Qp::src, TARGETFROMCLASS), (std::vector<Object>{pa}));
    // When the plain SetDst fails, the chain through farRef is used instead, as DstChainLength
    // then shows.
    zug::FailNextCall("SetDst", zcom::E_FAIL);
    Link(wire, Qp::dst, {pfar}, TARGETFROMCLASS);
    EXPECT_EQ(DstChainLength(wire), 1u);
    EXPECT_EQ(Peers(wire, Qp::dst, TARGETFROMCLASS), (std::vector<Object>{pfar}));
    EXPECT_EQ(ErrorOf([&] { Link(wire, Qp::dst, {premote}, TARGETFROMCLASS); }),
              "Could not reach connecting port FCO through references to it's parent, starting from the connection "
              "object. Debug info:Parent model of the connection: System, name of peer: InPort");
    EXPECT_EQ(ErrorOf([&] { Link(wire, Qp::dst, {}, TARGETFROMCLASS); }), "Connection must have exactly one src/dst");
    // ConnectionReferencesTo is refused on anything but a connection; a port is used here.
    EXPECT_EQ(ErrorOf([&] { static_cast<QelObject*>(po.impl)->ConnectionReferencesTo(
                  static_cast<QelObject*>(pfar.impl)->Fco()); }),
              "Method valid only for connections!");
}

// Chain connections join sibling systems and may loop from a system to itself. An empty list
// clears them. Two root-level systems have no common model, so linking them fails.
TEST_F(QelWires, ChainsBetweenSiblingsAndSelfLoops) {
    Link(a, Qp::next, {b});
    EXPECT_EQ(Peers(a, Qp::next), (std::vector<Object>{b}));
    EXPECT_EQ(Peers(b, Qp::prev), (std::vector<Object>{a}));
    // Chain connections have no class: getChildren passes over them.
    EXPECT_EQ(Children(outer, NullChildRole).size(), 5u);
    Link(a, Qp::next, {a});
    Link(a, Qp::next, {});
    EXPECT_TRUE(Peers(a, Qp::next).empty());
    EXPECT_EQ(ErrorOf([&] { Link(outer, Qp::next, {remote}); }), "Cannot create conn association Chain");
}

// A full model is built through the delegating network, dumped and saved. Reopening with a "QEL:"
// prefix gives the same dump. Edits closed without update leave the file byte for byte unchanged.
// CloseAs writes a copy that dumps the same, while the original file stays as it was.
TEST_F(Qel, EndToEndThroughTheDelegatingNetwork) {
    std::string before;
    {
        DelegatingDataNetwork dn(&Qp::descriptor);
        dn.CreateNew(file, "Qp", Qp::RootFolder, 0);
        Object root = dn.GetRootObject();
        root.impl->setStringAttr(Qp::folderName, "top", true);
        root.impl->setStringAttr(Qp::folderComment, "a comment", true);
        Object folder = Create(root, Qp::rootFolders);
        folder.impl->setStringAttr(Qp::subName, "sub", true);
        Object held = Create(folder, Qp::subHeld);
        Object sys = Create(root, Qp::rootSystems);
        sys.impl->setStringAttr(Qp::sysName, "S", true);
        sys.impl->setStringAttr(Qp::sysLabel, "label", true);
        sys.impl->setIntegerAttr(Qp::sysCount, 3, true);
        sys.impl->setRealAttr(Qp::sysWeight, 2.5, true);
        sys.impl->setBooleanAttr(Qp::sysEnabled, true, true);
        sys.impl->setStringAttrArr(Qp::sysTags, {"x", "y"}, true);
        sys.impl->setStringAttr(Qp::sysNote, "noted", true);
        Object a = Create(sys, Qp::sysSubsystems), b = Create(sys, Qp::sysSubsystems);
        a.impl->setStringAttr(Qp::sysPosition, "Structure(10,20);Ports(30,40);", true);
        Object pa = Create(a, Qp::sysPorts, Qp::OutPort), pb = Create(b, Qp::sysPorts, Qp::InPort);
        pa.impl->setRealAttr(Qp::portRate, 0.25, true);
        Link(pa, Qp::dst, {pb});
        Children(sys, Qp::sysWires)[0].impl->setRealAttr(Qp::wireDelay, 1.5, true);
        Link(a, Qp::next, {b});
        Object r = Create(sys, Qp::sysRefs);
        Link(r, Qp::ref, {held});
        Object g = Create(sys, Qp::sysGroups);
        Link(g, Qp::contents, {pa, pb});
        Object subtype = Create(root, Qp::rootSystems, Object(), sys, true);
        Object instance = Create(root, Qp::rootSystems, Object(), sys, false);
        // An instance refuses structure, yet this attribute write is accepted.
        instance.impl->setIntegerAttr(Qp::sysCount, 9, true);
        Create(subtype, Qp::sysPorts, Qp::InPort);
        before = CanonicalDump(dn);
        dn.CloseWithUpdate();
    }
    for (const char* part : {"archetype = ", "(subtype)", "(instance)", "link next = ", "link ref = ", "link contents = ",
                             "end dst = ", "System.note = \"noted\"", "System.tags = [\"x\", \"y\"]",
                             "Wire.delay = 1.5", "RootFolder.comment = \"a comment\""})
        EXPECT_NE(before.find(part), std::string::npos) << part << "\n" << before;
    EXPECT_NE(before.find("Structure(10,20);Ports(30,40);"), std::string::npos);
    std::string saved = ReadFile(file);
    {
        DelegatingDataNetwork dn(&Qp::descriptor);
        dn.OpenExisting("QEL:" + file, "", 0);
        EXPECT_EQ(CanonicalDump(dn), before);
        Object root = dn.GetRootObject();
        Create(root, Qp::rootSystems);
        root.impl->setStringAttr(Qp::folderName, "changed", true);
        dn.CloseNoUpdate();
    }
    EXPECT_EQ(ReadFile(file), saved);
    {
        DelegatingDataNetwork dn(&Qp::descriptor);
        dn.OpenExisting(file, "", 0);
        EXPECT_EQ(CanonicalDump(dn), before);
        dn.CloseAs((dir / "copy.zug").string());
    }
    EXPECT_EQ(ReadFile(file), saved);
    DelegatingDataNetwork copy(&Qp::descriptor);
    copy.OpenExisting((dir / "copy.zug").string(), "", 0);
    EXPECT_EQ(CanonicalDump(copy), before);
    copy.CloseNoUpdate();
}

// Resolved association records are keyed by the association's uniqueId, with the kind and the
// first role. Wire has kind 4 and derivation kind 1. The table empties when the last live network
// closes. A second open while one is live reuses the record with the same meta pointer.
TEST_F(Qel, SecondOpenKeepsTheResolvedRecords) {
    auto first = NewNetwork();
    auto& table = QelAssociationTable();
    ASSERT_EQ(table.count(Qp::assocWire.uniqueId()), 1u);
    zug::IZugMetaBase* meta = table.at(Qp::assocWire.uniqueId()).meta.get();
    EXPECT_EQ(table.at(Qp::assocWire.uniqueId()).kind, 4);
    EXPECT_EQ(table.at(Qp::assocWire.uniqueId()).role, Qp::src);
    EXPECT_EQ(table.at(Qp::assocReference.uniqueId()).role, Qp::referrers);
    EXPECT_EQ(table.at(Qp::assocGroup.uniqueId()).role, Qp::sets);
    EXPECT_EQ(table.at(Qp::assocChain.uniqueId()).role, Qp::prev);
    EXPECT_EQ(table.at(Qp::assocDerivation.uniqueId()).kind, 1);
    first->CloseWithUpdate();  // the only live network: the table empties
    EXPECT_TRUE(table.empty());
    // Reopening resolves the records again, so meta is read afresh before the second network
    // opens.
    first->OpenExisting(file, "", 0);
    meta = table.at(Qp::assocWire.uniqueId()).meta.get();
    QelDataNetwork second(&Qp::descriptor, nullptr);
    second.OpenExisting(file, "", 2);
    EXPECT_EQ(table.at(Qp::assocWire.uniqueId()).meta.get(), meta);
    first->CloseNoUpdate();  // another network is still live: the table stays
    EXPECT_FALSE(table.empty());
    second.CloseNoUpdate();
}

// Each case edits the tool paradigm text, registers it, and expects CreateNew to fail with the
// resolution error and leave the network closed.
TEST_F(Qel, ResolutionRulesAndTheirErrors) {
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        const char* text;
    } cases[] = {
        {"reference kind missing", "reference SysRef", "atom SysRefX", "Cannot resolve association Reference\n"},
        {"reference kind of another type", "reference SysRef", "atom SysRef",
         "Association resolves to invalid object type: SysRef"},
        {"connection names fit no role", "value Chain sName prev", "value Chain sName before",
         "Association resolves to invalid object type: Chain"},
        {"set end names", "value Group mName contents", "value Group mName members",
         "Association end names mismatch: Group"},
        {"connection kind missing", "connection Chain", "atom Chain", "Association resolves to invalid object type: Chain"},
        {"wire kind missing", "connection Wire", "set Wire", "Association resolves to invalid object type: Wire"},
    };
    for (auto& c : cases) {
        std::string text = Qp::ToolParadigm();
        std::string from = c.from;
        // Renaming a kind renames every line that names it.
        for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + 1)) {
            text.replace(pos, from.size(), c.to);
            break;
        }
        // Paradigms and records from earlier cases are cleared, so the edited paradigm is the one
        // resolved.
        zug::UnregisterParadigms();
        QelAssociationTable().clear();
        std::string paradigm = text;
        // With the kind renamed to SysRefX, every other line naming SysRef is dropped so that
        // registration still succeeds.
        if (std::string(c.to) == "atom SysRefX") {
            // remove every other line about SysRef, so the paradigm stays well formed
            std::istringstream in(text);
            paradigm.clear();
            for (std::string line; std::getline(in, line);)
                if (line.find("SysRef") == std::string::npos || line == "atom SysRefX") paradigm += line + "\n";
        }
        // With SysRef turned into an atom, the lines beginning with "refers" are dropped. The kind
        // then only fails to be a reference.
        if (std::string(c.to) == "atom SysRef") {
            std::istringstream in(text);
            paradigm.clear();
            for (std::string line; std::getline(in, line);)
                if (line.rfind("refers", 0) != 0) paradigm += line + "\n";
        }
        ASSERT_EQ(zug::RegisterParadigm(paradigm), zcom::S_OK) << c.name;
        QelDataNetwork dn(&Qp::descriptor, nullptr);
        EXPECT_EQ(ErrorOf([&] { dn.CreateNew(file, "Qp", Qp::RootFolder, 0); }), c.text) << c.name;
        EXPECT_FALSE(dn.IsOpen());
    }
}

// After the records are cleared mid-session, an association lookup fails instead of being resolved
// anew.
TEST_F(Qel, AssociationsOfAnotherOpenAreNotGuessed) {
    auto dn = NewNetwork();
    Object sys = Create(dn->GetRootObject(), Qp::rootSystems);
    QelAssociationTable().clear();
    EXPECT_EQ(ErrorOf([&] { Peers(sys, Qp::next); }), "Cannot resolve association Chain\n");
    dn->CloseNoUpdate();
}

// The QEL backend is listed among the backend names and is chosen for an upper-case ".ZUG" name.
// The caller owns the returned network and deletes it.
TEST_F(Qel, RegisteredForTheZugExtension) {
    EXPECT_NE(BackendNames().find(" QEL"), std::string::npos);
    DataNetwork* dn = CreateBackendDataNetwork("m.ZUG", &Qp::descriptor, nullptr);
    ASSERT_NE(dn, nullptr);
    EXPECT_NE(dynamic_cast<QelDataNetwork*>(dn), nullptr);
    delete dn;
}

// The diagram is static and built once, so repeated runs reuse it. Its descriptor's initializer
// does nothing, because the diagram is built here. Two classes named "Same" make the constructor
// throw.
TEST_F(Qel, DuplicateClassNamesAreRefused) {
    static Uml::Diagram twice;
    static ParadigmDescriptor descriptor{&twice, [] {}};
    if (twice.isNull()) {
        twice = Uml::CreateDiagram();
        Uml::InitDiagram(twice, "Twice");
        for (int i = 0; i < 2; ++i) Uml::InitClass(Uml::CreateClass(), twice, "Same", false);
    }
    EXPECT_EQ(ErrorOf([&] { QelDataNetwork dn(&descriptor, nullptr); }),
              "Insert failed when creating meta classes by name map!");
    // The refused network never became live: the next one alone empties the table on close.
    auto dn = NewNetwork();
    dn->CloseWithUpdate();
    EXPECT_TRUE(QelAssociationTable().empty());
}

// A commit that fails while an open network is deleted is reported out of the destructor, after
// the network has left the live networks. While another exception is unwinding, the same failure
// is swallowed, and "first" is what arrives.
TEST_F(Qel, TheDestructorFinishesItsCleanupBeforeReporting) {
    QelDataNetwork* dn = NewNetwork(0).release();
    zug::FailNextCall("CommitTransaction", zcom::E_FAIL);
    EXPECT_EQ(ErrorOf([&] { delete dn; }), "Com exception: injected failure of CommitTransaction\n");
    // It left the live networks: a new one is alone again.
    auto next = NewNetwork();
    next->CloseWithUpdate();
    EXPECT_TRUE(QelAssociationTable().empty());
    next.reset();
    // While another exception unwinds, the destructor reports nothing.
    EXPECT_EQ(ErrorOf([&] {
                  QelDataNetwork doomed(&Qp::descriptor, nullptr);
                  doomed.CreateNew(file, "Qp", Qp::RootFolder, 0);
                  zug::FailNextCall("CommitTransaction", zcom::E_FAIL);
                  throw pym_exception("first");
              }),
              "first");
}

// A tool set of kind Bag is made directly through the tool interfaces; the kind has no class in
// the paradigm. The sets query lists only groups. Looking the bag up by id fails with the kind's
// name.
TEST_F(Qel, SetQueriesListOnlyTheAssociationsOwnKind) {
    auto dn = NewNetwork();
    Object sys = Create(dn->GetRootObject(), Qp::rootSystems);
    Object port = Create(sys, Qp::sysPorts, Qp::InPort);
    Object group = Create(sys, Qp::sysGroups);
    Link(group, Qp::contents, {port});
    // A set of another kind, with no class in the paradigm, holds the port too.
    auto model = static_cast<QelObject*>(sys.impl)->Fco().As<zug::IZugModel>();
    ComPtr<zug::IZugMetaBase> mm;
    QelCall(model, &zug::IZugModel::get_Meta, mm.put());
    ComPtr<zug::IZugMetaRole> bags;
    QelCall(ComPtr<zug::IZugMetaModel>(mm.As<zug::IZugMetaModel>()), &zug::IZugMetaModel::get_RoleByName, L"bags",
            bags.put());
    ComPtr<zug::IZugFCO> bag;
    QelCall(model, &zug::IZugModel::CreateChildObject, bags.get(), bag.put());
    QelCall(ComPtr<zug::IZugSet>(bag.As<zug::IZugSet>()), &zug::IZugSet::AddMember,
            static_cast<QelObject*>(port.impl)->Fco().get());
    EXPECT_EQ(Peers(port, Qp::sets), (std::vector<Object>{group}));
    // The tool kind has no class: such an object cannot be made a paradigm object.
    BString id;
    QelCall(bag, &zug::IZugFCO::get_ID, &id);
    EXPECT_EQ(ErrorOf([&] { dn->ObjectById(QelObject::IdFromText(id.wstr())); }),
              "Cannot find Pym metaobject for QEL kind: Bag");
    dn->CloseNoUpdate();
}

namespace {
// A paradigm whose only association has no name: found through the set kind's role names.
Uml::Diagram nameless;
Uml::Class npRoot, npHolder, npItem;
// Builds the Np paradigm once: classes Root, Holder and Item, and one association with an empty
// name. Its two roles are holders on Holder and items on Item.
void InitNameless() {
    if (!nameless.isNull()) return;
    Uml::Initialize();
    nameless = Uml::CreateDiagram();
    Uml::InitDiagram(nameless, "Np");
    for (auto [cls, name] : {std::pair{&npRoot, "Root"}, {&npHolder, "Holder"}, {&npItem, "Item"}}) {
        *cls = Uml::CreateClass();
        Uml::InitClass(*cls, nameless, name, false);
    }
    Uml::Association a = Uml::CreateAssociation();
    Uml::InitAssociation(a, nameless, "");
    Uml::AssociationRole holders = Uml::CreateAssociationRole(), items = Uml::CreateAssociationRole();
    Uml::InitAssociationRole(holders, a, "holders", true, false, 0, -1, npHolder);
    Uml::InitAssociationRole(items, a, "items", true, false, 0, -1, npItem);
}
// Pairs the nameless diagram with its initializer, so that constructing a network builds the
// diagram.
ParadigmDescriptor namelessDescriptor{&nameless, &InitNameless};
}  // namespace

// The association is found only when the set kind's mName value is "items" and its sName value is
// "holders". Otherwise the error uses the generated name noname_Holder_to_Item. A success records
// kind 5 and a role whose target is Holder.
TEST_F(Qel, NamelessSetAssociationsAreFoundByTheirRoleNames) {
    struct Case {
        const char* mName;
        const char* sName;
        const char* text;
    } cases[] = {{"items", "holders", "(no error)"},
                 {"things", "holders", "Cannot resolve association noname_Holder_to_Item\n"},
                 {"items", "owners", "Cannot resolve association noname_Holder_to_Item\n"}};
    for (auto& c : cases) {
        zug::UnregisterParadigms();
        QelAssociationTable().clear();
        std::string tool = std::string("paradigm Np\nfolder Root objects Holder Item\nset Holder\natom Item\n") +
                           "members Holder Item\nvalue Holder mName " + c.mName + "\nvalue Holder sName " + c.sName +
                           "\n";
        ASSERT_EQ(zug::RegisterParadigm(tool), zcom::S_OK);
        QelDataNetwork dn(&namelessDescriptor, nullptr);
        EXPECT_EQ(ErrorOf([&] { dn.CreateNew(file, "Np", npRoot, 2); }), c.text) << c.mName << " " << c.sName;
        if (dn.IsOpen()) {
            // After the clear at the top of the loop, the only record in the table is the nameless
            // association's.
            auto& info = QelAssociationTable().begin()->second;
            EXPECT_EQ(info.kind, 5);
            EXPECT_EQ(Uml::Class(info.role.target()).name().get(), "Holder");
            dn.CloseNoUpdate();
        }
    }
}

namespace {
// Child roles named like their target: a polymorphic one (target Port, abstract, with two
// kinds) and a plain one (target InPort, no subclasses).
Uml::Diagram roleDiagram;
Uml::Class rdHost, rdPort, rdIn, rdOut;
Uml::CompositionChildRole rdPoly, rdPlain;
void InitRoles() {
    if (!roleDiagram.isNull()) return;
    Uml::Initialize();
    roleDiagram = Uml::CreateDiagram();
    Uml::InitDiagram(roleDiagram, "Rd");
    for (auto [cls, name, abstract] : {std::tuple{&rdHost, "Host", false}, {&rdPort, "Port", true},
                                       {&rdIn, "InPort", false}, {&rdOut, "OutPort", false}}) {
        *cls = Uml::CreateClass();
        Uml::InitClass(*cls, roleDiagram, name, abstract);
    }
    Uml::AddInheritance(rdPort, rdIn);
    Uml::AddInheritance(rdPort, rdOut);
    // Two compositions of Host, each with parent role "host" and a child role named "Port". rdPoly
    // targets the abstract Port, which has two kinds, and rdPlain targets InPort.
    for (auto [role, target] : {std::pair{&rdPoly, &rdPort}, {&rdPlain, &rdIn}}) {
        Uml::Composition c = Uml::CreateComposition();
        Uml::InitComposition(c, roleDiagram, "");
        Uml::CompositionParentRole pr = Uml::CreateCompositionParentRole();
        *role = Uml::CreateCompositionChildRole();
        Uml::InitCompositionParentRole(pr, c, "host", true, rdHost);
        Uml::InitCompositionChildRole(*role, c, "Port", true, 0, -1, *target);
    }
}
ParadigmDescriptor roleDescriptor{&roleDiagram, &InitRoles};
}  // namespace

// The tool paradigm gives Host three roles: InPort, OutPortPort and Port. A polymorphic role looks
// for the kind's own name first, then the kind's name followed by the role name. A plain role uses
// its own name.
TEST_F(Qel, ChildRolesMeetToolRolesByName) {
    ASSERT_EQ(zug::RegisterParadigm("paradigm Rd\nfolder R objects Host\nmodel Host\natom InPort\natom OutPort\n"
                                    "role Host InPort InPort\nrole Host OutPortPort OutPort\nrole Host Port InPort\n"),
              zcom::S_OK);
    QelDataNetwork dn(&roleDescriptor, nullptr);  // builds the diagram
    ComPtr<zug::IZugProject> project;
    ASSERT_EQ(project.CreateInstance(L"Zug.ZugProject"), zcom::S_OK);
    // A project is created straight through the tool to reach its meta project. It is closed at
    // the end of the test.
    QelCall(project, &zug::IZugProject::Create, L"ZUG=unused.zug", L"Rd");
    ComPtr<zug::IZugMetaProject> meta;
    QelCall(project, &zug::IZugProject::get_RootMeta, meta.put());
    auto host = FindMetaByKindName(meta, "Host").As<zug::IZugMetaModel>();
    ASSERT_TRUE(host);
    auto roleName = [](const ComPtr<zug::IZugMetaRole>& r) {
        BString n;
        QelCall(r, &zug::IZugMetaRole::get_Name, &n);
        return n.utf8();
    };
    ASSERT_TRUE(Uml::IsPolymorphicChildRole(rdPoly));
    ASSERT_FALSE(Uml::IsPolymorphicChildRole(rdPlain));
    // Polymorphic, named like its target: the kind's name first, then kind and role name.
    EXPECT_EQ(roleName(QelObject::MetaRoleForKind(rdIn, rdPoly, host)), "InPort");
    EXPECT_EQ(roleName(QelObject::MetaRoleForKind(rdOut, rdPoly, host)), "OutPortPort");
    // Not polymorphic: the role's own name.
    EXPECT_EQ(roleName(QelObject::MetaRoleForKind(rdIn, rdPlain, host)), "Port");
    EXPECT_EQ(roleName(QelObject::MetaRoleForChildRole(rdPlain, host)), "Port");
    // A null metamodel is refused rather than searched.
    EXPECT_EQ(ErrorOf([&] { QelObject::MetaRoleForChildRole(rdPlain, ComPtr<zug::IZugMetaModel>()); }),
              "Metamodel not found");
    // Names under which children of a role are accepted.
    EXPECT_EQ(dn.GetMetaRoleFilter(rdPlain), (std::set<std::string>{"InPort", "InPortPort"}));
    EXPECT_EQ(dn.GetMetaRoleFilter(rdPoly),
              (std::set<std::string>{"InPort", "InPortPort", "OutPort", "OutPortPort", "Port", "PortPort"}));
    QelCall(project, &zug::IZugProject::Close, zcom::VTrue);
}
