// Tables filled with names from a file: a CSV header (file_import's column names) and a JSON object
// (json_query, through the reader that also decodes every command's arguments), each of 200,000 names
// chosen to share the first slots of a table indexed by std::hash, beside the same count of ordinary
// names. Each read is held to a deadline some forty times what the ordinary names take: chosen names used
// to make every insertion walk all the earlier ones, over two minutes for this header and 25 s for the object.
#include <gtest/gtest.h>

#include "support/bundle_fixture.hpp"
#include "support/limited_child.hpp"
#include "support/reply.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"
#include "support/support_file.hpp"

namespace tamrik {
namespace {

using namespace testing;

constexpr std::size_t kNames = 200000;
constexpr unsigned kDeadlineSeconds = 10;

class CollidingNames : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new ScratchFolder;
        const auto run = run_program({"/usr/bin/python3", support_file("colliding_fixtures.py"), *folder_ / "",
                                      env_path("TAMRIK_COLLIDING_NAMES").string(), std::to_string(kNames)});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    // The reply of the command in a runner that is killed at the deadline.
    static Json run(const char* cmd, const Json& request) {
        const auto ran = run_command_limited({.memory_bytes = std::size_t{2} << 30, .deadline_seconds = kDeadlineSeconds},
                                             cmd, json::write(Json{{"request", request}}));
        EXPECT_TRUE(ran.exited) << cmd << ": not done within " << kDeadlineSeconds << " s";
        return ran.exited ? parse(first_line(ran.out)) : Json{{"error", "not done in time"}};
    }

    static inline ScratchFolder* folder_ = nullptr;
};

TEST_F(CollidingNames, CsvHeaderImportsInTime) {
    for (const char* kind : {"ordinary", "colliding"}) {
        const Json reply = run("file_import", {{"file_path", *folder_ / (std::string(kind) + ".csv")}});
        ASSERT_EQ(error_of(reply), "<success>") << kind;
        const Json& data = reply["data"];
        ASSERT_EQ(data["columns"].size(), kNames) << kind;
        ASSERT_EQ(data["rows"].size(), 1u) << kind;
        EXPECT_EQ(data["rows"][0].size(), kNames) << kind;
        EXPECT_EQ(data["rows"][0][data["columns"].back().get<std::string>()], "1") << kind;
    }
}

TEST_F(CollidingNames, JsonObjectParsesInTime) {
    for (const char* kind : {"ordinary", "colliding"}) {
        const Json reply = run("json_query", {{"file_path", *folder_ / (std::string(kind) + ".json")}, {"path", "$"}});
        ASSERT_EQ(error_of(reply), "<success>") << kind;
        ASSERT_EQ(reply["data"].size(), 1u) << kind;
        const Json& object = reply["data"][0];
        ASSERT_EQ(object.size(), kNames) << kind;
        EXPECT_EQ(object.back(), kNames - 1) << kind;
    }
}

}  // namespace
}  // namespace tamrik
