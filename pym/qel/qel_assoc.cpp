// Associations of the QEL backend: their resolution to tool references, sets, connections
// or derivation when a project is opened, and reading and writing links through them.
#include <algorithm>
#include <set>

#include "pym/qel/qel_object.h"

using zcom::BString;
using zcom::ComPtr;
using zcom::HResult;
using zcom::VBool;
using namespace zug;

namespace {

// Reads the name of any tool object whose interface has get_Name and converts it to text with
// QelText.
template <class I>
std::string NameOf(const ComPtr<I>& p) {
    BString name;
    QelCall(p, &I::get_Name, &name);
    return QelText(name);
}

// The tool's numeric meta reference of a kind. Kinds of objects are compared below by this number
// rather than by the tool's identity test.
std::int32_t MetaRef(const ComPtr<IZugMetaBase>& meta) {
    std::int32_t ref = 0;
    QelCall(meta, &IZugMetaBase::get_MetaRef, &ref);
    return ref;
}

// The tool's object type code, compared below with the OBJTYPE_ constants.
std::int32_t ObjType(const ComPtr<IZugMetaBase>& meta) {
    std::int32_t type = 0;
    QelCall(meta, &IZugMetaBase::get_ObjType, &type);
    return type;
}

// The string value the meta object keeps under `key`.
std::string Value(const ComPtr<IZugMetaBase>& meta, const wchar_t* key) {
    BString v;
    QelCall(meta, &IZugMetaBase::GetStrValue, key, &v);
    return QelText(v);
}

// The pair of role names a tool meta object carries, by its type.
std::pair<std::string, std::string> RoleNames(const ComPtr<IZugMetaBase>& meta, std::int32_t type) {
    // The first name is matched below against the access name of the role at this end (`m`), the
    // second against the other role's (`l`). A reference gives (rrName, rName), a set (sName,
    // mName), and any other type (sName, dName).
    if (type == OBJTYPE_REFERENCE) return {Value(meta, L"rrName"), Value(meta, L"rName")};
    if (type == OBJTYPE_SET) return {Value(meta, L"sName"), Value(meta, L"mName")};
    return {Value(meta, L"sName"), Value(meta, L"dName")};
}

// Either pointer null gives false, even when both are null. Otherwise the answer is the tool's own
// IsEqual test.
bool Same(const ComPtr<IZugFCO>& a, const ComPtr<IZugFCO>& b) {
    if (!a || !b) return false;
    VBool same = zcom::VFalse;
    QelCall(a, &IZugFCO::get_IsEqual, static_cast<IZugObject*>(b.get()), &same);
    return same != zcom::VFalse;
}
bool Same(const ComPtr<IZugModel>& a, const ComPtr<IZugModel>& b) {
    if (!a || !b) return false;
    VBool same = zcom::VFalse;
    QelCall(a, &IZugModel::get_IsEqual, static_cast<IZugObject*>(b.get()), &same);
    return same != zcom::VFalse;
}

// An empty pointer when `fco` is null or the tool gives it no parent model.
ComPtr<IZugModel> ParentModel(const ComPtr<IZugFCO>& fco) {
    ComPtr<IZugModel> m;
    if (fco) QelCall(fco, &IZugFCO::get_ParentModel, m.put());
    return m;
}

// Hands each handle's reference to the caller: the raw pointer is taken and the handle is set to
// NULLOBJECT, so destroying `objects` gives nothing back. The caller then owns one reference per
// returned pointer.
std::vector<ObjectImpl*> Release(std::vector<Object>& objects) {
    std::vector<ObjectImpl*> out;
    for (Object& o : objects) {
        out.push_back(o.impl);
        o.impl = NULLOBJECT;
    }
    return out;
}

// Objects of any other backend are refused with E_POINTER.
QelObject* AsQel(ObjectImpl* p) {
    auto* q = dynamic_cast<QelObject*>(p);
    if (!q) throw zcom::ComError(zcom::E_POINTER);
    return q;
}

}  // namespace

// ---- names and lookup ----

std::string AssociationName(const Uml::Association& assoc, bool noname) {
    // The association class's name wins over the association's own name. When both are empty and
    // `noname` is set, a name is built from the role targets in set order, padded with empty
    // names. For example, a single role targeting Port gives "noname_Port_to_".
    Uml::Class cls = assoc.assocClass().get();
    std::string name = cls.isNull() ? assoc.name().get() : cls.name().get();
    if (name.empty() && noname) {
        std::set<Uml::AssociationRole> roles = assoc.roles();
        std::vector<std::string> targets;
        for (const auto& r : roles) targets.push_back(Uml::Class(r.target()).name());
        while (targets.size() < 2) targets.emplace_back();
        name = "noname_" + targets[0] + "_to_" + targets[1];
    }
    return name;
}

