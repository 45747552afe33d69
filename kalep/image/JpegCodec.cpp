// JpegCodec: libjpeg-turbo driven from memory, its errors and warnings
// turned into kalep::Exception through setjmp/longjmp (libjpeg must never
// exit the process or unwind C++ frames itself); 12-bit streams go to
// kalep's own DCT decoder.

#include "kalep/image/JpegCodec.h"

#include "kalep/Exception.h"
#include "kalep/image/JpegDctDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>

namespace kalep {

namespace {

// Called only from the JpegCodec methods, after decodeStream or encodeStream has returned: those
// two report through a return code and error.message, so no exception starts while a libjpeg
// object is still open.
[[noreturn]] void fail(const std::string& what) { throw Exception("JPEG: " + what); }

struct ErrorManager {
    // Must stay the first member: libjpeg hands back only a pointer to this part, and errorExit
    // casts it to the whole ErrorManager.
    jpeg_error_mgr manager;
    // Filled by setjmp in decodeStream or encodeStream, and valid only until that function
    // returns.
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that its error_exit never return. The message is formatted before the jump,
// while info is still intact, since the landing point destroys it; the codec method then throws
// the text.
[[noreturn]] void errorExit(j_common_ptr info) {
    ErrorManager* error = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Warnings (level -1) mean damaged data that libjpeg would patch over,
// e.g. a truncated scan filled with grey: they fail the frame. Trace
// messages are dropped.
void emitMessage(j_common_ptr info, int level) {
    if (level < 0) {
        errorExit(info);
    }
}

// jpeg_std_error fills in the whole callback table, so the two replacements must follow it or they
// would be overwritten. The default format_message stays and is what errorExit calls.
void installErrors(ErrorManager& error) {
    jpeg_std_error(&error.manager);
    error.manager.error_exit = errorExit;
    error.manager.emit_message = emitMessage;
    error.message[0] = '\0';
}

// A prefix test: YBR_FULL_422 and YBR_RCT pass, RGB does not, and a string shorter than four
// characters compares unequal.
bool isYbr(const std::string& photometric) { return photometric.compare(0, 4, "YBR_") == 0; }

// Decodes into out (rows x columns x components bytes, interleaved) once
// the header agrees with the expected shape. Only plain data lives in this
// frame, so a longjmp out of libjpeg skips no destructor. Returns 0, or 1
// with error.message set, or 2 when the header contradicts the shape (the
// found values in found[]).
int decodeStream(const std::uint8_t* data, std::size_t size, std::uint32_t rows, std::uint32_t columns,
                 std::uint32_t components, bool ybr, std::uint8_t* out, ErrorManager& error, long found[3]) {
    jpeg_decompress_struct info;
    info.err = &error.manager;
    installErrors(error);
    // Returns 0 when first reached; an error or warning in a later libjpeg call comes back here
    // with 1. It precedes jpeg_create_decompress because that call can fail too.
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return 1;
    }
    jpeg_create_decompress(&info);
    // The source reads data in place, so the caller's bytes must stay valid until decoding ends.
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // Checked before a single row is written, because out was sized from the expected shape and
    // not from the stream's header.
    if (info.image_width != columns || info.image_height != rows ||
        static_cast<std::uint32_t>(info.num_components) != components) {
        found[0] = static_cast<long>(info.image_width);
        found[1] = static_cast<long>(info.image_height);
        found[2] = info.num_components;
        jpeg_destroy_decompress(&info);
        return 2;
    }
    if (components == 3) {
        // The data set's photometric interpretation says whether the
        // components are YCbCr, unless an Adobe marker says it itself.
        if (!info.saw_Adobe_marker) {
            // Replaces libjpeg's own guess from the JFIF marker or component ids. It only works
            // between jpeg_read_header and jpeg_start_decompress, which sets up the conversion.
            info.jpeg_color_space = ybr ? JCS_YCbCr : JCS_RGB;
        }
        // YCbCr components are converted on the way out, while components marked as RGB pass
        // through unchanged.
        info.out_color_space = JCS_RGB;
    } else {
        info.out_color_space = JCS_GRAYSCALE;
    }
    jpeg_start_decompress(&info);
    const std::size_t rowBytes = static_cast<std::size_t>(columns) * components;
    if (info.output_width != columns || info.output_height != rows ||
        static_cast<std::uint32_t>(info.output_components) != components) {
        std::snprintf(error.message, sizeof error.message, "出力の形が合いません");
        jpeg_destroy_decompress(&info);
        return 1;
    }
    while (info.output_scanline < info.output_height) {
        // output_scanline is advanced by jpeg_read_scanlines, so it gives the next row to fill:
        // with 4 columns of 3 components rowBytes is 12, and scanline 2 starts at byte 24.
        JSAMPROW row = out + static_cast<std::size_t>(info.output_scanline) * rowBytes;
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {
            std::snprintf(error.message, sizeof error.message, "走査線 %u が読めません", info.output_scanline);
            jpeg_destroy_decompress(&info);
            return 1;
        }
    }
    // Reads on to the end-of-image marker, so a stream that lacks it raises a warning and fails
    // even though its rows are complete.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return 0;
}

// The buffer comes from C malloc, so it must go back through free and not delete.
struct MallocFree {
    void operator()(unsigned char* p) const { std::free(p); }
};

// Encodes rows of interleaved samples; the output buffer is malloc'ed by
// libjpeg and handed back in *result (freed by the caller, also on failure).
int encodeStream(const std::uint8_t* frame, std::uint32_t rows, std::uint32_t columns, std::uint32_t components,
                 bool ybrInput, int quality, unsigned char** result, unsigned long* resultSize,
                 ErrorManager& error) {
    jpeg_compress_struct info;
    info.err = &error.manager;
    installErrors(error);
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_compress(&info);
        return 1;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, result, resultSize);
    info.image_width = columns;
    info.image_height = rows;
    info.input_components = static_cast<int>(components);
    // Names what the input rows already hold: YCbCr samples are stored without conversion, RGB
    // ones are converted to the YCbCr chosen below.
    info.in_color_space = components == 3 ? (ybrInput ? JCS_YCbCr : JCS_RGB) : JCS_GRAYSCALE;
    // Needs in_color_space set beforehand and resets the other parameters, so each setting of our
    // own has to come after it.
    jpeg_set_defaults(&info);
    if (components == 3) {
        // Also resets the sampling factors to libjpeg's defaults, so the 4:2:2 factors must be
        // assigned after this call.
        jpeg_set_colorspace(&info, JCS_YCbCr);
        // 4:2:2: luminance at full size, chroma halved horizontally.
        info.comp_info[0].h_samp_factor = 2;
        info.comp_info[0].v_samp_factor = 1;
        info.comp_info[1].h_samp_factor = info.comp_info[1].v_samp_factor = 1;
        info.comp_info[2].h_samp_factor = info.comp_info[2].v_samp_factor = 1;
    }
    // No JFIF header: the data set describes the colour.
    info.write_JFIF_header = FALSE;
    // TRUE caps quantiser steps at 255, as baseline's 8-bit tables require. At quality 1 the base
    // tables are scaled 50 times, so a step of 16 would become 800 and is held at 255.
    jpeg_set_quality(&info, quality, TRUE);
    // TRUE writes the quantisation and Huffman tables into the stream, so each frame can be
    // decoded alone.
    jpeg_start_compress(&info, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(columns) * components;
    while (info.next_scanline < info.image_height) {
        // The cast is needed only because JSAMPROW is not const; libjpeg does not modify the input
        // rows.
        JSAMPROW row = const_cast<std::uint8_t*>(frame) + static_cast<std::size_t>(info.next_scanline) * rowBytes;
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Flushes the last bytes and sets the final *result and *resultSize, which are not to be
    // relied on before this.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return 0;
}

// Moves one-byte samples between the layouts; in and out must not overlap. With 4 pixels of 3
// samples, sample 1 of pixel 2 is at 2 * 3 + 1 = 7 interleaved and at 1 * 4 + 2 = 6 planar.
void relayout(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels, std::size_t samples, bool toPlanar) {
    for (std::size_t p = 0; p < pixels; ++p) {
        for (std::size_t s = 0; s < samples; ++s) {
            if (toPlanar) {
                out[s * pixels + p] = in[p * samples + s];
            } else {
                out[p * samples + s] = in[s * pixels + p];
            }
        }
    }
}

}  // namespace

// Hops from marker to marker by segment length without decoding anything, which lets decode pick a
// decoder before libjpeg sees the stream.
int JpegCodec::streamPrecision(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        return 0;
    }
    std::size_t at = 2;
    // Keeps the marker and the two length bytes after it within the data.
    while (at + 4 <= size) {
        if (data[at] != 0xFF) {
            return 0;
        }
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;  // fill byte
            continue;
        }
        // SOI, TEM and the restart markers stand alone, with no length field to read.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const std::size_t length = (static_cast<std::size_t>(data[at + 2]) << 8) | data[at + 3];
        // C4, C8 and CC lie in the same range but are not frame headers (C4 and CC define Huffman
        // tables and arithmetic conditioning).
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            // The precision is the first byte after the length; the loop condition only vouches
            // for bytes up to at + 3, hence the extra test.
            return at + 4 < size ? data[at + 4] : 0;
        }
        // A frame header must precede the first scan, so reaching SOS or EOI ends the search. A
        // length below 2 cannot even count its own two bytes.
        if (marker == 0xDA || marker == 0xD9 || length < 2) {
            return 0;
        }
        // The length includes its own two bytes but not the marker's: 00 43 is 67, so at moves on
        // by 69. A length running past the end simply stops the loop.
        at += 2 + length;
    }
    return 0;
}

