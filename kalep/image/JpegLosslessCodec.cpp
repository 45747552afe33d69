// JpegLosslessCodec: the marker parser and the seven predictors over the
// shared Huffman tables and bit reader (JpegEntropy), and the encoder with
// its optimal Huffman table (code lengths limited to 16 bits).

#include "kalep/image/JpegLosslessCodec.h"

#include "kalep/Exception.h"
#include "kalep/image/JpegEntropy.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

namespace kalep {

namespace {

// Decodes Huffman-coded lossless JPEG (SOF3) into little-endian samples, and encodes such samples
// with predictor 1. Decoding walks the segments in stream order: the frame header sizes one plane
// per component, DHT and DRI set the state for the scans after them, and each scan fills the
// planes of its components. Only when the whole stream has been accepted are the planes copied to
// the caller's buffer in the layout asked for. Encoding goes over the differences twice, first to
// count their categories for the Huffman table and then to write them, so both passes must compute
// the same differences.
[[noreturn]] void fail(const std::string& what) { throw Exception("JPEG lossless: " + what); }

constexpr const char* codecName = "JPEG lossless";

struct Component {
    std::uint8_t id = 0;
    // Set as soon as a scan names the component, before its samples are read; a second scan for it
    // is refused.
    bool decoded = false;
    // Row by row, one entry per pixel, still without the low bits that the point transform took
    // away.
    std::vector<std::uint16_t> plane;
};

// The values of SOF3 once they have been checked against the attributes; seen tells a header that
// was read from the zeros it starts with.
struct FrameHeader {
    bool seen = false;
    int precision = 0;
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::vector<Component> components;
};

std::uint16_t readUInt16(const std::uint8_t* bytes) { return readJpegUInt16(bytes); }

// One difference: its category's code and that many bits after it (at most
// 16 + 15 bits, so one refill, when the buffer holds fewer, serves both).
int decodeDifference(JpegBitReader& reader, const JpegHuffmanTable& table) {
    reader.ensure(31);
    const int category = reader.decodeFilledSymbol(table);
    if (category == 0) {
        return 0;
    }
    // The table's values are bytes taken from the stream, so a category can be anything up to 255.
    // The check keeps the shifts and the bit count below in range.
    if (category > 16) {
        fail(formatString("差分の大きさ %d が 16 を超えています", category));
    }
    // Category 16 has no bits after its code. Its one difference is 32768, which modulo 65536 is
    // the same as -32768.
    if (category == 16) {
        return 32768;
    }
    const int value = static_cast<int>(reader.readFilledBits(category));
    // The lower half of the bit patterns stands for negative differences. In category 3, the bits
    // 010 give 2, which is below 4, so the difference is 2 - 8 + 1 = -5; the bits 101 give 5 as it
    // is.
    return value < (1 << (category - 1)) ? value - (1 << category) + 1 : value;
}

// Sums wrap modulo 65536, as the differences do: prediction 65535 with difference 2 gives 1, and
// prediction 0 with difference -1 gives 65535.
std::uint16_t sampleOf(int prediction, int difference) {
    return static_cast<std::uint16_t>((prediction + difference) & 0xFFFF);
}

// The rows after the first of a one-component scan without restarts, the
// predictor fixed at compile time: the common case, without the per-sample
// branches of the general loop.
template <int Predictor>
void decodeLaterRows(JpegBitReader& reader, const JpegHuffmanTable& table, std::uint16_t* plane, std::size_t columns,
                     std::size_t rows) {
    // Row 0 must already be decoded, since each row here reads the one above it.
    for (std::size_t y = 1; y < rows; ++y) {
        std::uint16_t* const row = plane + y * columns;
        const std::uint16_t* const above = row - columns;
        // The first column has no left neighbour and predicts from above, whatever the predictor.
        row[0] = sampleOf(above[0], decodeDifference(reader, table));
        for (std::size_t x = 1; x < columns; ++x) {
            // a is the left neighbour, b the one above and c the one above left; they are widened
            // to int so that the sums and differences below cannot wrap before sampleOf.
            const int a = row[x - 1];
            const int b = above[x];
            const int c = above[x - 1];
            int prediction;
            if constexpr (Predictor == 1) {
                prediction = a;
            } else if constexpr (Predictor == 2) {
                prediction = b;
            } else if constexpr (Predictor == 3) {
                prediction = c;
            } else if constexpr (Predictor == 4) {
                prediction = a + b - c;
            } else if constexpr (Predictor == 5) {
                // The shift rounds down for negative values too: b - c = -3 gives -2, where a
                // division by 2 would give -1 and move the samples after it off as well.
                prediction = a + ((b - c) >> 1);
            } else if constexpr (Predictor == 6) {
                prediction = b + ((a - c) >> 1);
            } else {
                prediction = (a + b) >> 1;
            }
            row[x] = sampleOf(prediction, decodeDifference(reader, table));
        }
    }
}

// Decodes a whole one-component scan that has no restart intervals. It gives the same samples as
// the general loop in decodeScan, so a change to the prediction rules has to be made in both.
void decodePlane(JpegBitReader& reader, const JpegHuffmanTable& table, std::uint16_t* plane, std::size_t columns,
                 std::size_t rows, int predictor, int initial) {
    if (rows == 0 || columns == 0) {
        return;
    }
    // No neighbour exists yet, so the first sample starts from the middle of the value range, and
    // the rest of row 0 predicts from the left.
    plane[0] = sampleOf(initial, decodeDifference(reader, table));
    for (std::size_t x = 1; x < columns; ++x) {
        plane[x] = sampleOf(plane[x - 1], decodeDifference(reader, table));
    }
    // The choice is made once per plane instead of once per sample. decodeScan lets only 1 to 7
    // through, so default means 7.
    switch (predictor) {
    case 1: decodeLaterRows<1>(reader, table, plane, columns, rows); break;
    case 2: decodeLaterRows<2>(reader, table, plane, columns, rows); break;
    case 3: decodeLaterRows<3>(reader, table, plane, columns, rows); break;
    case 4: decodeLaterRows<4>(reader, table, plane, columns, rows); break;
    case 5: decodeLaterRows<5>(reader, table, plane, columns, rows); break;
    case 6: decodeLaterRows<6>(reader, table, plane, columns, rows); break;
    default: decodeLaterRows<7>(reader, table, plane, columns, rows); break;
    }
}

// Reads one stream: run() parses and decodes it into the planes, after which write() may copy them
// out. The data and the attributes are only referred to and must outlive the object.
class Decoder {
public:
    Decoder(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes)
        : data(data), size(size), attributes(attributes) {}

