/*
 * Implements the XML backend's object: a DomObject wraps one Xerces DOM element of a
 * DomDataNetwork's document and answers the generic object operations (attributes, containment,
 * archetype relations, associations) by reading and writing that element's attributes and
 * children. Relations are kept as blank-separated id lists in attributes, which the helpers at the
 * top parse and edit by whole entries. Moves, deletions and child creation run through the shared
 * PymMove and PymCopy algorithms, with DomMoveSteps and a local CreationSteps supplying the DOM
 * work; setAssociation does the same through PymLink with LinkSteps. Every wrapper holds its
 * DocumentHolder and reaches the network through net(), which throws once the network is gone;
 * operations run inside guarded so parser and DOM exceptions surface as pym_exception.
 */
#include "pym/dom/dom_object.h"

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_set>

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/util/XMLString.hpp>

#include "pym/core/meta_model.h"
#include "pym/core/move.h"
#include "pym/core/link.h"
#include "pym/core/meta_model.h"
#include "pym/core/uml.h"
#include "pym/dom/dom_data_network.h"

using namespace xercesc;
using PymDom::X;
using PymDom::XString;

namespace {

// The attribute names the document uses for object state: the element's id, the attribute names an
// archetyped element set directly (so values passed on from its archetype leave them alone), the
// composition names it is held under, and the archetype relation's links and flags.
const X kId("_id");
const X kDesynched("desynched_atts");
const X kChildAs("__child_as");
const X kArchetype("archetype");
const X kDerived("derived");
const X kInstances("instances");
const X kSubtype("subtype");
const X kRealArchetype("real_archetype");
// Suffix joined to a role's access name to name the attribute on a link object that holds one end:
// with the access name `dst`, the link object keeps that end's id in `dst_end_`.
const XString kEnd = [] {
    std::string s = "_end_";
    return XString(s.begin(), s.end());
}();

// Views an Object through a typed Uml wrapper T, built over a clone of its impl whose reference it
// adopts, so the argument's own reference is untouched.
template <class T>
T as(const Object& o) {
    return T(AdoptRef{}, o.cloneImpl());
}

// The meta class's name, which is also the tag of its elements: createChild makes elements tagged
// with it.
std::string className(const Object& cls) { return cls.impl->getStringAttr(Uml::Class::attr_name); }

// --- blank-separated lists of names and ids, matched as whole entries ---

std::vector<XString> tokens(const XMLCh* list) {
    // Splits at blanks only, skipping runs of them, so "4  7 " gives {"4", "7"}; a null list gives
    // no entries.
    std::vector<XString> out;
    if (!list) return out;
    const XMLCh* p = list;
    while (*p) {
        while (*p == ' ') ++p;
        const XMLCh* start = p;
        while (*p && *p != ' ') ++p;
        if (p != start) out.emplace_back(start, p);
    }
    return out;
}

// Position of the first entry equal to `t`, or npos.
std::size_t findToken(const XString& list, const XString& t) {
    // An empty entry would match at every position, so it is never found.
    if (t.empty()) return XString::npos;
    std::size_t pos = 0;
    // A substring hit counts only when blanks or the list's ends bound it. Finding "23" in "123
    // 23" first hits position 1, is rejected because '1' precedes it, and the search resumes one
    // further and returns 4.
    while ((pos = list.find(t, pos)) != XString::npos) {
        bool startOk = pos == 0 || list[pos - 1] == ' ';
        bool endOk = pos + t.size() == list.size() || list[pos + t.size()] == ' ';
        if (startOk && endOk) return pos;
        pos += 1;
    }
    return XString::npos;
}

// A null list holds nothing.
bool hasToken(const XMLCh* list, const XString& t) { return list && findToken(XString(list), t) != XString::npos; }

// Removes the first entry `t` with the character after it (the separating blank).
bool removeToken(XString& list, const XString& t) {
    // When the entry is not last, its following blank goes with it: "7 9" less "7" gives "9". A
    // last entry takes no blank, so "7 9" less "9" leaves "7 ".
    std::size_t pos = findToken(list, t);
    if (pos == XString::npos) return false;
    list.erase(pos, pos + t.size() < list.size() ? t.size() + 1 : t.size());
    return true;
}

// Takes `id` out of an element's list; a list left without entries leaves the element.
void removeIdFromList(DOMElement* e, const XMLCh* attrName, const XString& id) {
    if (!e || !e->hasAttribute(attrName)) return;
    XString list(e->getAttribute(attrName));
    if (!removeToken(list, id)) return;
    // A list reduced to nothing or to blanks, such as "7" less "7", drops the attribute instead of
    // keeping an empty one.
    if (tokens(list.c_str()).empty()) e->removeAttribute(attrName);
    else e->setAttribute(attrName, list.c_str());
}

// Appends without looking for the id; the callers that must not list an id twice test hasToken
// first.
void appendToList(DOMElement* e, const XMLCh* attrName, const XString& id) {
    if (!e->hasAttribute(attrName)) {
        e->setAttribute(attrName, id.c_str());
        return;
    }
    XString list(e->getAttribute(attrName));
    list += ' ';
    list += id;
    e->setAttribute(attrName, list.c_str());
}

// The root element's parent is the document node, so the root, like a detached element, counts as
// having no parent element.
DOMElement* parentElement(const DOMElement* e) {
    DOMNode* p = e->getParentNode();
    return p && p->getNodeType() == DOMNode::ELEMENT_NODE ? static_cast<DOMElement*>(p) : nullptr;
}

// An element made but not yet inserted, or one taken out of the tree, reaches a null parent before
// any document node.
bool inDocumentTree(const DOMNode* n) {
    for (; n; n = n->getParentNode())
        if (n->getNodeType() == DOMNode::DOCUMENT_NODE) return true;
    return false;
}

// Code-unit order of tags; it is the order file() and order() keep children in.
int compareTags(const XMLCh* a, const XMLCh* b) { return XMLString::compareString(a, b); }

// Owns the vectors of caller's references that object operations return.
struct Held {
    std::vector<ObjectImpl*> v;
    explicit Held(std::vector<ObjectImpl*> x) : v(std::move(x)) {}
    ~Held() {
        for (ObjectImpl* p : v)
            if (p) p->release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// Runs an object operation, turning the parser library's and the DOM's exceptions into
// pym_exception with the operation's name.
template <class F>
auto guarded(const char* op, F&& f) -> decltype(f()) {
    // Standard and pym exceptions pass unchanged; anything else reaches RethrowAsPym inside the
    // catch, where the current exception can still be rethrown.
    try {
        return f();
    } catch (const pym_exception&) {
        throw;
    } catch (const std::exception&) {
        throw;
    } catch (...) {
        PymDom::RethrowAsPym(op);
    }
}

// Changes are carried along archetype relations and archetype subtrees by nested calls;
// both come from files, so the nesting is bounded and a damaged file (deep or cyclic
// relations) meets an error instead of the end of the stack.
class NestingGuard {
public:
    // A throwing constructor gets no destructor call, so the count it just raised is lowered
    // before the throw; the 401st nested guard is the first refused.
    NestingGuard() {
        if (++depth() > kMaxNesting) {
            --depth();
            throw pym_exception("DOM error: archetype relations or copied subtrees nest deeper than " +
                                std::to_string(kMaxNesting) + " levels (a damaged file?)");
        }
    }
    ~NestingGuard() { --depth(); }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    // Each guard alive on the stack counts one level, so this bounds nested setParent,
    // setChildren, createChild and setAssociation calls together.
    static constexpr int kMaxNesting = 400;
    static int& depth() {
        // One counter for the whole process, shared by all networks.
        static int d = 0;
        return d;
    }
};

// The class at the end a composition role points to.
Uml::Class parentRoleTarget(const Object& pr) { return as<Uml::CompositionParentRole>(pr).target(); }
Uml::Class childRoleTarget(const Object& cr) { return as<Uml::CompositionChildRole>(cr).target(); }

// The name written into __child_as for a composition, as the network forms it.
XString childAsName(const Uml::Composition& comp) { return DomDataNetwork::ChildAsName(comp); }

}  // namespace

// ---------------------------------------------------------------- wrapper and identity

DomObject::DomObject(DomDataNetwork* n, DOMElement* e) : network(n), element(e) {
    if (!network) throw pym_exception("DomObject without a data network ?");
    document = network->Document();
    // The class is found from the element's tag, so an element whose tag names no class cannot be
    // wrapped by this constructor.
    classHandle = network->ClassOfElement(element);
}

DomObject::DomObject(DomDataNetwork* n, DOMElement* e, const Object& cls) : network(n), element(e) {
    if (!network) throw pym_exception("DomObject without a data network ?");
    document = network->Document();
    // The class is taken as given; createChild uses this before the element has a place in the
    // document.
    classHandle = cls;
}

// Shares the other wrapper's network and document holder without checking the network, so wrap and
// clone stay cheap.
DomObject::DomObject(const DomObject& of, DOMElement* e, const Object& cls)
    : network(of.network), element(e), document(of.document), classHandle(cls) {}

// The holder's network pointer is nulled when the network is destroyed, so a holder, its shared
// pointer and a non-null target must all be present.
bool DomObject::networkAlive() const { return document && document->network && *document->network; }

DomDataNetwork* DomObject::net() const {
    // Every step that consults the meta-model or the id index comes through here, so a handle that
    // outlived its network throws instead of following `network`.
    if (!networkAlive()) throw pym_exception("DomObject: the XML data network of this object no longer exists");
    return network;
}

DomObject::~DomObject() = default;

// The caller owns the new wrapper; its class comes from the element's tag, which throws once the
// network is gone.
DomObject* DomObject::wrap(DOMElement* e) const { return new DomObject(*this, e, net()->ClassOfElement(e)); }

ObjectImpl* DomObject::clone() {
    return guarded("DomObject::clone()", [&] {
        // Same element and class, without looking the tag up again.
        return static_cast<ObjectImpl*>(new DomObject(*this, element, classHandle));
    });
}

// Each wrapper is one reference: clones are separate objects, and release deletes just this one.
void DomObject::release() { delete this; }
// A handle that outlived its network is a detached object: it belongs to none.
DataNetwork* DomObject::getDataNetwork() { return networkAlive() ? network : nullptr; }
const Object& DomObject::type() { return classHandle; }

// Ids are handed out on first request and kept in the holder, keyed by element pointer, so an
// element keeps its id as long as its document lives, even after the network is gone.
std::int32_t DomObject::uniqueId() const {
    auto& ids = document->ids;
    auto it = ids.find(element);
    std::uint32_t id;
    if (it != ids.end()) {
        id = it->second;
    } else {
        // First request for this element: the process-wide counter supplies the id.
        id = DomDataNetwork::NextId();
        ids.emplace(element, id);
        // A detached element is no longer part of the model: it is not found by id.
        if (networkAlive() && network->Document() == document && inDocumentTree(element)) network->InsertId(id, element);
    }
    // Identity stays readable when the network is gone (sets of handles are ordered by it).
    if (networkAlive() && network->GetProject() != nullptr && !element->hasAttribute(kId))
        element->setAttribute(kId, PymDom::FromUtf8(PymDom::FormatId(id)).c_str());
    // The stored unsigned id is returned as the signed type the object interface uses.
    return static_cast<std::int32_t>(id);
}

XString DomObject::IdText() {
    // The _id text is returned as written, so an id read from a file keeps its spelling; otherwise
    // an id is forced and written here even without a project, because list entries must name it.
    if (element->hasAttribute(kId)) return XString(element->getAttribute(kId));
    XString t = PymDom::FromUtf8(PymDom::FormatId(static_cast<std::uint32_t>(uniqueId())));
    element->setAttribute(kId, t.c_str());
    return t;
}

// ---------------------------------------------------------------- attributes

std::string DomObject::getStringAttr(const Object& attr) {
    return guarded("DomObject::getStringAttr()", [&] {
        // The document's attribute name for the meta attribute, as the network keeps it across
        // renames.
        const XString& name = net()->AttributeName(attr);
        DOMAttr* a = element->getAttributeNode(name.c_str());
        // A value only the DTD supplies is not the object's own text.
        return a && a->getSpecified() ? PymDom::ToUtf8(a->getValue()) : std::string();
    });
}

bool DomObject::getBooleanAttr(const Object& attr) {
    return guarded("DomObject::getBooleanAttr()", [&] {
        const XMLCh* v = element->getAttribute(net()->AttributeName(attr).c_str());
        // Only a first character 't' means true: "true" does, "false" and a missing attribute
        // (empty text) do not.
        return v && v[0] == 't';
    });
}

std::int64_t DomObject::getIntegerAttr(const Object& attr) {
    return guarded("DomObject::getIntegerAttr()", [&]() -> std::int64_t {
        const XMLCh* v = element->getAttribute(net()->AttributeName(attr).c_str());
        // A missing or empty value reads as 0.
        if (!v || !*v) return 0;
        return PymDom::ParseInteger(PymDom::ToUtf8(v));
    });
}

double DomObject::getRealAttr(const Object& attr) {
    return guarded("DomObject::getRealAttr()", [&]() -> double {
        const XMLCh* v = element->getAttribute(net()->AttributeName(attr).c_str());
        if (!v || !*v) return 0.0;
        auto r = PymDom::ParseReal(PymDom::ToUtf8(v));
        // ParseReal yields nothing for text it cannot read, which is refused rather than read as
        // zero.
        if (!r) throw pym_exception("Attr is of non-float format");
        return *r;
    });
}

void DomObject::MarkDesynched(const XString& name) {
    // Records a name once; later direct sets of the same attribute find it and add nothing.
    if (!element->hasAttribute(kDesynched)) {
        element->setAttribute(kDesynched, name.c_str());
        return;
    }
    if (!hasToken(element->getAttribute(kDesynched), name)) appendToList(element, kDesynched, name);
}

void DomObject::setAttrText(const Object& attr, const XString& text, bool direct) {
    const XString& name = net()->AttributeName(attr);
    // Checked before any element is touched, so a refused value changes nothing anywhere along the
    // archetype relation.
    if (!PymDom::IsXmlText(text))
        throw pym_exception("The value of attribute '" + PymDom::ToUtf8(name) +
                            "' holds a character that XML cannot hold; nothing was set");
    // Values pass on along the archetype relation; its depth comes from files, so the walk
    // keeps its own stack, and a cycle in a damaged file visits each element once.
    struct Item {
        // `owned` holds the wrappers this walk made for derived objects and instances; the first
        // item is `this`, which the walk must not delete.
        std::unique_ptr<DomObject> owned;
        DomObject* obj;
        bool direct;
    };
    std::vector<Item> stack;
    stack.push_back(Item{nullptr, this, direct});
    std::unordered_set<const DOMElement*> seen;
    while (!stack.empty()) {
        Item item = std::move(stack.back());
        stack.pop_back();
        DomObject* o = item.obj;
        // An element reached twice, as through a cycle in a damaged file, is handled only the
        // first time.
        if (!seen.insert(o->element).second) continue;
        DOMElement* e = o->element;
        // Three cases: an element without archetype always takes the value; one with an archetype
        // set directly takes it and records the name as its own; one reached through its archetype
        // keeps a value it set itself. Example: A lists derived="5" and 5 holds
        // desynched_atts="x"; setting x on A changes A only, yet 5's own derived objects and
        // instances are still visited.
        if (!e->hasAttribute(kArchetype)) {
            e->setAttribute(name.c_str(), text.c_str());
        } else if (item.direct) {
            e->setAttribute(name.c_str(), text.c_str());
            o->MarkDesynched(name);
        } else if (!hasToken(e->hasAttribute(kDesynched) ? e->getAttribute(kDesynched) : nullptr, name)) {
            e->setAttribute(name.c_str(), text.c_str());
        }
        // The walk goes on past an element that kept its own value, so copies further down may
        // still take the new value.
        std::vector<Item> next;
        for (const XMLCh* list : {kDerived.operator const XMLCh*(), kInstances.operator const XMLCh*()})
            for (const XString& t : tokens(e->hasAttribute(list) ? e->getAttribute(list) : nullptr)) {
                auto* w = o->wrap(net()->RequireElement(t.c_str()));
                next.push_back(Item{std::unique_ptr<DomObject>(w), w, false});
            }
        // Pushed in reverse so the first listed derived object is visited first: a depth-first
        // walk in list order.
        for (auto it = next.rbegin(); it != next.rend(); ++it) stack.push_back(std::move(*it));
    }
}

void DomObject::setStringAttr(const Object& attr, const std::string& value, bool direct) {
    guarded("DomObject::setStringAttr()", [&] {
        // The attribute is checked against the class and the setter's type before any text is
        // made.
        PymMeta::CheckSetter(classHandle, attr, PymMeta::Setter::String, &value);
        setAttrText(attr, PymDom::FromUtf8(value), direct);
    });
}
void DomObject::setBooleanAttr(const Object& attr, bool value, bool direct) {
    guarded("DomObject::setBooleanAttr()", [&] {
        PymMeta::CheckSetter(classHandle, attr, PymMeta::Setter::Boolean);
        // Written as "true"/"false", which getBooleanAttr's first-character test reads back.
        setAttrText(attr, X(value ? "true" : "false"), direct);
    });
}
void DomObject::setIntegerAttr(const Object& attr, std::int64_t value, bool direct) {
    guarded("DomObject::setIntegerAttr()", [&] {
        PymMeta::CheckSetter(classHandle, attr, PymMeta::Setter::Integer);
        // Integers and reals are written by the network's formatters so that ParseInteger and
        // ParseReal read them back.
        setAttrText(attr, PymDom::FromUtf8(PymDom::FormatInteger(value)), direct);
    });
}
void DomObject::setRealAttr(const Object& attr, double value, bool direct) {
    guarded("DomObject::setRealAttr()", [&] {
        PymMeta::CheckSetter(classHandle, attr, PymMeta::Setter::Real);
        setAttrText(attr, PymDom::FromUtf8(PymDom::FormatReal(value)), direct);
    });
}

// ---------------------------------------------------------------- containment

ObjectImpl* DomObject::getParent(const Object& role) {
    return guarded("DomObject::getParent()", [&]() -> ObjectImpl* {
        // The root and detached elements have no parent to report.
        DOMElement* p = parentElement(element);
        if (!p) return NULLOBJECT;
        std::unique_ptr<DomObject> w(wrap(p));
        // Without a role any parent element is the answer.
        if (role.isNull()) return w.release();
        Uml::Class target = parentRoleTarget(role);
        // When the classes alone give no composition, the child must name the role's composition
        // in __child_as; when they do give one, nothing is recorded and only the parent's class is
        // checked.
        if (net()->CompositionOf(classHandle, target).isNull()) {
            XString name = childAsName(as<Uml::CompositionParentRole>(role).parent());
            if (!hasToken(element->hasAttribute(kChildAs) ? element->getAttribute(kChildAs) : nullptr, name))
                return NULLOBJECT;
        }
        // The parent must be of the class the role points to, or a class derived from it.
        if (!net()->DerivedFrom(w->classHandle, target)) return NULLOBJECT;
        return w.release();
    });
}

// The XML backend's part of a move, a detach and a deletion.
struct DomMoveSteps final : PymMove::ChildrenSteps {
    // An object held inside an instance cannot leave it, and none can be moved into one.
    void refuseDirect(ObjectImpl* object, ObjectImpl* newParent) override {
        auto* o = static_cast<DomObject*>(object);
        if (DOMElement* current = parentElement(o->element)) {
            std::unique_ptr<DomObject> c(o->wrap(current));
            if (c->isInstance()) throw pym_exception("setParent: Instantiated objects can not be modified!");
        }
        if (newParent && static_cast<DomObject*>(newParent)->isInstance())
            throw pym_exception("setParent: Instantiated objects can not be modified!");
    }

