// html-to-pdf-bench HTML_FILE PDF_FILE: starts the window shell the way the shell does (GTK, WebKit, no
// window of its own), calls html_to_pdf through the real dispatcher with the file's text, and exits when
// the PDF is written. One process per conversion, as a command-line converter is run.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/json/json.hpp"
#include "support/run_command.hpp"
#include "window_shell/app.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: html-to-pdf-bench HTML_FILE PDF_FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string pdf = argv[2];

    int result = 1;
    window_shell::Builder builder;
    builder.setup([&](window_shell::App& app) -> std::optional<std::string> {
        std::thread([&result, &app, html, pdf] {
            tamrik::testing::CallOptions options;
            options.app = app.shared_from_this();
            const auto reply = tamrik::testing::call_command(
                "html_to_pdf", tamrik::json::write(tamrik::Json{{"request", {{"html", html}, {"file_path", pdf}}}}), options);
            const bool ok = reply.settlement.resolved && reply.settlement.text.find("\"success\":true") != std::string::npos;
            if (!ok) std::fprintf(stderr, "%s\n", reply.printed().c_str());
            result = ok ? 0 : 1;
            app.exit(result);
        }).detach();
        return std::nullopt;
    });
    window_shell::Context context;
    context.identifier = "dev.tamrik.html-to-pdf-bench";
    context.product_name = "html-to-pdf-bench";
    std::string error;
    auto app = builder.build(std::move(context), &error);
    if (!app) {
        std::fprintf(stderr, "cannot start the window shell: %s\n", error.c_str());
        return 1;
    }
    window_shell::run(app, nullptr);
    return result;
}
