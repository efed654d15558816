// The set-up of the tests of commands that call an outside web service with a stored key: a scratch data
// folder holding the settings file, and no Secret Service reachable, so the key is kept in that file.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/json/json.hpp"
#include "support/reply.hpp"
#include "support/scratch_folder.hpp"

namespace tamrik::testing {

class StoredKeyFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        data_home = std::make_unique<ScratchFolder>();
        ::setenv("XDG_DATA_HOME", data_home->path().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamrik-test-bus", 1);
    }
    static void TearDownTestSuite() { data_home.reset(); }

    // Runs a secret-storage command with this request; it must succeed.
    static void store(const std::string& command, const Json& request) {
        auto saved = call_reply(command, Json{{"request", request}});
        ASSERT_TRUE(saved.success()) << command << ": " << saved.error();
    }

    static inline std::unique_ptr<ScratchFolder> data_home;
};

}  // namespace tamrik::testing