// Finds the meta kind called `name` anywhere in the meta project: in any folder or in any model
// kind defined there, however deeply nested. Returns an empty pointer when none has it.
ComPtr<IZugMetaBase> FindMetaByKindName(const ComPtr<IZugMetaProject>& metaProject, const std::string& name) {
    BString key = QelString(name);
    ComPtr<IZugMetaFolder> rootFolder;
    QelCall(metaProject, &IZugMetaProject::get_RootFolder, rootFolder.put());
    // Depth first, as the folders nest: a folder's own kinds, then its sub-folders, then
    // the kinds its models define. Kept iterative since the meta-model comes from a file.
    struct Frame {
        ComPtr<IZugMetaFolder> folder;
        bool subDone;
    };
    // A frame starts with subDone false: its first visit searches the folder's own kinds and
    // pushes its sub-folders, and its second visit searches its model kinds.
    std::vector<Frame> stack{{rootFolder, false}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        ComPtr<IZugMetaFolder> folder = top.folder;
        if (!top.subDone) {
            top.subDone = true;
            ComPtr<IZugMetaFCO> hit;
            // Only a lookup the tool reports as successful counts as a hit here. A failed lookup
            // just means the name is not defined in this folder.
            if (zcom::Succeeded(folder->get_DefinedFCOByName(key.c_str(), zcom::VFalse, hit.put())))
                return ComPtr<IZugMetaBase>(hit.As<IZugMetaBase>());
            ComPtr<IZugMetaFolders> subs;
            QelCall(folder, &IZugMetaFolder::get_DefinedFolders, subs.put());
            auto list = QelItems(subs, false);
            // Pushed in reverse, so that the first sub-folder is popped and searched first.
            for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back({*it, false});
            continue;
        }
        // Every sub-folder has now been searched, so this folder's model kinds come next, and
        // nested model kinds after them.
        stack.pop_back();
        ComPtr<IZugMetaFCOs> defined;
        QelCall(folder, &IZugMetaFolder::get_DefinedFCOs, defined.put());
        std::vector<ComPtr<IZugMetaFCO>> models;
        for (const auto& k : QelItems(defined, false))
            if (ObjType(ComPtr<IZugMetaBase>(k.As<IZugMetaBase>())) == OBJTYPE_MODEL) models.push_back(k);
        std::vector<ComPtr<IZugMetaModel>> todo;
        for (auto it = models.rbegin(); it != models.rend(); ++it) todo.push_back(it->As<IZugMetaModel>());
        // Model kinds already searched, by meta reference, so that a model kind reachable more
        // than once is searched only once.
        std::set<std::int32_t> seen;
        while (!todo.empty()) {
            ComPtr<IZugMetaModel> model = todo.back();
            todo.pop_back();
            if (!model || !seen.insert(MetaRef(ComPtr<IZugMetaBase>(model.As<IZugMetaBase>()))).second) continue;
            ComPtr<IZugMetaFCO> hit;
            HResult hr = model->get_DefinedFCOByName(key.c_str(), zcom::VFalse, hit.put());
            // Here the kind is taken when the lookup succeeds or when it returns an object at all.
            if (zcom::Succeeded(hr) || hit) return ComPtr<IZugMetaBase>(hit.As<IZugMetaBase>());
            ComPtr<IZugMetaFCOs> inner;
            QelCall(model, &IZugMetaModel::get_DefinedFCOs, inner.put());
            auto list = QelItems(inner, false);
            for (auto it = list.rbegin(); it != list.rend(); ++it)
                if (ObjType(ComPtr<IZugMetaBase>(it->As<IZugMetaBase>())) == OBJTYPE_MODEL)
                    todo.push_back(it->As<IZugMetaModel>());
        }
    }
    return {};
}

