// The embedded browser view of the dialog: it takes a placeholder control's place and shows local
// files or a blank page.
#pragma once

#include <QUrl>
#include <QWidget>

#include <memory>
#include <string>

class QWebEngineView;

namespace UI {

class CCustomControlSite;

// The dynamic property that carries a dialog control's id.
inline constexpr char kControlIdProperty[] = "controlId";

// The child of parent whose control id is id; nullptr when there is none.
QWidget* FindControl(QWidget* parent, int id);

class CHtmlCtrl : public QWidget {
    Q_OBJECT
public:
    CHtmlCtrl();
    ~CHtmlCtrl() override;

    // Replaces parent's control id by this view, in its rectangle grown by 2 pixels right and down.
    // False when there is no such control or no browser could be made; the placeholder is gone then.
    bool CreateOverControl(int id, QWidget* parent);
    // Hands the address to the browser and returns at once; nothing happens without a browser.
    void Navigate(const std::u16string& address);
    // Reloads the page shown, when there is a browser.
    void Refresh();

    // The address of the last Navigate that reached the browser.
    const std::u16string& GetRequestedAddress() const { return m_strRequestedAddress; }
    // The browser, or nullptr when there is none.
    QWebEngineView* GetBrowser() const { return m_pBrowser; }
    // The site that gives the browser its behaviours, or nullptr without a browser.
    CCustomControlSite* GetControlSite() const { return m_pSite.get(); }

    // The address a Navigate call hands to the browser: "about:..." as it is, anything else a local path.
    static QUrl UrlOf(const std::u16string& address);
    // Whether the browser component is installed well enough to be created without ending the program.
    static bool BrowserAvailable();

    // Whether pages show scroll bars; read when the browser is created.
    bool m_bShowScrollBars = true;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Makes the site through which the browser gets its behaviours.
    virtual std::unique_ptr<CCustomControlSite> CreateControlSite();

private:
    bool CreateBrowser();

    QWebEngineView* m_pBrowser = nullptr; // a child of this widget
    std::u16string m_strRequestedAddress;
    std::unique_ptr<CCustomControlSite> m_pSite;
};

} // namespace UI
