// encodePng: libpng writing into memory, with its errors turned into
// exceptions (libpng reports them through longjmp, so nothing with a
// destructor lives between setjmp and the calls that may jump).

#include "kalep/image/PngWriter.h"

#include "kalep/Exception.h"

#include <png.h>



#include <csetjmp>
#include <cstdio>
#include <string>

namespace kalep {

namespace {

struct PngState {
    std::vector<std::uint8_t>* out;
    char message[256];
};

void appendData(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    state->out->insert(state->out->end(), data, data + length);
}

void flushData(png_structp) {}

void onError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// The encoding itself; false (with the message in state) when libpng failed.
bool encode(const Bitmap& bitmap, std::vector<png_bytep>& rows, PngState& state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
    if (png == nullptr) {
        std::snprintf(state.message, sizeof state.message, "png_create_write_struct failed");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(state.message, sizeof state.message, "png_create_info_struct failed");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &state, appendData, flushData);
    png_set_IHDR(png, info, bitmap.width, bitmap.height, static_cast<int>(bitmap.bitsPerSample),
                 bitmap.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level 3 of zlib: files a few per cent larger than the default 6 give,
    // written in half the time (a contact sheet of thousands of cells).
    png_set_compression_level(png, 3);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<std::uint8_t> encodePng(const Bitmap& bitmap) {
    if ((bitmap.channels != 1 && bitmap.channels != 3) || (bitmap.bitsPerSample != 8 && bitmap.bitsPerSample != 16) ||
        bitmap.width == 0 || bitmap.height == 0) {
        throw Exception(formatString("PNG: 画像の形が正しくありません(%ux%u、%u チャネル、%u ビット)", bitmap.width,
                                     bitmap.height, bitmap.channels, bitmap.bitsPerSample));
    }
    const std::size_t rowBytes =
        static_cast<std::size_t>(bitmap.width) * bitmap.channels * (bitmap.bitsPerSample / 8);
    if (bitmap.pixels.size() != rowBytes * bitmap.height) {
        throw Exception(formatString("PNG: 画素が %zu バイトですが %zu バイト必要です", bitmap.pixels.size(),
                                     rowBytes * bitmap.height));
    }
    std::vector<png_bytep> rows(bitmap.height);
    for (std::uint32_t y = 0; y < bitmap.height; ++y) {
        // libpng only reads the rows; its interface is not const.
        rows[y] = const_cast<png_bytep>(bitmap.pixels.data() + rowBytes * y);
    }
    std::vector<std::uint8_t> out;
    PngState state{&out, {0}};
    if (!encode(bitmap, rows, state)) {
        throw Exception(std::string("PNG: ") + state.message);
    }
    return out;
}

}  // namespace kalep
