#include "kalep/FileWriter.h"

#include "kalep/io/ByteSink.h"
#include "kalep/DicomData.h"
#include "kalep/io/DirectoryOffsets.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/core/ItemTags.h"
#include "kalep/io/LittleEndian.h"
#include "kalep/Sequence.h"
#include "kalep/core/VRSets.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <ostream>
#include <set>
#include <stdexcept>
#include <system_error>

namespace kalep {

namespace {

constexpr std::uint32_t undefinedLength = 0xFFFFFFFFu;
// The largest defined length a 16-bit length field holds: FFFFH itself reads
// back as an undefined length.
constexpr std::uint64_t maxShortLength = 0xFFFE;
// The largest defined length of a 32-bit length field; FFFFFFFFH is undefined.
constexpr std::uint64_t maxLongLength = 0xFFFFFFFEu;

const char* const openFailedMessage = "ファイルを開けませんでした";
const char* const writeFailedMessage = "ファイル書き込みに失敗";

// Out of line and cold: the encoders inline classify() and stay as small as before.
[[noreturn]] __attribute__((noinline, cold)) void throwForTag(const char* message, std::uint16_t group,
                                                              std::uint16_t element, Errc code,
                                                              const char* description) {
    throw Exception(formatString("FileWriter.write(): %s (%04x,%04x)", message, group, element))
        .setTag(group, element)
        .setCode(code, description);
}

// The two failures of the output itself, with the errno of the system call.
Exception openFailed(int error) {
    return Exception(openFailedMessage).setCode(Errc::Io, "cannot open the output file").setErrno(error);
}
Exception writeFailed(int error) {
    return Exception(writeFailedMessage).setCode(Errc::Io, "writing the output failed").setErrno(error);
}

bool sameCode(const char* code, const char* other) { return code[0] == other[0] && code[1] == other[1]; }

// The byte an odd-length value is padded with (PS3.5 6.2): a space for the
// character string VRs, 0x00 for UI and every binary VR.
std::uint8_t padByteFor(const char* code) {
    static const char* const spacePadded[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO",
                                              "LT", "PN", "SH", "ST", "TM", "UC", "UR", "UT"};
    for (const char* text : spacePadded) {
        if (sameCode(code, text)) {
            return ' ';
        }
    }
    return 0x00;
}

// A length as written: odd lengths gain their pad byte.
std::uint64_t evenLength(std::uint64_t length) { return length + (length & 1u); }

bool isPixelData(const ElementBase& element) {
    return element.groupID() == 0x7FE0 && element.elementID() == 0x0010;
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
    char vr[2];
    // Sequence layout in explicit VR: the items are encoded in implicit VR,
    // as readers expect them after an UN header of undefined length.
    bool implicitItems;
    // Value layout: the length field (the value with its pad byte), the pad
    // byte an odd value takes, and in explicit VR whether the header has the
    // 32-bit length field.
    std::uint64_t length;
    std::uint8_t padByte;
    bool longForm;
};

// Decides how element is written, or throws when no encoding keeps all of it.
// The explicit header carries the element's VR (getVR()). Only Pixel Data
// holds fragments (a reader tells them from items by its tag and an undefined
// length); any other element with items is a sequence, and a reader takes it
// for one only when its VR is SQ or unknown. A sequence of unknown VR keeps
// UN in explicit VR, with its items in implicit VR: that reads back exactly
// as it was, here and in other readers, while SQ would give it a VR it never
// had. Every shape that would drop or garble a part of the element is
// refused. Both encoders use the same rules.
ElementForm classify(const ElementBase& element, bool explicitVR) {
    const std::uint16_t group = element.groupID();
    const std::uint16_t number = element.elementID();
    // Group FFFE frames items; as an element it would end or open one for
    // every reader.
    if (group == itemGroup) {
        throwForTag("項目と区切りのタグは要素として書き込めません", group, number, Errc::CannotEncode,
                        "an item or delimitation tag cannot be written as an element");
    }
    // vrCode() is always one of the VR codes: the dictionaries hold only
    // those, and a kept VR is one.
    const char* code = element.vrCode();
    if (code == nullptr || code[0] == '\0' || code[1] == '\0') {
        code = "UN";
    }
    const ElementBase::ItemList& items = *element.getSequences();
    // A private creator is LO (PS3.5 7.8.1), also when it was made in memory
    // and no file ever said so; one that holds items is a sequence all the
    // same, as a reader keeps such a malformed creator.
    if (sameCode(code, "UN") && items.empty() && group % 2 != 0 && number >= 0x0010 && number <= 0x00FF) {
        code = "LO";
    }
    const bool sequenceVR = sameCode(code, "SQ");
    ElementForm form{Layout::Value, {code[0], code[1]}, false, 0, 0, false};
    const std::uint64_t length = element.valueLength();

    if (!items.empty() && length > 0) {
        throwForTag("値と項目の両方を持つ要素は書き込めません", group, number, Errc::CannotEncode,
                        "an element holds both a value and items");
    }
    if (sequenceVR && length > 0) {
        throwForTag("値を持つシーケンス要素は書き込めません", group, number, Errc::CannotEncode,
                        "a sequence element holds a value");
    }
    if (items.empty() && !sequenceVR) {
        // A value kept with the file's VR under a tag the dictionary knows as
        // SQ (UN bytes that did not parse as items, or a text or binary VR):
        // an implicit-VR reader would take it for items, so only explicit VR
        // keeps it.
        if (!explicitVR && length > 0 && element.hasKeptVR() && Element(group, number).isSequenceVR()) {
            throwForTag("項目として読めない値を持つシーケンスのタグは暗黙的VRで書き込めません", group, number, Errc::CannotEncode,
                        "a sequence tag's value that is not items cannot be written in implicit VR");
        }
        form.length = evenLength(length);
        form.padByte = length % 2 != 0 ? padByteFor(code) : 0;
        if (form.length > maxLongLength) {
            throwForTag("4バイトのデータ長で表せない長さの値があります", group, number, Errc::CannotEncode,
                        "a value too long for a 32-bit length field");
        }
        form.longForm = explicitVR && vr::isLongLength(code);
        if (explicitVR && !form.longForm && form.length > maxShortLength) {
            throwForTag("2バイトのデータ長で表せない長さの値があります", group, number, Errc::CannotEncode,
                        "a value too long for the 16-bit length field of its VR");
        }
        return form;
    }
    const bool nested = std::any_of(items.begin(), items.end(),
        [](const std::unique_ptr<SequenceBase>& item) { return item->getElementCount() > 0; });

    if (isPixelData(element) && !nested) {
        // Encapsulated pixel data is OB whatever its pixels are (PS3.5 A.4).
        for (const auto& item : items) {
            if (evenLength(item->valueLength()) > maxLongLength) {
                throwForTag("4バイトのデータ長で表せない長さの値があります", group, number, Errc::CannotEncode,
                        "a value too long for a 32-bit length field");
            }
        }
        form.layout = Layout::Encapsulated;
        form.vr[0] = 'O';
        form.vr[1] = 'B';
        return form;
    }
    // Only a tag the dictionary knows as SQ, or does not know at all, reads
    // back as a sequence from an implicit-VR file.
    if (!sequenceVR && !sameCode(code, "UN")) {
        throwForTag("このVRの要素には項目を書き込めません", group, number, Errc::CannotEncode,
                        "an element of this VR cannot hold items");
    }
    for (const auto& item : items) {
        if (item->valueLength() > 0) {
            throwForTag("シーケンスの項目に値があります", group, number, Errc::CannotEncode,
                        "an item of a sequence holds a value");
        }
    }
    form.layout = Layout::Sequence;
    form.implicitItems = !sequenceVR;
    return form;
}

// A data set's element as the classic element every stored one is.
const ElementBase& stored(const DataElement& element) { return static_cast<const ElementBase&>(element); }

// The file a value still lies in, if it is not in memory.
void noteBackingFile(const ValueStorage& value, std::set<std::string>& backingFiles) {
    if (const std::string* path = value.backingFilePath()) {
        backingFiles.insert(*path);
    }
}

// The files that values of sequence, at every depth, still lie in.
void collectBackingFiles(const DataSet& data, std::set<std::string>& backingFiles) {
    for (const DataElement& each : data) {
        const ElementBase* element = &stored(each);
        noteBackingFile(element->getValue(), backingFiles);
        for (const auto& item : *element->getSequences()) {
            noteBackingFile(item->getValue(), backingFiles);
            collectBackingFiles(*item, backingFiles);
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

// Copies the value bytes of an element or an item to sink: in-memory bytes
// in one piece, a value kept in its file part by part straight into the
// sink's buffer. tagGroup/tagElement name the element in a failure message.
void copyValue(ByteSink& sink, const ValueStorage& value, std::uint16_t tagGroup, std::uint16_t tagElement) {
    const std::uint64_t length = value.valueLength();
    if (length == 0) {
        return;
    }
    if (sink.isCounter()) {
        // The counting pass runs before the output exists: a value whose file
        // has changed since it was read is refused there, not half-written.
        if (!value.isReadable()) {
            const std::string* path = value.backingFilePath();
            throw Exception(formatString("FileWriter.write(): 読み込み後にファイルが変更されたため値を読み込めません \"%s\" (%04x,%04x)",
                                         path != nullptr ? path->c_str() : "", tagGroup, tagElement))
                .setFile(path != nullptr ? *path : std::string())
                .setTag(tagGroup, tagElement)
                .setCode(Errc::Io, "the file the value lies in has changed since it was read")
                .setTag(tagGroup, tagElement);
        }
        sink.addCount(length);
        return;
    }
    if (const std::uint8_t* bytes = value.data()) {
        sink.append(bytes, static_cast<std::size_t>(length));
        return;
    }
    std::uint64_t offset = 0;
    while (offset < length) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, sink.maxExtend()));
        std::uint8_t* target = sink.extend(piece);
        const std::size_t got = value.readValue(target, offset, piece);
        if (got == 0) {
            sink.shrink(piece);
            // A value kept in a file that has since become shorter.
            throwForTag("値を読み込めませんでした", tagGroup, tagElement, Errc::Io,
                        "the value can no longer be read from its file");
        }
        sink.shrink(piece - std::min(got, piece));
        offset += got;
    }
}

// The whole value of an element, read through getPart.
std::vector<std::uint8_t> readValue(const ElementBase& element) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(element.valueLength()));
    if (!bytes.empty()) {
        if (element.readValue(bytes.data(), 0, bytes.size()) != bytes.size()) {
            throwForTag("値を読み込めませんでした", element.groupID(), element.elementID(), Errc::Io,
                        "the value can no longer be read from its file");
        }
    }
    return bytes;
}