    void run() {
        walkJpegSegments(data, size, codecName, [this] { return complete(); },
                         [this](std::uint8_t code, const std::uint8_t* segment, std::size_t segmentSize,
                                std::size_t next) -> std::size_t {
            switch (code) {
            case 0xC3:
                readFrameHeader(segment, segmentSize);
                return next;
            case 0xC4:
                readTables(segment, segmentSize);
                return next;
            case 0xDD:
                if (segmentSize != 2) {
                    fail("DRI セグメントの長さが正しくありません");
                }
                // Applies to the scans that follow, until another DRI changes it; 0 turns restarts
                // off.
                restartInterval = readUInt16(segment);
                return next;
            case 0xDA:
                // The walk goes on at the marker after the entropy-coded data, not at next, which
                // is where that data begins.
                return decodeScan(segment, segmentSize, next);
            // fail does not return, so this case cannot run on into the next one.
            case 0xDC:
                fail("DNL マーカーには対応していません");
            case 0xC0: case 0xC1: case 0xC2: case 0xC5: case 0xC6: case 0xC7:
            case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
                fail(formatString("SOF%d のフレームはハフマン符号の可逆 JPEG (SOF3) ではありません", code - 0xC0));
            default:
                return next;  // APPn, COM and the like
            }
        });
        // EOI ends the walk wherever it stands, so a stream can get here without a header or with
        // components that no scan covered.
        if (!frame.seen) {
            fail("SOF3 フレームヘッダがありません");
        }
        for (const Component& component : frame.components) {
            if (!component.decoded) {
                fail(formatString("成分 %u のスキャンがありません", component.id));
            }
        }
    }

    // Whether the frame header and a scan of every component were read.
    bool complete() const {
        // seen has to be asked first: before the header the component list is empty, and all_of is
        // true for an empty range.
        return frame.seen && std::all_of(frame.components.begin(), frame.components.end(),
                                         [](const Component& component) { return component.decoded; });
    }

