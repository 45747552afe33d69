// Value kinds, bytes and numbers for the kalep command.

#include "Values.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <type_traits>

namespace kalep_tool {

namespace {

// Values longer than this stay in the file in an on-demand read.
constexpr std::uint64_t onDemandThreshold = 64 * 1024;

// Four upper-case hex digits of value at text.
void putHex16(char* text, std::uint16_t value) {
    static const char digits[] = "0123456789ABCDEF";
    text[0] = digits[(value >> 12) & 0xF];
    text[1] = digits[(value >> 8) & 0xF];
    text[2] = digits[(value >> 4) & 0xF];
    text[3] = digits[value & 0xF];
}

// The whole values of T at the start of bytes, each as text, joined by '\'.
template <class T>
void appendNumbers(const std::vector<std::uint8_t>& bytes, std::string& text) {
    // Bytes left over at the end that do not fill a T are ignored: 5 bytes of 16-bit numbers give
    // two values.
    for (std::size_t at = 0; at + sizeof(T) <= bytes.size(); at += sizeof(T)) {
        const T value = kalep::fromLittleEndian<T>(bytes.data() + at);
        if (at > 0) text += '\\';
        if constexpr (std::is_floating_point_v<T>) {
            // A float is widened to double first and written with the digits the double needs, so
            // 0.1f reads 0.10000000149011612.
            text += formatReal(static_cast<double>(value));
        } else {
            text += std::to_string(value);
        }
    }
}

}  // namespace

ValueKind kindOfVR(kalep::VR vr) {
    using kalep::VR;
    // The VRs with a kind of their own are picked out first. The rest leave through default and
    // are sorted by their traits, so a VR moved out of this switch falls back to Text, Sequence or
    // Binary.
    switch (vr) {
        case VR::PN: return ValueKind::PersonName;
        case VR::DS: return ValueKind::DecimalString;
        case VR::IS: return ValueKind::IntegerString;
        case VR::US: case VR::SS: case VR::UL: case VR::SL: case VR::SV: case VR::UV: return ValueKind::Integer;
        case VR::FL: case VR::FD: return ValueKind::Real;
        case VR::AT: return ValueKind::AttributeTag;
        default: break;
    }
    switch (kalep::traitsOf(vr).kind) {
        case kalep::VRKind::Text: return ValueKind::Text;
        case kalep::VRKind::Sequence: return ValueKind::Sequence;
        case kalep::VRKind::Binary: break;
    }
    return ValueKind::Binary;
}

bool holdsEncapsulatedPixelData(const kalep::DataSet& dataSet) {
    const kalep::DataElement* pixelData = dataSet.find(kalep::tags::PixelData);
    return pixelData != nullptr && pixelData->kind() == kalep::DataElement::Kind::Fragments;
}

ValueKind kindOf(const kalep::DataElement& element) {
    // What the element holds goes before its VR: one that holds items is a Sequence whatever its
    // VR says. Only plain bytes leave the switch to be judged by VR.
    switch (element.kind()) {
        case kalep::DataElement::Kind::Fragments: return ValueKind::Fragments;
        case kalep::DataElement::Kind::Items: return ValueKind::Sequence;
        case kalep::DataElement::Kind::Bytes: break;
    }
    return kindOfVR(element.vr());
}

std::vector<std::uint8_t> readValue(const kalep::DataElement& element, std::size_t limit) {
    // The smaller of the two is taken in 64 bits before narrowing. Since it is no more than limit,
    // it fits std::size_t even where that is narrower than the value's length.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(element.length(), limit));
    std::vector<std::uint8_t> bytes(wanted);
    std::size_t done = 0;
    // A read may give fewer bytes than asked for, so the loop goes on from the offset reached. An
    // empty value or a limit of 0 returns an empty vector without reading.
    while (done < wanted) {
        const std::size_t got = element.read(bytes.data() + done, done, wanted - done);
        if (got == 0) {
            // A value left in its file that the file no longer holds as it
            // was: an error, never a shorter value shown as if whole.
            throw std::runtime_error("a value can no longer be read from its file (it changed after it was read)");
        }
        done += got;
    }
    return bytes;
}

std::string trimPadding(const std::string& text, kalep::VR vr) {
    std::size_t end = text.size();
    // Spaces and zero bytes may be mixed at the end. A value of nothing but padding brings end to
    // 0, which also stops the loop for the leading spaces, and gives "".
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) {
        --end;
    }
    std::size_t start = 0;
    // Leading spaces are significant in the long texts only.
    if (vr != kalep::VR::LT && vr != kalep::VR::ST && vr != kalep::VR::UT) {
        // Only spaces are taken off the front, so a leading zero byte stays.
        while (start < end && text[start] == ' ') {
            ++start;
        }
    }
    return text.substr(start, end - start);
}

