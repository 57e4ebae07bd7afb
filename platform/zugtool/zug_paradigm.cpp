// Paradigms of the tool: the description-file reader, the registry of paradigms given by
// code, the search path, and the meta objects as COM objects.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/zugtool/zug_internal.h"

namespace zug::detail {

namespace {

const std::map<std::string, std::int32_t>& KindWords() {
    static const std::map<std::string, std::int32_t> words{{"model", OBJTYPE_MODEL},
                                                           {"atom", OBJTYPE_ATOM},
                                                           {"reference", OBJTYPE_REFERENCE},
                                                           {"set", OBJTYPE_SET},
                                                           {"connection", OBJTYPE_CONNECTION}};
    return words;
}

// Holds paradigms given as text by RegisterParadigm, keyed by paradigm name; FindParadigm looks
// here before it searches any directory, and each entry keeps its paradigm alive through its
// ParaPtr.
std::map<std::string, ParaPtr>& Registered() {
    static std::map<std::string, ParaPtr> table;
    return table;
}

}  // namespace

// ---- meta objects ----

class MetaHandle final : public IZugMetaModel,
                         public IZugMetaRole,
                         public IZugMetaFolder,
                         public IZugMetaProject,
                         public zcom::ISupportErrorInfo {
public:
    // Holds a raw paradigm pointer without a reference. The paradigm creates its handles and
    // deletes them in its destructor, so a handle lives exactly as long as its paradigm.
    MetaHandle(Paradigm* p, int index) : p_(p), index_(index) {}

    // Every handle reaches IZugMetaBase through the same IZugMetaModel path, whatever its object
    // type, so the IUnknown pointer is the same for all of its interfaces. MetaIndexOf compares
    // these pointers to identify a meta object.
    IUnknown* Unknown() { return static_cast<IZugMetaBase*>(static_cast<IZugMetaModel*>(this)); }

    HResult QueryInterface(const Guid& iid, void** out) override {
        if (!out) return zcom::E_POINTER;
        *out = nullptr;
        // Index -1 is the meta project. It has no MetaItem, so it is given its type here instead
        // of calling item(), which would throw.
        std::int32_t t = index_ < 0 ? OBJTYPE_PROJECT : item().objType;
        if (iid == IUnknown::iid) *out = Unknown();
        else if (iid == zcom::ISupportErrorInfo::iid) *out = static_cast<zcom::ISupportErrorInfo*>(this);
        else if (t == OBJTYPE_PROJECT) {
            if (iid == IZugMetaProject::iid) *out = static_cast<IZugMetaProject*>(this);
        } else if (iid == IZugMetaBase::iid) {
            *out = t == OBJTYPE_ROLE     ? static_cast<IZugMetaBase*>(static_cast<IZugMetaRole*>(this))
                   : t == OBJTYPE_FOLDER ? static_cast<IZugMetaBase*>(static_cast<IZugMetaFolder*>(this))
                                         : static_cast<IZugMetaBase*>(static_cast<IZugMetaModel*>(this));
        } else if (iid == IZugMetaFCO::iid) {
            // Only object types in the range from OBJTYPE_MODEL through OBJTYPE_SET answer as a
            // kind. Any other type leaves *out null and gets E_NOINTERFACE below.
            if (t >= OBJTYPE_MODEL && t <= OBJTYPE_SET) *out = static_cast<IZugMetaFCO*>(this);
        } else if (iid == IZugMetaModel::iid) {
            if (t == OBJTYPE_MODEL) *out = static_cast<IZugMetaModel*>(this);
        } else if (iid == IZugMetaRole::iid) {
            if (t == OBJTYPE_ROLE) *out = static_cast<IZugMetaRole*>(this);
        } else if (iid == IZugMetaFolder::iid) {
            if (t == OBJTYPE_FOLDER) *out = static_cast<IZugMetaFolder*>(this);
        }
        if (!*out) return zcom::E_NOINTERFACE;
        AddRef();
        return zcom::S_OK;
    }
    // The handle has no count of its own. Each reference counts on the paradigm, so any interface
    // pointer to a meta object keeps the whole paradigm and all of its handles alive. The returned
    // numbers are fixed and say nothing about the real count.
    std::uint32_t AddRef() override {
        p_->AddRef();
        return 2;
    }
    std::uint32_t Release() override {
        // This can drop the paradigm's last reference, which deletes the paradigm and this handle
        // with it. Nothing may touch members after this call.
        p_->Release();
        return 1;
    }
    HResult InterfaceSupportsErrorInfo(const Guid&) override { return zcom::S_OK; }

    HResult get_Name(BString* name) override {
        return Guard("get_Name", [&] {
            Need(name);
            *name = BString::FromUtf8(index_ < 0 ? p_->name : item().name);
        });
    }
    HResult get_MetaRef(std::int32_t* ref) override {
        return Guard("get_MetaRef", [&] {
            Need(ref);
            *ref = index_ < 0 ? 1000 : item().ref;
        });
    }
    HResult get_ObjType(std::int32_t* type) override {
        return Guard("get_ObjType", [&] {
            Need(type);
            *type = index_ < 0 ? OBJTYPE_PROJECT : item().objType;
        });
    }
    HResult GetStrValue(const wchar_t* name, BString* value) override {
        return Guard("GetStrValue", [&] {
            Need(name);
            Need(value);
            // A key that was never set by a value line gives an empty string and S_OK, not an
            // error.
            auto it = item().values.find(U8(name));
            *value = BString::FromUtf8(it == item().values.end() ? std::string() : it->second);
        });
    }
    HResult get_DefinedFCOByName(const wchar_t* name, VBool, IZugMetaFCO** kind) override {
        return Guard("get_DefinedFCOByName", [&] {
            Need(kind);
            *kind = nullptr;
            Need(name);
            std::string n = U8(name);
            // Searches only the kinds defined directly in this model or root folder, not kinds
            // nested deeper. Called on the meta project, item() fails with E_NOTIMPL.
            for (int k : item().definedFCOs)
                if (p_->items[k].name == n) return Give(kind, Fco(k));
            Fail(E_ZUG_NOTFOUND, "no kind named '" + n + "' is defined in " + item().name);
        });
    }
    HResult get_DefinedFCOs(IZugMetaFCOs** kinds) override;
    HResult get_Roles(IZugMetaRoles** roles) override;
    HResult get_RoleByName(const wchar_t* name, IZugMetaRole** role) override {
        return Guard("get_RoleByName", [&] {
            Need(role);
            *role = nullptr;
            Need(name);
            RequireType(OBJTYPE_MODEL);
            // Role names are unique only within one model, so the lookup is scoped to this model's
            // roles.
            int r = p_->Role(index_, U8(name));
            if (r < 0) Fail(E_ZUG_NOTFOUND, "model " + item().name + " has no role named '" + U8(name) + "'");
            Give(role, RoleOf(r));
        });
    }
    HResult LegalRoles(IZugMetaFCO* kind, IZugMetaRoles** roles) override;
    HResult get_Aspects(IZugMetaFCOs** aspects) override;
    HResult get_Kind(IZugMetaFCO** kind) override {
        return Guard("get_Kind", [&] {
            RequireType(OBJTYPE_ROLE);
            Give(kind, Fco(item().kind));
        });
    }
    HResult get_ParentModel(IZugMetaModel** model) override {
        return Guard("get_ParentModel", [&] {
            RequireType(OBJTYPE_ROLE);
            // readRole always sets a role's owner to a model index, so this cast matches the
            // handle's real type.
            Give(model, static_cast<IZugMetaModel*>(Of(item().owner)));
        });
    }
    HResult get_DefinedFolders(IZugMetaFolders** folders) override;
    HResult get_LegalChildFolderByName(const wchar_t* name, IZugMetaFolder** folder) override {
        return Guard("get_LegalChildFolderByName", [&] {
            Need(folder);
            *folder = nullptr;
            Need(name);
            RequireType(OBJTYPE_FOLDER);
            // When no name matches, the out-parameter stays null and the call still returns S_OK.
            // get_LegalRootObjectByName below behaves the same way.
            for (int f : item().legalFolders)
                if (p_->items[f].name == U8(name)) return Give(folder, static_cast<IZugMetaFolder*>(Of(f)));
        });
    }
    HResult get_LegalRootObjectByName(const wchar_t* name, IZugMetaFCO** kind) override {
        return Guard("get_LegalRootObjectByName", [&] {
            Need(kind);
            *kind = nullptr;
            Need(name);
            RequireType(OBJTYPE_FOLDER);
            for (int k : item().legalRoots)
                if (p_->items[k].name == U8(name)) return Give(kind, Fco(k));
        });
    }
    HResult get_RootFolder(IZugMetaFolder** folder) override {
        return Guard("get_RootFolder", [&] { Give(folder, static_cast<IZugMetaFolder*>(Of(p_->rootFolder))); });
    }

    Paradigm* paradigm() const { return p_; }
    int index() const { return index_; }

private:
    const MetaItem& item() const {
        // Guards every accessor that needs a MetaItem. Without it, index -1 would read before the
        // start of the items vector.
        if (index_ < 0) Fail(zcom::E_NOTIMPL, "not valid on the meta project");
        return p_->items[index_];
    }
    void RequireType(std::int32_t t) const {
        if (item().objType != t) Fail(zcom::E_NOINTERFACE, "operation not valid on meta object " + item().name);
    }
    MetaHandle* Of(int i) const { return p_->Handle(i); }
    IZugMetaFCO* Fco(int i) const { return static_cast<IZugMetaFCO*>(Of(i)); }
    IZugMetaRole* RoleOf(int i) const { return static_cast<IZugMetaRole*>(Of(i)); }

    Paradigm* p_;
    int index_;
};

HResult MetaHandle::get_DefinedFCOs(IZugMetaFCOs** kinds) {
    return Guard("get_DefinedFCOs", [&] {
        // The collection is a snapshot built on each call. Adopt takes over New's initial
        // reference, Add gives each element its own reference, and Give adds the caller's
        // reference before the local ComPtr lets go of the list.
        zcom::ComPtr<MetaFCOList> list = zcom::ComPtr<MetaFCOList>::Adopt(MetaFCOList::New());
        for (int k : item().definedFCOs) list->Add(Fco(k));
        Give(kinds, static_cast<IZugMetaFCOs*>(list.get()));
    });
}

HResult MetaHandle::get_Roles(IZugMetaRoles** roles) {
    return Guard("get_Roles", [&] {
        RequireType(OBJTYPE_MODEL);
        auto list = zcom::ComPtr<RoleList>::Adopt(RoleList::New());
        for (int r : item().roles) list->Add(RoleOf(r));
        Give(roles, static_cast<IZugMetaRoles*>(list.get()));
    });
}

HResult MetaHandle::LegalRoles(IZugMetaFCO* kind, IZugMetaRoles** roles) {
    return Guard("LegalRoles", [&] {
        RequireType(OBJTYPE_MODEL);
        // MetaIndexOf returns -1 for the meta project and -2 for null or foreign pointers. Both
        // are refused because only a kind index can match a role's kind.
        int k = MetaIndexOf(*p_, kind);
        if (k < 0) Fail(zcom::E_INVALIDARG, "LegalRoles: the kind is not a kind of this paradigm");
        auto list = zcom::ComPtr<RoleList>::Adopt(RoleList::New());
        for (int r : item().roles)
            if (p_->items[r].kind == k) list->Add(RoleOf(r));
        Give(roles, static_cast<IZugMetaRoles*>(list.get()));
    });
}

HResult MetaHandle::get_Aspects(IZugMetaFCOs** aspects) {
    return Guard("get_Aspects", [&] {
        RequireType(OBJTYPE_MODEL);
        auto list = zcom::ComPtr<MetaFCOList>::Adopt(MetaFCOList::New());
        // Aspects are plain named meta objects; they travel in a kind collection.
        for (int a : item().aspects) list->Add(Fco(a));
        Give(aspects, static_cast<IZugMetaFCOs*>(list.get()));
    });
}

HResult MetaHandle::get_DefinedFolders(IZugMetaFolders** folders) {
    return Guard("get_DefinedFolders", [&] {
        RequireType(OBJTYPE_FOLDER);
        auto list = zcom::ComPtr<MetaFolderList>::Adopt(MetaFolderList::New());
        for (int f : item().definedFolders) list->Add(static_cast<IZugMetaFolder*>(Of(f)));
        Give(folders, static_cast<IZugMetaFolders*>(list.get()));
    });
}

// ---- Paradigm ----

Paradigm::~Paradigm() {
    // Handles are owned here and not counted themselves. They die together with the paradigm once
    // its last ParaPtr or interface reference is released.
    for (MetaHandle* h : handles_) delete h;
}

void Paradigm::Release() {
    if (--refs_ == 0) delete this;
}

void Paradigm::BuildHandles() {
    handles_.reserve(items.size() + 1);
    // Slot 0 holds the meta project (index -1), so item i sits in slot i+1. BuildHandles must run
    // after every item exists, which means after the whole description has been read.
    for (int i = -1; i < static_cast<int>(items.size()); ++i) handles_.push_back(new MetaHandle(this, i));
}

// Example: Handle(-1) gives handles_[0] and Handle(3) gives handles_[4]. An index outside the
// range makes at() throw std::out_of_range, which Guard turns into E_FAIL.
MetaHandle* Paradigm::Handle(int index) { return handles_.at(static_cast<std::size_t>(index + 1)); }

IUnknown* Paradigm::Unknown(int index) { return Handle(index)->Unknown(); }

int Paradigm::Kind(const std::string& kindName) const {
    // byName holds only folder and FCO kinds from pass 1, so roles and aspects cannot be found
    // through it.
    auto it = byName.find(kindName);
    return it == byName.end() ? -1 : it->second;
}

int Paradigm::Role(int model, const std::string& roleName) const {
    for (int r : items[model].roles)
        if (items[r].name == roleName) return r;
    return -1;
}

int Paradigm::Aspect(int model, const std::string& aspectName) const {
    for (int a : items[model].aspects)
        if (items[a].name == aspectName) return a;
    return -1;
}

int MetaIndexOf(const Paradigm& p, IUnknown* meta) {
    if (!meta) return -2;
    // Every interface of a meta object lives in one MetaHandle; find it by COM identity.
    zcom::ComPtr<IUnknown> unk;
    // A pointer to any interface of a handle is reduced to its IUnknown first, so callers may pass
    // a role, folder or kind pointer alike.
    if (zcom::Failed(meta->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(unk.put())))) return -2;
    // A linear scan over all handles, the meta project included, so the meta project yields -1.
    for (int i = -1; i < static_cast<int>(p.items.size()); ++i)
        if (const_cast<Paradigm&>(p).Unknown(i) == unk.get()) return i;
    return -2;
}

