// The publish dialogs, with and without attachments, played by a script.
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "adaptor_ui/adaptor_ui.h"
#include "adaptor_ui/resource.h"
#include "tests/adaptor_ui/scripted_fixture.h"

using namespace adaptor_ui;

namespace {

// The warning texts of both publish dialogs, compared word for word.
constexpr const char* kNoName = "You did NOT specify the name of the datanetwork!";
constexpr const char* kNoVersion = "You did NOT specify the version of the datanetwork!";

// The out-parameters of one call, started at sentinel values so a test can tell what the dialog
// wrote. A cancel overwrites the name, version, remarks and keep-alive, but the path keeps
// "caller's path" unless Publish was pressed.
struct Outs {
  int32_t code = 0;
  mfc::CString name = "unset", version = "unset", remarks = "unset", path = "caller's path";
  int32_t keepAlive = -12345;
  mfc::CMapStringToString attachments;
};

// Both functions, so that every case runs against both dialogs.
struct Variant {
  // `templateId` is the dialog resource each variant must show, and `call` runs that variant's
  // function on an Outs with the given extension.
  const char* label;
  int32_t templateId;
  std::function<void(Outs&, const char*)> call;
};

const Variant kVariants[] = {
    {"plain", IDD_PUBLISH_DLG,
     [](Outs& o, const char* ext) {
       o.code = showPublishDlg(o.name, o.version, o.remarks, o.keepAlive, o.path, ext);
     }},
    {"attachments", IDD_PUBLISH_ATTACHMENT_DLG,
     [](Outs& o, const char* ext) {
       o.code = showPublishAttachmentDlg(o.name, o.version, o.remarks, o.keepAlive, o.path, o.attachments, ext);
     }},
};

class PublishTest : public ScriptedTest, public ::testing::WithParamInterface<Variant> {};

// Collects the text of each message box in the order the boxes were shown.
std::vector<std::string> BoxTexts(const mfc::ScriptedBackend& b) {
  std::vector<std::string> r;
  for (const auto& m : b.MessageBoxes()) r.push_back(m.text);
  return r;
}

}  // namespace

// The initial state: empty name, version "1.0", keep-alive "1", and the unit list sec/min/hour
// with "min" (index 1) selected.
TEST_P(PublishTest, InitialFieldsAndUnits) {
  user->OnDialog([&](mfc::ScriptedUser& u) {
    EXPECT_EQ(u.TemplateId(), GetParam().templateId);
    EXPECT_EQ(u.Caption(), "Publish document");
    EXPECT_EQ(u.Text(IDC_NAME), "");
    EXPECT_EQ(u.Text(IDC_VERSION), "1.0");
    EXPECT_EQ(u.Text(IDC_REMARKS), "");
    EXPECT_EQ(u.Text(IDC_KEEPALIVE), "1");
    EXPECT_EQ(u.Items(IDC_UNIT), (std::vector<std::string>{"sec", "min", "hour"}));
    EXPECT_EQ(u.Selection(IDC_UNIT), 1);
    u.Click(mfc::IDCANCEL);
  });
  Outs o;
  GetParam().call(o, "xml");
  // Cancelled at once: the members' initial values, the unit never taken over.
  EXPECT_EQ(o.code, mfc::IDCANCEL);
  EXPECT_EQ(o.name, "");
  EXPECT_EQ(o.version, "1.0");
  EXPECT_EQ(o.remarks, "");
  // 1 and not 60, because the unit is applied only when Publish is pressed.
  EXPECT_EQ(o.keepAlive, 1);
  EXPECT_EQ(o.path, "caller's path");
  EXPECT_TRUE(user->FileDialogs().empty());
}

// A typed version and keep-alive, an optional unit, and the expected cleaned version and
// keep-alive in seconds.
struct FieldCase {
  const char* label;
  const char* version;
  const char* keepAlive;
  const char* unit;  // nullptr: leave "min" as shown
  const char* wantVersion;
  int32_t wantKeepAlive;
};

class PublishFieldsTest : public ScriptedTest,
                          public ::testing::WithParamInterface<std::tuple<Variant, FieldCase>> {};

