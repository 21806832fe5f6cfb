#include "Catalogue.h"

#include "Registry.h"

#include <array>

namespace Catalogue {

namespace {

std::u16string WithCrLf(std::u16string_view text) {
    std::u16string lines;
    for (const char16_t c : text) {
        if (c == u'\n') lines += u'\r';
        lines += c;
    }
    return lines;
}

// By number, made once; entry 0 stays empty.
const std::array<std::u16string, 27>& CodeTexts() {
    static const std::array<std::u16string, 27> texts = [] {
        std::array<std::u16string, 27> made;
        for (int n = 1; n <= 26; ++n) made[static_cast<std::size_t>(n)] = WithCrLf(Samples::SampleCode(n));
        return made;
    }();
    return texts;
}

} // namespace

const std::u16string& CodeText(int nNumber) {
    const auto& texts = CodeTexts();
    return nNumber >= 1 && nNumber <= 26 ? texts[static_cast<std::size_t>(nNumber)] : texts[0];
}

std::u16string AddressOf(int nNumber, const std::u16string& strAppPath) {
    const Samples::SampleEntry* entry = Samples::FindSample(nNumber);
    if (!entry || entry->strFile.empty()) return std::u16string(kBlankPage);
    // Every file pattern holds one "%s", at its start.
    std::u16string address(entry->strFile);
    const std::size_t at = address.find(u"%s");
    if (at != std::u16string::npos) address.replace(at, 2, strAppPath);
    return address;
}

} // namespace Catalogue
