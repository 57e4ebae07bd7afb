// Interfaces of the in-process modelling tool "Zug": projects, territories, transactions,
// folders and FCOs (models, atoms, references, sets, connections), parts, registry nodes
// and the meta side, reached through the COM-like layer under the program ids
// "Zug.ZugProject", "Zug.ZugFCOs" and "Zug.ZugMetaRoles". Used by the tool backend (pym/qel).
//
//   zcom::ComPtr<zug::IZugProject> p;
//   p.CreateInstance(L"Zug.ZugProject");
//   p->Create(L"ZUG=/tmp/m.zug", L"Demo");             // paradigm Demo.zpd from ZUG_PARADIGM_PATH
//   zcom::ComPtr<zug::IZugTerritory> t; p->CreateTerritory(t.put());
//   p->BeginTransaction(t.get(), zug::TRANSACTION_GENERAL);
//   ... edit through get_RootFolder ...
//   p->CommitTransaction(); p->Close(zcom::VFalse);     // written to /tmp/m.zug
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com.h"

namespace zug {

using zcom::BString;
using zcom::Guid;
using zcom::HResult;
using zcom::IUnknown;
using zcom::VBool;

constexpr Guid ZugGuid(std::uint32_t n) { return Guid{0x5a550000u + n, 0x2000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0x5a, 0x55}}; }

// Object types, of objects and of meta objects alike.
inline constexpr std::int32_t OBJTYPE_NULL = 0;
inline constexpr std::int32_t OBJTYPE_MODEL = 1;
inline constexpr std::int32_t OBJTYPE_ATOM = 2;
inline constexpr std::int32_t OBJTYPE_REFERENCE = 3;
inline constexpr std::int32_t OBJTYPE_CONNECTION = 4;
inline constexpr std::int32_t OBJTYPE_SET = 5;
inline constexpr std::int32_t OBJTYPE_FOLDER = 6;
inline constexpr std::int32_t OBJTYPE_ASPECT = 7;
inline constexpr std::int32_t OBJTYPE_ROLE = 8;
inline constexpr std::int32_t OBJTYPE_PROJECT = 9;

inline constexpr std::int32_t OBJECT_EXISTS = 0;
inline constexpr std::int32_t OBJECT_DELETED = 1;
inline constexpr std::int32_t TRANSACTION_GENERAL = 0;
inline constexpr std::int32_t ZUG_VERSION = 0x2000F;

// Failure codes of the tool; every failure also leaves a description in the thread's
// error information.
inline constexpr HResult E_ZUG_NOTFOUND = zcom::Code(0x80731001u);     // no object or meta object of that name/id
inline constexpr HResult E_ZUG_RULE = zcom::Code(0x80731002u);         // the paradigm's rules forbid it
inline constexpr HResult E_ZUG_TRANSACTION = zcom::Code(0x80731003u);  // no (or already a) transaction
inline constexpr HResult E_ZUG_DELETED = zcom::Code(0x80731004u);      // the object no longer exists
inline constexpr HResult E_ZUG_FILE = zcom::Code(0x80731005u);         // project file cannot be read or written
inline constexpr HResult E_ZUG_PARADIGM = zcom::Code(0x80731006u);     // paradigm unknown or malformed
inline constexpr HResult E_ZUG_STATE = zcom::Code(0x80731007u);        // project not open, or already open
inline constexpr HResult E_ZUG_TYPE = zcom::Code(0x80731008u);         // attribute of another type

// Paradigm description files "<name>.zpd" are looked up in the directories of this
// variable, separated by ':'.
inline constexpr const char* PARADIGM_PATH_VARIABLE = "ZUG_PARADIGM_PATH";

struct IZugFCO;
struct IZugFolder;
struct IZugModel;
struct IZugPart;
struct IZugConnPoint;
struct IZugMetaFCO;
struct IZugMetaRole;
struct IZugMetaFolder;
struct IZugMetaModel;
struct IZugProject;

