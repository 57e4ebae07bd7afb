// Teardown of an in-memory tree when its network drops the model.
#include "pym/mem/static_object.h"

void StaticObject::Teardown(StaticObject* root) {
    if (!root) return;
    // Collect the tree without recursion; the mark tells members from outsiders.
    std::vector<StaticObject*> all;
    all.push_back(root);
    root->mark_ = true;
    for (std::size_t i = 0; i < all.size(); ++i)
        for (auto& e : all[i]->children_)
            if (!e.second->mark_) {
                e.second->mark_ = true;
                all.push_back(e.second);
            }

    // Sever everything first, remembering the references the severed entries held.
    std::vector<StaticObject*> releases;
    releases.reserve(all.size() * 2);
    for (StaticObject* o : all) {
        for (auto& [role, peer] : o->links()) {
            releases.push_back(peer);
            if (!peer->mark_ && peer->rare_) {
                // A peer outside the tree gives back the entries that name this object.
                peer->dropLinkIndex();
                ObjectMultimap& theirs = peer->rare_->links;
                for (auto it = theirs.begin(); it != theirs.end();) {
                    if (it->second == o) {
                        it = theirs.erase(it);
                        releases.push_back(o);
                    } else {
                        ++it;
                    }
                }
            }
        }
        if (o->rare_) {
            o->rare_->links.clear();
            o->rare_->index.reset();
        }
        for (auto& e : o->children_) releases.push_back(e.second);
        o->children_.reset();
        o->parent_ = nullptr;
        o->hasParentEntry_ = false;
        o->multiFiled_ = false;
        if (o->archetype_ && !o->archetype_->mark_) o->archetype_->eraseDerived(o);
        o->archetype_ = nullptr;
        for (StaticObject* d : o->derivedSet())
            if (!d->mark_) d->archetype_ = nullptr;
        if (o->rare_) o->rare_->derived.clear();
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
