// What the memory and XML backends accept, they store: a value of another class's attribute,
// a setter of another kind than its attribute's, a link or archetype across two memory
// networks, and a link object's end given two objects are refused when made, naming what
// failed, with the model's dump unchanged; what is accepted saves and reopens, in a fresh
// process, as it was.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pym/dom/dom_data_network.h"
#include "pym/mem/static_data_network.h"
#include "tests/support/canonical_dump.h"
#include "tests/support/message_of.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paradigm.h"

namespace {

// Deleter for the owning pointer. It closes without saving and swallows pym_exception, so a close
// that throws cannot escape a destructor, and the network is always deleted.
struct Closer {
    void operator()(DataNetwork* dn) const {
        try {
            dn->CloseNoUpdate();
        } catch (const pym_exception&) {
        }
        delete dn;
    }
};
using Network = std::unique_ptr<DataNetwork, Closer>;

// Picks the backend from the file name: a name ending in ".xml" and longer than that suffix gets
// the DOM network. Any other name, such as "a.mem", gets the memory network.
Network makeNetwork(const std::string& file) {
    Tp::Initialize();
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".xml") == 0)
        return Network(new DomDataNetwork(&Tp::descriptor, nullptr));
    return Network(new StaticDataNetwork(&Tp::descriptor));
}

Network newModel(const std::string& file) {
    Network dn = makeNetwork(file);
    // Every model starts as a new file with a Folder root, opened with the Tp metalocator.
    dn->CreateNew(file, "Tp", Tp::Folder::metaClass, 2);
    return dn;
}

// As a file keeps it (non-persistent values left out).
std::string dump(DataNetwork& dn) { return CanonicalDump(dn, DumpOptions::AsStored()); }

// Adds a child of class `cls` in `role` under `parent`, wrapped as an Object.
Object child(const Object& parent, const Object& role, const Object& cls) {
    return Object(parent.impl->createChild(role, cls, nullptr, false, true));
}