    // Call only after run() has returned. The planes then hold one entry per pixel, and the caller
    // has checked that output takes a full frame.
    void write(std::uint8_t* output, SampleLayout layout) const {
        const std::size_t pixels = static_cast<std::size_t>(attributes.pixelCount());
        const std::size_t bytes = attributes.bytesPerSample();
        const std::size_t samples = frame.components.size();
        const std::uint32_t mask = (1u << frame.precision) - 1;
        for (std::size_t c = 0; c < samples; ++c) {
            const std::uint16_t* plane = frame.components[c].plane.data();
            // With three 8-bit components interleaved, component 2 starts at byte 2 and moves 3
            // bytes per pixel; planar, it starts at 2 * pixels and moves 1.
            std::uint8_t* out = output + (layout == SampleLayout::Planar ? c * pixels * bytes : c * bytes);
            const std::size_t stride = layout == SampleLayout::Planar ? bytes : samples * bytes;
            for (std::size_t i = 0; i < pixels; ++i, out += stride) {
                // Puts back the bits the point transform dropped, as zeros: with a transform of 2,
                // a stored 5 becomes 20. The mask cuts off what wrapped sums left above the
                // precision.
                const std::uint32_t value = (static_cast<std::uint32_t>(plane[i]) << pointTransform) & mask;
                out[0] = static_cast<std::uint8_t>(value);
                if (bytes > 1) {
                    out[1] = static_cast<std::uint8_t>(value >> 8);
                    // Samples wider than two bytes get zeros above the 16 bits that a plane can
                    // hold.
                    std::fill(out + 2, out + bytes, 0);
                }
            }
        }
    }

private:
    void readFrameHeader(const std::uint8_t* segment, std::size_t segmentSize) {
        if (frame.seen) {
            fail("SOF3 フレームヘッダが二つあります");
        }
        // The fixed fields take six bytes, and the component count read below is the last of them.
        if (segmentSize < 6) {
            fail("SOF3 セグメントが短すぎます");
        }
        frame.seen = true;
        frame.precision = segment[0];
        frame.rows = readUInt16(segment + 1);
        frame.columns = readUInt16(segment + 3);
        const std::size_t count = segment[5];
        // Three bytes per component; with this equality the entries read further down stay inside
        // the segment.
        if (segmentSize != 6 + 3 * count) {
            fail("SOF3 セグメントの長さが成分数と合いません");
        }
        if (frame.precision < 2 || frame.precision > 16) {
            fail(formatString("精度 %d ビットは 2 から 16 ビットの範囲にありません", frame.precision));
        }
        // A larger precision would lose its high bits when write() stores the sample.
        if (static_cast<std::uint32_t>(frame.precision) > attributes.bitsAllocated()) {
            fail(formatString("精度 %d ビットが Bits Allocated %u を超えています", frame.precision,
                              attributes.bitsAllocated()));
        }
        // The planes are sized from the attributes but indexed with the frame's rows and columns,
        // so the two must agree or the scan loops would leave the plane.
        if (frame.rows != attributes.rows() || frame.columns != attributes.columns()) {
            fail(formatString("画像の大きさ %ux%u が Rows x Columns %ux%u と合いません", frame.columns, frame.rows,
                              attributes.columns(), attributes.rows()));
        }
        if (count != attributes.samplesPerPixel()) {
            fail(formatString("成分数 %zu が Samples per Pixel %u と合いません", count, attributes.samplesPerPixel()));
        }
        const std::size_t pixels = static_cast<std::size_t>(attributes.pixelCount());
        frame.components.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* entry = segment + 6 + 3 * i;
            for (std::size_t j = 0; j < i; ++j) {
                // Scans find components by id, so a repeated id would leave the later component
                // unreachable.
                if (frame.components[j].id == entry[0]) {
                    fail(formatString("成分 %u が二度定義されています", entry[0]));
                }
            }
            // Every component must have one sample per pixel, as the scan loop and write() share
            // one index among them. With a single component the factors change nothing, so any are
            // accepted.
            if (count > 1 && entry[1] != 0x11) {
                fail(formatString("成分 %u のサンプリング係数 %ux%u には対応していません", entry[0], entry[1] >> 4,
                                  entry[1] & 0x0F));
            }
            frame.components[i].id = entry[0];
            frame.components[i].plane.assign(pixels, 0);
        }
    }

