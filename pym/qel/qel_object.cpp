// QelObject: identity, attributes, names, positions and registry attributes, containment
// and derivation, all read and written through the tool's interfaces.
#include <cstdio>
#include <algorithm>
#include <cwchar>
#include <optional>
#include <set>

#include "pym/qel/qel_object.h"

#include "pym/core/meta_model.h"
#include "pym/qel/qel_refusals.h"
#include "pym/core/move.h"
#include "pym/core/copy.h"

using zcom::BString;
using zcom::HResult;
using zcom::ComPtr;
using zcom::VBool;
using namespace zug;

namespace {

// Used by all three constructors and by getDataNetwork, which refuse a null network. Class lookup
// and change counting both go through the network.
constexpr const char* NO_NETWORK = "Data Network is NULL in constructor! QelObject without a data network ?!";

// Reads the meta attribute's own name through its implementation. Every attribute accessor below
// uses this name as the key into the tool.
std::string AttrName(const Object& attr) { return attr.impl->getStringAttr(Uml::Attribute::attr_name); }

// Gives the kind name of a tool meta object as a std::string. It is used to find an object's UML
// class and to compare roles and aspects by name.
std::string MetaName(const ComPtr<IZugMetaBase>& meta) {
    BString name;
    QelCall(meta, &IZugMetaBase::get_Name, &name);
    return QelText(name);
}

// Compares COM identity. Each pointer is asked for IUnknown, and two interfaces belong to one
// object only when those answers are equal. A null on either side is never the same as anything,
// not even another null.
bool SameUnknown(zcom::IUnknown* a, zcom::IUnknown* b) {
    if (!a || !b) return false;
    ComPtr<zcom::IUnknown> ua, ub;
    a->QueryInterface(zcom::IUnknown::iid, reinterpret_cast<void**>(ua.put()));
    b->QueryInterface(zcom::IUnknown::iid, reinterpret_cast<void**>(ub.put()));
    return ua.get() == ub.get();
}

// Turns a generic implementation into this backend's type. A null or foreign implementation
// becomes a ComError with E_POINTER before anything is read from it.
QelObject* AsQel(ObjectImpl* p) {
    auto* q = dynamic_cast<QelObject*>(p);
    if (!q) throw zcom::ComError(zcom::E_POINTER);
    return q;
}

// The tool's flags: an instance (or an object inside one), or an object inherited by a
// derived parent rather than derived on its own.
bool IsInstanceFco(const ComPtr<IZugFCO>& f) {
    if (!f) return false;
    ComPtr<IZugFCO> base;
    QelCall(f, &IZugFCO::get_ArcheType, base.put());
    // A null FCO, or one with no archetype, counts as not an instance. Only a derived object has
    // its instance flag read.
    if (!base) return false;
    VBool inst = zcom::VFalse;
    QelCall(f, &IZugFCO::get_IsInstance, &inst);
    return inst == zcom::VTrue;
}
bool IsInheritedFco(const ComPtr<IZugFCO>& f) {
    if (!f) return false;
    ComPtr<IZugFCO> base;
    QelCall(f, &IZugFCO::get_ArcheType, base.put());
    if (!base) return false;
    // A derived object that is not primary-derived exists only because a derived parent inherited
    // it. Null or non-derived objects answer false.
    VBool primary = zcom::VFalse;
    QelCall(f, &IZugFCO::get_IsPrimaryDerived, &primary);
    return primary == zcom::VFalse;
}
// Returns the parent as an FCO. A parent that does not answer as an FCO, or no parent at all,
// gives a null pointer, which both checks above treat as neither instance nor inherited.
ComPtr<IZugFCO> ParentFco(const ComPtr<IZugObject>& tool) {
    ComPtr<IZugObject> parent;
    QelCall(tool, &IZugObject::GetParent, parent.put(), nullptr);
    return parent ? parent.As<IZugFCO>() : ComPtr<IZugFCO>();
}

// As in the in-memory backend: what an instance holds, and what a derived object
// inherited, stays where its archetype put it.
void RefuseMoveOutOfACopy(const ComPtr<IZugFCO>& fco) {
    // Two refusals. The first applies when the current parent is an instance. The second applies
    // when the object was inherited into its parent and is not itself an instance. An object whose
    // parent is not an FCO passes the second test.
    ComPtr<IZugFCO> now = ParentFco(ComPtr<IZugObject>(fco.As<IZugObject>()));
    if (IsInstanceFco(now)) throw pym_exception("Instantiated objects can not be modified!");
    if (now && IsInheritedFco(fco) && !IsInstanceFco(fco)) throw pym_exception("Inherited objects can not be modified!");
}

}  // namespace

// ---- construction ----

QelObject::QelObject(const ComPtr<IZugFCO>& fco, QelDataNetwork* net) : self(fco), network(net) {
    if (!network) throw pym_exception(NO_NETWORK);
    metaClass = KindToClass();
}

QelObject::QelObject(const ComPtr<IZugFolder>& folder, QelDataNetwork* net) : folderself(folder), network(net) {
    if (!network) throw pym_exception(NO_NETWORK);
    metaClass = KindToClass();
}

QelObject::QelObject(const ComPtr<IZugFCO>& fco, QelDataNetwork* net, const Uml::Class& cls)
    : self(fco), metaClass(cls), network(net) {
    if (!network) throw pym_exception(NO_NETWORK);
}

// Factory for any tool object. The folder interface is tried first, so a folder is never wrapped
// as an FCO, and anything that is neither fails with E_POINTER. The caller owns the heap object
// and frees it through release.
QelObject* QelObject::Of(const ComPtr<IZugObject>& object, QelDataNetwork* net) {
    if (ComPtr<IZugFolder> folder = object.As<IZugFolder>()) return new QelObject(folder, net);
    ComPtr<IZugFCO> fco = object.As<IZugFCO>();
    if (!fco) throw zcom::ComError(zcom::E_POINTER);
    return new QelObject(fco, net);
}

