#pragma once
// Files the page offers for download (the telemetry CSV) land in the user's download folder. Only
// data the page itself made (blob: URLs) is saved; the page never downloads from anywhere else.
#include <QString>
#include <QUrl>

class QWebEngineProfile;

namespace ombrix {

// A name for `suggested` inside `directory` that names no existing file: the base name only (no
// folders), and " (1)", " (2)", … before the extension when taken. Empty when nothing usable is left.
QString unique_download_name(const QString& directory, const QString& suggested);

bool is_page_made_download(const QUrl& url);

void save_page_downloads(QWebEngineProfile& profile);

}  // namespace ombrix