    // Only the DC class (0) is used by lossless scans; AC tables are read
    // past.
    void readTables(const std::uint8_t* segment, std::size_t segmentSize) {
        readJpegHuffmanTables(segment, segmentSize, tables, nullptr, codecName);
    }

    // Decodes one scan into the planes of the components it names and returns the position of the
    // marker that follows its data. dataStart is the first entropy-coded byte.
    std::size_t decodeScan(const std::uint8_t* segment, std::size_t segmentSize, std::size_t dataStart) {
        if (!frame.seen) {
            fail("SOS が SOF3 フレームヘッダより前にあります");
        }
        if (segmentSize < 1) {
            fail("SOS セグメントが短すぎます");
        }
        const std::size_t count = segment[0];
        // One count byte, two bytes per component and three parameter bytes make 4 + 2 * count.
        // The count is tested against the frame first, so a scan cannot name more components than
        // there are.
        if (count < 1 || count > frame.components.size() || segmentSize != 4 + 2 * count) {
            fail("SOS セグメントの成分数が正しくありません");
        }
        // Both lists point into frame.components and tables. That holds because the component
        // vector is not resized again: a second frame header is refused.
        std::vector<Component*> members;
        std::vector<const JpegHuffmanTable*> memberTables;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t id = segment[1 + 2 * i];
            const int tableIndex = segment[2 + 2 * i] >> 4;
            auto found = std::find_if(frame.components.begin(), frame.components.end(),
                                      [id](const Component& component) { return component.id == id; });
            if (found == frame.components.end() || found->decoded) {
                fail(formatString("スキャンの成分 %u がフレームにないか、二度目です", id));
            }
            if (tableIndex > 3 || !tables[tableIndex].defined) {
                fail(formatString("成分 %u のハフマン表 %d がありません", id, tableIndex));
            }
            // Marked inside the loop, so that an id listed twice in the same scan is caught as
            // well.
            found->decoded = true;
            members.push_back(&*found);
            memberTables.push_back(&tables[tableIndex]);
        }
        const int predictor = segment[1 + 2 * count];
        pointTransform = segment[3 + 2 * count] & 0x0F;
        if (predictor < 1 || predictor > 7) {
            fail(formatString("予測子 %d は 1 から 7 の範囲にありません", predictor));
        }
        // Keeps the shift for the initial prediction from going negative; at the limit, precision
        // 8 with transform 7, it is 0.
        if (pointTransform >= frame.precision) {
            fail(formatString("点変換 %d が精度 %d ビット以上です", pointTransform, frame.precision));
        }
        // The middle of the range after the point transform: 2048 for 12 bits without one, 512
        // with a transform of 2.
        const int initial = 1 << (frame.precision - pointTransform - 1);
        const std::size_t columns = frame.columns;
        JpegBitReader reader(data, size, dataStart, codecName);
        // The common case goes to decodePlane; several components or restart intervals need the
        // general loop below.
        if (count == 1 && restartInterval == 0) {
            decodePlane(reader, *memberTables[0], members[0]->plane.data(), columns, frame.rows, predictor, initial);
            return reader.findMarker();
        }
        // Counts pixel positions, not samples: one unit holds a sample of each component in the
        // scan.
        std::uint32_t unitsLeft = restartInterval;
        int nextRestart = 0;
        std::size_t intervalRow = 0;
        bool intervalStart = true;
        for (std::size_t y = 0; y < frame.rows; ++y) {
            for (std::size_t x = 0; x < columns; ++x) {
                if (restartInterval != 0) {
                    if (unitsLeft == 0) {
                        // Restarting just before the next unit is read, not after the last one of
                        // an interval, means that no restart marker is expected at the end of the
                        // scan.
                        reader.restart(nextRestart);
                        // Restart markers are numbered 0 to 7 and then begin again at 0.
                        nextRestart = (nextRestart + 1) & 7;
                        unitsLeft = restartInterval;
                        intervalRow = y;
                        intervalStart = true;
                    }
                    --unitsLeft;
                }
                const std::size_t index = y * columns + x;
                for (std::size_t i = 0; i < count; ++i) {
                    std::uint16_t* plane = members[i]->plane.data();
                    int prediction;
                    if (intervalStart) {
                        // Nothing decoded before a restart is used for the first unit after it, so
                        // prediction begins again from the middle value.
                        prediction = initial;
                    } else if (y == intervalRow) {
                        // The interval's first row predicts from the left. Row 0 ends up here or
                        // in the branch above, so index - columns further down never goes below
                        // zero.
                        prediction = plane[index - 1];
                    } else if (x == 0) {
                        prediction = plane[index - columns];
                    } else {
                        const int a = plane[index - 1];
                        const int b = plane[index - columns];
                        const int c = plane[index - columns - 1];
                        // The same seven formulas as in decodeLaterRows; the two must stay in
                        // step.
                        switch (predictor) {
                        case 1: prediction = a; break;
                        case 2: prediction = b; break;
                        case 3: prediction = c; break;
                        case 4: prediction = a + b - c; break;
                        case 5: prediction = a + ((b - c) >> 1); break;
                        case 6: prediction = b + ((a - c) >> 1); break;
                        default: prediction = (a + b) >> 1; break;
                        }
                    }
                    const int difference = decodeDifference(reader, *memberTables[i]);
                    plane[index] = static_cast<std::uint16_t>((prediction + difference) & 0xFFFF);
                }
                // Cleared only after the inner loop, so that each component of the unit starts
                // from the middle value.
                intervalStart = false;
            }
        }
        return reader.findMarker();
    }