// Copies the tool pointers, class and network but not the cached id, so the clone asks the tool
// again on its first uniqueId call. Both wrappers refer to the same tool object.
ObjectImpl* QelObject::clone() {
    auto* c = new QelObject;
    c->self = self;
    c->folderself = folderself;
    c->metaClass = metaClass;
    c->network = network;
    return c;
}

// Pairs with the new in Of, clone, getChildren, createChild and the derivation getters. Every
// wrapper handed out is heap allocated.
void QelObject::release() { delete this; }

DataNetwork* QelObject::getDataNetwork() {
    if (!network) throw pym_exception(NO_NETWORK);
    return network;
}

const Object& QelObject::type() { return metaClass; }

// A folder wrapper answers with its folder, otherwise with its FCO. Name, id, parent, registry and
// destroy calls all go through this.
ComPtr<IZugObject> QelObject::Tool() const {
    if (folderself) return ComPtr<IZugObject>(folderself.As<IZugObject>());
    return ComPtr<IZugObject>(self.As<IZugObject>());
}

ComPtr<IZugMetaBase> QelObject::MetaOf() const {
    ComPtr<IZugMetaBase> meta;
    if (folderself) QelCall(folderself, &IZugFolder::get_Meta, meta.put());
    else QelCall(self, &IZugFCO::get_Meta, meta.put());
    return meta;
}

// Maps the tool kind's name to a UML class through the network. The constructors set and check
// network before calling this.
Uml::Class QelObject::KindToClass() const { return network->ClassOfKind(MetaName(MetaOf())); }

// Equality uses the tool's IsEqual rather than wrapper addresses, since many wrappers can refer to
// one tool object.
bool QelObject::SameAs(const QelObject& other) const {
    VBool same = zcom::VFalse;
    ComPtr<IZugObject> mine = Tool(), theirs = other.Tool();
    QelCall(mine, &IZugObject::get_IsEqual, theirs.get(), &same);
    return same != zcom::VFalse;
}

// The id is fetched and parsed once per wrapper, then served from the cache.
std::int32_t QelObject::uniqueId() const {
    if (idCached) return cachedId;
    BString text;
    ComPtr<IZugObject> tool = Tool();
    QelCall(tool, &IZugObject::get_ID, &text);
    cachedId = IdFromText(text.wstr());
    idCached = true;
    return cachedId;
}

// Parses the tool's id text as two hex fields and packs them into one integer. The first field,
// limited to 101..106, selects a block of 100000000, and the second is the offset within it. For
// "id-0065-0000000a" the fields read 0x65 = 101 and 0xa = 10, giving (101 - 100) * 100000000 + 10
// = 100000010.
std::int32_t QelObject::IdFromText(const std::wstring& text) {
    unsigned int a = 0, b = 0;
    int read = std::swscanf(text.c_str(), L"id-%04x-%08x", &a, &b);
    // Text that does not match, or fields out of range, go to CheckQelHr as a failure code. The
    // largest accepted pair, 106 and 100000000, gives 700000000, which still fits in 32 bits.
    if (read != 2 || a < 101 || a > 106 || b > 100000000) CheckQelHr(1);
    return static_cast<std::int32_t>((a - 100) * 100000000u + b);
}

// ---- attributes ----

void QelObject::RequireFolderless() const {
    // Typed and positional attributes exist only on FCOs. A folder wrapper reports a failure code
    // instead of calling through its null FCO pointer.
    if (folderself) CheckQelHr(-1);
}

// Accepts two forms. A bare "(x,y)" is stored under the empty key. Otherwise the text is items
// each ending in ';', so "A(1,2);B(3,4);" gives A -> (1,2) and B -> (3,4). Text after the last ';'
// is not read, and an empty string gives an empty map. A repeated aspect keeps its first
// coordinates, because emplace does not overwrite.
std::map<std::string, std::pair<std::int32_t, std::int32_t>> QelObject::ParseLocation(const std::string& text) {
    std::map<std::string, std::pair<std::int32_t, std::int32_t>> map;
    // Both numbers must be read, so "(1,x)" raises the same error as an item with no parenthesis.
    auto coordinates = [](const std::string& item) {
        int x = 0, y = 0;
        if (std::sscanf(item.c_str(), "(%d,%d)", &x, &y) != 2) throw pym_exception("Invalid location string");
        return std::pair<std::int32_t, std::int32_t>(x, y);
    };
    // If the first character is '(', the whole text is taken as one pair.
    if (!text.empty() && text[0] == '(') {
        map[""] = coordinates(text);
        return map;
    }
    std::size_t pos = 0;
    for (;;) {
        std::size_t semi = text.find(';', pos);
        if (semi == std::string::npos) break;
        std::string item = text.substr(pos, semi - pos);
        std::size_t paren = item.find('(');
        // An item without coordinates is malformed like any other.
        if (paren == std::string::npos) throw pym_exception("Invalid location string");
        map.emplace(item.substr(0, paren), coordinates(item.substr(paren)));
        pos = semi + 1;
    }
    return map;
}

