// The one table of the 26 samples: where each sits in the dialog's tree, its texts, its files, its
// routine and the code that routine runs.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace Samples {

struct SampleEntry {
    int nNumber;                               // 1 to 26: SampleNN
    std::u16string_view strGroup;              // the group label the sample sits under
    std::u16string_view strLabel;              // the tree item's text
    std::u16string_view strDescription;        // the one-line text of the description box
    std::u16string_view strFile;               // shown on selection, "%s" the application folder; empty: none
    std::array<std::u16string_view, 2> inputs; // the data files the routine reads; an empty name is unused
    std::u16string_view strOutput;             // the data file the routine writes; empty when it writes none
    // Exactly one of the two is set: a routine that returns nothing, or one that returns a path to show.
    void (*pfnRun)();
    std::u16string (*pfnRunForPath)();
};

// The five group labels in tree order.
std::span<const std::u16string_view> SampleGroups();
// The 26 entries in tree order: group by group, each group's samples in order.
std::span<const SampleEntry> SampleEntries();
// The entry of sample n; nullptr when n is not 1 to 26.
const SampleEntry* FindSample(int nNumber);
// The body of sample n's routine as its source holds it (LF line ends, tab indentation); empty when n is
// not 1 to 26.
std::u16string_view SampleCode(int nNumber);

} // namespace Samples