    Object place(ObjectImpl* object, ObjectImpl* newParent, const Object& role) override {
        auto* o = static_cast<DomObject*>(object);
        auto* np = static_cast<DomObject*>(newParent);
        // The composition the two classes give by themselves, if any.
        Object comp = o->net()->CompositionOf(o->classHandle, np->classHandle);
        if (role.isNull()) {
            if (comp.isNull()) throw pym_exception("Childrole has to be specified");
            return as<Uml::Composition>(comp).childRole().get();
        }
        Uml::Composition roleComp = as<Uml::CompositionParentRole>(role).parent();
        // The role names the composition the classes give, so file() records no __child_as for it.
        if (comp.uniqueId() == roleComp.uniqueId()) return Object();  // the copies deduce it
        if (!o->net()->DerivedFrom(o->classHandle, roleComp.childRole().get().target().get()))
            throw pym_exception("Invalid parentrole specified");
        if (!o->net()->DerivedFrom(np->classHandle, roleComp.parentRole().get().target().get()))
            throw pym_exception("Invalid parent specified");
        // Otherwise the child role of the given composition, once both ends' classes are checked
        // against it.
        return Uml::OtherRole(as<Uml::CompositionParentRole>(role));
    }

    void file(ObjectImpl* object, ObjectImpl* newParent, const Object& role, const Object&) override {
        auto* o = static_cast<DomObject*>(object);
        auto* np = static_cast<DomObject*>(newParent);
        DOMElement* element = o->element;
        DOMElement* target = np->element;
        // Children are kept in tag order. Whether the target's children are in order is walked
        // once and cached per parent. Example: with tags A, B, D in order, a C is placed by
        // looking back from D (greater, so before = D) to B (not greater, stop), giving A, B, C,
        // D. With D, A out of order the first greater tag, D, is taken.
        if (parentElement(element) != target) {
            const XMLCh* tag = element->getTagName();
            auto& sorted = o->document->sortedChildren;
            auto known = sorted.find(target);
            bool inOrder;
            if (known != sorted.end()) {
                inOrder = known->second;
            } else {
                inOrder = true;
                const XMLCh* prev = nullptr;
                for (DOMElement* c = target->getFirstElementChild(); c && inOrder; c = c->getNextElementSibling()) {
                    if (prev && compareTags(prev, c->getTagName()) > 0) inOrder = false;
                    prev = c->getTagName();
                }
                // The answer stays valid while insertions keep order; order() erases it when it
                // appends children regardless of tag.
                sorted[target] = inOrder;
            }
            DOMElement* before = nullptr;
            if (inOrder) {
                // In tag order the first greater tag is found from the end, usually at once.
                for (DOMElement* c = target->getLastElementChild(); c && compareTags(c->getTagName(), tag) > 0;
                     c = c->getPreviousElementSibling())
                    before = c;
            } else {
                for (DOMElement* c = target->getFirstElementChild(); c; c = c->getNextElementSibling())
                    if (compareTags(c->getTagName(), tag) > 0) {
                        before = c;
                        break;
                    }
            }
            // A subtree coming from outside the tree, such as a detached object, is filed under
            // its ids again; a move within the tree leaves the id index as it is.
            bool wasOutside = !inDocumentTree(element);
            target->insertBefore(element, before);
            if (wasOutside && o->net()->Document() == o->document && inDocumentTree(element))
                o->net()->RememberSubtree(element);
        }
        if (!role.isNull()) {
            Object comp = o->net()->CompositionOf(o->classHandle, np->classHandle);
            Uml::Composition roleComp = as<Uml::CompositionParentRole>(role).parent();
            // __child_as becomes this one name, replacing any list, and only when the role's
            // composition is not the one the classes give.
            if (comp.uniqueId() != roleComp.uniqueId()) element->setAttribute(kChildAs, childAsName(roleComp).c_str());
        }
    }

