/*
 * Resizes an image, or a window of its scaled form, in two filter passes. resample_typed charges
 * the budget, makes the taps of both axes, runs horizontal into an intermediate image and then
 * vertical from there into the result. The intermediate image holds only the source rows that the
 * vertical taps reach, so both passes receive the number of its first row. Arithmetic supplies the
 * weight type, sum type and rounding for each sample kind, which lets the passes be written once.
 * Jobs of a pass share their input and write separate rows.
 */
#include "documents/images/pixels/image_resample.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include "support/threads/available_cpus.hpp"
#include "support/threads/worker_pool.hpp"

namespace tamrik::image {
namespace {

constexpr double kSupport = 3.0;  // Lanczos3
// 8-bit samples are filtered with weights of this many fraction bits, which keeps a sum of 255-valued
// samples within 32 bits.
constexpr int kPrecisionBits = 22;
// The filter weights of one pass are bounded like an image, so a degenerate scale cannot exhaust memory.
constexpr std::uint64_t kWeightLimitBytes = kDecodeLimitBytes;
constexpr std::size_t kMaxThreads = 8;
// for_rows cuts 100 rows into six jobs of 16 and a last one of 4.
constexpr std::size_t kRowsPerJob = 16;

// Zero is taken apart because the division would give 0/0, a NaN that would spread into all the
// weights of that position.
double sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

// The second sinc tapers the first to zero at the edges of the support. At whole distances other
// than 0 the product is practically zero, so an axis that keeps its size keeps its pixels.
double lanczos3(double x) { return x > -kSupport && x < kSupport ? sinc(x) * sinc(x / kSupport) : 0.0; }

// For each output position of one axis: the first source index, how many follow, and their weights.
template <typename W>
struct Taps {
    // Indices on the full source axis, even when the window starts further in.
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<W> weights;  // `stride` per output position
    // The room kept for each position, and the upper limit of its count. Weights beyond the count
    // stay zero and are not read.
    std::size_t stride = 0;
};

// Output positions from..from+n of an axis scaled from in_size to out_size.
template <typename W>
Result<Taps<W>> make_taps(std::uint32_t in_size, std::uint32_t out_size, std::uint32_t from, std::uint32_t n) {
    // Source pixels per output pixel: 2 when halving, 0.5 when doubling. Only values above 1 widen
    // the kernel; enlarging keeps it at its natural width.
    const double scale = static_cast<double>(in_size) / out_size;
    const double filter_scale = std::max(scale, 1.0);
    const double support = kSupport * filter_scale;
    Taps<W> taps;
    // Halving gives a support of 6 and so room for 13 taps; an axis of only 4 source pixels limits
    // that to 5.
    taps.stride = static_cast<std::size_t>(std::min<double>(std::ceil(support) * 2 + 1, static_cast<double>(in_size) + 1));
    // The product is formed in double, so a huge size cannot wrap around and slip under the limit.
    if (static_cast<double>(taps.stride) * n * sizeof(W) > static_cast<double>(kWeightLimitBytes))
        return Failure{fmt::format("The image cannot be resized from {} to {} pixels: the filter would need more than {} bytes", in_size,
                                   out_size, kWeightLimitBytes)};
    taps.first.resize(n);
    taps.count.resize(n);
    taps.weights.assign(taps.stride * n, W{});
    std::vector<double> w(taps.stride);
    for (std::uint32_t i = 0; i < n; ++i) {
        // Pixel centres lie at half positions. When halving, output 10 has its centre at 10.5 * 2
        // = 21, so with a support of 6 lo is 15 and hi is 27, which gives 12 taps. Near the
        // borders lo stops at 0 and hi at in_size.
        const double center = (static_cast<double>(from) + i + 0.5) * scale;
        const auto lo = static_cast<std::int64_t>(std::max(center - support + 0.5, 0.0));
        const auto hi = std::min<std::int64_t>(static_cast<std::int64_t>(center + support + 0.5), in_size);
        const std::size_t count = hi > lo ? std::min<std::size_t>(static_cast<std::size_t>(hi - lo), taps.stride) : 0;
        double total = 0;
        for (std::size_t k = 0; k < count; ++k) {
            w[k] = lanczos3((static_cast<double>(lo + static_cast<std::int64_t>(k)) - center + 0.5) / filter_scale);
            total += w[k];
        }
        W* out = &taps.weights[i * taps.stride];
        for (std::size_t k = 0; k < count; ++k) {
            // Dividing by the total makes the weights sum to 1, so a flat area keeps its
            // brightness even where the border cuts the kernel short.
            const double v = total != 0.0 ? w[k] / total : 0.0;
            if constexpr (std::is_integral_v<W>)
                out[k] = static_cast<W>(std::lround(v * (1 << kPrecisionBits)));
            else
                out[k] = static_cast<W>(v);
        }
        taps.first[i] = static_cast<std::uint32_t>(lo);
        taps.count[i] = static_cast<std::uint32_t>(count);
    }
    return taps;
}

// How the samples of a kind are weighted, summed and stored.
template <typename T>
struct Arithmetic;

// Fixed point with 22 fraction bits: a weight of 1 is 4194304, and a flat area of 255 sums to
// 1069547520, about half the range of the sum. The clamp in store is needed because the kernel has
// negative weights, which can push a result below 0 or above 255 at sharp edges.
template <>
struct Arithmetic<std::uint8_t> {
    using Weight = std::int32_t;
    using Sum = std::int32_t;
    static constexpr Sum start = 1 << (kPrecisionBits - 1);  // rounds the fixed-point result
    static std::uint8_t store(Sum s) { return static_cast<std::uint8_t>(std::clamp(s >> kPrecisionBits, 0, 255)); }
};

// Adding 0.5 before the cast rounds to nearest. Clamping comes before the cast because converting
// an out-of-range float to an integer is undefined.
template <>
struct Arithmetic<std::uint16_t> {
    using Weight = float;
    using Sum = float;
    static constexpr Sum start = 0.0f;
    static std::uint16_t store(Sum s) { return static_cast<std::uint16_t>(std::clamp(s + 0.5f, 0.0f, 65535.0f)); }
};

// Nothing is clamped here, so values the filter pushes outside 0..1 stay in the result.
template <>
struct Arithmetic<float> {
    using Weight = float;
    using Sum = float;
    static constexpr Sum start = 0.0f;
    static float store(Sum s) { return s; }
};

template <typename T>
std::span<T> samples(Image& image) {
    if constexpr (std::is_same_v<T, std::uint8_t>) return image.u8();
    else if constexpr (std::is_same_v<T, std::uint16_t>) return image.u16();
    else return image.f32();
}
template <typename T>
std::span<const T> samples(const Image& image) {
    if constexpr (std::is_same_v<T, std::uint8_t>) return image.u8();
    else if constexpr (std::is_same_v<T, std::uint16_t>) return image.u16();
    else return image.f32();
}

// Runs body(first_row, end_row) over 0..rows in pieces, spread over the pool's threads.
template <typename Body>
void for_rows(WorkerPool& pool, std::uint32_t rows, Body body) {
    std::vector<std::future<void>> jobs;
    for (std::uint32_t start = 0; start < rows; start += kRowsPerJob) {
        const std::uint32_t end = std::min<std::uint32_t>(rows, start + kRowsPerJob);
        jobs.push_back(pool.submit([=] { body(start, end); }));
    }
    // The passes hand in lambdas that refer to their own locals, so the jobs are waited for here.
    // get() also passes on an exception thrown in a job.
    for (auto& job : jobs) job.get();
}

// Rows src_row0.. of `src`, filtered along x into `dst` (one dst row per src row).
template <typename T, unsigned C>
void horizontal(WorkerPool& pool, const Image& src, std::uint32_t src_row0, const Taps<typename Arithmetic<T>::Weight>& taps,
                Image& dst) {
    using A = Arithmetic<T>;
    const std::span<const T> in = samples<T>(src);
    const std::span<T> out = samples<T>(dst);
    const std::size_t in_stride = static_cast<std::size_t>(src.width()) * C;
    const std::size_t out_stride = static_cast<std::size_t>(dst.width()) * C;
    for_rows(pool, dst.height(), [&](std::uint32_t start, std::uint32_t end) {
        for (std::uint32_t y = start; y < end; ++y) {
            // Row 0 of dst belongs to source row src_row0, so the offset is added on the reading
            // side only.
            const T* row = in.data() + (src_row0 + y) * in_stride;
            T* q = out.data() + y * out_stride;
            for (std::uint32_t x = 0; x < dst.width(); ++x) {
                const auto* w = &taps.weights[x * taps.stride];
                const T* p = row + static_cast<std::size_t>(taps.first[x]) * C;
                // One running sum per channel; C is a template parameter, so the array has a fixed
                // size.
                typename A::Sum sum[C];
                for (unsigned c = 0; c < C; ++c) sum[c] = A::start;
                for (std::uint32_t k = 0; k < taps.count[x]; ++k)
                    for (unsigned c = 0; c < C; ++c) sum[c] += static_cast<typename A::Sum>(p[k * C + c]) * w[k];
                for (unsigned c = 0; c < C; ++c) q[x * C + c] = A::store(sum[c]);
            }
        }
    });
}

// `src` (whose row 0 is source row src_row0) filtered along y into `dst`, whole rows at a time.
template <typename T>
void vertical(WorkerPool& pool, const Image& src, std::uint32_t src_row0, const Taps<typename Arithmetic<T>::Weight>& taps, Image& dst) {
    using A = Arithmetic<T>;
    const std::span<const T> in = samples<T>(src);
    const std::span<T> out = samples<T>(dst);
    const std::size_t stride = static_cast<std::size_t>(dst.width()) * dst.channels();
    for_rows(pool, dst.height(), [&](std::uint32_t start, std::uint32_t end) {
        // Each job has its own row of sums, so threads do not share it; it is reset for every
        // output row.
        std::vector<typename A::Sum> sum(stride);
        for (std::uint32_t y = start; y < end; ++y) {
            std::fill(sum.begin(), sum.end(), A::start);
            const auto* w = &taps.weights[y * taps.stride];
            for (std::uint32_t k = 0; k < taps.count[y]; ++k) {
                // The taps count in source rows, while src starts at src_row0: with first 40 and
                // src_row0 30, reading begins at its row 10. src_row0 must not exceed any first,
                // or the subtraction would wrap.
                const T* row = in.data() + (taps.first[y] - src_row0 + k) * stride;
                const auto weight = w[k];
                for (std::size_t i = 0; i < stride; ++i) sum[i] += static_cast<typename A::Sum>(row[i]) * weight;
            }
            T* q = out.data() + y * stride;
            for (std::size_t i = 0; i < stride; ++i) q[i] = A::store(sum[i]);
        }
    });
}

template <typename T>
Result<Image> resample_typed(const Image& image, const ResampleWindow& window) {
    using W = typename Arithmetic<T>::Weight;
    // The image, the result and the rows in between share one budget, so that a resize holds at most
    // that much, whatever size it is asked for. The result first: a size beyond the budget is refused
    // before anything else is allocated.
    DecodeBudget budget;
    if (auto refused = budget.charge(image.sample_count() * bytes_per_sample(layout(image.type()).kind), "the image resized"))
        return *refused;
    auto result = budget.allocate(window.width, window.height, image.type());
    // An empty window ends here, because front() below needs at least one output row.
    if (!result || window.width == 0 || window.height == 0) return result;
    auto across = make_taps<W>(image.width(), window.scaled_width, window.x, window.width);
    if (!across) return across.error();
    auto down = make_taps<W>(image.height(), window.scaled_height, window.y, window.height);
    if (!down) return down.error();
    // Centres grow with the output row, so the first entry is also the smallest. Halving 100 rows
    // with a window of rows 10 to 19 needs source rows 15 to 44, and the intermediate image holds
    // 30 rows instead of 100.
    const std::uint32_t row0 = down->first.front();
    std::uint32_t row_end = row0;
    for (std::uint32_t i = 0; i < window.height; ++i) row_end = std::max(row_end, down->first[i] + down->count[i]);
    auto middle = budget.allocate(window.width, row_end - row0, image.type());
    if (!middle) return middle.error();

    // The number of available CPUs, limited to kMaxThreads; a single CPU asks for a pool of 0
    // threads.
    WorkerPool pool(std::min(cpus::available(), kMaxThreads) > 1 ? std::min(cpus::available(), kMaxThreads) : 0);
    switch (image.channels()) {
        case 1: horizontal<T, 1>(pool, image, row0, *across, *middle); break;
        case 2: horizontal<T, 2>(pool, image, row0, *across, *middle); break;
        case 3: horizontal<T, 3>(pool, image, row0, *across, *middle); break;
        default: horizontal<T, 4>(pool, image, row0, *across, *middle); break;
    }
    // This has to wait for the whole horizontal pass, since one output row draws on intermediate
    // rows written by different jobs.
    vertical<T>(pool, *middle, row0, *down, *result);
    return result;
}

}  // namespace

Result<Image> resample_lanczos3(const Image& image, const ResampleWindow& window) {
    switch (layout(image.type()).kind) {
        case SampleKind::U8: return resample_typed<std::uint8_t>(image, window);
        case SampleKind::U16: return resample_typed<std::uint16_t>(image, window);
        case SampleKind::F32: return resample_typed<float>(image, window);
    }
    return Failure{"unknown sample kind"};
}

// The window is the entire scaled image, so both offsets are 0.
Result<Image> resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height) {
    return resample_lanczos3(image, ResampleWindow{width, height, 0, 0, width, height});
}

}  // namespace tamrik::image
