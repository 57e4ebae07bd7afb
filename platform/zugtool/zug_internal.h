// Inner data of the in-process modelling tool: paradigms, the object store of a project,
// the failure type its operations raise and the file format's reader and writer.
// Shared by the files of platform/zugtool only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/zugtool/zug.h"

namespace zug::detail {

// What an operation raises inside the tool; the COM boundary turns it into a code and
// the thread's error description.
struct Failure {
    HResult code;
    std::string text;
};
[[noreturn]] inline void Fail(HResult code, std::string text) { throw Failure{code, std::move(text)}; }

enum class AttrType { String, Integer, Real, Boolean };

struct MetaItem {
    std::int32_t objType = OBJTYPE_NULL;
    std::string name;
    std::int32_t ref = 0;
    int owner = -1;  // model that defines a kind, role or aspect; -1: the root folder
    std::map<std::string, std::string> values;
    std::map<std::string, AttrType> attrs;
    std::vector<int> legalFolders, legalRoots;  // folder kinds
    std::vector<int> definedFCOs;               // root folder and models
    std::vector<int> definedFolders;            // root folder
    std::vector<int> roles, aspects;            // models
    int kind = -1;                              // roles
    std::vector<int> targets;                   // references: legal targets; sets: legal members (empty: any)
    std::vector<std::pair<int, int>> joins;     // connections: legal (src, dst) kinds (empty: any)
};

class MetaHandle;

// A paradigm with its meta handles; the handles share the paradigm's reference count, so
// that every meta object has one stable COM identity.
class Paradigm {
public:
    std::string name;
    std::vector<MetaItem> items;  // item index = meta index
    int rootFolder = -1;
    std::map<std::string, int> byName;  // folder and FCO kinds

    void AddRef() { ++refs_; }
    void Release();
    void BuildHandles();
    MetaHandle* Handle(int index);  // -1: the meta project; no reference added
    IUnknown* Unknown(int index);   // its COM identity
    int Kind(const std::string& kindName) const;  // -1 when none
    int Role(int model, const std::string& roleName) const;
    int Aspect(int model, const std::string& aspectName) const;

private:
    std::uint32_t refs_ = 0;
    std::vector<MetaHandle*> handles_;
    ~Paradigm();
    friend struct ParadigmDeleter;
};

class ParaPtr {
public:
    ParaPtr() = default;
    explicit ParaPtr(Paradigm* p) : p_(p) { if (p_) p_->AddRef(); }
    ParaPtr(const ParaPtr& o) : ParaPtr(o.p_) {}
    ParaPtr& operator=(ParaPtr o) { std::swap(p_, o.p_); return *this; }
    ~ParaPtr() { if (p_) p_->Release(); }
    Paradigm* operator->() const { return p_; }
    Paradigm& operator*() const { return *p_; }
    Paradigm* get() const { return p_; }
    explicit operator bool() const { return p_; }

private:
    Paradigm* p_ = nullptr;
};

// Parses a description; throws Failure(E_ZUG_PARADIGM).
ParaPtr ParseParadigm(const std::string& text, const std::string& origin);
// Registered paradigms first, then "<name>.zpd" in the search path.
ParaPtr FindParadigm(const std::string& name);
bool PlainParadigmName(const std::string& name);

using AttrValue = std::variant<std::string, std::int32_t, double, bool>;

struct Node {
    std::uint32_t serial = 0;
    std::int32_t type = OBJTYPE_NULL;
    int meta = -1;
    std::string name;
    std::uint32_t parent = 0;  // 0: none (the root folder)
    int role = -1;             // meta role inside a model
    std::vector<std::uint32_t> children;
    std::map<std::string, AttrValue> attrs;
    std::map<std::string, std::string> registry;
    std::map<int, std::pair<std::int32_t, std::int32_t>> parts;  // aspect -> (x, y)
    std::uint32_t derivedFrom = 0;
    bool instance = false, primary = false;
    std::uint32_t referred = 0;
    std::vector<std::uint32_t> members;
    std::uint32_t src = 0, dst = 0;
    std::vector<std::uint32_t> srcRefs, dstRefs;
};

struct Store {
    std::map<std::uint32_t, Node> nodes;
    std::uint32_t next = 1;
    std::uint32_t root = 0;
    // Archetype -> the objects derived from it (subtypes, instances and the copies of their
    // contents), kept by every change of the store.
    std::map<std::uint32_t, std::set<std::uint32_t>> derived;
};

inline constexpr std::uint32_t MAX_SERIAL = 100000000;

std::string IdText(std::int32_t type, std::uint32_t serial);
// Parses "id-%04x-%08x" strictly; false when malformed.
bool ParseIdText(const std::string& text, std::int32_t* type, std::uint32_t* serial);

// The rules the store obeys, shared by the operations and the file reader.
// Throws Failure(E_ZUG_RULE) describing the violation.
void CheckConnectionEnd(const Paradigm& p, const Store& s, std::uint32_t model, std::uint32_t end,
                        const std::vector<std::uint32_t>& refs, const char* which);
void CheckChildPlacement(const Paradigm& p, const Store& s, std::uint32_t parent, int meta, int role);
void FillParts(const Paradigm& p, Node& n, const Node& parent);
// `place` and every object above it.
std::set<std::uint32_t> PlaceAndAbove(const Store& s, std::uint32_t place);
// True when an object of top's subtree derives, at any level, from one of `places`. An
// object derived below a model it (or its contents) derives from would be copied into
// itself by every change of that model, without end.
bool DerivesFromAny(const Store& s, std::uint32_t top, const std::set<std::uint32_t>& places);

// Project files. WriteProject writes a temporary file and renames it.
void WriteProject(const std::string& path, const Paradigm& p, const Store& s);
Store ReadProject(const std::string& path, ParaPtr* paradigm);

}  // namespace zug::detail

