/*
 * Adds hostile server behaviours to the test Backplane, chosen by command-line options.
 * ParseOption fills global tables. TakesFetch and DispatchFetch send fetchDocument calls through
 * FetchUpcall, which can write crafted reply bytes or exit the process instead of answering.
 * Subscribed keeps the client's notify callback and folder. Published then sends the scheduled
 * notifications from a detached thread and logs each one. The fetch path reads the option tables
 * without a lock, so ParseOption must finish before any call arrives.
 */
#include "tests/backplane/hostile_modes.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <omniORB4/IOP_S.h>
#include <omniORB4/callDescriptor.h>
#include <omniORB4/callHandle.h>

namespace test_backplane::hostile {

namespace {

struct Crafted {
    // Chooses the shape of the reply, and n is its size. For "objects", n is the claimed object
    // count. For "typecode", n is the nesting depth.
    std::string kind;  // "objects" or "typecode"
    CORBA::ULong n = 0;
};

// Keyed by document id. Ids in this map get the crafted reply instead of the servant's document.
std::map<CORBA::Long, Crafted> g_crafted;
// Fetching any of these ids ends the process before a reply is written.
std::vector<CORBA::Long> g_dieIn;
std::string g_host;
std::string g_folder;

struct Later {
    std::string name, version;
    CORBA::Long id = 0, keepAlive = 0, value = 0;
    long delayMs = 0;
};
std::vector<Later> g_afterPublish;
std::mutex g_lock;
ZARN::TranslatorNotifyCallback_var g_callback;
// Set by the first Published call that has notifications to send, so the schedule runs at most
// once.
bool g_published = false;

long Number(const std::string& s) {
    char* end = nullptr;
    // Base 10. The whole string must be digits, so "12x" and "" both throw.
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end) throw std::runtime_error("not a number: " + s);
    return v;
}

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // A literal "-" stands for an empty field. getline drops a trailing empty field, so "a:b:"
    // yields two fields, not three.
    for (std::string f; std::getline(in, f, sep);) out.push_back(f == "-" ? std::string() : f);
    return out;
}

void PutBigEndian(std::vector<unsigned char>& out, CORBA::ULong v) {
    // Most significant byte first: 19 becomes 00 00 00 13.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// The encapsulation of sequence<...sequence<long>...> nested `depth` deep (big-endian), written
// from the outside in: each level's header, the long at the centre, then every level's bound.
std::vector<unsigned char> NestedSequenceEncapsulation(CORBA::ULong depth) {
    std::vector<unsigned char> out;
    out.reserve(static_cast<std::size_t>(depth) * 16 + 16);
    for (CORBA::ULong d = depth; d > 1; --d) {
        out.insert(out.end(), {0, 0, 0, 0});  // byte order, padding
        PutBigEndian(out, 19);                // tk_sequence, the next level inside
        // For depth 3 this writes 28 for the outer level and 12 for the inner one. Each level adds
        // 16 bytes: its byte-order word, kind, length and bound. The whole vector is 16 × depth −
        // 4 bytes.
        PutBigEndian(out, 16 * (d - 1) - 4);  // its encapsulation's length: 12 at the innermost
    }
    out.insert(out.end(), {0, 0, 0, 0});
    PutBigEndian(out, 3);  // tk_long
    // The bounds are all zero, so the order in which the levels' bounds are written does not
    // change the bytes.
    for (CORBA::ULong d = 0; d < depth; ++d) PutBigEndian(out, 0);  // bounds
    return out;
}

void MarshalCrafted(cdrStream& s, const Crafted& c) {
    // The fixed fields below make a Document with one structured element. Only the objects part
    // differs by kind.
    CORBA::ULong(1) >>= s;  // one element
    ZARN::structElem >>= s;
    ZARN::NameVersion nv;
    nv.name = "GLYN";
    nv.version = "1.0";
    nv >>= s;
    CORBA::Long(0) >>= s;  // diagram type id
    ZARN::objectId root{0, 0, 0, 1};
    root >>= s;
    if (c.kind == "objects") {
        // The count, then as many bytes as it claims objects: enough for the ORB's own check.
        c.n >>= s;
        // Zeros are sent in pieces of at most 1 MiB. For n = 3,000,000 that is 1,048,576, then
        // 1,048,576, then 902,848 bytes.
        std::vector<unsigned char> zeros(1 << 20, 0);
        for (CORBA::ULong left = c.n; left > 0;) {
            CORBA::ULong piece = left < zeros.size() ? left : static_cast<CORBA::ULong>(zeros.size());
            s.put_octet_array(zeros.data(), static_cast<int>(piece));
            left -= piece;
        }
        return;
    }
    // Writes a single Obj field by field, so that its userData can carry a raw typecode that a
    // real value could not hold.
    CORBA::ULong(1) >>= s;  // one object, its userData nested n deep
    ZARN::Obj o;
    o.tId = 0;
    o.id = root;
    o.created.second = o.created.microsecond = o.modified.second = o.modified.microsecond = 0;
    o.creator = "";
    o.modifier = "";
    o.parent.tId = 0;
    o.parent.parentId = ZARN::objectId{0, 0, 0, 0};
    o.tId >>= s;
    o.id >>= s;
    o.created >>= s;
    o.modified >>= s;
    s.marshalString(o.creator);
    s.marshalString(o.modifier);
    CORBA::ULong(0) >>= s;  // attributes
    o.parent >>= s;
    CORBA::ULong(0) >>= s;  // associations
    std::vector<unsigned char> encapsulation = NestedSequenceEncapsulation(c.n);
    CORBA::ULong(19) >>= s;
    CORBA::ULong(encapsulation.size()) >>= s;
    s.put_octet_array(encapsulation.data(), static_cast<int>(encapsulation.size()));
    // The typecode describes a sequence, so the value that follows is just a zero length.
    CORBA::ULong(0) >>= s;  // the value: an empty sequence
}

const char* const kFetchExceptions[] = {ZARN::InvalidDocument::_PD_repoId};

class FetchUpcall : public omniCallDescriptor {
public:
    // 14 is the length of "fetchDocument" with its terminating null. The descriptor is an upcall
    // with one user exception.
    FetchUpcall() : omniCallDescriptor(&Local, "fetchDocument", 14, 0, kFetchExceptions, 1, 1) {}
    void unmarshalArguments(cdrStream& s) override { docId <<= s; }
    void marshalReturnedValues(cdrStream& s) override {
        auto c = g_crafted.find(docId);
        // A crafted id never has result set, because Local returned early for it. The reply bytes
        // come from g_crafted alone.
        if (c != g_crafted.end()) MarshalCrafted(s, c->second);
        else result.in() >>= s;
    }

    CORBA::Long docId = 0;
    ZARN::Document_var result;

private:
    static void Local(omniCallDescriptor* cd, omniServant* servant) {
        FetchUpcall* call = static_cast<FetchUpcall*>(cd);
        for (CORBA::Long id : g_dieIn)
            if (id == call->docId) _exit(3);
        if (g_crafted.count(call->docId)) return;
        auto* impl =
            static_cast<ZARN::_impl_TranslatorFeed*>(servant->_ptrToInterface(ZARN::TranslatorFeed::_PD_repoId));
        call->result = impl->fetchDocument(call->docId);
    }
};

}  // namespace

