// GIF through giflib: the first frame, placed at its position on a canvas of the logical screen's size
// that starts fully transparent, as 8-bit RGBA (so a GIF always has alpha). giflib refuses a frame whose
// LZW minimum code size is above 8, which the format allows and other readers decode: such a frame's
// codes are decoded here (image_decode_gif_lzw.hpp), its descriptor and colour tables still read by giflib.
#include <gif_lib.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "documents/images/decode/image_decode_gif_lzw.hpp"
#include "documents/images/decode/image_decoders.hpp"
#include "documents/images/decode/image_signature.hpp"
#include "documents/images/libraries/image_libraries.hpp"
#include "documents/images/pixels/image_bytes.hpp"

namespace tamrik::image {
namespace {

// Where the first frame's data blocks run off the end of the file (the zero block that ends them lost, or the
// trailer standing in its place), giflib fails with "Failed to read from given file" although every pixel
// may be there; other readers decode such files. The source then serves the file as if its chain had ended
// there: the last block cut to the bytes present, then the end block and the trailer.
struct ChainEnd {
    std::size_t at = 0;        // the length byte of the block that runs off the end
    std::uint8_t length = 0;   // what that length byte becomes: the bytes that follow it
};

std::size_t colour_table_size(std::uint8_t flags) { return flags & 0x80 ? 3u << ((flags & 7) + 1) : 0; }

// Skips a chain of data blocks up to its zero block; false when the chain runs off the end, `end` saying where.
bool skip_chain(ByteCursor& cursor, ChainEnd& end) {
    for (;;) {
        end = {cursor.position(), 0};
        std::uint8_t length = 0;
        if (!cursor.u8(length)) return false;
        if (length == 0) return true;
        if (!cursor.skip(length)) {
            end.length = static_cast<std::uint8_t>(cursor.remaining());
            return false;
        }
    }
}

// Walks the blocks up to the first frame's data; answers where that chain runs off the end, if it does.
std::optional<ChainEnd> first_frame_chain_end(Bytes bytes) {
    ByteCursor cursor(bytes, 10);
    std::uint8_t flags = 0;
    if (!cursor.u8(flags) || !cursor.skip(2 + colour_table_size(flags))) return std::nullopt;
    ChainEnd end;
    for (;;) {
        std::uint8_t introducer = 0;
        if (!cursor.u8(introducer)) return std::nullopt;
        if (introducer == 0x21) {  // an extension: its label, then its data blocks
            if (!cursor.skip(1) || !skip_chain(cursor, end)) return std::nullopt;
            continue;
        }
        if (introducer != 0x2C || !cursor.skip(8) || !cursor.u8(flags) || !cursor.skip(colour_table_size(flags) + 1))
            return std::nullopt;
        if (skip_chain(cursor, end)) return std::nullopt;
        return end;
    }
}

struct GifSource {
    Bytes bytes;
    std::optional<ChainEnd> chain_end;
    std::size_t position = 0;  // in the file as served

    std::size_t served_size() const { return chain_end ? chain_end->at + 1 + chain_end->length + 2 : bytes.size(); }
    std::uint8_t at(std::size_t i) const {
        if (!chain_end || i < chain_end->at) return bytes[i];
        std::size_t past = i - chain_end->at;
        if (past == 0) return chain_end->length;
        if (past <= chain_end->length) return bytes[i];
        return past == chain_end->length + 1u ? 0x00 : 0x3B;
    }
};

int read_gif(GifFileType* gif, GifByteType* out, int length) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), source->served_size() - source->position);
    if (!source->chain_end) {
        std::memcpy(out, source->bytes.data() + source->position, n);
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = source->at(source->position + i);
    }
    source->position += n;
    return static_cast<int>(n);
}

std::string gif_error(int code) {
    const char* text = giflib().GifErrorString(code);
    return text ? std::string(text) : fmt::format("giflib error {}", code);
}

constexpr unsigned kGiflibMaxMinCodeSize = 8;

// giflib reads the frame's descriptor and colour table, then its minimum code size, and fails on one above
// 8 with a read error, the frame's facts in hand. The code size it refused, when that is why it failed.
std::optional<unsigned> refused_code_size(const GifFileType* gif, const GifSource& source) {
    if (gif->Error != D_GIF_ERR_READ_FAILED || source.position == 0 || source.position > source.served_size()) return std::nullopt;
    const unsigned size = source.at(source.position - 1);
    if (size <= kGiflibMaxMinCodeSize || size > GifLzwDecoder::kMaxMinCodeSize) return std::nullopt;
    return size;
}

