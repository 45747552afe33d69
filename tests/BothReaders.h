#pragma once
// Reads a fixture file with either classic reader (FileReader into a
// DicomData, OnDemandFileReader into an OnDemandDicomData) or through the
// core API (readFile into a DataSet, with the options equivalent to either
// classic reader's settings), strict or lenient, and keeps what the read
// gave: the data set, the read issues, or the failure.

#include "kalep/DicomData.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/io/ReadIssue.h"
#include "kalep/core/Error.h"
#include "kalep/io/Read.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kalep_test {

// Core reads a path with readFile as FileReader would; CoreOnDemand with
// the options of OnDemandFileReader's defaults (values above 64 KiB and
// Pixel Data left in the file).
enum class ReaderKind { Full, OnDemand, Core, CoreOnDemand };

inline const char* readerName(ReaderKind kind) {
    switch (kind) {
        case ReaderKind::Full: return "full";
        case ReaderKind::OnDemand: return "onDemand";
        case ReaderKind::Core: return "core";
        case ReaderKind::CoreOnDemand: return "coreOnDemand";
    }
    return "?";
}

inline std::ostream& operator<<(std::ostream& out, ReaderKind kind) {
    switch (kind) {
        case ReaderKind::Full: return out << "FileReader";
        case ReaderKind::OnDemand: return out << "OnDemandFileReader";
        case ReaderKind::Core: return out << "readFile";
        case ReaderKind::CoreOnDemand: return out << "readFile(leaveInFile)";
    }
    return out;
}

inline bool isCore(ReaderKind kind) { return kind == ReaderKind::Core || kind == ReaderKind::CoreOnDemand; }

// Every reader kind, for the case tables.
inline std::vector<ReaderKind> allReaderKinds() {
    return {ReaderKind::Full, ReaderKind::OnDemand, ReaderKind::Core, ReaderKind::CoreOnDemand};
}

// The read options of the core kinds.
inline kalep::ReadOptions coreOptions(ReaderKind kind, bool lenient) {
    kalep::ReadOptions options;
    options.lenient(lenient);
    if (kind == ReaderKind::CoreOnDemand) {
        options.leaveInFileAbove(kalep::OnDemandFileReader::defaultLeaveInFileAbove)
            .leaveInFile(kalep::Tag(0x7FE0, 0x0010));
    }
    return options;
}

struct Reading {
    // The classic data set (classic kinds) or the core one (core kinds);
    // tree() gives whichever was read.
    std::unique_ptr<kalep::DicomData> data;
    kalep::DataSet coreData;
    std::vector<kalep::ReadIssue> issues;
    // The encoding the classic reader found (classic kinds only).
    kalep::EncodingMode mode = kalep::ExplicitVR;
    bool bigEndian = false;
    // The failure, when the read threw: the classic exception's message
    // (for the core kinds the Error's classicMessage()), tag and position,
    // and for the core kinds the Error's code.
    bool threw = false;
    std::string message;
    bool hasTag = false;
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    std::uint64_t position = 0;
    std::optional<kalep::Errc> errc;

    const kalep::DataSet& tree() const { return data ? static_cast<const kalep::DataSet&>(*data) : coreData; }
};