    // Kept whole rather than cut down to the scan, as the bit reader works with positions counted
    // from the start of the stream.
    const std::uint8_t* data;
    std::size_t size;
    const ImageAttributes& attributes;
    FrameHeader frame;
    // They stay valid from scan to scan; a later DHT replaces only the slots it names.
    std::array<JpegHuffmanTable, 4> tables{};
    std::uint32_t restartInterval = 0;
    int pointTransform = 0;
};

// ------------------------------------------------------------------ encoder

class BitWriter {
public:
    // Appends straight to out, so nothing else may be written there between the first put() and
    // flush().
    explicit BitWriter(std::vector<std::uint8_t>& out) : out(out) {}

    // Takes the low count bits of value, highest first, and leaves fewer than 8 bits waiting.
    // Higher bits of value are masked off, which lets the caller pass negative numbers.
    void put(std::uint32_t value, int count) {
        buffer = (buffer << count) | (value & ((1u << count) - 1));
        bits += count;
        while (bits >= 8) {
            // Bits already written remain above the waiting ones in buffer; the cast to a byte
            // drops them.
            const std::uint8_t byte = static_cast<std::uint8_t>(buffer >> (bits - 8));
            out.push_back(byte);
            // Inside a scan, 0xFF would read as the start of a marker, so a zero byte follows it
            // and the bit reader takes the pair as one 0xFF.
            if (byte == 0xFF) {
                out.push_back(0x00);
            }
            bits -= 8;
        }
    }

    // Fills the last byte with 1 bits.
    void flush() {
        if (bits > 0) {
            // With 3 bits waiting this adds 5 ones. Going through put() also gives the last byte
            // its zero when it comes out as 0xFF.
            put((1u << (8 - bits)) - 1, 8 - bits);
        }
    }

private:
    std::vector<std::uint8_t>& out;
    std::uint64_t buffer = 0;
    int bits = 0;
};

// The number of bits in the magnitude: 0 gives 0, -5 gives 3, 255 gives 8 and -32768 gives 16.
int categoryOf(int difference) {
    int magnitude = difference < 0 ? -difference : difference;
    int category = 0;
    while (magnitude != 0) {
        ++category;
        magnitude >>= 1;
    }
    return category;
}

