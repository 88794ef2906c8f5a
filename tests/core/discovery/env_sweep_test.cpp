#include "core/discovery/env_sweep.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// A generated home folder: files, folders and links named relative to it.
class Home {
public:
    const fs::path& root() const { return dir_.path(); }
    std::string at(const std::string& relative) const { return (root() / relative).string(); }

    std::string file(const std::string& relative, const std::string& text = "KEY=value\n") const {
        const fs::path path = root() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    void folder(const std::string& relative) const { fs::create_directories(root() / relative); }
    void link(const std::string& relative, const fs::path& target) const {
        const fs::path path = root() / relative;
        fs::create_directories(path.parent_path());
        fs::create_symlink(target, path);
    }
    Paths sweep() const { return sweep_env_files(root().string()).paths; }

private:
    testing::TempDir dir_;
};

// Sets HOME (or unsets it) for one test and puts the old value back.
class HomeVariable {
public:
    explicit HomeVariable(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("HOME")) old_ = old;
        if (value) {
            ::setenv("HOME", value->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    ~HomeVariable() {
        if (old_) ::setenv("HOME", old_->c_str(), 1);
    }

private:
    std::optional<std::string> old_;
};

TEST(EnvFileName, MatchesDotEnvAndDotEnvDotAnything) {
    for (const char* name : {".env", ".env.local", ".env.production", ".env.example", ".env."}) {
        EXPECT_TRUE(is_env_file_name(name)) << name;
    }
    for (const char* name : {".envrc", "env", ".ENV", "a.env", ".env-local", " .env", ""}) {
        EXPECT_FALSE(is_env_file_name(name)) << name;
    }
}

TEST(EnvSweep, TheHomeFoldersOwnFileIsAnsweredOnceThoughCollectedTwice) {
    Home home;
    home.file(".env");
    EXPECT_EQ(home.sweep(), Paths{home.at(".env")});
}

TEST(EnvSweep, DepthIsCountedFromEachStartFolder) {
    Home home;
    home.file("Projects/app/.env.local");          // 1 below Projects, 2 below home
    home.file("Projects/app/sub/.env");            // 2 below Projects: only the Projects start reaches it
    home.file("Projects/app/sub/deeper/.env");     // 3 below Projects: never
    home.file("notes/a/.env");                     // 2 below home
    home.file("notes/a/b/.env");                   // 3 below home, and notes is no start folder
    home.file("workspace/x/y/.env.production");    // the last start folder counts too
    EXPECT_EQ(home.sweep(), (Paths{home.at("Projects/app/.env.local"), home.at("Projects/app/sub/.env"),
                                   home.at("notes/a/.env"), home.at("workspace/x/y/.env.production")}));
}

TEST(EnvSweep, SkippedFolderNamesAreExactAndCaseSensitiveAndDotFoldersAreNeverEntered) {
    Home home;
    for (const auto skipped : ENV_SWEEP_SKIPPED_FOLDERS) home.file("Projects/" + std::string(skipped) + "/.env");
    home.file("Projects/app/node_modules/pkg/.env");
    for (int i = 0; i < 300; ++i) home.file("Projects/app/node_modules/dep" + std::to_string(i) + "/index.js");
    home.file(".config/.env");
    home.file("Projects/.hidden/.env");
    home.file("Projects/Build/.env");         // capital B: not the skipped "build"
    home.file("Projects/node_modules2/.env");  // not exactly a skipped name
    const auto sweep = sweep_env_files(home.root().string());
    EXPECT_EQ(sweep.paths, (Paths{home.at("Projects/Build/.env"), home.at("Projects/node_modules2/.env")}));
    // The 300 dependency folders were never listed.
    EXPECT_LT(sweep.entries_read, 100u);
}

TEST(EnvSweep, OnlyNonFoldersWithAnEnvNameAreCollected) {
    Home home;
    home.file("code/.env.d/.env");  // a folder named like a .env file: neither collected nor entered
    home.file("code/.envrc");
    home.file("code/env");
    home.file("code/.env.example");
    home.folder("code/app/.env");   // a folder named .env
    EXPECT_EQ(home.sweep(), Paths{home.at("code/.env.example")});
}

TEST(EnvSweep, LinksToFilesAreCollectedAndLinksToFoldersAreNotEntered) {
    Home home;
    testing::TempDir elsewhere;
    std::ofstream(elsewhere.path() / "real.env") << "A=1\n";
    fs::create_directories(elsewhere.path() / "folder");
    std::ofstream(elsewhere.path() / "folder" / ".env") << "A=1\n";

    home.link("Projects/app/.env", elsewhere.path() / "real.env");
    home.link("Projects/linked", elsewhere.path() / "folder");
    home.link("Projects/loop", home.root() / "Projects");  // would loop if entered
    home.link("dev/.env.dangling", elsewhere.path() / "missing");  // nothing to read: not listed
    EXPECT_EQ(home.sweep(), (Paths{home.at("Projects/app/.env")}));
}

TEST(EnvSweep, AStartFolderThatIsALinkIsWalkedUnderItsOwnName) {
    Home home;
    testing::TempDir elsewhere;
    fs::create_directories(elsewhere.path() / "app");
    std::ofstream(elsewhere.path() / "app" / ".env") << "A=1\n";
    home.link("repos", elsewhere.path());
    home.link(".env", elsewhere.path() / "app" / ".env");  // the home's own file may be a link as well
    EXPECT_EQ(home.sweep(), (Paths{home.at(".env"), home.at("repos/app/.env")}));
}

TEST(EnvSweep, TheCapOfFortyCountsDuplicatesBeforeTheyAreRemoved) {
    Home home;
    // Found twice each: by the home folder's walk and again by the Projects start.
    for (int i = 0; i < 25; ++i) home.file("Projects/p" + std::to_string(100 + i) + "/.env");
    // Only the "code" start reaches this one, after the list is already full of duplicates.
    home.file("code/a/b/.env");
    const auto sweep = sweep_env_files(home.root().string());
    EXPECT_EQ(sweep.paths.size(), 25u);
    for (const auto& path : sweep.paths) EXPECT_NE(path, home.at("code/a/b/.env"));
}

TEST(EnvSweep, NoMoreThanFortyPathsAreCollected) {
    Home home;
    for (int i = 0; i < 60; ++i) home.file("notes/n" + std::to_string(100 + i) + "/.env");
    EXPECT_EQ(home.sweep().size(), ENV_SWEEP_MAX_FILES);
}

TEST(EnvSweep, PathsAreSortedByByteValueAndInvalidNameBytesAreReplaced) {
    Home home;
    home.file("src/beta/.env");
    home.file("src/Zulu/.env");
    home.file("src/_x/.env");
    home.file("src/\xc3\xa9t\xc3\xa9/.env");  // é sorts after every ASCII letter by byte
    home.file("src/bad\xff/.env");
    EXPECT_EQ(home.sweep(), (Paths{home.at("src/Zulu/.env"), home.at("src/_x/.env"), home.at("src/bad\xEF\xBF\xBD/.env"),
                                   home.at("src/beta/.env"), home.at("src/\xc3\xa9t\xc3\xa9/.env")}));
}

TEST(FindEnvFiles, ReadsTheHomeVariable) {
    Home home;
    home.file("Desktop/.env");
    HomeVariable variable(home.root().string() + "/");  // a trailing slash spells the same folder
    auto found = find_env_files();
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, Paths{home.at("Desktop/.env")});
}

TEST(FindEnvFiles, FailsWhenTheHomeVariableIsUnsetEmptyOrNotText) {
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>(""),
                                                     std::optional<std::string>("/tmp/\xff")}) {
        HomeVariable variable(value);
        auto found = find_env_files();
        ASSERT_FALSE(found.ok()) << value.value_or("(unset)");
        EXPECT_EQ(found.error(), "Could not resolve home directory");
    }
}

