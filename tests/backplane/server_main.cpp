// test_backplane_server: a small Backplane for tests. It serves the meta-models of
// paradigm description files, a feed that sends scripted notifications after
// subscribe and serves documents by id from its folder, and a sink that records
// every published document. Every request it receives is counted in requests.log.
//
//   test_backplane_server --dir D [--paradigm FILE]... [--feed NAME] [--sink NAME]
//       [--notify NAME,VERSION,REMARKS,ID,KEEPALIVE,VALUE[,DELAYMS]]... [--script FILE]
//       [--wrong-backplane] [--one-role-associations] [--publish-fault die|hang] [ORB options]
//
// It listens on 127.0.0.1 with an ephemeral port and writes
// D/backplane_server_url.config ("host:port") once it is ready. While a file
// D/discard_published exists, the sink counts what is published and keeps nothing of it:
// the benchmarks time a translation against a sink that costs it nothing.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


#include "idl/zarn.h"

#include <omniORB4/callHandle.h>
#include "paradigms/description.h"
#include "tests/backplane/document_cdr.h"
#include "tests/backplane/hostile_modes.h"
#include "tests/backplane/servant_address.h"

namespace {

// Directory from --dir: requests.log, scripted documents, published files and the address file all
// live under it; main refuses to start while it is empty.
std::string g_dir;
bool g_oneRoleAssociations = false;  // serve broken associations, for error tests
bool g_refusePublish = false;        // the sink answers every publish with InvalidSession
std::string g_publishFault;          // "die" or "hang": a publish taken in is never answered

// A publish fault: the call has been read whole when the server ends or stops answering.
void PublishFault() {
    if (g_publishFault == "die") _exit(3);
    if (g_publishFault == "hang")
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // until the server is stopped
}

// ---- request counting ----------------------------------------------------------

std::mutex g_logLock;
std::ofstream g_requests;

// Serialized because the ORB may dispatch on several threads and the feed's notification threads
// record too; each line is flushed so a test reading requests.log sees it at once. A null
// operation name is written as "?".
void Record(const std::string& label, const char* op) {
    std::lock_guard<std::mutex> g(g_logLock);
    g_requests << label << " " << (op ? op : "?") << "\n";
    g_requests.flush();
}

// Counts every request before the skeleton dispatches it (built-in ones included).
template <class Skeleton>
class Counted : public Skeleton {
public:
    std::string label;
    // Called for every request reaching the servant, built-in ones such as _is_a included, so the
    // log counts them all before the skeleton resolves the operation.
    CORBA::Boolean _dispatch(omniCallHandle& handle) override {
        Record(label, handle.operation_name());
        return Skeleton::_dispatch(handle);
    }
};

// ---- the served meta-model -----------------------------------------------------

struct DiagramNode;
struct ClassNode;
struct CompositionNode;
struct AssociationNode;

struct AttribNode {
    // Node ids are handed out by BuildDiagram; every node is heap-allocated and owned by its
    // DiagramNode, so the raw pointers between nodes stay valid for as long as the diagram lives.
    CORBA::Long tId = 0;
    paradigms::AttributeSpec record;
    ClassNode* owner = nullptr;
    // Filled by Activate once every node of the diagram exists.
    ZARN::Attrib_var ref;
};
struct ParentRoleNode {
    CORBA::Long tId = 0;
    std::string name;
    CompositionNode* composition = nullptr;
    ClassNode* target = nullptr;
    ZARN::CompositionParentRole_var ref;
};
struct ChildRoleNode {
    CORBA::Long tId = 0;
    std::string name;
    // Stays -1 only until BuildDiagram copies the composition record's bounds.
    CORBA::Long min = 0, max = -1;
    CompositionNode* composition = nullptr;
    ClassNode* target = nullptr;
    ZARN::CompositionChildRole_var ref;
};
struct CompositionNode {
    CORBA::Long tId = 0;
    std::string name;
    DiagramNode* diagram = nullptr;
    ParentRoleNode parentRole;
    ChildRoleNode childRole;
    ZARN::Composition_var ref;
};
struct AssocRoleNode {
    CORBA::Long tId = 0;
    paradigms::AssociationEndSpec record;
    AssociationNode* association = nullptr;
    ClassNode* target = nullptr;
    ZARN::AssociationRole_var ref;
};
struct AssociationNode {
    CORBA::Long tId = 0;
    std::string name;
    DiagramNode* diagram = nullptr;
    ClassNode* assocClass = nullptr;
    // Exactly two ends; the roles are embedded, so their addresses stay valid because the
    // AssociationNode itself never moves.
    AssocRoleNode roles[2];
    ZARN::Association_var ref;
};
struct ClassNode {
    CORBA::Long tId = 0;
    paradigms::ClassSpec record;
    DiagramNode* diagram = nullptr;
    std::vector<AttribNode*> attributes;
    std::vector<ClassNode*> bases, subs;
    std::vector<ParentRoleNode*> parentRoles;
    std::vector<ChildRoleNode*> childRoles;
    std::vector<AssocRoleNode*> associationRoles;
    // Set only when this class is the association class of that association.
    AssociationNode* assoc = nullptr;
    ZARN::Class_var ref;
};
struct DiagramNode {
    CORBA::Long tId = 0;
    paradigms::Description description;
    // Owning vectors of unique_ptr, so growing them moves pointers, not nodes, and the addresses
    // held elsewhere in the graph stay valid.
    std::vector<std::unique_ptr<ClassNode>> classes;
    std::vector<std::unique_ptr<AttribNode>> attributes;
    std::vector<std::unique_ptr<CompositionNode>> compositions;
    std::vector<std::unique_ptr<AssociationNode>> associations;
    ZARN::Diagram_var ref;
};

// Returns a new sequence whose ownership passes to the skeleton, which frees it after the reply is
// marshalled; each element gets its own duplicated reference. This overload serves the non-owning
// lists inside ClassNode.
template <class Seq, class Node>
Seq* RefSeq(const std::vector<Node*>& nodes) {
    Seq* s = new Seq;
    s->length(static_cast<CORBA::ULong>(nodes.size()));
    for (std::size_t i = 0; i < nodes.size(); ++i) (*s)[static_cast<CORBA::ULong>(i)] = nodes[i]->ref;
    return s;
}
// Same as above for the owning lists of DiagramNode.
template <class Seq, class Node>
Seq* RefSeq(const std::vector<std::unique_ptr<Node>>& nodes) {
    Seq* s = new Seq;
    s->length(static_cast<CORBA::ULong>(nodes.size()));
    for (std::size_t i = 0; i < nodes.size(); ++i) (*s)[static_cast<CORBA::ULong>(i)] = nodes[i]->ref;
    return s;
}
// A null node gives a nil reference, as for a class with no association.
template <class Interface, class Node>
typename Interface::_ptr_type Dup(Node* n) {
    return n ? Interface::_duplicate(n->ref.in()) : Interface::_nil();
}

// Each servant reads its node through a raw pointer; the nodes are kept in g_diagrams until the
// process exits.
class DiagramImpl : public Counted<POA_ZARN::Diagram> {
public:
    explicit DiagramImpl(DiagramNode* n) : n_(n) {}
    CORBA::Long tId() override { return n_->tId; }
    char* name() override { return CORBA::string_dup(n_->description.diagram.c_str()); }
    ZARN::Composition_S* compositions() override { return RefSeq<ZARN::Composition_S>(n_->compositions); }
    ZARN::Association_S* associations() override { return RefSeq<ZARN::Association_S>(n_->associations); }
    ZARN::Class_S* classes() override { return RefSeq<ZARN::Class_S>(n_->classes); }

private:
    DiagramNode* n_;
};

class ClassImpl : public Counted<POA_ZARN::Class> {
public:
    explicit ClassImpl(ClassNode* n) : n_(n) {}
    CORBA::Long tId() override { return n_->tId; }
    // Returned references are duplicated because the caller takes ownership of them.
    ZARN::Diagram_ptr parent() override { return ZARN::Diagram::_duplicate(n_->diagram->ref.in()); }
    char* stereotypeName() override { return CORBA::string_dup(n_->record.stereotype.c_str()); }
    CORBA::Boolean isAbstract() override { return n_->record.abstract; }
    char* name() override { return CORBA::string_dup(n_->record.name.c_str()); }
    ZARN::CompositionParentRole_S* parentRoles() override {
        return RefSeq<ZARN::CompositionParentRole_S>(n_->parentRoles);
    }
    ZARN::CompositionChildRole_S* childRoles() override { return RefSeq<ZARN::CompositionChildRole_S>(n_->childRoles); }
    ZARN::AssociationRole_S* associationRoles() override {
        return RefSeq<ZARN::AssociationRole_S>(n_->associationRoles);
    }
    ZARN::Association_ptr assoc() override { return Dup<ZARN::Association>(n_->assoc); }
    // No tagged values are ever served.
    ZARN::TaggedValue_S* tagValues() override { return new ZARN::TaggedValue_S; }
    ZARN::Attrib_S* attributes() override { return RefSeq<ZARN::Attrib_S>(n_->attributes); }
    ZARN::Class_S* baseTypes() override { return RefSeq<ZARN::Class_S>(n_->bases); }
    ZARN::Class_S* subTypes() override { return RefSeq<ZARN::Class_S>(n_->subs); }

private:
    ClassNode* n_;
};

class AttribImpl : public Counted<POA_ZARN::Attrib> {
public:
    explicit AttribImpl(AttribNode* n) : n_(n) {}
    CORBA::Long tId() override { return n_->tId; }
    char* typeName() override { return CORBA::string_dup(n_->record.type.c_str()); }
    char* name() override { return CORBA::string_dup(n_->record.name.c_str()); }
    CORBA::Long minCard() override { return n_->record.min; }
    CORBA::Long maxCard() override { return n_->record.max; }
    CORBA::Boolean nonpersistent() override { return n_->record.nonpersistent; }
    CORBA::Boolean ordered() override { return n_->record.ordered; }
    char* visibility() override { return CORBA::string_dup("public"); }
    CORBA::Boolean registry() override { return n_->record.registry; }
    // Each default is copied with string_dup because the sequence owns and frees its strings.
    ZARN::string_S* defvalue() override {
        auto* s = new ZARN::string_S;
        s->length(static_cast<CORBA::ULong>(n_->record.defaults.size()));
        for (std::size_t i = 0; i < n_->record.defaults.size(); ++i)
            (*s)[static_cast<CORBA::ULong>(i)] = CORBA::string_dup(n_->record.defaults[i].c_str());
        return s;
    }
    ZARN::Class_ptr parent() override { return ZARN::Class::_duplicate(n_->owner->ref.in()); }

private:
    AttribNode* n_;
};

class CompositionImpl : public Counted<POA_ZARN::Composition> {
public:
    explicit CompositionImpl(CompositionNode* n) : n_(n) {}
    CORBA::Long tId() override { return n_->tId; }
    char* name() override { return CORBA::string_dup(n_->name.c_str()); }
    ZARN::Diagram_ptr parent() override { return ZARN::Diagram::_duplicate(n_->diagram->ref.in()); }
    CORBA::Boolean nonpersistent() override { return false; }
    ZARN::CompositionParentRole_ptr parentRole() override {
        return ZARN::CompositionParentRole::_duplicate(n_->parentRole.ref.in());
    }
    ZARN::CompositionChildRole_ptr childRole() override {
        return ZARN::CompositionChildRole::_duplicate(n_->childRole.ref.in());
    }

private:
    CompositionNode* n_;
};

class ParentRoleImpl : public Counted<POA_ZARN::CompositionParentRole> {
public:
    explicit ParentRoleImpl(ParentRoleNode* n) : n_(n) {}
    CORBA::Long tId() override { return n_->tId; }
    char* name() override { return CORBA::string_dup(n_->name.c_str()); }
    CORBA::Boolean isNavigable() override { return true; }
    ZARN::Composition_ptr parent() override { return ZARN::Composition::_duplicate(n_->composition->ref.in()); }
    ZARN::Class_ptr target() override { return Dup<ZARN::Class>(n_->target); }

private:
    ParentRoleNode* n_;
};

class ChildRoleImpl : public Counted<POA_ZARN::CompositionChildRole> {
public:
    explicit ChildRoleImpl(ChildRoleNode* n) : n_(n) {}
    CORBA::Long tId() override { return n_->tId; }
    char* name() override { return CORBA::string_dup(n_->name.c_str()); }
    CORBA::Boolean isNavigable() override { return true; }
    ZARN::Composition_ptr parent() override { return ZARN::Composition::_duplicate(n_->composition->ref.in()); }
    ZARN::Class_ptr target() override { return Dup<ZARN::Class>(n_->target); }
    CORBA::Long minCard() override { return n_->min; }
    CORBA::Long maxCard() override { return n_->max; }

private:
    ChildRoleNode* n_;
};

class AssocRoleImpl : public Counted<POA_ZARN::AssociationRole> {
public:
    explicit AssocRoleImpl(AssocRoleNode* n) : n_(n) {}
    CORBA::Long tId() override { return n_->tId; }
    char* name() override { return CORBA::string_dup(n_->record.role.c_str()); }
    CORBA::Boolean isNavigable() override { return n_->record.navigable; }
    ZARN::Association_ptr parent() override { return ZARN::Association::_duplicate(n_->association->ref.in()); }
    ZARN::Class_ptr target() override { return Dup<ZARN::Class>(n_->target); }
    CORBA::Long minCard() override { return n_->record.min; }
    CORBA::Long maxCard() override { return n_->record.max; }
    CORBA::Boolean isPrimary() override { return n_->record.primary; }

private:
    AssocRoleNode* n_;
};

class AssociationImpl : public Counted<POA_ZARN::Association> {
public:
    explicit AssociationImpl(AssociationNode* n) : n_(n) {}
    CORBA::Long tId() override { return n_->tId; }
    ZARN::Diagram_ptr parent() override { return ZARN::Diagram::_duplicate(n_->diagram->ref.in()); }
    char* name() override { return CORBA::string_dup(n_->name.c_str()); }
    CORBA::Boolean nonpersistent() override { return false; }
    ZARN::AssociationRole_S* roles() override {
        auto* s = new ZARN::AssociationRole_S;
        // With --one-role-associations only the first end is sent, so the client sees an
        // association with a single role.
        s->length(g_oneRoleAssociations ? 1 : 2);
        (*s)[0] = n_->roles[0].ref;
        if (!g_oneRoleAssociations) (*s)[1] = n_->roles[1].ref;
        return s;
    }
    ZARN::Class_ptr assocClass() override { return Dup<ZARN::Class>(n_->assocClass); }
    ZARN::TaggedValue_S* tagValues() override { return new ZARN::TaggedValue_S; }

private:
    AssociationNode* n_;
};

// _this() activates the servant implicitly in its default POA and returns a reference; _remove_ref
// then drops the creation reference, leaving the POA as the servant's owner. Calls are held until
// main activates the root POA manager.
template <class Impl, class Node>
void Activate(Node* n, const std::string& label) {
    auto* servant = new Impl(n);
    servant->label = label;
    n->ref = servant->_this();
    servant->_remove_ref();
}

// Linear search, first match wins; the runtime_error names the file and the place of the unknown
// class, and main reports it and exits with 2.
ClassNode* FindClass(DiagramNode& d, const std::string& name, const std::string& what) {
    for (auto& c : d.classes)
        if (c->record.name == name) return c.get();
    throw std::runtime_error(d.description.file + ": unknown class " + name + " in " + what);
}

// Ids run upward from `base` in a fixed order: diagram, classes, attributes, then per composition
// its own, parent role and child role, then per association its own and both roles. Example: base
// 1000, two classes, one attribute, one composition and one association give diagram 1000, classes
// 1001 and 1002, attribute 1003, composition 1004, roles 1005 and 1006, association 1007, roles
// 1008 and 1009.
std::unique_ptr<DiagramNode> BuildDiagram(const paradigms::Description& desc, CORBA::Long base) {
    auto d = std::make_unique<DiagramNode>();
    d->description = desc;
    CORBA::Long next = base;
    d->tId = next++;
    for (const auto& record : desc.classes) {
        auto c = std::make_unique<ClassNode>();
        c->tId = next++;
        c->record = record;
        c->diagram = d.get();
        d->classes.push_back(std::move(c));
    }
    // Bases are resolved only after all classes exist, so a base may be declared after its
    // subclass; each link is recorded in both directions.
    for (auto& c : d->classes)
        for (const auto& b : c->record.bases) {
            ClassNode* bn = FindClass(*d, b, "base list of " + c->record.name);
            c->bases.push_back(bn);
            bn->subs.push_back(c.get());
        }
    for (const auto& record : desc.attributes) {
        auto a = std::make_unique<AttribNode>();
        a->tId = next++;
        a->record = record;
        a->owner = FindClass(*d, record.owner, "attribute " + record.name);
        a->owner->attributes.push_back(a.get());
        d->attributes.push_back(std::move(a));
    }
    for (const auto& record : desc.compositions) {
        auto c = std::make_unique<CompositionNode>();
        c->tId = next++;
        c->name = record.name;
        c->diagram = d.get();
        c->parentRole.tId = next++;
        c->parentRole.name = record.parentRole;
        c->parentRole.composition = c.get();
        c->parentRole.target = FindClass(*d, record.parentClass, "composition");
        // The address of the embedded role stays valid because the CompositionNode is
        // heap-allocated and does not move when the vector grows.
        c->parentRole.target->parentRoles.push_back(&c->parentRole);
        c->childRole.tId = next++;
        c->childRole.name = record.childRole;
        c->childRole.min = record.min;
        c->childRole.max = record.max;
        c->childRole.composition = c.get();
        c->childRole.target = FindClass(*d, record.childClass, "composition");
        c->childRole.target->childRoles.push_back(&c->childRole);
        d->compositions.push_back(std::move(c));
    }
    for (const auto& record : desc.associations) {
        auto a = std::make_unique<AssociationNode>();
        a->tId = next++;
        a->name = record.name;
        a->diagram = d.get();
        // An empty name means the association has no association class.
        if (!record.assocClass.empty()) {
            a->assocClass = FindClass(*d, record.assocClass, "association class");
            a->assocClass->assoc = a.get();
        }
        for (int i = 0; i < 2; ++i) {
            AssocRoleNode& r = a->roles[i];
            r.tId = next++;
            r.record = record.ends[i];
            r.association = a.get();
            r.target = FindClass(*d, record.ends[i].target, "association");
            r.target->associationRoles.push_back(&r);
        }
        d->associations.push_back(std::move(a));
    }
    // Servants are activated once every node exists, so references can be handed out.
    const std::string p = desc.name + ":";
    // Labels join the kind, the paradigm name and the element, e.g. "Class:P:Name", and appear as
    // such in requests.log.
    for (auto& c : d->classes) Activate<ClassImpl>(c.get(), "Class:" + p + c->record.name);
    for (auto& a : d->attributes)
        Activate<AttribImpl>(a.get(), "Attrib:" + p + a->owner->record.name + "." + a->record.name);
    for (auto& c : d->compositions) {
        Activate<CompositionImpl>(c.get(), "Composition:" + p + c->parentRole.target->record.name + "/" +
                                               c->childRole.target->record.name);
        Activate<ParentRoleImpl>(&c->parentRole, "CompositionParentRole:" + p + c->parentRole.name);
        Activate<ChildRoleImpl>(&c->childRole, "CompositionChildRole:" + p + c->childRole.name);
    }
    for (auto& a : d->associations) {
        Activate<AssociationImpl>(a.get(), "Association:" + p + a->name);
        for (auto& r : a->roles) Activate<AssocRoleImpl>(&r, "AssociationRole:" + p + r.record.role);
    }
    Activate<DiagramImpl>(d.get(), "Diagram:" + p + desc.diagram);
    return d;
}

// One diagram per --paradigm, in command-line order; kept until exit because every servant points
// into these nodes.
std::vector<std::unique_ptr<DiagramNode>> g_diagrams;

// ---- Backplane, feed and sink --------------------------------------------------

class BackplaneImpl : public Counted<POA_ZARN::Backplane> {
public:
    // A fixed name and version.
    ZARN::NameVersion* name() override {
        auto* nv = new ZARN::NameVersion;
        nv->name = CORBA::string_dup("TestBackplane");
        nv->version = CORBA::string_dup("1.0");
        return nv;
    }
    // Name and version of each loaded description, in load order.
    ZARN::NameVersion_S* Paradigms() override {
        auto* s = new ZARN::NameVersion_S;
        s->length(static_cast<CORBA::ULong>(g_diagrams.size()));
        for (std::size_t i = 0; i < g_diagrams.size(); ++i) {
            (*s)[static_cast<CORBA::ULong>(i)].name = CORBA::string_dup(g_diagrams[i]->description.name.c_str());
            (*s)[static_cast<CORBA::ULong>(i)].version = CORBA::string_dup(g_diagrams[i]->description.version.c_str());
        }
        return s;
    }
    // These lists are always empty.
    ZARN::TranslatorVersion_S* Translators() override { return new ZARN::TranslatorVersion_S; }
    ZARN::DocumentInfo_S* Documents() override { return new ZARN::DocumentInfo_S; }
    ZARN::Name_S* ToolAdaptorTypes() override { return new ZARN::Name_S; }

