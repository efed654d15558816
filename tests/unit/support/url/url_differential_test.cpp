// The URL parser against Node's built-in URL on inputs that nobody wrote by hand: the web-platform-tests
// inputs mutated at random (a fixed seed, so a failure repeats) and spliced together, each resolved with
// no base and against a few bases. Both must give the same href, or both must refuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/json/json.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"
#include "support/text/utf8.hpp"
#include "support/url/url_parser.hpp"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

fs::path test_data() {
    const char* data = std::getenv("TAMRIK_TEST_DATA");
    return fs::path(data ? data : "tests/data");
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text split into its UTF-8 characters, so that mutations keep it valid UTF-8.
std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        std::size_t length = utf8::sequence_length(text);
        if (length == 0) length = 1;
        out.emplace_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

// Pieces that steer the parser's states: delimiters, percent escapes, dots, hosts and ports, drive
// letters, and a few characters that IDNA maps, ignores or refuses the same way in every Unicode version.
const std::vector<std::string> kPieces = {
    ":", "/", "//", "\\", "?", "#", "@", ":@", "[", "]", "%", "%2e", "%2E", "%41", "%zz", ".", "..", "./", "../",
    " ", "\t", "\n", "\x01", "\x7f", "0", "1", "9", "0x", "255", "256", "4294967295", "08", ":80", ":443", ":65536",
    "a", "Z", "-", "_", "~", "+", "|", "C:", "C|", "file:", "http:", "https:", "ws:", "ftp:", "sc:", "mailto:",
    "[::1]", "[1::2:3]", "::ffff:1.2.3.4", "127.0.0.1", "0x7f.1", "localhost", "example.com", "\xc3\xa9",
    "\xc3\x9f", "\xc3\xbc", "\xe6\x97\xa5\xe6\x9c\xac", "\xe3\x80\x82", "\xef\xbc\x8e", "\xef\xbc\xa1",
    "\xc2\xad", "\xe2\x80\x8c", "\xef\xbf\xbd", "\xf0\x9f\x92\xa9", "'", "\"", "<", ">", "`", "{", "}", "^",
};

const std::vector<std::string> kBases = {
    "http://example.org/foo/bar?q#f", "file:///C:/dir/file", "sc://host/a/b", "about:blank", "https://[::1]:8080/x/",
};

std::string mutate(std::string_view seed, std::mt19937& random) {
    auto text = characters(seed);
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < edits; ++i) {
        const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        switch (random() % 3) {
            case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), kPieces[random() % kPieces.size()]); break;
            case 1:
                if (at < text.size()) text.erase(text.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            default:
                if (at < text.size()) text[at] = kPieces[random() % kPieces.size()];
                break;
        }
    }
    std::string out;
    for (const auto& c : text) out += c;
    return out;
}

// IDNA labels already in ASCII ("xn--...") are taken as they are here, while Node decodes and checks them.
bool has_ascii_ace_label(const std::string& input) {
    std::string lower;
    for (const char c : input) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower.find("xn--") != std::string::npos;
}

// Node 20's parser predates two changes to the standard that this parser follows (and the web-platform-
// tests with it): '^' in a path is percent-encoded, and a space that ends an opaque path before a query
// or fragment is written "%20". The href as that older revision writes it.
std::string as_older_revision(const url::Url& parsed) {
    url::Url older = parsed;
    auto restore = [](std::string& text, std::string_view encoded, std::string_view plain) {
        for (std::size_t at = text.find(encoded); at != std::string::npos; at = text.find(encoded, at))
            text.replace(at, encoded.size(), plain);
    };
    if (older.opaque_path) {
        std::string& path = older.path[0];
        if (path.size() >= 3 && path.compare(path.size() - 3, 3, "%20") == 0 && (older.query || older.fragment))
            path.replace(path.size() - 3, 3, " ");
    } else {
        for (auto& segment : older.path) restore(segment, "%5E", "^");
    }
    return older.href();
}