// (0002,number) holding a copy of the value of the data set's top-level
// element (0008,source). A data set without that element (a directory, a
// file that lacks it) keeps the value its own file meta held, metaValue; an
// empty value when there is neither.
Element copiedMetaElement(const DataSet& data, std::uint16_t number, std::uint16_t source,
                          const std::string& metaValue) {
    const DataElement* element = data.find(Tag(0x0008, source));
    const ElementBase* found = element != nullptr ? &stored(*element) : nullptr;
    if (found == nullptr) {
        Element kept(0x0002, number);
        if (!metaValue.empty()) {
            kept.setUid(metaValue.c_str());
        }
        return kept;
    }
    const std::vector<std::uint8_t> bytes = readValue(*found);
    if (bytes.empty()) {
        return Element(0x0002, number);
    }
    return Element(0x0002, number, bytes.data(), static_cast<int>(bytes.size()));
}

const char* const implicitLittleEndian = "1.2.840.10008.1.2";
const char* const explicitLittleEndian = "1.2.840.10008.1.2.1";

// Syntaxes whose data set is encoded otherwise than plain little endian:
// big endian, and a deflated data set. The writer writes neither.
bool namesAnotherByteStream(const std::string& uid) {
    return uid == "1.2.840.10008.1.2.2" || uid == "1.2.840.10008.1.2.1.99" || uid == "1.2.840.10008.1.2.4.95";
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
      implementationVersionName("KALEP2005"),
      transferSyntaxSet(false) {}

void FileWriter::setImplicitVR(int flag) { implicitVR = flag; }

// A null text stores the empty string, which leaves the choice to the writer.
void FileWriter::setTransferSyntaxUid(const char* text) {
    transferSyntaxUid = text ? text : "";
    transferSyntaxSet = !transferSyntaxUid.empty();
}

std::string FileWriter::writtenTransferSyntax() const {
    const bool implicit = implicitVR != 0;
    const char* const matching = implicit ? implicitLittleEndian : explicitLittleEndian;
    if (!transferSyntaxSet || namesAnotherByteStream(transferSyntaxUid)) {
        return matching;
    }
    // Every syntax but implicit VR little endian (a private one too, as
    // readers cannot know it) is read as explicit VR.
    if ((transferSyntaxUid == implicitLittleEndian) != implicit) {
        const char* const format =
            implicit ? "FileWriter.write(): 転送構文 %s は明示的VRを表しますが、データセットは暗黙的VRで書き込まれます"
                     : "FileWriter.write(): 転送構文 %s は暗黙的VRを表しますが、データセットは明示的VRで書き込まれます";
        throw Exception(formatString(format, transferSyntaxUid.c_str()))
            .setCode(Errc::CannotEncode, "the transfer syntax names the other VR form than the one written");
    }
    return transferSyntaxUid;
}

void FileWriter::setImplementationClassUid(const char* text) { implementationClassUid = text ? text : ""; }

void FileWriter::setImplementationVersionName(const char* text) { implementationVersionName = text ? text : ""; }

int FileWriter::calcGroupLen(std::uint16_t group, bool explicitVR, const SequenceBase* data) const {
    std::int64_t total = 0;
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
        total += static_cast<std::int64_t>(element->valueLength());
        if (element->getSequenceCount() > 0) {
            for (const auto& item : *element->getSequences()) {
                total += 8 + static_cast<std::int64_t>(item->valueLength()) +
                         calcGroupLen(0xFFFF, explicitVR, item.get()) + 8;
            }
            total += 8;
        }
        if (total >= INT_MAX) {
            return INT_MAX;
        }
    }
    return static_cast<int>(total);
}

