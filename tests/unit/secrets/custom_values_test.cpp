// The page's per-app values: entries scoped by app_id, legacy bare entries visible until the app owns the
// key, the owned-keys list that only grows; and the three commands, run by a shell whose bundle carries
// app_id 860 and by one without a bundle.
#include <gtest/gtest.h>

#include "secrets/encrypted_storage.hpp"
#include "support/bundle_fixture.hpp"
#include "support/reply.hpp"
#include "support/settings_fixture.hpp"

namespace tamrik {
namespace {

using namespace testing;
namespace es = encrypted_storage;

// The expected entry names and the runner's config spell this number out as text
// ("tamrik:860:theme", "app_id":860), so changing it here alone breaks the tests.
constexpr std::uint64_t kApp = 860;

// Reads the file again at each call, so a check sees what was stored and not a copy in memory. A
// failed load is recorded and gives an empty map, on which a following at() would throw.
es::CustomData stored_data() {
    auto loaded = es::load_storage();
    // The streamed text is evaluated when the check fails, so error() is not reached on a good
    // result.
    EXPECT_TRUE(loaded) << loaded.error().text;
    return loaded ? loaded->custom_data : es::CustomData{};
}

// Looks the key up in a fresh load. An app of nullopt means a bare lookup, as in a shell without a
// bundle.
std::optional<std::string> visible(std::optional<std::uint64_t> app, const std::string& key) {
    return es::get_custom_value(stored_data(), app, key);
}

// set_custom_value returns an error or nothing, so ASSERT_FALSE means that it worked. Without an
// app the key is stored bare. A failed ASSERT here leaves this helper, not the calling test.
void put_legacy(const std::string& key, const std::string& value) {
    ASSERT_FALSE(es::set_custom_value(key, value, std::nullopt));
}

TEST(CustomValues, ScopedEntryAndOwnedList) {
    SettingsFolder folder;
    ASSERT_FALSE(es::set_custom_value("theme", "dark", kApp));
    // Comparing the whole map shows that one set leaves two entries: the value under its prefixed
    // name and the JSON list of owned keys.
    EXPECT_EQ(stored_data(), (es::CustomData{{"tamrik:860:theme", "dark"}, {"tamrik-meta:860", R"(["theme"])"}}));
    EXPECT_EQ(visible(kApp, "theme"), "dark");
    // A bare lookup asks for "theme" itself, which was not stored. App 861 finds neither an entry
    // of its own nor a bare one to fall back on.
    EXPECT_EQ(visible(std::nullopt, "theme"), std::nullopt);
    EXPECT_EQ(visible(861, "theme"), std::nullopt);
}

TEST(CustomValues, LegacyEntryVisibleUntilOwned) {
    SettingsFolder folder;
    put_legacy("lang", "en");
    EXPECT_EQ(visible(kApp, "lang"), "en");
    // Writes tamrik:860:lang beside the bare entry instead of changing it, so a reader without an
    // app still gets "en".
    ASSERT_FALSE(es::set_custom_value("lang", "de", kApp));
    EXPECT_EQ(visible(kApp, "lang"), "de");
    EXPECT_EQ(stored_data().at("lang"), "en");
    // The result has two layers: whether the operation worked, and, inside it, whether the app had
    // an entry to delete.
    auto existed = es::delete_custom_value("lang", kApp);
    ASSERT_TRUE(existed);
    EXPECT_TRUE(*existed);
    EXPECT_EQ(visible(kApp, "lang"), std::nullopt);  // the legacy entry stays hidden
    EXPECT_EQ(stored_data().at("lang"), "en");        // though it is still there
    EXPECT_EQ(visible(std::nullopt, "lang"), "en");
}

TEST(CustomValues, DeletingMarksOwnedAndTheListOnlyGrows) {
    SettingsFolder folder;
    put_legacy("a", "legacy");
    // Nothing is stored under this key, so the answer is false, yet the key still joins the owned
    // list and a legacy entry of that name would be hidden from the app.
    auto existed = es::delete_custom_value("never", kApp);
    ASSERT_TRUE(existed);
    EXPECT_FALSE(*existed);
    EXPECT_EQ(stored_data().at("tamrik-meta:860"), R"(["never"])");
    ASSERT_FALSE(es::set_custom_value("b", "1", kApp));
    ASSERT_FALSE(es::set_custom_value("a", "2", kApp));
    EXPECT_EQ(stored_data().at("tamrik-meta:860"), R"(["a","b","never"])");
    // These deletes remove the values but not the names. If "a" left the list, the lookup below
    // would fall back to the bare entry and return "legacy".
    ASSERT_TRUE(es::delete_custom_value("a", kApp));
    ASSERT_TRUE(es::delete_custom_value("b", kApp));
    EXPECT_EQ(stored_data().at("tamrik-meta:860"), R"(["a","b","never"])");
    EXPECT_EQ(visible(kApp, "a"), std::nullopt);
    // Byte order, not alphabetical order: upper case and "Z" before "a", multi-byte text last.
    es::CustomData data;
    // The first bytes are 0x42 for B, 0x5A for Z, 0x61 for a and 0xC3 for é in UTF-8; "a" precedes
    // "ab" as its prefix. The keys go in unsorted so that insertion order cannot pass for the
    // right one.
    for (const char* key : {"é", "a", "Z", "B", "ab"}) es::mark_key_owned(data, 1, key);
    EXPECT_EQ(data.at("tamrik-meta:1"), R"(["B","Z","a","ab","é"])");
}

TEST(CustomValues, ASecondSetLeavesTheListEntryAlone) {
    // The odd spacing is the probe: writing the list again would give the compact ["a","b"].
    es::CustomData data{{"tamrik-meta:860", R"([ "a" , "b" ])"}};
    es::mark_key_owned(data, kApp, "a");
    EXPECT_EQ(data.at("tamrik-meta:860"), R"([ "a" , "b" ])");  // read, not rewritten
}

TEST(CustomValues, UnreadableOwnedListsCountAsEmpty) {
    // Two of these lists contain a readable "lang" before the fault. One wrong element or trailing
    // text discards the whole list, not just the bad part.
    for (const char* list : {R"({"a":1})", "not json", R"(["lang",1])", R"(["lang"] x)", "\"lang\""}) {
        es::CustomData data{{"lang", "en"}, {"tamrik-meta:860", list}};
        EXPECT_EQ(es::load_owned_keys(data, kApp), std::set<std::string>{}) << list;
        // Had "lang" been taken from a damaged list, the legacy value would be hidden here.
        EXPECT_EQ(es::get_custom_value(data, kApp, "lang"), "en") << list;
        // Marking starts from the empty set, so the unreadable text is replaced and the names in
        // it are not carried over.
        es::mark_key_owned(data, kApp, "other");
        EXPECT_EQ(data.at("tamrik-meta:860"), R"(["other"])") << list;
    }
}

TEST(CustomValues, PrefixedKeysNeverReachOtherAppsEntries) {
    // For app 860 the key "tamrik:1:x" gets the app's prefix in front, giving
    // tamrik:860:tamrik:1:x, which is a different entry from app 1's tamrik:1:x.
    es::CustomData data{{"tamrik:1:x", "app one"}, {"tamrik-meta:1", R"(["x"])"}, {"tamrik:860:tamrik:1:x", "own"}};
    EXPECT_EQ(es::get_custom_value(data, kApp, "tamrik:1:x"), "own");
    // With its own entry gone and no owned list for 860, a plain legacy fallback would find app
    // 1's value under exactly this name. Keys that look prefixed must therefore be kept out of the
    // fallback.
    data.erase("tamrik:860:tamrik:1:x");
    EXPECT_EQ(es::get_custom_value(data, kApp, "tamrik:1:x"), std::nullopt);
    EXPECT_EQ(es::get_custom_value(data, kApp, "tamrik-meta:1"), std::nullopt);
    // Without an identifier the keys are bare, whatever they look like.
    EXPECT_EQ(es::get_custom_value(data, std::nullopt, "tamrik:1:x"), "app one");
    EXPECT_EQ(es::get_custom_value(data, std::nullopt, "tamrik-meta:1"), R"(["x"])");
}

// The commands in a shell built from the command runner with a bundle appended, so that app_bundle() finds
// its own app_id as it does in the real shell.
class CustomValueCommands : public ::testing::Test {
protected:
    // Passes the plain runner's bytes and a payload of page and config through signed_file, then
    // sets the execute bit so that run() can start the result.
    static std::string runner_with_app(const ScratchFolder& scratch) {
        std::string config = R"({"title":"Values","version":"1.0","app_id":860})";
        std::string image = read_file(env_path("TAMRIK_COMMAND_RUNNER"));
        std::string target = scratch / "runner-860";
        write_file(target, signed_file(payload_of({{"index.html", '0', "<p>x</p>"}, {"app-config.json", '0', config}}),
                                       image));
        ::chmod(target.c_str(), 0755);
        return target;
    }
    // The reply of one command run by the given runner, parsed.
    static Json run(const std::string& runner, const std::string& cmd, const Json& args) {
        // Each call is a new process, so values pass from one command to the next through the
        // settings file.
        auto result = run_program({runner, cmd, json::write(args)});
        EXPECT_EQ(result.status, 0) << result.err;
        // Keeps the first line of output; without a line break, find gives npos and substr takes
        // the whole text.
        std::string line = result.out.substr(0, result.out.find('\n'));
        // A rejection is plain text, not JSON. The 10 characters of the prefix are cut off and the
        // rest is wrapped in an object, so callers get Json either way.
        if (line.starts_with("rejected: ")) return Json{{"rejected", line.substr(10)}};
        return parse(line);
    }
    static Json request(const std::string& key) { return {{"request", {{"key", key}}}}; }
    static Json request(const std::string& key, const std::string& value) {
        return {{"request", {{"key", key}, {"value", value}}}};
    }
};

TEST_F(CustomValueCommands, WithAndWithoutAppId) {
    SettingsFolder folder;
    const std::string app = runner_with_app(folder.scratch());
    const std::string bare = env_path("TAMRIK_COMMAND_RUNNER");
    // The runner without a bundle stores a bare entry, which the app's runner can read until it
    // sets or deletes the key itself.
    EXPECT_EQ(data_of(run(bare, "secure_storage_set", request("lang", "en"))), true);
    EXPECT_EQ(data_of(run(app, "secure_storage_get", request("lang"))), "en");
    EXPECT_EQ(data_of(run(app, "secure_storage_set", request("lang", "de"))), true);
    EXPECT_EQ(data_of(run(app, "secure_storage_get", request("lang"))), "de");
    EXPECT_EQ(data_of(run(bare, "secure_storage_get", request("lang"))), "en");
    EXPECT_EQ(data_of(run(app, "secure_storage_delete", request("lang"))), true);
    EXPECT_EQ(error_of(run(app, "secure_storage_get", request("lang"))), "No value found for key: lang");
    // The second delete finds no scoped entry and reports false, although the bare one still
    // exists: an app's delete does not reach it.
    EXPECT_EQ(data_of(run(app, "secure_storage_delete", request("lang"))), false);
    EXPECT_EQ(data_of(run(bare, "secure_storage_delete", request("lang"))), true);
    // Both values are gone, but the owned list outlives them.
    EXPECT_EQ(stored_data(), (es::CustomData{{"tamrik-meta:860", R"(["lang"])"}}));
}

TEST(CustomValueCommandsHere, KeysAndRequests) {
    SettingsFolder folder;
    // The empty key is refused before anything is written, hence no file afterwards. Get and
    // delete do not refuse it; they treat it as a key that is not there.
    EXPECT_EQ(error_of(call("secure_storage_set", parse(R"({"request":{"key":"","value":"v"}})"))), "Key cannot be empty");
    EXPECT_FALSE(exists(folder.file()));
    // A request may also be an array in field order, here key then value. A key of two spaces is
    // neither trimmed nor taken as empty.
    EXPECT_EQ(data_of(call("secure_storage_set", parse(R"({"request":["  ","spaces"]})"))), true);
    EXPECT_EQ(data_of(call("secure_storage_get", parse(R"({"request":{"key":"  "}})"))), "spaces");
    EXPECT_EQ(error_of(call("secure_storage_get", parse(R"({"request":{"key":""}})"))), "No value found for key: ");
    EXPECT_EQ(data_of(call("secure_storage_delete", parse(R"({"request":{"key":""}})"))), false);
    struct Case {
        const char* cmd;
        const char* args;
        const char* rejection;
    } cases[] = {
        {"secure_storage_set", R"({"request":{"key":"k"}})",
         "invalid args `request` for command `secure_storage_set`: missing field `value`"},
        {"secure_storage_set", R"({"request":["k"]})",
         "invalid args `request` for command `secure_storage_set`: invalid length 1, expected struct SecureStorageSetRequest with 2 elements"},
        {"secure_storage_get", R"({"request":[]})",
         "invalid args `request` for command `secure_storage_get`: invalid length 0, expected struct SecureStorageGetRequest with 1 element"},
        {"secure_storage_delete", R"({"request":{"key":5}})",
         "invalid args `request` for command `secure_storage_delete`: invalid type: integer `5`, expected a string"},
        {"secure_storage_get", R"({})",
         "invalid args `request` for command `secure_storage_get`: command secure_storage_get missing required key request"},
    };
    // The prefix separates a refusal of the arguments from an error of the command itself, such as
    // "Key cannot be empty", which comes without it.
    for (const auto& c : cases) EXPECT_EQ(error_of(call(c.cmd, parse(c.args))), std::string("rejected: ") + c.rejection);
}

TEST(CustomValueCommandsHere, DamagedFileGivesEachCommandsPrefix) {
    SettingsFolder folder;
    // The second argument seals the file for another machine, so decryption fails before the JSON
    // is looked at.
    folder.python_write("{}", "ffffffffffffffffffffffffffffffff");
    const std::string before = read_bytes(folder.file());
    auto e_set = error_of(call("secure_storage_set", parse(R"({"request":{"key":"k","value":"v"}})")));
    auto e_get = error_of(call("secure_storage_get", parse(R"({"request":{"key":"k"}})")));
    auto e_del = error_of(call("secure_storage_delete", parse(R"({"request":{"key":"k"}})")));
    EXPECT_TRUE(e_set.starts_with("Failed to store value: Decryption failed: ")) << e_set;
    EXPECT_TRUE(e_get.starts_with("Failed to get value: Decryption failed: ")) << e_get;
    EXPECT_TRUE(e_del.starts_with("Failed to delete value: Decryption failed: ")) << e_del;
    // Even the set must leave a file it cannot open byte for byte as it was.
    EXPECT_EQ(read_bytes(folder.file()), before);
}

}  // namespace
}  // namespace tamrik
