// kalep dump: the tree printer and the JSON form.

#include "DumpCommand.h"

#include "FileType.h"
#include "JsonText.h"
#include "JsonWriter.h"
#include "TerminalGraphics.h"
#include "Text.h"
#include "Values.h"

#include "kalep/kalep.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <exception>
#include <memory>
#include <stdexcept>

#include <unistd.h>

namespace kalep_tool {

namespace {

const char* const tagColour = "\x1b[36m";
const char* const vrColour = "\x1b[33m";
const char* const valueColour = "\x1b[32m";
const char* const itemColour = "\x1b[35m";
const char* const resetColour = "\x1b[0m";

constexpr std::size_t nameWidth = 34;

class TreePrinter {
public:
    TreePrinter(std::ostream& out, const DumpOptions& options, bool explicitVR)
        : out(out), options(options), explicitVR(explicitVR) {}

    void printMeta(const kalep::FileMeta& meta) {
        out << paint("# File meta information", itemColour) << '\n';
        struct MetaValue {
            std::uint16_t element;
            const std::string& text;
            kalep::VR vr;
        };
        const MetaValue values[] = {
            {0x0002, meta.mediaStorageSopClassUid, kalep::VR::UI},
            {0x0003, meta.mediaStorageSopInstanceUid, kalep::VR::UI},
            {0x0010, meta.transferSyntaxUid, kalep::VR::UI},
            {0x0012, meta.implementationClassUid, kalep::VR::UI},
            {0x0013, meta.implementationVersionName, kalep::VR::SH},
            {0x0016, meta.sourceApplicationEntityTitle, kalep::VR::AE},
        };
        // Shown as the elements the group would hold: the value up to any
        // 0x00 in it, padded to even length, a UID with 0x00 and a text
        // with a space.
        kalep::DataSet group;
        for (const MetaValue& value : values) {
            if (value.text.empty()) {
                continue;
            }
            const std::string text = value.text.substr(0, value.text.find('\0'));
            std::vector<std::uint8_t> bytes(text.begin(), text.end());
            if (bytes.size() % 2 != 0) {
                bytes.push_back(value.vr == kalep::VR::UI ? '\0' : ' ');
            }
            group.setBytes(kalep::Tag(0x0002, value.element), value.vr, bytes);
        }
        for (const kalep::DataElement& element : group) {
            printElement(element, kalep::PrivateCreators(), TextDecoder(), 0);
        }
    }

    void printItem(const kalep::DataSet& item, const TextDecoder& enclosing, int depth) {
        const TextDecoder text = TextDecoder::of(item, enclosing);
        const kalep::PrivateCreators creators(item);
        for (const kalep::DataElement& element : item) {
            printElement(element, creators, text, depth);
        }
    }

private:
    // Spaces after a name up to the value column (at least one). Counted in
    // characters: names may hold multi-byte ones (’).
    static std::string padding(const std::string& name) {
        std::size_t characters = 0;
        for (const char c : name) {
            characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        }
        return std::string(characters < nameWidth ? nameWidth - characters + 1 : 1, ' ');
    }

    std::string paint(const std::string& text, const char* colour) const {
        return options.colour ? colour + text + resetColour : text;
    }

    void printElement(const kalep::DataElement& element, const kalep::PrivateCreators& creators,
                      const TextDecoder& text, int depth) {
        const ValueKind kind = kindOf(element);
        const kalep::VR vr = kind == ValueKind::Sequence ? kalep::VR::SQ : element.vr();
        const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
        char length[16];
        if (kind == ValueKind::Sequence || kind == ValueKind::Fragments) {
            std::snprintf(length, sizeof length, "%8s", "-");
        } else {
            std::snprintf(length, sizeof length, "%8u", static_cast<unsigned>(element.length()));
        }
        std::string name = kalep::elementName(element, creators);
        if (name.empty()) {
            name = "?";
        }
        const kalep::Tag tag = element.tag();
        out << indent << paint(tagText(tag.group(), tag.element()), tagColour) << ' '
            << paint(std::string(kalep::codeOf(vr)), vrColour) << ' ' << length << "  " << name;

        if (kind == ValueKind::Sequence) {
            const std::size_t count = element.items().size();
            out << padding(name) << count << (count == 1 ? " item" : " items") << '\n';
            std::size_t number = 0;
            for (const kalep::DataSet& item : element.items()) {
                const long long itemLength = encodedLength(item);
                out << indent << "  "
                    << paint("Item #" + std::to_string(++number), itemColour) << "  length " << itemLength << '\n';
                printItem(item, text, depth + 2);
            }
            return;
        }
        if (kind == ValueKind::Fragments) {
            const std::size_t count = element.fragmentCount();
            out << padding(name) << "encapsulated, " << count - 1 << (count == 2 ? " fragment" : " fragments") << '\n';
            for (std::size_t index = 0; index < count; ++index) {
                const std::string label = index == 0 ? "Offset table" : "Fragment #" + std::to_string(index);
                out << indent << "  " << paint(label, itemColour) << "  length " << element.fragmentLength(index)
                    << '\n';
            }
            return;
        }
        const std::string value = renderValue(element, kind, vr, text);
        if (!value.empty()) {
            out << padding(name) << paint(value, valueColour);
        }
        out << '\n';
    }

