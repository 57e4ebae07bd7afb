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

    // The local file of the attachment `name`, "" when there is none. The attachments of a
    // document do not change while it is translated, so each name is asked for once.
    const std::string& Attachment(const std::string& name, const AttachmentLookup& attachments) {
        auto it = attachments_.find(name);
        if (it == attachments_.end())
            it = attachments_.emplace(name, attachments ? attachments(name) : std::string()).first;
        return it->second;
    }

private:
    std::map<std::string, std::unique_ptr<DefinitionFile>> files_;
    std::unique_ptr<DefinitionFile> last_;  // a read that is not kept, alive until the next
    std::map<std::string, std::string> attachments_;
};

// Texts every object of a kind is given, made once rather than once per object.
const std::string kPcmAdd = "PCM_ADD";
const std::string kNoText;
const std::string kProcesses = "processes";
const std::string kConstraints = "constraints";

// What the construction reads of a GLYN model, read once: its name (the element's, and
// the stem of its parameters, constraints and definition file), its child models and
// whether its element is decomposed.
struct ModelFacts {
    std::string name;
    std::vector<GLYN::Base> children;  // in handle order; none unless it is a Container
    bool decomposed = false;           // exactly of the class Compound, with child models
};

ModelFacts readModel(const GLYN::Base& model) {
    ModelFacts facts;
    facts.name = model.name().get();
    const Object& type = model->type();
    // A Compound is taken as a Container without asking: the cast refuses one whose class
    // the Backplane's meta-model does not derive from Container.
    const bool compound = type.uniqueId() == GLYN::Compound::metaClass.uniqueId();
    if (compound || Uml::IsDerivedFrom(type, GLYN::Container::metaClass)) {
        std::set<GLYN::Base> kids = GLYN::Container::Cast(model).Base_kind_children();
        facts.children.assign(kids.begin(), kids.end());
    }
    facts.decomposed = compound && !facts.children.empty();
    return facts;
}

VANTOR::Element createElement(const Object& parent, const GLYN::Base& model, const ModelFacts& facts,
                              std::int32_t& counter) {
    VANTOR::Element element = VANTOR::Element::Create(parent);
    // The id as written, rather than read back from each attribute it was written to.
    const std::int32_t id = nextId(counter);
    element.id() = id;
    element.externalID() = id;
    model.ID() = id;
    element.name() = facts.name;
    element.decomposition() = facts.decomposed;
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

void translateParameters(const GLYN::Base& model, const std::string& modelName, const VANTOR::Element& element,
                         const VANTOR::VantorSystem& system, DomainMap& domains, std::int32_t& counter,
                         const AttachmentLookup& attachments, DefinitionCache& definitions) {
    std::string name = model.DefFile();
    if (name.empty() || name.find(".m") == std::string::npos) name = modelName + "_definition.m";

    const std::string& attached = definitions.Attachment(name, attachments);
    const DefinitionFile* def =
        attached.empty() ? definitions.Read(definitionFileOnDisk(name)) : definitions.Read(attached);
    if (!def) return;

    std::string assignmentName;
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
        property.PCM_STR() = kPcmAdd;
        property.Max() = 0;
        property.CUSTName() = kNoText;
        // Setting the property's end links both ends, so adding the property to the
        // domain's set would write back exactly the set it read: that round trip, which
        // costs the whole set per property, is left out.
        property.domain() = domain;

        const std::int64_t v = p->DefaultValue;
        if (entry.minimum > v) domain.minimum() = entry.minimum = v;
        if (entry.maximum < v) domain.maximum() = entry.maximum = v;

        auto m = entry.membersByValue.find(v);
        if (m == entry.membersByValue.end()) {
            VANTOR::NaturalMember member = VANTOR::NaturalMember::Create(domain);
            member.id() = nextId(counter);
            member.externalID() = -1;
            member.name() = u;
            member.value() = v;
            m = entry.membersByValue.emplace(v, std::move(member)).first;
        }

        VANTOR::AssignedValues assignment = VANTOR::AssignedValues::Create(element);
        assignment.id() = nextId(counter);
        assignment.externalID() = -1;
        assignmentName.assign(u).append(1, '=').append(std::to_string(v));
        assignment.name() = assignmentName;
        assignment.values_end() = m->second;
        assignment.properties_end() = property;
    }
}

