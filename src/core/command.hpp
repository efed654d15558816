// How a command of the table is described: which arguments it takes, in which order, and which body runs.
// Decoding, the rejection texts and writing the envelope are this file's business, not the body's:
//
//   {"file_read", command(arg<std::string>("path"), file_service::file_read)},
//   {"sqlite_transaction_run", command(state<SqliteTransactions>(), arg<std::uint64_t>("transaction"),
//                                      arg<std::string>("query"), opt<Json>("params"), ...)},
//
// The body receives the decoded values in the same order and returns the ApiResponse (or a Rejection).
// An exception that escapes the body is answered as "Task error: {e}" (see task_error).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/call_lane.hpp"
#include "core/task_error.hpp"
#include "core/task_pool.hpp"
#include "core/types.hpp"
#include "support/json/json.hpp"
#include "support/json/record.hpp"
#include "support/json/record_schema.hpp"
#include "support/memory/heap_release.hpp"
#include "window_shell/app.hpp"
#include "window_shell/invoke.hpp"

namespace tamrik {

// One argument as the page names it. The table keeps these beside each task so that the command
// reference and the TypeScript declarations come from the very declarations that decode the calls.
struct ArgumentInfo {
    std::string_view key;
    Json (*schema)();  // record::schema<T>, or one that describes a channel
    bool required;
};

// Payloads from this size on are read on a worker, whatever the command: reading them on the thread
// that received the call (the main thread) would hold up the page and every other call.
inline constexpr std::size_t kReadOnArrivalBelow = std::size_t{64} << 10;

// A command of the table: the task that answers a call, and what the page sees of it.
//
// The task is started on the thread that received the call. It reads the arguments there (a call that
// is rejected for them is answered at once) and hands the body to the task pool, which answers from a
// worker: the call leaves the receiving thread once and comes back once. A command declared in_place()
// answers from memory and never blocks; its body runs on the receiving thread too, with no trip across
// threads at all. A command declared in_turn() takes its turn in its lane where the call arrives, and
// its body runs in that turn (see CallLane).
struct CommandTask {
    using Run = std::function<void(window_shell::Invoke&, bool in_place, CallLane* lane)>;
    Run run;
    std::vector<ArgumentInfo> arguments;  // in the order they are decoded
    bool may_reject = false;        // the body's outcome can be a Rejection (argument faults always reject)
    bool answers_later = false;     // the body answers from a callback (a dialog's response)
    bool answers_in_place = false;  // see in_place()
    CallLane& (*lane)() = nullptr;  // see in_turn()

    CommandTask() = default;
    // A task that takes the whole call: it runs on a worker, or on the receiving thread when in place.
    template <typename F>
        requires std::is_invocable_v<F&, window_shell::Invoke&>
    CommandTask(F task)
        : run([task = std::make_shared<F>(std::move(task))](window_shell::Invoke& invoke, bool in_place, CallLane*) {
              if (in_place) (*task)(invoke);
              else task_pool::spawn([task, call = std::move(invoke)]() mutable { (*task)(call); });
          }) {}
    explicit CommandTask(Run run) : run(std::move(run)) {}

