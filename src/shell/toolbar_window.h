#pragma once
// The one window, "main": borderless, transparent, always on top, with the console page in it.
#include <QWidget>

#include "app/app_config.h"
#include "core/toolbar/window_handle.h"

class QWebEngineView;
class QWebEngineProfile;

namespace ombrix {

class GlobalHotkey;
class GuardedPage;

class ToolbarWindow : public QWidget {
    Q_OBJECT
public:
    ToolbarWindow(const WindowConfig& config, QWebEngineProfile* profile);
    ~ToolbarWindow() override;

    GuardedPage& page() { return *page_; }
    QWebEngineView& view() { return *view_; }
    // The window as the commands see it; safe to use from worker threads, and valid until the process
    // ends, even after the window is gone.
    WindowHandle& handle() { return *handle_; }

    // The page opens the console expanded as it starts, so the window is given that size before it is
    // first shown: the first frame is painted once, at its final size, rather than at the bar's size
    // and again after a resize.
    void size_for_console();
    void start_move();
    // Shown, raised and activated, and the page told to expand with the task field focused (the
    // tray's Show Toolbar, another start, `ombrix --show`, the global hotkey).
    void summon();
    // Hidden when shown and active, otherwise summoned: what the global hotkey and `ombrix --toggle` do.
    void toggle();
    // Grabbed on the window's behalf; released when the window goes, which is at quit.
    GlobalHotkey& hotkey() { return *hotkey_; }

signals:
    void summoned();

private:
    QWebEngineView* view_;
    GuardedPage* page_;
    GlobalHotkey* hotkey_;
    WindowHandle* handle_;  // never freed, see handle()
};

}  // namespace ombrix
