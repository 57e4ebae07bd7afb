// The tool data network: project life cycle in one tool transaction, connection strings,
// the version check, change counting, ids, error reporting and the backend registration.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <list>
#include <memory>

#include "pym/qel/qel_object.h"

using zcom::BString;
using zcom::ComPtr;
using zcom::HResult;
using namespace zug;

// Stores the code and fills hex with its 32-bit pattern in lower-case hexadecimal, so -1 becomes
// "ffffffff"; 21 bytes leave room for those 8 digits and the terminator.
qel_exc::qel_exc(std::int32_t c) : pym_exception("QEL error: " + zcom::HexCode(c)), code(c) {
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(static_cast<std::uint32_t>(c)));
}

// Only exactly 0 passes: any other code throws qel_exc, positive success codes included.
void CheckQelHr(HResult code) {
    if (code != 0) throw qel_exc(code);
}

// Reads the thread's error description only when the object reports, through ISupportErrorInfo,
// that it supports error info for this interface; otherwise the message carries just the code.
void ThrowComError(HResult code, zcom::IUnknown* object, const zcom::Guid& iid) {
    std::wstring description;
    ComPtr<zcom::ISupportErrorInfo> support;
    if (object && zcom::Succeeded(object->QueryInterface(zcom::ISupportErrorInfo::iid,
                                                         reinterpret_cast<void**>(support.put()))) &&
        support && support->InterfaceSupportsErrorInfo(iid) == zcom::S_OK) {
        ComPtr<zcom::IErrorInfo> info;
        BString text;
        if (zcom::GetErrorInfo(0, info.put()) == zcom::S_OK && info && zcom::Succeeded(info->GetDescription(&text)))
            description = text.wstr();
    }
    if (!description.empty()) throw pym_exception("Com exception: " + zcom::ToUtf8(description) + "\n");
    // Fallback message with the code as eight upper-case hex digits, for example -2 gives "Com
    // exception: #FFFFFFFE\n".
    char buf[32];
    std::snprintf(buf, sizeof buf, "Com exception: #%08X\n", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
    throw pym_exception(buf);
}

namespace {

// A function-local static, so the list exists on first use by any constructor, whatever the order
// of static initialisation.
std::list<QelDataNetwork*>& LiveQelNetworks() {
    static std::list<QelDataNetwork*> live;
    return live;
}
// Process-wide: the first network constructed initialises COM and clears this flag; later networks
// skip the call.
bool comNotInitialised = true;

bool EndsWithZugIgnoringCase(const std::string& s) {
    // Strings shorter than the suffix cannot match; for example "Model.ZUG" matches after its tail
    // is lower-cased.
    if (s.size() < 4) return false;
    std::string tail = s.substr(s.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return tail == ".zug";
}

}  // namespace

std::map<std::int32_t, QelAssociationInfo>& QelAssociationTable() {
    // Never freed: entries hold meta handles and tool meta objects whose libraries may
    // already be gone when this library's statics are destroyed.
    static auto* table = new std::map<std::int32_t, QelAssociationInfo>;
    return *table;
}

QelDataNetwork::QelDataNetwork(ParadigmDescriptor* descriptor, void* project)
    : DataNetwork(descriptor, project), priv(nullptr) {
    // Held in a unique_ptr until the end, so a throw from COM initialisation or the class map
    // frees it.
    auto owned = std::make_unique<QelNetworkPriv>();
    if (comNotInitialised) {
        HResult hr = zcom::CoInitializeEx(nullptr, zcom::COINIT_APARTMENTTHREADED);
        // S_FALSE is accepted here; every other code goes through CheckQelHr, which throws on
        // anything but 0.
        if (hr != zcom::S_FALSE) CheckQelHr(hr);
        comNotInitialised = false;
    }
    std::set<Uml::Class> classes = ChildrenProxy<Uml::Class>(descriptor->diagram->impl, Uml::Diagram::role_classes);
    // Each class name must be unique; a duplicate name throws, because emplace keeps the first
    // entry.
    for (const Uml::Class& c : classes)
        if (!classesByName.emplace(c.name().get(), c).second)
            throw pym_exception("Insert failed when creating meta classes by name map!");
    priv = owned.release();
    // Only a network whose construction succeeded is live.
    LiveQelNetworks().push_front(this);
}

QelDataNetwork::~QelDataNetwork() noexcept(false) {
    std::exception_ptr failure;
    try {
        // Semantics 0 and 1 commit and save on destruction; any other value discards the open
        // transaction.
        if (semantics == 0 || semantics == 1) CloseWithUpdate();
        else CloseNoUpdate();
    } catch (...) {
        // The close failure is kept so that the cleanup below still runs.
        failure = std::current_exception();
    }
    // The cleanup always finishes, whatever the close did.
    SetRoot(nullptr);
    priv->terr.reset();
    priv->project.reset();
    delete priv;
    priv = nullptr;
    auto& live = LiveQelNetworks();
    auto it = std::find(live.begin(), live.end(), this);
    // A network missing from the live list is reported only when the close itself did not fail;
    // the first failure wins.
    if (it == live.end()) {
        if (!failure) failure = std::make_exception_ptr(pym_exception("Corrupt QEL DN map"));
    } else {
        live.erase(it);
    }
    metaRoleFilter.clear();
    classesByName.clear();
    // Rethrown only when no other exception is unwinding, since throwing from a destructor during
    // unwinding would terminate.
    if (failure && std::uncaught_exceptions() == 0) std::rethrow_exception(failure);
}

BString QelDataNetwork::createQELconnstr(const std::string& systemname) {
    std::string name = systemname;
    // A leading "QEL:" is removed whatever its case, so "qel:Model.zug" becomes "Model.zug".
    if (name.size() >= 4) {
        std::string head = name.substr(0, 4);
        for (char& c : head) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (head == "QEL:") name.erase(0, 4);
    }
    // A bare file name ending in ".zug" gets the "ZUG=" prefix, giving "ZUG=Model.zug";
    // "ZUG=a.zug" is left as is because its fourth character is '='.
    if (name.size() >= 4 && name[3] != '=' && EndsWithZugIgnoringCase(name)) name = "ZUG=" + name;
    return QelString(name);
}

void QelDataNetwork::CheckQelVersion(IZugProject* project) {
    ComPtr<IZugVersionInfo> info = ComPtr<IZugProject>(project).As<IZugVersionInfo>();
    std::int32_t version = 0;
    // A project without the version interface keeps version 0 and fails the comparison unless
    // ZUG_VERSION is 0.
    if (info) QelCall(info, &IZugVersionInfo::get_Version, &version);
    if (version != ZUG_VERSION) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "Incompatible QEL version QEL:%X PYM:%X", static_cast<unsigned>(version),
                      static_cast<unsigned>(ZUG_VERSION));
        throw pym_exception(buf);
    }
}

