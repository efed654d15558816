// Round trips of real commands through the whole shell beside a bare WebKitGTK script message handler
// with reply, in one process. Each phase runs on one side and at once on the other (which side goes
// first alternates from round to round), so that both meet the machine in the same state. The shell side
// is the shell itself (its builder, its dispatcher, command table, workers and reply path) with the page
// of bench/bridge_page packed as its bundle; the bare side answers the very same texts at once in the
// signal handler, by default from a call posted in the shell's own string form and with an answer made
// from bytes (BENCH_BARE_FORM=object: the {cmd, payload} object and jsc_value_new_string).
//
// Each call is timed where it arrives on the main thread, with the steady clock: in a sequential run the
// time from one call's arrival to the next one's is the first call's whole round trip (page, bridge,
// native side, answer, page). With 64 calls in flight the phase runs in eight slices, ABBAABBA, each of
// which times its calls after the first kLeadIn up to the arrival of the mark that ends it; a side's
// throughput in a round is its timed calls over its timed seconds. On a virtual machine the speed of the
// same code wanders by a third from one tenth of a second to the next, and the side that ran a phase
// second tended to run it faster: timed as one run of each side a round from its first call, the same
// code against itself came out anywhere from 0.8 to 1.0 (BENCH_SAME). A ratio is the median over the
// rounds of each round's shell/bare; the rounds are even in number by default, so that each side goes
// first as often.
//
// Usage: bridge_roundtrip PAGE_DIR  (run the packed copy: bench/bridge_roundtrip.sh does it)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include "core/dispatcher.hpp"
#include "core/logging.hpp"
#include "shell_start.hpp"
#include "window_shell/app.hpp"

