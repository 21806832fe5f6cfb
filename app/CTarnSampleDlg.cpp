#include "CTarnSampleDlg.h"

#include "AppIcon.h"
#include "Catalogue.h"
#include "DialogStyle.h"
#include "DialogTemplate.h"
#include "Registry.h"
#include "Samples.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <iterator>

namespace {
// The placeholder the HTML view replaces.
constexpr int kIdView = 1003;

// The dialog's look (the focus frame, the tree's lines) on control, which owns its style.
void SetDialogStyle(QWidget* control) {
    auto* style = new CDialogStyle;
    style->setParent(control);
    control->setStyle(style);
}

// A read-only text box of the dialog, with the same scroll bar policy both ways.
QPlainTextEdit* NewBox(QWidget* parent, QPlainTextEdit::LineWrapMode wrap, Qt::ScrollBarPolicy scrollBars, int frame) {
    auto* box = new QPlainTextEdit(parent);
    box->setReadOnly(true);
    box->setLineWrapMode(wrap);
    box->setHorizontalScrollBarPolicy(scrollBars);
    box->setVerticalScrollBarPolicy(scrollBars);
    box->setFrameStyle(frame);
    SetDialogStyle(box);
    return box;
}

// The boxes show the texts' CR LF line ends as plain line breaks.
QString DisplayText(const std::u16string& text) {
    QString display = QString::fromStdU16String(text);
    display.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return display;
}
} // namespace

CCTarnSampleDlg::CCTarnSampleDlg() : QDialog(nullptr), m_hIcon(AppIcon::Icon128()), m_font(CodeFont()) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("CTarnSample"));
    setFont(DialogFont());
    CreateControls();
    OnInitDialog();
}

CCTarnSampleDlg::~CCTarnSampleDlg() = default;

QFont CCTarnSampleDlg::DialogFont() {
    // "Arial" 9 pt, else a face made to its measures, else the desktop's sans-serif face.
    QFont font;
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("Nimbus Sans"), QStringLiteral("Nimbus Sans L")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(9);
    return font;
}