void QelDataNetwork::open(const std::string& systemname, const std::string& metalocator, const Object* rootClass,
                          int sem) {
    if (IsOpen()) throw pym_exception("DataNetwork is already open");
    semantics = sem;
    ComPtr<IZugProject> project;
    // The create path and the open path instantiate the project by differently cased names.
    CheckQelHr(project.CreateInstance(rootClass ? L"ZUG.ZugProject" : L"Zug.ZugProject"));
    priv->project = project;
    CheckQelVersion(project.get());
    BString conn = createQELconnstr(systemname);
    if (rootClass) {
        BString paradigm = QelString(metalocator);
        QelCall(project, &IZugProject::Create, conn.c_str(), paradigm.c_str());
    } else {
        zcom::VBool readOnly = zcom::VFalse;
        QelCall(project, &IZugProject::Open, conn.c_str(), &readOnly);
    }
    priv->terr.reset();
    // The territory must exist before the transaction below, which is begun on it.
    QelCall(project, &IZugProject::CreateTerritory, priv->terr.put());
    std::int32_t options = 0;
    QelWrap(project, &IZugProject::get_Preferences, &options);
    // Sets bit 4 in the preferences and keeps the other bits.
    QelWrap(project, &IZugProject::put_Preferences, options | 4);
    // From here a general transaction is always open while the network is open; commits and aborts
    // immediately begin the next one.
    QelCall(project, &IZugProject::BeginTransaction, priv->terr.get(), TRANSACTION_GENERAL);
    try {
        ComPtr<IZugMetaProject> meta;
        QelCall(project, &IZugProject::get_RootMeta, meta.put());
        ResolveAssociations(*descriptor->diagram, meta);
        ComPtr<IZugFolder> rootFolder;
        QelCall(project, &IZugProject::get_RootFolder, rootFolder.put());
        Object rootObject(new QelObject(rootFolder, this));
        // When creating, a root folder whose type differs from rootClass fails through
        // CheckQelHr(-1), which reaches the cleanup below.
        if (rootClass && rootObject.impl->type().uniqueId() != rootClass->uniqueId()) CheckQelHr(-1);
        SetRoot(rootObject.cloneImpl());
    } catch (...) {
        // Whatever failed, the project is given up; the original error goes on.
        SetRoot(nullptr);
        // Each cleanup step has its own try, so one failing step does not skip the rest, and the
        // caught error is what propagates.
        try {
            QelCall(project, &IZugProject::AbortTransaction);
        } catch (...) {
        }
        try {
            QelCall(priv->terr, &IZugTerritory::Destroy);
        } catch (...) {
        }
        try {
            QelCall(project, &IZugProject::Close, zcom::VTrue);
        } catch (...) {
        }
        throw;
    }
}

