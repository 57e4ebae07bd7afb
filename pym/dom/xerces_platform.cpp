// The parser library is started while this library loads, before any network or
// document can exist, and stopped when the process ends.
#include <xercesc/util/PlatformUtils.hpp>

namespace {
struct XercesLifetime {
    XercesLifetime() { xercesc::XMLPlatformUtils::Initialize(); }
    ~XercesLifetime() { xercesc::XMLPlatformUtils::Terminate(); }
};
const XercesLifetime xercesLifetime;
}  // namespace
