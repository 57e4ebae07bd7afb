// Window state, the handle table and the back-end selection of the dialog layer.
#include "platform/mfc/window_core.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace mfc::core {

// The mutex is recursive because locked functions call one another under it. For example,
// SendMessage calls SetWindowText, which calls SetCaption, and each takes the lock again.
std::recursive_mutex& WindowLock() {
  static std::recursive_mutex m;
  return m;
}

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// One row of the handle table: the window the handle belongs to, and for a control, its id. The
// slots are the addresses zeroed when the handle is dropped.
struct Entry {
  std::shared_ptr<DialogWindow> window;
  int32_t controlId = 0;  // 0: the dialog itself
  bool isDialog = true;
  std::vector<std::atomic<HWND>*> slots;
};

std::map<HWND, Entry>& Table() {
  static std::map<HWND, Entry> t;
  return t;
}

HWND NextHandle() {
  // Only called under WindowLock. The first handle is 0x1004 and each next one is 4 higher, so 0
  // is never given out.
  static HWND next = 0x1000;
  return next += 4;
}

Entry* Lookup(HWND h) {
  auto& t = Table();
  auto it = t.find(h);
  return it == t.end() ? nullptr : &it->second;
}

// Returns null for an unknown handle or a dialog's handle. Otherwise the control is found again by
// id with a linear search.
ControlState* ControlOf(Entry* e) {
  if (!e || e->isDialog) return nullptr;
  return e->window->FindLocked(e->controlId);
}

// Sorted list and combo boxes order their lines the way the system does:
// without regard to ASCII case, a new line after the lines equal to it.
int32_t InsertLine(ControlState& c, const std::string& text, bool sorted) {
  auto lessNoCase = [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      auto lx = static_cast<unsigned char>(x), ly = static_cast<unsigned char>(y);
      // Only A to Z are folded; other bytes compare by their raw value.
      if (lx >= 'A' && lx <= 'Z') lx = static_cast<unsigned char>(lx - 'A' + 'a');
      if (ly >= 'A' && ly <= 'Z') ly = static_cast<unsigned char>(ly - 'A' + 'a');
      return lx < ly;
    });
  };
  // upper_bound places the new line after the lines equal to it. For example, adding "banana" to
  // "apple", "Banana" gives index 2. Unsorted controls append at the end.
  auto pos = sorted ? std::upper_bound(c.items.begin(), c.items.end(), text, lessNoCase) : c.items.end();
  auto at = c.items.insert(pos, text);
  int32_t index = static_cast<int32_t>(at - c.items.begin());
  // This keeps the same line selected. For example, with selection 1, an insert at 0 or 1 moves
  // the selected line down, so the selection becomes 2.
  if (c.selection >= index) ++c.selection;
  return index;
}

bool IsList(const ControlState& c) { return c.item.kind == ControlKind::ListBox; }
bool IsCombo(const ControlState& c) { return c.item.kind == ControlKind::ComboBox; }

// Chosen is set by SetBackend and wins over Default, which is set by SetDefaultBackend.
std::shared_ptr<Backend>& Chosen() {
  static std::shared_ptr<Backend> b;
  return b;
}
std::shared_ptr<Backend>& Default() {
  static std::shared_ptr<Backend> b;
  return b;
}

// Stands in when no back end is linked: nothing can be shown.
class NoBackend : public Backend {
 public:
  const char* Name() const override { return "none"; }
  // A null view and a message box result of 0 mean nothing was shown.
  std::unique_ptr<ModalView> CreateView(std::shared_ptr<DialogWindow>) override { return nullptr; }
  int32_t ShowMessageBox(const MessageBoxCall&) override { return 0; }
  FileDialogAnswer ShowFileDialog(const FileDialogCall&) override { return {}; }
};

}  // namespace

DialogWindow::DialogWindow(const DialogTemplate& t) : tmpl_(t), caption_(t.caption) {
  controls_.reserve(t.items.size());
  for (const auto& item : t.items) {
    ControlState c;
    c.item = item;
    // List and combo boxes start with no lines, and their template text is not copied. Every other
    // kind starts with the template text.
    if (item.kind != ControlKind::ListBox && item.kind != ControlKind::ComboBox) c.text = item.text;
    controls_.push_back(std::move(c));
  }
}

