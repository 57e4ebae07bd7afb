#include "pym/dom/dom_data_network.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <forward_list>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMDocumentType.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/framework/XMLValidator.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>

#include "platform/posix/file_replacement.h"
#include "pym/core/meta_check.h"
#include "pym/core/meta_model.h"
#include "pym/dom/dom_object.h"
#include "pym/dom/dtd_locator.h"

using namespace xercesc;
using PymDom::X;
using PymDom::XString;

namespace PymDom {

void RethrowAsPym(const char* operation) {
    try {
        throw;
    } catch (const XMLException& e) {
        std::string text = "Pym: XMLException: " + ToUtf8(e.getMessage());
        if (e.getType() && *e.getType()) text += ", of type:" + ToUtf8(e.getType());
        text += ", in File: ";
        text += e.getSrcFile() ? e.getSrcFile() : "";
        text += ", in Line: " + std::to_string(e.getSrcLine());
        throw pym_exception(text + operation);
    } catch (const DOMException& e) {
        throw pym_exception("Pym: DOMException: " + ToUtf8(e.getMessage()) + ", code: " + std::to_string(e.code) +
                            operation);
    } catch (const OutOfMemoryException&) {
        throw pym_exception(std::string("Pym: the XML parser library ran out of memory in ") + operation);
    }
}

}  // namespace PymDom