bool ParseOption(const std::string& option, const std::function<std::string()>& value) {
    if (option == "--crafted-reply") {
        std::vector<std::string> f = Split(value(), ':');
        if (f.size() != 3 || (f[1] != "objects" && f[1] != "typecode"))
            throw std::runtime_error("--crafted-reply needs ID:objects:N or ID:typecode:N");
        // For example "7:objects:3000000" makes document 7 claim three million objects.
        g_crafted[static_cast<CORBA::Long>(Number(f[0]))] = Crafted{f[1], static_cast<CORBA::ULong>(Number(f[2]))};
    } else if (option == "--die-in-fetch") {
        g_dieIn.push_back(static_cast<CORBA::Long>(Number(value())));
    } else if (option == "--notify-after-publish") {
        std::vector<std::string> f = Split(value(), ',');
        if (f.size() != 7) throw std::runtime_error("--notify-after-publish needs 7 fields");
        // Fields are name, version, then f[3] id, f[4] keepAlive, f[5] value and f[6] delay in ms.
        // Field 2 is checked only for count.
        g_afterPublish.push_back(Later{f[0], f[1], static_cast<CORBA::Long>(Number(f[3])),
                                       static_cast<CORBA::Long>(Number(f[4])), static_cast<CORBA::Long>(Number(f[5])),
                                       Number(f[6])});
    } else if (option == "--host") {
        g_host = value();
    } else {
        // Unknown options return false, so the caller can try its own parsing.
        return false;
    }
    return true;
}

const std::string& Host() { return g_host; }

bool TakesFetch(omniCallHandle& handle) {
    // Every fetch goes through the normal path unless some crafted or die-in id was configured.
    return !(g_crafted.empty() && g_dieIn.empty()) && omni::strMatch(handle.operation_name(), "fetchDocument");
}

void DispatchFetch(omniCallHandle& handle, PortableServer::Servant feed) {
    FetchUpcall call;
    handle.upcall(feed, call);
}

void Subscribed(ZARN::TranslatorNotifyCallback_ptr callback, const std::string& folder) {
    int argc = 0;
    // With argc 0 and no arguments this yields the process's ORB. It is only used to turn the
    // callback into an IOR string.
    CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr);
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_callback = ZARN::TranslatorNotifyCallback::_duplicate(callback);
        g_folder = folder;
    }
    CORBA::String_var ior = orb->object_to_string(callback);
    const std::string file = folder + "/callback.ior";
    {
        std::ofstream out(file + ".part", std::ios::trunc);
        out << ior.in() << "\n";
    }
    // The IOR is written to a .part file and then renamed, so a reader polling for callback.ior
    // never finds it half written.
    std::rename((file + ".part").c_str(), file.c_str());
}

void Published() {
    ZARN::TranslatorNotifyCallback_var cb;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Does nothing when no notifications are configured.
        if (g_published || g_afterPublish.empty()) return;
        g_published = true;
        cb = ZARN::TranslatorNotifyCallback::_duplicate(g_callback.in());
    }
    // The thread gets copies, so it needs no lock and Published returns at once.
    std::vector<Later> later = g_afterPublish;
    const std::string record = g_folder + "/after_publish.log";
    std::thread([cb, later, record]() {
        for (const Later& n : later) {
            // Each delay counts from the end of the previous notify, not from the publish, so the
            // delays add up.
            std::this_thread::sleep_for(std::chrono::milliseconds(n.delayMs));
            ZARN::NameVersion nv;
            nv.name = n.name.c_str();
            nv.version = n.version.c_str();
            bool sent = true;
            try {
                cb->notify(nv, n.id, n.keepAlive, n.value);
            } catch (const CORBA::Exception&) {
                sent = false;
            }
            // When the call returned, in milliseconds since the epoch.
            const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
            // Every attempt is logged, failed ones too, one line each: outcome, id and return
            // time.
            std::ofstream(record, std::ios::app) << (sent ? "sent " : "failed ") << n.id << " " << ms << "\n";
        }
    }).detach();
}

}  // namespace test_backplane::hostile
