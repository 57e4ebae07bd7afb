// The state of live dialog windows and their controls, the handle table that
// messages are sent through, and the back-end interface that draws windows.
// Used by the class layer (afxwin.h) and by the FLTK and scripted back ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mfc/resource.h"

namespace mfc {

using HWND = uint64_t;  // 0 is no window
using WPARAM = uint64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;

// Messages SendMessage understands. Text arguments travel in LPARAM as
// `const char*`; LB_ERR is returned for what the control cannot do.
inline constexpr uint32_t WM_SETTEXT = 0x000C;
inline constexpr uint32_t WM_GETTEXTLENGTH = 0x000E;
inline constexpr uint32_t LB_ADDSTRING = 0x0180;
inline constexpr uint32_t LB_DELETESTRING = 0x0182;
inline constexpr uint32_t LB_RESETCONTENT = 0x0184;
inline constexpr uint32_t LB_SETCURSEL = 0x0186;
inline constexpr uint32_t LB_GETCURSEL = 0x0188;
inline constexpr uint32_t LB_GETCOUNT = 0x018B;
inline constexpr uint32_t CB_ADDSTRING = 0x0143;
inline constexpr uint32_t CB_DELETESTRING = 0x0144;
inline constexpr uint32_t CB_GETCOUNT = 0x0146;
inline constexpr uint32_t CB_GETCURSEL = 0x0147;
inline constexpr uint32_t CB_RESETCONTENT = 0x014B;
inline constexpr uint32_t CB_SETCURSEL = 0x014E;
inline constexpr LRESULT LB_ERR = -1;
inline constexpr LRESULT CB_ERR = -1;

namespace core {

// Every piece of window state is guarded by this one lock, so that another
// thread may send a message while the dialog's own thread draws. Handlers of
// commands never run under it.
std::recursive_mutex& WindowLock();

// What a back end and the class layer see of one control.
struct ControlState {
  DialogItem item;
  HWND hwnd = 0;
  std::string text;                // edit, button and static text
  std::vector<std::string> items;  // list and combo box lines
  int32_t selection = -1;
  uint64_t serial = 0;             // raised on every change the program makes
};

class DialogWindow {
 public:
  explicit DialogWindow(const DialogTemplate& t);
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;

  const DialogTemplate& Template() const { return tmpl_; }
  HWND Hwnd() const { return hwnd_; }

  std::string Caption() const;
  std::vector<ControlState> Controls() const;  // a copy, taken under the lock
  const ControlState* FindLocked(int32_t id) const;
  ControlState* FindLocked(int32_t id);
  uint64_t Serial() const { return serial_.load(); }

  // The program's side; these raise the serials the views redraw by.
  void SetCaption(const std::string& text);
  void Touch(ControlState& c) { c.serial = ++serialCounter_; serial_.store(c.serial); }

  // The user's side, called by back ends on the dialog's thread. Each runs
  // the handler its notification leads to after the lock is released.
  // SetText and Select report false when the user could not have done it
  // (no such control, read-only edit, index out of range).
  bool UserSetText(int32_t id, const std::string& text);
  bool UserSelect(int32_t id, int32_t index);
  void UserClick(int32_t id);
  void UserEnter();   // the default button, else IDOK
  void UserEscape();  // IDCANCEL
  void UserClose();   // the close box: IDCANCEL, as the system menu's Close

  // Initial keyboard focus: the control OnInitDialog left it on (0: the
  // first tab stop).
  int32_t FocusId() const;
  void SetFocusId(int32_t id);

  bool Ended() const { return ended_.load(); }
  int32_t EndCode() const;
  void End(int32_t code);  // any thread

  // Set by the dialog object: where commands go.
  std::function<void(uint32_t code, int32_t id)> onCommand;

 private:
  friend std::shared_ptr<DialogWindow> CreateDialogWindow(const DialogTemplate&);
  friend void DestroyDialogWindow(const std::shared_ptr<DialogWindow>&);
  void Command(uint32_t code, int32_t id);

  DialogTemplate tmpl_;
  HWND hwnd_ = 0;
  std::string caption_;
  std::vector<ControlState> controls_;
  int32_t focusId_ = 0;
  std::atomic<bool> ended_{false};
  int32_t endCode_ = 0;
  uint64_t serialCounter_ = 0;
  std::atomic<uint64_t> serial_{0};
};

// Creates the state of a dialog from its template and enters the dialog and
// its controls in the handle table.
std::shared_ptr<DialogWindow> CreateDialogWindow(const DialogTemplate& t);
// Withdraws the handles and zeroes every attached handle slot; afterwards
// messages to the window's handles do nothing. Idempotent.
void DestroyDialogWindow(const std::shared_ptr<DialogWindow>& w);

// Handle table. A slot is the m_hWnd of a class-layer object attached to a
// window; it is zeroed when the window goes, under the lock.
bool IsWindow(HWND h);
bool AttachSlot(HWND h, std::atomic<HWND>* slot);
void DetachSlot(HWND h, std::atomic<HWND>* slot);
HWND GetDlgItem(HWND dialog, int32_t id);
int32_t GetDlgCtrlID(HWND h);
std::shared_ptr<DialogWindow> WindowOf(HWND h);
std::string GetWindowText(HWND h);
bool SetWindowText(HWND h, const std::string& text);
LRESULT SendMessage(HWND h, uint32_t msg, WPARAM w, LPARAM l);
// Text of item `index` of a list or combo box; false when there is none.
bool GetItemText(HWND h, int32_t index, std::string& out);
int32_t FindStringExact(HWND h, const std::string& text);

// Ends every live dialog with `code` and asks the back end to close its own
// modal boxes: for shutting down a program, or a test that must not hang.
void EndAllDialogs(int32_t code);

// ---- back ends -----------------------------------------------------------

class ModalView {
 public:
  virtual ~ModalView() = default;
  // Shows the window and returns when it has ended.
  virtual void Run() = 0;
};

struct MessageBoxCall {
  HWND owner;
  std::string text;
  std::string caption;
  uint32_t type;
};

struct FileDialogCall {
  bool open;
  bool multiSelect;
  std::string title;     // empty: the back end's own
  std::string defExt;
  std::string fileName;  // initial name
  std::string filter;
  uint32_t flags;
  HWND owner;
};

struct FileDialogAnswer {
  int32_t code = IDCANCEL;
  std::vector<std::string> paths;  // full paths in the order chosen
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* Name() const = 0;
  // nullptr when the window cannot be shown (no display); DoModal then
  // returns -1.
  virtual std::unique_ptr<ModalView> CreateView(std::shared_ptr<DialogWindow> w) = 0;
  // The button pressed, or 0 when no box can be shown.
  virtual int32_t ShowMessageBox(const MessageBoxCall& call) = 0;
  // One round of the file dialog: what the user picked or typed. Default
  // extension, overwrite prompt and buffer size are the caller's business.
  virtual FileDialogAnswer ShowFileDialog(const FileDialogCall& call) = 0;
  // Closes the back end's own modal boxes (EndAllDialogs).
  virtual void AbortModals() {}
};

// The back end of this process: the one set last, else the default one a
// linked back-end library registered at load, else one that shows nothing.
std::shared_ptr<Backend> CurrentBackend();
void SetBackend(std::shared_ptr<Backend> b);  // nullptr: back to the default
void SetDefaultBackend(std::shared_ptr<Backend> b);

}  // namespace core
}  // namespace mfc
