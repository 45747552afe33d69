// Decoding every frame of a multi-frame image held in memory, on 1 and on 8
// threads: what the codecs cost, and how far frame decoding scales, without
// the file reading, output writing and process start that a whole
// `kalep conv` run adds.
//
//   BM_DecodeFrames/<codec>/threads:N   every frame decoded once into one
//                                       buffer, frames taken in turn by N
//                                       threads (real time).
//
// By default the images are made here: KALEP_BENCH_FRAMES frames (8) of
// KALEP_BENCH_FRAME_SIZE square pixels (128), 16-bit with 12 bits stored,
// CT-like (smooth shapes and noise, other in every frame), encoded by
// kalep's own encoders; baseline JPEG gets 8-bit RGB frames of the same
// kind. The decode benchmark's table uses 100 frames of 512:
//   KALEP_BENCH_FRAMES=100 KALEP_BENCH_FRAME_SIZE=512 kalep_bench_FrameDecode
// KALEP_BENCH_FRAME_FILES=a.dcm:b.dcm decodes those files instead (read
// whole into memory first), e.g. the peers' encodings that
// bench/transcode/decode_bench.py writes.
// Counter frames_per_second: frames decoded per second of real time.

#include "kalep/kalep.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

unsigned environmentNumber(const char* name, unsigned fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    const long value = std::strtol(text, nullptr, 10);
    return value > 0 ? static_cast<unsigned>(value) : fallback;
}

// Native frames of the CT-like kind, in explicit VR little endian.
std::unique_ptr<kalep::DicomData> nativeImage(unsigned frames, unsigned size, bool rgb) {
    using namespace kalep;
    auto data = std::make_unique<DicomData>();
    data->setTransferSyntaxUid("1.2.840.10008.1.2.1");
    data->setMediaStorageSopClassUid("1.2.840.10008.5.1.4.1.1.7.3");
    data->setMediaStorageSopInstanceUid("2.25.1202612250001");
    data->setText(tags::SOPClassUID, "1.2.840.10008.5.1.4.1.1.7.3");
    data->setText(tags::SOPInstanceUID, "2.25.1202612250001");
    data->setNumber(tags::SamplesPerPixel, std::uint16_t{static_cast<std::uint16_t>(rgb ? 3 : 1)});
    data->setText(tags::PhotometricInterpretation, rgb ? "RGB" : "MONOCHROME2");
    if (rgb) data->setNumber(tags::PlanarConfiguration, std::uint16_t{0});
    data->setText(tags::NumberOfFrames, std::to_string(frames));
    data->setNumber(tags::Rows, static_cast<std::uint16_t>(size));
    data->setNumber(tags::Columns, static_cast<std::uint16_t>(size));
    data->setNumber(tags::BitsAllocated, std::uint16_t{static_cast<std::uint16_t>(rgb ? 8 : 16)});
    data->setNumber(tags::BitsStored, std::uint16_t{static_cast<std::uint16_t>(rgb ? 8 : 12)});
    data->setNumber(tags::HighBit, std::uint16_t{static_cast<std::uint16_t>(rgb ? 7 : 11)});
    data->setNumber(tags::PixelRepresentation, std::uint16_t{0});

    std::mt19937 random(20261225);
    std::normal_distribution<double> noise(0.0, 12.0);
    const std::size_t pixels = static_cast<std::size_t>(size) * size;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(pixels * frames * (rgb ? 3 : 2));
    for (unsigned f = 0; f < frames; ++f) {
        const double cy = size / 2.0 + 20 * std::sin(f / 9.0), cx = size / 2.0 + 15 * std::cos(f / 7.0);
        for (unsigned y = 0; y < size; ++y) {
            for (unsigned x = 0; x < size; ++x) {
                const double by = (y - cy) / (size * 0.42), bx = (x - cx) / (size * 0.36);
                const double oy = (y - cy + size * 0.08) / (size * 0.12), ox = (x - cx - size * 0.1) / (size * 0.09);
                const double ry = (y - cy) / (size * 0.3), rx = (x - cx) / (size * 0.25);
                double value = (by * by + bx * bx < 1 ? 1000.0 : 24.0) + (oy * oy + ox * ox < 1 ? 300.0 : 0.0) +
                               (std::abs(ry * ry + rx * rx - 1) < 0.06 ? 1800.0 : 0.0) +
                               40 * std::sin(x / 17.0 + f / 5.0) + noise(random);
                value = std::min(4095.0, std::max(0.0, value));
                if (rgb) {
                    const double scaled = value / 16;
                    for (const double channel : {scaled, scaled * 0.8 + 20, 255 - scaled * 0.6}) {
                        bytes.push_back(static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, std::round(channel)))));
                    }
                } else {
                    const auto sample = static_cast<std::uint16_t>(std::lround(value));
                    bytes.push_back(static_cast<std::uint8_t>(sample & 0xFF));
                    bytes.push_back(static_cast<std::uint8_t>(sample >> 8));
                }
            }
        }
    }
    data->setBytes(tags::PixelData, rgb ? VR::OB : VR::OW, bytes);
    return data;
}

