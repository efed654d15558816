// The e-mail commands: the connection test and sending, with the SMTP settings of the settings file.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/types.hpp"
#include "support/expected.hpp"
#include "support/json/record.hpp"
#include "web/smtp_client.hpp"

namespace tamrik::email_service {

struct EmailResult {
    bool success = false;
    std::string message;
};

struct EmailSendRequest {
    std::vector<std::string> to;
    std::optional<std::vector<std::string>> cc;
    std::optional<std::vector<std::string>> bcc;
    std::string subject;
    std::string body;
    bool is_html = true;
    std::optional<std::vector<std::string>> attachments;
};

// The stored settings as a ready transport (it connects on first use), or the error text.
Result<smtp_client::Transport> create_smtp_transport();

ApiResponse email_test_connection();
ApiResponse email_send(const EmailSendRequest& request);

namespace testing {
// Shorter limits for the tests: every step with the server alike, or each kind of step its own, and one
// connection as a whole.
void set_time_limits(std::chrono::milliseconds step, std::chrono::milliseconds total);
void set_waits(const smtp_client::Waits& waits, std::chrono::milliseconds total);
void reset_time_limits();
}  // namespace testing

}  // namespace tamrik::email_service

TAMRIK_RECORD(tamrik::email_service::EmailResult, success, message);
TAMRIK_RECORD(tamrik::email_service::EmailSendRequest, to, cc, bcc, subject, body, is_html, attachments);
// As an array only `to`, `subject` and `body` must be there.
TAMRIK_RECORD_DEFAULTS(tamrik::email_service::EmailSendRequest, "cc", "bcc", "is_html", "attachments");