// The attribute decides where the value lives. Registry attributes are read from the registry node
// of that name, and "name" and "position" come from the tool's own properties. Everything else is
// a string attribute of the FCO. Registry and name reads go through Tool(), so they also work on
// folders.
std::string QelObject::getStringAttr(const Object& attr) {
    std::string name = AttrName(attr);
    if (attr.impl->getBooleanAttr(Uml::Attribute::attr_registry)) {
        ComPtr<IZugRegNode> node;
        BString key = QelString(name), value;
        QelCall(Tool(), &IZugObject::get_RegistryNode, key.c_str(), node.put());
        QelCall(node, &IZugRegNode::get_Value, &value);
        return QelText(value);
    }
    if (name == "name") {
        BString value;
        QelCall(Tool(), &IZugObject::get_Name, &value);
        return QelText(value);
    }
    // A position is built from the object's parts, one per aspect. An object without a meta role,
    // or with no parts, has an empty position.
    if (name == "position") {
        RequireFolderless();
        ComPtr<IZugMetaRole> role;
        QelCall(self, &IZugFCO::get_MetaRole, role.put());
        if (!role) return std::string();
        ComPtr<IZugParts> parts;
        QelCall(self, &IZugFCO::get_Parts, parts.put());
        std::vector<ComPtr<IZugPart>> list = QelItems(parts, false);
        if (list.empty()) return std::string();
        // Formats one part's coordinates as "(x,y)". 40 bytes hold two 32-bit integers with their
        // punctuation.
        auto xy = [](const ComPtr<IZugPart>& part) {
            std::int32_t x = 0, y = 0;
            QelCall(part, &IZugPart::GetQelAttrs, nullptr, &x, &y);
            char buf[40];
            std::snprintf(buf, sizeof buf, "(%d,%d)", static_cast<int>(x), static_cast<int>(y));
            return std::string(buf);
        };
        // With one part the bare form is returned. Otherwise each part adds "Aspect(x,y);", for
        // example "Icon(10,20);Detail(5,5);", which is the form ParseLocation reads back.
        if (list.size() == 1) return xy(list[0]);
        std::string out;
        for (const auto& part : list) {
            ComPtr<IZugMetaBase> aspect;
            QelCall(part, &IZugPart::get_MetaAspect, aspect.put());
            out += MetaName(aspect) + xy(part) + ";";
        }
        return out;
    }
    RequireFolderless();
    BString key = QelString(name), value;
    QelCall(self, &IZugFCO::get_StrAttrByName, key.c_str(), &value);
    return QelText(value);
}

// The setter is checked against the class before the change is counted, and the routing mirrors
// getStringAttr: registry, name, position, then the typed string attribute. A write that the tool
// itself rejects has already been counted.
void QelObject::setStringAttr(const Object& attr, const std::string& value, bool) {
    PymMeta::CheckSetter(type(), attr, PymMeta::Setter::String, &value);
    network->CountChange();
    std::string name = AttrName(attr);
    BString text = QelString(value);
    if (attr.impl->getBooleanAttr(Uml::Attribute::attr_registry)) {
        ComPtr<IZugRegNode> node;
        BString key = QelString(name);
        QelCall(Tool(), &IZugObject::get_RegistryNode, key.c_str(), node.put());
        QelCall(node, &IZugRegNode::put_Value, text.c_str());
        return;
    }
    if (name == "name") {
        QelCall(Tool(), &IZugObject::put_Name, text.c_str());
        return;
    }
    if (name == "position") {
        // An empty position is ignored rather than parsed, so it cannot raise "Invalid location
        // string".
        if (value.empty()) return;
        RequireFolderless();
        ComPtr<IZugMetaRole> role;
        QelCall(self, &IZugFCO::get_MetaRole, role.put());
        if (!role) return;
        ComPtr<IZugParts> parts;
        QelCall(self, &IZugFCO::get_Parts, parts.put());
        std::vector<ComPtr<IZugPart>> list = QelItems(parts, false);
        if (list.empty()) return;
        auto map = ParseLocation(value);
        // A single entry, bare or named, goes to the first part without checking its aspect name.
        // With several entries, parts are matched by aspect name, and a part not named keeps its
        // position.
        if (map.size() == 1) {
            auto& xy = map.begin()->second;
            QelCall(list[0], &IZugPart::SetQelAttrs, nullptr, xy.first, xy.second);
            return;
        }
        for (const auto& part : list) {
            ComPtr<IZugMetaBase> aspect;
            QelCall(part, &IZugPart::get_MetaAspect, aspect.put());
            auto it = map.find(MetaName(aspect));
            if (it != map.end()) QelCall(part, &IZugPart::SetQelAttrs, nullptr, it->second.first, it->second.second);
        }
        return;
    }
    RequireFolderless();
    BString key = QelString(name);
    QelCall(self, &IZugFCO::put_StrAttrByName, key.c_str(), text.c_str());
}

bool QelObject::getBooleanAttr(const Object& attr) {
    RequireFolderless();
    BString key = QelString(AttrName(attr));
    VBool v = zcom::VFalse;
    QelCall(self, &IZugFCO::get_BoolAttrByName, key.c_str(), &v);
    // Anything other than the tool's true value reads as false.
    return v == zcom::VTrue;
}

void QelObject::setBooleanAttr(const Object& attr, bool value, bool) {
    PymMeta::CheckSetter(type(), attr, PymMeta::Setter::Boolean);
    network->CountChange();
    RequireFolderless();
    BString key = QelString(AttrName(attr));
    QelCall(self, &IZugFCO::put_BoolAttrByName, key.c_str(), value ? zcom::VTrue : zcom::VFalse);
}

// The tool answers 32 bits, which are widened to the 64-bit interface type unchanged.
std::int64_t QelObject::getIntegerAttr(const Object& attr) {
    RequireFolderless();
    BString key = QelString(AttrName(attr));
    std::int32_t v = 0;
    QelCall(self, &IZugFCO::get_IntAttrByName, key.c_str(), &v);
    return v;
}

void QelObject::setIntegerAttr(const Object& attr, std::int64_t value, bool) {
    PymMeta::CheckSetter(type(), attr, PymMeta::Setter::Integer);
    network->CountChange();
    RequireFolderless();
    BString key = QelString(AttrName(attr));
    // The tool keeps 32 bits: the low ones are written.
    auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
    // For example, 4294967301 (2^32 + 5) is stored as 5 and 4294967295 as -1. Values within the
    // 32-bit signed range are stored unchanged.
    QelCall(self, &IZugFCO::put_IntAttrByName, key.c_str(), low);
}