// After Publish, the version keeps only its digits and dots, and the keep-alive's digits are
// multiplied by the unit's seconds. The remarks pass through unchanged, spaces included.
TEST_P(PublishFieldsTest, CleansFieldsAndScalesKeepAlive) {
  const auto& [variant, c] = GetParam();
  std::string shownVersion, shownKeepAlive;
  user->OnDialog([&](mfc::ScriptedUser& u) {
    u.Type(IDC_NAME, "model");
    u.Type(IDC_VERSION, c.version);
    u.Type(IDC_REMARKS, " free  text ");
    u.Type(IDC_KEEPALIVE, c.keepAlive);
    if (c.unit) {
      ASSERT_TRUE(u.SelectText(IDC_UNIT, c.unit));
    }
    u.Click(mfc::IDOK);
    // The fields are read after the click to show that the cleaned text is written back into them.
    shownVersion = u.Text(IDC_VERSION);
    shownKeepAlive = u.Text(IDC_KEEPALIVE);
  });
  user->AnswerFileDialog({mfc::IDOK, {"/data/model.xml"}});
  Outs o;
  variant.call(o, "xml");
  EXPECT_EQ(o.code, mfc::IDOK);
  EXPECT_EQ(o.name, "model");
  EXPECT_EQ(o.version, c.wantVersion);
  EXPECT_EQ(o.remarks, " free  text ");
  EXPECT_EQ(o.keepAlive, c.wantKeepAlive);
  EXPECT_EQ(o.path, "/data/model.xml");
  EXPECT_EQ(shownVersion, c.wantVersion) << "the user sees the cleaned text";
  EXPECT_TRUE(user->MessageBoxes().empty());
  auto files = user->FileDialogs();
  ASSERT_EQ(files.size(), 1u);
  // An open-form file dialog with the overwrite prompt, titled for publishing, with no proposed
  // name and the default extension taken from the call's argument.
  EXPECT_TRUE(files[0].call.open);
  EXPECT_EQ(files[0].call.title, "Select the file to publish");
  EXPECT_EQ(files[0].call.defExt, "xml");
  EXPECT_EQ(files[0].call.fileName, "");
  EXPECT_TRUE(files[0].call.flags & mfc::OFN_OVERWRITEPROMPT);
  EXPECT_TRUE(files[0].call.flags & mfc::OFN_HIDEREADONLY);
  EXPECT_FALSE(files[0].call.multiSelect);
}

// Traced: "x1.2b" keeps "1.2". "5 min" keeps 5, which times 60 is 300. "1e3" keeps the digits
// "13", and 13 minutes is 780. "2" in hours is 7200. "forever" has no digits, so 0. 35791394
// minutes is 2147483640, but 35791395 minutes would be 2147483700, above INT32_MAX, so it
// saturates, as 99999999999 hours and 4294967296 seconds do.
const FieldCase kFieldCases[] = {
    {"VersionAndKeepAliveCleaned", "x1.2b", "5 min", nullptr, "1.2", 300},
    {"DotsAndDigitsKept", "v2..0.1-rc", "1e3", nullptr, "2..0.1", 13 * 60},
    {"HourMultiplies", "1.0", "2", "hour", "1.0", 7200},
    {"SecKeepsNumber", "1.0", "2", "sec", "1.0", 2},
    {"MinLeftSelected", "1.0", "2", nullptr, "1.0", 120},
    {"MinChosenAgain", "1.0", "2", "min", "1.0", 120},
    {"NoDigitsIsZero", "1.0", "forever", "hour", "1.0", 0},
    {"SaturatesInHours", "1.0", "99999999999", "hour", "1.0", INT32_MAX},
    {"SaturatesInSeconds", "1.0", "4294967296", "sec", "1.0", INT32_MAX},
    {"JustOverInMinutes", "1.0", "35791395", nullptr, "1.0", INT32_MAX},
    {"JustUnderInMinutes", "1.0", "35791394", nullptr, "1.0", 2147483640},
};