// Goes by the attributes alone and does not look at the stream, so a one-sample image keeps its
// interpretation whatever it is.
std::string JpegCodec::decodedPhotometric(const ImageAttributes& attributes) {
    if (attributes.samplesPerPixel() == 3 && isYbr(attributes.photometricInterpretation())) {
        return "RGB";
    }
    return attributes.photometricInterpretation();
}

void JpegCodec::decode(const std::uint8_t* data, std::size_t size, const ImageAttributes& attributes,
                       std::uint8_t* output, std::size_t outputSize, SampleLayout layout) {
    const std::uint32_t samples = attributes.samplesPerPixel();
    // decodeStream is given no output size; this check and its comparison of the header with the
    // attributes together bound what it writes.
    if (outputSize < attributes.frameSize()) {
        fail("出力バッファがフレームより小さいです");
    }
    const int precision = streamPrecision(data, size);
    if (precision == 0) {
        fail("JPEG のフレームヘッダ(SOF)が見つかりません");
    }
    // Must come before the Bits Allocated test below, which admits only 8 and would refuse these
    // 16-bit images.
    if (precision == 12) {
        // The system's library decodes 8-bit samples only.
        JpegDctDecoder::decode(data, size, attributes, isYbr(attributes.photometricInterpretation()), output,
                               outputSize, layout);
        return;
    }
    if (precision != 8) {
        fail(formatString("精度 %d ビットの JPEG はまだ展開できません(8 ビットのみ)", precision));
    }
    if (attributes.bitsAllocated() != 8) {
        fail(formatString("精度 8 ビットの JPEG は Bits Allocated %u と合いません", attributes.bitsAllocated()));
    }
    // decodeStream treats whatever is not three components as greyscale, so other counts are
    // stopped here.
    if (samples != 1 && samples != 3) {
        fail(formatString("Samples per Pixel %u の JPEG は展開できません", samples));
    }
    // libjpeg delivers interleaved rows, so planar colour goes through a second buffer; with one
    // sample the two layouts are the same and output is filled directly.
    const bool planar = samples == 3 && layout == SampleLayout::Planar;
    std::vector<std::uint8_t> stage;
    if (planar) {
        stage.resize(static_cast<std::size_t>(attributes.frameSize()));
    }
    // Kept in this frame, as is stage, so the message outlives decodeStream and a longjmp inside
    // it crosses no vector.
    ErrorManager error;
    long found[3] = {0, 0, 0};
    const int result = decodeStream(data, size, attributes.rows(), attributes.columns(), samples,
                                    isYbr(attributes.photometricInterpretation()), planar ? stage.data() : output,
                                    error, found);
    if (result == 2) {
        fail(formatString("ストリームの %ld x %ld、成分 %ld 個は Columns %u x Rows %u、Samples per Pixel %u と合いません",
                          found[0], found[1], found[2], attributes.columns(), attributes.rows(), samples));
    }
    if (result != 0) {
        fail(error.message);
    }
    if (planar) {
        relayout(stage.data(), output, static_cast<std::size_t>(attributes.pixelCount()), samples, true);
    }
}