std::string DialogWindow::Caption() const {
  Lock l(WindowLock());
  return caption_;
}

void DialogWindow::SetCaption(const std::string& text) {
  Lock l(WindowLock());
  caption_ = text;
  // Only the window serial rises, not any control's. serialCounter_ is guarded by the lock;
  // serial_ is atomic so views can poll it without the lock.
  serial_.store(++serialCounter_);
}

std::vector<ControlState> DialogWindow::Controls() const {
  Lock l(WindowLock());
  return controls_;
}

const ControlState* DialogWindow::FindLocked(int32_t id) const {
  for (const auto& c : controls_)
    if (c.item.id == id && id != IDC_STATIC) return &c;
  return nullptr;
}

ControlState* DialogWindow::FindLocked(int32_t id) {
  for (auto& c : controls_)
    if (c.item.id == id && id != IDC_STATIC) return &c;
  return nullptr;
}

bool DialogWindow::UserSetText(int32_t id, const std::string& text) {
  Lock l(WindowLock());
  ControlState* c = FindLocked(id);
  if (!c || c->item.kind != ControlKind::Edit || (c->item.style & ES_READONLY)) return false;
  // The text changes without Touch and without a notification, so no serial rises for a user edit.
  c->text = text;
  return true;
}

bool DialogWindow::UserSelect(int32_t id, int32_t index) {
  uint32_t code = 0;
  bool notify = false;
  {
    Lock l(WindowLock());
    ControlState* c = FindLocked(id);
    if (!c || !(IsList(*c) || IsCombo(*c))) return false;
    if (index < -1 || index >= static_cast<int32_t>(c->items.size())) return false;
    // Selecting the line already selected reports success and sends no notification.
    if (c->selection == index) return true;
    c->selection = index;
    code = IsList(*c) ? LBN_SELCHANGE : CBN_SELCHANGE;
    // Combo boxes always notify; list boxes notify only with LBS_NOTIFY. The code and the flag are
    // captured before the lock is released.
    notify = IsCombo(*c) || (c->item.style & LBS_NOTIFY);
  }
  if (notify) Command(code, id);
  return true;
}

void DialogWindow::UserClick(int32_t id) {
  {
    Lock l(WindowLock());
    const ControlState* c = FindLocked(id);
    // Clicks on controls that are not buttons are ignored.
    if (!c || c->item.kind != ControlKind::Button) return;
  }
  Command(BN_CLICKED, id);
}

void DialogWindow::UserEnter() {
  int32_t id = IDOK;
  {
    Lock l(WindowLock());
    for (const auto& c : controls_)
      if (c.item.kind == ControlKind::Button && (c.item.style & BS_DEFPUSHBUTTON)) {
        id = c.item.id;
        break;
      }
  }
  Command(BN_CLICKED, id);
}

void DialogWindow::UserEscape() { Command(BN_CLICKED, IDCANCEL); }
void DialogWindow::UserClose() { Command(BN_CLICKED, IDCANCEL); }

int32_t DialogWindow::FocusId() const {
  Lock l(WindowLock());
  return focusId_;
}

void DialogWindow::SetFocusId(int32_t id) {
  Lock l(WindowLock());
  focusId_ = id;
}

int32_t DialogWindow::EndCode() const {
  Lock l(WindowLock());
  return endCode_;
}

void DialogWindow::End(int32_t code) {
  Lock l(WindowLock());
  // The first End wins. A later End, including DestroyDialogWindow's -1, keeps the first code.
  if (ended_.load()) return;
  endCode_ = code;
  ended_.store(true);
}

void DialogWindow::Command(uint32_t code, int32_t id) {
  if (ended_.load()) return;  // a window that has ended takes no more input
  if (onCommand) onCommand(code, id);
}

std::shared_ptr<DialogWindow> CreateDialogWindow(const DialogTemplate& t) {
  // Handles are given out under the lock, the dialog's first and then its controls' in template
  // order. For example, a first dialog with two controls gets 0x1004, 0x1008 and 0x100C.
  auto w = std::make_shared<DialogWindow>(t);
  Lock l(WindowLock());
  w->hwnd_ = NextHandle();
  Table()[w->hwnd_] = Entry{w, 0, true, {}};
  for (auto& c : w->controls_) {
    c.hwnd = NextHandle();
    Table()[c.hwnd] = Entry{w, c.item.id, false, {}};
  }
  return w;
}

