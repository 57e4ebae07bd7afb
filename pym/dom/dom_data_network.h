// DomDataNetwork: the XML backend's data network ("DOM", files "*.xml"). It keeps the model
// as a Xerces DOM document, reads it from a file validated against the paradigm's DTD and
// writes it back with WriteDomDocument. Its objects are DomObjects (dom_object.h).
//
//   DataNetwork* dn = CreateBackendDataNetwork("model.xml", &GLYN::descriptor, nullptr);
//   dn->CreateNew("DOM:model.xml", "GLYN.dtd", GLYN::RootFolder::metaClass, 0);
//   Object folder = dn->GetRootObject();        // a DomObject over the root element
//   dn->CloseWithUpdate();                      // writes model.xml; throws if it cannot
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/framework/MemoryManager.hpp>

#include "pym/core/data_network.h"
#include "pym/core/uml.h"
#include "pym/dom/dom_writer.h"
#include "pym/dom/xml_text.h"

class DomDataNetwork;

namespace PymDom {

// Owns one DOM document; every wrapper of its elements holds it, so the document lives as
// long as anything refers to it. Also keeps the id each element was given in memory.
struct DocumentHolder {
    explicit DocumentHolder(xercesc::DOMDocument* d, std::shared_ptr<xercesc::MemoryManager> m = nullptr)
        : memory(std::move(m)), doc(d) {}
    ~DocumentHolder() { doc->release(); }
    DocumentHolder(const DocumentHolder&) = delete;
    DocumentHolder& operator=(const DocumentHolder&) = delete;

    // The memory manager a parsed document allocates from (it must outlive the document);
    // null for a document made here.
    std::shared_ptr<xercesc::MemoryManager> memory;
    xercesc::DOMDocument* doc;
    XmlDeclaration declaration;
    std::unordered_map<const xercesc::DOMElement*, std::uint32_t> ids;
    // Whether a parent's element children are known to be in tag order (absent: unknown),
    // so that placing a child in order need not walk all of them.
    std::unordered_map<const xercesc::DOMElement*, bool> sortedChildren;
    // The network the document was made or read by; it points to null once that network is
    // destroyed, so that wrappers which outlive it stop instead of following a lost pointer.
    std::shared_ptr<DomDataNetwork*> network;
};

// Turns the parser library's and the DOM's exceptions into pym_exception, with the
// operation's name appended, and lets everything else pass.
[[noreturn]] void RethrowAsPym(const char* operation);

}  // namespace PymDom

class DomDataNetwork : public DataNetwork {
public:
    DomDataNetwork(ParadigmDescriptor* descriptor, void* project);
    ~DomDataNetwork() noexcept(false) override;

    void CreateNew(const std::string& systemname, const std::string& metalocator, const Object& rootClass,
                   int semantics) override;
    void OpenExisting(const std::string& systemname, const std::string& metalocator, int semantics) override;
    void CloseWithUpdate() override;
    void CloseNoUpdate() override;
    void SaveAs(std::string systemname) override;
    void CommitEditSequence() override {}
    void AbortEditSequence() override {}
    Object ObjectById(std::int32_t id) override;

    // --- used by DomObject ---
    void MapExistingIDs(xercesc::DOMElement* element);
    void InsertId(std::uint32_t id, xercesc::DOMElement* element);
    // The element filed under the id a text names, or nullptr.
    xercesc::DOMElement* ElementById(const XMLCh* idText) const;
    // As ElementById, but an id without element throws pym_exception naming it.
    xercesc::DOMElement* RequireElement(const XMLCh* idText) const;
    // Takes every element of the subtree out of the id index.
    void ForgetSubtree(xercesc::DOMElement* top);
    // Files a subtree that joins the model again under the ids its elements carry.
    void RememberSubtree(xercesc::DOMElement* top);
    // The paradigm class named by a tag; pym_exception "Not found" for none. The map follows
    // the meta-model: a class made while the network is open is found, and the elements of
    // a renamed class take its new name (see refreshClasses).
    Object ClassOfTag(const XMLCh* tag) const;
    // The class of an element, by its tag as it is once the map is current.
    Object ClassOfElement(const xercesc::DOMElement* element) const;
    // The name an element records in __child_as for the composition it is held by: the child
    // role's name, or its target class's for an unnamed role.
    static PymDom::XString ChildAsName(const Object& composition);
    // Names read from the meta-model in the form the document holds them, kept per meta
    // object until the meta-model next changes, for watched meta objects only.
    PymDom::XString AttributeName(const Object& metaAttribute);
    PymDom::XString AccessName(const Object& role);
    // The meta-model's answers (pym/core/meta_model.h and the kept Uml queries).
    Object CompositionOf(const Object& childClass, const Object& parentClass);
    bool DerivedFrom(const Object& cls, const Object& base);
    // The attributes that hold links of objects of a class: for each, the attribute on
    // this object and the one on the peer that lists this object back.
    struct LinkAttr {
        PymDom::XString own, peer;
    };
    std::vector<LinkAttr> LinkAttrsOf(const Object& cls);
    const std::shared_ptr<PymDom::DocumentHolder>& Document() const { return document_; }
    const std::string& SystemName() const { return systemName; }

