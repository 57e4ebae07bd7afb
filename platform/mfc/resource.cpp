// The process-wide table of dialog templates.
#include "platform/mfc/resource.h"

#include <map>
#include <mutex>

namespace mfc {

namespace {
// The lock and the table are function-local statics, so they are constructed on first use, even
// when a TemplateRegistration at namespace scope in another module registers during static
// initialisation.
std::mutex& TableLock() {
  static std::mutex m;
  return m;
}
// Per id, the registrations in load order; the last one is in force.
std::map<int32_t, std::vector<DialogTemplate>>& Table() {
  static std::map<int32_t, std::vector<DialogTemplate>> t;
  return t;
}
}  // namespace

void RegisterDialogTemplate(const DialogTemplate& t) {
  std::lock_guard<std::mutex> l(TableLock());
  Table()[t.id].push_back(t);
}

void UnregisterDialogTemplate(int32_t id) {
  std::lock_guard<std::mutex> l(TableLock());
  auto it = Table().find(id);
  if (it == Table().end()) return;
  // Only the newest registration of the id is withdrawn, so the one before it comes back into
  // force. For example, register A then B for id 7: Find returns B, and after one Unregister it
  // returns A.
  it->second.pop_back();
  if (it->second.empty()) Table().erase(it);
}

std::optional<DialogTemplate> FindDialogTemplate(int32_t id) {
  std::lock_guard<std::mutex> l(TableLock());
  auto it = Table().find(id);
  if (it == Table().end()) return std::nullopt;
  return it->second.back();
}

TemplateRegistration::TemplateRegistration(std::vector<DialogTemplate> templates) {
  for (const auto& t : templates) {
    RegisterDialogTemplate(t);
    ids_.push_back(t.id);
  }
}

TemplateRegistration::~TemplateRegistration() {
  // Ids are withdrawn newest first, the reverse of the order the constructor registered them in.
  for (auto it = ids_.rbegin(); it != ids_.rend(); ++it) UnregisterDialogTemplate(*it);
}

}  // namespace mfc
