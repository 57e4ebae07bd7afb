// The dialog classes behind the library's functions. Internal to the
// library: only the six functions of adaptor_ui.h leave it.
#pragma once

#include <map>
#include <string>

#include "adaptor_ui/resource.h"
#include "platform/mfc/afxwin.h"

namespace adaptor_ui {

class CFetchDlg : public mfc::CDialog {
 public:
  CFetchDlg() : CDialog(IDD_FETCH_DLG) {}
  mfc::CString m_strCaption;
  mfc::CListBox m_list;

 protected:
  void DoDataExchange(mfc::CDataExchange* pDX) override;
  bool OnInitDialog() override;
  void OnOK() override;  // Enter keeps the dialog open
};

class CPublishDlg : public mfc::CDialog {
 public:
  CPublishDlg() : CDialog(IDD_PUBLISH_DLG) {}
  mfc::CComboBox m_unitCombo;
  mfc::CString m_keepAlive;
  mfc::CString m_name;
  mfc::CString m_remarks;
  mfc::CString m_version;
  int32_t m_unit = -1;

 protected:
  void DoDataExchange(mfc::CDataExchange* pDX) override;
  bool OnInitDialog() override;
  void OnOK() override;
  void OnSelchangeUnit();
  DECLARE_MESSAGE_MAP()
};

class CPublishAttachmentDlg : public mfc::CDialog {
 public:
  CPublishAttachmentDlg() : CDialog(IDD_PUBLISH_ATTACHMENT_DLG) {}
  mfc::CComboBox m_unitCombo;
  mfc::CListBox m_attachmentList;
  mfc::CString m_name;
  mfc::CString m_remarks;
  mfc::CString m_version;
  mfc::CString m_keepAlive;
  int32_t m_unit = -1;
  std::map<std::string, std::string> m_attachments;  // file name -> folder

 protected:
  void DoDataExchange(mfc::CDataExchange* pDX) override;
  bool OnInitDialog() override;
  void OnOK() override;
  void OnAddAttachment();
  void OnDeleteAttachment();
  void OnSelchangeUnit();
  DECLARE_MESSAGE_MAP()
};

class CDatanetworkArrivedDlg : public mfc::CDialog {
 public:
  CDatanetworkArrivedDlg() : CDialog(IDD_DATANETWORK_ARRIVED_DLG) {}
  mfc::CString m_keepAlive;
  mfc::CString m_name;
  mfc::CString m_remarks;
  mfc::CString m_version;

 protected:
  void DoDataExchange(mfc::CDataExchange* pDX) override;
};

// Shared by both publish dialogs.
// Keeps only the characters of `text` found in `allowed`.
mfc::CString KeepOnly(const mfc::CString& text, const char* allowed);
// Seconds from the keep-alive text (read as the runtime's atol reads it) and
// the unit index; saturates at the limits of 32 bits instead of wrapping.
int32_t KeepAliveSeconds(const mfc::CString& text, int32_t unit);
// The units the combo box offers, in its order.
void FillUnits(mfc::CComboBox& combo);
// Cleans the fields, shows them back and warns about a missing name or
// version; true when the dialog may end with OK.
bool CheckDocumentFields(mfc::CDialog& dlg, mfc::CString& name, mfc::CString& version, mfc::CString& keepAlive);
// Binds the unit combo box and the fields both dialogs show.
void ExchangeDocumentFields(mfc::CDataExchange* pDX, mfc::CComboBox& unitCombo, mfc::CString& name,
                            mfc::CString& remarks, mfc::CString& version, mfc::CString& keepAlive, int32_t& unit);
// Fills the units and shows the version and keep-alive a new document starts with.
void ShowDocumentDefaults(mfc::CDialog& dlg, mfc::CComboBox& unitCombo, mfc::CString& version,
                          mfc::CString& keepAlive);

}  // namespace adaptor_ui
