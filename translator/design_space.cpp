#include "translator/design_space.h"

#include "pym/corba/translator_log.h"

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include "pym/core/uml.h"
#include "translator/definition_file.h"

namespace fs = std::filesystem;

namespace {

std::int32_t nextId(std::int32_t& counter) { return counter++; }

// Definition files read during one construction, by path: models share a handful of
// files, and parsing one per model was a tenth of the construction. Only a read that
// warned of nothing is kept, so every warning is still written once per model, as before.
class DefinitionCache {
public:
    // The parsed file at `path`, or null when it cannot be opened or read.
    const DefinitionFile* Read(const std::string& path) {
        auto it = files_.find(path);
        if (it != files_.end()) return it->second.get();
        last_ = std::make_unique<DefinitionFile>(path);
        // An empty path opens nothing: read() then reports false, as for a missing file.
        if (path.empty() || !last_->read()) return nullptr;
        if (last_->warned()) return last_.get();
        last_->close();
        return files_.emplace(path, std::move(last_)).first->second.get();
    }

private:
    std::map<std::string, std::unique_ptr<DefinitionFile>> files_;
    std::unique_ptr<DefinitionFile> last_;  // a read that is not kept, alive until the next
};

// Only objects of exactly the class Compound count, and only with child models.
bool isDecomposedCompound(const GLYN::Base& model) {
    if (model->type().uniqueId() != GLYN::Compound::metaClass.uniqueId()) return false;
    return !GLYN::Container::Cast(model).Base_kind_children().get().empty();
}

VANTOR::Element createElement(const Object& parent, const GLYN::Base& model, std::int32_t& counter) {
    VANTOR::Element element = VANTOR::Element::Create(parent);
    // The id as written, rather than read back from each attribute it was written to.
    const std::int32_t id = nextId(counter);
    element.id() = id;
    element.externalID() = id;
    model.ID() = id;
    element.name() = model.name().get();
    element.decomposition() = false;
    if (isDecomposedCompound(model)) element.decomposition() = true;
    return element;
}

// A parameter's name relative to its model: everything up to the end of the first
// occurrence of the model's name, and one character more, goes.
std::string relativeName(const std::string& parameter, const std::string& model) {
    size_t at = parameter.find(model);
    if (at == std::string::npos) return parameter;
    size_t cut = at + model.size() + 1;
    return cut >= parameter.size() ? std::string() : parameter.substr(cut);
}

void translateParameters(const GLYN::Base& model, const VANTOR::Element& element, const VANTOR::VantorSystem& system,
                         DomainMap& domains, std::int32_t& counter, const AttachmentLookup& attachments,
                         DefinitionCache& definitions) {
    const std::string modelName = model.name();
    std::string name = modelName + "_definition.m";
    const std::string defFile = model.DefFile();
    if (!defFile.empty() && defFile.find(".m") != std::string::npos) name = defFile;

    std::string path = attachments ? attachments(name) : std::string();
    if (path.empty()) path = definitionFileOnDisk(name);

    const DefinitionFile* def = definitions.Read(path);
    if (!def) return;

    const auto& params = def->parameters();
    for (size_t slot = params.size(); slot-- > 0;) {
        const DefinitionEntry* p = params[slot].get();
        if (!p) continue;
        const std::string u = relativeName(p->Name, modelName);

        auto found = domains.find(u);
        if (found == domains.end()) {
            VANTOR::NaturalDomain d = VANTOR::NaturalDomain::Create(system);
            d.id() = nextId(counter);
            d.externalID() = -1;
            d.name() = u;
            d.minimum() = 0;
            d.maximum() = 0;
            found = domains.emplace(u, DomainEntry{d, {}, true, 0, 0}).first;
        }
        DomainEntry& entry = found->second;
        const VANTOR::NaturalDomain& domain = entry.domain;
        if (!entry.boundsKnown) {
            entry.minimum = domain.minimum().get();
            entry.maximum = domain.maximum().get();
            entry.boundsKnown = true;
        }

        VANTOR::VariableProperty property = VANTOR::VariableProperty::Create(element);
        property.id() = nextId(counter);
        property.externalID() = -1;
        property.name() = u;
        property.PCM_STR() = "PCM_ADD";
        property.Max() = 0;
        property.CUSTName() = "";
        // Setting the property's end links both ends, so adding the property to the
        // domain's set would write back exactly the set it read: that round trip, which
        // costs the whole set per property, is left out.
        property.domain() = domain;

        const std::int64_t v = p->DefaultValue;
        if (entry.minimum > v) domain.minimum() = entry.minimum = v;
        if (entry.maximum < v) domain.maximum() = entry.maximum = v;

        VANTOR::NaturalMember member;
        auto m = entry.membersByValue.find(v);
        if (m != entry.membersByValue.end()) {
            member = m->second;
        } else {
            member = VANTOR::NaturalMember::Create(domain);
            member.id() = nextId(counter);
            member.externalID() = -1;
            member.name() = u;
            member.value() = v;
            entry.membersByValue.emplace(v, member);
        }

        VANTOR::AssignedValues assignment = VANTOR::AssignedValues::Create(element);
        assignment.id() = nextId(counter);
        assignment.externalID() = -1;
        assignment.name() = u + "=" + std::to_string(v);
        assignment.values_end() = member;
        assignment.properties_end() = property;
    }
}

void translateConstraints(const GLYN::Base& model, const VANTOR::Element& element,
                          const VANTOR::ConstraintSet& constraintSet, std::int32_t& counter) {
    const std::string modelName = model.name();
    for (const GLYN::Constraint& c : model.Constraint_kind_children().get()) {
        VANTOR::Constraint constraint = VANTOR::Constraint::Create(constraintSet);
        constraint.id() = nextId(counter);
        constraint.externalID() = -1;
        const std::string cname = c.name();
        constraint.name() = cname + "(" + modelName + ")";
        constraint.context() = element;
        constraint.expression() = "constraint " + cname + "() {\n" + c.Expression().get() + "\n}";
    }
}

// A model's own content: parameters, then constraints.
void translateOwn(const GLYN::Base& model, const VANTOR::Element& element, const VANTOR::ConstraintSet& constraintSet,
                  const VANTOR::VantorSystem& system, DomainMap& domains, std::int32_t& counter,
                  const AttachmentLookup& attachments, DefinitionCache& definitions) {
    translateParameters(model, element, system, domains, counter, attachments, definitions);
    translateConstraints(model, element, constraintSet, counter);
}

std::vector<GLYN::Base> childModels(const GLYN::Base& model) {
    if (!Uml::IsDerivedFrom(model->type(), GLYN::Container::metaClass)) return {};
    std::set<GLYN::Base> kids = GLYN::Container::Cast(model).Base_kind_children();
    return {kids.begin(), kids.end()};
}

}  // namespace

