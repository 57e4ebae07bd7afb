// The scripted back end of the dialog layer.
#include "platform/mfc/scripted.h"

#include "platform/mfc/afxwin.h"

namespace mfc {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}

bool ScriptedUser::Has(int32_t id) const {
  // The window lock is taken because the program's thread may change the controls through
  // SendMessage while the scene reads them.
  Lock l(core::WindowLock());
  return w_->FindLocked(id) != nullptr;
}

std::string ScriptedUser::Text(int32_t id) const {
  Lock l(core::WindowLock());
  const core::ControlState* c = w_->FindLocked(id);
  if (!c) return {};
  // A combo box's text is its selected line, or empty while the selection is -1, as GetWindowText
  // gives it.
  if (c->item.kind == ControlKind::ComboBox)
    return c->selection >= 0 ? c->items[static_cast<size_t>(c->selection)] : std::string();
  return c->text;
}

bool ScriptedUser::IsReadOnly(int32_t id) const {
  Lock l(core::WindowLock());
  const core::ControlState* c = w_->FindLocked(id);
  return c && (c->item.style & ES_READONLY);
}

std::vector<std::string> ScriptedUser::Items(int32_t id) const {
  Lock l(core::WindowLock());
  const core::ControlState* c = w_->FindLocked(id);
  return c ? c->items : std::vector<std::string>();
}

int32_t ScriptedUser::Selection(int32_t id) const {
  Lock l(core::WindowLock());
  const core::ControlState* c = w_->FindLocked(id);
  return c ? c->selection : -1;
}

// No lock here, because DialogWindow::FocusId takes the lock itself.
int32_t ScriptedUser::FocusId() const { return w_->FocusId(); }

bool ScriptedUser::Type(int32_t id, const std::string& text) {
  // The IsOpen check means a scene acting after the dialog has ended changes nothing. UserSetText
  // still refuses read-only edits and controls that are not edits.
  return IsOpen() && w_->UserSetText(id, text);
}

bool ScriptedUser::Select(int32_t id, int32_t index) { return IsOpen() && w_->UserSelect(id, index); }

bool ScriptedUser::SelectText(int32_t id, const std::string& item) {
  // Items copies the lines under the lock and Select takes the lock again. If lines are
  // duplicated, the first match wins.
  auto items = Items(id);
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == item) return Select(id, static_cast<int32_t>(i));
  return false;
}

void ScriptedUser::Click(int32_t id) {
  if (IsOpen()) w_->UserClick(id);
}
void ScriptedUser::PressEnter() {
  if (IsOpen()) w_->UserEnter();
}
void ScriptedUser::PressEscape() {
  if (IsOpen()) w_->UserEscape();
}
void ScriptedUser::CloseBox() {
  if (IsOpen()) w_->UserClose();
}

class ScriptedView : public core::ModalView {
 public:
  ScriptedView(ScriptedBackend& owner, std::shared_ptr<core::DialogWindow> w) : owner_(owner), w_(std::move(w)) {}

  void Run() override {
    // Every modal dialog takes the scene at the head of the queue, in the order the dialogs open.
    // Its caption is recorded whether or not a scene is queued.
    ScriptedBackend::Scene scene;
    {
      std::lock_guard<std::mutex> l(owner_.m_);
      owner_.captions_.push_back(w_->Caption());
      if (owner_.scenes_.empty()) {
        ++owner_.unscripted_;
      } else {
        scene = std::move(owner_.scenes_.front());
        owner_.scenes_.pop_front();
      }
    }
    // The scene runs after m_ is released. Its clicks can run handlers that show message boxes,
    // and ShowMessageBox locks the same non-recursive mutex.
    if (scene) {
      ScriptedUser user(w_);
      scene(user);
    }
    // Any dialog still open here is ended with -1 so that Run returns. leftOpen_ counts only
    // scripted dialogs, because unscripted ones were already counted above.
    if (!w_->Ended()) {
      if (scene) {
        std::lock_guard<std::mutex> l(owner_.m_);
        ++owner_.leftOpen_;
      }
      w_->End(-1);
    }
  }

 private:
  ScriptedBackend& owner_;
  std::shared_ptr<core::DialogWindow> w_;
};

void ScriptedBackend::OnDialog(Scene scene) {
  std::lock_guard<std::mutex> l(m_);
  scenes_.push_back(std::move(scene));
}

void ScriptedBackend::AnswerMessageBox(int32_t button) {
  std::lock_guard<std::mutex> l(m_);
  boxAnswers_.push_back(button);
}

void ScriptedBackend::AnswerFileDialog(core::FileDialogAnswer answer) {
  std::lock_guard<std::mutex> l(m_);
  fileAnswers_.push_back(std::move(answer));
}

std::vector<std::string> ScriptedBackend::DialogCaptions() const {
  std::lock_guard<std::mutex> l(m_);
  return captions_;
}

std::vector<ShownMessageBox> ScriptedBackend::MessageBoxes() const {
  std::lock_guard<std::mutex> l(m_);
  return boxes_;
}

std::vector<ShownFileDialog> ScriptedBackend::FileDialogs() const {
  std::lock_guard<std::mutex> l(m_);
  return files_;
}

int32_t ScriptedBackend::UnscriptedDialogs() const {
  std::lock_guard<std::mutex> l(m_);
  return unscripted_;
}

int32_t ScriptedBackend::ScenesLeftOpen() const {
  std::lock_guard<std::mutex> l(m_);
  return leftOpen_;
}

size_t ScriptedBackend::PendingScenes() const {
  std::lock_guard<std::mutex> l(m_);
  return scenes_.size();
}

std::unique_ptr<core::ModalView> ScriptedBackend::CreateView(std::shared_ptr<core::DialogWindow> w) {
  return std::make_unique<ScriptedView>(*this, std::move(w));
}

int32_t ScriptedBackend::ShowMessageBox(const core::MessageBoxCall& call) {
  std::lock_guard<std::mutex> l(m_);
  boxes_.push_back({call.text, call.caption, call.type});
  if (!boxAnswers_.empty()) {
    int32_t r = boxAnswers_.front();
    boxAnswers_.pop_front();
    return r;
  }
  // With no answer queued, the first button of the box is returned. For example, MB_YESNOCANCEL
  // gives IDYES and MB_OKCANCEL gives IDOK.
  uint32_t buttons = call.type & MB_TYPEMASK;
  return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDYES : IDOK;
}

core::FileDialogAnswer ScriptedBackend::ShowFileDialog(const core::FileDialogCall& call) {
  std::lock_guard<std::mutex> l(m_);
  // Every call is recorded, whether it is answered or not.
  files_.push_back({call});
  // An empty answer means code IDCANCEL with no paths.
  if (fileAnswers_.empty()) return {};
  core::FileDialogAnswer a = std::move(fileAnswers_.front());
  fileAnswers_.pop_front();
  return a;
}

}  // namespace mfc