QFont CCTarnSampleDlg::CodeFont() {
    // "Fixedsys" exists in one size only, a cell about 15 pixels high whatever height is asked for;
    // the nearest fixed-pitch face at 9 pt comes closest to it.
    QFont font;
    font.setFamilies({QStringLiteral("Fixedsys"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setWeight(QFont::Normal);
    font.setPointSize(9);
    return font;
}

void CCTarnSampleDlg::CreateControls() {
    const DialogTemplate::BaseUnits units = DialogTemplate::BaseUnitsOf(QFontMetrics(font()));
    for (const DialogTemplate::Control& control : DialogTemplate::Controls()) {
        const QString text = QString::fromUtf16(control.strText.data(), static_cast<qsizetype>(control.strText.size()));
        QWidget* widget = nullptr;
        switch (control.kind) {
        case DialogTemplate::Kind::Tree: {
            m_tree = new QTreeWidget(this);
            m_tree->setHeaderHidden(true);
            m_tree->setColumnCount(1);
            m_tree->setRootIsDecorated(true);
            // Lines, also at the root, and the focus frame, whatever the desktop's style draws; the tree
            // owns its style.
            SetDialogStyle(m_tree);
            m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
            m_tree->setDragEnabled(false);
            // Long labels scroll sideways instead of being cut short.
            m_tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
            m_tree->header()->setStretchLastSection(false);
            m_tree->setTextElideMode(Qt::ElideNone);
            m_tree->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
            widget = m_tree;
            break;
        }
        case DialogTemplate::Kind::Description: {
            m_editDescription =
                NewBox(this, QPlainTextEdit::WidgetWidth, Qt::ScrollBarAlwaysOff, QFrame::StyledPanel | QFrame::Sunken);
            m_editDescription->document()->setDocumentMargin(2);
            widget = m_editDescription;
            break;
        }
        case DialogTemplate::Kind::Code: {
            m_editCode = NewBox(this, QPlainTextEdit::NoWrap, Qt::ScrollBarAlwaysOn, QFrame::Box | QFrame::Plain);
            widget = m_editCode;
            break;
        }
        case DialogTemplate::Kind::Label:
        case DialogTemplate::Kind::Placeholder: {
            QLabel* label = new QLabel(text, this);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            if (control.kind == DialogTemplate::Kind::Placeholder) label->setFrameStyle(QFrame::Box | QFrame::Plain);
            widget = label;
            break;
        }
        case DialogTemplate::Kind::Button: {
            m_buttonExecute = new QPushButton(text, this);
            // Not the default button: Enter elsewhere does not run a sample.
            m_buttonExecute->setAutoDefault(false);
            m_buttonExecute->setDefault(false);
            widget = m_buttonExecute;
            break;
        }
        }
        if (control.nId != DialogTemplate::kNoId) {
            widget->setProperty(UI::kControlIdProperty, control.nId);
            widget->setObjectName(QString::number(control.nId));
        }
        widget->setGeometry(DialogTemplate::ToPixels(control.x, control.y, control.cx, control.cy, units));
    }
    m_sizeTemplate = DialogTemplate::ToPixels(0, 0, DialogTemplate::kWidth, DialogTemplate::kHeight, units).size();
    setFixedSize(m_sizeTemplate);
    setSizeGripEnabled(false);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &CCTarnSampleDlg::OnSelChangedTree);
    connect(m_buttonExecute, &QPushButton::clicked, this, &CCTarnSampleDlg::OnExecute);
}

bool CCTarnSampleDlg::OnInitDialog() {
    UpdateData();
    // Without a browser the dialog goes on without a view.
    m_html.CreateOverControl(kIdView, this);

    QTreeWidgetItem* previous = nullptr;
    for (const std::u16string_view group : Samples::SampleGroups()) {
        if (previous) previous->setExpanded(true);
        const QString groupLabel = QString::fromUtf16(group.data(), static_cast<qsizetype>(group.size()));
        QTreeWidgetItem* groupItem = new QTreeWidgetItem(m_tree, QStringList(groupLabel));
        groupItem->setData(0, Qt::UserRole, 0);
        groupItem->setToolTip(0, groupLabel);
        for (const Samples::SampleEntry& entry : Samples::SampleEntries()) {
            if (entry.strGroup != group) continue;
            const QString label =
                QString::fromUtf16(entry.strLabel.data(), static_cast<qsizetype>(entry.strLabel.size()));
            QTreeWidgetItem* item = new QTreeWidgetItem(groupItem, QStringList(label));
            item->setData(0, Qt::UserRole, entry.nNumber);
            item->setToolTip(0, label);
        }
        previous = groupItem;
    }
    if (previous) previous->setExpanded(true);

    m_editCode->setFont(m_font);
    m_editCode->setTabStopDistance(4 * QFontMetricsF(m_font).horizontalAdvance(u' '));
    UpdateData();
    return true;
}

void CCTarnSampleDlg::UpdateData() {
    m_editCode->setPlainText(DisplayText(m_strCode));
    m_editDescription->setPlainText(DisplayText(m_strDescription));
}

void CCTarnSampleDlg::OnSelChangedTree() {
    std::u16string address(Catalogue::kBlankPage);
    m_strDescription.clear();
    m_strCode.clear();
    const QTreeWidgetItem* item = m_tree->currentItem();
    const int n = item ? item->data(0, Qt::UserRole).toInt() : 0;
    if (n != 0) {
        m_nSample = n;
        if (const Samples::SampleEntry* entry = Samples::FindSample(n)) {
            m_strDescription = entry->strDescription;
            m_strCode = Catalogue::CodeText(n);
            address = Catalogue::AddressOf(n, Samples::GetAppPath());
        }
    }
    UpdateData();
    m_html.Navigate(address);
}

void CCTarnSampleDlg::OnExecute() {
    const Samples::SampleEntry* routine = Samples::FindSample(m_nSample);
    if (!routine) return;
    if (routine->pfnRunForPath) {
        // The returned path is shown whatever it holds, an empty one included.
        m_html.Navigate(routine->pfnRunForPath());
    } else {
        routine->pfnRun();
    }
}

bool CCTarnSampleDlg::focusNextPrevChild(bool next) {
    // The view is created over its placeholder after the other controls, and the browser's own widget
    // takes the focus, so Qt's focus chain would put it after Execute.
    QWidget* const stops[] = {m_tree, m_editDescription, m_editCode, m_buttonExecute};
    constexpr int count = int(std::size(stops));
    constexpr int code = 2, execute = 3; // the view lies between them in the template
    QWidget* focus = focusWidget();
    int at = -1;
    for (int i = 0; i < count; ++i)
        if (stops[i] == focus) at = i;
    if (at < 0) {
        // Leaving the view (entered with a click), the stops go on from its place in the template.
        if (!focus || !m_html.isAncestorOf(focus)) return QDialog::focusNextPrevChild(next);
        at = next ? code : execute;
    }
    for (int step = 1; step <= count; ++step) {
        QWidget* candidate = stops[(at + (next ? step : count - step)) % count];
        if (candidate->isEnabled() && candidate->isVisible()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

void CCTarnSampleDlg::keyPressEvent(QKeyEvent* event) {
    const bool bEnter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!bEnter) {
        QDialog::keyPressEvent(event);
        return;
    }
    // Enter presses a focused button; the boxes and the view take it; elsewhere it ends the dialog,
    // as a dialog's Enter does when no control takes it and there is no default button.
    QWidget* focus = focusWidget();
    if (focus == m_buttonExecute) {
        m_buttonExecute->click();
        return;
    }
    if (focus == m_editCode || focus == m_editDescription || (focus && m_html.isAncestorOf(focus))) return;
    accept();
}
