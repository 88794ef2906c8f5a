#include "shell/run.h"

#include <QApplication>
#include <QFile>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QShortcut>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <pthread.h>
#include <unistd.h>

#include "app/app_config.h"
#include "app/services.h"
#include "core/bus/bus.h"
#include "core/settings/settings_file.h"
#include "shell/app_scheme.h"
#include "platform/app_paths.h"
#include "shell/bridge.h"
#include "shell/downloads.h"
#include "shell/global_hotkey.h"
#include "shell/guarded_page.h"
#include "shell/quit_signals.h"
#include "shell/single_instance.h"
#include "shell/toolbar_window.h"
#include "shell/tray.h"

namespace ombrix {

namespace {

[[noreturn]] void abort_with(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// The settings are checked with std::regex, whose matcher recurses about once per character in
// libstdc++; this thread gives it a stack of known size (8 MiB) whatever the process started with.
Result<AppConfig> build_config_on_helper_thread() {
    struct Job {
        std::optional<Result<AppConfig>> result;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8u << 20);
    pthread_t thread;
    auto body = [](void* raw) -> void* {
        static_cast<Job*>(raw)->result.emplace(build_app_config(build_csp_settings()));
        return nullptr;
    };
    if (pthread_create(&thread, &attributes, body, &job) != 0) abort_with("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

QString read_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// The web channel client and our shim, as one script that runs before the page's own scripts. The shim
// also tells the page whether the window is drawn in software (see bridge_shim.js).
Status install_bridge(GuardedPage& page, Bridge& bridge) {
    const QString channel_js = read_resource(":/qtwebchannel/qwebchannel.js");
    const bool software = qgetenv("QT_QUICK_BACKEND") == "software";
    const QString shim_js = read_resource(":/shell/bridge_shim.js")
                                .replace(QStringLiteral("__OMBRIX_RENDERS_IN_SOFTWARE__"), software ? "true" : "false");
    if (channel_js.isEmpty() || shim_js.isEmpty()) return fail("the page bridge scripts are missing");
    auto* channel = new QWebChannel(&page);
    channel->registerObject("bridge", &bridge);
    page.setWebChannel(channel, QWebEngineScript::MainWorld);
    QWebEngineScript script;
    script.setName("ombrix-bridge");
    script.setSourceCode(channel_js + "\n" + shim_js);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page.scripts().insert(script);
    return done();
}

// A machine with no GPU device at all gets Qt Quick's software renderer from the start, and no OpenGL
// integration: otherwise the web engine still makes its shared OpenGL context, and loading Mesa for
// that alone costs some 37 MiB and a tenth of a second of start-up. An explicit QT_QUICK_BACKEND or
// QT_XCB_GL_INTEGRATION is left alone.
void render_in_software_without_gpu_device() {
#ifdef Q_OS_LINUX
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) return;
    std::error_code error;
    if (std::filesystem::directory_iterator("/dev/dri", error) != std::filesystem::directory_iterator()) return;
    qputenv("QT_QUICK_BACKEND", "software");
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
#endif
}

// In a Wayland session the toolbar runs through Xwayland: a native Wayland window cannot choose where it
// appears or ask to stay above other windows (the protocol offers neither), while an X window asks for
// both, and window managers that support them (GNOME's does) honour them. Only when the session offers
// Xwayland (DISPLAY is set), and never over a platform the user chose with QT_QPA_PLATFORM.
void run_through_xwayland_in_wayland_session() {
#ifdef Q_OS_LINUX
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("DISPLAY")) return;
    qputenv("QT_QPA_PLATFORM", "xcb");
#endif
}

// Without a GPU, Mesa runs OpenGL on the CPU (llvmpipe). Composing the page through it costs about
// 45 MiB and a third of the start-up time more than Qt Quick's own software renderer, which draws the
// same window. With a real GPU nothing changes; an explicit QT_QUICK_BACKEND is left alone.
void prefer_software_rendering_without_gpu() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) return;
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) return;
    const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const bool emulated = renderer != nullptr && (std::strstr(renderer, "llvmpipe") != nullptr ||
                                                  std::strstr(renderer, "softpipe") != nullptr ||
                                                  std::strstr(renderer, "Software Rasterizer") != nullptr);
    context.doneCurrent();
    if (emulated) qputenv("QT_QUICK_BACKEND", "software");
}

QString about_text(const AppIdentity& identity, const AppPaths& paths) {
    const QString model_home = QString::fromStdString(paths.data_dir.empty() ? "~/.local/share/com.ombrix.toolbar" : paths.data_dir.string());
    return QString::fromStdString(identity.product_name + " " + identity.version + "\n" + identity.description) +
           "\n\nTalkback transcribes on this computer with the speech model ggml-tiny.en.bin, which is not "
           "installed with the app. Run ombrix-fetch-speech-model in a terminal to download it, or place the file in " +
           model_home + ", then try talkback again.";
}

// Qt WebEngine runs without Chromium's sandbox when this variable is set or either list of switches
// turns it off.
bool web_sandbox_disabled(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-sandbox") == 0) return true;
    }
    return qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ').contains("--no-sandbox");
}

// The zygote only exists to start sandboxed renderers quickly. Without the sandbox it buys nothing,
// yet launching it (two processes, forked from this large one) holds start-up up by about a quarter
// of a second and keeps some 15 MiB in use. Chromium refuses to go without it while sandboxed.
void skip_zygote_without_sandbox(int argc, char** argv) {
#ifdef Q_OS_LINUX
    if (!web_sandbox_disabled(argc, argv)) return;
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.split(' ').contains("--no-zygote")) return;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.isEmpty() ? "--no-zygote" : flags + " --no-zygote");
#else
    (void)argc;
    (void)argv;
