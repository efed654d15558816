// The SMTP settings and Gemini model-name commands over the settings file, checked through the dispatcher
// and, for what lands in the file, through Python's reading of it.
#include <gtest/gtest.h>

#include "secrets/encrypted_storage.hpp"
#include "secrets/keyring_service_settings.hpp"
#include "support/log_capture.hpp"
#include "support/reply.hpp"
#include "support/settings_fixture.hpp"

namespace tamrik {
namespace {

using namespace testing;
namespace es = encrypted_storage;

// Builds a valid request and lays the given fields over it, so a test names only what it changes;
// an empty object leaves the request valid.
Json smtp_request(const Json& fields) {
    Json request = {{"host", "smtp.example.org"}, {"port", 587},           {"user", "me"},
                    {"password", "pw"},           {"from_email", "me@x.org"}, {"use_tls", true}};
    // Values are replaced whatever their type, so {"port", 70000} or {"use_tls", "yes"} reach the
    // command as they are. A field can be replaced here but not removed.
    for (const auto& [k, v] : fields.items()) request[k] = v;
    return {{"request", request}};
}

// Has no check for a missing file, so it is called only once some command has written one.
Json stored_document(const SettingsFolder& folder) { return parse(folder.python_read()); }

TEST(SmtpSettings, StoredTrimmedWithThePasswordAsGiven) {
    SettingsFolder folder;
    LogCapture log;
    // The blanks around host, user and address include U+00A0 and U+2003, so trimming has to know
    // more than ASCII. The password keeps its spaces, and port 0 is accepted.
    auto set = call("keyring_set_smtp_config",
                    smtp_request({{"host", " \u00a0smtp.example.org\t"}, {"user", "\n me "}, {"password", " a b "},
                                  {"from_email", "\u2003Me <me@x.org> "}, {"port", 0}, {"use_tls", false}}));
    EXPECT_EQ(data_of(set), true);
    EXPECT_EQ(stored_document(folder)["smtp_config"],
              parse(R"({"host":"smtp.example.org","port":0,"user":"me","password":" a b ","from_email":"Me <me@x.org>","use_tls":false})"));
    Json got = call("keyring_get_smtp_config", Json::object());
    // Comparing the written text and not the values also pins the order of the fields, and shows
    // that the password is left out of the answer though the file holds it.
    EXPECT_EQ(json::write(data_of(got)),
              R"({"host":"smtp.example.org","port":0,"user":"me","from_email":"Me <me@x.org>","use_tls":false})");
    // The whole list is compared, so a second line from this source would fail too. The host
    // appears in it already trimmed.
    EXPECT_EQ(log.texts("keyring_service"), std::vector<std::string>{"info [Keyring] SMTP config saved for host: smtp.example.org"});
    // The password reaches no log line.
    EXPECT_EQ(log.lines().find(" a b "), std::string::npos) << log.lines();
}

TEST(SmtpSettings, ChecksInOrderAndKeepsEarlierSettings) {
    SettingsFolder folder;
    // A good configuration goes in first, so that a refused set would have something to damage.
    ASSERT_EQ(data_of(call("keyring_set_smtp_config", smtp_request({}))), true);
    const std::string before = read_bytes(folder.file());
    // The rows with two blank fields fix the order of the checks: host before user, and user
    // before from_email, with the first failure giving the text.
    struct Case {
        Json fields;
        const char* error;
    } cases[] = {
        {{{"host", "   "}}, "SMTP host cannot be empty"},
        {{{"host", ""}, {"user", ""}}, "SMTP host cannot be empty"},
        {{{"user", "\t"}}, "SMTP user cannot be empty"},
        {{{"user", ""}, {"from_email", ""}}, "SMTP user cannot be empty"},
        {{{"from_email", "\u3000"}}, "From email cannot be empty"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(call("keyring_set_smtp_config", smtp_request(c.fields))), c.error);
    EXPECT_EQ(read_bytes(folder.file()), before);
}

TEST(SmtpSettings, RejectedRequests) {
    SettingsFolder folder;
    const std::string prefix = "rejected: invalid args `request` for command `keyring_set_smtp_config`: ";
    // Leaving a field out takes a separate step, since smtp_request can only add or replace.
    Json without_tls = smtp_request({});
    without_tls["request"].erase("use_tls");
    // The port must fit 16 unsigned bits, 0 to 65535, so 70000 and -1 fall off either end. An
    // array has to bring all six fields; three are refused by length before anything is stored.
    struct Case {
        Json args;
        std::string error;
    } cases[] = {
        {smtp_request({{"port", 70000}}), prefix + "invalid value: integer `70000`, expected u16"},
        {smtp_request({{"port", -1}}), prefix + "invalid value: integer `-1`, expected u16"},
        {without_tls, prefix + "missing field `use_tls`"},
        {smtp_request({{"use_tls", "yes"}}), prefix + "invalid type: string \"yes\", expected a boolean"},
        {{{"request", {"h", 25, "u"}}}, prefix + "invalid length 3, expected struct SmtpConfigSetRequest with 6 elements"},
        {{{"request", "smtp"}}, prefix + "invalid type: string \"smtp\", expected struct SmtpConfigSetRequest"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(call("keyring_set_smtp_config", c.args)), c.error);
    // None of the refused requests may create the file, not even with defaults.
    EXPECT_FALSE(exists(folder.file()));
    // The array form is accepted.
    EXPECT_EQ(data_of(call("keyring_set_smtp_config", parse(R"({"request":["h",25,"u","p","f",false]})"))), true);
}

TEST(SmtpSettings, LifeCycle) {
    SettingsFolder folder;
    // Asking creates nothing: has and get answer for a missing file without writing one, as the
    // check two lines on shows.
    EXPECT_EQ(data_of(call("keyring_has_smtp_config", Json::object())), false);
    EXPECT_EQ(error_of(call("keyring_get_smtp_config", Json::object())), "No SMTP configuration found");
    EXPECT_FALSE(exists(folder.file()));
    // Deleting what was never there succeeds, but unlike the two questions before it this is a
    // change and so writes the file.
    EXPECT_EQ(data_of(call("keyring_delete_smtp_config", Json::object())), true);
    EXPECT_EQ(stored_document(folder)["smtp_config"], Json());  // the default document was written
    EXPECT_EQ(data_of(call("keyring_set_smtp_config", smtp_request({}))), true);
    EXPECT_EQ(data_of(call("keyring_has_smtp_config", Json::object())), true);
    EXPECT_EQ(data_of(call("keyring_delete_smtp_config", Json::object())), true);
    EXPECT_EQ(data_of(call("keyring_has_smtp_config", Json::object())), false);
    // The result has two layers: the outer one says the file could be read, the inner one whether
    // it holds a configuration. The outer must hold before it is dereferenced.
    auto loaded = es::load_smtp_config();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
}

TEST(SettingsCommands, ForeignFileGivesEachCommandsText) {
    SettingsFolder folder;
    // Encrypted so that the commands cannot decrypt it; each row below then meets the same cause
    // behind its own prefix.
    folder.python_write("{}", "11111111111111111111111111111111");
    const std::string before = read_bytes(folder.file());
    struct Case {
        const char* cmd;
        Json args;
        const char* prefix;
    } cases[] = {
        {"keyring_set_smtp_config", smtp_request({}), "Failed to save SMTP config: "},
        {"keyring_get_smtp_config", Json::object(), "Failed to get SMTP config: "},
        {"keyring_has_smtp_config", Json::object(), "Failed to check SMTP config: "},
        {"keyring_delete_smtp_config", Json::object(), "Failed to delete SMTP config: "},
        {"keyring_get_gemini_text_model", Json::object(), "Failed to get text model: "},
        {"keyring_set_gemini_text_model", {{"request", {{"model", "m"}}}}, "Failed to save text model: "},
        {"keyring_get_gemini_image_model", Json::object(), "Failed to get image model: "},
        {"keyring_set_gemini_image_model", {{"request", {{"model", "m"}}}}, "Failed to save image model: "},
    };
    for (const auto& c : cases) {
        Json envelope = call(c.cmd, c.args);
        // A failure carries no data, so a caller cannot take the error of a model getter for an
        // empty model name.
        EXPECT_TRUE(envelope["data"].is_null()) << c.cmd;
        EXPECT_TRUE(error_of(envelope).starts_with(std::string(c.prefix) + "Decryption failed: ")) << error_of(envelope);
    }
    // The table includes commands that write, so this also shows that a failed read stops a change
    // before it replaces the file.
    EXPECT_EQ(read_bytes(folder.file()), before);
}

TEST(ModelNames, StoredExactlyAndReadBackEmptyWhenAbsent) {
    SettingsFolder folder;
    EXPECT_EQ(data_of(call("keyring_get_gemini_text_model", Json::object())), "");
    EXPECT_EQ(data_of(call("keyring_get_gemini_image_model", Json::object())), "");
    // Absent names are answered with an empty text and no file is made for them.
    EXPECT_FALSE(exists(folder.file()));
    // The other parts of the document are filled first, so the comparison at the end has real
    // values that a careless rewrite could lose.
    ASSERT_EQ(data_of(call("keyring_set_smtp_config", smtp_request({}))), true);
    ASSERT_TRUE(data_of(call("secure_storage_set", parse(R"({"request":{"key":"k","value":"v"}})"))));
    const Json before = stored_document(folder);

    // Model names are not trimmed, unlike the SMTP host and user.
    EXPECT_EQ(data_of(call("keyring_set_gemini_text_model", parse(R"({"request":{"model":" gemini-x "}})"))), true);
    EXPECT_EQ(data_of(call("keyring_get_gemini_text_model", Json::object())), " gemini-x ");
    // The array form works here too, and an empty name is accepted where an empty API key would be
    // refused.
    EXPECT_EQ(data_of(call("keyring_set_gemini_image_model", parse(R"({"request":[""]})"))), true);
    // The answer is the same for a name never set and one stored empty; only the file, read below,
    // tells them apart.
    EXPECT_EQ(data_of(call("keyring_get_gemini_image_model", Json::object())), "");
    Json after = stored_document(folder);
    EXPECT_EQ(after["gemini_text_model"], " gemini-x ");
    EXPECT_EQ(after["gemini_image_model"], "");  // an empty text, not null
    for (const char* unchanged : {"gemini_api_key", "pexels_api_key", "custom_data", "smtp_config"})
        EXPECT_EQ(after[unchanged], before[unchanged]) << unchanged;

    // The getters other commands await give the same envelope as the commands.
    ApiResponse image = keyring_service::keyring_get_gemini_image_model();
    EXPECT_TRUE(image.success);
    EXPECT_EQ(image.data, "");
    // Null is refused as a wrong type and is no way to clear the name.
    EXPECT_EQ(error_of(call("keyring_set_gemini_text_model", parse(R"({"request":{"model":null}})"))),
              "rejected: invalid args `request` for command `keyring_set_gemini_text_model`: invalid type: null, expected a string");
}

}  // namespace
}  // namespace tamrik
