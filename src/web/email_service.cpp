/*
 * Answers two commands, the connection test and the sending of a message, using the SMTP settings
 * loaded anew on each call. A send gathers everything local first (sender, recipients,
 * attachments, MIME text) and opens the connection last, so a bad address or file ends it before
 * the server is contacted. The changeable state shared between calls is the pair of time limits,
 * copied under a mutex into a transport when it is created.
 */
#include "web/email_service.hpp"

#include <sys/stat.h>

#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/logging.hpp"
#include "secrets/encrypted_storage.hpp"
#include "support/io/file_system.hpp"
#include "support/text/debug_text.hpp"
#include "support/text/utf8.hpp"
#include "web/email_message.hpp"

namespace tamrik::email_service {
namespace {

// On this port TLS begins with the connection itself, before any SMTP command.
constexpr std::uint16_t kImplicitTlsPort = 465;
// Each step with the server waits as RFC 5321 gives it, and a whole connection ends by the total: a server
// that answers every step just in time still cannot hold a send for ever.
struct TimeLimits {
    smtp_client::Waits waits;
    std::chrono::milliseconds total = smtp_client::Settings{}.total_timeout;
};
std::mutex limits_mutex;
TimeLimits time_limits;

// Returns a copy made under the lock, so the waits and the total belong to the same setting. A
// later change does not reach a transport already created.
TimeLimits current_limits() {
    std::lock_guard lock(limits_mutex);
    return time_limits;
}

std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::target("email_service");
    return log;
}

Result<email_message::Attachment> load_attachment(const std::string& path) {
    struct stat status;
    // The NUL test comes first: c_str() would end at the NUL for stat(), which would then look at
    // a different, shorter path.
    if (fs::has_nul(path) || ::stat(path.c_str(), &status) != 0)
        return Failure{fmt::format("Attachment file not found: {}", path)};
    auto name = fs::file_name(path);
    // A name that is missing or not valid UTF-8 is replaced, because the file name parameter may
    // be labelled as UTF-8. The type is looked up from the replacement too, which has no extension
    // and so gives the general binary type.
    std::string file_name = name && utf8::is_valid(*name) ? std::string(*name) : std::string("attachment");
    auto bytes = fs::read_file(path);
    if (!bytes) return Failure{fmt::format("Failed to read attachment {}: {}", path, bytes.error().text)};
    return email_message::Attachment{file_name, email_message::attachment_content_type(file_name), std::move(*bytes)};
}

// Parses every entry of a list into mailboxes; the first invalid one answers its message.
Status add_mailboxes(const std::vector<std::string>& entries, std::string_view role,
                     std::vector<email_message::Mailbox>& out) {
    // Mailboxes parsed before a bad entry stay in the output list; email_send() then returns and
    // drops the whole message.
    for (const auto& entry : entries) {
        auto mailbox = email_message::parse_mailbox(entry);
        if (!mailbox) return Failure{fmt::format("Invalid {} email {}: {}", role, entry, mailbox.error().text)};
        out.push_back(std::move(*mailbox));
    }
    return std::nullopt;
}

ApiResponse result(bool success, std::string message) {
    // The command as such succeeded here even when the flag is false: the flag tells the outcome
    // with the server, while ApiResponse::failure() is kept for commands that ended otherwise.
    return ApiResponse::success_with(EmailResult{success, std::move(message)});
}

}  // namespace

Result<smtp_client::Transport> create_smtp_transport() {
    auto config = encrypted_storage::load_smtp_config();
    if (!config) return config.error();
    // Two layers: the outer result says whether loading worked, the inner optional whether any
    // settings are stored.
    if (!*config) return Failure{"SMTP not configured. Please configure it in Settings > Email SMTP Configuration."};
    const auto& c = **config;
    smtp_client::Settings settings;
    settings.host = c.host;
    settings.port = c.port;
    settings.user = c.user;
    settings.password = c.password;
    const TimeLimits limits = current_limits();
    settings.waits = limits.waits;
    settings.total_timeout = limits.total;
    // The TLS switch is asked first, so without it even port 465 is used unencrypted. With it, 465
    // gives ImplicitTls and any other port, such as 587, gives StartTls.
    settings.security = !c.use_tls                  ? smtp_client::Security::None
                        : c.port == kImplicitTlsPort ? smtp_client::Security::ImplicitTls
                                                     : smtp_client::Security::StartTls;
    auto transport = smtp_client::Transport::create(std::move(settings));
    if (!transport) return Failure{fmt::format("Failed to create SMTP transport: {}", transport.error().text)};
    return transport;
}