namespace {

// Entity expansions allowed while one file is parsed; a file that needs more is refused.
constexpr XMLSize_t kEntityExpansionLimit = 100000;

std::forward_list<DomDataNetwork*>& openDomNetworks() {
    static auto* list = new std::forward_list<DomDataNetwork*>;
    return *list;
}

std::uint32_t& domIdCounter() {
    static std::uint32_t counter = 1;  // the first id handed out is 2
    return counter;
}

// Ids at or above the ceiling that files of open networks hold, with how many networks
// hold each: new objects are not given them.
std::unordered_map<std::uint32_t, std::uint32_t>& reservedFileIds() {
    static auto* ids = new std::unordered_map<std::uint32_t, std::uint32_t>;
    return *ids;
}

// The parser's memory while one file is read, counted, so that a document whose entities
// expand far beyond anything a model holds is refused before the memory is spent. The
// parsed document keeps allocating from it afterwards, without a limit. The parser library
// gives a few blocks of each document type declaration it reads back to no one: every block
// is kept on a list, and what is left when the document and the parser are gone is freed
// with the memory itself, so that opening files again and again costs nothing lasting.
class ParseMemory : public MemoryManager {
public:
    explicit ParseMemory(std::size_t limit) : limit_(limit) {}
    ParseMemory(const ParseMemory&) = delete;
    ParseMemory& operator=(const ParseMemory&) = delete;
    ~ParseMemory() override {
        for (Block* b = head_.next; b != &head_;) {
            Block* next = b->next;
            ::operator delete(b);
            b = next;
        }
    }
    MemoryManager* getExceptionMemoryManager() override { return XMLPlatformUtils::fgMemoryManager; }
    void* allocate(XMLSize_t size) override {
        if (limit_ != 0 && (size > limit_ || live_ > limit_ - size)) {
            exceeded_ = true;
            throw OutOfMemoryException();
        }
        if (size > std::numeric_limits<std::size_t>::max() - kHeader) throw OutOfMemoryException();
        auto* b = static_cast<Block*>(::operator new(size + kHeader, std::nothrow));
        if (!b) throw OutOfMemoryException();
        b->size = size;
        b->prev = &head_;
        b->next = head_.next;
        head_.next->prev = b;
        head_.next = b;
        live_ += size;
        return reinterpret_cast<char*>(b) + kHeader;
    }
    void deallocate(void* p) override {
        if (!p) return;
        auto* b = reinterpret_cast<Block*>(static_cast<char*>(p) - kHeader);
        live_ -= b->size;
        b->prev->next = b->next;
        b->next->prev = b->prev;
        ::operator delete(b);
    }
    void Unlimit() { limit_ = 0; }
    bool Exceeded() const { return exceeded_; }
    std::size_t Limit() const { return limit_; }

private:
    struct Block {
        Block* prev;
        Block* next;
        std::size_t size;
    };
    // The blocks handed out stay aligned as the parser expects.
    static constexpr std::size_t kHeader =
        (sizeof(Block) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    Block head_{&head_, &head_, 0};
    std::size_t limit_;
    std::size_t live_ = 0;
    bool exceeded_ = false;
};

std::size_t parseMemoryLimit(const std::string& fileName) {
    struct stat st {};
    std::size_t size = ::stat(fileName.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    const std::size_t perByte = DomDataNetwork::kParseMemoryPerByte;
    if (size > (std::numeric_limits<std::size_t>::max() - DomDataNetwork::kParseMemoryFloor) / perByte) return 0;
    return DomDataNetwork::kParseMemoryFloor + perByte * size;
}

class DomErrorHandler : public ErrorHandler {
public:
    explicit DomErrorHandler(std::string document) : document_(std::move(document)) {}
    void warning(const SAXParseException&) override {}
    void error(const SAXParseException& e) override { fatalError(e); }
    void fatalError(const SAXParseException& e) override {
        std::string file = PymDom::ToUtf8(e.getSystemId());
        std::string reason;
        // The parser names no file when the document itself cannot be opened: it is the
        // document, and the system tells why.
        if (file.empty()) {
            file = document_;
            if (std::FILE* f = std::fopen(document_.c_str(), "rb")) std::fclose(f);
            else reason = std::string(": ") + std::strerror(errno);
        }
        throw pym_exception("Error at file '" + file + "', line " + std::to_string(e.getLineNumber()) +
                            ", column " + std::to_string(e.getColumnNumber()) +
                            ". Message: " + PymDom::ToUtf8(e.getMessage()) + reason);
    }
    void resetErrors() override {}

private:
    std::string document_;
};

// Learns what the document's prolog says while it is scanned: the XML declaration (kept for
// writing) and the DOCTYPE's system id (the only external entity the resolver serves).
class DomParser : public XercesDOMParser {
public:
    DomParser(PymDom::DomEntityResolver& r, MemoryManager* memory)
        : XercesDOMParser(nullptr, memory), resolver_(r) {}
    void XMLDecl(const XMLCh* const version, const XMLCh* const encoding, const XMLCh* const standalone,
                 const XMLCh* const actual) override {
        XercesDOMParser::XMLDecl(version, encoding, standalone, actual);
        declaration.present = true;
        declaration.version = version ? version : XString();
        declaration.encoding = encoding ? encoding : XString();
        declaration.standalone = standalone ? standalone : XString();
    }
    void doctypeDecl(const DTDElementDecl& elemDecl, const XMLCh* const publicId, const XMLCh* const systemId,
                     const bool hasIntSubset, const bool hasExtSubset) override {
        resolver_.SetDoctypeSystemId(systemId);
        XercesDOMParser::doctypeDecl(elemDecl, publicId, systemId, hasIntSubset, hasExtSubset);
    }
    PymDom::XmlDeclaration declaration;

private:
    PymDom::DomEntityResolver& resolver_;
};

std::string stripPrefix(const std::string& name) {
    if (name.size() >= 4) {
        std::string head = name.substr(0, 4);
        for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (head == "DOM:") return name.substr(4);
    }
    return name;
}

// Rethrows the exception being handled as a pym_exception. For a file damaged by a save
// cut short while writing it in place, the text says where that save's complete copy is.
[[noreturn]] void rethrowOpenFailure(const std::string& file, const char* operation) {
    try {
        try {
            throw;
        } catch (const pym_exception&) {
            throw;
        } catch (...) {
            PymDom::RethrowAsPym(operation);
        }
    } catch (const pym_exception& e) {
        std::string note = posix_platform::KeptCopyNote(file);
        if (note.empty()) throw;
        throw pym_exception(e.message + note);
    }
}

bool endsWithDtd(const std::string& s) {
    if (s.size() < 4) return false;
    std::string tail = s.substr(s.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".dtd";
}

const bool registered = [] {
    RegisterBackend("DOM", "xml", CreateDomDataNetwork);
    std::atexit(ClearBackends);
    return true;
}();

}  // namespace

namespace {
std::vector<XString> blankSeparated(const XMLCh* list) {
    std::vector<XString> out;
    for (const XMLCh* p = list; p && *p;) {
        while (*p == ' ') ++p;
        const XMLCh* start = p;
        while (*p && *p != ' ') ++p;
        if (p != start) out.emplace_back(start, p);
    }
    return out;
}
}  // namespace

DataNetwork* CreateDomDataNetwork(ParadigmDescriptor* descriptor, void* project) {
    return new DomDataNetwork(descriptor, project);
}

std::uint32_t DomDataNetwork::NextId() {
    std::uint32_t& c = domIdCounter();
    const auto& reserved = reservedFileIds();
    // Ids are positive 32-bit values.
    do {
        if (c >= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
            throw pym_exception("DOM error: object ids exhausted");
        ++c;
    } while (!reserved.empty() && reserved.count(c));
    return c;
}

void DomDataNetwork::releaseReservedIds() {
    auto& reserved = reservedFileIds();
    for (std::uint32_t id : reservedIds_) {
        auto it = reserved.find(id);
        if (it != reserved.end() && --it->second == 0) reserved.erase(it);
    }
    reservedIds_.clear();
}

std::uint32_t DomDataNetwork::IdCounter() { return domIdCounter(); }

std::size_t DomDataNetwork::OpenNetworkCount() {
    std::size_t n = 0;
    for (auto* p : openDomNetworks()) n += p != nullptr;
    return n;
}

DomDataNetwork::DomDataNetwork(ParadigmDescriptor* descriptor, void* project)
    : DataNetwork(descriptor, project), writeOnDestroy(false) {
    openDomNetworks().push_front(this);
    try {
        buildClasses(true);
        // Names an XML file can not tell apart, before any object of the paradigm.
        const Object* diagram = descriptor ? descriptor->diagram : nullptr;
        if (diagram && !diagram->isNull()) PymMeta::CheckMetaModel(*diagram, PymMeta::kXmlFile);
    } catch (...) {
        openDomNetworks().remove(this);
        throw;
    }
}

DomDataNetwork::~DomDataNetwork() noexcept(false) {
    std::exception_ptr pending;
    try {
        try {
            if (isOpen()) {
                if (writeOnDestroy) {
                    const std::string told = toldFailure_;
                    try {
                        CloseWithUpdate();
                    } catch (const pym_exception& e) {
                        if (e.message != told) pending = std::current_exception();
                    } catch (...) {
                        pending = std::current_exception();
                    }
                }
                dropRoot();
            }
        } catch (...) {
            PymDom::RethrowAsPym("DomDataNetwork::~DataNetwork()");
        }
    } catch (...) {
        if (!pending) pending = std::current_exception();
    }
    auto& list = openDomNetworks();
    bool found = false;
    for (auto* p : list) found = found || p == this;
    if (found) list.remove(this);
    else if (!pending) pending = std::make_exception_ptr(pym_exception("Corrupt DOM DN map"));
    *alive_ = nullptr;
    elementsById.clear();
    releaseReservedIds();
    classesByName.clear();
    document_.reset();
    if (pending) {
        if (std::uncaught_exceptions() == 0) std::rethrow_exception(pending);
        try {
            std::rethrow_exception(pending);
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
        }
    }
}

void DomDataNetwork::dropRoot() {
    SetRoot(nullptr);
    // Ids of a model that is gone must not find its elements, nor keep its document alive.
    elementsById.clear();
    releaseReservedIds();
    document_.reset();
}

void DomDataNetwork::CreateNew(const std::string& systemname, const std::string& metalocator,
                               const Object& rootClass, int semantics) {
    try {
        std::string newName = stripPrefix(systemname);
        std::string dtdName = metalocator;
        std::unique_ptr<InputSource> found(PymDom::LocateDtd(dtdName));
        if (!found && !endsWithDtd(metalocator)) {
            dtdName = metalocator + ".dtd";
            found.reset(PymDom::LocateDtd(dtdName));
        }
        if (!found) {
            std::vector<std::string> tried{metalocator};
            std::string paradigm = metalocator;
            if (endsWithDtd(metalocator)) paradigm.resize(metalocator.size() - 4);
            else tried.push_back(metalocator + ".dtd");
            throw pym_exception("Metalocator could not be resolved: " + metalocator +
                                ". Make sure that it's a valid FILE either in the current directory, or in PATH, or "
                                "it's a valid URI, and it identifies a valid DTD. No DTD is known for the paradigm '" +
                                paradigm + "': " + PymDom::DescribeDtdSearch(tried) + ".");
        }
        found.reset();

        // Renames pending for the model open now reach it, not the new one.
        refreshClasses();
        XString rootName = PymDom::FromUtf8(rootClass.impl->getStringAttr(Uml::Class::attr_name));
        XString dtd = PymDom::FromUtf8(dtdName);
        DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(X("Core"));
        DOMDocumentType* type = impl->createDocumentType(rootName.c_str(), nullptr, dtd.c_str());
        DOMDocument* doc = impl->createDocument(nullptr, rootName.c_str(), type);
        auto holder = std::make_shared<PymDom::DocumentHolder>(doc);

        dropRoot();
        systemName = newName;
        toldFailure_.clear();
        document_ = holder;
        holder->network = alive_;
        auto* rootObject = new DomObject(this, doc->getDocumentElement());
        SetRoot(rootObject);
        rootObject->setDefaultAttributes(true);
        writeOnDestroy = semantics != 2;
    } catch (const pym_exception&) {
        throw;
    } catch (...) {
        PymDom::RethrowAsPym("DomDataNetwork::CreateNew()");
    }
}

void DomDataNetwork::OpenExisting(const std::string& systemname, const std::string&, int semantics) {
    try {
        // A failed open leaves an open model as it was, its file name included.
        std::string newName = stripPrefix(systemname);
        // Before the parser, which allocates from it and must be gone first.
        auto memory = std::make_shared<ParseMemory>(parseMemoryLimit(newName));
        PymDom::DomEntityResolver resolver;
        DomErrorHandler handler(newName);
        SecurityManager security;
        security.setEntityExpansionLimit(kEntityExpansionLimit);
        DomParser parser(resolver, memory.get());
        parser.setValidationScheme(XercesDOMParser::Val_Always);
        parser.setDoNamespaces(false);
        parser.setCreateEntityReferenceNodes(false);
        parser.setIncludeIgnorableWhitespace(false);
        parser.setDisableDefaultEntityResolution(true);
        parser.setSecurityManager(&security);
        parser.setXMLEntityResolver(&resolver);
        parser.setErrorHandler(&handler);
        try {
            XString file = PymDom::FromUtf8(newName);
            // Not while a save writes the file in place: the old contents or the whole new ones.
            posix_platform::ReadingLock hold(newName);
            parser.parse(file.c_str());
        } catch (const XMLException& e) {
            throw pym_exception("Error during parsing: '" + systemname +
                                "'. Exception message is: " + PymDom::ToUtf8(e.getMessage()));
        } catch (const OutOfMemoryException&) {
            if (!memory->Exceeded()) throw;
            throw pym_exception("Error during parsing: '" + systemname +
                                "'. Exception message is: reading the document would take more than " +
                                std::to_string(memory->Limit()) + " bytes of memory, more than a model file of " +
                                std::to_string((memory->Limit() - kParseMemoryFloor) / kParseMemoryPerByte) +
                                " bytes ever needs: its entities expand too far");
        }
        memory->Unlimit();
        DOMDocument* doc = parser.adoptDocument();
        if (!doc || !doc->getDocumentElement()) {
            if (doc) doc->release();
            throw pym_exception("Error during parsing: '" + systemname + "'. Exception message is: no document");
        }
        auto holder = std::make_shared<PymDom::DocumentHolder>(doc, memory);
        holder->declaration = parser.declaration;

        DOMElement* rootElement = doc->getDocumentElement();
        // The class is checked before the old model is let go.
        ClassOfTag(rootElement->getTagName());
        FileIds ids;
        readElements(rootElement, newName, ids);
        dropRoot();
        systemName = newName;
        toldFailure_.clear();
        document_ = holder;
        holder->network = alive_;
        SetRoot(new DomObject(this, rootElement));
        writeOnDestroy = semantics != 2;
        elementsById.clear();
        mapIds(ids, false);
    } catch (...) {
        rethrowOpenFailure(stripPrefix(systemname), "DomDataNetwork::OpenExisting()");
    }
}

void DomDataNetwork::readElements(DOMElement* top, const std::string& file, FileIds& ids) const {
    static const X childAsAttr("__child_as"), idAttr("_id");
    // What the classes of an element and of its parent tell, found once for each pair of tag
    // names (the parser keeps one copy of each name, so the elements of a pair share its
    // pointers): the two classes when the record must be checked, else nothing.
    struct Classes {
        bool check = false;
        Uml::Class cls, parent;
        std::vector<XString> found;  // the child roles already found for the pair
    };
    std::map<std::pair<const XMLCh*, const XMLCh*>, Classes> byTags;
    // Each element with its parent element (none for an element not under one) and its depth
    // below `top`.
    struct Entry {
        DOMElement* e;
        const DOMElement* p;
        int depth;
    };
    const DOMNode* above = top->getParentNode();
    std::vector<Entry> stack{
        {top, above && above->getNodeType() == DOMNode::ELEMENT_NODE ? static_cast<const DOMElement*>(above) : nullptr,
         0}};
    while (!stack.empty()) {
        const auto [e, p, depth] = stack.back();
        stack.pop_back();
        PymDom::RemoveWriterLayoutOf(e, depth);
        for (DOMElement* c = PymDom::FirstChildElement(e); c; c = PymDom::NextSiblingElement(c))
            stack.push_back(Entry{c, e, depth + 1});
        if (const DOMAttr* idNode = e->getAttributeNode(idAttr)) {
            const std::uint32_t id = PymDom::ParseId(PymDom::AttrValue(idNode));
            if (id != 0) ids.emplace_back(id, e);
        }
        const DOMAttr* childAs = e->getAttributeNode(childAsAttr);
        if (!childAs || !p) continue;
        auto known = byTags.find({e->getTagName(), p->getTagName()});
        if (known == byTags.end()) {
            Classes classes;
            auto cls = classesByName.find(e->getTagName());
            auto parent = classesByName.find(p->getTagName());
            // An element of a class the paradigm does not have is refused where it is read.
            // Where the classes tell the composition the record is not read (a move without
            // a role leaves it behind).
            if (cls != classesByName.end() && parent != classesByName.end() &&
                Uml::FindComposition(cls->second, parent->second).isNull()) {
                classes.check = true;
                classes.cls = cls->second;
                classes.parent = parent->second;
            }
            known = byTags.emplace(std::make_pair(e->getTagName(), p->getTagName()), classes).first;
        }
        if (!known->second.check) continue;
        const Uml::Class& elementClass = known->second.cls;
        const Uml::Class& parentClass = known->second.parent;
        std::vector<XString>& foundRoles = known->second.found;
        // The names of the record are blank-separated.
        for (const XMLCh* q = PymDom::AttrValue(childAs); q && *q;) {
            while (*q == ' ') ++q;
            const XMLCh* start = q;
            while (*q && *q != ' ') ++q;
            if (q == start) continue;
            const std::basic_string_view<XMLCh> token(start, static_cast<std::size_t>(q - start));
            bool seen = false;
            for (const XString& f : foundRoles) seen = seen || f == token;
            if (seen) continue;
            const XString name(token);
            bool found = false;
            for (const auto& [id, comp] : childAsNames_)
                if (comp.to == name && !comp.parent.isNull() && PymMeta::IsDerivedFrom(elementClass, comp.cls) &&
                    PymMeta::IsDerivedFrom(parentClass, comp.parent)) {
                    found = true;
                    break;
                }
            if (found) {
                foundRoles.push_back(name);
                continue;
            }
            std::string id = e->hasAttribute(idAttr) ? " " + PymDom::ToUtf8(e->getAttribute(idAttr)) : std::string();
            throw pym_exception("Composition child role " + PymDom::ToUtf8(name) +
                                " was not found in meta information: the " + PymDom::ToUtf8(e->getTagName()) +
                                id + " under a " + PymDom::ToUtf8(p->getTagName()) +
                                " in '" + file + "' is held under it, and no composition between the two classes "
                                "has that child role");
        }
    }
}

void DomDataNetwork::MapExistingIDs(DOMElement* top) {
    try {
        static const X idAttr("_id");
        FileIds ids;
        // Nesting comes from the file: walk it with a stack of our own.
        std::vector<DOMElement*> stack{top};
        std::vector<DOMElement*> children;  // of the element taken, kept for the next
        while (!stack.empty()) {
            DOMElement* e = stack.back();
            stack.pop_back();
            if (const DOMAttr* idNode = e->getAttributeNode(idAttr)) {
                std::uint32_t id = PymDom::ParseId(PymDom::AttrValue(idNode));
                if (id != 0) ids.emplace_back(id, e);
            }
            children.clear();
            for (DOMElement* c = PymDom::FirstChildElement(e); c; c = PymDom::NextSiblingElement(c)) children.push_back(c);
            stack.insert(stack.end(), children.rbegin(), children.rend());
        }
        mapIds(ids, true);
    } catch (const pym_exception&) {
        throw;
    } catch (...) {
        PymDom::RethrowAsPym("DomDataNetwork::MapExistingIDs()");
    }
}

void DomDataNetwork::mapIds(const FileIds& ids, bool inDocumentOrder) {
    try {
        // Room for every id at once: the table is not built again and again as it grows.
        elementsById.reserve(elementsById.size() + ids.size());
        for (const auto& [id, e] : ids) {
            std::uint32_t& c = domIdCounter();
            if (id < kFileIdCeiling) {
                if (id > c) c = id;
            } else if (id <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
                // Ids past INT32_MAX are never handed out and need no reservation.
                ++reservedFileIds()[id];
                reservedIds_.push_back(id);
            }
            auto [at, inserted] = elementsById.emplace(id, e);
            if (!inserted && !inDocumentOrder && at->second != e &&
                (at->second->compareDocumentPosition(e) & DOMNode::DOCUMENT_POSITION_PRECEDING))
                at->second = e;
        }
    } catch (const pym_exception&) {
        throw;
    } catch (...) {
        PymDom::RethrowAsPym("DomDataNetwork::MapExistingIDs()");
    }
}

void DomDataNetwork::InsertId(std::uint32_t id, DOMElement* element) { elementsById.emplace(id, element); }

DOMElement* DomDataNetwork::ElementById(const XMLCh* idText) const {
    auto it = elementsById.find(PymDom::ParseId(idText));
    return it == elementsById.end() ? nullptr : it->second;
}

DOMElement* DomDataNetwork::RequireElement(const XMLCh* idText) const {
    DOMElement* e = ElementById(idText);
    if (!e) throw pym_exception("DOM error: no object has the id '" + PymDom::ToUtf8(idText) + "'");
    return e;
}

void DomDataNetwork::ForgetSubtree(DOMElement* top) {
    static const X idAttr("_id");
    auto* ids = document_ ? &document_->ids : nullptr;
    std::vector<DOMElement*> stack{top};
    while (!stack.empty()) {
        DOMElement* e = stack.back();
        stack.pop_back();
        if (ids) {
            auto it = ids->find(e);
            if (it != ids->end()) {
                auto f = elementsById.find(it->second);
                if (f != elementsById.end() && f->second == e) elementsById.erase(f);
            }
        }
        if (e->hasAttribute(idAttr)) {
            auto f = elementsById.find(PymDom::ParseId(e->getAttribute(idAttr)));
            if (f != elementsById.end() && f->second == e) elementsById.erase(f);
        }
        for (DOMElement* c = e->getFirstElementChild(); c; c = c->getNextElementSibling()) stack.push_back(c);
    }
}

void DomDataNetwork::RememberSubtree(DOMElement* top) {
    static const X idAttr("_id");
    std::vector<DOMElement*> stack{top};
    while (!stack.empty()) {
        DOMElement* e = stack.back();
        stack.pop_back();
        if (document_) {
            auto it = document_->ids.find(e);
            if (it != document_->ids.end()) InsertId(it->second, e);
        }
        if (e->hasAttribute(idAttr)) {
            std::uint32_t id = PymDom::ParseId(e->getAttribute(idAttr));
            if (id != 0) InsertId(id, e);
        }
        for (DOMElement* c = e->getFirstElementChild(); c; c = c->getNextElementSibling()) stack.push_back(c);
    }
}

namespace {
// The meta object a generated access name is made from besides the role itself.
bool accessNameWatched(const Object& role) {
    if (!Uml::Watched(role)) return false;
    if (!role.impl->getStringAttr(Uml::GenericRole::attr_name).empty()) return true;
    const Object& kind = role.impl->type();
    if (PymMeta::IsDerivedFrom(kind, Uml::AssociationRole::metaClass))
        return Uml::Watched(Uml::MetaPeer(role, Uml::AssociationRole::role_target));
    if (PymMeta::IsDerivedFrom(kind, Uml::CompositionChildRole::metaClass))
        return Uml::Watched(Uml::MetaPeer(role, Uml::CompositionChildRole::role_target));
    if (PymMeta::IsDerivedFrom(kind, Uml::CompositionParentRole::metaClass)) {
        Uml::CompositionParentRole pr(AdoptRef{}, role.cloneImpl());
        Object other = Uml::OtherRole(pr);
        return Uml::Watched(Uml::MetaPeer(role, Uml::CompositionParentRole::role_target)) &&
               (other.isNull() || Uml::Watched(other));
    }
    return true;
}
}  // namespace

void DomDataNetwork::buildClasses(bool refuseDuplicates) const {
    const std::uint64_t model = Uml::MetaModelGeneration(), values = Uml::MetaValueGeneration();
    std::map<XString, Uml::Class> byName;
    std::map<std::int32_t, XString> names;
    std::map<XString, std::size_t> shared;
    bool watched = true;
    const Object* diagram = GetDescriptor() ? GetDescriptor()->diagram : nullptr;
    // After an edit of the meta-model: names the file can not tell apart (an attribute named
    // like a role would read, and overwrite, the role's ids) are refused before any element
    // is read or written by them, and the names last known stay, so that no rename is taken
    // from the refused meta-model into the document.
    if (!refuseDuplicates && diagram && !diagram->isNull()) PymMeta::CheckMetaModel(*diagram, PymMeta::kXmlFile);
    if (diagram && !diagram->isNull()) {
        watched = Uml::Watched(*diagram);
        Uml::Diagram d(AdoptRef{}, diagram->cloneImpl());
        for (const Uml::Class& c : d.classes().get()) {
            if (watched && !Uml::Watched(c)) watched = false;
            XString name = PymDom::FromUtf8(c.name().get());
            names.emplace(c.uniqueId(), name);
            if (!byName.emplace(name, c).second) {
                if (refuseDuplicates) throw pym_exception("Insert failed when creating meta classes by name map!");
                ++shared[name];
            }
        }
        for (const auto& n : shared) byName.erase(n.first);
    }
    // The names of the compositions reaching the classes and of the classes' attributes.
    std::map<std::int32_t, Renamed> childAs, attributes;
    std::map<std::pair<std::int32_t, std::int64_t>, Renamed> links;
    if (diagram && !diagram->isNull()) {
        Uml::Diagram d(AdoptRef{}, diagram->cloneImpl());
        for (const Uml::Class& c : d.classes().get()) {
            for (const Uml::CompositionChildRole& cr : c.childRoles().get()) {
                Uml::Composition comp = cr.parent();
                if (comp.isNull()) continue;
                if (watched && !(Uml::Watched(cr) && Uml::Watched(comp))) watched = false;
                // A composition still being built may lack its parent role so far.
                Uml::CompositionParentRole pr = comp.parentRole();
                Object parent = pr.isNull() ? Object() : Object(pr.target().get());
                childAs.emplace(comp.uniqueId(), Renamed{XString(), ChildAsName(comp), c, parent});
            }
            for (const Uml::Attribute& a : c.attributes().get()) {
                if (watched && !Uml::Watched(a)) watched = false;
                attributes.emplace(a.uniqueId(), Renamed{XString(), PymDom::FromUtf8(a.name().get()), c, Object()});
            }
            // The attributes that hold the class's links, named by roles (see LinkAttrsOf).
            auto link = [&](const Object& role, bool end) {
                if (watched && !accessNameWatched(role)) watched = false;
                XString name = PymDom::FromUtf8(Uml::RoleAccessName(role));
                if (end) name += X("_end_").str();
                links.emplace(std::pair{c.uniqueId(), std::int64_t{role.uniqueId()} * 2 + end},
                              Renamed{XString(), name, c, Object()});
            };
            for (const Uml::AssociationRole& r : Uml::AncestorAssociationTargetRoles(c)) link(r, false);
            Uml::Association assoc = c.association();
            if (!assoc.isNull()) {
                if (watched && !Uml::Watched(assoc)) watched = false;
                for (const Uml::AssociationRole& r : assoc.roles().get()) link(r, true);
            }
        }
    }
    // Classes renamed since the map was last built: their elements take the new name, so that
    // the document says what the meta-model says (and the next open of the file reads it).
    std::map<XString, XString> renamed;
    for (const auto& [id, name] : names) {
        auto old = classNames_.find(id);
        if (old != classNames_.end() && old->second != name) renamed.emplace(old->second, name);
    }
    if (!renamed.empty() && document_) retag(renamed);
    classesByName.swap(byName);
    classNames_.swap(names);
    sharedNames_.swap(shared);
    // The same for child roles and attributes: the elements' records and values follow.
    auto renames = [](const auto& was, const auto& is, std::vector<Renamed>& r) {
        for (const auto& [id, now] : is) {
            auto old = was.find(id);
            if (old != was.end() && old->second.to != now.to)
                r.push_back(Renamed{old->second.to, now.to, now.cls, now.parent});
        }
    };
    std::vector<Renamed> roles, attrs;
    renames(childAsNames_, childAs, roles);
    renames(attributeNames_, attributes, attrs);
    renames(linkNames_, links, attrs);
    if ((!roles.empty() || !attrs.empty()) && document_) renameInDocument(roles, attrs);
    childAsNames_.swap(childAs);
    attributeNames_.swap(attributes);
    linkNames_.swap(links);
    classesModel_ = model;
    classesValues_ = values;
    classesWatched_ = watched;
}

void DomDataNetwork::retag(const std::map<XString, XString>& renamed) const {
    try {
        DOMDocument* doc = document_->doc;
        // Found first, renamed after: a class may take the name another one gave up.
        std::vector<std::pair<DOMElement*, const XString*>> found;
        std::vector<DOMElement*> stack;
        if (doc->getDocumentElement()) stack.push_back(doc->getDocumentElement());
        while (!stack.empty()) {
            DOMElement* e = stack.back();
            stack.pop_back();
            auto it = renamed.find(e->getTagName());
            if (it != renamed.end()) found.emplace_back(e, &it->second);
            for (DOMElement* c = e->getFirstElementChild(); c; c = c->getNextElementSibling()) stack.push_back(c);
        }
        for (const auto& [e, name] : found)
            if (doc->renameNode(e, nullptr, name->c_str()) != e)
                throw pym_exception("DOM error: an element of the renamed class '" + PymDom::ToUtf8(name->c_str()) +
                                    "' could not take its new name in place");
        // The tags are no longer known to be in order.
        document_->sortedChildren.clear();
        DOMDocumentType* type = doc->getDoctype();
        auto root = type ? renamed.find(type->getName()) : renamed.end();
        if (root != renamed.end()) {
            DOMDocumentType* fresh = doc->getImplementation()->createDocumentType(
                root->second.c_str(), type->getPublicId(), type->getSystemId());
            doc->removeChild(type);
            doc->insertBefore(fresh, doc->getDocumentElement());
        }
    } catch (const pym_exception&) {
        throw;
    } catch (...) {
        PymDom::RethrowAsPym("DomDataNetwork: renaming the elements of a renamed class");
    }
}

XString DomDataNetwork::ChildAsName(const Object& composition) {
    Uml::CompositionChildRole cr = Uml::Composition(AdoptRef{}, composition.cloneImpl()).childRole();
    std::string n = cr.name();
    if (n.empty()) n = cr.target().get().name();
    return PymDom::FromUtf8(n);
}


void DomDataNetwork::renameInDocument(const std::vector<Renamed>& roles, const std::vector<Renamed>& attributes) const {
    try {
        static const X childAsAttr("__child_as"), desynchedAttr("desynched_atts");
        auto classOf = [&](const DOMElement* e) -> Object {
            if (!e) return Object();
            auto it = classesByName.find(e->getTagName());
            return it == classesByName.end() ? Object() : Object(it->second);
        };
        // The new name of an entry `from` on an element of class `cls` under a parent of
        // class `parent` (either null when its tag names no class), or null.
        auto renamedTo = [](const std::vector<Renamed>& list, const XString& from, const Object& cls,
                            const Object& parent) -> const XString* {
            for (const Renamed& r : list) {
                if (r.from != from) continue;
                if (!cls.isNull() && !PymMeta::IsDerivedFrom(cls, r.cls)) continue;
                if (!parent.isNull() && !r.parent.isNull() && !PymMeta::IsDerivedFrom(parent, r.parent)) continue;
                return &r.to;
            }
            return nullptr;
        };
        auto renameList = [&](DOMElement* e, const XMLCh* listAttr, const std::vector<Renamed>& list,
                              const Object& cls, const Object& parent) {
            if (list.empty() || !e->hasAttribute(listAttr)) return;
            XString joined;
            bool changed = false;
            for (const XString& t : blankSeparated(e->getAttribute(listAttr))) {
                const XString* to = renamedTo(list, t, cls, parent);
                if (!joined.empty()) joined += ' ';
                joined += to ? *to : t;
                changed = changed || to;
            }
            if (changed) e->setAttribute(listAttr, joined.c_str());
        };
        std::vector<DOMElement*> stack;
        if (document_->doc->getDocumentElement()) stack.push_back(document_->doc->getDocumentElement());
        while (!stack.empty()) {
            DOMElement* e = stack.back();
            stack.pop_back();
            const Object cls = classOf(e);
            DOMNode* p = e->getParentNode();
            const Object parent =
                p && p->getNodeType() == DOMNode::ELEMENT_NODE ? classOf(static_cast<DOMElement*>(p)) : Object();
            renameList(e, childAsAttr, roles, cls, parent);
            if (!cls.isNull() && !attributes.empty()) {
                // Read first, written after: an attribute may take the name another one gave up.
                std::vector<std::pair<const XString*, XString>> moved;
                for (const Renamed& a : attributes) {
                    if (!PymMeta::IsDerivedFrom(cls, a.cls)) continue;
                    DOMAttr* node = e->getAttributeNode(a.from.c_str());
                    // A value only the DTD supplies is not the object's own.
                    if (node && node->getSpecified()) moved.emplace_back(&a.to, XString(node->getValue()));
                }
                for (const Renamed& a : attributes)
                    if (PymMeta::IsDerivedFrom(cls, a.cls) && e->hasAttribute(a.from.c_str()))
                        if (auto* node = e->getAttributeNode(a.from.c_str()); node && node->getSpecified())
                            e->removeAttribute(a.from.c_str());
                for (const auto& [to, value] : moved) e->setAttribute(to->c_str(), value.c_str());
                renameList(e, desynchedAttr, attributes, cls, Object());
            }
            for (DOMElement* c = e->getFirstElementChild(); c; c = c->getNextElementSibling()) stack.push_back(c);
        }
    } catch (const pym_exception&) {
        throw;
    } catch (...) {
        PymDom::RethrowAsPym("DomDataNetwork: carrying a renamed child role or attribute into the document");
    }
}

void DomDataNetwork::refreshClasses() const {
    if (classesWatched_ && classesModel_ == Uml::MetaModelGeneration() &&
        classesValues_ == Uml::MetaValueGeneration())
        return;
    buildClasses(false);
}

Object DomDataNetwork::ClassOfElement(const DOMElement* element) const {
    refreshClasses();  // first: a rename gives the element its new tag
    return ClassOfTag(element->getTagName());
}

Object DomDataNetwork::ClassOfTag(const XMLCh* tag) const {
    refreshClasses();
    XString name = tag ? XString(tag) : XString();
    auto it = classesByName.find(name);
    if (it == classesByName.end()) {
        if (sharedNames_.count(name))
            throw pym_exception("Not found: more than one class of the paradigm is named '" + PymDom::ToUtf8(tag) +
                                "'");
        throw pym_exception("Not found");
    }
    return it->second;
}

void DomDataNetwork::forgetStaleNames() {
    refreshClasses();  // first: a renamed attribute or role takes its values with it
    const std::uint64_t model = Uml::MetaModelGeneration(), values = Uml::MetaValueGeneration();
    if (namesModel_ == model && namesValues_ == values) return;
    metaNames_.clear();
    linkAttrs_.clear();
    namesModel_ = model;
    namesValues_ = values;
}


XString DomDataNetwork::AttributeName(const Object& a) {
    forgetStaleNames();
    auto it = metaNames_.find(a.uniqueId());
    if (it != metaNames_.end()) return it->second;
    XString name = PymDom::FromUtf8(a.impl->getStringAttr(Uml::Attribute::attr_name));
    if (Uml::Watched(a)) metaNames_.emplace(a.uniqueId(), name);
    return name;
}

XString DomDataNetwork::AccessName(const Object& role) {
    forgetStaleNames();
    auto it = metaNames_.find(role.uniqueId());
    if (it != metaNames_.end()) return it->second;
    XString name = PymDom::FromUtf8(Uml::RoleAccessName(role));
    if (accessNameWatched(role)) metaNames_.emplace(role.uniqueId(), name);
    return name;
}

Object DomDataNetwork::CompositionOf(const Object& child, const Object& parent) {
    return Uml::FindComposition(child, parent);
}

bool DomDataNetwork::DerivedFrom(const Object& cls, const Object& base) { return PymMeta::IsDerivedFrom(cls, base); }

std::vector<DomDataNetwork::LinkAttr> DomDataNetwork::LinkAttrsOf(const Object& cls) {
    forgetStaleNames();
    auto it = linkAttrs_.find(cls.uniqueId());
    if (it != linkAttrs_.end()) return it->second;
    static const XString end = X("_end_").str();
    std::vector<LinkAttr> attrs;
    // Kept only when every meta object the names come from is watched.
    bool watched = Uml::Watched(cls);
    auto name = [&](const Object& role) {
        if (watched && !accessNameWatched(role)) watched = false;
        return AccessName(role);
    };
    for (const Uml::AssociationRole& r : Uml::AncestorAssociationTargetRoles(cls)) {
        Uml::AssociationRole other = Uml::OtherRole(r);
        Uml::Association assoc = r.parent();
        if (watched && !Uml::Watched(assoc)) watched = false;
        XString peer = name(other);
        if (!assoc.assocClass().get().isNull()) peer += end;
        attrs.push_back(LinkAttr{name(r), peer});
    }
    // Objects of an association class are links: their end attributes name the end objects.
    {
        Uml::Association assoc = Uml::Class(AdoptRef{}, cls.cloneImpl()).association();
        if (!assoc.isNull()) {
            if (watched && !Uml::Watched(assoc)) watched = false;
            for (const Uml::AssociationRole& r : assoc.roles().get())
                attrs.push_back(LinkAttr{name(r) + end, name(Uml::OtherRole(r))});
        }
    }
    if (watched) linkAttrs_.emplace(cls.uniqueId(), attrs);
    return attrs;
}

void DomDataNetwork::writeTo(const std::string& fileName) {
    refreshClasses();  // the elements of a class renamed since the last read carry its new name
    auto* rootObject = static_cast<DomObject*>(Root());
    PymDom::WriteDomDocument(rootObject->Element()->getOwnerDocument(), fileName, &document_->declaration);
}

void DomDataNetwork::CloseWithUpdate() {
    try {
        if (!isOpen()) throw pym_exception("DomDataNetwork::CloseWithUpdate(): the network is not open");
        try {
            try {
                writeTo(systemName);  // throws when it cannot write: the model stays open
            } catch (const pym_exception&) {
                throw;
            } catch (...) {
                PymDom::RethrowAsPym("DomDataNetwork::CloseWithUpdate()");
            }
        } catch (const pym_exception& e) {
            toldFailure_ = e.message;
            throw;
        }
        toldFailure_.clear();
        dropRoot();
    } catch (const pym_exception&) {
        throw;
    } catch (...) {
        PymDom::RethrowAsPym("DomDataNetwork::CloseWithUpdate()");
    }
}

void DomDataNetwork::CloseNoUpdate() {
    try {
        dropRoot();
    } catch (...) {
        PymDom::RethrowAsPym("DomDataNetwork::CloseNoUpdate()");
    }
}

void DomDataNetwork::SaveAs(std::string name) {
    try {
        if (!isOpen()) throw pym_exception("DomDataNetwork::SaveAs(): the network is not open");
        const std::string file = stripPrefix(name);
        const bool own = file == systemName;
        try {
            try {
                writeTo(file);
            } catch (const pym_exception&) {
                throw;
            } catch (...) {
                PymDom::RethrowAsPym("DomDataNetwork::SaveAs()");
            }
        } catch (const pym_exception& e) {
            if (own) toldFailure_ = e.message;
            throw;
        }
        if (own) toldFailure_.clear();
    } catch (const pym_exception&) {
        throw;
    } catch (...) {
        PymDom::RethrowAsPym("DomDataNetwork::SaveAs()");
    }
}

Object DomDataNetwork::ObjectById(std::int32_t id) {
    try {
        auto it = elementsById.find(static_cast<std::uint32_t>(id));
        if (it == elementsById.end() || !isOpen()) return Object();
        return Object(new DomObject(this, it->second));
    } catch (const pym_exception&) {
        throw;
    } catch (...) {
        PymDom::RethrowAsPym("DomDataNetwork::ObjectById()");
    }
}
