// Samples 11 to 14: element texts and attributes as typed values.
#include "SampleSupport.h"
#include "Samples.h"

#include <nimbrel/TextForm.h>

namespace Samples {

using namespace Support;
using Nimbrel::CTarn;
using Nimbrel::CTarnNode;
using Nimbrel::DWORD;
namespace TextForm = Nimbrel::TextForm;

namespace {
// "int=%d\nlong=%ld\nfloat=%f\ndouble=%e\nDWORD=%u\nbool=%s\nint64=%I64d\nstring=%s\n"
std::u16string Report(int nInt, long nLong, float fFloat, double dDouble, DWORD dwDword, bool bBool, long long nInt64,
                      const std::u16string& strString) {
    // The number forms come from TextForm, so the locale cannot change them: 5.02 read as a float
    // prints as "5.020000" and 25.8529 as "2.585290e+001". DWORD takes the unsigned form, so a
    // large value gets no minus sign. The parentheses around the bool choice are needed because +
    // binds tighter than the conditional operator.
    return u"int=" + TextForm::FromInt(nInt) + u"\nlong=" + TextForm::FromInt(nLong) + u"\nfloat=" +
           TextForm::FromFixed(static_cast<double>(fFloat)) + u"\ndouble=" + TextForm::FromExponent(dDouble) +
           u"\nDWORD=" + TextForm::FromUnsigned(dwDword) + u"\nbool=" + (bBool ? u"true" : u"false") + u"\nint64=" +
           TextForm::FromInt(nInt64) + u"\nstring=" + strString + u"\n";
}
} // namespace

void Sample11() {
    //! [Sample11]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/11.xml"))) return;
    // One statement per entry, so the children a reader creates are made in the table's order.
    const int nInt = tarn.GetRoot()->GetChild(u"int")->GetValue(0);
    // The type of the argument selects the reader, and its value is what comes back when there is
    // no value to read. Dropping a suffix, such as writing 0 for 0L, would ask for another type.
    const long nLong = tarn.GetRoot()->GetChild(u"long")->GetValue(0L);
    const float fFloat = tarn.GetRoot()->GetChild(u"float")->GetValue(0.0f);
    const double dDouble = tarn.GetRoot()->GetChild(u"double")->GetValue(0.0);
    const DWORD dwDword = tarn.GetRoot()->GetChild(u"DWORD")->GetValue(DWORD{0});
    const bool bBool = tarn.GetRoot()->GetChild(u"bool")->GetValue(false);
    const long long nInt64 = tarn.GetRoot()->GetChild(u"int64")->GetValue(0LL);
    // Without an argument the text comes back as it is, with no conversion.
    const std::u16string strString = tarn.GetRoot()->GetChild(u"string")->GetValue();
    // All eight values are read into locals first, so the order in which Report joins its text has
    // no effect on the document.
    Show(Report(nInt, nLong, fFloat, dDouble, dwDword, bBool, nInt64, strString), MB_OK);
    //! [Sample11]
}

void Sample12() {
    //! [Sample12]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/12.xml"))) return;
    // Here too the type of each literal selects the overload. Changing 5.02f to 5.02 would store a
    // double, which need not be written in the same form as a float.
    tarn.GetRoot()->GetChild(u"int")->SetValue(1);
    tarn.GetRoot()->GetChild(u"long")->SetValue(2321321LL);
    tarn.GetRoot()->GetChild(u"float")->SetValue(5.02f);
    tarn.GetRoot()->GetChild(u"double")->SetValue(25.8529);
    tarn.GetRoot()->GetChild(u"DWORD")->SetValue(DWORD{1834557});
    tarn.GetRoot()->GetChild(u"bool")->SetValue(true);
    // This value needs more than 32 bits, so it shows that the full 64-bit range is kept on the
    // way into the text.
    tarn.GetRoot()->GetChild(u"int64")->SetValue(100000000000000LL);
    tarn.GetRoot()->GetChild(u"string")->SetValue(u"hello");
    SaveAndShow(tarn, u"%sxml/12_2.xml");
    //! [Sample12]
}

void Sample13() {
    //! [Sample13]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/13.xml"))) return;
    CTarnNode root(tarn.GetRoot());
    // The attributes sit on the root itself, so one handle serves all the reads, where Sample11
    // walks to a separate child for each value.
    const int nInt = root.GetAttribute(u"int", 0);
    const long nLong = root.GetAttribute(u"long", 0L);
    const float fFloat = root.GetAttribute(u"float", 0.0f);
    const double dDouble = root.GetAttribute(u"double", 0.0);
    const DWORD dwDword = root.GetAttribute(u"DWORD", DWORD{0});
    const bool bBool = root.GetAttribute(u"bool", false);
    const long long nInt64 = root.GetAttribute(u"int64", 0LL);
    const std::u16string strString = root.GetAttribute(u"string");
    Show(Report(nInt, nLong, fFloat, dDouble, dwDword, bBool, nInt64, strString), MB_OK);
    //! [Sample13]
}

void Sample14() {
    //! [Sample14]
    CTarn tarn;
    if (!tarn.Open(AppFile(u"%sxml/14.xml"))) return;
    CTarnNode root(tarn.GetRoot());
    // The values equal those of Sample12, so the element and attribute outputs can be compared
    // side by side. The third and fourth arguments are the prefix and the namespace URI, as
    // Sample23 uses them.
    root.SetAttribute(u"int", 1, u"", u"");
    root.SetAttribute(u"long", 2321321LL, u"", u"");
    root.SetAttribute(u"float", 5.02f, u"", u"");
    root.SetAttribute(u"double", 25.8529, u"", u"");
    root.SetAttribute(u"DWORD", DWORD{1834557}, u"", u"");
    root.SetAttribute(u"bool", true, u"", u"");
    root.SetAttribute(u"int64", 100000000000000LL, u"", u"");
    root.SetAttribute(u"string", u"hello", u"", u"");
    SaveAndShow(tarn, u"%sxml/14_2.xml");
    //! [Sample14]
}

} // namespace Samples
