#include "platform/login_item.h"

#include <QSaveFile>
#include <QStandardPaths>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/text/utf8.h"

namespace ombrix {

namespace {
constexpr const char* kAppId = "com.ombrix.toolbar";

// A desktop that lets the user switch an entry off marks it in the file rather than deleting it.
bool switched_off(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return true;
    }
    return false;
}
}  // namespace

std::filesystem::path autostart_entry_path() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty()) return {};
    return std::filesystem::path(config.toStdString()) / "autostart" / (std::string(kAppId) + ".desktop");
}

// The desktop entry format quotes an argument with reserved characters in double quotes, escapes ", `,
// $ and \ inside them with a backslash, and then, as for every string value, writes each backslash
// twice; a literal % is written %%, since % starts a field code, and control characters take the
// string escapes \n, \r and \t.
std::string quote_exec_argument(const std::string& argument) {
    const std::string reserved = " \t\n\r\"'\\><~|&;$*?#()`";
    std::string escaped;
    bool needs_quotes = argument.empty();
    for (char c : argument) {
        if (reserved.find(c) != std::string::npos) needs_quotes = true;
        if (c == '\\') {
            escaped += "\\\\\\\\";
        } else if (c == '"' || c == '`' || c == '$') {
            escaped += "\\\\";
            escaped += c;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            escaped += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        } else if (c == '%') {
            escaped += "%%";
        } else {
            escaped += c;
        }
    }
    return needs_quotes ? "\"" + escaped + "\"" : escaped;
}

std::string autostart_entry(const std::vector<std::string>& command) {
    std::string exec;
    for (const auto& argument : command) exec += (exec.empty() ? "" : " ") + quote_exec_argument(argument);
    return std::string("[Desktop Entry]\n") +
           "Type=Application\n"
           "Name=Ombrix\n"
           "Comment=Starts the Ombrix toolbar in the tray\n"
           "Exec=" + exec + "\n" +
           "Icon=" + kAppId + "\n" +
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

#ifndef __APPLE__
bool start_at_login_enabled() {
    const auto path = autostart_entry_path();
    if (path.empty()) return false;
    std::ifstream in(path);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    return !switched_off(text.str());
}

namespace {

// A desktop entry is UTF-8 text, so a path that is not cannot be written into it. A "%" in the
// program's own path is written "%%" as the format asks, but GLib looks the program up before it
// reads field codes, finds no "%%" on disk and never starts the entry.
std::optional<std::string> unstartable_command(const std::vector<std::string>& command) {
    for (const auto& argument : command) {
        if (!is_valid_utf8(argument)) return "a path that is not UTF-8 text";
    }
    if (!command.empty() && command.front().find('%') != std::string::npos) return "a path that holds \"%\"";
    return std::nullopt;
}

}  // namespace

Status set_start_at_login(bool enabled, const std::vector<std::string>& command) {
    const auto path = autostart_entry_path();
    if (path.empty()) return fail("Could not set start at login: the configuration folder is unknown");
    if (auto why = enabled ? unstartable_command(command) : std::nullopt) {
        return fail("Could not set start at login: the desktop cannot start a program at " + *why + " (" +
                    utf8_lossy(command.front()) + "). Move Ombrix to a folder without it and try again.");
    }
    std::error_code error;
    if (!enabled) {
        std::filesystem::remove(path, error);
        if (error) return fail("Could not remove " + path.string() + ": " + error.message());
        return done();
    }
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return fail("Could not create " + path.parent_path().string() + ": " + error.message());
    QSaveFile file(QString::fromStdString(path.string()));
    const std::string text = autostart_entry(command);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0 || !file.commit()) {
        return fail("Could not write " + path.string() + ": " + file.errorString().toStdString());
    }
    return done();
}
#endif

}  // namespace ombrix
