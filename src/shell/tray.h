#pragma once
// The tray icon "main-tray" with Show, Hide, Start at Login, About and Quit.
#include <QString>

#include "core/result.h"

class QApplication;

namespace ombrix {

class ToolbarWindow;

// What the tray menu asks of the application, by entry id.
void handle_tray_entry(const QString& id, ToolbarWindow* window);

// Creates the icon and its menu; they stay registered with the application until exit. `about_text`
// is what About Ombrix shows.
Status build_tray(QApplication& app, ToolbarWindow* window, const QString& about_text);

}  // namespace ombrix