    // True means the object leaves its parent altogether and is deleted. With __child_as "a b",
    // leaving "b" erases the blank before it and leaves "a"; leaving "a" erases it with the blank
    // after and leaves "b"; both return false.
    bool leaves(ObjectImpl* object, const Object& role) override {
        auto* o = static_cast<DomObject*>(object);
        DOMElement* c = parentElement(o->element);
        if (!c) return false;
        if (role.isNull()) return true;
        // Through a role it is not held under the object stays, and a list of several
        // roles only loses one name.
        std::unique_ptr<DomObject> parent(o->wrap(c));
        Uml::CompositionParentRole pr = as<Uml::CompositionParentRole>(role);
        if (!o->net()->DerivedFrom(o->classHandle, childRoleTarget(Uml::OtherRole(pr))))
            throw pym_exception("Invalid parentrole specified");
        if (!o->net()->DerivedFrom(parent->classHandle, parentRoleTarget(role))) return false;
        // A child held by the composition its classes give has no __child_as to trim and leaves
        // whole.
        if (!o->net()->CompositionOf(o->classHandle, parent->classHandle).isNull()) return true;
        DOMElement* element = o->element;
        XString name = childAsName(pr.parent());
        if (!element->hasAttribute(kChildAs)) return false;
        XString list(element->getAttribute(kChildAs));
        std::size_t pos = findToken(list, name);
        if (pos == XString::npos) return false;
        // The name was the only entry, so nothing holds the object any more.
        if (pos == 0 && list.size() == name.size()) return true;
        if (pos == 0) list.erase(0, name.size() + 1);
        else list.erase(pos - 1, name.size() + 1);
        element->setAttribute(kChildAs, list.c_str());
        return false;
    }