// Code lengths for 17 categories from their counts, limited to 16 bits, as
// counts per length (bits) and the categories in code order (values).
void optimalTable(const std::array<std::uint64_t, 17>& counts, std::array<std::uint8_t, 16>& bits,
                  std::vector<std::uint8_t>& values) {
    constexpr int symbols = 18;  // 17 categories and one reserved symbol
    std::array<std::uint64_t, symbols> frequency{};
    std::copy(counts.begin(), counts.end(), frequency.begin());
    // The reserved symbol keeps any real code from being all 1 bits.
    frequency[17] = 1;
    std::array<int, symbols> codeSize{};
    // Links the symbols of one subtree into a chain, with -1 at its end; frequency keeps the
    // subtree's sum at the head of the chain.
    std::array<int, symbols> others;
    others.fill(-1);
    for (;;) {
        int v1 = -1;
        int v2 = -1;
        for (int i = 0; i < symbols; ++i) {
            // Takes the lowest frequency and, on a tie, the highest index. The reserved symbol has
            // the lowest count possible and the highest index, so it is in the first pair to be
            // merged and ends up deep in the tree.
            if (frequency[i] != 0 && (v1 < 0 || frequency[i] <= frequency[v1])) {
                v1 = i;
            }
        }
        for (int i = 0; i < symbols; ++i) {
            if (frequency[i] != 0 && i != v1 && (v2 < 0 || frequency[i] <= frequency[v2])) {
                v2 = i;
            }
        }
        // One subtree is left and holds every symbol in use.
        if (v2 < 0) {
            break;
        }
        frequency[v1] += frequency[v2];
        frequency[v2] = 0;
        // Merging puts both subtrees one level deeper, so each symbol on the two chains gets one
        // more bit. The first loop also stops at the end of v1's chain, where v2's is then
        // attached.
        for (++codeSize[v1]; others[v1] >= 0; ++codeSize[v1]) {
            v1 = others[v1];
        }
        others[v1] = v2;
        for (++codeSize[v2]; others[v2] >= 0; ++codeSize[v2]) {
            v2 = others[v2];
        }
    }
    // 18 symbols can give codes of at most 17 bits, well within the array.
    std::array<int, 40> lengthCounts{};
    for (int i = 0; i < symbols; ++i) {
        if (codeSize[i] != 0) {
            ++lengthCounts[static_cast<std::size_t>(codeSize[i])];
        }
    }
    // Lengths over 16 bits are moved up the tree.
    for (int i = 39; i > 16; --i) {
        // Two of the longest codes go at a time. One takes their shared prefix at i - 1; the other
        // joins a code of length j, and both become j + 1. With i = 17 and j = 15, two 17s and one
        // 15 turn into three 16s, which fill exactly the same code space.
        while (lengthCounts[i] > 0) {
            int j = i - 2;
            while (lengthCounts[j] == 0) {
                --j;
            }
            lengthCounts[i] -= 2;
            lengthCounts[i - 1] += 1;
            lengthCounts[j + 1] += 2;
            lengthCounts[j] -= 1;
        }
    }
    // The reserved symbol's code (the longest) is dropped.
    int longest = 16;
    while (lengthCounts[longest] == 0) {
        --longest;
    }
    // If only one category occurs, it and the reserved symbol have 1 bit each; dropping one leaves
    // a single code, 0.
    --lengthCounts[longest];
    for (int i = 1; i <= 16; ++i) {
        bits[i - 1] = static_cast<std::uint8_t>(lengthCounts[i]);
    }
    values.clear();
    // Sorted by the lengths from before the limit. Shortening changes how many codes each length
    // has but not which category comes before which, so the order still fits the counts in bits.
    for (int size = 1; size < 40; ++size) {
        for (int i = 0; i < 17; ++i) {
            if (codeSize[i] == size) {
                values.push_back(static_cast<std::uint8_t>(i));
            }
        }
    }
    std::size_t total = 0;
    for (std::uint8_t count : bits) {
        total += count;
    }
    // The DHT segment needs exactly as many values as its counts add up to.
    values.resize(total);
}

// Writes to the stream directly, without the zero byte that BitWriter would put after 0xFF and
// that would undo the marker.
void putMarker(std::vector<std::uint8_t>& out, std::uint8_t code) {
    out.push_back(0xFF);
    out.push_back(code);
}

// High byte first, as JPEG stores its lengths and sizes, unlike the little-endian samples.
void putUInt16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

}  // namespace

