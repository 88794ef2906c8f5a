#include "shell/tray.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include "shell/toolbar_window.h"

namespace ombrix {

namespace {
struct TrayEntry {
    const char* id;
    const char* text;
    const char* accelerator;  // empty: none shown
};
constexpr TrayEntry kEntries[] = {
    {"show", "Show Toolbar", ""},
    {"hide", "Hide Toolbar", ""},
    {"quit", "Quit Ombrix", "Ctrl+Q"},  // Qt shows Ctrl on Linux and Command on macOS
};
}  // namespace

void handle_tray_entry(const QString& id, ToolbarWindow* window) {
    if (id == "show") {
        if (window != nullptr) window->show_and_focus();
    } else if (id == "hide") {
        if (window != nullptr) window->hide();
    } else if (id == "quit") {
        QCoreApplication::exit(0);
    }
}

Status build_tray(QApplication& app, ToolbarWindow* window) {
    auto* menu = new QMenu();
    for (const auto& entry : kEntries) {
        auto* action = menu->addAction(QString::fromUtf8(entry.text));
        if (action == nullptr) return fail(std::string("could not create the tray menu entry ") + entry.id);
        action->setObjectName(entry.id);
        action->setEnabled(true);
        if (*entry.accelerator != '\0') action->setShortcut(QKeySequence(QString::fromUtf8(entry.accelerator)));
        const QString id = QString::fromUtf8(entry.id);
        QObject::connect(action, &QAction::triggered, &app, [id, window] { handle_tray_entry(id, window); });
    }
    const QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) return fail("could not create the tray icon: the application icon is missing");
    auto* tray = new QSystemTrayIcon(icon, &app);
    tray->setObjectName("main-tray");
    tray->setToolTip("Ombrix");
    tray->setContextMenu(menu);
    // Clicking the icon opens the menu, as on macOS.
    QObject::connect(tray, &QSystemTrayIcon::activated, menu, [menu](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) menu->popup(QCursor::pos());
    });
    tray->show();
    return done();
}

}  // namespace ombrix
