#include "shell/guarded_page.h"

#include <QDesktopServices>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>

#include "core/egress/link_handoff.h"
#include "shell/app_scheme.h"

namespace ombrix {

bool is_external_link(const QUrl& url) {
    return may_hand_to_system(url.toString(QUrl::FullyEncoded).toStdString());
}

GuardedPage::GuardedPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    // Copy buttons write the clipboard through the web API, which the engine refuses without this. It
    // grants writing only (reading needs JavascriptCanPaste, left off), and only this page's own origin
    // ever runs here.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    connect(this, &QWebEnginePage::newWindowRequested, this, &GuardedPage::open_outside);
}

bool GuardedPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    return is_app_origin(url);
}

void GuardedPage::open_outside(QWebEngineNewWindowRequest& request) {
    // No new window is ever opened: the request is dropped unless the OS can take the link.
    if (is_external_link(request.requestedUrl())) QDesktopServices::openUrl(request.requestedUrl());
}

}  // namespace ombrix