    // Operations the tests never use answer NO_IMPLEMENT.
    void lockParadigm(const ZARN::NameVersion&) override { throw CORBA::NO_IMPLEMENT(); }
    // Name and version must both match exactly; the first such diagram is returned, otherwise
    // InvalidParadigm.
    ZARN::Diagram_ptr fetchParadigm(const ZARN::NameVersion& p) override {
        for (auto& d : g_diagrams)
            if (d->description.name == p.name.in() && d->description.version == p.version.in())
                return ZARN::Diagram::_duplicate(d->ref.in());
        throw ZARN::InvalidParadigm();
    }
    void unlockParadigm(const ZARN::NameVersion&) override { throw CORBA::NO_IMPLEMENT(); }
    ZARN::ManagerSession_ptr loginManager(const char*, CORBA::Long&) override { throw CORBA::NO_IMPLEMENT(); }
    void logoutManager(CORBA::Long) override { throw CORBA::NO_IMPLEMENT(); }
    ZARN::ToolAdaptorSession_ptr loginToolAdaptor(const char*, CORBA::Long&) override {
        throw CORBA::NO_IMPLEMENT();
    }
    ZARN::ToolAdaptorInfo* getToolAdaptorInfoByType(const char*) override { throw CORBA::NO_IMPLEMENT(); }
    ZARN::ToolAdaptorInfo* getToolAdaptorInfo(CORBA::Long) override { throw CORBA::NO_IMPLEMENT(); }
    char* getToolAdaptorType(const ZARN::NameVersion&, ZARN::taMode) override { throw CORBA::NO_IMPLEMENT(); }
    void logoutToolAdaptor(CORBA::Long) override { throw CORBA::NO_IMPLEMENT(); }
    void fetchRootTypeName(CORBA::Long, CORBA::String_out) override { throw CORBA::NO_IMPLEMENT(); }
    // Splits microseconds since the epoch; 1,500,000 us gives second 1 and microsecond 500000.
    void now(ZARN::timeStamp& t) override {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
        t.second = static_cast<CORBA::ULong>(us / 1000000);
        t.microsecond = static_cast<CORBA::ULong>(us % 1000000);
    }
    void uploadStartup(const char*) override { throw CORBA::NO_IMPLEMENT(); }
};

struct ScriptedNotification {
    std::string name, version, remarks;
    CORBA::Long id = 0, keepAlive = 0, value = 0;
    long delayMs = 0;
};

// A field of "-" becomes the empty string; getline yields no trailing empty field, so "a,b," gives
// two fields. "Doc,1.0,-,2,0,0" gives Doc, 1.0, "", 2, 0, 0.
std::vector<std::string> SplitFields(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(text);
    while (std::getline(in, cur, sep)) out.push_back(cur == "-" ? std::string() : cur);
    return out;
}

// strtol must consume the whole string; an empty string or trailing characters throws, naming
// `what`.
long ToLong(const std::string& s, const std::string& what) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0') throw std::runtime_error("not a number in " + what + ": " + s);
    return v;
}

