// libFuzzer target for de-identification: the input is read leniently from
// memory, de-identified under a fixed test key by the basic profile and by
// every option at once (with the safe private list), and written to memory.
// Findings (each aborts with what went wrong): a crash, a sanitizer report,
// an exception other than kalep::Exception, and a written result that does
// not read back or lacks Patient Identity Removed YES, and, under the basic
// profile, one that keeps a private attribute or its original SOP Instance
// UID.

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/FileWriter.h"
#include "kalep/deid/Deidentify.h"
#include "kalep/deid/SafePrivate.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "deidentify finding: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

kalep::DeidentifyOptions optionsFor(bool everything) {
    kalep::DeidentifyOptions options;
    options.key = "the fixed key of the deidentify fuzz target";
    if (everything) {
        for (std::size_t i = 0; i < kalep::kProfileOptionCount; ++i) {
            const auto option = static_cast<kalep::ProfileOption>(i);
            if (option != kalep::ProfileOption::RetainLongFullDates) options.profile.set(option);
        }
        options.safePrivate = kalep::knownSafePrivateAttributes();
        options.patients["FUZZ"] = {"Mapped^Name", "MAPPED"};
    }
    return options;
}

void deidentifyAndCheck(const std::uint8_t* bytes, std::size_t size, bool everything) {
    kalep::DicomData data;
    kalep::FileReader reader;
    reader.setLenient(true);
    try {
        reader.read(&data, bytes, size, "fuzz-input");
    } catch (const kalep::Exception&) {
        return;  // nothing read
    }
    const std::string originalUid = data.search(0x0008, 0x0018) ? trimmed(data.getString(0x0008, 0x0018)) : "";
    std::vector<std::uint8_t> written;
    try {
        kalep::deidentify(data, optionsFor(everything));
        kalep::FileWriter writer;
        writer.setImplicitVR(0);
        writer.write(&data, written);
    } catch (const kalep::Exception&) {
        return;  // a value the data set cannot give, or a data set the writer refuses
    }
    kalep::DicomData reread;
    try {
        kalep::FileReader().read(&reread, written.data(), written.size(), "fuzz-output");
    } catch (const kalep::Exception& error) {
        finding("the de-identified output does not read back: " + error.getMessage());
    }
    if (trimmed(reread.getString(0x0012, 0x0062)) != "YES") {
        finding("no Patient Identity Removed YES");
    }
    if (!everything && !originalUid.empty() && reread.search(0x0008, 0x0018) &&
        trimmed(reread.getString(0x0008, 0x0018)) == originalUid) {
        finding("the original SOP Instance UID stayed");
    }
    if (!everything) {
        for (const kalep::ElementBase& element : reread) {
            if (element.groupID() % 2 != 0) {
                finding("a private attribute stayed under the basic profile");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    // The dictionary lives while any element does; one element kept for the
    // whole run spares loading it for every input.
    static const kalep::Element dictionaryKeeper(0x0008, 0x0005);
    (void)dictionaryKeeper;
    deidentifyAndCheck(bytes, size, false);
    deidentifyAndCheck(bytes, size, true);
    return 0;
}
