#pragma once
// Reads a fixture file with either reader (FileReader into a DicomData,
// OnDemandFileReader into an OnDemandDicomData), strict or lenient, and
// keeps what the read gave: the data set, the read issues, or the exception.

#include "kalep/DicomData.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/io/ReadIssue.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kalep_test {

enum class ReaderKind { Full, OnDemand };

inline std::ostream& operator<<(std::ostream& out, ReaderKind kind) {
    return out << (kind == ReaderKind::Full ? "FileReader" : "OnDemandFileReader");
}

struct Reading {
    std::unique_ptr<kalep::DicomData> data;
    std::vector<kalep::ReadIssue> issues;
    kalep::EncodingMode mode = kalep::ExplicitVR;
    bool bigEndian = false;
    // The exception, when the read threw one.
    bool threw = false;
    std::string message;
    bool hasTag = false;
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    std::uint64_t position = 0;
};

inline Reading readWith(ReaderKind kind, const std::string& path, bool lenient) {
    Reading reading;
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

}  // namespace kalep_test