    // The value as text, from no more bytes than the shown width needs.
    std::string renderValue(const kalep::DataElement& element, ValueKind kind, kalep::VR vr,
                            const TextDecoder& text) const {
        const std::size_t width = options.width;
        const std::size_t length = static_cast<std::size_t>(element.length());
        std::size_t limit = length;
        if (width > 0) {
            // A shown character takes at most a few bytes of text, and every
            // number or hex byte takes at least two characters.
            limit = std::min(length, width * 8 + 64);
        }
        const std::vector<std::uint8_t> bytes = readValue(element, limit);
        const bool partial = bytes.size() < length;
        std::string shown;
        switch (kind) {
        case ValueKind::Text:
        case ValueKind::PersonName:
        case ValueKind::DecimalString:
        case ValueKind::IntegerString:
            shown = escapeControls(
                trimPadding(text.decode(bytes.data(), bytes.size(), std::string(kalep::codeOf(vr))).text, vr));
            break;
        case ValueKind::Integer:
        case ValueKind::Real:
            shown = numberText(vr, bytes);
            break;
        case ValueKind::AttributeTag:
            shown = tagValuesText(bytes);
            break;
        default:
            for (const std::uint8_t byte : bytes) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02X", byte);
                if (!shown.empty()) shown += ' ';
                shown += hex;
            }
            break;
        }
        bool cut = false;
        if (width > 0) {
            shown = cutToWidth(shown, width, cut);
        }
        if (cut || partial) {
            shown += "...";
        }
        return shown;
    }

    // The bytes an item's elements take in the file's encoding, as the
    // defined length of the item (and its nested items) would say.
    long long encodedLength(const kalep::DataSet& item) const {
        long long length = 0;
        kalep::walk(item, [&](const kalep::ElementVisit& visit) {
            const kalep::DataElement& element = visit.element;
            const ValueKind kind = kindOf(element);
            length += headerLength(element, kind);
            if (kind == ValueKind::Sequence) {
                // Each item's header; the walk adds what the items hold.
                length += 8 * static_cast<long long>(element.items().size());
            } else if (kind == ValueKind::Fragments) {
                for (std::size_t index = 0; index < element.fragmentCount(); ++index) {
                    length += 8 + static_cast<long long>(element.fragmentLength(index));
                }
                length += 8;  // the sequence delimiter ends encapsulated data
            } else {
                length += static_cast<long long>(element.length());
            }
            return kalep::WalkControl::Continue;
        });
        return length;
    }

    // An element header's bytes: 8, or 12 for an explicit VR of the long
    // form.
    long long headerLength(const kalep::DataElement& element, ValueKind kind) const {
        if (!explicitVR) {
            return 8;
        }
        if (kind == ValueKind::Sequence) {
            return 12;
        }
        return kalep::traitsOf(element.vr()).longHeader ? 12 : 8;
    }