    // An id that names no element (a file edited by hand) has nothing left to remove.
    std::vector<Object> copies(ObjectImpl* object) override {
        // The derived objects and instances a deletion must be carried to.
        auto* o = static_cast<DomObject*>(object);
        std::vector<Object> r;
        for (const XMLCh* list : {kDerived.operator const XMLCh*(), kInstances.operator const XMLCh*()}) {
            if (!o->element->hasAttribute(list)) continue;
            for (const XString& t : tokens(o->element->getAttribute(list)))
                if (DOMElement* e = o->net()->ElementById(t.c_str())) r.emplace_back(o->wrap(e));
        }
        return r;
    }

    void erase(ObjectImpl* object) override {
        auto* o = static_cast<DomObject*>(object);
        DOMElement* c = parentElement(o->element);
        if (!c) return;
        // Order matters: links are removed while the id index still finds the peers, then the
        // subtree leaves the index, then the element leaves the tree. It is not released here, so
        // the wrapper still refers to it as a detached element.
        o->recursiveRemoveAssocs();
        o->net()->ForgetSubtree(o->element);
        // The element no longer has a parent to record a composition for.
        o->element->removeAttribute(kChildAs);
        c->removeChild(o->element);
    }

    void refuseChildrenEdit(ObjectImpl* parent) override {
        Object self(parent->clone());
        Object arch = self.archetype();
        // The parent is an instance when its archetype lists it among its instances.
        if (!arch.isNull() && arch.instances().count(self)) throw pym_exception("Instance objects can not be modified!");
    }
    std::vector<Placement> placements(ObjectImpl* parent, const Object& role,
                                      const std::vector<ObjectImpl*>& children) override {
        // One placement per child: its child role and the matching parent role, or the deduced
        // child role with a null parent role when no role is given.
        auto* p = static_cast<DomObject*>(parent);
        std::vector<Placement> r;
        for (ObjectImpl* c : children) {
            auto* h = static_cast<DomObject*>(c);
            Object comp = p->net()->CompositionOf(h->classHandle, p->classHandle);
            if (role.isNull()) {
                if (comp.isNull()) throw pym_exception("Childrole has to be specified");
                r.push_back({as<Uml::Composition>(comp).childRole().get(), Object()});
                continue;
            }
            Uml::Composition roleComp = as<Uml::CompositionChildRole>(role).parent();
            // Classes are checked against the role's composition only when it is not the one the
            // classes give by themselves.
            if (comp.uniqueId() != roleComp.uniqueId()) {
                if (!p->net()->DerivedFrom(p->classHandle, roleComp.parentRole().get().target().get()))
                    throw pym_exception("Invalid childrole specified");
                if (!p->net()->DerivedFrom(h->classHandle, roleComp.childRole().get().target().get()))
                    throw pym_exception("Invalid child specified");
            }
            r.push_back({role, Uml::OtherRole(as<Uml::CompositionChildRole>(role))});
        }
        return r;
    }
    // Every child under the role, or every child at all without one.
    std::vector<Object> replaced(ObjectImpl* parent, const Object& role, const std::vector<Placement>&) override {
        // Every child under the role, or every child without one, as getChildren reads them.
        return MakeObjectVector(parent->getChildren(role, Object()));
    }
    void refuseDrop(ObjectImpl* child) override {
        auto* x = static_cast<DomObject*>(child);
        DOMElement* p = parentElement(x->element);
        // A child copied in with its derived parent (both archetyped, real_archetype "false")
        // belongs to the archetype and cannot be dropped on its own.
        if (p && p->hasAttribute(kArchetype) && x->element->hasAttribute(kArchetype) && !x->hasRealArchetype())
            throw pym_exception("Inherited children objects can not be deleted!");
    }
    // The drops are checked before the children are filed anew.
    bool refusesDropsFirst() const override { return true; }
    // The given children come last, in the order of their class names; each records the
    // composition it is held by where the classes do not tell it.
    void order(ObjectImpl* parent, const Object& role, const std::vector<ObjectImpl*>& children,
               const std::vector<Placement>&) override {
        // The given children are appended after the remaining ones; stable_sort keeps the caller's
        // order among equal tags.
        auto* p = static_cast<DomObject*>(parent);
        std::vector<DomObject*> kids;
        for (ObjectImpl* c : children) kids.push_back(static_cast<DomObject*>(c));
        std::stable_sort(kids.begin(), kids.end(), [](DomObject* a, DomObject* b) {
            return compareTags(a->element->getTagName(), b->element->getTagName()) < 0;
        });
        for (DomObject* h : kids) {
            // Any earlier role record goes; it is rewritten only where the classes do not give
            // this role's composition.
            h->element->removeAttribute(kChildAs);
            if (!role.isNull()) {
                Object comp = p->net()->CompositionOf(h->classHandle, p->classHandle);
                Uml::Composition roleComp = as<Uml::CompositionChildRole>(role).parent();
                if (comp.uniqueId() != roleComp.uniqueId())
                    h->element->setAttribute(kChildAs, childAsName(roleComp).c_str());
            }
            p->element->appendChild(h->element);
        }
        // The appended block may break tag order against the children left in place, so the cached
        // answer is dropped.
        p->document->sortedChildren.erase(p->element);
    }
};

void DomObject::setParent(ObjectImpl* parent, const Object& role, bool direct) {
    guarded("DomObject::setParent", [&] {
        // Moves are carried on to copies by nested calls, which the guard bounds.
        NestingGuard nesting;
        DomObject* np = nullptr;
        if (!IsNullImpl(parent)) {
            np = dynamic_cast<DomObject*>(parent);
            if (!np) throw pym_exception("DomObject::setParent: the new parent is not an object of an XML network");
            // Only an element of the same document can become the parent; a null parent detaches.
            if (np->document != document)
                throw pym_exception("DomObject::setParent: the new parent is not an object of the same XML document");
        }
        DomMoveSteps steps;
        PymMove::SetParent(this, np, role, direct, steps);
    });
}

void DomObject::detachFrom(const Object& role) {
    // When the object is still held under other composition names it only loses this one and is
    // not deleted.
    DomMoveSteps steps;
    if (steps.leaves(this, role)) PymMove::Delete(this, steps);
}

// Detach is a direct move to no parent.
void DomObject::detach() { setParent(nullptr, NullParentRole, true); }

std::vector<ObjectImpl*> DomObject::getChildren(const Object& role, const Object& kind) {
    return guarded("DomObject::getChildren()", [&] {
        std::vector<ObjectImpl*> out;
        // Wrappers made so far are released if a later step throws; on success they are swapped
        // out to the caller.
        Held guard(std::vector<ObjectImpl*>{});
        Uml::Class target;
        XString name;
        if (!role.isNull()) {
            Uml::CompositionChildRole cr = as<Uml::CompositionChildRole>(role);
            // The object's class must fit the parent end of the role's composition.
            if (!net()->DerivedFrom(classHandle, parentRoleTarget(Uml::OtherRole(cr))))
                throw pym_exception("Invalid role specified");
            target = cr.target();
            name = childAsName(cr.parent());
        }
        for (DOMElement* e = element->getFirstElementChild(); e; e = e->getNextElementSibling()) {
            const Object& cls = net()->ClassOfElement(e);
            if (!role.isNull()) {
                if (!net()->DerivedFrom(cls, target)) continue;
                // Filters as getParent does: the child's class must fit the role's target, and
                // without a composition given by the classes the child must name the role in
                // __child_as; a kind further narrows by class.
                if (net()->CompositionOf(cls, classHandle).isNull() &&
                    !hasToken(e->hasAttribute(kChildAs) ? e->getAttribute(kChildAs) : nullptr, name))
                    continue;
            }
            if (!kind.isNull() && !net()->DerivedFrom(cls, kind)) continue;
            guard.v.push_back(wrap(e));
        }
        out.swap(guard.v);
        return out;
    });
}

void DomObject::setChildren(const Object& role, const std::vector<ObjectImpl*>& children, bool direct) {
    guarded("DomObject::setChildren()", [&] {
        NestingGuard nesting;
        // All children are checked before anything changes, so a foreign child leaves the document
        // untouched.
        for (ObjectImpl* p : children) {
            auto* h = dynamic_cast<DomObject*>(p);
            if (!h || h->document != document)
                throw pym_exception("DomObject::setChildren: a child is not an object of the same XML document");
        }
        DomMoveSteps steps;
        PymMove::SetChildren(this, role, children, direct, steps);
    });
}

// ---------------------------------------------------------------- creation and archetypes

bool DomObject::hasRealArchetype() {
    return guarded("DomObject::hasRealArchetype()", [&] {
        const XMLCh* a = element->getAttribute(kArchetype);
        // Only archetyped elements have an answer; any other is refused.
        if (!element->hasAttribute(kArchetype) || !a || !*a)
            throw pym_exception("hasRealArchetype() can be evaluated only on instantiated  or derived objects, or "
                                "(inherited)children of derived objects.");
        const XMLCh* r = element->getAttribute(kRealArchetype);
        // createChild writes real_archetype only as "false", so missing or empty means a real
        // archetype.
        if (!r || !*r) return true;
        return r[0] == 't';
    });
}

bool DomObject::isSubtype() {
    return guarded("DomObject::isSubtype()", [&] {
        const XMLCh* v = element->getAttribute(kSubtype);
        // createChild writes subtype only as "true"; missing or other text reads as false.
        return v && v[0] == 't';
    });
}

// An instance is an object with an archetype that is not derived from it, whatever the
// paradigm's DTD says about defaults of "subtype".
bool DomObject::isInstance() {
    // So an element with an archetype and no subtype flag is an instance.
    return guarded("DomObject::isInstance()", [&] { return element->hasAttribute(kArchetype) && !isSubtype(); });
}

std::vector<ObjectImpl*> DomObject::wrapList(const XMLCh* attrName) {
    // Each id must name an element: a dangling id throws, and the guard releases the wrappers made
    // before it.
    Held out(std::vector<ObjectImpl*>{});
    if (element->hasAttribute(attrName))
        for (const XString& t : tokens(element->getAttribute(attrName)))
            out.v.push_back(wrap(net()->RequireElement(t.c_str())));
    std::vector<ObjectImpl*> r;
    r.swap(out.v);
    return r;
}

std::vector<ObjectImpl*> DomObject::getDerived() {
    return guarded("DomObject::getDerived()", [&] { return wrapList(kDerived); });
}

std::vector<ObjectImpl*> DomObject::getInstances() {
    return guarded("DomObject::getInstances()", [&] { return wrapList(kInstances); });
}

ObjectImpl* DomObject::getArchetype() {
    return guarded("DomObject::getArchetype()", [&]() -> ObjectImpl* {
        // Ids are resolved through the network's index, so the archetype must still be in the
        // model.
        if (!element->hasAttribute(kArchetype)) return NULLOBJECT;
        return wrap(net()->RequireElement(element->getAttribute(kArchetype)));
    });
}

ObjectImpl* DomObject::createChild(const Object& roleArg, const Object& kind, ObjectImpl* archetype, bool subtype,
                                   bool realArchetype) {
    return guarded("DomObject::createChild()", [&]() -> ObjectImpl* {
        NestingGuard nesting;
        bool haveArchetype = !IsNullImpl(archetype);
        // A copy passed on from an archetype (an archetype given, not a real one) may be made
        // inside an instance; every other creation there is refused.
        if (!(archetype != nullptr && !realArchetype) && isInstance())
            throw pym_exception("createChild: Instantiated objects can not be modified!");
        std::string desc = className(kind) + "-s in " + className(classHandle) + "-s";
        // An element is read back by its tag: one whose tag finds no class, or another class,
        // is never made.
        {
            // The tag written is the class name, so it must map back to this very class; a name
            // two classes share maps to neither and is refused here.
            DomDataNetwork* n = net();
            Object tagged;
            try {
                tagged = n->ClassOfTag(PymDom::FromUtf8(className(kind)).c_str());
            } catch (const pym_exception& e) {
                throw pym_exception("createChild: the class '" + className(kind) +
                                    "' is not one the XML network can name (" + e.message + "): " + desc);
            }
            if (tagged.uniqueId() != kind.uniqueId())
                throw pym_exception("createChild: the class '" + className(kind) +
                                    "' is not the class of the paradigm's diagram of that name: " + desc);
        }
        Object role = roleArg;
        // Without a role the classes must give exactly one composition; otherwise the refusal
        // tells why none was deduced.
        if (role.isNull()) {
            Object comp = net()->CompositionOf(kind, classHandle);
            if (comp.isNull())
                throw pym_exception("Role must be specified for " + desc + PymMeta::WhyNoRoleDeduced(kind, classHandle));
            role = as<Uml::Composition>(comp).childRole().get();
        }
        Uml::CompositionParentRole parentRole = Uml::OtherRole(as<Uml::CompositionChildRole>(role));
        // Both ends are checked against the role's composition before any element is made.
        if (!net()->DerivedFrom(classHandle, parentRole.target().get()))
            throw pym_exception("Invalid childrole specified for creating " + desc);
        if (!net()->DerivedFrom(kind, childRoleTarget(role))) throw pym_exception("Invalid child specified: " + desc);
        DomObject* arch = nullptr;
        if (haveArchetype) {
            arch = dynamic_cast<DomObject*>(archetype);
            // The archetype must be an element of this document and must not be copied into its
            // own subtree.
            if (!arch || arch->document != document)
                throw pym_exception("createChild: the archetype is not an object of the same XML document");
            PymCopy::RefuseCopyIntoItsPlace(arch, this);
        }

        // Holds references to createChild's locals, so it lives only for the CreateChild call
        // below.
        struct Steps final : PymCopy::CreationSteps {
            DomObject* parent;
            const Object& roleArg;
            const Object& kind;
            const Uml::CompositionParentRole& parentRole;
            DomObject* arch;
            bool subtype, realArchetype;
            Steps(DomObject* p, const Object& r, const Object& k, const Uml::CompositionParentRole& pr, DomObject* a,
                  bool sub, bool real)
                : parent(p), roleArg(r), kind(k), parentRole(pr), arch(a), subtype(sub), realArchetype(real) {}

            // Order matters: the element is made, its id fixed while it is still detached, the
            // archetype's list checked, and only then filed. Anything failing after filing removes
            // the object again.
            ObjectImpl* makeObject() override {
                XString tag = PymDom::FromUtf8(className(kind));
                DOMElement* e = parent->document->doc->createElement(tag.c_str());
                auto* made = new DomObject(*parent, e, kind);
                Object n(made);  // released if anything below throws
                const XMLCh* list = nullptr;
                XString newId;
                if (arch) {
                    // The element is not in the document yet: nothing is changed when this refuses.
                    newId = made->IdText();
                    list = subtype ? static_cast<const XMLCh*>(kDerived) : static_cast<const XMLCh*>(kInstances);
                    if (hasToken(arch->element->hasAttribute(list) ? arch->element->getAttribute(list) : nullptr,
                                 newId))
                        throw pym_exception(
                            "DOM error: Previous archetype/derived/instances relationship not removed completly!");
                }
                // Filed as a carried-on, not a direct, move.
                made->setParent(parent, parentRole, false);
                try {
                    if (arch) {
                        // Each archetype flag is written only when it differs from the default its
                        // reader assumes.
                        if (!realArchetype) e->setAttribute(kRealArchetype, X("false"));
                        if (subtype) e->setAttribute(kSubtype, X("true"));
                        e->setAttribute(kArchetype, arch->IdText().c_str());
                        // The archetype lists the new id under derived for a subtype, under
                        // instances otherwise.
                        appendToList(arch->element, list, newId);
                        made->copyNonPersistentFromArchetype();
                    } else {
                        // A fresh object without archetype takes its class's default attribute
                        // values.
                        made->setDefaultAttributes(true);
                    }
                } catch (...) {
                    remove(made);
                    throw;
                }
                return n.cloneImpl();
            }
            void passOn(ObjectImpl* made) override {
                // Each derived object of the parent gets a subtype copy and each instance an
                // instance copy, the new object as their archetype; the returned references are
                // released at once.
                for (ObjectImpl* d : Held(parent->getDerived()).v) Object(d->createChild(roleArg, kind, made, true, false));
                for (ObjectImpl* i : Held(parent->getInstances()).v)
                    Object(i->createChild(roleArg, kind, made, false, false));
            }
            void remove(ObjectImpl* made) override {
                auto* m = static_cast<DomObject*>(made);
                // Only an object already filed has anything to undo.
                if (parentElement(m->element)) m->detachFrom(Object());
            }
        } steps(this, roleArg, kind, parentRole, arch, subtype, realArchetype);
        return PymCopy::CreateChild(arch, subtype, steps);
    });
}

// ---------------------------------------------------------------- associations

std::vector<ObjectImpl*> DomObject::getAssociation(const Object& role, int mode) {
    return guarded("DomObject::getAssociation()", [&] {
        // With an association class, mode PEERS reads the link objects listed under the name and
        // then each one's end, TARGETFROMCLASS reads the end attribute on this link object, and
        // other modes read the list itself. Example: access name `dst`, A holds dst="12 14", link
        // 12 holds dst_end_="3": PEERS lists object 3 for link 12.
        XString name = net()->AccessName(role);
        Uml::AssociationRole r = as<Uml::AssociationRole>(role);
        Uml::Class assocClass = r.parent().get().assocClass();
        XString end;
        if (!assocClass.isNull()) {
            if (mode == ASSOCMODE_PEERS) end = name + kEnd;
            else if (mode == TARGETFROMCLASS) name += kEnd;
        } else if (mode != ASSOCMODE_PEERS) {
            throw pym_exception("Invalid access for non-class association role " + PymDom::ToUtf8(name));
        }
        Held out(std::vector<ObjectImpl*>{});
        if (element->hasAttribute(name.c_str())) {
            for (const XString& t : tokens(element->getAttribute(name.c_str()))) {
                DOMElement* x = net()->RequireElement(t.c_str());
                if (!end.empty()) {
                    if (!x->hasAttribute(end.c_str())) {
                        // A link object without this end (yet) links nothing.
                        const Object& cls = net()->ClassOfTag(x->getTagName());
                        // A link object of one of the role's link classes may not have this end
                        // yet and is skipped; any other listed element without it is refused.
                        if (PymMeta::LinkClassIdsOf(role)->count(cls.uniqueId())) continue;
                        throw pym_exception("Invalid assocClass, (missing _end_ attribute)");
                    }
                    x = net()->RequireElement(x->getAttribute(end.c_str()));
                }
                out.v.push_back(wrap(x));
            }
        }
        std::vector<ObjectImpl*> r2;
        r2.swap(out.v);
        return r2;
    });
}

// The XML steps of one setAssociation: a link is an id in a list at each end (with an
// association class, the link object's end attributes carry "_end_").
class DomObject::LinkSteps final : public PymLink::LinkSteps {
public:
    // `role` is kept by reference and must outlive the steps, as it does within setAssociation.
    LinkSteps(DomObject* self, const Object& role, int mode, bool direct)
        : self_(self), role_(role), mode_(mode), direct_(direct) {}

