// JPEG through libjpeg-turbo: grey files give grey, every other colour space 8-bit RGB (CMYK and YCCK are
// converted here, libjpeg leaves them as inks). A file cut inside its image data is refused rather than
// answered with the grey rows libjpeg fills in; a file missing only its end marker still decodes. What
// libjpeg holds for the whole image is charged to the decoding budget with the image, from the headers,
// before libjpeg makes it. libjpeg walks every block of the image once for each scan, however little the
// scan holds, so the scans are counted first (at most kMaxScans, as libjpeg-turbo's own tools allow), a
// file whose scans hold no data at all is refused rather than answered with a grey image, and the blocks
// libjpeg visits are held, as it reads, to the data it really takes.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "documents/images/decode/image_decoders.hpp"

namespace tamrik::image {
namespace {

constexpr int kMaxScans = 500;
// libjpeg visits every block of the image in every scan of a file of several scans, however little a scan
// holds. Real files hold at least a bit for each block in their DC scans and pay for a few scans more than
// that; these bound the visits to what the scans' own data can ask for, so that a few kilobytes of scans
// (or of scans beside a large comment) cannot keep libjpeg busy for seconds. Progressive files of one
// colour from Pillow and ImageMagick, 8192 x 8192 and 16384 x 8192, 4:4:4 and 4:2:0, make at most 40
// visits a byte of scan data; busier images far fewer.
constexpr std::uint64_t kBlockVisitsPerDataByte = 256;
constexpr std::uint64_t kFreeBlockVisits = std::uint64_t{16} << 20;

std::string too_many_scans() { return fmt::format("the JPEG file has more than {} scans", kMaxScans); }

std::string too_many_visits(std::size_t scans, std::uint64_t blocks, std::uint64_t data_bytes) {
    return fmt::format("the JPEG file's {} scans would visit the image's {} blocks more often than their {} bytes of data "
                       "can account for",
                       scans, blocks, data_bytes);
}

// Where a scan's entropy-coded data stands in the file: from `begin` to the marker at `end`, `bytes` of it.
struct ScanData {
    std::size_t begin = 0, end = 0, bytes = 0;
};

struct ScanCount {
    std::size_t scans = 0;
    std::size_t data_bytes = 0;  // entropy-coded bytes of all scans, restart markers apart
    std::vector<ScanData> data;  // each scan's, in file order
};

// The scans as the file's markers lay them out, walked as libjpeg's marker reader walks them (jdmarker.c):
// bytes between segments skipped, FF 00 there among them and fill FFs before a marker; a segment skipped
// by its length, a length under 2 skipping only itself; and a scan's entropy-coded data running to the
// next marker that is not a restart (FF 00 standing for an FF byte). Where libjpeg refuses a marker or a
// length the walk reads on, so that it never counts fewer scans than libjpeg would walk.
ScanCount count_scans(Bytes bytes) {
    ScanCount count;
    const std::size_t size = bytes.size();
    std::size_t at = 2;  // after the start-of-image marker
    while (at + 1 < size) {
        if (bytes[at] != 0xFF || bytes[at + 1] == 0xFF) {  // a stray byte, or fill before a marker
            ++at;
            continue;
        }
        if (bytes[at + 1] == 0x00) {  // a stuffed zero outside a scan: stray bytes to libjpeg
            at += 2;
            continue;
        }
        const std::uint8_t code = bytes[at + 1];
        at += 2;
        if (code == 0xD9) break;                                     // end of image
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;  // markers without a segment
        if (at + 2 > size) break;
        constexpr std::size_t kLengthBytes = 2;
        const std::size_t length = (std::size_t{bytes[at]} << 8) | bytes[at + 1];
        at += std::max(length, kLengthBytes);
        if (code != 0xDA) continue;
        if (++count.scans > static_cast<std::size_t>(kMaxScans)) break;  // refused whatever follows
        ScanData scan{at, at, 0};
        while (at < size) {
            if (bytes[at] != 0xFF) {
                ++scan.bytes;
                ++at;
            } else if (at + 1 < size && bytes[at + 1] == 0x00) {
                ++scan.bytes;
                at += 2;
            } else if (at + 1 < size && bytes[at + 1] >= 0xD0 && bytes[at + 1] <= 0xD7) {
                at += 2;
            } else {
                break;
            }
        }
        scan.end = at;
        count.data_bytes += scan.bytes;
        count.data.push_back(scan);
    }
    return count;
}

// The blocks libjpeg has visited in the scans of a file of several scans, held as it reads to what the data
// it has read of them can account for. The walk above finds where each scan's data runs, but not how much
// of it the scan's codes take: libjpeg skips whatever follows them up to the next marker (and says how many
// bytes it skipped), so such fill buys no visits here.
struct BlockVisits {
    const ScanCount* scans = nullptr;  // none: a file of one scan, visiting each block once
    std::size_t file_size = 0;
    std::uint64_t blocks = 0;          // of the whole image
    std::uint64_t visits = 0;
    std::uint64_t skipped = 0;         // bytes libjpeg skipped before a marker
    int scan = 0;                      // the scan being read, and how far
    JDIMENSION row = 0;
    std::uint64_t row_blocks = 0;      // the blocks of one of its rows of MCUs
    std::size_t next_data = 0;         // the first scan whose data libjpeg has not read to its end
    std::uint64_t data_before = 0;     // ... and the data of the scans before it
    std::uint64_t data_read = 0;       // what libjpeg has taken of the scans' data so far

