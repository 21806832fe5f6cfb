// The samples' table as the dialog shows it: tree order and numbers, the texts exactly, the files shown,
// and code texts that are the routines' own code.
#include "Catalogue.h"
#include "Registry.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace std::string_literals;

namespace {

// One branch of the expected tree: its label and the sample numbers below it, in display order.
struct Group {
    std::u16string label;
    std::vector<int> numbers;
};

// The order is the tree's, not the numbers': 25 follows 3, and 17 stands between 8 and 9. Each
// number from 1 to 26 appears exactly once, so flattening the groups gives the complete list of
// entries.
const std::vector<Group> kTree = {
    {u"Generic", {1, 2, 3, 25}}, {u"Node", {4, 5, 6, 7, 8, 17, 9, 10, 11, 12, 13, 14, 19, 20}},
    {u"Nodes", {15, 16, 18}},    {u"Namespace", {21, 22, 23}},
    {u"Xsl", {24, 26}},
};

// One catalogue entry as it must read. The rows of kExpected have to stay sorted by number without
// gaps, because lookupByNumber finds a row by its position.
struct Expected {
    int number;
    std::u16string label;
    // The pattern still holds "%s" for the application folder. It is empty for the samples that
    // return the path of their file instead.
    std::u16string file;
    std::u16string description;
};

// Descriptions as the dialog must show them, character for character (24 is the program's own).
const std::vector<Expected> kExpected = {
    {1, u"Open existing file", u"",
     u"Openning an existing xml file by CTarn::Open, this method is also used to create new xml file, see \"Create new "
     u"file\" for reference"},
    {2, u"Create new file", u"", u"Create a new xml file with a name for the node root"},
    {3, u"Load from string", u"", u"Load xml from a string and then save to file"},
    {4, u"Get the root node", u"%sxml/04.xml",
     u"Get the root node. here we get the name of the node by CTarnNode::GetName()"},
    {5, u"Query by XPath", u"%sxml/05.xml",
     u"XPath is a very powerful manner to query the node we need. Here to get the node whose name is \"a\" and whose "
     u"parent node is \"b\" and whose \"id\" is 1. then we show the value of attribute \"myAttribute\" "},
    {6, u"Get existing child", u"%sxml/06.xml",
     u"CTarnNode::GetChild is a useful method to get the special child by its name, NOTE: the 2nd param indicated "
     u"whether you want to create the child if not exist"},
    {7, u"Get child(create if not exist)", u"%sxml/07.xml",
     u"Also sometimes you want get the child which may not exist, so just indicated the 2nd param of CTarn::GetChild "
     u"with default(TRUE), and the child will be created if not exist"},
    {8, u"Create node(the 2nd way)", u"%sxml/08.xml",
     u"Though we can create a child by CTarnNode::GetChild or CTarnNode::CreateChild, but sometime if we want to "
     u"create "
     u"more than one children with the same name, we need CTarnNode::NewChild"},
    {9, u"Remove node", u"%sxml/09.xml", u"To remove a node and its children by CTarnNode::Detach"},
    {10, u"Move node", u"%sxml/10.xml",
     u"To move a node and its children from one location to another by CTarnNode::AttachNode and CTarnNode::Detach"},
    {11, u"Get value", u"%sxml/11.xml",
     u"The 2nd parameter of the CTarnNode::GetValue method is used to indicate the type of return value and the "
     u"default return value if the value is not exist"},
    {12, u"Set value", u"%sxml/12.xml", u"To set the value by CTarnNode::SetValue"},
    {13, u"Get attribute", u"%sxml/13.xml",
     u"The 2nd parameter of the CTarnNode::GetAttribute method is used to indicate the type of return value and the "
     u"default return value if the value is not exist"},
    {14, u"Set attribute", u"%sxml/14.xml", u"To set the value by CTarnNode::SetAttribute"},
    {15, u"Get children", u"%sxml/15.xml", u"To get all the children by CTarnNode::GetChildren"},
    {16, u"Query by XPath", u"%sxml/16.xml",
     u"XPath is a very powerful manner to query the nodes we need. Here to get the nodes whose name is \"a\" .then we "
     u"show the value of attribute \"id\" "},
    {17, u"Create node(the 3rd way)", u"%sxml/17.xml",
     u"Though we can create a child by CTarnNode::GetChild or CTarnNode::NewChild, but sometime we can do it by "
     u"CTarnNode::CreateNode"},
    {18, u"Remove children", u"%sxml/18.xml", u"To remove all the children by CTarnNode::RemoveChildren"},
    {19, u"Save binary", u"%sxml/19.xml", u"To save the binary to the xml file, you need do base64 encode first"},
    {20, u"Export binary", u"%sxml/20.xml",
     u"The binary data has been saved into the xml file as Base64 encoded string, then now export it out by "
     u"CTarn::Base64Decode"},
    {21, u"Create node with namespace", u"", u"This sample show how to create node with namespace"},
    {22, u"XPath query in default namespace", u"%sxml/22.xml",
     u"This sample show how to query by xpath for document with default namespace"},
    {23, u"Attribute with namespace", u"", u"This sample show how to create attribute with namespace"},
    {24, u"Transform xml + xsl to html", u"%sxml/24.xml",
     u"To transform the xml file by the xsl file into a html file by CXsl::TransformToFile"},
    {25, u"Save formatted", u"",
     u"This sample show how to save the xml in formatted output, also allow you to indicate the encoding, thanks to "
     u"kestin_'s advice"},
    {26, u"Passing parameter to XSLT", u"%sxml/26.xsl", u"This sample show how to pass parameter(s) to XSLT"},
};

// The length is passed along because a string view need not end in a null character.
QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

// Every name the public header declares as a function.
QSet<QString> DeclaredNames() {
    // The header is read from the source tree when the test runs, so the tree must still be at the
    // path compiled in. The macro has to be a string literal, as it is joined with the literal
    // after it.
    QFile header(QStringLiteral(NIMBREL_SOURCE_DIR "/library/include/nimbrel/Tarn.h"));
    // An unreadable header gives an empty set, which codeTextsCallTheLibraryAsBuilt detects by
    // looking for GetChild.
    if (!header.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(header.readAll());
    QSet<QString> names;
    // This is a text match, not a parse: any identifier before an opening parenthesis is taken, so
    // the set can also hold words from macros or comments.
    static const QRegularExpression declaration(QStringLiteral("\\b([A-Za-z_][A-Za-z0-9_]*)\\s*\\("));
    for (auto it = declaration.globalMatch(text); it.hasNext();) names.insert(it.next().captured(1));
    return names;
}

// The names called as members (".Name(" or "->Name(") in a code text.
QStringList MemberCalls(const QString& code) {
    QStringList calls;
    // Only calls through an object or pointer match; a free function or a constructor does not.
    // The text "tarn.GetRoot()->GetChild(" yields GetRoot and then GetChild. Repeats are kept,
    // because the caller compares positions.
    static const QRegularExpression call(QStringLiteral("(?:\\.|->)([A-Za-z_][A-Za-z0-9_]*)\\s*\\("));
    for (auto it = call.globalMatch(code); it.hasNext();) calls << it.next().captured(1);
    return calls;
}

} // namespace

class CatalogueTest : public QObject {
    Q_OBJECT
private slots:
    void groupsInTreeOrder() {
        QCOMPARE(Samples::SampleGroups().size(), kTree.size());
        for (std::size_t g = 0; g < kTree.size(); ++g) QCOMPARE(Q(Samples::SampleGroups()[g]), Q(kTree[g].label));
    }

