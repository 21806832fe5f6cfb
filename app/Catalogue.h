// How the dialog shows the samples' table: the code box's text and the address the view goes to.
#pragma once

#include <string>
#include <string_view>

namespace Catalogue {

// What the view shows for a sample without a file of its own.
inline constexpr std::u16string_view kBlankPage = u"about:blank";

// The code text of sample n with CR LF after every line, as the code box holds it; empty when n is not
// 1 to 26.
const std::u16string& CodeText(int nNumber);
// The address the view goes to when sample n is selected: its file in the application folder, or
// "about:blank" for a sample that shows none (and for any n that is not 1 to 26).
std::u16string AddressOf(int nNumber, const std::u16string& strAppPath);

} // namespace Catalogue
