// The settings file: its byte layout and key (a golden vector, and Python's cryptography package reading
// and writing it), the reading rules of its JSON document, damaged and foreign files, where it lives and
// with which rights, and the write through a temporary file under the storage lock.
#include <dirent.h>

#include <algorithm>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "secrets/encrypted_storage.hpp"
#include "support/child_process.hpp"
#include "support/io/file_system.hpp"
#include "support/settings_fixture.hpp"

namespace tamrik {
namespace {

using namespace testing;
namespace es = encrypted_storage;

// The golden key and bytes hold for this salt only, so GoldenVector is skipped when
// settings_salt() gives another.
constexpr const char* kDefaultSalt = "qorvex_kit_r7_seed_1988";
// An empty store still writes all six fields in this order: null for an absent value and {} for
// the map.
constexpr const char* kDefaultJson =
    R"({"gemini_api_key":null,"pexels_api_key":null,"gemini_text_model":null,"gemini_image_model":null,)"
    R"("custom_data":{},"smtp_config":null})";

// Gives two lower-case digits per byte, high half first: 0x1f becomes "1f".
std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The bytes must be taken as unsigned: where char is signed, 0xff would be -1 and the shifted
    // value would index before the start of digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Folds success and failure into one string so that a table can hold either. The two cannot be
// confused, as a document starts with a brace.
std::string text_of(const Result<es::SecureStorage>& loaded) {
    return loaded ? es::storage_json(*loaded) : "error: " + loaded.error().text;
}

// Sorts the names because readdir promises no order, and leaves out the two dot entries. A folder
// that cannot be opened gives the same empty list as an empty folder.
std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (auto* entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Values chosen to strain the JSON writer: quotes, a backslash, a tab, a line break in a key, a
// control character, an empty key and multi-byte text. pexels_api_key is empty while
// gemini_image_model stays unset, so "" and null must both survive the round trip.
es::SecureStorage full_document() {
    es::SecureStorage s;
    s.gemini_api_key = " key with \"quotes\" \\ and\ttab ";
    s.pexels_api_key = "";
    s.gemini_text_model = "gemini-ü-模型";
    s.custom_data = {{"tamrik:860:theme", "dark"}, {"line\nbreak", "\x01"}, {"", "empty key"}};
    s.smtp_config = es::SmtpConfig{"smtp.example.org", 465, "user", " pass word ", "Me <me@example.org>", true};
    return s;
}

TEST(SettingsFormat, GoldenVector) {
    if (settings_salt() != kDefaultSalt) GTEST_SKIP() << "built with another salt";
    // A fixed identifier in place of this machine's own makes the derived key the same wherever
    // the test runs.
    auto key = es::storage_key_for("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(hex({reinterpret_cast<const char*>(key.data()), key.size()}),
              "15eb3b53ab96ffe185c059732caffabb3d72dd9b2ab6b37dcdd8d25645d873c6");
    EXPECT_EQ(es::storage_json(es::SecureStorage{}), kDefaultJson);
    std::array<unsigned char, es::kNonceLength> nonce;
    // Bytes 0 to 11 make the output repeatable. They stand in clear at the front of the sealed
    // bytes, as the first 24 hex digits of golden show.
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<unsigned char>(i);
    const std::string golden =
        "000102030405060708090a0bfdc8dd9cd6a4caf2443c10f09815fee2cdead769a31f4f37250d4a6089a055a6ee288526c37895"
        "1abd0835636defcfccaa9aba90124304e09fb001b5af74ddea4356892750cc1f423427eb53323e6e4c43634b6e1e2899a1fdd8"
        "576c14d386ee0ed89acb41248883fef9086a0bfb8eee363a41fb44b3d37eb2eb7282a6ed5370c9c113bd24182c477c6e9e4a62"
        "327054830508cf";
    auto sealed = es::seal(key, nonce, kDefaultJson);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(hex(*sealed), golden);
    // No nonce is passed in: open_sealed takes it from the front of its input.
    auto opened = es::open_sealed(key, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, kDefaultJson);
}

TEST(SettingsFile, PythonReadsWhatWeWrite) {
    SettingsFolder folder;
    const es::SecureStorage doc = full_document();
    ASSERT_FALSE(es::save_storage(doc));
    const std::string json = es::storage_json(doc);
    // A second implementation does the decrypting, so a mistake made alike by our own writer and
    // reader would still show.
    EXPECT_EQ(folder.python_read(), json);
    // The 28 extra bytes are the 12-byte nonce in front and the 16-byte tag at the end; the
    // encrypted text is as long as the JSON. A document of 100 bytes makes a file of 128.
    EXPECT_EQ(read_bytes(folder.file()).size(), json.size() + 28);
    EXPECT_NE(json.find(R"("smtp_config":{"host":"smtp.example.org","port":465,"user":"user","password":" pass word ",)"
                        R"("from_email":"Me <me@example.org>","use_tls":true})"),
              std::string::npos)
        << json;
    EXPECT_EQ(text_of(es::load_storage()), json);

    // A fresh nonce each time: the same document gives other bytes of the same length.
    std::string first = read_bytes(folder.file());
    ASSERT_FALSE(es::save_storage(doc));
    std::string second = read_bytes(folder.file());
    EXPECT_NE(first, second);
    EXPECT_EQ(first.size(), second.size());
    // The first 12 bytes are the nonce itself. Comparing them shows that the difference starts
    // there, since equal nonces would give equal files for the same document and key.
    EXPECT_NE(first.substr(0, 12), second.substr(0, 12));
}

TEST(SettingsFile, DefaultDocumentRoundTrip) {
    SettingsFolder folder;
    ASSERT_FALSE(es::save_storage(es::SecureStorage{}));
    EXPECT_EQ(folder.python_read(), kDefaultJson);
    EXPECT_EQ(text_of(es::load_storage()), kDefaultJson);
}

// Documents written by another writer: every reading rule, through the whole load.
TEST(SettingsFile, ReadingRules) {
    struct Case {
        const char* name;
        std::string plaintext;
        std::string expected;  // the document as we write it, or "error: " and the start of the message
    };
    const std::string deserialize = "error: Failed to deserialize storage: ";
    // Python seals these texts for this machine, so failures come from reading the document, not
    // from decryption. Missing optional fields take their defaults, but the smtp fields have none.
    // A repeated struct field is an error, while a repeated custom_data key keeps its last value.
    // A top-level array may stop after two elements; one is too few and seven are too many.
    // Columns count from 1, so the x in "{} x" is at column 4. The UTF-8 index counts from 0: 21
    // bytes precede the bad one.
    const Case cases[] = {
        {"other order, white space, unknown keys",
         " {\n\t\"smtp_config\" : {\"use_tls\":false,\"x\":[1,{}],\"from_email\":\"f\",\"password\":\"p\",\"user\":\"u\","
         "\"port\":0,\"host\":\"h\"},\r\n \"future\":{\"a\":null}, \"gemini_api_key\":\"g\" } \n",
         R"({"gemini_api_key":"g","pexels_api_key":null,"gemini_text_model":null,"gemini_image_model":null,)"
         R"("custom_data":{},"smtp_config":{"host":"h","port":0,"user":"u","password":"p","from_email":"f","use_tls":false}})"},
        {"only custom_data, a repeated entry keeps its last value", R"({"custom_data":{"k":"1","k":"2"}})",
         R"({"gemini_api_key":null,"pexels_api_key":null,"gemini_text_model":null,"gemini_image_model":null,)"
         R"("custom_data":{"k":"2"},"smtp_config":null})"},
        {"empty object", "{}", kDefaultJson},
        {"array of two", R"(["g",null])",
         R"({"gemini_api_key":"g","pexels_api_key":null,"gemini_text_model":null,"gemini_image_model":null,)"
         R"("custom_data":{},"smtp_config":null})"},
        {"array of six with an smtp array", R"([null,"p",null,"m",{"a":"b"},["h",25,"u","pw","f",true]])",
         R"({"gemini_api_key":null,"pexels_api_key":"p","gemini_text_model":null,"gemini_image_model":"m",)"
         R"("custom_data":{"a":"b"},"smtp_config":{"host":"h","port":25,"user":"u","password":"pw","from_email":"f","use_tls":true}})"},
        {"repeated top-level field", R"({"gemini_api_key":"a","gemini_api_key":"b"})",
         deserialize + "duplicate field `gemini_api_key` at line 1 column"},
        {"repeated smtp field", R"({"smtp_config":{"host":"h","host":"i","port":1,"user":"u","password":"p","from_email":"f","use_tls":true}})",
         deserialize + "duplicate field `host` at line 1 column"},
        {"custom_data null", R"({"custom_data":null})", deserialize + "invalid type: null, expected a map"},
        {"custom_data value null", R"({"custom_data":{"a":null}})", deserialize + "invalid type: null, expected a string"},
        {"smtp without use_tls", R"({"smtp_config":{"host":"h","port":1,"user":"u","password":"p","from_email":"f"}})",
         deserialize + "missing field `use_tls`"},
        {"port out of range", R"({"smtp_config":{"host":"h","port":70000,"user":"u","password":"p","from_email":"f","use_tls":true}})",
         deserialize + "invalid value: integer `70000`, expected u16"},
        {"use_tls as a number", R"({"smtp_config":{"host":"h","port":1,"user":"u","password":"p","from_email":"f","use_tls":1}})",
         deserialize + "invalid type: integer `1`, expected a boolean"},
        {"array too short", R"(["g"])", deserialize + "invalid length 1, expected struct SecureStorage with 6 elements"},
        {"smtp array too short", R"([null,null,null,null,{},["h",1]])",
         deserialize + "invalid length 2, expected struct SmtpConfig with 6 elements"},
        {"array too long", R"([null,null,null,null,{},null,7])", deserialize + "invalid length 7"},
        {"a string", R"("settings")", deserialize + "invalid type: string \"settings\", expected struct SecureStorage"},
        {"smtp a number", R"({"smtp_config":5})", deserialize + "invalid type: integer `5`, expected struct SmtpConfig"},
        {"trailing text", R"({} x)", deserialize + "trailing characters at line 1 column 4"},
        {"not JSON", "{\"gemini_api_key\":", deserialize + "EOF while parsing a value at line 1 column 18"},
        {"not UTF-8", "{\"custom_data\":{\"a\":\"\xff\"}}",
         "error: Invalid UTF-8 in decrypted data: invalid utf-8 sequence of 1 bytes from index 21"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that no file of the case before can be loaded.
        SettingsFolder folder;
        folder.python_write(c.plaintext);
        std::string got = text_of(es::load_storage());
        // Errors are compared by their start, which lets the table leave out the tail of a
        // message, such as the column. Documents must match in full.
        if (c.expected.starts_with("error: ")) {
            EXPECT_TRUE(got.starts_with(c.expected)) << c.name << "\n got: " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.name;
        }
    }
}

// Files that are not a sealed document of this machine: every operation fails with the load's text, and
// no writer replaces the file.
TEST(SettingsFile, DamagedAndForeignFiles) {
    struct Case {
        const char* name;
        std::function<void(const SettingsFolder&)> make;
        std::string error;  // the start of the message
    };
    // Returns a maker that writes the given bytes as the settings file. It creates both folders
    // first, because nothing has called the storage code yet.
    auto raw = [](std::string bytes) {
        // The bytes are captured by value: the parameter is gone by the time the case runs, and a
        // reference to it would dangle.
        return [bytes](const SettingsFolder& f) {
            ::mkdir(f.data().c_str(), 0700);
            ::mkdir(f.folder().c_str(), 0700);
            write_bytes(f.file(), bytes);
        };
    };
    const std::string decryption = "Decryption failed: ";
    // The length check asks for the 12-byte nonce alone: 11 bytes are too short, while 12 and 27
    // go on to decryption and fail there, although 27 is still one less than nonce and tag
    // together.
    const Case cases[] = {
        {"empty file", raw(""), "Invalid encrypted data: too short"},
        {"11 bytes", raw(std::string(11, 'n')), "Invalid encrypted data: too short"},
        {"12 bytes", raw(std::string(12, 'n')), decryption},
        {"27 bytes", raw(std::string(27, 'n')), decryption},
        {"one byte changed",
         [](const SettingsFolder& f) {
             f.python_write("{}");
             std::string bytes = read_bytes(f.file());
             // The sealed "{}" takes 30 bytes: the nonce at 0 to 11, the encrypted text at 12 and
             // 13, the tag from 14 on. This flips a bit in the tag's first byte.
             bytes[14] ^= 0x20;
             write_bytes(f.file(), bytes);
         },
         decryption},
        {"tag changed",
         [](const SettingsFolder& f) {
             f.python_write("{}");
             std::string bytes = read_bytes(f.file());
             // Flips the lowest bit of the file's last byte, which is the end of the tag.
             bytes.back() ^= 1;
             write_bytes(f.file(), bytes);
         },
         decryption},
        {"another machine", [](const SettingsFolder& f) { f.python_write("{}", "00000000000000000000000000000000"); },
         decryption},
        {"another salt", [](const SettingsFolder& f) { f.python_write("{}", "", "another_salt_of_23_char"); }, decryption},
        // Only a missing file means an empty store: a file that cannot be read is reported.
        {"a folder in its place",
         [](const SettingsFolder& f) {
             ::mkdir(f.data().c_str(), 0700);
             ::mkdir(f.folder().c_str(), 0700);
             ::mkdir(f.file().c_str(), 0700);
         },
         "Failed to read encrypted file: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SettingsFolder folder;
        c.make(folder);
        // Taken before the first operation, so the comparison at the end covers the readers and
        // both writers.
        const std::string before = read_bytes(folder.file());
        auto loaded = es::load_storage();
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_TRUE(loaded.error().text.starts_with(c.error)) << c.name << ": " << loaded.error().text;
        auto model = es::load_gemini_text_model();
        ASSERT_FALSE(model) << c.name;
        // The typed reader must pass the load's message on unchanged, without a prefix of its own;
        // the commands add theirs further up.
        EXPECT_EQ(model.error().text, loaded.error().text) << c.name;
        // A typed writer loads the document before changing it, so it fails before it can write.
        // It returns an error or nothing, which is why success of the test is ASSERT_TRUE here and
        // ASSERT_FALSE for the loads.
        auto written = es::save_gemini_text_model("m");
        ASSERT_TRUE(written) << c.name;
        EXPECT_EQ(written->text, loaded.error().text) << c.name;
        // On a damaged store the delete is an error, not the answer false, which would mean that
        // the key was absent.
        auto removed = es::delete_custom_value("k", std::nullopt);
        ASSERT_FALSE(removed) << c.name;
        EXPECT_EQ(read_bytes(folder.file()), before) << c.name << ": the file was replaced";
    }
}

TEST(SettingsFile, NoFileIsTheDefaultDocumentAndOnlyTheFolderIsMade) {
    SettingsFolder folder;
    EXPECT_EQ(text_of(es::load_storage()), kDefaultJson);
    auto smtp = es::load_smtp_config();
    // The outer result says that loading worked; the optional inside it says that no smtp settings
    // are stored.
    ASSERT_TRUE(smtp);
    EXPECT_FALSE(smtp->has_value());
    // Loading creates the folder but neither the settings file nor the lock file; those appear
    // with the first write.
    EXPECT_TRUE(folder_entries(folder.folder()).empty());
    // The settings hold secrets: the folder and the file are the owner's only.
    EXPECT_EQ(mode_of(folder.folder()), 0700u);
    ASSERT_FALSE(es::delete_smtp_config());  // a writer on an empty store still writes the file
    // Beside it the lock file that every shell's writers take turns on.
    EXPECT_EQ(folder_entries(folder.folder()), (std::vector<std::string>{"secure_storage.enc", "secure_storage.enc.lock"}));
    EXPECT_EQ(mode_of(folder.file()), 0600u);
    EXPECT_EQ(mode_of(folder.file() + ".lock"), 0600u);
    EXPECT_EQ(folder.python_read(), kDefaultJson);
}

TEST(SettingsFile, WhereTheFileLives) {
    ScratchFolder home;
    struct Case {
        // An empty or relative value counts as unset and leads to the folder below HOME; an
        // absolute path is used as it is.
        std::optional<std::string> xdg;  // none: unset
        std::string expected;
    } cases[] = {
        {std::nullopt, home / ".local/share/tamrik-app/secure_storage.enc"},
        {"", home / ".local/share/tamrik-app/secure_storage.enc"},
        {"relative/data", home / ".local/share/tamrik-app/secure_storage.enc"},
        {home / "xdg", home / "xdg/tamrik-app/secure_storage.enc"},
    };
    ::setenv("HOME", home.path().c_str(), 1);
    for (const auto& c : cases) {
        if (c.xdg) ::setenv("XDG_DATA_HOME", c.xdg->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        // storage_path creates the folder as well as naming it, which is why its mode can be
        // checked straight after.
        auto path = es::storage_path();
        ASSERT_TRUE(path) << path.error().text;
        EXPECT_EQ(*path, c.expected) << c.xdg.value_or("unset");
        EXPECT_EQ(mode_of(*fs::parent(c.expected)), 0700u);
    }
    ::unsetenv("XDG_DATA_HOME");
    // An empty HOME falls back to the user database: nobody's home folder cannot be made.
    auto text = run_as_nobody([] {
        ::setenv("HOME", "", 1);
        // The path or the error text becomes one string, so that the check outside can tell which
        // of them came back.
        auto path = es::storage_path();
        return path ? *path : path.error().text;
    });
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("Failed to create storage directory: ")) << *text;
}

TEST(SettingsFile, FailedWriteLeavesTheOldFileAndNoTemporary) {
    SettingsFolder folder;
    ASSERT_FALSE(es::save_gemini_text_model("kept"));
    // The old file's bytes, compared at the end with the copy that was moved aside.
    const std::string before = read_bytes(folder.file());
    // The rename cannot replace a folder that holds something; the folder stands in for a failing disk.
    std::string blocker = folder.folder() + "/blocker";
    // The good file moves to "blocker" and a folder takes its name, so the write gets as far as
    // putting the new file in place and fails there.
    ASSERT_EQ(::rename(folder.file().c_str(), blocker.c_str()), 0);
    ASSERT_EQ(::mkdir(folder.file().c_str(), 0700), 0);
    write_bytes(folder.file() + "/inside", "x");
    // save_storage writes the given document without loading first. A typed writer would stop
    // earlier, at reading the folder, and not reach the step under test.
    auto error = es::save_storage(es::SecureStorage{});
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->text.starts_with("Failed to write encrypted file: ")) << error->text;
    // A temporary file left behind would show up as a further name. The lock file is expected to
    // stay.
    EXPECT_EQ(folder_entries(folder.folder()),
              (std::vector<std::string>{"blocker", "secure_storage.enc", "secure_storage.enc.lock"}));
    EXPECT_EQ(read_bytes(blocker), before);
}

TEST(SettingsFile, WritersOfOneProcessLoseNoUpdate) {
    SettingsFolder folder;
    std::vector<std::thread> writers;
    for (int t = 0; t < 6; ++t)
        writers.emplace_back([t] {
            // Each set loads the document, changes it and writes it back. Without the lock held
            // across all three steps, two threads could start from the same document and the later
            // write would drop the other's entry.
            for (int i = 0; i < 8; ++i) {
                // The keys run from k0-0 to k5-7 without repeats. Using the key as its own value
                // lets the last loop notice a mixed-up entry.
                auto key = fmt::format("k{}-{}", t, i);
                EXPECT_FALSE(es::set_custom_value(key, key, std::nullopt));
            }
        });
    // The writers must be done before the count is taken, and destroying a thread that was not
    // joined would end the program.
    for (auto& w : writers) w.join();
    auto loaded = es::load_storage();
    ASSERT_TRUE(loaded);
    // 6 threads with 8 entries each give 48; a lost update makes it fewer.
    EXPECT_EQ(loaded->custom_data.size(), 48u);
    for (const auto& [key, value] : loaded->custom_data) EXPECT_EQ(key, value);
}

TEST(SettingsFile, TypedWritersChangeOneField) {
    SettingsFolder folder;
    const es::SecureStorage doc = full_document();
    ASSERT_FALSE(es::save_storage(doc));
    // Sets a field that was absent to the empty string, which must be stored as "" and not as
    // null.
    ASSERT_FALSE(es::save_gemini_image_model(""));
    ASSERT_FALSE(es::delete_gemini_api_key());
    // The spaces around the value must be kept, not trimmed.
    ASSERT_FALSE(es::save_pexels_api_key(" p "));
    // The expectation starts from the full document, so comparing the whole JSON also shows that
    // custom_data, the smtp settings and the text model came through the three writes unchanged.
    es::SecureStorage expected = doc;
    expected.gemini_image_model = "";
    expected.gemini_api_key.reset();
    expected.pexels_api_key = " p ";
    EXPECT_EQ(folder.python_read(), es::storage_json(expected));
    auto image = es::load_gemini_image_model();
    ASSERT_TRUE(image);
    EXPECT_EQ(*image, std::optional<std::string>(""));  // empty, not absent
}

}  // namespace
}  // namespace tamrik
