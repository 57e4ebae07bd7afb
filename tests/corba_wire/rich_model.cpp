#include "rich_model.h"

#include <cstdint>


namespace wire_test {

Object RichModel::child(const Object& parent, const std::string& parentClass, const std::string& cls,
                        const std::string& name, const Object& archetype, bool subtype) const {
    Object o(parent->createChild(p_.childRole(parentClass, cls), p_.cls(cls), archetype.impl, subtype, true));
    o->setStringAttr(p_.attr("Named", "name"), name, true);
    return o;
}

void RichModel::link(const Object& a, const std::string& role, const std::vector<Object>& peers, int mode) const {
    std::vector<ObjectImpl*> impls;
    for (const Object& p : peers) impls.push_back(p.impl);
    a->setAssociation(p_.assocRole(role), impls, mode, true);
}

void RichModel::build(const Object& root, bool withArrays) const {
    Object arch = child(root, "Root", "Box", "arch");
    arch->setStringAttr(p_.attr("Box", "title"), "own name", true);
    arch->setStringAttr(p_.attr("Box", "label"), "label; with \\ odd chars", true);
    Object i1 = child(arch, "Box", "Item", "i1");
    i1->setIntegerAttr(p_.attr("Item", "count"), (std::int64_t{1} << 31) - 7, true);
    i1->setRealAttr(p_.attr("Item", "ratio"), 0.1 + 0.2, true);
    i1->setBooleanAttr(p_.attr("Item", "flag"), true, true);
    Object i2 = child(arch, "Box", "Item", "i2");
    i2->setIntegerAttr(p_.attr("Item", "count"), -42, true);
    i2->setRealAttr(p_.attr("Item", "ratio"), -1e-300, true);
    link(i1, "peers", {i2}, ASSOCMODE_PEERS);

    Object derived = child(root, "Root", "Box", "derived", arch, true);
    Object extra = child(derived, "Box", "Item", "extra");
    extra->setBooleanAttr(p_.attr("Item", "flag"), true, true);
    if (withArrays) extra->setStringAttrArr(p_.attr("Item", "tags"), {"a;b", "c\\d", ""}, true);
    Object inst = child(root, "Root", "Box", "inst", arch, false);
    (void)inst;

    Object outer = child(root, "Root", "Box", "outer");
    Object inner = child(outer, "Box", "Box", "inner");
    Object deep = child(inner, "Box", "Item", "deep");

    // A derived object of a box inside another box: its archetype is not a root child.
    Object derivedInner = child(root, "Root", "Box", "derivedInner", inner, true);
    (void)derivedInner;
    // An instance inside an archetype, and an instance of that archetype: the copy of
    // an instance is an instance of the same archetype.
    Object holder = child(root, "Root", "Box", "holder");
    Object nested = child(holder, "Box", "Box", "nestedInst", inner, false);
    (void)nested;
    Object holderInst = child(root, "Root", "Box", "holderInst", holder, false);
    (void)holderInst;
    // Links to objects outside an archetype's subtree are added after its copies exist:
    // copying an archetype refuses them.
    link(deep, "peers", {i1, extra}, ASSOCMODE_PEERS);

    Object l1 = child(root, "Root", "Link", "l1");
    l1->setIntegerAttr(p_.attr("Link", "weight"), 9, true);
    link(l1, "to", {i2}, TARGETFROMCLASS);
    link(l1, "from", {deep}, TARGETFROMCLASS);
}

}  // namespace wire_test
