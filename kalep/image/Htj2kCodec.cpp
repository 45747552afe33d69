// Htj2kCodec: encoding through OpenJPH over a memory file, line by line
// (the library reports errors by a message handler that throws; the
// handlers installed here format the message into the exception and print
// nothing). Decoding is refused: the libraries at hand abort on damaged HT
// code blocks.

#include "kalep/image/Htj2kCodec.h"

#include "kalep/Exception.h"
#include "kalep/FrameSamples.h"
#include "kalep/LittleEndian.h"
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
#include <mutex>
#include <stdexcept>
#include <string>

namespace kalep {

namespace {

[[noreturn]] void fail(const std::string& what) { throw Exception("HTJ2K: " + what); }

// The library's errors as exceptions carrying the message; its warnings
// and information dropped.
class ThrowingError : public ojph::message_error {
public:
    void operator()(int, const char*, int, const char* format, ...) override {
        char text[256];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
        throw std::runtime_error(text);
    }
};
class SilentWarning : public ojph::message_warning {
public:
    void operator()(int, const char*, int, const char*, ...) override {}
};
class SilentInfo : public ojph::message_info {
public:
    void operator()(int, const char*, int, const char*, ...) override {}
};

void quietLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        static ThrowingError error;
        static SilentWarning warning;
        static SilentInfo info;
        ojph::configure_error(&error);
        ojph::configure_warning(&warning);
        ojph::configure_info(&info);
    });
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

void Htj2kCodec::decode(const std::uint8_t*, std::size_t, const ImageAttributes&, std::uint8_t*, std::size_t,
                        SampleLayout) {
    // Both libraries at hand abort the process (or worse) on damaged HT
    // code blocks, so no HT stream is decoded.
    fail("展開しません(使えるデコーダは壊れたストリームでプロセスごと異常終了します)");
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
    } catch (const std::exception& error) {
        fail(formatString("符号化できません: %s", error.what()));
    }
}

}  // namespace kalep