// ---- description files ----

namespace {

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> w;
    std::istringstream in(line);
    // Splits on any run of whitespace, so indentation and repeated blanks between words have no
    // effect.
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

struct Line {
    int number;
    std::vector<std::string> words;
    std::string rest;  // text after the fourth word, for "value"
};

// Of "value <kind> <key> <text to the end of the line>": the text, without trailing blanks.
std::string ValueText(const std::string& raw) {
    // Skips the first three words (value, kind and key) by alternately jumping over blanks and
    // over non-blanks. Example: "value Box icon a # b  " yields "a # b".
    std::size_t pos = 0;
    for (int k = 0; k < 3 && pos != std::string::npos; ++k) {
        pos = raw.find_first_not_of(" \t", pos);
        pos = pos == std::string::npos ? pos : raw.find_first_of(" \t", pos);
    }
    // Fewer than three words, or nothing after the key, gives an empty text.
    if (pos == std::string::npos) return std::string();
    pos = raw.find_first_not_of(" \t", pos);
    if (pos == std::string::npos) return std::string();
    std::string rest = raw.substr(pos);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.pop_back();
    return rest;
}

// The lines that say something, their words without comments ("#" to the end of the line,
// but on a value line, whose text may hold one).
std::vector<Line> DescriptionLines(const std::string& text) {
    std::vector<Line> lines;
    std::istringstream in(text);
    int number = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++number;
        // A line whose raw text starts with "value" keeps its '#'. On every other line, '#' starts
        // a comment that runs to the end of the line.
        if (auto hash = raw.find('#'); hash != std::string::npos && raw.compare(0, 5, "value") != 0)
            raw.erase(hash);
        Line l{number, Words(raw), {}};
        // Blank and comment-only lines are dropped here. Every later pass can therefore rely on
        // words[0] existing.
        if (l.words.empty()) continue;
        if (l.words[0] == "value") l.rest = ValueText(raw);
        lines.push_back(std::move(l));
    }
    return lines;
}

