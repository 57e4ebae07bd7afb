// The few calls the test paradigms are built from: a class, an attribute, a composition
// and an association of a diagram through the Uml API. Header only, as a benchmark builds a
// test paradigm without the test support library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pym/core/uml.h"

namespace umlbuild {

// Uml's own meta model first, then a new diagram of that name.
inline void NewDiagram(Uml::Diagram& diagram, const char* name) {
    Uml::Initialize();
    diagram = Uml::CreateDiagram();
    Uml::InitDiagram(diagram, name);
}

inline Uml::Class MakeClass(const Uml::Diagram& diagram, const char* name, bool isAbstract = false) {
    Uml::Class c = Uml::CreateClass();
    Uml::InitClass(c, diagram, name, isAbstract);
    return c;
}

inline Uml::Attribute MakeAttribute(const Uml::Class& owner, const char* name, const char* type, std::int64_t min,
                                    std::int64_t max, std::vector<std::string> defaults, bool ordered = false,
                                    bool nonpersistent = false, bool registry = false) {
    Uml::Attribute a = Uml::CreateAttribute();
    Uml::InitAttribute(a, owner, name, type, nonpersistent, registry, min, max, ordered, "public", defaults);
    return a;
}

inline void MakeComposition(const Uml::Diagram& diagram, const Uml::Class& parent,
                            Uml::CompositionParentRole& parentRole, const char* parentName, const Uml::Class& child,
                            Uml::CompositionChildRole& childRole, const char* childName, std::int64_t max = -1) {
    Uml::Composition comp = Uml::CreateComposition();
    Uml::InitComposition(comp, diagram, "");
    parentRole = Uml::CreateCompositionParentRole();
    childRole = Uml::CreateCompositionChildRole();
    Uml::InitCompositionParentRole(parentRole, comp, parentName, true, parent);
    Uml::InitCompositionChildRole(childRole, comp, childName, true, 0, max, child);
}

// `first` targets `firstTarget` (navigated from secondTarget), and the other way round.
inline void MakeAssociation(const Uml::Diagram& diagram, Uml::Association& assoc, const char* name,
                            Uml::AssociationRole& first, const char* firstName, const Uml::Class& firstTarget,
                            std::int64_t firstMax, bool firstNavigable, Uml::AssociationRole& second,
                            const char* secondName, const Uml::Class& secondTarget, std::int64_t secondMax) {
    assoc = Uml::CreateAssociation();
    Uml::InitAssociation(assoc, diagram, name);
    first = Uml::CreateAssociationRole();
    second = Uml::CreateAssociationRole();
    Uml::InitAssociationRole(first, assoc, firstName, firstNavigable, false, 0, firstMax, firstTarget);
    Uml::InitAssociationRole(second, assoc, secondName, true, false, 0, secondMax, secondTarget);
}

}  // namespace umlbuild
