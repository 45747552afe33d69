#include "kalep/FileWriter.h"

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileBackedValue.h"
#include "kalep/ItemTags.h"
#include "kalep/LittleEndian.h"
#include "kalep/Sequence.h"
#include "kalep/VR.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

namespace kalep {

namespace {

constexpr std::uint32_t undefinedLength = 0xFFFFFFFFu;
// The largest defined length a 16-bit length field holds: FFFFH itself reads
// back as an undefined length.
constexpr int maxShortLength = 0xFFFE;
// Value bytes are copied to the file through a buffer of at most this size.
constexpr int valueChunkSize = 64 * 1024;

const char* const openFailedMessage = "ファイルを開けませんでした";
const char* const writeFailedMessage = "ファイル書き込みに失敗";

[[noreturn]] void throwForTag(const char* message, std::uint16_t group, std::uint16_t element) {
    throw Exception(formatString("FileWriter.write(): %s (%04x,%04x)", message, group, element));
}

// How an element is laid out after its tag.
enum class Layout {
    Value,         // a length and the element's own value bytes
    Sequence,      // undefined length, nested items, sequence delimiter
    Encapsulated,  // undefined length, fragments of defined length, sequence delimiter
};

struct ElementForm {
    Layout layout;
    // The VR code an explicit-VR header carries.
    std::string vr;
};

// Decides how element is written, or throws when no encoding keeps all of it:
// a reader tells a sequence from other values only by the VR (the explicit
// code, or the dictionary when reading implicit VR), and fragments only by an
// undefined 32-bit length, so every shape that would drop or garble a part
// of the element is refused. Both encoders use the same rules.
ElementForm classify(const ElementBase& element, bool explicitVR) {
    const std::uint16_t group = element.groupID();
    const std::uint16_t number = element.elementID();
    std::string vr = element.getVR();
    if (vr.size() != 2) {
        vr = "UN";  // an explicit header has room for two letters only
    }
    const ElementBase::ItemList& items = *element.getSequences();

    if (!items.empty() && element.length() > 0) {
        throwForTag("値と項目の両方を持つ要素は書き込めません", group, number);
    }
    const bool nested = std::any_of(items.begin(), items.end(),
        [](const std::unique_ptr<SequenceBase>& item) { return item->getElementCount() > 0; });

    if (vr::isSequence(vr.c_str()) || nested) {
        // Only a tag the dictionary knows as SQ, or does not know at all,
        // reads back as a sequence from an implicit-VR file.
        if (!vr::isSequence(vr.c_str()) && vr != "UN") {
            throwForTag("このVRの要素には項目を書き込めません", group, number);
        }
        if (element.length() > 0) {
            throwForTag("値を持つシーケンス要素は書き込めません", group, number);
        }
        for (const auto& item : items) {
            if (item->length() > 0) {
                throwForTag("シーケンスの項目に値があります", group, number);
            }
        }
        return {Layout::Sequence, "SQ"};
    }
    if (!items.empty()) {
        // Fragments need the 32-bit undefined length.
        if (!vr::isLongLength(vr.c_str())) {
            throwForTag("このVRの要素には項目を書き込めません", group, number);
        }
        return {Layout::Encapsulated, vr};
    }
    if (explicitVR && !vr::isLongLength(vr.c_str()) && element.length() > maxShortLength) {
        throwForTag("2バイトのデータ長で表せない長さの値があります", group, number);
    }
    return {Layout::Value, vr};
}

// The file a value still lies in, if it is not in memory.
void noteBackingFile(const ValueStorage& value, std::set<std::string>& backingFiles) {
    if (const auto* inFile = dynamic_cast<const FileBackedValue*>(&value)) {
        if (inFile->hasFile()) backingFiles.insert(inFile->getPath());
    }
}

// Checks every element that writeElements would write, at every depth, and
// collects the files that values written from it still lie in.
void checkEncodable(const SequenceBase& sequence, bool explicitVR, std::set<std::string>& backingFiles) {
    for (const auto& element : *sequence.getElements()) {
        if (element->elementID() == 0x0000) {
            continue;
        }
        classify(*element, explicitVR);
        if (const auto* stored = dynamic_cast<const Element*>(element.get())) {
            noteBackingFile(stored->getValue(), backingFiles);
        }
        for (const auto& item : *element->getSequences()) {
            if (const auto* stored = dynamic_cast<const Sequence*>(item.get())) {
                noteBackingFile(stored->getValue(), backingFiles);
            }
            checkEncodable(*item, explicitVR, backingFiles);
        }
    }
}

// True when path names one of the files (the same file, by any name).
bool isOneOf(const char* path, const std::set<std::string>& files) {
    for (const std::string& file : files) {
        std::error_code error;
        if (std::filesystem::equivalent(path, file, error)) {
            return true;
        }
    }
    return false;
}

// Copies the value of an element or an item (both offer length and getPart)
// to the file. tagGroup/tagElement name the element in a failure message.
template <class Holder>
void copyValue(ElementEncoder& encoder, std::FILE* file, const Holder& holder,
               std::uint16_t tagGroup, std::uint16_t tagElement) {
    const int total = holder.length();
    if (total <= 0) {
        return;
    }
    std::uint8_t small[256];
    std::vector<std::uint8_t> large;
    std::uint8_t* buffer = small;
    int capacity = static_cast<int>(sizeof small);
    if (total > capacity) {
        capacity = std::min(total, valueChunkSize);
        large.resize(static_cast<std::size_t>(capacity));
        buffer = large.data();
    }
    int offset = 0;
    while (offset < total) {
        const int got = holder.getPart(buffer, offset, std::min(capacity, total - offset));
        if (got <= 0) {
            // A value kept in a file that has since become shorter.
            throwForTag("値を読み込めませんでした", tagGroup, tagElement);
        }
        encoder.writeBytes(buffer, static_cast<std::size_t>(got), file);
        offset += got;
    }
}

// The whole value of an element, read through getPart.
std::vector<std::uint8_t> readValue(const ElementBase& element) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(element.length(), 0)));
    if (!bytes.empty()) {
        const int count = static_cast<int>(bytes.size());
        if (element.getPart(bytes.data(), 0, count) != count) {
            throwForTag("値を読み込めませんでした", element.groupID(), element.elementID());
        }
    }
    return bytes;
}

