#include "HtmlCtrl.h"

#include "CustomControlSite.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QResizeEvent>
#include <QVariant>
#include <QWebEngineView>

namespace UI {

QWidget* FindControl(QWidget* parent, int id) {
    if (!parent) return nullptr;
    for (QObject* child : parent->children()) {
        QWidget* widget = qobject_cast<QWidget*>(child);
        if (!widget) continue;
        bool ok = false;
        const int childId = widget->property(kControlIdProperty).toInt(&ok);
        if (ok && childId == id) return widget;
    }
    return nullptr;
}

CHtmlCtrl::CHtmlCtrl() = default;

CHtmlCtrl::~CHtmlCtrl() {
    // The browser goes first: it shows the site's page, and the page needs its profile.
    delete m_pBrowser;
    m_pBrowser = nullptr;
    m_pSite.reset();
}

bool CHtmlCtrl::CreateOverControl(int id, QWidget* parent) {
    QWidget* placeholder = FindControl(parent, id);
    if (!placeholder) return false;
    // geometry() is already in the parent's coordinates, also in a right-to-left parent.
    const QRect rect = placeholder->geometry();
    const QString name = placeholder->objectName();
    delete placeholder;

    setParent(parent);
    setObjectName(name);
    setProperty(kControlIdProperty, id);
    setGeometry(rect.adjusted(0, 0, 2, 2));
    if (!CreateBrowser()) {
        setParent(nullptr);
        return false;
    }
    show();
    return true;
}

bool CHtmlCtrl::CreateBrowser() {
    if (!BrowserAvailable()) return false;
    m_pSite = CreateControlSite();
    if (!m_pSite) return false;
    m_pBrowser = new QWebEngineView(this);
    m_pSite->Attach(*m_pBrowser);
    m_pBrowser->setGeometry(rect());
    return true;
}

std::unique_ptr<CCustomControlSite> CHtmlCtrl::CreateControlSite() {
    return std::make_unique<CCustomControlSite>(*this);
}

void CHtmlCtrl::Navigate(const std::u16string& address) {
    if (!m_pBrowser) return;
    m_strRequestedAddress = address;
    m_pBrowser->setUrl(UrlOf(address));
}

void CHtmlCtrl::Refresh() {
    if (m_pBrowser) m_pBrowser->reload();
}

QUrl CHtmlCtrl::UrlOf(const std::u16string& address) {
    const QString text = QString::fromStdU16String(address);
    if (text.startsWith(QLatin1String("about:"))) return QUrl(text);
    return QUrl::fromLocalFile(text);
}

bool CHtmlCtrl::BrowserAvailable() {
    // Qt WebEngine ends the program when it cannot find its helper process, so look where it looks:
    // only the folder the environment names, or else the library's and the application's folders.
    const QString name = QStringLiteral("QtWebEngineProcess");
    const QByteArray fromEnvironment = qgetenv("QTWEBENGINEPROCESS_PATH");
    QStringList candidates;
    if (!fromEnvironment.isEmpty()) {
        candidates << QString::fromLocal8Bit(fromEnvironment);
    } else {
        candidates << QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + u'/' + name;
        candidates << QCoreApplication::applicationDirPath() + u'/' + name;
    }
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) return true;
    }
    return false;
}

void CHtmlCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The browser covers the whole view, with no allowance for borders.
    if (m_pBrowser) m_pBrowser->setGeometry(rect());
}

} // namespace UI