void JpegLosslessCodec::decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes,
                               std::uint8_t* output, std::size_t outputSize, SampleLayout layout) {
    // Samples are written as whole bytes, so packed ones cannot be produced.
    if (attributes.bitsAllocated() % 8 != 0) {
        fail(formatString("Bits Allocated %u には対応していません", attributes.bitsAllocated()));
    }
    // Checked before any decoding; write() relies on it and does not test the size again.
    if (outputSize < attributes.frameSize()) {
        fail(formatString("出力先 %zu バイトはフレーム %llu バイトより小さいです", outputSize,
                          static_cast<unsigned long long>(attributes.frameSize())));
    }
    Decoder decoder(data, size, attributes);
    try {
        decoder.run();
    } catch (const std::bad_alloc&) {
        // Turns a failed allocation, such as that of the planes, into the same exception type as a
        // damaged stream.
        fail("フレームを展開するメモリがありません");
    }
    // Reached only if run() did not throw, so a stream that fails leaves output as it was.
    decoder.write(output, layout);
}

std::vector<std::uint8_t> JpegLosslessCodec::encode(const std::uint8_t* frame, std::size_t size,
                                                    const ImageAttributes& attributes, SampleLayout layout) {
    if (attributes.bitsAllocated() % 8 != 0 || attributes.bitsStored() > 16) {
        fail(formatString("Bits Allocated %u / Bits Stored %u は符号化できません", attributes.bitsAllocated(),
                          attributes.bitsStored()));
    }
    if (frame == nullptr || size < attributes.frameSize()) {
        fail(formatString("フレームは %llu バイト必要です(%zu バイト)",
                          static_cast<unsigned long long>(attributes.frameSize()), size));
    }
    const std::size_t rows = attributes.rows();
    const std::size_t columns = attributes.columns();
    const std::size_t pixels = rows * columns;
    const std::size_t samples = attributes.samplesPerPixel();
    const std::size_t bytes = attributes.bytesPerSample();
    // Precision Bits Stored, unless a sample has bits above them (a sign
    // extension, or overlay bits): those are kept too, at up to 16 bits.
    int precision = std::max<int>(2, static_cast<int>(attributes.bitsStored()));
    for (std::size_t i = 0; i < pixels * samples; ++i) {
        const std::uint8_t* at = frame + i * bytes;
        std::uint64_t value = 0;
        for (std::size_t b = 0; b < bytes; ++b) {
            value |= static_cast<std::uint64_t>(at[b]) << (8 * b);
        }
        // With 12 bits stored in 16, a sample of 0xF800 has bits above the twelfth, so the whole
        // frame is coded at 16 bits. A value over 16 bits cannot be represented and fails.
        if ((value >> precision) != 0) {
            if ((value >> 16) != 0) {
                fail(formatString("サンプル値 %llu が 16 ビットを超えるため符号化できません",
                                  static_cast<unsigned long long>(value)));
            }
            precision = std::min<int>(16, static_cast<int>(8 * bytes));
        }
    }
    const std::uint32_t mask = (1u << precision) - 1;
    const std::size_t stride = layout == SampleLayout::Planar ? bytes : samples * bytes;
    auto sampleAt = [&](std::size_t c, std::size_t index) -> int {
        const std::uint8_t* at = frame + (layout == SampleLayout::Planar ? c * pixels * bytes : c * bytes) +
                                 index * stride;
        // Two bytes are enough: the loop above has refused samples with anything in the higher
        // ones.
        std::uint32_t value = at[0];
        if (bytes > 1) {
            value |= static_cast<std::uint32_t>(at[1]) << 8;
        }
        return static_cast<int>(value & mask);
    };
    // Predictor 1: the left neighbour; the first row predicts from the left,
    // the first column from above, the first sample from the mid value.
    auto differenceAt = [&](std::size_t c, std::size_t y, std::size_t x) -> int {
        const std::size_t index = y * columns + x;
        int prediction;
        if (index == 0) {
            // These three cases must match what the decoder does for predictor 1, or its samples
            // would drift from the first mismatch on.
            prediction = 1 << (precision - 1);
        } else if (x == 0) {
            prediction = sampleAt(c, index - columns);
        } else {
            prediction = sampleAt(c, index - 1);
        }
        // Brings the difference into -32768 to 32767 modulo 65536. Going from 65535 to 0 costs a
        // difference of 1 instead of -65535, and the decoder's wrapping sum undoes it.
        int difference = (sampleAt(c, index) - prediction) & 0xFFFF;
        if (difference >= 32768) {
            difference -= 65536;
        }
        return difference;
    };

    std::array<std::uint64_t, 17> counts{};
    for (std::size_t y = 0; y < rows; ++y) {
        for (std::size_t x = 0; x < columns; ++x) {
            for (std::size_t c = 0; c < samples; ++c) {
                // The table is built from these counts, so each category that the writing pass
                // meets has a code.
                ++counts[static_cast<std::size_t>(categoryOf(differenceAt(c, y, x)))];
            }
        }
    }
    std::array<std::uint8_t, 16> bits{};
    std::vector<std::uint8_t> values;
    optimalTable(counts, bits, values);
    std::array<std::uint16_t, 17> codes{};
    std::array<int, 17> codeLengths{};
    {
        std::uint32_t code = 0;
        std::size_t index = 0;
        for (int length = 1; length <= 16; ++length) {
            for (int i = 0; i < bits[length - 1]; ++i, ++index) {
                // Codes are given out by the same rule as in buildJpegHuffmanTable, which is why
                // the stream needs only counts and values. Two codes of length 2 are 00 and 01;
                // the next, of length 3, is 100.
                codes[values[index]] = static_cast<std::uint16_t>(code++);
                codeLengths[values[index]] = length;
            }
            code <<= 1;
        }
    }

    std::vector<std::uint8_t> out;
    // Only a guess to save reallocations; the vector grows if the data compresses badly.
    out.reserve(static_cast<std::size_t>(attributes.frameSize() / 2 + 1024));
    putMarker(out, 0xD8);
    putMarker(out, 0xC3);
    // Segment lengths count their own two bytes: 2, then 6 fixed bytes and 3 per component.
    putUInt16(out, 8 + 3 * samples);
    out.push_back(static_cast<std::uint8_t>(precision));
    putUInt16(out, rows);
    putUInt16(out, columns);
    out.push_back(static_cast<std::uint8_t>(samples));
    for (std::size_t c = 0; c < samples; ++c) {
        // The ids run from 1, and the scan header below has to name the same ones.
        out.push_back(static_cast<std::uint8_t>(c + 1));
        out.push_back(0x11);
        out.push_back(0);
    }
    putMarker(out, 0xC4);
    // Two length bytes, one for class and number, 16 counts, then the values.
    putUInt16(out, 2 + 17 + values.size());
    // Class 0, number 0: one table serves all components, as the counts were taken over all of
    // them.
    out.push_back(0x00);
    out.insert(out.end(), bits.begin(), bits.end());
    out.insert(out.end(), values.begin(), values.end());
    putMarker(out, 0xDA);
    putUInt16(out, 6 + 2 * samples);
    out.push_back(static_cast<std::uint8_t>(samples));
    for (std::size_t c = 0; c < samples; ++c) {
        out.push_back(static_cast<std::uint8_t>(c + 1));
        out.push_back(0x00);
    }
    out.push_back(1);  // predictor
    out.push_back(0);  // end of spectral selection, unused
    out.push_back(0);  // no point transform
    BitWriter writer(out);
    for (std::size_t y = 0; y < rows; ++y) {
        for (std::size_t x = 0; x < columns; ++x) {
            // Components alternate at each pixel, because the single scan names them all; the
            // decoder reads them in this order.
            for (std::size_t c = 0; c < samples; ++c) {
                const int difference = differenceAt(c, y, x);
                const int category = categoryOf(difference);
                writer.put(codes[static_cast<std::size_t>(category)], codeLengths[static_cast<std::size_t>(category)]);
                // Category 0 says everything by itself, and category 16 occurs only for -32768,
                // which the decoder restores without further bits.
                if (category != 0 && category != 16) {
                    // Negative differences are sent as the low bits of the value minus one: -5
                    // becomes -6, whose low 3 bits are 010, and decodeDifference turns that 2 back
                    // into -5.
                    const int extra = difference < 0 ? difference - 1 : difference;
                    writer.put(static_cast<std::uint32_t>(extra), category);
                }
            }
        }
    }
    // Has to come before EOI, as up to 7 bits may still be waiting in the writer.
    writer.flush();
    putMarker(out, 0xD9);
    return out;
}

}  // namespace kalep
