/*
 * Gives a Word package new page settings by editing its document XML as plain text. set_docx_page
 * opens the source and has rebuild_package read it entry by entry into a new ZIP held in a memory
 * file. The main document part passes through edit_document_xml on the way, which finds the last
 * section start tag, drops the old page elements and inserts the ones page_elements builds. Once
 * the new ZIP is whole, it is copied to a part file, synced and committed over the document. An
 * error at an earlier step returns before the commit.
 */
#include "documents/word/word_page_setup.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "support/archive/zip_reader.hpp"
#include "support/archive/zip_writer.hpp"
#include "support/io/os_error.hpp"
#include "support/io/part_file.hpp"
#include "support/io/unique_fd.hpp"
#include "support/text/utf8.hpp"
#include "support/threads/worker_pool.hpp"

namespace tamrik::word_page_setup {
namespace {

constexpr std::string_view kDocumentPart = "word/document.xml";
constexpr std::string_view kSectionStart = "<w:sectPr";
constexpr std::string_view kSectionEnd = "</w:sectPr>";
constexpr std::string_view kBodyEnd = "</w:body>";
// About 12.5 mm (708 / 1440 * 25.4), used for both the header and the footer distance.
constexpr std::uint32_t kHeaderFooterTwips = 708;
constexpr std::size_t kMaxDeflateThreads = 4;

// Children of the section properties that the schema places after w:pgSz and w:pgMar.
constexpr std::array<std::string_view, 15> kLaterChildren = {
    "paperSrc", "pgBorders", "lnNumType", "pgNumType", "cols",         "formProt",      "vAlign",      "noEndnote",
    "titlePg",  "textDirection", "bidi",  "rtlGutter", "docGrid", "printerSettings", "sectPrChange",
};
constexpr std::array<std::string_view, 2> kPageChildren = {"pgSz", "pgMar"};

// ASCII ranges only, so the result does not depend on the locale and a byte of a multi-byte UTF-8
// character ends a name.
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True when `name` stands at `at` and no word character follows it (a word boundary).
bool name_at(std::string_view text, std::size_t at, std::string_view name) {
    // compare() cuts the range at the end of the text, so a name that runs past the end is a
    // mismatch; `at` itself must not exceed the text's size.
    if (text.compare(at, name.size(), name) != 0) return false;
    const std::size_t end = at + name.size();
    return end == text.size() || !is_word_char(text[end]);
}

// An element start "<w:NAME" of one of the names at `at`, followed by a word boundary; the length of
// "<w:NAME" when it matches, else 0.
std::size_t element_start(std::string_view text, std::size_t at, std::span<const std::string_view> names) {
    if (text.compare(at, 3, "<w:") != 0) return 0;
    // The order of the names does not matter: the word boundary keeps a shorter name from matching
    // the start of a longer one.
    for (const auto name : names)
        if (name_at(text, at + 3, name)) return 3 + name.size();
    return 0;
}

struct Tag {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past its ">"
    bool self_closing = false;
};

// The last section-properties start tag, matches taken left to right without overlap.
std::optional<Tag> last_section_tag(std::string_view xml) {
    std::optional<Tag> last;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = xml.find(kSectionStart, from);
        if (at == std::string_view::npos) break;
        // Rejects longer names such as "<w:sectPrChange", which begin with the same characters.
        if (!name_at(xml, at + 1, kSectionStart.substr(1))) {
            from = at + 1;
            continue;
        }
        const std::size_t close = xml.find('>', at + kSectionStart.size());
        if (close == std::string_view::npos) break;  // no later start tag can close either
        // The character before ">" tells the two forms apart: "<w:sectPr/>" is self-closing,
        // "<w:sectPr>" has content and an end tag.
        last = Tag{at, close + 1, xml[close - 1] == '/'};
        from = close + 1;
    }
    return last;
}

// The content without its self-closing w:pgSz and w:pgMar elements.
std::string without_page_children(std::string_view content) {
    std::string out;
    // `copied` marks the end of the text already dealt with and `at` the search position; the text
    // between them is still to be appended.
    std::size_t copied = 0, at = 0;
    while ((at = content.find("<w:", at)) != std::string_view::npos) {
        const std::size_t name_length = element_start(content, at, kPageChildren);
        if (name_length == 0) {
            ++at;
            continue;
        }
        const std::size_t close = content.find('>', at + name_length);
        // An element that is not self-closing stays in the content, since removing its start tag
        // alone would leave an end tag without a partner.
        if (close == std::string_view::npos || content[close - 1] != '/') {
            ++at;
            continue;
        }
        out.append(content.substr(copied, at - copied));
        // Both positions jump past the removed element: "<w:pgSz/><w:cols/>" comes out as
        // "<w:cols/>".
        copied = at = close + 1;
    }
    out.append(content.substr(copied));
    return out;
}

// Finds where the page elements go to keep the schema's order. With a header reference followed by
// "<w:cols/>" it returns the start of "<w:cols"; with no later child it returns the size, which
// means append.
std::size_t first_later_child(std::string_view content) {
    for (std::size_t at = 0; (at = content.find("<w:", at)) != std::string_view::npos; ++at)
        if (element_start(content, at, kLaterChildren) != 0) return at;
    return content.size();
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The package's bytes are built in memory before anything touches the file.
Result<UniqueFd> memory_file() {
    // A memory file has no name in the file system and vanishes with its descriptor, so an early
    // return needs no clean-up.
    UniqueFd fd(::memfd_create("docx", MFD_CLOEXEC));
    if (!fd) return Failure{last_os_error_text()};
    return fd;
}

Status copy_all(int from, int to) {
    char buffer[1 << 16];
    off_t offset = 0;
    while (true) {
        // Reading at an explicit offset makes the file position of `from` irrelevant, wherever
        // writing the package left it.
        const ssize_t n = ::pread(from, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failure{last_os_error_text()};
        if (n == 0) return std::nullopt;
        // write() may take fewer bytes than it was given, so the rest of the buffer is offered
        // again until all n bytes are out.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return Failure{last_os_error_text()};
            done += w;
        }
        offset += n;
    }
}

Result<std::string> read_entry(int fd, const ZipEntryInfo& entry) {
    ZipEntryStream stream(fd, entry);
    // The whole uncompressed entry is held in memory, which lets the caller edit it and know its
    // size before writing.
    std::string content;
    char buffer[1 << 16];
    while (true) {
        auto n = stream.read(buffer, sizeof buffer);
        if (!n) return n.error();
        if (*n == 0) return content;
        content.append(buffer, *n);
    }
}

// Copies every file entry of the package into `out`, editing the main document part on the way.
Status rebuild_package(int source, int out, const WordPageSetup& setup) {
    auto reader = ZipReader::open(source);
    if (!reader) return Failure{fmt::format("Invalid Word document: {}", reader.error().text)};
    // Declared before the writer that uses it, so the pool is destroyed after the writer.
    WorkerPool pool(WorkerPool::default_threads(kMaxDeflateThreads));
    ZipWriter writer(out, pool);
    std::set<std::string> names;
    for (std::size_t i = 0; i < reader->size(); ++i) {
        auto entry = reader->entry(i);
        if (!entry) return entry.error();
        // Folder entries are left out of the new package and take no part in the duplicate check.
        if (entry->name.ends_with('/') || entry->name.ends_with('\\')) continue;
        auto content = read_entry(source, *entry);
        if (!content) return content.error();
        if (entry->name == kDocumentPart) {
            // Bytes that are not UTF-8 are refused before the edit; this is checked for the main
            // document part alone.
            if (const auto fault = utf8::first_fault(*content)) return Failure{utf8::fault_text(*fault)};
            *content = edit_document_xml(*content, setup);
        }
        // insert() reports false for a name seen before, and the check comes before start_file so
        // that no second entry is begun.
        if (!names.insert(entry->name).second) return Failure{fmt::format("Duplicate filename: {}", entry->name)};
        // An invalid timestamp in the source gives way to the default one instead of failing the
        // whole rebuild.
        const DosDateTime modified = entry->modified.valid() ? entry->modified : DosDateTime{};
        if (auto failed = writer.start_file(entry->name, modified, content->size() >= zip_format::kMax32)) return failed;
        if (auto failed = writer.write(*content)) return failed;
        if (auto failed = writer.finish_file()) return failed;
    }
    return writer.finish();
}

}  // namespace

// Width and height are written as given, since the caller has already turned them. Landscape A4
// arrives as 16838 by 11906, and the flag only adds the orient attribute.
std::string page_elements(const WordPageSetup& setup) {
    std::string out = fmt::format(R"(<w:pgSz w:w="{}" w:h="{}")", setup.width, setup.height);
    if (setup.landscape) out += R"( w:orient="landscape")";
    out += "/>";
    if (const auto& m = setup.margins)
        out += fmt::format(R"(<w:pgMar w:top="{}" w:right="{}" w:bottom="{}" w:left="{}" w:header="{}" w:footer="{}" w:gutter="0"/>)",
                           m->top, m->right, m->bottom, m->left, kHeaderFooterTwips, kHeaderFooterTwips);
    return out;
}

std::string edit_document_xml(const std::string& xml, const WordPageSetup& setup) {
    const std::string elements = page_elements(setup);
    const std::string_view text(xml);
    const auto tag = last_section_tag(text);
    if (!tag) {
        const std::size_t body_end = text.find(kBodyEnd);
        // Without a section or a body end there is no place to insert, so the text comes back
        // unchanged and no error is raised.
        if (body_end == std::string_view::npos) return xml;
        std::string out(text.substr(0, body_end));
        out += fmt::format("<w:sectPr>{}</w:sectPr>", elements);
        out += text.substr(body_end);
        return out;
    }
    if (tag->self_closing) {
        // The element is opened up to take content: "<w:sectPr w:x="1" />" loses "/>" and the
        // space before it, then gets ">", the page elements and an end tag. Its attributes are
        // kept.
        std::size_t kept = tag->end - 2;  // without "/>"
        while (kept > tag->begin && is_xml_space(text[kept - 1])) --kept;
        std::string out(text.substr(0, kept));
        out += ">" + elements + std::string(kSectionEnd);
        out += text.substr(tag->end);
        return out;
    }
    const std::size_t close = text.find(kSectionEnd, tag->end);
    if (close == std::string_view::npos) return xml;
    std::string content = without_page_children(text.substr(tag->end, close - tag->end));
    // The position must be looked up after the old elements are removed, because the removal
    // shifts what follows them.
    content.insert(first_later_child(content), elements);
    std::string out(text.substr(0, tag->end));
    out += content;
    out += text.substr(close);
    return out;
}

Status set_docx_page(const std::string& path, const WordPageSetup& setup) {
    UniqueFd source(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    // When open() fails, fstat() is not reached, so the error text below belongs to the call that
    // failed.
    if (!source || ::fstat(source.get(), &status) != 0)
        return Failure{fmt::format("Failed to read the Word document: {}", last_os_error_text())};
    // Opening a folder read-only succeeds on Linux, so it is turned away here with the usual
    // system text.
    if (S_ISDIR(status.st_mode)) return Failure{fmt::format("Failed to read the Word document: {}", os_error_text(EISDIR))};
    auto package = memory_file();
    if (!package) return package.error();
    if (auto failed = rebuild_package(source.get(), package->get(), setup)) return failed;

    // Written beside the document and moved over it once complete: a short write or a full disk never
    // leaves a truncated document behind. The new file keeps the document's permission bits.
    const auto write_failed = [](const std::string& text) {
        return Failure{fmt::format("Failed to write the Word document: {}", text)};
    };
    auto part = PartFile::create(path);
    if (!part) return write_failed(part.error().text);
    if (auto failed = copy_all(package->get(), part->fd())) return write_failed(failed->text);
    // The data must reach the disk before the commit; otherwise a crash could leave the new name
    // on an incomplete file.
    if (::fdatasync(part->fd()) != 0) return write_failed(last_os_error_text());
    if (auto failed = part->commit()) return write_failed(failed->text);
    return std::nullopt;
}

}  // namespace tamrik::word_page_setup
