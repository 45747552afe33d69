// The command's DICOM JSON output through the library's writer.

#include "JsonWriter.h"

#include <streambuf>

namespace kalep_tool {

namespace {

// Passes text on to another stream buffer, counting it, so that the
// command knows whether a cut object had begun to reach the output.
class CountingBuffer : public std::streambuf {
public:
    explicit CountingBuffer(std::streambuf* target) : target(target) {}
    std::uint64_t count() const { return written; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        if (traits_type::eq_int_type(target->sputc(traits_type::to_char_type(c)), traits_type::eof())) {
            return traits_type::eof();
        }
        ++written;
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const std::streamsize put = target->sputn(text, count);
        written += static_cast<std::uint64_t>(put > 0 ? put : 0);
        return put;
    }
    int sync() override { return target->pubsync(); }

private:
    std::streambuf* target;
    std::uint64_t written = 0;
};

kalep::JsonOptions libraryOptions(const JsonOptions& options) {
    kalep::JsonOptions made;
    made.indent(options.indent);
    if (options.bulkDataThreshold >= 0) {
        made.bulkDataAbove(static_cast<std::uint64_t>(options.bulkDataThreshold));
    }
    // A value with no byte range of its own is referenced by its place in
    // the source file.
    made.bulkDataUri([source = options.sourcePath](const kalep::BulkData& bulk) -> std::optional<std::string> {
        if (!bulk.file.empty()) {
            return kalep::fileRangeUri(bulk);
        }
        return kalep::fileUri(source) + "#" + std::string(bulk.path);
    });
    return made;
}

}  // namespace

void writeDataSetJson(std::ostream& out, const kalep::DataSet& dataSet, const JsonOptions& options) {
    CountingBuffer counting(out.rdbuf());
    std::ostream counted(&counting);
    try {
        kalep::writeJson(dataSet, counted, libraryOptions(options));
    } catch (...) {
        if (counting.count() > 0) {
            out << '\n';
        }
        if (!counted) {
            out.setstate(std::ios::badbit);
        }
        throw;
    }
    if (!counted) {
        out.setstate(std::ios::badbit);
    }
}

nlohmann::ordered_json attributeToJson(const kalep::DataElement& element, const JsonOptions& options) {
    return nlohmann::ordered_json::parse(kalep::toJson(element, libraryOptions(options)));
}

}  // namespace kalep_tool
