// CString and CMapStringToString of the dialog layer.
#include "platform/mfc/cstring.h"

#include <cstring>

namespace mfc {

int32_t CString::Find(char c, int32_t start) const {
  // A negative start searches from the beginning; a start past the end finds nothing, so the
  // result is -1.
  if (start < 0) start = 0;
  size_t p = s_.find(c, static_cast<size_t>(start));
  return p == std::string::npos ? -1 : static_cast<int32_t>(p);
}

int32_t CString::ReverseFind(char c) const {
  size_t p = s_.rfind(c);
  return p == std::string::npos ? -1 : static_cast<int32_t>(p);
}

CString CString::Left(int32_t count) const {
  if (count <= 0) return CString();
  // substr clips a count that runs past the end, so Left(10) of "abc" gives "abc".
  return CString(s_.substr(0, static_cast<size_t>(count)));
}

CString CString::Mid(int32_t first) const {
  if (first < 0) first = 0;
  // Returning early here keeps substr from throwing out_of_range when first is past the size.
  if (static_cast<size_t>(first) >= s_.size()) return CString();
  return CString(s_.substr(static_cast<size_t>(first)));
}

CString CString::Mid(int32_t first, int32_t count) const {
  if (first < 0) first = 0;
  if (count <= 0 || static_cast<size_t>(first) >= s_.size()) return CString();
  return CString(s_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

int32_t CString::Compare(const char* text) const {
  // A null text compares as empty, and strcmp's result is folded to -1, 0 or 1: "ab" against "abc"
  // gives -1.
  int r = std::strcmp(s_.c_str(), text ? text : "");
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool CMapStringToString::Lookup(const char* key, CString& value) const {
  auto it = map_.find(CString(key));
  if (it == map_.end()) return false;
  value = it->second;
  return true;
}

void CMapStringToString::SetAt(const char* key, const char* value) {
  // Overwrites any existing value; a null key or value is stored as an empty string.
  map_[CString(key)] = CString(value);
}

bool CMapStringToString::RemoveKey(const char* key) {
  return map_.erase(CString(key)) > 0;
}

// A position is the address of the map node; std::map nodes stay put while
// the map is left alone, which is all a walk asks of it.
POSITION CMapStringToString::GetStartPosition() const {
  if (map_.empty()) return nullptr;
  return &*map_.begin();
}

void CMapStringToString::GetNextAssoc(POSITION& pos, CString& key, CString& value) const {
  if (!pos) return;
  const auto* node = static_cast<const std::pair<const CString, CString>*>(pos);
  key = node->first;
  value = node->second;
  // Each step finds the node again by key to get an iterator; after the last key, pos becomes
  // nullptr and the walk ends.
  auto it = map_.find(node->first);
  ++it;
  pos = it == map_.end() ? nullptr : &*it;
}

}  // namespace mfc