namespace {

namespace ws = window_shell;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kMarkCommand = "bench_mark";
constexpr double kInFlight = 64;  // as bench.js keeps them

int rounds_wanted() {
    const char* text = std::getenv("BENCH_ROUNDS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 8;
}

struct PhaseFigures {
    double median_us = 0, p99_us = 0;  // sequential phases
    double calls_per_second = 0;       // in-flight phases
    double cpu_us = 0;                 // processor time a call: this process and WebKit's processes
    std::string breakdown;             // sequential phases of the shell, with BENCH_BREAKDOWN
};
using Round = std::map<std::string, PhaseFigures>;

// CPU time of the calling thread, of the whole process (both sides run in this process, one round at a
// time, so the process's time in a phase is that side's: main thread and, for the shell, its workers)
// and of its child processes (WebKit's web and network processes, of both sides: the other side's idle).
struct CpuClock {
    double thread_us = 0, process_us = 0, children_us = 0;
    static CpuClock now() {
        timespec thread{}, process{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
        return {thread.tv_sec * 1e6 + thread.tv_nsec / 1e3, process.tv_sec * 1e6 + process.tv_nsec / 1e3,
                children_micros()};
    }
    double total_us() const { return process_us + children_us; }

    // The user and system time of the running children, from /proc/PID/stat. The children are found
    // once (a look at every process takes milliseconds, which a phase's timing would include) and again
    // whenever one of them has gone.
    static double children_micros() {
        static std::vector<std::string> children;
        double total = 0;
        if (children.empty() || !children_time(children, total)) {
            children = find_children();
            total = 0;
            children_time(children, total);
        }
        return total;
    }

private:
    struct Stat {
        long long ppid = 0;
        double cpu_us = 0;
    };
    static bool read_stat(const std::string& pid, Stat& out) {
        static const double tick_us = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
        std::ifstream in("/proc/" + pid + "/stat");
        if (!in) return false;
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        // Fields after the command name, which may hold spaces: state ppid ... utime (14) stime (15).
        const auto close = stat.rfind(')');
        if (close == std::string::npos) return false;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long long skip = 0, utime = 0, stime = 0;
        fields >> state >> out.ppid;
        for (int i = 0; i < 9; ++i) fields >> skip;
        fields >> utime >> stime;
        out.cpu_us = static_cast<double>(utime + stime) * tick_us;
        return true;
    }
    static std::vector<std::string> find_children() {
        std::vector<std::string> found;
        DIR* proc = opendir("/proc");
        if (!proc) return found;
        while (const dirent* entry = readdir(proc)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            Stat stat;
            if (read_stat(entry->d_name, stat) && stat.ppid == getpid()) found.emplace_back(entry->d_name);
        }
        closedir(proc);
        return found;
    }
    // False when a child has gone (or another process took its number).
    static bool children_time(const std::vector<std::string>& children, double& total) {
        for (const auto& pid : children) {
            Stat stat;
            if (!read_stat(pid, stat) || stat.ppid != getpid()) return false;
            total += stat.cpu_us;
        }
        return true;
    }
};

// With BENCH_BREAKDOWN set, the shell side also stamps, for each call, when its task starts on a worker
// (on the main thread for a command answered in place) and when it settles the reply; for sequential
// phases: main thread to worker, the command's own work and envelope, and the way back (reply to the
// main thread, WebKit's answer, the page, the next call's post).
// With many calls in flight the way back of one call is not the next arrival; there the breakdown gives
// the mean time a call is in flight (calls in flight over throughput) and the main thread's and the
// workers' processor time for each call, which is where a throughput below the bare side's goes.
class Breakdown {
public:
    struct Stamps {
        Clock::time_point arrival, start, settle;
    };
    Breakdown() { calls_.reserve(8192); }
    void settled(const Stamps& stamps) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(stamps);
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // For a sequential phase whose arrivals (and the mark after them) are given.
    std::string describe_sequential(const std::vector<Clock::time_point>& arrivals, Clock::time_point end) {
        const std::lock_guard lock(mutex_);
        if (calls_.size() != arrivals.size()) return " (breakdown incomplete)";
        std::vector<double> to_worker, work, back;
        for (std::size_t i = 0; i < calls_.size(); ++i) {
            const auto next = i + 1 < arrivals.size() ? arrivals[i + 1] : end;
            to_worker.push_back(micros(calls_[i].start - calls_[i].arrival));
            work.push_back(micros(calls_[i].settle - calls_[i].start));
            back.push_back(micros(next - calls_[i].settle));
        }
        char text[200];
        std::snprintf(text, sizeof text, " [to worker %.1f, work %.1f, back to the next call %.1f us (medians)]",
                      median(to_worker), median(work), median(back));
        return text;
    }
    // For a phase of calls in flight: the medians of the stamps' stretches.
    std::string describe_in_flight() {
        const std::lock_guard lock(mutex_);
        if (calls_.empty()) return " (breakdown incomplete)";
        std::vector<double> to_worker, work;
        for (const auto& call : calls_) {
            to_worker.push_back(micros(call.start - call.arrival));
            work.push_back(micros(call.settle - call.start));
        }
        char text[120];
        std::snprintf(text, sizeof text, " to worker %.1f, work %.1f us (medians);", median(to_worker),
                      median(work));
        return text;
    }

private:
    static double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::mutex mutex_;
    std::vector<Stamps> calls_;
};

// The start of a task, handed from the task's reply to the reply the call arrived with: a reply settles
// its call synchronously in the settling thread, so the inner settlement's stamp is there for the outer.
thread_local Clock::time_point settling_task_start;

// Calls of an in-flight slice that are not timed (of the 12,000 of bench.js): the pipeline fills and the
// side's processes come back from idling through the other side's slices in them. Counted in steps of
// 500 calls, both sides run the first thousand at about three quarters of their later rate and reach
// it only after about two thousand.
constexpr std::size_t kLeadIn = 2000;

bool is_in_flight(std::string_view phase) { return phase.rfind("in-flight ", 0) == 0; }

// The arrivals of one slot's round, phase by phase. An in-flight phase runs in several slices: its
// figure is the timed calls of all of them over their timed seconds.
class Recorder {
public:
    Recorder(bool with_breakdown, Breakdown* breakdown) : with_breakdown_(with_breakdown), breakdown_(breakdown) {
        arrivals_.reserve(16384);
    }

    void arrive(Clock::time_point at) {
        if (phase_.empty()) return;
        arrivals_.push_back(at);
        // The processor times of an in-flight slice are read where its timing starts, those of a
        // sequential phase at its first call.
        if (arrivals_.size() == (is_in_flight(phase_) ? kLeadIn + 1 : 1)) phase_cpu_ = CpuClock::now();
    }

    // A mark ends the phase that ran and starts the next one ("end" starts none).
    void mark(const std::string& name, Clock::time_point at) {
        if (!phase_.empty() && !arrivals_.empty()) close_phase(at);
        phase_ = name == "end" ? std::string() : name;
        arrivals_.clear();
        if (breakdown_) breakdown_->clear();
    }

    Round take_round() {
        for (auto& [phase, sum] : sums_) {
            PhaseFigures& figures = round_[phase];
            figures.calls_per_second = sum.calls / sum.seconds;
            figures.cpu_us = (sum.process_us + sum.children_us) / sum.calls;
            if (with_breakdown_) {
                char text[240];
                std::snprintf(text, sizeof text,
                              " in flight %.0f us; CPU a call: main thread %.1f, other threads %.1f, WebKit's "
                              "processes %.1f us]",
                              kInFlight / figures.calls_per_second * 1e6, sum.main_us / sum.calls,
                              (sum.process_us - sum.main_us) / sum.calls, sum.children_us / sum.calls);
                figures.breakdown = " [" + sum.stamps + text;
            }
        }
        sums_.clear();
        return std::exchange(round_, {});
    }

private:
    struct InFlightSum {
        double calls = 0, seconds = 0, main_us = 0, process_us = 0, children_us = 0;
        std::string stamps;  // of the shell's breakdown, from the last slice
    };

    void close_phase(Clock::time_point end) {
        if (is_in_flight(phase_)) {
            if (arrivals_.size() <= kLeadIn) return;
            InFlightSum& sum = sums_[phase_];
            sum.calls += static_cast<double>(arrivals_.size() - kLeadIn);
            sum.seconds += std::chrono::duration<double>(end - arrivals_[kLeadIn]).count();
            const CpuClock cpu = CpuClock::now();
            sum.main_us += cpu.thread_us - phase_cpu_.thread_us;
            sum.process_us += cpu.process_us - phase_cpu_.process_us;
            sum.children_us += cpu.children_us - phase_cpu_.children_us;
            if (breakdown_) sum.stamps = breakdown_->describe_in_flight();
            return;
        }
        PhaseFigures figures;
        // From the first call's arrival to the mark after the last call: every call's whole round trip.
        figures.cpu_us = (CpuClock::now().total_us() - phase_cpu_.total_us()) / static_cast<double>(arrivals_.size());
        std::vector<double> trips;
        trips.reserve(arrivals_.size());
        for (std::size_t i = 0; i < arrivals_.size(); ++i) {
            const auto next = i + 1 < arrivals_.size() ? arrivals_[i + 1] : end;
            trips.push_back(std::chrono::duration<double, std::micro>(next - arrivals_[i]).count());
        }
        std::sort(trips.begin(), trips.end());
        figures.median_us = trips[trips.size() / 2];
        figures.p99_us = trips[trips.size() * 99 / 100];
        if (breakdown_) figures.breakdown = breakdown_->describe_sequential(arrivals_, end);
        round_[phase_] = figures;
    }

    const bool with_breakdown_;
    Breakdown* breakdown_;
    CpuClock phase_cpu_;
    std::string phase_;
    std::vector<Clock::time_point> arrivals_;
    std::map<std::string, InFlightSum> sums_;
    Round round_;
};

// How the bare page posts a call and how the bare side answers. The string form is the fastest WebKitGTK
// allows for the shell's work: the page posts one string, "PAYLOAD\0CMD\0TOKEN" as the shell's bridge
// does, read here as bytes, and the answer is made from bytes (a one-byte script string, no widening to
// UTF-16). The object form posts {cmd, payload} and answers with jsc_value_new_string, as a plain
// script message handler would.
enum class BareForm { String, Object };

BareForm bare_form() {
    const char* text = std::getenv("BENCH_BARE_FORM");
    return text && std::string(text) == "object" ? BareForm::Object : BareForm::String;
}

const char* form_name(BareForm form) {
    return form == BareForm::String ? "string in, bytes out (\"PAYLOAD\\0CMD\\0TOKEN\", the shell's call form)"
                                    : "object in, jsc_value_new_string out ({cmd, payload})";
}

// As long as the shell's token, so that both sides post strings of the same length.
constexpr std::string_view kBareToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The phases of a round, in order; "warm-up" is timed by neither side. The sequential phases come
// before the in-flight ones, whose garbage (96,000 calls a phase) lands in what runs next: with a
// sequential phase after each in-flight one, the p99 ratio of log_read came out 1.05 to 1.65 in four
// runs, against 0.83 to 1.36 in three runs in this order.
constexpr const char* kPhases[] = {"warm-up", "sequential app_info", "sequential log_read", "in-flight app_info",
                                   "in-flight log_read"};
constexpr int kPhaseCount = static_cast<int>(std::size(kPhases));

// The slots of a round: the shell's column and the bare side's. BENCH_SAME=shell or BENCH_SAME=bare runs
// one side's page in both, which shows what the measurement itself scatters by: the ratios of such a run
// are those of the same code against itself.
struct Slots {
    bool shell[2] = {true, false};  // the page each slot runs
    const char* name[2] = {"shell", "bare"};
};

Slots slots_wanted() {
    Slots slots;
    const char* same = std::getenv("BENCH_SAME");
    if (!same) return slots;
    const bool shell = std::string(same) == "shell";
    slots.shell[0] = slots.shell[1] = shell;
    slots.name[0] = shell ? "shell" : "bare";
    slots.name[1] = shell ? "shell'" : "bare'";
    return slots;
}

// One run of a phase on one slot's page.
struct Step {
    int phase;
    int slot;
};

// The slices of an in-flight phase, one slot's after the other's: ABBAABBA, so that both meet the
// machine's drift alike (its speed wanders by a third from one tenth of a second to the next).
constexpr int kInFlightOrder[] = {0, 1, 1, 0, 0, 1, 1, 0};

// A round: each phase on both slots. The round's first phase starts on the slot that alternates from
// round to round; every later phase starts on the slot that did not run the step before it. A phase
// run right after the same side's in-flight slice pays for the garbage of that slice's 12,000 calls:
// with every phase started on the round's first slot, the sequential log_read after an in-flight phase
// gave that slot a p99 two to three times the other's, and the rounds' p99 ratios came out 1.6 to 2.2
// or 0.55 to 0.8 as that slot was the shell or the bare side.
std::vector<Step> round_steps(int round) {
    std::vector<Step> steps;
    for (int phase = 0; phase < kPhaseCount; ++phase) {
        const int lead = steps.empty() ? round % 2 : 1 - steps.back().slot;
        if (is_in_flight(kPhases[phase])) {
            for (const int order : kInFlightOrder) steps.push_back({phase, order == 0 ? lead : 1 - lead});
        } else {
            steps.push_back({phase, lead});
            steps.push_back({phase, 1 - lead});
        }
    }
    return steps;
}

struct Bench {
    std::shared_ptr<ws::App> app;
    std::string bare_page;
    std::map<std::string, std::string> answers;  // command -> the shell's answer text, for the bare side
    GtkWidget* bare_window = nullptr;            // destroyed at the end
    WebKitWebView* bare_view = nullptr;
    Slots slots = slots_wanted();
    std::unique_ptr<Breakdown> breakdown = std::getenv("BENCH_BREAKDOWN") ? std::make_unique<Breakdown>() : nullptr;
    // The shell's stamps go to the slots that run the shell: one slot runs at a time.
    Recorder recorders[2] = {{breakdown != nullptr, slots.shell[0] ? breakdown.get() : nullptr},
                             {breakdown != nullptr, slots.shell[1] ? breakdown.get() : nullptr}};
    std::vector<Round> rounds_done[2];
    int ready = 0;
    int rounds = rounds_wanted();
    BareForm form = bare_form();
    std::vector<Step> steps = round_steps(0);  // of the round under way
    std::size_t step = 0;
    int running() const { return steps[step].slot; }
    bool done() const { return step >= steps.size(); }  // the last round has ended
};

Bench* bench_instance = nullptr;

// Runs the round's current step: its phase, on its slot's page.
void start_step() {
    auto& bench = *bench_instance;
    static std::string script, phase;
    const Step step = bench.steps[bench.step];
    script = std::string("window.runPhase('") + kPhases[step.phase] + "')";
    phase = std::string("\"") + kPhases[step.phase] + "\"";
    // From an idle step: the mark that ended the phase before is still being answered. The shell's page
    // hears of it as the native side tells an app page anything, by an event.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto& bench = *bench_instance;
            if (data) bench.app->webview(std::string(tamrik::kMainLabel))->emit_page_event("bench-phase", phase);
            else
                webkit_web_view_evaluate_javascript(bench.bare_view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
            return G_SOURCE_REMOVE;
        },
        bench.slots.shell[step.slot] ? GINT_TO_POINTER(1) : nullptr);
}

void print_round(const char* side, int number, const Round& round) {
    std::printf("%-6s round %d:", side, number);
    for (const auto& [phase, f] : round) {
        if (f.calls_per_second > 0)
            std::printf("  %s %.0f calls/s CPU %.1f us%s", phase.c_str(), f.calls_per_second, f.cpu_us,
                        f.breakdown.c_str());
        else
            std::printf("  %s median %.1f us p99 %.1f us CPU %.1f us%s", phase.c_str(), f.median_us, f.p99_us, f.cpu_us,
                        f.breakdown.c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
}

// A step has ended: the next one, or the next round.
void step_ended() {
    auto& bench = *bench_instance;
    if (++bench.step < bench.steps.size()) {
        start_step();
        return;
    }
    for (int slot = 0; slot < 2; ++slot) bench.rounds_done[slot].push_back(bench.recorders[slot].take_round());
    const int number = static_cast<int>(bench.rounds_done[0].size());
    for (int slot = 0; slot < 2; ++slot) print_round(bench.slots.name[slot], number, bench.rounds_done[slot].back());
    if (number == bench.rounds) {
        bench.app->exit(0);
        return;
    }
    bench.steps = round_steps(number);
    bench.step = 0;
    start_step();
}

// Both pages' marks: phases, the shell's answers for the bare side, readiness.
void on_mark(const Json& mark, Clock::time_point at) {
    auto& bench = *bench_instance;
    const std::string name = mark.at("name").get<std::string>();
    if (name == "answer") {
        const Json& detail = mark.at("detail");
        bench.answers[detail.at("cmd").get<std::string>()] = detail.at("text").get<std::string>();
        return;
    }
    if (name == "ready") {
        if (++bench.ready == 2) start_step();
        return;
    }
    if (bench.done()) return;
    bench.recorders[bench.running()].mark(name, at);
    if (name == "end") step_ended();
}

// A call of the page that runs now (the other page is idle).
void arrive(Clock::time_point at) {
    if (!bench_instance->done()) bench_instance->recorders[bench_instance->running()].arrive(at);
}

std::string string_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    std::string out = text ? text : "";
    g_free(text);
    g_object_unref(value);
    return out;
}

// The call's name and payload from either form; an empty name for a message that is neither.
struct BareCall {
    std::string cmd, payload;
};

BareCall read_bare_call(JSCValue* message) {
    if (!jsc_value_is_string(message)) return {string_property(message, "cmd"), string_property(message, "payload")};
    GBytes* bytes = jsc_value_to_string_as_bytes(message);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const std::string_view text(data ? data : "", size);
    BareCall call;
    const auto first = text.find('\0');
    const auto last = text.rfind('\0');
    if (first != std::string_view::npos && first != last && text.substr(last + 1) == kBareToken) {
        call.cmd = text.substr(first + 1, last - first - 1);
        call.payload = text.substr(0, first);
    }
    g_bytes_unref(bytes);
    return call;
}

void answer_bare(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& answer) {
    JSCContext* context = jsc_value_get_context(message);
    JSCValue* value = nullptr;
    if (bench_instance->form == BareForm::String) {
        GBytes* bytes = g_bytes_new_static(answer.data(), answer.size());
        value = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
    } else {
        value = jsc_value_new_string(context, answer.c_str());
    }
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

// The floor: read the command's name, answer its text.
gboolean on_bare_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    const auto at = Clock::now();
    auto& bench = *bench_instance;
    const BareCall call = read_bare_call(message);
    static const std::string null_answer = "null";
    const std::string* answer = &null_answer;
    if (call.cmd == kMarkCommand) {
        on_mark(Json::parse(call.payload), at);
    } else {
        arrive(at);
        const auto it = bench.answers.find(call.cmd);
        if (it != bench.answers.end()) answer = &it->second;
    }
    answer_bare(reply, message, *answer);
    return TRUE;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void open_bare_window(Bench& bench) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_bare_message), nullptr);
    bench.bare_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_unref(content);
    bench.bare_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(bench.bare_window), 400, 300);
    gtk_container_add(GTK_CONTAINER(bench.bare_window), GTK_WIDGET(bench.bare_view));
    gtk_widget_show_all(bench.bare_window);
    const std::string message = bench.form == BareForm::String
                                    ? "JSON.stringify(args) + '\\0' + cmd + '\\0' + '" + std::string(kBareToken) + "'"
                                    : "{ cmd, payload: JSON.stringify(args) }";
    const std::string html = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const post = (message) => window.webkit.messageHandlers.bare.postMessage(message);
const call = (cmd, args) => post()HTML" + message + R"HTML().then((answer) => JSON.parse(answer));
const mark = (name, detail) => call('bench_mark', { name, detail: detail ?? null });
</script><script>)HTML" + bench.bare_page +
                             "</script></body></html>";
    webkit_web_view_load_html(bench.bare_view, html.c_str(), "https://bare.invalid/");
}