std::vector<std::uint8_t> JpegCodec::encode(const std::uint8_t* frame, std::size_t size,
                                            const ImageAttributes& attributes, SampleLayout layout, int quality) {
    const std::uint32_t samples = attributes.samplesPerPixel();
    if (attributes.bitsAllocated() != 8 || attributes.bitsStored() != 8 || attributes.isSigned()) {
        fail(formatString("ベースラインは 8 ビット符号なしの画像だけを符号化します(Bits Allocated %u、Bits Stored %u、Pixel Representation %u)",
                          attributes.bitsAllocated(), attributes.bitsStored(), attributes.pixelRepresentation()));
    }
    if (samples != 1 && samples != 3) {
        fail(formatString("Samples per Pixel %u は符号化できません", samples));
    }
    // Lossy coding shifts values slightly, and a shifted palette index would point at an unrelated
    // colour.
    if (attributes.photometricInterpretation() == "PALETTE COLOR") {
        fail("PALETTE COLOR の索引は非可逆に符号化できません");
    }
    if (quality < 1 || quality > 100) {
        fail(formatString("品質 %d は 1 から 100 までです", quality));
    }
    if (size < attributes.frameSize()) {
        fail("フレームのバイトが足りません");
    }
    std::vector<std::uint8_t> stage;
    // Points at the caller's frame or at stage, so stage has to live until encodeStream is done.
    const std::uint8_t* rows = frame;
    if (samples == 3 && layout == SampleLayout::Planar) {
        stage.resize(static_cast<std::size_t>(attributes.frameSize()));
        relayout(frame, stage.data(), static_cast<std::size_t>(attributes.pixelCount()), samples, false);
        rows = stage.data();
    }
    ErrorManager error;
    // A null pointer with length 0 makes jpeg_mem_dest allocate the buffer itself and grow it as
    // needed.
    unsigned char* bytes = nullptr;
    unsigned long length = 0;
    const int result = encodeStream(rows, attributes.rows(), attributes.columns(), samples,
                                    isYbr(attributes.photometricInterpretation()), quality, &bytes, &length, error);
    // Takes ownership before the copy into the vector, which may throw, so the buffer is released
    // on that path too.
    const std::unique_ptr<unsigned char, MallocFree> owned(bytes);
    if (result != 0) {
        fail(error.message);
    }
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

}  // namespace kalep
