// What the sample routines share: paths in the data folder, the file calls and the host's boxes.
#pragma once

#include <nimbrel/Tarn.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace Samples::Support {

// Fills each "%s" of pattern with the next argument, as the samples' patterns are written.
std::u16string Format(std::u16string_view pattern, std::initializer_list<std::u16string_view> args);
// The pattern filled with the application folder, fetched anew for every path.
std::u16string AppFile(std::u16string_view pattern);

// True for a regular file that can be opened for reading now.
bool FileExists(const std::u16string& path);
// Deletes the file; a missing file or a failed delete is no concern of the caller.
void DeleteFile(const std::u16string& path);

void Show(const std::u16string& text, unsigned type);
void Open(const std::u16string& verb, const std::u16string& path);

// Deletes the output file of pattern, saves document there and reports the outcome; the file is opened
// with the desktop only when it was written.
void SaveAndShow(Nimbrel::CTarn& document, std::u16string_view pattern);

} // namespace Samples::Support
