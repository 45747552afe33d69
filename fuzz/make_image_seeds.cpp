// Writes the seed corpora of the image decoder fuzz targets: frames of
// several shapes encoded by kalep's own encoders, each after its shape bytes.
//   fuzz_make_image_seeds DIR   ->  DIR/rle/*, DIR/jpeg_lossless/*, DIR/jpeg/*, DIR/jpeg12/*, DIR/jpegls/*,
//                                   DIR/j2k/*, DIR/htj2k/*, DIR/jxl/*, DIR/deflate_frame/*
// The 12-bit DCT streams, sequential and progressive, come from the decoder
// tests' writer (kalep has no encoder of them).

#include "DctTestEncoder.h"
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

// The scans of a progressive frame: the DC, then the AC in bands of
// their own (spectral), or else first bits and refinements as well.
std::vector<kalep_image_test::DctScan> progressiveScans(int components, bool spectral) {
    std::vector<kalep_image_test::DctScan> scans;
    std::vector<int> all;
    for (int i = 0; i < components; ++i) all.push_back(i);
    if (spectral) {
        scans.push_back({all, 0, 0, 0, 0});
        for (int i = 0; i < components; ++i) {
            scans.push_back({{i}, 1, 9, 0, 0});
            scans.push_back({{i}, 10, 63, 0, 0});
        }
        return scans;
    }
    scans.push_back({all, 0, 0, 0, 1});
    for (int i = 0; i < components; ++i) scans.push_back({{i}, 1, 63, 0, 2});
    for (int i = 0; i < components; ++i) scans.push_back({{i}, 1, 63, 2, 1});
    scans.push_back({all, 0, 0, 1, 0});
    for (int i = 0; i < components; ++i) scans.push_back({{i}, 1, 63, 1, 0});
    return scans;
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
    mkdir((dir + "/jpeg12").c_str(), 0755);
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
    // 12-bit DCT streams (Bits Allocated 16 is allocated index 0 there):
    // grey, grey with restarts, colour 2x2 / 1x1 / 1x1 interleaved (YBR), and
    // colour in one scan per component.
    struct DctSeed {
        std::uint32_t rows, columns, samplesIndex;
        int h, restart;
        bool interleaved, ybr;
    };
    const DctSeed dctSeeds[] = {{8, 8, 0, 1, 0, true, false},    {17, 24, 0, 1, 3, true, false},
                                {16, 16, 1, 2, 0, true, true},   {9, 13, 1, 1, 2, false, false},
                                {32, 20, 1, 2, 1, true, true}};
    int dctIndex = 0;
    for (const DctSeed& seed : dctSeeds) {
        std::vector<std::uint8_t> shape = kalep_fuzz::shapeBytesOf(seed.rows, seed.columns, seed.samplesIndex, 0, 10, false);
        if (seed.ybr) {
            shape[3] |= 0x40;
        }
        kalep_image_test::DctStream stream;
        stream.precision = 12;
        stream.rows = static_cast<int>(seed.rows);
        stream.columns = static_cast<int>(seed.columns);
        stream.interleaved = seed.interleaved;
        stream.restartInterval = seed.restart;
        stream.wideTables = dctIndex % 2 == 1;
        const int components = seed.samplesIndex == 0 ? 1 : 3;
        for (int c = 0; c < components; ++c) {
            kalep_image_test::DctComponent component;
            component.h = c == 0 ? seed.h : 1;
            component.v = component.h;
            component.step = 1 + 3 * c;
            const int width = kalep_image_test::DctTestWriter::componentSize(stream.columns, component.h, seed.h);
            const int height = kalep_image_test::DctTestWriter::componentSize(stream.rows, component.v, seed.h);
            std::vector<std::uint8_t> noise = pattern(static_cast<std::size_t>(width * height), 53u + dctIndex + c);
            for (int i = 0; i < width * height; ++i) {
                component.samples.push_back(static_cast<std::uint16_t>((noise[i] * 16 + i) % 4096));
            }
            stream.components.push_back(component);
        }
        writeSeed(dir + "/jpeg12/seed" + std::to_string(dctIndex), shape, kalep_image_test::DctTestWriter::write(stream));
        // The same frame progressive: spectral selection alone, or with
        // successive approximation (refinements and end-of-band runs).
        stream.progressive = progressiveScans(components, dctIndex % 2 == 0);
        writeSeed(dir + "/jpeg12/progressive" + std::to_string(dctIndex), shape,
                  kalep_image_test::DctTestWriter::write(stream));
        ++dctIndex;
    }
    return 0;
}
