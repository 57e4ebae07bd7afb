// The six functions of the tool-adaptor dialog library: the fetch-progress
// dialog, the two publish dialogs and the data-network-arrived dialog.
// Interactive tool adaptors call these; they pass and own the strings.
//
//   mfc::CString name, version, remarks, path;
//   int32_t keepAlive = 0;
//   if (showPublishDlg(name, version, remarks, keepAlive, path, "xml") == mfc::IDOK)
//     publish(path, name, version, remarks, keepAlive);
#pragma once

#include <cstdint>

#include "platform/mfc/cstring.h"
#include "platform/mfc/resource.h"

#if defined(ADAPTOR_UI_BUILD)
#define ADAPTOR_UI_API __attribute__((visibility("default")))
#else
#define ADAPTOR_UI_API
#endif

// Shows the fetch-progress dialog with `caption` until the user closes it;
// returns IDCANCEL then, or -1 at once when it is already shown or cannot be.
ADAPTOR_UI_API int32_t showFetchDlg(const char* caption);
// Append a line to, or empty, the shown fetch dialog's list, from any thread;
// they do nothing while the dialog is not shown.
ADAPTOR_UI_API void addStringFetchDlg(const char* line);
ADAPTOR_UI_API void clearFetchDlg();

// Asks for name, version, remarks and keep-alive (seconds), then for the file
// to publish. Returns the dialog's code, or after "Publish" the file dialog's.
// filePath is written only after "Publish"; the rest always.
ADAPTOR_UI_API int32_t showPublishDlg(mfc::CString& name, mfc::CString& version, mfc::CString& remarks,
                                      int32_t& keepAlive, mfc::CString& filePath, const char* defaultExt);
// The same, with a list of attachment files: file name to folder (with a
// trailing "/"). The map is emptied and refilled.
ADAPTOR_UI_API int32_t showPublishAttachmentDlg(mfc::CString& name, mfc::CString& version,
                                                mfc::CString& remarks, int32_t& keepAlive,
                                                mfc::CString& filePath, mfc::CMapStringToString& attachments,
                                                const char* defaultExt);

// Shows what arrived, read-only; after "Save" asks for the file to save to,
// proposing the name with the extension. savePath is written only after "Save".
ADAPTOR_UI_API int32_t showDatanetworkArrivedDlg(const char* name, const char* version, const char* remarks,
                                                 int32_t keepAlive, mfc::CString& savePath,
                                                 const char* defaultExt);
