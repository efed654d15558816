/*
 * Walks an ELF image's section headers to find the key section and returns its text without the
 * closing NUL. The path goes from the file header to section 0, then to the whole header table,
 * the section names, and at last the section whose name matches. Reads go through Image, which
 * refuses ranges beyond the image, so bytes appended behind the executable are not reached. The
 * first check that fails ends the search with its reason.
 */
#include "core/shell_key.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/bundle_format.hpp"
#include "support/io/fd_io.hpp"

namespace tamrik::shell_key {
namespace {

using bundle_format::little_endian;

// The ELF fields read here (the System V gABI): the file header and the section headers.
constexpr std::size_t kFileHeaderSize = 64;
constexpr std::size_t kSectionHeaderSize = 64;
constexpr std::uint32_t kNoBits = 8;            // SHT_NOBITS: a section with no bytes in the file
constexpr std::uint16_t kExtendedIndex = 0xFFFF;  // SHN_XINDEX: the real index is in section 0

struct Section {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

// The table must hold at least (index + 1) * 64 bytes. For index 3 the entry starts at 192, so its
// offset is read at 216 and its size at 224; the flags and address in between are skipped.
Section section_at(std::string_view table, std::size_t index) {
    const std::size_t at = index * kSectionHeaderSize;
    return {static_cast<std::uint32_t>(little_endian(table, at, 4)), static_cast<std::uint32_t>(little_endian(table, at + 4, 4)),
            little_endian(table, at + 24, 8), little_endian(table, at + 32, 8),
            static_cast<std::uint32_t>(little_endian(table, at + 40, 4))};
}

// Reads the file's bytes [offset, offset + size), all of which must lie in the image.
class Image {
public:
    Image(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    Result<std::string> bytes(std::uint64_t offset, std::uint64_t size, std::string_view what) const {
        // Compared by subtraction because offset + size could wrap for values taken from the file.
        // In an image of 1000 bytes, offset 900 allows at most 100.
        if (offset > size_ || size > size_ - offset) return Failure{fmt::format("its {} lie past the end of the executable", what)};
        auto read = fd_io::read_at(fd_, offset, static_cast<std::size_t>(size));
        if (!read) return Failure{fmt::format("cannot read its {}: {}", what, read.error().text)};
        // The image size is the caller's claim; a shorter file shows up here as a short read.
        if (read->size() != size) return Failure{fmt::format("its {} lie past the end of the file", what)};
        return read;
    }

private:
    // Borrowed from the caller and not closed here.
    int fd_;
    std::uint64_t size_;
};

}  // namespace

Result<std::string> read(int fd, std::uint64_t image_size) {
    const Image image(fd, image_size);
    auto header = image.bytes(0, kFileHeaderSize, "ELF header");
    if (!header || !header->starts_with("\x7f" "ELF")) return Failure{"it is not an ELF executable"};
    // The fields below are read at their 64-bit little-endian places, so other forms must stop
    // here.
    if ((*header)[4] != 2 || (*header)[5] != 1) return Failure{"it is not a 64-bit little-endian ELF executable"};
    const std::uint64_t table_offset = little_endian(*header, 0x28, 8);
    const std::uint64_t entry_size = little_endian(*header, 0x3A, 2);
    std::uint64_t count = little_endian(*header, 0x3C, 2);
    std::uint64_t names_index = little_endian(*header, 0x3E, 2);
    if (table_offset == 0) return Failure{"it has no section headers (stripped of them?)"};
    if (entry_size != kSectionHeaderSize) return Failure{"its section headers are not of the 64-bit form"};

    // Past 0xFF00 sections, the count and the index of the names are held in section 0.
    auto first = image.bytes(table_offset, kSectionHeaderSize, "section headers");
    if (!first) return first.error();
    const Section zero = section_at(*first, 0);
    if (count == 0) count = zero.size;
    if (names_index == kExtendedIndex) names_index = zero.link;
    // Bounds the count before the multiplication and the read: 6400 bytes can hold at most 100
    // headers.
    if (count == 0 || count > image_size / kSectionHeaderSize) return Failure{"its section header count is not valid"};
    auto table = image.bytes(table_offset, count * kSectionHeaderSize, "section headers");
    if (!table) return table.error();
    if (names_index >= count) return Failure{"its section names lie in no section"};
    const Section names_section = section_at(*table, names_index);
    if (names_section.type == kNoBits) return Failure{"its section names lie in no section"};
    auto names = image.bytes(names_section.offset, names_section.size, "section names");
    if (!names) return names.error();

    std::optional<Section> key;
    const std::string_view all(*names);
    // Section 0 is reserved and names nothing.
    for (std::size_t i = 1; i < count; ++i) {
        const Section section = section_at(*table, i);
        // A name runs from its offset to the next NUL, so one that starts outside the names or is
        // not ended matches nothing.
        const std::size_t end = section.name < all.size() ? all.find('\0', section.name) : std::string_view::npos;
        if (end == std::string_view::npos || all.substr(section.name, end - section.name) != bundle_format::kKeySection)
            continue;
        // Going on after a match lets a second one be refused instead of the first silently
        // winning.
        if (key) return Failure{fmt::format("it has more than one section {}", bundle_format::kKeySection)};
        key = section;
    }
    if (!key) return Failure{fmt::format("it has no section {}: not a Tamrik shell, or one too old to tell its key",
                                         bundle_format::kKeySection)};
    if (key->type == kNoBits || key->size != bundle_format::kKeySectionSize)
        return Failure{fmt::format("its section {} is not {} bytes of key text", bundle_format::kKeySection,
                                   bundle_format::kKeySectionSize)};
    auto text = image.bytes(key->offset, key->size, "key section");
    if (!text) return text.error();
    // The text must end in a line feed and a NUL; its Base64 characters are not checked here.
    if (text->back() != '\0' || (*text)[text->size() - 2] != '\n')
        return Failure{fmt::format("its section {} does not hold a key text", bundle_format::kKeySection)};
    text->pop_back();
    return text;
}

}  // namespace tamrik::shell_key