    void entriesInTreeOrder() {
        std::vector<std::pair<std::u16string, int>> expected;
        for (const Group& group : kTree)
            for (const int n : group.numbers) expected.emplace_back(group.label, n);
        const auto entries = Samples::SampleEntries();
        QCOMPARE(entries.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QCOMPARE(Q(entries[i].strGroup), Q(expected[i].first));
            QCOMPARE(entries[i].nNumber, expected[i].second);
        }
    }

    void lookupByNumber_data() {
        QTest::addColumn<int>("number");
        for (const Expected& e : kExpected) QTest::addRow("%d", e.number) << e.number;
    }
    void lookupByNumber() {
        QFETCH(int, number);
        const Expected& e = kExpected[static_cast<std::size_t>(number - 1)];
        QCOMPARE(e.number, number);
        const Samples::SampleEntry* entry = Samples::FindSample(number);
        QVERIFY(entry);
        QCOMPARE(entry->nNumber, number);
        QCOMPARE(Q(entry->strLabel), Q(e.label));
        QCOMPARE(Q(entry->strDescription), Q(e.description));
        QCOMPARE(Q(entry->strFile), Q(e.file));
        // One line each.
        QVERIFY(!entry->strDescription.empty());
        QVERIFY(entry->strDescription.find_first_of(u"\r\n") == std::u16string_view::npos);
    }

