// A rich model of the wire test paradigm (archetypes, derived and instance objects, an
// instance inside an archetype, extra children of a derived object, links inside and
// across copies, association-class links, every attribute kind), built over the meta
// handles of a TestParadigm, local or bound to the Backplane. Used by the wrap and
// unwrap round trips of the wire tests.
#pragma once

#include <string>
#include <vector>

#include "pym/core/object.h"
#include "test_paradigm.h"

namespace wire_test {

class RichModel {
public:
    explicit RichModel(TestParadigm& paradigm) : p_(paradigm) {}

    // A child of `parent` under its composition with `cls`, named `name`; an archetype
    // makes it a derived object (subtype) or an instance.
    Object child(const Object& parent, const std::string& parentClass, const std::string& cls,
                 const std::string& name, const Object& archetype = Object(), bool subtype = false) const;
    void link(const Object& a, const std::string& role, const std::vector<Object>& peers, int mode) const;

    // Array values travel as their text form and are set back as text; the in-memory
    // backend keeps arrays apart from texts, so an array reader on the receiving side
    // does not see them (only getStringAttr does): `withArrays` false leaves them out.
    void build(const Object& root, bool withArrays = true) const;

private:
    TestParadigm& p_;
};

}  // namespace wire_test