std::string numberText(kalep::VR vr, const std::vector<std::uint8_t>& bytes) {
    using kalep::VR;
    std::string text;
    // The VR sets both width and sign: the bytes FF FF are 65535 as US and -1 as SS. A VR that is
    // not listed gives an empty text.
    switch (vr) {
        case VR::US: appendNumbers<std::uint16_t>(bytes, text); break;
        case VR::SS: appendNumbers<std::int16_t>(bytes, text); break;
        case VR::UL: appendNumbers<std::uint32_t>(bytes, text); break;
        case VR::SL: appendNumbers<std::int32_t>(bytes, text); break;
        case VR::UV: appendNumbers<std::uint64_t>(bytes, text); break;
        case VR::SV: appendNumbers<std::int64_t>(bytes, text); break;
        case VR::FL: appendNumbers<float>(bytes, text); break;
        case VR::FD: appendNumbers<double>(bytes, text); break;
        default: break;
    }
    return text;
}

std::string tagValuesText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    const std::size_t size = kalep::traitsOf(kalep::VR::AT).valueSize;
    for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
        if (at > 0) text += '\\';
        // Group and element are two 16-bit numbers, each little endian by itself, with the group
        // first: 10 00 20 00 is (0010,0020). Read as one 32-bit number the halves would come out
        // swapped.
        text += tagText(kalep::fromLittleEndian<std::uint16_t>(bytes.data() + at),
                        kalep::fromLittleEndian<std::uint16_t>(bytes.data() + at + 2));
    }
    return text;
}

std::string formatReal(double value) {
    char text[64];
    // Without a precision argument, to_chars gives the shortest text that reads back as the same
    // double, whatever the locale. That takes 24 characters at most, so the buffer cannot run out.
    // No terminating zero is written; the text ends at result.ptr.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string tagText(std::uint16_t group, std::uint16_t element) {
    // The array has no terminating zero, so the string is built with its length. The group fills
    // places 1 to 4 and the element 6 to 9.
    char text[11] = {'(', 0, 0, 0, 0, ',', 0, 0, 0, 0, ')'};
    putHex16(text + 1, group);
    putHex16(text + 6, element);
    return std::string(text, sizeof text);
}

std::string tagKey(std::uint16_t group, std::uint16_t element) {
    // Eight digits and no terminating zero: 0x0010 and 0x0020 give "00100020".
    char text[8];
    putHex16(text, group);
    putHex16(text + 4, element);
    return std::string(text, sizeof text);
}

ReadDataSet readDataSet(const std::string& path, bool onDemand, bool lenient, std::uint64_t inflateLimit) {
    kalep::ReadOptions options;
    options.lenient(lenient).inflateLimit(inflateLimit);
    if (onDemand) {
        // Pixel Data stays in the file whatever its size; other values do so only above the
        // threshold. readValue fetches such bytes later, so the file has to stay as it is until
        // then.
        options.leaveInFile(kalep::tags::PixelData).leaveInFileAbove(onDemandThreshold);
    }
    ReadDataSet read;
    read.data = kalep::readFile(path, options, read.issues, read.encoding);
    return read;
}

std::string messageOf(const std::exception_ptr& error) {
    // Throwing the exception again is the way to get at its type through an exception_ptr. The
    // pointer must hold an exception; a null one is not allowed here. Handlers are tried in order,
    // so the library's types come before std::exception, which would otherwise take those derived
    // from it and lose their own message.
    try {
        std::rethrow_exception(error);
    } catch (const kalep::Error& error) {
        // Not every Error has a classic message; what() stands in when it is empty.
        return error.classicMessage().empty() ? std::string(error.what()) : error.classicMessage();
    } catch (const kalep::Exception& exception) {
        return exception.getMessage();
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace kalep_tool