    // A peer listed twice counts once.
    bool refuse(const std::vector<ObjectImpl*>&, const std::vector<ObjectImpl*>& peers) override {
        for (ObjectImpl* p : peers) {
            auto* d = dynamic_cast<DomObject*>(p);
            if (!d || d->document != self_->document)
                throw pym_exception("DomObject::setAssociation: a peer is not an object of the same XML document");
        }
        Uml::AssociationRole r = as<Uml::AssociationRole>(role_);
        Uml::AssociationRole otherRole = Uml::OtherRole(r);
        // The attribute this object lists its peers under and the one each peer lists it back
        // under.
        own_ = self_->net()->AccessName(role_);
        peer_ = self_->net()->AccessName(otherRole);
        // The peers are compared as a set with the current ones; when they are equal nothing is
        // written.
        std::set<Object> current = MakeObjectSet(self_->getAssociation(role_, mode_));
        if (peers.size() == current.size()) {
            bool same = true;
            for (ObjectImpl* p : peers) same = same && current.count(Object(p->clone()));
            if (same) return false;
        }
        Object p0(self_->getParent(NullParentRole));
        if (direct_ && !p0.isNull() && p0.impl->isInstance())
            throw pym_exception("Links can not be added/removed to/from children of instance objects!");
        refuseClasses(peers);
        refusePeersThroughLinkClassRole(r);
        // In LINKS mode the peers are link objects, whose end attribute names this object; in
        // TARGETFROMCLASS this object is the link object and writes its own end.
        if (mode_ == ASSOCMODE_LINKS) peer_ += kEnd;
        else if (mode_ == TARGETFROMCLASS) own_ += kEnd;
        // A link object stands for one link: its end holds one object.
        otherIsSingle_ = mode_ == ASSOCMODE_LINKS || otherRole.max().get() == 1;
        return true;
    }