// Snapshot collections, counted from 1.
template <class T, std::uint32_t Tag>
struct IZugCollection : IUnknown {
    static constexpr Guid iid = ZugGuid(0x100 + Tag);
    virtual HResult get_Count(std::int32_t* count) = 0;
    virtual HResult Item(std::int32_t index, T** item) = 0;
    // items must have room for exactly get_Count pointers; each carries a reference.
    virtual HResult GetAll(std::int32_t count, T** items) = 0;
    virtual HResult Append(T* item) = 0;
};
using IZugFCOs = IZugCollection<IZugFCO, 1>;
using IZugFolders = IZugCollection<IZugFolder, 2>;
using IZugMetaRoles = IZugCollection<IZugMetaRole, 3>;
using IZugConnPoints = IZugCollection<IZugConnPoint, 4>;
using IZugParts = IZugCollection<IZugPart, 5>;
using IZugMetaFCOs = IZugCollection<IZugMetaFCO, 6>;
using IZugMetaFolders = IZugCollection<IZugMetaFolder, 7>;

// ---- meta side ----
struct IZugMetaBase : IUnknown {
    static constexpr Guid iid = ZugGuid(1);
    virtual HResult get_Name(BString* name) = 0;
    virtual HResult get_MetaRef(std::int32_t* ref) = 0;  // identifying number, unique in the paradigm
    virtual HResult get_ObjType(std::int32_t* type) = 0;
    // Named text values of the paradigm ("rrName", "sName", ...); empty when not given.
    virtual HResult GetStrValue(const wchar_t* name, BString* value) = 0;
};
struct IZugMetaFCO : IZugMetaBase {
    static constexpr Guid iid = ZugGuid(2);
};
struct IZugMetaModel : IZugMetaFCO {
    static constexpr Guid iid = ZugGuid(3);
    // Kinds defined inside this model; E_ZUG_NOTFOUND and null when there is none.
    virtual HResult get_DefinedFCOByName(const wchar_t* name, VBool inScope, IZugMetaFCO** kind) = 0;
    virtual HResult get_DefinedFCOs(IZugMetaFCOs** kinds) = 0;
    virtual HResult get_Roles(IZugMetaRoles** roles) = 0;
    virtual HResult get_RoleByName(const wchar_t* name, IZugMetaRole** role) = 0;  // E_ZUG_NOTFOUND
    virtual HResult LegalRoles(IZugMetaFCO* kind, IZugMetaRoles** roles) = 0;
    virtual HResult get_Aspects(IZugMetaFCOs** aspects) = 0;
};
struct IZugMetaRole : IZugMetaBase {
    static constexpr Guid iid = ZugGuid(4);
    virtual HResult get_Kind(IZugMetaFCO** kind) = 0;
    virtual HResult get_ParentModel(IZugMetaModel** model) = 0;
};
struct IZugMetaFolder : IZugMetaBase {
    static constexpr Guid iid = ZugGuid(5);
    virtual HResult get_DefinedFCOByName(const wchar_t* name, VBool inScope, IZugMetaFCO** kind) = 0;
    virtual HResult get_DefinedFolders(IZugMetaFolders** folders) = 0;
    virtual HResult get_DefinedFCOs(IZugMetaFCOs** kinds) = 0;
    // Null (and S_OK) when the kind is not legal in this folder.
    virtual HResult get_LegalChildFolderByName(const wchar_t* name, IZugMetaFolder** folder) = 0;
    virtual HResult get_LegalRootObjectByName(const wchar_t* name, IZugMetaFCO** kind) = 0;
};
struct IZugMetaProject : IUnknown {
    static constexpr Guid iid = ZugGuid(6);
    virtual HResult get_Name(BString* name) = 0;
    virtual HResult get_RootFolder(IZugMetaFolder** folder) = 0;
};

// ---- objects ----
struct IZugRegNode : IUnknown {
    static constexpr Guid iid = ZugGuid(20);
    virtual HResult get_Path(BString* path) = 0;
    virtual HResult get_Value(BString* value) = 0;  // empty when never set
    virtual HResult put_Value(const wchar_t* value) = 0;
};

struct IZugObject : IUnknown {
    static constexpr Guid iid = ZugGuid(21);
    virtual HResult get_ID(BString* id) = 0;  // "id-%04x-%08x"
    virtual HResult get_Name(BString* name) = 0;
    virtual HResult put_Name(const wchar_t* name) = 0;
    virtual HResult get_Meta(IZugMetaBase** meta) = 0;
    virtual HResult get_ObjType(std::int32_t* type) = 0;
    virtual HResult GetParent(IZugObject** parent, std::int32_t* parentType) = 0;  // parentType may be null
    virtual HResult get_Status(std::int32_t* status) = 0;  // OBJECT_EXISTS or OBJECT_DELETED
    virtual HResult DestroyObject() = 0;
    virtual HResult get_IsEqual(IZugObject* other, VBool* equal) = 0;
    virtual HResult get_RegistryNode(const wchar_t* path, IZugRegNode** node) = 0;
};

