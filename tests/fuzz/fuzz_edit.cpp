/*
 * Applies a byte-driven program of edits to a data network opened from the file part of a fuzz
 * input. RunEditInput splits the input, writes the file, builds and opens the network through the
 * backend's make and open callbacks, and collects up to kPoolLimit objects into a pool. Each
 * program step picks its operands from that pool by byte. Reader yields zeros once the program
 * runs out, so every byte string decodes to some program. A pym_exception from a step is
 * swallowed, except that a failed reopen drops the network and ends the loop; the model is then
 * dumped and the network closed.
 */
#include "fuzz_edit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "pym/core/data_network.h"
#include "pym/core/pym_exception.h"
#include "tests/support/canonical_dump.h"
#include "tests/support/test_paradigm.h"

namespace fuzz {

namespace {

// At most this many objects are offered to the program; a walk of a larger model stops.
constexpr std::size_t kPoolLimit = 256;
// Each edit may make a handful of objects; a program cannot make more than this many.
constexpr std::size_t kProgramLimit = 200;

// The compositions of Tp that a program may create objects under.
struct Place {
    // PlaceFor matches this class against the type of the picked parent.
    const Uml::Class* parent;
    // This is the composition role the child is created under, and its other role is what
    // setParent receives for a move.
    const Uml::CompositionChildRole* role;
    // This is the class a new child gets; for derive, instance and move, the picked object's class
    // must equal it.
    const Uml::Class* child;
};
// Several entries share a parent class, and PlaceFor chooses among all that fit. A Folder fits
// three entries and a Block fits four.
const Place kPlaces[] = {
    {&Tp::Folder::metaClass, &Tp::Folder::role_folders, &Tp::Folder::metaClass},
    {&Tp::Folder::metaClass, &Tp::Folder::role_elements, &Tp::Block::metaClass},
    {&Tp::Folder::metaClass, &Tp::Folder::role_elements, &Tp::Port::metaClass},
    {&Tp::Block::metaClass, &Tp::Block::role_inputs, &Tp::Port::metaClass},
    {&Tp::Block::metaClass, &Tp::Block::role_outputs, &Tp::Port::metaClass},
    {&Tp::Block::metaClass, &Tp::Block::role_Block_children, &Tp::Block::metaClass},
    {&Tp::Block::metaClass, &Tp::Block::role_connections, &Tp::Connection::metaClass},
};

// Bytes past the end read as 0, so a step cut short still runs with zero operands.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    bool done() const { return i_ >= n_; }
    std::uint8_t byte() { return i_ < n_ ? p_[i_++] : 0; }
    // Eight bytes are read big-endian: bytes 00 00 00 00 00 00 01 02 give 0x0102 = 258.
    std::int64_t number() {
        std::int64_t v = 0;
        for (int k = 0; k < 8; ++k) v = (v << 8) | byte();
        return v;
    }
    std::string text() {
        // The length byte is taken modulo 24, so a length byte of 30 gives 6 characters, and any
        // byte values may follow.
        std::size_t len = byte() % 24;
        std::string s;
        for (std::size_t k = 0; k < len; ++k) s.push_back(static_cast<char>(byte()));
        return s;
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t i_ = 0;
};

// Depth-first walk from the root that stops once kPoolLimit objects are pooled, so deeper parts of
// a large model are never offered. A null root leaves the pool empty.
void Collect(const Object& root, std::vector<Object>& pool) {
    pool.clear();
    if (root.isNull()) return;
    std::vector<Object> stack{root};
    while (!stack.empty() && pool.size() < kPoolLimit) {
        Object o = stack.back();
        stack.pop_back();
        pool.push_back(o);
        for (const Object& c : MakeObjectVector(o.impl->getChildren(Object(), Object()))) stack.push_back(c);
    }
}

// Copies of copies double a model at each step: an archetype is copied only while its
// subtree is small, so that a program's model stays within what a run can walk quickly.
constexpr std::size_t kCopyLimit = 32;

// Counts the top object and its descendants, giving up as soon as the count passes kCopyLimit, so
// the 33rd object already fails.
bool SmallSubtree(const Object& top) {
    std::size_t n = 0;
    std::vector<Object> stack{top};
    while (!stack.empty()) {
        if (++n > kCopyLimit) return false;
        Object o = stack.back();
        stack.pop_back();
        for (const Object& c : MakeObjectVector(o.impl->getChildren(Object(), Object()))) stack.push_back(c);
    }
    return true;
}

// Exact type equality: a null object never matches.
bool IsA(const Object& o, const Uml::Class& c) { return !o.isNull() && o.impl->type() == c; }

// Keeps the places whose parent class matches and, when childClass is given, whose child class
// equals it, then picks one modulo their count. A Block parent with the Port class fits inputs and
// outputs, so pick 5 gives 5 % 2 = 1, outputs. Returns null when nothing fits.
const Place* PlaceFor(const Object& parent, const Object* childClass, std::uint8_t pick) {
    std::vector<const Place*> fit;
    for (const Place& p : kPlaces)
        if (IsA(parent, *p.parent) && (!childClass || *childClass == *p.child)) fit.push_back(&p);
    return fit.empty() ? nullptr : fit[pick % fit.size()];
}

void SetValue(const Object& o, Reader& r) {
    // Three byte values in four ask for a direct set.
    const bool direct = r.byte() % 4 != 0;
    if (IsA(o, Tp::Block::metaClass)) {
        switch (r.byte() % 8) {
            case 0: o.impl->setStringAttr(Tp::Block::attr_label, r.text(), direct); break;
            case 1: o.impl->setIntegerAttr(Tp::Block::attr_count, r.number(), direct); break;
            case 2: {
                // The raw eight bytes become the double's bits, so NaNs, infinities and subnormals
                // reach setRealAttr.
                std::int64_t bits = r.number();
                double d;
                static_assert(sizeof d == sizeof bits);
                std::memcpy(&d, &bits, sizeof d);
                o.impl->setRealAttr(Tp::Block::attr_weight, d, direct);
                break;
            }
            case 3: o.impl->setBooleanAttr(Tp::Block::attr_enabled, r.byte() & 1, direct); break;
            case 4: o.impl->setStringAttrArr(Tp::Block::attr_tags, {r.text(), r.text()}, direct); break;
            case 5: o.impl->setIntegerAttrArr(Tp::Block::attr_sizes, {r.number()}, direct); break;
            case 6: o.impl->setStringAttr(Tp::Element::attr_name, r.text(), direct); break;
            default: o.impl->setIntegerAttr(Tp::Block::attr_scratch, r.number(), direct); break;
        }
    } else if (IsA(o, Tp::Port::metaClass)) {
        o.impl->setIntegerAttr(Tp::Port::attr_index, r.number(), direct);
    } else if (IsA(o, Tp::Folder::metaClass)) {
        o.impl->setStringAttr(Tp::Folder::attr_title, r.text(), direct);
    } else if (IsA(o, Tp::Connection::metaClass)) {
        // The remainder keeps the sign, -999..999, and divided by 8 it gives eighths from -124.875
        // to 124.875.
        o.impl->setRealAttr(Tp::Connection::attr_delay, static_cast<double>(r.number() % 1000) / 8, direct);
    }
}

// An unlink passes an empty peer list. A `which` that fits no Block branch falls to the Connection
// test, and a connection reads one more byte for src or dst; otherwise nothing is set but the two
// bytes are used.
void Link(const Object& a, const Object& b, Reader& r, bool unlink) {
    const std::uint8_t which = r.byte() % 4;
    const bool direct = r.byte() % 4 != 0;
    std::vector<ObjectImpl*> peers;
    if (!unlink) peers.push_back(b.impl);
    if (which == 0 && IsA(a, Tp::Block::metaClass)) {
        a.impl->setAssociation(Tp::Block::role_next, peers, ASSOCMODE_PEERS, direct);
    } else if (which == 1 && IsA(a, Tp::Block::metaClass)) {
        a.impl->setAssociation(Tp::Block::role_ref, peers, ASSOCMODE_PEERS, direct);
    } else if (which == 2 && IsA(a, Tp::Block::metaClass)) {
        a.impl->setAssociation(Tp::Block::role_ports, peers, ASSOCMODE_PEERS, direct);
    } else if (IsA(a, Tp::Connection::metaClass)) {
        a.impl->setAssociation(r.byte() & 1 ? Tp::Port::role_src : Tp::Port::role_dst, peers, TARGETFROMCLASS,
                               direct);
    }
}

}  // namespace

// The program length goes in two bytes, low first, as RunEditInput reads it: 300 is written as
// 0x2c, 0x01.
std::string MakeEditInput(const std::string& program, const std::string& file) {
    std::string out;
    out.push_back(static_cast<char>(program.size() & 0xff));
    out.push_back(static_cast<char>(program.size() >> 8));
    return out + program + file;
}

void RunEditInput(const EditBackend& backend, const std::uint8_t* data, std::size_t size) {
    std::size_t programSize = 0;
    // The length is clamped to what follows the header: a 10-byte input claiming 50 gets an 8-byte
    // program and an empty file.
    if (size >= 2) programSize = std::min<std::size_t>(data[0] | (std::size_t{data[1]} << 8), size - 2);
    const std::uint8_t* program = size >= 2 ? data + 2 : data;
    const std::uint8_t* file = program + programSize;
    const std::string path = WriteInput(backend.fileName, file, size - (file - data));
    const std::string saved = ScratchDir() + "/" + backend.savedName;
    // Removing the save means a reopen before this input's first save cannot open a file left by
    // an earlier input.
    std::remove(saved.c_str());

    // Refusals from closing or deleting are swallowed so that cleanup always finishes; null is
    // allowed.
    auto close = [](DataNetwork* dn) {
        if (!dn) return;
        try {
            dn->CloseNoUpdate();
        } catch (const pym_exception&) {
        }
        try {
            delete dn;
        } catch (const pym_exception&) {
        }
    };
    DataNetwork* dn = backend.make();
    try {
        // A file that will not open is an accepted answer for this input.
        backend.open(dn, path);
    } catch (const pym_exception&) {
        close(dn);
        return;
    }
    std::vector<Object> pool;
    // A walk that fails keeps the objects pooled so far, and the program still runs.
    try {
        Collect(dn->GetRootObject(), pool);
    } catch (const pym_exception&) {
    }
    Reader r(program, programSize);
    for (std::size_t step = 0; step < kProgramLimit && !r.done() && dn; ++step) {
        // Ops 0 to 9 are listed below, and 10 is the dump.
        const std::uint8_t op = r.byte() % 11;
        auto pick = [&]() -> Object {
            // A byte is read only when the pool is non-empty, so an empty pool shifts every later
            // operand.
            Object o = pool.empty() ? Object() : pool[r.byte() % pool.size()];
            if (std::getenv("EDIT_TRACE")) std::fprintf(stderr, "  op %d picks #%d\n", op, o.isNull() ? 0 : o.uniqueId());
            return o;
        };
        try {
            switch (op) {
                case 0: {  // a new object
                    Object parent = pick();
                    // The limit is checked after the pick, so the pick's byte is used either way.
                    if (pool.size() >= kPoolLimit) break;
                    if (const Place* p = PlaceFor(parent, nullptr, r.byte()))
                        pool.push_back(Object(parent.impl->createChild(*p->role, *p->child, nullptr, false, true)));
                    break;
                }
                case 1:    // a derived object
                case 2: {  // an instance
                    Object arch = pick();
                    Object parent = pick();
                    // Both operands are picked before any check, keeping the byte positions fixed.
                    // The fourth createChild argument is true for op 1 and false for op 2.
                    if (arch.isNull() || pool.size() >= kPoolLimit || !SmallSubtree(arch)) break;
                    Object cls = arch.impl->type();
                    // The class handle given must outlive the object (in-memory objects keep a
                    // pointer to it, as the generated paradigm classes' static handles do).
                    if (const Place* p = PlaceFor(parent, &cls, r.byte()))
                        pool.push_back(Object(
                            parent.impl->createChild(*p->role, *p->child, arch.impl, op == 1, r.byte() % 8 != 0)));
                    break;
                }
                case 3: {
                    Object a = pick(), b = pick();
                    Link(a, b, r, false);
                    break;
                }
                case 4: {
                    Object a = pick(), b = pick();
                    Link(a, b, r, true);
                    break;
                }
                case 5: {
                    Object o = pick();
                    // The root is never detached.
                    if (!o.isNull() && o != dn->GetRootObject()) o.impl->detach();
                    break;
                }
                case 6: {  // a move under another parent
                    Object o = pick(), parent = pick();
                    // The place must accept the object's class under the new parent.
                    if (o.isNull() || parent.isNull() || o == dn->GetRootObject()) break;
                    Object cls = o.impl->type();
                    if (const Place* p = PlaceFor(parent, &cls, r.byte()))
                        o.impl->setParent(parent.impl, Uml::OtherRole(*p->role), r.byte() % 4 != 0);
                    break;
                }
                case 7: {
                    Object o = pick();
                    if (!o.isNull()) SetValue(o, r);
                    break;
                }
                case 8:
                    dn->SaveAs(saved);
                    break;
                case 9: {  // reopen what was saved last, in a new network
                    // Pooled objects of the old network are released before it is deleted.
                    pool.clear();
                    close(dn);
                    dn = backend.make();
                    // A failed open lands in the catch below.
                    backend.open(dn, saved);
                    Collect(dn->GetRootObject(), pool);
                    break;
                }
                default: {  // read everything, as a reader of the model would
                    (void)CanonicalDump(*dn);
                    break;
                }
            }
        } catch (const pym_exception&) {
            // After a failed reopen the network is closed and the loop ends, while other refusals
            // leave the network usable.
            if (op == 9) {
                close(dn);
                dn = nullptr;
            }
        }
    }
    // A final full read, whose refusals are ignored.
    if (dn) {
        try {
            (void)CanonicalDump(*dn);
        } catch (const pym_exception&) {
        }
    }
    pool.clear();
    close(dn);
}

}  // namespace fuzz