    // The file keeps a link of an association with its own class as a link object, and reads
    // every entry of an end's list as one: peers set directly (mode 0) through such a role
    // could be neither read back nor unlinked, so they are refused.
    void refusePeersThroughLinkClassRole(const Uml::AssociationRole& r) const {
        if (mode_ != ASSOCMODE_PEERS) return;
        Uml::Class assocClass = r.parent().get().assocClass();
        if (assocClass.isNull()) return;
        throw pym_exception("setAssociation: the links of the role '" + PymDom::ToUtf8(own_) +
                            "' are objects of the association class '" + className(assocClass) +
                            "'; XML can not hold peers set directly through it (link them by a link object: mode 1 "
                            "at the link object, mode 2 at an end)");
    }

    // Peers and a link object's end must be of the role's target class, the link objects of
    // an end of the association class: what the files and the other backends can hold.
    void refuseClasses(const std::vector<ObjectImpl*>& peers) const {
        const auto info = PymMeta::AssociationRoleOf(role_);
        for (ObjectImpl* p : peers) {
            const Object& cls = p->type();
            // In LINKS mode a peer must be of one of the role's link classes; otherwise of the
            // role's target or a derived class.
            bool fits = mode_ == ASSOCMODE_LINKS ? info->linkClassIds->count(cls.uniqueId()) != 0
                                                 : PymMeta::IsDerivedFrom(cls, info->target);
            if (!fits) throw pym_exception("invalid association!");
        }
    }

