// The QEL tool backend: `QelDataNetwork`, the data network whose model lives in a project
// of the modelling tool (platform/zugtool), its exception `qel_exc`, the process-wide table
// of resolved associations, and the helpers through which every tool call is made.
// Registered as backend "QEL" with extension "zug"; reached through DelegatingDataNetwork.
//
//   DelegatingDataNetwork dn(&MyParadigm::descriptor);
//   dn.CreateNew("model.zug", "MyParadigm", MyParadigm::RootFolder::metaClass, 0);
//   ... edit through handles; every 26th change commits the tool transaction ...
//   dn.CloseWithUpdate();   // commits and saves the project file
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/zugtool/zug.h"
#include "pym/core/data_network.h"
#include "pym/core/uml.h"

// A tool call answered with a code the backend does not accept.
class qel_exc : public pym_exception {
public:
    explicit qel_exc(std::int32_t code);
    std::int32_t code;
    char hex[21];  // the code as lower-case hexadecimal
};

struct QelNetworkPriv {
    zcom::ComPtr<zug::IZugProject> project;
    zcom::ComPtr<zug::IZugTerritory> terr;
};

// The resolved association: its resolved role, the tool meta object carrying it (null
// for the archetype/derived relation) and the kind code (1, 3, 4 or 5).
struct QelAssociationInfo {
    Uml::AssociationRole role;
    zcom::ComPtr<zug::IZugMetaBase> meta;
    std::int32_t kind = 0;
};
std::map<std::int32_t, QelAssociationInfo>& QelAssociationTable();

class QelDataNetwork : public DataNetwork {
public:
    QelDataNetwork(ParadigmDescriptor* descriptor, void* project);
    ~QelDataNetwork() noexcept(false) override;

    void CreateNew(const std::string& systemname, const std::string& metalocator, const Object& rootClass,
                   int semantics) override;
    void OpenExisting(const std::string& systemname, const std::string& metalocator, int semantics) override;
    void CloseWithUpdate() override;
    void CloseNoUpdate() override;
    void SaveAs(std::string systemname) override;
    void CloseAs(std::string systemname) override;
    void CommitEditSequence() override;
    void AbortEditSequence() override;
    Object ObjectById(std::int32_t id) override;

    // Called first by every modifying operation of the network's objects.
    void CountChange();
    static zcom::BString createQELconnstr(const std::string& systemname);
    static void CheckQelVersion(zug::IZugProject* project);

    // Name sets of a child role for matching tool roles, built once per role.
    std::set<std::string> GetMetaRoleFilter(const Uml::CompositionChildRole& role);
    // The paradigm class of a tool kind; "Cannot find Pym metaobject for QEL kind: ..." otherwise.
    Uml::Class ClassOfKind(const std::string& kindName) const;

    std::int32_t ChangeCount() const { return changeCount; }
    zug::IZugProject* Project() const { return priv->project.get(); }

private:
    void open(const std::string& systemname, const std::string& metalocator, const Object* rootClass, int semantics);
    // Begins the next transaction after a failed save, keeping the save's failure.
    void Reopen() noexcept;

    QelNetworkPriv* priv;
    std::int32_t semantics = 0;
    std::map<Uml::CompositionChildRole, std::set<std::string>> metaRoleFilter;
    std::map<std::string, Uml::Class> classesByName;
    std::int32_t changeCount = 0;
};

// ---- the rules every tool call follows ----

// Throws qel_exc unless the code is 0.
void CheckQelHr(zcom::HResult code);
// What a typed wrapper does with a failure code: "Com exception: <description>\n" when the
// object gives error information for the interface, else "Com exception: #%08X\n".
[[noreturn]] void ThrowComError(zcom::HResult code, zcom::IUnknown* object, const zcom::Guid& iid);

// A call through the typed wrapper: a null pointer throws ComError(E_POINTER), a failure
// code ThrowComError; the success code is returned.
template <class I, class M, class... A>
zcom::HResult QelWrap(const zcom::ComPtr<I>& p, M method, A&&... args) {
    I* raw = p.operator->();
    zcom::HResult hr = (raw->*method)(std::forward<A>(args)...);
    if (zcom::Failed(hr)) ThrowComError(hr, raw, I::iid);
    return hr;
}
// A checked call through the typed wrapper.
template <class I, class M, class... A>
void QelCall(const zcom::ComPtr<I>& p, M method, A&&... args) {
    CheckQelHr(QelWrap(p, method, std::forward<A>(args)...));
}
// A checked call made directly on the interface: every code reaches CheckQelHr.
template <class I, class M, class... A>
void QelDirect(const zcom::ComPtr<I>& p, M method, A&&... args) {
    I* raw = p.operator->();
    CheckQelHr((raw->*method)(std::forward<A>(args)...));
}

// Every item of a tool collection; the count is read directly or through the wrapper,
// as the caller's rule says.
template <class I, std::uint32_t Tag>
std::vector<zcom::ComPtr<I>> QelItems(const zcom::ComPtr<zug::IZugCollection<I, Tag>>& c, bool direct) {
    std::int32_t n = 0;
    if (direct) QelDirect(c, &zug::IZugCollection<I, Tag>::get_Count, &n);
    else QelCall(c, &zug::IZugCollection<I, Tag>::get_Count, &n);
    std::vector<I*> raw(static_cast<std::size_t>(std::max(n, 0)), nullptr);
    QelCall(c, &zug::IZugCollection<I, Tag>::GetAll, n, raw.data());
    std::vector<zcom::ComPtr<I>> out;
    for (I* p : raw) out.push_back(zcom::ComPtr<I>::Adopt(p));
    return out;
}

// Association resolution, filled by every open.
void ResolveAssociations(const Object& diagram, const zcom::ComPtr<zug::IZugMetaProject>& metaProject);
zcom::ComPtr<zug::IZugMetaBase> FindMetaByKindName(const zcom::ComPtr<zug::IZugMetaProject>& metaProject,
                                                    const std::string& name);
std::string AssociationName(const Uml::Association& assoc, bool noname);

// UTF-8 text of a tool string, and back.
inline std::string QelText(const zcom::BString& s) { return s.utf8(); }
inline zcom::BString QelString(const std::string& s) { return zcom::BString::FromUtf8(s); }
