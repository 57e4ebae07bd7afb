/*
 * Builds a test paradigm's meta-model from a parsed description, either with the in-process Uml
 * calls or through their PymCORBA counterparts, and keeps its classes, attributes and roles in
 * maps keyed by name for the lookup methods. Each TestParadigm takes one of eight static slots,
 * whose trampoline serves as its descriptor's plain-function initialiser, so Initialize runs when
 * that descriptor is initialised, and builds at most once. wireTypes lazily numbers the meta
 * handles for a local wire type directory. Dump writes an object tree depth-first with its
 * attributes, archetype, links and children, sorted so that equal models give equal text.
 */
#include "test_paradigm.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "idl/zarn.h"
#include "pym/core/meta_model.h"
#include "pym/core/uml.h"
#include "pym/corba/pymcorba.h"
#include "pym/corba/wrap.h"

namespace wire_test {
namespace {

// Paradigm descriptors take a plain function as initialiser: one trampoline per slot.
constexpr int kSlots = 8;
// Slot N holds the paradigm whose descriptor uses Trampoline<N>; a null entry is a free slot.
TestParadigm* slots[kSlots] = {};
template <int N>
void Trampoline() {
    // A trampoline whose slot is empty does nothing.
    if (slots[N]) slots[N]->Initialize();
}
void (*const trampolines[kSlots])() = {Trampoline<0>, Trampoline<1>, Trampoline<2>, Trampoline<3>,
                                       Trampoline<4>, Trampoline<5>, Trampoline<6>, Trampoline<7>};

// Returns the entry for key or throws naming what and key: Must(classes_, "Box", "class") with no
// Box throws "test paradigm: no class Box".
const Object& Must(const std::map<std::string, Object>& m, const std::string& key, const char* what) {
    auto it = m.find(key);
    if (it == m.end()) throw std::runtime_error(std::string("test paradigm: no ") + what + " " + key);
    return it->second;
}

// Wire type directory over ids it hands out itself: Add gives a meta object the next id and stores
// its WireType, TypeOf maps the object's uniqueId to that id, and Find maps the id back to the
// type.
class LocalTypes final : public PymCORBA::WireTypeDirectory {
public:
    void Add(const Object& meta, PymCORBA::WireType t) {
        // Ids start at 1000 and grow by one per Add; adding the same meta object again maps it to
        // a new id, while Find still resolves the old one.
        std::int32_t id = next_++;
        ids_[meta.uniqueId()] = id;
        types_[id] = std::move(t);
    }
    // False for a meta object never added, leaving typeId untouched.
    bool TypeOf(const Object& meta, std::int32_t& typeId) override {
        auto it = ids_.find(meta.uniqueId());
        if (it == ids_.end()) return false;
        typeId = it->second;
        return true;
    }
    bool Find(std::int32_t typeId, PymCORBA::WireType& out) override {
        auto it = types_.find(typeId);
        if (it == types_.end()) return false;
        out = it->second;
        return true;
    }

private:
    std::int32_t next_ = 1000;
    std::map<std::int32_t, std::int32_t> ids_;
    std::map<std::int32_t, PymCORBA::WireType> types_;
};

}  // namespace

// Takes the first free slot and throws once all eight are held; descriptor_.diagram points at
// diagram_, which buildLocal or bindRemote fill in later.
TestParadigm::TestParadigm(const std::string& descriptionFile, Binding binding)
    : description_(paradigms::readDescription(descriptionFile)), binding_(binding) {
    int slot = 0;
    while (slot < kSlots && slots[slot]) ++slot;
    if (slot == kSlots) throw std::runtime_error("test paradigm: too many paradigms");
    slots[slot] = this;
    descriptor_.diagram = &diagram_;
    descriptor_.initialiser = trampolines[slot];
}

// Linear search of the slots for the paradigm owning d; null when none does.
TestParadigm* TestParadigm::FromDescriptor(ParadigmDescriptor* d) {
    for (TestParadigm* p : slots)
        if (p && p->descriptor() == d) return p;
    return nullptr;
}

void TestParadigm::Initialize() {
    // A second call returns at once, before Uml::Initialize is called again.
    if (initialized_) return;
    initialized_ = true;
    Uml::Initialize();
    if (binding_ == Binding::local)
        buildLocal();
    else
        bindRemote();
    // The description's root class name must be one of its classes, or Must throws here.
    rootHandle_ = cls(description_.root);
}

const Object& TestParadigm::cls(const std::string& name) const { return Must(classes_, name, "class"); }
// Attribute keys are "Owner.name" (attr("Item", "count") looks up "Item.count"), composition keys
// are "Parent/Child".
const Object& TestParadigm::attr(const std::string& owner, const std::string& name) const {
    return Must(attributes_, owner + "." + name, "attribute");
}
const Object& TestParadigm::childRole(const std::string& parent, const std::string& child) const {
    return Must(childRoles_, parent + "/" + child, "composition");
}
const Object& TestParadigm::assocRole(const std::string& name) const { return Must(assocRoles_, name, "role"); }

// Built on the first call from the maps as they stand, then returned unchanged; before Initialize
// the class loop adds nothing and attr throws for the first described attribute. Classes and
// association roles carry their names, attributes their name, owner and type, and composition
// roles empty strings.
PymCORBA::WireTypeDirectory& TestParadigm::wireTypes() {
    if (!types_) {
        auto t = std::make_unique<LocalTypes>();
        for (const auto& [name, c] : classes_) t->Add(c, {name, "", ""});
        for (const paradigms::AttributeSpec& a : description_.attributes)
            t->Add(attr(a.owner, a.name), {a.name, a.owner, a.type});
        for (const auto& [name, r] : assocRoles_) t->Add(r, {name, "", ""});
        for (const auto& [key, r] : parentRoles_) t->Add(r, {"", "", ""});
        for (const auto& [key, r] : childRoles_) t->Add(r, {"", "", ""});
        types_ = std::move(t);
    }
    return *types_;
}

// Classes are created first because attributes, association ends and compositions look their
// classes up through cls, which throws for an unknown name; inheritance is added last, over the
// finished classes.
void TestParadigm::buildLocal() {
    const paradigms::Description& d = description_;
    Uml::Diagram diagram = Uml::CreateDiagram();
    diagram_ = diagram;
    Uml::InitDiagram(diagram, d.diagram);
    for (const paradigms::ClassSpec& c : d.classes) {
        Uml::Class k = Uml::CreateClass();
        classes_[c.name] = k;
        // The stereotype is passed only when hasStereotype is set, otherwise null.
        Uml::InitClass(k, diagram, c.name, c.abstract, c.hasStereotype ? c.stereotype.c_str() : nullptr);
    }
    for (const paradigms::AttributeSpec& a : d.attributes) {
        Uml::Attribute m = Uml::CreateAttribute();
        attributes_[a.owner + "." + a.name] = m;
        Uml::InitAttribute(m, Uml::Class::Cast(cls(a.owner)), a.name, a.type, a.nonpersistent, a.registry, a.min,
                           a.max, a.ordered, "public", a.defaults);
    }
    for (const paradigms::AssociationSpec& a : d.associations) {
        Uml::Association as = Uml::CreateAssociation();
        others_.push_back(as);
        Uml::InitAssociation(as, diagram, a.name);
        for (const paradigms::AssociationEndSpec& e : a.ends) {
            Uml::AssociationRole r = Uml::CreateAssociationRole();
            assocRoles_[e.role] = r;
            Uml::InitAssociationRole(r, as, e.role, e.navigable, e.primary, e.min, e.max,
                                     Uml::Class::Cast(cls(e.target)));
        }
        // An association class is linked to its association only here, when its name is non-empty.
        if (!a.assocClass.empty())
            Uml::LinkPeers(as, Uml::Association::role_assocClass, cls(a.assocClass), Uml::Class::role_association);
    }
    for (const paradigms::CompositionSpec& c : d.compositions) {
        Uml::Composition comp = Uml::CreateComposition();
        others_.push_back(comp);
        Uml::InitComposition(comp, diagram, c.name);
        Uml::CompositionParentRole pr = Uml::CreateCompositionParentRole();
        Uml::CompositionChildRole cr = Uml::CreateCompositionChildRole();
        // Both roles are keyed "Parent/Child", so a second composition between the same two
        // classes replaces the first pair in these maps, while others_ still keeps every
        // composition.
        parentRoles_[c.parentClass + "/" + c.childClass] = pr;
        childRoles_[c.parentClass + "/" + c.childClass] = cr;
        Uml::InitCompositionParentRole(pr, comp, c.parentRole, true, Uml::Class::Cast(cls(c.parentClass)));
        Uml::InitCompositionChildRole(cr, comp, c.childRole, true, c.min, c.max, Uml::Class::Cast(cls(c.childClass)));
    }
    for (const auto& [base, derived] : d.inheritancePairs())
        Uml::AddInheritance(Uml::Class::Cast(cls(base)), Uml::Class::Cast(cls(derived)));
}

// The same calls, in the same order, as a generated paradigm API's initialiser makes.
void TestParadigm::bindRemote() {
    const paradigms::Description& d = description_;
    Uml::Diagram diagram = PymCORBA::CreateDiagram();
    diagram_ = diagram;
    PymCORBA::InitDiagram(diagram, d.diagram);
    for (const paradigms::ClassSpec& c : d.classes) {
        Uml::Class k = PymCORBA::CreateClass();
        classes_[c.name] = k;
        PymCORBA::InitClass(k, diagram, c.name, c.abstract, c.hasStereotype ? c.stereotype.c_str() : nullptr);
    }
    for (const paradigms::AttributeSpec& a : d.attributes) {
        Uml::Attribute m = PymCORBA::CreateAttribute();
        attributes_[a.owner + "." + a.name] = m;
        PymCORBA::InitAttribute(m, Uml::Class::Cast(cls(a.owner)), a.name, a.type, a.nonpersistent, a.registry,
                                a.min, a.max, a.ordered, "public", a.defaults);
    }
    // Unlike buildLocal, no association class is linked and no inheritance is added in this path.
    for (const paradigms::AssociationSpec& a : d.associations) {
        Uml::Association as = PymCORBA::CreateAssociation();
        others_.push_back(as);
        PymCORBA::InitAssociation(as, diagram, a.name);
        for (const paradigms::AssociationEndSpec& e : a.ends) {
            Uml::AssociationRole r = PymCORBA::CreateAssociationRole();
            assocRoles_[e.role] = r;
            PymCORBA::InitAssociationRole(r, as, e.role, e.navigable, e.primary, e.min, e.max,
                                          Uml::Class::Cast(cls(e.target)));
        }
    }
    for (const paradigms::CompositionSpec& c : d.compositions) {
        Uml::Composition comp = PymCORBA::CreateComposition();
        others_.push_back(comp);
        PymCORBA::InitComposition(comp, diagram, c.name);
        Uml::CompositionParentRole pr = PymCORBA::CreateCompositionParentRole();
        Uml::CompositionChildRole cr = PymCORBA::CreateCompositionChildRole();
        parentRoles_[c.parentClass + "/" + c.childClass] = pr;
        childRoles_[c.parentClass + "/" + c.childClass] = cr;
        PymCORBA::InitCompositionParentRole(pr, comp, c.parentRole, true, Uml::Class::Cast(cls(c.parentClass)));
        PymCORBA::InitCompositionChildRole(cr, comp, c.childRole, true, c.min, c.max,
                                           Uml::Class::Cast(cls(c.childClass)));
    }
}

// ------------------------------------------------------------------ dump

namespace {

// The meta-model questions of the dump, in uniqueId order so that the dump is stable.
namespace M {

// The class's meta information (name, ancestors, attributes and their owners) comes from
// PymMeta::ClassOf.
std::string ClassName(const Object& cls) { return PymMeta::ClassOf(cls)->name; }

std::vector<Object> AncestorClasses(const Object& cls) {
    const auto info = PymMeta::ClassOf(cls);
    return std::vector<Object>(info->ancestors.begin(), info->ancestors.end());
}

// Keeps only the attributes whose owners entry equals the class's own id, that is those the class
// itself declares.
std::vector<Object> OwnAttributes(const Object& cls) {
    const auto info = PymMeta::ClassOf(cls);
    std::vector<Object> out;
    for (std::size_t i = 0; i < info->attributes.size(); ++i)
        if (info->owners[i] == info->id) out.push_back(info->attributes[i].attr);
    return out;
}

std::string AttributeName(const Object& attr) { return attr->getStringAttr(Uml::Attribute::attr_name); }

std::vector<Object> AssociationRolesOf(const Object& cls) {
    ObjectSet set = MakeObjectSet(cls->getAssociation(Uml::Class::role_associationRoles, 0));
    return std::vector<Object>(set.begin(), set.end());
}

}  // namespace M

// Finds the ancestor class named owner and returns the object's value of the "name" attribute
// declared there; empty when no such class or attribute exists.
std::string NameOf(const Object& o, const std::string& owner) {
    for (const Object& x : M::AncestorClasses(o->type())) {
        if (M::ClassName(x) != owner) continue;
        for (const Object& m : M::OwnAttributes(x))
            if (M::AttributeName(m) == "name") return o->getStringAttr(m);
    }
    return "";
}

std::string Label(const Object& o, const std::string& owner) {
    return M::ClassName(o->type()) + ":" + NameOf(o, owner);
}

// Climbs getParent until the null parent, then joins the labels root first: item i1 in box arch
// under an unnamed Root gives "/Root:/Box:arch/Item:i1".
std::string PathOf(const Object& o, const std::string& owner) {
    std::vector<std::string> parts;
    Object at = o;
    while (!at.isNull()) {
        parts.push_back(Label(at, owner));
        at = Object(at->getParent(Object()));
    }
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) path += "/" + *it;
    return path;
}

// Empty text when the attribute's type string does not parse to a kind; strings are quoted, and
// reals get 17 significant digits so that distinct doubles print distinctly.
std::string Value(const Object& o, const Object& m) {
    PymMeta::Kind kind;
    std::ostringstream s;
    if (!PymMeta::ParseKind(m->getStringAttr(Uml::Attribute::attr_type), kind)) return s.str();
    switch (kind) {
        case PymMeta::Kind::String: s << '"' << o->getStringAttr(m) << '"'; break;
        case PymMeta::Kind::Integer: s << o->getIntegerAttr(m); break;
        case PymMeta::Kind::Boolean: s << (o->getBooleanAttr(m) ? "true" : "false"); break;
        case PymMeta::Kind::Real: s.precision(17), s << o->getRealAttr(m); break;
    }
    return s.str();
}

}  // namespace

