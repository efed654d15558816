// The bridge's reading of a large answer held in pieces, run in Node with a stand-in for the native side:
// each piece is asked for once, the parts come out joined in order whatever order the pieces arrive in,
// and an answer that fails still has every piece asked for, so the native side lets it go.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "bridge_script.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace window_shell {
namespace {

// The bridge's readParts, cut from its script.
std::string read_parts_function() {
    const std::string script = bridge_script();
    const auto begin = script.find("  function readParts(");
    const auto end = script.find("  function readPieces(", begin);
    if (begin == std::string::npos || end == std::string::npos) return {};
    return script.substr(begin, end - begin);
}

// The native side's stand-in answers the pieces asked for in turns, the later asked first. The piece
// `argv[2]` fails: by its request refused ("reject"), or as a piece the page cannot append ("throw"),
// which an engine does for a part longer than its strings may be.
constexpr std::string_view kHarness = R"JS(
const all = Promise.all.bind(Promise);
const failing = Number(process.argv[2]);
const how = process.argv[3];
const asked = [];
const waiting = [];
function post(form, id) {
  asked.push(id);
  const n = Number(id.slice(id.indexOf('/') + 1));
  return new Promise(function (resolve, reject) {
    waiting.push(function () {
      if (n !== failing) resolve(String.fromCharCode(97 + n));
      else if (how === 'reject') reject(new Error('no such piece'));
      else resolve({toString() { throw new RangeError('Out of memory'); }});
    });
  });
}
function turn() {
  if (waiting.length === 0) return;
  waiting.splice(0).reverse().forEach(function (answer) { answer(); });
  setImmediate(turn);
}
let outcome = 'unsettled';
process.on('exit', function () { console.log(JSON.stringify({outcome, asked: asked.slice().sort()})); });
)JS";

constexpr std::string_view kRun = R"JS(
readParts('ID', [4, 3]).then(function (parts) { outcome = parts; },
                             function (error) { outcome = 'failed: ' + String(error); });
setImmediate(turn);
)JS";

TEST(BridgeReads, EveryPieceIsAskedForOnceAndJoinedInItsPart) {
    const std::string read_parts = read_parts_function();
    ASSERT_FALSE(read_parts.empty());
    tamrik::testing::ScratchFolder scratch;
    const std::string path = (scratch.path() / "read_parts.js").string();
    std::ofstream(path) << kHarness << read_parts << kRun;
    const std::string all_asked = R"("asked":["ID/0","ID/1","ID/2","ID/3","ID/4","ID/5","ID/6"])";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"every piece arrives", {"-1", "none"}, R"({"outcome":["abcd","efg"],)" + all_asked + "}\n"},
        {"a piece is refused", {"2", "reject"}, R"({"outcome":"failed: The answer could not be read",)" + all_asked + "}\n"},
        {"a part outgrows the engine", {"2", "throw"},
         R"({"outcome":"failed: The answer could not be read",)" + all_asked + "}\n"},
        {"the last part outgrows the engine", {"5", "throw"},
         R"({"outcome":"failed: The answer could not be read",)" + all_asked + "}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = tamrik::testing::run_program({"/usr/bin/node", path, c.args[0], c.args[1]});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

}  // namespace
}  // namespace window_shell
