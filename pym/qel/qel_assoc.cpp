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

template <class I>
std::string NameOf(const ComPtr<I>& p) {
    BString name;
    QelCall(p, &I::get_Name, &name);
    return QelText(name);
}

std::int32_t MetaRef(const ComPtr<IZugMetaBase>& meta) {
    std::int32_t ref = 0;
    QelCall(meta, &IZugMetaBase::get_MetaRef, &ref);
    return ref;
}

std::int32_t ObjType(const ComPtr<IZugMetaBase>& meta) {
    std::int32_t type = 0;
    QelCall(meta, &IZugMetaBase::get_ObjType, &type);
    return type;
}

std::string Value(const ComPtr<IZugMetaBase>& meta, const wchar_t* key) {
    BString v;
    QelCall(meta, &IZugMetaBase::GetStrValue, key, &v);
    return QelText(v);
}

// The pair of role names a tool meta object carries, by its type.
std::pair<std::string, std::string> RoleNames(const ComPtr<IZugMetaBase>& meta, std::int32_t type) {
    if (type == OBJTYPE_REFERENCE) return {Value(meta, L"rrName"), Value(meta, L"rName")};
    if (type == OBJTYPE_SET) return {Value(meta, L"sName"), Value(meta, L"mName")};
    return {Value(meta, L"sName"), Value(meta, L"dName")};
}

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

ComPtr<IZugModel> ParentModel(const ComPtr<IZugFCO>& fco) {
    ComPtr<IZugModel> m;
    if (fco) QelCall(fco, &IZugFCO::get_ParentModel, m.put());
    return m;
}

std::vector<ObjectImpl*> Release(std::vector<Object>& objects) {
    std::vector<ObjectImpl*> out;
    for (Object& o : objects) {
        out.push_back(o.impl);
        o.impl = NULLOBJECT;
    }
    return out;
}

QelObject* AsQel(ObjectImpl* p) {
    auto* q = dynamic_cast<QelObject*>(p);
    if (!q) throw zcom::ComError(zcom::E_POINTER);
    return q;
}

}  // namespace

// ---- names and lookup ----

