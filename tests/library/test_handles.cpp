// Node and list handles stay valid whichever thread makes, copies or drops them, also after the thread
// that made them has ended (threads keep the blocks of dropped handles for their next ones).
#include "TestSupport.h"

#include <thread>
#include <vector>

using namespace Nimbrel;
using namespace TestSupport;

TEST(Handles, OutliveTheThreadThatMadeThem) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<r><a>1</a><b>2</b><c>3</c></r>"));
    std::vector<CTarnNodePtr> made;
    CTarnNodesPtr list;
    std::thread maker([&] {
        for (int i = 0; i < 3000; ++i) {
            CTarnNodePtr node = doc.GetRoot()->GetChild(i % 2 ? u"a" : u"b");
            if (i % 3 == 0) made.push_back(node); // kept; the others go back to this thread's blocks
        }
        list = doc.GetRoot()->GetChildren();
    });
    maker.join();
    ASSERT_EQ(made.size(), 1000u);
    EXPECT_EQ(N(made[0]->GetValue()), "2");
    EXPECT_EQ(N(made[1]->GetValue()), "1");
    EXPECT_EQ(list->GetCount(), 3);
    // Dropped here, made there; and made here, dropped on another thread.
    made.resize(10);
    std::vector<CTarnNodePtr> here;
    for (int i = 0; i < 100; ++i) here.push_back((*list)[i % 3]);
    std::thread dropper([moved = std::move(here)]() mutable { moved.clear(); });
    dropper.join();
    EXPECT_EQ(N((*list)[2]->GetValue()), "3");
    EXPECT_EQ(N(made[9]->GetValue()), "1");
}