double QelObject::getRealAttr(const Object& attr) {
    RequireFolderless();
    BString key = QelString(AttrName(attr));
    double v = 0;
    QelCall(self, &IZugFCO::get_FloatAttrByName, key.c_str(), &v);
    return v;
}

void QelObject::setRealAttr(const Object& attr, double value, bool) {
    PymMeta::CheckSetter(type(), attr, PymMeta::Setter::Real);
    network->CountChange();
    RequireFolderless();
    BString key = QelString(AttrName(attr));
    QelCall(self, &IZugFCO::put_FloatAttrByName, key.c_str(), value);
}

// ---- containment ----

ComPtr<IZugMetaRole> QelObject::MetaRoleForChildRole(const Uml::CompositionChildRole& role,
                                                     const ComPtr<IZugMetaModel>& mm) {
    // Resolves the tool role for a UML child role by name. A role without a name is looked up by
    // its target class name. A failed call or an empty answer throws with the name tried.
    if (!mm) throw pym_exception("Metamodel not found");
    std::string name = Uml::ChildRoleName(role);
    if (name.empty()) name = Uml::Class(role.target()).name().get();
    BString key = QelString(name);
    ComPtr<IZugMetaRole> r;
    HResult hr = mm->get_RoleByName(key.c_str(), r.put());
    if (zcom::Failed(hr) || !r) throw pym_exception("Role not found in model: " + name);
    return r;
}

// Picks the tool role for creating a given kind through a UML role. A polymorphic role is looked
// up by the kind name joined to the role name, so kind "Port" through role "in" asks for "Portin".
// When the role is named like its target class, the bare kind name is tried first and the joined
// name second. A non-polymorphic role uses its child role name. asked keeps the last name tried
// for the error message.
ComPtr<IZugMetaRole> QelObject::MetaRoleForKind(const Uml::Class& kind, const Uml::CompositionChildRole& role,
                                                const ComPtr<IZugMetaModel>& mm) {
    if (!mm) throw pym_exception("Metamodel not found");
    std::string asked;
    auto find = [&](const std::string& name) {
        asked = name;
        BString key = QelString(name);
        ComPtr<IZugMetaRole> r;
        HResult hr = mm->get_RoleByName(key.c_str(), r.put());
        // A failed lookup counts as not found, so the next candidate can still be tried.
        if (zcom::Failed(hr)) r.reset();
        return r;
    };
    ComPtr<IZugMetaRole> r;
    std::string plain = role.name();
    std::string kindName = kind.name();
    if (Uml::IsPolymorphicChildRole(role)) {
        std::string targetName = Uml::Class(role.target()).name();
        if (plain != targetName) {
            r = find(kindName + plain);
        } else {
            // This first attempt goes through QelCall, so its errors are caught here and count as
            // a miss.
            try {
                asked = kindName;
                BString key = QelString(kindName);
                QelCall(mm, &IZugMetaModel::get_RoleByName, key.c_str(), r.put());
            } catch (...) {
                r.reset();
            }
            if (!r) r = find(kindName + plain);
        }
    } else {
        r = find(Uml::ChildRoleName(role));
    }
    if (!r) throw pym_exception("Role not found in model: " + asked);
    return r;
}

// Returns the tool role names that count as this UML role: the network's filter for it plus the
// role's own name. Callers test a child's tool role name against this set.
std::set<std::string> QelObject::AcceptableNames(const Uml::CompositionChildRole& role) {
    std::set<std::string> names = network->GetMetaRoleFilter(role);
    names.insert(role.name().get());
    return names;
}

// With no role, any parent is returned. With a role, an object in a model must hold a tool role
// whose name is acceptable for the child side of the asked composition; otherwise the answer is
// null. The caller owns the returned object.
ObjectImpl* QelObject::getParent(const Object& parentRole) {
    bool inFolderCheck = false;
    Uml::CompositionParentRole asked;
    if (!parentRole.isNull()) {
        ComPtr<IZugMetaRole> role;
        QelDirect(self, &IZugFCO::get_MetaRole, role.put());
        asked = Uml::CompositionParentRole(AdoptRef{}, parentRole.cloneImpl());
        if (role) {
            std::string n = MetaName(ComPtr<IZugMetaBase>(role.As<IZugMetaBase>()));
            if (!AcceptableNames(Uml::OtherRole(asked)).count(n)) return NULLOBJECT;
        } else {
            // In a folder there is no tool role to compare: the composition between this
            // object's class and the folder's must be the role's, as for the folder's children.
            inFolderCheck = true;
        }
    }
    ComPtr<IZugObject> parent;
    QelCall(Tool(), &IZugObject::GetParent, parent.put(), nullptr);
    // No parent in the tool gives a null result, whatever role was asked.
    if (!parent) return NULLOBJECT;
    Object p(Of(parent, network));
    if (inFolderCheck) {
        // Folder case: the composition between this class and the parent's class must be the asked
        // one, compared by unique id. When none is found, the classes fitting both ends of the
        // asked role is an ambiguity error. Otherwise it simply means this is not the parent.
        Uml::Composition comp = Uml::FindComposition(metaClass, p.impl->type());
        Uml::Composition mine = asked.parent();
        if (comp.isNull()) {
            // Two compositions join the classes: the folder cannot tell which one holds us.
            bool fits = Uml::IsDerivedFrom(metaClass, Uml::OtherRole(asked).target()) &&
                        Uml::IsDerivedFrom(p.impl->type(), asked.target());
            if (fits) throw pym_exception("Ambigious role specification for folder parents");
            return NULLOBJECT;
        }
        if (comp.uniqueId() != mine.uniqueId()) return NULLOBJECT;
    }
    // Ownership moves to the caller, and clearing p.impl keeps the local Object from releasing it.
    ObjectImpl* out = p.impl;
    p.impl = NULLOBJECT;
    return out;
}

