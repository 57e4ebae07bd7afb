// Command targets, windows, controls, dialogs and common dialogs of the
// dialog layer; the drawing is the current back end's.
#include "platform/mfc/afxwin.h"

#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace mfc {

// ---- message maps ---------------------------------------------------------

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Walks from the most derived class's map through pfnGetBaseMap to its bases and runs the first
// match, so a derived class's entry for the same (code, id) wins over its base's. For example, an
// IDOK entry in a dialog's own map is found before CDialog's entry for OnOK.
bool CCmdTarget::OnCmdMsg(uint32_t code, int32_t id) {
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    // A table is scanned until its entry with a null pfn, the one END_MESSAGE_MAP appends.
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
      if (e->nCode == code && e->nID == id) {
        (this->*(e->pfn))();
        return true;
      }
    }
  }
  return false;
}

// ---- message boxes ---------------------------------------------------------

int32_t AfxMessageBox(const char* text, uint32_t type) {
  // Owner 0 and the program's short name from glibc as caption.
  return core::CurrentBackend()->ShowMessageBox({0, text ? text : "", program_invocation_short_name, type});
}

// ---- windows and controls --------------------------------------------------

CWnd::~CWnd() {
  // Only a live window is in the handle table; at process exit none is, and
  // the table may already be gone.
  HWND h = m_hWnd.load();
  if (h) core::DetachSlot(h, &m_hWnd);
}

bool CWnd::Attach(HWND h) {
  // Refuses a second window or a 0 handle, so an object holds at most one handle; otherwise
  // AttachSlot's answer is the result.
  if (m_hWnd.load() != 0 || h == 0) return false;
  return core::AttachSlot(h, &m_hWnd);
}

HWND CWnd::Detach() {
  HWND h = m_hWnd.load();
  if (h) core::DetachSlot(h, &m_hWnd);
  return h;
}

bool CWnd::SubclassDlgItem(int32_t id, CWnd* parent) {
  // A null parent fails at once; a 0 handle from GetDlgItem makes Attach refuse.
  return parent && Attach(core::GetDlgItem(parent->GetSafeHwnd(), id));
}

void CWnd::SetWindowText(const char* text) { core::SetWindowText(m_hWnd.load(), text ? text : ""); }

void CWnd::GetWindowText(CString& out) const { out = core::GetWindowText(m_hWnd.load()); }

int32_t CWnd::GetWindowTextLength() const {
  return static_cast<int32_t>(core::GetWindowText(m_hWnd.load()).size());
}

int32_t CWnd::GetDlgCtrlID() const { return core::GetDlgCtrlID(m_hWnd.load()); }

LRESULT CWnd::SendMessage(uint32_t msg, WPARAM w, LPARAM l) const {
  return core::SendMessage(m_hWnd.load(), msg, w, l);
}

int32_t CWnd::MessageBox(const char* text, const char* caption, uint32_t type) {
  // The box is owned by this window; a null caption becomes "Error".
  return core::CurrentBackend()->ShowMessageBox(
      {m_hWnd.load(), text ? text : "", caption ? caption : "Error", type});
}

namespace {
LPARAM TextArg(const char* text) { return reinterpret_cast<LPARAM>(text ? text : ""); }
// Widens through int64_t so a negative index keeps its sign: when WPARAM is 64 bits, -1 arrives as
// all ones rather than 4294967295.
WPARAM IndexArg(int32_t i) { return static_cast<WPARAM>(static_cast<int64_t>(i)); }
}  // namespace