namespace {

// The file meta group the writer builds, without its group length.
Sequence buildMetaGroup(const DataSet& data, const std::string& transferSyntaxUid,
                        const std::string& implementationClassUid, const std::string& implementationVersionName) {
    static const std::uint8_t metaVersion[2] = {0x00, 0x01};
    Sequence meta;
    meta.addElement(Element(0x0002, 0x0001, metaVersion, 2));
    meta.addElement(copiedMetaElement(data, 0x0002, 0x0016, data.meta().mediaStorageSopClassUid));
    meta.addElement(copiedMetaElement(data, 0x0003, 0x0018, data.meta().mediaStorageSopInstanceUid));
    Element text(0x0002, 0x0010);
    text.setUid(transferSyntaxUid.c_str());
    meta.addElement(text);
    text.setElementID(0x0012);
    text.setUid(implementationClassUid.c_str());
    meta.addElement(text);
    text.setElementID(0x0013);
    text.setString(implementationVersionName.c_str());
    meta.addElement(text);
    return meta;
}

// Where the writer puts each record of a directory's record sequence: the
// byte offset of its item tag from the start of the file, when the data set
// starts at dataSetStart. It follows the layout encode() and writeItems()
// emit: the elements before the sequence, its header, then per record an
// item tag, its elements and an item delimiter.
std::vector<std::uint64_t> directoryRecordOffsets(const DataSet& data, const ElementBase& records,
                                                  std::uint64_t dataSetStart, bool explicitVR) {
    ExplicitVREncoder explicitEncoder;
    ImplicitVREncoder implicitEncoder;
    ElementEncoder& encoder = explicitVR ? static_cast<ElementEncoder&>(explicitEncoder) : implicitEncoder;
    ByteSink before;
    for (const DataElement& each : data) {
        const ElementBase* element = &stored(each);
        if (element == &records) {
            break;
        }
        if (element->elementID() != 0x0000 && element->groupID() != 0x0002) {
            encoder.writeElement(before, *element);
        }
    }
    const ElementForm form = classify(records, explicitVR);
    ElementEncoder& itemEncoder =
        explicitVR && !form.implicitItems ? static_cast<ElementEncoder&>(explicitEncoder) : implicitEncoder;
    std::uint64_t offset = dataSetStart + before.size() + (explicitVR ? 12 : 8);
    std::vector<std::uint64_t> offsets;
    for (const auto& item : *records.getSequences()) {
        offsets.push_back(offset);
        if (item->valueLength() > 0 || item->getElementCount() == 0) {
            offset += 8 + evenLength(item->valueLength());
            continue;
        }
        ByteSink elements;
        itemEncoder.writeElements(elements, *item);
        offset += 8 + elements.size() + 8;
    }
    return offsets;
}

// A directory with its record offsets moved to where this write puts the
// records; null when data is no directory or has no offsets to move.
std::unique_ptr<DataSet> relocatedDirectory(const DataSet& data, const SequenceBase& meta, bool explicitVR) {
    const ElementBase* records = directoryRecords(data);
    if (records == nullptr || records->getSequenceCount() == 0) {
        return nullptr;
    }
    ByteSink metaSize;
    ExplicitVREncoder().writeElements(metaSize, meta);
    // Preamble, "DICM" and the 12 bytes of (0002,0000) precede the meta elements.
    const std::uint64_t dataSetStart = 128 + 4 + 12 + metaSize.size();
    return relocateDirectoryOffsets(data, directoryRecordOffsets(data, *records, dataSetStart, explicitVR));
}

}  // namespace

