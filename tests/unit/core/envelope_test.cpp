// The envelope, argument decoding and the dispatcher's gate, through the real dispatcher with a table of
// test commands.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/command.hpp"
#include "core/dispatcher.hpp"
#include "core/list_reply.hpp"
#include "core/types.hpp"
#include "support/log_capture.hpp"
#include "support/memory/heap_release.hpp"
#include "support/run_command.hpp"
#include "support/text/time_text.hpp"

namespace test_records {
struct Point {
    std::uint32_t x = 0;
    std::string label;
    std::optional<bool> visible;
};
}  // namespace test_records
TAMRIK_RECORD(test_records::Point, x, label, visible);

namespace test_records {
struct Window {
    std::string title;
    std::uint32_t width = 800;
    std::vector<Point> marks;
};
}  // namespace test_records
TAMRIK_RECORD(test_records::Window, title, width, marks);
TAMRIK_RECORD_DEFAULTS(test_records::Window, "width");

namespace tamrik {
namespace {

using testing::call_command;
using testing::CallOptions;

// The timestamp is the only part that varies; tests compare the rest.
std::string without_timestamp(const std::string& envelope) {
    auto at = envelope.find(",\"timestamp\":\"");
    return at == std::string::npos ? envelope : envelope.substr(0, at) + "}";
}

// The slow command's calls each hold a worker until the test opens the gate; the test learns how many
// are held. Opened after a minute whatever happens, so that a fault cannot hang the program.
class SlowGate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::minutes(1), [this] { return open_; });
    }
    void wait_held(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::minutes(1), [&] { return held_ >= count; });
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool open_ = false;
};
SlowGate slow_gate;

// GCC 12 cannot see that the optional limit's value is set whenever it is engaged, once the whole command
// is inlined here, and warns that it may be read uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
const CommandTable& test_table() {
    static const CommandTable table = {
        {"echo_text", command(arg<std::string>("path"), [](std::string p) { return ApiResponse::success_with(p); })},
        {"echo_point", command(arg<test_records::Point>("request"),
                               [](test_records::Point p) { return ApiResponse::success_with(p); })},
        {"optional_limit", command(opt<std::uint64_t>("limit"), [](std::optional<std::uint64_t> l) {
             return ApiResponse::success_json(l ? Json(*l) : Json(nullptr));
         })},
        {"two_args", command(arg<std::string>("first"), arg<bool>("second"),
                             [](std::string, bool) { return ApiResponse::success_unit(); })},
        {"no_args", command([] { return ApiResponse::success_unit(); })},
        {"always_fails", command([] { return ApiResponse::failure("Key \"x\" cannot be\\empty\né"); })},
        {"list_fails", command([] { return ApiResponse::failure("gone"); })},
        {"channel_arg", command(channel("onEvent"), [](window_shell::Channel c) {
             return ApiResponse::success_json(c.id());
         })},
        {"slow_command", command([] {
             slow_gate.pass();
             return ApiResponse::success_unit();
         })},
        {"rejecting_body", command([]() -> CommandOutcome { return Rejection{"plain text"}; })},
        {"count_items", command(arg<std::vector<std::string>>("items"), [](std::vector<std::string> items) {
             return ApiResponse::success_json(items.size());
         })},
        {"repeat_letter", command(arg<std::uint64_t>("bytes"), [](std::uint64_t bytes) {
             return ApiResponse::success_with(std::string(bytes, 'a'));
         })},
        {"throws_runtime_error", command(arg<std::string>("path"), [](std::string path) -> ApiResponse {
             throw std::runtime_error("cannot read " + path);
         })},
        {"throws_bad_alloc", command([]() -> ApiResponse { throw std::bad_alloc(); })},
        {"throws_non_std", command([]() -> ApiResponse { throw 42; })},
        {"throws_bad_bytes", command([]() -> ApiResponse { throw std::runtime_error("bad \xff byte"); })},
        // Work on the main thread (a window step) whose exception comes back to the waiting task.
        {"throws_on_main", command(application_handle(), [](std::shared_ptr<window_shell::App> app) {
             app->run_on_main_wait([] { throw std::logic_error("window gone"); }, std::chrono::seconds(5));
             return ApiResponse::success_unit();
         })},
        // An answer given later, from a callback, by work that throws.
        {"throws_later", command(answer_later(), [](Later later) -> CommandOutcome {
             std::thread([later] {
                 later.answer_from([]() -> ApiResponse { throw std::runtime_error("dialog broke"); });
             }).detach();
             return Deferred{};
         })},
    };
    return table;
}
#pragma GCC diagnostic pop

