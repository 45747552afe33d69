// Htj2kCodec: OpenJPH over memory, line by line. The library's errors are
// exceptions; what it prints goes to a stream of ours, and in decoding its
// warnings and notes (a damaged code block it would patch over, a stream
// that ends early) fail the frame too. Its failed assertions, which a
// damaged code block can trip, are trapped into exceptions around every
// call. Before decoding, the main header is walked for what the library
// cannot survive, the header is checked against the frame's attributes,
// and the tile-parts are padded so that a damaged packet header cannot
// make it write past its buffers.

#include "kalep/image/Htj2kCodec.h"

#include "kalep/Exception.h"
#include "kalep/image/FrameSamples.h"
#include "kalep/image/LibraryAssertTrap.h"
#include "kalep/io/LittleEndian.h"
#include "kalep/image/Jpeg2000Codec.h"

#include <ojph_arch.h>
#include <ojph_codestream.h>
#include <ojph_file.h>
#include <ojph_mem.h>
#include <ojph_message.h>
#include <ojph_params.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kalep {

namespace {

[[noreturn]] void fail(const std::string& what) { throw Exception("HTJ2K: " + what); }

// The library's messages: its errors are exceptions (its own handler
// throws after printing), its warnings and notes only printed. All three go
// to one unbuffered stream of ours; what a decode makes the library print on
// its thread is kept, since a warning or note then means a damaged code
// block decoded as zeros or a stream decoded only as far as it went.
// Everything else printed is dropped.
thread_local std::string* printed = nullptr;

ssize_t keepPrinted(void*, const char* buffer, std::size_t size) {
    if (printed != nullptr) {
        printed->append(buffer, size);
    }
    return static_cast<ssize_t>(size);
}

void quietLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        cookie_io_functions_t functions{};
        functions.write = keepPrinted;
        std::FILE* stream = fopencookie(nullptr, "w", functions);
        if (stream == nullptr) {
            return;
        }
        std::setvbuf(stream, nullptr, _IONBF, 0);
        ojph::set_error_stream(stream);
        ojph::set_warning_stream(stream);
        ojph::set_info_stream(stream);
    });
}

// Keeps what the library prints on this thread while alive.
class PrintedMessages {
public:
    PrintedMessages() : previous(printed) { printed = &text; }
    ~PrintedMessages() { printed = previous; }
    PrintedMessages(const PrintedMessages&) = delete;
    PrintedMessages& operator=(const PrintedMessages&) = delete;

    // Fails the frame with the first message printed, but for the note that
    // chroma siting is left to the caller (no sample changes).
    void check() {
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) {
                end = text.size();
            }
            // "ojph warning 0x... at FILE:LINE: MESSAGE"
            std::string line = text.substr(at, end - at);
            const std::size_t source = line.find(" at ");
            const std::size_t message = source == std::string::npos ? std::string::npos : line.find(": ", source);
            if (message != std::string::npos) {
                line = line.substr(message + 2);
            }
            if (!line.empty() && line.compare(0, 20, "CRG has been ignored") != 0) {
                fail(formatString("ストリームが壊れています(%s)", line.c_str()));
            }
            at = end + 1;
        }
        text.clear();
    }

private:
    std::string text;
    std::string* previous;
};

std::uint32_t readBig16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t readBig32(const std::uint8_t* p) { return (readBig16(p) << 16) | readBig16(p + 2); }

// The main header's end (the first SOT) and the number of tiles.
struct MainHeader {
    std::size_t end;
    std::uint64_t tiles;
};

// Zero bytes put after the data of every tile-part in the copy the library
// reads (see PaddedInput).
constexpr std::size_t tilePartPadding = 64;

// The codestream as the library is given it: every tile-part followed by
// tilePartPadding zero bytes that its length (Psot) includes, and where each
// padding lies. Tile-parts must follow each other as their lengths say; one
// running past the end is a truncated stream, and each must name a tile
// there is (the library loops forever on another).
struct PaddedCodestream {
    std::vector<std::uint8_t> bytes;
    std::vector<std::pair<std::size_t, std::size_t>> paddings;  // [begin, end)
};

