#include "CustomControlSite.h"

#include "HtmlCtrl.h"
#include "Samples.h"

#include <QChildEvent>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace UI {

// The page the browser shows: it decides about scripts before every navigation and keeps the
// page's console messages to itself.
class CCustomControlSite::CHostPage : public QWebEnginePage {
public:
    CHostPage(QWebEngineProfile* profile, CCustomControlSite& site) : QWebEnginePage(profile), m_site(site) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        // Settings are the page's, so only the top document decides them.
        if (isMainFrame) m_site.ApplyPagePolicy(url);
        return true;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    CCustomControlSite& m_site;
};

namespace {
// Dialog pages: no text selection, whatever the page's own style sheet says. It runs in a world of its
// own, so the page sees neither the script nor anything it defines.
constexpr char kNoSelectionScript[] = R"js((function () {
    var style = document.createElementNS('http://www.w3.org/1999/xhtml', 'style');
    style.textContent = '* { -webkit-user-select: none !important; user-select: none !important; }';
    (document.head || document.documentElement).appendChild(style);
    document.addEventListener('selectstart', function (event) { event.preventDefault(); }, true);
})();)js";
} // namespace

CCustomControlSite::CCustomControlSite(CHtmlCtrl& view) : m_pView(view), m_strDataFolder(DataFolder()) {}

CCustomControlSite::~CCustomControlSite() {
    // The page before its profile.
    m_pPage.reset();
    m_pProfile.reset();
}

void CCustomControlSite::Attach(QWebEngineView& browser) {
    m_pBrowser = &browser;
    // Off the record: the view keeps no cache, cookies or history on disk.
    m_pProfile = std::make_unique<QWebEngineProfile>();
    m_pPage = std::make_unique<CHostPage>(m_pProfile.get(), *this);

    QWebEngineSettings* settings = m_pPage->settings();
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, m_pView.m_bShowScrollBars);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // A navigation must not take the focus: the tree keeps it while the user moves through it.
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);

    QWebEngineScript noSelection;
    noSelection.setName(QStringLiteral("nimbrel-dialog-page"));
    noSelection.setWorldId(QWebEngineScript::ApplicationWorld);
    noSelection.setInjectionPoint(QWebEngineScript::DocumentReady);
    noSelection.setRunsOnSubFrames(true);
    noSelection.setSourceCode(QString::fromLatin1(kNoSelectionScript));
    m_pPage->scripts().insert(noSelection);

    // The browser offers to download what it cannot show, a stylesheet among them (its type is
    // "application/xslt+xml"); the program's own files are shown as the XML they are instead.
    connect(m_pProfile.get(), &QWebEngineProfile::downloadRequested, this, &CCustomControlSite::ShowOwnFileAsXml);

    // "about:blank" never asks acceptNavigationRequest, so every load start decides as well.
    connect(m_pPage.get(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) ApplyPagePolicy(info.url());
    });

    browser.setPage(m_pPage.get());
    browser.setContextMenuPolicy(Qt::NoContextMenu);
    // Keys reach the page through a child widget that the view may replace: watch every child.
    browser.installEventFilter(this);
    for (QObject* child : browser.children()) WatchChild(child);
}

void CCustomControlSite::ShowOwnFileAsXml(QWebEngineDownloadRequest* download) {
    // Nothing is ever saved: a download that is not accepted is cancelled.
    if (download->page() != m_pPage.get() || !IsOwnPage(download->url(), m_strDataFolder)) return;
    const QUrl url = download->url();
    download->cancel();
    QFile file(url.toLocalFile());
    // Content is handed over as a data address, which the browser takes up to 2 MB.
    constexpr qint64 kMaxContent = 2 * 1024 * 1024 - 4096;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxContent) return;
    m_urlShownAsXml = url;
    m_pPage->setContent(file.readAll(), QStringLiteral("text/xml"), url);
}

void CCustomControlSite::WatchChild(QObject* child) {
    if (child && child->isWidgetType()) child->installEventFilter(this);
}

bool CCustomControlSite::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pBrowser) {
        if (event->type() == QEvent::ChildAdded) WatchChild(static_cast<QChildEvent*>(event)->child());
        return false;
    }
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    // The state of the keyboard now, not the modifiers the event carries.
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    const KeyDecision decision = TranslateAccelerator(
        static_cast<QKeyEvent*>(event)->key(), held.testFlag(Qt::ControlModifier), held.testFlag(Qt::AltModifier));
    if (type == QEvent::ShortcutOverride) {
        // A handled key must not be claimed by the page, so the dialog's own keys (Alt+E) still work.
        return decision.bHandled;
    }
    if (decision.bReload) m_pView.Refresh();
    return decision.bHandled;
}

KeyDecision CCustomControlSite::TranslateAccelerator(int key, bool bCtrl, bool bAlt) {
    const bool bReload = bCtrl && bAlt;
    if (bCtrl) {
        switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_A:
        case Qt::Key_D:
        case Qt::Key_F:
        case Qt::Key_H:
        case Qt::Key_I:
        case Qt::Key_N:
        case Qt::Key_O:
        case Qt::Key_P:
        case Qt::Key_F3:
        case Qt::Key_F4:
            return {bReload, true};
        default:
            break;
        }
    } else if (bAlt) {
        return {false, true};
    }
    if (key == Qt::Key_Escape || (key >= Qt::Key_F1 && key <= Qt::Key_F14)) return {bReload, true};
    return {bReload, false};
}

bool CCustomControlSite::IsOwnPage(const QUrl& url, const QString& dataFolder) {
    if (url.scheme() == QLatin1String("about")) return url.path() == QLatin1String("blank");
    if (!url.isLocalFile() || !url.host().isEmpty()) return false;
    if (!QDir::isAbsolutePath(dataFolder)) return false;
    QString folder = QDir::cleanPath(dataFolder);
    if (!folder.endsWith(u'/')) folder += u'/';
    // Cleaned, so that ".." cannot lead out of the folder.
    const QString path = QDir::cleanPath(url.toLocalFile());
    return path.size() > folder.size() && path.startsWith(folder);
}

QString CCustomControlSite::DataFolder() { return QString::fromStdU16String(Samples::GetAppPath() + u"xml/"); }

void CCustomControlSite::ApplyPagePolicy(const QUrl& url) {
    // An own file that the site shows as content arrives as a data address (only the program itself
    // can open one at the top); any other address ends that.
    const bool bData = url.scheme() == QLatin1String("data");
    if (!bData) m_urlShownAsXml.clear();
    QWebEngineSettings* settings = m_pPage->settings();
    if (IsOwnPage(bData ? m_urlShownAsXml : url, m_strDataFolder))
        settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    else
        settings->resetAttribute(QWebEngineSettings::JavascriptEnabled);
}

} // namespace UI