void DestroyDialogWindow(const std::shared_ptr<DialogWindow>& w) {
  if (!w) return;
  Lock l(WindowLock());
  auto& t = Table();
  auto drop = [&](HWND h) {
    auto it = t.find(h);
    if (it == t.end()) return;
    // Slots are zeroed under the lock, so an attached object sees 0 as soon as its handle leaves
    // the table.
    for (auto* slot : it->second.slots) slot->store(0);
    t.erase(it);
  };
  for (auto& c : w->controls_) drop(c.hwnd);
  drop(w->hwnd_);
  w->End(-1);  // no-op when it has ended already
}

bool IsWindow(HWND h) {
  Lock l(WindowLock());
  return Lookup(h) != nullptr;
}

bool AttachSlot(HWND h, std::atomic<HWND>* slot) {
  Lock l(WindowLock());
  Entry* e = Lookup(h);
  if (!e) return false;
  // Attaching the same slot twice records it once. The slot is set to h either way.
  if (std::find(e->slots.begin(), e->slots.end(), slot) == e->slots.end()) e->slots.push_back(slot);
  slot->store(h);
  return true;
}

void DetachSlot(HWND h, std::atomic<HWND>* slot) {
  Lock l(WindowLock());
  if (Entry* e = Lookup(h)) e->slots.erase(std::remove(e->slots.begin(), e->slots.end(), slot), e->slots.end());
  // The slot is cleared only if it still holds h, so a slot attached to another window keeps its
  // handle.
  if (slot->load() == h) slot->store(0);
}

HWND GetDlgItem(HWND dialog, int32_t id) {
  Lock l(WindowLock());
  Entry* e = Lookup(dialog);
  // Only a dialog's handle finds its items; a control's handle gives 0.
  if (!e || !e->isDialog) return 0;
  const ControlState* c = e->window->FindLocked(id);
  return c ? c->hwnd : 0;
}

int32_t GetDlgCtrlID(HWND h) {
  Lock l(WindowLock());
  Entry* e = Lookup(h);
  // Returns 0 for a dialog's handle and for an unknown handle.
  return e && !e->isDialog ? e->controlId : 0;
}

std::shared_ptr<DialogWindow> WindowOf(HWND h) {
  Lock l(WindowLock());
  Entry* e = Lookup(h);
  return e ? e->window : nullptr;
}

std::string GetWindowText(HWND h) {
  Lock l(WindowLock());
  Entry* e = Lookup(h);
  if (!e) return {};
  if (e->isDialog) return e->window->Caption();
  ControlState* c = ControlOf(e);
  if (!c) return {};
  if (IsCombo(*c)) return c->selection >= 0 ? c->items[static_cast<size_t>(c->selection)] : std::string();
  // A list box has no window text of its own.
  return IsList(*c) ? std::string() : c->text;
}

bool SetWindowText(HWND h, const std::string& text) {
  Lock l(WindowLock());
  Entry* e = Lookup(h);
  if (!e) return false;
  if (e->isDialog) {
    e->window->SetCaption(text);
    return true;
  }
  ControlState* c = ControlOf(e);
  // Lists and combo boxes refuse text. For other controls, Touch raises the serials that views
  // redraw by.
  if (!c || IsList(*c) || IsCombo(*c)) return false;
  c->text = text;
  e->window->Touch(*c);
  return true;
}

bool GetItemText(HWND h, int32_t index, std::string& out) {
  Lock l(WindowLock());
  ControlState* c = ControlOf(Lookup(h));
  if (!c || !(IsList(*c) || IsCombo(*c))) return false;
  if (index < 0 || index >= static_cast<int32_t>(c->items.size())) return false;
  out = c->items[static_cast<size_t>(index)];
  return true;
}

int32_t FindStringExact(HWND h, const std::string& text) {
  Lock l(WindowLock());
  ControlState* c = ControlOf(Lookup(h));
  if (!c) return -1;
  // The match is exact and case-sensitive, unlike the case-blind order of sorted inserts. Controls
  // with no lines return -1.
  for (size_t i = 0; i < c->items.size(); ++i)
    if (c->items[i] == text) return static_cast<int32_t>(i);
  return -1;
}