    std::vector<Object> linked(ObjectImpl* o) override {
        DOMElement* e = dom(o)->element;
        std::vector<Object> out;
        // An object without the attribute has no links under it.
        if (!e->hasAttribute(own_.c_str())) return out;
        // An id that names no element is no link; the object's list loses it at the end.
        for (const XString& t : tokens(e->getAttribute(own_.c_str())))
            if (DOMElement* x = self_->net()->ElementById(t.c_str())) out.emplace_back(self_->wrap(x));
        return out;
    }

    bool add(ObjectImpl* oi, ObjectImpl* pi, std::vector<Object>& displaced) override {
        DomObject* o = dom(oi);
        DomObject* p = dom(pi);
        // This object's own list is left to order(); madeIds_ records each peer id in link order
        // so order() need not read it again.
        XString pid = p->IdText(), myId = idOf(o);
        if (isSelf(o)) madeIds_.emplace_back(p, pid);
        bool changed = false;
        if (!isSelf(o) &&
            !hasToken(o->element->hasAttribute(own_.c_str()) ? o->element->getAttribute(own_.c_str()) : nullptr, pid)) {
            appendToList(o->element, own_.c_str(), pid);
            changed = true;
        }
        DOMElement* pe = p->element;
        if (!pe->hasAttribute(peer_.c_str())) {
            pe->setAttribute(peer_.c_str(), myId.c_str());
            return true;
        }
        XString u(pe->getAttribute(peer_.c_str()));
        // The peer already lists this object, so only this side can have changed.
        if (findToken(u, myId) != XString::npos) return changed;
        // Example: peer P holds peer_="4" and is single; linking object 7 takes P's id out of
        // object 4's own list, reports 4 as displaced and makes P's list "7".
        if (otherIsSingle_) {
            // The peer can hold one object only: the one it held loses it.
            for (const XString& t : tokens(u.c_str())) {
                DOMElement* x = self_->net()->ElementById(t.c_str());
                if (removeIdFrom(x, own_.c_str(), pid)) displaced.emplace_back(self_->wrap(x));
            }
            pe->setAttribute(peer_.c_str(), myId.c_str());
        } else {
            u += ' ';
            u += myId;
            pe->setAttribute(peer_.c_str(), u.c_str());
        }
        return true;
    }

