// Samples 24 and 26: a document transformed by a stylesheet into an HTML file. Each is written out in
// full, as the dialog shows it.
#include "SampleSupport.h"
#include "Samples.h"

namespace Samples {

using namespace Support;
using Nimbrel::CTarn;
using Nimbrel::CXsl;

void Sample24() {
    //! [Sample24]
    CTarn tarn;
    CXsl xsl;
    if (!tarn.Open(AppFile(u"%sxml/24.xml")) || !xsl.Open(AppFile(u"%sxml/24.xsl"))) return;
    const std::u16string path = AppFile(u"%sxml/24_2.htm");
    DeleteFile(path);
    if (!xsl.TransformToFile(tarn, path)) {
        Show(Format(u"The xml + xsl could not be transformed to file\n%s", {path}), MB_ICONERROR);
        return;
    }
    Show(Format(u"The xml + xsl has been transformed to file\n%s\npress \"OK\" to view it", {path}), MB_OK);
    Open(u"", path);
    //! [Sample24]
}

void Sample26() {
    //! [Sample26]
    CTarn tarn;
    CXsl xsl;
    if (!tarn.Open(AppFile(u"%sxml/26.xml")) || !xsl.Open(AppFile(u"%sxml/26.xsl"))) return;
    const std::u16string path = AppFile(u"%sxml/26_2.htm");
    DeleteFile(path);
    // the stylesheet's parameter param1, then the transform
    xsl.AddParameter(u"param1", u"999");
    if (!xsl.TransformToFile(tarn, path)) {
        Show(Format(u"The xml + xsl could not be transformed to file\n%s", {path}), MB_ICONERROR);
        return;
    }
    Show(Format(u"The xml + xsl has been transformed to file\n%s\npress \"OK\" to view it", {path}), MB_OK);
    Open(u"", path);
    //! [Sample26]
}

} // namespace Samples