    // Counts the rows libjpeg has read since the last call; refused once the visits pass what the data read
    // so far (the scans' data up to libjpeg's place in the file, less what it skipped) can account for.
    bool within_allowance(const jpeg_decompress_struct& cinfo);
    // libjpeg skipped `count` bytes before the marker at `marker`: those of them the walk took for a scan's
    // data are none.
    void skipped_before(std::size_t marker, std::uint64_t count);
};

struct JpegErrors {
    jpeg_error_mgr manager;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
    bool hit_end = false;    // the data ran out and libjpeg made up an end marker
    bool cut_scan = false;   // ... while the entropy-coded data of a scan was still being read
    BlockVisits visits;
};

bool BlockVisits::within_allowance(const jpeg_decompress_struct& cinfo) {
    if (scans == nullptr) return true;
    if (cinfo.input_scan_number != scan) {
        visits += row_blocks * (cinfo.total_iMCU_rows - std::min(row, cinfo.total_iMCU_rows));  // the rest of the last
        scan = cinfo.input_scan_number;
        row = 0;
        // A scan of one component reads its blocks one at a time, as many rows of them to a row of MCUs as
        // the component's vertical sampling; a scan of several, each MCU holding some of every component's.
        const std::uint64_t rows_of_mcus = cinfo.comps_in_scan == 1 ? cinfo.cur_comp_info[0]->v_samp_factor : 1;
        row_blocks = std::uint64_t{cinfo.MCUs_per_row} * static_cast<std::uint64_t>(cinfo.blocks_in_MCU) * rows_of_mcus;
    }
    visits += row_blocks * (cinfo.input_iMCU_row - std::min(row, cinfo.input_iMCU_row));
    row = cinfo.input_iMCU_row;
    const std::size_t at = file_size - std::min<std::size_t>(file_size, cinfo.src->bytes_in_buffer);
    const std::vector<ScanData>& data = scans->data;
    for (; next_data < data.size() && data[next_data].end <= at; ++next_data) data_before += data[next_data].bytes;
    std::uint64_t read = data_before;
    if (next_data < data.size() && at > data[next_data].begin)
        read += std::min<std::uint64_t>(at - data[next_data].begin, data[next_data].bytes);
    data_read = read - std::min(read, skipped);
    return visits <= kFreeBlockVisits + kBlockVisitsPerDataByte * data_read;
}

void BlockVisits::skipped_before(std::size_t marker, std::uint64_t count) {
    if (scans == nullptr) return;
    // Markers stand between any two scans' data, so the skipped bytes lie in one scan's at most: the last
    // to begin before the marker.
    const std::vector<ScanData>& data = scans->data;
    const auto after = std::upper_bound(data.begin(), data.end(), marker, [](std::size_t at, const ScanData& scan) { return at < scan.begin; });
    if (after == data.begin()) return;
    const ScanData& scan = *std::prev(after);
    const std::size_t from = std::max<std::size_t>(scan.begin, marker - std::min<std::uint64_t>(marker, count));
    const std::size_t to = std::min(scan.end, marker);
    if (from < to) skipped += std::min<std::uint64_t>(to - from, scan.bytes);
}

void on_error(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) errors->hit_end = true;
    if (cinfo->err->msg_code == JWRN_HIT_MARKER) errors->cut_scan = true;
    // libjpeg warns with its place at the marker's first byte, the skipped bytes just before it.
    if (cinfo->err->msg_code == JWRN_EXTRANEOUS_DATA && cinfo->is_decompressor) {
        const auto& decompress = *reinterpret_cast<j_decompress_ptr>(cinfo);
        const std::size_t size = errors->visits.file_size;
        errors->visits.skipped_before(size - std::min<std::size_t>(size, decompress.src->bytes_in_buffer),
                                      static_cast<unsigned>(cinfo->err->msg_parm.i[0]));
    }
}

// libjpeg's own count of the scans it has begun, held to the limit as it reads (the walk above refuses such
// files before; this keeps the limit where libjpeg reads), and the blocks it has visited in them.
void on_progress(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (!cinfo->is_decompressor) return;
    const auto& decompress = *reinterpret_cast<j_decompress_ptr>(cinfo);
    const BlockVisits& visits = errors->visits;
    // The texts are made and gone before the jump: nothing with a destructor lives across it.
    if (decompress.input_scan_number > kMaxScans) {
        *fmt::format_to_n(errors->message, sizeof errors->message - 1, "{}", too_many_scans()).out = '\0';
    } else if (!errors->visits.within_allowance(decompress)) {
        *fmt::format_to_n(errors->message, sizeof errors->message - 1, "{}",
                          too_many_visits(visits.scans->scans, visits.blocks, visits.data_read)).out = '\0';
    } else {
        return;
    }
    std::longjmp(errors->jump, 1);
}

// CMYK as Adobe writes it (inverted inks) or plain, to RGB.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels, bool inverted) {
    for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
        unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            unsigned v = inverted ? cmyk[c] : 255u - cmyk[c];
            rgb[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
        }
    }
}

