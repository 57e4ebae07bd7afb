/*
 * Finds the bytes of DTDs for the XML backend and limits what the parser may load. LocateDtd first
 * tries resources of type "DTD" in each enumerated module, keeping each resource's bytes by handle
 * so that the memory input sources it returns point at them without copying. Failing that, it
 * tries a readable regular file found by FindReadableFile. DomEntityResolver accepts only the
 * external entity whose system id equals the one given to SetDoctypeSystemId, which must be called
 * before parsing. It falls back to a relative file beside the document and otherwise throws.
 * DescribeDtdSearch builds the matching error text from the same PATH walk.
 */
#include "pym/dom/dtd_locator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <vector>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLString.hpp>

#include "platform/resources/module_resources.h"
#include "pym/core/pym_exception.h"
#include "pym/dom/xml_text.h"

using namespace xercesc;

namespace PymDom {
namespace {

// Resource handle to the resource's bytes, for the life of the process.
std::map<const void*, const unsigned char*>& dtdResourceCache() {
    // Allocated with new and never deleted, so the map is not destroyed at process exit while the
    // pointers it holds may still be read.
    static auto* cache = new std::map<const void*, const unsigned char*>;
    return *cache;
}

// Only regular files: a FIFO or a device named by a file's content must never be opened.
bool isReadableRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// Modules are searched in enumeration order, and the first module with a matching resource wins.
bool findResource(const std::string& name, ModuleResources::Resource& out) {
    std::vector<ModuleResources::Module> modules;
    if (!ModuleResources::EnumerateModules(modules)) {
        // Without enumeration only the program itself can be searched.
        return ModuleResources::FindResource(ModuleResources::MainModule(), "DTD", name, out);
    }
    for (const auto& m : modules)
        if (ModuleResources::FindResource(m, "DTD", name, out)) return true;
    return false;
}

InputSource* fileSource(const std::string& path) {
    XString p = FromUtf8(path);
    return new LocalFileInputSource(p.c_str());
}

bool hasScheme(const std::string& s) {
    auto colon = s.find(':');
    if (colon == std::string::npos || colon < 2) return false;  // one letter: a drive, not a scheme
    for (std::size_t i = 0; i < colon; ++i) {
        char c = s[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
    }
    return true;
}

// The folder of the document being parsed, when it is a local file.
std::string localFolderOf(const std::string& baseUri) {
    std::string path = baseUri;
    if (path.rfind("file://", 0) == 0) path = path.substr(7);
    else if (hasScheme(path)) return "";
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The folders of PATH that a DTD file is looked for in: its entries up to the first empty one.
std::vector<std::string> pathFolders() {
    std::vector<std::string> folders;
    const char* path = std::getenv("PATH");
    if (!path) return folders;
    std::string value(path);
    std::size_t start = 0;
    // For example, PATH "/usr/bin::/bin" yields only "/usr/bin". A trailing colon also ends the
    // loop, because start then reaches the end.
    while (start < value.size()) {
        std::size_t end = value.find(':', start);
        std::string entry = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (entry.empty()) break;
        folders.push_back(std::move(entry));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return folders;
}

}  // namespace

std::string FindReadableFile(const std::string& name) {
    // The name is tried first as given, so a relative name is resolved against the working folder
    // before any PATH entry.
    if (isReadableRegularFile(name)) return name;
    for (const std::string& folder : pathFolders()) {
        std::string candidate = folder + '/' + name;
        if (isReadableRegularFile(candidate)) return candidate;
    }
    return "";
}

InputSource* LocateDtd(const std::string& name) {
    ModuleResources::Resource res;
    if (findResource(name, res)) {
        auto& cache = dtdResourceCache();
        auto it = cache.find(res.handle);
        // The first lookup of a handle stores its data, and later lookups reuse the stored
        // pointer. The buffer is not adopted (last argument false), so deleting the input source
        // leaves the resource bytes alone.
        if (it == cache.end()) it = cache.emplace(res.handle, res.data).first;
        return new MemBufInputSource(it->second, res.size, "MBIS", false);
    }
    std::string path = FindReadableFile(name);
    if (!path.empty()) return fileSource(path);
    return nullptr;
}

std::string DescribeDtdSearch(const std::vector<std::string>& names) {
    std::string quoted;
    for (std::size_t i = 0; i < names.size(); ++i)
        quoted += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + ("'" + names[i] + "'");
    std::string cwd;
    {
        std::vector<char> buf(4096);
        // When getcwd fails, for instance on a path longer than the buffer, cwd stays empty and
        // the sentence leaves out the folder in parentheses.
        if (::getcwd(buf.data(), buf.size())) cwd = buf.data();
    }
    std::string folders;
    for (const std::string& folder : pathFolders()) folders += (folders.empty() ? "" : ":") + folder;
    return "none named " + quoted + " is built into the program or the libraries it loaded, nor is a readable " +
           (names.size() == 1 ? "file" : "file of these names") + " in the working folder" +
           (cwd.empty() ? "" : " (" + cwd + ")") + " or in a folder of PATH" +
           (folders.empty() ? " (PATH is not set)" : " (" + folders + ")");
}

std::size_t DtdResourceCacheSize() { return dtdResourceCache().size(); }

void DomEntityResolver::SetDoctypeSystemId(const XMLCh* systemId) {
    // A null id clears the doctype, so every later entity is refused.
    haveDoctype_ = systemId != nullptr;
    doctypeSystemId_ = ToUtf8(systemId);
}

InputSource* DomEntityResolver::resolveEntity(XMLResourceIdentifier* id) {
    std::string sys = ToUtf8(id->getSystemId());
    // Refuses any other resource type, any call made before a doctype id was set, and any system
    // id whose UTF-8 form differs from the doctype's.
    if (id->getResourceIdentifierType() != XMLResourceIdentifier::ExternalEntity || !haveDoctype_ ||
        sys != doctypeSystemId_)
        throw pym_exception("External entity refused: '" + sys + "'. Only the document's DTD is read.");
    if (InputSource* s = LocateDtd(sys)) return s;
    // A DTD kept beside the document it belongs to.
    if (!hasScheme(sys) && !sys.empty() && sys[0] != '/') {
        std::string folder = localFolderOf(ToUtf8(id->getBaseURI()));
        if (!folder.empty()) {
            std::string candidate = folder + '/' + sys;
            if (isReadableRegularFile(candidate)) return fileSource(candidate);
        }
    }
    throw pym_exception("DTD could not be resolved: '" + sys +
                        "'. It is neither built into the program nor a readable file here, beside the document or "
                        "in PATH.");
}

}  // namespace PymDom