    // Declares that the command answers from memory and never blocks (no file, no child program, no
    // wait for another thread): its calls are answered on the thread that received them.
    CommandTask in_place() && {
        answers_in_place = true;
        return std::move(*this);
    }
    // Declares that the command's calls are served in the order they arrived, together with the calls of
    // every command of the same lane.
    CommandTask in_turn(CallLane& (*of)()) && {
        lane = of;
        return std::move(*this);
    }
    // Takes the call (moves it out when the work goes to a worker).
    void operator()(window_shell::Invoke& invoke) const { run(invoke, answers_in_place, lane ? &lane() : nullptr); }
};

// A body may end with a text outside the envelope: the page's call is rejected with it.
struct Rejection {
    std::string text;
};
// A body that answers from a callback (a dialog's response on the main loop) returns Deferred and
// settles the Later it was given; no thread waits in the meantime.
struct Deferred {};
// What a body returns when it has taken what its answer needs and writing the answer is long work (many
// large entries, say): the answer is written on a worker, so that neither the thread the body ran on nor
// the call's turn waits for it.
struct AnswerOnWorker {
    std::function<ApiResponse()> write;
};
using CommandOutcome = std::variant<ApiResponse, Rejection, Deferred, AnswerOnWorker>;

class Later {
public:
    Later(window_shell::Reply reply, std::string cmd) : reply_(std::move(reply)), cmd_(std::move(cmd)) {}
    void answer(const ApiResponse& response) const { reply_.resolve(response.to_json()); }
    // Answers with the envelope the work builds; work that throws is answered as a task error, since a
    // callback on the main loop must not let the exception reach the loop.
    template <typename Work>
    void answer_from(Work&& work) const {
        try {
            answer(std::forward<Work>(work)());
        } catch (...) {
            task_error::answer(reply_, cmd_, std::current_exception());
        }
    }

private:
    window_shell::Reply reply_;
    std::string cmd_;
};

namespace command_detail {

// What one argument decodes from: the call, with its payload parsed once.
struct CallView {
    window_shell::Invoke& invoke;
    const Json* arguments;  // the parsed object, or null for a byte payload
    bool bytes;
    const json::SourceNotes* notes;  // what the reader saw of the payload (keys given twice)
    const std::string* unreadable;   // the reader's message when the payload text is no JSON it reads
};

template <typename T>
struct Required {
    std::string_view key;
    using type = T;
};
template <typename T>
struct Optional {
    std::string_view key;
    using type = std::optional<T>;
};
template <typename T>
struct StateOf {
    using type = std::shared_ptr<T>;
};
struct ChannelKey {
    std::string_view key;
    using type = window_shell::Channel;
};
struct CallingWindowDeclaration {
    using type = std::shared_ptr<window_shell::Window>;
};
struct AppHandleDeclaration {
    using type = std::shared_ptr<window_shell::App>;
};
struct LaterDeclaration {
    using type = Later;
};

// A failed argument: the text the call is rejected with.
using Fault = std::optional<std::string>;

inline std::string invalid_args(std::string_view key, const std::string& cmd, const std::string& reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reason);
}

// Finds the key's value; null when the payload is not an object or lacks the key.
inline const Json* lookup(const CallView& call, std::string_view key) {
    if (!call.arguments || !call.arguments->is_object()) return nullptr;
    auto it = call.arguments->find(std::string(key));
    return it == call.arguments->end() ? nullptr : &*it;
}

// What keeps any keyed argument from being read: a byte payload, or a text the reader refused (nested
// too deep, say), which has no keys to look in but is reported for what it is.
inline Fault payload_fault(const CallView& call, std::string_view key) {
    if (call.bytes)
        return invalid_args(key, call.invoke.cmd,
                            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                        call.invoke.cmd, key));
    if (call.unreadable) return invalid_args(key, call.invoke.cmd, *call.unreadable);
    return std::nullopt;
}

template <typename T>
Fault take(const CallView& call, const Required<T>& wanted, std::optional<T>& out) {
    if (auto fault = payload_fault(call, wanted.key)) return fault;
    const Json* value = lookup(call, wanted.key);
    if (!value)
        return invalid_args(wanted.key, call.invoke.cmd,
                            fmt::format("command {} missing required key {}", call.invoke.cmd, wanted.key));
    std::string error;
    out = record::try_decode<T>(*value, &error, call.notes);
    if (!out) return invalid_args(wanted.key, call.invoke.cmd, error);
    return std::nullopt;
}

template <typename T>
Fault take(const CallView& call, const Optional<T>& wanted, std::optional<std::optional<T>>& out) {
    if (auto fault = payload_fault(call, wanted.key)) return fault;
    const Json* value = lookup(call, wanted.key);
    if (!value || value->is_null()) {
        out.emplace(std::nullopt);
        return std::nullopt;
    }
    std::string error;
    auto decoded = record::try_decode<T>(*value, &error, call.notes);
    if (!decoded) return invalid_args(wanted.key, call.invoke.cmd, error);
    out.emplace(std::move(decoded));
    return std::nullopt;
}