// Reads a description in two passes over its lines: first the paradigm's name and every
// folder and kind, so that later lines may name them in any order; then everything else;
// last, where each folder and kind is defined.
class ParadigmReader {
public:
    ParadigmReader(const std::string& text, const std::string& origin)
        : origin_(origin), lines_(DescriptionLines(text)), p_(new Paradigm) {}

    ParaPtr Read() {
        declareNames();
        // Sized after pass 1, so it covers exactly the folders and kinds. Roles and aspects are
        // appended later and fall outside it.
        definedIn_.assign(p_->items.size(), -1);
        for (const Line& l : lines_) readLine(l);
        placeDefinitions();
        p_->BuildHandles();
        return p_;
    }

private:
    void bad(const Line& l, const std::string& why) const {
        Fail(E_ZUG_PARADIGM, "paradigm " + origin_ + " line " + std::to_string(l.number) + ": " + why);
    }

    int add(MetaItem m) {
        // Example: the first declared item gets 1001 and the tenth gets 1010. Because roles and
        // aspects are added in pass 2, they always number after every folder and kind.
        m.ref = 1001 + static_cast<std::int32_t>(p_->items.size());
        p_->items.push_back(std::move(m));
        return static_cast<int>(p_->items.size()) - 1;
    }

    // Pass 1.
    void declareNames() {
        for (const Line& l : lines_) {
            const std::string& w0 = l.words[0];
            if (w0 == "paradigm") {
                if (l.words.size() != 2) bad(l, "expected: paradigm <name>");
                if (!p_->name.empty()) bad(l, "a second paradigm line");
                p_->name = l.words[1];
            } else if (w0 == "folder" || KindWords().count(w0)) {
                if (l.words.size() < 2) bad(l, "expected: " + w0 + " <name> ...");
                MetaItem m;
                m.objType = w0 == "folder" ? OBJTYPE_FOLDER : KindWords().at(w0);
                m.name = l.words[1];
                if (p_->byName.count(m.name)) bad(l, "the name " + m.name + " is declared twice");
                int i = add(std::move(m));
                // The name is read back from items because m has been moved from.
                p_->byName[p_->items[i].name] = i;
                // The first folder line in the text becomes the root folder.
                if (w0 == "folder" && p_->rootFolder < 0) p_->rootFolder = i;
            }
        }
        if (p_->name.empty()) Fail(E_ZUG_PARADIGM, "paradigm " + origin_ + ": no paradigm line");
        if (p_->rootFolder < 0) Fail(E_ZUG_PARADIGM, "paradigm " + origin_ + ": no folder is declared");
    }

