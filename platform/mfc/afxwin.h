// The class layer of the dialog toolkit: command targets with message maps,
// windows and controls, modal dialogs with dialog data exchange, message
// boxes and file dialogs. Dialog libraries derive their dialogs from CDialog.
//
//   class CMyDlg : public mfc::CDialog {
//    public:
//     CMyDlg() : CDialog(IDD_MY) {}
//     mfc::CString m_name;
//    protected:
//     void DoDataExchange(mfc::CDataExchange* pDX) override { DDX_Text(pDX, IDC_NAME, m_name); }
//     void OnBrowse();
//     DECLARE_MESSAGE_MAP()
//   };
//   BEGIN_MESSAGE_MAP(CMyDlg, mfc::CDialog)
//     ON_BN_CLICKED(IDC_BROWSE, OnBrowse)
//   END_MESSAGE_MAP()
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mfc/cstring.h"
#include "platform/mfc/resource.h"
#include "platform/mfc/window_core.h"

namespace mfc {

// ---- message maps ---------------------------------------------------------

class CCmdTarget;
using AFX_PMSG = void (CCmdTarget::*)();

struct AFX_MSGMAP_ENTRY {
  uint32_t nCode;  // notification code; BN_CLICKED for commands
  int32_t nID;     // 0 ends the table
  AFX_PMSG pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;
  // Runs the handler of (code, id) found first in the class's map or those of
  // its bases; false when none has one.
  bool OnCmdMsg(uint32_t code, int32_t id);

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
};

#define DECLARE_MESSAGE_MAP()                      \
 protected:                                        \
  static const ::mfc::AFX_MSGMAP* GetThisMessageMap(); \
  const ::mfc::AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                         \
  const ::mfc::AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const ::mfc::AFX_MSGMAP* theClass::GetThisMessageMap() {                             \
    using ThisClass = theClass;                                                        \
    using TheBaseClass = baseClass;                                                    \
    static const ::mfc::AFX_MSGMAP_ENTRY entries_[] = {

#define ON_COMMAND(id, memberFxn) \
  {::mfc::BN_CLICKED, (id), static_cast<::mfc::AFX_PMSG>(&ThisClass::memberFxn)},
#define ON_BN_CLICKED(id, memberFxn) \
  {::mfc::BN_CLICKED, (id), static_cast<::mfc::AFX_PMSG>(&ThisClass::memberFxn)},
#define ON_CBN_SELCHANGE(id, memberFxn) \
  {::mfc::CBN_SELCHANGE, (id), static_cast<::mfc::AFX_PMSG>(&ThisClass::memberFxn)},
#define ON_LBN_SELCHANGE(id, memberFxn) \
  {::mfc::LBN_SELCHANGE, (id), static_cast<::mfc::AFX_PMSG>(&ThisClass::memberFxn)},

#define END_MESSAGE_MAP()                                                         \
  {0, 0, nullptr}};                                                               \
  static const ::mfc::AFX_MSGMAP map_ = {&TheBaseClass::GetThisMessageMap, &entries_[0]}; \
  return &map_;                                                                   \
  }

// ---- message boxes ---------------------------------------------------------

inline constexpr uint32_t MB_OK = 0x0000;
inline constexpr uint32_t MB_OKCANCEL = 0x0001;
inline constexpr uint32_t MB_YESNOCANCEL = 0x0003;
inline constexpr uint32_t MB_YESNO = 0x0004;
inline constexpr uint32_t MB_TYPEMASK = 0x000F;
inline constexpr uint32_t MB_ICONHAND = 0x0010;
inline constexpr uint32_t MB_ICONQUESTION = 0x0020;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x0030;
inline constexpr uint32_t MB_ICONASTERISK = 0x0040;
inline constexpr uint32_t MB_ICONMASK = 0x00F0;
inline constexpr uint32_t MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr uint32_t MB_ICONERROR = MB_ICONHAND;
inline constexpr uint32_t MB_ICONINFORMATION = MB_ICONASTERISK;

// A box with no caption of its own is titled with the program's name.
int32_t AfxMessageBox(const char* text, uint32_t type = MB_OK);

// ---- windows and controls --------------------------------------------------

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // Read with acquire semantics from any thread: 0 once the window is gone.
  std::atomic<HWND> m_hWnd{0};
  HWND GetSafeHwnd() const { return m_hWnd.load(); }

  // Ties this object to an existing window until the window goes or Detach.
  bool Attach(HWND h);
  HWND Detach();
  bool SubclassDlgItem(int32_t id, CWnd* parent);