#endif
}

void act_on_window(ToolbarWindow& window, InstanceAction action) {
    switch (action) {
        case InstanceAction::show:
            window.summon();
            break;
        case InstanceAction::toggle:
            window.toggle();
            break;
        case InstanceAction::hide:
            window.hide();
            break;
    }
}

// The hotkey the settings keep (the default until the person chooses); the page changes it later
// through toolbar_set_global_hotkey.
void start_global_hotkey(ToolbarWindow& window, const std::filesystem::path& data_dir) {
    window.hotkey().set_from_setting(peek_setting(data_dir, GLOBAL_HOTKEY_SETTING).value_or(std::string(DEFAULT_GLOBAL_HOTKEY)));
    QObject::connect(&window.hotkey(), &GlobalHotkey::pressed, &window, &ToolbarWindow::toggle);
}

}  // namespace

int act_on_running_instance(int argc, char** argv, InstanceAction action) {
    // The data folder is found through Qt's standard paths, which want an application object; no
    // display is needed, so this works from a desktop's key binding or a terminal alike.
    QCoreApplication app(argc, argv);
    auto acted = SingleInstance::ask_running(resolve_app_paths().data_dir, action);
    if (!acted) {
        std::fprintf(stderr, "%s\n", acted.error().c_str());
        return 1;
    }
    if (!*acted) {
        std::fprintf(stderr, "%s\n", kNotRunning);
        return 1;
    }
    return 0;
}

int run(int argc, char** argv, const StartRequest& request) {
    auto config = build_config_on_helper_thread();
    if (!config) {
        std::fprintf(stderr, "Ombrix could not build its configuration: %s\n", config.error().c_str());
        return 101;
    }

    register_app_scheme();
    skip_zygote_without_sandbox(argc, argv);
    run_through_xwayland_in_wayland_session();
    render_in_software_without_gpu_device();
    // Destroyed explicitly below: its end is what shuts the web engine down.
    auto* app = new QApplication(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(config->identity.product_name));
    QApplication::setApplicationVersion(QString::fromStdString(config->identity.version));
    QApplication::setOrganizationDomain("ombrix.com");
    // Ties the window to the installed desktop entry (its icon and name in the desktop's task list).
    QGuiApplication::setDesktopFileName(QString::fromStdString(config->identity.bundle_identifier));
    QIcon icon;
    icon.addFile(":/shell/icon-32.png");
    icon.addFile(":/shell/icon-128.png");
    QApplication::setWindowIcon(icon);

    // Before anything of the web engine starts: a second start only hands over and ends.
    auto instance = SingleInstance::claim(resolve_app_paths().data_dir, !request.tray_only);
    if (!instance) {
        std::fprintf(stderr, "%s\n", instance.error().c_str());
        delete app;
        return 1;
    }
    if (*instance == nullptr) {
        delete app;
        return 0;
    }

    quit_on_termination_signals(app);
    prefer_software_rendering_without_gpu();

    // Never freed: tasks still running at exit are abandoned, and they use the bus and its workers.
    Services* services = make_services().release();
    const auto* commands = new CommandTable(build_command_table(*services));
    const auto* bus = new Bus(*commands, services->workers);

    auto* profile = new QWebEngineProfile("ombrix", app);
    profile->setPersistentStoragePath(QString::fromStdString((services->paths.data_dir / "webview").string()));
    profile->installUrlSchemeHandler(kAppScheme,
                                     new AppSchemeHandler(QString::fromStdString(config->content_security_policy), app));
    save_page_downloads(*profile);

    int status = 0;
    {
        ToolbarWindow window(config->window, profile);
        // Never freed either: tasks still running at exit hand their answers to it.
        auto* bridge = new Bridge(*bus, window);
        if (auto installed = install_bridge(window.page(), *bridge); !installed) {
            abort_with("error while running Ombrix: " + installed.error());
        }
        // The page holds keyboard focus, so the quit accelerator must also live on the window.
        auto* quit = new QShortcut(QKeySequence("Ctrl+Q"), &window);
        QObject::connect(quit, &QShortcut::activated, app, [] { QCoreApplication::exit(0); });

        window.size_for_console();
        window.page().load(app_url(QString::fromStdString(config->window.start_page)));
        // A start at login shows only the tray icon; the toolbar waits for Show Toolbar or another start.
        if (config->window.visible && !request.tray_only) window.summon();
        QObject::connect(instance->get(), &SingleInstance::action_requested, &window,
                         [&window](InstanceAction action) { act_on_window(window, action); });
        start_global_hotkey(window, services->paths.data_dir);
        if (auto tray = build_tray(*app, &window, about_text(config->identity, services->paths)); !tray) {
            abort_with("error while running Ombrix: " + tray.error());
        }

        status = QApplication::exec();
        // The page is going: its streams stop now and close their connections.
        bus->cancel_all();
    }
    // The page goes before its profile, and the profile before the application. Only the end of the
    // application shuts the web engine down, and only that writes the page's local storage to disk:
    // leaving out this step loses what the page stored just before the quit.
    delete profile;
    // Released before the process ends, so that a new start at once becomes the instance.
    (*instance)->release();
    delete app;
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace ombrix
