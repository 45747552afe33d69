// libFuzzer target for the typed values of the core data set. The input is
// read leniently from memory; then every element at every depth is asked
// for each typed form its VR allows and for a few it does not. Findings
// (each aborts with what happened):
// - a crash, a sanitizer report, or an exception other than kalep::Error;
// - a copy of the data set whose texts differ from the original's (the
//   enclosing items and character sets must follow the copy).

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/model/DataSet.h"
#include "kalep/core/Error.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

namespace {

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "core values finding: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Runs one typed read; kalep::Error is an answer, anything else a finding.
void ask(const char* what, const std::function<void()>& call) {
    try {
        call();
    } catch (const kalep::Error&) {
    } catch (const std::exception& error) {
        finding(std::string(what) + " threw something other than kalep::Error: " + error.what());
    }
}

// Every typed form of every element, and a digest of the texts that decode.
std::string visit(const kalep::DataSet& ds, int depth) {
    std::string texts;
    for (const kalep::DataElement& element : ds) {
        ask("text", [&] { texts += element.text() + "|"; });
        ask("texts", [&] { (void)element.texts(); });
        ask("numbers<double>", [&] { (void)element.numbers<double>(); });
        ask("number<uint16>", [&] { (void)element.number<std::uint16_t>(1); });
        ask("numbers<int64>", [&] { (void)element.numbers<std::int64_t>(); });
        ask("tagValues", [&] { (void)element.tagValues(); });
        ask("personName", [&] { (void)element.personName(); });
        ask("date", [&] { (void)element.date(); });
        ask("time", [&] { (void)element.time(); });
        ask("dateTime", [&] { (void)element.dateTime(); });
        ask("fragment", [&] {
            if (element.fragmentCount() > 0) (void)element.fragment(element.fragmentCount() - 1);
        });
        if (depth < 16) {
            for (const kalep::DataSet& item : element.items()) {
                texts += "[" + visit(item, depth + 1) + "]";
            }
        }
    }
    return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kalep::Element dictionaryKeeper(0x0008, 0x0005);
    (void)dictionaryKeeper;

    kalep::DicomData read;
    kalep::FileReader reader;
    reader.setLenient(true);
    try {
        reader.read(&read, data, size, "fuzz-input");
    } catch (const kalep::Exception&) {
        return 0;
    }
    const std::string original = visit(read, 0);
    const kalep::DataSet copy = read;
    read.clear();  // the copy must not lean on the original
    if (visit(copy, 0) != original) {
        finding("a copy decodes its texts differently");
    }
    return 0;
}