ApiResponse email_test_connection() {
    logger()->info("[EmailService] Testing SMTP connection");
    auto config = encrypted_storage::load_smtp_config();
    if (!config) return ApiResponse::failure(config.error().text);
    if (!*config) return ApiResponse::failure("SMTP not configured. Please fill in the configuration fields.");
    // Copied for the log and the closing message; the transport below gets its settings from a
    // load of its own.
    const std::string host = (*config)->host;
    const std::uint16_t port = (*config)->port;
    logger()->debug("[EmailService] Testing connection to {}:{}", host, port);
    auto transport = create_smtp_transport();
    // From here on a fault is the test's finding and not a failed command, so it is answered
    // through result() with a false flag.
    if (!transport) return result(false, fmt::format("Connection failed: {}", transport.error().text));
    auto connection = smtp_client::Connection::open(*transport);
    if (!connection) {
        logger()->error("[EmailService] SMTP connection test failed: {}", connection.error().text);
        return result(false, fmt::format("Connection failed: {}", connection.error().text));
    }
    // A value from noop() is a fault, so reaching the next line means that the opened session also
    // answered a command.
    if (connection->noop()) return result(false, "Connection test failed - server rejected connection");
    logger()->info("[EmailService] SMTP connection test successful");
    return result(true, fmt::format("Connection to {}:{} successful!", host, port));
}

ApiResponse email_send(const EmailSendRequest& request) {
    logger()->info("[EmailService] Sending email to {}, subject: {}", debug_text::list(request.to), request.subject);
    auto config = encrypted_storage::load_smtp_config();
    if (!config) return ApiResponse::failure(config.error().text);
    if (!*config) return ApiResponse::failure("SMTP not configured");

    email_message::Message message;
    // The sender comes from the stored settings; the request has no say in it.
    auto from = email_message::parse_mailbox((*config)->from_email);
    if (!from) return ApiResponse::failure(fmt::format("Invalid from email: {}", from.error().text));
    message.from = std::move(*from);
    // A line break in the subject would end the header and let the text start headers of its own.
    if (request.subject.find_first_of("\r\n") != std::string::npos)
        return ApiResponse::failure("Invalid subject: line breaks are not allowed in the subject");
    message.subject = request.subject;
    if (auto fault = add_mailboxes(request.to, "to", message.to)) return ApiResponse::failure(fault->text);
    // A missing list counts as an empty one. That no list names anybody is found later, by
    // build_message().
    if (auto fault = add_mailboxes(request.cc.value_or(std::vector<std::string>{}), "cc", message.cc))
        return ApiResponse::failure(fault->text);
    if (auto fault = add_mailboxes(request.bcc.value_or(std::vector<std::string>{}), "bcc", message.bcc))
        return ApiResponse::failure(fault->text);
    message.body = request.body;
    message.is_html = request.is_html;
    // value_or() returns a vector of its own, which the loop keeps alive to its end. Every file is
    // held in memory whole until the message has been built.
    for (const auto& path : request.attachments.value_or(std::vector<std::string>{})) {
        auto attachment = load_attachment(path);
        if (!attachment) {
            logger()->warn("[EmailService] Failed to attach file {}: {}", path, attachment.error().text);
            // Sending without it while answering success would tell the page a lie.
            return ApiResponse::failure(attachment.error().text);
        }
        message.attachments.push_back(std::move(*attachment));
    }
    // Takes the recipients of the three lists into the envelope, and fails when there are none.
    auto built = email_message::build_message(message);
    if (!built) return ApiResponse::failure(fmt::format("Failed to build email: {}", built.error().text));

    auto transport = create_smtp_transport();
    if (!transport) return ApiResponse::failure(transport.error().text);
    auto fail = [](const std::string& e) {
        logger()->error("[EmailService] Failed to send email: {}", e);
        return ApiResponse::failure(fmt::format("Failed to send email: {}", e));
    };
    auto connection = smtp_client::Connection::open(*transport);
    if (!connection) return fail(connection.error().text);
    // The envelope goes beside the text, and it is the one place where Bcc addresses appear. The
    // answer has three outcomes: an error when the send failed, a value when some recipients were
    // left out, and an empty optional when none were.
    auto sent = connection->send(built->sender, built->recipients, built->text);
    if (!sent) return fail(sent.error().text);
    if (const auto& undelivered = *sent) {
        // Some recipients have the message: a failure would make the page send it to them again.
        const std::string text =
            fmt::format("Email sent to {} of {} recipients; not sent to {}: {}", undelivered->delivered,
                        undelivered->delivered + undelivered->recipients.size(),
                        fmt::join(undelivered->recipients, ", "), undelivered->reason);
        logger()->warn("[EmailService] {}", text);
        return result(true, text);
    }
    logger()->info("[EmailService] Email sent successfully");
    return result(true, "Email sent successfully");
}

namespace testing {
void set_time_limits(std::chrono::milliseconds step, std::chrono::milliseconds total) {
    // Takes no lock itself: set_waits() locks the same mutex, which is not recursive, and a second
    // lock on this thread would hang.
    set_waits(smtp_client::Waits::all(step), total);
}
void set_waits(const smtp_client::Waits& waits, std::chrono::milliseconds total) {
    std::lock_guard lock(limits_mutex);
    time_limits = {waits, total};
}
void reset_time_limits() {
    std::lock_guard lock(limits_mutex);
    // An empty initializer brings back the defaults of the members, among them the total timeout
    // of smtp_client::Settings.
    time_limits = {};
}
}  // namespace testing

}  // namespace tamrik::email_service