std::string AssociationName(const Uml::Association& assoc, bool noname) {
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
    std::vector<Frame> stack{{rootFolder, false}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        ComPtr<IZugMetaFolder> folder = top.folder;
        if (!top.subDone) {
            top.subDone = true;
            ComPtr<IZugMetaFCO> hit;
            if (zcom::Succeeded(folder->get_DefinedFCOByName(key.c_str(), zcom::VFalse, hit.put())))
                return ComPtr<IZugMetaBase>(hit.As<IZugMetaBase>());
            ComPtr<IZugMetaFolders> subs;
            QelCall(folder, &IZugMetaFolder::get_DefinedFolders, subs.put());
            auto list = QelItems(subs, false);
            for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back({*it, false});
            continue;
        }
        stack.pop_back();
        ComPtr<IZugMetaFCOs> defined;
        QelCall(folder, &IZugMetaFolder::get_DefinedFCOs, defined.put());
        std::vector<ComPtr<IZugMetaFCO>> models;
        for (const auto& k : QelItems(defined, false))
            if (ObjType(ComPtr<IZugMetaBase>(k.As<IZugMetaBase>())) == OBJTYPE_MODEL) models.push_back(k);
        std::vector<ComPtr<IZugMetaModel>> todo;
        for (auto it = models.rbegin(); it != models.rend(); ++it) todo.push_back(it->As<IZugMetaModel>());
        std::set<std::int32_t> seen;
        while (!todo.empty()) {
            ComPtr<IZugMetaModel> model = todo.back();
            todo.pop_back();
            if (!model || !seen.insert(MetaRef(ComPtr<IZugMetaBase>(model.As<IZugMetaBase>()))).second) continue;
            ComPtr<IZugMetaFCO> hit;
            HResult hr = model->get_DefinedFCOByName(key.c_str(), zcom::VFalse, hit.put());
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
        auto plain = [](const Uml::AssociationRole& r) { return r.name().get(); };
        auto access = [](const Uml::AssociationRole& r) { return Uml::RoleAccessName(r); };
        for (const Uml::AssociationRole& r : roles) {
            if (!r.isNavigable()) continue;
            Uml::AssociationRole other = Uml::OtherRole(r);
            std::string rn = access(r);
            if (aname.empty() && assocClass.isNull() && rn == "archetype" && plain(other) == "derived") {
                role = r;
                derivation = true;
                break;
            }
            if (assocClass.isNull() && (rn == "ref" || rn == "members")) {
                meta = FindMetaByKindName(metaProject, Uml::Class(other.target()).name());
                role = other;
                expected = rn == "ref" ? OBJTYPE_REFERENCE : OBJTYPE_SET;
                foundEarly = true;
                break;
            }
            if (rn == "dst" && (!other.isNavigable() || plain(other) == "src")) {
                meta = FindMetaByKindName(metaProject, AssociationName(a, false));
                role = other;
                expected = OBJTYPE_CONNECTION;
                foundEarly = true;
                break;
            }
        }
        QelAssociationInfo info;
        if (derivation) {
            info.role = role;
            info.kind = 1;
            table.emplace(a.uniqueId(), info);
            continue;
        }
        if (!foundEarly) {
            if (!assocClass.isNull()) {
                meta = FindMetaByKindName(metaProject, assocClass.name());
                expected = OBJTYPE_CONNECTION;
            } else if (aname.empty()) {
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
                if (!qualified) {
                    meta = FindMetaByKindName(metaProject, aname);
                    expected = OBJTYPE_CONNECTION;
                }
            }
        }
        if (!meta) throw pym_exception("Cannot resolve association " + AssociationName(a, true) + "\n");
        std::int32_t t = ObjType(meta);
        std::string metaName = NameOf(meta);
        if (t != expected || (t != OBJTYPE_REFERENCE && t != OBJTYPE_CONNECTION && t != OBJTYPE_SET))
            throw pym_exception("Association resolves to invalid object type: " + metaName);
        auto [m, l] = RoleNames(meta, t);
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
    auto& table = QelAssociationTable();
    auto it = table.find(assoc->uniqueId());
    // Only networks opened since the table was last emptied have their associations here.
    if (it == table.end()) throw pym_exception("Cannot resolve association " + AssociationName(*assoc, true) + "\n");
    return it->second;
}

std::vector<ObjectImpl*> QelObject::getAssociation(const Object& roleArg, int mode) {
    Uml::AssociationRole role(AdoptRef{}, roleArg.cloneImpl());
    Uml::Association a;
    const QelAssociationInfo info = InfoOf(role, &a);
    bool resolved = role.uniqueId() == info.role.uniqueId();
    std::vector<Object> out;
    if (info.kind == OBJTYPE_CONNECTION && mode == TARGETFROMCLASS) {
        ComPtr<IZugSimpleConnection> conn = self.As<IZugSimpleConnection>();
        ComPtr<IZugFCO> end;
        if (resolved) QelCall(conn, &IZugSimpleConnection::get_Src, end.put());
        else QelCall(conn, &IZugSimpleConnection::get_Dst, end.put());
        if (end) out.emplace_back(new QelObject(end, network));
    } else if (info.kind == OBJTYPE_CONNECTION) {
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
                if (!seen.insert(QelText(id)).second) break;
                ComPtr<IZugFCO> next;
                QelCall(cur, &IZugReference::get_Referred, next.put());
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

ComPtr<IZugFCOs> QelObject::ConnectionReferencesTo(const ComPtr<IZugFCO>& end) {
    std::int32_t type = 0;
    QelCall(self, &IZugFCO::get_ObjType, &type);
    if (type != OBJTYPE_CONNECTION) throw pym_exception("Method valid only for connections!");
    return ReferenceChain(ParentModel(self), end);
}

// `direct` is not used: what may be linked inside an instance is the tool's to decide.
void QelObject::setAssociation(const Object& roleArg, const std::vector<ObjectImpl*>& peers, int mode, bool) {
    network->CountChange();
    Uml::AssociationRole role(AdoptRef{}, roleArg.cloneImpl());
    Uml::Association a;
    const QelAssociationInfo info = InfoOf(role, &a);
    bool resolved = role.uniqueId() == info.role.uniqueId();
    if (info.kind == 1) throw pym_exception("Setting Archetype/Derived relations is not supported");

    std::vector<Object> current = MakeObjectVector(getAssociation(role, mode));
    std::vector<QelObject*> toRemove, toAdd;
    for (const Object& c : current) toRemove.push_back(AsQel(c.impl));
    for (ObjectImpl* p : peers) toAdd.push_back(AsQel(p));
    for (auto it = toAdd.begin(); it != toAdd.end();) {
        auto match = std::find_if(toRemove.begin(), toRemove.end(), [&](QelObject* r) { return r->SameAs(**it); });
        if (match != toRemove.end()) {
            toRemove.erase(match);
            it = toAdd.erase(it);
        } else {
            ++it;
        }
    }

    // Every change below is undone, newest first, when a later one fails, with the tool's own
    // operations: so a failed edit leaves the links as they were. What such an undo cannot
    // give back is done last: the connections to remove are destroyed after the new ones
    // exist.
    QelUndo undo;
    undo.Run([&] {
        if (info.kind == OBJTYPE_REFERENCE && !resolved) {
            if (peers.size() > 1) throw pym_exception("Attempt to set multiple values for a reference");
            ComPtr<IZugReference> r = self.As<IZugReference>();
            QelCall(r, &IZugReference::put_Referred, peers.empty() ? nullptr : AsQel(peers[0])->self.get());
        } else if (info.kind == OBJTYPE_REFERENCE) {
            auto point = [&](QelObject* o, IZugFCO* to) {
                ComPtr<IZugReference> r = o->self.As<IZugReference>();
                ComPtr<IZugFCO> was;
                QelCall(r, &IZugReference::get_Referred, was.put());
                QelCall(r, &IZugReference::put_Referred, to);
                undo.Add([r, was] { QelCall(r, &IZugReference::put_Referred, was.get()); });
            };
            for (QelObject* o : toRemove) point(o, nullptr);
            for (QelObject* o : toAdd) point(o, self.get());
        } else if (info.kind == OBJTYPE_SET) {
            // Not resolved: this object is the set; resolved: the objects are.
            auto change = [&](QelObject* o, bool add) {
                ComPtr<IZugSet> set = resolved ? o->self.As<IZugSet>() : self.As<IZugSet>();
                ComPtr<IZugFCO> member = resolved ? self : o->self;
                QelCall(set, add ? &IZugSet::AddMember : &IZugSet::RemoveMember, member.get());
                undo.Add([set, member, add] {
                    QelCall(set, add ? &IZugSet::RemoveMember : &IZugSet::AddMember, member.get());
                });
            };
            for (QelObject* o : toRemove) change(o, false);
            for (QelObject* o : toAdd) change(o, true);
        } else if (info.kind == OBJTYPE_CONNECTION && mode == TARGETFROMCLASS) {
            if (peers.size() != 1) throw pym_exception("Connection must have exactly one src/dst");
            ComPtr<IZugSimpleConnection> conn = self.As<IZugSimpleConnection>();
            auto setEnd = resolved ? &IZugSimpleConnection::SetSrc : &IZugSimpleConnection::SetDst;
            ComPtr<IZugFCO> end = AsQel(peers[0])->self;
            try {
                QelCall(conn, setEnd, nullptr, end.get());
            } catch (const pym_exception&) {
                ComPtr<IZugFCOs> refs = ConnectionReferencesTo(end);
                QelCall(conn, setEnd, refs.get(), end.get());
            }
        } else if (info.kind == OBJTYPE_CONNECTION && mode == ASSOCMODE_LINKS) {
            auto setEnd = resolved ? &IZugSimpleConnection::SetDst : &IZugSimpleConnection::SetSrc;
            auto getEnd = resolved ? &IZugSimpleConnection::get_Dst : &IZugSimpleConnection::get_Src;
            auto getRefs = resolved ? &IZugSimpleConnection::get_DstReferences : &IZugSimpleConnection::get_SrcReferences;
            for (QelObject* o : toAdd) {
                ComPtr<IZugSimpleConnection> conn = o->self.As<IZugSimpleConnection>();
                ComPtr<IZugFCO> was;
                ComPtr<IZugFCOs> wasRefs;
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
            for (QelObject* o : toRemove) QelCall(o->self, &IZugFCO::DestroyObject);
        } else if (info.kind == OBJTYPE_CONNECTION) {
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
                for (QelObject* o : toRemove) remove = remove || Same(o->self, far);
                // A connection from this object to itself shows up twice.
                for (const auto& d : doomed) remove = remove && !Same(d, conn);
                if (remove) doomed.push_back(conn);
            }
            ComPtr<IZugMetaFCO> connKind = info.meta.As<IZugMetaFCO>();
            auto rolesIn = [&](const ComPtr<IZugModel>& m) {
                ComPtr<IZugMetaBase> mb;
                QelCall(m, &IZugModel::get_Meta, mb.put());
                ComPtr<IZugMetaModel> mm = mb.As<IZugMetaModel>();
                ComPtr<IZugMetaRoles> roles;
                QelCall(mm, &IZugMetaModel::LegalRoles, connKind.get(), roles.put());
                return roles;
            };
            ComPtr<IZugModel> parent = ParentModel(self), gparent;
            ComPtr<IZugMetaRoles> roles, groles;
            if (parent) {
                roles = rolesIn(parent);
                gparent = ParentModel(ComPtr<IZugFCO>(parent.As<IZugFCO>()));
                if (gparent) groles = rolesIn(gparent);
            }
            for (QelObject* p : toAdd) {
                ComPtr<IZugModel> pp = ParentModel(p->self);
                ComPtr<IZugModel> pgp = pp ? ParentModel(ComPtr<IZugFCO>(pp.As<IZugFCO>())) : ComPtr<IZugModel>();
                ComPtr<IZugFCO> src = resolved ? p->self : self;
                ComPtr<IZugFCO> dst = resolved ? self : p->self;
                ComPtr<IZugFCO> created;
                auto attempt = [&](const ComPtr<IZugModel>& m, const ComPtr<IZugMetaRoles>& r) {
                    if (!m || !(Same(m, pp) || Same(m, pgp))) return false;
                    std::int32_t n = 0;
                    QelCall(r, &IZugMetaRoles::get_Count, &n);
                    if (n < 1) return false;
                    ComPtr<IZugMetaRole> first;
                    QelCall(r, &IZugMetaRoles::Item, 1, first.put());
                    try {
                        QelDirect(m, &IZugModel::CreateSimpleConn, first.get(), src.get(), dst.get(), nullptr,
                                  nullptr, created.put());
                        return true;
                    } catch (const pym_exception&) {
                    }
                    ComPtr<IZugFCOs> srcRefs, dstRefs;
                    try {
                        srcRefs = ReferenceChain(m, src);
                    } catch (const pym_exception&) {
                    }
                    try {
                        dstRefs = ReferenceChain(m, dst);
                    } catch (const pym_exception&) {
                    }
                    HResult hr = m->CreateSimpleConn(first.get(), src.get(), dst.get(), srcRefs.get(),
                                                     dstRefs.get(), created.put());
                    return hr == 0;
                };
                if (!attempt(parent, roles) && !attempt(gparent, groles))
                    throw pym_exception("Cannot create conn association " + AssociationName(a, true));
                undo.Add([created] { QelCall(created, &IZugFCO::DestroyObject); });
            }
            for (const auto& conn : doomed) {
                // Destroying one connection may have taken another with it.
                std::int32_t status = OBJECT_DELETED;
                QelCall(conn, &IZugFCO::get_Status, &status);
                if (status == OBJECT_EXISTS) QelCall(conn, &IZugFCO::DestroyObject);
            }
        }
    });
}