void FileWriter::encode(const DataSet& data, const SequenceBase& meta, ByteSink& sink) const {
    ExplicitVREncoder metaEncoder;
    // The group length is what the meta elements take once encoded.
    ByteSink metaSize;
    metaEncoder.writeElements(metaSize, meta);
    std::uint8_t groupLengthBytes[4];
    le::writeUInt32(groupLengthBytes, static_cast<std::uint32_t>(metaSize.size()));
    const Element groupLengthElement(0x0002, 0x0000, groupLengthBytes, 4);

    static const std::uint8_t preamble[128] = {};
    metaEncoder.writeBytes(preamble, sizeof preamble, sink);
    metaEncoder.writeBytes("DICM", 4, sink);
    metaEncoder.writeElement(sink, groupLengthElement);
    metaEncoder.writeElements(sink, meta);

    ExplicitVREncoder explicitEncoder;
    ImplicitVREncoder implicitEncoder;
    ElementEncoder& encoder = implicitVR != 0 ? static_cast<ElementEncoder&>(implicitEncoder) : explicitEncoder;
    // The meta group is the writer's own: a group 0002 element that a data
    // set holds at its top level (one that followed the meta group in its
    // file, or one added in memory) would repeat it inside the data set,
    // where no reader expects it, and leaving it out would lose it; it is
    // refused. Group lengths are never written; nested group 0002 elements
    // are ordinary elements.
    for (const DataElement& each : data) {
        const ElementBase* element = &stored(each);
        if (element->elementID() == 0x0000) {
            continue;
        }
        if (element->groupID() == 0x0002) {
            throwForTag("データセットの最上位にあるグループ0002の要素は書き込めません", element->groupID(),
                        element->elementID(), Errc::CannotEncode,
                        "a group 0002 element at the top level of the data set (the file meta group is the writer's)");
        }
        encoder.writeElement(sink, *element);
    }
}

