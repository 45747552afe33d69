// JpegDctDecoder: the marker parser, Huffman decoding of the DC differences
// and AC run/size symbols into quantised coefficients (on the shared tables
// and bit reader of JpegEntropy; a progressive frame's scans add to
// coefficients kept for the whole frame), dequantisation, a separable
// inverse DCT in single precision, then chroma interpolation and the YCbCr
// to RGB transform into the caller's frame, which is written only once the
// whole frame is decoded.

#include "kalep/image/JpegDctDecoder.h"

#include "kalep/Exception.h"
#include "kalep/image/FrameSamples.h"
#include "kalep/image/JpegEntropy.h"
#include "kalep/io/LittleEndian.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace kalep {

namespace {

constexpr const char* codecName = "JPEG";

[[noreturn]] void fail(const std::string& what) { failJpeg(codecName, what); }

// The natural (row-major) index of each coefficient in zigzag order.
struct ZigzagOrder {
    std::array<std::uint8_t, 64> natural{};
    ZigzagOrder() {
        std::size_t k = 0;
        for (int sum = 0; sum < 15; ++sum) {
            // Even diagonals run up and to the right, odd ones down and left.
            const int low = std::max(0, sum - 7);
            const int high = std::min(sum, 7);
            for (int i = 0; i <= high - low; ++i) {
                const int row = sum % 2 == 0 ? high - i : low + i;
                natural[k++] = static_cast<std::uint8_t>(row * 8 + (sum - row));
            }
        }
    }
};

// basis[u][x] = C(u) cos((2x + 1) u pi / 16) / 2, C(0) = 1/sqrt(2), else 1:
// the one-dimensional inverse DCT is out[x] = sum over u of F[u] basis[u][x].
// basis[u][7 - x] is basis[u][x] for even u and its negative for odd u, and
// for even u the first four repeat the same way around x = 1.5, so the sum
// is taken in halves (the butterfly of idct8).
struct IdctBasis {
    float basis[8][8];
    IdctBasis() {
        const double pi = std::acos(-1.0);
        for (int u = 0; u < 8; ++u) {
            for (int x = 0; x < 8; ++x) {
                const double c = u == 0 ? 1.0 / std::sqrt(2.0) : 1.0;
                basis[u][x] = static_cast<float>(c * std::cos((2 * x + 1) * u * pi / 16) / 2);
            }
        }
    }
};

const ZigzagOrder zigzag;
const IdctBasis idct;

// The one-dimensional inverse DCT of in[0], in[step], ... in[7 step] into
// out[0], out[step], ...
inline void idct8(const float* in, std::size_t inStep, float* out, std::size_t outStep) {
    const auto& b = idct.basis;
    const float f0 = in[0];
    const float f1 = in[inStep];
    const float f2 = in[2 * inStep];
    const float f3 = in[3 * inStep];
    const float f4 = in[4 * inStep];
    const float f5 = in[5 * inStep];
    const float f6 = in[6 * inStep];
    const float f7 = in[7 * inStep];
    const float a = f0 * b[0][0];
    const float c = f4 * b[4][0];
    const float ee0 = a + c;
    const float ee1 = a - c;
    const float eo0 = f2 * b[2][0] + f6 * b[6][0];
    const float eo1 = f2 * b[2][1] + f6 * b[6][1];
    const float e[4] = {ee0 + eo0, ee1 + eo1, ee1 - eo1, ee0 - eo0};
    for (int x = 0; x < 4; ++x) {
        const float o = f1 * b[1][x] + f3 * b[3][x] + f5 * b[5][x] + f7 * b[7][x];
        out[static_cast<std::size_t>(x) * outStep] = e[x] + o;
        out[static_cast<std::size_t>(7 - x) * outStep] = e[x] - o;
    }
}

// The AC table of a scan looked up on its first jpegLookupBits bits: where
// the code and the value bits after it both fit, the run and the signed
// coefficient at once; else the code's length and symbol (0: longer code).
struct AcLookup {
    static constexpr std::uint32_t complete = 1u << 5;
    // length (bits 0-4) | complete | symbol << 8 | value << 16
    std::array<std::uint32_t, 1 << jpegLookupBits> entries{};

