// The sets of backends a program runs against: memory and XML over the shared test paradigm
// Tp, and memory, XML and the tool over the tool's test paradigm Qp (the tool can not hold Tp:
// it has no unnamed roles and no non-persistent values).
#include <filesystem>

#include "pym/dom/dom_data_network.h"
#include "pym/mem/static_data_network.h"
#include "tests/diff/diff_runner.h"
#include "tests/support/test_paradigm.h"
#ifdef DIFF_WITH_QEL
#include "pym/qel/qel_network.h"
#include "platform/zugtool/zug.h"
#include "tests/qel/qel_paradigm.h"
#endif

namespace difftest {

namespace {

// A backend whose network comes from a factory: create and saveAndReopen each close any network it
// holds and build a fresh one through make_, so at most one network is alive per backend. The same
// path and locator serve creating, saving and opening, so a reopen reads exactly the file just
// written.
class FileBackend final : public Backend {
public:
    FileBackend(std::string name, std::function<DataNetwork*()> make, std::string path, std::string locator,
                Object rootClass)
        : name_(std::move(name)), make_(std::move(make)), path_(std::move(path)), locator_(std::move(locator)),
          rootClass_(std::move(rootClass)) {}
    // Closing here lets a backend dropped in the middle of a run still close and free its network.
    ~FileBackend() override { close(); }

    const std::string& name() const override { return name_; }
    void create() override {
        // Closing first makes create repeatable on the same backend without leaving the earlier
        // network behind.
        close();
        dn_ = make_();
        dn_->CreateNew(path_, locator_, rootClass_, 2);
    }
    DataNetwork& network() override { return *dn_; }
    void saveAndReopen() override {
        // Saving must come before close, because close uses CloseNoUpdate; the reopen then runs in
        // a new network, so nothing kept in the old network's memory can stand in for what the
        // file gives back.
        dn_->SaveAs(path_);
        close();
        dn_ = make_();
        dn_->OpenExisting(path_, locator_, 2);
    }
    void close() override {
        if (!dn_) return;
        // Each teardown step catches pym_exception on its own, so a failed close still deletes the
        // network. dn_ becomes null either way, which makes a second close do nothing; other
        // exceptions pass through.
        try {
            dn_->CloseNoUpdate();
        } catch (const pym_exception&) {
        }
        try {
            delete dn_;
        } catch (const pym_exception&) {
        }
        dn_ = nullptr;
    }

private:
    std::string name_;
    std::function<DataNetwork*()> make_;
    std::string path_, locator_;
    Object rootClass_;
    DataNetwork* dn_ = nullptr;
};

// Joins the folder and the file name with the platform's separator, e.g. In("/tmp/r", "model.xml")
// gives "/tmp/r/model.xml" on POSIX.
std::string In(const std::string& dir, const char* file) { return (std::filesystem::path(dir) / file).string(); }

}  // namespace

Suite MemXmlSuite() {
    Suite s;
    s.name = "mx";
    s.initialize = [] { Tp::Initialize(); };
    s.make = [](const std::string& dir) {
        // Each backend writes its own file in dir, so neither reads the other's output.
        std::vector<std::unique_ptr<Backend>> out;
        out.push_back(std::make_unique<FileBackend>(
            "memory", [] { return static_cast<DataNetwork*>(new StaticDataNetwork(&Tp::descriptor)); },
            In(dir, "model.mem"), "Tp", Tp::Folder::metaClass));
        out.push_back(std::make_unique<FileBackend>(
            "XML", [] { return static_cast<DataNetwork*>(new DomDataNetwork(&Tp::descriptor, nullptr)); },
            In(dir, "model.xml"), "Tp", Tp::Folder::metaClass));
        return out;
    };
    s.settledAttributes = {"Block.enabled", "Block.tags"};
    s.identityAttributes = {"Element.name", "Folder.title", "Connection.delay"};
    return s;
}

#ifdef DIFF_WITH_QEL
Suite ThreeWaySuite() {
    Suite s;
    s.name = "three";
    s.initialize = [] {
        // The static flag makes repeated calls do the work once per process, so the derivation
        // association is omitted, Qp initialized and its paradigm registered with the tool only on
        // the first call.
        static bool done = false;
        if (done) return;
        done = true;
        Qp::OmitDerivationAssociation();
        Qp::Initialize();
        zug::RegisterParadigm(Qp::ToolParadigm());
    };
    s.make = [](const std::string& dir) {
        std::vector<std::unique_ptr<Backend>> out;
        out.push_back(std::make_unique<FileBackend>(
            "memory", [] { return static_cast<DataNetwork*>(new StaticDataNetwork(&Qp::descriptor)); },
            In(dir, "model.mem"), "Qp", Qp::RootFolder));
        out.push_back(std::make_unique<FileBackend>(
            "XML", [] { return static_cast<DataNetwork*>(new DomDataNetwork(&Qp::descriptor, nullptr)); },
            In(dir, "model.xml"), "Qp", Qp::RootFolder));
        out.push_back(std::make_unique<FileBackend>(
            "tool", [] { return static_cast<DataNetwork*>(new QelDataNetwork(&Qp::descriptor, nullptr)); },
            In(dir, "model.zug"), "Qp", Qp::RootFolder));
        return out;
    };
    // Positions are both dropped from the compared dumps and listed among the attributes no
    // program sets.
    s.normalize = WithoutPositions;
    s.uneditedAttributes = {"System.position", "Port.position"};
    s.settledAttributes = {"RootFolder.name", "SubFolder.name", "System.name", "Port.name",
                           "SysRef.name",     "Group.name",     "Wire.name"};
    s.toolFolderClasses = {"RootFolder", "SubFolder"};
    s.toolConnections = {"Chain"};
    s.toolHolderRoles = {"contents", "ref"};
    return s;
}
#endif

}  // namespace difftest
