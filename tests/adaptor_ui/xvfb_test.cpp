// The adaptor dialogs as real FLTK windows on the X display, driven with
// xdotool as a person would: typed keys and mouse clicks. Each dialog is
// photographed into the build folder. Skipped without a display or xdotool;
// every wait is bounded, and a watchdog ends all dialogs if a step is lost.
// File choosers open in the current folder, the test's own; a name typed
// into one comes back as that folder plus the name as typed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "adaptor_ui/adaptor_ui.h"
#include "platform/mfc/afxwin.h"
#include "platform/mfc/fltk_backend.h"

#ifndef SCREENSHOT_DIR
// Tests chdir into a temporary folder that TearDown removes. Without a build-defined folder,
// screenshots are deleted with it.
#define SCREENSHOT_DIR "."
#endif

namespace fs = std::filesystem;

namespace {

// Runs a shell command, bounded by `timeout`, and returns its output.
std::string Sh(const std::string& cmd, int seconds = 10) {
  // The command goes inside single quotes, so it must not contain one itself, and the callers use
  // double quotes instead. For example, Sh("xdotool key Return") runs: timeout 10 sh -c 'xdotool
  // key Return' 2>/dev/null.
  std::string full = "timeout " + std::to_string(seconds) + " sh -c '" + cmd + "' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(full.c_str(), "r")) {
    std::array<char, 256> buf{};
    while (fgets(buf.data(), buf.size(), p)) out += buf.data();
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// command -v exits with 0 only when the tool is on PATH.
bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Plays the user on a helper thread while the test thread sits in the
// dialog function. A failed step ends every dialog, so the call returns; so
// does a dialog still up 60 s after the start.
class Player {
 public:
  // Both threads start here, while the test thread goes on into the dialog function, which blocks
  // until a dialog ends.
  explicit Player(std::function<void(Player&)> script)
      : thread_([this, script = std::move(script)] {
          script(*this);
          // Ending every dialog with -1 lets the blocked dialog call return, so the test can
          // report the failure instead of hanging.
          if (!ok_) mfc::core::EndAllDialogs(-1);
        }),
        watchdog_([this] {
          std::unique_lock<std::mutex> l(m_);
          // The wait returns false only when 60 s pass without Join setting returned_.
          if (!cv_.wait_for(l, std::chrono::seconds(60), [this] { return returned_; })) {
            // m_ is released before ending the dialogs, so Join can take it when the dialog
            // function returns.
            l.unlock();
            Fail("watchdog: the dialog was still up after 60 s");
            mfc::core::EndAllDialogs(-1);
          }
        }) {}
  // Join may already have run. Both joins check joinable, so a second call does nothing.
  ~Player() { Join(); }
  // Called when the dialog function has returned.
  void Join() {
    {
      std::lock_guard<std::mutex> l(m_);
      // returned_ is set under the lock before notifying, so the watchdog's predicate cannot miss
      // it.
      returned_ = true;
      cv_.notify_all();
    }
    // The script may still be typing after the dialog returned, so the test waits for it before
    // checking results.
    if (thread_.joinable()) thread_.join();
    if (watchdog_.joinable()) watchdog_.join();
  }
  // The first visible window titled exactly `title`, or "" after 15 s.
  std::string Window(const std::string& title) {
    // --sync waits until a match appears, and timeout bounds that wait. The ^ and $ keep a longer
    // title from matching.
    std::string id = Sh("xdotool search --sync --onlyvisible --name \"^" + title + "$\" | head -n 1", 15);
    if (id.empty()) Fail("no window \"" + title + "\"");
    return id;
  }
  bool Visible(const std::string& title) {
    // Without --sync this is one look, so it reports whether the window is up right now.
    return !Sh("xdotool search --onlyvisible --name \"^" + title + "$\" | head -n 1", 3).empty();
  }
  void Focus(const std::string& w) {
    Sh("xdotool windowfocus --sync " + w);
    Settle();
  }
  void Type(const std::string& text) {
    // Types with 15 ms between characters.
    Sh("xdotool type --delay 15 \"" + text + "\"");
    Settle();
  }
  void Key(const std::string& keys) {
    // keys is a space-separated list, so "Down Return" presses two keys 40 ms apart.
    Sh("xdotool key --delay 40 " + keys);
    Settle();
  }
  // Clicks at a point given in dialog units, as the templates place controls.
  void Click(const std::string& w, int duX, int duY) {
    mfc::BaseUnits u;
    // --window makes the point relative to the dialog's window, and BaseUnits turns dialog units
    // into the pixels the templates use.
    Sh("xdotool mousemove --window " + w + " " + std::to_string(u.toPixelsX(duX)) + " " +
       std::to_string(u.toPixelsY(duY)) + " click 1");
    Settle();
  }
  void Shot(const std::string& w, const std::string& name) {
    fs::create_directories(SCREENSHOT_DIR);
    std::string base = std::string(SCREENSHOT_DIR) + "/" + name;
    // Prefers a PNG from import, and falls back to an xwd file.
    if (Have("import")) Sh("import -window " + w + " " + base + ".png");
    else Sh("xwd -silent -id " + w + " -out " + base + ".xwd");
  }
  void Fail(const std::string& why) {
    // The script thread and the watchdog can both fail, so failure_ is guarded. ok_ is atomic so
    // ok() needs no lock.
    std::lock_guard<std::mutex> l(failureLock_);
    ok_ = false;
    failure_ += why + "; ";
  }
  bool ok() const { return ok_; }
  std::string failure() {
    std::lock_guard<std::mutex> l(failureLock_);
    return failure_;
  }

 private:
  // Each action waits 250 ms, so the FLTK event loop handles it before the next step.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }
  std::mutex m_, failureLock_;
  std::condition_variable cv_;
  bool returned_ = false;
  std::atomic<bool> ok_{true};
  std::string failure_;
  // The threads are declared last, so the mutexes, condition variable and flags exist before
  // either thread starts.
  std::thread thread_, watchdog_;
};

class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    // A skip leaves dir_ empty, and TearDown then returns at once.
    if (!display || !*display) GTEST_SKIP() << "no DISPLAY";
    if (!Have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    if (!Have("xwd") && !Have("import")) GTEST_SKIP() << "neither xwd nor import is installed";
    if (!mfc::fltk::DisplayAvailable()) GTEST_SKIP() << "the display cannot be opened";
    mfc::core::SetBackend(nullptr);  // the FLTK back end this program links
    char tmpl[] = "/tmp/adaptor_ui_xvfb_XXXXXX";
    // mkdtemp fills in the XXXXXX in tmpl itself.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The file chooser keeps its preferences under $HOME.
    oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", dir_.c_str(), 1);
    // File choosers open in the current folder, so typed names resolve inside dir_.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    if (dir_.empty()) return;
    setenv("HOME", oldHome_.c_str(), 1);
    std::error_code ec;
    // Leaves the folder before removing it. Errors are kept in ec and ignored.
    fs::current_path("/tmp", ec);
    fs::remove_all(dir_, ec);
  }
  std::string File(const std::string& name) {
    std::string p = dir_ + "/" + name;
    // Returns the full path, which is what a chooser returns when this name is typed.
    std::ofstream(p) << "data\n";
    return p;
  }
  std::string dir_, oldHome_;
};

}  // namespace