template <typename T>
Fault take(const CallView& call, const StateOf<T>&, std::optional<std::shared_ptr<T>>& out) {
    auto state = call.invoke.app ? call.invoke.app->template state<T>() : nullptr;
    if (!state) return fmt::format("state of command `{}` is not registered with the application", call.invoke.cmd);
    out = std::move(state);
    return std::nullopt;
}

inline Fault take(const CallView& call, const ChannelKey& wanted, std::optional<window_shell::Channel>& out) {
    if (auto fault = payload_fault(call, wanted.key)) return fault;
    const Json* value = lookup(call, wanted.key);
    if (!value)
        return invalid_args(wanted.key, call.invoke.cmd,
                            fmt::format("command {} missing required key {}", call.invoke.cmd, wanted.key));
    std::optional<std::uint64_t> id;
    if (value->is_string()) id = window_shell::parse_channel_id(value->get<std::string>());
    if (!id) {
        std::string shown = value->is_string() ? value->get<std::string>() : json::write(*value);
        return invalid_args(wanted.key, call.invoke.cmd,
                            fmt::format("invalid channel value `{}`, expected a string in the `__CHANNEL__:ID` format",
                                        shown));
    }
    out = call.invoke.channel(*id);
    return std::nullopt;
}

inline Fault take(const CallView& call, const CallingWindowDeclaration&, std::optional<std::shared_ptr<window_shell::Window>>& out) {
    out = call.invoke.app ? call.invoke.app->window(call.invoke.window_label) : nullptr;
    return std::nullopt;
}

inline Fault take(const CallView& call, const AppHandleDeclaration&, std::optional<std::shared_ptr<window_shell::App>>& out) {
    out = call.invoke.app;
    return std::nullopt;
}

inline Fault take(const CallView& call, const LaterDeclaration&, std::optional<Later>& out) {
    out.emplace(call.invoke.reply, call.invoke.cmd);
    return std::nullopt;
}

// What the page sees of each argument; the ones the shell supplies itself (state, the calling window,
// the application, the later answer) add nothing.
template <typename T>
void describe(const Required<T>& wanted, std::vector<ArgumentInfo>& out) {
    out.push_back({wanted.key, &record::schema<T>, true});
}
template <typename T>
void describe(const Optional<T>& wanted, std::vector<ArgumentInfo>& out) {
    out.push_back({wanted.key, &record::schema<std::optional<T>>, false});
}
inline Json channel_schema() { return record::schema_of_kind("channel"); }
inline void describe(const ChannelKey& wanted, std::vector<ArgumentInfo>& out) {
    out.push_back({wanted.key, &channel_schema, true});
}
template <typename Declaration>
void describe(const Declaration&, std::vector<ArgumentInfo>&) {}

// Decodes the arguments in declaration order; the first fault ends decoding.
template <typename Declarations, std::size_t... I>
Fault decode_all(const CallView& call, const Declarations& declarations,
                 std::tuple<std::optional<typename std::tuple_element_t<I, Declarations>::type>...>& out,
                 std::index_sequence<I...>) {
    Fault fault;
    ((fault ? void() : void(fault = take(call, std::get<I>(declarations), std::get<I>(out)))), ...);
    return fault;
}

// Resolves the reply with the envelope; true when its text was large work.
inline bool resolve_with(const window_shell::Reply& reply, ApiResponse response) {
    std::string text = std::move(response).to_json();
    const bool large = text.size() >= memory::kLargeWork;
    reply.resolve(std::move(text));
    return large;
}

// Answers the call; true when the reply was large work.
inline bool settle(window_shell::Invoke& invoke, CommandOutcome outcome) {
    if (auto* response = std::get_if<ApiResponse>(&outcome)) return resolve_with(invoke.reply, std::move(*response));
    if (auto* later = std::get_if<AnswerOnWorker>(&outcome)) {
        task_pool::spawn([reply = invoke.reply, cmd = invoke.cmd, write = std::move(later->write)] {
            try {
                if (resolve_with(reply, write())) memory::release_free_heap();
            } catch (...) {
                task_error::answer(reply, cmd, std::current_exception());
            }
        });
        return false;
    }
    if (auto* rejection = std::get_if<Rejection>(&outcome)) invoke.reply.reject(rejection->text);
    return false;
}

