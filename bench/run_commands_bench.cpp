// run-commands-bench serial N | batch N P: N runs of `true` through the real dispatcher headless, one
// run_command after another or as one run_commands_batch with max_concurrent P, after one warm-up run.
// Prints the seconds the N runs took; fails when a run did not succeed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/json/json.hpp"
#include "support/run_command.hpp"

namespace {

tamrik::Json data_of(const std::string& cmd, const tamrik::Json& args, const tamrik::testing::CallOptions& options) {
    const auto result = tamrik::testing::call_command(cmd, tamrik::json::write(args), options);
    tamrik::json::ParseError error;
    const auto envelope = tamrik::json::parse(result.settlement.text, &error);
    if (!result.settlement.resolved || !envelope || (*envelope)["success"] != true) {
        std::fprintf(stderr, "run-commands-bench: %s\n", result.printed().c_str());
        std::exit(1);
    }
    return (*envelope)["data"];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if ((mode != "serial" && mode != "batch") || (mode == "batch" && argc < 4)) {
        std::fprintf(stderr, "usage: run-commands-bench serial N | batch N P\n");
        return 2;
    }
    const int count = std::atoi(argv[2]);
    tamrik::testing::CallOptions options;
    options.app = tamrik::testing::make_headless_app();
    const tamrik::Json one = {{"command", "true"}};
    data_of("run_command", {{"request", one}}, options);

    const auto start = std::chrono::steady_clock::now();
    if (mode == "serial") {
        for (int i = 0; i < count; ++i) {
            if (data_of("run_command", {{"request", one}}, options)["status"] != 0) {
                std::fprintf(stderr, "run-commands-bench: a run of true failed\n");
                return 1;
            }
        }
    } else {
        const tamrik::Json request = {{"commands", tamrik::Json::array()}, {"max_concurrent", std::atoi(argv[3])}};
        tamrik::Json args = {{"request", request}};
        for (int i = 0; i < count; ++i) args["request"]["commands"].push_back(one);
        if (data_of("run_commands_batch", args, options)["succeeded"] != count) {
            std::fprintf(stderr, "run-commands-bench: not every run of true succeeded\n");
            return 1;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", took.count());
    return 0;
}
