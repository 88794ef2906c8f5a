#pragma once
// The app's own origin, ombrix://app: serves the page built into the binary.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace ombrix {

inline constexpr char kAppScheme[] = "ombrix";
inline constexpr char kAppHost[] = "app";

// Must run before the Qt application object is created.
void register_app_scheme();

QUrl app_url(const QString& path);
bool is_app_origin(const QUrl& url);

// Puts the security policy into the page's head: this web engine honours it only as a meta tag.
QByteArray with_security_policy(const QByteArray& html, const QString& policy);

// The Content-Type of one of the page's files, by its extension.
QByteArray mime_type_for(const QString& path);

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    AppSchemeHandler(QString content_security_policy, QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    QString policy_;
};

}  // namespace ombrix
