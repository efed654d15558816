// json_query through the real dispatcher on real files: the path walk, the rows, the filter and the
// reader's faults.
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "database/json_query.hpp"

#include "support/log_capture.hpp"
#include "support/reply.hpp"
#include "support/limited_child.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"
#include "support/support_file.hpp"

namespace tamrik {
namespace {

using testing::error_of;
using testing::reply;

const char* const kDocument = R"({
  "users": [
    {"name": "Ann", "age": 20, "id": 3},
    {"name": "Bob", "age": "20", "id": 3.0},
    {"name": "Ann Lee", "age": 17.5, "id": "3"},
    {"name": "Cy", "age": null}
  ],
  "tags": ["a", ["b", "c"], 3, null],
  "items": [10, 11, 12],
  "empty": [],
  "nested": {"deep": {"k": true}},
  "$": ["dollar"],
  "": {"blank": 1}
})";

std::string query(const std::string& file, const std::string& path, const Json& filter = nullptr) {
    Json request{{"file_path", file}, {"path", path}};
    if (!filter.is_null()) request["filter"] = filter;
    return json::write(Json{{"request", request}});
}

class JsonQuery : public ::testing::Test {
protected:
    testing::ScratchFolder dir;
    std::string file = dir.write("doc.json", kDocument);
};

TEST_F(JsonQuery, PathWalk) {
    struct Case {
        const char* path;
        const char* data;   // the rows, or null when the walk fails
        const char* error;  // the message after "JSON path extraction failed: "
    } cases[] = {
        {"$.users[0].name", R"([{"value":"Ann"}])", nullptr},
        {"users[3]", R"([{"name":"Cy","age":null}])", nullptr},
        {"tags", R"([{"value":"a"},{"value":["b","c"]},{"value":3},{"value":null}])", nullptr},
        {"$.nested.deep", R"([{"k":true}])", nullptr},
        {"nested.deep.k", R"([{"value":true}])", nullptr},
        {"empty", "[]", nullptr},
        {"items[+1]", R"([{"value":11}])", nullptr},
        {"items[002]", R"([{"value":12}])", nullptr},
        {"items[1][2]", R"([{"value":11}])", nullptr},  // from a second "[" on the step is ignored
        {"items[1]]]", R"([{"value":11}])", nullptr},
        {"$[0]", R"([{"value":"dollar"}])", nullptr},  // "$" without "." stays part of the step
        {".blank", R"([{"value":1}])", nullptr},       // the empty member name is a name too
        {"users.0", nullptr, "Key '0' not found"},
        {"Users", nullptr, "Key 'Users' not found"},
        {"users.", nullptr, "Key '' not found"},
        {"nested..deep", nullptr, "Key '' not found"},
        {"$users", nullptr, "Key '$users' not found"},
        {"[0]", nullptr, "Array index 0 out of bounds"},  // the member "" is an object, not an array
        {"users[0].name.first", nullptr, "Key 'first' not found"},
        {"items[-1]", nullptr, "Invalid array index: -1"},
        {"items[]", nullptr, "Invalid array index: "},
        {"items[1]x", nullptr, "Invalid array index: 1]x"},
        {"items[ 1]", nullptr, "Invalid array index:  1"},
        {"items[18446744073709551616]", nullptr, "Invalid array index: 18446744073709551616"},
        {"items[3]", nullptr, "Array index 3 out of bounds"},
        {"items[18446744073709551615]", nullptr, "Array index 18446744073709551615 out of bounds"},
        {"nested[0]", nullptr, "Array index 0 out of bounds"},
        {"missing[0]", nullptr, "Key 'missing' not found"},
    };
    for (const auto& c : cases) {
        auto envelope = reply("json_query", query(file, c.path));
        if (c.data) {
            EXPECT_EQ(envelope["success"], true) << c.path << ": " << error_of(envelope);
            EXPECT_EQ(json::write(envelope["data"]), c.data) << c.path;
        } else {
            EXPECT_EQ(envelope["success"], false) << c.path;
            EXPECT_EQ(error_of(envelope), std::string("JSON path extraction failed: ") + c.error) << c.path;
            EXPECT_TRUE(envelope["data"].is_null());
        }
    }
}

TEST_F(JsonQuery, WholeDocument) {
    auto array_file = dir.write("array.json", R"( [{"b":1,"a":2}, 5, "x"] )");
    for (const char* path : {"", "$"}) {
        EXPECT_EQ(json::write(reply("json_query", query(array_file, path))["data"]),
                  R"([{"b":1,"a":2},{"value":5},{"value":"x"}])");
        auto object_rows = reply("json_query", query(file, path))["data"];
        ASSERT_EQ(object_rows.size(), 1u);
        EXPECT_EQ(object_rows[0].begin().key(), "users");  // members keep the file's order
    }
    auto scalar_file = dir.write("scalar.json", "\n 42 \n");
    EXPECT_EQ(json::write(reply("json_query", query(scalar_file, ""))["data"]), R"([{"value":42}])");
}

