// The scripted back end: plays the user of dialogs, message boxes and file
// dialogs from a script, with no display. Unit tests of dialog libraries
// install it; each modal dialog runs the next scene queued for it.
//
//   auto user = std::make_shared<mfc::ScriptedBackend>();
//   mfc::core::SetBackend(user);
//   user->OnDialog([](mfc::ScriptedUser& u) { u.Type(4001, "model"); u.Click(mfc::IDOK); });
//   user->AnswerFileDialog({mfc::IDOK, {"/tmp/model.xml"}});
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mfc/window_core.h"

namespace mfc {

// The user's hands and eyes on one open dialog.
class ScriptedUser {
 public:
  explicit ScriptedUser(std::shared_ptr<core::DialogWindow> w) : w_(std::move(w)) {}

  int32_t TemplateId() const { return w_->Template().id; }
  std::string Caption() const { return w_->Caption(); }
  bool IsOpen() const { return !w_->Ended(); }
  int32_t EndCode() const { return w_->EndCode(); }

  bool Has(int32_t id) const;
  std::string Text(int32_t id) const;
  bool IsReadOnly(int32_t id) const;
  std::vector<std::string> Items(int32_t id) const;
  int32_t Selection(int32_t id) const;
  int32_t FocusId() const;  // 0: the first tab stop

  // Replace an edit's text as a user would; false for a read-only edit or a
  // control that takes no typing. Nothing happens once the dialog has ended.
  bool Type(int32_t id, const std::string& text);
  bool Select(int32_t id, int32_t index);
  bool SelectText(int32_t id, const std::string& item);
  void Click(int32_t id);
  void PressEnter();
  void PressEscape();
  void CloseBox();

 private:
  std::shared_ptr<core::DialogWindow> w_;
};

struct ShownMessageBox {
  std::string text;
  std::string caption;
  uint32_t type;
};

struct ShownFileDialog {
  core::FileDialogCall call;
};

class ScriptedBackend : public core::Backend {
 public:
  using Scene = std::function<void(ScriptedUser&)>;

  // The next modal dialog runs this scene. A dialog with no scene queued
  // ends at once with -1, and so does one the scene leaves open, so a
  // wrong script fails a test instead of hanging it.
  void OnDialog(Scene scene);
  // The next message box returns this; unscripted boxes return their first
  // button (IDOK, or IDYES for yes/no boxes).
  void AnswerMessageBox(int32_t button);
  // The next round of a file dialog returns this; unscripted ones cancel.
  void AnswerFileDialog(core::FileDialogAnswer answer);

  // What the user saw, in order.
  std::vector<std::string> DialogCaptions() const;
  std::vector<ShownMessageBox> MessageBoxes() const;
  std::vector<ShownFileDialog> FileDialogs() const;
  int32_t UnscriptedDialogs() const;
  int32_t ScenesLeftOpen() const;
  size_t PendingScenes() const;

  const char* Name() const override { return "scripted"; }
  std::unique_ptr<core::ModalView> CreateView(std::shared_ptr<core::DialogWindow> w) override;
  int32_t ShowMessageBox(const core::MessageBoxCall& call) override;
  core::FileDialogAnswer ShowFileDialog(const core::FileDialogCall& call) override;

 private:
  friend class ScriptedView;
  mutable std::mutex m_;
  std::deque<Scene> scenes_;
  std::deque<int32_t> boxAnswers_;
  std::deque<core::FileDialogAnswer> fileAnswers_;
  std::vector<std::string> captions_;
  std::vector<ShownMessageBox> boxes_;
  std::vector<ShownFileDialog> files_;
  int32_t unscripted_ = 0;
  int32_t leftOpen_ = 0;
};

}  // namespace mfc
