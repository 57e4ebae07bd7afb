// CString and CMapStringToString: the 8-bit string and the string-to-string
// map of the dialog layer. Callers of the dialog library own and pass these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace mfc {

// A value string that converts to a zero-terminated text, as callers that
// were written against the Windows class library expect.
class CString {
 public:
  CString() = default;
  CString(const char* text) : s_(text ? text : "") {}  // NOLINT: implicit on purpose
  CString(std::string text) : s_(std::move(text)) {}   // NOLINT
  CString(const CString&) = default;
  CString(CString&&) noexcept = default;
  CString& operator=(const CString&) = default;
  CString& operator=(CString&&) noexcept = default;
  CString& operator=(const char* text) { s_ = text ? text : ""; return *this; }

  operator const char*() const { return s_.c_str(); }  // NOLINT
  const char* GetString() const { return s_.c_str(); }
  const std::string& str() const { return s_; }

  int32_t GetLength() const { return static_cast<int32_t>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  char GetAt(int32_t i) const { return s_.at(static_cast<size_t>(i)); }
  int32_t Find(char c, int32_t start = 0) const;
  int32_t ReverseFind(char c) const;
  CString Left(int32_t count) const;
  CString Mid(int32_t first) const;
  CString Mid(int32_t first, int32_t count) const;

  CString& operator+=(const CString& other) { s_ += other.s_; return *this; }
  CString& operator+=(const char* text) { if (text) s_ += text; return *this; }
  CString& operator+=(char c) { s_ += c; return *this; }
  friend CString operator+(CString a, const CString& b) { a += b; return a; }
  friend CString operator+(CString a, const char* b) { a += b; return a; }
  friend CString operator+(const char* a, const CString& b) { CString r(a); r += b; return r; }

  // Byte-wise comparison, as the Windows class library does for 8-bit text.
  int32_t Compare(const char* text) const;
  friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
  friend bool operator==(const CString& a, const char* b) { return a.s_ == (b ? b : ""); }
  friend bool operator<(const CString& a, const CString& b) { return a.s_ < b.s_; }

 private:
  std::string s_;
};

// Iteration cursor of the collection classes; nullptr ends a walk.
using POSITION = const void*;

// Map from string to string. Iteration runs in byte order of the keys, so
// that what a dialog hands back reads the same on every run.
class CMapStringToString {
 public:
  int32_t GetCount() const { return static_cast<int32_t>(map_.size()); }
  bool IsEmpty() const { return map_.empty(); }
  bool Lookup(const char* key, CString& value) const;
  void SetAt(const char* key, const char* value);
  CString& operator[](const char* key) { return map_[CString(key)]; }
  bool RemoveKey(const char* key);
  void RemoveAll() { map_.clear(); }

  // Walk: POSITION p = m.GetStartPosition(); while (p) m.GetNextAssoc(p, k, v);
  // The map must not change during a walk.
  POSITION GetStartPosition() const;
  void GetNextAssoc(POSITION& pos, CString& key, CString& value) const;

 private:
  std::map<CString, CString> map_;
};

}  // namespace mfc
