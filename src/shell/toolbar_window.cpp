#include "shell/toolbar_window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWindow>
#include <cmath>
#include <optional>
#include <utility>

#include "core/toolbar/toolbar_size.h"
#include "shell/global_hotkey.h"
#include "shell/guarded_page.h"

namespace ombrix {

namespace {

std::optional<Monitor> monitor_of(const QScreen* screen) {
    if (screen == nullptr) return std::nullopt;
    const double scale = screen->devicePixelRatio();
    const QRect logical = screen->geometry();
    return Monitor{logical.width() * scale, logical.height() * scale, scale};
}

// The window as the commands see it. Tasks may still be running when the window is destroyed at exit,
// so the handle outlives the window (it is never freed) and every operation runs on the event-loop
// thread, where it finds out whether the window still exists.
class QtWindowHandle : public QObject, public WindowHandle {
public:
    explicit QtWindowHandle(ToolbarWindow& window) : window_(&window) {}

    Result<std::optional<Monitor>> current_monitor() override {
        return on_window_thread([](QWidget& window) -> Result<std::optional<Monitor>> {
            return monitor_of(window.windowHandle() ? window.windowHandle()->screen() : nullptr);
        });
    }

    Status set_size(double width, double height) override {
        return on_window_thread([&](QWidget& window) -> Status {
            // Qt sizes widgets in whole logical pixels.
            window.resize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
            return done();
        });
    }

    Status start_resize_east() override {
        return on_window_thread([](QWidget& window) -> Status {
            QWindow* handle = window.windowHandle();
            if (handle == nullptr || !handle->startSystemResize(Qt::RightEdge)) {
                return fail("The window system could not start a resize");
            }
            return done();
        });
    }

    Result<GlobalHotkeyStatus> global_hotkey() override {
        return on_window_thread([](ToolbarWindow& window) -> Result<GlobalHotkeyStatus> { return window.hotkey().status(); });
    }

    Result<GlobalHotkeyStatus> set_global_hotkey(const std::optional<Hotkey>& hotkey) override {
        return on_window_thread([&](ToolbarWindow& window) -> Result<GlobalHotkeyStatus> { return window.hotkey().set(hotkey); });
    }

private:
    // Runs `work` on the event-loop thread and waits for its result; window operations may only happen
    // there. Once the event loop has ended the caller waits for good, which only a task abandoned at
    // exit can do.
    template <class F>
    auto on_window_thread(F work) -> decltype(work(std::declval<ToolbarWindow&>())) {
        using Outcome = decltype(work(std::declval<ToolbarWindow&>()));
        auto run = [&]() -> Outcome {
            if (window_.isNull()) return fail("The window is gone");
            return work(*window_);
        };
        if (QThread::currentThread() == thread()) return run();
        std::optional<Outcome> result;
        QMetaObject::invokeMethod(this, [&] { result.emplace(run()); }, Qt::BlockingQueuedConnection);
        if (!result) return fail("The window is gone");
        return std::move(*result);
    }

    QPointer<ToolbarWindow> window_;
};

}  // namespace

ToolbarWindow::ToolbarWindow(const WindowConfig& config, QWebEngineProfile* profile)
    : view_(new QWebEngineView(this)), page_(new GuardedPage(profile, view_)), hotkey_(new GlobalHotkey(this)) {
    setWindowTitle(QString::fromStdString(config.title));
    setObjectName(QString::fromStdString(config.label));
    Qt::WindowFlags flags = Qt::Window;
    if (!config.decorations) flags |= Qt::FramelessWindowHint;
    if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (!config.shadow) flags |= Qt::NoDropShadowWindowHint;
    setWindowFlags(flags);
    if (config.transparent) {
        setAttribute(Qt::WA_TranslucentBackground);
        page_->setBackgroundColor(Qt::transparent);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->setPage(page_);
    resize(static_cast<int>(config.width), static_cast<int>(config.height));
    move(static_cast<int>(config.x), static_cast<int>(config.y));
    handle_ = new QtWindowHandle(*this);
}

ToolbarWindow::~ToolbarWindow() = default;

void ToolbarWindow::size_for_console() {
    // Not shown yet, the window has no screen of its own: the one under its position stands in.
    QScreen* screen = QGuiApplication::screenAt(geometry().topLeft());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    const WindowSize size = toolbar_size(monitor_of(screen), true, std::nullopt);
    resize(static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
}

void ToolbarWindow::start_move() {
    if (QWindow* handle = windowHandle()) handle->startSystemMove();
}

void ToolbarWindow::summon() {
    show();
    raise();
    activateWindow();
    emit summoned();
}

void ToolbarWindow::toggle() {
    if (isVisible() && (isActiveWindow() || has_x_keyboard_focus(static_cast<std::uintptr_t>(winId())))) {
        hide();
    } else {
        summon();
    }
}

}  // namespace ombrix
