// The data-network-arrived dialog and its function.
#include <algorithm>
#include <exception>
#include <string>

#include "adaptor_ui/adaptor_ui.h"
#include "adaptor_ui/dialogs.h"

namespace adaptor_ui {

void CDatanetworkArrivedDlg::DoDataExchange(mfc::CDataExchange* pDX) {
  mfc::DDX_Text(pDX, IDC_KEEPALIVE, m_keepAlive);
  mfc::DDX_Text(pDX, IDC_NAME, m_name);
  mfc::DDX_Text(pDX, IDC_REMARKS, m_remarks);
  mfc::DDX_Text(pDX, IDC_VERSION, m_version);
}

namespace {

// The document's name with the adaptor's extension. A "/" in the name would
// make the proposal a path into some folder; it becomes "_" (the user may
// still type any name).
std::string ProposedFileName(const char* name, const std::string& ext) {
  std::string file = name ? name : "";
  std::replace(file.begin(), file.end(), '/', '_');
  if (!ext.empty() && ext != "*") file += ext[0] == '.' ? ext : "." + ext;
  return file;
}

}  // namespace
}  // namespace adaptor_ui

int32_t showDatanetworkArrivedDlg(const char* name, const char* version, const char* remarks, int32_t keepAlive,
                                  mfc::CString& savePath, const char* defaultExt) {
  using namespace adaptor_ui;
  try {
    CDatanetworkArrivedDlg dlg;
    dlg.m_name = name;
    dlg.m_version = version;
    dlg.m_remarks = remarks;
    dlg.m_keepAlive = std::to_string(keepAlive) + "sec";
    int32_t result = dlg.DoModal();
    if (result != mfc::IDOK) return result;
    std::string ext = defaultExt ? defaultExt : "";
    std::string file = ProposedFileName(name, ext);
    mfc::CFileDialog save(false, ext.c_str(), file.c_str(), mfc::OFN_HIDEREADONLY | mfc::OFN_OVERWRITEPROMPT);
    result = save.DoModal();
    savePath = save.GetPathName();
    return result;
  } catch (const std::exception&) {
    return -1;
  }
}
