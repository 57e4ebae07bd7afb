// The link pass over a copied subtree, iterative so that depth never meets the stack.
#include "pym/core/copy.h"

#include <vector>

#include "pym/core/uml.h"

namespace PymCopy {

namespace {

const Object& lookup(const CopyMap& map, const Object& source) {
    auto it = map.find(source);
    if (it == map.end() || it->second.isNull()) throw pym_exception("Internal PymCopy error");
    return it->second;
}

// Links of one source object, recreated on its copy; false when the classes differ.
bool copyLinks(ObjectImpl* s, ObjectImpl* t, const CopyMap& map, bool direct) {
    if (s->type().uniqueId() != t->type().uniqueId()) return false;
    for (const Uml::Class& x : Uml::AncestorClasses(s->type())) {
        std::set<Uml::AssociationRole> targeting = x.associationRoles();
        for (const Uml::AssociationRole& r : targeting) {
            Uml::AssociationRole q = Uml::OtherRole(r);
            if (q.isNull()) continue;  // a one-ended association has no links to copy
            Uml::Association assoc = r.parent();
            Uml::Class assocClass = assoc.assocClass();
            int mode = assocClass.isNull() ? ASSOCMODE_PEERS : ASSOCMODE_LINKS;
            std::vector<Object> linked = MakeObjectVector(s->getAssociation(q, mode));
            std::vector<Object> copies;
            copies.reserve(linked.size());
            for (const Object& o : linked) copies.push_back(lookup(map, o));
            if (copies.empty()) continue;
            std::vector<ObjectImpl*> list;
            list.reserve(copies.size());
            for (const Object& c : copies) list.push_back(c.impl);
            t->setAssociation(q, list, mode, direct);
        }
    }
    return true;
}

}  // namespace

int CopyAssociations(ObjectImpl* source, ObjectImpl* copy, const CopyMap& map, bool direct) {
    struct Frame {
        std::vector<Object> children;
        std::size_t next = 0;
    };
    auto enter = [&](ObjectImpl* s, ObjectImpl* t, std::vector<Frame>& stack) -> bool {
        if (!copyLinks(s, t, map, direct)) return false;
        Frame f;
        f.children = MakeObjectVector(s->getChildren(NullChildRole, Uml::Class()));
        stack.push_back(std::move(f));
        return true;
    };
    std::vector<Frame> stack;
    if (!enter(source, copy, stack)) return -1;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.children.size()) {
            stack.pop_back();
            continue;
        }
        Object child = top.children[top.next++];
        Object childCopy = lookup(map, child);
        if (!enter(child.impl, childCopy.impl, stack)) return -1;
    }
    return 0;
}

}  // namespace PymCopy
