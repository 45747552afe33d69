// Opens a file on demand (Pixel Data and fragments stay in the file) and
// reads the first bytes of each frame only when asked: for encapsulated
// data each fragment, for native data the stretch of each frame.
//
//   on_demand_frames FILE
#include "kalep/kalep.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

void printStart(const char* label, unsigned number, std::uint64_t length, const std::uint8_t* bytes,
                std::size_t count) {
    std::printf("%s %u: %llu bytes, starts", label, number, static_cast<unsigned long long>(length));
    for (std::size_t i = 0; i < count; ++i) {
        std::printf(" %02X", bytes[i]);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    try {
        kalep::OnDemandDicomData data;
        kalep::OnDemandFileReader reader;
        reader.open(data, argv[1]);
        const kalep::ElementBase* pixelData = data.search(0x7FE0, 0x0010);
        if (pixelData == nullptr) {
            std::printf("no pixel data\n");
            return 0;
        }
        std::uint8_t start[8];
        if (pixelData->getSequenceCount() > 0) {
            // Encapsulated: item 0 is the offset table, then one fragment a
            // frame in the usual case.
            for (int index = 1; index < pixelData->getSequenceCount(); ++index) {
                const kalep::SequenceBase& fragment = *pixelData->getSequence(static_cast<unsigned>(index));
                const std::size_t got = fragment.readValue(start, 0, sizeof start);
                printStart("fragment", static_cast<unsigned>(index), fragment.valueLength(), start, got);
            }
            return 0;
        }
        // Native: frames of Rows x Columns x Samples x Bits Allocated / 8.
        const auto number = [&](std::uint16_t group, std::uint16_t element, long fallback) {
            const std::string text = data.getString(group, element);
            return text.empty() ? fallback : std::strtol(text.c_str(), nullptr, 10);
        };
        const long frames = number(0x0028, 0x0008, 1);
        const long frameLength = number(0x0028, 0x0010, 0) * number(0x0028, 0x0011, 0) *
                                 number(0x0028, 0x0002, 1) * (number(0x0028, 0x0100, 8) / 8);
        for (long frame = 0; frame < frames && frameLength > 0; ++frame) {
            const std::size_t got = pixelData->readValue(start, static_cast<std::uint64_t>(frame * frameLength),
                                                         sizeof start);
            printStart("frame", static_cast<unsigned>(frame + 1), static_cast<std::uint64_t>(frameLength), start,
                       got);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