namespace zug::detail {

std::optional<HResult> TakeInjected(const char* operation);

// Runs an operation's body at the COM boundary.
template <class F>
HResult Guard(const char* operation, F&& body) {
    if (std::optional<HResult> injected = TakeInjected(operation)) {
        zcom::SetErrorDescription(std::string("injected failure of ") + operation);
        return *injected;
    }
    try {
        body();
        return zcom::S_OK;
    } catch (const Failure& f) {
        zcom::SetErrorDescription(f.text);
        return f.code;
    } catch (const std::bad_alloc&) {
        return zcom::E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        zcom::SetErrorDescription(e.what());
        return zcom::E_FAIL;
    }
}

template <class T>
void Need(T* p) {
    if (!p) Fail(zcom::E_POINTER, "a required pointer argument is null");
}
// Stores p with a new reference in an out-parameter.
template <class T, class U>
void Give(T** out, U* p) {
    Need(out);
    *out = p;
    if (p) p->AddRef();
}
inline std::string U8(const wchar_t* s) { return s ? zcom::ToUtf8(s) : std::string(); }

}  // namespace zug::detail

namespace zug::detail {

// The snapshot collection behind every IZugCollection.
template <class T, std::uint32_t Tag>
class Collection final : public IZugCollection<T, Tag>, public zcom::ISupportErrorInfo, zcom::RefCounted {
public:
    using Interface = IZugCollection<T, Tag>;
    std::vector<zcom::ComPtr<T>> items;

    static Collection* New() { return new Collection; }
    void Add(T* p) { items.push_back(zcom::ComPtr<T>(p)); }
    void AddAdopted(T* p) { items.push_back(zcom::ComPtr<T>::Adopt(p)); }

    HResult QueryInterface(const Guid& iid, void** out) override {
        if (!out) return zcom::E_POINTER;
        if (iid == IUnknown::iid || iid == Interface::iid) {
            *out = static_cast<Interface*>(this);
        } else if (iid == zcom::ISupportErrorInfo::iid) {
            *out = static_cast<zcom::ISupportErrorInfo*>(this);
        } else {
            *out = nullptr;
            return zcom::E_NOINTERFACE;
        }
        AddRef();
        return zcom::S_OK;
    }
    HResult InterfaceSupportsErrorInfo(const Guid&) override { return zcom::S_OK; }
    std::uint32_t AddRef() override { return addRefImpl(); }
    std::uint32_t Release() override { return releaseImpl(this); }
    HResult get_Count(std::int32_t* count) override {
        return Guard("get_Count", [&] {
            Need(count);
            *count = static_cast<std::int32_t>(items.size());
        });
    }
    HResult Item(std::int32_t index, T** item) override {
        return Guard("Item", [&] {
            Need(item);
            *item = nullptr;
            if (index < 1 || static_cast<std::size_t>(index) > items.size())
                Fail(zcom::E_INVALIDARG, "collection index " + std::to_string(index) + " out of range");
            Give(item, items[index - 1].get());
        });
    }
    HResult GetAll(std::int32_t count, T** all) override {
        return Guard("GetAll", [&] {
            if (count != static_cast<std::int32_t>(items.size()))
                Fail(zcom::E_INVALIDARG, "GetAll: the count does not match the collection");
            if (count == 0) return;
            Need(all);
            for (std::size_t i = 0; i < items.size(); ++i) Give(&all[i], items[i].get());
        });
    }
    HResult Append(T* item) override {
        return Guard("Append", [&] {
            Need(item);
            Add(item);
        });
    }

private:
    Collection() = default;
    ~Collection() = default;
    friend class zcom::RefCounted;
};

using FCOList = Collection<IZugFCO, 1>;
using FolderList = Collection<IZugFolder, 2>;
using RoleList = Collection<IZugMetaRole, 3>;
using PointList = Collection<IZugConnPoint, 4>;
using PartList = Collection<IZugPart, 5>;
using MetaFCOList = Collection<IZugMetaFCO, 6>;
using MetaFolderList = Collection<IZugMetaFolder, 7>;

// Meta index behind a meta interface pointer of this paradigm; -2 when foreign.
int MetaIndexOf(const Paradigm& p, IUnknown* meta);

}  // namespace zug::detail
