#pragma once
// ByteSink is where the writer's encoders put their bytes. It has four
// targets: an open FILE* or a caller's std::ostream, reached in large blocks
// through a buffer of the sink's own (small header fields are collected,
// large values go straight through without a copy); a caller's vector,
// which then is the buffer itself; or nothing at all, when the sink only
// counts the bytes an encoding takes, so that the writer can check and size
// a data set before it writes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <vector>

namespace kalep {

class ByteSink {
public:
    // Bytes reach file in blocks of at most bufferSize (at most blockSize)
    // bytes: nothing is written before the buffer fills or flush() is
    // called. A writer that knows how much it writes gives that, so that a
    // small file takes a small buffer.
    explicit ByteSink(std::FILE* file, std::size_t bufferSize = blockSize);
    // The same for a stream: bytes reach it in blocks through write().
    explicit ByteSink(std::ostream& stream, std::size_t bufferSize = blockSize);
    // Bytes are appended to output.
    explicit ByteSink(std::vector<std::uint8_t>& output);
    // Only counts: size() grows, nothing is stored.
    ByteSink();
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;
    // Does not flush: a failed write must be reported, so callers flush.
    ~ByteSink() = default;

    // Appends count bytes.
    void append(const void* bytes, std::size_t count) {
        // The common case inline: a few header bytes that fit the block.
        if (blocks && count != 0 && count < capacity - used) {
            std::memcpy(block.get() + used, bytes, count);
            used += count;
            total += count;
            return;
        }
        appendSlow(bytes, count);
    }
    // Appends one byte.
    void appendByte(std::uint8_t value);
    // Appends a 16-bit number, little endian.
    void appendUInt16(std::uint16_t value);
    // Appends a 32-bit number, little endian.
    void appendUInt32(std::uint32_t value);

    // A counting sink takes byte counts instead of bytes.
    bool isCounter() const { return counter; }
    void addCount(std::uint64_t count) { total += count; }

    // count writable bytes at the end of the output (at most maxExtend()),
    // to be filled by the caller before the next call; shrink() gives back
    // the bytes that were not filled. Not for a counting sink.
    std::uint8_t* extend(std::size_t count);
    void shrink(std::size_t count);
    // The largest piece extend() gives.
    std::size_t maxExtend() const;

    // Hands the buffered bytes to the file or stream. Throws
    // kalep::Exception "ファイル書き込みに失敗" (Io) when it takes fewer.
    void flush();

    // Every byte appended (or counted) so far.
    std::uint64_t size() const { return total; }

    // The size of the blocks a file sink hands to the file.
    static constexpr std::size_t blockSize = 256 * 1024;

private:
    void appendSlow(const void* bytes, std::size_t count);
    void writeToFile(const void* bytes, std::size_t count);

    std::FILE* file;
    std::ostream* stream = nullptr;
    // Whether bytes go through the block to a file or a stream.
    bool blocks = false;
    bool counter;
    std::uint64_t total;
    // A file sink's block of capacity bytes (left uninitialised: only the
    // used bytes at its start, not yet written, are ever read).
    struct BlockDeleter {
        std::size_t size;
        void operator()(std::uint8_t* bytes) const { std::allocator<std::uint8_t>().deallocate(bytes, size); }
    };
    std::unique_ptr<std::uint8_t[], BlockDeleter> block;
    std::size_t capacity;
    std::size_t used;
    // A memory sink's output.
    std::vector<std::uint8_t>* output;
};

}  // namespace kalep
