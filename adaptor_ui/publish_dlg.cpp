// The publish dialogs, with and without attachments, and their functions.
#include <cctype>
#include <cstring>
#include <cstdint>
#include <exception>
#include <limits>

#include "adaptor_ui/adaptor_ui.h"
#include "adaptor_ui/dialogs.h"

namespace adaptor_ui {

// Example: "1.2a.3" with allowed "0123456789." gives "1.2.3"; '\0' is skipped because strchr would
// match the terminator of `allowed`.
mfc::CString KeepOnly(const mfc::CString& text, const char* allowed) {
  std::string out;
  for (char c : text.str())
    if (c != '\0' && std::strchr(allowed, c)) out += c;
  return mfc::CString(out);
}

// Skips leading blanks, takes one optional sign and then digits, stopping at the first other
// character; empty or digitless text gives 0. Unit 1 multiplies by 60, unit 2 by 3600, and any
// other unit, including -1, by 1. Example: "90" with unit 1 gives 5400; "-9999999999" is capped at
// 2147483648, negated and returned as the 32-bit minimum.
int32_t KeepAliveSeconds(const mfc::CString& text, int32_t unit) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  const std::string& s = text.str();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t value = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    value = value * 10 + (s[i] - '0');
    // The cap is 2^31 rather than 2^31-1, so a negated capped value equals the 32-bit minimum
    // exactly; capped values times 3600 also fit in int64.
    if (value > kMax + 1) value = kMax + 1;  // stays clear of int64 overflow
  }
  if (negative) value = -value;
  int64_t factor = unit == 1 ? 60 : unit == 2 ? 3600 : 1;
  value *= factor;
  if (value > kMax) return static_cast<int32_t>(kMax);
  if (value < kMin) return static_cast<int32_t>(kMin);
  return static_cast<int32_t>(value);
}

// The order must match KeepAliveSeconds: index 0 is seconds, 1 is minutes and 2 is hours.
void FillUnits(mfc::CComboBox& combo) {
  combo.AddString("sec");
  combo.AddString("min");
  combo.AddString("hour");
}

// UpdateData(true) pulls every control, the unit index included, into the members; the cleaned
// values are then pushed back so the user sees what will be returned. Only the first missing field
// is warned about, with the name checked before the version.
bool CheckDocumentFields(mfc::CDialog& dlg, mfc::CString& name, mfc::CString& version, mfc::CString& keepAlive) {
  dlg.UpdateData(true);
  version = KeepOnly(version, "0123456789.");
  // Digits only, so a sign is dropped ("-5" becomes "5"); a keep-alive cleaned to empty still
  // passes and later reads as 0 seconds.
  keepAlive = KeepOnly(keepAlive, "0123456789");
  dlg.UpdateData(false);
  if (name.IsEmpty()) {
    dlg.MessageBox("You did NOT specify the name of the datanetwork!", "Warning", mfc::MB_OK | mfc::MB_ICONEXCLAMATION);
    return false;
  }
  if (version.IsEmpty()) {
    dlg.MessageBox("You did NOT specify the version of the datanetwork!", "Warning",
                   mfc::MB_OK | mfc::MB_ICONEXCLAMATION);
    return false;
  }
  return true;
}

void ExchangeDocumentFields(mfc::CDataExchange* pDX, mfc::CComboBox& unitCombo, mfc::CString& name,
                            mfc::CString& remarks, mfc::CString& version, mfc::CString& keepAlive, int32_t& unit) {
  mfc::DDX_Control(pDX, IDC_UNIT, unitCombo);
  mfc::DDX_Text(pDX, IDC_NAME, name);
  mfc::DDX_Text(pDX, IDC_REMARKS, remarks);
  mfc::DDX_Text(pDX, IDC_VERSION, version);
  mfc::DDX_Text(pDX, IDC_KEEPALIVE, keepAlive);
  mfc::DDX_CBIndex(pDX, IDC_UNIT, unit);
}

void ShowDocumentDefaults(mfc::CDialog& dlg, mfc::CComboBox& unitCombo, mfc::CString& version,
                          mfc::CString& keepAlive) {
  // The units must be added before SetCurSel(1) below, or there would be no item 1 to select.
  FillUnits(unitCombo);
  version = "1.0";
  keepAlive = "1";
  // This also writes m_unit (-1) into the combo box, which is why the selection is set only
  // afterward.
  dlg.UpdateData(false);
  // Shows "min" without taking it over: the unit stays -1 until the user
  // changes it or presses "Publish".
  unitCombo.SetCurSel(1);
}

// ---- without attachments --------------------------------------------------------

BEGIN_MESSAGE_MAP(CPublishDlg, mfc::CDialog)
  ON_CBN_SELCHANGE(IDC_UNIT, OnSelchangeUnit)
END_MESSAGE_MAP()

void CPublishDlg::DoDataExchange(mfc::CDataExchange* pDX) {
  ExchangeDocumentFields(pDX, m_unitCombo, m_name, m_remarks, m_version, m_keepAlive, m_unit);
}

bool CPublishDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The base OnInitDialog runs first so the controls are bound before the defaults are written
  // into them.
  ShowDocumentDefaults(*this, m_unitCombo, m_version, m_keepAlive);
  return true;
}

// Reached through "Publish" or Enter; on failed checks the dialog stays open with the cleaned
// fields shown.
void CPublishDlg::OnOK() {
  if (CheckDocumentFields(*this, m_name, m_version, m_keepAlive)) EndDialog(mfc::IDOK);
}

