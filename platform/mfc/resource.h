// Dialog templates in dialog units, the style bits and command ids of the
// dialog layer, and the process-wide table of templates that modules load.
// Used by libraries that ship dialogs and by the back ends that draw them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mfc {

// Command ids and end codes.
inline constexpr int32_t IDOK = 1;
inline constexpr int32_t IDCANCEL = 2;
inline constexpr int32_t IDABORT = 3;
inline constexpr int32_t IDRETRY = 4;
inline constexpr int32_t IDIGNORE = 5;
inline constexpr int32_t IDYES = 6;
inline constexpr int32_t IDNO = 7;
inline constexpr int32_t IDC_STATIC = -1;

// Window and control styles. Only the bits the back ends honour are named.
inline constexpr uint32_t WS_POPUP = 0x80000000u;
inline constexpr uint32_t WS_CAPTION = 0x00C00000u;
inline constexpr uint32_t WS_SYSMENU = 0x00080000u;
inline constexpr uint32_t WS_BORDER = 0x00800000u;
inline constexpr uint32_t WS_VSCROLL = 0x00200000u;
inline constexpr uint32_t WS_TABSTOP = 0x00010000u;
inline constexpr uint32_t DS_MODALFRAME = 0x0080u;
inline constexpr uint32_t ES_AUTOHSCROLL = 0x0080u;
inline constexpr uint32_t ES_READONLY = 0x0800u;
inline constexpr uint32_t LBS_NOTIFY = 0x0001u;
inline constexpr uint32_t LBS_SORT = 0x0002u;
inline constexpr uint32_t LBS_NOINTEGRALHEIGHT = 0x0100u;
inline constexpr uint32_t LBS_DISABLENOSCROLL = 0x1000u;
inline constexpr uint32_t CBS_DROPDOWNLIST = 0x0003u;
inline constexpr uint32_t CBS_SORT = 0x0100u;
inline constexpr uint32_t BS_PUSHBUTTON = 0x0000u;
inline constexpr uint32_t BS_DEFPUSHBUTTON = 0x0001u;

// Notification codes carried with a command.
inline constexpr uint32_t BN_CLICKED = 0;
inline constexpr uint32_t LBN_SELCHANGE = 1;
inline constexpr uint32_t CBN_SELCHANGE = 1;

enum class ControlKind { Edit, ListBox, ComboBox, Button, GroupBox, Static };

// One control of a template; x, y, cx, cy in dialog units.
struct DialogItem {
  ControlKind kind;
  int32_t id;
  int16_t x, y, cx, cy;
  std::string text;
  uint32_t style;
};

struct DialogTemplate {
  int32_t id;
  std::string caption;
  int16_t cx, cy;
  std::string fontName;
  int16_t pointSize;
  uint32_t style;
  std::vector<DialogItem> items;
};

// Pixels per dialog unit, from the average character size of the dialog
// font: a unit is a quarter of a character's width and an eighth of its
// height. The sizes are those of the FLTK back end's 11-pixel Helvetica.
struct BaseUnits {
  int32_t charWidth = 7;
  int32_t charHeight = 14;
  int32_t toPixelsX(int32_t du) const { return du * charWidth / 4; }
  int32_t toPixelsY(int32_t du) const { return du * charHeight / 8; }
};

// The process-wide template table. A module registers its templates when it
// is loaded and withdraws them when it is unloaded; a later registration of
// an id shadows an earlier one until it is withdrawn, as the resource chain
// of loaded modules does.
void RegisterDialogTemplate(const DialogTemplate& t);
void UnregisterDialogTemplate(int32_t id);
std::optional<DialogTemplate> FindDialogTemplate(int32_t id);

// Registers a set of templates for as long as the object lives; a module
// holds one at namespace scope.
class TemplateRegistration {
 public:
  explicit TemplateRegistration(std::vector<DialogTemplate> templates);
  ~TemplateRegistration();
  TemplateRegistration(const TemplateRegistration&) = delete;
  TemplateRegistration& operator=(const TemplateRegistration&) = delete;

 private:
  std::vector<int32_t> ids_;
};

}  // namespace mfc
