// The catalogue: tree order and numbers, the texts exactly, the files shown, and the form of the code
// texts with the library calls each one shows.
#include "Catalogue.h"
#include "Namespaces.h"
#include "TestSupport.h"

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

// The library calls each sample routine makes, in the order in which its code text first shows them.
const std::vector<std::pair<int, QStringList>> kCalls = {
    {1, {"Open", "Close"}},
    {2, {"Create", "Save", "Close"}},
    {3, {"LoadXml", "Save", "Close"}},
    {4, {"Open", "GetRoot", "GetName"}},
    {5, {"Open", "SelectSingleNode", "IsNull", "GetAttribute"}},
    {6, {"Open", "GetRoot", "GetChild", "IsNull", "GetValue"}},
    {7, {"Open", "GetRoot", "GetChild", "Save"}},
    {8, {"Open", "GetRoot", "GetChild", "NewChild", "SetValue", "Save"}},
    {9, {"Open", "GetRoot", "GetChild", "Detach", "Save"}},
    {10, {"Open", "GetRoot", "GetChild", "Detach", "AttachChild", "Save"}},
    {11, {"Open", "GetRoot", "GetChild", "GetValue"}},
    {12, {"Open", "GetRoot", "GetChild", "SetValue", "Save"}},
    {13, {"Open", "GetRoot", "GetAttribute"}},
    {14, {"Open", "GetRoot", "SetAttribute", "Save"}},
    {15, {"Open", "GetRoot", "GetChildren", "GetCount", "GetName"}},
    {16, {"Open", "SelectNodes", "GetCount", "GetAttribute"}},
    {17, {"Open", "CreateNode", "SetValue", "GetRoot", "GetChild", "AttachChild", "Save"}},
    {18, {"Open", "GetRoot", "GetChild", "RemoveChildren", "Save"}},
    {19, {"Open", "Base64Encode", "GetRoot", "GetChild", "SetValue", "Save"}},
    {20, {"Open", "GetRoot", "GetChild", "GetValue", "Base64Decode"}},
    {21, {"Create", "CreateNode", "GetRoot", "AttachChild", "Save"}},
    {22, {"Open", "AddSelectionNamespace", "SelectSingleNode", "IsNull", "GetAttribute"}},
    {23, {"Create", "GetRoot", "GetChild", "SetAttribute", "Save"}},
    {24, {"Open", "TransformToFile"}},
    {25, {"Create", "GetRoot", "GetChild", "SaveWithFormatted"}},
    {26, {"Open", "AddParameter", "TransformToFile"}},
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

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test of its
// own: it supplies the rows for the slot of the same name, which then runs once per row and reads
// it with QFETCH.
class CatalogueTest : public QObject {
    Q_OBJECT
private slots:
    void groupsInTreeOrder() {
        // QCOMPARE leaves the function when it fails, so the loop below cannot index past the end
        // of a shorter list.
        QCOMPARE(Catalogue::Groups().size(), kTree.size());
        for (std::size_t g = 0; g < kTree.size(); ++g) QCOMPARE(Q(Catalogue::Groups()[g]), Q(kTree[g].label));
    }

    void entriesInTreeOrder() {
        // The groups are flattened to label and number pairs, so one pass checks the order inside
        // the groups and also where one group ends and the next begins.
        std::vector<std::pair<std::u16string, int>> expected;
        for (const Group& group : kTree)
            for (const int n : group.numbers) expected.emplace_back(group.label, n);
        const auto entries = Catalogue::Entries();
        // As with the groups, equal sizes must be established before both lists are indexed
        // together.
        QCOMPARE(entries.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QCOMPARE(Q(entries[i].strGroup), Q(expected[i].first));
            QCOMPARE(entries[i].nNumber, expected[i].second);
        }
    }

    void lookupByNumber_data() {
        QTest::addColumn<int>("number");
        // The rows are named after the sample number, so a failure report names the sample.
        for (const Expected& e : kExpected) QTest::addRow("%d", e.number) << e.number;
    }
    void lookupByNumber() {
        QFETCH(int, number);
        // Numbers start at 1 and positions at 0, so sample 17 is read from position 16. The next
        // check fails if a row was added or moved out of order, before its texts are blamed on the
        // catalogue.
        const Expected& e = kExpected[static_cast<std::size_t>(number - 1)];
        QCOMPARE(e.number, number);
        const Catalogue::Entry* entry = Catalogue::Find(number);
        // The pointer is checked first because a failed check returns, which keeps the lines below
        // from dereferencing null.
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
        // Covers zero, a negative number, the first number past the end and one far beyond it.
        // Each lookup has its own answer for an unknown number: a null entry, an empty code text
        // and the blank page.
        for (const int n : {0, -1, 27, 100}) {
            QVERIFY(!Catalogue::Find(n));
            QVERIFY(Catalogue::CodeText(n).empty());
            QCOMPARE(Q(Catalogue::AddressOf(n, u"/opt/demo/")), QStringLiteral("about:blank"));
        }
    }

    void descriptionsKeepBlanksAndQuotes() {
        // The final blank is part of the text. Trimming the descriptions, or cutting them at a
        // quotation mark, would fail here with a narrower message than the full comparison in
        // lookupByNumber.
        QVERIFY(Catalogue::Find(5)->strDescription.ends_with(u"\"myAttribute\" "));
        QVERIFY(Catalogue::Find(16)->strDescription.ends_with(u"\"id\" "));
        QVERIFY(Catalogue::Find(1)->strDescription.find(u"see \"Create new file\" for") != std::u16string_view::npos);
    }

    void sampleTwentyFourDescribesItsTransform() {
        // This checks only that the description names its input, stylesheet, output and library
        // call; the exact wording is held by kExpected.
        const QString text = Q(Catalogue::Find(24)->strDescription);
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
        QVERIFY(code.size() >= 137);
        QVERIFY2(code.size() <= 881, qPrintable(QString::number(code.size())));
        // The closing pair matters for the loop below, which takes a line to be everything up to
        // the next CR LF. Text after the last pair would have no end to find.
        QVERIFY(code.ends_with(u"\r\n"));
        int lines = 0;
        bool comment = false;
        std::size_t start = 0;
        while (start < code.size()) {
            // For "a\r\nb\r\n" the ends are found at 1 and 4 and start moves from 0 to 3 to 6, the
            // size of the text. The loop then stops with two lines counted and no empty line at
            // the end.
            const std::size_t end = code.find(u"\r\n", start);
            QVERIFY(end != std::u16string::npos);
            const std::u16string line = code.substr(start, end - start);
            // The split uses up the complete pairs, so a CR or LF left inside the line must stand
            // alone.
            QVERIFY2(line.find_first_of(u"\r\n") == std::u16string::npos, "a CR or LF outside a CR LF pair");
            // Tabs are the only indentation allowed, so the first character after them must not be
            // a space. A line that is empty or holds only tabs gives npos and skips these checks,
            // but still counts as a line.
            const std::size_t text = line.find_first_not_of(u'\t');
            if (text != std::u16string::npos) {
                QVERIFY2(line[text] != u' ', qPrintable(QStringLiteral("indented by spaces: ") + Q(line)));
                // Only a comment that starts its line counts; one that follows code on the same
                // line does not.
                if (line.compare(text, 2, u"//") == 0) comment = true;
            }
            ++lines;
            start = end + 2;
        }
        // Both limits are inclusive, and blank lines are part of the count.
        QVERIFY2(lines >= 7 && lines <= 24, qPrintable(QString::number(lines)));
        QVERIFY2(comment, "no comment line");
        // Each text works on its own sample's files.
        const QString file = QStringLiteral("%sxml/%1").arg(number, 2, 10, QLatin1Char('0'));
        // For sample 4 the text sought is "%sxml/04": arg pads the number to two digits and
        // replaces %1, leaving "%s" alone. Without an extension it matches the input file as well
        // as an output such as 07_2.xml.
        QVERIFY2(Q(code).contains(file), qPrintable(file));
    }

    void codeTextsCallTheLibraryAsBuilt_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QStringList>("calls");
        // The expected calls travel with the row, so each sample passes or fails separately.
        for (const auto& [n, calls] : kCalls) QTest::addRow("%d", n) << n << calls;
    }
    void codeTextsCallTheLibraryAsBuilt() {
        QFETCH(int, number);
        QFETCH(QStringList, calls);
        // Static, so the header is read and searched once and not again for every row.
        static const QSet<QString> declared = DeclaredNames();
        // Fails at once when the header could not be read, where otherwise the first call in the
        // text would be reported as undeclared.
        QVERIFY(declared.contains(QStringLiteral("GetChild")));
        const QString code = Q(Catalogue::CodeText(number));
        const QStringList made = MemberCalls(code);
        // Only calls that the library declares (and a vector's data()).
        for (const QString& name : made)
            QVERIFY2(declared.contains(name) || name == QLatin1String("data"), qPrintable(name));
        // The routine's calls, in its order.
        qsizetype previous = -1;
        // Each expected name is looked up at its first appearance, and these positions must rise.
        // For Open, GetRoot, GetChild, GetChild, Detach, GetRoot, GetChild, AttachChild, Save, the
        // list of sample 10 gives 0, 1, 2, 4, 7 and 8. Later repeats are therefore allowed, and so
        // are further declared calls in between. Starting previous at -1 lets the first name stand
        // at 0.
        for (const QString& name : calls) {
            const qsizetype at = made.indexOf(name);
            QVERIFY2(at >= 0, qPrintable(name + QStringLiteral(" is not shown")));
            QVERIFY2(at > previous, qPrintable(name + QStringLiteral(" is out of order")));
            previous = at;
        }
    }

    void namespaceTextsUseTheSamplesUris() {
        // No length is given, so the text is read up to the null that ends the constant. Taking
        // the URIs from the header the samples use makes the test fail when a code text and its
        // sample drift apart.
        const QString uriA = QString::fromUtf16(Samples::kNamespaceUriA);
        const QString uriB = QString::fromUtf16(Samples::kNamespaceUriB);
        QVERIFY(Q(Catalogue::CodeText(21)).contains(uriA));
        QVERIFY(Q(Catalogue::CodeText(22)).contains(uriA));
        QVERIFY(Q(Catalogue::CodeText(22)).contains(uriB));
        QVERIFY(Q(Catalogue::CodeText(23)).contains(uriA));
    }

    void pathSamplesShowNothingOnSelection() {
        for (const Catalogue::Entry& entry : Catalogue::Entries()) {
            // The comparison works both ways: the listed samples must have no file, and every
            // other entry must have one. The list names the samples whose routines return a path,
            // so a new one of that kind has to be added here and to addresses_data.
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
