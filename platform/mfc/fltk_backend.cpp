// Draws the dialog layer's windows with FLTK 1.3. Each modal window runs its
// own event loop on the caller's thread and mirrors the shared window state:
// user input goes into the state at once, and changes the program (or
// another thread) makes to the state reach the widgets on the next turn of
// the loop.
#include "platform/mfc/fltk_backend.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Browser.H>
#include <FL/Fl_Output.H>
#include <FL/filename.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mfc/afxwin.h"

namespace mfc::fltk {

namespace {

constexpr int kFontSize = 11;
constexpr double kTurn = 0.05;  // seconds: how soon other threads' changes show

// One FLTK user at a time: FLTK keeps global state. Nested modals of the
// same thread (a message box from a button) re-enter.
std::recursive_mutex& FltkLock() {
  static std::recursive_mutex m;
  return m;
}

std::atomic<uint64_t> abortGeneration{0};

bool OpenDisplay() {
  static bool open = false;
  if (open) return true;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  // FLTK ends the process when it cannot open the display itself; open it
  // here and hand it over, so that no display only means "cannot show".
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  fl_open_display(d);
  open = true;
  return true;
}

// A group box: an etched frame with its text on the top line.
class GroupFrame : public Fl_Box {
 public:
  GroupFrame(int x, int y, int w, int h, const char* text) : Fl_Box(x, y, w, h) {
    copy_label(text);
    labelsize(kFontSize);
  }
  void draw() override {
    int top = y() + kFontSize / 2;
    fl_draw_box(FL_ENGRAVED_FRAME, x(), top, w(), h() - (top - y()), FL_BACKGROUND_COLOR);
    if (label() && *label()) {
      fl_font(labelfont(), labelsize());
      int tw = 0, th = 0;
      fl_measure(label(), tw, th, 0);
      fl_color(FL_BACKGROUND_COLOR);
      fl_rectf(x() + 6, y(), tw + 4, th);
      fl_color(FL_FOREGROUND_COLOR);
      fl_draw(label(), x() + 8, y(), tw, th, FL_ALIGN_LEFT);
    }
  }
};

class DialogFrame;

struct Slot {
  size_t index;  // into the template's items, and so into the window's controls
  int32_t id;
  ControlKind kind;
  Fl_Widget* widget;
  uint64_t serial = std::numeric_limits<uint64_t>::max();
  std::vector<std::string> labels;      // combo items, kept alive for the menu
  std::vector<Fl_Menu_Item> menu;
};

class FltkView;

struct CallbackData {
  FltkView* view;
  int32_t id;
};

// The top-level window: Escape cancels, Enter presses the default button
// when no control took the key, the close box cancels.
class DialogFrame : public Fl_Double_Window {
 public:
  DialogFrame(int w, int h, FltkView* view) : Fl_Double_Window(w, h), view_(view) {}
  int handle(int e) override;

 private:
  FltkView* view_;
};

class FltkView : public core::ModalView {
 public:
  FltkView(std::shared_ptr<core::DialogWindow> w) : lock_(FltkLock()), w_(std::move(w)) { Build(); }
  ~FltkView() override {
    if (frame_) {
      frame_->hide();
      delete frame_;
      Fl::flush();
    }
  }

  void Run() override;

  // Runs a user action; what a handler throws ends the dialog and is
  // rethrown to DoModal's caller after the loop, never through FLTK.
  template <typename F>
  void Guard(F&& f) {
    try {
      f();
    } catch (...) {
      if (!error_) error_ = std::current_exception();
      w_->End(-1);
    }
  }

  core::DialogWindow& Window() { return *w_; }

 private:
  void Build();
  void Sync();
  void Push(Slot& s, const core::ControlState& c);
  Fl_Widget* FocusTarget();

  static void OnEdit(Fl_Widget* wd, void* data);
  static void OnList(Fl_Widget* wd, void* data);
  static void OnCombo(Fl_Widget* wd, void* data);
  static void OnButton(Fl_Widget* wd, void* data);
  static void OnClose(Fl_Widget* wd, void* data);