    int kindOf(const Line& l, const std::string& name, bool folder) const {
        int k = p_->Kind(name);
        if (k < 0) bad(l, "unknown kind " + name);
        // Example: "refers Ptr Lib", where Lib is a folder, fails with "Lib is a folder, not an
        // FCO kind".
        if ((p_->items[k].objType == OBJTYPE_FOLDER) != folder)
            bad(l, name + (folder ? " is not a folder" : " is a folder, not an FCO kind"));
        return k;
    }
    int modelOf(const Line& l, const std::string& name) const {
        int k = kindOf(l, name, false);
        if (p_->items[k].objType != OBJTYPE_MODEL) bad(l, name + " is not a model");
        return k;
    }
    int kindOfType(const Line& l, const std::string& name, std::int32_t type) const {
        int k = kindOf(l, name, false);
        if (p_->items[k].objType != type) bad(l, name + " is not of the kind this line needs");
        return k;
    }

    // Pass 2: one line.
    void readLine(const Line& l) {
        const auto& w = l.words;
        const std::string& w0 = w[0];
        if (w0 == "paradigm") return;
        if (w0 == "folder") {
            readFolder(l);
        } else if (KindWords().count(w0)) {
            // A plain "<kind> <name>" line was fully handled in pass 1. Only the "in <model>" form
            // needs work here.
            if (w.size() == 2) return;
            if (w.size() != 4 || w[2] != "in") bad(l, "expected: " + w0 + " <name> [in <model>]");
            // Kind(w[1]) cannot fail here because pass 1 declared every name. A model may even be
            // named as its own "in".
            definedIn_[p_->Kind(w[1])] = modelOf(l, w[3]);
        } else if (w0 == "attribute") {
            readAttribute(l);
        } else if (w0 == "role") {
            readRole(l);
        } else if (w0 == "aspect") {
            readAspect(l);
        } else if (w0 == "value") {
            if (w.size() < 3) bad(l, "expected: value <kind> <key> <text>");
            // Only FCO kinds take values. A later line with the same kind and key overwrites the
            // earlier text, and the text may be empty.
            p_->items[kindOf(l, w[1], false)].values[w[2]] = l.rest;
        } else if (w0 == "refers" || w0 == "members") {
            if (w.size() < 3) bad(l, "expected: " + w0 + " <kind> <kind>...");
            int k = kindOfType(l, w[1], w0 == "refers" ? OBJTYPE_REFERENCE : OBJTYPE_SET);
            // Targets accumulate, so repeated refers or members lines for one kind add to its
            // list.
            for (std::size_t i = 2; i < w.size(); ++i) p_->items[k].targets.push_back(kindOf(l, w[i], false));
        } else if (w0 == "connects") {
            if (w.size() != 4) bad(l, "expected: connects <connection> <src kind> <dst kind>");
            int c = kindOfType(l, w[1], OBJTYPE_CONNECTION);
            // Each connects line adds one allowed (src, dst) pair. Duplicate pairs are kept as
            // they are.
            p_->items[c].joins.emplace_back(kindOf(l, w[2], false), kindOf(l, w[3], false));
        } else {
            bad(l, "unknown keyword " + w0);
        }
    }