TEST_F(JsonQuery, Filter) {
    struct Case {
        Json filter;
        const char* names;  // the names of the rows kept, joined with "|"
    } cases[] = {
        {nullptr, "Ann|Bob|Ann Lee|Cy"},
        {"", "Ann|Bob|Ann Lee|Cy"},
        {"   ", "Ann|Bob|Ann Lee|Cy"},
        {"age >", "Ann|Bob|Ann Lee|Cy"},  // fewer than three words: every row stays
        {"age > 18", "Ann"},              // the text "20" is no number
        {"age < 18", "Ann Lee"},
        {"age >= 18", ""},                // no such operator
        {"age != 20", ""},
        {"age > abc", ""},
        {"age > 1e400", ""},              // overflow reads as infinity
        {"age < inf", "Ann|Ann Lee"},
        {"age > NaN", ""},
        {"age = 20", "Ann|Bob"},          // number 20, and the text "20" byte for byte
        {"age == 17.5", "Ann Lee"},
        {"age = +17.50", "Ann Lee"},
        {"id == 3", "Ann|Bob|Ann Lee"},   // 3, 3.0 and the text "3"
        {"id = '3'", "Ann|Bob|Ann Lee"},
        {"id = \"3\"", "Ann|Bob|Ann Lee"},
        {"id = 0x3", ""},                 // no hexadecimal numbers, and the text "3" is not "0x3"
        {"name = Ann", "Ann"},
        {"name = ann", ""},
        {"name = 'Ann Lee'", "Ann Lee"},
        {"name   =   'Ann     Lee'", "Ann Lee"},  // words are joined again with one space
        {"name\t=\u3000Ann\nLee", "Ann Lee"},      // any Unicode white space separates words
        {"name = '\"Ann\"'", "Ann"},               // single quotes go first, then double quotes
        {"name = \"'Ann'\"", ""},
        {"name > A", ""},                          // comparisons need a number member
        {"nick = Ann", ""},                        // a row without the column fails
        {"age = null", ""},                        // a null member is neither number nor text
    };
    for (const auto& c : cases) {
        auto envelope = reply("json_query", query(file, "users", c.filter));
        ASSERT_EQ(envelope["success"], true) << c.filter;
        std::string names;
        for (const auto& row : envelope["data"]) names += (names.empty() ? "" : "|") + row["name"].get<std::string>();
        EXPECT_EQ(names, c.names) << "filter " << c.filter;
    }
}

TEST_F(JsonQuery, FilterOnWrappedValues) {
    auto envelope = reply("json_query", query(file, "items", "value > 10.5"));
    EXPECT_EQ(json::write(envelope["data"]), R"([{"value":11},{"value":12}])");
}

TEST_F(JsonQuery, FileFaults) {
    std::string nested127(127, '['), nested128(128, '[');
    nested127 += std::string(127, ']');
    nested128 += std::string(128, ']');
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // null: the file reads
    } cases[] = {
        {"bom.json", "\xEF\xBB\xBF[]", "Failed to parse JSON: unexpected byte-order mark at the start of the text at line 1 column 1"},
        {"trailing.json", "{}\n x", "Failed to parse JSON: trailing characters at line 2 column 2"},
        {"broken.json", "{\n  \"a\": trux\n}", "Failed to parse JSON: expected ident at line 2 column 11"},
        {"empty.json", "", "Failed to parse JSON: EOF while parsing a value at line 1 column 0"},
        {"latin1.json", "[\"caf\xE9\"]", "Failed to read JSON file: stream did not contain valid UTF-8"},
        {"deep127.json", nested127, nullptr},
        {"deep128.json", nested128, "Failed to parse JSON: recursion limit exceeded at line 1 column 128"},
    };
    for (const auto& c : cases) {
        auto envelope = reply("json_query", query(dir.write(c.name, c.bytes), ""));
        if (!c.error) {
            EXPECT_EQ(envelope["success"], true) << c.name << ": " << error_of(envelope);
            continue;
        }
        EXPECT_EQ(error_of(envelope), c.error) << c.name;
        EXPECT_TRUE(envelope["data"].is_null());
    }
    EXPECT_EQ(error_of(reply("json_query", query(dir.file("absent.json"), ""))), "JSON file does not exist");
    EXPECT_EQ(error_of(reply("json_query", query(dir.path().string(), ""))),
              "Failed to read JSON file: Is a directory (os error 21)");
    // A NUL cuts a C path short: the file before it must not be read in place of the one asked for.
    const std::string before_nul = dir.write("real.json", "[1]");
    EXPECT_EQ(error_of(reply("json_query", query(before_nul + std::string("\0.other", 7), ""))),
              "Failed to read JSON file: file name contained an unexpected NUL byte");
}

