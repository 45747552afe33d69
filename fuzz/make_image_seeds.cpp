// Writes the seed corpora of the image decoder fuzz targets: frames of
// several shapes encoded by kalep's own encoders, each after its shape bytes.
//   fuzz_make_image_seeds DIR   ->  DIR/rle/*, DIR/jpeg_lossless/*, DIR/jpeg/*, DIR/jpegls/*,
//                                   DIR/j2k/*, DIR/htj2k/*, DIR/jxl/*, DIR/deflate_frame/*

#include "FuzzImageInput.h"

#include "kalep/image/DeflateFrameCodec.h"
#include "kalep/image/Htj2kCodec.h"
#include "kalep/image/Jpeg2000Codec.h"
#include "kalep/image/JpegCodec.h"
#include "kalep/image/JpegLosslessCodec.h"
#include "kalep/image/JpegLsCodec.h"
#include "kalep/image/JpegXlCodec.h"
#include "kalep/image/RleCodec.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

void writeSeed(const std::string& path, const std::vector<std::uint8_t>& shape, const std::vector<std::uint8_t>& stream) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fwrite(shape.data(), 1, shape.size(), file);
    std::fwrite(stream.data(), 1, stream.size(), file);
    std::fclose(file);
}

std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = (i / 5) % 3 == 0 ? static_cast<std::uint8_t>(i / 7) : static_cast<std::uint8_t>(seed >> 16);
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_image_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    mkdir((dir + "/rle").c_str(), 0755);
    mkdir((dir + "/jpeg_lossless").c_str(), 0755);
    mkdir((dir + "/jpeg").c_str(), 0755);
    mkdir((dir + "/jpegls").c_str(), 0755);
    mkdir((dir + "/j2k").c_str(), 0755);
    mkdir((dir + "/htj2k").c_str(), 0755);
    mkdir((dir + "/jxl").c_str(), 0755);
    mkdir((dir + "/deflate_frame").c_str(), 0755);
    struct Seed {
        std::uint32_t rows, columns, samplesIndex, allocatedIndex, storedOffset;
        bool planar;
    };
    // (samples index: 0 one, 1 three, 2 four; allocated index into {8,16,32} or {8,16})
    const Seed seeds[] = {{8, 8, 0, 0, 7, false},   {5, 12, 1, 0, 7, true},   {6, 6, 0, 1, 15, false},
                          {4, 9, 1, 1, 11, false},  {3, 3, 2, 0, 7, false},   {2, 7, 0, 2, 31, false},
                          {16, 16, 0, 0, 6, false}, {17, 24, 1, 0, 6, false}, {9, 32, 1, 0, 6, true}};
    int index = 0;
    for (const Seed& seed : seeds) {
        const std::vector<std::uint8_t> shape = kalep_fuzz::shapeBytesOf(seed.rows, seed.columns, seed.samplesIndex,
                                                                         seed.allocatedIndex, seed.storedOffset, seed.planar);
        const kalep::SampleLayout layout = seed.planar ? kalep::SampleLayout::Planar : kalep::SampleLayout::Interleaved;
        bool planar = false;
        const kalep::ImageAttributes rle = kalep_fuzz::shapeOf(shape.data(), {8, 16, 32}, 1, planar);
        const std::vector<std::uint8_t> rleFrame = pattern(static_cast<std::size_t>(rle.frameSize()), 17u + index);
        writeSeed(dir + "/rle/seed" + std::to_string(index), shape,
                  kalep::RleCodec::encode(rleFrame.data(), rleFrame.size(), rle, layout));
        writeSeed(dir + "/deflate_frame/seed" + std::to_string(index), shape,
                  kalep::DeflateFrameCodec::encode(rleFrame.data(), rleFrame.size(), rle, layout));
        if (seed.allocatedIndex < 2) {
            const kalep::ImageAttributes jpeg = kalep_fuzz::shapeOf(shape.data(), {8, 16}, 2, planar);
            const std::vector<std::uint8_t> jpegFrame = pattern(static_cast<std::size_t>(jpeg.frameSize()), 29u + index);
            writeSeed(dir + "/jpeg_lossless/seed" + std::to_string(index), shape,
                      kalep::JpegLosslessCodec::encode(jpegFrame.data(), jpegFrame.size(), jpeg, layout));
            const kalep::ImageAttributes j2k = kalep_fuzz::shapeOf(shape.data(), {8, 16}, 1, planar);
            const std::vector<std::uint8_t> j2kFrame = pattern(static_cast<std::size_t>(j2k.frameSize()), 41u + index);
            writeSeed(dir + "/j2k/seed" + std::to_string(index), shape,
                      kalep::Jpeg2000Codec::encode(j2kFrame.data(), j2kFrame.size(), j2k, layout));
            writeSeed(dir + "/j2k/lossy" + std::to_string(index), shape,
                      kalep::Jpeg2000Codec::encode(j2kFrame.data(), j2kFrame.size(), j2k, layout, 4.0));
            writeSeed(dir + "/htj2k/seed" + std::to_string(index), shape,
                      kalep::Htj2kCodec::encode(j2kFrame.data(), j2kFrame.size(), j2k, layout));
            writeSeed(dir + "/htj2k/lossy" + std::to_string(index), shape,
                      kalep::Htj2kCodec::encode(j2kFrame.data(), j2kFrame.size(), j2k, layout, 4.0));
            if (j2k.samplesPerPixel() != 4) {
                writeSeed(dir + "/jxl/seed" + std::to_string(index), shape,
                          kalep::JpegXlCodec::encode(j2kFrame.data(), j2kFrame.size(), j2k, layout));
            }
            if (jpeg.samplesPerPixel() != 4) {
                writeSeed(dir + "/jpegls/seed" + std::to_string(index), shape,
                          kalep::JpegLsCodec::encode(jpegFrame.data(), jpegFrame.size(), jpeg, layout, index % 3));
            }
        }
        if (seed.allocatedIndex == 0 && seed.samplesIndex != 2 && seed.storedOffset == 6) {
            // 8 of 8 bits (stored offset 6 above the minimum of 2).
            const kalep::ImageAttributes jpeg = kalep_fuzz::shapeOf(shape.data(), {8, 16}, 2, planar);
            const std::vector<std::uint8_t> jpegFrame = pattern(static_cast<std::size_t>(jpeg.frameSize()), 41u + index);
            writeSeed(dir + "/jpeg/seed" + std::to_string(index), shape,
                      kalep::JpegCodec::encode(jpegFrame.data(), jpegFrame.size(), jpeg, layout, 40 + 7 * index));
        }
        ++index;
    }
    return 0;
}