// The frame's data blocks from the source's position on, joined; a chain cut short gives what is there.
std::string data_blocks(GifSource& source) {
    std::string out;
    const std::size_t size = source.served_size();
    while (source.position < size) {
        const std::uint8_t length = source.at(source.position++);
        if (length == 0) break;
        for (const std::size_t end = std::min(size, source.position + length); source.position < end; ++source.position)
            out += static_cast<char>(source.at(source.position));
    }
    return out;
}

}  // namespace

Result<Image> decode_gif(Bytes bytes) {
    if (auto refused = check_signature(InputFormat::Gif, bytes)) return *refused;
    if (!giflib().error.empty()) return Failure{giflib().error};
    GifSource source{bytes, first_frame_chain_end(bytes)};
    int error = 0;
    GifFileType* gif = giflib().DGifOpen(&source, read_gif, &error);
    if (!gif) return Failure{gif_error(error)};
    struct Release {
        GifFileType* gif;
        ~Release() { giflib().DGifCloseFile(gif, nullptr); }
    } release{gif};

    int transparent = -1;
    for (;;) {
        GifRecordType record;
        if (giflib().DGifGetRecordType(gif, &record) == GIF_ERROR) return Failure{gif_error(gif->Error)};
        if (record == TERMINATE_RECORD_TYPE) return Failure{"the GIF file holds no image"};
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (giflib().DGifGetExtension(gif, &code, &block) == GIF_ERROR) return Failure{gif_error(gif->Error)};
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1)) transparent = block[4];
            while (block) {
                if (giflib().DGifGetExtensionNext(gif, &block) == GIF_ERROR) return Failure{gif_error(gif->Error)};
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        std::string own_data;
        std::optional<GifLzwDecoder> own_codes;  // reads `own_data`
        if (giflib().DGifGetImageDesc(gif) == GIF_ERROR) {
            const auto code_size = refused_code_size(gif, source);
            if (!code_size) return Failure{gif_error(gif->Error)};
            own_data = data_blocks(source);
            own_codes.emplace(own_data, *code_size);
        }
        const GifImageDesc& frame = gif->Image;
        if (frame.Width <= 0 || frame.Height <= 0) return Failure{"the first GIF frame has no pixels"};
        std::uint32_t width = gif->SWidth > 0 ? static_cast<std::uint32_t>(gif->SWidth) : static_cast<std::uint32_t>(frame.Left + frame.Width);
        std::uint32_t height = gif->SHeight > 0 ? static_cast<std::uint32_t>(gif->SHeight) : static_cast<std::uint32_t>(frame.Top + frame.Height);
        auto made = Image::allocate(width, height, PixelType::Rgba8);
        if (!made) return made;
        Image image = std::move(*made);
        std::fill(image.u8().begin(), image.u8().end(), 0);
        const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
        std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
        std::vector<std::uint16_t> indices(line.size());
        // The next row of the frame's colour indices, in the order the file sends them.
        auto read_row = [&]() -> Status {
            if (own_codes) {
                if (!own_codes->read(indices)) return Failure{gif_error(D_GIF_ERR_IMAGE_DEFECT)};
                return std::nullopt;
            }
            if (giflib().DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return Failure{gif_error(gif->Error)};
            std::copy(line.begin(), line.end(), indices.begin());
            return std::nullopt;
        };
        // Interlaced frames send rows in four passes: every 8th from 0, every 8th from 4, every 4th from
        // 2, every 2nd from 1.
        std::vector<int> order;
        order.reserve(static_cast<std::size_t>(frame.Height));
        if (frame.Interlace) {
            const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = start[pass]; y < frame.Height; y += step[pass]) order.push_back(y);
        } else {
            for (int y = 0; y < frame.Height; ++y) order.push_back(y);
        }
        auto pixels = image.u8();
        for (int y : order) {
            if (auto failed = read_row()) return *failed;
            std::int64_t row = static_cast<std::int64_t>(frame.Top) + y;
            if (row < 0 || row >= height) continue;
            for (int x = 0; x < frame.Width; ++x) {
                std::int64_t column = static_cast<std::int64_t>(frame.Left) + x;
                if (column < 0 || column >= width) continue;
                const int index = indices[static_cast<std::size_t>(x)];
                if (index == transparent) continue;
                std::uint8_t* out = &pixels[(static_cast<std::size_t>(row) * width + static_cast<std::size_t>(column)) * 4];
                if (map && index < map->ColorCount) {
                    out[0] = map->Colors[index].Red;
                    out[1] = map->Colors[index].Green;
                    out[2] = map->Colors[index].Blue;
                } else if (!map) {  // no colour table at all: the indices as grey levels
                    out[0] = out[1] = out[2] = static_cast<std::uint8_t>(index);
                } else {
                    out[0] = out[1] = out[2] = 0;
                }
                out[3] = 255;
            }
        }
        return image;
    }
}

}  // namespace tamrik::image
