// Shows the adaptor dialogs one after the other and prints what each
// function handed back, for a person to try them:
//   adaptor_ui_demo [fetch|publish|attach|arrived]...   (default: all four)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "adaptor_ui/adaptor_ui.h"

namespace {

// The progress thread sends up to 20 lines, 400 ms apart, and stops early once `done` is set after
// the dialog closes; a line sent after closing does nothing, as the library's header promises.
void Fetch() {
  // A second thread reports progress while the dialog runs, as an adaptor does.
  std::atomic<bool> done{false};
  // The lambda captures the local `done` by reference, so the thread must be joined before Fetch
  // returns.
  std::thread progress([&] {
    for (int i = 1; i <= 20 && !done.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      addStringFetchDlg(("received part " + std::to_string(i) + " of 20").c_str());
    }
    if (!done.load()) addStringFetchDlg("done: close the window");
  });
  // Blocks until the user closes the window, then returns IDCANCEL; it returns -1 at once if the
  // dialog is already shown.
  int32_t r = showFetchDlg("Fetching demo document");
  done.store(true);
  // Setting `done` first bounds the wait here to at most one 400 ms sleep of the progress thread.
  progress.join();
  std::printf("showFetchDlg -> %d\n", r);
}

void Publish() {
  mfc::CString name, version, remarks, path;
  // Starts at -1 so the printout shows that the function wrote it, which it does on every outcome,
  // Cancel included.
  int32_t keepAlive = -1;
  int32_t r = showPublishDlg(name, version, remarks, keepAlive, path, "xml");
  std::printf("showPublishDlg -> %d\n  name=\"%s\" version=\"%s\" remarks=\"%s\" keepAlive=%d filePath=\"%s\"\n", r,
              name.GetString(), version.GetString(), remarks.GetString(), keepAlive, path.GetString());
}

void Attach() {
  mfc::CString name, version, remarks, path;
  mfc::CMapStringToString attachments;
  int32_t keepAlive = -1;
  int32_t r = showPublishAttachmentDlg(name, version, remarks, keepAlive, path, attachments, "xml");
  std::printf(
      "showPublishAttachmentDlg -> %d\n  name=\"%s\" version=\"%s\" remarks=\"%s\" keepAlive=%d filePath=\"%s\"\n", r,
      name.GetString(), version.GetString(), remarks.GetString(), keepAlive, path.GetString());
  mfc::CString file, folder;
  // GetNextAssoc fills `file` and `folder` and advances `p`, which becomes null after the last
  // pair.
  for (mfc::POSITION p = attachments.GetStartPosition(); p;) {
    attachments.GetNextAssoc(p, file, folder);
    std::printf("  attachment \"%s\" from \"%s\"\n", file.GetString(), folder.GetString());
  }
}

void Arrived() {
  mfc::CString path;
  // The dialog shows 3600 as "3600sec"; after "Save" the proposed file name is "demo model.xml".
  int32_t r = showDatanetworkArrivedDlg("demo model", "2.1", "sent by the demo", 3600, path, "xml");
  std::printf("showDatanetworkArrivedDlg -> %d\n  savePath=\"%s\"\n", r, path.GetString());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> which;
  for (int i = 1; i < argc; ++i) which.emplace_back(argv[i]);
  // With no arguments, all four dialogs run in this order.
  if (which.empty()) which = {"fetch", "publish", "attach", "arrived"};
  for (const auto& w : which) {
    if (w == "fetch") Fetch();
    else if (w == "publish") Publish();
    else if (w == "attach") Attach();
    else if (w == "arrived") Arrived();
    else {
      // An unknown word ends the run with code 2, after any dialogs named before it have already
      // run.
      std::fprintf(stderr, "usage: %s [fetch|publish|attach|arrived]...\n", argv[0]);
      return 2;
    }
    // Flushed after each dialog so its printout appears before the next dialog blocks.
    std::fflush(stdout);
  }
  return 0;
}