    // folder <name> [folders <folder>...] [objects <kind>...]
    void readFolder(const Line& l) {
        const auto& w = l.words;
        // Pass 1 guaranteed at least a name, and that the name is a declared folder.
        int f = p_->Kind(w[1]);
        std::vector<int>* target = nullptr;
        for (std::size_t i = 2; i < w.size(); ++i) {
            // The keywords switch the list that the words after them go into, and may appear
            // again. Example: "folder Root folders Lib objects Box Net" gives Root the legal
            // folder Lib and the legal roots Box and Net.
            if (w[i] == "folders") target = &p_->items[f].legalFolders;
            else if (w[i] == "objects") target = &p_->items[f].legalRoots;
            else if (!target) bad(l, "expected 'folders' or 'objects' before " + w[i]);
            else target->push_back(kindOf(l, w[i], target == &p_->items[f].legalFolders));
        }
    }

    void readAttribute(const Line& l) {
        const auto& w = l.words;
        if (w.size() != 4) bad(l, "expected: attribute <kind> <name> string|integer|real|boolean");
        static const std::map<std::string, AttrType> types{{"string", AttrType::String},
                                                           {"integer", AttrType::Integer},
                                                           {"real", AttrType::Real},
                                                           {"boolean", AttrType::Boolean}};
        auto t = types.find(w[3]);
        if (t == types.end()) bad(l, "unknown attribute type " + w[3]);
        int k = kindOf(l, w[1], false);
        // emplace refuses an existing key, so each kind's attribute names are unique. The same
        // name may still appear on different kinds.
        if (!p_->items[k].attrs.emplace(w[2], t->second).second) bad(l, "attribute " + w[2] + " declared twice");
    }