  std::unique_lock<std::recursive_mutex> lock_;
  std::shared_ptr<core::DialogWindow> w_;
  DialogFrame* frame_ = nullptr;
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<CallbackData>> callbackData_;
  uint64_t seen_ = std::numeric_limits<uint64_t>::max();
  std::string caption_;
  std::exception_ptr error_;
};

int DialogFrame::handle(int e) {
  if (e == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
    view_->Guard([&] { view_->Window().UserEscape(); });
    return 1;
  }
  int r = Fl_Double_Window::handle(e);
  if (!r && e == FL_SHORTCUT && (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
    view_->Guard([&] { view_->Window().UserEnter(); });
    return 1;
  }
  return r;
}

void FltkView::Build() {
  const DialogTemplate& t = w_->Template();
  BaseUnits u;
  frame_ = new DialogFrame(u.toPixelsX(t.cx), u.toPixelsY(t.cy), this);
  frame_->callback(&FltkView::OnClose, this);
  frame_->set_modal();
  frame_->begin();
  auto rect = [&](const DialogItem& it, int& x, int& y, int& wd, int& ht) {
    x = u.toPixelsX(it.x);
    y = u.toPixelsY(it.y);
    wd = u.toPixelsX(it.cx);
    ht = u.toPixelsY(it.cy);
  };
  // Frames first, so that they lie under the controls they surround; the
  // controls follow in template order, which is also the tab order.
  for (const auto& it : t.items) {
    if (it.kind != ControlKind::GroupBox) continue;
    int x, y, wd, ht;
    rect(it, x, y, wd, ht);
    new GroupFrame(x, y, wd, ht, it.text.c_str());
  }
  slots_.reserve(t.items.size());
  for (size_t index = 0; index < t.items.size(); ++index) {
    const DialogItem& it = t.items[index];
    int x, y, wd, ht;
    rect(it, x, y, wd, ht);
    Fl_Widget* widget = nullptr;
    switch (it.kind) {
      case ControlKind::GroupBox:
        continue;
      case ControlKind::Static: {
        auto* b = new Fl_Box(x, y, wd, ht);
        b->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
        b->labelsize(kFontSize);
        widget = b;
        break;
      }
      case ControlKind::Edit: {
        auto* in = new Fl_Input(x, y, wd, ht + 2);
        in->textsize(kFontSize);
        if (it.style & ES_READONLY) {
          in->readonly(1);
          in->color(FL_BACKGROUND_COLOR);
        }
        in->when(FL_WHEN_CHANGED);
        widget = in;
        break;
      }
      case ControlKind::ListBox: {
        auto* br = new Fl_Hold_Browser(x, y, wd, ht);
        br->format_char(0);  // lines are shown as they are, '@' included
        br->textsize(kFontSize);
        br->has_scrollbar((it.style & LBS_DISABLENOSCROLL) ? Fl_Browser_::VERTICAL_ALWAYS : Fl_Browser_::VERTICAL);
        br->when(FL_WHEN_CHANGED);
        widget = br;
        break;
      }
      case ControlKind::ComboBox: {
        auto* ch = new Fl_Choice(x, y, wd, u.toPixelsY(12) + 2);
        ch->textsize(kFontSize);
        widget = ch;
        break;
      }
      case ControlKind::Button: {
        Fl_Button* b = (it.style & BS_DEFPUSHBUTTON) ? new Fl_Return_Button(x, y, wd, ht)
                                                     : new Fl_Button(x, y, wd, ht);
        b->labelsize(kFontSize);
        widget = b;
        break;
      }
    }
    slots_.push_back(Slot{index, it.id, it.kind, widget, std::numeric_limits<uint64_t>::max(), {}, {}});
  }
  frame_->end();
  // Callbacks carry their slot's id; slots_ no longer moves.
  for (auto& s : slots_) {
    callbackData_.push_back(std::make_unique<CallbackData>(CallbackData{this, s.id}));
    CallbackData* data = callbackData_.back().get();
    switch (s.kind) {
      case ControlKind::Edit: s.widget->callback(&FltkView::OnEdit, data); break;
      case ControlKind::ListBox: s.widget->callback(&FltkView::OnList, data); break;
      case ControlKind::ComboBox: s.widget->callback(&FltkView::OnCombo, data); break;
      case ControlKind::Button: s.widget->callback(&FltkView::OnButton, data); break;
      default: break;
    }
  }
}

void FltkView::OnEdit(Fl_Widget* wd, void* data) {
  auto* d = static_cast<CallbackData*>(data);
  d->view->Guard([&] { d->view->w_->UserSetText(d->id, static_cast<Fl_Input*>(wd)->value()); });
}

void FltkView::OnList(Fl_Widget* wd, void* data) {
  auto* d = static_cast<CallbackData*>(data);
  d->view->Guard([&] { d->view->w_->UserSelect(d->id, static_cast<Fl_Hold_Browser*>(wd)->value() - 1); });
}

void FltkView::OnCombo(Fl_Widget* wd, void* data) {
  auto* d = static_cast<CallbackData*>(data);
  d->view->Guard([&] { d->view->w_->UserSelect(d->id, static_cast<Fl_Choice*>(wd)->value()); });
}

void FltkView::OnButton(Fl_Widget*, void* data) {
  auto* d = static_cast<CallbackData*>(data);
  d->view->Guard([&] { d->view->w_->UserClick(d->id); });
}

void FltkView::OnClose(Fl_Widget*, void* data) {
  auto* v = static_cast<FltkView*>(data);
  v->Guard([&] { v->w_->UserClose(); });
}

void FltkView::Push(Slot& s, const core::ControlState& c) {
  switch (s.kind) {
    case ControlKind::Edit: {
      auto* in = static_cast<Fl_Input*>(s.widget);
      if (c.text != in->value()) in->value(c.text.c_str());
      break;
    }
    case ControlKind::ListBox: {
      auto* br = static_cast<Fl_Hold_Browser*>(s.widget);
      br->clear();
      for (const auto& line : c.items) br->add(line.c_str());
      br->value(c.selection + 1);
      if (c.selection >= 0) br->middleline(c.selection + 1);
      else if (!c.items.empty()) br->bottomline(static_cast<int>(c.items.size()));
      break;
    }
    case ControlKind::ComboBox: {
      auto* ch = static_cast<Fl_Choice*>(s.widget);
      s.labels = c.items;
      s.menu.assign(s.labels.size() + 1, Fl_Menu_Item{});
      for (size_t i = 0; i < s.labels.size(); ++i) {
        s.menu[i].text = s.labels[i].c_str();
        s.menu[i].labelsize_ = kFontSize;
      }
      ch->menu(s.menu.data());
      ch->value(c.selection >= 0 ? c.selection : -1);
      ch->redraw();
      break;
    }
    default:
      s.widget->copy_label(c.text.c_str());
      break;
  }
  s.serial = c.serial;
}

void FltkView::Sync() {
  uint64_t now = w_->Serial();
  if (now == seen_) return;
  seen_ = now;
  std::string caption = w_->Caption();
  if (caption != caption_) {
    caption_ = caption;
    frame_->copy_label(caption_.c_str());
  }
  auto controls = w_->Controls();
  for (auto& s : slots_)
    if (s.index < controls.size() && controls[s.index].serial != s.serial) Push(s, controls[s.index]);
}

Fl_Widget* FltkView::FocusTarget() {
  int32_t want = w_->FocusId();
  const DialogTemplate& t = w_->Template();
  for (auto& s : slots_)
    if (want != 0 && s.id == want) return s.widget;
  for (auto& s : slots_)
    if (t.items[s.index].style & WS_TABSTOP) return s.widget;
  return nullptr;
}

void FltkView::Run() {
  Sync();
  // Dialogs open in the middle of the screen, as the system places them.
  frame_->position(std::max(0, (Fl::w() - frame_->w()) / 2), std::max(0, (Fl::h() - frame_->h()) / 2));
  frame_->show();
  if (Fl_Widget* f = FocusTarget()) f->take_focus();
  Fl::flush();
  const uint64_t generation = abortGeneration.load();
  while (!w_->Ended()) {
    if (abortGeneration.load() != generation || !frame_->shown()) {
      w_->End(-1);
      break;
    }
    Fl::wait(kTurn);
    Sync();
  }
  frame_->hide();
  Fl::flush();
  if (error_) std::rethrow_exception(error_);
}

// ---- message boxes -------------------------------------------------------------

struct BoxButton {
  const char* label;
  int32_t code;
};

int32_t RunMessageBox(const core::MessageBoxCall& call) {
  std::vector<BoxButton> buttons;
  int32_t escape = 0;  // 0: Escape and the close box do nothing
  switch (call.type & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = {{"OK", IDOK}, {"Cancel", IDCANCEL}}; escape = IDCANCEL; break;
    case MB_YESNOCANCEL: buttons = {{"&Yes", IDYES}, {"&No", IDNO}, {"Cancel", IDCANCEL}}; escape = IDCANCEL; break;
    case MB_YESNO: buttons = {{"&Yes", IDYES}, {"&No", IDNO}}; break;
    default: buttons = {{"OK", IDOK}}; escape = IDOK; break;
  }
  const char* icon = nullptr;
  Fl_Color iconColor = FL_BLUE;
  switch (call.type & MB_ICONMASK) {
    case MB_ICONHAND: icon = "X"; iconColor = FL_RED; break;
    case MB_ICONQUESTION: icon = "?"; break;
    case MB_ICONEXCLAMATION: icon = "!"; iconColor = FL_DARK_YELLOW; break;
    case MB_ICONASTERISK: icon = "i"; break;
    default: break;
  }
  fl_font(FL_HELVETICA, kFontSize + 1);
  int tw = 420, th = 0;
  fl_measure(call.text.c_str(), tw, th, 0);
  tw = std::min(std::max(tw + 12, 120), 560);
  const int iconW = icon ? 50 : 0;
  const int bw = 80, bh = 25, gap = 10;
  int buttonsW = static_cast<int>(buttons.size()) * (bw + gap) - gap;
  int w = std::max(iconW + tw + 3 * gap, buttonsW + 2 * gap);
  int h = std::max(th, icon ? 40 : 0) + bh + 4 * gap;

  struct State {
    int32_t result = 0;
    int32_t escape = 0;
  } state;
  state.escape = escape;
  class BoxWindow : public Fl_Double_Window {
   public:
    BoxWindow(int w, int h, State* s) : Fl_Double_Window(w, h), s_(s) {}
    int handle(int e) override {
      if (e == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
        if (s_->escape) s_->result = s_->escape;
        return 1;
      }
      return Fl_Double_Window::handle(e);
    }
    State* s_;
  } win(w, h, &state);
  win.copy_label(call.caption.c_str());
  win.set_modal();
  win.callback([](Fl_Widget*, void* d) {
    auto* s = static_cast<State*>(d);
    if (s->escape) s->result = s->escape;
  }, &state);
  if (icon) {
    auto* ib = new Fl_Box(gap, 2 * gap, 36, 36, icon);
    ib->box(FL_OVAL_BOX);
    ib->color(iconColor);
    ib->labelcolor(FL_WHITE);
    ib->labelfont(FL_HELVETICA_BOLD);
    ib->labelsize(22);
  }
  auto* text = new Fl_Box(iconW + 2 * gap, 2 * gap, tw, std::max(th, icon ? 36 : th));
  text->copy_label(call.text.c_str());
  text->labelsize(kFontSize + 1);
  text->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  struct Press {
    State* s;
    int32_t code;
  };
  std::vector<Press> presses(buttons.size());
  int bx = (w - buttonsW) / 2, by = h - bh - gap;
  for (size_t i = 0; i < buttons.size(); ++i) {
    Fl_Button* b = i == 0 ? new Fl_Return_Button(bx, by, bw, bh) : new Fl_Button(bx, by, bw, bh);
    b->copy_label(buttons[i].label);
    b->labelsize(kFontSize);
    presses[i] = {&state, buttons[i].code};
    b->callback([](Fl_Widget*, void* d) {
      auto* p = static_cast<Press*>(d);
      p->s->result = p->code;
    }, &presses[i]);
    bx += bw + gap;
  }
  win.end();
  win.position(std::max(0, (Fl::w() - w) / 2), std::max(0, (Fl::h() - h) / 2));
  win.show();
  const uint64_t generation = abortGeneration.load();
  while (state.result == 0 && win.shown() && abortGeneration.load() == generation) Fl::wait(kTurn);
  win.hide();
  Fl::flush();
  return state.result;
}

// ---- file dialogs ------------------------------------------------------------

// The file chooser: the folder shown, its files, a name field and the type
// filter. FLTK's own chooser shows the proposal as a full path and completes
// the text while it is typed (moving the cursor to its start), so a typed
// name came back mixed with pieces of the folder's path. This one keeps the
// name field a plain text field holding a name only; the answer is the folder
// shown plus the name as typed.
class FileChooser {
 public:
  FileChooser(const core::FileDialogCall& call, const std::string& folder, const std::string& name)
      : multi_(call.open && call.multiSelect),
        window_(440, 340, nullptr),
        lookIn_(90, 10, 275, 24, "Look in:"),
        up_(370, 10, 60, 24, "Up"),
        list_(10, 44, 420, 200),
        name_(90, 254, 340, 24, "File name:"),
        types_(90, 284, 180, 24, "Files of type:"),
        ok_(280, 306, 70, 26, call.open ? "Open" : "Save"),
        cancel_(360, 306, 70, 26, "Cancel") {
    title_ = !call.title.empty() ? call.title : (call.open ? "Open" : "Save As");
    window_.label(title_.c_str());
    window_.end();
    window_.set_modal();
    window_.callback(&FileChooser::OnCancel, this);
    for (Fl_Widget* w : std::initializer_list<Fl_Widget*>{&lookIn_, &up_, &name_, &types_, &ok_, &cancel_}) {
      w->labelsize(kFontSize);
    }
    lookIn_.textsize(kFontSize);
    name_.textsize(kFontSize);
    types_.textsize(kFontSize);
    list_.textsize(kFontSize);
    list_.type(multi_ ? FL_MULTI_BROWSER : FL_HOLD_BROWSER);
    list_.callback(&FileChooser::OnList, this);
    list_.when(FL_WHEN_CHANGED | FL_WHEN_NOT_CHANGED);
    up_.callback(&FileChooser::OnUp, this);
    ok_.callback(&FileChooser::OnOk, this);
    cancel_.callback(&FileChooser::OnCancel, this);
    ParseFilter(call.filter);
    for (const auto& t : filters_) types_.add(Escaped(t.first).c_str());
    types_.value(0);
    types_.callback(&FileChooser::OnType, this);
    folder_ = folder;
    Load();
    name_.value(name.c_str());
    name_.position(name_.size(), 0);  // all of the proposal selected: typing replaces it
  }

  // Runs until the user answers or the dialogs are ended; the paths chosen,
  // none after a cancel.
  core::FileDialogAnswer Run() {
    window_.show();
    name_.take_focus();
    const uint64_t generation = abortGeneration.load();
    while (window_.shown() && !done_ && abortGeneration.load() == generation) Fl::wait(kTurn);
    if (window_.shown()) window_.hide();
    core::FileDialogAnswer answer;
    if (done_ && !paths_.empty()) {
      answer.paths = paths_;
      answer.code = IDOK;
    }
    Fl::flush();
    return answer;
  }

  const char* Title() const { return title_.c_str(); }

 private:
  static std::string Escaped(const std::string& menuText) {
    // A menu item's text treats "/" as a submenu and "&" as a shortcut.
    std::string out;
    for (char c : menuText) {
      if (c == '/' || c == '&' || c == '\\' || c == '_') out += '\\';
      out += c;
    }
    return out;
  }

  // "Text files|*.txt;*.text|All files|*.*||": pairs of description and
  // patterns; none means every file.
  void ParseFilter(const std::string& filter) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : filter) {
      if (c == '|') {
        parts.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) parts.push_back(cur);
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
      if (parts[i].empty()) break;
      std::string pat = parts[i + 1];
      std::replace(pat.begin(), pat.end(), ';', ',');
      if (pat.find(',') != std::string::npos) pat = "{" + pat + "}";
      if (pat == "*.*") pat = "*";
      filters_.emplace_back(parts[i], pat);
    }
    if (filters_.empty()) filters_.emplace_back("All files", "*");
  }

