/*
 * Checks how choose_resource_dir ranks candidate model folders, one table row at a time. Each row
 * builds a fresh temporary root, creates the listed folders and places a model file in others,
 * then calls the function with the folder beside the binary, the user's data folder (or an empty
 * path when unknown) and the administrator's and package's folders in that order. The folder it
 * chooses must be the expected one under the root.
 */
#include "platform/app_paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.h"

namespace ombrix {
namespace {

// Four folders the model may be in, named as the app sees them; each case says which exist and which
// hold the model, and where the app then looks.
TEST(ResourceFolder, TheFirstFolderWithTheModelWinsAndWithoutOneTheBuildTreeOrTheUserFolder) {
    // Folders in `models` are created as well, so a row may list a folder only there.
    struct Case {
        const char* name;
        std::vector<std::string> folders;  // created
        std::vector<std::string> models;   // hold ggml-tiny.en.bin
        bool data_dir_known;
        std::string expected;
    } cases[] = {
        {"model only beside the binary", {"build/resources"}, {"build/resources"}, true, "build/resources"},
        {"model only in the user's folder", {}, {"user"}, true, "user"},
        {"model only in the administrator's folder", {}, {"local"}, true, "local"},
        {"model only in the package's folder", {"share"}, {"share"}, true, "share"},
        {"beside the binary before the user's folder", {"build/resources"}, {"build/resources", "user"}, true, "build/resources"},
        {"the user's folder before the system's", {}, {"user", "local", "share"}, true, "user"},
        {"the administrator's folder before the package's", {}, {"local", "share"}, true, "local"},
        {"no model, in a build tree: its folder, as before", {"build/resources", "share"}, {}, true, "build/resources"},
        {"no model, installed: the user's folder, where the fetch script puts it", {"share"}, {}, true, "user"},
        {"no model and no user folder: the package's folder", {"share"}, {}, false, "share"},
        {"a folder named like the model is no model", {"user/ggml-tiny.en.bin", "share"}, {"share"}, true, "share"},
    };
    for (const auto& c : cases) {
        testing::TempDir root;
        for (const auto& folder : c.folders) std::filesystem::create_directories(root.path() / folder);
        for (const auto& folder : c.models) {
            std::filesystem::create_directories(root.path() / folder);
            std::ofstream(root.path() / folder / "ggml-tiny.en.bin") << "model";
        }
        // An empty path stands for a user data folder that is not known, which the tenth row uses
        // to reach the package's folder.
        const auto data_dir = c.data_dir_known ? root.path() / "user" : std::filesystem::path();
        // The system folders are passed administrator first, then package, the order the ranking
        // rows expect.
        const auto chosen = choose_resource_dir(root.path() / "build/resources", data_dir,
                                                {root.path() / "local", root.path() / "share"});
        EXPECT_EQ(chosen, root.path() / c.expected) << c.name;
    }
}

}  // namespace
}  // namespace ombrix
