/*
 * Turns HTML into a .docx or RTF document by running pandoc on a temporary file. The options are
 * first resolved to a page set-up in twips, which reaches the document by one of two routes: for
 * RTF it is passed to pandoc as header commands, for docx it is written into the finished file
 * afterwards. The extension of the output path alone picks the route, so the argument builder and
 * the final step have to ask the same question of the same path.
 */
#include "documents/word/html_to_word_service.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "documents/word/page_geometry.hpp"
#include "processes/bundled_binaries.hpp"
#include "support/io/file_system.hpp"
#include "support/io/new_file.hpp"
#include "support/io/program_run.hpp"
#include "support/text/unicode_case.hpp"
#include "support/text/utf8.hpp"

namespace tamrik::html_to_word_service {
namespace {

using word_page_setup::WordMarginsTwips;
using word_page_setup::WordPageSetup;

constexpr const char* kLogTarget = "html_to_word_service";
constexpr const char* kConverter = "pandoc";
constexpr std::string_view kDocxExtension = ".docx";
constexpr std::uint32_t kDefaultWordMarginTwips = 1440;  // one inch

std::shared_ptr<spdlog::logger> log() { return logging::target(kLogTarget); }

// An absent side falls back to one inch, but a side that is present and unreadable is an error,
// not a default.
Result<std::uint32_t> side_twips(const std::optional<std::string>& side) {
    if (!side) return kDefaultWordMarginTwips;
    return page_geometry::parse_length_twips(*side);
}

// A path that begins with "-" would be read by the converter as an option: "./" keeps it a path to the
// same file.
std::string as_path_argument(const std::string& path) { return path.starts_with('-') ? "./" + path : path; }

// Strips the extension as often as it is repeated, so "a.docx.docx" gives "a". The match is
// case-sensitive, and an RTF path comes back whole.
std::string temporary_stem(std::string path) {
    while (path.ends_with(kDocxExtension)) path.resize(path.size() - kDocxExtension.size());
    return path;
}

}  // namespace

// Lower-casing lets "REPORT.RTF" count as RTF. Every other path, whatever its extension, is
// treated as docx.
bool is_rtf_path(const std::string& path) { return unicode_case::to_lower(path).ends_with(".rtf"); }

Result<WordPageSetup> page_setup(const std::optional<WordOptions>& options) {
    const auto paper = page_geometry::page_size_twips(options && options->page_size ? *options->page_size : "A4");
    if (!paper) return paper.error();
    const auto landscape = page_geometry::parse_landscape(options ? options->orientation : std::nullopt);
    if (!landscape) return landscape.error();
    WordPageSetup setup;
    setup.landscape = *landscape;
    // Paper sizes are listed upright, so landscape swaps them here: A4 becomes 16838 wide and
    // 11906 high. The margin check below and both output routes rely on width and height being
    // already turned.
    setup.width = setup.landscape ? paper->height : paper->width;
    setup.height = setup.landscape ? paper->width : paper->height;
    // Without a margins object setup.margins stays unset, and the RTF header then names no margins
    // at all. With one, even an empty one, all four sides are filled in.
    if (!options || !options->margins) return setup;
    const WordMargins& m = *options->margins;
    WordMarginsTwips twips;
    // Pairs each side's text with the place for its value, so that one loop parses all four and
    // stops at the first bad one. The totals are compared with the page afterwards, and a sum
    // equal to the page size is refused too, since it leaves no width or height for text.
    std::pair<const std::optional<std::string>*, std::uint32_t*> sides[] = {
        {&m.top, &twips.top}, {&m.right, &twips.right}, {&m.bottom, &twips.bottom}, {&m.left, &twips.left}};
    for (auto [text, out] : sides) {
        auto value = side_twips(*text);
        if (!value) return value.error();
        *out = *value;
    }
    // Summed in 64 bits: two margins near the 32-bit limit must not wrap round to a small total.
    if (std::uint64_t{twips.top} + twips.bottom >= setup.height || std::uint64_t{twips.left} + twips.right >= setup.width)
        return Failure{"The margins leave no room for text on this page"};
    setup.margins = twips;
    return setup;
}

// Letter in landscape with no margins gives "\paperw15840\paperh12240\landscape": the sizes are
// written as already swapped, and the flag is added to them.
std::string rtf_header(const WordPageSetup& setup) {
    std::string header = fmt::format("\\paperw{}\\paperh{}", setup.width, setup.height);
    if (setup.landscape) header += "\\landscape";
    if (const auto& m = setup.margins)
        header += fmt::format("\\margl{}\\margr{}\\margt{}\\margb{}", m->left, m->right, m->top, m->bottom);
    return header;
}

std::vector<std::string> pandoc_arguments(const std::string& html_path, const std::string& file_path,
                                          const WordPageSetup& setup) {
    std::vector<std::string> arguments = {"--from", "html"};
    if (is_rtf_path(file_path)) {
        // pandoc puts header-includes into the output through its template, which it applies only
        // with --standalone. "--variable" has to stay last in this list because the next argument
        // pushed is its value.
        for (const auto* a : {"--to", "rtf", "--standalone", "--variable"}) arguments.emplace_back(a);
        arguments.push_back("header-includes=" + rtf_header(setup));
    } else {
        arguments.insert(arguments.end(), {"--to", "docx"});
    }
    arguments.push_back(as_path_argument(html_path));
    arguments.push_back("--output");
    arguments.push_back(as_path_argument(file_path));
    return arguments;
}

CommandOutcome html_to_word(std::shared_ptr<window_shell::App> app, HtmlToWordRequest request) {
    const std::string& file_path = request.file_path;
    log()->info("Converting HTML to Word: {}", file_path);
    // The options are checked before anything touches the disk, so a bad margin or paper name
    // leaves no new folder behind.
    auto setup = page_setup(request.options);
    if (!setup) return ApiResponse::failure(setup.error().text);

    // A bare file name has no folder to create, hence the test for an empty parent.
    if (const auto folder = fs::parent(file_path); folder && !folder->empty()) {
        if (auto failed = fs::create_dir_all(*folder)) {
            log()->error("Failed to create parent directory: {}", failed->text);
            return ApiResponse::failure(fmt::format("Failed to create directory: {}", failed->text));
        }
    }

    auto converter = bundled_binaries::find_portable_program(*app, kConverter);
    if (!converter) return Rejection{converter.error().text};
    log()->info("Looking for pandoc at: {}", *converter);

    // The lambda bounds the life of the temporary HTML, which has to outlast run_program but is
    // not needed for the steps below. It also gathers the failures to write the file and to start
    // pandoc into one result, logged and reported in one place.
    auto run = [&]() -> Result<ProgramOutput> {
        // Removed once pandoc has read it, and by the exit if the shell ends first.
        auto html = TemporaryFile::write(temporary_stem(file_path), ".html", request.html);
        if (!html) return Failure{fmt::format("Failed to write temporary HTML file: {}", html.error().text)};
        auto ran = run_program(*converter, pandoc_arguments(html->path(), file_path, *setup));
        if (!ran) return Failure{fmt::format("Failed to execute pandoc: {}", ran.error().text)};
        return ran;
    }();
    if (!run) {
        log()->error("{}", run.error().text);
        return ApiResponse::failure(run.error().text);
    }
    // Here pandoc did run but reported failure, so the message comes from its error stream. Those
    // bytes need not be valid UTF-8, which is why they are converted leniently before being logged
    // and returned.
    if (!run->succeeded()) {
        const std::string stderr_text = utf8::lossy(run->err);
        log()->error("pandoc failed: {}", stderr_text);
        return ApiResponse::failure(fmt::format("Word generation failed: {}", stderr_text));
    }
    // This must follow a successful run, as it changes the document pandoc has just written. RTF
    // skips it because its page commands went in with the arguments.
    if (!is_rtf_path(file_path)) {
        if (auto failed = word_page_setup::set_docx_page(file_path, *setup)) {
            log()->error("Failed to set the page of {}: {}", file_path, failed->text);
            return ApiResponse::failure(fmt::format("Word generation failed: {}", failed->text));
        }
    }
    const std::string done = fmt::format("Word document generated successfully: {}", file_path);
    log()->info("{}", done);
    return ApiResponse::success_with(done);
}

}  // namespace tamrik::html_to_word_service
