// Placeholder bodies of the default array operations; replaced by the text codecs.
#include "pym/core/object.h"

namespace {
[[noreturn]] void notYet() { throw pym_exception("Pym: array attributes are not supported by this backend yet"); }
}  // namespace

std::vector<std::string> ObjectImpl::getStringAttrArr(const Object&) { notYet(); }
void ObjectImpl::setStringAttrArr(const Object&, const std::vector<std::string>&, bool) { notYet(); }
std::vector<bool> ObjectImpl::getBooleanAttrArr(const Object&) { notYet(); }
void ObjectImpl::setBooleanAttrArr(const Object&, const std::vector<bool>&, bool) { notYet(); }
std::vector<std::int64_t> ObjectImpl::getIntegerAttrArr(const Object&) { notYet(); }
void ObjectImpl::setIntegerAttrArr(const Object&, const std::vector<std::int64_t>&, bool) { notYet(); }
std::vector<double> ObjectImpl::getRealAttrArr(const Object&) { notYet(); }
void ObjectImpl::setRealAttrArr(const Object&, const std::vector<double>&, bool) { notYet(); }