// Field order: name, version, remarks, id, keepAlive, value and an optional delay in milliseconds.
ScriptedNotification ParseNotification(const std::vector<std::string>& f, const std::string& what) {
    if (f.size() != 6 && f.size() != 7) throw std::runtime_error("a notification needs 6 or 7 fields: " + what);
    ScriptedNotification n;
    n.name = f[0];
    n.version = f[1];
    n.remarks = f[2];
    n.id = static_cast<CORBA::Long>(ToLong(f[3], what));
    n.keepAlive = static_cast<CORBA::Long>(ToLong(f[4], what));
    n.value = static_cast<CORBA::Long>(ToLong(f[5], what));
    if (f.size() == 7) n.delayMs = ToLong(f[6], what);
    return n;
}

// Filled by --notify and --script in command-line order; copied at each subscribe, so every
// subscriber gets the whole script.
std::vector<ScriptedNotification> g_script;

class FeedImpl : public Counted<POA_ZARN::TranslatorFeed> {
public:
    // A fetchDocument claimed by a hostile mode is logged here and answered by DispatchFetch;
    // returning 1 tells the ORB the operation was found. Any other request goes through Counted,
    // so each is logged once.
    CORBA::Boolean _dispatch(omniCallHandle& handle) override {
        if (!test_backplane::hostile::TakesFetch(handle)) return Counted<POA_ZARN::TranslatorFeed>::_dispatch(handle);
        Record(label, handle.operation_name());
        test_backplane::hostile::DispatchFetch(handle, this);
        return 1;
    }
    void subscribe(ZARN::TranslatorNotifyCallback_ptr callback) override {
        ZARN::TranslatorNotifyCallback_var cb = ZARN::TranslatorNotifyCallback::_duplicate(callback);
        test_backplane::hostile::Subscribed(callback, g_dir);
        // The thread captures its own copy of the script and the duplicated callback, so both
        // outlive this call and the caller's reference.
        std::vector<ScriptedNotification> script = g_script;
        // Notifications go out from a thread of our own, after subscribe has returned.
        std::thread([cb, script]() mutable {
            for (const ScriptedNotification& n : script) {
                // Delays run one after another from subscribe: delays of 100 and 200 send the
                // second notification about 300 ms in. Zero or negative waits nothing.
                std::this_thread::sleep_for(std::chrono::milliseconds(n.delayMs > 0 ? n.delayMs : 0));
                ZARN::NameVersion nv;
                nv.name = CORBA::string_dup(n.name.c_str());
                nv.version = CORBA::string_dup(n.version.c_str());
                try {
                    // A failed notify is logged as "Feed:failed" and the loop goes on with the
                    // next entry.
                    cb->notify(nv, n.id, n.keepAlive, n.value);
                    Record("Feed:sent", "notify");
                } catch (const CORBA::Exception&) {
                    Record("Feed:failed", "notify");
                }
            }
        }).detach();
    }
    // Serves D/document_<id>.cdr; a missing or unreadable file, or one that fails to parse,
    // answers InvalidDocument.
    ZARN::Document* fetchDocument(CORBA::Long docId) override {
        const std::string path = g_dir + "/document_" + std::to_string(docId) + ".cdr";
        if (access(path.c_str(), R_OK) != 0) throw ZARN::InvalidDocument();
        try {
            return test_backplane::ReadDocumentFile(path);
        } catch (const std::exception&) {
            throw ZARN::InvalidDocument();
        }
    }
};