PaddedCodestream padTileParts(const std::uint8_t* data, std::size_t size, const MainHeader& header) {
    std::size_t at = header.end;
    PaddedCodestream out;
    out.bytes.assign(data, data + at);
    for (;;) {
        // SOT: Lsot (10), Isot, Psot (the tile-part's length from SOT), TPsot, TNsot.
        if (size - at < 12 || readBig16(data + at) != 0xFF90 || readBig16(data + at + 2) != 10) {
            fail(formatString("%zu バイト目に SOT がありません", at));
        }
        const std::uint32_t tile = readBig16(data + at + 4);
        if (tile >= header.tiles) {
            fail(formatString("%zu バイト目の SOT のタイル %u がありません(%llu 個)", at, tile,
                              static_cast<unsigned long long>(header.tiles)));
        }
        std::size_t length = readBig32(data + at + 6);
        bool last = false;
        if (length == 0) {
            // The last tile-part: up to EOC, or the end.
            length = size - at;
            if (length >= 14 && readBig16(data + size - 2) == 0xFFD9) {
                length -= 2;
            }
            last = true;
        }
        if (length < 14 || length > size - at) {
            fail(formatString("%zu バイト目のタイルパートの長さ %zu がストリームと合いません", at, length));
        }
        const std::size_t start = out.bytes.size();
        out.bytes.insert(out.bytes.end(), data + at, data + at + length);
        out.bytes.insert(out.bytes.end(), tilePartPadding, 0);
        const std::size_t padded = length + tilePartPadding;
        for (int i = 0; i < 4; ++i) {
            out.bytes[start + 6 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(padded >> (24 - 8 * i));
        }
        out.paddings.emplace_back(start + length, start + padded);
        at += length;
        if (last || size - at < 2 || readBig16(data + at) == 0xFFD9) {
            out.bytes.push_back(0xFF);
            out.bytes.push_back(0xD9);
            return out;
        }
    }
}

// The padded codestream as the library reads it. The library reads a code
// block's data, cut to what is left of the tile-part, into a buffer of that
// size, and then clears what a damaged packet header claims beyond it: past
// its buffer. A read that ends where a tile-part's padding ends is such a
// cut (real data ends before the padding), and throws before the library
// can clear anything; a read into a padding, or past the end (filled with
// zeros, counted whole), marks the stream damaged, and the frame fails.
class PaddedInput : public ojph::infile_base {
public:
    explicit PaddedInput(const PaddedCodestream& stream)
        : data(stream.bytes.data()), size(stream.bytes.size()), paddings(stream.paddings) {}

    std::size_t read(void* buffer, std::size_t count) override {
        for (const auto& padding : paddings) {
            if (count != 0 && position < padding.second && position + count > padding.first) {
                if (position + count >= padding.second) {
                    throw std::runtime_error("符号ブロックの長さがタイルパートを超えています");
                }
                truncated = true;
            }
        }
        const std::size_t available = position < size ? std::min(count, size - position) : 0;
        std::memcpy(buffer, data + position, available);
        if (available < count) {
            std::memset(static_cast<std::uint8_t*>(buffer) + available, 0, count - available);
            truncated = true;
        }
        position += available;
        return count;
    }

    int seek(ojph::si64 offset, enum infile_base::seek origin) override {
        ojph::si64 base = origin == OJPH_SEEK_SET ? 0 : origin == OJPH_SEEK_CUR ? static_cast<ojph::si64>(position)
                                                                                : static_cast<ojph::si64>(size);
        if (offset < -base || offset > static_cast<ojph::si64>(size) - base) {
            return -1;
        }
        position = static_cast<std::size_t>(base + offset);
        return 0;
    }

    ojph::si64 tell() override { return static_cast<ojph::si64>(position); }
    bool eof() override { return position >= size; }

    // Whether a read ran past the end.
    bool wasTruncated() const { return truncated; }

private:
    const std::uint8_t* data;
    std::size_t size;
    const std::vector<std::pair<std::size_t, std::size_t>>& paddings;
    std::size_t position = 0;
    bool truncated = false;
};

// The image and tile geometry of a SIZ segment (from its length on), which
// the library divides by and allocates for without a check: tiles of at
// least one sample that cover the image area and whose count fits its
// arithmetic, components subsampled by at least 1.
// Returns the number of tiles.
std::uint64_t checkSiz(const std::uint8_t* segment, std::uint32_t length) {
    if (length < 41 || length != 38 + 3 * readBig16(segment + 36)) {
        fail(formatString("SIZ の長さ %u が成分数と合いません", length));
    }
    const std::uint32_t width = readBig32(segment + 4);
    const std::uint32_t height = readBig32(segment + 8);
    const std::uint32_t left = readBig32(segment + 12);
    const std::uint32_t top = readBig32(segment + 16);
    const std::uint64_t tileWidth = readBig32(segment + 20);
    const std::uint64_t tileHeight = readBig32(segment + 24);
    const std::uint32_t tileLeft = readBig32(segment + 28);
    const std::uint32_t tileTop = readBig32(segment + 32);
    if (width <= left || height <= top || tileWidth == 0 || tileHeight == 0 || tileLeft > left || tileTop > top ||
        tileLeft + tileWidth <= left || tileTop + tileHeight <= top ||
        // The library counts tiles in 32 bits, rounding up.
        width - tileLeft + tileWidth - 1 > 0xFFFFFFFFu || height - tileTop + tileHeight - 1 > 0xFFFFFFFFu) {
        fail(formatString("SIZ の画像 %u x %u (原点 %u, %u)、タイル %llu x %llu (原点 %u, %u) が正しくありません", width,
                          height, left, top, static_cast<unsigned long long>(tileWidth),
                          static_cast<unsigned long long>(tileHeight), tileLeft, tileTop));
    }
    const std::uint32_t components = readBig16(segment + 36);
    for (std::uint32_t c = 0; c < components; ++c) {
        const std::uint8_t* component = segment + 38 + 3 * c;
        if (component[1] == 0 || component[2] == 0) {
            fail(formatString("SIZ のコンポーネント %u の間引き %u x %u が正しくありません", c, component[1],
                              component[2]));
        }
    }
    return ((width - tileLeft + tileWidth - 1) / tileWidth) * ((height - tileTop + tileHeight - 1) / tileHeight);
}

// Walks the main header's marker segments up to the first SOT: the SIZ geometry as above, and coding styles (COD,
// COC) the library would take without a check and allocate for or abort
// on: more than 32 decomposition levels, code blocks larger than the
// codestream allows (exponents above 8 or summing above 8), a progression
// order beyond the five there are, no quality layer.
MainHeader checkMainHeader(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 2;
    std::uint32_t components = 0;
    std::uint64_t tiles = 0;
    for (;;) {
        if (size - at < 4) {
            fail(formatString("メインヘッダが %zu バイト目で途中で終わっています", at));
        }
        const std::uint32_t marker = readBig16(data + at);
        if (marker == 0xFF90) {
            if (tiles == 0) {
                fail("SIZ がありません");
            }
            return {at, tiles};
        }
        const std::uint32_t length = readBig16(data + at + 2);
        if ((marker & 0xFF00) != 0xFF00 || length < 2 || length > size - at - 2) {
            fail(formatString("メインヘッダの %zu バイト目のマーカー %04X が壊れています", at, marker));
        }
        if (marker == 0xFF52 && length >= 7 && (data[at + 5] > 4 || readBig16(data + at + 6) == 0)) {
            fail(formatString("COD の進行順序 %u、レイヤー数 %u が正しくありません", data[at + 5], readBig16(data + at + 6)));
        }
        const std::uint8_t* segment = data + at + 2;  // from the length on
        std::size_t style = 0;  // where SPcod / SPcoc starts in segment
        if (marker == 0xFF51) {
            tiles = checkSiz(segment, length);
            components = readBig16(segment + 36);
        } else if (marker == 0xFF52) {
            style = 7;
        } else if (marker == 0xFF53) {
            style = (components < 257 ? 1 : 2) + 3;
        }
        if (style != 0) {
            if (length < style + 4) {
                fail(formatString("マーカー %04X の長さ %u が短すぎます", marker, length));
            }
            const std::uint32_t levels = segment[style];
            const std::uint32_t width = segment[style + 1];
            const std::uint32_t height = segment[style + 2];
            if (levels > 32 || width > 8 || height > 8 || width + height > 8) {
                fail(formatString("マーカー %04X の分解レベル %u、符号ブロック指数 %u x %u が範囲にありません", marker,
                                  levels, width, height));
            }
        }
        at += 2 + length;
    }
}

// One encode at a given quantisation step (0: reversible).
std::vector<std::uint8_t> encodeOnce(const std::vector<std::int32_t>& values, const ImageAttributes& attributes,
                                     std::uint32_t precision, bool colourTransform, float step) {
    const std::uint32_t samples = attributes.samplesPerPixel();
    const std::uint32_t rows = attributes.rows();
    const std::uint32_t columns = attributes.columns();
    const std::size_t pixels = static_cast<std::size_t>(attributes.pixelCount());
    ojph::codestream codestream;
    ojph::param_siz siz = codestream.access_siz();
    siz.set_image_extent(ojph::point(columns, rows));
    siz.set_num_components(samples);
    for (std::uint32_t c = 0; c < samples; ++c) {
        siz.set_component(c, ojph::point(1, 1), precision, attributes.isSigned());
    }
    siz.set_image_offset(ojph::point(0, 0));
    siz.set_tile_size(ojph::size(columns, rows));
    siz.set_tile_offset(ojph::point(0, 0));
    ojph::param_cod cod = codestream.access_cod();
    // As many decompositions as leave the smallest resolution at least 2
    // samples on its smaller side, at most 5 (the irreversible path loses
    // the image at a 1-sample resolution).
    const std::uint32_t side = std::min(rows, columns);
    std::uint32_t levels = 0;
    while (levels < 5 && (side >> (levels + 2)) > 0) {
        ++levels;
    }
    cod.set_num_decomposition(levels);
    cod.set_block_dims(64, 64);
    cod.set_progression_order("RPCL");
    cod.set_color_transform(colourTransform);
    cod.set_reversible(step == 0.0f);
    if (step != 0.0f) {
        codestream.access_qcd().set_irrev_quant(step);
    }
    codestream.set_planar(false);
    ojph::mem_outfile file;
    file.open();
    codestream.write_headers(&file);
    ojph::ui32 next = 0;
    ojph::line_buf* line = codestream.exchange(nullptr, next);
    for (std::uint32_t y = 0; y < rows; ++y) {
        for (std::uint32_t c = 0; c < samples; ++c) {
            const std::int32_t* source = values.data() + next * pixels + std::size_t(y) * columns;
            std::copy(source, source + columns, line->i32);
            line = codestream.exchange(line, next);
        }
    }
    codestream.flush();
    std::vector<std::uint8_t> bytes(file.get_data(), file.get_data() + file.tell());
    codestream.close();
    return bytes;
}

}  // namespace

