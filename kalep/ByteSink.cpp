#include "kalep/ByteSink.h"

#include "kalep/Exception.h"
#include "kalep/LittleEndian.h"

#include <limits>

namespace kalep {

ByteSink::ByteSink(std::FILE* file) : file(file), counter(false), total(0), buffer(ownBuffer) {
    ownBuffer.reserve(blockSize);
}

ByteSink::ByteSink(std::vector<std::uint8_t>& output) : file(nullptr), counter(false), total(0), buffer(output) {}

ByteSink::ByteSink() : file(nullptr), counter(true), total(0), buffer(ownBuffer) {}

void ByteSink::writeToFile(const void* bytes, std::size_t count) {
    if (count > 0 && std::fwrite(bytes, 1, count, file) != count) {
        throw Exception("ファイル書き込みに失敗");
    }
}

void ByteSink::flush() {
    if (file != nullptr) {
        writeToFile(buffer.data(), buffer.size());
        buffer.clear();
    }
}

std::size_t ByteSink::maxExtend() const {
    return file != nullptr ? blockSize : std::numeric_limits<std::size_t>::max() / 2;
}

void ByteSink::append(const void* bytes, std::size_t count) {
    if (count == 0) {
        return;
    }
    total += count;
    if (counter) {
        return;
    }
    if (file != nullptr) {
        if (buffer.size() + count > blockSize) {
            flush();
        }
        if (count >= blockSize) {
            // A large value: one write straight from the caller's bytes.
            writeToFile(bytes, count);
            return;
        }
    }
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    buffer.insert(buffer.end(), first, first + count);
}

void ByteSink::appendByte(std::uint8_t value) { append(&value, 1); }

void ByteSink::appendUInt16(std::uint16_t value) {
    std::uint8_t bytes[2];
    le::writeUInt16(bytes, value);
    append(bytes, sizeof bytes);
}

void ByteSink::appendUInt32(std::uint32_t value) {
    std::uint8_t bytes[4];
    le::writeUInt32(bytes, value);
    append(bytes, sizeof bytes);
}

std::uint8_t* ByteSink::extend(std::size_t count) {
    if (count > maxExtend()) {
        count = maxExtend();
    }
    if (file != nullptr && buffer.size() + count > blockSize) {
        flush();
    }
    const std::size_t start = buffer.size();
    buffer.resize(start + count);
    total += count;
    return buffer.data() + start;
}

void ByteSink::shrink(std::size_t count) {
    if (count > buffer.size()) {
        count = buffer.size();
    }
    buffer.resize(buffer.size() - count);
    total -= count;
}

}  // namespace kalep
