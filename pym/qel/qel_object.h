// `QelObject`: the object implementation of the QEL tool backend. One QelObject stands for
// one folder or FCO of the tool project and keeps no model data of its own. Built by
// QelDataNetwork and by the object's own navigation; every handle owns its own QelObject.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "pym/qel/qel_network.h"

// What an edit of several tool calls has done so far, as the tool calls that take it back.
// When a later step fails they run newest first; one that fails itself is passed over, so
// that the first error is the one reported.
class QelUndo {
public:
    void Add(std::function<void()> step) { steps_.push_back(std::move(step)); }
    template <class F>
    void Run(F&& body) {
        try {
            body();
        } catch (...) {
            for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
                try {
                    (*it)();
                } catch (...) {
                }
            }
            steps_.clear();
            throw;
        }
        steps_.clear();
    }

private:
    std::vector<std::function<void()>> steps_;
};

class QelObject final : public ObjectImpl {
public:
    QelObject(const zcom::ComPtr<zug::IZugFCO>& fco, QelDataNetwork* network);
    QelObject(const zcom::ComPtr<zug::IZugFolder>& folder, QelDataNetwork* network);
    // A connection seen as a link object of an association class.
    QelObject(const zcom::ComPtr<zug::IZugFCO>& fco, QelDataNetwork* network, const Uml::Class& cls);
    // The folder or FCO behind any tool object.
    static QelObject* Of(const zcom::ComPtr<zug::IZugObject>& object, QelDataNetwork* network);

    ObjectImpl* clone() override;
    void release() override;
    DataNetwork* getDataNetwork() override;
    const Object& type() override;
    std::int32_t uniqueId() const override;

    std::string getStringAttr(const Object& attr) override;
    void setStringAttr(const Object& attr, const std::string& value, bool direct) override;
    bool getBooleanAttr(const Object& attr) override;
    void setBooleanAttr(const Object& attr, bool value, bool direct) override;
    std::int64_t getIntegerAttr(const Object& attr) override;
    void setIntegerAttr(const Object& attr, std::int64_t value, bool direct) override;
    double getRealAttr(const Object& attr) override;
    void setRealAttr(const Object& attr, double value, bool direct) override;

    ObjectImpl* getParent(const Object& parentRole) override;
    void setParent(ObjectImpl* parent, const Object& parentRole, bool direct) override;
    void detach() override;
    std::vector<ObjectImpl*> getChildren(const Object& childRole, const Object& kind) override;
    void setChildren(const Object& childRole, const std::vector<ObjectImpl*>& children, bool direct) override;
    ObjectImpl* createChild(const Object& childRole, const Object& kind, ObjectImpl* archetype, bool subtype,
                            bool realArchetype) override;

    bool hasRealArchetype() override;
    bool isSubtype() override;
    bool isInstance() override;

    std::vector<ObjectImpl*> getAssociation(const Object& role, int mode) override;
    void setAssociation(const Object& role, const std::vector<ObjectImpl*>& peers, int mode, bool direct) override;

    std::vector<ObjectImpl*> getDerived() override;
    std::vector<ObjectImpl*> getInstances() override;
    ObjectImpl* getArchetype() override;

    zcom::ComPtr<zug::IZugMetaBase> MetaOf() const;
    // The folder or FCO as the tool's common object interface.
    zcom::ComPtr<zug::IZugObject> Tool() const;
    bool SameAs(const QelObject& other) const;  // the tool's identity test
    const zcom::ComPtr<zug::IZugFCO>& Fco() const { return self; }

    // The backend's id of a tool id text; qel_exc code 1 when malformed or out of range.
    static std::int32_t IdFromText(const std::wstring& text);
    static std::map<std::string, std::pair<std::int32_t, std::int32_t>> ParseLocation(const std::string& text);
    static zcom::ComPtr<zug::IZugMetaRole> MetaRoleForChildRole(const Uml::CompositionChildRole& role,
                                                                const zcom::ComPtr<zug::IZugMetaModel>& mm);
    static zcom::ComPtr<zug::IZugMetaRole> MetaRoleForKind(const Uml::Class& kind, const Uml::CompositionChildRole& role,
                                                           const zcom::ComPtr<zug::IZugMetaModel>& mm);
    zcom::ComPtr<zug::IZugFCOs> ReferenceChain(const zcom::ComPtr<zug::IZugModel>& model,
                                               const zcom::ComPtr<zug::IZugFCO>& end);
    zcom::ComPtr<zug::IZugFCOs> ConnectionReferencesTo(const zcom::ComPtr<zug::IZugFCO>& end);

private:
    QelObject() = default;
    ~QelObject() = default;
    Uml::Class KindToClass() const;
    void RequireFolderless() const;  // scalar and plain string attributes need an FCO
    std::set<std::string> AcceptableNames(const Uml::CompositionChildRole& role);
    const QelAssociationInfo& InfoOf(const Uml::AssociationRole& role, Uml::Association* assoc) const;

    zcom::ComPtr<zug::IZugFCO> self;
    zcom::ComPtr<zug::IZugFolder> folderself;
    Uml::Class metaClass;
    mutable std::int32_t cachedId = 0;
    mutable bool idCached = false;
    QelDataNetwork* network = nullptr;
};
