// Teardown of an in-memory tree when its network drops the model.
#include "pym/mem/static_object.h"

void StaticObject::Teardown(StaticObject* root) {
    if (!root) return;
    // Collect the tree without recursion; the mark tells members from outsiders.
    std::vector<StaticObject*> all;
    all.push_back(root);
    root->mark_ = true;
    for (std::size_t i = 0; i < all.size(); ++i)
        for (StaticObject* c = all[i]->firstChild_; c; c = c->next_)
            if (!c->mark_) {
                c->mark_ = true;
                all.push_back(c);
            }

    // Sever everything first, remembering the references the severed entries held.
    std::vector<StaticObject*> releases;
    releases.reserve(all.size() * 2);
    for (StaticObject* o : all) {
        for (auto& [role, peer] : o->links()) {
            releases.push_back(peer);
            if (!peer->mark_ && peer->extra_) {
                // A peer outside the tree gives back the entries that name this object.
                peer->dropLinkIndex();
                Links& theirs = peer->extra_->links;
                releases.insert(releases.end(), theirs.erasePeer(0, theirs.size(), o), o);
            }
        }
        if (o->extra_) o->extra_->links.clear();
        o->dropLinkIndex();
        // Its children come later in `all`: their sibling links are cleared when they are reached.
        for (StaticObject* c = o->firstChild_; c; c = c->next_) releases.push_back(c);
        o->firstChild_ = nullptr;
        if (o->rareP()) o->rareP()->kids.reset();
        o->parent_ = nullptr;
        o->next_ = o->prev_ = nullptr;
        o->childRole_ = 0;
        if (o->Archetype() && !o->Archetype()->mark_) o->Archetype()->eraseDerived(o);
        o->setArchetypePointer(nullptr);
        for (StaticObject* d : o->derivedSet())
            if (!d->mark_) d->setArchetypePointer(nullptr);
        if (o->rareP()) o->rareP()->derived.clear();
        o->network_ = nullptr;
        if (o != root && !o->deleted_) {
            o->deleted_ = true;
            releases.push_back(o);
        }
    }
    root->deleted_ = true;  // its own reference is the network's, given back by the network
    for (StaticObject* o : all) o->mark_ = false;
    // Now nothing points between the objects, so freeing them in any order is safe.
    for (StaticObject* o : releases) o->release();
}