// Every variant is combined with every field case, giving names such as "plain_HourMultiplies".
INSTANTIATE_TEST_SUITE_P(Cases, PublishFieldsTest,
                         ::testing::Combine(::testing::ValuesIn(kVariants), ::testing::ValuesIn(kFieldCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
                         });

// `presses` holds one (name, version) pair typed before each Publish click, and `boxes` the
// warnings expected, in order.
struct WarningCase {
  const char* label;
  std::vector<std::pair<const char*, const char*>> presses;  // (name, version) typed before each "Publish"
  std::vector<std::string> boxes;
  bool endsOpen;  // the last press left the dialog open; the user then cancels
  const char* wantVersion;
};

class PublishWarningTest : public ScriptedTest,
                           public ::testing::WithParamInterface<std::tuple<Variant, WarningCase>> {};

// A missing name or a version without digits shows a warning and leaves the dialog open. The name
// is checked first, so "" with "abc" warns only about the name.
TEST_P(PublishWarningTest, WarnsInOrderAndStaysOpen) {
  const auto& [variant, c] = GetParam();
  bool open = false;
  user->OnDialog([&](mfc::ScriptedUser& u) {
    for (const auto& [name, version] : c.presses) {
      u.Type(IDC_NAME, name);
      u.Type(IDC_VERSION, version);
      u.Click(mfc::IDOK);
    }
    open = u.IsOpen();
    if (open) u.Click(mfc::IDCANCEL);
  });
  Outs o;
  variant.call(o, "xml");
  EXPECT_EQ(open, c.endsOpen);
  EXPECT_EQ(BoxTexts(*user), c.boxes);
  for (const auto& box : user->MessageBoxes()) {
    EXPECT_EQ(box.caption, "Warning");
    EXPECT_EQ(box.type, mfc::MB_OK | mfc::MB_ICONEXCLAMATION);
  }
  // A version of "abc" is cleaned to "" before the check, so the version comes back empty even
  // though publishing was refused.
  EXPECT_EQ(o.version, c.wantVersion);
  if (c.endsOpen) {
    EXPECT_EQ(o.code, mfc::IDCANCEL);
    EXPECT_EQ(o.path, "caller's path");
    // The press of "Publish" took the shown unit over.
    EXPECT_EQ(o.keepAlive, 60);
  } else {
    // No answer was scripted for the file dialog, so it returns IDCANCEL.
    EXPECT_EQ(o.code, mfc::IDCANCEL) << "the unscripted file dialog cancels";
    EXPECT_EQ(o.path, "") << "written after \"Publish\", whatever the file dialog's code";
  }
}

// In "NameThenVersionThenFine", three presses give two warnings, and the third press passes and
// closes the dialog.
const WarningCase kWarningCases[] = {
    {"NoName", {{"", "1.0"}}, {kNoName}, true, "1.0"},
    {"VersionWithoutDigits", {{"model", "abc"}}, {kNoVersion}, true, ""},
    {"NameCheckedFirst", {{"", "abc"}}, {kNoName}, true, ""},
    {"NameThenVersionThenFine", {{"", "1.0"}, {"model", "beta"}, {"model", "1.1"}}, {kNoName, kNoVersion}, false,
     "1.1"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PublishWarningTest,
                         ::testing::Combine(::testing::ValuesIn(kVariants), ::testing::ValuesIn(kWarningCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
                         });

// Enter presses Publish: with a name and the default version the dialog closes, and the scripted
// file answer gives IDOK.
TEST_P(PublishTest, EnterPressesPublishAndEscapeCancels) {
  user->OnDialog([](mfc::ScriptedUser& u) {
    u.Type(IDC_NAME, "model");
    u.PressEnter();
    EXPECT_FALSE(u.IsOpen());
  });
  user->AnswerFileDialog({mfc::IDOK, {"/data/m.xml"}});
  Outs o;
  GetParam().call(o, "xml");
  EXPECT_EQ(o.code, mfc::IDOK);

  user->OnDialog([](mfc::ScriptedUser& u) { u.PressEscape(); });
  Outs cancelled;
  GetParam().call(cancelled, "xml");
  EXPECT_EQ(cancelled.code, mfc::IDCANCEL);
}

// When the file dialog is cancelled its IDCANCEL is returned, yet the name and an empty path are
// already written.
TEST_P(PublishTest, FileDialogCancelledReturnsItsCode) {
  user->OnDialog([](mfc::ScriptedUser& u) {
    u.Type(IDC_NAME, "model");
    u.Click(mfc::IDOK);
  });
  user->AnswerFileDialog({mfc::IDCANCEL, {}});
  Outs o;
  GetParam().call(o, "xml");
  EXPECT_EQ(o.code, mfc::IDCANCEL);
  EXPECT_EQ(o.name, "model");
  EXPECT_EQ(o.path, "");
}

// With a backend that can create no view, the call returns -1 and leaves the path as the caller
// set it.
TEST_P(PublishTest, NoDisplayReturnsMinusOne) {
  mfc::core::SetBackend(nullptr);
  struct None : mfc::core::Backend {
    const char* Name() const override { return "none"; }
    std::unique_ptr<mfc::core::ModalView> CreateView(std::shared_ptr<mfc::core::DialogWindow>) override {
      return nullptr;
    }
    int32_t ShowMessageBox(const mfc::core::MessageBoxCall&) override { return 0; }
    mfc::core::FileDialogAnswer ShowFileDialog(const mfc::core::FileDialogCall&) override { return {}; }
  };
  mfc::core::SetBackend(std::make_shared<None>());
  Outs o;
  GetParam().call(o, "xml");
  EXPECT_EQ(o.code, -1);
  EXPECT_EQ(o.path, "caller's path");
  // Puts the scripted backend back for the tests that follow.
  mfc::core::SetBackend(user);
}

INSTANTIATE_TEST_SUITE_P(Both, PublishTest, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- attachments ---------------------------------------------------------------

class AttachmentTest : public ScriptedTest {
 protected:
  // Runs the attachment dialog with `scene` between typing a name and the end.
  Outs Run(std::function<void(mfc::ScriptedUser&)> scene, bool publish = true) {
    user->OnDialog([&](mfc::ScriptedUser& u) {
      u.Type(IDC_NAME, "model");
      scene(u);
      u.Click(publish ? mfc::IDOK : mfc::IDCANCEL);
    });
    if (publish) user->AnswerFileDialog({mfc::IDOK, {"/data/model.xml"}});
    Outs o;
    // A leftover entry that must be gone afterwards, which shows that the dialog replaces the
    // caller's map rather than adding to it.
    o.attachments.SetAt("stale.txt", "/old/");
    o.code = showPublishAttachmentDlg(o.name, o.version, o.remarks, o.keepAlive, o.path, o.attachments, "xml");
    return o;
  }

  // Reads the map in its own iteration order, so tests compare that order too.
  static std::vector<std::pair<std::string, std::string>> Entries(const mfc::CMapStringToString& m) {
    std::vector<std::pair<std::string, std::string>> r;
    mfc::CString k, v;
    for (mfc::POSITION p = m.GetStartPosition(); p;) {
      m.GetNextAssoc(p, k, v);
      r.emplace_back(k.str(), v.str());
    }
    return r;
  }
};

// Add opens a multi-select open dialog with no filter, default extension or proposed name.
// Cancelling it adds nothing.
TEST_F(AttachmentTest, AddAsksForSeveralFiles) {
  user->AnswerFileDialog({mfc::IDCANCEL, {}});
  Outs o = Run([&](mfc::ScriptedUser& u) { u.Click(IDC_ADD_ATTACHMENT); });
  auto files = user->FileDialogs();
  ASSERT_GE(files.size(), 1u);
  EXPECT_TRUE(files[0].call.open);
  EXPECT_TRUE(files[0].call.multiSelect);
  EXPECT_EQ(files[0].call.title, "Select the attachment files");
  EXPECT_EQ(files[0].call.defExt, "");
  EXPECT_EQ(files[0].call.fileName, "");
  EXPECT_EQ(files[0].call.filter, "");
  EXPECT_TRUE(Entries(o.attachments).empty()) << "the add was cancelled; stale entries are gone";
}

// "x.txt" is chosen first from /a/ and then from /b/. The first folder is kept and the name is
// listed once. Each value is the folder with its trailing slash.
TEST_F(AttachmentTest, TwoFoldersOneNameKeepsTheFirstAndListsItOnce) {
  std::vector<std::string> shown;
  user->AnswerFileDialog({mfc::IDOK, {"/a/x.txt", "/a/Y.txt"}});
  user->AnswerFileDialog({mfc::IDOK, {"/b/x.txt", "/b/b.txt"}});
  Outs o = Run([&](mfc::ScriptedUser& u) {
    u.Click(IDC_ADD_ATTACHMENT);
    u.Click(IDC_ADD_ATTACHMENT);
    shown = u.Items(IDC_ATTACHMENTS);
  });
  // The list is sorted without regard to case, as the map keys are not.
  EXPECT_EQ(shown, (std::vector<std::string>{"b.txt", "x.txt", "Y.txt"}));
  // The map's entries come in byte order, so the uppercase "Y.txt" comes before the lowercase
  // names.
  EXPECT_EQ(Entries(o.attachments),
            (std::vector<std::pair<std::string, std::string>>{{"Y.txt", "/a/"}, {"b.txt", "/b/"}, {"x.txt", "/a/"}}));
  EXPECT_EQ(o.code, mfc::IDOK);
}

TEST_F(AttachmentTest, DeleteRemovesWhatIsShown) {
  std::vector<std::string> before, afterNoSelection, after;
  // "three.txt" has no folder part, yet it is listed among the others.
  user->AnswerFileDialog({mfc::IDOK, {"/a/one.txt", "/a/two.txt", "three.txt"}});
  Outs o = Run([&](mfc::ScriptedUser& u) {
    u.Click(IDC_ADD_ATTACHMENT);
    before = u.Items(IDC_ATTACHMENTS);
    u.Click(IDC_DELETE_ATTACHMENT);  // nothing selected
    afterNoSelection = u.Items(IDC_ATTACHMENTS);
    ASSERT_TRUE(u.SelectText(IDC_ATTACHMENTS, "three.txt"));
    u.Click(IDC_DELETE_ATTACHMENT);
    after = u.Items(IDC_ATTACHMENTS);
    // After the deletion no line is selected, so the next Delete removes nothing.
    EXPECT_EQ(u.Selection(IDC_ATTACHMENTS), -1);
    u.Click(IDC_DELETE_ATTACHMENT);  // the selection went with the line
  });
  EXPECT_EQ(before, (std::vector<std::string>{"one.txt", "three.txt", "two.txt"}));
  EXPECT_EQ(afterNoSelection, before);
  EXPECT_EQ(after, (std::vector<std::string>{"one.txt", "two.txt"}));
  EXPECT_EQ(Entries(o.attachments),
            (std::vector<std::pair<std::string, std::string>>{{"one.txt", "/a/"}, {"two.txt", "/a/"}}));
}

// A name with no slash is stored with an empty folder.
TEST_F(AttachmentTest, NameWithoutFolderHasEmptyFolder) {
  user->AnswerFileDialog({mfc::IDOK, {"notes.txt"}});
  Outs o = Run([&](mfc::ScriptedUser& u) { u.Click(IDC_ADD_ATTACHMENT); });
  EXPECT_EQ(Entries(o.attachments), (std::vector<std::pair<std::string, std::string>>{{"notes.txt", ""}}));
}

// Cancel still writes the list into the caller's map, replacing the leftover entry, while the path
// stays as the caller set it.
TEST_F(AttachmentTest, CancelStillHandsBackTheListAndEmptiesTheCallersMap) {
  user->AnswerFileDialog({mfc::IDOK, {"/a/one.txt"}});
  Outs o = Run([&](mfc::ScriptedUser& u) { u.Click(IDC_ADD_ATTACHMENT); }, false);
  EXPECT_EQ(o.code, mfc::IDCANCEL);
  EXPECT_EQ(Entries(o.attachments), (std::vector<std::pair<std::string, std::string>>{{"one.txt", "/a/"}}));
  EXPECT_EQ(o.path, "caller's path");
}

// Two names of about 9000 characters each are too long for the dialog's name buffer, so nothing
// from that choice is added or shown.
TEST_F(AttachmentTest, ChoiceTooLongForTheNameBufferAddsNothing) {
  std::string longName(9000, 'n');
  user->AnswerFileDialog({mfc::IDOK, {"/a/" + longName + "1", "/a/" + longName + "2"}});
  std::vector<std::string> shown;
  Outs o = Run([&](mfc::ScriptedUser& u) {
    u.Click(IDC_ADD_ATTACHMENT);
    shown = u.Items(IDC_ATTACHMENTS);
  });
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(Entries(o.attachments).empty());
}