// pending is a stack: children are pushed in descending label order, so they pop in ascending
// order and each subtree is printed whole before its next sibling. With children Box:a and Box:b,
// b is pushed first and a is printed first.
std::string Dump(const Object& root, const std::string& owner) {
    std::ostringstream out;
    std::vector<Object> pending{root};
    while (!pending.empty()) {
        Object o = pending.back();
        pending.pop_back();
        out << PathOf(o, owner) << "\n";
        for (const Object& x : M::AncestorClasses(o->type()))
            for (const Object& m : M::OwnAttributes(x))
                out << "  " << M::ClassName(x) << "." << M::AttributeName(m) << " = "
                    << Value(o, m) << "\n";
        // The archetype line says derived or instance from isSubtype, and real or copy from
        // hasRealArchetype.
        Object a = o.archetype();
        if (!a.isNull())
            out << "  archetype " << PathOf(a, owner) << (o->isSubtype() ? " derived" : " instance")
                << (o.hasRealArchetype() ? " real" : " copy") << "\n";
        for (const Object& x : M::AncestorClasses(o->type())) {
            for (const Object& r : M::AssociationRolesOf(x)) {
                Object far = PymMeta::AssociationRoleOf(r)->OtherRole();
                std::vector<std::string> peers;
                // Peers are read through the far end of each role with that role's link mode and
                // printed sorted by path; a role without peers prints no line.
                for (const Object& p : MakeObjectVector(o->getAssociation(far, PymMeta::AssociationRoleOf(r)->linkMode())))
                    peers.push_back(PathOf(p, owner));
                if (peers.empty()) continue;
                std::sort(peers.begin(), peers.end());
                out << "  " << far->getStringAttr(Uml::GenericRole::attr_name) << ":";
                for (const std::string& p : peers) out << " " << p;
                out << "\n";
            }
        }
        std::vector<std::pair<std::string, Object>> kids;
        for (const Object& c : MakeObjectVector(o->getChildren(Object(), Object()))) kids.emplace_back(Label(c, owner), c);
        std::sort(kids.begin(), kids.end(), [](const auto& l, const auto& r) { return l.first > r.first; });
        for (auto& k : kids) pending.push_back(k.second);
    }
    return out.str();
}

// Starts the ORB once per process with a local TCP endpoint whose port is left open; later calls
// return at once.
void EnsureLocalOrb() {
    static bool started = false;
    if (started) return;
    started = true;
    static char arg0[] = "wire_test";
    static char arg1[] = "-ORBendPoint";
    static char arg2[] = "giop:tcp:127.0.0.1:";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    int argc = 3;
    CORBA::ORB_init(argc, argv);  // kept for the life of the process
}

}  // namespace wire_test
