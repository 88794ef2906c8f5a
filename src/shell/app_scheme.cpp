#include "shell/app_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace ombrix {

void register_app_scheme() {
    QWebEngineUrlScheme scheme(kAppScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl app_url(const QString& path) {
    QUrl url;
    url.setScheme(kAppScheme);
    url.setHost(kAppHost);
    url.setPath(path.startsWith('/') ? path : "/" + path);
    return url;
}

bool is_app_origin(const QUrl& url) {
    return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost) && url.port() == -1 &&
           url.userInfo().isEmpty();
}

QByteArray mime_type_for(const QString& path) {
    // The page's own file types, named here: looking them up in the system's MIME database would load
    // that whole database on the first request, which holds the page's start up.
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
        {".woff2", "font/woff2"},      {".svg", "image/svg+xml"},  {".png", "image/png"},
        {".ico", "image/x-icon"},      {".json", "application/json"}, {".txt", "text/plain"},
    };
    // The first listed extension the path ends with decides, so "/main.js" gives text/javascript;
    // an unknown extension falls back to a generic byte stream.
    for (const auto& [extension, type] : kTypes) {
        if (path.endsWith(QLatin1String(extension))) return type;
    }
    return "application/octet-stream";
}

QByteArray with_security_policy(const QByteArray& html, const QString& policy) {
    const QByteArray meta =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy.toHtmlEscaped().toUtf8() + "\">";
    const int head = html.indexOf("<head>");
    if (head < 0) return meta + html;
    QByteArray out = html;
    // Six is the length of "<head>", so the tag goes just after it; a page without that exact tag
    // gets the tag in front of everything.
    out.insert(head + 6, meta);
    return out;
}

AppSchemeHandler::AppSchemeHandler(QString content_security_policy, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), policy_(std::move(content_security_policy)) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (!is_app_origin(url) || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    QString path = url.path();
    if (path.isEmpty() || path == "/") path = "/index.html";
    // Any ".." in the path is refused before the path is joined to the resource prefix.
    if (path.contains("..")) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    QFile file(":/ui" + path);
    if (!file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QByteArray body = file.readAll();
    if (path == "/index.html") body = with_security_policy(body, policy_);
    const QByteArray mime = mime_type_for(path);
    // The buffer is a child of the job, so it is freed with the job.
    auto* buffer = new QBuffer(job);
    buffer->setData(body);
    job->reply(mime, buffer);
}

}  // namespace ombrix