TEST_F(XvfbTest, FetchDialogShowsLinesAndStaysOpenOnEnter) {
  bool stayedOpen = false;
  Player player([&](Player& p) {
    std::string w = p.Window("Fetching plant.xml");
    if (w.empty()) return;
    // The lines are added from the script thread once the window is up.
    for (const char* line : {"connected", "received 1 of 2", "received 2 of 2"}) addStringFetchDlg(line);
    p.Focus(w);
    p.Shot(w, "fetch");
    p.Key("Return");
    // Checked right after Enter, because the test expects Enter not to close the fetch dialog.
    // Escape then cancels it.
    stayedOpen = p.Visible("Fetching plant.xml");
    p.Key("Escape");
  });
  int32_t r = showFetchDlg("Fetching plant.xml");
  player.Join();
  ASSERT_TRUE(player.ok()) << player.failure();
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(r, mfc::IDCANCEL);
}

TEST_F(XvfbTest, PublishDialogTakesTypedFields) {
  std::string file = File("model.xml");
  Player player([&](Player& p) {
    std::string w = p.Window("Publish document");
    if (w.empty()) return;
    p.Focus(w);
    p.Type("model");
    p.Key("Tab");
    // The test expects only "2.5" to be stored from "x2.5b".
    p.Type("x2.5b");
    p.Key("Tab");
    p.Type("typed remarks");
    p.Key("Tab");
    // Expected as 300, five times 60.
    p.Type("5 min");
    p.Shot(w, "publish");
    p.Key("Return");
    // Return in the publish dialog leads to this file chooser.
    std::string f = p.Window("Select the file to publish");
    if (f.empty()) return;
    p.Shot(f, "publish_file");
    p.Focus(f);
    p.Type("model.xml");
    p.Key("Return");
  });
  mfc::CString name, version, remarks, path;
  int32_t keepAlive = 0;
  int32_t r = showPublishDlg(name, version, remarks, keepAlive, path, "xml");
  player.Join();
  ASSERT_TRUE(player.ok()) << player.failure();
  EXPECT_EQ(r, mfc::IDOK);
  EXPECT_EQ(name, "model");
  EXPECT_EQ(version, "2.5");
  EXPECT_EQ(remarks, "typed remarks");
  EXPECT_EQ(keepAlive, 300);
  EXPECT_EQ(path, file.c_str());
}