// Number of publishes accepted so far; written only under the sink's lock.
std::atomic<int> g_published{0};

class SinkImpl : public Counted<POA_ZARN::TranslatorSink> {
public:
    void publishDocument(const ZARN::NameVersion& documentName, const char* remarks, CORBA::Long keepAlive,
                         const ZARN::Document& doc, CORBA::Long sourceDocId) override {
        // Refusal is checked before the fault, so with both set every publish is refused.
        if (g_refusePublish) throw ZARN::InvalidSession();
        // The fault comes before the lock, so a hung publish does not block later ones.
        PublishFault();
        std::lock_guard<std::mutex> g(lock_);
        // Publishes are numbered from 1: published_1.cdr, published_1.txt, and so on.
        const int n = g_published.load() + 1;
        // Checked on each call, so a test can create or remove the file while the server runs.
        if (access((g_dir + "/discard_published").c_str(), F_OK) == 0) {
            countPublished(n);
            test_backplane::hostile::Published();
            return;
        }
        const std::string base = g_dir + "/published_" + std::to_string(n);
        test_backplane::WriteDocumentFile(base + ".cdr", doc);
        std::ostringstream summary;
        summary << "name " << documentName.name.in() << "\n"
                << "version " << documentName.version.in() << "\n"
                << "remarks " << remarks << "\n"
                << "keepAlive " << keepAlive << "\n"
                << "sourceDocId " << sourceDocId << "\n"
                << test_backplane::SummarizeDocument(doc);
        {
            // The summary goes to a .part file and is renamed into place, and the count is raised
            // only afterwards, so once published_count shows n, the files of publish n are
            // complete.
            std::ofstream out(base + ".txt.part", std::ios::trunc);
            out << summary.str();
        }
        std::rename((base + ".txt.part").c_str(), (base + ".txt").c_str());
        countPublished(n);
        test_backplane::hostile::Published();
    }

private:
    // Stores the count, then replaces published_count through a .part file and a rename, so a
    // reader never sees a half-written number.
    void countPublished(int n) {
        g_published.store(n);
        std::ofstream count(g_dir + "/published_count.part", std::ios::trunc);
        count << n << "\n";
        count.close();
        std::rename((g_dir + "/published_count.part").c_str(), (g_dir + "/published_count").c_str());
    }