int32_t CListBox::AddString(const char* text) {
  return static_cast<int32_t>(SendMessage(LB_ADDSTRING, 0, TextArg(text)));
}
int32_t CListBox::DeleteString(int32_t index) {
  return static_cast<int32_t>(SendMessage(LB_DELETESTRING, IndexArg(index)));
}
void CListBox::ResetContent() { SendMessage(LB_RESETCONTENT); }
int32_t CListBox::GetCount() const { return static_cast<int32_t>(SendMessage(LB_GETCOUNT)); }
int32_t CListBox::GetCurSel() const { return static_cast<int32_t>(SendMessage(LB_GETCURSEL)); }
int32_t CListBox::SetCurSel(int32_t index) {
  return static_cast<int32_t>(SendMessage(LB_SETCURSEL, IndexArg(index)));
}
void CListBox::GetText(int32_t index, CString& out) const {
  std::string s;
  // An index core::GetItemText rejects yields an empty string.
  out = core::GetItemText(m_hWnd.load(), index, s) ? CString(s) : CString();
}
int32_t CListBox::FindStringExact(int32_t startAfter, const char* text) const {
  std::string want = text ? text : "";
  int32_t n = GetCount();
  for (int32_t k = 1; k <= n; ++k) {
    // Searches after startAfter, wrapping round, each item once; a negative start begins at 0.
    // With n = 4 and startAfter = 2, i runs 3, 0, 1, 2. With n = 0 the loop never runs, so there
    // is no modulo by zero.
    int32_t i = ((startAfter < 0 ? -1 : startAfter) + k) % n;
    std::string s;
    if (core::GetItemText(m_hWnd.load(), i, s) && s == want) return i;
  }
  // Reached when no item equals the text exactly, or the list is empty.
  return static_cast<int32_t>(LB_ERR);
}

int32_t CComboBox::AddString(const char* text) {
  return static_cast<int32_t>(SendMessage(CB_ADDSTRING, 0, TextArg(text)));
}
int32_t CComboBox::DeleteString(int32_t index) {
  return static_cast<int32_t>(SendMessage(CB_DELETESTRING, IndexArg(index)));
}
void CComboBox::ResetContent() { SendMessage(CB_RESETCONTENT); }
int32_t CComboBox::GetCount() const { return static_cast<int32_t>(SendMessage(CB_GETCOUNT)); }
int32_t CComboBox::GetCurSel() const { return static_cast<int32_t>(SendMessage(CB_GETCURSEL)); }
int32_t CComboBox::SetCurSel(int32_t index) {
  return static_cast<int32_t>(SendMessage(CB_SETCURSEL, IndexArg(index)));
}
void CComboBox::GetLBText(int32_t index, CString& out) const {
  std::string s;
  out = core::GetItemText(m_hWnd.load(), index, s) ? CString(s) : CString();
}

// ---- dialog data exchange ----------------------------------------------------

namespace {
HWND ItemOf(CDataExchange* pDX, int32_t id) {
  // A control id missing from the dialog throws, so the error leaves UpdateData and, from
  // OnInitDialog, DoModal, whose teardown still destroys the window.
  HWND h = pDX->m_pDlgWnd->GetDlgItem(id);
  if (!h) throw std::logic_error("dialog data exchange: the dialog has no control " + std::to_string(id));
  return h;
}
}  // namespace

void DDX_Control(CDataExchange* pDX, int32_t id, CWnd& control) {
  // Attaches only once; later exchanges leave an attached control alone, and a failed Attach is
  // ignored.
  if (control.GetSafeHwnd() == 0) control.Attach(ItemOf(pDX, id));
}

void DDX_Text(CDataExchange* pDX, int32_t id, CString& value) {
  HWND h = ItemOf(pDX, id);
  if (pDX->m_bSaveAndValidate) value = core::GetWindowText(h);
  else core::SetWindowText(h, value.str());
}

void DDX_CBIndex(CDataExchange* pDX, int32_t id, int32_t& index) {
  HWND h = ItemOf(pDX, id);
  // Saving reads the current selection; loading sets it, widening the index the same way as
  // IndexArg.
  if (pDX->m_bSaveAndValidate) index = static_cast<int32_t>(core::SendMessage(h, CB_GETCURSEL, 0, 0));
  else core::SendMessage(h, CB_SETCURSEL, static_cast<WPARAM>(static_cast<int64_t>(index)), 0);
}

void DDX_LBIndex(CDataExchange* pDX, int32_t id, int32_t& index) {
  HWND h = ItemOf(pDX, id);
  if (pDX->m_bSaveAndValidate) index = static_cast<int32_t>(core::SendMessage(h, LB_GETCURSEL, 0, 0));
  else core::SendMessage(h, LB_SETCURSEL, static_cast<WPARAM>(static_cast<int64_t>(index)), 0);
}

// ---- dialogs ---------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(int32_t templateId, CWnd* parent) : templateId_(templateId), parent_(parent) {}

CDialog::~CDialog() {
  if (window_) core::DestroyDialogWindow(window_);
}