CallOptions with_test_table() {
    CallOptions options;
    options.table = &test_table();
    return options;
}

TEST(Envelope, JsonForm) {
    struct Case {
        const char* cmd;
        const char* payload;
        const char* expected;
    } cases[] = {
        {"echo_text", R"({"path":"a\"b"})", R"({"success":true,"data":"a\"b","error":null})"},
        {"no_args", "{}", R"({"success":true,"data":null,"error":null})"},
        {"always_fails", "{}", R"({"success":false,"data":null,"error":"Key \"x\" cannot be\\empty\né"})"},
        {"list_fails", "[]", R"({"success":false,"data":null,"error":"gone"})"},
        {"echo_point", R"({"request":{"label":"p","x":3,"extra":[1]}})",
         R"({"success":true,"data":{"x":3,"label":"p","visible":null},"error":null})"},
        {"echo_point", R"({"request":[7,"q",true]})",
         R"({"success":true,"data":{"x":7,"label":"q","visible":true},"error":null})"},
        {"echo_point", R"({"request":[7,"q",null]})",
         R"({"success":true,"data":{"x":7,"label":"q","visible":null},"error":null})"},
        // Keys that are no field of the record may repeat, and so may argument keys: the last value counts.
        {"echo_point", R"({"request":{"x":3,"label":"p","extra":1,"extra":[2]}})",
         R"({"success":true,"data":{"x":3,"label":"p","visible":null},"error":null})"},
        {"echo_text", R"({"path":"a","path":"b"})", R"({"success":true,"data":"b","error":null})"},
        {"optional_limit", R"({"limit":null})", R"({"success":true,"data":null,"error":null})"},
        {"optional_limit", R"({"limit":5,"other":1})", R"({"success":true,"data":5,"error":null})"},
        {"channel_arg", R"({"onEvent":"__CHANNEL__:42"})", R"({"success":true,"data":42,"error":null})"},
    };
    for (const auto& c : cases) {
        auto result = call_command(c.cmd, std::string(c.payload), with_test_table());
        ASSERT_TRUE(result.handled) << c.cmd;
        ASSERT_TRUE(result.settlement.resolved) << c.cmd << " " << result.settlement.text;
        EXPECT_EQ(without_timestamp(result.settlement.text), c.expected) << c.cmd << " " << c.payload;
    }
}