// Keeps m_unit current on every change, so a cancelled dialog still reports the unit the user
// picked.
void CPublishDlg::OnSelchangeUnit() { m_unit = m_unitCombo.GetCurSel(); }

// ---- with attachments ------------------------------------------------------------

BEGIN_MESSAGE_MAP(CPublishAttachmentDlg, mfc::CDialog)
  ON_BN_CLICKED(IDC_ADD_ATTACHMENT, OnAddAttachment)
  ON_BN_CLICKED(IDC_DELETE_ATTACHMENT, OnDeleteAttachment)
  ON_CBN_SELCHANGE(IDC_UNIT, OnSelchangeUnit)
END_MESSAGE_MAP()

void CPublishAttachmentDlg::DoDataExchange(mfc::CDataExchange* pDX) {
  mfc::DDX_Control(pDX, IDC_ATTACHMENTS, m_attachmentList);
  ExchangeDocumentFields(pDX, m_unitCombo, m_name, m_remarks, m_version, m_keepAlive, m_unit);
}

bool CPublishAttachmentDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  ShowDocumentDefaults(*this, m_unitCombo, m_version, m_keepAlive);
  return true;
}

void CPublishAttachmentDlg::OnOK() {
  if (CheckDocumentFields(*this, m_name, m_version, m_keepAlive)) EndDialog(mfc::IDOK);
}

void CPublishAttachmentDlg::OnSelchangeUnit() { m_unit = m_unitCombo.GetCurSel(); }

// The 16384-byte limit is the buffer size for all selected names together. Each path is split at
// its last '/': "/a/b/c.txt" gives folder "/a/b/" and file "c.txt"; a path without '/' gives an
// empty folder.
void CPublishAttachmentDlg::OnAddAttachment() {
  mfc::CFileDialog dlg(true, nullptr, nullptr, mfc::OFN_ALLOWMULTISELECT);
  dlg.m_ofn.lpstrTitle = "Select the attachment files";
  dlg.m_ofn.nMaxFile = 16384;
  if (dlg.DoModal() != mfc::IDOK) return;
  for (mfc::POSITION pos = dlg.GetStartPosition(); pos;) {
    std::string path = dlg.GetNextPathName(pos).str();
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // A name is published once, from the first folder it came from; listing
    // it again would show a file that is not sent.
    if (m_attachments.emplace(file, folder).second) m_attachmentList.AddString(file.c_str());
  }
}

// GetCurSel is negative when no row is selected. The list is sorted, so its rows do not follow the
// order of adding; the map entry is therefore found by the row's text, which is the file name.
void CPublishAttachmentDlg::OnDeleteAttachment() {
  int32_t sel = m_attachmentList.GetCurSel();
  if (sel < 0) return;
  mfc::CString file;
  m_attachmentList.GetText(sel, file);
  m_attachments.erase(file.str());
  m_attachmentList.DeleteString(sel);
}

// ---- the functions -----------------------------------------------------------------

namespace {

// Both publish functions go on to the file to publish after "Publish".
int32_t AskFileToPublish(const char* defaultExt, mfc::CString& filePath) {
  // An open-file dialog with an empty initial name; a null extension becomes "".
  mfc::CFileDialog dlg(true, defaultExt ? defaultExt : "", "", mfc::OFN_HIDEREADONLY | mfc::OFN_OVERWRITEPROMPT);
  dlg.m_ofn.lpstrTitle = "Select the file to publish";
  int32_t result = dlg.DoModal();
  // The path is read whatever the result, so a cancelled file dialog also writes filePath.
  filePath = dlg.GetPathName();
  return result;
}

}  // namespace
}  // namespace adaptor_ui

int32_t showPublishDlg(mfc::CString& name, mfc::CString& version, mfc::CString& remarks, int32_t& keepAlive,
                       mfc::CString& filePath, const char* defaultExt) {
  using namespace adaptor_ui;
  // Declared outside the try so its fields are still returned after Cancel or an exception, when
  // the result is -1.
  CPublishDlg dlg;
  int32_t result = -1;
  try {
    result = dlg.DoModal();
    if (result == mfc::IDOK) result = AskFileToPublish(defaultExt, filePath);
  } catch (const std::exception&) {
    result = -1;
  }
  name = dlg.m_name;
  version = dlg.m_version;
  remarks = dlg.m_remarks;
  // If the user never changed the combo box and cancelled, m_unit is still -1, so the digits count
  // as seconds.
  keepAlive = KeepAliveSeconds(dlg.m_keepAlive, dlg.m_unit);
  return result;
}

int32_t showPublishAttachmentDlg(mfc::CString& name, mfc::CString& version, mfc::CString& remarks,
                                 int32_t& keepAlive, mfc::CString& filePath, mfc::CMapStringToString& attachments,
                                 const char* defaultExt) {
  using namespace adaptor_ui;
  CPublishAttachmentDlg dlg;
  int32_t result = -1;
  try {
    result = dlg.DoModal();
    if (result == mfc::IDOK) result = AskFileToPublish(defaultExt, filePath);
  } catch (const std::exception&) {
    result = -1;
  }
  name = dlg.m_name;
  version = dlg.m_version;
  remarks = dlg.m_remarks;
  keepAlive = KeepAliveSeconds(dlg.m_keepAlive, dlg.m_unit);
  // Always emptied, even on Cancel; then refilled with whatever was added, ordered by file name.
  attachments.RemoveAll();
  for (const auto& [file, folder] : dlg.m_attachments) attachments.SetAt(file.c_str(), folder.c_str());
  return result;
}
