// RleCodec: the segment header, PackBits decoding straight into the frame
// buffer with a stride, and PackBits encoding row by row.

#include "kalep/image/RleCodec.h"

#include "kalep/Exception.h"
#include "kalep/io/LittleEndian.h"

#include <algorithm>

namespace kalep {

namespace {

// Converts one image frame to and from RLE segments, one PackBits stream for each byte position of
// each sample. Both directions first get the segment count from the image attributes, then ask
// planePlace where each segment's bytes lie in the frame, so one pair of loops serves planar and
// interleaved layouts alike. Decoding checks the whole offset table before it expands a segment,
// and writes straight into the caller's buffer. Encoding gathers each row of a plane into a
// scratch buffer, packs it, and fills in each header offset once that segment's start is known.
constexpr std::size_t headerSize = 64;
// The header is 64 bytes: a 4-byte count and 15 offsets of 4 bytes, 4 + 15 * 4 = 64, so a
// sixteenth segment would have no slot.
constexpr std::uint32_t maximumSegments = 15;

// Where byte plane `segment` of a frame lives: the first byte's index and the
// distance between consecutive pixels' bytes.
struct PlanePlace {
    std::size_t first;
    std::size_t stride;
};

// For interleaved 16-bit RGB, segment 3 is sample 3 / 2 = 1 and byte 2 - 1 - 3 % 2 = 0, the low
// byte of green: first is 1 * 2 + 0 = 2 and stride is 3 * 2 = 6.
PlanePlace planePlace(const ImageAttributes& attributes, std::uint32_t segment, SampleLayout layout) {
    const std::uint32_t bytes = attributes.bytesPerSample();
    const std::uint32_t sample = segment / bytes;
    // Segments of a sample run from its most significant byte down.
    const std::uint32_t byte = bytes - 1 - segment % bytes;
    // A planar sample starts after all pixels of the samples before it, and its pixels are only
    // their own bytes apart. With 100 pixels of 8-bit RGB, segment 2 starts at 200 with stride 1.
    if (layout == SampleLayout::Planar) {
        return {static_cast<std::size_t>(sample * attributes.pixelCount() * bytes + byte), bytes};
    }
    return {static_cast<std::size_t>(sample) * bytes + byte,
            static_cast<std::size_t>(attributes.samplesPerPixel()) * bytes};
}

std::uint32_t segmentCount(const ImageAttributes& attributes) {
    // Segments are whole byte planes, so 1-bit or 12-bit allocation cannot be split into them.
    if (attributes.bitsAllocated() % 8 != 0) {
        throw Exception(formatString("RLE: Bits Allocated %u は RLE で扱えません", attributes.bitsAllocated()));
    }
    const std::uint32_t count = attributes.samplesPerPixel() * attributes.bytesPerSample();
    if (count > maximumSegments) {
        throw Exception(formatString("RLE: セグメント数 %u が 15 を超えます", count));
    }
    return count;
}

// Decodes one PackBits segment of pixels bytes into output[first + i * stride].
void decodeSegment(const std::uint8_t* in, std::size_t size, std::uint32_t segment, std::uint8_t* output,
                   PlanePlace place, std::size_t pixels) {
    std::size_t read = 0;
    std::size_t written = 0;
    std::uint8_t* out = output + place.first;
    // The loop ends when the plane is full, not when the input is used up, so trailing padding is
    // never read as a packet.
    while (written < pixels) {
        if (read >= size) {
            throw Exception(formatString("RLE: セグメント %u が途中で終わっています(%zu / %zu バイト)", segment,
                                         written, pixels));
        }
        // The control byte is signed: 0 to 127 announces control + 1 literal bytes, -1 to -127
        // announces 1 - control copies of the next byte. 0xFE is -2, so three copies.
        const int control = static_cast<std::int8_t>(in[read++]);
        if (control >= 0) {
            const std::size_t count = static_cast<std::size_t>(control) + 1;
            // read never exceeds size here, so the subtraction cannot wrap, whereas read + count
            // could in principle overflow.
            if (count > size - read) {
                throw Exception(formatString("RLE: セグメント %u が途中で終わっています(%zu / %zu バイト)", segment,
                                             written, pixels));
            }
            // Checked before anything is stored, because out has no bound of its own: a packet too
            // long for this plane would land outside it.
            if (count > pixels - written) {
                throw Exception(formatString("RLE: セグメント %u が rows x columns (%zu バイト)より長く展開されます",
                                             segment, pixels));
            }
            for (std::size_t i = 0; i < count; ++i) {
                out[(written + i) * place.stride] = in[read + i];
            }
            read += count;
            written += count;
        } else if (control != -128) {
            const std::size_t count = static_cast<std::size_t>(1 - control);
            if (read >= size) {
                throw Exception(formatString("RLE: セグメント %u が途中で終わっています(%zu / %zu バイト)", segment,
                                             written, pixels));
            }
            if (count > pixels - written) {
                throw Exception(formatString("RLE: セグメント %u が rows x columns (%zu バイト)より長く展開されます",
                                             segment, pixels));
            }
            const std::uint8_t value = in[read++];
            for (std::size_t i = 0; i < count; ++i) {
                out[(written + i) * place.stride] = value;
            }
            written += count;
        }
        // -128 is a no-op byte; any bytes after the plane is full are padding.
    }
}

// PackBits of one row: a replicate run for two or more equal bytes at the
// start of a packet, otherwise literals up to the next run of three.
void encodeRow(const std::uint8_t* row, std::size_t count, std::vector<std::uint8_t>& out) {
    // The bytes 5 5 7 8 8 8 become FF 05, 00 07, FE 08: a run of two, one literal, a run of three.
    std::size_t i = 0;
    while (i < count) {
        std::size_t run = 1;
        while (i + run < count && run < 128 && row[i + run] == row[i]) {
            ++run;
        }
        if (run >= 2) {
            // This is the negative control byte as unsigned: a run of 2 gives 255 (-1) and a run
            // of 128 gives 129 (-127). Stopping runs at 128 keeps the value clear of 128, the
            // no-op.
            out.push_back(static_cast<std::uint8_t>(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        const std::size_t start = i;
        while (i < count && i - start < 128) {
            // A pair inside literals stays there, since a replicate packet for it would take two
            // bytes as well and could force a new literal packet after it. The first pass cannot
            // break here, because a run of 1 means the next byte differs or is absent, so every
            // literal packet holds at least one byte.
            if (i + 2 < count && row[i] == row[i + 1] && row[i] == row[i + 2]) {
                break;
            }
            ++i;
        }
        out.push_back(static_cast<std::uint8_t>(i - start - 1));
        out.insert(out.end(), row + start, row + i);
    }
}

}  // namespace

void RleCodec::decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes,
                      std::uint8_t* output, std::size_t outputSize, SampleLayout layout) {
    const std::uint32_t expected = segmentCount(attributes);
    const std::uint64_t frameSize = attributes.frameSize();
    if (outputSize < frameSize) {
        throw Exception(formatString("RLE: 出力先 %zu バイトはフレーム %llu バイトより小さいです", outputSize,
                                     static_cast<unsigned long long>(frameSize)));
    }
    if (data == nullptr || size < headerSize) {
        throw Exception(formatString("RLE: ヘッダ(64 バイト)がありません(%zu バイト)", size));
    }
    const std::uint32_t count = le::readUInt32(data);
    if (count != expected) {
        throw Exception(formatString("RLE: ヘッダのセグメント数 %u が画像の %u (Samples per Pixel x Bits Allocated / 8) と合いません",
                                     count, expected));
    }
    // The extra entry holds the end of the last segment, so each length is simply the next offset
    // minus this one.
    std::uint32_t offsets[maximumSegments + 1];
    for (std::uint32_t i = 0; i < count; ++i) {
        offsets[i] = le::readUInt32(data + 4 + 4 * i);
        const std::uint32_t lowest = i == 0 ? static_cast<std::uint32_t>(headerSize) : offsets[i - 1];
        // The first segment must follow the header directly, and later offsets may not go
        // backwards or past the data. That keeps the length subtraction below from wrapping.
        if (offsets[i] < lowest || offsets[i] > size || (i == 0 && offsets[i] != headerSize)) {
            throw Exception(formatString("RLE: セグメント %u の位置 %u が正しくありません(データ %zu バイト)", i,
                                         offsets[i], size));
        }
    }
    // The header stores no end for the last segment, so it takes all the remaining bytes; the cap
    // makes the size fit the 32-bit table.
    offsets[count] = static_cast<std::uint32_t>(std::min<std::size_t>(size, 0xFFFFFFFFu));
    const std::size_t pixels = static_cast<std::size_t>(attributes.pixelCount());
    for (std::uint32_t segment = 0; segment < count; ++segment) {
        decodeSegment(data + offsets[segment], offsets[segment + 1] - offsets[segment], segment, output,
                      planePlace(attributes, segment, layout), pixels);
    }
}

std::vector<std::uint8_t> RleCodec::encode(const std::uint8_t* frame, std::size_t size,
                                           const ImageAttributes& attributes, SampleLayout layout) {
    const std::uint32_t count = segmentCount(attributes);
    if (frame == nullptr || size < attributes.frameSize()) {
        throw Exception(formatString("RLE: フレームは %llu バイト必要です(%zu バイト)",
                                     static_cast<unsigned long long>(attributes.frameSize()), size));
    }
    std::vector<std::uint8_t> out(headerSize, 0);
    le::writeUInt32(out.data(), count);
    const std::size_t columns = attributes.columns();
    std::vector<std::uint8_t> row(columns);
    for (std::uint32_t segment = 0; segment < count; ++segment) {
        if (out.size() > 0xFFFFFFFFu) {
            throw Exception("RLE: 符号化したフレームが 4 GiB を超えます");
        }
        // out.data() is fetched anew for each segment because appending may have moved the
        // vector's storage. Offsets of unused segments keep the zeros the header was created with.
        le::writeUInt32(out.data() + 4 + 4 * segment, static_cast<std::uint32_t>(out.size()));
        const PlanePlace place = planePlace(attributes, segment, layout);
        for (std::size_t y = 0; y < attributes.rows(); ++y) {
            const std::uint8_t* in = frame + place.first + y * columns * place.stride;
            for (std::size_t x = 0; x < columns; ++x) {
                row[x] = in[x * place.stride];
            }
            encodeRow(row.data(), columns, out);
        }
        if (out.size() % 2 != 0) {
            out.push_back(0x80);  // a no-op control byte keeps segments even
        }
    }
    return out;
}

}  // namespace kalep
