// The core API in one program, as the Doxygen main page shows it: read a
// file three ways, read typed values, walk a sequence, edit, write
// atomically, go through DICOM JSON and back, and report an error by code.
//
//   core_tour IN MULTIFRAME OUT_DIR
#include <kalep/kalep.h>

#include <cstdio>
#include <string>

using namespace kalep;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IN MULTIFRAME OUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string out = std::string(argv[3]) + "/core_tour.dcm";
    try {
        DataSet ds = readFile(argv[1]);                                            // throws kalep::Error
        DataSet big = readFile(argv[2], ReadOptions().leaveInFileAbove(4096));     // large values stay in the file
        DataSet head = readFile(argv[2], ReadOptions().stopBefore(tags::PixelData));
        std::printf("pixel data in memory: %s, in head: %s\n",
                    big.find(tags::PixelData) && big.find(tags::PixelData)->inMemory() ? "yes" : "no",
                    head.contains(tags::PixelData) ? "yes" : "no");

        std::string name = ds.text(tags::PatientName);                           // UTF-8 by the set in effect
        std::optional<std::uint16_t> rows = big.number<std::uint16_t>(tags::Rows);
        std::vector<double> spacing = big.numbers<double>(tags::PixelSpacing);   // DS parsed
        std::printf("name: %s, rows: %s, spacing values: %zu\n", name.c_str(),
                    rows ? std::to_string(*rows).c_str() : "none", spacing.size());

        std::size_t count = 0;
        std::uint64_t bytes = 0;
        for (const DataElement& e : ds) {
            Tag t = e.tag();
            VR v = e.vr();
            std::uint64_t n = e.length();
            (void)t;
            (void)v;
            ++count;
            bytes += n;
        }
        std::printf("elements: %zu, value bytes: %llu\n", count, static_cast<unsigned long long>(bytes));
        if (const DataElement* s = ds.find(tags::ReferencedSeriesSequence)) {
            for (const DataSet& item : s->items()) {
                std::printf("referenced series: %s\n", item.text(tags::SeriesInstanceUID).c_str());
            }
        }

        ds.setText(tags::SpecificCharacterSet, "ISO_IR 192");
        ds.setText(tags::PatientName, "山田^太郎");                              // encoded by the set in effect
        ds.setNumber(tags::Rows, std::uint16_t{512});
        ds.remove(tags::PatientID);
        writeFile(ds, out, WriteOptions().transferSyntax(TransferSyntax::ExplicitVRLittleEndian));  // atomic

        const DataSet written = readFile(out);
        std::printf("written name: %s, rows: %u, patient id present: %s\n", written.text(tags::PatientName).c_str(),
                    static_cast<unsigned>(written.number<std::uint16_t>(tags::Rows).value_or(0)),
                    written.contains(tags::PatientID) ? "yes" : "no");

        std::string json = toJson(ds);
        DataSet back = fromJson(json);
        std::printf("json round trip: %s\n", back.text(tags::PatientName) == ds.text(tags::PatientName) ? "same" : "differs");
    } catch (const Error& error) {
        std::fprintf(stderr, "core_tour: %s\n", error.what());
        return 1;
    }

    Result<DataSet> r = tryReadFile(std::string(argv[3]) + "/no-such-file.dcm");
    if (!r) {
        std::printf("missing file: %s (%s)\n", r.error().code().message().c_str(),
                    r.error().errc() == Errc::NotFound ? "NotFound" : "another code");
    }
    return 0;
}
