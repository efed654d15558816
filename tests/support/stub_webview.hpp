// A webview that does nothing, for tests that stand in for the window shell: derive from it and override
// what the test looks at. Its window has the same label; it cannot print.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "window_shell/app.hpp"

namespace tamrik::testing {

class StubWebview : public window_shell::Webview {
public:
    explicit StubWebview(std::string label, std::string url = "app://localhost/index.html")
        : label_(std::move(label)), url_(std::move(url)) {}

    const std::string& label() const override { return label_; }
    std::string url() const override { return url_; }
    std::string own_document_url() const override { return url_; }
    void eval(std::string) override {}
    void emit_page_event(std::string, std::string) override {}
    void reload() override {}
    void navigate(std::string) override {}
    const std::string& window_label() const override { return label_; }
    void set_visible(bool) override {}
    void focus() override {}
    std::optional<std::string> set_bounds(double, double, double, double) override { return std::nullopt; }
    std::optional<std::string> close() override { return std::nullopt; }
    bool with_native(std::function<void(WebKitWebView*)>) override { return false; }
    std::optional<std::string> print(window_shell::PrintPageSetup, window_shell::PrintSettings,
                                     window_shell::PrintReportHandler) override {
        return "no printing here";
    }
    std::optional<std::string> print_with_dialog(window_shell::PrintPageSetup, std::string, window_shell::PrintDialogHandler,
                                                 window_shell::PrintReportHandler) override {
        return "no printing here";
    }

private:
    std::string label_;
    std::string url_;
};

}  // namespace tamrik::testing
