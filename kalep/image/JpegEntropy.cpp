// JpegEntropy: Huffman tables from DHT segments, and the bit reader's
// restart handling.

#include "kalep/image/JpegEntropy.h"

#include "kalep/Exception.h"

#include <algorithm>

namespace kalep {

// Turns the code counts and values of a DHT segment into decoding tables, and moves a bit reader
// on to the next restart interval. Each table's size is checked against the segment before it is
// built, so the build step can copy its values without measuring them again. Failures are thrown
// as one exception type with the codec's name in front.
void failJpeg(const char* codec, const std::string& what) { throw Exception(std::string(codec) + ": " + what); }

void buildJpegHuffmanTable(JpegHuffmanTable& table, const std::uint8_t* counts, const std::uint8_t* values,
                           std::size_t total, const char* codec) {
    table = JpegHuffmanTable();
    std::copy(values, values + total, table.values.begin());
    std::int32_t code = 0;
    std::int32_t index = 0;
    for (int length = 1; length <= 16; ++length) {
        // Codes of one length are consecutive, so a value's index minus its code is the same for
        // the whole length.
        table.valueOffset[length] = index - code;
        for (int i = 0; i < counts[length - 1]; ++i) {
            if (code >= (1 << length)) {
                failJpeg(codec, "ハフマン表の符号が長さに収まりません");
            }
            if (length <= jpegLookupBits) {
                const int shift = jpegLookupBits - length;
                const std::uint16_t entry = static_cast<std::uint16_t>((length << 8) | table.values[index]);
                // A short code owns each entry that begins with its bits: code 01 of length 2 has
                // shift 7 and fills 128 to 255.
                for (int j = 0; j < (1 << shift); ++j) {
                    table.fast[(code << shift) | j] = entry;
                }
            }
            ++code;
            ++index;
        }
        // -1 is below any code, so a length without codes never matches.
        table.maxCode[length] = counts[length - 1] != 0 ? code - 1 : -1;
        code <<= 1;
    }
    table.defined = true;
}

void readJpegHuffmanTables(const std::uint8_t* segment, std::size_t segmentSize, std::array<JpegHuffmanTable, 4>& dc,
                           std::array<JpegHuffmanTable, 4>* ac, const char* codec) {
    std::size_t at = 0;
    while (at < segmentSize) {
        if (segmentSize - at < 17) {
            failJpeg(codec, "DHT セグメントが途中で終わっています");
        }
        const int tableClass = segment[at] >> 4;
        const int index = segment[at] & 0x0F;
        if (tableClass > 1 || index > 3) {
            failJpeg(codec, formatString("ハフマン表の番号 %d/%d が正しくありません", tableClass, index));
        }
        const std::uint8_t* counts = segment + at + 1;
        std::size_t total = 0;
        for (int i = 0; i < 16; ++i) {
            total += counts[i];
        }
        // The first limit is the size of the values array; the second keeps the copy inside the
        // segment.
        if (total > 256 || total > segmentSize - at - 17) {
            failJpeg(codec, "DHT セグメントの符号数が長さと合いません");
        }
        if (tableClass == 0) {
            buildJpegHuffmanTable(dc[static_cast<std::size_t>(index)], counts, segment + at + 17, total, codec);
        } else if (ac != nullptr) {
            buildJpegHuffmanTable((*ac)[static_cast<std::size_t>(index)], counts, segment + at + 17, total, codec);
        }
        at += 17 + total;
    }
}

void JpegBitReader::restart(int expected) {
    // The reader never steps over a marker while reading ahead, so dropping its buffered bits
    // cannot lose the restart marker.
    buffer = 0;
    bits = 0;
    padding = 0;
    atMarker = false;
    const std::size_t marker = findMarker();
    if (marker + 1 >= size || data[marker + 1] != 0xD0 + expected) {
        failJpeg(codec, formatString("リスタートマーカー RST%d がありません", expected));
    }
    position = marker + 2;
}

std::size_t JpegBitReader::findMarker() const {
    std::size_t at = position;
    while (at + 1 < size) {
        if (data[at] == 0xFF && data[at + 1] != 0x00 && data[at + 1] != 0xFF) {
            return at;
        }
        ++at;
    }
    return size;
}

}  // namespace kalep