inline Reading readWith(ReaderKind kind, const std::string& path, bool lenient) {
    Reading reading;
    if (isCore(kind)) {
        try {
            reading.coreData = kalep::readFile(path, coreOptions(kind, lenient), reading.issues);
        } catch (const kalep::Error& error) {
            reading.threw = true;
            reading.message = error.classicMessage();
            reading.errc = error.errc();
            reading.hasTag = error.tag().has_value();
            reading.group = error.tag() ? error.tag()->group() : 0;
            reading.element = error.tag() ? error.tag()->element() : 0;
            reading.position = error.offset().value_or(0);
        }
        return reading;
    }
    kalep::FileReader full;
    kalep::OnDemandFileReader onDemand;
    kalep::FileReader& reader = kind == ReaderKind::Full ? full : onDemand;
    reader.setLenient(lenient);
    try {
        if (kind == ReaderKind::Full) {
            reading.data = std::make_unique<kalep::DicomData>();
            full.open(reading.data.get(), path.c_str());
        } else {
            auto data = std::make_unique<kalep::OnDemandDicomData>();
            kalep::OnDemandDicomData& target = *data;
            reading.data = std::move(data);
            onDemand.open(target, path.c_str());
        }
    } catch (const kalep::Exception& error) {
        reading.threw = true;
        reading.message = error.getMessage();
        reading.hasTag = error.hasTag();
        reading.group = error.getGroup();
        reading.element = error.getElement();
        reading.position = error.getPosition();
    }
    reading.issues = reader.getReadIssues();
    reading.mode = reader.getMode();
    reading.bigEndian = reader.isBigEndian();
    return reading;
}

// The bytes of a value, wherever it is stored.
template <class Holder>
std::string bytesOf(const Holder* holder) {
    if (holder == nullptr) return "<missing>";
    std::string bytes(holder->valueLength(), '\0');
    const std::size_t got = bytes.empty() ? 0 : holder->readValue(&bytes[0], 0, bytes.size());
    bytes.resize(got);
    return bytes;
}

// The same through the core accessors.
inline std::string bytesOf(const kalep::DataElement* element) {
    if (element == nullptr) return "<missing>";
    const std::vector<std::uint8_t> bytes = element->bytes();
    return std::string(bytes.begin(), bytes.end());
}

// The bytes of the element of tag in set, "<missing>" when absent.
inline std::string bytesAt(const kalep::DataSet& set, kalep::Tag tag) { return bytesOf(set.find(tag)); }

// Item index of the element of tag in set, null when there is none.
inline const kalep::DataSet* itemAt(const kalep::DataSet& set, kalep::Tag tag, std::size_t index) {
    const kalep::DataElement* element = set.find(tag);
    if (element == nullptr || index >= element->items().size()) return nullptr;
    return &element->items()[index];
}

// Where two data sets differ, through the core accessors (tag, VR, length,
// kind, value bytes, items, fragments), the first difference in words; empty
// when they are the same.
inline std::string coreDifference(const kalep::DataSet& expected, const kalep::DataSet& actual,
                                  const std::string& where = "top") {
    auto e = expected.begin();
    auto a = actual.begin();
    for (; e != expected.end() && a != actual.end(); ++e, ++a) {
        const std::string at = where + " " + e->tag().toString();
        if (e->tag() != a->tag()) return at + ": tag " + a->tag().toString() + " instead";
        if (e->vr() != a->vr()) return at + ": VR differs";
        if (e->kind() != a->kind()) return at + ": kind differs";
        if (e->length() != a->length()) return at + ": length differs";
        if (e->kind() == kalep::DataElement::Kind::Bytes && e->bytes() != a->bytes()) return at + ": value differs";
        if (e->kind() == kalep::DataElement::Kind::Fragments) {
            if (e->fragmentCount() != a->fragmentCount()) return at + ": fragment count differs";
            for (std::size_t i = 0; i < e->fragmentCount(); ++i) {
                if (e->fragment(i) != a->fragment(i)) return at + ": fragment " + std::to_string(i) + " differs";
            }
        }
        if (e->kind() == kalep::DataElement::Kind::Items) {
            if (e->items().size() != a->items().size()) return at + ": item count differs";
            for (std::size_t i = 0; i < e->items().size(); ++i) {
                const std::string inner =
                    coreDifference(e->items()[i], a->items()[i], at + " item " + std::to_string(i + 1));
                if (!inner.empty()) return inner;
            }
        }
    }
    if (e != expected.end()) return where + ": " + e->tag().toString() + " missing";
    if (a != actual.end()) return where + ": " + a->tag().toString() + " extra";
    if (!(expected.meta() == actual.meta())) return where + ": file meta differs";
    return {};
}

}  // namespace kalep_test
