// The document object: engine creation with its version fallback, open, create, parse, save, close.
#include "TestSupport.h"

#include "TestAccess.h"
#include "engine/Object.h"

#include <sys/stat.h>
#include <sys/wait.h>

using namespace Nimbrel;
using namespace TestSupport;
using Engine::ClassId;
using Engine::Registry;

namespace {

// Fixture for tests that may change the engine registry. The registry is reached through static
// calls and so is shared by the tests of one process; whatever a test makes unavailable or
// refusing must be undone before the next one runs.
class Document : public TempDir {
protected:
    void TearDown() override {
        // GoogleTest calls TearDown even after a failed ASSERT, so the registry is restored on
        // that path too.
        Registry::Restore();
        TempDir::TearDown();
    }
};

// Runs f in a child process without root's rights, so permission bits apply; false if it cannot.
template <class F> bool RunUnprivileged(F f, int& status) {
    // The child gets a copy of the parent's memory, so f can use objects captured by reference,
    // but what it changes in them is lost. Only the exit status and the files it writes reach the
    // parent.
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The group goes first, because after setuid the process has no right left to change its
        // group. Exit code 99 is kept for a failed drop, apart from the 0 and 1 that report what f
        // returned.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        ::_exit(f() ? 0 : 1);
    }
    ::waitpid(pid, &status, 0);
    // True means only that f ran to its end; whether it returned true is still in status, so
    // callers must check for exit code 0 themselves.
    return WIFEXITED(status) && WEXITSTATUS(status) != 99;
}

} // namespace

// Pins the defaults of Create without arguments: a root called xmlRoot, a declaration with a space
// before its closing mark, and one line end after the declaration and after the root.
TEST_F(Document, CreateWritesOneDeclarationAndTheRoot) {
    CTarn doc;
    ASSERT_TRUE(doc.Create());
    ASSERT_TRUE(doc.Save(Path("c.xml")));
    EXPECT_EQ(ReadFile(dir / "c.xml"), "<?xml version=\"1.0\" ?>\n<xmlRoot/>\n");
}

// Works through a table of names, prefixes and namespace URIs. The refused names start with a
// digit, hold a space, are empty or carry a colon, since a prefix has its own argument and may not
// be part of the name.
TEST_F(Document, CreateNamesTheRootAsAsked) {
    // A null saved marks a case that Create must refuse, so there is no file to compare.
    struct Case {
        const char16_t *name, *prefix, *uri;
        BOOL ok;
        const char* saved;
    } cases[] = {
        {u"root", u"", u"", 1, "<root/>"},
        {u"xmlRoot", u"ns", u"urn:a", 1, "<ns:xmlRoot xmlns:ns=\"urn:a\"/>"},
        {u"xmlRoot", u"", u"urn:a", 1, "<xmlRoot xmlns=\"urn:a\"/>"},
        {u"1root", u"", u"", 0, nullptr},
        {u"a b", u"", u"", 0, nullptr},
        {u"", u"", u"", 0, nullptr},
        {u"a:b", u"", u"", 0, nullptr},
        {u"root", u"ns", u"", 0, nullptr}, // a prefix bound to nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.name));
        CTarn doc;
        EXPECT_EQ(doc.Create(c.name, c.prefix, c.uri), c.ok);
        // A refused Create leaves nothing to save, so the file check applies only to the accepted
        // cases.
        if (!c.saved) continue;
        ASSERT_TRUE(doc.Save(Path("n.xml")));
        EXPECT_EQ(ReadFile(dir / "n.xml"), std::string("<?xml version=\"1.0\" ?>\n") + c.saved + "\n");
    }
}