struct IZugFolder : IZugObject {
    static constexpr Guid iid = ZugGuid(22);
    virtual HResult get_MetaFolder(IZugMetaFolder** meta) = 0;
    virtual HResult get_ChildFolders(IZugFolders** folders) = 0;
    virtual HResult get_ChildFCOs(IZugFCOs** fcos) = 0;
    virtual HResult CreateFolder(IZugMetaFolder* kind, IZugFolder** folder) = 0;
    virtual HResult CreateRootObject(IZugMetaFCO* kind, IZugFCO** fco) = 0;
    virtual HResult DeriveRootObject(IZugFCO* archetype, VBool instance, IZugFCO** fco) = 0;
};

struct IZugFCO : IZugObject {
    static constexpr Guid iid = ZugGuid(23);
    virtual HResult get_MetaRole(IZugMetaRole** role) = 0;    // null outside models
    virtual HResult get_ParentModel(IZugModel** model) = 0;   // null in folders
    virtual HResult get_StrAttrByName(const wchar_t* name, BString* value) = 0;
    virtual HResult put_StrAttrByName(const wchar_t* name, const wchar_t* value) = 0;
    virtual HResult get_IntAttrByName(const wchar_t* name, std::int32_t* value) = 0;
    virtual HResult put_IntAttrByName(const wchar_t* name, std::int32_t value) = 0;
    virtual HResult get_FloatAttrByName(const wchar_t* name, double* value) = 0;
    virtual HResult put_FloatAttrByName(const wchar_t* name, double value) = 0;
    virtual HResult get_BoolAttrByName(const wchar_t* name, VBool* value) = 0;
    virtual HResult put_BoolAttrByName(const wchar_t* name, VBool value) = 0;
    virtual HResult get_Parts(IZugParts** parts) = 0;  // one per aspect of the parent model
    virtual HResult get_ArcheType(IZugFCO** archetype) = 0;
    virtual HResult get_DerivedFrom(IZugFCO** base) = 0;
    virtual HResult get_DerivedObjects(IZugFCOs** derived) = 0;
    virtual HResult get_IsInstance(VBool* instance) = 0;
    virtual HResult get_IsPrimaryDerived(VBool* primary) = 0;
    virtual HResult get_PartOfConns(IZugConnPoints** points) = 0;
    virtual HResult get_ReferencedBy(IZugFCOs** references) = 0;
    virtual HResult get_MemberOfSets(IZugFCOs** sets) = 0;
};

struct IZugPart : IUnknown {
    static constexpr Guid iid = ZugGuid(24);
    virtual HResult get_MetaAspect(IZugMetaBase** aspect) = 0;
    virtual HResult get_FCO(IZugFCO** fco) = 0;
    virtual HResult GetQelAttrs(BString* icon, std::int32_t* x, std::int32_t* y) = 0;  // icon may be null
    virtual HResult SetQelAttrs(const wchar_t* icon, std::int32_t x, std::int32_t y) = 0;
};

struct IZugModel : IZugFCO {
    static constexpr Guid iid = ZugGuid(25);
    virtual HResult get_ChildFCOs(IZugFCOs** fcos) = 0;
    virtual HResult CreateChildObject(IZugMetaRole* role, IZugFCO** fco) = 0;
    virtual HResult DeriveChildObject(IZugFCO* archetype, IZugMetaRole* role, VBool instance, IZugFCO** fco) = 0;
    // Moves each FCO under the role of the same position; objects keep their identity.
    virtual HResult MoveFCOs(IZugFCOs* fcos, IZugMetaRoles* roles, IZugFCOs** moved) = 0;
    // Reference collections may be null: the end is a child of this model or a port of one.
    virtual HResult CreateSimpleConn(IZugMetaRole* role, IZugFCO* src, IZugFCO* dst, IZugFCOs* srcRefs,
                                     IZugFCOs* dstRefs, IZugFCO** conn) = 0;
};

