// Template and control ids of the adaptor dialogs. Used by the dialog
// classes and by tests that play the user of those dialogs.
#pragma once

#include <cstdint>

namespace adaptor_ui {

inline constexpr int32_t IDD_FETCH_DLG = 4000;
inline constexpr int32_t IDD_PUBLISH_DLG = 4001;
inline constexpr int32_t IDD_DATANETWORK_ARRIVED_DLG = 4002;
inline constexpr int32_t IDD_PUBLISH_ATTACHMENT_DLG = 4003;

inline constexpr int32_t IDC_FETCH_LIST = 4000;
inline constexpr int32_t IDC_NAME = 4001;
inline constexpr int32_t IDC_VERSION = 4002;
inline constexpr int32_t IDC_REMARKS = 4003;
inline constexpr int32_t IDC_KEEPALIVE = 4004;
inline constexpr int32_t IDC_UNIT = 1008;
inline constexpr int32_t IDC_ADD_ATTACHMENT = 1025;
inline constexpr int32_t IDC_DELETE_ATTACHMENT = 1026;
inline constexpr int32_t IDC_ATTACHMENTS = 1027;

}  // namespace adaptor_ui