  void Load() {
    lookIn_.value(folder_.c_str());
    int t = types_.value();
    list_.filter(filters_[t < 0 ? 0 : static_cast<size_t>(t)].second.c_str());
    list_.load(folder_.c_str());
    // The list's own parent entry, if any: the Up button goes up.
    for (int i = list_.size(); i >= 1; --i) {
      const char* text = list_.text(i);
      if (text && (std::string(text) == "../" || std::string(text) == "./")) list_.remove(i);
    }
    shownSelection_.clear();
  }

  std::string PathOf(const std::string& name) const {
    if (!name.empty() && name[0] == '/') return name;
    return folder_ == "/" ? "/" + name : folder_ + "/" + name;
  }

  static bool IsFolder(const std::string& path) { return fl_filename_isdir(path.c_str()) != 0; }

  void Enter(const std::string& folder) {
    folder_ = folder;
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
    Load();
    name_.value("");
  }

  // Selected entries of the list that are files, in list order.
  std::vector<std::string> SelectedFiles() const {
    std::vector<std::string> names;
    for (int i = 1; i <= list_.size(); ++i) {
      if (!list_.selected(i)) continue;
      std::string n = list_.text(i) ? list_.text(i) : "";
      if (!n.empty() && n.back() != '/') names.push_back(n);
    }
    return names;
  }

