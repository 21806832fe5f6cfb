// The host site of the HTML view: it makes the browser a quiet display inside a dialog.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

#include <memory>

class QWebEngineDownloadRequest;
class QWebEngineProfile;
class QWebEngineView;

namespace UI {

class CHtmlCtrl;

// What the key filter decides for one key-down.
struct KeyDecision {
    bool bReload;  // reload the page first
    bool bHandled; // the host has dealt with the key: the page never sees it
    bool operator==(const KeyDecision&) const = default;
};

class CCustomControlSite : public QObject {
    Q_OBJECT
public:
    explicit CCustomControlSite(CHtmlCtrl& view);
    ~CCustomControlSite() override;

    // Gives the browser its page and behaviours: no context menu, no border, scroll bars as the
    // view says, keys filtered, text not selectable, scripts on the program's own pages.
    void Attach(QWebEngineView& browser);

    // The key filter for a key-down of key (a Qt::Key) with Ctrl and Alt as held now:
    // Ctrl+Alt reloads and goes on as Ctrl alone; Ctrl with Enter, A, D, F, H, I, N, O, P, F3 or F4,
    // Alt without Ctrl, Esc and F1 to F14 are handled; everything else reaches the page.
    static KeyDecision TranslateAccelerator(int key, bool bCtrl, bool bAlt);
    // Whether the address is one of the program's own pages: "about:blank", or a local file
    // inside the data folder (an absolute folder path, with or without its trailing "/").
    static bool IsOwnPage(const QUrl& url, const QString& dataFolder);
    // The data folder beside the executable, ending in "/".
    static QString DataFolder();

    // The page, with its settings, that the browser shows.
    QWebEnginePage* GetPage() const { return m_pPage.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class CHostPage;

    // Scripts on for the program's own pages; the browser's default elsewhere.
    void ApplyPagePolicy(const QUrl& url);
    void WatchChild(QObject* child);
    void ShowOwnFileAsXml(QWebEngineDownloadRequest* download);

    CHtmlCtrl& m_pView; // the view that made the site and outlives it
    QWebEngineView* m_pBrowser = nullptr;
    QString m_strDataFolder;
    QUrl m_urlShownAsXml; // the own file last shown as content
    std::unique_ptr<QWebEngineProfile> m_pProfile;
    std::unique_ptr<QWebEnginePage> m_pPage;
};

} // namespace UI