// Steps run in a fixed order. First the change is counted. Next, direct edits of an existing FCO
// are checked against copies and instance targets, and the generic move refusals run. Only then
// does the tool change. A null parent destroys the object; any other parent must be a model, which
// receives the object through MoveFCOs under one resolved tool role.
void QelObject::setParent(ObjectImpl* parent, const Object& parentRole, bool direct) {
    network->CountChange();
    std::int32_t status = OBJECT_EXISTS;
    // Only a direct call on an FCO reads the status, and an FCO no longer reported as existing
    // skips the copy refusals.
    if (direct && self) QelDirect(self, &IZugFCO::get_Status, &status);
    if (direct && self && status == OBJECT_EXISTS) {
        RefuseMoveOutOfACopy(self);
        QelObject* to = IsNullImpl(parent) ? nullptr : dynamic_cast<QelObject*>(parent);
        if (to && IsInstanceFco(to->self)) throw pym_exception("Instantiated objects can not be modified!");
    }
    // The tool refuses these in its own words, or not at all.
    if (self && !IsNullImpl(parent)) {
        PymMove::RefuseBelowItself(this, parent);
        PymMove::RefuseArchetypes(this, parent);
    }
    if (IsNullImpl(parent)) {
        // A folder goes as an FCO does: the tool destroys any of its objects, and a caller
        // that detaches one must not meet a pointer error instead of a pym_exception.
        ComPtr<IZugObject> tool = Tool();
        // Starting at -1 means only a reported OBJECT_EXISTS leads to DestroyObject, so an object
        // already gone is not destroyed twice.
        std::int32_t status = -1;
        QelDirect(tool, &IZugObject::get_Status, &status);
        if (status == OBJECT_EXISTS) QelCall(tool, &IZugObject::DestroyObject);
        return;
    }
    QelObject* p = dynamic_cast<QelObject*>(parent);
    ComPtr<IZugModel> model = p && p->self ? p->self.As<IZugModel>() : ComPtr<IZugModel>();
    // A folder parent, a non-model FCO or a foreign implementation leaves model null and is
    // reported as a failure code.
    if (!model) CheckQelHr(1);
    ComPtr<IZugMetaRole> rr;
    if (!parentRole.isNull()) {
        ComPtr<IZugMetaBase> pm;
        QelCall(model, &IZugModel::get_Meta, pm.put());
        ComPtr<IZugMetaModel> mm = pm.As<IZugMetaModel>();
        // The given role is the parent side, and its other side names the tool role. The role's
        // kind must carry this object's class name, otherwise a failure code.
        rr = MetaRoleForChildRole(Uml::OtherRole(Uml::CompositionParentRole(AdoptRef{}, parentRole.cloneImpl())), mm);
        ComPtr<IZugMetaFCO> kind;
        QelCall(rr, &IZugMetaRole::get_Kind, kind.put());
        if (MetaName(ComPtr<IZugMetaBase>(kind.As<IZugMetaBase>())) != metaClass.name().get()) CheckQelHr(-1);
    } else {
        // Without a role, the first tool role whose kind is this object's own meta object is used,
        // compared by COM identity. If none matches, a failure code follows.
        ComPtr<IZugMetaBase> mine = MetaOf(), pm;
        QelCall(model, &IZugModel::get_Meta, pm.put());
        ComPtr<IZugMetaModel> mm = pm.As<IZugMetaModel>();
        ComPtr<IZugMetaRoles> roles;
        QelDirect(mm, &IZugMetaModel::get_Roles, roles.put());
        for (const auto& r : QelItems(roles, true)) {
            ComPtr<IZugMetaFCO> kind;
            QelCall(r, &IZugMetaRole::get_Kind, kind.put());
            if (SameUnknown(kind.get(), mine.get())) {
                rr = r;
                break;
            }
        }
        if (!rr) CheckQelHr(-1);
    }
    // MoveFCOs takes parallel collections of objects and roles, so one FCO and its role go into
    // fresh ones.
    ComPtr<IZugFCOs> fcos;
    ComPtr<IZugMetaRoles> roles;
    CheckQelHr(fcos.CreateInstance(L"Zug.ZugFCOs"));
    CheckQelHr(roles.CreateInstance(L"Zug.ZugMetaRoles"));
    QelCall(fcos, &IZugFCOs::Append, self.get());
    QelCall(roles, &IZugMetaRoles::Append, rr.get());
    QelCall(model, &IZugModel::MoveFCOs, fcos.get(), roles.get(), nullptr);
}

// Detaching is a direct setParent with no parent, which destroys the tool object.
void QelObject::detach() { setParent(nullptr, NullParentRole, true); }

namespace {
// A folder holds each kind under one composition only, so a role other than that one is
// refused; where the caller names no kind, the role's target is the kind.
template <class Kind>
void CheckFolderChildRole(const Uml::CompositionChildRole& role, Kind& kind, const Uml::Class& folderClass) {
    // A null role accepts everything and leaves kind as the caller gave it.
    if (role.isNull()) return;
    if (kind.isNull()) kind = role.target().get();
    Uml::Composition comp = Uml::FindComposition(kind, folderClass);
    Uml::Composition mine = role.parent();
    // The composition found between kind and folder class must be the role's own, compared by
    // unique id. Finding none is refused with the same message.
    if (comp.isNull() || comp.uniqueId() != mine.uniqueId())
        throw pym_exception("Ambigious role specification for folder parents");
}
}  // namespace

