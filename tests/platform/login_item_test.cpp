/*
 * Tests the autostart support: how program arguments are quoted for a desktop entry's Exec key,
 * and how turning start at login on and off writes and removes the entry. A fixture redirects
 * XDG_CONFIG_HOME to a temporary folder for each test and restores the previous value afterwards,
 * so the user's real autostart folder is never touched. Further tests cover entries the desktop
 * marked as disabled, an unwritable folder and program paths that must be refused.
 */
#include "platform/login_item.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/qt_app.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

static const bool qt = testing::install_qt_application();

// A missing file reads as an empty string.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each argument as the Exec key must carry it, so that the desktop hands the program exactly it.
TEST(LoginItem, ExecArgumentsAreQuotedAndEscapedAsDesktopEntriesRequire) {
    // The expected values show two layers: a reserved character inside quotes gets a backslash,
    // then each backslash is doubled again, so `"` becomes `\\"` and `\` becomes four backslashes;
    // `%` is doubled without quoting, and a space, apostrophe or empty argument forces quotes.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/ombrix", "/usr/bin/ombrix"},
        {"--tray", "--tray"},
        {"/home/a b/ombrix", R"("/home/a b/ombrix")"},
        {R"(/opt/say "hi"/ombrix)", R"("/opt/say \\"hi\\"/ombrix")"},
        {"/opt/$HOME/ombrix", R"("/opt/\\$HOME/ombrix")"},
        {"/opt/`x`/ombrix", R"("/opt/\\`x\\`/ombrix")"},
        {R"(/opt/back\slash/ombrix)", R"("/opt/back\\\\slash/ombrix")"},
        {"/opt/100%/ombrix", "/opt/100%%/ombrix"},
        {"/opt/it's/ombrix", R"("/opt/it's/ombrix")"},
        {"", R"("")"},
    };
    for (const auto& [argument, quoted] : cases) EXPECT_EQ(quote_exec_argument(argument), quoted) << argument;
}

class StartAtLogin : public ::testing::Test {
protected:
    // The previous value, and whether there was one, are kept so TearDown can restore or unset it
    // exactly.
    void SetUp() override {
        const char* previous = std::getenv("XDG_CONFIG_HOME");
        if (previous != nullptr) saved_ = previous;
        had_ = previous != nullptr;
        ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    }
    void TearDown() override {
        if (had_) ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
    }
    std::filesystem::path entry() const { return home_.path() / "config/autostart/com.ombrix.toolbar.desktop"; }

    testing::TempDir home_;
    std::string saved_;
    bool had_ = false;
};

TEST_F(StartAtLogin, TurningItOnWritesTheAutostartEntryAndOffRemovesIt) {
    // The entry path must follow XDG_CONFIG_HOME, which is what keeps these tests inside the
    // temporary folder.
    EXPECT_EQ(autostart_entry_path(), entry());
    EXPECT_FALSE(start_at_login_enabled());

    ASSERT_TRUE(set_start_at_login(true, {"/opt/my apps/ombrix", "--tray"}).ok());
    EXPECT_TRUE(start_at_login_enabled());
    const std::string text = read(entry());
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=\"/opt/my apps/ombrix\" --tray\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=com.ombrix.toolbar\n"), std::string::npos) << text;

    // Turning it on again overwrites the entry rather than failing, and the new path, with no
    // space, is written unquoted.
    ASSERT_TRUE(set_start_at_login(true, {"/usr/bin/ombrix", "--tray"}).ok()) << "turning it on twice";
    EXPECT_NE(read(entry()).find("\nExec=/usr/bin/ombrix --tray\n"), std::string::npos) << "the newest binary wins";

    ASSERT_TRUE(set_start_at_login(false, {}).ok());
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_FALSE(start_at_login_enabled());
    EXPECT_TRUE(set_start_at_login(false, {}).ok()) << "turning it off twice";
}

TEST_F(StartAtLogin, AnEntryTheDesktopSwitchedOffCountsAsOff) {
    // Either marker alone must make an existing entry count as off.
    for (const char* mark : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        std::filesystem::create_directories(entry().parent_path());
        std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nExec=ombrix --tray\n" << mark << "\n";
        EXPECT_FALSE(start_at_login_enabled()) << mark;
    }
}

TEST_F(StartAtLogin, AFolderThatCannotBeWrittenFailsWithItsReason) {
    std::filesystem::create_directories(home_.path() / "config");
    // A regular file where the autostart folder belongs makes creating the folder fail.
    std::ofstream(home_.path() / "config/autostart") << "a file where the folder should be";
    const auto result = set_start_at_login(true, {"/usr/bin/ombrix", "--tray"});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("Could not create " + (home_.path() / "config/autostart").string() + ": ", 0), 0u)
        << result.error();
    EXPECT_FALSE(start_at_login_enabled());
}

TEST_F(StartAtLogin, AProgramPathTheDesktopCannotStartIsRefusedAndNothingIsWritten) {
    // A `%` in the program path and a lone byte 0xE9, which is not valid UTF-8, are both refused
    // before any file is written.
    for (const std::string program : {std::string("/opt/100%/ombrix"), std::string("/opt/caf\xE9/ombrix")}) {
        auto result = set_start_at_login(true, {program, "--tray"});
        ASSERT_FALSE(result.ok()) << program;
        EXPECT_EQ(result.error().rfind("Could not set start at login: the desktop cannot start a program at ", 0), 0u) << result.error();
        EXPECT_FALSE(std::filesystem::exists(entry())) << program;
    }
    // In an argument a `%` is accepted and written doubled, unlike in the program path.
    EXPECT_TRUE(set_start_at_login(true, {"/opt/ombrix", "--note=100%"}).ok()) << "a % in an argument is expanded";
    EXPECT_NE(read(entry()).find("\nExec=/opt/ombrix --note=100%%\n"), std::string::npos);
    EXPECT_TRUE(set_start_at_login(false, {"/opt/100%/ombrix"}).ok()) << "turning it off is never refused";
}

}  // namespace
}  // namespace ombrix
