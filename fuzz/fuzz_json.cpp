// libFuzzer target for the DICOM JSON layer. An input that starts with "{"
// is a JSON document for fromJson; any other is a file read leniently from
// memory, whose toJson text is read back with fromJson. Findings (each
// aborts with what happened):
// - a crash, a sanitizer report, or an exception other than kalep::Error;
// - a data set read back from toJson's text whose own text differs: after
//   one trip the model is a fixed point (padding, DS forms and the like go
//   on the first trip only).

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/core/Error.h"
#include "kalep/json/Json.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "json finding: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// The document read back and written again; kalep::Error is an answer.
void checkFixedPoint(const std::string& json) {
    try {
        const kalep::DataSet back = kalep::fromJson(json);
        const std::string again = kalep::toJson(back);
        const std::string third = kalep::toJson(kalep::fromJson(again));
        if (third != again) {
            finding("the model changed on a second trip:\n" + again + "\n" + third);
        }
    } catch (const kalep::Error&) {
    } catch (const std::exception& error) {
        finding(std::string("fromJson or toJson threw something other than kalep::Error: ") + error.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kalep::Element dictionaryKeeper(0x0008, 0x0005);
    (void)dictionaryKeeper;

    if (size > 0 && data[0] == '{') {
        checkFixedPoint(std::string(reinterpret_cast<const char*>(data), size));
        return 0;
    }
    kalep::DicomData read;
    kalep::FileReader reader;
    reader.setLenient(true);
    try {
        reader.read(&read, data, size, "fuzz-input");
    } catch (const kalep::Exception&) {
        return 0;
    }
    std::string json;
    try {
        json = kalep::toJson(read);
    } catch (const kalep::Error&) {
        return 0;
    } catch (const std::exception& error) {
        finding(std::string("toJson threw something other than kalep::Error: ") + error.what());
    }
    checkFixedPoint(json);
    return 0;
}