TEST_F(XvfbTest, PublishUnitPickedFromTheDropDown) {
  File("model.xml");
  Player player([&](Player& p) {
    std::string w = p.Window("Publish document");
    if (w.empty()) return;
    p.Focus(w);
    p.Type("unit");
    // Down moves from "min" to the next unit. With the count left at its default, which gives 60
    // under "min", the test expects 3600.
    p.Click(w, 160, 86);  // opens the unit list on "min"
    p.Key("Down Return");
    p.Shot(w, "publish_unit");
    p.Click(w, 45, 112);  // "Publish"
    std::string f = p.Window("Select the file to publish");
    if (f.empty()) return;
    p.Focus(f);
    p.Type("model.xml");
    p.Key("Return");
  });
  mfc::CString name, version, remarks, path;
  int32_t keepAlive = 0;
  int32_t r = showPublishDlg(name, version, remarks, keepAlive, path, "xml");
  player.Join();
  ASSERT_TRUE(player.ok()) << player.failure();
  EXPECT_EQ(r, mfc::IDOK);
  EXPECT_EQ(name, "unit");
  EXPECT_EQ(keepAlive, 3600);
}

TEST_F(XvfbTest, PublishWithoutNameWarns) {
  bool warned = false;
  Player player([&](Player& p) {
    std::string w = p.Window("Publish document");
    if (w.empty()) return;
    p.Focus(w);
    // Return with an empty name must bring up a Warning box and keep the dialog open.
    p.Key("Return");
    std::string box = p.Window("Warning");
    if (box.empty()) return;
    warned = true;
    p.Shot(box, "publish_warning");
    p.Focus(box);
    p.Key("Return");
    if (!p.Visible("Publish document")) p.Fail("the dialog closed after the warning");
    p.Focus(w);
    p.Key("Escape");
  });
  // path is preset so the test can check that a cancel leaves it untouched.
  mfc::CString name, version, remarks, path = "unchanged";
  int32_t keepAlive = 0;
  int32_t r = showPublishDlg(name, version, remarks, keepAlive, path, "xml");
  player.Join();
  ASSERT_TRUE(player.ok()) << player.failure();
  EXPECT_TRUE(warned);
  EXPECT_EQ(r, mfc::IDCANCEL);
  // keepAlive is written even though the dialog was cancelled.
  EXPECT_EQ(keepAlive, 60);  // the press took "min" over
  EXPECT_EQ(path, "unchanged");
}

TEST_F(XvfbTest, AttachmentDialogAddsAFile) {
  File("notes.txt");
  std::string file = File("model.xml");
  Player player([&](Player& p) {
    std::string w = p.Window("Publish document");
    if (w.empty()) return;
    p.Focus(w);
    p.Type("with attachment");
    // "Add" opens the attachment chooser. The typed file lands in the attachments map.
    p.Click(w, 245, 128);  // "Add"
    std::string f = p.Window("Select the attachment files");
    if (f.empty()) return;
    p.Focus(f);
    p.Type("notes.txt");
    p.Key("Return");
    p.Focus(w);
    p.Shot(w, "publish_attachment");
    p.Click(w, 55, 181);  // "Publish"
    std::string g = p.Window("Select the file to publish");
    if (g.empty()) return;
    p.Focus(g);
    p.Type("model.xml");
    p.Key("Return");
  });
  mfc::CString name, version, remarks, path;
  mfc::CMapStringToString attachments;
  int32_t keepAlive = 0;
  int32_t r = showPublishAttachmentDlg(name, version, remarks, keepAlive, path, attachments, "xml");
  player.Join();
  ASSERT_TRUE(player.ok()) << player.failure();
  EXPECT_EQ(r, mfc::IDOK);
  EXPECT_EQ(name, "with attachment");
  EXPECT_EQ(version, "1.0");
  EXPECT_EQ(keepAlive, 60);
  EXPECT_EQ(path, file.c_str());
  mfc::CString folder;
  ASSERT_EQ(attachments.GetCount(), 1);
  ASSERT_TRUE(attachments.Lookup("notes.txt", folder));
  // Each attachment is keyed by its file name, and the value is its folder with a trailing slash.
  EXPECT_EQ(folder, (dir_ + "/").c_str());
}