    void readRole(const Line& l) {
        const auto& w = l.words;
        if (w.size() != 4) bad(l, "expected: role <model> <role> <kind>");
        int m = modelOf(l, w[1]);
        int k = kindOf(l, w[3], false);
        // Only a duplicate within the same model is refused. Different models may reuse a role
        // name.
        if (p_->Role(m, w[2]) >= 0) bad(l, "role " + w[2] + " declared twice in " + w[1]);
        MetaItem r;
        r.objType = OBJTYPE_ROLE;
        r.name = w[2];
        r.owner = m;
        r.kind = k;
        int i = add(std::move(r));
        p_->items[m].roles.push_back(i);
    }

    void readAspect(const Line& l) {
        const auto& w = l.words;
        if (w.size() != 3) bad(l, "expected: aspect <model> <aspect>");
        int m = modelOf(l, w[1]);
        if (p_->Aspect(m, w[2]) >= 0) bad(l, "aspect " + w[2] + " declared twice in " + w[1]);
        MetaItem a;
        a.objType = OBJTYPE_ASPECT;
        a.name = w[2];
        a.owner = m;
        int i = add(std::move(a));
        p_->items[m].aspects.push_back(i);
    }

    // Folders are defined in the root folder; kinds where their "in" says.
    void placeDefinitions() {
        for (int i = 0; i < static_cast<int>(p_->items.size()); ++i) {
            MetaItem& m = p_->items[i];
            // Every folder except the root is listed as defined in the root folder. The root
            // folder does not list itself.
            if (m.objType == OBJTYPE_FOLDER && i != p_->rootFolder) p_->items[p_->rootFolder].definedFolders.push_back(i);
            if (m.objType >= OBJTYPE_MODEL && m.objType <= OBJTYPE_SET) {
                // Items past definedIn_ (roles and aspects) have no "in" entry and count as
                // defined in the root folder. Those types are not expected to pass the range check
                // above, however.
                int owner = i < static_cast<int>(definedIn_.size()) ? definedIn_[i] : -1;
                m.owner = owner;
                // An owner of -1 means the root folder. Otherwise the kind is listed under the
                // model its "in" named.
                p_->items[owner < 0 ? p_->rootFolder : owner].definedFCOs.push_back(i);
            }
        }
    }