// Faults of Node 20's parser (ada 2.9.2) that the standard settles against it, checked by hand:
// - a relative reference against an opaque base ("about:blank") with a '#' anywhere but first must fail
//   (the no-scheme state refuses every input that does not begin with '#'); Node resolves it;
// - a path segment that ends in ".." without being ".." ("....", "fo..") is an ordinary segment; Node
//   lets the ".." segments that follow it remove too much or too little.
std::optional<std::string> node_fault(const std::string& input, const std::optional<url::Url>& base) {
    if (base && base->opaque_path && !input.empty() && input[0] != '#' && input.find('#') != std::string::npos &&
        !url::parse(input))
        return "relative reference with '#' against an opaque base";
    for (std::size_t at = input.find(".."); at != std::string::npos; at = input.find("..", at + 1)) {
        const bool after_segment_text = at > 0 && input[at - 1] != '/' && input[at - 1] != '\\';
        if (after_segment_text && input.find("/..", at + 2) != std::string::npos) return "'..' after a segment ending in '..'";
    }
    return std::nullopt;
}

TEST(UrlParserDifferential, SameHrefsAsNode) {
    json::ParseError error;
    const auto data = json::parse(read_file(test_data() / "wpt-url" / "urltestdata.json"), &error);
    ASSERT_TRUE(data) << error.message;
    std::vector<std::string> seeds;
    for (const auto& test : *data) {
        if (!test.is_object()) continue;
        const std::string input = test["input"].get<std::string>();
        if (!has_ascii_ace_label(input)) seeds.push_back(input);
    }

    std::mt19937 random(20261215);
    Json pairs = Json::array();
    while (pairs.size() < 6000) {
        std::string input = mutate(seeds[random() % seeds.size()], random);
        if (random() % 5 == 0) input += seeds[random() % seeds.size()];
        if (has_ascii_ace_label(input)) continue;
        const bool with_base = random() % 2 == 0;
        pairs.push_back(Json::array({input, with_base ? Json(kBases[random() % kBases.size()]) : Json()}));
    }

    testing::ScratchFolder folder;
    const fs::path file = folder.path() / "pairs.json";
    std::ofstream(file, std::ios::binary) << json::write(pairs);
    const auto node = testing::run_program(
        {"/usr/bin/node", (test_data().parent_path() / "support" / "node_url_hrefs.js").string(), file.string()});
    ASSERT_EQ(node.status, 0) << node.err;
    const auto hrefs = json::parse(node.out, &error);
    ASSERT_TRUE(hrefs && hrefs->size() == pairs.size()) << error.message;

    int agreed = 0, parsed = 0;
    std::map<std::string, int> node_faults;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::string input = pairs[i][0].get<std::string>();
        std::optional<url::Url> base;
        if (pairs[i][1].is_string()) base = *url::parse(pairs[i][1].get<std::string>());
        const auto ours = url::parse(input, base ? &*base : nullptr);
        const Json& theirs = (*hrefs)[i];
        const bool same = ours ? theirs.is_string() && (theirs.get<std::string>() == ours->href() ||
                                                        theirs.get<std::string>() == as_older_revision(*ours))
                               : theirs.is_null();
        if (ours) ++parsed;
        if (same) ++agreed;
        if (!same) {
            if (const auto fault = node_fault(input, base)) {
                ++node_faults[*fault];
                continue;
            }
        }
        EXPECT_TRUE(same) << json::write(pairs[i]) << ": ours "
                          << (ours ? ours->href() : "failure: " + std::string(url::describe(ours.error())))
                          << ", Node's " << json::write(theirs);
    }
    for (const auto& [fault, count] : node_faults) std::cout << count << " differ by Node's fault: " << fault << "\n";
    std::cout << agreed << " of " << pairs.size() << " inputs agree with Node (" << parsed << " parse)\n";
}

}  // namespace
}  // namespace tamrik