void FileWriter::write(const DicomData* data, const char* path) {
    if (data == nullptr) {
        throw Exception("FileWriter.write(): データセットがありません").setCode(Errc::NotFound, "no data set given");
    }
    // Everything that can be refused is refused before the output file is
    // opened, so a bad data set never destroys an existing file: a counting
    // pass runs every rule the writing pass runs.
    const Sequence meta =
        buildMetaGroup(*data, writtenTransferSyntax(), implementationClassUid, implementationVersionName);
    const std::unique_ptr<DataSet> relocated = relocatedDirectory(*data, meta, implicitVR == 0);
    const DataSet& written = relocated ? *relocated : static_cast<const DataSet&>(*data);
    ByteSink counter;
    encode(written, meta, counter);
    std::set<std::string> backingFiles;
    collectBackingFiles(*data, backingFiles);
    // Replacing the file that values are still read from would destroy them
    // before they are copied.
    if (path != nullptr && isOneOf(path, backingFiles)) {
        throw Exception("FileWriter.write(): 値の読み込み元のファイルには書き込めません")
            .setFile(path)
            .setCode(Errc::Io, "the output is the file that values of the data set are still read from");
    }

    std::unique_ptr<std::FILE, FileCloser> file(path != nullptr ? std::fopen(path, "wb") : nullptr);
    if (!file) {
        const int error = path != nullptr ? errno : ENOENT;
        throw openFailed(error).setFile(path != nullptr ? path : "");
    }
    // The sink collects the bytes into large blocks itself.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    ByteSink sink(file.get(), static_cast<std::size_t>(std::min<std::uint64_t>(counter.size(), ByteSink::blockSize)));
    encode(written, meta, sink);
    sink.flush();
    // A failure to close is a failed write, too.
    if (std::fclose(file.release()) != 0) {
        const int error = errno;
        throw writeFailed(error).setFile(path);
    }
}