    explicit AcLookup(const JpegHuffmanTable& table) {
        for (std::uint32_t peek = 0; peek < entries.size(); ++peek) {
            const std::uint16_t entry = table.fast[peek];
            if (entry == 0) {
                continue;
            }
            const int length = entry >> 8;
            const int symbol = entry & 0xFF;
            const int size = symbol & 0x0F;
            std::uint32_t packed = static_cast<std::uint32_t>(length) | static_cast<std::uint32_t>(symbol) << 8;
            if (size != 0 && length + size <= jpegLookupBits) {
                const std::uint32_t bits = (peek >> (jpegLookupBits - length - size)) & ((1u << size) - 1);
                const int value = static_cast<int>(bits) < (1 << (size - 1))
                                      ? static_cast<int>(bits) - (1 << size) + 1
                                      : static_cast<int>(bits);
                packed = static_cast<std::uint32_t>(length + size) | complete |
                         static_cast<std::uint32_t>(symbol) << 8 |
                         static_cast<std::uint32_t>(static_cast<std::uint16_t>(value)) << 16;
            }
            entries[peek] = packed;
        }
    }
};

struct Component {
    std::uint8_t id = 0;
    int h = 1;
    int v = 1;
    int quantTable = 0;
    // Samples of the component itself (before interpolation) and of its
    // block grid, which may run past them.
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t gridWidth = 0;
    std::size_t gridHeight = 0;
    std::vector<std::uint16_t> plane;
    bool decoded = false;
    int predictor = 0;
    // Progressive frames only: the quantised coefficients of each block of
    // the grid (64 in zigzag order, the blocks row by row), the
    // quantisation table taken at the component's first scan, and for each
    // coefficient the lowest bit coded so far (-1: none yet).
    std::vector<std::int32_t> coefficients;
    // For each block, one past its last AC coefficient other than zero: a
    // refinement passes the zeros after it without looking at them.
    std::vector<std::uint8_t> extents;
    std::array<std::uint16_t, 64> quant{};
    std::array<std::int8_t, 64> coded{};
};

int extend(std::uint32_t bits, int size) {
    const int value = static_cast<int>(bits);
    return size != 0 && value < (1 << (size - 1)) ? value - (1 << size) + 1 : value;
}

std::size_t ceilDiv(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

class Decoder {
public:
    Decoder(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes)
        : data(data), size(size), attributes(attributes) {}

    void run() {
        walkJpegSegments(data, size, codecName, [this] { return complete(); },
                         [this](std::uint8_t code, const std::uint8_t* segment, std::size_t segmentSize,
                                std::size_t next) -> std::size_t {
            switch (code) {
            case 0xC0:
            case 0xC1:
            case 0xC2:
                progressive = code == 0xC2;
                readFrameHeader(segment, segmentSize);
                return next;
            case 0xC4:
                readJpegHuffmanTables(segment, segmentSize, dcTables, &acTables, codecName);
                return next;
            case 0xDB:
                readQuantTables(segment, segmentSize);
                return next;
            case 0xDD:
                if (segmentSize != 2) {
                    fail("DRI セグメントの長さが正しくありません");
                }
                restartInterval = readJpegUInt16(segment);
                return next;
            case 0xEE:
                readAdobe(segment, segmentSize);
                return next;
            case 0xDA:
                return decodeScan(segment, segmentSize, next);
            case 0xDC:
                fail("DNL マーカーには対応していません");
            case 0xC6:
                fail(formatString("プログレッシブ (SOF%d) の JPEG は展開できません", code - 0xC0));
            case 0xC3:
            case 0xC7:
                fail(formatString("可逆 (SOF%d) の JPEG はこの DCT デコーダでは展開できません", code - 0xC0));
            case 0xC5:
                fail("階層 (SOF5) の JPEG は展開できません");
            case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
                fail(formatString("算術符号 (SOF%d) の JPEG は展開できません", code - 0xC0));
            default:
                return next;  // APPn, COM and the like
            }
        });
        if (!frameSeen) {
            fail("SOF0 / SOF1 / SOF2 フレームヘッダがありません");
        }
        for (const Component& component : components) {
            if (!component.decoded) {
                fail(formatString("成分 %u のスキャンがありません", component.id));
            }
        }
        if (progressive) {
            reconstruct();
        }
    }

    // The MCU columns and rows of a scan whose first component is first: a
    // scan of one component goes block by block over its samples; an
    // interleaved one MCU by MCU, each of h x v blocks per component.
    static std::pair<std::size_t, std::size_t> mcuGrid(const Component& first, std::size_t count) {
        if (count == 1) {
            return {ceilDiv(first.width, 8), ceilDiv(first.height, 8)};
        }
        return {first.gridWidth / (8 * static_cast<std::size_t>(first.h)),
                first.gridHeight / (8 * static_cast<std::size_t>(first.v))};
    }

    // Whether the frame header and a scan of every component were read.
    // A progressive frame is complete once every coefficient has had its
    // last bit.
    bool complete() const {
        return frameSeen && std::all_of(components.begin(), components.end(), [this](const Component& component) {
                   return component.decoded &&
                          (!progressive || std::all_of(component.coded.begin(), component.coded.end(),
                                                       [](std::int8_t low) { return low == 0; }));
               });
    }

    // The Adobe marker's word on the colour of three components: -1 when
    // there is none, else 0 (stored as is) or 1 (stored as YCbCr).
    int adobeTransform() const { return adobe; }

    // The decoded frame into output: each component brought to full size,
    // three of them from YCbCr to RGB when ycc says so.
    void write(std::uint8_t* output, SampleLayout layout, bool ycc) const {
        const std::size_t columns = attributes.columns();
        const std::size_t rows = attributes.rows();
        const std::size_t pixels = columns * rows;
        const std::size_t samples = components.size();
        const std::size_t bytes = attributes.bytesPerSample();
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (samples == 1 && bytes == 2) {
            // The plane's rows are the frame's on a little-endian host.
            const Component& component = components[0];
            for (std::size_t y = 0; y < rows; ++y) {
                std::memcpy(output + y * columns * 2, component.plane.data() + y * component.gridWidth, columns * 2);
            }
            return;
        }
#endif
        std::vector<std::vector<std::uint16_t>> full(samples);
        for (std::size_t c = 0; c < samples; ++c) {
            full[c] = fullSize(components[c]);
        }
        if (ycc) {
            toRgb(full);
        }
        const std::size_t step = layout == SampleLayout::Interleaved ? samples * bytes : bytes;
        for (std::size_t c = 0; c < samples; ++c) {
            const std::uint16_t* plane = full[c].data();
            std::uint8_t* out = output + sampleOffset(0, c, samples, pixels, bytes, layout);
            if (bytes == 1) {
                for (std::size_t p = 0; p < pixels; ++p, out += step) {
                    out[0] = static_cast<std::uint8_t>(plane[p]);
                }
            } else {
                for (std::size_t p = 0; p < pixels; ++p, out += step) {
                    le::writeUInt16(out, plane[p]);
                }
            }
        }
    }

private:
    void readFrameHeader(const std::uint8_t* segment, std::size_t segmentSize) {
        if (frameSeen) {
            fail("フレームヘッダが二つあります");
        }
        if (segmentSize < 6) {
            fail("SOF セグメントが短すぎます");
        }
        frameSeen = true;
        precision = segment[0];
        const std::uint32_t rows = readJpegUInt16(segment + 1);
        const std::uint32_t columns = readJpegUInt16(segment + 3);
        const std::size_t count = segment[5];
        if (segmentSize != 6 + 3 * count) {
            fail("SOF セグメントの長さが成分数と合いません");
        }
        if (precision != 8 && precision != 12) {
            fail(formatString("精度 %d ビットの DCT JPEG はありません(8 か 12)", precision));
        }
        if (static_cast<std::uint32_t>(precision) > attributes.bitsAllocated()) {
            fail(formatString("精度 %d ビットの JPEG は Bits Allocated %u と合いません", precision,
                              attributes.bitsAllocated()));
        }
        if (rows != attributes.rows() || columns != attributes.columns() || count != attributes.samplesPerPixel()) {
            fail(formatString("ストリームの %u x %u、成分 %zu 個は Columns %u x Rows %u、Samples per Pixel %u と合いません",
                              columns, rows, count, attributes.columns(), attributes.rows(),
                              attributes.samplesPerPixel()));
        }
        components.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* entry = segment + 6 + 3 * i;
            for (std::size_t j = 0; j < i; ++j) {
                if (components[j].id == entry[0]) {
                    fail(formatString("成分 %u が二度定義されています", entry[0]));
                }
            }
            Component& component = components[i];
            component.id = entry[0];
            component.h = entry[1] >> 4;
            component.v = entry[1] & 0x0F;
            component.quantTable = entry[2];
            if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4 || component.quantTable > 3) {
                fail(formatString("成分 %u のサンプリング係数 %dx%d か量子化表 %d が正しくありません", component.id,
                                  component.h, component.v, component.quantTable));
            }
            maxH = std::max(maxH, component.h);
            maxV = std::max(maxV, component.v);
        }
        // Each component's size, and its block grid: whole MCUs of the
        // interleaved layout (a scan of one component covers only the
        // blocks its samples need, a part of the same grid).
        const std::size_t mcuColumns = ceilDiv(columns, 8 * static_cast<std::size_t>(maxH));
        const std::size_t mcuRows = ceilDiv(rows, 8 * static_cast<std::size_t>(maxV));
        for (Component& component : components) {
            if (maxH % component.h != 0 || maxV % component.v != 0) {
                fail(formatString("成分 %u のサンプリング係数 %dx%d は最大の %dx%d を割り切りません", component.id,
                                  component.h, component.v, maxH, maxV));
            }
            component.width = ceilDiv(std::size_t(columns) * component.h, maxH);
            component.height = ceilDiv(std::size_t(rows) * component.v, maxV);
            component.gridWidth = mcuColumns * component.h * 8;
            component.gridHeight = mcuRows * component.v * 8;
            component.plane.assign(component.gridWidth * component.gridHeight, 0);
            if (progressive) {
                // The scans of a progressive frame add to the coefficients
                // of every block; they are transformed after the last one.
                component.coefficients.assign(component.gridWidth * component.gridHeight, 0);
                component.extents.assign(component.gridWidth * component.gridHeight / 64, 0);
                component.coded.fill(-1);
            }
        }
    }