LRESULT SendMessage(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  Lock lock(WindowLock());
  Entry* e = Lookup(h);
  if (!e) return 0;  // no window: the message goes nowhere
  // LPARAM is read as text only by WM_SETTEXT and the ADDSTRING messages. A null pointer is taken
  // as empty text.
  const char* text = reinterpret_cast<const char*>(l);
  if (msg == WM_SETTEXT) return SetWindowText(h, text ? text : "") ? 1 : 0;
  if (msg == WM_GETTEXTLENGTH) return static_cast<LRESULT>(GetWindowText(h).size());
  ControlState* c = ControlOf(e);
  if (!c) return 0;
  bool list = IsList(*c), combo = IsCombo(*c);
  if (!list && !combo) return 0;
  const LRESULT err = list ? LB_ERR : CB_ERR;
  int32_t count = static_cast<int32_t>(c->items.size());
  // The value goes through int64 so that a WPARAM of all ones becomes index -1.
  int32_t index = static_cast<int32_t>(static_cast<int64_t>(w));
  switch (msg) {
    case LB_ADDSTRING:
    case CB_ADDSTRING: {
      // The message family must match the control. For example, LB_ADDSTRING sent to a combo box
      // returns CB_ERR.
      if ((msg == LB_ADDSTRING) != list) return err;
      bool sorted = (c->item.style & (list ? LBS_SORT : CBS_SORT)) != 0;
      LRESULT r = InsertLine(*c, text ? text : "", sorted);
      e->window->Touch(*c);
      return r;
    }
    case LB_DELETESTRING:
    case CB_DELETESTRING: {
      if ((msg == LB_DELETESTRING) != list || index < 0 || index >= count) return err;
      c->items.erase(c->items.begin() + index);
      if (c->selection == index) c->selection = -1;
      else if (c->selection > index) --c->selection;
      e->window->Touch(*c);
      // Returns the number of lines left. For example, deleting one of 3 lines returns 2. A
      // deleted selected line leaves no selection, and a selection after it moves up one.
      return count - 1;
    }
    case LB_RESETCONTENT:
    case CB_RESETCONTENT:
      if ((msg == LB_RESETCONTENT) != list) return err;
      c->items.clear();
      c->selection = -1;
      e->window->Touch(*c);
      return 0;
    case LB_SETCURSEL:
    case CB_SETCURSEL:
      if ((msg == LB_SETCURSEL) != list) return err;
      // Index -1 passes this check and clears the selection. Any other out-of-range index also
      // clears it, but returns the error.
      if (index < -1 || index >= count) {
        c->selection = -1;
        e->window->Touch(*c);
        return err;
      }
      c->selection = index;
      e->window->Touch(*c);
      // A combo box returns the index, so selecting -1 returns -1.
      return list ? 0 : index;
    case LB_GETCURSEL:
    case CB_GETCURSEL:
      if ((msg == LB_GETCURSEL) != list) return err;
      return c->selection;
    case LB_GETCOUNT:
    case CB_GETCOUNT:
      if ((msg == LB_GETCOUNT) != list) return err;
      return count;
    default:
      return 0;
  }
}

void EndAllDialogs(int32_t code) {
  std::vector<std::shared_ptr<DialogWindow>> live;
  {
    Lock l(WindowLock());
    // The live windows are collected under the lock. AbortModals is called after the lock is
    // released.
    for (auto& [h, e] : Table())
      if (e.isDialog) live.push_back(e.window);
  }
  for (auto& w : live) w->End(code);
  CurrentBackend()->AbortModals();
}

std::shared_ptr<Backend> CurrentBackend() {
  Lock l(WindowLock());
  // A copy of the shared pointer is returned, so the back end stays alive if SetBackend replaces
  // it meanwhile.
  if (Chosen()) return Chosen();
  if (Default()) return Default();
  static auto none = std::make_shared<NoBackend>();
  return none;
}

void SetBackend(std::shared_ptr<Backend> b) {
  Lock l(WindowLock());
  Chosen() = std::move(b);
}

void SetDefaultBackend(std::shared_ptr<Backend> b) {
  Lock l(WindowLock());
  Default() = std::move(b);
}

}  // namespace mfc::core
