// What holds for every sample: the data folder missing or read-only, broken inputs, repeated runs,
// outputs that cannot be written, and inputs that are never written.
#include "Registry.h"
#include "SampleTest.h"

#include <sys/stat.h>

namespace SampleTests {
namespace {

using namespace Samples;

// One sample as the table describes it, with its files as the tests name them.
struct SampleInfo {
    int number;
    std::function<std::u16string()> run; // the returned path, empty for the samples that return nothing
    // For two inputs the tests spoil one at a time. An empty list means that the sample needs no
    // file to start, so its only possible complaint is about the output.
    std::vector<std::string> inputs;
    std::string output; // the file the sample writes, empty when it writes none
};

std::string Narrow(std::u16string_view name) { return std::string(name.begin(), name.end()); }

const std::vector<SampleInfo>& AllSamples() {
    static const std::vector<SampleInfo> samples = [] {
        std::vector<SampleInfo> all;
        for (int n = 1; n <= 26; ++n) {
            const SampleEntry* entry = FindSample(n);
            SampleInfo info{n, {}, {}, Narrow(entry->strOutput)};
            if (entry->pfnRunForPath)
                info.run = entry->pfnRunForPath;
            else
                info.run = [run = entry->pfnRun] {
                    run();
                    return std::u16string();
                };
            for (const std::u16string_view input : entry->inputs)
                if (!input.empty()) info.inputs.push_back(Narrow(input));
            all.push_back(std::move(info));
        }
        return all;
    }();
    return samples;
}

// These are the samples that turn one xml file into an "_2.xml" file. A new sample of that kind
// has to be listed here as well, or NotWritten falls through to its default and expects no event.
bool IsSaveAndShow(int n) {
    for (int m : {7, 8, 9, 10, 12, 14, 17, 18, 19})
        if (n == m) return true;
    return false;
}

class DataFolderTest : public SampleTest {
protected:
    // Empties the recording first, so the result holds the events of this run alone, even when a
    // test runs many samples in a loop.
    Events RunSample(const SampleInfo& info, std::u16string* returned = nullptr) {
        m_host.events.clear();
        const std::u16string path = info.run();
        if (returned) *returned = path;
        return m_host.events;
    }

    // What a sample shows when its output cannot be written.
    static Events NotWritten(const SampleInfo& info) {
        const std::u16string path = DataPath(info.output);
        if (IsSaveAndShow(info.number)) return NotSaved(info.output);
        switch (info.number) {
        case 2:
            return {BoxOf(u"Xml file could not be created\n path:" + path, MB_ICONERROR)};
        case 25:
            return {BoxOf(u"The format xml could not be saved to file\n" + path, MB_ICONERROR)};
        case 24:
        case 26:
            return {BoxOf(u"The xml + xsl could not be transformed to file\n" + path, MB_ICONERROR)};
        default:
            return {}; // 3, 21 and 23 show nothing
        }
    }

