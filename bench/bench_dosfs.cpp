// The DOS view in big directories: 1,000, 10,000 and 100,000 long names that
// share a prefix (IMG_20230101_000123.jpg, as a camera names them), every one
// needing an alias. Times to list the directory (find first / next over *.*),
// to open one file in it by its alias, and to list an empty subdirectory of it
// (reaching it reads the big directory). The fitted cost should come out as
// about n log n; "names/s" falls only slowly as n grows.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/dosfs.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// One directory per size, made once and removed at exit.
struct BigDirectories {
    std::map<int, std::string> made;   // size -> host path
    ~BigDirectories()
    {
        std::error_code ignored;
        for (const auto& [n, path] : made) fs::remove_all(path, ignored);
    }
    const std::string& of(int n)
    {
        auto it = made.find(n);
        if (it != made.end()) return it->second;
        std::string dir = (fs::temp_directory_path() / "palvero-bench-XXXXXX").string();
        if (!mkdtemp(dir.data())) std::abort();
        for (int k = 0; k < n; ++k) {
            char name[40];
            std::snprintf(name, sizeof name, "/IMG_20230101_%06d.jpg", k);
            int fd = open((dir + name).c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd < 0) std::abort();
            close(fd);
        }
        fs::create_directory(dir + "/empty");
        return made[n] = dir;
    }
};

BigDirectories directories;

// The DOS path of the directory: its host path, which C: maps one to one.
std::string dos_path(int n) { return "C:" + directories.of(n); }

void BM_ListAllNames(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string pattern = dos_path(n) + "\\*.*";
    for (auto _ : state) {
        PlatFindData f{};
        int listed = 0;
        if (plat_find_first(pattern.c_str(), 0, &f) == 0) {
            do ++listed;
            while (plat_find_next(&f));
        }
        if (listed != n) state.SkipWithError("not every name listed");
    }
    state.SetComplexityN(n);
    state.counters["names/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OpenOneFileByAlias(benchmark::State& state)
{
    const int n = int(state.range(0));
    // The last host name in sorted order has the highest alias number.
    const std::string tail = "~" + std::to_string(n);
    const std::string alias = std::string("IMG_2023").substr(0, 8 - tail.size()) + tail + ".JPG";
    const std::string path = dos_path(n) + "\\" + alias;
    for (auto _ : state) {
        const int h = plat_file_open(path.c_str(), 0);
        if (h < 0) state.SkipWithError("alias did not open");
        plat_file_close(h);
    }
    state.SetComplexityN(n);
    state.counters["names/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ListEmptySubdirectory(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string pattern = dos_path(n) + "\\EMPTY\\*.*";   // capitals: found through the table
    for (auto _ : state) {
        PlatFindData f{};
        if (plat_find_first(pattern.c_str(), 0, &f) != 18) state.SkipWithError("subdirectory not empty");
    }
    state.SetComplexityN(n);
    state.counters["names/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ListAllNames)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(BM_OpenOneFileByAlias)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(BM_ListEmptySubdirectory)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();