  void List() {
    int line = list_.value();
    if (line < 1) return;
    std::string n = list_.text(line) ? list_.text(line) : "";
    if (n.empty()) return;
    if (n.back() == '/') {
      // A folder: a double click opens it.
      if (Fl::event_clicks()) Enter(PathOf(n.substr(0, n.size() - 1)));
      return;
    }
    std::vector<std::string> names = multi_ ? SelectedFiles() : std::vector<std::string>{n};
    std::string text;
    if (names.size() == 1) {
      text = names[0];
    } else {
      for (const auto& m : names) text += (text.empty() ? "\"" : " \"") + m + "\"";
    }
    name_.value(text.c_str());
    shownSelection_ = text;
    if (Fl::event_clicks() && !multi_) Accept();
  }

  void Accept() {
    std::string typed = name_.value() ? name_.value() : "";
    if (multi_ && !shownSelection_.empty() && typed == shownSelection_) {
      for (const auto& n : SelectedFiles()) paths_.push_back(PathOf(n));
      done_ = !paths_.empty();
      return;
    }
    if (typed.empty()) return;
    std::string path = PathOf(typed);
    if (IsFolder(path)) {
      Enter(path);
      return;
    }
    paths_ = {path};
    done_ = true;
  }

  static void OnList(Fl_Widget*, void* self) { static_cast<FileChooser*>(self)->List(); }
  static void OnUp(Fl_Widget*, void* self) {
    auto* c = static_cast<FileChooser*>(self);
    if (c->folder_ == "/") return;
    size_t slash = c->folder_.rfind('/');
    c->Enter(slash == 0 || slash == std::string::npos ? "/" : c->folder_.substr(0, slash));
  }
  static void OnType(Fl_Widget*, void* self) {
    auto* c = static_cast<FileChooser*>(self);
    c->Load();
  }
  static void OnOk(Fl_Widget*, void* self) { static_cast<FileChooser*>(self)->Accept(); }
  static void OnCancel(Fl_Widget*, void* self) {
    auto* c = static_cast<FileChooser*>(self);
    c->paths_.clear();
    c->window_.hide();
  }