// (0002,number) holding a copy of the value of the data set's top-level
// element (0008,source); an empty value when there is none.
Element copiedMetaElement(const DicomData& data, std::uint16_t number, std::uint16_t source) {
    const ElementBase* found = data.search(0x0008, source);
    const std::vector<std::uint8_t> bytes = found ? readValue(*found) : std::vector<std::uint8_t>();
    if (bytes.empty()) {
        return Element(0x0002, number);
    }
    return Element(0x0002, number, bytes.data(), static_cast<int>(bytes.size()));
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// ---------------------------------------------------------------- FileWriter

FileWriter::FileWriter()
    : implicitVR(1),
      transferSyntaxUid("1.2.840.10008.1.2"),
      implementationClassUid("999.999.999.1234567890"),
      implementationVersionName("KALEP2005") {}

void FileWriter::setImplicitVR(int flag) { implicitVR = flag; }

// A null text stores the empty string.
void FileWriter::setTransferSyntaxUid(const char* text) { transferSyntaxUid = text ? text : ""; }

void FileWriter::setImplementationClassUid(const char* text) { implementationClassUid = text ? text : ""; }

void FileWriter::setImplementationVersionName(const char* text) { implementationVersionName = text ? text : ""; }

int FileWriter::calcGroupLen(std::uint16_t group, bool explicitVR, const SequenceBase* data) const {
    int total = 0;
    for (const auto& element : *data->getElements()) {
        const std::uint16_t elementGroup = element->groupID();
        if (group != 0xFFFF && elementGroup != group) {
            continue;
        }
        if (elementGroup == group && element->elementID() == 0x0000) {
            continue;
        }
        total += 4;
        total += (explicitVR && element->isLongLengthVR()) ? 8 : 4;
        total += element->length();
        if (element->getSequenceCount() > 0) {
            for (const auto& item : *element->getSequences()) {
                total += 8 + item->length() + calcGroupLen(0xFFFF, explicitVR, item.get()) + 8;
            }
            total += 8;
        }
    }
    return total;
}

void FileWriter::write(const DicomData* data, const char* path) {
    // Everything that can be refused is refused before the output file is
    // opened, so a bad data set never destroys an existing file.
    static const std::uint8_t metaVersion[2] = {0x00, 0x01};
    Sequence meta;
    meta.addElement(Element(0x0002, 0x0001, metaVersion, 2));
    meta.addElement(copiedMetaElement(*data, 0x0002, 0x0016));
    meta.addElement(copiedMetaElement(*data, 0x0003, 0x0018));
    Element text(0x0002, 0x0010);
    text.setUid(transferSyntaxUid.c_str());
    meta.addElement(text);
    text.setElementID(0x0012);
    text.setUid(implementationClassUid.c_str());
    meta.addElement(text);
    text.setElementID(0x0013);
    text.setString(implementationVersionName.c_str());
    meta.addElement(text);
    std::set<std::string> backingFiles;
    checkEncodable(meta, true, backingFiles);
    checkEncodable(*data, implicitVR == 0, backingFiles);
    // Replacing the file that values are still read from would destroy them
    // before they are copied.
    if (path != nullptr && isOneOf(path, backingFiles)) {
        throw Exception("FileWriter.write(): 値の読み込み元のファイルには書き込めません");
    }

    const std::uint32_t groupLength = static_cast<std::uint32_t>(calcGroupLen(0x0002, true, &meta));
    std::uint8_t groupLengthBytes[4];
    le::writeUInt32(groupLengthBytes, groupLength);
    const Element groupLengthElement(0x0002, 0x0000, groupLengthBytes, 4);

    std::unique_ptr<std::FILE, FileCloser> file(path != nullptr ? std::fopen(path, "wb") : nullptr);
    if (!file) {
        throw Exception(openFailedMessage);
    }
    std::setvbuf(file.get(), nullptr, _IOFBF, valueChunkSize);

    ExplicitVREncoder metaEncoder;
    std::unique_ptr<ElementEncoder> encoder;
    if (implicitVR != 0) {
        encoder = std::make_unique<ImplicitVREncoder>();
    } else {
        encoder = std::make_unique<ExplicitVREncoder>();
    }

    static const std::uint8_t preamble[128] = {};
    metaEncoder.writeBytes(preamble, sizeof preamble, file.get());
    metaEncoder.writeBytes("DICM", 4, file.get());
    metaEncoder.writeElement(file.get(), groupLengthElement);
    metaEncoder.writeElements(file.get(), meta);
    // The meta group is the writer's own: group 0002 elements that a data
    // set holds at its top level would repeat it inside the data set, in the
    // data set's encoding, where no reader expects them.
    for (const auto& element : *data->getElements()) {
        if (element->groupID() != 0x0002 && element->elementID() != 0x0000) {
            encoder->writeElement(file.get(), *element);
        }
    }

    // Buffered bytes reach the file only here; a failure now is a failed write.
    if (std::fclose(file.release()) != 0) {
        throw Exception(writeFailedMessage);
    }
}

// ------------------------------------------------------------ ElementEncoder

ElementEncoder::~ElementEncoder() = default;

void ElementEncoder::writeBytes(const void* bytes, std::size_t count, std::FILE* file) {
    if (count == 0) {
        return;
    }
    if (std::fwrite(bytes, 1, count, file) != count) {
        throw Exception(writeFailedMessage);
    }
}

void ElementEncoder::writeUInt16(std::FILE* file, std::uint16_t value) {
    std::uint8_t bytes[2];
    le::writeUInt16(bytes, value);
    writeBytes(bytes, sizeof bytes, file);
}

void ElementEncoder::writeUInt32(std::FILE* file, std::uint32_t value) {
    std::uint8_t bytes[4];
    le::writeUInt32(bytes, value);
    writeBytes(bytes, sizeof bytes, file);
}

void ElementEncoder::writeTag(std::FILE* file, std::uint16_t group, std::uint16_t element) {
    writeUInt16(file, group);
    writeUInt16(file, element);
}

void ElementEncoder::writeItemTag(std::FILE* file, std::uint16_t group, std::uint16_t element,
                                  std::uint32_t length) {
    writeTag(file, group, element);
    writeUInt32(file, length);
}

void ElementEncoder::writeElements(std::FILE* file, const SequenceBase& sequence) {
    for (const auto& element : *sequence.getElements()) {
        if (element->elementID() == 0x0000) {
            continue;
        }
        writeElement(file, *element);
    }
}

void ElementEncoder::writeValue(std::FILE* file, const ElementBase& element) {
    copyValue(*this, file, element, element.groupID(), element.elementID());
}

void ElementEncoder::writeItems(std::FILE* file, const ElementBase& element) {
    for (const auto& item : *element.getSequences()) {
        if (item->length() > 0 || item->getElementCount() == 0) {
            // A fragment (an empty item too): defined length, its bytes.
            writeItemTag(file, itemGroup, itemTag, static_cast<std::uint32_t>(item->length()));
            copyValue(*this, file, *item, element.groupID(), element.elementID());
        } else {
            writeItemTag(file, itemGroup, itemTag, undefinedLength);
            writeElements(file, *item);
            writeItemTag(file, itemGroup, itemDelimitationTag, 0);
        }
    }
    writeItemTag(file, itemGroup, sequenceDelimitationTag, 0);
}

// --------------------------------------------------------- the two encodings

void ExplicitVREncoder::writeElement(std::FILE* file, const ElementBase& element) {
    const ElementForm form = classify(element, true);
    writeTag(file, element.groupID(), element.elementID());
    writeBytes(form.vr.data(), 2, file);
    if (form.layout != Layout::Value) {
        writeUInt16(file, 0);
        writeUInt32(file, undefinedLength);
        writeItems(file, element);
    } else if (vr::isLongLength(form.vr.c_str())) {
        writeUInt16(file, 0);
        writeUInt32(file, static_cast<std::uint32_t>(element.length()));
        writeValue(file, element);
    } else {
        writeUInt16(file, static_cast<std::uint16_t>(element.length()));
        writeValue(file, element);
    }
}

void ImplicitVREncoder::writeElement(std::FILE* file, const ElementBase& element) {
    const ElementForm form = classify(element, false);
    writeTag(file, element.groupID(), element.elementID());
    if (form.layout != Layout::Value) {
        writeUInt32(file, undefinedLength);
        writeItems(file, element);
    } else {
        writeUInt32(file, static_cast<std::uint32_t>(element.length()));
        writeValue(file, element);
    }
}

}  // namespace kalep