// The part under libjpeg's long jumps: no object with a destructor lives in read_header or read_rows.

// The frame header and the first scan's: the output colour space chosen, its size worked out, and the
// bytes of the coefficient arrays libjpeg reads the whole file into before the first row comes out when
// the file has several scans (progressive, or components coded in scans of their own; jdcoefct.c): each
// component's blocks at its own sampling, rows and columns rounded up to whole MCUs, of 64 two-byte
// coefficients each. A file of one scan is decoded a few rows at a time and needs none of them.
bool read_header(jpeg_decompress_struct& cinfo, JpegErrors& errors, Bytes bytes, std::uint64_t& coefficient_bytes) {
    if (setjmp(errors.jump)) return false;
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE) cinfo.out_color_space = JCS_GRAYSCALE;
    else if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) cinfo.out_color_space = JCS_CMYK;
    else cinfo.out_color_space = JCS_RGB;
    jpeg_calc_output_dimensions(&cinfo);
    coefficient_bytes = 0;
    if (jpeg_has_multiple_scans(&cinfo) || cinfo.buffered_image) {
        const auto round_up = [](std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; };
        for (int ci = 0; ci < cinfo.num_components; ++ci) {
            const jpeg_component_info& c = cinfo.comp_info[ci];
            coefficient_bytes += round_up(c.width_in_blocks, c.h_samp_factor) * round_up(c.height_in_blocks, c.v_samp_factor) * sizeof(JBLOCK);
        }
    }
    return true;
}