// The command table with each task stamping its start: the task's reply hands the stamp to the call's.
const tamrik::CommandTable& stamped_table() {
    static const tamrik::CommandTable table = [] {
        tamrik::CommandTable stamped;
        for (const auto& [name, task] : tamrik::command_table()) {
            // Runs where the command runs (on a worker, or where the call arrived for a command in place)
            // and there runs the whole command.
            tamrik::CommandTask wrapper([&task](ws::Invoke& call) {
                call.reply = ws::Reply([start = Clock::now(), reply = call.reply](ws::Settlement settlement) {
                    settling_task_start = start;
                    if (settlement.resolved) reply.resolve(std::move(settlement.text));
                    else reply.reject(std::move(settlement.text));
                });
                task.run(call, true, task.lane ? &task.lane() : nullptr);
            });
            wrapper.answers_in_place = task.answers_in_place;
            stamped.emplace(name, std::move(wrapper));
        }
        return stamped;
    }();
    return table;
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double pick(const std::vector<Round>& rounds, const std::string& phase, double PhaseFigures::*field) {
    std::vector<double> values;
    for (const auto& round : rounds) values.push_back(round.at(phase).*field);
    return median_of(values);
}

// The median over the rounds of each round's shell figure over its bare one.
double paired_ratio(const Bench& bench, const std::string& phase, double PhaseFigures::*field) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < bench.rounds_done[0].size(); ++i)
        ratios.push_back(bench.rounds_done[0][i].at(phase).*field / bench.rounds_done[1][i].at(phase).*field);
    return median_of(ratios);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PAGE_DIR\n", argv[0]);
        return 2;
    }
    // As the shell's main(): only error records are written.
    setenv(tamrik::logging::kLevelVariable, "error", 1);
    Bench bench;
    bench_instance = &bench;
    bench.bare_page = read_file(std::string(argv[1]) + "/bench.js");
    if (bench.bare_page.empty()) {
        std::fprintf(stderr, "no bench.js in %s\n", argv[1]);
        return 2;
    }

    tamrik::ShellStart start = tamrik::prepare_shell();
    start.builder
        .invoke_handler([](ws::Invoke& call) {
            const auto at = Clock::now();
            if (call.cmd == kMarkCommand) {
                on_mark(Json::parse(std::get<std::string>(call.payload)), at);
                call.reply.resolve("null");
                return true;
            }
            arrive(at);
            if (Breakdown* breakdown = bench_instance->breakdown.get()) {
                call.reply = ws::Reply([breakdown, at, reply = call.reply](ws::Settlement settlement) {
                    breakdown->settled({at, settling_task_start, Clock::now()});
                    if (settlement.resolved) reply.resolve(std::move(settlement.text));
                    else reply.reject(std::move(settlement.text));
                });
                return tamrik::dispatch_command(call, stamped_table());
            }
            return tamrik::invoke_handler(call);
        })
        .setup([&bench](ws::App& app) {
            auto failure = tamrik::setup_app(app);
            if (!failure) open_bare_window(bench);
            return failure;
        });
    std::string error;
    bench.app = start.builder.build(std::move(start.context), &error);
    if (!bench.app) {
        std::fprintf(stderr, "build failed: %s\n", error.c_str());
        return 1;
    }
    std::printf("bare side: %s\n", form_name(bench.form));
    std::fflush(stdout);
    const int code = ws::run(bench.app, tamrik::handle_run_event);
    if (bench.bare_window) gtk_widget_destroy(bench.bare_window);
    if (code != 0 || static_cast<int>(bench.rounds_done[0].size()) != bench.rounds ||
        static_cast<int>(bench.rounds_done[1].size()) != bench.rounds)
        return 1;

    std::printf("\nbare side: %s\n", form_name(bench.form));
    std::printf("medians over %d rounds                    %7s     %7s    ratio (of each round's pair)\n",
                bench.rounds, bench.slots.name[0], bench.slots.name[1]);
    std::string last = std::string("ratio ") + bench.slots.name[0] + "/" + bench.slots.name[1] + ":";
    for (const char* cmd : {"app_info", "log_read"}) {
        const std::string sequential = std::string("sequential ") + cmd, flight = std::string("in-flight ") + cmd;
        struct Line {
            const char* what;
            const std::string& phase;
            double PhaseFigures::*field;
            int decimals;
        };
        // Processor time a call: this process (both sides' main threads, the shell's workers) and
        // WebKit's processes (the side that is not running idles), over the phase's calls.
        const Line lines[] = {{"round trip median (us)", sequential, &PhaseFigures::median_us, 1},
                              {"round trip p99 (us)   ", sequential, &PhaseFigures::p99_us, 1},
                              {"64 in flight (calls/s)", flight, &PhaseFigures::calls_per_second, 0},
                              {"CPU a call, one by one", sequential, &PhaseFigures::cpu_us, 1},
                              {"CPU a call, in flight ", flight, &PhaseFigures::cpu_us, 1}};
        constexpr int kLines = static_cast<int>(std::size(lines));
        double ratios[kLines];
        for (int i = 0; i < kLines; ++i) {
            const Line& line = lines[i];
            ratios[i] = paired_ratio(bench, line.phase, line.field);
            std::printf("%-9s %s     ", cmd, line.what);
            std::printf("%10.*f  %10.*f", line.decimals, pick(bench.rounds_done[0], line.phase, line.field),
                        line.decimals, pick(bench.rounds_done[1], line.phase, line.field));
            std::printf("  %6.2fx\n", ratios[i]);
        }
        char part[200];
        std::snprintf(part, sizeof part, " %s median %.2f p99 %.2f throughput %.2f cpu %.2f / %.2f;", cmd, ratios[0],
                      ratios[1], ratios[2], ratios[3], ratios[4]);
        last += part;
    }
    last.pop_back();
    std::printf("%s\n", last.c_str());
    return 0;
}
