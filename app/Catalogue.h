// The fixed list of the 26 samples the dialog offers: tree layout, texts and the file each one shows.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace Catalogue {

// What the view shows for a sample without a file of its own.
inline constexpr std::u16string_view kBlankPage = u"about:blank";

struct Entry {
    int nNumber;                        // 1 to 26: the tree item's data and the routine to run
    std::u16string_view strGroup;       // the group label the item sits under
    std::u16string_view strLabel;       // the tree item's text
    std::u16string_view strDescription; // the one-line text of the description box
    std::u16string_view strFile;        // "%s" stands for the application folder; empty: nothing to show
};

// The five group labels in tree order.
std::span<const std::u16string_view> Groups();
// The 26 entries in tree order: group by group, each group's samples in order.
std::span<const Entry> Entries();
// The entry of sample n; nullptr when n is not 1 to 26.
const Entry* Find(int nNumber);
// The code text of sample n (CR LF after every line); empty when n is not 1 to 26.
const std::u16string& CodeText(int nNumber);
// The address the view goes to when sample n is selected: its file in the application folder, or
// "about:blank" for a sample that shows none (and for any n that is not 1 to 26).
std::u16string AddressOf(int nNumber, const std::u16string& strAppPath);

} // namespace Catalogue