void Htj2kCodec::decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes,
                        std::uint8_t* output, std::size_t outputSize, SampleLayout layout) {
    if (attributes.bitsAllocated() != 8 && attributes.bitsAllocated() != 16) {
        fail(formatString("Bits Allocated %u は展開できません(8 か 16)", attributes.bitsAllocated()));
    }
    if (outputSize < attributes.frameSize()) {
        fail(formatString("出力先 %zu バイトはフレーム %llu バイトより小さいです", outputSize,
                          static_cast<unsigned long long>(attributes.frameSize())));
    }
    if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0x4F || data[2] != 0xFF || data[3] != 0x51) {
        fail(formatString("SOC と SIZ で始まるコードストリームではありません(%zu バイト)", size));
    }
    const MainHeader header = checkMainHeader(data, size);
    quietLibrary();
    const std::uint32_t samples = attributes.samplesPerPixel();
    const std::uint32_t rows = attributes.rows();
    const std::uint32_t columns = attributes.columns();
    const std::size_t pixels = static_cast<std::size_t>(attributes.pixelCount());
    const std::size_t bytes = attributes.bytesPerSample();
    const std::uint32_t stored = attributes.bitsStored();
    // Decoded into a stage first: a stream that fails half way leaves the
    // caller's buffer as it was.
    std::vector<std::uint8_t> stage;
    try {
        stage.assign(static_cast<std::size_t>(attributes.frameSize()), 0);
        const LibraryAssertTrap trap;
        PrintedMessages messages;
        // The input outlives the codestream that reads it.
        const PaddedCodestream padded = padTileParts(data, size, header);
        PaddedInput file(padded);
        ojph::codestream codestream;
        codestream.read_headers(&file);
        messages.check();
        // The header against the attributes before the library allocates
        // for the image it announces.
        ojph::param_siz siz = codestream.access_siz();
        if (siz.get_num_components() != samples) {
            fail(formatString("コンポーネント数 %u が Samples per Pixel %u と合いません", siz.get_num_components(),
                              samples));
        }
        // Each component's range: irreversible decoding can overshoot it.
        std::vector<std::int64_t> lowest(samples);
        std::vector<std::int64_t> highest(samples);
        std::vector<bool> signedComponent(samples);
        for (std::uint32_t c = 0; c < samples; ++c) {
            const ojph::point downsampling = siz.get_downsampling(c);
            if (downsampling.x != 1 || downsampling.y != 1) {
                fail(formatString("コンポーネント %u は間引かれています(%u x %u)", c, downsampling.x, downsampling.y));
            }
            if (siz.get_recon_width(c) != columns || siz.get_recon_height(c) != rows) {
                fail(formatString("コンポーネント %u の大きさ %u x %u が Columns x Rows %u x %u と合いません", c,
                                  siz.get_recon_width(c), siz.get_recon_height(c), columns, rows));
            }
            const std::uint32_t depth = siz.get_bit_depth(c);
            if (depth < 1 || depth > attributes.bitsAllocated()) {
                fail(formatString("コンポーネント %u の精度 %u ビットが Bits Allocated %u に収まりません", c, depth,
                                  attributes.bitsAllocated()));
            }
            signedComponent[c] = siz.is_signed(c);
            lowest[c] = signedComponent[c] ? -(std::int64_t{1} << (depth - 1)) : 0;
            highest[c] = signedComponent[c] ? (std::int64_t{1} << (depth - 1)) - 1 : (std::int64_t{1} << depth) - 1;
        }
        codestream.create();
        messages.check();
        // Lines come component by component per row, or each component's
        // rows in turn; the library says which component each line is.
        const bool planar = codestream.is_planar();
        std::vector<std::uint32_t> nextRow(samples, 0);
        const std::int64_t signBit = std::int64_t{1} << (stored - 1);
        for (std::size_t n = 0; n < std::size_t(rows) * samples; ++n) {
            ojph::ui32 component = 0;
            ojph::line_buf* line = codestream.pull(component);
            messages.check();
            if (line == nullptr || component >= samples || nextRow[component] >= rows || line->size < columns) {
                fail("コードストリームの行が画像と合いません");
            }
            if (planar ? component != n / rows : component != n % samples) {
                fail("コードストリームの行の順序が合いません");
            }
            const std::size_t y = nextRow[component]++;
            // Unsigned components of a signed image hold the two's
            // complement bits of Bits Stored.
            const bool extend = !signedComponent[component] && attributes.isSigned();
            for (std::size_t x = 0; x < columns; ++x) {
                std::int64_t value = std::min(std::max<std::int64_t>(line->i32[x], lowest[component]), highest[component]);
                if (extend && (value & signBit) != 0) {
                    value -= signBit << 1;
                }
                std::uint8_t* out =
                    stage.data() + sampleOffset(y * columns + x, component, samples, pixels, bytes, layout);
                if (bytes == 1) {
                    out[0] = static_cast<std::uint8_t>(value);
                } else {
                    le::writeUInt16(out, static_cast<std::uint16_t>(value));
                }
            }
        }
        codestream.close();
        messages.check();
        if (file.wasTruncated()) {
            fail("コードストリームが途中で終わっています");
        }
    } catch (const Exception&) {
        throw;
    } catch (const LibraryAssertion& error) {
        fail(formatString("ストリームが壊れています(ライブラリの検査 %s に失敗しました)", error.what()));
    } catch (const std::bad_alloc&) {
        fail("フレームを展開するメモリがありません");
    } catch (const std::exception& error) {
        fail(formatString("展開できません: %s", error.what()));
    }
    std::copy(stage.begin(), stage.end(), output);
}

