// Samples 1, 2, 3 and 25: opening, creating, parsing and saving whole documents.
#include "SampleSupport.h"
#include "Samples.h"

namespace Samples {

using namespace Support;
using Nimbrel::CTarn;
using Nimbrel::CTarnNodePtr;

// A missing file and a file that fails to open end differently: the first returns an empty string,
// the second still returns the path. A caller therefore cannot read success from a non-empty
// result.
std::u16string Sample01() {
    //! [Sample01]
    const std::u16string path = AppFile(u"%sxml/01.xml");
    if (!FileExists(path)) {
        Show(Format(u"The file does not exist!\nPath: %s", {path}), MB_ICONERROR);
        return {};
    }
    CTarn tarn;
    if (tarn.Open(path))
        Show(Format(u"The file has been opened successfully, nothing we do.\nFile: %s", {path}), MB_OK);
    else
        Show(Format(u"An error occurs when opening, please check.\nFile: %s", {path}), MB_OK);
    tarn.Close();
    return path;
    //! [Sample01]
}

std::u16string Sample02() {
    //! [Sample02]
    const std::u16string path = AppFile(u"%sxml/02.xml");
    DeleteFile(path);
    CTarn tarn;
    // A document that could not be made is not saved: it would be reported as not created anyway.
    const bool bCreated = tarn.Create(u"root", u"", u"") && tarn.Save(path);
    // The outcome is kept in bCreated so the document can be closed before the modal box goes up.
    tarn.Close();
    if (bCreated)
        Show(Format(u"Xml file created\n path:%s", {path}), MB_OK);
    else
        Show(Format(u"Xml file could not be created\n path:%s", {path}), MB_ICONERROR);
    return path;
    //! [Sample02]
}

std::u16string Sample03() {
    //! [Sample03]
    CTarn tarn;
    // A failed parse returns before DeleteFile runs, so an earlier 03.xml stays in place.
    if (!tarn.LoadXml(u"<?xml version=\"1.0\"?><xmlRoot></xmlRoot>")) return {};
    const std::u16string path = AppFile(u"%sxml/03.xml");
    DeleteFile(path);
    tarn.Save(path);
    tarn.Close();
    return path;
    //! [Sample03]
}

std::u16string Sample25() {
    //! [Sample25]
    const std::u16string path = AppFile(u"%sxml/25.xml");
    CTarn tarn;
    tarn.Create(u"xmlRoot", u"", u"");
    CTarnNodePtr node = tarn.GetRoot();
    // Each pass asks the node reached before for its child, so xmlRoot ends up with one chain of
    // sixteen nested elements, not sixteen siblings.
    for (int level = 0; level < 16; ++level) node = node->GetChild(u"a", 1);
    if (!tarn.SaveWithFormatted(path, u"ISO-8859-1")) {
        Show(Format(u"The format xml could not be saved to file\n%s", {path}), MB_ICONERROR);
        return path;
    }
    Show(Format(u"The format xml has been save to file\n%s\npress \"OK\" to view it ", {path}), MB_OK);
    // Reached only after a successful save; the edit verb asks the host for the text editor.
    Open(u"edit", path);
    return path;
    //! [Sample25]
}

} // namespace Samples