std::string definitionFileOnDisk(const std::string& name) {
    if (name.empty()) return {};
    const fs::path p(name);
    bool refused = p.is_absolute() || p.has_root_name() || p.has_root_directory();
    for (const auto& part : p)
        if (part == "..") refused = true;
    if (refused) {
        std::cerr << "Note: the definition file \"" << EscapeControls(name)
                  << "\" is not a relative path inside the working folder; it is not read\n";
        return {};
    }
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (ec || st.type() == fs::file_type::not_found) return {};
    // Anything but a regular file is unreadable as a definition file, and an unreadable
    // file gives no parameters and no message (a pipe would also block the reader).
    if (st.type() != fs::file_type::regular) return {};
    return name;
}

namespace {

void translateModelWith(const GLYN::Base& model, const VANTOR::Element& element,
                        const VANTOR::ConstraintSet& constraintSet, const VANTOR::VantorSystem& system,
                        DomainMap& domains, std::int32_t& counter, const AttachmentLookup& attachments,
                        DefinitionCache& definitions) {
    struct Frame {
        VANTOR::Element element;
        std::vector<GLYN::Base> children;
        size_t next = 0;
    };
    translateOwn(model, element, constraintSet, system, domains, counter, attachments, definitions);
    std::vector<Frame> stack;
    stack.push_back({element, childModels(model), 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.children.size()) {
            stack.pop_back();
            continue;
        }
        GLYN::Base child = top.children[top.next++];
        VANTOR::Element childElement = createElement(top.element, child, counter);
        translateOwn(child, childElement, constraintSet, system, domains, counter, attachments, definitions);
        std::vector<GLYN::Base> grandChildren = childModels(child);
        stack.push_back({childElement, std::move(grandChildren), 0});  // may move `top`: not used after
    }
}

}  // namespace

void translateModel(const GLYN::Base& model, const VANTOR::Element& element, const VANTOR::ConstraintSet& constraintSet,
                    const VANTOR::VantorSystem& system, DomainMap& domains, std::int32_t& counter,
                    const AttachmentLookup& attachments) {
    DefinitionCache definitions;
    // The caller's domains may have been written to since the last call: read again.
    for (auto& [name, entry] : domains) entry.boundsKnown = false;
    translateModelWith(model, element, constraintSet, system, domains, counter, attachments, definitions);
}

void buildDesignSpace(const VANTOR::VantorSystem& system, const GLYN::RootFolder& rootFolder,
                      const AttachmentLookup& attachments) {
    std::int32_t counter = 0;
    DomainMap domains;
    DefinitionCache definitions;

    VANTOR::Space space = VANTOR::Space::Create(system);
    space.id() = nextId(counter);
    space.externalID() = -1;
    space.name() = "processes";
    space.decomposition() = true;

    VANTOR::ConstraintSet constraints = VANTOR::ConstraintSet::Create(system);
    constraints.id() = nextId(counter);
    constraints.externalID() = -1;
    constraints.name() = "constraints";

    // Only the SignalFlow folders of this root: nested RootFolders are not visited.
    for (const GLYN::SignalFlow& folder : rootFolder.SignalFlow().get())
        for (const GLYN::Base& model : folder.Base_kind_children().get()) {
            VANTOR::Element element = createElement(space, model, counter);
            translateModelWith(model, element, constraints, system, domains, counter, attachments, definitions);
        }
}