TEST(Envelope, Rejections) {
    struct Case {
        const char* cmd;
        window_shell::Payload payload;
        const char* expected;
    } cases[] = {
        {"echo_text", std::string("{}"),
         "invalid args `path` for command `echo_text`: command echo_text missing required key path"},
        {"echo_text", std::string(R"({"path":null})"),
         "invalid args `path` for command `echo_text`: invalid type: null, expected a string"},
        {"echo_text", std::string(R"({"path":5})"),
         "invalid args `path` for command `echo_text`: invalid type: integer `5`, expected a string"},
        {"echo_point", std::string(R"({"request":{"label":"p"}})"),
         "invalid args `request` for command `echo_point`: missing field `x`"},
        {"echo_point", std::string(R"({"request":{"x":-1,"label":"p"}})"),
         "invalid args `request` for command `echo_point`: invalid value: integer `-1`, expected u32"},
        {"echo_point", std::string(R"({"request":{"x":1.5,"label":"p"}})"),
         "invalid args `request` for command `echo_point`: invalid type: floating point `1.5`, expected u32"},
        {"echo_point", std::string(R"({"request":{"x":4294967296,"label":"p"}})"),
         "invalid args `request` for command `echo_point`: invalid value: integer `4294967296`, expected u32"},
        {"echo_point", std::string(R"({"request":[1]})"),
         "invalid args `request` for command `echo_point`: invalid length 1, expected struct Point with 3 elements"},
        // An array holds every field, an optional one as null at least.
        {"echo_point", std::string(R"({"request":[7,"q"]})"),
         "invalid args `request` for command `echo_point`: invalid length 2, expected struct Point with 3 elements"},
        {"echo_point", std::string(R"({"request":[]})"),
         "invalid args `request` for command `echo_point`: invalid length 0, expected struct Point with 3 elements"},
        {"echo_point", std::string(R"({"request":[1,"p",true,4]})"),
         "invalid args `request` for command `echo_point`: invalid length 4, expected fewer elements in array"},
        {"echo_point", std::string(R"({"request":["1","p",true,4]})"),
         "invalid args `request` for command `echo_point`: invalid type: string \"1\", expected u32"},
        // A field given twice could mean two things; it is refused whatever the two values.
        {"echo_point", std::string(R"({"request":{"x":1,"label":"p","x":2}})"),
         "invalid args `request` for command `echo_point`: duplicate field `x`"},
        {"echo_point", std::string(R"({"request":{"x":1,"label":"p","visible":true,"visible":true}})"),
         "invalid args `request` for command `echo_point`: duplicate field `visible`"},
        {"echo_point", std::string(R"({"request":{"label":"p","label":"p","x":"no"}})"),
         "invalid args `request` for command `echo_point`: duplicate field `label`"},
        {"echo_point", std::string(R"({"request":"p"})"),
         "invalid args `request` for command `echo_point`: invalid type: string \"p\", expected struct Point"},
        {"two_args", std::string(R"({"second":"no"})"),
         "invalid args `first` for command `two_args`: command two_args missing required key first"},
        {"two_args", std::string(R"({"first":"a","second":"no"})"),
         "invalid args `second` for command `two_args`: invalid type: string \"no\", expected a boolean"},
        {"echo_text", std::vector<std::uint8_t>{1, 2, 3},
         "invalid args `path` for command `echo_text`: command echo_text expected a value for key path but the IPC "
         "call used a bytes payload"},
        {"optional_limit", std::vector<std::uint8_t>{1},
         "invalid args `limit` for command `optional_limit`: command optional_limit expected a value for key limit "
         "but the IPC call used a bytes payload"},
        {"channel_arg", std::string(R"({"onEvent":"__CHANNEL__:x"})"),
         "invalid args `onEvent` for command `channel_arg`: invalid channel value `__CHANNEL__:x`, expected a string "
         "in the `__CHANNEL__:ID` format"},
        {"rejecting_body", std::string("{}"), "plain text"},
    };
    for (const auto& c : cases) {
        auto result = call_command(c.cmd, c.payload, with_test_table());
        ASSERT_TRUE(result.handled) << c.cmd;
        EXPECT_FALSE(result.settlement.resolved) << c.cmd << " " << result.settlement.text;
        EXPECT_EQ(result.settlement.text, c.expected);
    }
}

TEST(Envelope, WorkThatThrowsAnswersTaskErrorAndTheShellGoesOn) {
    struct Case {
        const char* cmd;
        const char* payload;
        const char* description;  // {e} of "Task error: {e}", also the end of the log line
    } cases[] = {
        {"throws_runtime_error", R"({"path":"/tmp/x"})", "cannot read /tmp/x"},
        {"throws_bad_alloc", "{}", "std::bad_alloc"},
        {"throws_non_std", "{}", "the work ended with an exception of unknown type"},
        // The envelope stays valid UTF-8 whatever bytes the exception carried.
        {"throws_bad_bytes", "{}", "bad \uFFFD byte"},
        {"throws_on_main", "{}", "window gone"},
        {"throws_later", "{}", "dialog broke"},
    };
    testing::LogCapture log;
    for (const auto& c : cases) {
        log.clear();
        auto result = call_command(c.cmd, std::string(c.payload), with_test_table());
        ASSERT_TRUE(result.settlement.resolved) << c.cmd << " " << result.settlement.text;
        const Json envelope = Json::parse(result.settlement.text);
        EXPECT_EQ(envelope["success"], false) << c.cmd;
        EXPECT_TRUE(envelope["data"].is_null()) << c.cmd;
        EXPECT_EQ(envelope["error"], std::string("Task error: ") + c.description) << c.cmd;
        EXPECT_THAT(log.texts("task_error"),
                    ::testing::ElementsAre(std::string("error Task error in command ") + c.cmd + ": " + c.description));
        // The shell is still there and serves the next call.
        auto next = call_command("echo_text", std::string(R"({"path":"after"})"), with_test_table());
        EXPECT_EQ(without_timestamp(next.settlement.text), R"({"success":true,"data":"after","error":null})") << c.cmd;
    }
}

