// resample: separable, one axis after the other, in floating point. Each
// output sample is a weighted sum of a run of input samples along the axis;
// the weights are worked out once per axis.

#include "kalep/image/Resample.h"

#include "kalep/Exception.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kalep {

namespace {

// The input samples one output sample of an axis takes, and their weights.
struct Taps {
    std::vector<std::uint32_t> first;   // per output: the first input index
    std::vector<std::uint32_t> offset;  // per output: its weights in weights, from here
    std::vector<float> weights;         // offset[i] .. offset[i + 1]
};

// Picks one of three rules by comparing the lengths: a copy with weight 1 when they match, an area
// average when shrinking, bilinear when growing. The weights of each output add up to 1 apart from
// float rounding, so flat areas keep their value. Neither length may be 0; resample checks that
// before calling.
Taps tapsFor(std::uint32_t from, std::uint32_t to) {
    Taps taps;
    taps.first.reserve(to);
    taps.offset.reserve(to + 1u);
    const double scale = static_cast<double>(from) / to;
    for (std::uint32_t i = 0; i < to; ++i) {
        taps.offset.push_back(static_cast<std::uint32_t>(taps.weights.size()));
        if (from == to) {
            taps.first.push_back(i);
            taps.weights.push_back(1.0f);
        } else if (from > to) {
            // Area average: each input pixel weighs by how much of it the
            // output pixel covers.
            const double start = i * scale;
            const double end = (i + 1) * scale;
            const auto j0 = static_cast<std::uint32_t>(std::floor(start));
            // With 5 samples to 2, scale is 2.5: output 0 spans 0 to 2.5 and takes samples 0, 1
            // and 2 with weights 0.4, 0.4 and 0.2. The cap at from keeps a rounding error in end
            // from adding a tap past the last sample.
            const auto j1 = std::min(from, static_cast<std::uint32_t>(std::ceil(end)));
            taps.first.push_back(j0);
            for (std::uint32_t j = j0; j < j1; ++j) {
                const double covered = std::min(end, j + 1.0) - std::max(start, static_cast<double>(j));
                taps.weights.push_back(static_cast<float>(covered / scale));
            }
        } else {
            // Bilinear: pixel centres line up, the edges repeat.
            const double position = std::min(static_cast<double>(from - 1), std::max(0.0, (i + 0.5) * scale - 0.5));
            // With 2 samples to 4, the positions are 0 (clamped from -0.25), 0.25, 0.75 and 1
            // (clamped from 1.25).
            const auto j0 = static_cast<std::uint32_t>(std::floor(position));
            const double fraction = position - j0;
            taps.first.push_back(j0);
            taps.weights.push_back(static_cast<float>(1 - fraction));
            // On the last sample the position is clamped to from - 1, so fraction is 0 and the
            // first weight is already 1. A second tap would point past the end of the axis.
            if (j0 + 1 < from) {
                taps.weights.push_back(static_cast<float>(fraction));
            }
        }
    }
    // The closing entry gives the last output an offset[i + 1] to stop at.
    taps.offset.push_back(static_cast<std::uint32_t>(taps.weights.size()));
    return taps;
}

}  // namespace

// Scales up as well as down to fill the box while keeping the proportions. A boxHeight of 0 means
// no limit on the height. Neither returned side is ever 0.
PictureSize fitInside(std::uint32_t width, std::uint32_t height, std::uint32_t boxWidth, std::uint32_t boxHeight) {
    if (width == 0 || height == 0 || boxWidth == 0) {
        return PictureSize{std::max(1u, boxWidth), std::max(1u, boxHeight)};
    }
    const std::uint64_t w = width;
    const std::uint64_t h = height;
    PictureSize size;
    // Compares boxWidth / width with boxHeight / height by cross-multiplying, which avoids
    // fractions; 64 bits hold the products. For 400x300 in 100x100, 30000 <= 40000, so the width
    // is the limit and the result is 100x75.
    if (boxHeight == 0 || static_cast<std::uint64_t>(boxWidth) * h <= static_cast<std::uint64_t>(boxHeight) * w) {
        size.width = boxWidth;
        const std::uint64_t scaled = (2 * h * boxWidth + w) / (2 * w);  // rounded
        // A very flat picture can round to 0 rows: 1000x1 at width 100 gives 1200 / 2000 = 0,
        // raised to 1.
        size.height = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, boxHeight == 0 ? scaled : std::min<std::uint64_t>(boxHeight, scaled)));
    } else {
        size.height = boxHeight;
        const std::uint64_t scaled = (2 * w * boxHeight + h) / (2 * h);
        size.width = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(boxWidth, scaled)));
    }
    return size;
}