    std::mutex lock_;
};

}  // namespace

int main(int argc, char** argv) {
    // Ignored so that writing to a closed connection returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> paradigmFiles;
    std::string feedName = "Feed", sinkName = "Sink";
    bool wrongBackplane = false;
    // argv[0], then the endpoint and message size options; user ORB options are appended after
    // them, so the endpoint value stays at index 2. An endpoint with an empty port takes an
    // ephemeral one.
    std::vector<char*> orbArgs{argv[0]};
    // Static char arrays because ORB_init takes non-const char*, and they must outlive it; the
    // size allows messages of up to 256 MiB.
    static char endpointFlag[] = "-ORBendPoint";
    static char endpoint[] = "giop:tcp:127.0.0.1:";
    static char sizeFlag[] = "-ORBgiopMaxMsgSize";
    static char size[] = "268435456";
    orbArgs.insert(orbArgs.end(), {endpointFlag, endpoint, sizeFlag, size});
    try {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            // Consumes the argument after `a`, throwing when there is none.
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
                return argv[++i];
            };
            if (a == "--dir") g_dir = next();
            else if (a == "--paradigm") paradigmFiles.push_back(next());
            else if (a == "--feed") feedName = next();
            else if (a == "--sink") sinkName = next();
            else if (a == "--notify") { std::string v = next(); g_script.push_back(ParseNotification(SplitFields(v, ','), v)); }
            else if (a == "--script") {
                std::ifstream in(next());
                // By now next() has advanced i, so argv[i] is the script file name.
                if (!in) throw std::runtime_error("cannot open script " + std::string(argv[i]));
                std::string line;
                while (std::getline(in, line)) {
                    // One notification per line, fields separated by whitespace; blank lines and
                    // lines starting with '#' are skipped.
                    if (line.empty() || line[0] == '#') continue;
                    std::istringstream words(line);
                    std::vector<std::string> f;
                    for (std::string w; words >> w;) f.push_back(w == "-" ? std::string() : w);
                    g_script.push_back(ParseNotification(f, line));
                }
            } else if (a == "--wrong-backplane") wrongBackplane = true;
            else if (a == "--one-role-associations") g_oneRoleAssociations = true;
            else if (a == "--refuse-publish") g_refusePublish = true;
            else if (a == "--publish-fault") g_publishFault = next();
            else if (test_backplane::hostile::ParseOption(a, next)) continue;
            else orbArgs.push_back(argv[i]);
        }
        if (g_dir.empty()) throw std::runtime_error("--dir is required");
        // Appends, so requests.log accumulates across servers started on the same directory.
        g_requests.open(g_dir + "/requests.log", std::ios::app);

        std::string hostEndpoint;
        if (!test_backplane::hostile::Host().empty()) {
            hostEndpoint = "giop:tcp:" + test_backplane::hostile::Host() + ":";
            // hostEndpoint lives to the end of the try block, beyond ORB_init, so the pointer
            // stored at index 2 stays valid.
            orbArgs[2] = hostEndpoint.data();
        }
        int orbArgc = static_cast<int>(orbArgs.size());
        // Terminated like argv; the null entry is not counted in orbArgc.
        orbArgs.push_back(nullptr);
        CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, orbArgs.data());
        CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
        PortableServer::POA_var root = PortableServer::POA::_narrow(obj.in());
        obj = orb->resolve_initial_references("omniINSPOA");
        PortableServer::POA_var ins = PortableServer::POA::_narrow(obj.in());

        // Each paradigm's ids start 100000 past the previous one: the second starts at 101000.
        CORBA::Long base = 1000;
        for (const std::string& f : paradigmFiles) {
            g_diagrams.push_back(BuildDiagram(paradigms::readDescription(f), base));
            base += 100000;
        }

        auto* backplane = new BackplaneImpl;
        backplane->label = "Backplane";
        auto* feed = new FeedImpl;
        feed->label = "Feed:" + feedName;
        auto* sink = new SinkImpl;
        sink->label = "Sink:" + sinkName;
        // A wrong-typed Backplane: the key answers, but as a feed.
        CORBA::Object_var held = test_backplane::Activate(ins.in(), "ZARN/BACKPLANE",
                                          wrongBackplane ? static_cast<PortableServer::Servant>(feed) : backplane);
        if (!wrongBackplane) held = test_backplane::Activate(ins.in(), "ZARN/" + feedName, feed);
        // The sink's reference gives the address; every object in the INS POA listens on the same
        // endpoint.
        obj = test_backplane::Activate(ins.in(), "ZARN/" + sinkName, sink);

        // Both managers are active before the address file appears, so a client that finds the
        // file can call at once.
        PortableServer::POAManager_var mgr = root->the_POAManager();
        mgr->activate();
        PortableServer::POAManager_var insMgr = ins->the_POAManager();
        insMgr->activate();

        const std::string address = test_backplane::AddressOf(orb.in(), obj.in());
        test_backplane::WriteAddressFile(g_dir + "/backplane_server_url.config", address);
        // Blocks until the ORB shuts down; the servants are never freed before exit.
        orb->run();
    } catch (const CORBA::Exception& e) {
        std::cerr << "test_backplane_server: CORBA exception " << e._name() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "test_backplane_server: " << e.what() << "\n";
        return 2;
    }
    return 0;
}