// Folders list child folders before child FCOs. Models list child FCOs, keeping only those whose
// tool role name is acceptable when a role is given. A kind, given or taken from a folder role's
// target, keeps only children whose class derives from it. Any other FCO has no children. The
// caller owns each returned object.
std::vector<ObjectImpl*> QelObject::getChildren(const Object& childRole, const Object& kindArg) {
    std::vector<Object> out;
    Object kind = kindArg;
    Uml::CompositionChildRole role;
    if (!childRole.isNull()) role = Uml::CompositionChildRole(AdoptRef{}, childRole.cloneImpl());
    auto keep = [&](Object o) {
        if (kind.isNull() || Uml::IsDerivedFrom(o.impl->type(), kind)) out.push_back(std::move(o));
    };
    if (folderself) {
        CheckFolderChildRole(role, kind, metaClass);
        ComPtr<IZugFolders> folders;
        QelDirect(folderself, &IZugFolder::get_ChildFolders, folders.put());
        for (const auto& f : QelItems(folders, true)) keep(Object(new QelObject(f, network)));
        ComPtr<IZugFCOs> fcos;
        QelDirect(folderself, &IZugFolder::get_ChildFCOs, fcos.put());
        for (const auto& f : QelItems(fcos, true)) keep(Object(new QelObject(f, network)));
    } else {
        ComPtr<IZugModel> model = self.As<IZugModel>();
        // An FCO that is not a model answers with no children rather than an error.
        if (!model) return {};
        std::set<std::string> names;
        if (!role.isNull()) names = AcceptableNames(role);
        ComPtr<IZugFCOs> fcos;
        QelDirect(model, &IZugModel::get_ChildFCOs, fcos.put());
        for (const auto& child : QelItems(fcos, true)) {
            try {
                if (!role.isNull()) {
                    ComPtr<IZugMetaRole> r;
                    QelCall(child, &IZugFCO::get_MetaRole, r.put());
                    if (!names.count(MetaName(ComPtr<IZugMetaBase>(r.As<IZugMetaBase>())))) continue;
                }
                keep(Object(new QelObject(child, network)));
            } catch (const pym_exception&) {
                // A child that raises pym_exception while being wrapped or role-checked is skipped
                // only if it is a connection. The error from any other child propagates.
                std::int32_t type = 0;
                QelCall(child, &IZugFCO::get_ObjType, &type);
                if (type != OBJTYPE_CONNECTION) throw;
            }
        }
    }
    std::vector<ObjectImpl*> result;
    for (Object& o : out) {
        result.push_back(o.impl);
        o.impl = NULLOBJECT;
    }
    return result;
}

// Makes the children held under one role, or under all roles when none is given, exactly the given
// list. Current children are matched against the list by tool equality. Matched ones stay and
// leave the list, unmatched ones are doomed, and what remains in the list is moved in. The move
// comes before the deletions, so a failed deletion can move the newcomers back.
void QelObject::setChildren(const Object& childRole, const std::vector<ObjectImpl*>& children, bool direct) {
    network->CountChange();
    ComPtr<IZugModel> model = self ? self.As<IZugModel>() : ComPtr<IZugModel>();
    if (!model) CheckQelHr(1);
    // Only direct edits of an instance model are refused.
    if (direct && IsInstanceFco(self)) throw pym_exception("Instance objects can not be modified!");
    std::vector<QelObject*> wanted;
    // Every requested child must be a QelObject, and a foreign one raises E_POINTER before
    // anything is read.
    for (ObjectImpl* c : children) wanted.push_back(AsQel(c));
    ComPtr<IZugMetaRole> rr;
    if (!childRole.isNull()) {
        ComPtr<IZugMetaBase> pm;
        QelCall(model, &IZugModel::get_Meta, pm.put());
        rr = MetaRoleForChildRole(Uml::CompositionChildRole(AdoptRef{}, childRole.cloneImpl()),
                                  ComPtr<IZugMetaModel>(pm.As<IZugMetaModel>()));
    }
    // What stays, what goes and what comes is found, and refused, before anything changes.
    ComPtr<IZugFCOs> current;
    QelDirect(model, &IZugModel::get_ChildFCOs, current.put());
    std::vector<ComPtr<IZugFCO>> doomed;
    for (const auto& child : QelItems(current, true)) {
        // With a role, children under another tool role are neither kept nor doomed.
        if (rr) {
            ComPtr<IZugMetaRole> r;
            QelCall(child, &IZugFCO::get_MetaRole, r.put());
            if (!SameUnknown(r.get(), rr.get())) continue;
        }
        bool found = false;
        // Each wanted entry can match only one current child. Erasing it and then breaking leaves
        // no invalidated iterator in use.
        for (auto it = wanted.begin(); it != wanted.end(); ++it) {
            VBool same = zcom::VFalse;
            ComPtr<IZugObject> theirs = (*it)->Tool();
            QelCall(child, &IZugFCO::get_IsEqual, theirs.get(), &same);
            if (same != zcom::VFalse) {
                wanted.erase(it);
                found = true;
                break;
            }
        }
        if (!found) doomed.push_back(child);
    }
    // In the other backends' order: the moves' refusals, then the deletions'. The tool
    // refuses to delete what a derived model inherited.
    for (QelObject* w : wanted) {
        if (direct && w->self) RefuseMoveOutOfACopy(w->self);
        PymMove::RefuseBelowItself(w, this);
        PymMove::RefuseArchetypes(w, this);
    }
    for (const auto& d : doomed)
        if (IsInheritedFco(d)) throw pym_exception("Inherited child objects can not be deleted!");
    // The tool deletes what was derived from a doomed child, or from anything in it, with
    // it: a child that stays must not be among them.
    if (direct && !doomed.empty()) {
        // The closure collects each doomed child together with its children, its derived objects
        // and its instances, repeated through all of them, keyed by unique id. The id set also
        // stops revisits. If any requested child lands in the set, the call is refused. For
        // example, keeping D, an instance of doomed C, throws.
        std::set<std::int32_t> going;
        std::vector<Object> work;
        for (const auto& d : doomed) work.push_back(Object(new QelObject(d, network)));
        while (!work.empty()) {
            Object o = std::move(work.back());
            work.pop_back();
            if (!going.insert(o.uniqueId()).second) continue;
            for (Object& c : MakeObjectVector(o.impl->getChildren(Object(), Object()))) work.push_back(std::move(c));
            for (Object& c : MakeObjectVector(o.impl->getDerived())) work.push_back(std::move(c));
            for (Object& c : MakeObjectVector(o.impl->getInstances())) work.push_back(std::move(c));
        }
        for (ObjectImpl* c : children)
            if (going.count(c->uniqueId()))
                throw pym_exception("A child that stays would be deleted with a child that goes!");
    }
    // The new children come first, in one move that the tool makes whole or not at all; the
    // deletions, which nothing gives back, come last.
    struct Moved {
        // Records where a moved child came from and its role there, captured before the move, so
        // it can be put back.
        ComPtr<IZugFCO> fco;
        ComPtr<IZugModel> from;
        ComPtr<IZugMetaRole> role;
    };
    std::vector<Moved> moved;
    if (!wanted.empty()) {
        ComPtr<IZugFCOs> fcos;
        ComPtr<IZugMetaRoles> roles;
        CheckQelHr(fcos.CreateInstance(L"Zug.ZugFCOs"));
        CheckQelHr(roles.CreateInstance(L"Zug.ZugMetaRoles"));
        for (QelObject* w : wanted) {
            Moved m{w->self, {}, {}};
            QelCall(w->self, &IZugFCO::get_ParentModel, m.from.put());
            QelCall(w->self, &IZugFCO::get_MetaRole, m.role.put());
            moved.push_back(m);
            QelCall(fcos, &IZugFCOs::Append, w->self.get());
            // Every moved child gets the same role rr, appended in step with fcos.
            QelCall(roles, &IZugMetaRoles::Append, rr.get());
        }
        QelCall(model, &IZugModel::MoveFCOs, fcos.get(), roles.get(), nullptr);
    }
    try {
        for (const auto& d : doomed) {
            // Deleting an archetype deleted what was derived from it.
            std::int32_t status = OBJECT_DELETED;
            // The status defaults to deleted, so a child not reported as existing is skipped
            // rather than destroyed again.
            QelDirect(d, &IZugFCO::get_Status, &status);
            if (status == OBJECT_EXISTS) QelCall(d, &IZugFCO::DestroyObject);
        }
    } catch (...) {
        // The moved children go back to the models they came from (the tool has no move
        // into a folder); what was deleted before the failure stays deleted.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            if (!it->from || !it->role) continue;
            try {
                ComPtr<IZugFCOs> fcos;
                ComPtr<IZugMetaRoles> roles;
                CheckQelHr(fcos.CreateInstance(L"Zug.ZugFCOs"));
                CheckQelHr(roles.CreateInstance(L"Zug.ZugMetaRoles"));
                QelCall(fcos, &IZugFCOs::Append, it->fco.get());
                QelCall(roles, &IZugMetaRoles::Append, it->role.get());
                QelCall(it->from, &IZugModel::MoveFCOs, fcos.get(), roles.get(), nullptr);
            } catch (...) {
            }
        }
        throw;
    }
}