// Resident memory of this process, in bytes.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(Envelope, LargeWorkIsHandedBackAfterTheCall) {
    memory::configure_heap();  // as the shell starts: the heap keeps free memory between calls
    std::string many_items = R"({"items":[)";
    for (int i = 0; i < 60000; ++i) many_items += (i ? ",\"" : "\"") + std::string(200, 'x') + "\"";
    many_items += "]}";
    const struct Case {
        const char* cmd;
        std::string payload;
    } cases[] = {
        {"count_items", many_items},                      // 12 MB of arguments, a small reply
        {"repeat_letter", R"({"bytes":12000000})"},      // small arguments, a 12 MB reply
    };
    for (const auto& c : cases) {
        (void)call_command("echo_text", std::string(R"({"path":"warm"})"), with_test_table());  // threads made
        const std::size_t before = resident_bytes();
        // The text is moved into the call, as the window shell hands it over: a copy left with this
        // thread would be freed only after the worker has handed memory back, and stay resident.
        auto result = call_command(c.cmd, window_shell::Payload(std::string(c.payload)), with_test_table());
        ASSERT_TRUE(result.settlement.resolved) << c.cmd;
        // Only the reply this test still holds stays, not the copies that made it or the parsed arguments,
        // once the worker has finished the call (it answers first and gives memory back after).
        const std::size_t bound = before + result.settlement.text.size() + (std::size_t{4} << 20);
        // (A bound for a fault only: the wait ends as soon as the memory is given back.)
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (resident_bytes() >= bound && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_LT(resident_bytes(), bound) << c.cmd;
    }
}

TEST(Envelope, CommandWithoutArgumentsIgnoresBytes) {
    auto result = call_command("no_args", std::vector<std::uint8_t>{9, 9}, with_test_table());
    ASSERT_TRUE(result.settlement.resolved);
    EXPECT_EQ(without_timestamp(result.settlement.text), R"({"success":true,"data":null,"error":null})");
}

// A payload written straight after the envelope's head gives the same envelope as the payload given as a
// value, whether the envelope is written by moving (a command's settlement) or by copying (an answer
// given later from a callback), and copying leaves the payload in place.
TEST(Envelope, PayloadWrittenIntoTheEnvelopeText) {
    for (const std::string data : {R"("QUJD")", R"("")", R"([1,{"a":null,"b":"é\n"}])", "null", "{}"}) {
        std::string text = ApiResponse::success_head(data.size());
        text += data;
        ApiResponse direct = ApiResponse::success_envelope_text(text);
        const ApiResponse as_value = ApiResponse::success_json(*json::parse(data, nullptr));
        const std::string expected = without_timestamp(as_value.to_json());
        EXPECT_EQ(without_timestamp(direct.to_json()), expected) << data;
        EXPECT_EQ(without_timestamp(direct.to_json()), expected) << data;
        EXPECT_EQ(without_timestamp(std::move(direct).to_json()), expected) << data;
    }
    // A text the command wrote itself without the head is still framed by the envelope.
    ApiResponse written = ApiResponse::success_json_text("[1,2]");
    EXPECT_EQ(without_timestamp(std::as_const(written).to_json()), R"({"success":true,"data":[1,2],"error":null})");
    EXPECT_EQ(without_timestamp(std::move(written).to_json()), R"({"success":true,"data":[1,2],"error":null})");
}

// A list written element by element is the envelope of the whole list given as a value: none, one, and
// enough elements (with text to escape) that the text moves into larger room on the way.
TEST(Envelope, ListWrittenElementByElement) {
    using test_records::Point;
    std::vector<Point> many;
    for (std::uint32_t i = 0; i < 40000; ++i)
        many.push_back({i, "point \"" + std::to_string(i) + "\"\n\t\xC3\xA9",
                        i % 3 ? std::optional<bool>(i % 2 == 0) : std::nullopt});
    for (const auto& points : {std::vector<Point>{}, std::vector<Point>{{7, "", true}}, many}) {
        ApiResponse listed = success_list(points);
        const std::string expected = without_timestamp(ApiResponse::success_with(points).to_json());
        EXPECT_EQ(without_timestamp(std::move(listed).to_json()), expected) << points.size();
    }
}

