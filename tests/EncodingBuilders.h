#pragma once
// Fixture bytes in the encodings other than explicit little endian: an
// explicit VR big endian builder and raw deflate, for reader tests.

#include "ByteBuilder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <initializer_list>
#include <string>

namespace kalep_test {

// ---------------------------------------------------------------------------
// Big-endian bytes, as an explicit VR big endian data set has them.

class BigEndianBuilder {
public:
    BigEndianBuilder& u16(std::uint16_t v) {
        bytes.u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v & 0xFF));
        return *this;
    }
    BigEndianBuilder& u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v >> 16));
        return u16(static_cast<std::uint16_t>(v & 0xFFFF));
    }
    BigEndianBuilder& tag(std::uint16_t group, std::uint16_t element) { return u16(group).u16(element); }
    BigEndianBuilder& header(std::uint16_t group, std::uint16_t element, const char* vr, std::uint32_t length) {
        tag(group, element);
        bytes.raw(vr, 2);
        if (isLongFormVR(vr)) return u16(0).u32(length);
        return u16(static_cast<std::uint16_t>(length));
    }
    BigEndianBuilder& element(std::uint16_t group, std::uint16_t element, const char* vr, const std::string& value) {
        header(group, element, vr, static_cast<std::uint32_t>(value.size()));
        bytes.raw(value);
        return *this;
    }
    BigEndianBuilder& item(std::uint32_t length) { return tag(0xFFFE, 0xE000).u32(length); }
    BigEndianBuilder& itemDelimiter() { return tag(0xFFFE, 0xE00D).u32(0); }
    BigEndianBuilder& sequenceDelimiter() { return tag(0xFFFE, 0xE0DD).u32(0); }
    BigEndianBuilder& raw(const ByteBuilder& other) {
        bytes.append(other);
        return *this;
    }
    BigEndianBuilder& raw(const std::string& other) {
        bytes.raw(other);
        return *this;
    }

    ByteBuilder bytes;
};

inline std::string hexBytes(std::initializer_list<std::uint8_t> values) { return std::string(values.begin(), values.end()); }

// ---------------------------------------------------------------------------
// Raw deflate (RFC 1951), as a deflated data set is stored.

inline std::string deflate(const ByteBuilder& plain) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, static_cast<uLong>(plain.size())) + 16, '\0');
    stream.next_in = const_cast<Bytef*>(plain.data());
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(::deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace kalep_test