// Records in QelAssociationTable, keyed by the association's uniqueId, how each association of the
// diagram maps onto the tool: kind 1 for derivation, otherwise a reference, set or connection meta
// kind. It also records the role that counts as "resolved". Any association that cannot be mapped
// throws, which stops the rest.
void ResolveAssociations(const Object& diagram, const ComPtr<IZugMetaProject>& metaProject) {
    auto& table = QelAssociationTable();
    std::set<Uml::Association> assocs = ChildrenProxy<Uml::Association>(diagram.impl, Uml::Diagram::role_associations);
    for (const Uml::Association& a : assocs) {
        std::set<Uml::AssociationRole> roles = a.roles();
        Uml::Class assocClass = a.assocClass().get();
        std::string aname = a.name();
        Uml::AssociationRole role;
        ComPtr<IZugMetaBase> meta;
        std::int32_t expected = 0;
        bool foundEarly = false;
        bool derivation = false;
        // Two ways of naming a role: `plain` uses its own name, while `access` uses
        // Uml::RoleAccessName. The checks below depend on which one they use.
        auto plain = [](const Uml::AssociationRole& r) { return r.name().get(); };
        auto access = [](const Uml::AssociationRole& r) { return Uml::RoleAccessName(r); };
        // First pass over the navigable roles, looking for role names that fix the mapping. The
        // first role that fits ends the search.
        for (const Uml::AssociationRole& r : roles) {
            if (!r.isNavigable()) continue;
            Uml::AssociationRole other = Uml::OtherRole(r);
            std::string rn = access(r);
            // An unnamed association with no class, whose role "archetype" faces "derived", is the
            // tool's derivation.
            if (aname.empty() && assocClass.isNull() && rn == "archetype" && plain(other) == "derived") {
                role = r;
                derivation = true;
                break;
            }
            // A role called ref or members names the reference or set kind after the other end's
            // target class, and that other role is the one recorded.
            if (assocClass.isNull() && (rn == "ref" || rn == "members")) {
                meta = FindMetaByKindName(metaProject, Uml::Class(other.target()).name());
                role = other;
                expected = rn == "ref" ? OBJTYPE_REFERENCE : OBJTYPE_SET;
                foundEarly = true;
                break;
            }
            // A dst role, facing src or an end that cannot be navigated, makes a connection kind
            // named after the association.
            if (rn == "dst" && (!other.isNavigable() || plain(other) == "src")) {
                meta = FindMetaByKindName(metaProject, AssociationName(a, false));
                role = other;
                expected = OBJTYPE_CONNECTION;
                foundEarly = true;
                break;
            }
        }
        QelAssociationInfo info;
        // Derivation needs no meta kind: only the role and kind 1 are recorded.
        if (derivation) {
            info.role = role;
            info.kind = 1;
            table.emplace(a.uniqueId(), info);
            continue;
        }
        if (!foundEarly) {
            // Fallbacks when no role name decided the mapping. An association class names a
            // connection kind.
            if (!assocClass.isNull()) {
                meta = FindMetaByKindName(metaProject, assocClass.name());
                expected = OBJTYPE_CONNECTION;
            } else if (aname.empty()) {
                // An unnamed association: the first role whose far end can be navigated, whose
                // target class names a reference or set kind, and whose role names match (l
                // against the other end, m against this end when navigable) decides the mapping.
                for (const Uml::AssociationRole& r : roles) {
                    Uml::AssociationRole other = Uml::OtherRole(r);
                    if (!other.isNavigable()) continue;
                    ComPtr<IZugMetaBase> hit = FindMetaByKindName(metaProject, Uml::Class(r.target()).name());
                    if (!hit) continue;
                    std::int32_t t = ObjType(hit);
                    if (t != OBJTYPE_REFERENCE && t != OBJTYPE_SET) continue;
                    auto [m, l] = RoleNames(hit, t);
                    if (l == access(other) && (!r.isNavigable() || m == access(r))) {
                        role = r;
                        meta = hit;
                        expected = t;
                        break;
                    }
                }
            } else {
                // A named association: a role whose target class carries the association's name,
                // with a navigable far end, takes that kind with whatever type the tool gives it.
                // A missing kind is E_POINTER.
                bool qualified = false;
                for (const Uml::AssociationRole& r : roles) {
                    if (Uml::Class(r.target()).name().get() != aname || !Uml::OtherRole(r).isNavigable()) continue;
                    role = r;
                    meta = FindMetaByKindName(metaProject, aname);
                    if (!meta) throw zcom::ComError(zcom::E_POINTER);
                    expected = ObjType(meta);
                    qualified = true;
                    break;
                }
                // No such role: the association's name is taken as a connection kind.
                if (!qualified) {
                    meta = FindMetaByKindName(metaProject, aname);
                    expected = OBJTYPE_CONNECTION;
                }
            }
        }
        if (!meta) throw pym_exception("Cannot resolve association " + AssociationName(a, true) + "\n");
        std::int32_t t = ObjType(meta);
        std::string metaName = NameOf(meta);
        // The kind must be of the expected type and be a reference, connection or set. A reference
        // found where a set was expected is refused, for example.
        if (t != expected || (t != OBJTYPE_REFERENCE && t != OBJTYPE_CONNECTION && t != OBJTYPE_SET))
            throw pym_exception("Association resolves to invalid object type: " + metaName);
        auto [m, l] = RoleNames(meta, t);
        // For a connection, the recorded role is chosen again from the tool's role names: it is
        // the role whose far end's access name is l, and whose own access name is m when it is
        // navigable. No such role throws.
        if (t == OBJTYPE_CONNECTION) {
            role = Uml::AssociationRole();
            for (const Uml::AssociationRole& r : roles) {
                if (access(Uml::OtherRole(r)) == l && (!r.isNavigable() || access(r) == m)) {
                    role = r;
                    break;
                }
            }
            if (role.isNull()) throw pym_exception("Association resolves to invalid object type: " + metaName);
        }
        // Only the fallback paths are checked here. The early paths picked their role by name
        // already.
        if (!foundEarly) {
            if (l != access(Uml::OtherRole(role)) || (role.isNavigable() && m != access(role)))
                throw pym_exception("Association end names mismatch: " + metaName);
        }
        info.role = role;
        info.meta = meta;
        info.kind = t;
        table.emplace(a.uniqueId(), info);
    }
}

