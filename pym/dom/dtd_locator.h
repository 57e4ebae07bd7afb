// Where the XML backend finds a paradigm's DTD: resources of type "DTD" built into the
// loaded modules first, then readable files (as named, or along PATH). Also the entity
// resolver that OpenExisting gives the parser. Used by DomDataNetwork.
#pragma once

#include <string>
#include <vector>

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>

namespace PymDom {

// A new input source for the DTD called `name` (the caller owns it), or nullptr.
xercesc::InputSource* LocateDtd(const std::string& name);

// `name` when it names a readable regular file, else the first entry of PATH (split at
// ':', the walk ending at an empty entry) holding one as entry/name; else "".
std::string FindReadableFile(const std::string& name);

// Where LocateDtd looked for the DTDs called `names` and found none, as the rest of a
// sentence: the built-in DTDs, the working folder and the folders of PATH it searched.
std::string DescribeDtdSearch(const std::vector<std::string>& names);

// Serves the parser the document's DTD and nothing else: the DTD comes from LocateDtd, or
// as a regular local file beside the document; every other external entity, and every
// URL, is refused with pym_exception before anything is opened.
class DomEntityResolver : public xercesc::XMLEntityResolver {
public:
    // The system id the document's DOCTYPE names; only it is resolved.
    void SetDoctypeSystemId(const XMLCh* systemId);
    xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier* id) override;

private:
    std::string doctypeSystemId_;
    bool haveDoctype_ = false;
};

// How many DTD resources the lookup has taken into its cache (tests read it).
std::size_t DtdResourceCacheSize();

}  // namespace PymDom