// The rows into the image, a CMYK row through `inks` (one row of four samples a pixel) when given.
bool read_rows(jpeg_decompress_struct& cinfo, JpegErrors& errors, Image& image, std::uint8_t* inks) {
    if (setjmp(errors.jump)) return false;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != image.width() || cinfo.output_height != image.height() ||
        (cinfo.output_components == 1) != (image.channels() == 1) || (cinfo.output_components == 4) != (inks != nullptr))
        return false;
    const std::size_t width = image.width(), stride = width * image.channels();
    while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t* out = image.u8().data() + cinfo.output_scanline * stride;
        JSAMPROW row = inks ? inks : out;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) return false;
        if (inks) cmyk_to_rgb(inks, out, width, cinfo.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

Result<Image> decode_jpeg(Bytes bytes) {
    if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8) return Failure{"the data is not a JPEG file (no start-of-image marker)"};
    jpeg_decompress_struct cinfo{};
    JpegErrors errors{};
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = on_error;
    errors.manager.emit_message = on_message;
    errors.progress.progress_monitor = on_progress;
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &errors.progress;
    struct Release {
        jpeg_decompress_struct* cinfo;
        ~Release() { jpeg_destroy_decompress(cinfo); }
    } release{&cinfo};

    const ScanCount scans = count_scans(bytes);
    if (scans.scans > static_cast<std::size_t>(kMaxScans))
        return Failure{too_many_scans()};
    if (scans.scans > 0 && scans.data_bytes == 0) return Failure{"the JPEG file's scans hold no image data"};

    const auto libjpeg_failure = [&] { return Failure{errors.message[0] ? std::string(errors.message) : std::string("damaged JPEG data")}; };
    std::uint64_t coefficient_bytes = 0;
    if (!read_header(cinfo, errors, bytes, coefficient_bytes)) return libjpeg_failure();

    // What the header claims is charged before libjpeg or this decoder makes any of it: the coefficient
    // arrays, the row of inks and the image.
    DecodeBudget budget;
    if (auto refused = budget.charge(coefficient_bytes, "libjpeg's coefficient arrays of the whole image")) return *refused;
    const bool cmyk = cinfo.output_components == 4;
    std::vector<std::uint8_t> inks;
    if (cmyk) {
        if (auto refused = budget.charge_pixels(cinfo.output_width, 1, 4, "a row of CMYK inks")) return *refused;
        inks.resize(static_cast<std::size_t>(cinfo.output_width) * 4);
    }
    auto made = budget.allocate(cinfo.output_width, cinfo.output_height, cinfo.output_components == 1 ? PixelType::L8 : PixelType::Rgb8);
    if (!made) return made;
    // Before libjpeg starts on the scans; the budget has had its say on the claim.
    const std::uint64_t blocks = coefficient_bytes / sizeof(JBLOCK);
    if (blocks > 0 && scans.scans > (kFreeBlockVisits + kBlockVisitsPerDataByte * scans.data_bytes) / blocks)
        return Failure{too_many_visits(scans.scans, blocks, scans.data_bytes)};
    if (jpeg_has_multiple_scans(&cinfo)) errors.visits = BlockVisits{&scans, bytes.size(), blocks};
    // libjpeg's memory manager holds itself to what the budget leaves beside the image and the inks: when it
    // makes its arrays it counts them with its pools (a few rows wide, not charged above) and, having no
    // backing store to spill to, fails rather than pass that.
    const std::uint64_t held = budget.used() - coefficient_bytes, left = kDecodeLimitBytes - held;
    cinfo.mem->max_memory_to_use = static_cast<long>(left);
    if (!read_rows(cinfo, errors, *made, cmyk ? inks.data() : nullptr)) {
        if (errors.manager.msg_code == JERR_NO_BACKING_STORE)
            return Failure{fmt::format("The image is too large: libjpeg's buffers would take more than the {} bytes left beside "
                                       "the {} bytes already held, the limit being {} bytes",
                                       left, held, kDecodeLimitBytes)};
        return libjpeg_failure();
    }
    if (errors.hit_end && errors.cut_scan) return Failure{"the file ends inside the image data (truncated JPEG)"};
    return made;
}

}  // namespace tamrik::image
