// The log commands before start-up has created the store (a program of its own, so nothing else has
// created it).
#include <gtest/gtest.h>

#include "support/file_fixtures.hpp"

namespace tamrik {
namespace {

using namespace testing;

TEST(LogStoreNotInitialized, ReadAndClearFailWriteStillAnswers) {
    LogCapture logs;
    EXPECT_EQ(error_of(call("log_read", Json::object())), "Logging system not initialized");
    EXPECT_EQ(error_of(call("log_clear", Json::object())), "Logging system not initialized");
    Json id = data_of(call("log_write", {{"level", "error"}, {"message", "early"}}));
    ASSERT_TRUE(id.is_string());
    EXPECT_EQ(id.get<std::string>().size(), 36u);
    EXPECT_EQ(logs.lines("log_service"),
              (std::vector<LogLine>{{"log_service", spdlog::level::err, "[app] early"}}));
    EXPECT_EQ(error_of(call("log_read", Json::object())), "Logging system not initialized");
}

}  // namespace
}  // namespace tamrik