// With an archetype the child is derived from it: subtype false makes an instance, true makes a
// subtype. Without an archetype a new object is created and given default attributes. Folders
// create folders or root objects found by kind name. Models need a tool role, resolved from role
// and kind, from the role alone, or from the kind alone. The caller owns the result.
ObjectImpl* QelObject::createChild(const Object& childRole, const Object& kindArg, ObjectImpl* archetype, bool subtype,
                                   bool realArchetype) {
    network->CountChange();
    // Only a call with realArchetype set is refused inside an instance.
    if (realArchetype && IsInstanceFco(self)) throw pym_exception("Instance objects can not be modified!");
    Uml::Class kind;
    if (!kindArg.isNull()) kind = Uml::Class(AdoptRef{}, kindArg.cloneImpl());
    Uml::CompositionChildRole role;
    if (!childRole.isNull()) role = Uml::CompositionChildRole(AdoptRef{}, childRole.cloneImpl());
    QelObject* arch = IsNullImpl(archetype) ? nullptr : AsQel(archetype);
    // The copy refusal runs before anything in the tool changes.
    if (arch) PymCopy::RefuseCopyIntoItsPlace(arch, this);
    VBool instance = subtype ? zcom::VFalse : zcom::VTrue;
    Object created;
    if (folderself) {
        CheckFolderChildRole(role, kind, metaClass);
        ComPtr<IZugMetaFolder> mf;
        QelCall(folderself, &IZugFolder::get_MetaFolder, mf.put());
        BString name = QelString(kind.name());
        ComPtr<IZugMetaFolder> folderKind;
        ComPtr<IZugMetaFCO> rootKind;
        QelCall(mf, &IZugMetaFolder::get_LegalChildFolderByName, name.c_str(), folderKind.put());
        QelCall(mf, &IZugMetaFolder::get_LegalRootObjectByName, name.c_str(), rootKind.put());
        // A name legal both as a folder kind and as a root object kind is reported as a failure
        // code. Otherwise a folder kind wins and ignores any archetype.
        if (folderKind && rootKind) CheckQelHr(-1);
        if (folderKind) {
            ComPtr<IZugFolder> f;
            QelCall(folderself, &IZugFolder::CreateFolder, folderKind.get(), f.put());
            created = Object(new QelObject(f, network));
        } else if (!rootKind) {
            throw pym_exception("Parent cannot have children of this kind");
        } else {
            ComPtr<IZugFCO> f;
            if (arch) QelCall(folderself, &IZugFolder::DeriveRootObject, arch->self.get(), instance, f.put());
            else QelCall(folderself, &IZugFolder::CreateRootObject, rootKind.get(), f.put());
            created = Object(new QelObject(f, network));
        }
    } else {
        ComPtr<IZugModel> model = self ? self.As<IZugModel>() : ComPtr<IZugModel>();
        ComPtr<IZugMetaModel> mm;
        if (model) {
            ComPtr<IZugMetaBase> pm;
            QelCall(model, &IZugModel::get_Meta, pm.put());
            mm = pm.As<IZugMetaModel>();
        }
        if (!model || !mm) CheckQelHr(1);
        ComPtr<IZugMetaRole> rr;
        if (!role.isNull() && !kind.isNull()) {
            Uml::Class target = role.target();
            // The kind must be the role's target, by unique id, or derive from it.
            if (kind.uniqueId() != target.uniqueId() && !Uml::IsDerivedFrom(kind, target))
                throw pym_exception("QelObject::CreateChild(): Role-Kindname mismatch");
            rr = MetaRoleForKind(kind, role, mm);
        } else if (!role.isNull()) {
            rr = MetaRoleForChildRole(role, mm);
        } else {
            if (kind.isNull()) throw pym_exception("Neither role nor kind is given!!!");
            ComPtr<IZugMetaRoles> roles;
            QelDirect(mm, &IZugMetaModel::get_Roles, roles.put());
            std::string kindName = kind.name();
            // Without a role, the tool role is found by the kind's name. Two matches make the
            // caller name a role, and no match means the kind is not allowed here.
            for (const auto& r : QelItems(roles, true)) {
                ComPtr<IZugMetaFCO> k;
                QelCall(r, &IZugMetaRole::get_Kind, k.put());
                if (MetaName(ComPtr<IZugMetaBase>(k.As<IZugMetaBase>())) != kindName) continue;
                if (rr) throw pym_exception("Multiple childroles match, role must be specified");
                rr = r;
            }
            if (!rr) throw pym_exception("Parent cannot have children of this kind");
        }
        ComPtr<IZugFCO> f;
        if (arch) QelCall(model, &IZugModel::DeriveChildObject, arch->self.get(), rr.get(), instance, f.put());
        else QelCall(model, &IZugModel::CreateChildObject, rr.get(), f.put());
        created = Object(new QelObject(f, network));
    }
    // Derived objects take their values from the archetype, so only newly created ones get
    // defaults. An error from destroying the failed object is dropped.
    if (!arch) {
        try {
            created.impl->setDefaultAttributes(false);
        } catch (...) {
            // The new object goes again; the first error is the one worth reporting.
            try {
                QelCall(static_cast<QelObject*>(created.impl)->Tool(), &IZugObject::DestroyObject);
            } catch (...) {
            }
            throw;
        }
    }
    ObjectImpl* result = created.impl;
    created.impl = NULLOBJECT;
    return result;
}

