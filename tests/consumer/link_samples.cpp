// Links the 26 samples against an installed shared Nimbrel: they may use nothing the library does
// not export. Prints the samples' folder and exits 0 once every sample resolved.
#include "Samples.h"

#include <cstdio>
#include <nimbrel/TextForm.h>
#include <string>

int main() {
    void (*const routines[])() = {Samples::Sample04, Samples::Sample05, Samples::Sample06, Samples::Sample07,
                                  Samples::Sample08, Samples::Sample09, Samples::Sample10, Samples::Sample11,
                                  Samples::Sample12, Samples::Sample13, Samples::Sample14, Samples::Sample15,
                                  Samples::Sample16, Samples::Sample17, Samples::Sample18, Samples::Sample19,
                                  Samples::Sample20, Samples::Sample22, Samples::Sample24, Samples::Sample26};
    std::u16string (*const texts[])() = {Samples::Sample01, Samples::Sample02, Samples::Sample03,
                                         Samples::Sample21, Samples::Sample23, Samples::Sample25};
    int resolved = 0;
    for (auto routine : routines) resolved += routine != nullptr;
    for (auto text : texts) resolved += text != nullptr;
    std::string folder;
    if (!Nimbrel::TextForm::ToUtf8(Samples::GetAppPath(), folder)) return 1;
    std::printf("%d samples linked, in %s\n", resolved, folder.c_str());
    return resolved == 26 ? 0 : 1;
}