// A loaded document gets no declaration it did not have, and an existing one keeps its wording;
// only the line ends after the declaration and after the root are supplied. In the ISO-8859-1 case
// the byte E9 alone is not valid UTF-8, so getting it back shows that both reading and writing
// follow the declared encoding.
TEST_F(Document, DeclarationOfALoadedDocumentIsKeptAsItWas) {
    struct Case {
        const char *input, *saved;
    } cases[] = {
        {"<a>x</a>", "<a>x</a>\n"},
        {"<?xml version=\"1.0\"?>\n<a>x</a>", "<?xml version=\"1.0\"?>\n<a>x</a>\n"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xe9</a>\n"},
        {"<?xml version=\"1.0\" standalone=\"yes\"?><a/>", "<?xml version=\"1.0\" standalone=\"yes\"?>\n<a/>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        WriteFile(dir / "in.xml", c.input);
        CTarn doc;
        ASSERT_TRUE(doc.Open(Path("in.xml")));
        ASSERT_TRUE(doc.Save(Path("out.xml")));
        EXPECT_EQ(ReadFile(dir / "out.xml"), c.saved);
    }
}

// LoadXml receives text that is already UTF-16, so the declared encoding must not be applied when
// parsing; it matters first when the document is saved.
TEST_F(Document, LoadXmlKeepsTheDeclaredEncodingWithoutDecodingByIt) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\u00e9\u20ac</a>"));
    EXPECT_EQ(N(doc.GetRoot()->GetValue()), "\u00e9\u20ac");
    ASSERT_TRUE(doc.Save(Path("l.xml")));
    // U+00E9 exists in ISO-8859-1 and becomes the byte E9. U+20AC does not, so it is written as a
    // character reference with its decimal value, 8364.
    EXPECT_EQ(ReadFile(dir / "l.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\xe9&#8364;</a>\n");
    CTarn utf16;
    ASSERT_TRUE(utf16.LoadXml(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u00e9</a>"));
    EXPECT_EQ(N(utf16.GetRoot()->GetValue()), "\u00e9");
}

TEST_F(Document, EngineVersionFallsBackInItsOrder) {
    struct Case {
        std::vector<ClassId> unavailable;
        std::int32_t version;
    } cases[] = {
        {{}, 60},
        {{ClassId::DOMDocument60}, 30},
        {{ClassId::DOMDocument60, ClassId::DOMDocument30}, 50},
        {{ClassId::DOMDocument60, ClassId::DOMDocument30, ClassId::DOMDocument50}, 40},
        {{ClassId::DOMDocument60, ClassId::DOMDocument30, ClassId::DOMDocument50, ClassId::DOMDocument40}, 26},
        {{ClassId::DOMDocument60, ClassId::DOMDocument30, ClassId::DOMDocument50, ClassId::DOMDocument40,
          ClassId::DOMDocument26},
         0},
    };
    WriteFile(dir / "v.xml", "<a/>");
    for (const Case& c : cases) {
        Registry::Restore();
        for (ClassId id : c.unavailable) Registry::Of(id).createStatus = Engine::kUnavailable;
        SCOPED_TRACE(c.version);
        CTarn doc;
        ASSERT_TRUE(doc.Create());
        EXPECT_EQ(TestAccess::EngineVersion(doc), c.version);
        ASSERT_TRUE(doc.LoadXml(u"<a/>"));
        EXPECT_EQ(TestAccess::EngineVersion(doc), c.version);
        ASSERT_TRUE(doc.Open(Path("v.xml")));
        EXPECT_EQ(TestAccess::EngineVersion(doc), c.version);
    }
}

TEST_F(Document, OnlyAnExactSuccessChoosesAClass) {
    Registry::Of(ClassId::DOMDocument60).createStatus = Engine::kNoResult; // a success, but not S_OK
    CTarn doc;
    ASSERT_TRUE(doc.Create());
    EXPECT_EQ(TestAccess::EngineVersion(doc), 30);
}

TEST_F(Document, NoClassAtAllLeavesTheObjectEmpty) {
    for (int i = 0; i <= static_cast<int>(ClassId::DOMDocument); ++i)
        Registry::Of(static_cast<ClassId>(i)).createStatus = Engine::kUnavailable;
    WriteFile(dir / "e.xml", "<a/>");
    CTarn doc;
    EXPECT_FALSE(doc.Create());
    EXPECT_FALSE(doc.LoadXml(u"<a/>"));
    EXPECT_FALSE(doc.Open(Path("e.xml")));
    EXPECT_FALSE(TestAccess::EngineDocument(doc));
    EXPECT_TRUE(doc.GetRoot()->IsNull());
}

TEST_F(Document, NewParserIsSetOnlyForVersion40) {
    // Documents of every class refuse "NewParser": only the one that is asked for it fails.
    for (int i = 0; i <= static_cast<int>(ClassId::DOMDocument); ++i)
        Registry::Of(static_cast<ClassId>(i)).rejectedSetting = u"NewParser";
    const ClassId before40[] = {ClassId::DOMDocument60, ClassId::DOMDocument30, ClassId::DOMDocument50};
    CTarn doc;
    EXPECT_TRUE(doc.Create());
    for (ClassId id : before40) Registry::Of(id).createStatus = Engine::kUnavailable;
    EXPECT_FALSE(doc.Create());
    Registry::Of(ClassId::DOMDocument40).createStatus = Engine::kUnavailable;
    EXPECT_TRUE(doc.Create());
    EXPECT_EQ(TestAccess::EngineVersion(doc), 26);
    Registry::Of(ClassId::DOMDocument26).createStatus = Engine::kUnavailable;
    EXPECT_TRUE(doc.Create());
    EXPECT_EQ(TestAccess::EngineVersion(doc), 0);
}

// Fallback covers only classes that cannot be created. Once a class has been created, a setting it
// refuses ends the operation, for Create, LoadXml and Open alike.
TEST_F(Document, ARejectedSettingFailsEveryOperationThatMakesAnEngine) {
    WriteFile(dir / "s.xml", "<a/>");
    for (const char16_t* setting : {u"SelectionLanguage", u"AllowXsltScript", u"AllowDocumentFunction",
                                    u"resolveExternals", u"preserveWhiteSpace", u"validateOnParse"}) {
        SCOPED_TRACE(N(setting));
        Registry::Restore();
        // Only version 60 refuses the setting. Version 30 would accept it, so a failure here
        // proves that no further class was tried.
        Registry::Of(ClassId::DOMDocument60).rejectedSetting = setting;
        CTarn doc;
        EXPECT_FALSE(doc.Create());
        EXPECT_FALSE(doc.LoadXml(u"<a/>"));
        EXPECT_FALSE(doc.Open(Path("s.xml")));
        EXPECT_TRUE(doc.GetRoot()->IsNull());
    }
}

// Open has to find out that the path names no ordinary file before it gives up the current
// document. Both the document and its stored path then survive the failed call.
TEST_F(Document, OpenOfAMissingFileKeepsTheDocumentItHad) {
    WriteFile(dir / "a.xml", "<first><x/></first>");
    CTarn doc;
    ASSERT_TRUE(doc.Open(Path("a.xml")));
    doc.AddSelectionNamespace(u"p", u"urn:p");
    for (const char* missing : {"missing.xml", "", "."}) {
        EXPECT_FALSE(doc.Open(Path(missing)));
        EXPECT_EQ(N(doc.GetRoot()->GetName()), "first");
    }
    EXPECT_FALSE(doc.Open(u""));
    // The path stays the old one: a save without a path goes back to a.xml.
    doc.GetRoot()->SetValue(u"changed");
    ASSERT_TRUE(doc.Save());
    // SetValue replaced the whole content of the root, so the child x is gone from the file as
    // well.
    EXPECT_EQ(ReadFile(dir / "a.xml"), "<first>changed</first>\n");
}

// Only a regular file counts as present. The empty relative path stands for the test folder
// itself.
TEST_F(Document, FolderFifoAndDeviceCountAsMissing) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    CTarn doc;
    EXPECT_FALSE(doc.Open(Path("fifo"))); // returns at once: the probe never waits for a writer
    EXPECT_FALSE(doc.Open(Path("")));
    EXPECT_FALSE(doc.Open(u"/dev/null"));
}

// Unlike a missing file, one that exists but does not parse does replace the state of the object:
// its path is stored and no document is held. Save must then fail, or it would overwrite the
// user's damaged file with nothing.
TEST_F(Document, BrokenFileFailsButKeepsItsPathAndIsNeverOverwritten) {
    const std::string broken = "<a><b></a>";
    WriteFile(dir / "broken.xml", broken);
    CTarn doc;
    // Captures stderr during the parse, because a parser's own error messages must not reach the
    // output of the host program.
    StderrCapture err;
    EXPECT_FALSE(doc.Open(Path("broken.xml")));
    EXPECT_EQ(err.Stop(), "");
    EXPECT_TRUE(doc.GetRoot()->IsNull());
    EXPECT_FALSE(doc.Save()); // the stored path is broken.xml, but there is nothing to write
    EXPECT_EQ(ReadFile(dir / "broken.xml"), broken);
    // Asking the null root for a child must not bring a document into being that the next Save
    // would write over the broken file.
    doc.GetRoot()->GetChild(u"x");
    EXPECT_FALSE(doc.Save());
    EXPECT_EQ(ReadFile(dir / "broken.xml"), broken);
}

// Follows the stored path through its changes: LoadXml empties it, a successful Save with a path
// replaces it, a failed Save leaves it alone, and after Close there is nothing to save at all.
TEST_F(Document, SaveTargetsAndStoredPath) {
    CTarn doc;
    EXPECT_FALSE(doc.Save(Path("none.xml"))); // no document yet
    EXPECT_FALSE(std::filesystem::exists(dir / "none.xml"));
    ASSERT_TRUE(doc.LoadXml(u"<a/>"));
    EXPECT_FALSE(doc.Save()); // after LoadXml the stored path is empty
    ASSERT_TRUE(doc.Save(Path("one.xml")));
    doc.GetRoot()->SetValue(u"2");
    ASSERT_TRUE(doc.Save()); // goes to one.xml now
    EXPECT_EQ(ReadFile(dir / "one.xml"), "<a>2</a>\n");
    // The folder named missing does not exist, and Save does not create it.
    EXPECT_FALSE(doc.Save(Path("missing/two.xml")));
    doc.GetRoot()->SetValue(u"3");
    ASSERT_TRUE(doc.Save()); // a failed save changes no stored path
    EXPECT_EQ(ReadFile(dir / "one.xml"), "<a>3</a>\n");
    doc.Close();
    EXPECT_FALSE(doc.Save());
    EXPECT_FALSE(doc.Save(Path("after-close.xml")));
    EXPECT_TRUE(doc.GetRoot()->IsNull());
    doc.Close(); // twice is harmless
}

// Tries three targets that cannot be written: a folder, a path whose folders do not exist, and a
// file without write permission. The old file must keep its bytes each time.
TEST_F(Document, FailedSaveLeavesTheOldFileByteForByte) {
    const std::string old = "<old>content</old>\n";
    WriteFile(dir / "keep.xml", old);
    std::filesystem::create_directory(dir / "folder");
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<new/>"));
    EXPECT_FALSE(doc.Save(Path("folder")));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    EXPECT_FALSE(doc.Save(Path("no/such/keep.xml")));
    // A read-only file, written by someone who may not write it.
    ASSERT_EQ(::chmod((dir / "keep.xml").c_str(), 0444), 0);
    // The folder is open to everyone, so the child could create or rename files in it. The refusal
    // must therefore come from the permission bits of the file itself.
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    int status = 0;
    const std::u16string target = Path("keep.xml");
    // The lambda turns the result round: it returns true when Save failed, so exit code 0 below
    // means the save was refused as expected.
    ASSERT_TRUE(RunUnprivileged([&] { return doc.Save(target) == 0; }, status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(dir / "keep.xml"), old);
    // Any other name in the folder would be a temporary file left over from one of the failed
    // saves.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_TRUE(entry.path().filename() == "keep.xml" || entry.path().filename() == "folder") << entry.path();
}

// A save that put a new file in place of the old one would lose the mode 0640 and turn the link
// into a plain file, so both are checked after writing through the link.
TEST_F(Document, SaveKeepsPermissionsAndWritesThroughLinks) {
    WriteFile(dir / "target.xml", "<x/>");
    ASSERT_EQ(::chmod((dir / "target.xml").c_str(), 0640), 0);
    std::filesystem::create_symlink("target.xml", dir / "link.xml");
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<y/>"));
    ASSERT_TRUE(doc.Save(Path("link.xml")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.xml"));
    EXPECT_EQ(ReadFile(dir / "target.xml"), "<y/>\n");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "target.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_TRUE(doc.Save(Path("fresh.xml")));
    ASSERT_EQ(::stat((dir / "fresh.xml").c_str(), &st), 0);
    // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 a fresh file gets 0666 without 022, which is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

// No new file can be created in a folder of mode 0555, so writing a temporary file and renaming it
// is impossible here. The file itself is writable, and Save must then write straight into it.
TEST_F(Document, SaveIntoAReadOnlyFolderWritesTheFileInPlace) {
    WriteFile(dir / "sub.xml", "<x/>");
    ASSERT_EQ(::chmod((dir / "sub.xml").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<z/>"));
    const std::u16string target = Path("sub.xml");
    int status = 0;
    ASSERT_TRUE(RunUnprivileged([&] { return doc.Save(target) != 0; }, status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(dir / "sub.xml"), "<z/>\n");
}

// The name looks like a URL but is a valid relative path: the double slash counts as one, so it
// leads through a folder called http: in the working directory.
TEST_F(Document, PathsAreFileNamesNeverAddresses) {
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::filesystem::create_directories(dir / "http:" / "127.0.0.1:9");
    WriteFile(dir / "http:" / "127.0.0.1:9" / "x.xml", "<local/>");
    CTarn doc;
    const bool opened = doc.Open(u"http://127.0.0.1:9/x.xml");
    // The second step runs only when the first succeeded, and the path that Save goes back to is
    // the stored one, so it too must be taken as a file name.
    const bool saved = opened && doc.GetRoot()->SetValue(u"1") && doc.Save();
    // The working directory belongs to the whole process, so the results are held in variables and
    // the directory is put back before they are checked.
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(saved);
    EXPECT_EQ(ReadFile(dir / "http:" / "127.0.0.1:9" / "x.xml"), "<local>1</local>\n");
}

// Refusing such a document and opening it without the external content are both accepted. What
// must not happen is that the file's text turns up in the value or that a message reaches stderr.
TEST_F(Document, NothingExternalIsRead) {
    WriteFile(dir / "secret.txt", "SECRET");
    const std::string localEntity = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e SYSTEM \"file://" +
                                    (dir / "secret.txt").string() + "\">]><a>&e;</a>";
    const std::string remoteEntity =
        "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e SYSTEM \"http://127.0.0.1:9/e\">]><a>&e;</a>";
    const std::string remoteDtd = "<?xml version=\"1.0\"?><!DOCTYPE a SYSTEM \"http://127.0.0.1:9/a.dtd\"><a>x</a>";
    for (const std::string& text : {localEntity, remoteEntity, remoteDtd}) {
        SCOPED_TRACE(text);
        WriteFile(dir / "ext.xml", text);
        StderrCapture err;
        CTarn doc;
        if (doc.Open(Path("ext.xml"))) { EXPECT_EQ(N(doc.GetRoot()->GetValue()).find("SECRET"), std::string::npos); }
        CTarn parsed;
        if (parsed.LoadXml(U(text))) { EXPECT_EQ(N(parsed.GetRoot()->GetValue()).find("SECRET"), std::string::npos); }
        EXPECT_EQ(err.Stop(), "");
    }
}

// Both inputs are small and grow only when expanded. The first nests nine levels of ten references
// each, so its last entity stands for 10^9 copies of three letters. The second repeats one entity
// of 100,000 characters 50,000 times, which makes 5 * 10^9 characters without any nesting.
TEST_F(Document, EntityExpansionBombsFailQuickly) {
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        // The first level refers to the plain lol entity; each later one refers to the level
        // before it, so level 2 names lol1 ten times.
        for (int k = 0; k < 10; ++k) laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        laughs += "\">";
    }
    laughs += "]><lolz>&lol9;</lolz>";
    const std::string big(100000, 'x');
    std::string quadratic = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x \"" + big + "\">]><a>";
    for (int i = 0; i < 50000; ++i) quadratic += "&x;";
    quadratic += "</a>";
    for (const std::string* text : {&laughs, &quadratic}) {
        WriteFile(dir / "bomb.xml", *text);
        CTarn doc;
        EXPECT_FALSE(doc.Open(Path("bomb.xml")));
        EXPECT_FALSE(doc.LoadXml(U(*text)));
    }
    // A modest use of entities still opens, expanded.
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<!DOCTYPE a [<!ENTITY who \"world\">]><a>hello &who;</a>"));
    EXPECT_EQ(N(doc.GetRoot()->GetValue()), "hello world");
}

// The inputs fail for different reasons: tags that do not match, a prefix without a declaration,
// no text, and a declaration without a root element.
TEST_F(Document, NothingIsPrintedForBrokenInput) {
    StderrCapture err;
    CTarn doc;
    EXPECT_FALSE(doc.LoadXml(u"<a><b></a>"));
    EXPECT_FALSE(doc.LoadXml(u"<ns:a/>")); // an undeclared prefix
    EXPECT_FALSE(doc.LoadXml(u""));
    EXPECT_FALSE(doc.LoadXml(u"<?xml version=\"1.0\"?>"));
    EXPECT_TRUE(doc.SelectSingleNode(u"//[")->IsNull());
    EXPECT_EQ(err.Stop(), "");
}

// A surrogate without its partner has no UTF-8 form. Paths, XML text, node names and values that
// hold one must be refused rather than changed on the way.
TEST_F(Document, UnpairedSurrogatesFailTheOperation) {
    const std::u16string lone = std::u16string(u"a") + char16_t(0xD800) + u".xml";
    CTarn doc;
    EXPECT_FALSE(doc.Open(lone));
    EXPECT_FALSE(doc.LoadXml(std::u16string(u"<a>") + char16_t(0xDC00) + u"</a>"));
    ASSERT_TRUE(doc.Create());
    EXPECT_FALSE(doc.Save(Path("x") + char16_t(0xD800)));
    EXPECT_TRUE(doc.CreateNode(std::u16string(1, char16_t(0xD800)))->IsNull());
    EXPECT_FALSE(doc.GetRoot()->SetValue(std::u16string(u"x") + char16_t(0xDFFF)));
    EXPECT_TRUE(doc.GetRoot()->GetChild(std::u16string(1, char16_t(0xD800)))->IsNull());
    // The length 3 is given because the constructor would otherwise stop at the NUL and the test
    // would pass just "a".
    EXPECT_FALSE(doc.GetRoot()->SetValue(std::u16string(u"a\0b", 3))); // an embedded NUL would cut the text
    EXPECT_FALSE(doc.GetRoot()->SetValue(std::u16string(u"\u0001")));  // XML has no such character
    // The folder must still be empty: the refused Save may not have created a file under a
    // shortened or altered name.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) ADD_FAILURE() << entry.path();
}

TEST_F(Document, CloseDiscardsPathAndNamespaces) {
    CTarn doc;
    ASSERT_TRUE(doc.LoadXml(u"<a xmlns='urn:a'><b/></a>"));
    doc.AddSelectionNamespace(u"p", u"urn:a");
    // The root's default namespace also covers b, and an XPath name without a prefix means no
    // namespace, so p is needed to find it. The relative path starts at the root element, which is
    // why a is not named.
    EXPECT_FALSE(doc.SelectSingleNode(u"p:b")->IsNull());
    ASSERT_TRUE(doc.LoadXml(u"<a xmlns='urn:a'><b/></a>"));
    EXPECT_TRUE(doc.SelectSingleNode(u"p:b")->IsNull()); // registrations went with the old document
    doc.AddSelectionNamespace(u"p", u"urn:a");
    EXPECT_FALSE(doc.SelectSingleNode(u"p:b")->IsNull());
}

// A created node belongs to the document but not to its tree until AttachChild puts it there. The
// saves before and after attaching show the difference.
TEST_F(Document, CreateNodeMakesDetachedElements) {
    CTarn doc;
    EXPECT_TRUE(doc.CreateNode(u"b")->IsNull()); // no document yet
    ASSERT_TRUE(doc.Create());
    auto plain = doc.CreateNode(u"b");
    auto prefixed = doc.CreateNode(u"b", u"ns", u"urn:b");
    auto defaulted = doc.CreateNode(u"b", u"", u"urn:b");
    EXPECT_EQ(N(plain->GetName()), "b");
    EXPECT_EQ(N(prefixed->GetName()), "ns:b");
    EXPECT_EQ(N(defaulted->GetName()), "b");
    EXPECT_TRUE(doc.CreateNode(u"b c")->IsNull());
    ASSERT_TRUE(doc.Save(Path("d.xml")));
    EXPECT_EQ(ReadFile(dir / "d.xml"), "<?xml version=\"1.0\" ?>\n<xmlRoot/>\n"); // not in the tree yet
    auto root = doc.GetRoot();
    root->AttachChild(*prefixed);
    root->AttachChild(*defaulted);
    root->AttachChild(*plain);
    ASSERT_TRUE(doc.Save(Path("d.xml")));
    EXPECT_EQ(ReadFile(dir / "d.xml"),
              "<?xml version=\"1.0\" ?>\n<xmlRoot><ns:b xmlns:ns=\"urn:b\"/><b xmlns=\"urn:b\"/><b/></xmlRoot>\n");
    CTarn back;
    ASSERT_TRUE(back.Open(Path("d.xml")));
    back.AddSelectionNamespace(u"q", u"urn:b");
    // Elements are matched by namespace URI, not by prefix: q finds both ns:b and the b with its
    // own default namespace. The plain b is found only without a prefix.
    EXPECT_EQ(back.SelectNodes(u"q:b")->GetCount(), 2);
    EXPECT_EQ(back.SelectNodes(u"b")->GetCount(), 1);
}

// The saved file has to cancel the default namespace on the child. Written as a bare element,
// plain would be read back in urn:d and the query below would find nothing.
TEST_F(Document, NoNamespaceChildUnderADefaultNamespaceStaysInNoNamespace) {
    CTarn doc;
    ASSERT_TRUE(doc.Create(u"root", u"", u"urn:d"));
    doc.GetRoot()->GetChild(u"plain");
    ASSERT_TRUE(doc.Save(Path("u.xml")));
    CTarn back;
    ASSERT_TRUE(back.Open(Path("u.xml")));
    back.AddSelectionNamespace(u"d", u"urn:d");
    EXPECT_FALSE(back.SelectSingleNode(u"/d:root/plain")->IsNull());
}

TEST_F(Document, OnlyARealDeclarationNamesTheEncoding) {
    // Found by fuzzing: a processing instruction whose target only starts with "xml" is no declaration,
    // whatever "encoding" its data holds.
    CTarn doc;
    // The name xmlé is an ordinary processing instruction target. Were its data taken as a
    // declaration, the saved bytes and the encoding assumed by the reader could differ and the é
    // would not come back.
    ASSERT_TRUE(doc.LoadXml(u"<?xml\u00e9 vencoding=\"ISO-8859-1\"?><r>\u00e9</r>"));
    ASSERT_TRUE(doc.Save(Path("pi.xml")));
    CTarn back;
    ASSERT_TRUE(back.Open(Path("pi.xml")));
    EXPECT_EQ(N(back.GetRoot()->GetValue()), "\u00e9");
    // A real declaration is recognised with extra spaces and single quotes too. On saving, it
    // comes out with single spaces and double quotes.
    ASSERT_TRUE(doc.LoadXml(u"<?xml version=\"1.0\"  encoding = 'ISO-8859-1' ?><r>\u00e9</r>"));
    ASSERT_TRUE(doc.Save(Path("decl.xml")));
    EXPECT_EQ(ReadFile(dir / "decl.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>\xe9</r>\n");
}
