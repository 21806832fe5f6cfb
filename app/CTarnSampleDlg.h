// The main dialog: the sample tree, the description and code boxes, the HTML view and Execute.
#pragma once

#include "ui/HtmlCtrl.h"

#include <QDialog>
#include <QFont>
#include <QIcon>

#include <string>

class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

class CCTarnSampleDlg : public QDialog {
    Q_OBJECT
public:
    // Template 102, no parent.
    CCTarnSampleDlg();
    ~CCTarnSampleDlg() override;

    // The number of the last sample item selected; 0 before any.
    int GetSample() const { return m_nSample; }
    const std::u16string& GetDescription() const { return m_strDescription; }
    const std::u16string& GetCode() const { return m_strCode; }
    QTreeWidget* GetTree() const { return m_tree; }
    UI::CHtmlCtrl& GetHtml() { return m_html; }
    // The client area in pixels that template 102 gives with the dialog font.
    QSize TemplateSize() const { return m_sizeTemplate; }

    // The font the code box uses, and the one everything else uses.
    static QFont CodeFont();
    static QFont DialogFont();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Backtab go round the template's tab stops; the HTML view is none.
    bool focusNextPrevChild(bool next) override;

private:
    void CreateControls();
    bool OnInitDialog();
    void OnSelChangedTree();
    void OnExecute();
    // Copies the member texts into the two boxes.
    void UpdateData();

    QIcon m_hIcon;
    QTreeWidget* m_tree = nullptr;
    UI::CHtmlCtrl m_html;
    QFont m_font;
    QPlainTextEdit* m_editCode = nullptr;
    std::u16string m_strCode;
    std::u16string m_strDescription;
    int m_nSample = 0;

    QPlainTextEdit* m_editDescription = nullptr;
    QPushButton* m_buttonExecute = nullptr;
    QSize m_sizeTemplate;
};