TEST(Envelope, TimestampFractions) {
    struct Case {
        std::uint32_t nanos;
        const char* expected;
    } cases[] = {
        {0, "2026-12-15T09:15:02Z"},
        {5000000, "2026-12-15T09:15:02.005Z"},
        {120000000, "2026-12-15T09:15:02.120Z"},
        {123456000, "2026-12-15T09:15:02.123456Z"},
        {123456789, "2026-12-15T09:15:02.123456789Z"},
        {5000, "2026-12-15T09:15:02.000005Z"},
    };
    const std::int64_t seconds = 1797326102;  // 2026-12-15T09:15:02Z
    for (const auto& c : cases) EXPECT_EQ(time_text::rfc3339(seconds, c.nanos), c.expected);
    EXPECT_EQ(time_text::rfc3339(0, 0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(time_text::rfc3339(951782400, 0), "2000-02-29T00:00:00Z");
}

TEST(Envelope, TimestampIsTakenWhenBuilt) {
    auto result = call_command("no_args", std::string("{}"), with_test_table());
    auto at = result.settlement.text.find("\"timestamp\":\"");
    ASSERT_NE(at, std::string::npos);
    std::string stamp = result.settlement.text.substr(at + 13);
    EXPECT_THAT(stamp, ::testing::MatchesRegex(R"(20[0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9:]{8}(\.[0-9]{3}|\.[0-9]{6}|\.[0-9]{9})?Z"\})"));
}

TEST(Dispatcher, ServesOnlyExactNamesFromTheMainAppPage) {
    struct Case {
        const char* cmd;
        const char* label;
        const char* url;
        bool handled;
    } cases[] = {
        {"no_args", "main", "app://localhost/index.html", true},
        {"no_args", "main", "app://localhost", true},
        {"No_args", "main", "app://localhost/index.html", false},
        {"no_args ", "main", "app://localhost/index.html", false},
        {"no_argss", "main", "app://localhost/index.html", false},
        {"", "main", "app://localhost/index.html", false},
        {"no_args", "tamrik-browser", "app://localhost/index.html", false},
        {"no_args", "main", "https://example.com/", false},
        {"no_args", "main", "app://localhost.example/index.html", false},
        {"no_args", "main", "app://other/index.html", false},
    };
    for (const auto& c : cases) {
        CallOptions options = with_test_table();
        options.label = c.label;
        options.url = c.url;
        auto result = call_command(c.cmd, std::string("{}"), options);
        EXPECT_EQ(result.handled, c.handled) << c.cmd << " " << c.label << " " << c.url;
        if (!c.handled) {
            EXPECT_EQ(result.settlement.text, std::string("Command ") + c.cmd + " not found");
        }
    }
}

TEST(Dispatcher, UnknownNamesOfTheShellTableAreNotServed) {
    EXPECT_FALSE(call_command("not_a_command", std::string("{}")).handled);
    EXPECT_FALSE(call_command(std::string(31, 'a'), std::string("{}")).handled);
}

TEST(Dispatcher, SlowCallsNeverDelayAFastOne) {
    // Many slow calls in flight, each holding its worker; a fast call is still answered while they wait.
    constexpr int kSlowCalls = 64;
    std::vector<std::thread> slow;
    std::atomic<int> done{0};
    for (int i = 0; i < kSlowCalls; ++i)
        slow.emplace_back([&] {
            call_command("slow_command", std::string("{}"), with_test_table());
            ++done;
        });
    slow_gate.wait_held(kSlowCalls);
    auto result = call_command("no_args", std::string("{}"), with_test_table());
    EXPECT_TRUE(result.settlement.resolved);
    EXPECT_EQ(done.load(), 0) << "the fast call waited for slow ones";
    slow_gate.open();
    for (auto& t : slow) t.join();
    EXPECT_EQ(done.load(), 64);
}

// Where a call is answered: a command declared in place, and any call rejected for its arguments, on
// the thread that received it before the dispatcher returns; any other command's work on a worker; and
// a payload too large to read on the receiving thread on a worker, whatever the command.
TEST(Dispatcher, CheapCallsAndRejectionsAreAnsweredWhereTheyArrive) {
    const std::string padding(kReadOnArrivalBelow, 'x');
    struct Case {
        const char* cmd;
        std::string payload;
        bool in_place;
    };
    const Case cases[] = {
        {"app_info", "{}", true},
        {"app_dir", "{}", true},
        {"get_current_dir", "{}", true},
        {"log_read", R"({"limit":3})", true},
        {"log_read", R"({"limit":"three"})", true},
        {"file_read", "{}", true},
        {"file_read", R"({"path":7})", true},
        {"file_read", R"({"path":"/proc/self/status"})", false},
        {"sqlite_list_tables", R"({"databasePath":"/nonexistent/tamrik.db"})", false},
        {"log_read", R"({"limit":3,"padding":")" + padding + R"("})", false},
        {"file_read", R"({"padding":")" + padding + R"("})", false},
    };
    for (const auto& c : cases) {
        const auto result = call_command(c.cmd, c.payload);
        EXPECT_TRUE(result.handled) << c.cmd;
        EXPECT_EQ(result.answered_in_place, c.in_place)
            << c.cmd << " " << c.payload.substr(0, 40) << ": " << result.printed().substr(0, 120);
    }
}

// What the command reference reads off a command: the page's arguments in decoding order (those the shell
// supplies itself left out), and whether the body's outcome can reject or comes later.
TEST(CommandDescription, ArgumentsAsThePageGivesThem) {
    struct Shared {};
    const CommandTask task = command(state<Shared>(), application_handle(), arg<std::string>("path"),
                                     opt<std::uint64_t>("limit"), channel("onEvent"),
                                     [](std::shared_ptr<Shared>, std::shared_ptr<window_shell::App>, std::string,
                                        std::optional<std::uint64_t>, window_shell::Channel) {
                                         return ApiResponse::success_unit();
                                     });
    ASSERT_EQ(task.arguments.size(), 3u);
    struct Expected {
        std::string_view key;
        const char* schema;
        bool required;
    };
    const Expected expected[] = {
        {"path", R"({"kind":"string"})", true},
        {"limit", R"({"kind":"nullable","of":{"kind":"integer","range":"u64"}})", false},
        {"onEvent", R"({"kind":"channel"})", true},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(task.arguments[i].key, expected[i].key);
        EXPECT_EQ(json::write(task.arguments[i].schema()), expected[i].schema) << expected[i].key;
        EXPECT_EQ(task.arguments[i].required, expected[i].required) << expected[i].key;
    }
    EXPECT_FALSE(task.may_reject);
    EXPECT_FALSE(task.answers_later);
}

TEST(CommandDescription, OutcomesThatRejectOrComeLater) {
    const CommandTask rejecting = command([]() -> CommandOutcome { return Rejection{"no"}; });
    EXPECT_TRUE(rejecting.may_reject);
    EXPECT_FALSE(rejecting.answers_later);
    const CommandTask later = command(answer_later(), [](Later) -> CommandOutcome { return Deferred{}; });
    EXPECT_TRUE(later.answers_later);
    EXPECT_TRUE(later.arguments.empty());
}

// A record's members in order; a defaulted one and an optional one are not required.
TEST(CommandDescription, RecordMembersInOrder) {
    EXPECT_EQ(json::write(record::schema<test_records::Window>()),
              R"({"kind":"record","name":"Window","fields":[)"
              R"({"name":"title","type":{"kind":"string"},"required":true},)"
              R"({"name":"width","type":{"kind":"integer","range":"u32"},"required":false},)"
              R"({"name":"marks","type":{"kind":"array","items":{"kind":"record","name":"Point","fields":[)"
              R"({"name":"x","type":{"kind":"integer","range":"u32"},"required":true},)"
              R"({"name":"label","type":{"kind":"string"},"required":true},)"
              R"({"name":"visible","type":{"kind":"nullable","of":{"kind":"boolean"}},"required":false}]}},)"
              R"("required":true}]})");
}

}  // namespace
}  // namespace tamrik
