// The fetch-progress dialog, played by a script, with progress lines sent
// from other threads.
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "adaptor_ui/adaptor_ui.h"
#include "adaptor_ui/resource.h"
#include "tests/adaptor_ui/scripted_fixture.h"

using namespace adaptor_ui;

class FetchTest : public ScriptedTest {};

// Enter does not close the fetch dialog. The close box and Escape both end it with IDCANCEL, and a
// null caption is shown as empty text.
TEST_F(FetchTest, ShowsCaptionAndEndsWithCancel) {
  user->OnDialog([](mfc::ScriptedUser& u) {
    EXPECT_EQ(u.TemplateId(), IDD_FETCH_DLG);
    EXPECT_EQ(u.Caption(), "Fetching plant.xml");
    EXPECT_TRUE(u.Items(IDC_FETCH_LIST).empty());
    u.PressEnter();
    EXPECT_TRUE(u.IsOpen()) << "Enter leaves the dialog open";
    u.CloseBox();
  });
  EXPECT_EQ(showFetchDlg("Fetching plant.xml"), mfc::IDCANCEL);

  user->OnDialog([](mfc::ScriptedUser& u) { u.PressEscape(); });
  EXPECT_EQ(showFetchDlg(nullptr), mfc::IDCANCEL);
  EXPECT_EQ(user->DialogCaptions(), (std::vector<std::string>{"Fetching plant.xml", ""}));
}

TEST_F(FetchTest, LinesKeepTheirOrderAndClearEmpties) {
  std::vector<std::string> first, cleared, again;
  user->OnDialog([&](mfc::ScriptedUser& u) {
    // Lines are listed in the order sent, unsorted and with duplicates kept, so both "alpha" lines
    // stay.
    for (const char* line : {"zeta", "alpha", "@b", "alpha"}) addStringFetchDlg(line);
    first = u.Items(IDC_FETCH_LIST);
    clearFetchDlg();
    cleared = u.Items(IDC_FETCH_LIST);
    addStringFetchDlg("after");
    // A null line adds an empty entry rather than being dropped.
    addStringFetchDlg(nullptr);
    again = u.Items(IDC_FETCH_LIST);
    u.CloseBox();
  });
  showFetchDlg("x");
  EXPECT_EQ(first, (std::vector<std::string>{"zeta", "alpha", "@b", "alpha"}));
  EXPECT_TRUE(cleared.empty());
  EXPECT_EQ(again, (std::vector<std::string>{"after", ""}));
}

// Lines sent while no dialog is up are discarded. A new show starts with an empty list even though
// the first show received a line.
TEST_F(FetchTest, SecondShowHasNewCaptionAndEmptyList) {
  std::vector<std::string> second;
  user->OnDialog([](mfc::ScriptedUser& u) {
    addStringFetchDlg("old line");
    u.CloseBox();
  });
  user->OnDialog([&](mfc::ScriptedUser& u) {
    second = u.Items(IDC_FETCH_LIST);
    u.CloseBox();
  });
  showFetchDlg("first");
  addStringFetchDlg("lost: nothing is shown");
  clearFetchDlg();
  showFetchDlg("second");
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(user->DialogCaptions(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(FetchTest, LinesFromOtherThreadsArriveInEachThreadsOrder) {
  // 4 threads of 100 lines each give 400 entries. The interleaving across threads is free; only
  // each thread's own order is checked.
  constexpr int kThreads = 4, kLines = 100;
  std::vector<std::string> lines;
  user->OnDialog([&](mfc::ScriptedUser& u) {
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
      senders.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) addStringFetchDlg((std::to_string(t) + ":" + std::to_string(i)).c_str());
      });
    for (auto& s : senders) s.join();
    // Each call has been handled by the time it returns.
    lines = u.Items(IDC_FETCH_LIST);
    u.CloseBox();
  });
  showFetchDlg("threads");
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const auto& l : lines) {
    // The first character is the thread index, which holds only because kThreads is below 10.
    int t = l[0] - '0';
    EXPECT_EQ(l, std::to_string(t) + ":" + std::to_string(next[static_cast<size_t>(t)]));
    ++next[static_cast<size_t>(t)];
  }
}

// While a fetch dialog runs, another show returns -1 at once, both from another thread and nested
// on the dialog's own thread, and it records no caption.
TEST_F(FetchTest, SecondShowWhileOneRunsReturnsAtOnce) {
  int32_t fromOtherThread = 0, fromSameThread = 0;
  user->OnDialog([&](mfc::ScriptedUser& u) {
    fromOtherThread = std::async(std::launch::async, [] { return showFetchDlg("other"); }).get();
    fromSameThread = showFetchDlg("nested");
    EXPECT_EQ(u.Caption(), "outer");
    u.CloseBox();
  });
  EXPECT_EQ(showFetchDlg("outer"), mfc::IDCANCEL);
  EXPECT_EQ(fromOtherThread, -1);
  EXPECT_EQ(fromSameThread, -1);
  EXPECT_EQ(user->DialogCaptions().size(), 1u);
}

// Lines sent while the dialog comes and goes reach a live list or nowhere;
// under the sanitizers this shows any touch of a destroyed window.
TEST_F(FetchTest, LinesDuringCreationAndDestructionAreSafe) {
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread sender([&] {
    while (!stop.load()) {
      addStringFetchDlg("progress");
      // Every seventh line also clears the list, so clears race with creation and destruction too.
      if (++sent % 7 == 0) clearFetchDlg();
    }
  });
  // Waits, for up to 100000 yields, until the sender has started, so that the 200 shows overlap
  // its sending.
  for (int spins = 0; sent.load() == 0 && spins < 100000; ++spins) std::this_thread::yield();
  for (int i = 0; i < 200; ++i) {
    user->OnDialog([](mfc::ScriptedUser& u) {
      // Whatever the list holds at any moment is only ever the sender's text.
      for (const auto& line : u.Items(IDC_FETCH_LIST)) EXPECT_EQ(line, "progress");
      u.CloseBox();
    });
    EXPECT_EQ(showFetchDlg("again"), mfc::IDCANCEL);
  }
  stop.store(true);
  sender.join();
  EXPECT_GT(sent.load(), 0);
}

// With no dialog up, adding and clearing neither fail nor open a dialog.
TEST_F(FetchTest, NoDialogUpMeansNothingHappens) {
  addStringFetchDlg("nobody listens");
  clearFetchDlg();
  EXPECT_TRUE(user->DialogCaptions().empty());
}