    void numbersOutsideTheCatalogue() {
        for (const int n : {0, -1, 27, 100}) {
            QVERIFY(!Samples::FindSample(n));
            QVERIFY(Samples::SampleCode(n).empty());
            QVERIFY(Catalogue::CodeText(n).empty());
            QCOMPARE(Q(Catalogue::AddressOf(n, u"/opt/demo/")), QStringLiteral("about:blank"));
        }
    }

    void descriptionsKeepBlanksAndQuotes() {
        QVERIFY(Samples::FindSample(5)->strDescription.ends_with(u"\"myAttribute\" "));
        QVERIFY(Samples::FindSample(16)->strDescription.ends_with(u"\"id\" "));
        QVERIFY(Samples::FindSample(1)->strDescription.find(u"see \"Create new file\" for") !=
                std::u16string_view::npos);
    }

    void sampleTwentyFourDescribesItsTransform() {
        const QString text = Q(Samples::FindSample(24)->strDescription);
        QVERIFY(text.contains(QLatin1String("xml")) && text.contains(QLatin1String("xsl")));
        QVERIFY(text.contains(QLatin1String("html")));
        QVERIFY(text.contains(QLatin1String("CXsl::TransformToFile")));
    }

    void addresses_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("address");
        // These samples have no file pattern in the catalogue, so selecting them gives the blank
        // page.
        for (const int n : {1, 2, 3, 21, 23, 25}) QTest::addRow("%d", n) << n << QStringLiteral("about:blank");
        QTest::newRow("4") << 4 << QStringLiteral("/opt/demo/xml/04.xml");
        QTest::newRow("5") << 5 << QStringLiteral("/opt/demo/xml/05.xml");
        QTest::newRow("16") << 16 << QStringLiteral("/opt/demo/xml/16.xml");
        QTest::newRow("20") << 20 << QStringLiteral("/opt/demo/xml/20.xml");
        QTest::newRow("24") << 24 << QStringLiteral("/opt/demo/xml/24.xml");
        // The one row whose file is the stylesheet and not the XML document, since the parameter
        // is used there.
        QTest::newRow("26 shows the stylesheet") << 26 << QStringLiteral("/opt/demo/xml/26.xsl");
    }
    void addresses() {
        QFETCH(int, number);
        QFETCH(QString, address);
        // The folder replaces "%s" and brings its own trailing slash: "%sxml/04.xml" becomes
        // "/opt/demo/xml/04.xml".
        QCOMPARE(Q(Catalogue::AddressOf(number, u"/opt/demo/")), address);
    }

    void addressWithAnEmptyApplicationFolder() {
        // GetAppPath returns an empty folder when it cannot read the executable's path. The
        // address then stays relative, with no slash put in front.
        QCOMPARE(Q(Catalogue::AddressOf(4, u"")), QStringLiteral("xml/04.xml"));
    }

    void codeTextForm_data() {
        QTest::addColumn<int>("number");
        for (int n = 1; n <= 26; ++n) QTest::addRow("%d", n) << n;
    }
    void codeTextForm() {
        QFETCH(int, number);
        const std::u16string& code = Catalogue::CodeText(number);
        QVERIFY(code.ends_with(u"\r\n"));
        int lines = 0;
        std::size_t start = 0;
        while (start < code.size()) {
            const std::size_t end = code.find(u"\r\n", start);
            QVERIFY(end != std::u16string::npos);
            const std::u16string line = code.substr(start, end - start);
            QVERIFY2(line.find_first_of(u"\r\n") == std::u16string::npos, "a CR or LF outside a CR LF pair");
            const std::size_t text = line.find_first_not_of(u'\t');
            if (text != std::u16string::npos) {
                QVERIFY2(line[text] != u' ', qPrintable(QStringLiteral("indented by spaces: ") + Q(line)));
            }
            ++lines;
            start = end + 2;
        }
        QVERIFY2(lines >= 4, qPrintable(QString::number(lines)));
        // Each text works on its own sample's files.
        const QString file = QStringLiteral("%sxml/%1").arg(number, 2, 10, QLatin1Char('0'));
        QVERIFY2(Q(code).contains(file), qPrintable(file));
    }

