// Template 102 in pixels: dialog units at known font measures, and where the dialog puts every control.
#include "CTarnSampleDlg.h"
#include "DialogTemplate.h"
#include "TestSupport.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QWebEngineView>

#include <vector>

// Checks the dialog's layout from the arithmetic up to the drawn pixels. The first tests cover
// rounding, the conversion of rectangles and the base units taken from a font. The next builds the
// dialog and compares its controls with the template, converted using the dialog's own font, so
// the expected pixels follow whatever font the machine supplies. The last ones look at what
// geometry does not show: box settings, fonts and the lines of the tree.
Q_DECLARE_METATYPE(DialogTemplate::BaseUnits)

class LayoutTest : public QObject {
    Q_OBJECT
private slots:
    void mulDivRounds_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("numerator");
        QTest::addColumn<int>("denominator");
        QTest::addColumn<int>("result");
        QTest::newRow("exact") << 8 << 6 << 4 << 12;
        QTest::newRow("below half") << 3 << 7 << 4 << 5; // 5.25
        QTest::newRow("half up") << 2 << 7 << 4 << 4;    // 3.5
        QTest::newRow("above half") << 5 << 7 << 4 << 9; // 8.75
        QTest::newRow("negative") << -5 << 7 << 4 << -9; // -8.75
        // -3.5 becomes -4 just as 3.5 becomes 4: halves round away from zero, so a value and its
        // negative stay mirror images.
        QTest::newRow("negative half") << -2 << 7 << 4 << -4;
        QTest::newRow("zero") << 0 << 15 << 8 << 0;
    }
    void mulDivRounds() {
        QFETCH(int, n);
        QFETCH(int, numerator);
        QFETCH(int, denominator);
        QFETCH(int, result);
        QCOMPARE(DialogTemplate::MulDiv(n, numerator, denominator), result);
    }

    void toPixels() {
        const DialogTemplate::BaseUnits units{6, 15};
        // Horizontal values are multiplied by cx / 4, vertical ones by cy / 8. Here x is 7 * 6 / 4
        // = 10.5, rounded to 11, and y is 7 * 15 / 8 = 13.125, rounded to 13.
        QCOMPARE(DialogTemplate::ToPixels(7, 7, 108, 304, units), QRect(11, 13, 162, 570));
        QCOMPARE(DialogTemplate::ToPixels(0, 0, 512, 318, units).size(), QSize(768, 596));
        // The width lands on a half: 382 * 7 / 4 = 668.5 becomes 669.
        QCOMPARE(DialogTemplate::ToPixels(123, 167, 382, 128, {7, 14}), QRect(215, 292, 669, 224));
    }

    void baseUnitsAtAFixedFont_data() {
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("cx");
        QTest::addColumn<int>("cy");
        QTest::newRow("12 px") << 12 << 7 << 14;
        QTest::newRow("16 px") << 16 << 9 << 17;
        QTest::newRow("24 px") << 24 << 14 << 27;
    }
    void baseUnitsAtAFixedFont() {
        // Figures measured with Liberation Sans, the face made to Arial's measures that the suite installs.
        QFETCH(int, pixelSize);
        QFETCH(int, cx);
        QFETCH(int, cy);
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPixelSize(pixelSize);
        if (QFontInfo(font).family() != QLatin1String("Liberation Sans")) QSKIP("Liberation Sans is not installed");
        const DialogTemplate::BaseUnits units = DialogTemplate::BaseUnitsOf(QFontMetrics(font));
        QCOMPARE(units.cx, cx);
        QCOMPARE(units.cy, cy);
    }

    void baseUnitsOfTheDialogFont() {
        const DialogTemplate::BaseUnits units =
            DialogTemplate::BaseUnitsOf(QFontMetrics(CCTarnSampleDlg::DialogFont()));
        QVERIFY(units.cx >= 4 && units.cx <= 9);
        QVERIFY(units.cy >= 10 && units.cy <= 20);
    }

    void controlsInsideTheDialogAndApart() {
        CCTarnSampleDlg dlg;
        const QRect client(QPoint(0, 0), dlg.TemplateSize());
        std::vector<std::pair<QString, QRect>> placed;
        for (const int id : {1000, 1001, 1002, 1004})
            placed.emplace_back(QString::number(id), UI::FindControl(&dlg, id)->geometry());
        placed.emplace_back(QStringLiteral("view"), dlg.GetHtml().geometry());
        for (QLabel* label : dlg.findChildren<QLabel*>()) placed.emplace_back(label->text(), label->geometry());
        QCOMPARE(placed.size(), std::size_t(7));
        for (std::size_t a = 0; a < placed.size(); ++a) {
            QVERIFY2(client.contains(placed[a].second), qPrintable(placed[a].first));
            for (std::size_t b = a + 1; b < placed.size(); ++b)
                QVERIFY2(!placed[a].second.intersects(placed[b].second),
                         qPrintable(placed[a].first + QStringLiteral(" overlaps ") + placed[b].first));
        }
        // The tree on the left, the boxes and the view right of it, the button right of the description.
        const QRect tree = placed[0].second, description = placed[1].second, code = placed[2].second;
        const QRect execute = placed[3].second, view = placed[4].second;
        QVERIFY(tree.right() < description.left() && tree.right() < code.left() && tree.right() < view.left());
        QVERIFY(description.right() < execute.left());
        QVERIFY(description.bottom() < code.top() && code.bottom() < view.top());
        QVERIFY(tree.height() > code.height() + view.height());
    }

    void templateControlsInTabOrder() {
        const auto controls = DialogTemplate::Controls();
        // Must come before the loop: a longer list would read past the end of ids, which has seven
        // entries.
        QCOMPARE(controls.size(), std::size_t(7));
        const int ids[] = {1000, 1001, 1002, DialogTemplate::kNoId, 1003, DialogTemplate::kNoId, 1004};
        for (std::size_t i = 0; i < controls.size(); ++i) QCOMPARE(controls[i].nId, ids[i]);
    }

    void dialogFollowsTheTemplate() {
        CCTarnSampleDlg dlg;
        const DialogTemplate::BaseUnits units = DialogTemplate::BaseUnitsOf(QFontMetrics(dlg.font()));
        QCOMPARE(dlg.TemplateSize(), DialogTemplate::ToPixels(0, 0, 512, 318, units).size());
        // Not resizable.
        QCOMPARE(dlg.minimumSize(), dlg.TemplateSize());
        QCOMPARE(dlg.maximumSize(), dlg.TemplateSize());
        QCOMPARE(dlg.windowTitle(), QStringLiteral("CTarnSample"));
        QVERIFY(!(dlg.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(dlg.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(dlg.windowFlags() & Qt::WindowCloseButtonHint);

        for (const DialogTemplate::Control& control : DialogTemplate::Controls()) {
            const QRect rect = DialogTemplate::ToPixels(control.x, control.y, control.cx, control.cy, units);
            // Handled before the general case because the view is deliberately not the size the
            // template gives.
            if (control.nId == 1003) {
                // The view took the placeholder's place, 2 pixels wider and higher, with its id.
                QWidget* view = UI::FindControl(&dlg, 1003);
                QCOMPARE(view, static_cast<QWidget*>(&dlg.GetHtml()));
                // Only the right and bottom edges move, so the top left corner stays where the
                // template puts it.
                QCOMPARE(view->geometry(), rect.adjusted(0, 0, 2, 2));
                QCOMPARE(view->objectName(), QStringLiteral("1003"));
                QVERIFY(dlg.GetHtml().GetBrowser());
                QCOMPARE(dlg.GetHtml().GetBrowser()->geometry(), QRect(QPoint(0, 0), rect.adjusted(0, 0, 2, 2).size()));
                continue;
            }
            if (control.nId != DialogTemplate::kNoId) {
                QWidget* widget = UI::FindControl(&dlg, control.nId);
                QVERIFY2(widget, qPrintable(QString::number(control.nId)));
                QCOMPARE(widget->geometry(), rect);
                continue;
            }
            // The length is passed along, so the conversion does not depend on a terminating zero.
            const QString text = QString::fromUtf16(control.strText.data(), qsizetype(control.strText.size()));
            bool found = false;
            // Texts without an id can only be found by their wording. Each label with this text
            // must lie in the rectangle, so two controls with equal text would fail here.
            for (QLabel* label : dlg.findChildren<QLabel*>())
                if (label->text() == text) {
                    QCOMPARE(label->geometry(), rect);
                    found = true;
                }
            QVERIFY2(found, qPrintable(text));
        }
        // The placeholder with its text "XML" is gone.
        for (QLabel* label : dlg.findChildren<QLabel*>()) QVERIFY(label->text() != QLatin1String("XML"));
        QPushButton* execute = qobject_cast<QPushButton*>(UI::FindControl(&dlg, 1004));
        QVERIFY(execute);
        QCOMPARE(execute->text(), QStringLiteral("Execute(&E)"));
        // With either flag set, Enter pressed elsewhere in a QDialog could trigger the button.
        QVERIFY(!execute->isDefault() && !execute->autoDefault());
    }

    void boxesAndFonts() {
        CCTarnSampleDlg dlg;
        auto* description = qobject_cast<QPlainTextEdit*>(UI::FindControl(&dlg, 1001));
        auto* code = qobject_cast<QPlainTextEdit*>(UI::FindControl(&dlg, 1002));
        QVERIFY(description && code);
        QVERIFY(description->isReadOnly() && code->isReadOnly());
        QCOMPARE(description->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(code->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(code->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(code->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // The code font is fixed-pitch and only the code box has it.
        const auto fixedPitch = [](const QFont& font) {
            // Measures narrow against wide characters instead of asking for the font's name or
            // flag, so it judges the font really in use after any substitution.
            const QFontMetrics metrics(font);
            return metrics.horizontalAdvance(u'i') == metrics.horizontalAdvance(u'W') &&
                   metrics.horizontalAdvance(u'.') == metrics.horizontalAdvance(u'M');
        };
        QVERIFY(fixedPitch(code->font()));
        QVERIFY(!fixedPitch(description->font()));
        QCOMPARE(description->font(), dlg.font());
        QCOMPARE(dlg.GetTree()->font(), dlg.font());
        QVERIFY(code->tabStopDistance() > 0);
    }

    void treeDrawsLines() {
        CCTarnSampleDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTreeWidget* tree = dlg.GetTree();
        // Grabs the viewport and not the whole tree, because visualItemRect() also counts from the
        // viewport's corner.
        const QImage image = tree->viewport()->grab().toImage();
        const QRgb base = tree->palette().color(QPalette::Base).rgb();
        // Pixels other than the background in a band of the branch area to the left of an item.
        const auto inked = [&](QTreeWidgetItem* item, int top, int bottom) {
            // The item's rectangle starts after the indentation, so the pixels from 0 up to
            // row.left() are the branch area. top and bottom are offsets from the row's upper
            // edge, both included.
            const QRect row = tree->visualItemRect(item);
            int count = 0;
            for (int y = row.top() + top; y <= row.top() + bottom; ++y)
                for (int x = 0; x < row.left(); ++x) count += image.pixel(x, y) != base;
            return count;
        };
        // Only the top fifth of this row is examined, offsets 0 to 4 at a height of 20, so that
        // the arrow in the middle is not taken for a line.
        QTreeWidgetItem* group = tree->topLevelItem(1);
        QTreeWidgetItem* leaf = tree->topLevelItem(0)->child(1);
        QVERIFY(group && leaf);
        // At least half this many pixels must be drawn beside the leaf. A dotted line that inks
        // every second pixel is enough for that.
        const int height = tree->visualItemRect(leaf).height();
        // A sample between two others: its line runs the whole row and turns towards it.
        QVERIFY(inked(leaf, 0, height - 1) >= height / 2);
        // Lines at the root: the groups are joined too, above the second group's expand arrow.
        QVERIFY(inked(group, 0, height / 5) > 0);
    }
};

NIMBREL_APP_TEST_MAIN(LayoutTest)
#include "test_layout.moc"
