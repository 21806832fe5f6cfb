/*
 * One round trip through the library: a document is built by navigation, saved, compared byte for
 * byte with the expected file, then reopened and read back through typed getters and an XPath
 * query.
 */
#include "TestSupport.h"

using namespace Nimbrel;
using namespace TestSupport;

class Smoke : public TempDir {};

TEST_F(Smoke, CreateSaveOpen) {
    CTarn doc;
    ASSERT_TRUE(doc.Create());
    auto root = doc.GetRoot();
    ASSERT_FALSE(root->IsNull());
    EXPECT_EQ(N(root->GetName()), "xmlRoot");
    EXPECT_FALSE(root->GetChild(u"a")->GetChild(u"b")->IsNull());
    EXPECT_TRUE(root->GetChild(u"a")->GetChild(u"b")->SetValue(5.02f));
    EXPECT_TRUE(root->SetAttribute(u"id", 7, u"ns", u"urn:x"));
    ASSERT_TRUE(doc.Save(Path("a.xml")));
    EXPECT_EQ(ReadFile(dir / "a.xml"),
              "<?xml version=\"1.0\" ?>\n<xmlRoot xmlns:ns=\"urn:x\" ns:id=\"7\"><a><b>5.020000</b></a></xmlRoot>\n");
    CTarn again;
    ASSERT_TRUE(again.Open(Path("a.xml")));
    // The float was stored as the text 5.020000, which parses as a double to exactly 5.02.
    EXPECT_EQ(again.GetRoot()->GetChild(u"a")->GetChild(u"b", 0)->GetValue(0.0), 5.02);
    EXPECT_EQ(again.GetRoot()->GetAttribute(u"ns:id", 0), 7);
    auto list = again.SelectNodes(u"//b");
    EXPECT_EQ(list->GetCount(), 1);
}
