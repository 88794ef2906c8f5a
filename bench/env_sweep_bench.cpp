// The .env sweep on a large generated home folder: 200 000 files and folders, most of them below
// the depth limit or inside skipped folders (dependency trees, build outputs, media, Library).
// Prints the median of find_env_files and how many directory entries one sweep reads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/discovery/env_sweep.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTargetEntries = 200'000;

class Generator {
public:
    explicit Generator(fs::path root) : root_(std::move(root)) {}

    void folder(const fs::path& relative) {
        if (fs::create_directories(root_ / relative)) ++entries_;
    }
    void file(const fs::path& relative, const char* text = "x") {
        std::ofstream(root_ / relative) << text;
        ++entries_;
    }
    // `files` files in each of `folders` folders under `parent`.
    void fill(const fs::path& parent, const std::string& stem, int folders, int files) {
        for (int f = 0; f < folders && entries_ < kTargetEntries; ++f) {
            const fs::path sub = parent / (stem + std::to_string(f));
            folder(sub);
            for (int i = 0; i < files && entries_ < kTargetEntries; ++i) file(sub / ("f" + std::to_string(i) + ".txt"));
        }
    }
    std::size_t entries() const { return entries_; }

private:
    fs::path root_;
    std::size_t entries_ = 0;
};

void generate_home(Generator& g) {
    // Projects: each with its own .env files near the top, and the bulk below the depth limit or in
    // dependency and build folders.
    for (int p = 0; p < 30; ++p) {
        const fs::path project = fs::path("Projects") / ("proj" + std::to_string(p));
        g.folder(project / "src");
        // Few enough .env files that the cap of 40 is never reached: the walk runs to its end.
        if (p % 3 == 0) g.file(project / (p % 2 == 0 ? ".env.local" : ".env"), "API_KEY=secret\n");
        g.file(project / "README.md");
        g.fill(project / "src", "module", 20, 60);           // below the depth limit
        g.fill(project / "node_modules", "pkg", 60, 40);     // skipped
        g.fill(project / "target", "out", 10, 30);           // skipped
        g.folder(project / ".git");
        g.fill(project / ".git" / "objects", "o", 16, 20);  // dot folder
    }
    g.fill("Library/Caches", "cache", 300, 50);
    g.fill("Pictures", "album", 100, 100);
    g.fill("Music", "artist", 50, 60);
    for (int d = 0; d < 5; ++d) g.fill(fs::path("Documents") / ("area" + std::to_string(d)), "topic", 20, 40);
    g.fill(".cache", "c", 200, 40);
    for (int r = 0; g.entries() < kTargetEntries; ++r) {
        const fs::path repo = fs::path("code") / ("repo" + std::to_string(r));
        g.folder(repo);
        g.file(repo / "Makefile");
        g.fill(repo / "build", "b", 20, 50);
        g.fill(repo / "lib", "l", 10, 30);
    }
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// With `--generate-home DIR` it only builds the home folder in DIR (for the benchmarks that run the
// whole app over it) and leaves it there.
int main(int argc, char** argv) {
    const bool generate_only = argc == 3 && std::string(argv[1]) == "--generate-home";
    const fs::path home = generate_only ? fs::path(argv[2])
                                        : fs::temp_directory_path() / ("ombrix-env-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(home);
    Generator generator(home);
    const auto generation = std::chrono::steady_clock::now();
    generate_home(generator);
    std::printf("generated home: %zu files and folders in %.0f ms\n", generator.entries(), milliseconds_since(generation));
    if (generate_only) return 0;

    ::setenv("HOME", home.c_str(), 1);
    constexpr int kRuns = 31;
    std::vector<double> times;
    std::size_t found = 0;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        auto paths = ombrix::find_env_files();
        times.push_back(milliseconds_since(start));
        if (!paths) {
            std::fprintf(stderr, "find_env_files failed: %s\n", paths.error().c_str());
            return 1;
        }
        found = paths->size();
    }
    std::sort(times.begin(), times.end());
    const auto sweep = ombrix::sweep_env_files(home.string());

    std::printf("find_env_files over %d runs: median %.2f ms, min %.2f ms, max %.2f ms (target <= 150 ms)\n", kRuns,
                times[times.size() / 2], times.front(), times.back());
    std::printf("paths answered: %zu; directory entries read per sweep: %llu of %zu\n", found,
                static_cast<unsigned long long>(sweep.entries_read), generator.entries());

    std::error_code ignored;
    fs::remove_all(home, ignored);
    return 0;
}