  void SetWindowText(const char* text);
  void GetWindowText(CString& out) const;
  int32_t GetWindowTextLength() const;
  int32_t GetDlgCtrlID() const;
  LRESULT SendMessage(uint32_t msg, WPARAM w = 0, LPARAM l = 0) const;
  // caption nullptr: "Error", as the system does.
  int32_t MessageBox(const char* text, const char* caption = nullptr, uint32_t type = MB_OK);
};

class CEdit : public CWnd {};
class CButton : public CWnd {};
class CStatic : public CWnd {};

class CListBox : public CWnd {
 public:
  int32_t AddString(const char* text);
  int32_t DeleteString(int32_t index);  // remaining count, or LB_ERR
  void ResetContent();
  int32_t GetCount() const;
  int32_t GetCurSel() const;
  int32_t SetCurSel(int32_t index);
  void GetText(int32_t index, CString& out) const;
  int32_t FindStringExact(int32_t startAfter, const char* text) const;
};

class CComboBox : public CWnd {
 public:
  int32_t AddString(const char* text);
  int32_t DeleteString(int32_t index);
  void ResetContent();
  int32_t GetCount() const;
  int32_t GetCurSel() const;
  int32_t SetCurSel(int32_t index);
  void GetLBText(int32_t index, CString& out) const;
};

// ---- dialogs ---------------------------------------------------------------

class CDialog;

// Direction and target of one data exchange.
class CDataExchange {
 public:
  CDataExchange(CDialog* dlg, bool saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dlg) {}
  bool m_bSaveAndValidate;  // true: controls to members
  CDialog* m_pDlgWnd;
};

void DDX_Control(CDataExchange* pDX, int32_t id, CWnd& control);
void DDX_Text(CDataExchange* pDX, int32_t id, CString& value);
void DDX_CBIndex(CDataExchange* pDX, int32_t id, int32_t& index);
void DDX_LBIndex(CDataExchange* pDX, int32_t id, int32_t& index);

class CDialog : public CWnd {
 public:
  explicit CDialog(int32_t templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Shows the dialog and returns its end code; -1 when it cannot be shown
  // (no template, no display, or this object's dialog is already up).
  virtual int32_t DoModal();
  void EndDialog(int32_t result);
  bool UpdateData(bool saveAndValidate = true);
  HWND GetDlgItem(int32_t id) const;
  void GotoDlgCtrl(int32_t id);

 protected:
  virtual bool OnInitDialog();  // true: focus goes to the first tab stop
  virtual void OnOK();
  virtual void OnCancel();
  virtual void DoDataExchange(CDataExchange* pDX) {}

  DECLARE_MESSAGE_MAP()

 private:
  int32_t templateId_;
  CWnd* parent_;
  std::shared_ptr<core::DialogWindow> window_;
};

// ---- file dialogs -----------------------------------------------------------

inline constexpr uint32_t OFN_READONLY = 0x00000001;
inline constexpr uint32_t OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr uint32_t OFN_HIDEREADONLY = 0x00000004;
inline constexpr uint32_t OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr uint32_t OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr uint32_t OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr uint32_t OFN_EXPLORER = 0x00080000;

struct OPENFILENAME {
  uint32_t Flags = 0;
  const char* lpstrTitle = nullptr;  // nullptr: "Open" or "Save As"
  const char* lpstrDefExt = nullptr;
  const char* lpstrFilter = nullptr;
  uint32_t nMaxFile = 260;  // bytes the chosen names may fill, terminators included
};

class CFileDialog {
 public:
  CFileDialog(bool openFileDialog, const char* defExt = nullptr, const char* fileName = nullptr,
              uint32_t flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr,
              CWnd* parent = nullptr);
  OPENFILENAME m_ofn;

  // IDOK or IDCANCEL. A name typed without extension gets the default one;
  // a save dialog with OFN_OVERWRITEPROMPT asks before an existing file is
  // chosen; names that do not fit nMaxFile end the dialog with IDCANCEL,
  // as the system's dialog does.
  int32_t DoModal();
  CString GetPathName() const;  // the first chosen path
  CString GetFileName() const;
  CString GetFileExt() const;
  POSITION GetStartPosition() const;
  CString GetNextPathName(POSITION& pos) const;

 private:
  bool open_;
  std::string defExt_, fileName_, filter_;
  CWnd* parent_;
  std::vector<std::string> paths_;
};

}  // namespace mfc
