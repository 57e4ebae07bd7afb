#include "pym/core/unique_id.h"

#include <mutex>
#include <vector>

#include "pym/core/pym_exception.h"

namespace PymIds {
namespace {

// Ids are dense, so a vector indexed by id is the lookup table; entry 0 stays empty.
struct Table {
    std::mutex lock;
    std::vector<ObjectImpl*> byId{nullptr};
};

Table& table() {
    static Table* t = new Table;  // outlives every static that may still release ids at exit
    return *t;
}

}  // namespace

std::int32_t Allocate(ObjectImpl* impl) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    if (t.byId.size() > static_cast<std::size_t>(INT32_MAX))
        throw pym_exception("Pym: out of object ids");
    t.byId.push_back(impl);
    return static_cast<std::int32_t>(t.byId.size() - 1);
}

void Release(std::int32_t id) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    if (id > 0 && static_cast<std::size_t>(id) < t.byId.size()) t.byId[static_cast<std::size_t>(id)] = nullptr;
}

ObjectImpl* Lookup(std::int32_t id) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    if (id <= 0 || static_cast<std::size_t>(id) >= t.byId.size()) return nullptr;
    return t.byId[static_cast<std::size_t>(id)];
}

}  // namespace PymIds