struct Subject {
    std::string name;
    std::unique_ptr<kalep::DicomData> data;
};

std::vector<Subject> subjects() {
    std::vector<Subject> list;
    if (const char* files = std::getenv("KALEP_BENCH_FRAME_FILES"); files != nullptr && *files != '\0') {
        std::string rest = files;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string path = rest.substr(0, colon);
            rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
            if (path.empty()) continue;
            const std::size_t slash = path.find_last_of('/');
            list.push_back({slash == std::string::npos ? path : path.substr(slash + 1),
                            std::move(kalep::readDicomData(path).data)});
        }
        return list;
    }
    const unsigned frames = environmentNumber("KALEP_BENCH_FRAMES", 8);
    const unsigned size = environmentNumber("KALEP_BENCH_FRAME_SIZE", 128);
    const std::unique_ptr<kalep::DicomData> grey = nativeImage(frames, size, false);
    const std::unique_ptr<kalep::DicomData> rgb = nativeImage(frames, size, true);
    kalep::ImageEncoder::Options options;
    options.threads = 0;
    const std::pair<const char*, const char*> codecs[] = {
        {"rle", "1.2.840.10008.1.2.5"},           {"jpeg-lossless", "1.2.840.10008.1.2.4.70"},
        {"jpeg-ls", "1.2.840.10008.1.2.4.80"},    {"j2k", "1.2.840.10008.1.2.4.90"},
        {"htj2k", "1.2.840.10008.1.2.4.201"},     {"jpegxl-lossless", "1.2.840.10008.1.2.4.110"},
        {"deflate-frames", "1.2.840.10008.1.2.8.1"}, {"jpeg-baseline-rgb", "1.2.840.10008.1.2.4.50"},
    };
    list.push_back({"native", std::make_unique<kalep::DicomData>(*grey)});
    for (const auto& [name, uid] : codecs) {
        const kalep::DicomData& source = std::string(name) == "jpeg-baseline-rgb" ? *rgb : *grey;
        list.push_back({name, kalep::ImageEncoder::encode(source, uid, options)});
    }
    return list;
}

void decodeFrames(benchmark::State& state, const kalep::DicomData* data) {
    const kalep::ImageFrames frames(*data);
    const unsigned threads = static_cast<unsigned>(state.range(0));
    const std::size_t frameSize = static_cast<std::size_t>(frames.frameSize());
    std::vector<std::uint8_t> buffer(frameSize * frames.frameCount());
    for (auto _ : state) {
        std::atomic<std::uint32_t> next{0};
        auto work = [&] {
            for (std::uint32_t i = next++; i < frames.frameCount(); i = next++) {
                frames.decodeFrame(i, buffer.data() + i * frameSize, frameSize);
            }
        };
        std::vector<std::thread> workers;
        for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
        work();
        for (std::thread& worker : workers) worker.join();
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(frames.frameCount()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The images live until the benchmarks have run.
    static std::vector<Subject> images = subjects();
    for (const Subject& subject : images) {
        benchmark::RegisterBenchmark(("BM_DecodeFrames/" + subject.name).c_str(), decodeFrames, subject.data.get())
            ->ArgName("threads")
            ->Arg(1)
            ->Arg(8)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
