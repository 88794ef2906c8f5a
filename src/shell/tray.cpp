#include "shell/tray.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include "app/command_line.h"
#include "platform/login_item.h"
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
    {"login", "Start at Login", ""},
    {"about", "About Ombrix", ""},
    {"quit", "Quit Ombrix", "Ctrl+Q"},  // Qt shows Ctrl on Linux and Command on macOS
};
}  // namespace

void handle_tray_entry(const QString& id, ToolbarWindow* window) {
    if (id == "show") {
        if (window != nullptr) window->summon();
    } else if (id == "hide") {
        if (window != nullptr) window->hide();
    } else if (id == "quit") {
        QCoreApplication::exit(0);
    }
}

namespace {
// A login starts this very binary with only the tray icon showing.
void set_start_at_login_from_menu(QAction* item, bool enabled) {
    const std::vector<std::string> command{QCoreApplication::applicationFilePath().toStdString(), kTrayOnlyOption};
    if (auto changed = set_start_at_login(enabled, command); !changed) {
        QMessageBox::warning(nullptr, "Ombrix", QString::fromStdString(changed.error()));
    }
    item->setChecked(start_at_login_enabled());
}

void show_about(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Information, "About Ombrix", text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}
}  // namespace

Status build_tray(QApplication& app, ToolbarWindow* window, const QString& about_text) {
    auto* menu = new QMenu();
    for (const auto& entry : kEntries) {
        auto* action = menu->addAction(QString::fromUtf8(entry.text));
        if (action == nullptr) return fail(std::string("could not create the tray menu entry ") + entry.id);
        action->setObjectName(entry.id);
        action->setEnabled(true);
        if (*entry.accelerator != '\0') action->setShortcut(QKeySequence(QString::fromUtf8(entry.accelerator)));
        const QString id = QString::fromUtf8(entry.id);
        if (id == "login") {
            action->setCheckable(true);
            action->setChecked(start_at_login_enabled());
            // The entry may have been changed outside the app since the menu was last open.
            QObject::connect(menu, &QMenu::aboutToShow, action, [action] { action->setChecked(start_at_login_enabled()); });
            QObject::connect(action, &QAction::triggered, &app, [action](bool checked) { set_start_at_login_from_menu(action, checked); });
        } else if (id == "about") {
            QObject::connect(action, &QAction::triggered, &app, [about_text] { show_about(about_text); });
        } else {
            QObject::connect(action, &QAction::triggered, &app, [id, window] { handle_tray_entry(id, window); });
        }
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
    // Gone before the application object: a tray icon that a tray has embedded, destroyed while the
    // application ends, crashes the process at exit.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [tray, menu] {
        delete tray;
        delete menu;
    });
    return done();
}

}  // namespace ombrix