// What the body returns when given the decoded values.
template <typename Body, typename Declarations, typename Sequence>
struct OutcomeOf;
template <typename Body, typename Declarations, std::size_t... I>
struct OutcomeOf<Body, Declarations, std::index_sequence<I...>> {
    using type = std::invoke_result_t<Body&, typename std::tuple_element_t<I, Declarations>::type...>;
};

// The decoded arguments of one call, each present once decoding has succeeded.
template <typename Declarations, typename Sequence>
struct ValuesOf;
template <typename Declarations, std::size_t... I>
struct ValuesOf<Declarations, std::index_sequence<I...>> {
    using type = std::tuple<std::optional<typename std::tuple_element_t<I, Declarations>::type>...>;
};

// Runs one stage of a call; whatever escapes it ends this call only, never the shell.
template <typename Stage>
void guarded(window_shell::Invoke& invoke, Stage&& stage) {
    try {
        stage();
    } catch (...) {
        task_error::answer(invoke.reply, invoke.cmd, std::current_exception());
    }
}

inline std::size_t payload_size(const window_shell::Invoke& invoke) {
    return std::visit([](const auto& payload) { return payload.size(); }, invoke.payload);
}

template <typename Tuple, std::size_t... I>
auto first_n(Tuple&& t, std::index_sequence<I...>) {
    return std::make_tuple(std::get<I>(std::forward<Tuple>(t))...);
}

}  // namespace command_detail

template <typename T>
command_detail::Required<T> arg(std::string_view key) {
    return {key};
}
template <typename T>
command_detail::Optional<T> opt(std::string_view key) {
    return {key};
}
template <typename T>
command_detail::StateOf<T> state() {
    return {};
}
inline command_detail::ChannelKey channel(std::string_view key) { return {key}; }
inline command_detail::CallingWindowDeclaration calling_window() { return {}; }
inline command_detail::AppHandleDeclaration application_handle() { return {}; }
// The call's reply, for a body that answers later (returns Deferred).
inline command_detail::LaterDeclaration answer_later() { return {}; }