    // The next object id of the process (shared by every XML network). Skips the ids that
    // files of open networks hold above kFileIdCeiling.
    static std::uint32_t NextId();
    // File ids below this raise the process's id counter; a file id at or above it is kept
    // in its network and only reserved, so that one outlying id cannot use up the range
    // that every XML network of the process numbers its new objects from.
    static constexpr std::uint32_t kFileIdCeiling = 0x40000000u;
    // While a file is parsed, the parser may hold at most this many bytes more than
    // kParseMemoryPerByte times the file's size; past it the file is refused.
    static constexpr std::size_t kParseMemoryFloor = std::size_t{64} << 20;
    static constexpr std::size_t kParseMemoryPerByte = 100;
    // The counter's current value (the last id handed out or read from a file).
    static std::uint32_t IdCounter();
    // How many XML networks exist.
    static std::size_t OpenNetworkCount();

private:
    // Without asking the root for its id, which would hand one out.
    bool isOpen() const { return Root() != NULLOBJECT; }
    void dropRoot();
    void writeTo(const std::string& fileName);
    // Refuses a document in which an element is held under a child role (__child_as) that no
    // composition between its class and its parent's has, where the classes alone do not
    // tell the composition: a file written before the role was renamed, whose children would
    // read under no role. One pass over a document just read (`top` its root) does that,
    // takes the writer's layout out of it (PymDom::RemoveWriterLayout) and collects the ids
    // of its elements for mapIds: the elements of a large model are gone through once.
    using FileIds = std::vector<std::pair<std::uint32_t, xercesc::DOMElement*>>;
    void readElements(xercesc::DOMElement* top, const std::string& file, FileIds& ids) const;
    // Takes the ids of a file's elements: the id counter passes them, ids from the ceiling
    // up are reserved, and each id finds its element. Of elements with the same id the
    // first in the document is found: the first of `ids` when they come in the document's
    // order, else (the table holding none of the file's ids before) the one
    // compareDocumentPosition puts first.
    void mapIds(const FileIds& ids, bool inDocumentOrder);
    void releaseReservedIds();

    std::string systemName;
    bool writeOnDestroy;
    // The failure of the last save of the network's own file, as the caller was told it
    // (empty once a save succeeds): destruction's save, failing alike, does not tell it again.
    std::string toldFailure_;
    std::shared_ptr<DomDataNetwork*> alive_ = std::make_shared<DomDataNetwork*>(this);  // null once destroyed
    // The diagram's classes by tag, as of the counts below (built anew on every call while
    // a class is not watched); a name two classes share maps to neither.
    void refreshClasses() const;
    void buildClasses(bool refuseDuplicates) const;
    void retag(const std::map<PymDom::XString, PymDom::XString>& renamed) const;
    // A name the document holds for a meta object, renamed: `from` to `to` on the elements of
    // `cls` (an attribute's class, a composition's child class) under a parent of `parent`.
    struct Renamed {
        PymDom::XString from, to;
        Object cls, parent;
    };
    void renameInDocument(const std::vector<Renamed>& roles, const std::vector<Renamed>& attributes) const;
    mutable std::map<PymDom::XString, Uml::Class> classesByName;
    mutable std::map<std::int32_t, PymDom::XString> classNames_;  // by class id
    mutable std::map<PymDom::XString, std::size_t> sharedNames_;  // names of more than one class
    // The names the document holds for the compositions (in __child_as) and attributes of
    // the diagram's classes, by meta object id, as of the counts below: a rename moves them.
    mutable std::map<std::int32_t, Renamed> childAsNames_, attributeNames_;
    // The same for the attributes that hold links, by class id and role id (twice it, plus
    // one for a link object's end).
    mutable std::map<std::pair<std::int32_t, std::int64_t>, Renamed> linkNames_;
    mutable std::uint64_t classesModel_ = 0, classesValues_ = 0;
    mutable bool classesWatched_ = false;
    std::unordered_map<std::uint32_t, xercesc::DOMElement*> elementsById;
    // The ids at or above kFileIdCeiling that the open file holds, reserved process-wide.
    std::vector<std::uint32_t> reservedIds_;
    std::shared_ptr<PymDom::DocumentHolder> document_;
    // Kept for the meta-model of the counts below (Uml::MetaModelGeneration and
    // MetaValueGeneration); forgotten when either moves.
    void forgetStaleNames();
    std::uint64_t namesModel_ = 0, namesValues_ = 0;
    std::unordered_map<std::int32_t, PymDom::XString> metaNames_;
    std::unordered_map<std::int32_t, std::vector<LinkAttr>> linkAttrs_;
};

DataNetwork* CreateDomDataNetwork(ParadigmDescriptor* descriptor, void* project);
