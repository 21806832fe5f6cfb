// Samples 4 to 10 and 17: reaching single nodes and changing the shape of a document.
#include "SampleSupport.h"
#include "Samples.h"

namespace Samples {

using namespace Support;
using Nimbrel::CTarn;
using Nimbrel::CTarnNode;

void Sample04() {
    //! [Sample04]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/04.xml"))) return;
    CTarnNode root(tarn.GetRoot());
    Show(Format(u"The name of the root is:%s", {root.GetName()}), MB_OK);
    //! [Sample04]
}

void Sample05() {
    //! [Sample05]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/05.xml"))) return;
    CTarnNode node(tarn.SelectSingleNode(u"//xmlRoot/b/a[@id=1]"));
    if (node.IsNull()) return;
    Show(node.GetAttribute(u"myAttribute"), MB_OK);
    //! [Sample05]
}

void Sample06() {
    //! [Sample06]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/06.xml"))) return;
    CTarnNode node(tarn.GetRoot()->GetChild(u"a", 0)->GetChild(u"b", 0)->GetChild(u"c", 0));
    if (node.IsNull()) return;
    Show(node.GetValue(), MB_OK);
    //! [Sample06]
}

void Sample07() {
    //! [Sample07]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/07.xml"))) return;
    tarn.GetRoot()->GetChild(u"a")->GetChild(u"b")->GetChild(u"c")->GetChild(u"e")->GetChild(u"f");
    SaveAndShow(tarn, u"%sxml/07_2.xml");
    //! [Sample07]
}

void Sample08() {
    //! [Sample08]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/08.xml"))) return;
    tarn.GetRoot()->GetChild(u"a")->NewChild(u"b")->SetValue(u"I am new");
    SaveAndShow(tarn, u"%sxml/08_2.xml");
    //! [Sample08]
}

void Sample09() {
    //! [Sample09]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/09.xml"))) return;
    tarn.GetRoot()->GetChild(u"a")->Detach();
    SaveAndShow(tarn, u"%sxml/09_2.xml");
    //! [Sample09]
}

void Sample10() {
    //! [Sample10]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/10.xml"))) return;
    // Separate statements: "c" leaves "a" before "b" is looked up (and perhaps created), and the
    // detached node is held by a local object, not by a temporary handle.
    CTarnNode node(tarn.GetRoot()->GetChild(u"a")->GetChild(u"c"));
    node.Detach();
    tarn.GetRoot()->GetChild(u"b")->AttachChild(node);
    SaveAndShow(tarn, u"%sxml/10_2.xml");
    //! [Sample10]
}

void Sample17() {
    //! [Sample17]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/17.xml"))) return;
    CTarnNode node(tarn.CreateNode(u"b", u"", u""));
    node.SetValue(u"I am new");
    tarn.GetRoot()->GetChild(u"a")->AttachChild(node);
    SaveAndShow(tarn, u"%sxml/17_2.xml");
    //! [Sample17]
}

} // namespace Samples
