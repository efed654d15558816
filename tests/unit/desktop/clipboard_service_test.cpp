// Clipboard, notification and launcher commands where no desktop plug-in is registered (headless): the
// texts and the log lines the commands write before the plug-in is asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/run_command.hpp"

namespace tamrik {
namespace {

// Cuts at the first timestamp key and puts back the closing brace, so whatever follows the
// timestamp goes as well. Text without the key, such as a "rejected: ..." line, comes back
// unchanged.
std::string without_timestamp(const std::string& envelope) {
    auto at = envelope.find(",\"timestamp\"");
    return at == std::string::npos ? envelope : envelope.substr(0, at) + "}";
}

std::string call(const std::string& cmd, const std::string& args) {
    return without_timestamp(testing::call_command(cmd, args).printed());
}

TEST(DesktopCommandsHeadless, TextsAndLogLines) {
    // Has to exist before the first call, because the checks below compare complete lists of
    // lines.
    testing::LogCapture log(spdlog::level::info);
    // Five characters, six bytes.
    EXPECT_EQ(call("clipboard_write_text", "{\"text\":\"h\xc3\xa9llo\"}"),
              R"({"success":false,"data":null,"error":"Error writing to clipboard: there is no access to the desktop's clipboard"})");
    // With no clipboard to ask, reading succeeds with an empty string, while writing above is an
    // error.
    EXPECT_EQ(call("clipboard_read_text", "{}"), R"({"success":true,"data":"","error":null})");
    EXPECT_EQ(call("notification_send", R"({"title":"Done","body":null})"), R"({"success":true,"data":null,"error":null})");
    // The leading dash is plain text here: the error and the log line both repeat the target as it
    // was given.
    EXPECT_EQ(call("shell_open", R"({"target":"-x y"})"),
              R"({"success":false,"data":null,"error":"Error opening '-x y': no launcher is registered"})");
    // The count is in characters: the é takes two bytes, so a count of bytes would log 6.
    EXPECT_EQ(log.texts("clipboard_service"),
              (std::vector<std::string>{"info Writing 5 chars to clipboard", "info Reading text from clipboard"}));
    EXPECT_EQ(log.texts("notification_service"), (std::vector<std::string>{"info Sending notification: Done"}));
    EXPECT_EQ(log.texts("system_service"), (std::vector<std::string>{"info shell_open: -x y"}));

    // Argument faults reject before anything is logged.
    EXPECT_EQ(call("clipboard_write_text", R"({"text":null})"),
              "rejected: invalid args `text` for command `clipboard_write_text`: invalid type: null, expected a string");
    EXPECT_EQ(call("notification_send", R"({"title":"x","body":3})"),
              "rejected: invalid args `body` for command `notification_send`: invalid type: integer `3`, expected a string");
    // Reading the captured lines does not use them up, so the totals are still 2 and 1 and show
    // that the rejected calls added nothing.
    EXPECT_EQ(log.texts("clipboard_service").size(), 2u);
    EXPECT_EQ(log.texts("notification_service").size(), 1u);
}

}  // namespace
}  // namespace tamrik