TEST(ReadEnvFile, AnswersTheParsedVariables) {
    Home home;
    const auto path = home.file("Projects/app/.env.local", "export OPENAI_API_KEY=\"sk-1\"\r\n# note\r\nX=1");
    auto variables = read_env_file(path);
    ASSERT_TRUE(variables.ok()) << variables.error();
    EXPECT_EQ(*variables, (EnvMap{{"OPENAI_API_KEY", "sk-1"}, {"X", "1"}}));
}

TEST(ReadEnvFile, FailsWithTheReasonAndThePathAsGiven) {
    Home home;
    home.file("Latin/.env", "NAME=caf\xe9\n");
    home.file("notes.txt", "SECRET=1\n");
    home.file(".envrc", "SECRET=1\n");
    home.folder("dir/.env.d");
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {home.at("Latin/.env"), "stream did not contain valid UTF-8"},
        {home.at("missing/.env"), "No such file or directory"},
        {home.at("dir/.env.d"), "Is a directory"},
        // Only .env files are read, whatever else exists.
        {home.at("notes.txt"), "not a .env file"},
        {home.at(".envrc"), "not a .env file"},
        {"/etc/passwd", "not a .env file"},
        {home.at(".env/../notes.txt"), "not a .env file"},
    };
    for (const auto& c : cases) {
        auto variables = read_env_file(c.path);
        ASSERT_FALSE(variables.ok()) << c.path;
        EXPECT_EQ(variables.error(), "Failed to read " + c.path + ": " + c.reason);
    }
}

