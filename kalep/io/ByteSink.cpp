/*
 * Collects small writes in a block and hands it on when the next bytes would not fit; a vector
 * target grows directly, and a counting sink moves only its total. Bytes the inline append()
 * cannot take go to appendSlow(), and block output ends in writeToFile(), where a failure becomes
 * an exception. extend() and shrink() let a caller fill the target in place. With a file or
 * stream, flush() has to come last, since the destructor writes nothing.
 */
#include "kalep/io/ByteSink.h"

#include "kalep/Exception.h"
#include "kalep/io/LittleEndian.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <ostream>

namespace kalep {

// A bufferSize of 0 becomes 1 and one above blockSize becomes blockSize. The deleter carries
// capacity because deallocate() must get the size that was allocated.
ByteSink::ByteSink(std::FILE* file, std::size_t bufferSize)
    : file(file),
      counter(false),
      total(0),
      block(nullptr, BlockDeleter{0}),
      capacity(std::min(std::max<std::size_t>(bufferSize, 1), blockSize)),
      used(0),
      output(nullptr) {
    blocks = true;
    block = std::unique_ptr<std::uint8_t[], BlockDeleter>(std::allocator<std::uint8_t>().allocate(capacity),
                                                          BlockDeleter{capacity});
}

ByteSink::ByteSink(std::ostream& target, std::size_t bufferSize) : ByteSink(static_cast<std::FILE*>(nullptr), bufferSize) {
    stream = &target;
}

ByteSink::ByteSink(std::vector<std::uint8_t>& output)
    : file(nullptr), counter(false), total(0), block(nullptr, BlockDeleter{0}), capacity(0), used(0),
      output(&output) {}

ByteSink::ByteSink()
    : file(nullptr), counter(true), total(0), block(nullptr, BlockDeleter{0}), capacity(0), used(0),
      output(nullptr) {}

void ByteSink::writeToFile(const void* bytes, std::size_t count) {
    if (count > 0 && stream != nullptr) {
        stream->write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
        if (!*stream) {
            throw Exception("ファイル書き込みに失敗").setCode(Errc::Io, "writing the stream failed");
        }
        return;
    }
    if (count > 0 && file == nullptr) {
        throw Exception("ファイル書き込みに失敗").setCode(Errc::Io, "the sink has no file").setErrno(EBADF);
    }
    if (count > 0 && std::fwrite(bytes, 1, count, file) != count) {
        // Saved first, since building the exception may change errno.
        const int error = errno;
        throw Exception("ファイル書き込みに失敗").setCode(Errc::Io, "writing the file failed").setErrno(error);
    }
}

void ByteSink::flush() {
    if (blocks) {
        // Emptied even when the write fails: a failure is reported once, not
        // again by the next flush.
        const std::size_t count = used;
        used = 0;
        writeToFile(block.get(), count);
    }
}

std::size_t ByteSink::maxExtend() const {
    return blocks ? capacity : std::numeric_limits<std::size_t>::max() / 2;
}

void ByteSink::appendSlow(const void* bytes, std::size_t count) {
    if (count == 0) {
        return;
    }
    // Counted before the write, so size() includes these bytes even if flush() or writeToFile()
    // then throws.
    total += count;
    if (counter) {
        return;
    }
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    if (output != nullptr) {
        output->insert(output->end(), first, first + count);
        return;
    }
    // With capacity 100 and used 60, 50 more bytes flush first and then start the block anew; 40
    // fit exactly and stay buffered.
    if (used + count > capacity) {
        flush();
    }
    // The block is empty here: had it held anything, the sum above would have exceeded capacity
    // and flushed it. So the direct write keeps the bytes in order.
    if (count >= capacity) {
        // A large value: one write straight from the caller's bytes.
        writeToFile(bytes, count);
        return;
    }
    std::memcpy(block.get() + used, first, count);
    used += count;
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
    // The cut is not reported back, so a caller that may ask for more compares with maxExtend()
    // first.
    if (count > maxExtend()) {
        count = maxExtend();
    }
    total += count;
    if (output != nullptr) {
        const std::size_t start = output->size();
        output->resize(start + count);
        return output->data() + start;
    }
    if (used + count > capacity) {
        flush();
    }
    std::uint8_t* target = block.get() + used;
    used += count;
    return target;
}

// After extend(100) with 70 bytes filled, shrink(30) takes back the rest. In a block sink only
// bytes still in the block can be taken back, and total drops by the clamped count.
void ByteSink::shrink(std::size_t count) {
    if (output != nullptr) {
        count = std::min(count, output->size());
        output->resize(output->size() - count);
    } else {
        count = std::min(count, used);
        used -= count;
    }
    total -= count;
}

}  // namespace kalep
