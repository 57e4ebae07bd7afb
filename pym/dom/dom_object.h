// DomObject: the XML backend's ObjectImpl, a light wrapper of one element of a
// DomDataNetwork's document. Any number of wrappers may stand for one element; each belongs
// to one holder (clone makes a new wrapper, release deletes it). Created by the network
// and by every object operation that returns objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOMElement.hpp>

#include "pym/core/copy.h"
#include "pym/core/object.h"
#include "pym/dom/xml_text.h"

class DomDataNetwork;
namespace PymDom {
struct DocumentHolder;
}

class DomObject final : public ObjectImpl {
public:
    // The class is looked up by the element's tag ("Not found" when it names none).
    DomObject(DomDataNetwork* network, xercesc::DOMElement* element);
    DomObject(DomDataNetwork* network, xercesc::DOMElement* element, const Object& cls);
    virtual ~DomObject();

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

    // --- used inside the backend ---
    xercesc::DOMElement* Element() const { return element; }
    DomDataNetwork* Network() const { return network; }
    // The stored id text ("_id"), written when the element has none yet.
    PymDom::XString IdText();
    void MarkDesynched(const PymDom::XString& name);
    // Removes every link and archetype relation of this object and of all below it.
    void recursiveRemoveAssocs();
    void RemoveIdFromPeers(const PymDom::XString& own, const PymDom::XString& peer, const PymDom::XString& id);

private:
    // A wrapper of another element of the same document.
    DomObject(const DomObject& of, xercesc::DOMElement* element, const Object& cls);
    // False once the network is destroyed: a handle may outlive it.
    bool networkAlive() const;
    // The network, or pym_exception when it no longer exists.
    DomDataNetwork* net() const;
    void init();
    DomObject* wrap(xercesc::DOMElement* e) const;
    void setAttrText(const Object& attr, const PymDom::XString& text, bool direct);
    std::vector<ObjectImpl*> wrapList(const XMLCh* attrName);
    void detachFrom(const Object& role);
    void removeLinksOnly();
    friend struct DomMoveSteps;
    // The steps this backend gives the link driver for one setAssociation.
    class LinkSteps;

    DomDataNetwork* network;
    xercesc::DOMElement* element;
    std::shared_ptr<PymDom::DocumentHolder> document;
    Object classHandle;
};