    bool remove(ObjectImpl* oi, ObjectImpl* pi) override {
        DomObject* o = dom(oi);
        DomObject* p = dom(pi);
        // Removal is reported when either side held the id; this object's own list changes here
        // only when it is not the object being set.
        bool changed = !isSelf(o) && removeIdFrom(o->element, own_.c_str(), p->IdText());
        return removeIdFrom(p->element, peer_.c_str(), idOf(o)) || changed;
    }

    // Peers are mostly siblings: the answer for the last parent is kept.
    bool parentHasCopies(ObjectImpl* o) override {
        // Derived objects or instances of the parent are what the answer reports; peers sharing a
        // parent reuse the last answer.
        DOMElement* parent = parentElement(dom(o)->element);
        if (parent != lastParent_) {
            lastParent_ = parent;
            lastHasCopies_ = parent && (parent->hasAttribute(kDerived) || parent->hasAttribute(kInstances));
        }
        return lastHasCopies_;
    }

    bool byUniqueId() const override { return false; }

    // The object's own list ends in the order of the list it was given.
    void order(ObjectImpl* o, const std::vector<ObjectImpl*>& peers) override {
        // An empty peer list removes the attribute instead of writing it empty.
        DOMElement* e = dom(o)->element;
        if (peers.empty()) {
            e->removeAttribute(own_.c_str());
            return;
        }
        // The new peers' ids were read as they were linked, in this same order.
        XString list;
        std::size_t next = 0;
        for (ObjectImpl* p : peers) {
            if (!list.empty()) list += ' ';
            // madeIds_ is consumed in step with the peers: a peer matching the next recorded entry
            // takes its stored id, any other asks IdText.
            if (next < madeIds_.size() && madeIds_[next].first == p) list += madeIds_[next++].second;
            else list += dom(p)->IdText();
        }
        e->setAttribute(own_.c_str(), list.c_str());
    }

private:
    static DomObject* dom(ObjectImpl* o) { return static_cast<DomObject*>(o); }
    // The object's own list is written once, whole, by order(): one id at a time would copy
    // the list once per peer.
    bool isSelf(DomObject* o) const { return o->element == self_->element; }
    // This object's id text is read once per setAssociation, however many peers it is linked to.
    XString idOf(DomObject* o) {
        if (!isSelf(o)) return o->IdText();
        if (selfId_.empty()) selfId_ = self_->IdText();
        return selfId_;
    }
    // As removeIdFromList, telling whether the list held the id.
    static bool removeIdFrom(DOMElement* e, const XMLCh* attrName, const XString& id) {
        // Reports false for a null element, a missing attribute or an absent id, without changing
        // anything.
        if (!e || !e->hasAttribute(attrName) || !hasToken(e->getAttribute(attrName), id)) return false;
        removeIdFromList(e, attrName, id);
        return true;
    }

    DomObject* self_;
    const Object& role_;
    int mode_;
    bool direct_;
    XString own_, peer_, selfId_;
    bool otherIsSingle_ = false;
    DOMElement* lastParent_ = nullptr;
    bool lastHasCopies_ = false;
    // The peers linked during this setAssociation with their id texts, in the order add() saw
    // them.
    std::vector<std::pair<ObjectImpl*, XString>> madeIds_;
};

void DomObject::setAssociation(const Object& role, const std::vector<ObjectImpl*>& peersArg, int mode, bool direct) {
    guarded("DomObject::setAssociation()", [&] {
        // Links are carried on to copies by nested calls, which the guard bounds.
        NestingGuard nesting;
        LinkSteps steps(this, role, mode, direct);
        PymLink::SetAssociation(this, role, peersArg, mode, steps);
    });
}

void DomObject::RemoveIdFromPeers(const XString& own, const XString& peer, const XString& id) {
    // The object's own list goes whole; every element it names loses `id` from its back list, and
    // an id naming no element is passed on as null, which removeIdFromList ignores.
    if (!element->hasAttribute(own.c_str())) return;
    XString list(element->getAttribute(own.c_str()));
    element->removeAttribute(own.c_str());
    for (const XString& t : tokens(list.c_str())) removeIdFromList(net()->ElementById(t.c_str()), peer.c_str(), id);
}

void DomObject::removeLinksOnly() {
    // Every list entry this code writes comes from IdText, which also writes _id, so an element
    // without _id is named in no list written here.
    if (!element->hasAttribute(kId)) return;
    XString myId(element->getAttribute(kId));
    for (const auto& la : net()->LinkAttrsOf(classHandle)) RemoveIdFromPeers(la.own, la.peer, myId);
    // The archetype's derived list is looked at to decide which of its lists names this object.
    if (element->hasAttribute(kArchetype)) {
        DOMElement* a = net()->ElementById(element->getAttribute(kArchetype));
        bool derived = a && a->hasAttribute(kDerived) && hasToken(a->getAttribute(kDerived), myId);
        RemoveIdFromPeers(XString(kArchetype), XString(derived ? kDerived : kInstances), myId);
    }
}

void DomObject::recursiveRemoveAssocs() {
    guarded("DomObject::recursiveRemoveAssocs()", [&] {
        // The subtree comes from a file: walk it with a stack of our own.
        std::vector<DOMElement*> stack{element};
        // Pre-order walk, children in document order; the top element uses this wrapper and each
        // other element a temporary one.
        while (!stack.empty()) {
            DOMElement* e = stack.back();
            stack.pop_back();
            std::unique_ptr<DomObject> w(e == element ? nullptr : wrap(e));
            (w ? w.get() : this)->removeLinksOnly();
            std::vector<DOMElement*> kids;
            for (DOMElement* c = e->getFirstElementChild(); c; c = c->getNextElementSibling()) kids.push_back(c);
            stack.insert(stack.end(), kids.rbegin(), kids.rend());
        }
    });
}
