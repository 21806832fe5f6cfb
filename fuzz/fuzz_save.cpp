// SaveWithFormatted of a fuzzed document in a fuzzed encoding name over an existing file, then Open of the
// result: a save that succeeds writes a file that opens again with the same content; a save that fails
// leaves the old file byte for byte and no temporary file beside it.
//
// Input: the encoding name, a line feed, then the document as UTF-8 (or raw UTF-16 units when it is not).
#include "FuzzSupport.h"

#include <functional>

using namespace Nimbrel;
using namespace FuzzSupport;

namespace {

constexpr std::string_view kOldContent = "<old>unchanged</old>\n";

void SaveOver(const char* name, const std::u16string& before, const std::function<BOOL(const std::u16string&)>& save) {
    const Scratch& scratch = Scratch::Get();
    WriteFile(scratch.File(name), kOldContent);
    const std::vector<std::string> listing = Listing(scratch.Dir());
    if (save(scratch.Path(name))) {
        CTarn again;
        Check(again.Open(scratch.Path(name)), "what a save wrote opens again");
        Check(Summary(again) == before, "what a save wrote opens with the same content");
    } else {
        Check(ReadFile(scratch.File(name)) == kOldContent, "a failed save leaves the old file as it was");
    }
    Check(Listing(scratch.Dir()) == listing, "a save leaves no temporary file");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    if (newline == std::string_view::npos) return 0;
    const std::u16string encoding = Text(input.substr(0, newline));
    const std::u16string xml = Text(input.substr(newline + 1));
    Scratch::Get().Clean();

    CTarn doc;
    if (!doc.LoadXml(xml)) return 0;
    const std::u16string before = Summary(doc);
    SaveOver("formatted.xml", before,
             [&](const std::u16string& path) { return doc.SaveWithFormatted(path, encoding); });
    SaveOver("plain.xml", before, [&](const std::u16string& path) { return doc.Save(path); });
    Check(Summary(doc) == before, "saving leaves the document as it was");
    return 0;
}
