// run_commands_batch when the system gives the task pool one thread and refuses every other: the batch
// holds that thread while it waits for its runs, and still answers. A program of its own, so that no
// thread an earlier test left idle in the pool can take the runs.
#include <atomic>
#include <chrono>
#include <functional>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "core/task_pool.hpp"
#include "support/json/json.hpp"
#include "support/run_command.hpp"

namespace tamrik {
namespace {

using namespace std::chrono_literals;

std::atomic<int> starts_allowed{0};
std::atomic<int> starts_refused{0};
void start_while_allowed(std::function<void()> body) {
    if (starts_allowed.fetch_sub(1) <= 0) {
        starts_refused.fetch_add(1);
        throw std::system_error(EAGAIN, std::generic_category(), "thread");
    }
    std::thread(std::move(body)).detach();
}

TEST(RunCommandsBatch, AnswersWhenThePoolCanStartNoThreadBesideItsOwn) {
    Json commands = Json::array();
    for (int i = 0; i < 5; ++i) commands.push_back({{"command", "/bin/sh"}, {"args", {"-c", "echo $0", std::to_string(i)}}});
    starts_allowed = 1;  // the thread the batch itself runs on
    task_pool::set_thread_start(&start_while_allowed);
    testing::CallOptions options;
    options.deadline = 30s;  // the call aborts the test when it has not answered by then
    const auto reply = testing::call_command(
        "run_commands_batch", json::write(Json{{"request", {{"commands", commands}, {"max_concurrent", 2}}}}), options);
    task_pool::set_thread_start(nullptr);
    EXPECT_GT(starts_refused.load(), 0) << "no thread was refused: the test shows nothing";

    json::ParseError error;
    const auto envelope = json::parse(reply.settlement.text, &error);
    ASSERT_TRUE(envelope && (*envelope)["success"] == true) << reply.printed();
    const Json& data = (*envelope)["data"];
    ASSERT_EQ(data["results"].size(), 5u) << data;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(data["results"][i]["stdout"], std::to_string(i) + "\n") << i;
    EXPECT_EQ(data["succeeded"], 5);
}

}  // namespace
}  // namespace tamrik