struct IZugReference : IZugFCO {
    static constexpr Guid iid = ZugGuid(26);
    virtual HResult get_Referred(IZugFCO** target) = 0;
    virtual HResult put_Referred(IZugFCO* target) = 0;  // null clears
};

struct IZugSet : IZugFCO {
    static constexpr Guid iid = ZugGuid(27);
    virtual HResult get_Members(IZugFCOs** members) = 0;
    virtual HResult AddMember(IZugFCO* member) = 0;
    virtual HResult RemoveMember(IZugFCO* member) = 0;
};

struct IZugSimpleConnection : IZugFCO {
    static constexpr Guid iid = ZugGuid(28);
    virtual HResult get_Src(IZugFCO** end) = 0;
    virtual HResult get_Dst(IZugFCO** end) = 0;
    virtual HResult get_SrcReferences(IZugFCOs** refs) = 0;
    virtual HResult get_DstReferences(IZugFCOs** refs) = 0;
    virtual HResult SetSrc(IZugFCOs* refs, IZugFCO* end) = 0;
    virtual HResult SetDst(IZugFCOs* refs, IZugFCO* end) = 0;
};

// One end of a connection as seen from the object at that end.
struct IZugConnPoint : IUnknown {
    static constexpr Guid iid = ZugGuid(29);
    virtual HResult get_Owner(IZugFCO** connection) = 0;
    virtual HResult get_ConnRole(BString* role) = 0;  // "src" or "dst"
    virtual HResult get_Target(IZugFCO** end) = 0;
    virtual HResult get_References(IZugFCOs** refs) = 0;
};

struct IZugTerritory : IUnknown {
    static constexpr Guid iid = ZugGuid(40);
    virtual HResult Destroy() = 0;
};

struct IZugVersionInfo : IUnknown {
    static constexpr Guid iid = ZugGuid(41);
    virtual HResult get_Version(std::int32_t* version) = 0;
};

struct IZugProject : IUnknown {
    static constexpr Guid iid = ZugGuid(42);
    // Connection strings are "ZUG=<path of the project file>".
    virtual HResult Open(const wchar_t* connection, VBool* readOnly) = 0;
    virtual HResult Create(const wchar_t* connection, const wchar_t* paradigm) = 0;
    // An empty connection saves to the project's own file; keepOldName false makes the
    // new file the project's own.
    virtual HResult Save(const wchar_t* connection, VBool keepOldName) = 0;
    // abort false writes the committed state to the project's file; true discards it.
    virtual HResult Close(VBool abort) = 0;
    virtual HResult CreateTerritory(IZugTerritory** territory) = 0;
    virtual HResult BeginTransaction(IZugTerritory* territory, std::int32_t mode) = 0;
    virtual HResult CommitTransaction() = 0;
    virtual HResult AbortTransaction() = 0;  // restores the state at BeginTransaction
    virtual HResult get_Preferences(std::int32_t* options) = 0;
    virtual HResult put_Preferences(std::int32_t options) = 0;
    virtual HResult get_RootFolder(IZugFolder** folder) = 0;
    virtual HResult get_RootMeta(IZugMetaProject** meta) = 0;
    virtual HResult GetObjectByID(const wchar_t* id, IZugObject** object) = 0;
};

// A paradigm description, one declaration a line ('#' starts a comment):
//   paradigm <name>
//   folder <name> [folders <folder kind>...] [objects <kind>...]     the first folder is the root
//   model|atom|reference|set|connection <name> [in <model>]         kinds, defined in the root
//                                                                    folder or in a model
//   attribute <kind> <name> string|integer|real|boolean
//   role <model> <role name> <kind>        aspect <model> <aspect name>
//   refers <reference kind> <kind>...      members <set kind> <kind>...   (none: any FCO)
//   connects <connection kind> <source kind> <destination kind>         (none: any pair)
//   value <kind> <key> <text to the end of the line>
// Registers a paradigm from the text of a description file; it then takes precedence
// over files of the same name. Returns S_OK, or E_ZUG_PARADIGM with a description.
HResult RegisterParadigm(const std::string& descriptionText);
void UnregisterParadigms();

// Failure injection for tests: the next call of the named operation (the method name,
// e.g. "CreateSimpleConn") returns the code without doing anything. Codes queue up.
void FailNextCall(const std::string& operation, HResult code);
void ClearInjectedFailures();

}  // namespace zug
