// The library's four dialog templates, entered in the template table while
// the library is loaded.
#include "adaptor_ui/resource.h"
#include "platform/mfc/resource.h"

namespace adaptor_ui {
namespace {

using mfc::ControlKind;
using mfc::DialogItem;
using mfc::DialogTemplate;
using mfc::IDC_STATIC;

// The window style shared by all four dialogs: a modal frame, a popup window, a caption and a
// system menu.
constexpr uint32_t kDialog = mfc::DS_MODALFRAME | mfc::WS_POPUP | mfc::WS_CAPTION | mfc::WS_SYSMENU;
constexpr uint32_t kEdit = mfc::WS_BORDER | mfc::ES_AUTOHSCROLL | mfc::WS_TABSTOP;
constexpr uint32_t kButton = mfc::BS_PUSHBUTTON | mfc::WS_TABSTOP;
// The default push button is the one Enter triggers; in each dialog that has one, it carries IDOK.
constexpr uint32_t kDefault = mfc::BS_DEFPUSHBUTTON | mfc::WS_TABSTOP;
// A drop-down list lets the user only pick a unit, not type one; the combo's height of 44 includes
// the opened list.
constexpr uint32_t kUnitCombo = mfc::CBS_DROPDOWNLIST | mfc::WS_VSCROLL | mfc::WS_TABSTOP;

// Arguments are the control kind, id, position, size in dialog units, text and style, in the order
// DialogItem stores them.
DialogItem Item(ControlKind k, int32_t id, int16_t x, int16_t y, int16_t cx, int16_t cy, const char* text,
                uint32_t style) {
  return DialogItem{k, id, x, y, cx, cy, text, style};
}

// A single list box fills the dialog and there is no button, so the only way out is the
// system-menu close, giving IDCANCEL; CFetchDlg::OnOK ignores Enter.
DialogTemplate Fetch() {
  return {IDD_FETCH_DLG, "Fetching process", 212, 164, "MS Sans Serif", 8, kDialog,
          {Item(ControlKind::ListBox, IDC_FETCH_LIST, 5, 5, 200, 150, "",
                mfc::WS_BORDER | mfc::WS_VSCROLL | mfc::LBS_NOTIFY | mfc::LBS_NOINTEGRALHEIGHT)}};
}

// The document fields both publish dialogs share.
std::vector<DialogItem> DocumentFields() {
  // These ids are the ones ExchangeDocumentFields binds. The unit combo sits at the keep-alive
  // field's height (y 80), to its right.
  return {Item(ControlKind::Edit, IDC_NAME, 65, 20, 100, 12, "", kEdit),
          Item(ControlKind::Edit, IDC_VERSION, 65, 40, 60, 12, "", kEdit),
          Item(ControlKind::Edit, IDC_REMARKS, 65, 60, 200, 12, "", kEdit),
          Item(ControlKind::Edit, IDC_KEEPALIVE, 65, 80, 70, 12, "", kEdit),
          Item(ControlKind::ComboBox, IDC_UNIT, 141, 80, 39, 44, "", kUnitCombo)};
}

// Each label shares its field's row (y 20, 40, 60, 80), and the group box at 5,5 with size 270x95
// encloses all four rows.
std::vector<DialogItem> DocumentLabels() {
  return {Item(ControlKind::Static, IDC_STATIC, 15, 20, 35, 8, "Name:", 0),
          Item(ControlKind::Static, IDC_STATIC, 15, 40, 26, 8, "Version:", 0),
          Item(ControlKind::Static, IDC_STATIC, 15, 60, 31, 8, "Remarks:", 0),
          Item(ControlKind::Static, IDC_STATIC, 15, 80, 34, 8, "keepAlive:", 0),
          Item(ControlKind::GroupBox, IDC_STATIC, 5, 5, 270, 95, "Document", 0)};
}

// Items keep their list order, so tabbing visits the fields, then "Publish", then "Cancel"; the
// labels come last and are not tab stops.
DialogTemplate Publish() {
  DialogTemplate t{IDD_PUBLISH_DLG, "Publish document", 282, 126, "MS Sans Serif", 8, kDialog, DocumentFields()};
  t.items.push_back(Item(ControlKind::Button, mfc::IDOK, 20, 105, 50, 14, "Publish", kDefault));
  t.items.push_back(Item(ControlKind::Button, mfc::IDCANCEL, 205, 105, 50, 14, "Cancel", kButton));
  for (auto& i : DocumentLabels()) t.items.push_back(i);
  return t;
}

// This dialog is 196 high instead of 126, leaving room for the attachment group at y 105 to 170
// and the buttons at y 174.
DialogTemplate PublishAttachment() {
  DialogTemplate t{IDD_PUBLISH_ATTACHMENT_DLG, "Publish document", 282, 196, "MS Sans Serif", 8, kDialog,
                   DocumentFields()};
  // LBS_SORT keeps the rows in name order, independent of the order of adding; that is why
  // deleting looks a row up by its text.
  t.items.push_back(Item(ControlKind::ListBox, IDC_ATTACHMENTS, 10, 115, 205, 50, "",
                         mfc::LBS_SORT | mfc::WS_BORDER | mfc::WS_VSCROLL | mfc::LBS_DISABLENOSCROLL |
                             mfc::WS_TABSTOP | mfc::LBS_NOTIFY | mfc::LBS_NOINTEGRALHEIGHT));
  t.items.push_back(Item(ControlKind::Button, IDC_ADD_ATTACHMENT, 220, 121, 50, 14, "Add", kButton));
  t.items.push_back(Item(ControlKind::Button, IDC_DELETE_ATTACHMENT, 220, 145, 50, 14, "Delete", kButton));
  t.items.push_back(Item(ControlKind::Button, mfc::IDOK, 30, 174, 50, 14, "Publish", kDefault));
  t.items.push_back(Item(ControlKind::Button, mfc::IDCANCEL, 200, 174, 50, 14, "Cancel", kButton));
  for (auto& i : DocumentLabels()) t.items.push_back(i);
  t.items.push_back(Item(ControlKind::GroupBox, IDC_STATIC, 5, 105, 270, 65, "Attachments", 0));
  return t;
}

// Every field is read-only, so the dialog only shows values; "Save" carries IDOK, the result that
// leads showDatanetworkArrivedDlg to ask for a save path.
DialogTemplate Arrived() {
  constexpr uint32_t kShown = kEdit | mfc::ES_READONLY;
  return {IDD_DATANETWORK_ARRIVED_DLG, "Datanetwork arrived", 297, 116, "MS Sans Serif", 8, kDialog,
          {Item(ControlKind::Button, mfc::IDOK, 25, 95, 50, 14, "Save", kDefault),
           Item(ControlKind::Button, mfc::IDCANCEL, 220, 95, 50, 14, "Cancel", kButton),
           Item(ControlKind::Edit, IDC_NAME, 55, 20, 95, 12, "", kShown),
           Item(ControlKind::Edit, IDC_VERSION, 55, 34, 60, 12, "", kShown),
           Item(ControlKind::Edit, IDC_REMARKS, 55, 50, 230, 12, "", kShown),
           Item(ControlKind::Edit, IDC_KEEPALIVE, 55, 65, 75, 12, "", kShown),
           Item(ControlKind::Static, IDC_STATIC, 15, 20, 22, 8, "Name:", 0),
           Item(ControlKind::GroupBox, IDC_STATIC, 5, 5, 285, 80, "Document", 0),
           Item(ControlKind::Static, IDC_STATIC, 15, 34, 26, 8, "Version:", 0),
           Item(ControlKind::Static, IDC_STATIC, 15, 50, 31, 8, "Remarks:", 0),
           Item(ControlKind::Static, IDC_STATIC, 15, 65, 34, 8, "keepAlive:", 0)}};
}

// Loaded with the library, withdrawn when it is unloaded.
const mfc::TemplateRegistration registration({Fetch(), Publish(), Arrived(), PublishAttachment()});

}  // namespace
}  // namespace adaptor_ui
