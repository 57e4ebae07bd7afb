// The dialog layer with the scripted back end: message maps, data exchange,
// controls, keys, handles of windows that went, file dialogs; and the FLTK
// back end with no display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/mfc/afxwin.h"
#include "platform/mfc/fltk_backend.h"
#include "platform/mfc/scripted.h"

using namespace mfc;

namespace {

// kDlg is the template id that TestDlg is built with. The other constants are control ids within
// that template.
constexpr int32_t kDlg = 31000;
constexpr int32_t kEdit = 101, kReadOnly = 102, kList = 103, kSorted = 104, kCombo = 105, kApply = 106,
                  kQuiet = 107;

// kList notifies, kSorted sorts and notifies, and kQuiet does neither. withDefault decides whether
// Apply is the default button, which is what Enter presses in the key tests.
DialogTemplate TestTemplate(bool withDefault = true) {
  return {kDlg, "Test dialog", 200, 120, "MS Sans Serif", 8, WS_POPUP | WS_CAPTION,
          {{ControlKind::Edit, kEdit, 5, 5, 60, 12, "", WS_TABSTOP},
           {ControlKind::Edit, kReadOnly, 5, 20, 60, 12, "", ES_READONLY},
           {ControlKind::ListBox, kList, 5, 35, 60, 40, "", LBS_NOTIFY},
           {ControlKind::ListBox, kSorted, 70, 35, 60, 40, "", LBS_SORT | LBS_NOTIFY},
           {ControlKind::ListBox, kQuiet, 135, 35, 60, 40, "", 0},
           {ControlKind::ComboBox, kCombo, 70, 5, 60, 40, "", CBS_DROPDOWNLIST},
           {ControlKind::Button, kApply, 5, 90, 40, 14, "Apply", withDefault ? BS_DEFPUSHBUTTON : 0u},
           {ControlKind::Button, IDOK, 50, 90, 40, 14, "OK", 0},
           {ControlKind::Button, IDCANCEL, 95, 90, 40, 14, "Cancel", 0}}};
}

// Records each handler call in events, which the tests compare with the expected list.
class TestDlg : public CDialog {
 public:
  TestDlg() : CDialog(kDlg) {}
  CString m_text = "initial", m_shown = "read only";
  // Index 2 selects "two" once OnInitDialog has added "zero", "one" and "two".
  int32_t m_comboIndex = 2;
  CListBox m_list, m_sorted, m_quiet;
  CComboBox m_combo;
  std::vector<std::string> events;
  std::function<void(TestDlg&)> onInit;

  // The controls are attached before the text and index exchanges that read and write them.
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Control(pDX, kList, m_list);
    DDX_Control(pDX, kSorted, m_sorted);
    DDX_Control(pDX, kQuiet, m_quiet);
    DDX_Control(pDX, kCombo, m_combo);
    DDX_Text(pDX, kEdit, m_text);
    DDX_Text(pDX, kReadOnly, m_shown);
    DDX_CBIndex(pDX, kCombo, m_comboIndex);
  }
  bool OnInitDialog() override {
    CDialog::OnInitDialog();  // attaches the controls
    // The strings must exist before UpdateData(false), or DDX_CBIndex would have nothing at index
    // 2 to select.
    for (const char* s : {"zero", "one", "two"}) m_combo.AddString(s);
    UpdateData(false);
    // The hook runs after the controls are filled. Tests use it to fill lists, read handles, or
    // end the dialog before it is shown.
    if (onInit) onInit(*this);
    return true;
  }
  void OnApply() { events.push_back("apply"); }
  // Each handler records the selection as it stands when the notification arrives.
  void OnComboChange() { events.push_back("combo " + std::to_string(m_combo.GetCurSel())); }
  void OnListChange() { events.push_back("list " + std::to_string(m_list.GetCurSel())); }
  void OnCancel() override {
    events.push_back("cancel");
    CDialog::OnCancel();
  }
  DECLARE_MESSAGE_MAP()
};

// Only a click on Apply, a selection change in the combo, and a selection change in kList reach
// handlers. A change in kSorted or kQuiet has no entry here.
BEGIN_MESSAGE_MAP(TestDlg, CDialog)
  ON_BN_CLICKED(kApply, OnApply)
  ON_CBN_SELCHANGE(kCombo, OnComboChange)
  ON_LBN_SELCHANGE(kList, OnListChange)