// The dump of `file` as a fresh process reads it: this test program started again with the
// reader below as its only test.
std::string dumpInFreshProcess(const std::string& file, const std::string& out) {
    // The parent's own memory holds the model just written, so only another process shows what the
    // file alone carries.
    pid_t pid = ::fork();
    // In the child, the environment variables tell the reader test which file to read and where to
    // write its dump. The program then replaces itself with a fresh copy of itself through
    // /proc/self/exe.
    if (pid == 0) {
        ::setenv("STORED_EDITS_FILE", file.c_str(), 1);
        ::setenv("STORED_EDITS_OUT", out.c_str(), 1);
        // execv takes non-const char pointers, so the filter is kept in a writable array.
        char filter[] = "--gtest_filter=StoredEditsReader.DumpsTheNamedFile";
        // The only arguments are the program path and the gtest filter, so the new process runs
        // only the reader test.
        char* argv[] = {const_cast<char*>("/proc/self/exe"), filter, nullptr};
        ::execv("/proc/self/exe", argv);
        ::_exit(127);
    }
    // If execv fails, the child exits with 127, and the parent sees that through the status check
    // below.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal is not WIFEXITED. That case, or any non-zero exit, yields a fixed
    // text in place of a dump, so the caller's comparison fails.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(the fresh process failed)";
    std::ifstream in(out, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The test that dumpInFreshProcess starts in a new process. In an ordinary run neither variable is
// set and it skips.
TEST(StoredEditsReader, DumpsTheNamedFile) {
    const char* file = std::getenv("STORED_EDITS_FILE");
    const char* out = std::getenv("STORED_EDITS_OUT");
    if (file == nullptr || out == nullptr) GTEST_SKIP() << "run by the tests below in a process of its own";
    Network dn = makeNetwork(file);
    // The file is opened with the Tp metalocator and dumped in the same as-stored form the writing
    // test used, so the two texts can be compared directly.
    dn->OpenExisting(file, "Tp", 2);
    std::ofstream(out, std::ios::binary) << dump(*dn);
}

// A Block with a port, a Folder and a connection, values set on each.
struct Model {
    Network dn;
    // `port` is an output and `other` an input of `block`. `link` is a Connection under `block`
    // whose src end is `port` and whose dst end is `other`.
    Object root, block, port, folder, link, other;
    explicit Model(const std::string& file) : dn(newModel(file)) {
        root = dn->GetRootObject();
        block = child(root, Tp::Folder::role_elements, Tp::Block::metaClass);
        port = child(block, Tp::Block::role_outputs, Tp::Port::metaClass);
        other = child(block, Tp::Block::role_inputs, Tp::Port::metaClass);
        folder = child(root, Tp::Folder::role_folders, Tp::Folder::metaClass);
        link = child(block, Tp::Block::role_connections, Tp::Connection::metaClass);
        // Values of several kinds, scalars and arrays, give the dump enough content that any stray
        // change by a refused setter would show.
        block.impl->setStringAttr(Tp::Block::attr_label, "b", true);
        block.impl->setIntegerAttr(Tp::Block::attr_count, 3, true);
        block.impl->setRealAttr(Tp::Block::attr_weight, 2.5, true);
        block.impl->setIntegerAttrArr(Tp::Block::attr_sizes, {1, 2}, true);
        block.impl->setBooleanAttrArr(Tp::Block::attr_flags, {true}, true);
        port.impl->setIntegerAttr(Tp::Port::attr_index, 4, true);
        folder.impl->setStringAttr(Tp::Folder::attr_title, "t", true);
        // TARGETFROMCLASS sets one end of the link object, with exactly one object at each end, as
        // the refusal case for two objects requires.
        link.impl->setAssociation(Tp::Port::role_src, {port.impl}, TARGETFROMCLASS, true);
        link.impl->setAssociation(Tp::Port::role_dst, {other.impl}, TARGETFROMCLASS, true);
    }
};

// The parameter is the file extension, "mem" or "xml", which makeNetwork turns into the backend
// under test.
class StoredEdits : public ::testing::TestWithParam<const char*> {
protected:
    // For example, base "refused" with the "xml" parameter gives "refused.xml" inside the
    // fixture's temporary folder.
    std::string file(const char* base) { return dir.file(std::string(base) + "." + GetParam()); }
    TempDir dir;
};

struct Refusal {
    // Names the case in SCOPED_TRACE output.
    const char* what;
    std::function<void(Model&)> edit;
    // Each listed piece must occur somewhere in the refusal's text, not as the whole text.
    std::vector<std::string> pieces;  // each in the refusal's text
};

std::vector<Refusal> refusals() {
    using T = std::vector<std::string>;
    return {
        {"Port's index on a Block",
         [](Model& m) { m.block.impl->setIntegerAttr(Tp::Port::attr_index, 1, true); },
         T{"setIntegerAttr: attribute 'index' of class Port is not an attribute of class Block"}},
        {"Folder's title on a Block",
         [](Model& m) { m.block.impl->setStringAttr(Tp::Folder::attr_title, "x", true); },
         T{"attribute 'title' of class Folder is not an attribute of class Block"}},
        {"Block's sizes array on a Port",
         [](Model& m) { m.port.impl->setIntegerAttrArr(Tp::Block::attr_sizes, {5}, true); },
         T{"setIntegerAttrArr: attribute 'sizes' of class Block is not an attribute of class Port"}},
        {"Block's label on a Connection",
         [](Model& m) { m.link.impl->setStringAttr(Tp::Block::attr_label, "x", true); },
         T{"attribute 'label' of class Block is not an attribute of class Connection"}},
        {"a Boolean on a Real",
         [](Model& m) { m.block.impl->setBooleanAttr(Tp::Block::attr_weight, true, true); },
         T{"setBooleanAttr: attribute 'weight' of class Block is of kind Real", "writes a Boolean"}},
        {"a String on an Integer",
         [](Model& m) { m.block.impl->setStringAttr(Tp::Block::attr_count, "9", true); },
         T{"is of kind Integer", "setStringAttr writes a String"}},
        {"an Integer on a Real",
         [](Model& m) { m.port.impl->setIntegerAttr(Tp::Port::attr_rate, 1, true); },
         T{"is of kind Real", "writes a Integer"}},
        {"a Real array on a Boolean array",
         [](Model& m) { m.block.impl->setRealAttrArr(Tp::Block::attr_flags, {1.5}, true); },
         T{"is of kind Boolean array", "setRealAttrArr writes a Real array"}},
        {"a scalar on an array",
         [](Model& m) { m.block.impl->setIntegerAttr(Tp::Block::attr_sizes, 1, true); },
         T{"is of kind Integer array", "writes a Integer;"}},
        {"an array setter on a String set just before (XML writes arrays as text)",
         [](Model& m) {
             // The label is set through its own kind's setter first, so the attribute already
             // holds a text value when the array setter comes.
             m.block.impl->setStringAttr(Tp::Block::attr_label, "b", true);
             // The array setter must still be refused by the attribute's declared String kind,
             // even though the XML backend writes arrays as text too.
             m.block.impl->setIntegerAttrArr(Tp::Block::attr_label, {1}, true);
         },
         T{"setIntegerAttrArr: attribute 'label' of class Block is of kind String,"}},
        {"an array on a scalar",
         [](Model& m) { m.block.impl->setIntegerAttrArr(Tp::Block::attr_count, {1}, true); },
         T{"is of kind Integer,", "writes a Integer array"}},
        {"a text that is no encoded Boolean array",
         [](Model& m) { m.block.impl->setStringAttr(Tp::Block::attr_flags, "maybe;", true); },
         T{"the text given to attribute 'flags' of class Block (of kind Boolean array) is not an encoded Boolean "
           "array"}},
        {"a link object's end given two objects",
         [](Model& m) {
             // A link object's end takes exactly one object. Two objects are refused whole, with
             // neither end changed.
             m.link.impl->setAssociation(Tp::Port::role_src, {m.port.impl, m.other.impl}, TARGETFROMCLASS, true);
         },
         T{"A link holds one object at each end: the end 'src' was given 2 objects; nothing was set"}},
    };
}

// All refusals run in turn on one model. Because each must leave the dump unchanged, every later
// case still starts from `before`.
TEST_P(StoredEdits, AValueTheFileCanNotHoldIsRefusedWithTheModelUnchanged) {
    const std::string path = file("refused");
    Model m(path);
    const std::string before = dump(*m.dn);
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(r.what);
        const std::string text = messageOf([&] { r.edit(m); });
        for (const std::string& piece : r.pieces) EXPECT_NE(text.find(piece), std::string::npos) << text;
        // Besides the case's own pieces, every refusal must say that nothing was set.
        EXPECT_NE(text.find("nothing was set"), std::string::npos) << text;
        EXPECT_EQ(dump(*m.dn), before);
    }
    // Saving and rereading in a fresh process must give back the original dump, so no refused edit
    // reached the file.
    m.dn->SaveAs(path);
    EXPECT_EQ(dumpInFreshProcess(path, dir.file("refused.dump")), before);
}

// What the backends are to keep: an inherited attribute, every setter on its own kind, and an
// array's encoded text through setStringAttr (as the wire conversion writes arrays).
TEST_P(StoredEdits, SettersOfTheAttributesOwnKindStillSaveAndReopen) {
    const std::string path = file("kept");
    Model m(path);
    // `name` is declared on Element and reaches Block through inheritance.
    m.block.impl->setStringAttr(Tp::Element::attr_name, "inherited", true);
    m.port.impl->setRealAttr(Tp::Port::attr_rate, 0.25, true);
    m.port.impl->setBooleanAttr(Tp::Port::attr_active, true, true);
    m.block.impl->setRealAttrArr(Tp::Block::attr_factors, {1.5, 2.5}, true);
    m.block.impl->setStringAttrArr(Tp::Block::attr_tags, {"a", "b"}, true);
    m.link.impl->setRealAttr(Tp::Connection::attr_delay, 4.0, true);
    // This overwrites the tags array set just above with its encoded text, the way the wire
    // conversion writes arrays.
    m.block.impl->setStringAttr(Tp::Block::attr_tags, "x;y;", true);
    EXPECT_EQ(m.block.impl->getStringAttr(Tp::Element::attr_name), "inherited");
    // The dump is taken after every setter, so the fresh process has to reproduce each value,
    // including the final tags text.
    const std::string before = dump(*m.dn);
    m.dn->SaveAs(path);
    EXPECT_EQ(dumpInFreshProcess(path, dir.file("kept.dump")), before);
}

// Each parameterised test runs twice, once on a memory file and once on an XML file.
INSTANTIATE_TEST_SUITE_P(Backends, StoredEdits, ::testing::Values("mem", "xml"));

// Two memory networks: a link from one to the other, or a derive or instance whose archetype
// lies in the other, would make two files neither of which saves. Both are refused when made,
// naming both files; a move across them still carries the object over.
TEST(StoredEditsAcrossNetworks, LinksAndArchetypesInAnotherMemoryNetworkAreRefused) {
    TempDir dir;
    // Both names end in ".mem", so both networks are memory networks.
    const std::string fileA = dir.file("a.mem"), fileB = dir.file("b.mem");
    Model a(fileA);
    Network b = newModel(fileB);
    Object rootB = b->GetRootObject();
    Object blockB = child(rootB, Tp::Folder::role_elements, Tp::Block::metaClass);
    Object portB = child(blockB, Tp::Block::role_inputs, Tp::Port::metaClass);
    const std::string beforeA = dump(*a.dn), beforeB = dump(*b);
    struct Case {
        const char* what;
        std::function<void()> edit;
    };
    // The derive and the instance differ only in the fourth argument to createChild: true for the
    // derive, false for the instance. Both take blockB from the other network as archetype.
    const Case cases[] = {
        {"a plain link", [&] { a.block.impl->setAssociation(Tp::Block::role_next, {blockB.impl}, ASSOCMODE_PEERS, true); }},
        {"a link set from the other side",
         [&] { blockB.impl->setAssociation(Tp::Block::role_prev, {a.block.impl}, ASSOCMODE_PEERS, true); }},
        {"a reference", [&] { a.block.impl->setAssociation(Tp::Block::role_ref, {portB.impl}, ASSOCMODE_PEERS, true); }},
        {"a link object's end", [&] { a.link.impl->setAssociation(Tp::Port::role_dst, {portB.impl}, TARGETFROMCLASS, true); }},
        {"a derive",
         [&] { Object(a.root.impl->createChild(Tp::Folder::role_elements, Tp::Block::metaClass, blockB.impl, true, true)); }},
        {"an instance",
         [&] { Object(a.root.impl->createChild(Tp::Folder::role_elements, Tp::Block::metaClass, blockB.impl, false, true)); }},
    };
    // Each message must name the memory network and both file names. Both networks' dumps must
    // stay as they were.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = messageOf(c.edit);
        EXPECT_NE(text.find("MEM network '"), std::string::npos) << text;
        EXPECT_NE(text.find("a.mem'"), std::string::npos) << text;
        EXPECT_NE(text.find("b.mem'"), std::string::npos) << text;
        EXPECT_EQ(dump(*a.dn), beforeA);
        EXPECT_EQ(dump(*b), beforeB);
    }
    // Both files must save, and each must reopen unchanged in a fresh process.
    a.dn->SaveAs(fileA);
    b->SaveAs(fileB);
    EXPECT_EQ(dumpInFreshProcess(fileA, dir.file("a.dump")), beforeA);
    EXPECT_EQ(dumpInFreshProcess(fileB, dir.file("b.dump")), beforeB);

    // A move still carries an object over, and it may then be linked in its new network.
    Object moved = child(rootB, Tp::Folder::role_elements, Tp::Block::metaClass);
    // setParent moves the block from network b's root to network a's root.
    moved.impl->setParent(a.root.impl, Tp::Element::role_folder, true);
    // After the move both blocks lie in network a, so the link that was refused across networks is
    // accepted and reads back as one peer.
    a.block.impl->setAssociation(Tp::Block::role_next, {moved.impl}, ASSOCMODE_PEERS, true);
    EXPECT_EQ(MakeObjectVector(a.block.impl->getAssociation(Tp::Block::role_next, ASSOCMODE_PEERS)).size(), 1u);
    a.dn->SaveAs(fileA);
    // The expected dump is network a's current state, which now includes the moved block and its
    // link.
    EXPECT_EQ(dumpInFreshProcess(fileA, dir.file("moved.dump")), dump(*a.dn));
}

}  // namespace