    std::ostream& out;
    const DumpOptions& options;
    bool explicitVR;
};

void dumpTree(const ReadDataSet& read, const DumpOptions& options, std::ostream& out) {
    const kalep::DataSet& data = read.data;
    const bool explicitVR = read.encoding.explicitVR;
    TreePrinter printer(out, options, explicitVR);
    printer.printMeta(data.meta());
    std::string heading = "# Data set, ";
    heading += explicitVR ? "explicit VR" : "implicit VR";
    heading += read.encoding.bigEndian ? " big endian" : " little endian";
    const std::string& syntax = data.meta().transferSyntaxUid;
    if (!read.encoding.preamble) {
        heading += " (no file meta information)";
    } else {
        heading += " (" + escapeControls(syntax) + ")";  // the file's own text
    }
    out << (options.colour ? std::string(itemColour) + heading + resetColour : heading) << '\n';
    printer.printItem(data, TextDecoder(), 0);
}

std::string plural(std::uint32_t count, const char* one) {
    return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

// The codec of a transfer syntax: "uncompressed" for the native ones, else
// the syntax's name.
std::string codecName(const std::string& uid) {
    const kalep::PixelEncoding encoding = kalep::pixelEncodingOf(uid);
    if (encoding == kalep::PixelEncoding::Native) {
        return "uncompressed";
    }
    if (const kalep::TransferSyntax* syntax = kalep::TransferSyntax::find(uid)) {
        return std::string(syntax->name());
    }
    return "transfer syntax " + escapeControls(uid);
}

// Frame 1 as a thumbnail in the terminal's protocol, then a line end;
// nothing when it cannot be drawn (the dump itself has said what it can).
void showThumbnail(const kalep::DataSet& data, GraphicsProtocol protocol, std::ostream& out) {
    std::string picture;
    try {
        kalep::Bitmap bitmap = kalep::render(data, 0);
        const kalep::PictureSize size = kalep::fitInside(bitmap.width, bitmap.height, 128, 128);
        if (size.width < bitmap.width || size.height < bitmap.height) {
            bitmap = kalep::resample(bitmap, size.width, size.height);
        }
        picture = protocol == GraphicsProtocol::Kitty ? kittyImage(kalep::encodePng(bitmap)) : sixelImage(bitmap);
    } catch (...) {
        return;
    }
    out << picture << '\n';
}

}  // namespace

std::string imageSummary(const kalep::DataSet& data) {
    std::string line = "# Image: ";
    try {
        const kalep::ImageAttributes a = kalep::ImageAttributes::fromData(data);
        line += std::to_string(a.columns()) + " x " + std::to_string(a.rows()) + ", " +
                plural(a.samplesPerPixel(), "sample") + ", " + std::to_string(a.bitsAllocated()) +
                " bits allocated, " + std::to_string(a.bitsStored()) + " stored, " +
                escapeControls(a.photometricInterpretation()) + ", " + plural(a.numberOfFrames(), "frame") + ", ";
    } catch (...) {
        line += "attributes not usable (" + escapeControls(messageOf(std::current_exception())) + "), ";
    }
    return line + codecName(data.meta().transferSyntaxUid);
}

int runDump(const DumpOptions& options, std::ostream& out, std::ostream& err) {
    int status = 0;
    // Asked once, and only when there is a picture to show.
    std::optional<GraphicsProtocol> graphics;
    const bool several = options.files.size() > 1;
    for (const std::string& path : options.files) {
        try {
            // The tree shows the start of each value only, so it always
            // leaves pixel data and fragments in the file and reads just what
            // it shows. The JSON form needs every byte: fully loaded unless
            // asked, or unless BulkDataURI references (byte ranges, which
            // only values left in the file have) are wanted.
            const bool onDemand = !options.json || options.onDemand || options.bulkDataThreshold >= 0;
            // A FIFO would block the read and a directory is no file.
            requireRegularFile(path);
            const ReadDataSet read = readDataSet(path, onDemand, !options.strict);
            const kalep::DataSet& data = read.data;
            // A file of which nothing could be read shows its error alone.
            const bool nothingRead = !read.issues.empty() && read.issues.back().isError() && data.empty() &&
                                     data.meta().transferSyntaxUid.empty() &&
                                     data.meta().mediaStorageSopClassUid.empty();
            if (!nothingRead) {
                if (options.json) {
                    JsonOptions jsonOptions;
                    jsonOptions.bulkDataThreshold = options.bulkDataThreshold;
                    jsonOptions.sourcePath = path;
                    // One file: an indented document; several: one per line.
                    jsonOptions.indent = several ? 0 : 2;
                    writeDataSetJson(out, data, jsonOptions);
                    out << '\n';
                    out.flush();
                    if (!out) {
                        throw std::runtime_error("cannot write the output");
                    }
                } else {
                    if (several) {
                        out << "# " << escapeControls(path) << '\n';
                    }
                    dumpTree(read, options, out);
                    if (data.contains(kalep::tags::PixelData)) {
                        const std::string summary = imageSummary(data);
                        out << (options.colour ? std::string(itemColour) + summary + resetColour : summary) << '\n';
                        if (options.picture) {
                            if (!graphics) {
                                out.flush();
                                graphics = detectGraphics(STDOUT_FILENO);
                            }
                            if (*graphics != GraphicsProtocol::None) {
                                showThumbnail(data, *graphics, out);
                            }
                        }
                    }
                }
            }
            // What the reader corrected, then the error that stopped it.
            if (!read.issues.empty()) {
                out.flush();
            }
            for (const kalep::ReadIssue& issue : read.issues) {
                err << "kalep: " << escapeControls(path) << ": " << (issue.isError() ? "" : "warning: ")
                    << escapeControls(issue.message) << '\n';
                if (issue.isError()) {
                    status = 1;
                }
            }
        } catch (...) {
            out.flush();
            // The library's messages quote the file name and may quote bytes of the file.
            err << "kalep: " << escapeControls(path) << ": " << escapeControls(messageOf(std::current_exception()))
                << '\n';
            status = 1;
        }
    }
    return status;
}

}  // namespace kalep_tool