END_MESSAGE_MAP()

class MfcTest : public ::testing::Test {
 protected:
  // Each test gets a fresh scripted back end. TearDown clears it again.
  void SetUp() override {
    user = std::make_shared<ScriptedBackend>();
    core::SetBackend(user);
  }
  void TearDown() override { core::SetBackend(nullptr); }
  std::shared_ptr<ScriptedBackend> user;
  // Keeps TestTemplate registered for as long as the fixture lives.
  TemplateRegistration templates{{TestTemplate()}};
};

}  // namespace

TEST_F(MfcTest, DataExchangeFillsControlsAndTakesThemBackOnOK) {
  TestDlg dlg;
  // The script runs while the dialog is open. Typing into the read-only edit fails, and the user's
  // combo selection fires OnComboChange.
  user->OnDialog([](ScriptedUser& u) {
    EXPECT_EQ(u.Caption(), "Test dialog");
    EXPECT_EQ(u.Text(kEdit), "initial");
    EXPECT_EQ(u.Text(kReadOnly), "read only");
    EXPECT_EQ(u.Text(kCombo), "two");
    EXPECT_TRUE(u.Type(kEdit, "typed"));
    EXPECT_FALSE(u.Type(kReadOnly, "typed"));
    EXPECT_TRUE(u.Select(kCombo, 0));
    u.Click(IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  // OK exchanges the controls back into the members. m_shown is unchanged because its edit refused
  // the typing.
  EXPECT_EQ(dlg.m_text, "typed");
  EXPECT_EQ(dlg.m_shown, "read only");
  EXPECT_EQ(dlg.m_comboIndex, 0);
  // After DoModal returns, the dialog and its controls both hold no window.
  EXPECT_EQ(dlg.m_list.GetSafeHwnd(), 0u) << "controls let go of their window when it goes";
  EXPECT_EQ(dlg.GetSafeHwnd(), 0u);
  EXPECT_EQ(dlg.events, (std::vector<std::string>{"combo 0"}));
}

TEST_F(MfcTest, CancelKeepsTheMembers) {
  TestDlg dlg;
  user->OnDialog([](ScriptedUser& u) {
    u.Type(kEdit, "typed");
    u.Click(IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  // Cancel takes nothing back from the controls, so the typed text never reaches m_text.
  EXPECT_EQ(dlg.m_text, "initial");
  EXPECT_EQ(dlg.events, (std::vector<std::string>{"cancel"}));
}

struct KeyCase {
  const char* label;
  bool withDefault;
  std::function<void(ScriptedUser&)> press;
  int32_t code;
  std::vector<std::string> events;
};

class MfcKeyTest : public MfcTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MfcKeyTest, KeysReachTheirCommands) {
  const KeyCase& c = GetParam();
  // Registered over the fixture's template for this case only. The latest registration wins while
  // it lives, as TemplatesShadowAndComeBack shows.
  TemplateRegistration shadow({TestTemplate(c.withDefault)});
  TestDlg dlg;
  user->OnDialog([&](ScriptedUser& u) {
    c.press(u);
    // Enter with a default button clicks Apply and leaves the dialog open, and so does clicking an
    // unknown id. The script then clicks OK, so DoModal still returns IDOK.
    if (u.IsOpen()) u.Click(IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), c.code);
  EXPECT_EQ(dlg.events, c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MfcKeyTest,
    ::testing::Values(KeyCase{"EnterPressesTheDefaultButton", true, [](ScriptedUser& u) { u.PressEnter(); }, IDOK,
                              {"apply"}},
                      KeyCase{"EnterWithoutDefaultIsOK", false, [](ScriptedUser& u) { u.PressEnter(); }, IDOK, {}},
                      KeyCase{"EscapeCancels", true, [](ScriptedUser& u) { u.PressEscape(); }, IDCANCEL, {"cancel"}},
                      KeyCase{"CloseBoxCancels", true, [](ScriptedUser& u) { u.CloseBox(); }, IDCANCEL, {"cancel"}},
                      KeyCase{"ClickOnNoControlDoesNothing", true, [](ScriptedUser& u) { u.Click(999); }, IDOK, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MfcTest, ListBoxesSortOnlyWhenAskedAndNotifyOnlyWhenAsked) {
  TestDlg dlg;
  std::vector<std::string> plain, sorted;
  // The sorted box orders names without regard to case. It keeps equal names in the order added,
  // so the result is Apple, apple, Banana, fig, pear.
  dlg.onInit = [](TestDlg& d) {
    for (const char* s : {"pear", "Apple", "fig", "apple", "Banana"}) {
      d.m_list.AddString(s);
      d.m_sorted.AddString(s);
      d.m_quiet.AddString(s);
    }
    d.m_list.SetCurSel(2);  // the program's own choice notifies nobody
  };
  user->OnDialog([&](ScriptedUser& u) {
    plain = u.Items(kList);
    sorted = u.Items(kSorted);
    // The program's own SetCurSel(2) shows up but sends no event.
    EXPECT_EQ(u.Selection(kList), 2);
    EXPECT_TRUE(u.Select(kList, 4));
    EXPECT_TRUE(u.Select(kQuiet, 1));
    // With five items the valid indexes run from 0 to 4, so 5 is refused. kQuiet accepted a
    // selection but has no LBS_NOTIFY, so only "list 4" is recorded.
    EXPECT_FALSE(u.Select(kList, 5));
    u.Click(IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(plain, (std::vector<std::string>{"pear", "Apple", "fig", "apple", "Banana"}));
  EXPECT_EQ(sorted, (std::vector<std::string>{"Apple", "apple", "Banana", "fig", "pear"}));
  EXPECT_EQ(dlg.events, (std::vector<std::string>{"list 4"}));
}

TEST_F(MfcTest, DeletingLinesMovesTheSelection) {
  TestDlg dlg;
  std::vector<int32_t> selections;
  dlg.onInit = [&](TestDlg& d) {
    for (const char* s : {"a", "b", "c", "d"}) d.m_list.AddString(s);
    d.m_list.SetCurSel(2);
    // DeleteString returns the remaining count. Deleting "a" leaves b, c, d, and the selection
    // moves from 2 to 1 to stay on "c".
    EXPECT_EQ(d.m_list.DeleteString(0), 3);
    selections.push_back(d.m_list.GetCurSel());  // follows "c"
    // Deleting the selected line itself leaves no selection (-1). The list is now a and d.
    EXPECT_EQ(d.m_list.DeleteString(1), 2);
    selections.push_back(d.m_list.GetCurSel());  // "c" went
    EXPECT_EQ(d.m_list.DeleteString(7), LB_ERR);
    EXPECT_EQ(d.m_list.SetCurSel(9), LB_ERR);
    CString text;
    d.m_list.GetText(1, text);
    EXPECT_EQ(text, "d");
    // A start index of -1 searches the whole list.
    EXPECT_EQ(d.m_list.FindStringExact(-1, "d"), 1);
    EXPECT_EQ(d.m_list.FindStringExact(-1, "x"), LB_ERR);
    // Ending during initialisation makes DoModal return that code without ever showing the dialog,
    // so no caption is recorded.
    d.EndDialog(IDOK);
  };
  EXPECT_EQ(dlg.DoModal(), IDOK) << "a dialog ended during initialisation is not shown";
  EXPECT_EQ(selections, (std::vector<int32_t>{1, -1}));
  EXPECT_TRUE(user->DialogCaptions().empty());
}

TEST_F(MfcTest, MessagesToWindowsThatWentGoNowhere) {
  TestDlg dlg;
  HWND list = 0, dialog = 0;
  dlg.onInit = [&](TestDlg& d) {
    list = d.m_list.GetSafeHwnd();
    dialog = d.GetSafeHwnd();
  };
  user->OnDialog([](ScriptedUser& u) { u.Click(IDOK); });
  dlg.DoModal();
  ASSERT_NE(list, 0u);
  EXPECT_FALSE(core::IsWindow(list));
  // Once its window is gone, a handle receives nothing: SendMessage returns 0, as it does for
  // handle 0, and SetWindowText fails.
  EXPECT_EQ(core::SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("x")), 0);
  EXPECT_EQ(core::SendMessage(0, LB_GETCOUNT, 0, 0), 0);
  EXPECT_FALSE(core::SetWindowText(dialog, "gone"));
  // The detached member control behaves like its stale handle and returns 0.
  EXPECT_EQ(dlg.m_list.AddString("x"), 0);
}

TEST_F(MfcTest, DoModalCannotShow) {
  {
    CDialog missing(31999);
    // A template id with no registration gives -1.
    EXPECT_EQ(missing.DoModal(), -1) << "no such template";
  }
  TestDlg unscripted;
  // Without a queued script the back end shows nothing, counts the dialog as unscripted, and
  // DoModal returns -1.
  EXPECT_EQ(unscripted.DoModal(), -1);
  EXPECT_EQ(user->UnscriptedDialogs(), 1);

  TestDlg leftOpen;
  int32_t nested = 0;
  // The nested DoModal on an object that is already showing returns -1. The script then leaves the
  // outer dialog open, so the outer call returns -1 too and counts one scene left open.
  user->OnDialog([&](ScriptedUser&) { nested = leftOpen.DoModal(); });
  EXPECT_EQ(leftOpen.DoModal(), -1);
  EXPECT_EQ(nested, -1) << "one object shows one window at a time";
  EXPECT_EQ(user->ScenesLeftOpen(), 1);
}

TEST_F(MfcTest, TemplatesShadowAndComeBack) {
  DialogTemplate other = TestTemplate();
  other.caption = "Shadow";
  {
    TemplateRegistration shadow({other});
    EXPECT_EQ(FindDialogTemplate(kDlg)->caption, "Shadow");
  }
  // When the shadow registration is destroyed, the earlier template is back.
  EXPECT_EQ(FindDialogTemplate(kDlg)->caption, "Test dialog");
}

TEST_F(MfcTest, HandlerExceptionLeavesDoModalAndTheWindowGoes) {
  class Throwing : public TestDlg {
   public:
    // Clicking OK throws out of the handler. DoModal lets the exception through but still destroys
    // the dialog and its controls.
    void OnOK() override { throw std::runtime_error("handler failed"); }
  } dlg;
  user->OnDialog([](ScriptedUser& u) { u.Click(IDOK); });
  EXPECT_THROW(dlg.DoModal(), std::runtime_error);
  EXPECT_EQ(dlg.GetSafeHwnd(), 0u);
  EXPECT_EQ(dlg.m_list.GetSafeHwnd(), 0u);
}

TEST_F(MfcTest, EndAllDialogsEndsADialogFromAnotherThread) {
  TestDlg dlg;
  user->OnDialog([](ScriptedUser& u) {
    // Ending from another thread closes the dialog with IDABORT. The click that follows is
    // ignored, so no handler runs.
    std::thread([] { core::EndAllDialogs(IDABORT); }).join();
    EXPECT_FALSE(u.IsOpen());
    u.Click(IDOK);  // an ended window takes no more input
  });
  EXPECT_EQ(dlg.DoModal(), IDABORT);
  EXPECT_TRUE(dlg.events.empty());
}

TEST_F(MfcTest, MessageBoxesGoToTheBackEnd) {
  // Queues one answer, which the first box takes.
  user->AnswerMessageBox(IDNO);
  CWnd none;
  EXPECT_EQ(none.MessageBox("Really?", "Question", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(none.MessageBox("Plain"), IDOK);
  // With no answer queued, the MB_OK box gets IDOK and the MB_YESNO box gets IDYES.
  EXPECT_EQ(AfxMessageBox("Yes or no", MB_YESNO), IDYES);
  auto boxes = user->MessageBoxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].caption, "Question");
  // A box shown without a caption is recorded with "Error" and with type MB_OK when no type is
  // given.
  EXPECT_EQ(boxes[1].caption, "Error");
  EXPECT_EQ(boxes[1].type, MB_OK);
}

// ---- file dialogs -------------------------------------------------------------

class FileDialogTest : public MfcTest {
 protected:
  void SetUp() override {
    MfcTest::SetUp();
    // mkdtemp replaces the X's with a unique name and creates the folder. TearDown removes it and
    // ignores any error through the error_code.
    char tmpl[] = "/tmp/platform_mfc_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    MfcTest::TearDown();
  }
  // Creates a one-byte file in the test folder and returns its full path.
  std::string Existing(const std::string& name) {
    std::ofstream(dir + "/" + name) << "x";
    return dir + "/" + name;
  }
  std::string dir;
};

struct ExtCase {
  const char* label;
  bool open;
  const char* ext;
  const char* typed;  // under the test folder
  bool typedExists;
  const char* want;
};

class FileDialogExtTest : public FileDialogTest, public ::testing::WithParamInterface<ExtCase> {};

TEST_P(FileDialogExtTest, DefaultExtensionIsAddedToBareNames) {
  const ExtCase& c = GetParam();
  if (c.typedExists) Existing(c.typed);
  // The scripted answer is the code plus the list of chosen paths, here the name under the test
  // folder.
  user->AnswerFileDialog({IDOK, {dir + "/" + c.typed}});
  CFileDialog fd(c.open, c.ext, nullptr, OFN_HIDEREADONLY);
  EXPECT_EQ(fd.DoModal(), IDOK);
  EXPECT_EQ(fd.GetPathName(), (dir + "/" + c.want).c_str());
  EXPECT_EQ(fd.GetFileName(), c.want);
}

// A save appends the extension to a bare name, and a leading dot in the extension is dropped. A
// name with its own extension, or an extension of "*" or "", is left alone. An open appends the
// extension only when the bare name does not exist: "a" becomes "a.xml" unless "a" is there.
INSTANTIATE_TEST_SUITE_P(Cases, FileDialogExtTest,
                         ::testing::Values(ExtCase{"SaveBare", false, "xml", "a", false, "a.xml"},
                                           ExtCase{"SaveDotted", false, ".xml", "a", false, "a.xml"},
                                           ExtCase{"SaveWithOwn", false, "xml", "a.txt", false, "a.txt"},
                                           ExtCase{"SaveStar", false, "*", "a", false, "a"},
                                           ExtCase{"SaveNone", false, "", "a", false, "a"},
                                           ExtCase{"OpenMissing", true, "xml", "a", false, "a.xml"},
                                           ExtCase{"OpenExisting", true, "xml", "a", true, "a"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(FileDialogTest, OverwritePromptAsksAgainOnNo) {
  std::string taken = Existing("taken.xml");
  user->AnswerFileDialog({IDOK, {taken}});
  user->AnswerMessageBox(IDNO);
  user->AnswerFileDialog({IDOK, {taken}});
  user->AnswerMessageBox(IDYES);
  // With its default flags this save dialog asks before replacing. The first No brings the dialog
  // back, and the second round's Yes accepts the name.
  CFileDialog fd(false, "xml", "proposed.xml");
  EXPECT_EQ(fd.DoModal(), IDOK);
  EXPECT_EQ(fd.GetPathName(), taken.c_str());
  auto rounds = user->FileDialogs();
  ASSERT_EQ(rounds.size(), 2u);
  EXPECT_EQ(rounds[0].call.fileName, "proposed.xml");
  // The second round starts from the refused path, not the proposed name.
  EXPECT_EQ(rounds[1].call.fileName, taken) << "the dialog comes back with the refused name";
  auto boxes = user->MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, taken + " already exists.\nDo you want to replace it?");
  EXPECT_EQ(boxes[0].type & MB_TYPEMASK, MB_YESNO);
}

TEST_F(FileDialogTest, OpenDialogsNeverPromptToOverwrite) {
  std::string taken = Existing("taken.xml");
  user->AnswerFileDialog({IDOK, {taken}});
  // An open dialog ignores OFN_OVERWRITEPROMPT, and no box is shown.
  CFileDialog fd(true, "xml", nullptr, OFN_OVERWRITEPROMPT);
  EXPECT_EQ(fd.DoModal(), IDOK);
  EXPECT_TRUE(user->MessageBoxes().empty());
}

TEST_F(FileDialogTest, CancelLeavesTheGivenName) {
  CFileDialog fd(false, "xml", "proposed.xml");
  // With no queued answer the dialog cancels and keeps the name it was given. There is no list to
  // walk.
  EXPECT_EQ(fd.DoModal(), IDCANCEL);
  EXPECT_EQ(fd.GetPathName(), "proposed.xml");
  EXPECT_EQ(fd.GetStartPosition(), nullptr);
}

TEST_F(FileDialogTest, MultipleChoiceInOrderSingleChoiceTakesTheFirst) {
  user->AnswerFileDialog({IDOK, {"/b/2", "/a/1", "/c/3"}});
  CFileDialog multi(true, nullptr, nullptr, OFN_ALLOWMULTISELECT);
  ASSERT_EQ(multi.DoModal(), IDOK);
  std::vector<std::string> got;
  // Paths come back in the order chosen, not sorted. GetNextPathName sets p to null after the last
  // one.
  for (POSITION p = multi.GetStartPosition(); p;) got.push_back(multi.GetNextPathName(p).str());
  EXPECT_EQ(got, (std::vector<std::string>{"/b/2", "/a/1", "/c/3"}));

  user->AnswerFileDialog({IDOK, {"/b/2", "/a/1"}});
  CFileDialog single(true, nullptr, nullptr, 0);
  ASSERT_EQ(single.DoModal(), IDOK);
  POSITION p = single.GetStartPosition();
  // Without OFN_ALLOWMULTISELECT only the first chosen path is taken.
  EXPECT_EQ(single.GetNextPathName(p), "/b/2");
  EXPECT_EQ(p, nullptr);
}

struct BufferCase {
  const char* label;
  uint32_t size;
  int32_t code;
};
class FileDialogBufferTest : public FileDialogTest, public ::testing::WithParamInterface<BufferCase> {};

// "/d" "\0" "ab" "\0" "cd" "\0" "\0": 10 bytes for two names in one folder.
TEST_P(FileDialogBufferTest, NamesMustFitTheBuffer) {
  user->AnswerFileDialog({IDOK, {"/d/ab", "/d/cd"}});
  CFileDialog fd(true, nullptr, nullptr, OFN_ALLOWMULTISELECT);
  // A buffer one byte smaller than the 10 needed makes DoModal return IDCANCEL.
  fd.m_ofn.nMaxFile = GetParam().size;
  EXPECT_EQ(fd.DoModal(), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileDialogBufferTest,
                         ::testing::Values(BufferCase{"Fits", 10, IDOK}, BufferCase{"OneShort", 9, IDCANCEL}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- the FLTK back end with no display ---------------------------------------

TEST(FltkBackendTest, NoDisplayMeansMinusOneAndTheProcessGoesOn) {
  // Without DISPLAY the FLTK back end has nothing to show on. A dialog returns -1 and gets no
  // window, a message box returns 0, and a file dialog cancels. The test registers its own
  // template and resets the back end itself, since it has no fixture.
  unsetenv("DISPLAY");
  TemplateRegistration templates({TestTemplate()});
  core::SetBackend(fltk::MakeBackend());
  EXPECT_FALSE(fltk::DisplayAvailable());
  TestDlg dlg;
  EXPECT_EQ(dlg.DoModal(), -1);
  EXPECT_EQ(dlg.GetSafeHwnd(), 0u);
  EXPECT_EQ(AfxMessageBox("nobody sees this"), 0);
  CFileDialog fd(true);
  EXPECT_EQ(fd.DoModal(), IDCANCEL);
  core::SetBackend(nullptr);
}

TEST(CStringTest, PiecesAndComparison) {
  CString s = "dir/name.ext";
  // In "dir/name.ext" the last '/' is at index 3 and the 'x' at index 10.
  EXPECT_EQ(s.ReverseFind('/'), 3);
  EXPECT_EQ(s.Left(3), "dir");
  EXPECT_EQ(s.Mid(4), "name.ext");
  EXPECT_EQ(s.Mid(4, 4), "name");
  // Mid past the end gives an empty string. Compare is negative because "d" orders before "e".
  EXPECT_EQ(s.Mid(40), "");
  EXPECT_EQ(s.Find('x'), 10);
  EXPECT_EQ(s.Find('q'), -1);
  EXPECT_EQ(CString(nullptr), "");
  EXPECT_LT(s.Compare("e"), 0);
  CMapStringToString m;
  m.SetAt("b", "2");
  m.SetAt("a", "1");
  m["c"] = "3";
  EXPECT_TRUE(m.RemoveKey("b"));
  // A second RemoveKey of the same key returns false. The walk visits only the remaining pairs a=1
  // and c=3.
  EXPECT_FALSE(m.RemoveKey("b"));
  std::string walk;
  CString k, v;
  for (POSITION p = m.GetStartPosition(); p;) {
    m.GetNextAssoc(p, k, v);
    walk += k.str() + "=" + v.str() + ";";
  }
  EXPECT_EQ(walk, "a=1;c=3;");
}