int32_t CDialog::DoModal() {
  // Guards against showing the same object's dialog twice at once.
  if (window_) return -1;
  auto tmpl = FindDialogTemplate(templateId_);
  if (!tmpl) return -1;
  auto backend = core::CurrentBackend();
  auto window = core::CreateDialogWindow(*tmpl);
  // Whatever happens below, the window and its handles go before we return,
  // so no attached control keeps a handle to a destroyed window.
  struct Teardown {
    // The view is released before the window is destroyed, and window_ is cleared so that
    // EndDialog, UpdateData and GotoDlgCtrl do nothing after DoModal returns.
    CDialog* self;
    std::unique_ptr<core::ModalView> view;
    ~Teardown() {
      view.reset();
      core::DestroyDialogWindow(self->window_);
      self->window_.reset();
    }
  } teardown{this, nullptr};
  // Set before the view is made and before OnInitDialog, so EndDialog, UpdateData and GotoDlgCtrl
  // already work during initialisation.
  window_ = window;
  // Window commands go through the message map: a click on IDOK arrives as (BN_CLICKED, IDOK) and
  // runs OnOK.
  window->onCommand = [this](uint32_t code, int32_t id) { OnCmdMsg(code, id); };
  teardown.view = backend->CreateView(window);
  // Without a view the dialog cannot be shown; teardown still destroys the window created above.
  if (!teardown.view) return -1;
  // The handle lets GetDlgItem, and with it dialog data exchange, find the controls.
  Attach(window->Hwnd());
  if (!OnInitDialog()) {
    // The dialog placed the focus itself (GotoDlgCtrl).
  }
  // If OnInitDialog has already ended the dialog, the loop is skipped.
  if (!window->Ended()) teardown.view->Run();
  // The end code is read before Teardown's destructor runs.
  return window->EndCode();
}

void CDialog::EndDialog(int32_t result) {
  if (window_) window_->End(result);
}

bool CDialog::UpdateData(bool saveAndValidate) {
  // False only when no dialog is up, which stops OnOK from ending it.
  if (!window_) return false;
  CDataExchange dx(this, saveAndValidate);
  DoDataExchange(&dx);
  return true;
}

// Uses the attached handle, so no items are found before DoModal attaches.
HWND CDialog::GetDlgItem(int32_t id) const { return core::GetDlgItem(m_hWnd.load(), id); }

void CDialog::GotoDlgCtrl(int32_t id) {
  if (window_) window_->SetFocusId(id);
}

bool CDialog::OnInitDialog() {
  // By default the members are loaded into the controls.
  UpdateData(false);
  return true;
}