  bool multi_;
  std::string title_;
  Fl_Double_Window window_;
  Fl_Output lookIn_;
  Fl_Button up_;
  Fl_File_Browser list_;
  Fl_Input name_;
  Fl_Choice types_;
  Fl_Return_Button ok_;
  Fl_Button cancel_;
  std::vector<std::pair<std::string, std::string>> filters_;
  std::string folder_;
  std::string shownSelection_;  // the name field's text as the list last set it
  std::vector<std::string> paths_;
  bool done_ = false;
};

std::string CurrentFolder() {
  std::vector<char> buf(4096);
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE || buf.size() > (1u << 20)) return "/";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

core::FileDialogAnswer RunFileDialog(const core::FileDialogCall& call) {
  // The proposal may carry a folder: the chooser opens there and shows the
  // name alone. A relative folder is taken from the working folder.
  std::string folder = CurrentFolder();
  std::string name = call.fileName;
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    std::string dir = name.substr(0, slash);
    name = name.substr(slash + 1);
    if (dir.empty()) folder = "/";
    else if (dir[0] == '/') folder = dir;
    else folder = (folder == "/" ? "" : folder) + "/" + dir;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  FileChooser chooser(call, folder, name);
  return chooser.Run();
}

class FltkBackend : public core::Backend {
 public:
  const char* Name() const override { return "fltk"; }

  std::unique_ptr<core::ModalView> CreateView(std::shared_ptr<core::DialogWindow> w) override {
    std::lock_guard<std::recursive_mutex> l(FltkLock());
    if (!OpenDisplay()) return nullptr;
    return std::make_unique<FltkView>(std::move(w));
  }

  int32_t ShowMessageBox(const core::MessageBoxCall& call) override {
    std::lock_guard<std::recursive_mutex> l(FltkLock());
    if (!OpenDisplay()) return 0;
    return RunMessageBox(call);
  }

  core::FileDialogAnswer ShowFileDialog(const core::FileDialogCall& call) override {
    std::lock_guard<std::recursive_mutex> l(FltkLock());
    if (!OpenDisplay()) return {};
    return RunFileDialog(call);
  }

  void AbortModals() override { ++abortGeneration; }
};

const bool registered = [] {
  core::SetDefaultBackend(std::make_shared<FltkBackend>());
  return true;
}();

}  // namespace

std::shared_ptr<core::Backend> MakeBackend() { return std::make_shared<FltkBackend>(); }

bool DisplayAvailable() {
  std::lock_guard<std::recursive_mutex> l(FltkLock());
  return OpenDisplay();
}

}  // namespace mfc::fltk
