// libFuzzer target for lenient reading. The input is read from memory by
// FileReader and OnDemandFileReader, both lenient, and by a strict
// FileReader. Findings (each aborts with what differs):
// - a lenient read that throws, crashes or trips a sanitizer;
// - the two lenient readers disagreeing (issues or tree);
// - a lenient read that lost what the strict read kept: where the lenient
//   read changed no encoding, a file that reads strictly must read to the
//   same tree without an issue, and a file that fails strictly must keep
//   every top-level element the strict read had stored, end in the same
//   error unless it went on past an item that overran, and report nothing
//   but that error otherwise.

#include "TreeCompare.h"

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/io/ReadIssue.h"
#include "kalep/Sequence.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const inputName = "fuzz-input";

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "lenient reader finding: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string describe(const std::vector<kalep::ReadIssue>& issues) {
    std::string text;
    for (const kalep::ReadIssue& issue : issues) {
        text += (issue.isError() ? "  error: " : "  warning: ") + issue.message + "\n";
    }
    return text;
}

bool changedEncoding(const std::vector<kalep::ReadIssue>& issues) {
    for (const kalep::ReadIssue& issue : issues) {
        if (issue.code == kalep::ReadIssue::Code::MissingTransferSyntax ||
            issue.code == kalep::ReadIssue::Code::WrongEncoding ||
            issue.code == kalep::ReadIssue::Code::BigEndianDataSet) {
            return true;
        }
    }
    return false;
}

bool wentPastAnOverrun(const std::vector<kalep::ReadIssue>& issues) {
    for (const kalep::ReadIssue& issue : issues) {
        if (issue.code == kalep::ReadIssue::Code::ItemBeyondSequence) return true;
    }
    return false;
}

void expectSameTree(const char* what, const kalep::SequenceBase& expected, const kalep::SequenceBase& actual) {
    const kalep_test::TreeDifferences differences = kalep_test::compareTrees(expected, actual, {});
    if (!differences.empty()) {
        std::string text;
        for (const std::string& difference : differences.all()) text += "\n  " + difference;
        finding(std::string(what) + ":" + text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The dictionary lives while any element does; one element kept for the
    // whole run spares loading it for every input.
    static const kalep::Element dictionaryKeeper(0x0008, 0x0005);
    (void)dictionaryKeeper;

    kalep::DicomData lenient;
    kalep::FileReader lenientReader;
    lenientReader.setLenient(true);
    kalep::OnDemandDicomData onDemand;
    kalep::OnDemandFileReader onDemandReader;
    onDemandReader.setLenient(true);
    try {
        lenientReader.read(&lenient, data, size, inputName);
        onDemandReader.read(onDemand, data, size, inputName);
    } catch (const kalep::Exception& error) {
        finding("a lenient read threw: " + error.getMessage());
    }
    const std::vector<kalep::ReadIssue>& issues = lenientReader.getReadIssues();
    if (describe(issues) != describe(onDemandReader.getReadIssues())) {
        finding("the lenient readers report differently:\n full:\n" + describe(issues) + " on demand:\n" +
                describe(onDemandReader.getReadIssues()));
    }
    expectSameTree("the lenient readers read different trees", lenient, onDemand);
    if (lenientReader.getMode() != onDemandReader.getMode() ||
        lenientReader.isBigEndian() != onDemandReader.isBigEndian()) {
        finding("the lenient readers chose different encodings");
    }
    if (changedEncoding(issues)) {
        return 0;  // read in another encoding than the strict reader's: nothing to compare
    }

    kalep::DicomData strict;
    kalep::FileReader strictReader;
    try {
        strictReader.read(&strict, data, size, inputName);
    } catch (const kalep::Exception& error) {
        if (!lenientReader.hasReadError() && !wentPastAnOverrun(issues)) {
            finding("strict fails, lenient reports no error: " + error.getMessage());
        }
        if (!wentPastAnOverrun(issues)) {
            if (issues.size() != 1 || issues.back().message != error.getMessage()) {
                finding("strict: " + error.getMessage() + "\nlenient:\n" + describe(issues));
            }
        }
        // Every top-level element the strict read had stored is kept. A
        // read that went on past an overrun may meet a tag again further on,
        // and the later element replaces the earlier as in any read; its
        // value is compared only where the reads stopped at the same place.
        const bool sameEnd = !wentPastAnOverrun(issues);
        for (const kalep::ElementBase& element : strict) {
            const kalep::ElementBase* kept = lenient.search(element.groupID(), element.elementID());
            if (kept == nullptr) {
                finding("lenient lost " + kalep_test::tree_compare_detail::tagText(element) + " that the strict read kept");
            }
            if (sameEnd && element.getSequenceCount() == 0 && kept->getSequenceCount() == 0 &&
                kalep_test::tree_compare_detail::valueBytes(element) != kalep_test::tree_compare_detail::valueBytes(*kept)) {
                finding("lenient read another value of " + kalep_test::tree_compare_detail::tagText(element));
            }
        }
        return 0;
    }
    if (!issues.empty()) {
        finding("strict reads it, lenient reports:\n" + describe(issues));
    }
    expectSameTree("strict and lenient read different trees", strict, lenient);
    return 0;
}