// ---- links ----

const QelAssociationInfo& QelObject::InfoOf(const Uml::AssociationRole& role, Uml::Association* assoc) const {
    *assoc = role.parent();
    // Writes the role's association to `*assoc` before the lookup, so the caller has it even when
    // the lookup throws.
    auto& table = QelAssociationTable();
    auto it = table.find(assoc->uniqueId());
    // Only networks opened since the table was last emptied have their associations here.
    if (it == table.end()) throw pym_exception("Cannot resolve association " + AssociationName(*assoc, true) + "\n");
    // A reference into the table, which holds only while the entry stays. Callers copy it.
    return it->second;
}

// Reads the objects across `roleArg` from this object. `resolved` tells whether the role is the
// one ResolveAssociations recorded, and that choice decides which end of the tool construct this
// object is. The returned pointers each carry a reference for the caller.
std::vector<ObjectImpl*> QelObject::getAssociation(const Object& roleArg, int mode) {
    Uml::AssociationRole role(AdoptRef{}, roleArg.cloneImpl());
    Uml::Association a;
    const QelAssociationInfo info = InfoOf(role, &a);
    bool resolved = role.uniqueId() == info.role.uniqueId();
    std::vector<Object> out;
    // This object is the connection itself: the resolved role reads its source, and the other role
    // reads its destination.
    if (info.kind == OBJTYPE_CONNECTION && mode == TARGETFROMCLASS) {
        ComPtr<IZugSimpleConnection> conn = self.As<IZugSimpleConnection>();
        ComPtr<IZugFCO> end;
        if (resolved) QelCall(conn, &IZugSimpleConnection::get_Src, end.put());
        else QelCall(conn, &IZugSimpleConnection::get_Dst, end.put());
        if (end) out.emplace_back(new QelObject(end, network));
    } else if (info.kind == OBJTYPE_CONNECTION) {
        // This object is a connection end. Only those connections are kept that are of the
        // association's kind and that it joins as dst (resolved) or as src.
        ComPtr<IZugConnPoints> points;
        QelCall(self, &IZugFCO::get_PartOfConns, points.put());
        std::int32_t ref = MetaRef(info.meta);
        for (const auto& point : QelItems(points, false)) {
            ComPtr<IZugFCO> conn;
            BString end;
            QelCall(point, &IZugConnPoint::get_Owner, conn.put());
            QelCall(point, &IZugConnPoint::get_ConnRole, &end);
            ComPtr<IZugMetaBase> cm;
            QelCall(conn, &IZugFCO::get_Meta, cm.put());
            if (QelText(end) != (resolved ? "dst" : "src") || MetaRef(cm) != ref) continue;
            // Links give the connection objects, typed with the association class. Peers give the
            // far end: the source when resolved. Any other mode throws at the first connection
            // that matches, so a mode not handled here gives an empty answer when no connection
            // matches.
            if (mode == ASSOCMODE_LINKS) {
                out.emplace_back(new QelObject(conn, network, a.assocClass().get()));
            } else if (mode == ASSOCMODE_PEERS) {
                ComPtr<IZugSimpleConnection> sc = conn.As<IZugSimpleConnection>();
                ComPtr<IZugFCO> far;
                if (resolved) QelCall(sc, &IZugSimpleConnection::get_Src, far.put());
                else QelCall(sc, &IZugSimpleConnection::get_Dst, far.put());
                out.emplace_back(new QelObject(far, network));
            } else {
                throw pym_exception("Invalid access mode");
            }
        }
    } else if (info.kind == 1) {
        // Derivation: the resolved (archetype) role gives the object this one is derived from, if
        // any. The other role gives every object derived from it.
        if (resolved) {
            ComPtr<IZugFCO> base;
            QelCall(self, &IZugFCO::get_DerivedFrom, base.put());
            if (base) out.emplace_back(new QelObject(base, network));
        } else {
            ComPtr<IZugFCOs> derived;
            QelCall(self, &IZugFCO::get_DerivedObjects, derived.put());
            for (const auto& d : QelItems(derived, false)) out.emplace_back(new QelObject(d, network));
        }
    } else if (info.kind == OBJTYPE_REFERENCE || info.kind == OBJTYPE_SET) {
        bool reference = info.kind == OBJTYPE_REFERENCE;
        // Resolved: this object is the one referred to or held, so the references or sets holding
        // it are read and filtered by the association's kind. Otherwise this object is itself the
        // reference or the set.
        if (resolved) {
            ComPtr<IZugFCOs> holders;
            if (reference) QelCall(self, &IZugFCO::get_ReferencedBy, holders.put());
            else QelCall(self, &IZugFCO::get_MemberOfSets, holders.put());
            std::int32_t ref = MetaRef(info.meta);
            for (const auto& h : QelItems(holders, false)) {
                ComPtr<IZugMetaBase> hm;
                QelCall(h, &IZugFCO::get_Meta, hm.put());
                if (MetaRef(hm) == ref) out.emplace_back(new QelObject(h, network));
            }
        } else if (reference) {
            ComPtr<IZugReference> r = self.As<IZugReference>();
            ComPtr<IZugFCO> target;
            QelCall(r, &IZugReference::get_Referred, target.put());
            if (target) out.emplace_back(new QelObject(target, network));
        } else {
            ComPtr<IZugSet> s = self.As<IZugSet>();
            ComPtr<IZugFCOs> members;
            QelCall(s, &IZugSet::get_Members, members.put());
            for (const auto& m : QelItems(members, false)) out.emplace_back(new QelObject(m, network));
        }
    }
    return Release(out);
}

