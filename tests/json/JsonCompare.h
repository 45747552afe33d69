#pragma once
// Compares two data sets as the DICOM JSON model carries them: the same
// tags in order, the same VRs, the same value bytes, the same items and
// fragments, recursively; group lengths (which the model leaves out) are
// skipped in the expected set, and text values compare without their
// trailing padding. Each difference is a line naming its place.

#include "kalep/kalep.h"

#include <string>

namespace kalep_test {

inline std::string tagName(kalep::Tag tag) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", tag.group(), tag.element());
    return text;
}

inline void compareSets(const std::string& where, const kalep::DataSet& expected, const kalep::DataSet& actual,
                        std::string& differences);

inline void compareElements(const std::string& here, const kalep::DataElement& expected,
                            const kalep::DataElement& actual, std::string& differences) {
    if (expected.vr() != actual.vr()) {
        differences += here + ": VR " + std::string(kalep::codeOf(actual.vr())) + ", expected " +
                       std::string(kalep::codeOf(expected.vr())) + "\n";
    }
    if (expected.kind() != actual.kind()) {
        differences += here + ": another kind of value\n";
        return;
    }
    if (expected.kind() == kalep::DataElement::Kind::Items) {
        const auto want = expected.items();
        const auto got = actual.items();
        if (want.size() != got.size()) {
            differences += here + ": " + std::to_string(got.size()) + " items, expected " +
                           std::to_string(want.size()) + "\n";
            return;
        }
        for (std::size_t k = 0; k < want.size(); ++k) {
            compareSets(here + " item " + std::to_string(k + 1), want[k], got[k], differences);
        }
        return;
    }
    if (expected.kind() == kalep::DataElement::Kind::Fragments) {
        if (expected.fragmentCount() != actual.fragmentCount()) {
            differences += here + ": " + std::to_string(actual.fragmentCount()) + " fragments, expected " +
                           std::to_string(expected.fragmentCount()) + "\n";
            return;
        }
        for (std::size_t k = 0; k < expected.fragmentCount(); ++k) {
            if (expected.fragment(k) != actual.fragment(k)) {
                differences += here + " fragment " + std::to_string(k) + ": bytes differ\n";
            }
        }
        return;
    }
    std::vector<std::uint8_t> want = expected.bytes();
    std::vector<std::uint8_t> got = actual.bytes();
    if (kalep::traitsOf(expected.vr()).kind == kalep::VRKind::Text) {
        // Padding is no part of a text value: the model keeps none, the
        // writer adds the one byte an odd length needs.
        for (auto* bytes : {&want, &got}) {
            while (!bytes->empty() && (bytes->back() == ' ' || bytes->back() == '\0')) bytes->pop_back();
        }
    }
    if (want != got) {
        differences += here + ": value \"" + std::string(got.begin(), got.end()) + "\", expected \"" +
                       std::string(want.begin(), want.end()) + "\"\n";
    }
}

// Both element lists in step by tag: a missing element is reported as
// missing and the rest still compared.
inline void compareSets(const std::string& where, const kalep::DataSet& expected, const kalep::DataSet& actual,
                        std::string& differences) {
    auto want = expected.begin();
    auto got = actual.begin();
    const std::string prefix = where.empty() ? "" : where + " ";
    const auto skip = [&] {
        while (want != expected.end() && want->tag().element() == 0x0000) ++want;
    };
    skip();
    while (want != expected.end() || got != actual.end()) {
        if (got == actual.end() || (want != expected.end() && want->tag() < got->tag())) {
            differences += prefix + tagName(want->tag()) + ": missing\n";
            ++want;
        } else if (want == expected.end() || got->tag() < want->tag()) {
            differences += prefix + tagName(got->tag()) + ": not expected\n";
            ++got;
        } else {
            compareElements(prefix + tagName(want->tag()), *want, *got, differences);
            ++want;
            ++got;
        }
        skip();
    }
}

// Every difference of actual from expected, one a line; empty when alike.
inline std::string dataSetDifferences(const kalep::DataSet& expected, const kalep::DataSet& actual) {
    std::string differences;
    compareSets("", expected, actual, differences);
    return differences;
}

}  // namespace kalep_test
