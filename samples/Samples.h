// The 26 sample routines of the demonstration program and the desktop seam they report through.
#pragma once

#include <string>

namespace Samples {

// Box types of ISampleHost::MessageBox.
inline constexpr unsigned MB_OK = 0;
inline constexpr unsigned MB_ICONERROR = 16;

// What the samples show the user: message boxes and files opened with the desktop.
class ISampleHost {
public:
    virtual ~ISampleHost() = default;
    // Shows text in a modal box captioned with the application's title; type is MB_OK or MB_ICONERROR.
    virtual void MessageBox(const std::u16string& text, unsigned type) = 0;
    // Opens path with the desktop: verb u"" for the default action, u"edit" for the text editor.
    virtual void ShellExecute(const std::u16string& verb, const std::u16string& path) = 0;
};

// Installs the host the samples report to; nullptr (the default) shows nothing.
void SetSampleHost(ISampleHost* host);

// Folder of the running executable with a trailing "/", or empty when it cannot be read.
std::u16string GetAppPath();

std::u16string Sample01();
std::u16string Sample02();
std::u16string Sample03();
void Sample04();
void Sample05();
void Sample06();
void Sample07();
void Sample08();
void Sample09();
void Sample10();
void Sample11();
void Sample12();
void Sample13();
void Sample14();
void Sample15();
void Sample16();
void Sample17();
void Sample18();
void Sample19();
void Sample20();
std::u16string Sample21();
void Sample22();
std::u16string Sample23();
void Sample24();
std::u16string Sample25();
void Sample26();

} // namespace Samples