void translateConstraints(const GLYN::Base& model, const std::string& modelName, const VANTOR::Element& element,
                          const VANTOR::ConstraintSet& constraintSet, std::int32_t& counter) {
    std::string text;
    for (const GLYN::Constraint& c : model.Constraint_kind_children().get()) {
        VANTOR::Constraint constraint = VANTOR::Constraint::Create(constraintSet);
        constraint.id() = nextId(counter);
        constraint.externalID() = -1;
        const std::string cname = c.name();
        text.assign(cname).append(1, '(').append(modelName).append(1, ')');
        constraint.name() = text;
        constraint.context() = element;
        text.assign("constraint ").append(cname).append("() {\n").append(c.Expression().get()).append("\n}");
        constraint.expression() = text;
    }
}

// A model's own content: parameters, then constraints.
void translateOwn(const GLYN::Base& model, const std::string& modelName, const VANTOR::Element& element,
                  const VANTOR::ConstraintSet& constraintSet, const VANTOR::VantorSystem& system, DomainMap& domains,
                  std::int32_t& counter, const AttachmentLookup& attachments, DefinitionCache& definitions) {
    translateParameters(model, modelName, element, system, domains, counter, attachments, definitions);
    translateConstraints(model, modelName, element, constraintSet, counter);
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

// The content of `model`, whose element exists already, then its child models depth first.
void translateModelWith(const GLYN::Base& model, ModelFacts facts, const VANTOR::Element& element,
                        const VANTOR::ConstraintSet& constraintSet, const VANTOR::VantorSystem& system,
                        DomainMap& domains, std::int32_t& counter, const AttachmentLookup& attachments,
                        DefinitionCache& definitions) {
    struct Frame {
        VANTOR::Element element;
        std::vector<GLYN::Base> children;
        size_t next = 0;
    };
    translateOwn(model, facts.name, element, constraintSet, system, domains, counter, attachments, definitions);
    std::vector<Frame> stack;
    stack.push_back({element, std::move(facts.children), 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.children.size()) {
            stack.pop_back();
            continue;
        }
        GLYN::Base child = top.children[top.next++];
        ModelFacts childFacts = readModel(child);
        VANTOR::Element childElement = createElement(top.element, child, childFacts, counter);
        translateOwn(child, childFacts.name, childElement, constraintSet, system, domains, counter, attachments,
                     definitions);
        stack.push_back({childElement, std::move(childFacts.children), 0});  // may move `top`: not used after
    }
}

}  // namespace

void translateModel(const GLYN::Base& model, const VANTOR::Element& element, const VANTOR::ConstraintSet& constraintSet,
                    const VANTOR::VantorSystem& system, DomainMap& domains, std::int32_t& counter,
                    const AttachmentLookup& attachments) {
    DefinitionCache definitions;
    // The caller's domains may have been written to since the last call: read again.
    for (auto& [name, entry] : domains) entry.boundsKnown = false;
    translateModelWith(model, readModel(model), element, constraintSet, system, domains, counter, attachments,
                       definitions);
}

void buildDesignSpace(const VANTOR::VantorSystem& system, const GLYN::RootFolder& rootFolder,
                      const AttachmentLookup& attachments) {
    std::int32_t counter = 0;
    DomainMap domains;
    DefinitionCache definitions;

    VANTOR::Space space = VANTOR::Space::Create(system);
    space.id() = nextId(counter);
    space.externalID() = -1;
    space.name() = kProcesses;
    space.decomposition() = true;

    VANTOR::ConstraintSet constraints = VANTOR::ConstraintSet::Create(system);
    constraints.id() = nextId(counter);
    constraints.externalID() = -1;
    constraints.name() = kConstraints;

    // Only the SignalFlow folders of this root: nested RootFolders are not visited.
    for (const GLYN::SignalFlow& folder : rootFolder.SignalFlow().get())
        for (const GLYN::Base& model : folder.Base_kind_children().get()) {
            ModelFacts facts = readModel(model);
            VANTOR::Element element = createElement(space, model, facts, counter);
            translateModelWith(model, std::move(facts), element, constraints, system, domains, counter, attachments,
                               definitions);
        }
}