// Looks among the references directly in `model` for one whose chain of referred references ends
// at `end`'s parent model, and returns that chain in order. The first that fits wins. A null
// `model`, a null parent of `end`, or no such chain throws.
ComPtr<IZugFCOs> QelObject::ReferenceChain(const ComPtr<IZugModel>& model, const ComPtr<IZugFCO>& end) {
    ComPtr<IZugModel> endParent = ParentModel(end);
    if (model && endParent) {
        ComPtr<IZugFCOs> children;
        QelDirect(model, &IZugModel::get_ChildFCOs, children.put());
        for (const auto& x : QelItems(children, true)) {
            std::int32_t type = 0;
            QelCall(x, &IZugFCO::get_ObjType, &type);
            if (type != OBJTYPE_REFERENCE) continue;
            ComPtr<IZugReference> xr = x.As<IZugReference>();
            ComPtr<IZugFCO> referred;
            QelDirect(xr, &IZugReference::get_Referred, referred.put());
            // A reference to nothing cannot lead to the end's model.
            if (!referred) continue;
            ComPtr<IZugFCOs> chain;
            CheckQelHr(chain.CreateInstance(L"Zug.ZugFCOs"));
            QelCall(chain, &IZugFCOs::Append, x.get());
            ComPtr<IZugFCO> last = referred;
            // References may refer to references, and a damaged project may loop: stop at a
            // reference seen before.
            std::set<std::string> seen;
            for (ComPtr<IZugReference> cur = referred.As<IZugReference>(); cur;) {
                BString id;
                QelCall(cur, &IZugReference::get_ID, &id);
                // Reference IDs already followed. A repeat ends the chain where it stands, and the
                // check below then decides.
                if (!seen.insert(QelText(id)).second) break;
                ComPtr<IZugFCO> next;
                QelCall(cur, &IZugReference::get_Referred, next.put());
                // When `cur` refers to nothing it is not appended, and `last`, which is `cur`
                // itself, is what gets compared with the end's parent.
                if (!next) break;
                QelCall(chain, &IZugFCOs::Append, static_cast<IZugFCO*>(cur.get()));
                last = next;
                cur = next.As<IZugReference>();
            }
            VBool same = zcom::VFalse;
            QelCall(last, &IZugFCO::get_IsEqual, static_cast<IZugObject*>(endParent.get()), &same);
            if (same != zcom::VFalse) return chain;
        }
    }
    std::string modelName = model ? NameOf(model) : std::string();
    throw pym_exception(
        "Could not reach connecting port FCO through references to it's parent, starting from the connection "
        "object. Debug info:Parent model of the connection: " +
        modelName + ", name of peer: " + NameOf(end));
}

// Only a connection may ask: the chain is sought from the connection's parent model.
ComPtr<IZugFCOs> QelObject::ConnectionReferencesTo(const ComPtr<IZugFCO>& end) {
    std::int32_t type = 0;
    QelCall(self, &IZugFCO::get_ObjType, &type);
    if (type != OBJTYPE_CONNECTION) throw pym_exception("Method valid only for connections!");
    return ReferenceChain(ParentModel(self), end);
}