// command(wanted..., body): the last argument is the body, the others say what it takes.
template <typename... Xs>
CommandTask command(Xs... xs) {
    using namespace command_detail;
    constexpr std::size_t n = sizeof...(Xs) - 1;
    auto all = std::make_tuple(std::move(xs)...);
    auto body = std::get<n>(all);
    auto declarations = first_n(std::move(all), std::make_index_sequence<n>{});
    using Declarations = decltype(declarations);
    std::vector<ArgumentInfo> arguments;
    std::apply([&](const auto&... declaration) { (describe(declaration, arguments), ...); }, declarations);
    using Outcome = typename OutcomeOf<decltype(body), Declarations, std::make_index_sequence<n>>::type;
    constexpr bool may_reject = !std::is_same_v<std::remove_cvref_t<Outcome>, ApiResponse>;
    constexpr bool answers_later = (std::is_same_v<Xs, LaterDeclaration> || ...);
    using Values = typename ValuesOf<Declarations, std::make_index_sequence<n>>::type;
    using Body = decltype(body);
    // What every call of the command reads: shared by the calls in flight, whichever thread runs them.
    struct Parts {
        Declarations declarations;
        Body body;

        // Decodes the arguments; none when a fault rejected the call.
        std::optional<Values> read(window_shell::Invoke& invoke) const {
            std::optional<Json> parsed;
            json::SourceNotes notes;
            std::optional<std::string> unreadable;
            const bool bytes = std::holds_alternative<std::vector<std::uint8_t>>(invoke.payload);
            if constexpr (n > 0) {
                if (!bytes) {
                    json::ParseError error;
                    json::ParseOptions options;
                    options.notes = &notes;
                    parsed = json::parse(std::get<std::string>(invoke.payload), &error, options);
                    if (!parsed) {
                        parsed = Json();  // unreadable text has no keys
                        notes = {};
                        unreadable = std::move(error.message);
                    }
                }
            }
            const CallView call{invoke, parsed ? &*parsed : nullptr, bytes, &notes,
                                unreadable ? &*unreadable : nullptr};
            std::optional<Values> values(std::in_place);
            if (auto fault = decode_all(call, declarations, *values, std::make_index_sequence<n>{})) {
                invoke.reply.reject(*fault);
                return std::nullopt;
            }
            return values;
        }

        // Runs the body with the decoded values.
        CommandOutcome outcome_of(Values& values) const {
            return std::apply([&](auto&... value) { return CommandOutcome(body(std::move(*value)...)); }, values);
        }
        // Runs the body with the decoded values and answers.
        void finish(window_shell::Invoke& invoke, Values& values) const { answer_with(invoke, outcome_of(values)); }
        void answer_with(window_shell::Invoke& invoke, CommandOutcome outcome) const {
            const bool large_payload = payload_size(invoke) >= memory::kLargeWork;
            const bool large_reply = settle(invoke, std::move(outcome));
            if (large_payload || large_reply) {
                // The call is answered: its text goes now, and with it what decoding, the work and the
                // reply took is free. Give it back rather than keep the peak.
                std::visit([](auto& payload) { std::decay_t<decltype(payload)>().swap(payload); }, invoke.payload);
                memory::release_free_heap();
            }
        }
    };
    // A call whose arguments have been read, and its turn when its command has a lane.
    struct Pending {
        window_shell::Invoke call;
        Values values;
        std::optional<CallLane::Turn> turn;
    };
    using PartsPtr = std::shared_ptr<const Parts>;
    // Runs the body and answers: at once, or the body in the call's turn and the answer after it. In
    // place (on the thread that received the call), only this call's own step runs here.
    auto finish = [](const PartsPtr& parts, std::shared_ptr<Pending> pending, bool in_place) {
        if (!pending->turn) return guarded(pending->call, [&] { parts->finish(pending->call, pending->values); });
        auto turn = std::move(*pending->turn);
        pending->turn.reset();
        CallLane::Step step = [parts, pending]() -> std::function<void()> {
            std::shared_ptr<CommandOutcome> outcome;
            guarded(pending->call,
                    [&] { outcome = std::make_shared<CommandOutcome>(parts->outcome_of(pending->values)); });
            if (!outcome) return nullptr;
            return [parts, pending, outcome] {
                guarded(pending->call, [&] { parts->answer_with(pending->call, std::move(*outcome)); });
            };
        };
        if (in_place) std::move(turn).run_in_place(std::move(step));
        else std::move(turn).run(std::move(step));
    };
    // Reads the arguments, then finishes; a rejected call gives its turn up.
    auto answer = [finish](const PartsPtr& parts, window_shell::Invoke& invoke, std::optional<CallLane::Turn> turn,
                           bool in_place) {
        std::optional<Values> values;
        guarded(invoke, [&] { values = parts->read(invoke); });
        if (!values) return;
        if (!turn) return guarded(invoke, [&] { parts->finish(invoke, *values); });
        finish(parts, std::make_shared<Pending>(Pending{std::move(invoke), std::move(*values), std::move(turn)}),
               in_place);
    };
    auto parts = std::make_shared<const Parts>(Parts{std::move(declarations), std::move(body)});
    CommandTask task([parts, answer, finish](window_shell::Invoke& invoke, bool in_place, CallLane* lane) {
        std::optional<CallLane::Turn> turn;
        if (lane) turn.emplace(lane->take());
        const bool read_here = payload_size(invoke) < kReadOnArrivalBelow;
        if (!read_here) {
            auto call = std::make_shared<Pending>(Pending{std::move(invoke), Values{}, std::move(turn)});
            task_pool::spawn([parts, answer, call] { answer(parts, call->call, std::move(call->turn), false); });
            return;
        }
        if (in_place) {
            answer(parts, invoke, std::move(turn), true);
            return;
        }
        std::optional<Values> values;
        guarded(invoke, [&] { values = parts->read(invoke); });
        if (!values) return;
        auto pending = std::make_shared<Pending>(Pending{std::move(invoke), std::move(*values), std::move(turn)});
        task_pool::spawn([parts, finish, pending] { finish(parts, pending, false); });
    });
    task.arguments = std::move(arguments);
    task.may_reject = may_reject;
    task.answers_later = answers_later;
    return task;
}

}  // namespace tamrik
