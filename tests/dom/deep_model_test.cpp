// A model far deeper than any drawn by hand, saved as XML: the indentation stops growing at
// its bound, so the file grows with the number of elements, not with the square of the
// depth; the levels within the bound are indented one tab per level as always, and the file
// reads back as the same model and saves to the same bytes.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "pym/dom/dom_writer.h"
#include "tests/dom/dom_fixture.h"

namespace {

using namespace domtest;

constexpr int kDepth = 3000;

// Leading tabs of each line that holds an element's start tag, in document order.
std::vector<std::size_t> StartTagIndents(const std::string& bytes) {
    std::vector<std::size_t> indents;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        std::size_t tabs = 0;
        while (at + tabs < end && bytes[at + tabs] == '\t') ++tabs;
        if (bytes.compare(at + tabs, 7, "<Folder") == 0) indents.push_back(tabs);
        at = end + 1;
    }
    return indents;
}

TEST(DeepModel, XmlSizeIsLinearInTheDepthAndTheModelReadsBack) {
    Tp::Initialize();
    TempDir dir;
    const std::string path = dir.file("deep.xml");
    {
        DomDataNetwork dn(&Tp::descriptor, nullptr);
        dn.CreateNew(path, "Tp", Tp::Folder::metaClass, 2);
        Object at = dn.GetRootObject();
        for (int d = 0; d < kDepth; ++d)
            at = Object(at.impl->createChild(Tp::Folder::role_folders, Tp::Folder::metaClass, nullptr, false, true));
        dn.CloseWithUpdate();
    }
    const std::string bytes = readFile(path);
    // Each level: a start tag and an end tag, each a line of at most the bound's tabs.
    const std::size_t most = static_cast<std::size_t>(kDepth + 1) * (2 * PymDom::kMostIndentTabs + 64);
    EXPECT_LT(bytes.size(), most) << "a model " << kDepth << " deep";
    const std::vector<std::size_t> indents = StartTagIndents(bytes);
    ASSERT_EQ(indents.size(), static_cast<std::size_t>(kDepth + 1));
    for (std::size_t d = 0; d < indents.size(); ++d) {
        const std::size_t expected = d < PymDom::kMostIndentTabs ? d : PymDom::kMostIndentTabs;
        ASSERT_EQ(indents[d], expected) << "the start tag at depth " << d;
    }
    {
        DomDataNetwork dn(&Tp::descriptor, nullptr);
        dn.OpenExisting(path, "Tp", 2);
        int depth = 0;
        for (Object at = dn.GetRootObject();;) {
            std::vector<Object> kids = testcalls::Kids(at, Tp::Folder::role_folders);
            if (kids.empty()) break;
            ASSERT_EQ(kids.size(), 1u);
            at = kids[0];
            ++depth;
        }
        EXPECT_EQ(depth, kDepth);
        dn.SaveAs(dir.file("again.xml"));
        dn.CloseNoUpdate();
    }
    EXPECT_TRUE(readFile(dir.file("again.xml")) == bytes) << "saved again, the model's bytes changed";
    std::printf("a model %d deep saves as %zu bytes\n", kDepth, bytes.size());
}

}  // namespace