TEST_F(XvfbTest, ArrivedDialogSavesUnderTheProposedName) {
  Player player([&](Player& p) {
    std::string w = p.Window("Datanetwork arrived");
    if (w.empty()) return;
    p.Focus(w);
    p.Shot(w, "arrived");
    // Return accepts the dialog, and a Save As chooser then proposes the name.
    p.Key("Return");
    std::string f = p.Window("Save As");
    if (f.empty()) return;
    p.Shot(f, "arrived_save");
    p.Focus(f);
    p.Key("Return");
  });
  mfc::CString path;
  int32_t r = showDatanetworkArrivedDlg("model", "2.1", "from the plant", 90, path, "xml");
  player.Join();
  ASSERT_TRUE(player.ok()) << player.failure();
  EXPECT_EQ(r, mfc::IDOK);
  // The proposal is the document name plus "." plus the extension.
  EXPECT_EQ(path, (dir_ + "/model.xml").c_str());
}

TEST_F(XvfbTest, ArrivedDialogSavesUnderATypedNewName) {
  File("model.xml");
  Player player([&](Player& p) {
    std::string w = p.Window("Datanetwork arrived");
    if (w.empty()) return;
    p.Focus(w);
    p.Key("Return");
    std::string f = p.Window("Save As");
    if (f.empty()) return;
    p.Focus(f);
    // Typed over the proposal "model.xml", which is selected.
    p.Type("new.xml");
    p.Shot(f, "arrived_save_typed");
    p.Key("Return");
  });
  mfc::CString path;
  int32_t r = showDatanetworkArrivedDlg("model", "2.1", "from the plant", 90, path, "xml");
  player.Join();
  ASSERT_TRUE(player.ok()) << player.failure();
  EXPECT_EQ(r, mfc::IDOK);
  EXPECT_EQ(path, (dir_ + "/new.xml").c_str());
}

TEST_F(XvfbTest, ArrivedDialogTypedNameAfterEditingKeys) {
  // The cursor stays where the typing left it: keys that move it and erase
  // work on the name as typed.
  Player player([&](Player& p) {
    std::string w = p.Window("Datanetwork arrived");
    if (w.empty()) return;
    p.Focus(w);
    p.Key("Return");
    std::string f = p.Window("Save As");
    if (f.empty()) return;
    p.Focus(f);
    // "plantx", then BackSpace gives "plant", ".xml" gives "plant.xml", and Home then "my_" gives
    // "my_plant.xml".
    p.Type("plantx");
    p.Key("BackSpace");
    p.Type(".xml");
    p.Key("Home");
    p.Type("my_");
    p.Key("Return");
  });
  mfc::CString path;
  int32_t r = showDatanetworkArrivedDlg("model", "2.1", "", 90, path, "xml");
  player.Join();
  ASSERT_TRUE(player.ok()) << player.failure();
  EXPECT_EQ(r, mfc::IDOK);
  EXPECT_EQ(path, (dir_ + "/my_plant.xml").c_str());
}

TEST_F(XvfbTest, OpenDialogReturnsATypedNameThatMatchesNoFile) {
  File("model.xml");
  Player player([&](Player& p) {
    std::string w = p.Window("Publish document");
    if (w.empty()) return;
    p.Focus(w);
    p.Type("fresh");
    p.Key("Return");
    std::string f = p.Window("Select the file to publish");
    if (f.empty()) return;
    p.Focus(f);
    // "mo" is a prefix of model.xml. Typing goes on to "model2.xml", which exists nowhere, and
    // must still come back as typed.
    p.Type("mo");  // a prefix of an existing file stays a prefix
    p.Type("del2.xml");
    p.Shot(f, "publish_file_typed");
    p.Key("Return");
  });
  mfc::CString name, version, remarks, path;
  int32_t keepAlive = 0;
  int32_t r = showPublishDlg(name, version, remarks, keepAlive, path, "xml");
  player.Join();
  ASSERT_TRUE(player.ok()) << player.failure();
  EXPECT_EQ(r, mfc::IDOK);
  EXPECT_EQ(name, "fresh");
  EXPECT_EQ(path, (dir_ + "/model2.xml").c_str());
}

TEST_F(XvfbTest, OpenDialogTypedFolderIsEnteredAndItsFileTaken) {
  // An empty subfolder. inner.xml does not exist and is returned only because it was typed.
  fs::create_directories(dir_ + "/sub");
  Player player([&](Player& p) {
    std::string w = p.Window("Publish document");
    if (w.empty()) return;
    p.Focus(w);
    p.Type("nested");
    p.Key("Return");
    std::string f = p.Window("Select the file to publish");
    if (f.empty()) return;
    p.Focus(f);
    p.Type("sub");
    p.Key("Return");  // a folder's name opens the folder
    p.Type("inner.xml");
    p.Key("Return");
  });
  mfc::CString name, version, remarks, path;
  int32_t keepAlive = 0;
  int32_t r = showPublishDlg(name, version, remarks, keepAlive, path, "xml");
  player.Join();
  ASSERT_TRUE(player.ok()) << player.failure();
  EXPECT_EQ(r, mfc::IDOK);
  EXPECT_EQ(path, (dir_ + "/sub/inner.xml").c_str());
}
