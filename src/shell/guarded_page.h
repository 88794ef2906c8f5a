#pragma once
// The page of the toolbar window. It never leaves the app's own origin: the bridge to the core is
// attached to this page, so any other origin loaded here could call every command.
#include <QWebEnginePage>

class QWebEngineNewWindowRequest;

namespace ombrix {

// Links the user opens in a new window that the operating system may handle instead of the toolbar:
// http, https, and mailto with at most a subject and a body.
bool is_external_link(const QUrl& url);

class GuardedPage : public QWebEnginePage {
    Q_OBJECT
public:
    GuardedPage(QWebEngineProfile* profile, QObject* parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;

private:
    void open_outside(QWebEngineNewWindowRequest& request);
};

}  // namespace ombrix