void QelDataNetwork::CreateNew(const std::string& systemname, const std::string& metalocator, const Object& rootClass,
                               int sem) {
    open(systemname, metalocator, &rootClass, sem);
}

void QelDataNetwork::OpenExisting(const std::string& systemname, const std::string& metalocator, int sem) {
    open(systemname, metalocator, nullptr, sem);
}

void QelDataNetwork::CloseWithUpdate() {
    if (!IsOpen()) return;
    // Commits first; the Close call below is made without discarding, so the committed work is
    // written.
    QelCall(priv->project, &IZugProject::CommitTransaction);
    try {
        QelCall(priv->project, &IZugProject::Close, zcom::VFalse);
    } catch (...) {
        // The project could not be written: it stays open with the work in it, in a new
        // transaction, so that it can still be saved elsewhere.
        Reopen();
        throw;
    }
    SetRoot(nullptr);
    auto& live = LiveQelNetworks();
    // The association table is shared by all networks and is cleared only when this is the last
    // one live.
    if (live.size() == 1 && live.front() == this) QelAssociationTable().clear();
    priv->terr.reset();
}

void QelDataNetwork::Reopen() noexcept {
    try {
        // Restores the open-transaction rule after a failed save or close; if this call also
        // fails, its error is dropped.
        QelCall(priv->project, &IZugProject::BeginTransaction, priv->terr.get(), TRANSACTION_GENERAL);
    } catch (...) {
        // Without a transaction the model can only be read; the first failure goes on.
    }
}

void QelDataNetwork::CloseNoUpdate() {
    if (!IsOpen()) return;
    SetRoot(nullptr);
    auto& live = LiveQelNetworks();
    if (live.size() == 1 && live.front() == this) QelAssociationTable().clear();
    // Aborting discards every change made since the last commit.
    QelCall(priv->project, &IZugProject::AbortTransaction);
    priv->terr.reset();
    QelCall(priv->project, &IZugProject::Close, zcom::VTrue);
}