// A pipe would hold the worker for ever and /dev/zero never ends; each call runs in a child with a
// deadline and a memory limit.
TEST_F(JsonQuery, PipesAndDevicesAreRefused) {
    const std::string pipe = dir.file("pipe.json");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {pipe, "Failed to read JSON file: not a regular file: a named pipe (FIFO) is never read"},
        {"/dev/zero", "Failed to read JSON file: not a regular file: a character device is never read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto ran = testing::run_command_limited({.memory_bytes = std::size_t{1} << 30, .deadline_seconds = 20},
                                                "json_query", query(c.path, ""));
        ASSERT_TRUE(ran.exited) << "the call did not end (signal " << ran.signal << ")";
        EXPECT_EQ(error_of(testing::parse(testing::first_line(ran.out))), c.error);
    }
}

// Runs as an unprivileged user in a child process: root reads every file.
TEST_F(JsonQuery, UnreadableFiles) {
    const std::string hidden = dir.write("secret.json", "[]");
    ASSERT_EQ(::chmod(hidden.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    testing::ScratchFolder open_dir;
    const std::string locked = open_dir.write("locked.json", "[]");
    ASSERT_EQ(::chmod(locked.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(open_dir.path().c_str(), 0755), 0);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::getuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
        auto query_error = [](const std::string& file) {
            auto response = database_service::json_query({file, "", std::nullopt});
            return response.error.value_or("");
        };
        // A folder on the way that cannot be searched hides the file; a file without read permission
        // exists but cannot be read.
        bool hidden_ok = query_error(hidden) == "JSON file does not exist";
        bool locked_ok = query_error(locked) == "Failed to read JSON file: Permission denied (os error 13)";
        ::_exit(hidden_ok && locked_ok ? 0 : hidden_ok ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the unreadable file, 2: the hidden file, 3: setuid failed";
}

TEST_F(JsonQuery, LogRecords) {
    testing::LogCapture capture;
    reply("json_query", query(file, "users", "age > 18"));
    reply("json_query", query(file, "users.x"));
    reply("json_query", query(dir.file("absent.json"), ""));
    std::vector<std::string> expected = {
        "info Querying JSON file: " + file,
        "info JSON query completed, 1 rows returned",
        "info Querying JSON file: " + file,
        "error JSON path extraction failed: Key 'x' not found",
        "info Querying JSON file: " + dir.file("absent.json"),
    };
    EXPECT_EQ(capture.texts("database_service"), expected);
}

TEST_F(JsonQuery, RequestDecoding) {
    EXPECT_EQ(json::write(reply("json_query", json::write(Json{{"request", Json::array({file, "items[0]", nullptr})}}))["data"]),
              R"([{"value":10}])");
    struct Case {
        const char* payload;
        const char* rejection;
    } cases[] = {
        {R"({"request":{"path":""}})", "invalid args `request` for command `json_query`: missing field `file_path`"},
        {R"({"request":{"file_path":"x","path":"","filter":3}})",
         "invalid args `request` for command `json_query`: invalid type: integer `3`, expected a string"},
        {R"({"request":["x"]})",
         "invalid args `request` for command `json_query`: invalid length 1, expected struct JsonQueryRequest with 3 elements"},
        {R"({})", "invalid args `request` for command `json_query`: command json_query missing required key request"},
    };
    for (const auto& c : cases) EXPECT_EQ(reply("json_query", c.payload)["rejected"], c.rejection) << c.payload;
}

// The text is read in pieces: every answer must be the same whatever the size of the pieces (from one
// byte on, so that each token, escape, UTF-8 sequence and fault position falls across a boundary
// somewhere), and agree with an independent reader on Python's json module.
TEST_F(JsonQuery, AnswersAgreeWithAnIndependentReaderForEveryPieceSize) {
    const std::string documents[] = {
        // Nested arrays and objects, texts with escapes and raw UTF-8, numbers of every kind.
        "{\r\n  \"users\": [\n\t{\"name\": \"Ann\", \"age\": 20, \"id\": 3, \"city\": \"Tartu\"},\n"
        "    {\"name\": \"Bob\", \"age\": \"20\", \"id\": 3.0, \"tags\": [[1, [2]], {}]},\n"
        "    {\"name\": \"Ann Lee\", \"age\": 17.5, \"id\": \"3\", \"city\": \"T\\u00e4rtu \u65e5\u672c \\ud83d\\ude00\"},\n"
        "    {\"name\": \"Cy\", \"age\": -1e2, \"score\": 18446744073709551615}\n  ],\n"
        "  \"nums\": [0, -0, -0.0, 1.0, 1e2, 1E-2, -12.5e+3, 0.1, 5e-324, 18446744073709551616,\n"
        "           -9223372036854775808, -9223372036854775809, 123456789012345678901234567890],\n"
        "  \"text\": \"q\\\"b\\\\s\\/f\\bf\\fn\\nr\\rt\\tu\\u0000\\u001f\\u007f\\u20ac\u00e9\",\n"
        "  \"matrix\": [[1, 2], [3, [4, 5]], [], [[]]],\n"
        "  \"nested\": {\"deep\": {\"k\": true, \"n\": null, \"f\": false}},\n"
        "  \"\": {\"blank\": 1}, \"$\": [\"dollar\"], \"empty\": [], \"none\": {}\n}",
        // Repeated keys: the last value counts, in the first place; the path follows the last one too.
        R"({"dup": [1, 2], "x": {"a": 1, "b": 2, "a": 3}, "dup": [{"a": 1, "a": {"b": 1, "b": 2}}, 5],)"
        R"( "users": {"gone": 1}, "users": [{"name": "Ann", "age": 20}], "nested": 1, "nested": {"deep": 2}})",
        // A repeat that turns a found path into a missing one, and the other way round.
        R"({"users": [{"age": 20, "name": "Ann"}], "users": {"name": "x"}, "missing": [], "missing": 1})",
        "[{\"age\": 5, \"name\": \"A\"}, 7, \"s\", [1], null, true, {\"age\": 50}]",
        "  -12.5e-1  ",
        "\"\\ud83d\\ude00 \u00e9\"",
        "[]",
        // Faults: the reader's, and bytes that are not UTF-8 (those count before any reader fault).
        R"({"users": [1, 2,]})",
        R"({"users": [1e400]})",
        R"(["\udc00"])",
        R"(["\ud800x"])",
        R"(["\ud800\u0041"])",
        R"(["\x"])",
        "[\"a\tb\"]",
        R"({"users": [1, 2])",
        R"({"users": [1 2]})",
        R"({"users" 1})",
        R"({users: 1})",
        "{\"users\": [1]} x",
        "\xEF\xBB\xBF[1]",
        std::string(128, '[') + std::string(128, ']'),
        std::string(127, '[') + std::string(127, ']'),
        "{\"users\": [\"ok\"], \"x\": \"caf\xE9\"}",
        "[1, 2,] \"\xC3\"",
        "[\"\xF0\x9F\x98\"]",
        "",
        "   ",
    };
    const char* const paths[] = {"", "$", "users", "$.users[0]", "users[2].city", "users[9]", "users[-1]",
                                 "users.name", "users.", "nums", "nums[12]", "text", "matrix", "matrix[1]",
                                 "matrix[3]", "nested.deep", "nested.deep.k", ".blank", "$[0]", "empty",
                                 "none", "dup", "dup[0].a", "x", "missing", "missing[0]"};
    const char* const filters[] = {nullptr, "age > 18", "age = 20", "name = 'Ann Lee'", "id == 3", "value < 1",
                                   "city = T\u00e4rtu", "a = 1", "age >= 1"};
    const std::size_t pieces[] = {1, 2, 3, 7, 64, std::size_t{1} << 20};

    Json cases = Json::array();
    std::size_t n = 0;
    for (const auto& document : documents) {
        const std::string file = dir.write("doc" + std::to_string(n++) + ".json", document);
        for (const char* path : paths) {
            for (const char* filter : filters) {
                database_service::JsonQueryRequest request{file, path, filter ? std::optional<std::string>(filter)
                                                                              : std::nullopt};
                std::string first;
                for (std::size_t piece : pieces) {
                    std::string answer = database_service::json_query_in_pieces(request, piece).to_json();
                    answer.erase(answer.rfind(",\"timestamp\""));
                    if (first.empty()) first = answer;
                    else ASSERT_EQ(answer, first) << "pieces of " << piece << ", " << file << " " << path;
                }
                first += '}';
                // The parse fault reads the same as when the whole text is read in memory.
                const bool failed = first.rfind(R"({"success":false)", 0) == 0;
                const std::string error = failed ? error_of(testing::parse(first)) : "";
                if (error.rfind("Failed to parse JSON: ", 0) == 0) {
                    json::ParseError fault;
                    ASSERT_FALSE(json::parse(document, &fault));
                    EXPECT_EQ(error, "Failed to parse JSON: " + fault.message);
                }
                cases.push_back({{"file", file}, {"path", path}, {"filter", filter ? Json(filter) : Json()},
                                 {"answer", first}});
            }
        }
    }
    const std::string cases_file = dir.write("cases.json", json::write(cases));
    auto oracle = testing::run_program(
        {"/usr/bin/python3", testing::support_file("json_query_oracle.py"), cases_file});
    ASSERT_EQ(oracle.status, 0) << oracle.err;
    EXPECT_EQ(oracle.out, "[]");
}

}  // namespace
}  // namespace tamrik