Bitmap resample(const Bitmap& source, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t channels = source.channels;
    const std::uint32_t bytes = source.bitsPerSample / 8;
    // The loops below index without checks, so they rely on the pixel count matching the
    // dimensions exactly.
    if (width == 0 || height == 0 || source.width == 0 || source.height == 0 || (channels != 1 && channels != 3) ||
        (source.bitsPerSample != 8 && source.bitsPerSample != 16) ||
        source.pixels.size() != static_cast<std::size_t>(source.width) * source.height * channels * bytes) {
        throw Exception(formatString("resample: %ux%u (%u チャネル、%u ビット) から %ux%u にはできません", source.width,
                                     source.height, channels, source.bitsPerSample, width, height));
    }
    if (width == source.width && height == source.height) {
        return source;
    }
    const std::size_t rowIn = static_cast<std::size_t>(source.width) * channels;
    std::vector<float> in(rowIn * source.height);
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Two-byte samples are joined high byte first: 0x12, 0x34 becomes 4660.
        in[i] = bytes == 1 ? source.pixels[i]
                           : static_cast<float>((source.pixels[2 * i] << 8) | source.pixels[2 * i + 1]);
    }

    // Across each row, then down each column.
    const Taps across = tapsFor(source.width, width);
    // The intermediate picture has the new width but still the old height. It stays in float, so
    // rounding happens only once, at the end.
    const std::size_t rowMid = static_cast<std::size_t>(width) * channels;
    std::vector<float> mid(rowMid * source.height);
    for (std::uint32_t y = 0; y < source.height; ++y) {
        const float* line = in.data() + rowIn * y;
        float* out = mid.data() + rowMid * y;
        for (std::uint32_t x = 0; x < width; ++x) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                float sum = 0;
                for (std::uint32_t k = across.offset[x]; k < across.offset[x + 1]; ++k) {
                    sum += across.weights[k] * line[(across.first[x] + (k - across.offset[x])) * channels + c];
                }
                out[x * channels + c] = sum;
            }
        }
    }
    const Taps down = tapsFor(source.height, height);
    Bitmap result;
    result.width = width;
    result.height = height;
    result.channels = channels;
    result.bitsPerSample = source.bitsPerSample;
    result.pixels.resize(rowMid * height * bytes);
    const float maximum = bytes == 1 ? 255.0f : 65535.0f;
    std::vector<float> sums(rowMid);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        // Adds whole weighted rows into sums, which is why sums must be cleared for each output
        // row.
        for (std::uint32_t k = down.offset[y]; k < down.offset[y + 1]; ++k) {
            const float weight = down.weights[k];
            const float* line = mid.data() + rowMid * (down.first[y] + (k - down.offset[y]));
            for (std::size_t i = 0; i < rowMid; ++i) {
                sums[i] += weight * line[i];
            }
        }
        for (std::size_t i = 0; i < rowMid; ++i) {
            // Float weights may not add up to exactly 1, so the sum is clamped before the
            // narrowing below; 256 cut to a byte would turn white into black.
            const auto value = static_cast<std::uint32_t>(std::lround(std::min(maximum, std::max(0.0f, sums[i]))));
            const std::size_t at = rowMid * y + i;
            if (bytes == 1) {
                result.pixels[at] = static_cast<std::uint8_t>(value);
            } else {
                result.pixels[2 * at] = static_cast<std::uint8_t>(value >> 8);
                result.pixels[2 * at + 1] = static_cast<std::uint8_t>(value & 0xFF);
            }
        }
    }
    return result;
}

}  // namespace kalep
