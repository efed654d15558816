// Round trip of a trivial call, page -> native -> page: through the window shell's bridge, and through a
// bare WebKitGTK script message handler with reply, in the same process, rounds alternating. Per-call
// figures are over 4000 sequential calls; the burst is 1000 calls in flight, median of 5.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "window_shell/app.hpp"

namespace {

namespace ws = window_shell;
using Json = nlohmann::json;

constexpr int kRounds = 5;

// @CALL@ is the one trivial call; @REPORT@ hands the numbers back.
constexpr const char* kPageTemplate = R"HTML(<!doctype html><html><body><script>
const call = () => @CALL@;
window.startBench = async () => {
  // performance.now() is coarsened to a millisecond here, so one sample is the mean of 25 sequential calls.
  for (let i = 0; i < 300; ++i) await call();
  const samples = [];
  const t0 = performance.now();
  for (let b = 0; b < 160; ++b) {
    const s = performance.now();
    for (let i = 0; i < 25; ++i) await call();
    samples.push((performance.now() - s) / 25);
  }
  const total = performance.now() - t0;
  samples.sort((a, b) => a - b);
  const bursts = [];
  for (let r = 0; r < 5; ++r) {
    const b0 = performance.now();
    await Promise.all(Array.from({ length: 1000 }, call));
    bursts.push(performance.now() - b0);
  }
  bursts.sort((a, b) => a - b);
  (@REPORT@)({ median: samples[80], p99: samples[158], mean: total / 4000, burst: bursts[2] });
};
</script></body></html>)HTML";

std::string page(const std::string& call, const std::string& report) {
    std::string html = kPageTemplate;
    html.replace(html.find("@CALL@"), 6, call);
    html.replace(html.find("@REPORT@"), 8, report);
    return html;
}

struct Stats {
    double median, p99, mean, burst;
};

struct Bench {
    std::shared_ptr<ws::App> app;
    GtkWidget* bare_window = nullptr;  // owned by GTK until destroyed at the end
    WebKitWebView* bare_view = nullptr;
    std::vector<Stats> shell, bare;
    int loaded = 0;
};

Stats stats_of(const std::string& json_text) {
    const Json j = Json::parse(json_text);
    return {j.at("median").get<double>(), j.at("p99").get<double>(), j.at("mean").get<double>(), j.at("burst").get<double>()};
}

void print(const char* who, int round, const Stats& s) {
    std::printf("%-6s round %d: median %.4f ms  p99 %.4f ms  mean %.4f ms  1000 in flight %.1f ms (%.0f calls/s)\n", who,
                round, s.median, s.p99, s.mean, s.burst, 1000.0 / (s.burst / 1000.0));
    std::fflush(stdout);
}

void start_shell(Bench& bench) { bench.app->webview("shell")->eval("window.startBench()"); }
void start_bare(Bench& bench) {
    webkit_web_view_evaluate_javascript(bench.bare_view, "window.startBench()", -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

void page_loaded(Bench& bench) {
    if (++bench.loaded == 2) start_shell(bench);
}

gboolean on_bare_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto& bench = *static_cast<Bench*>(data);
    if (jsc_value_is_string(message)) {  // the report: a JSON text
        char* text = jsc_value_to_string(message);
        bench.bare.push_back(stats_of(text));
        g_free(text);
        print("bare", static_cast<int>(bench.bare.size()), bench.bare.back());
        if (static_cast<int>(bench.bare.size()) < kRounds) start_shell(bench);
        else bench.app->exit(0);
        return TRUE;
    }
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "{}");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

void on_bare_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) page_loaded(*static_cast<Bench*>(data));
}

