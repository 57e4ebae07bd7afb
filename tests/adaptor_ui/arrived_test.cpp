// The data-network-arrived dialog, played by a script.
#include <climits>
#include <string>

#include "adaptor_ui/adaptor_ui.h"
#include "adaptor_ui/resource.h"
#include "tests/adaptor_ui/scripted_fixture.h"

using namespace adaptor_ui;

namespace {

// One proposal case. `label` names the generated test, `name` and `ext` go to the dialog, and
// `proposed` is the file name the save dialog must be offered.
struct NameCase {
  const char* label;
  const char* name;
  const char* ext;
  const char* proposed;
};

class ArrivedNameTest : public ScriptedTest, public ::testing::WithParamInterface<NameCase> {};

// Traced cases: "model" with "xml" or with ".xml" both give "model.xml", so a leading dot is not
// doubled. "*", "" and nullptr add no extension. A '/' in the name becomes '_', giving "plant_line
// 2.xml". An empty name still gets ".xml".
const NameCase kNameCases[] = {
    {"Extension", "model", "xml", "model.xml"},
    {"ExtensionWithDot", "model", ".xml", "model.xml"},
    {"Star", "model", "*", "model"},
    {"Empty", "model", "", "model"},
    {"NoExtensionGiven", "model", nullptr, "model"},
    {"SlashInName", "plant/line 2", "xml", "plant_line 2.xml"},
    {"EmptyName", "", "xml", ".xml"},
};

}  // namespace

// Clicking OK on the arrived dialog opens a save dialog. The path that the file dialog answers is
// written to `path`, and the file dialog's code is returned.
TEST_P(ArrivedNameTest, SaveProposesTheNameWithTheExtension) {
  const NameCase& c = GetParam();
  user->OnDialog([](mfc::ScriptedUser& u) { u.Click(mfc::IDOK); });
  user->AnswerFileDialog({mfc::IDOK, {"/home/u/saved.xml"}});
  mfc::CString path = "unchanged";
  int32_t r = showDatanetworkArrivedDlg(c.name, "1.0", "", 60, path, c.ext);
  EXPECT_EQ(r, mfc::IDOK);
  EXPECT_EQ(path, "/home/u/saved.xml");
  auto files = user->FileDialogs();
  ASSERT_EQ(files.size(), 1u);
  // `open` false means the save form of the file dialog, not the open form.
  EXPECT_FALSE(files[0].call.open);
  EXPECT_EQ(files[0].call.fileName, c.proposed);
  EXPECT_EQ(files[0].call.title, "");
  EXPECT_TRUE(files[0].call.flags & mfc::OFN_OVERWRITEPROMPT);
  EXPECT_TRUE(files[0].call.flags & mfc::OFN_HIDEREADONLY);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArrivedNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.label); });

namespace {
// `seconds` is passed straight to the dialog, and `shown` is the keep-alive text expected, with no
// conversion into minutes or hours.
struct KeepAliveCase {
  int32_t seconds;
  const char* shown;
};
class ArrivedKeepAliveTest : public ScriptedTest, public ::testing::WithParamInterface<KeepAliveCase> {};
}  // namespace

TEST_P(ArrivedKeepAliveTest, ShowsSecondsUnconverted) {
  std::string shown;
  user->OnDialog([&](mfc::ScriptedUser& u) {
    shown = u.Text(IDC_KEEPALIVE);
    u.Click(mfc::IDCANCEL);
  });
  mfc::CString path;
  showDatanetworkArrivedDlg("model", "1.0", "", GetParam().seconds, path, "xml");
  EXPECT_EQ(shown, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArrivedKeepAliveTest,
                         ::testing::Values(KeepAliveCase{0, "0sec"}, KeepAliveCase{90, "90sec"},
                                           KeepAliveCase{3600, "3600sec"}, KeepAliveCase{-5, "-5sec"},
                                           KeepAliveCase{INT32_MAX, "2147483647sec"},
                                           KeepAliveCase{INT32_MIN, "-2147483648sec"}),
                         [](const auto& info) {
                           // gtest names allow only letters, digits and underscores, so a leading
                           // '-' becomes "minus": -5 gives "minus5sec" and INT32_MIN gives
                           // "minus2147483648sec".
                           std::string n = info.param.shown;
                           return n[0] == '-' ? "minus" + n.substr(1) : n;
                         });

class ArrivedTest : public ScriptedTest {};

TEST_F(ArrivedTest, ShowsTheFieldsReadOnly) {
  user->OnDialog([](mfc::ScriptedUser& u) {
    EXPECT_EQ(u.TemplateId(), IDD_DATANETWORK_ARRIVED_DLG);
    EXPECT_EQ(u.Caption(), "Datanetwork arrived");
    EXPECT_EQ(u.Text(IDC_NAME), "model");
    EXPECT_EQ(u.Text(IDC_VERSION), "2.1");
    EXPECT_EQ(u.Text(IDC_REMARKS), "from the plant");
    // Type returning false shows that the read-only field refused the text, and the name check
    // after the loop confirms that nothing changed.
    for (int32_t id : {IDC_NAME, IDC_VERSION, IDC_REMARKS, IDC_KEEPALIVE}) {
      EXPECT_TRUE(u.IsReadOnly(id)) << id;
      EXPECT_FALSE(u.Type(id, "changed")) << id;
    }
    EXPECT_EQ(u.Text(IDC_NAME), "model");
    u.Click(mfc::IDCANCEL);
  });
  mfc::CString path = "unchanged";
  EXPECT_EQ(showDatanetworkArrivedDlg("model", "2.1", "from the plant", 7, path, "xml"), mfc::IDCANCEL);
  EXPECT_EQ(path, "unchanged");
  EXPECT_TRUE(user->FileDialogs().empty()) << "Cancel asks for no file";
}

TEST_F(ArrivedTest, EnterSavesAndTheSaveDialogsCodeIsReturned) {
  user->OnDialog([](mfc::ScriptedUser& u) { u.PressEnter(); });
  user->AnswerFileDialog({mfc::IDCANCEL, {}});
  mfc::CString path = "unchanged";
  // Enter acts as OK, so the save dialog opens, and its IDCANCEL becomes the return value.
  EXPECT_EQ(showDatanetworkArrivedDlg("model", "1.0", "", 0, path, "xml"), mfc::IDCANCEL);
  // Written whatever the code: the name buffer still holds the proposal.
  EXPECT_EQ(path, "model.xml");
  EXPECT_EQ(user->FileDialogs().size(), 1u);
}

TEST_F(ArrivedTest, CloseBoxCancels) {
  user->OnDialog([](mfc::ScriptedUser& u) { u.CloseBox(); });
  mfc::CString path;
  // The close box ends the dialog with IDCANCEL, as the Cancel button does.
  EXPECT_EQ(showDatanetworkArrivedDlg("model", "1.0", "", 0, path, "xml"), mfc::IDCANCEL);
}

// Null name, version, remarks and extension are accepted, and the name and remarks fields show
// empty text.
TEST_F(ArrivedTest, NullTextsShowEmpty) {
  user->OnDialog([](mfc::ScriptedUser& u) {
    EXPECT_EQ(u.Text(IDC_NAME), "");
    EXPECT_EQ(u.Text(IDC_REMARKS), "");
    u.Click(mfc::IDCANCEL);
  });
  mfc::CString path;
  EXPECT_EQ(showDatanetworkArrivedDlg(nullptr, nullptr, nullptr, 0, path, nullptr), mfc::IDCANCEL);
}
