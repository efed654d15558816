// docs/bridge.md is the one description of how the bridge's two scripts and the native side fit: the
// events and handlers it names are the ones the scripts use, each event both sent and heard.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "bridge_script.hpp"

namespace window_shell {
namespace {

std::string read_contract() {
    std::ifstream in(TAMRIK_BRIDGE_CONTRACT);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> names_in(const std::string& text, const std::string& pattern) {
    std::set<std::string> names;
    const std::regex name(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

TEST(BridgeContract, TheEventsAndHandlersAreTheScriptsOwn) {
    const std::string contract = read_contract();
    ASSERT_FALSE(contract.empty()) << TAMRIK_BRIDGE_CONTRACT;
    // The events of the contract's table (first column), and every event name the scripts hold.
    const auto listed = names_in(contract, R"(\n\| `(tamrik-bridge-[a-z-]+)` \|)");
    const std::string bridge = bridge_script();
    const std::string partner = shell_world_script();
    EXPECT_EQ(listed.size(), 7u);
    EXPECT_EQ(listed, names_in(bridge + partner, R"('(tamrik-bridge-[a-z-]+)')"));
    for (const auto& event : listed) {
        EXPECT_NE(bridge.find("'" + event + "'"), std::string::npos) << event << " is not the bridge's";
        EXPECT_NE(partner.find("'" + event + "'"), std::string::npos) << event << " is not the partner's";
    }
    EXPECT_NE(contract.find(std::string("`") + kInvokeHandlerName + "` (shell world only"), std::string::npos);
    EXPECT_NE(contract.find(std::string("`") + kDocumentHandlerName + "` (shell world only"), std::string::npos);
    EXPECT_NE(contract.find(std::string("(`") + kShellWorld + "`)"), std::string::npos);
    // Only the partner posts: the page's world has no handler to reach, and the bridge names none.
    EXPECT_EQ(bridge.find("messageHandlers"), std::string::npos);
    for (const char* handler : {kInvokeHandlerName, kDocumentHandlerName})
        EXPECT_NE(partner.find(std::string("handlers['") + handler + "']"), std::string::npos) << handler;
}

}  // namespace
}  // namespace window_shell
