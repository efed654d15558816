// The API-key commands against a real Secret Service (gnome-keyring on a private bus), a locked one, a bus
// without one and no bus at all. What lands where is read back with secret-tool and with Python's reading
// of the settings file.
#include <gtest/gtest.h>

#include "support/reply.hpp"
#include "support/secret_service_fixture.hpp"
#include "support/settings_fixture.hpp"

namespace tamrik {
namespace {

using namespace testing;

// Takes any Json value as the key, not just text, so the tests can also send null or the number 5
// and reach the type checks of the set commands.
Json key_request(const Json& key) { return {{"request", {{"api_key", key}}}}; }

// The secret of the slot as secret-tool finds it by the three lookup attributes; none when absent.
std::optional<std::string> stored_secret(const std::string& bus, const std::string& user) {
    // These three attributes are the whole lookup; whatever else an item carries plays no part in
    // finding it.
    auto run = secret_tool(bus, {"lookup", "service", "tamrik_app", "username", user, "target", "default"});
    // Any failing exit reads as none. An item holding an empty secret still exits with 0 and gives
    // an empty string, so the two stay apart.
    if (run.status != 0) return std::nullopt;
    return run.out;
}

// Counts items rather than secrets: a lookup returns one secret even where a second item matches,
// so only a search with --all can show a duplicate.
int item_count(const std::string& bus, const std::string& user) {
    auto run = secret_tool(bus, {"search", "--all", "service", "tamrik_app", "username", user, "target", "default"});
    int count = 0;
    // An item is recognised by the bracketed object path that heads it, and both output streams
    // are searched so that it does not matter which one carries it. The ++at steps past the last
    // hit; without it find would return the same position for ever.
    for (std::size_t at = 0; (at = run.err.find("[/", at)) != std::string::npos; ++at) ++count;
    for (std::size_t at = 0; (at = run.out.find("[/", at)) != std::string::npos; ++at) ++count;
    return count;
}

// Writes an item that shares the three lookup attributes but adds an application attribute of its
// own. Two items whose marker differs can therefore sit side by side for one slot.
void store_foreign_item(const std::string& bus, const ScratchFolder& scratch, const std::string& user,
                        const std::string& secret, const std::string& marker) {
    auto run = secret_tool(bus, {"store", "--label", "written elsewhere", "service", "tamrik_app", "username", user,
                                 "target", "default", "application", marker},
                           secret, &scratch);
    // ASSERT_EQ leaves only this helper, which is why it returns void; the calling test runs on
    // after a failed store.
    ASSERT_EQ(run.status, 0) << run.err;
}

Json file_document(const SettingsFolder& folder) {
    // A missing file gives a null Json instead of a failed reading. A test that must tell a
    // missing file from an empty slot has to check exists itself.
    if (!exists(folder.file())) return Json();
    return parse(folder.python_read());
}

class WithSecretService : public ::testing::Test {
protected:
    // The order of these members matters: the bus is built from the folder's scratch space and the
    // daemon from both. They are destroyed in reverse, so the daemon goes before the bus it talks
    // on. GoogleTest builds a new fixture for each test, so no item carries over.
    SettingsFolder folder;
    PrivateBus bus{folder.scratch()};
    KeyringDaemon daemon{folder.scratch(), bus};

