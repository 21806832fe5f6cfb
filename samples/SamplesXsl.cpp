// Samples 24 and 26: a document transformed by a stylesheet into an HTML file.
#include "SampleSupport.h"
#include "Samples.h"

namespace Samples {

using namespace Support;
using Nimbrel::CTarn;
using Nimbrel::CXsl;

namespace {
// The steps both samples share; param1 is passed only when given.
void Transform(std::u16string_view xmlPattern, std::u16string_view xslPattern, std::u16string_view htmPattern,
               const std::u16string* param1) {
    const std::u16string xmlPath = AppFile(xmlPattern);
    const std::u16string xslPath = AppFile(xslPattern);
    CTarn tarn;
    CXsl xsl;
    if (!tarn.Open(xmlPath)) return;
    if (!xsl.Open(xslPath)) return;
    const std::u16string htmPath = AppFile(htmPattern);
    DeleteFile(htmPath);
    if (param1) xsl.AddParameter(u"param1", *param1);
    if (!xsl.TransformToFile(tarn, htmPath)) {
        Show(Format(u"The xml + xsl could not be transformed to file\n%s", {htmPath}), MB_ICONERROR);
        return;
    }
    Show(Format(u"The xml + xsl has been transformed to file\n%s\npress \"OK\" to view it", {htmPath}), MB_OK);
    Open(u"", htmPath);
}
} // namespace

void Sample24() { Transform(u"%sxml/24.xml", u"%sxml/24.xsl", u"%sxml/24_2.htm", nullptr); }

void Sample26() {
    const std::u16string value = u"999";
    Transform(u"%sxml/26.xml", u"%sxml/26.xsl", u"%sxml/26_2.htm", &value);
}

} // namespace Samples