    // Holds whether or not the file could be written. Sample 1 falls under the default too, as it
    // is compared only where its input is missing.
    static std::u16string ReturnedPath(const SampleInfo& info) {
        switch (info.number) {
        case 2:
        case 3:
        case 21:
        case 23:
        case 25:
            return DataPath(info.output);
        default:
            return {};
        }
    }
};

TEST_F(DataFolderTest, WithoutADataFolderOnlyTheWritersReport) {
    for (const SampleInfo& info : AllSamples()) {
        SCOPED_TRACE("sample " + std::to_string(info.number));
        // Done for each sample, so that a folder created by one of them could not help the next.
        RemoveData();
        std::u16string returned;
        const Events events = RunSample(info, &returned);
        // Sample 1 has to be singled out before the general cases: it has an input, yet it reports
        // the missing file instead of ending silently.
        if (info.number == 1)
            EXPECT_EQ(events, Events{BoxOf(u"The file does not exist!\nPath: " + DataPath("01.xml"), MB_ICONERROR)});
        else if (info.inputs.empty())
            EXPECT_EQ(events, NotWritten(info));
        else
            EXPECT_EQ(events, Events{}) << "a sample whose input does not open ends silently";
        EXPECT_EQ(returned, ReturnedPath(info));
        EXPECT_FALSE(Exists(DataDir())) << "no sample creates the data folder";
    }
}

TEST_F(DataFolderTest, AMissingOrBrokenInputEndsTheSampleSilently) {
    for (const SampleInfo& info : AllSamples()) {
        // Samples without inputs have nothing to spoil, and sample 1 reports a missing file, which
        // the test above covers.
        if (info.inputs.empty() || info.number == 1) continue;
        for (const std::string& input : info.inputs) {
            for (const bool broken : {false, true}) {
                SCOPED_TRACE(input + (broken ? " broken" : " missing"));
                // Without a fresh copy the input spoiled in the previous round would still be bad
                // and could hide that the present one is not noticed. Sample 24 takes four rounds:
                // its xml and its xsl, each missing and then broken.
                RestoreDataFolder();
                if (broken)
                    WriteData(input, "<xmlRoot><unclosed></xmlRoot>");
                else
                    fs::remove(DataFile(input));
                EXPECT_EQ(RunSample(info), Events{});
                if (!info.output.empty()) { EXPECT_FALSE(Exists(DataFile(info.output))) << info.output; }
            }
        }
    }
}

TEST_F(DataFolderTest, RunningASampleTwiceGivesTheSameOutput) {
    for (const SampleInfo& info : AllSamples()) {
        SCOPED_TRACE("sample " + std::to_string(info.number));
        // Restored once per sample and not between the two runs, so the second run meets the
        // output of the first.
        RestoreDataFolder();
        std::u16string firstPath, secondPath;
        const Events first = RunSample(info, &firstPath);
        const std::string firstBytes = info.output.empty() ? "" : ReadBytes(DataFile(info.output));
        const Events second = RunSample(info, &secondPath);
        EXPECT_EQ(second, first);
        EXPECT_EQ(secondPath, firstPath);
        // Samples 3, 21 and 23 only return a path, so an empty recording is right for them; for
        // the others it would make the comparison of the two runs meaningless.
        EXPECT_FALSE(first.empty() && info.number != 3 && info.number != 21 && info.number != 23) << "shows something";
        if (!info.output.empty()) {
            // ReadBytes gives an empty string for a file that is not there, so without this check
            // two runs that wrote nothing would count as equal.
            EXPECT_FALSE(firstBytes.empty());
            EXPECT_EQ(ReadBytes(DataFile(info.output)), firstBytes);
        }
    }
}

TEST_F(DataFolderTest, TheInputsAreNeverWritten) {
    for (const SampleInfo& info : AllSamples()) RunSample(info);
    // Walks the source and not the data folder, because the latter now also holds the outputs. An
    // input that a sample deleted would read as empty and so differ from its source.
    for (const auto& entry : fs::directory_iterator(DataSource())) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(ReadBytes(DataFile(entry.path().filename().string())), ReadBytes(entry.path()));
    }
}

TEST_F(DataFolderTest, AnOutputThatCannotBeWrittenIsReportedAndNotOpened) {
    for (const SampleInfo& info : AllSamples()) {
        if (info.output.empty()) continue;
        SCOPED_TRACE("sample " + std::to_string(info.number));
        RestoreDataFolder();
        // A folder of the output's name is neither deleted as a file nor replaced by one.
        fs::create_directories(DataFile(info.output) / "inside");
        std::u16string returned;
        EXPECT_EQ(RunSample(info, &returned), NotWritten(info));
        EXPECT_EQ(returned, ReturnedPath(info));
        // The inner folder shows that the outer one was not removed and made anew. It also keeps
        // the outer one from being empty, and a plain remove deletes only empty folders.
        EXPECT_TRUE(fs::is_directory(DataFile(info.output) / "inside"));
    }
}

TEST_F(DataFolderTest, AReadOnlyDataFolderIsReportedAndNothingOpened) {
    // Replaces the mode by 0555: files can still be found and read, but no entry can be added or
    // deleted. TearDown gives the owner's rights back.
    fs::permissions(DataDir(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::string skipped;
    const Events events = RunUnprivileged(
        [] {
            Events all;
            // All that is to be checked is turned into events here, since the body may run in a
            // child whose memory the parent does not see.
            for (const SampleInfo& info : AllSamples()) {
                if (info.output.empty()) continue;
                // A host of its own per sample keeps the recordings apart, and it is detached
                // before it goes out of scope at the end of the round.
                RecordingHost host;
                SetSampleHost(&host);
                const std::u16string returned = info.run();
                SetSampleHost(nullptr);
                // Each sample leaves a box with its number and returned path, then what it showed,
                // then whether the file exists. For sample 3, which shows nothing, that makes two
                // events, and for sample 2 three.
                all.push_back(BoxOf(u"sample " + Utf16(std::to_string(info.number)) + u" returned " + returned));
                all.insert(all.end(), host.events.begin(), host.events.end());
                all.push_back(BoxOf(Exists(DataFile(info.output)) ? u"written" : u"not written"));
            }
            return all;
        },
        skipped);
    // Has to come before the comparison, as the events are empty when the rights could not be
    // dropped.
    if (!skipped.empty()) GTEST_SKIP() << skipped << ": a read-only folder does not stop root";
    Events expected;
    // Must follow the same order and skip the same samples as the loop in the body, because the
    // two lists are compared element by element.
    for (const SampleInfo& info : AllSamples()) {
        if (info.output.empty()) continue;
        expected.push_back(BoxOf(u"sample " + Utf16(std::to_string(info.number)) + u" returned " + ReturnedPath(info)));
        const Events shown = NotWritten(info);
        expected.insert(expected.end(), shown.begin(), shown.end());
        expected.push_back(BoxOf(u"not written"));
    }
    EXPECT_EQ(events, expected);
}

TEST_F(DataFolderTest, AnOldOutputIsDeletedBeforeTheSampleWritesIt) {
    // A symbolic link at the output would be written through; deleted first, it gives way to a new file.
    for (const SampleInfo& info : AllSamples()) {
        if (info.output.empty() || info.number == 25) continue; // 25 replaces its file in place
        SCOPED_TRACE("sample " + std::to_string(info.number));
        RestoreDataFolder();
        WriteData("elsewhere.txt", "not mine");
        // The relative target is resolved from the folder of the link, so it means the file just
        // written to the data folder.
        fs::create_symlink("elsewhere.txt", DataFile(info.output));
        RunSample(info);
        EXPECT_FALSE(fs::is_symlink(DataFile(info.output)));
        EXPECT_TRUE(fs::is_regular_file(DataFile(info.output)));
        // Had the sample written through the link, its output would now stand here in place of the
        // text.
        EXPECT_EQ(ReadBytes(DataFile("elsewhere.txt")), "not mine");
    }
}

TEST_F(DataFolderTest, WithoutAHostTheSamplesStillRun) {
    // SetUp has installed m_host, so it is taken away again before the samples run.
    SetSampleHost(nullptr);
    for (const SampleInfo& info : AllSamples()) info.run();
    for (const SampleInfo& info : AllSamples())
        if (!info.output.empty()) { EXPECT_TRUE(fs::is_regular_file(DataFile(info.output))) << info.output; }
    // Shows that the samples did not keep using the host that was detached.
    EXPECT_TRUE(m_host.events.empty());
}

} // namespace
} // namespace SampleTests