    // Each command is pointed at the private bus by its address. The empty object serves the
    // commands that take no request.
    Json run(const std::string& cmd, const Json& args = Json::object()) { return run_on_bus(bus.address(), cmd, args); }
};

TEST_F(WithSecretService, KeysLiveOnlyInTheSecretService) {
    // A copy left in the file by an earlier fallback.
    folder.python_write(R"({"gemini_api_key":"old file copy","pexels_api_key":"pexels in file"})");
    EXPECT_EQ(data_of(run("keyring_get_gemini_key")), "old file copy");  // no entry yet: the file answers
    // The surrounding spaces must survive: blanks matter only when deciding whether a key is
    // empty, and the key itself is kept as given.
    EXPECT_EQ(data_of(run("keyring_set_gemini_key", key_request(" spaced key "))), true);
    EXPECT_EQ(stored_secret(bus.address(), "gemini_api_key"), " spaced key ");
    // The older copy is gone from the weaker store; the other slot is untouched.
    Json document = file_document(folder);
    EXPECT_TRUE(document["gemini_api_key"].is_null()) << document;
    EXPECT_EQ(document["pexels_api_key"], "pexels in file");
    // The file's slot is null by now, so this answer can only come from the service.
    EXPECT_EQ(data_of(run("keyring_get_gemini_key")), " spaced key ");
    EXPECT_EQ(data_of(run("keyring_has_gemini_key")), true);
    // The fallback is decided for each slot: an entry for one key does not stop the other from
    // being answered out of the file.
    EXPECT_EQ(data_of(run("keyring_get_pexels_key")), "pexels in file");
    // A second set replaces the secret of the one item.
    EXPECT_EQ(data_of(run("keyring_set_gemini_key", key_request("second"))), true);
    // The count is checked beside the secret, since a set that added a second item could still let
    // the lookup find the new text.
    EXPECT_EQ(item_count(bus.address(), "gemini_api_key"), 1);
    EXPECT_EQ(stored_secret(bus.address(), "gemini_api_key"), "second");

    EXPECT_EQ(data_of(run("keyring_delete_gemini_key")), true);
    EXPECT_EQ(stored_secret(bus.address(), "gemini_api_key"), std::nullopt);
    // Shows why the set had to clear the file: had "old file copy" been left there, it would come
    // back as the answer once the service's entry was gone.
    EXPECT_EQ(error_of(run("keyring_get_gemini_key")), "No API key found");
    EXPECT_EQ(data_of(run("keyring_has_gemini_key")), false);
    EXPECT_EQ(data_of(run("keyring_delete_gemini_key")), true);  // nothing left: still a success

    // This key was never in the service, so the delete succeeds by clearing the file's copy alone.
    EXPECT_EQ(data_of(run("keyring_delete_pexels_key")), true);
    EXPECT_EQ(error_of(run("keyring_get_pexels_key")), "No Pexels API key found");
    EXPECT_TRUE(file_document(folder)["pexels_api_key"].is_null());
}

// Two kinds of refusal are covered. The blank keys are well-formed requests turned down for their
// content, while the texts starting with "rejected: " come from arguments that do not fit the
// request. Blank goes beyond ASCII: tab, newline, U+00A0 and U+2028 together still count as empty.
TEST_F(WithSecretService, BlankKeysAndBadRequestsStoreNothing) {
    struct Case {
        const char* cmd;
        Json args;
        std::string error;
    } cases[] = {
        {"keyring_set_gemini_key", key_request("   "), "API key cannot be empty"},
        {"keyring_set_gemini_key", key_request("\t\n\u00a0\u2028"), "API key cannot be empty"},
        {"keyring_set_pexels_key", key_request(""), "Pexels API key cannot be empty"},
        {"keyring_set_gemini_key", {{"request", Json::object()}},
         "rejected: invalid args `request` for command `keyring_set_gemini_key`: missing field `api_key`"},
        {"keyring_set_gemini_key", key_request(nullptr),
         "rejected: invalid args `request` for command `keyring_set_gemini_key`: invalid type: null, expected a string"},
        {"keyring_set_pexels_key", key_request(5),
         "rejected: invalid args `request` for command `keyring_set_pexels_key`: invalid type: integer `5`, expected a string"},
        {"keyring_set_pexels_key", {{"request", {"a", "b"}}},
         "rejected: invalid args `request` for command `keyring_set_pexels_key`: invalid length 2, expected fewer elements in array"},
    };
    // The arguments are printed with a failure because several rows share one command and its name
    // would not tell them apart.
    for (const auto& c : cases) EXPECT_EQ(error_of(run(c.cmd, c.args)), c.error) << json::write(c.args);
    EXPECT_EQ(item_count(bus.address(), "gemini_api_key"), 0);
    EXPECT_EQ(item_count(bus.address(), "pexels_api_key"), 0);
    // The file is checked as well as the service, as a refused key must not slip into the fallback
    // store either.
    EXPECT_FALSE(exists(folder.file()));
    // A request may also be an array filled by position: one element becomes api_key, whereas the
    // two elements in the table above are one too many.
    EXPECT_EQ(data_of(run("keyring_set_pexels_key", {{"request", {"one"}}})), true);
    EXPECT_EQ(stored_secret(bus.address(), "pexels_api_key"), "one");
}

TEST_F(WithSecretService, ItemsWrittenByOtherPrograms) {
    // Found by the three lookup attributes, whatever else the writer gave the item.
    store_foreign_item(bus.address(), folder.scratch(), "gemini_api_key", "", "other-program");
    // An empty secret is an entry, not an absence: get answers with the empty text and has says
    // true, even though the set command would refuse such a key.
    EXPECT_EQ(data_of(run("keyring_get_gemini_key")), "");
    EXPECT_EQ(data_of(run("keyring_has_gemini_key")), true);
    EXPECT_EQ(data_of(run("keyring_set_gemini_key", key_request("mine"))), true);
    // The set took over the other program's item, because it matches on the three attributes; a
    // second item beside it would make the slot ambiguous.
    EXPECT_EQ(item_count(bus.address(), "gemini_api_key"), 1);
    EXPECT_EQ(stored_secret(bus.address(), "gemini_api_key"), "mine");

    // The bytes 0xff and 0xfe never occur in UTF-8, so this secret cannot be handed out as text.
    store_foreign_item(bus.address(), folder.scratch(), "pexels_api_key", "bad \xff\xfe bytes", "other-program");
    EXPECT_EQ(error_of(run("keyring_get_pexels_key")), "Failed to retrieve pexels_api_key: Data is not UTF-8 encoded");
    // The has command fails too, so it depends on reading the secret and not merely on finding an
    // item.
    EXPECT_EQ(error_of(run("keyring_has_pexels_key")), "Failed to check pexels_api_key: Data is not UTF-8 encoded");
    // Deleting needs no readable secret, which leaves the user a way out of an entry that neither
    // get nor has can handle.
    EXPECT_EQ(data_of(run("keyring_delete_pexels_key")), true);
    EXPECT_EQ(item_count(bus.address(), "pexels_api_key"), 0);

    // Two items for one slot: which one is meant cannot be told.
    store_foreign_item(bus.address(), folder.scratch(), "gemini_api_key", "twin", "another-program");
    // Only the start of the message is compared; what follows the colon is left open.
    std::string error = error_of(run("keyring_get_gemini_key"));
    EXPECT_TRUE(error.starts_with("Failed to retrieve gemini_api_key: Entry is matched by 2 credentials: ")) << error;
    // A set is refused as well, since it could not know which of the two items to overwrite.
    error = error_of(run("keyring_set_gemini_key", key_request("third")));
    EXPECT_TRUE(error.starts_with("Failed to save gemini_api_key: Entry is matched by 2 credentials: ")) << error;
    EXPECT_TRUE(file_document(folder)["gemini_api_key"].is_null());  // a refusal never moves the key into the file
}

TEST_F(WithSecretService, ADamagedFileDoesNotDisturbAWorkingService) {
    EXPECT_EQ(data_of(run("keyring_set_gemini_key", key_request("in service"))), true);
    // The second argument makes this a file the commands cannot decrypt, as the last get of this
    // test confirms.
    folder.python_write("{}", "22222222222222222222222222222222");
    const std::string damaged = read_bytes(folder.file());
    EXPECT_EQ(data_of(run("keyring_get_gemini_key")), "in service");
    EXPECT_EQ(data_of(run("keyring_has_gemini_key")), true);
    EXPECT_EQ(data_of(run("keyring_delete_gemini_key")), true);  // gone from the service; the file holds none readable
    EXPECT_EQ(item_count(bus.address(), "gemini_api_key"), 0);
    // The delete leaves a file it cannot read byte for byte as it was, and does not put an empty
    // document in its place.
    EXPECT_EQ(read_bytes(folder.file()), damaged);
    // With the entry gone from the service the get turns to the file, and its damage is reported
    // instead of passing for a missing key.
    std::string error = error_of(run("keyring_get_gemini_key"));
    EXPECT_TRUE(error.starts_with("Decryption failed: ")) << error;
}

// A Secret Service that is there but refuses is an error, never a reason to use the weaker file.
TEST_F(WithSecretService, ALockedCollectionIsRefusalNotAbsence) {
    // The order of the setup matters: the item must be stored while the collection is open, and
    // the stale copy written after it, because a successful set clears the file's copy.
    EXPECT_EQ(data_of(run("keyring_set_pexels_key", key_request("kept"))), true);
    folder.python_write(R"({"pexels_api_key":"stale copy"})");
    daemon.lock();
    const std::string refused = "Couldn't access platform secure storage: ";
    // The rows run in order and the delete must stay last. It clears the stale copy, and without
    // that copy the get and has rows would no longer show that a refusal keeps the file from
    // answering.
    struct Case {
        const char* cmd;
        Json args;
        std::string error;
    } cases[] = {
        {"keyring_set_gemini_key", key_request("new"), "Failed to save gemini_api_key: " + refused},
        {"keyring_set_pexels_key", key_request("new"), "Failed to save pexels_api_key: " + refused},
        {"keyring_get_pexels_key", Json::object(), "Failed to retrieve pexels_api_key: " + refused},
        {"keyring_has_pexels_key", Json::object(), "Failed to check pexels_api_key: " + refused},
        {"keyring_delete_pexels_key", Json::object(), "Failed to delete pexels_api_key from all storages"},
    };
    for (const auto& c : cases) {
        std::string error = error_of(run(c.cmd, c.args));
        EXPECT_TRUE(error.starts_with(c.error)) << c.cmd << ": " << error;
    }
    // The refused set of the other slot must not have fallen back to the file, so that slot is
    // still null.
    Json document = file_document(folder);
    EXPECT_TRUE(document["gemini_api_key"].is_null()) << document;
    // The delete still cleared the file's copy, though the locked item may outlive it.
    EXPECT_TRUE(document["pexels_api_key"].is_null()) << document;
    // No entry at all in the locked store: the file is still asked.
    EXPECT_EQ(error_of(run("keyring_get_gemini_key")), "No API key found");
}

// Where no Secret Service can be reached, the file keeps the keys with the same answers.
TEST(WithoutSecretService, TheFileTakesOver) {
    SettingsFolder folder;
    // A bus with no KeyringDaemon on it: connecting works, but nobody there offers the Secret
    // Service.
    PrivateBus bus(folder.scratch());
    // The two ways of having no service: a live bus without one, and a socket path that does not
    // exist. Both rounds share the folder, so each must delete both keys before it ends, or the
    // first check of the next round would find one.
    for (const std::string& address : {bus.address(), "unix:path=" + (folder.scratch() / "no-such-bus")}) {
        auto run = [&](const std::string& cmd, const Json& args = Json::object()) { return run_on_bus(address, cmd, args); };
        EXPECT_EQ(error_of(run("keyring_get_gemini_key")), "No API key found") << address;
        EXPECT_EQ(data_of(run("keyring_has_pexels_key")), false);
        EXPECT_EQ(data_of(run("keyring_set_gemini_key", key_request(" g "))), true);
        EXPECT_EQ(data_of(run("keyring_set_pexels_key", key_request("p"))), true);
        Json document = file_document(folder);
        EXPECT_EQ(document["gemini_api_key"], " g ");
        EXPECT_EQ(document["pexels_api_key"], "p");
        EXPECT_EQ(data_of(run("keyring_get_gemini_key")), " g ");
        EXPECT_EQ(data_of(run("keyring_has_gemini_key")), true);
        EXPECT_EQ(data_of(run("keyring_delete_gemini_key")), true);
        EXPECT_TRUE(file_document(folder)["gemini_api_key"].is_null());
        // The delete before this cleared its own slot only; the other key in the same file still
        // answers.
        EXPECT_EQ(data_of(run("keyring_get_pexels_key")), "p");
        EXPECT_EQ(data_of(run("keyring_delete_pexels_key")), true);
        EXPECT_EQ(data_of(run("keyring_has_pexels_key")), false);
    }
}

TEST(WithoutSecretService, ADamagedFileIsReported) {
    SettingsFolder folder;
    PrivateBus bus(folder.scratch());
    folder.python_write(R"({"gemini_api_key":"k"})", "33333333333333333333333333333333");
    // Taken before any command runs, so that the last check covers the get, set, has and delete
    // together.
    const std::string before = read_bytes(folder.file());
    auto run = [&](const std::string& cmd, const Json& args = Json::object()) { return run_on_bus(bus.address(), cmd, args); };
    std::string get = error_of(run("keyring_get_gemini_key"));
    std::string set = error_of(run("keyring_set_gemini_key", key_request("k2")));
    std::string has = error_of(run("keyring_has_gemini_key"));
    EXPECT_TRUE(get.starts_with("Decryption failed: ")) << get;
    // The set passes on the same text as the get, with no prefix of its own, while has puts one in
    // front.
    EXPECT_EQ(set, get);
    EXPECT_EQ(has, "Failed to check gemini_api_key in storage: " + get);
    // Nothing could be deleted anywhere here, so this is an error. With a working service the same
    // damage does not matter, as the service's entry was removed.
    EXPECT_EQ(error_of(run("keyring_delete_gemini_key")), "Failed to delete gemini_api_key from all storages");
    // Even the set wrote nothing: it does not start a new document over one it cannot read, which
    // would lose whatever that holds.
    EXPECT_EQ(read_bytes(folder.file()), before);
}

}  // namespace
}  // namespace tamrik
