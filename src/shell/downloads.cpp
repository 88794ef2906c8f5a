/*
 * Saves downloads that the page itself builds as blob URLs into the user's download folder. Each
 * file gets a name that neither escapes the folder nor overwrites a file already there, and other
 * downloads are left unaccepted.
 */
#include "shell/downloads.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

namespace ombrix {

QString unique_download_name(const QString& directory, const QString& suggested) {
    // The page chooses the name, so it must not reach outside the folder.
    const QString name = QFileInfo(QString(suggested).replace('\\', '/')).fileName();
    if (name.isEmpty() || name == "." || name == "..") return {};
    const QDir folder(directory);
    if (!folder.exists(name)) return name;
    const QFileInfo parts(name);
    // A taken name gets a counter before its last suffix: report.pdf becomes "report (1).pdf",
    // then "report (2).pdf". A name with no base, such as .profile, gets the counter at its end:
    // ".profile (1)".
    const QString stem = parts.completeBaseName().isEmpty() ? name : parts.completeBaseName();
    const QString extension = parts.completeBaseName().isEmpty() ? QString() : parts.suffix();
    for (int n = 1;; ++n) {
        QString candidate = QString("%1 (%2)").arg(stem).arg(n);
        if (!extension.isEmpty()) candidate += "." + extension;
        if (!folder.exists(candidate)) return candidate;
    }
}

bool is_page_made_download(const QUrl& url) { return url.scheme() == QLatin1String("blob"); }

void save_page_downloads(QWebEngineProfile& profile) {
    QObject::connect(&profile, &QWebEngineProfile::downloadRequested, &profile, [](QWebEngineDownloadRequest* download) {
        if (!is_page_made_download(download->url())) return;  // not accepted: the engine cancels it
        const QString directory = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // The folder is created when missing. Without a folder, or with an unusable name, the
        // download stays unaccepted.
        if (directory.isEmpty() || !QDir().mkpath(directory)) return;
        const QString name = unique_download_name(directory, download->suggestedFileName());
        if (name.isEmpty()) return;
        download->setDownloadDirectory(directory);
        download->setDownloadFileName(name);
        download->accept();
    });
}

}  // namespace ombrix
