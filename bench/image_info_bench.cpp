// image-info-bench FOLDER: calls image_info through the real dispatcher for every file of the folder, one
// after another, as the page would; prints how many succeeded.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/json/json.hpp"
#include "support/run_command.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: image-info-bench FOLDER\n");
        return 2;
    }
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    auto app = tamrik::testing::make_headless_app();
    tamrik::testing::CallOptions options;
    options.app = app;
    int ok = 0;
    for (const auto& path : paths) {
        auto result = tamrik::testing::call_command("image_info", tamrik::json::write(tamrik::Json{{"request", {{"input_path", path}}}}), options);
        ok += result.settlement.resolved;
    }
    std::printf("%d of %zu images\n", ok, paths.size());
    return ok == static_cast<int>(paths.size()) ? 0 : 1;
}
