// Links the 26 samples and their table against an installed shared Nimbrel: they may use nothing the
// library does not export. Prints the samples' folder and exits 0 once every sample resolved.
#include "Registry.h"
#include "Samples.h"

#include <cstdio>
#include <nimbrel/TextForm.h>
#include <string>

int main() {
    int resolved = 0;
    for (const Samples::SampleEntry& entry : Samples::SampleEntries())
        resolved += (entry.pfnRun != nullptr) != (entry.pfnRunForPath != nullptr);
    std::string folder;
    if (!Nimbrel::TextForm::ToUtf8(Samples::GetAppPath(), folder)) return 1;
    std::printf("%d samples linked, in %s\n", resolved, folder.c_str());
    return resolved == 26 ? 0 : 1;
}
