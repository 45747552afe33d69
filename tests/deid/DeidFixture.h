#pragma once
// Small in-memory data sets for the de-identification tests: elements by
// tag and text, sequences of items, and lookups of the result.

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Sequence.h"
#include "kalep/deid/Deidentify.h"

#include <memory>
#include <string>

namespace deidtest {

const std::string kKey = "test key: 32 bytes of secret!!!!";

inline void putText(kalep::SequenceBase& item, std::uint16_t group, std::uint16_t element, const std::string& text) {
    kalep::Element made(group, element);
    made.setString(text.c_str());
    item.addElement(made);
}

inline void putUid(kalep::SequenceBase& item, std::uint16_t group, std::uint16_t element, const std::string& uid) {
    kalep::Element made(group, element);
    made.setUid(uid.c_str());
    item.addElement(made);
}

// Adds a sequence element with one item and returns that item.
inline kalep::SequenceBase& putItem(kalep::SequenceBase& item, std::uint16_t group, std::uint16_t element) {
    kalep::ElementBase* sequence = item.search(group, element);
    if (sequence == nullptr) {
        item.addElement(kalep::Element(group, element));
        sequence = item.search(group, element);
    }
    sequence->addSequence(std::make_unique<kalep::Sequence>());
    return *sequence->getSequence(static_cast<unsigned>(sequence->getSequenceCount() - 1));
}

// The value as text without padding; "<absent>" when the tag is missing.
inline std::string valueOf(const kalep::SequenceBase& item, std::uint16_t group, std::uint16_t element) {
    const kalep::ElementBase* found = item.search(group, element);
    if (found == nullptr) return "<absent>";
    std::string text = found->getString();
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// The value bytes as text whatever the VR (a private attribute made in
// memory is UN), without padding; "<absent>" when the tag is missing.
inline std::string rawValueOf(const kalep::SequenceBase& item, std::uint16_t group, std::uint16_t element) {
    const kalep::ElementBase* found = item.search(group, element);
    if (found == nullptr) return "<absent>";
    std::string text(found->valueLength(), '\0');
    text.resize(found->readValue(&text[0], 0, text.size()));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// The record of a tag at a depth, or null.
inline const kalep::DeidentifyRecord* recordOf(const kalep::DeidentifyReport& report, std::uint16_t group,
                                               std::uint16_t element, int depth = 0) {
    for (const kalep::DeidentifyRecord& record : report.records) {
        if (record.group == group && record.element == element && record.depth == depth) return &record;
    }
    return nullptr;
}

inline kalep::DeidentifyOptions optionsWith(std::initializer_list<kalep::ProfileOption> chosen,
                                            const std::string& key = kKey) {
    kalep::DeidentifyOptions options;
    options.key = key;
    for (kalep::ProfileOption option : chosen) options.profile.set(option);
    return options;
}

// Whether text is a UID of the 2.25 form: decimal digits, no leading zero, at most 64 characters.
inline bool isUuidDerivedUid(const std::string& text) {
    if (text.size() > 64 || text.rfind("2.25.", 0) != 0 || text.size() == 5) return false;
    const std::string digits = text.substr(5);
    if (digits.size() > 1 && digits[0] == '0') return false;
    return digits.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace deidtest