namespace {

// What a setAssociation takes away and adds: the current objects and the given ones, less
// those in both (the tool's identity test). It points into both lists, which the caller holds.
struct LinkChange {
    std::vector<QelObject*> toRemove, toAdd;
};

// Builds the change between what `current` holds and what `peers` gives. Each match takes one
// entry from each list, so duplicates are paired one at a time. For example, current {A, B} and
// peers {B, C} give toRemove {A} and toAdd {C}. The pointers are borrowed and carry no references.
LinkChange ChangeOf(const std::vector<Object>& current, const std::vector<ObjectImpl*>& peers) {
    LinkChange change;
    for (const Object& c : current) change.toRemove.push_back(AsQel(c.impl));
    for (ObjectImpl* p : peers) change.toAdd.push_back(AsQel(p));
    auto& toRemove = change.toRemove;
    auto& toAdd = change.toAdd;
    for (auto it = toAdd.begin(); it != toAdd.end();) {
        auto match = std::find_if(toRemove.begin(), toRemove.end(), [&](QelObject* r) { return r->SameAs(**it); });
        if (match != toRemove.end()) {
            toRemove.erase(match);
            it = toAdd.erase(it);
        } else {
            ++it;
        }
    }
    return change;
}

// The reference's own end: it refers to the one object given, or to nothing.
void PointReference(const ComPtr<IZugFCO>& self, const std::vector<ObjectImpl*>& peers) {
    // No peer clears the reference. A peer of another backend is refused by AsQel.
    if (peers.size() > 1) throw pym_exception("Attempt to set multiple values for a reference");
    ComPtr<IZugReference> r = self.As<IZugReference>();
    QelCall(r, &IZugReference::put_Referred, peers.empty() ? nullptr : AsQel(peers[0])->Fco().get());
}

// The references at the other end: those taken away refer to nothing, those added to this
// object.
void PointReferencesAt(const ComPtr<IZugFCO>& self, const LinkChange& change, QelUndo& undo) {
    // The previous target is read before the change and is put back on undo. A put that throws
    // adds no undo entry.
    auto point = [&](QelObject* o, IZugFCO* to) {
        ComPtr<IZugReference> r = o->Fco().As<IZugReference>();
        ComPtr<IZugFCO> was;
        QelCall(r, &IZugReference::get_Referred, was.put());
        QelCall(r, &IZugReference::put_Referred, to);
        undo.Add([r, was] { QelCall(r, &IZugReference::put_Referred, was.get()); });
    };
    for (QelObject* o : change.toRemove) point(o, nullptr);
    for (QelObject* o : change.toAdd) point(o, self.get());
}

// Set membership. Not resolved: this object is the set; resolved: the objects are.
void ChangeMembers(const ComPtr<IZugFCO>& self, bool resolved, const LinkChange& change, QelUndo& undo) {
    auto apply = [&](QelObject* o, bool add) {
        // Resolved: each object is a set and this object is the member. Otherwise this object is
        // the set.
        ComPtr<IZugSet> set = resolved ? o->Fco().As<IZugSet>() : self.As<IZugSet>();
        ComPtr<IZugFCO> member = resolved ? self : o->Fco();
        QelCall(set, add ? &IZugSet::AddMember : &IZugSet::RemoveMember, member.get());
        undo.Add([set, member, add] { QelCall(set, add ? &IZugSet::RemoveMember : &IZugSet::AddMember, member.get()); });
    };
    for (QelObject* o : change.toRemove) apply(o, false);
    for (QelObject* o : change.toAdd) apply(o, true);
}

// This object is a connection (mode 1): its source (resolved) or destination becomes the one
// object given, through a chain of references where its model reaches that object only so.
void SetConnectionEnd(QelObject& connection, bool resolved, const std::vector<ObjectImpl*>& peers) {
    // Zero peers is refused as firmly as two: a connection always keeps both ends.
    if (peers.size() != 1) throw pym_exception("Connection must have exactly one src/dst");
    ComPtr<IZugSimpleConnection> conn = connection.Fco().As<IZugSimpleConnection>();
    auto setEnd = resolved ? &IZugSimpleConnection::SetSrc : &IZugSimpleConnection::SetDst;
    ComPtr<IZugFCO> end = AsQel(peers[0])->Fco();
    // The plain end is tried first. If the tool refuses it, the end is set again through a
    // reference chain from the connection's model, and ConnectionReferencesTo throws when there is
    // none.
    try {
        QelCall(conn, setEnd, nullptr, end.get());
    } catch (const pym_exception&) {
        ComPtr<IZugFCOs> refs = connection.ConnectionReferencesTo(end);
        QelCall(conn, setEnd, refs.get(), end.get());
    }
}

// The objects are connections (mode 2): this object becomes the destination (resolved) or
// the source of each one added; those taken away are destroyed, after the others, since
// nothing gives them back.
void GiveConnectionsEnd(const ComPtr<IZugFCO>& self, bool resolved, const LinkChange& change, QelUndo& undo) {
    // Resolved: this object becomes each connection's destination, otherwise its source. The
    // matching get functions are read so undo can restore the old end.
    auto setEnd = resolved ? &IZugSimpleConnection::SetDst : &IZugSimpleConnection::SetSrc;
    auto getEnd = resolved ? &IZugSimpleConnection::get_Dst : &IZugSimpleConnection::get_Src;
    auto getRefs = resolved ? &IZugSimpleConnection::get_DstReferences : &IZugSimpleConnection::get_SrcReferences;
    for (QelObject* o : change.toAdd) {
        ComPtr<IZugSimpleConnection> conn = o->Fco().As<IZugSimpleConnection>();
        ComPtr<IZugFCO> was;
        ComPtr<IZugFCOs> wasRefs;
        // The old end and its references are read before the change, so undo sets both back.
        QelCall(conn, getEnd, was.put());
        QelCall(conn, getRefs, wasRefs.put());
        try {
            QelCall(conn, setEnd, nullptr, self.get());
        } catch (const pym_exception&) {
            ComPtr<IZugFCOs> refs = o->ConnectionReferencesTo(self);
            QelCall(conn, setEnd, refs.get(), self.get());
        }
        undo.Add([conn, setEnd, was, wasRefs] { QelCall(conn, setEnd, wasRefs.get(), was.get()); });
    }
    // Runs after every addition has succeeded, so a failed addition is undone before anything is
    // destroyed.
    for (QelObject* o : change.toRemove) QelCall(o->Fco(), &IZugFCO::DestroyObject);
}

// The connections of the association's kind at this object whose far end (source when
// resolved, else destination) is taken away, each once.
std::vector<ComPtr<IZugFCO>> ConnectionsTakenAway(const ComPtr<IZugFCO>& self, const QelAssociationInfo& info,
                                                  bool resolved, const std::vector<QelObject*>& toRemove) {
    // Collects the connections at this object of the association's kind whose far end matches an
    // object being taken away.
    std::int32_t ref = MetaRef(info.meta);
    std::vector<ComPtr<IZugFCO>> doomed;
    ComPtr<IZugConnPoints> points;
    QelDirect(self, &IZugFCO::get_PartOfConns, points.put());
    for (const auto& point : QelItems(points, true)) {
        ComPtr<IZugFCO> conn;
        QelCall(point, &IZugConnPoint::get_Owner, conn.put());
        ComPtr<IZugMetaBase> cm;
        QelCall(conn, &IZugFCO::get_Meta, cm.put());
        if (MetaRef(cm) != ref) continue;
        ComPtr<IZugSimpleConnection> sc = conn.As<IZugSimpleConnection>();
        ComPtr<IZugFCO> far;
        if (resolved) QelCall(sc, &IZugSimpleConnection::get_Src, far.put());
        else QelCall(sc, &IZugSimpleConnection::get_Dst, far.put());
        bool remove = false;
        // The far end is matched with the tool's identity test against each object taken away.
        for (QelObject* o : toRemove) remove = remove || Same(o->Fco(), far);
        // A connection from this object to itself shows up twice.
        for (const auto& d : doomed) remove = remove && !Same(d, conn);
        if (remove) doomed.push_back(conn);
    }
    return doomed;
}

// The roles the kind of model `m` has for the connection kind.
ComPtr<IZugMetaRoles> ConnectionRolesIn(const ComPtr<IZugModel>& m, const ComPtr<IZugMetaFCO>& connKind) {
    // Asks the model's meta kind which roles it has for `connKind`. An empty collection means it
    // cannot hold such a connection.
    ComPtr<IZugMetaBase> mb;
    QelCall(m, &IZugModel::get_Meta, mb.put());
    ComPtr<IZugMetaModel> mm = mb.As<IZugMetaModel>();
    ComPtr<IZugMetaRoles> roles;
    QelCall(mm, &IZugMetaModel::LegalRoles, connKind.get(), roles.put());
    return roles;
}

// A model that may hold a new connection, with the roles its kind has for the connection.
struct ConnectionHome {
    ComPtr<IZugModel> model;
    ComPtr<IZugMetaRoles> roles;
};

// One attempt to make the connection from src to dst in the home, when it is the parent or
// grandparent model (pp, pgp) of the object added and has a role for it: plainly, then
// through chains of references to the ends. False when it made none.
bool CreateConnectionIn(QelObject& self, const ConnectionHome& home, const ComPtr<IZugModel>& pp,
                        const ComPtr<IZugModel>& pgp, const ComPtr<IZugFCO>& src, const ComPtr<IZugFCO>& dst,
                        ComPtr<IZugFCO>& created) {
    // A home that is null, or is neither the added object's parent nor its grandparent, is
    // skipped. Only the first legal role (index 1) is ever used.
    const ComPtr<IZugModel>& m = home.model;
    if (!m || !(Same(m, pp) || Same(m, pgp))) return false;
    std::int32_t n = 0;
    QelCall(home.roles, &IZugMetaRoles::get_Count, &n);
    if (n < 1) return false;
    ComPtr<IZugMetaRole> first;
    QelCall(home.roles, &IZugMetaRoles::Item, 1, first.put());
    // A plain connection is tried first. If the tool throws, the attempt falls through to
    // reference chains.
    try {
        QelDirect(m, &IZugModel::CreateSimpleConn, first.get(), src.get(), dst.get(), nullptr, nullptr,
                  created.put());
        return true;
    } catch (const pym_exception&) {
    }
    // A missing chain is passed as null, so just one end may go through references.
    ComPtr<IZugFCOs> srcRefs, dstRefs;
    try {
        srcRefs = self.ReferenceChain(m, src);
    } catch (const pym_exception&) {
    }
    try {
        dstRefs = self.ReferenceChain(m, dst);
    } catch (const pym_exception&) {
    }
    // Only an HResult of exactly zero counts as made.
    HResult hr = m->CreateSimpleConn(first.get(), src.get(), dst.get(), srcRefs.get(), dstRefs.get(), created.put());
    return hr == 0;
}

// Plain navigation over connections (mode 0): a new connection for each object added, in this
// object's parent model or else its grandparent's; then the connections to the objects taken
// away are destroyed, since nothing gives them back.
void Connect(QelObject& self, const Uml::Association& a, const QelAssociationInfo& info, bool resolved,
             const LinkChange& change, QelUndo& undo) {
    // The connections to destroy are gathered before any are created, so new connections are never
    // among them.
    const ComPtr<IZugFCO>& fco = self.Fco();
    std::vector<ComPtr<IZugFCO>> doomed = ConnectionsTakenAway(fco, info, resolved, change.toRemove);
    ComPtr<IZugMetaFCO> connKind = info.meta.As<IZugMetaFCO>();
    // Both homes are computed once for all added objects: this object's parent model and that
    // model's parent, each with its roles.
    ConnectionHome parent{ParentModel(fco), {}}, gparent;
    if (parent.model) {
        parent.roles = ConnectionRolesIn(parent.model, connKind);
        gparent.model = ParentModel(ComPtr<IZugFCO>(parent.model.As<IZugFCO>()));
        if (gparent.model) gparent.roles = ConnectionRolesIn(gparent.model, connKind);
    }
    for (QelObject* p : change.toAdd) {
        ComPtr<IZugModel> pp = ParentModel(p->Fco());
        ComPtr<IZugModel> pgp = pp ? ParentModel(ComPtr<IZugFCO>(pp.As<IZugFCO>())) : ComPtr<IZugModel>();
        ComPtr<IZugFCO> src = resolved ? p->Fco() : fco;
        ComPtr<IZugFCO> dst = resolved ? fco : p->Fco();
        ComPtr<IZugFCO> created;
        // The parent model is tried before the grandparent. An object that fits neither throws,
        // and undo then removes the connections already made.
        if (!CreateConnectionIn(self, parent, pp, pgp, src, dst, created) &&
            !CreateConnectionIn(self, gparent, pp, pgp, src, dst, created))
            throw pym_exception("Cannot create conn association " + AssociationName(a, true));
        // Undo destroys what was created.
        undo.Add([created] { QelCall(created, &IZugFCO::DestroyObject); });
    }
    for (const auto& conn : doomed) {
        // Destroying one connection may have taken another with it.
        std::int32_t status = OBJECT_DELETED;
        QelCall(conn, &IZugFCO::get_Status, &status);
        if (status == OBJECT_EXISTS) QelCall(conn, &IZugFCO::DestroyObject);
    }
}

}  // namespace