void QelDataNetwork::SaveAs(std::string systemname) {
    if (!IsOpen()) return;
    BString conn = createQELconnstr(systemname);
    // The commit must come before the save; on success a fresh transaction restores the
    // always-open state.
    QelCall(priv->project, &IZugProject::CommitTransaction);
    try {
        QelCall(priv->project, &IZugProject::Save, conn.c_str(), zcom::VTrue);
    } catch (...) {
        Reopen();
        throw;
    }
    QelCall(priv->project, &IZugProject::BeginTransaction, priv->terr.get(), TRANSACTION_GENERAL);
}

void QelDataNetwork::CloseAs(std::string systemname) {
    // SaveAs leaves a new, empty transaction, so the close that follows discards nothing.
    SaveAs(systemname);
    CloseNoUpdate();
}

void QelDataNetwork::CommitEditSequence() {
    // Commits and immediately begins the next transaction, so edits always run inside one.
    QelCall(priv->project, &IZugProject::CommitTransaction);
    QelCall(priv->project, &IZugProject::BeginTransaction, priv->terr.get(), TRANSACTION_GENERAL);
}

void QelDataNetwork::AbortEditSequence() {
    QelCall(priv->project, &IZugProject::AbortTransaction);
    QelCall(priv->project, &IZugProject::BeginTransaction, priv->terr.get(), TRANSACTION_GENERAL);
}

void QelDataNetwork::CountChange() {
    // Semantics 2 neither counts changes nor commits.
    if (semantics == 2) return;
    // The counter runs from 0 to 25, and the call that finds 25 resets it and commits, so starting
    // from 0 every 26th change commits.
    if (changeCount % 26 == 25) {
        changeCount = 0;
        CommitEditSequence();
    } else {
        ++changeCount;
    }
}

Object QelDataNetwork::ObjectById(std::int32_t id) {
    // The hundred-millions digit q must lie in 1 to 6, which also rejects negative ids; for
    // example 312345678 gives q=3 and the text "id-0067-00bc614e".
    std::int32_t q = id / 100000000;
    if (q < 1 || q > 6) return Object();
    char buf[32];
    std::snprintf(buf, sizeof buf, "id-%04x-%08x", static_cast<unsigned>(q + 100),
                  static_cast<unsigned>(id % 100000000));
    BString text = QelString(buf);
    ComPtr<IZugObject> object;
    QelCall(priv->project, &IZugProject::GetObjectByID, text.c_str(), object.put());
    return Object(QelObject::Of(object, this));
}

std::set<std::string> QelDataNetwork::GetMetaRoleFilter(const Uml::CompositionChildRole& role) {
    // Returns the cached set when present; otherwise builds it once, storing each descendant class
    // name both plain and with the role name appended.
    if (auto it = metaRoleFilter.find(role); it != metaRoleFilter.end()) return it->second;
    std::set<std::string> names;
    std::string plain = role.name();
    Uml::Class target = role.target();
    for (const Uml::Class& c : Uml::DescendantClasses(target)) {
        std::string n = c.name();
        names.insert(n);
        names.insert(n + plain);
    }
    if (!metaRoleFilter.emplace(role, names).second) throw pym_exception("MetaRoleFilter cache insert operation failed!");
    return names;
}

Uml::Class QelDataNetwork::ClassOfKind(const std::string& kindName) const {
    auto it = classesByName.find(kindName);
    // Looks the kind up by exact name in the map built by the constructor.
    if (it == classesByName.end()) throw pym_exception("Cannot find Pym metaobject for QEL kind: " + kindName);
    return it->second;
}

namespace {

DataNetwork* NewQelNetwork(ParadigmDescriptor* descriptor, void* project) {
    return new QelDataNetwork(descriptor, project);
}

struct Registration {
    // Registers the backend when the library's statics are initialised; its destructor clears all
    // registered backends.
    Registration() { RegisterBackend("QEL", "zug", &NewQelNetwork); }
    ~Registration() { ClearBackends(); }
} registration;

}  // namespace