std::vector<std::uint8_t> Htj2kCodec::encode(const std::uint8_t* frame, std::size_t size,
                                             const ImageAttributes& attributes, SampleLayout layout, double ratio) {
    if (attributes.bitsAllocated() != 8 && attributes.bitsAllocated() != 16) {
        fail(formatString("Bits Allocated %u は符号化できません(8 か 16)", attributes.bitsAllocated()));
    }
    if (size < attributes.frameSize()) {
        fail(formatString("フレームは %llu バイト必要です(%zu バイト)",
                          static_cast<unsigned long long>(attributes.frameSize()), size));
    }
    if (!(ratio == 0.0 || ratio > 1.0) || ratio > 10000.0) {
        fail(formatString("圧縮率 %g は使えません(0 で可逆、1 より大きい値で非可逆)", ratio));
    }
    quietLibrary();
    // Every sample as a number, by plane; the precision is Bits Stored if
    // every sample fits it.
    const PlaneSamples planes = planeSamples(frame, attributes, layout);
    const std::vector<std::int32_t>& values = planes.values;
    const std::uint32_t precision = planes.precision;
    const bool colourTransform = Jpeg2000Codec::usesColourTransform(attributes);
    try {
        const LibraryAssertTrap trap;
        if (ratio == 0.0) {
            return encodeOnce(values, attributes, precision, colourTransform, 0.0f);
        }
        // The stream shrinks as the step grows: the smallest step (of a
        // bisection over its logarithm) whose stream meets the ratio. The
        // finest step tried is a quarter of the precision's unit (a finer
        // one needs more bit planes than the library can code).
        const double target = static_cast<double>(attributes.frameSize()) / ratio;
        double fine = std::log(std::ldexp(1.0, -static_cast<int>(precision) - 2));
        // The coarsest, an eighth of the range: coarser ones trip the
        // library's coder on noisy frames.
        double coarse = std::log(0.125);
        std::vector<std::uint8_t> best = encodeOnce(values, attributes, precision, colourTransform, 0.125f);
        for (int i = 0; i < 12; ++i) {
            const double middle = (fine + coarse) / 2;
            std::vector<std::uint8_t> candidate =
                encodeOnce(values, attributes, precision, colourTransform, static_cast<float>(std::exp(middle)));
            if (static_cast<double>(candidate.size()) <= target) {
                best = std::move(candidate);
                coarse = middle;
            } else {
                fine = middle;
            }
        }
        return best;
    } catch (const Exception&) {
        throw;
    } catch (const LibraryAssertion& error) {
        fail(formatString("符号化できません(ライブラリの検査 %s に失敗しました)", error.what()));
    } catch (const std::exception& error) {
        fail(formatString("符号化できません: %s", error.what()));
    }
}

}  // namespace kalep
