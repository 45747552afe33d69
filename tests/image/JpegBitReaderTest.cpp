// JpegBitReader: the bits of entropy-coded data come out as the bytes
// they stand for wherever a stuffed 0xFF 0x00, a marker or the end of the
// data falls relative to the reader's eight-byte refills; taking a bit past
// a marker or the end is a truncated scan, and the marker is found where it
// is.

#include "kalep/Exception.h"
#include "kalep/image/JpegEntropy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kalep::JpegBitReader;

// Payload bytes with no 0xFF among them, different at every position.
std::vector<std::uint8_t> payload(std::size_t count) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<std::uint8_t>((i * 37 + 11) % 255));
    }
    return out;
}

// Reads bits * 8 bits in reads of uneven widths (crossing byte and refill
// boundaries) and gives them back as bytes.
std::vector<std::uint8_t> readAll(JpegBitReader& reader, std::size_t bytes) {
    static const int widths[] = {3, 13, 8, 1, 16, 5, 11, 7};
    std::vector<std::uint8_t> out;
    std::uint32_t pending = 0;
    int pendingBits = 0;
    std::size_t left = bytes * 8;
    for (std::size_t i = 0; left > 0; ++i) {
        const int width = static_cast<int>(std::min<std::size_t>(widths[i % 8], left));
        pending = (pending << width) | reader.readBits(width);
        pendingBits += width;
        left -= static_cast<std::size_t>(width);
        while (pendingBits >= 8) {
            out.push_back(static_cast<std::uint8_t>(pending >> (pendingBits - 8)));
            pendingBits -= 8;
            pending &= (1u << pendingBits) - 1;
        }
    }
    return out;
}

void expectTruncated(JpegBitReader& reader) {
    try {
        reader.readBits(1);
        ADD_FAILURE() << "a bit past the data was read";
    } catch (const kalep::Exception& error) {
        EXPECT_NE(std::string(error.what()).find("途中で終わっています"), std::string::npos) << error.what();
    }
}

TEST(JpegBitReaderTest, StuffedBytesAreUnstuffedAtEveryPosition) {
    for (std::size_t at = 0; at < 20; ++at) {
        SCOPED_TRACE("0xFF byte at " + std::to_string(at));
        std::vector<std::uint8_t> expected = payload(24);
        expected[at] = 0xFF;
        std::vector<std::uint8_t> stream(expected.begin(), expected.end());
        stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at) + 1, 0x00);
        stream.push_back(0xFF);
        stream.push_back(0xD9);
        JpegBitReader reader(stream.data(), stream.size(), 0, "JPEG");
        EXPECT_EQ(readAll(reader, expected.size()), expected);
        expectTruncated(reader);
    }
}

TEST(JpegBitReaderTest, BitsEndAtAMarkerOrTheEndOfTheData) {
    for (std::size_t length = 0; length < 20; ++length) {
        for (const bool marker : {true, false}) {
            SCOPED_TRACE(std::to_string(length) + " bytes, " + (marker ? "then RST3 and more data" : "then the end"));
            const std::vector<std::uint8_t> expected = payload(length);
            std::vector<std::uint8_t> stream = expected;
            if (marker) {
                stream.push_back(0xFF);
                stream.push_back(0xD3);
                const std::vector<std::uint8_t> more = payload(12);
                stream.insert(stream.end(), more.begin(), more.end());
            }
            JpegBitReader reader(stream.data(), stream.size(), 0, "JPEG");
            EXPECT_EQ(readAll(reader, length), expected);
            EXPECT_EQ(reader.findMarker(), marker ? length : stream.size());
            expectTruncated(reader);
            if (marker) {
                // Past the restart marker the bits go on with its data.
                reader.restart(3);
                EXPECT_EQ(readAll(reader, 12), payload(12));
            }
        }
    }
}

}  // namespace
