// CXsl::Open of a fuzzed stylesheet file, a parameter, and TransformToFile of a small document: the transform
// leaves its input exactly as it was and writes no file but its output.
//
// Input: the stylesheet's bytes. Beside it lie side.xml (for document() and xsl:include) and the output.
#include "FuzzSupport.h"

using namespace Nimbrel;
using namespace FuzzSupport;

namespace {

// Blank text, a DOCTYPE and namespaces: the parts of an input a transform is known to change.
constexpr char16_t kDocument[] = uR"(<?xml version="1.0"?>
<!DOCTYPE r [<!ENTITY e "entity">]>
<r xmlns:p="urn:p" a="1">
  <b id="1">one &e;</b>
  <p:b id="2">  <c/>  </p:b>
  <d xml:space="preserve">   </d>
</r>)";

constexpr std::string_view kSide = "<side><item n=\"1\">first</item><item n=\"2\">second</item></side>\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Scratch& scratch = Scratch::Get();
    scratch.Clean();
    WriteFile(scratch.File("s.xsl"), std::string_view(reinterpret_cast<const char*>(data), size));
    WriteFile(scratch.File("side.xml"), kSide);

    CXsl xsl;
    if (!xsl.Open(scratch.Path("s.xsl"))) {
        Check(!xsl.AddParameter(u"p", u"v"), "AddParameter needs an open stylesheet");
        return 0;
    }
    CTarn doc;
    Check(doc.LoadXml(kDocument), "the fixed document parses");
    Check(doc.Save(scratch.Path("before.xml")), "the fixed document saves");
    const std::string before = ReadFile(scratch.File("before.xml"));

    Check(xsl.AddParameter(u"p", u"it's \"quoted\" <&>"), "AddParameter takes any text");
    Check(xsl.AddParameter(u"p", u"replaced"), "AddParameter replaces a parameter");
    xsl.TransformToFile(doc, scratch.Path("out.html"));

    Check(doc.Save(scratch.Path("after.xml")), "the input still saves");
    Check(ReadFile(scratch.File("after.xml")) == before, "a transform leaves its input as it was");
    for (const std::string& name : Listing(scratch.Dir()))
        Check(name == "after.xml" || name == "before.xml" || name == "out.html" || name == "s.xsl" ||
                  name == "side.xml",
              "a stylesheet writes no file of its own");
    return 0;
}