    void readQuantTables(const std::uint8_t* segment, std::size_t segmentSize) {
        std::size_t at = 0;
        while (at < segmentSize) {
            const int wide = segment[at] >> 4;
            const int index = segment[at] & 0x0F;
            if (wide > 1 || index > 3) {
                fail(formatString("量子化表の番号 %d/%d が正しくありません", wide, index));
            }
            const std::size_t entry = wide ? 2 : 1;
            if (segmentSize - at - 1 < 64 * entry) {
                fail("DQT セグメントが途中で終わっています");
            }
            for (std::size_t k = 0; k < 64; ++k) {
                const std::uint8_t* value = segment + at + 1 + k * entry;
                quantTables[static_cast<std::size_t>(index)][k] = wide ? readJpegUInt16(value) : value[0];
            }
            quantDefined[static_cast<std::size_t>(index)] = true;
            at += 1 + 64 * entry;
        }
    }

    void readAdobe(const std::uint8_t* segment, std::size_t segmentSize) {
        if (segmentSize >= 12 && std::memcmp(segment, "Adobe", 5) == 0) {
            adobe = segment[11] == 0 ? 0 : 1;
        }
    }

    std::size_t decodeScan(const std::uint8_t* segment, std::size_t segmentSize, std::size_t dataStart) {
        if (!frameSeen) {
            fail("SOS がフレームヘッダより前にあります");
        }
        if (segmentSize < 1) {
            fail("SOS セグメントが短すぎます");
        }
        const std::size_t count = segment[0];
        if (count < 1 || count > components.size() || segmentSize != 4 + 2 * count) {
            fail("SOS セグメントの成分数が正しくありません");
        }
        if (progressive) {
            return decodeProgressiveScan(segment, count, dataStart);
        }
        struct Member {
            Component* component;
            const JpegHuffmanTable* dc;
            const JpegHuffmanTable* ac;
            std::array<std::uint16_t, 64> quant;
            AcLookup acLookup;
        };
        std::vector<Member> members;
        int blocksPerMcu = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t id = segment[1 + 2 * i];
            const int dc = segment[2 + 2 * i] >> 4;
            const int ac = segment[2 + 2 * i] & 0x0F;
            auto found = std::find_if(components.begin(), components.end(),
                                      [id](const Component& component) { return component.id == id; });
            if (found == components.end() || found->decoded) {
                fail(formatString("スキャンの成分 %u がフレームにないか、二度目です", id));
            }
            if (dc > 3 || ac > 3 || !dcTables[dc].defined || !acTables[ac].defined) {
                fail(formatString("成分 %u のハフマン表 DC %d / AC %d がありません", id, dc, ac));
            }
            if (!quantDefined[static_cast<std::size_t>(found->quantTable)]) {
                fail(formatString("成分 %u の量子化表 %d がありません", id, found->quantTable));
            }
            found->decoded = true;
            found->predictor = 0;
            members.push_back({&*found, &dcTables[dc], &acTables[ac],
                               quantTables[static_cast<std::size_t>(found->quantTable)], AcLookup(acTables[ac])});
            blocksPerMcu += found->h * found->v;
        }
        const int spectralStart = segment[1 + 2 * count];
        const int spectralEnd = segment[2 + 2 * count];
        const int approximation = segment[3 + 2 * count];
        if (spectralStart != 0 || spectralEnd != 63 || approximation != 0) {
            fail(formatString("逐次スキャンのスペクトル選択 %d-%d、逐次近似 %02X が正しくありません", spectralStart,
                              spectralEnd, approximation));
        }
        if (count > 1 && blocksPerMcu > 10) {
            fail(formatString("MCU のブロック数 %d が 10 を超えています", blocksPerMcu));
        }
        JpegBitReader reader(data, size, dataStart, codecName);
        const auto [mcuColumns, mcuRows] = mcuGrid(*members[0].component, count);
        std::uint32_t unitsLeft = restartInterval;
        int nextRestart = 0;
        for (std::size_t my = 0; my < mcuRows; ++my) {
            for (std::size_t mx = 0; mx < mcuColumns; ++mx) {
                if (restartInterval != 0) {
                    if (unitsLeft == 0) {
                        reader.restart(nextRestart);
                        nextRestart = (nextRestart + 1) & 7;
                        unitsLeft = restartInterval;
                        for (Member& member : members) {
                            member.component->predictor = 0;
                        }
                    }
                    --unitsLeft;
                }
                for (Member& member : members) {
                    Component& component = *member.component;
                    const int h = count == 1 ? 1 : component.h;
                    const int v = count == 1 ? 1 : component.v;
                    for (int by = 0; by < v; ++by) {
                        for (int bx = 0; bx < h; ++bx) {
                            const std::size_t x = (mx * h + bx) * 8;
                            const std::size_t y = (my * v + by) * 8;
                            decodeBlock(reader, *member.dc, *member.ac, member.acLookup, member.quant, component, x,
                                        y);
                        }
                    }
                }
            }
        }
        return reader.findMarker();
    }

    // One scan of a progressive frame: a band Ss..Se of coefficients (the
    // DC alone, of one or more components, or AC of one component), their
    // first bits down to Al or, with Ah, one more bit of each, added to the
    // components' coefficients.
    std::size_t decodeProgressiveScan(const std::uint8_t* segment, std::size_t count, std::size_t dataStart) {
        const int spectralStart = segment[1 + 2 * count];
        const int spectralEnd = segment[2 + 2 * count];
        const int high = segment[3 + 2 * count] >> 4;
        const int low = segment[3 + 2 * count] & 0x0F;
        if (spectralStart > spectralEnd || spectralEnd > 63) {
            fail(formatString("プログレッシブスキャンのスペクトル選択 %d-%d が正しくありません", spectralStart,
                              spectralEnd));
        }
        if (spectralStart == 0 && spectralEnd != 0) {
            fail(formatString("DC のスキャンに AC 係数 1-%d が含まれています", spectralEnd));
        }
        if (spectralStart != 0 && count != 1) {
            fail(formatString("AC 係数 %d-%d のスキャンに成分が %zu 個あります(一つだけです)", spectralStart,
                              spectralEnd, count));
        }
        if (high > 13 || low > 13 || (high != 0 && high != low + 1)) {
            fail(formatString("逐次近似 Ah %d / Al %d が正しくありません", high, low));
        }
        struct Member {
            Component* component;
            const JpegHuffmanTable* dc;
            const JpegHuffmanTable* ac;
        };
        std::vector<Member> members;
        int blocksPerMcu = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t id = segment[1 + 2 * i];
            const int dc = segment[2 + 2 * i] >> 4;
            const int ac = segment[2 + 2 * i] & 0x0F;
            auto found = std::find_if(components.begin(), components.end(),
                                      [id](const Component& component) { return component.id == id; });
            const bool twice = std::any_of(members.begin(), members.end(),
                                           [id](const Member& member) { return member.component->id == id; });
            if (found == components.end() || twice) {
                fail(formatString("スキャンの成分 %u がフレームにないか、二度目です", id));
            }
            // The first DC bits are Huffman-coded differences, AC bits
            // run/size symbols; a DC refinement is raw bits.
            const bool needsDc = spectralStart == 0 && high == 0;
            const bool needsAc = spectralStart != 0;
            if ((needsDc && (dc > 3 || !dcTables[dc].defined)) || (needsAc && (ac > 3 || !acTables[ac].defined))) {
                fail(formatString("成分 %u のハフマン表 DC %d / AC %d がありません", id, dc, ac));
            }
            Component& component = *found;
            if (spectralStart != 0 && component.coded[0] < 0) {
                fail(formatString("成分 %u の AC のスキャンが DC のスキャンより前にあります", id));
            }
            for (int k = spectralStart; k <= spectralEnd; ++k) {
                const int before = component.coded[static_cast<std::size_t>(k)];
                if (high == 0 && before >= 0) {
                    fail(formatString("成分 %u の係数 %d の最初のスキャンが二度あります", id, k));
                }
                if (high != 0 && before < 0) {
                    fail(formatString("成分 %u の係数 %d の補正スキャンが最初のスキャンより前にあります", id, k));
                }
                if (high != 0 && before != high) {
                    fail(formatString("成分 %u の係数 %d の補正スキャン (Ah %d) が前のスキャン (Al %d) と合いません",
                                      id, k, high, before));
                }
            }
            if (!component.decoded) {
                // The first scan of the component (a DC one): its
                // quantisation table is the one then defined.
                if (!quantDefined[static_cast<std::size_t>(component.quantTable)]) {
                    fail(formatString("成分 %u の量子化表 %d がありません", id, component.quantTable));
                }
                component.quant = quantTables[static_cast<std::size_t>(component.quantTable)];
                component.decoded = true;
            }
            std::fill(component.coded.begin() + spectralStart, component.coded.begin() + spectralEnd + 1,
                      static_cast<std::int8_t>(low));
            component.predictor = 0;
            members.push_back({&component, &dcTables[dc & 3], &acTables[ac & 3]});
            blocksPerMcu += component.h * component.v;
        }
        if (count > 1 && blocksPerMcu > 10) {
            fail(formatString("MCU のブロック数 %d が 10 を超えています", blocksPerMcu));
        }
        JpegBitReader reader(data, size, dataStart, codecName);
        const auto [mcuColumns, mcuRows] = mcuGrid(*members[0].component, count);
        // Blocks still to be skipped by the last end-of-band run; a run
        // never reaches past its restart interval or scan.
        std::uint32_t endOfBandRun = 0;
        std::uint32_t unitsLeft = restartInterval;
        int nextRestart = 0;
        for (std::size_t my = 0; my < mcuRows; ++my) {
            for (std::size_t mx = 0; mx < mcuColumns; ++mx) {
                if (restartInterval != 0) {
                    if (unitsLeft == 0) {
                        if (endOfBandRun != 0) {
                            fail("EOB ランがリスタート区間の終わりを超えています");
                        }
                        reader.restart(nextRestart);
                        nextRestart = (nextRestart + 1) & 7;
                        unitsLeft = restartInterval;
                        for (Member& member : members) {
                            member.component->predictor = 0;
                        }
                    }
                    --unitsLeft;
                }
                for (Member& member : members) {
                    Component& component = *member.component;
                    const int h = count == 1 ? 1 : component.h;
                    const int v = count == 1 ? 1 : component.v;
                    const std::size_t blocksAcross = component.gridWidth / 8;
                    for (int by = 0; by < v; ++by) {
                        for (int bx = 0; bx < h; ++bx) {
                            const std::size_t blockX = mx * static_cast<std::size_t>(h) + static_cast<std::size_t>(bx);
                            const std::size_t blockY = my * static_cast<std::size_t>(v) + static_cast<std::size_t>(by);
                            const std::size_t blockIndex = blockY * blocksAcross + blockX;
                            std::int32_t* block = component.coefficients.data() + blockIndex * 64;
                            std::uint8_t& extent = component.extents[blockIndex];
                            if (spectralStart == 0) {
                                if (high == 0) {
                                    firstDcBits(reader, *member.dc, component, block, low);
                                } else if (reader.readBits(1) != 0) {
                                    block[0] |= 1 << low;
                                }
                            } else if (high == 0) {
                                firstAcBits(reader, *member.ac, block, extent, spectralStart, spectralEnd, low,
                                            endOfBandRun);
                            } else {
                                refineAcBits(reader, *member.ac, block, extent, spectralStart, spectralEnd, low,
                                             endOfBandRun);
                            }
                        }
                    }
                }
            }
        }
        if (endOfBandRun != 0) {
            fail("EOB ランがスキャンの終わりを超えています");
        }
        return reader.findMarker();
    }

    void firstDcBits(JpegBitReader& reader, const JpegHuffmanTable& dc, Component& component, std::int32_t* block,
                     int low) {
        const int category = reader.decodeSymbol(dc);
        if (category > 15) {
            fail(formatString("DC 差分の大きさ %d が 15 を超えています", category));
        }
        // Kept within far more than any real stream reaches, so that a
        // damaged one cannot overflow the sum or its shift by low.
        component.predictor = std::clamp(component.predictor + extend(reader.readBits(category), category),
                                         -(1 << 17), 1 << 17);
        block[0] = component.predictor * (1 << low);
    }

    [[noreturn]] static void pastBand(int k, int start, int end) {
        fail(formatString("AC 係数の位置 %d が帯域 %d-%d を超えています", k, start, end));
    }

    // The first bits of coefficients start..end of one block: run/size
    // symbols as in a sequential scan, where an end of band may cover the
    // next blocks too (2^r + r more bits of them).
    void firstAcBits(JpegBitReader& reader, const JpegHuffmanTable& ac, std::int32_t* block, std::uint8_t& extent,
                     int start, int end, int low, std::uint32_t& endOfBandRun) {
        if (endOfBandRun != 0) {
            --endOfBandRun;
            return;
        }
        for (int k = start; k <= end; ++k) {
            const int symbol = reader.decodeSymbol(ac);
            const int run = symbol >> 4;
            const int bits = symbol & 0x0F;
            if (bits != 0) {
                k += run;
                if (k > end) {
                    pastBand(k, start, end);
                }
                block[k] = extend(reader.readBits(bits), bits) * (1 << low);
                extent = static_cast<std::uint8_t>(std::max<int>(extent, k + 1));
            } else if (run == 15) {
                k += 15;  // sixteen zeros
                if (k > end) {
                    pastBand(k, start, end);
                }
            } else {
                endOfBandRun = (1u << run) - 1 + reader.readBits(run);
                return;
            }
        }
    }

    // One more bit of coefficients start..end of one block. A coefficient
    // already other than zero takes a correction bit wherever the scan
    // passes it; a symbol's run counts only the zero ones, and its value
    // (size 1, a sign bit) lands on the zero after them.
    void refineAcBits(JpegBitReader& reader, const JpegHuffmanTable& ac, std::int32_t* block, std::uint8_t& extent,
                      int start, int end, int low, std::uint32_t& endOfBandRun) {
        const std::int32_t plus = 1 << low;
        auto correct = [&](std::int32_t& coefficient) {
            if (reader.readBits(1) != 0 && (coefficient & plus) == 0) {
                coefficient += coefficient >= 0 ? plus : -plus;
            }
        };
        int k = start;
        if (endOfBandRun == 0) {
            for (; k <= end; ++k) {
                const int symbol = reader.decodeSymbol(ac);
                int run = symbol >> 4;
                const int bits = symbol & 0x0F;
                std::int32_t value = 0;
                if (bits != 0) {
                    if (bits != 1) {
                        fail(formatString("補正スキャンの係数の大きさ %d が 1 ではありません", bits));
                    }
                    value = reader.readBits(1) != 0 ? plus : -plus;
                } else if (run != 15) {
                    endOfBandRun = (1u << run) + reader.readBits(run);
                    break;
                }
                for (; k <= end; ++k) {
                    if (k >= extent) {
                        // Only zeros from here: the run ends run places on.
                        k = std::min(k + run, end + 1);
                        break;
                    }
                    std::int32_t& coefficient = block[k];
                    if (coefficient != 0) {
                        correct(coefficient);
                    } else if (run == 0) {
                        break;
                    } else {
                        --run;
                    }
                }
                if (value != 0) {
                    if (k > end) {
                        pastBand(k, start, end);
                    }
                    block[k] = value;
                    extent = static_cast<std::uint8_t>(std::max<int>(extent, k + 1));
                }
            }
        }
        if (endOfBandRun != 0) {
            // The rest of the band is in the run: corrections only.
            const int last = std::min<int>(end, extent - 1);
            for (; k <= last; ++k) {
                if (block[k] != 0) {
                    correct(block[k]);
                }
            }
            --endOfBandRun;
        }
    }

    // Once every scan is read: each block of a progressive frame's
    // components, dequantised, through the inverse DCT. The blocks past a
    // component's samples (MCU padding) are never shown and are skipped.
    void reconstruct() {
        for (Component& component : components) {
            const std::size_t blocksAcross = component.gridWidth / 8;
            for (std::size_t by = 0; by < ceilDiv(component.height, 8); ++by) {
                for (std::size_t bx = 0; bx < ceilDiv(component.width, 8); ++bx) {
                    const std::size_t blockIndex = by * blocksAcross + bx;
                    const std::int32_t* block = component.coefficients.data() + blockIndex * 64;
                    const std::size_t extent = std::max<std::size_t>(1, component.extents[blockIndex]);
                    int lastRow = 0;
                    int lastColumn = 0;
                    for (std::size_t k = 0; k < extent; ++k) {
                        if (block[k] != 0) {
                            const int natural = zigzag.natural[k];
                            coefficients[natural] = static_cast<float>(block[k]) * component.quant[k];
                            lastRow = std::max(lastRow, natural >> 3);
                            lastColumn = std::max(lastColumn, natural & 7);
                        }
                    }
                    inverseDct(lastRow, lastColumn,
                               component.plane.data() + by * 8 * component.gridWidth + bx * 8, component.gridWidth);
                    std::fill(coefficients, coefficients + 64, 0.0f);
                }
            }
        }
    }

    // One 8x8 block: its coefficients, dequantised, through the inverse
    // DCT into the component's samples at (x, y) of its grid.
    void decodeBlock(JpegBitReader& reader, const JpegHuffmanTable& dc, const JpegHuffmanTable& ac,
                     const AcLookup& lookup, const std::array<std::uint16_t, 64>& quant, Component& component,
                     std::size_t x, std::size_t y) {
        // A code and its value bits take at most 16 + 15 bits.
        constexpr int symbolBits = 31;
        reader.ensure(symbolBits);
        const int category = reader.decodeFilledSymbol(dc);
        if (category > 15) {
            fail(formatString("DC 差分の大きさ %d が 15 を超えています", category));
        }
        // Kept within far more than any real stream reaches, so that a
        // damaged one cannot overflow the sum.
        component.predictor = std::clamp(component.predictor + extend(reader.readFilledBits(category), category),
                                         -(1 << 20), 1 << 20);
        coefficients[0] = static_cast<float>(component.predictor) * quant[0];
        // The rows and columns that hold a coefficient other than zero: the
        // transform skips the rest (most blocks keep a few low frequencies).
        int lastRow = 0;
        int lastColumn = 0;
        for (int k = 1; k < 64;) {
            reader.ensure(symbolBits);
            const std::uint32_t entry = lookup.entries[reader.peekFilled(jpegLookupBits)];
            int run;
            int value;
            if ((entry & AcLookup::complete) != 0) {
                reader.skipFilled(static_cast<int>(entry & 0x1F));
                run = static_cast<int>(entry >> 12) & 0x0F;
                value = static_cast<std::int16_t>(entry >> 16);
            } else {
                int symbol;
                if (entry != 0) {
                    reader.skipFilled(static_cast<int>(entry & 0x1F));
                    symbol = static_cast<int>(entry >> 8) & 0xFF;
                } else {
                    symbol = reader.decodeFilledSymbol(ac);
                }
                run = symbol >> 4;
                const int bits = symbol & 0x0F;
                if (bits == 0) {
                    if (run != 15) {
                        break;  // end of block
                    }
                    k += 16;  // sixteen zeros
                    continue;
                }
                value = extend(reader.readFilledBits(bits), bits);
            }
            k += run;
            if (k > 63) {
                fail("AC 係数がブロックの 64 個を超えています");
            }
            const int natural = zigzag.natural[static_cast<std::size_t>(k)];
            coefficients[natural] = static_cast<float>(value) * quant[static_cast<std::size_t>(k)];
            lastRow = std::max(lastRow, natural >> 3);
            lastColumn = std::max(lastColumn, natural & 7);
            ++k;
        }
        inverseDct(lastRow, lastColumn, component.plane.data() + y * component.gridWidth + x, component.gridWidth);
        // Back to zeros for the next block (a fixed size, which compiles to
        // a few stores rather than a call).
        std::fill(coefficients, coefficients + 64, 0.0f);
    }

    // The inverse DCT of coefficients into 8 rows of 8 samples at out,
    // stride samples apart. Coefficients beyond lastRow (vertical
    // frequency) and lastColumn (horizontal) are zero, and are skipped.
    void inverseDct(int lastRow, int lastColumn, std::uint16_t* out, std::size_t stride) const {
        // Along the rows of coefficients: partial[v][x].
        float partial[8][8];
        for (int v = 0; v <= lastRow; ++v) {
            const float* row = coefficients + 8 * v;
            if (lastColumn == 0) {
                const float level = row[0] * idct.basis[0][0];
                std::fill(partial[v], partial[v] + 8, level);
            } else {
                idct8(row, 1, partial[v], 1);
            }
        }
        for (int v = lastRow + 1; v < 8; ++v) {
            std::fill(partial[v], partial[v] + 8, 0.0f);
        }
        // Down the columns, eight at a time, then the level shift back to
        // unsigned samples.
        float samples[8][8];
        if (lastRow == 0) {
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    samples[y][x] = partial[0][x] * idct.basis[0][0];
                }
            }
        } else {
            for (int x = 0; x < 8; ++x) {
                idct8(&partial[0][x], 8, &samples[0][x], 8);
            }
        }
        const float shift = static_cast<float>(1 << (precision - 1)) + 0.5f;
        const float top = static_cast<float>((1 << precision) - 1) + 0.5f;
        for (int y = 0; y < 8; ++y) {
            std::uint16_t* line = out + static_cast<std::size_t>(y) * stride;
            for (int x = 0; x < 8; ++x) {
                const float value = std::min(std::max(samples[y][x] + shift, 0.0f), top);
                line[x] = static_cast<std::uint16_t>(value);
            }
        }
    }

    // A component at the frame's full size. Chroma halved across (and
    // possibly down) is interpolated between the neighbouring samples with
    // weights 3/4 and 1/4, as its samples sit midway between the full-size
    // ones; any other ratio repeats each sample.
    std::vector<std::uint16_t> fullSize(const Component& component) const {
        const std::size_t columns = attributes.columns();
        const std::size_t rows = attributes.rows();
        std::vector<std::uint16_t> out(columns * rows);
        const std::size_t hs = static_cast<std::size_t>(maxH / component.h);
        const std::size_t vs = static_cast<std::size_t>(maxV / component.v);
        const std::uint16_t* plane = component.plane.data();
        const std::size_t stride = component.gridWidth;
        const std::size_t lastColumn = component.width - 1;
        const std::size_t lastRow = component.height - 1;
        auto at = [&](std::size_t x, std::size_t y) -> int { return plane[y * stride + x]; };
        if (hs == 2 && (vs == 1 || vs == 2) && component.width > 1) {
            std::vector<int> sums(component.width);
            for (std::size_t y = 0; y < rows; ++y) {
                const std::size_t near = y / vs;
                int scale = 1;
                if (vs == 2) {
                    // The chroma row above or below, at the edges the row itself.
                    const std::size_t far = y % 2 == 0 ? (near == 0 ? 0 : near - 1) : std::min(near + 1, lastRow);
                    for (std::size_t i = 0; i < component.width; ++i) {
                        sums[i] = 3 * at(i, near) + at(i, far);
                    }
                    scale = 4;
                } else {
                    for (std::size_t i = 0; i < component.width; ++i) {
                        sums[i] = at(i, near);
                    }
                }
                // 3/4 of the nearer sample, 1/4 of the further, rounding up
                // and down alternately.
                const int bias0 = scale == 1 ? 1 : 8;
                const int bias1 = scale == 1 ? 2 : 7;
                const int shift = scale == 1 ? 2 : 4;
                std::uint16_t* row = out.data() + y * columns;
                for (std::size_t x = 0; x < columns; ++x) {
                    const std::size_t i = x / 2;
                    const std::size_t other = x % 2 == 0 ? (i == 0 ? 0 : i - 1) : std::min(i + 1, lastColumn);
                    row[x] = static_cast<std::uint16_t>((3 * sums[i] + sums[other] + (x % 2 == 0 ? bias0 : bias1)) >>
                                                        shift);
                }
            }
            return out;
        }
        if (hs == 1 && vs == 1) {
            for (std::size_t y = 0; y < rows; ++y) {
                std::copy(plane + y * stride, plane + y * stride + columns, out.data() + y * columns);
            }
            return out;
        }
        for (std::size_t y = 0; y < rows; ++y) {
            const std::size_t sy = std::min(y / vs, lastRow);
            for (std::size_t x = 0; x < columns; ++x) {
                out[y * columns + x] = static_cast<std::uint16_t>(at(std::min(x / hs, lastColumn), sy));
            }
        }
        return out;
    }

    // YCbCr to RGB in 16-bit fixed point, each term rounded on its own.
    void toRgb(std::vector<std::vector<std::uint16_t>>& planes) const {
        const int centre = 1 << (precision - 1);
        const int top = (1 << precision) - 1;
        constexpr int bits = 16;
        constexpr std::int64_t half = std::int64_t{1} << (bits - 1);
        auto fixed = [](double x) { return static_cast<std::int64_t>(x * (1 << bits) + 0.5); };
        const std::int64_t crToR = fixed(1.40200);
        const std::int64_t cbToB = fixed(1.77200);
        const std::int64_t crToG = fixed(0.71414);
        const std::int64_t cbToG = fixed(0.34414);
        const std::size_t pixels = planes[0].size();
        for (std::size_t p = 0; p < pixels; ++p) {
            const int y = planes[0][p];
            const std::int64_t cb = planes[1][p] - centre;
            const std::int64_t cr = planes[2][p] - centre;
            const int r = y + static_cast<int>((crToR * cr + half) >> bits);
            const int g = y + static_cast<int>((-cbToG * cb - crToG * cr + half) >> bits);
            const int b = y + static_cast<int>((cbToB * cb + half) >> bits);
            planes[0][p] = static_cast<std::uint16_t>(std::clamp(r, 0, top));
            planes[1][p] = static_cast<std::uint16_t>(std::clamp(g, 0, top));
            planes[2][p] = static_cast<std::uint16_t>(std::clamp(b, 0, top));
        }
    }

    const std::uint8_t* data;
    std::size_t size;
    const ImageAttributes& attributes;
    // The block being decoded, zero between blocks.
    float coefficients[64] = {};
    bool frameSeen = false;
    bool progressive = false;
    int precision = 0;
    int maxH = 1;
    int maxV = 1;
    std::vector<Component> components;
    std::array<JpegHuffmanTable, 4> dcTables{};
    std::array<JpegHuffmanTable, 4> acTables{};
    std::array<std::array<std::uint16_t, 64>, 4> quantTables{};
    std::array<bool, 4> quantDefined{};
    std::uint32_t restartInterval = 0;
    int adobe = -1;
};

}  // namespace

void JpegDctDecoder::decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes, bool ybr,
                            std::uint8_t* output, std::size_t outputSize, SampleLayout layout) {
    if (attributes.bitsAllocated() != 8 && attributes.bitsAllocated() != 16) {
        fail(formatString("Bits Allocated %u の DCT JPEG は展開できません(8 か 16)", attributes.bitsAllocated()));
    }
    if (attributes.samplesPerPixel() != 1 && attributes.samplesPerPixel() != 3) {
        fail(formatString("Samples per Pixel %u の JPEG は展開できません", attributes.samplesPerPixel()));
    }
    if (outputSize < attributes.frameSize()) {
        fail("出力バッファがフレームより小さいです");
    }
    Decoder decoder(data, size, attributes);
    try {
        decoder.run();
        const bool ycc = attributes.samplesPerPixel() == 3 &&
                         (decoder.adobeTransform() >= 0 ? decoder.adobeTransform() == 1 : ybr);
        decoder.write(output, layout, ycc);
    } catch (const std::bad_alloc&) {
        fail("フレームを展開するメモリがありません");
    }
}

}  // namespace kalep