void open_bare_window(Bench& bench) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_bare_message), &bench);
    bench.bare_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_unref(content);
    g_signal_connect(bench.bare_view, "load-changed", G_CALLBACK(on_bare_load), &bench);
    bench.bare_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(bench.bare_window), 400, 300);
    gtk_container_add(GTK_CONTAINER(bench.bare_window), GTK_WIDGET(bench.bare_view));
    gtk_widget_show_all(bench.bare_window);
    const std::string html = page("window.webkit.messageHandlers.bare.postMessage({ cmd: 'ping', payload: '{}' })",
                                  "(r) => window.webkit.messageHandlers.bare.postMessage(JSON.stringify(r))");
    webkit_web_view_load_html(bench.bare_view, html.c_str(), "https://bare.invalid/");
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    Bench bench;
    const std::string shell_page = page("window.__TAMRIK_INTERNALS__.invoke('ping')",
                                        "(r) => window.__TAMRIK_INTERNALS__.invoke('result', r)");
    ws::Builder builder;
    builder
        .register_uri_scheme("bench",
                             [&shell_page](const ws::UriRequest&) {
                                 ws::UriResponse response;
                                 response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
                                 response.body.assign(shell_page.begin(), shell_page.end());
                                 return response;
                             })
        .invoke_handler([&bench](ws::Invoke& call) {
            if (call.cmd == "ping") {
                call.reply.resolve("{}");
                return true;
            }
            if (call.cmd != "result") return false;
            bench.shell.push_back(stats_of(std::get<std::string>(call.payload)));
            print("shell", static_cast<int>(bench.shell.size()), bench.shell.back());
            call.reply.resolve("null");
            start_bare(bench);
            return true;
        })
        .setup([&bench](ws::App& app) -> std::optional<std::string> {
            ws::WindowOptions options;
            options.label = "shell";
            options.url = "bench://localhost/index.html";
            options.width = 400;
            options.height = 300;
            options.on_page_load = [&bench](ws::Webview&, const ws::PageLoadEvent& event) {
                if (event.kind == ws::PageLoadEvent::Kind::Finished) page_loaded(bench);
            };
            std::string error;
            if (!app.create_window(std::move(options), &error)) return error;
            open_bare_window(bench);
            return std::nullopt;
        });
    std::string error;
    bench.app = builder.build(ws::Context{"org.tamrik.bench", "bench", "0", {}}, &error);
    if (!bench.app) {
        std::fprintf(stderr, "build failed: %s\n", error.c_str());
        return 1;
    }
    const int code = ws::run(bench.app, [](ws::App&, const ws::RunEvent&) {});
    if (bench.bare_window) gtk_widget_destroy(bench.bare_window);
    if (code != 0 || bench.shell.size() != kRounds || bench.bare.size() != kRounds) return 1;

    auto pick = [](const std::vector<Stats>& rounds, double Stats::*field) {
        std::vector<double> values;
        for (const auto& s : rounds) values.push_back(s.*field);
        return median_of(values);
    };
    const double shell_mean = pick(bench.shell, &Stats::mean), bare_mean = pick(bench.bare, &Stats::mean);
    const double shell_median = pick(bench.shell, &Stats::median), bare_median = pick(bench.bare, &Stats::median);
    const double shell_p99 = pick(bench.shell, &Stats::p99), bare_p99 = pick(bench.bare, &Stats::p99);
    const double shell_burst = pick(bench.shell, &Stats::burst), bare_burst = pick(bench.bare, &Stats::burst);
    std::printf("\nmedians over %d rounds       shell      bare     ratio\n", kRounds);
    std::printf("per-call median (ms)      %8.4f  %8.4f  %6.2fx\n", shell_median, bare_median, shell_median / bare_median);
    std::printf("per-call p99 (ms)         %8.4f  %8.4f  %6.2fx\n", shell_p99, bare_p99, shell_p99 / bare_p99);
    std::printf("1000 in flight (ms)       %8.1f  %8.1f  %6.2fx\n", shell_burst, bare_burst, shell_burst / bare_burst);
    std::printf("sequential mean (ms)      %8.4f  %8.4f  %6.2fx\n", shell_mean, bare_mean, shell_mean / bare_mean);
    std::printf("ratio shell/bare round trip (sequential mean): %.2f\n", shell_mean / bare_mean);
    return 0;
}
