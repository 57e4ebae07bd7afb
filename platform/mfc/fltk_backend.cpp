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
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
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

// "Text files|*.txt|All files|*.*||" becomes FLTK's "Text files (*.txt)\tAll files (*.*)".
std::string FltkPattern(const std::string& filter) {
  if (filter.empty()) return "*";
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
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty()) break;
    std::string pat = parts[i + 1];
    std::replace(pat.begin(), pat.end(), ';', ',');
    if (!out.empty()) out += '\t';
    out += parts[i] + " (" + (pat.find(',') != std::string::npos ? "{" + pat + "}" : pat) + ")";
  }
  return out.empty() ? "*" : out;
}

core::FileDialogAnswer RunFileDialog(const core::FileDialogCall& call) {
  int type = call.open ? (call.multiSelect ? Fl_File_Chooser::MULTI : Fl_File_Chooser::SINGLE)
                       : Fl_File_Chooser::CREATE;
  std::string title = !call.title.empty() ? call.title : (call.open ? "Open" : "Save As");
  std::string dir = ".";
  std::string name = call.fileName;
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    dir = name.substr(0, slash + 1);
    name = name.substr(slash + 1);
  }
  std::string pattern = FltkPattern(call.filter);
  Fl_File_Chooser chooser(dir.c_str(), pattern.c_str(), type, title.c_str());
  chooser.preview(0);
  if (!name.empty()) chooser.value(name.c_str());
  chooser.show();
  const uint64_t generation = abortGeneration.load();
  while (chooser.shown() && abortGeneration.load() == generation) Fl::wait(kTurn);
  core::FileDialogAnswer answer;
  if (chooser.shown()) {
    chooser.hide();
    return answer;
  }
  int n = chooser.count();
  for (int i = 1; i <= n; ++i)
    if (const char* v = chooser.value(i)) answer.paths.emplace_back(v);
  answer.code = answer.paths.empty() ? IDCANCEL : IDOK;
  Fl::flush();
  return answer;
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
