// The fetch-progress dialog and its three functions.
#include <atomic>
#include <exception>

#include "adaptor_ui/adaptor_ui.h"
#include "adaptor_ui/dialogs.h"

namespace adaptor_ui {

void CFetchDlg::DoDataExchange(mfc::CDataExchange* pDX) { mfc::DDX_Control(pDX, IDC_FETCH_LIST, m_list); }

bool CFetchDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(m_strCaption);
  return true;
}

void CFetchDlg::OnOK() {}

namespace {

// The one fetch dialog of the process, alive while the library is loaded.
CFetchDlg& FetchDialog() {
  static CFetchDlg dlg;
  return dlg;
}
const bool constructedAtLoad = (FetchDialog(), true);

// One showFetchDlg at a time; the dialog object cannot show twice.
std::atomic<bool> fetchShown{false};

}  // namespace
}  // namespace adaptor_ui

int32_t showFetchDlg(const char* caption) {
  using namespace adaptor_ui;
  bool expected = false;
  if (!fetchShown.compare_exchange_strong(expected, true)) return -1;
  struct Release {
    ~Release() { fetchShown.store(false); }
  } release;
  try {
    FetchDialog().m_strCaption = caption ? caption : "";
    return FetchDialog().DoModal();
  } catch (const std::exception&) {
    return -1;
  }
}

// The list box's handle is read once, atomically: while the dialog is being
// created or destroyed it is either 0 or a handle the table still knows or
// has withdrawn, so the line goes to the live list or nowhere.
void addStringFetchDlg(const char* line) {
  adaptor_ui::FetchDialog().m_list.SendMessage(mfc::LB_ADDSTRING, 0, reinterpret_cast<mfc::LPARAM>(line ? line : ""));
}

void clearFetchDlg() { adaptor_ui::FetchDialog().m_list.SendMessage(mfc::LB_RESETCONTENT); }