void FileWriter::write(const DicomData* data, std::FILE* file) {
    if (data == nullptr) {
        throw Exception("FileWriter.write(): データセットがありません").setCode(Errc::NotFound, "no data set given");
    }
    write(static_cast<const DataSet&>(*data), file);
}

void FileWriter::write(const DicomData* data, std::vector<std::uint8_t>& output) {
    if (data == nullptr) {
        throw Exception("FileWriter.write(): データセットがありません").setCode(Errc::NotFound, "no data set given");
    }
    write(static_cast<const DataSet&>(*data), output);
}

void FileWriter::write(const DataSet& data, std::FILE* file) {
    if (file == nullptr) {
        throw openFailed(EBADF);
    }
    // As for a path: the counting pass refuses what cannot be encoded before
    // the first byte is written.
    const Sequence meta =
        buildMetaGroup(data, writtenTransferSyntax(), implementationClassUid, implementationVersionName);
    const std::unique_ptr<DataSet> relocated = relocatedDirectory(data, meta, implicitVR == 0);
    const DataSet& written = relocated ? *relocated : data;
    ByteSink counter;
    encode(written, meta, counter);
    ByteSink sink(file, static_cast<std::size_t>(std::min<std::uint64_t>(counter.size(), ByteSink::blockSize)));
    encode(written, meta, sink);
    sink.flush();
    if (std::fflush(file) != 0) {
        const int error = errno;
        throw writeFailed(error);
    }
}

void FileWriter::write(const DataSet& data, std::ostream& stream) {
    const Sequence meta =
        buildMetaGroup(data, writtenTransferSyntax(), implementationClassUid, implementationVersionName);
    const std::unique_ptr<DataSet> relocated = relocatedDirectory(data, meta, implicitVR == 0);
    const DataSet& written = relocated ? *relocated : data;
    ByteSink counter;
    encode(written, meta, counter);
    ByteSink sink(stream, static_cast<std::size_t>(std::min<std::uint64_t>(counter.size(), ByteSink::blockSize)));
    encode(written, meta, sink);
    sink.flush();
    if (!stream.flush()) {
        throw Exception(writeFailedMessage).setCode(Errc::Io, "writing the stream failed");
    }
}

void FileWriter::write(const DataSet& data, std::vector<std::uint8_t>& output) {
    const Sequence meta =
        buildMetaGroup(data, writtenTransferSyntax(), implementationClassUid, implementationVersionName);
    const std::unique_ptr<DataSet> relocated = relocatedDirectory(data, meta, implicitVR == 0);
    const DataSet& written = relocated ? *relocated : data;
    ByteSink counter;
    encode(written, meta, counter);

    std::vector<std::uint8_t> bytes;
    try {
        if (counter.size() > bytes.max_size()) {
            throw std::length_error("output");
        }
        bytes.reserve(static_cast<std::size_t>(counter.size()));
    } catch (const std::exception&) {
        throw Exception(formatString("FileWriter.write(): 出力用のメモリを確保できませんでした(%llu バイト)",
                                     static_cast<unsigned long long>(counter.size())))
            .setCode(Errc::TooLarge, "no memory for an output of " + std::to_string(counter.size()) + " bytes")
            .setErrno(ENOMEM);
    }
    ByteSink sink(bytes);
    encode(written, meta, sink);
    output.swap(bytes);
}

// ------------------------------------------------------------ ElementEncoder

ElementEncoder::~ElementEncoder() = default;

void ElementEncoder::writeBytes(const void* bytes, std::size_t count, ByteSink& sink) { sink.append(bytes, count); }