void CDialog::OnOK() {
  // Members are saved before the dialog ends; an exception from DoDataExchange leaves it open.
  if (!UpdateData(true)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// ---- file dialogs -----------------------------------------------------------

namespace {

std::string NamePart(const std::string& path) {
  size_t slash = path.rfind('/');
  // For example, "/a/b.txt" gives "b.txt" here and "/a/" from DirPart, which keeps the final
  // slash.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // The error_code overload makes an unreadable path count as absent instead of throwing.
  return std::filesystem::exists(path, ec);
}

// Bytes the system's dialog would need in its name buffer: one full path, or
// for a multiple choice the folder followed by each name, each terminated,
// and a final terminator.
size_t BufferNeeded(const std::vector<std::string>& paths, bool multi) {
  // "/a/b.txt" needs 9 bytes, or 10 with the extra final terminator of a multiple choice.
  if (paths.size() == 1) return paths[0].size() + 1 + (multi ? 1 : 0);
  size_t n = 1;
  std::string dir = DirPart(paths[0]);
  bool oneDir = true;
  for (const auto& p : paths) oneDir = oneDir && DirPart(p) == dir;
  if (oneDir) {
    n += dir.size();  // the folder without its last "/", and its terminator
    // For "/a/x" and "/a/yy": 1 + 3 for "/a/" + 2 + 3 = 9.
    for (const auto& p : paths) n += NamePart(p).size() + 1;
  } else {
    // Paths in different folders count whole, each with its terminator.
    for (const auto& p : paths) n += p.size() + 1;
  }
  return n;
}

}  // namespace

CFileDialog::CFileDialog(bool openFileDialog, const char* defExt, const char* fileName, uint32_t flags,
                         const char* filter, CWnd* parent)
    : open_(openFileDialog),
      defExt_(defExt ? defExt : ""),
      fileName_(fileName ? fileName : ""),
      filter_(filter ? filter : ""),
      parent_(parent) {
  m_ofn.Flags = flags | OFN_EXPLORER;
  // Cleared so DoModal falls back to the constructor's strings unless the caller sets these
  // fields.
  m_ofn.lpstrDefExt = nullptr;
  m_ofn.lpstrFilter = nullptr;
}

int32_t CFileDialog::DoModal() {
  const bool multi = (m_ofn.Flags & OFN_ALLOWMULTISELECT) != 0;
  std::string ext = m_ofn.lpstrDefExt ? m_ofn.lpstrDefExt : defExt_;
  while (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  const bool extUsable = !ext.empty() && ext.find_first_of("*?") == std::string::npos;
  std::string title = m_ofn.lpstrTitle ? m_ofn.lpstrTitle : "";
  core::FileDialogCall call{open_, multi, title, ext, fileName_,
                            m_ofn.lpstrFilter ? m_ofn.lpstrFilter : filter_, m_ofn.Flags,
                            parent_ ? parent_->GetSafeHwnd() : 0};
  auto backend = core::CurrentBackend();
  // Cleared so that after a cancel GetPathName falls back to the name given at construction.
  paths_.clear();
  for (;;) {
    core::FileDialogAnswer answer = backend->ShowFileDialog(call);
    if (answer.code != IDOK || answer.paths.empty()) return IDCANCEL;
    std::vector<std::string> paths = std::move(answer.paths);
    // A single-choice dialog keeps only the first path.
    if (!multi) paths.resize(1);
    for (auto& p : paths) {
      bool hasExt = NamePart(p).find('.') != std::string::npos;
      // "report" becomes "report.txt" with default "txt". A name with a dot or an empty name is
      // left alone, and an open dialog keeps an existing file without an extension.
      if (extUsable && !hasExt && !NamePart(p).empty() && (!open_ || !Exists(p))) p += "." + ext;
    }
    // Checked after extensions are added, since they lengthen the names.
    if (BufferNeeded(paths, multi) > m_ofn.nMaxFile) return IDCANCEL;
    if (!open_ && (m_ofn.Flags & OFN_OVERWRITEPROMPT) && Exists(paths[0])) {
      int32_t r = backend->ShowMessageBox({call.owner, paths[0] + " already exists.\nDo you want to replace it?",
                                           title.empty() ? "Save As" : title, MB_YESNO | MB_ICONWARNING});
      // Answering no reopens the dialog with the refused path filled in; only the first path is
      // checked.
      if (r != IDYES) {
        call.fileName = paths[0];
        continue;
      }
    }
    paths_ = std::move(paths);
    return IDOK;
  }
}

CString CFileDialog::GetPathName() const {
  // After a cancel the name buffer still holds the name it was given.
  return paths_.empty() ? CString(fileName_) : CString(paths_[0]);
}

CString CFileDialog::GetFileName() const { return CString(NamePart(GetPathName().str())); }

CString CFileDialog::GetFileExt() const {
  std::string name = NamePart(GetPathName().str());
  // Only the name part counts, so "/a.b/c" has no extension and "x.tar.gz" gives "gz".
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? CString() : CString(name.substr(dot + 1));
}

POSITION CFileDialog::GetStartPosition() const {
  // A position is a 1-based index into paths_; null means there is nothing more.
  return paths_.empty() ? nullptr : reinterpret_cast<POSITION>(static_cast<uintptr_t>(1));
}

CString CFileDialog::GetNextPathName(POSITION& pos) const {
  auto i = static_cast<size_t>(reinterpret_cast<uintptr_t>(pos));
  // A null or out-of-range position gives an empty string and ends the walk.
  if (i == 0 || i > paths_.size()) {
    pos = nullptr;
    return CString();
  }
  CString r(paths_[i - 1]);
  // With two paths, position 1 returns the first and moves to 2, and position 2 returns the second
  // and ends.
  pos = i < paths_.size() ? reinterpret_cast<POSITION>(static_cast<uintptr_t>(i + 1)) : nullptr;
  return r;
}

}  // namespace mfc
