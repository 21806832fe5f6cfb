// The samples read and write the data folder beside this executable, so one run at a time owns it.
// Started with --probe, the executable reports what the samples see from wherever it was copied to.
#include "SampleTest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

namespace {
int Probe() {
    using namespace SampleTests;
    RecordingHost host;
    Samples::SetSampleHost(&host);
    std::cout << "app\t" << Utf8(Samples::GetAppPath()) << "\n";
    Samples::Sample04();
    std::cout << "returned\t" << Utf8(Samples::Sample01()) << "\n";
    Samples::SetSampleHost(nullptr);
    for (const Event& event : host.events) std::cout << "box\t" << event.type << "\t" << Utf8(event.text) << "\n";
    return 0;
}

bool Listing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    return false;
}
} // namespace

int main(int argc, char** argv) {
    SampleTests::g_strArgv0 = argv[0];
    if (argc == 2 && std::strcmp(argv[1], "--probe") == 0) return Probe();
    ::testing::InitGoogleTest(&argc, argv);
    if (!Listing(argc, argv)) {
        // Held until the process ends; a second run waits here instead of sharing the data folder.
        const std::string lock = SampleTests::Utf8(Samples::GetAppPath()) + ".samples_tests.lock";
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
            std::cerr << "cannot lock " << lock << "\n";
            return 1;
        }
    }
    const int result = RUN_ALL_TESTS();
    if (!Listing(argc, argv)) SampleTests::RestoreDataFolder();
    return result;
}