// `direct` is not used: what may be linked inside an instance is the tool's to decide.
void QelObject::setAssociation(const Object& roleArg, const std::vector<ObjectImpl*>& peers, int mode, bool) {
    // The change is counted before anything is checked, so refused edits count too.
    network->CountChange();
    Uml::AssociationRole role(AdoptRef{}, roleArg.cloneImpl());
    Uml::Association a;
    const QelAssociationInfo info = InfoOf(role, &a);
    // Which end this object is, as in getAssociation.
    bool resolved = role.uniqueId() == info.role.uniqueId();
    // Derivation can be read but not written.
    if (info.kind == 1) throw pym_exception("Setting Archetype/Derived relations is not supported");
    // The current objects are held for the whole edit: the change points into them.
    const std::vector<Object> current = MakeObjectVector(getAssociation(role, mode));
    const LinkChange change = ChangeOf(current, peers);

    // Every change is undone, newest first, when a later one fails, with the tool's own
    // operations: so a failed edit leaves the links as they were. What such an undo cannot
    // give back is done last: the connections to remove are destroyed after the new ones
    // exist.
    QelUndo undo;
    // Dispatch by kind and end. An unresolved reference is this object, and peers set its target
    // directly without undo. Connections split by mode into the end of this connection,
    // connections given this end, and new connections to peers.
    undo.Run([&] {
        if (info.kind == OBJTYPE_REFERENCE && !resolved) PointReference(self, peers);
        else if (info.kind == OBJTYPE_REFERENCE) PointReferencesAt(self, change, undo);
        else if (info.kind == OBJTYPE_SET) ChangeMembers(self, resolved, change, undo);
        else if (info.kind == OBJTYPE_CONNECTION && mode == TARGETFROMCLASS) SetConnectionEnd(*this, resolved, peers);
        else if (info.kind == OBJTYPE_CONNECTION && mode == ASSOCMODE_LINKS) GiveConnectionsEnd(self, resolved, change, undo);
        else if (info.kind == OBJTYPE_CONNECTION) Connect(*this, a, info, resolved, change, undo);
    });
}