TEST(ParseEnv, OneLineAtATime) {
    struct Case {
        const char* line;
        std::optional<std::pair<std::string, std::string>> entry;
    } cases[] = {
        {"export NAME=value", {{"NAME", "value"}}},
        {"NAME=\"value\"", {{"NAME", "value"}}},
        {"NAME = 'a b'", {{"NAME", "a b"}}},
        {"NAME=a=b", {{"NAME", "a=b"}}},
        {"NAME=value # note", {{"NAME", "value # note"}}},
        {"Export NAME=v", {{"Export NAME", "v"}}},
        {"export  NAME=v", {{"NAME", "v"}}},
        {"=v", {{"", "v"}}},
        {"NAME=", {{"NAME", ""}}},
        {"NAME", std::nullopt},
        {"   # NAME=v", std::nullopt},
        {"   ", std::nullopt},
        {"NAME=\"\"a\"\"", {{"NAME", "a"}}},                 // quotes go repeatedly
        {"NAME=\"'a'\"", {{"NAME", "a"}}},                    // double quotes first, then single
        {"NAME='\"a\"'", {{"NAME", "\"a\""}}},                // single outside: the double ones stay
        {"NAME=\"a \"b\" c\"", {{"NAME", "a \"b\" c"}}},      // inner quotes stay
        {"NAME=\"  padded  \"", {{"NAME", "  padded  "}}},    // no trimming after the quotes go
        {"NAME=a\\nb", {{"NAME", "a\\nb"}}},                  // no escapes
        {"NAME=$HOME", {{"NAME", "$HOME"}}},                  // no expansion
        {"\xc2\xa0NAME=v\xe2\x80\x83", {{"NAME", "v"}}},      // Unicode spaces are trimmed
        {"NAME=\xe2\x80\x8bv", {{"NAME", "\xe2\x80\x8bv"}}},  // a zero-width space is no white space
    };
    for (const auto& c : cases) {
        const auto map = parse_env(c.line);
        if (!c.entry) {
            EXPECT_TRUE(map.empty()) << c.line;
            continue;
        }
        EXPECT_EQ(map, (EnvMap{*c.entry})) << c.line;
    }
}

TEST(ParseEnv, LineEndsRepeatsAndTheLastLine) {
    const EnvMap expected{{"A", "1"}, {"B", "two"}};
    EXPECT_EQ(parse_env("A=0\nB=two\nA=1\n"), expected);
    EXPECT_EQ(parse_env("A=0\r\nB=two\r\nA=1\r\n"), expected);
    EXPECT_EQ(parse_env("A=0\nB=two\nA=1"), expected);  // no line feed after the last line
    EXPECT_EQ(parse_env("A=0\r\n\r\n# c\r\nB=two\r\nA=1"), expected);
    EXPECT_TRUE(parse_env("").empty());
}

}  // namespace
}  // namespace ombrix