void ElementEncoder::writeUInt16(ByteSink& sink, std::uint16_t value) { sink.appendUInt16(value); }

void ElementEncoder::writeUInt32(ByteSink& sink, std::uint32_t value) { sink.appendUInt32(value); }

void ElementEncoder::writeTag(ByteSink& sink, std::uint16_t group, std::uint16_t element) {
    std::uint8_t bytes[4];
    le::writeUInt16(bytes, group);
    le::writeUInt16(bytes + 2, element);
    sink.append(bytes, sizeof bytes);
}

void ElementEncoder::writeItemTag(ByteSink& sink, std::uint16_t group, std::uint16_t element,
                                  std::uint32_t length) {
    std::uint8_t bytes[8];
    le::writeUInt16(bytes, group);
    le::writeUInt16(bytes + 2, element);
    le::writeUInt32(bytes + 4, length);
    sink.append(bytes, sizeof bytes);
}

void ElementEncoder::writeElements(ByteSink& sink, const SequenceBase& sequence) {
    for (const auto& element : *sequence.getElements()) {
        if (element->elementID() == 0x0000) {
            continue;
        }
        writeElement(sink, *element);
    }
}

void ElementEncoder::writeValue(ByteSink& sink, const ElementBase& element, std::uint8_t padByte) {
    copyValue(sink, element.getValue(), element.groupID(), element.elementID());
    if (element.valueLength() % 2 != 0) {
        sink.appendByte(padByte);
    }
}

void ElementEncoder::writeItems(ByteSink& sink, const ElementBase& element, ElementEncoder& itemEncoder) {
    for (const auto& item : *element.getSequences()) {
        if (item->valueLength() > 0 || item->getElementCount() == 0) {
            // A fragment (an empty item too): defined length, its bytes.
            const std::uint64_t length = item->valueLength();
            writeItemTag(sink, itemGroup, itemTag, static_cast<std::uint32_t>(evenLength(length)));
            copyValue(sink, item->getValue(), element.groupID(), element.elementID());
            if (length % 2 != 0) {
                sink.appendByte(0x00);
            }
        } else {
            writeItemTag(sink, itemGroup, itemTag, undefinedLength);
            itemEncoder.writeElements(sink, *item);
            writeItemTag(sink, itemGroup, itemDelimitationTag, 0);
        }
    }
    writeItemTag(sink, itemGroup, sequenceDelimitationTag, 0);
}

// --------------------------------------------------------- the two encodings

void ExplicitVREncoder::writeElement(ByteSink& sink, const ElementBase& element) {
    const ElementForm form = classify(element, true);
    std::uint8_t header[8];
    le::writeUInt16(header, element.groupID());
    le::writeUInt16(header + 2, element.elementID());
    header[4] = static_cast<std::uint8_t>(form.vr[0]);
    header[5] = static_cast<std::uint8_t>(form.vr[1]);
    if (form.layout != Layout::Value) {
        le::writeUInt16(header + 6, 0);
        sink.append(header, sizeof header);
        writeUInt32(sink, undefinedLength);
        if (form.implicitItems) {
            ImplicitVREncoder itemEncoder;
            writeItems(sink, element, itemEncoder);
        } else {
            writeItems(sink, element, *this);
        }
        return;
    }
    if (form.longForm) {
        le::writeUInt16(header + 6, 0);
        sink.append(header, sizeof header);
        writeUInt32(sink, static_cast<std::uint32_t>(form.length));
    } else {
        le::writeUInt16(header + 6, static_cast<std::uint16_t>(form.length));
        sink.append(header, sizeof header);
    }
    writeValue(sink, element, form.padByte);
}

void ImplicitVREncoder::writeElement(ByteSink& sink, const ElementBase& element) {
    const ElementForm form = classify(element, false);
    std::uint8_t header[8];
    le::writeUInt16(header, element.groupID());
    le::writeUInt16(header + 2, element.elementID());
    if (form.layout != Layout::Value) {
        le::writeUInt32(header + 4, undefinedLength);
        sink.append(header, sizeof header);
        writeItems(sink, element, *this);
    } else {
        le::writeUInt32(header + 4, static_cast<std::uint32_t>(form.length));
        sink.append(header, sizeof header);
        writeValue(sink, element, form.padByte);
    }
}

}  // namespace kalep