// ---- derivation ----

ObjectImpl* QelObject::getArchetype() {
    // Folders are never derived. The returned archetype wrapper belongs to the caller.
    if (folderself) return NULLOBJECT;
    ComPtr<IZugFCO> base;
    QelCall(self, &IZugFCO::get_ArcheType, base.put());
    if (!base) return NULLOBJECT;
    return new QelObject(base, network);
}

namespace {
// The tool's instance flag of a derived object; nothing for an object derived from none.
std::optional<VBool> InstanceFlagIfDerived(const ComPtr<IZugFCO>& self) {
    ComPtr<IZugFCO> base;
    QelCall(self, &IZugFCO::get_ArcheType, base.put());
    // The empty optional separates "not derived" from a false instance flag.
    if (!base) return std::nullopt;
    VBool inst = zcom::VFalse;
    QelCall(self, &IZugFCO::get_IsInstance, &inst);
    return inst;
}
}  // namespace

bool QelObject::isSubtype() {
    if (folderself) return false;
    std::optional<VBool> inst = InstanceFlagIfDerived(self);
    // For a derived object exactly one of isSubtype and isInstance is true. For anything else both
    // are false.
    return inst && *inst == zcom::VFalse;
}

bool QelObject::isInstance() {
    if (folderself) return false;
    std::optional<VBool> inst = InstanceFlagIfDerived(self);
    return inst && *inst == zcom::VTrue;
}

namespace {
// Filters the tool's derived objects by their instance flag, comparing truthiness so any non-false
// value counts as true. getDerived asks for subtypes and getInstances for instances, so together
// they return every derived object.
std::vector<ObjectImpl*> DerivedWithFlag(const ComPtr<IZugFCO>& self, QelDataNetwork* network, VBool wanted) {
    ComPtr<IZugFCOs> derived;
    QelDirect(self, &IZugFCO::get_DerivedObjects, derived.put());
    std::vector<Object> keep;
    for (const auto& d : QelItems(derived, true)) {
        VBool inst = zcom::VFalse;
        QelCall(d, &IZugFCO::get_IsInstance, &inst);
        if ((inst != zcom::VFalse) == (wanted != zcom::VFalse)) keep.emplace_back(new QelObject(d, network));
    }
    std::vector<ObjectImpl*> out;
    for (Object& o : keep) {
        out.push_back(o.impl);
        o.impl = NULLOBJECT;
    }
    return out;
}
}  // namespace

std::vector<ObjectImpl*> QelObject::getDerived() {
    // A folder is never derived from; answering empty (like getInstances) lets generic walks
    // over a model pass folders.
    if (folderself) return {};
    return DerivedWithFlag(self, network, zcom::VFalse);
}

std::vector<ObjectImpl*> QelObject::getInstances() {
    if (folderself) return {};
    return DerivedWithFlag(self, network, zcom::VTrue);
}

// True when the object was derived on its own (primary-derived), false when it exists only because
// a derived parent inherited it. Objects with no archetype throw, and so do folders, since
// getArchetype gives them none.
bool QelObject::hasRealArchetype() {
    Object arch(getArchetype());
    if (arch.isNull())
        throw pym_exception(
            "hasRealArchetype() can be evaluated only on instantiated  or derived objects, or (inherited)children of "
            "derived objects.");
    VBool primary = zcom::VFalse;
    QelCall(self, &IZugFCO::get_IsPrimaryDerived, &primary);
    return primary == zcom::VTrue;
}