    std::string origin_;
    std::vector<Line> lines_;
    ParaPtr p_;
    std::vector<int> definedIn_;  // per folder and kind of pass 1: the model it is defined in, or -1
};

}  // namespace

ParaPtr ParseParadigm(const std::string& text, const std::string& origin) {
    return ParadigmReader(text, origin).Read();
}

bool PlainParadigmName(const std::string& name) {
    // A leading dot is refused, which also excludes ".." and hidden file names.
    if (name.empty() || name.size() > 200 || name[0] == '.') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

ParaPtr FindParadigm(const std::string& name) {
    if (!PlainParadigmName(name)) Fail(E_ZUG_PARADIGM, "invalid paradigm name '" + name + "'");
    // A registered paradigm shadows any file of the same name in the search path.
    if (auto it = Registered().find(name); it != Registered().end()) return it->second;
    const char* path = std::getenv(PARADIGM_PATH_VARIABLE);
    std::string dirs = path ? path : "";
    std::size_t start = 0;
    // Splits the variable on ':'. Example: "a::b" gives "a", an empty segment that is skipped, and
    // "b". An unset variable leaves nothing to search. The loop ends when start moves past the
    // end.
    while (start <= dirs.size()) {
        std::size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        start = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
        if (dir.empty()) continue;
        std::string file = dir + "/" + name + ".zpd";
        std::ifstream in(file, std::ios::binary);
        // A directory whose file cannot be opened is skipped. The first file that opens is final:
        // a parse failure or a name mismatch there throws without trying later directories.
        if (!in) continue;
        constexpr std::size_t limit = 4u << 20;
        // Reads one byte more than the 4 MiB limit (4194304 bytes), so gcount() exceeding the
        // limit shows that the file is too large without reading all of it.
        std::string text(limit + 1, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        if (text.size() > limit) Fail(E_ZUG_PARADIGM, "paradigm file " + file + " is too large");
        ParaPtr p = ParseParadigm(text, file);
        // The file must declare the name it was searched under, so lookups by name and the stored
        // paradigm name agree.
        if (p->name != name) Fail(E_ZUG_PARADIGM, "paradigm file " + file + " declares the paradigm " + p->name);
        return p;
    }
    Fail(E_ZUG_PARADIGM, "paradigm " + name + " is not registered and not found in " + PARADIGM_PATH_VARIABLE);
}

}  // namespace zug::detail

namespace zug {

HResult RegisterParadigm(const std::string& descriptionText) {
    using namespace detail;
    return Guard("RegisterParadigm", [&] {
        // "text" stands in the error messages where a file path would otherwise be.
        ParaPtr p = ParseParadigm(descriptionText, "text");
        if (!PlainParadigmName(p->name)) Fail(E_ZUG_PARADIGM, "invalid paradigm name '" + p->name + "'");
        // A second registration under the same name replaces the first. Holders of the old ParaPtr
        // keep their paradigm alive.
        Registered()[p->name] = p;
    });
}

// Only drops the table's references. Paradigms still held by projects or interface pointers live
// on, and FindParadigm falls back to the search path.
void UnregisterParadigms() { detail::Registered().clear(); }

}  // namespace zug