    void codeTextsCallOnlyTheLibrary_data() {
        QTest::addColumn<int>("number");
        for (int n = 1; n <= 26; ++n) QTest::addRow("%d", n) << n;
    }
    void codeTextsCallOnlyTheLibrary() {
        QFETCH(int, number);
        static const QSet<QString> declared = DeclaredNames();
        QVERIFY(declared.contains(QStringLiteral("GetChild")));
        const QStringList made = MemberCalls(Q(Catalogue::CodeText(number)));
        QVERIFY(!made.isEmpty());
        // Only calls that the library declares (and a vector's data() and size()).
        for (const QString& name : made)
            QVERIFY2(declared.contains(name) || name == QLatin1String("data") || name == QLatin1String("size"),
                     qPrintable(name));
    }

    void codeTextsAreTheRoutinesAsWritten_data() {
        QTest::addColumn<int>("number");
        for (int n = 1; n <= 26; ++n) QTest::addRow("%d", n) << n;
    }
    void codeTextsAreTheRoutinesAsWritten() {
        // Indented back as the source is, the text stands between the routine's markers.
        QFETCH(int, number);
        QString body;
        for (QString line : Q(Catalogue::CodeText(number)).split(QStringLiteral("\r\n"))) {
            if (line.isEmpty()) {
                body += u'\n';
                continue;
            }
            qsizetype tabs = 0;
            while (tabs < line.size() && line[tabs] == u'\t') ++tabs;
            body += QString(4 * (tabs + 1), u' ') + line.mid(tabs) + u'\n';
        }
        body.chop(1); // the empty piece after the last line end
        const QString marker = QStringLiteral("    //! [Sample%1]\n").arg(number, 2, 10, QLatin1Char('0'));
        QString found;
        for (const QString& name : QDir(QStringLiteral(NIMBREL_SOURCE_DIR "/samples")).entryList({"*.cpp"})) {
            QFile file(QStringLiteral(NIMBREL_SOURCE_DIR "/samples/") + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            const qsizetype at = text.indexOf(marker);
            if (at >= 0) found = text.mid(at + marker.size(), text.indexOf(marker, at + 1) - at - marker.size());
        }
        QCOMPARE(found, body);
    }

    void createNewFileShowsItsOneCondition() {
        // The text once showed a second "if" around Save that the routine never had.
        const QString code = Q(Catalogue::CodeText(2));
        QVERIFY(code.contains(QLatin1String("tarn.Create(u\"root\", u\"\", u\"\") && tarn.Save(path)")));
        QVERIFY(!code.contains(QLatin1String("if (bCreated)\r\n\tbCreated")));
    }

    void namespaceTextsUseTheSamplesUris() {
        QVERIFY(Q(Catalogue::CodeText(21)).contains(QLatin1String("kNamespaceUriA")));
        QVERIFY(Q(Catalogue::CodeText(22)).contains(QLatin1String("kNamespaceUriA")));
        QVERIFY(Q(Catalogue::CodeText(22)).contains(QLatin1String("kNamespaceUriB")));
        QVERIFY(Q(Catalogue::CodeText(23)).contains(QLatin1String("kNamespaceUriA")));
    }

    void pathSamplesShowNothingOnSelection() {
        for (const Samples::SampleEntry& entry : Samples::SampleEntries()) {
            const bool returnsPath = QList<int>({1, 2, 3, 21, 23, 25}).contains(entry.nNumber);
            QCOMPARE(entry.strFile.empty(), returnsPath);
        }
    }
};

// The generated main constructs the test object before RunTests makes the application, so the
// class must not create widgets in its constructor or as members. The moc include that follows is
// needed because the Q_OBJECT class is defined in this source file.
NIMBREL_APP_TEST_MAIN(CatalogueTest)
#include "test_catalogue.moc"
