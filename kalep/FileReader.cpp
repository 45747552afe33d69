// FileReader: opening a file or a memory buffer, its structure (preamble,
// "DICM", meta group, data set), the transfer syntax (big endian, deflate),
// the diagnostics and the byte access underneath. Element headers, items and
// fragments are in FileReaderElements.cpp.

#include "kalep/FileReader.h"

#include "kalep/model/AmbiguousVR.h"
#include "kalep/model/ByteBlock.h"
#include "kalep/io/ByteOrder.h"
#include "kalep/DicomData.h"
#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/io/Inflate.h"
#include "kalep/io/LittleEndian.h"
#include "kalep/io/MemorySource.h"
#include "kalep/Sequence.h"
#include "kalep/text/TextPadding.h"
#include "kalep/core/VR.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace kalep {

namespace {

constexpr int markerOffset = 128;
constexpr int dataOffset = 132;
constexpr const char* implicitLittleEndian = "1.2.840.10008.1.2";
constexpr const char* explicitBigEndian = "1.2.840.10008.1.2.2";
constexpr const char* deflatedExplicitLittleEndian = "1.2.840.10008.1.2.1.99";
constexpr const char* jpipReferencedDeflate = "1.2.840.10008.1.2.4.95";
// Values of an inflated data set this long or longer share its bytes; the
// shorter ones are copied, so that keeping a few of them (a copied UID)
// does not keep the whole inflated data set alive.
constexpr std::uint32_t smallestSharedValue = 64 * 1024;

// The two characters of a VR code that an explicit-VR header can carry.
bool isKnownVRCode(std::uint8_t first, std::uint8_t second) {
    return parseVR(static_cast<char>(first), static_cast<char>(second)).has_value();
}

// Whether a read stored nothing in data yet: no element, no meta value.
bool nothingStored(const DicomData& data) {
    return data.getElementCount() == 0 && data.getMediaStorageSopClassUid().empty() &&
           data.getMediaStorageSopInstanceUid().empty() && data.getTransferSyntaxUid().empty() &&
           data.getImplementationClassUid().empty() && data.getImplementationVersionName().empty() &&
           data.getSourceApplicationEntityTitle().empty();
}

// Restores the source a read ran on and drops the inflated bytes, however
// the read ends.
struct SourceRestorer {
    FileSource*& source;
    FileSource* original;
    std::unique_ptr<ByteBlockRef>& inflated;
    std::unique_ptr<MemorySource>& inflatedSource;
    ~SourceRestorer() {
        source = original;
        inflatedSource.reset();
        inflated.reset();
    }
};

}  // namespace

FileReader::FileReader()
    : mode(ExplicitVR),
      fileSize(0),
      fileName(),
      source(nullptr),
      currentGroup(0),
      currentElement(0),
      nestingDepth(0),
      undecodableSyntax(),
      declaredSyntax(),
      dataSetEncoding(DataSetEncoding::AsMode),
      inMetaGroup(false),
      bigEndian(false),
      valuesInMemory(false),
      tagRead(false),
      lenient(false),
      sawTransferSyntax(false),
      errorCode(ReadIssue::Code::Malformed),
      readIssues(),
      damagePath(),
      currentVR{0, 0, 0},
      valueVR{0, 0, 0},
      inflateLimit(defaultInflateLimit),
      nestingLimit(maxNestingDepth),
      stopBefore(),
      topLevelChecks(false),
      inflated(),
      inflatedSource() {}

FileReader::~FileReader() = default;

void FileReader::setNestingLimit(int levels) {
    nestingLimit = levels < 0 ? 0 : levels > largestNestingLimit ? largestNestingLimit : levels;
}

void FileReader::open(DicomData* data, const char* path) {
    fileName = path != nullptr ? path : "";
    data->clear();

    DicomFile file(fileName.c_str());
    if (!file.open()) {
        const int error = file.readError();
        throw Exception(formatString("FileReader.open(): ファイルを開けませんでした \"%s\"", fileName.c_str()))
            .setFile(fileName)
            .setCode(error == ENOENT || error == ENOTDIR ? Errc::NotFound : Errc::Io, "cannot open the file")
            .setErrno(error);
    }
    readFrom(data, file, getFileSize64(fileName.c_str()));
}

void FileReader::read(DicomData* data, const void* bytes, std::size_t size, const char* name) {
    MemorySource memory(bytes, size);
    read(data, memory, memory.size(), name);
}

void FileReader::read(DicomData* data, FileSource& from, std::uint64_t size, const char* name) {
    fileName = name != nullptr ? name : "";
    data->clear();
    from.seek(0);
    readFrom(data, from, size);
}

void FileReader::readFrom(DicomData* data, FileSource& from, std::uint64_t size) {
    fileSize = size;
    source = &from;
    // The source is the caller's; forget it however reading ends, so nothing
    // can reach it once it is gone.
    struct ForgetSource {
        FileSource*& source;
        ~ForgetSource() { source = nullptr; }
    } forgetSource{source};
    readDataSet(data);
}

void FileReader::readDataSet(DicomData* data) {
    nestingDepth = 0;
    undecodableSyntax.clear();
    declaredSyntax.clear();
    dataSetEncoding = DataSetEncoding::AsMode;
    setInMetaGroup(false);
    bigEndian = false;
    valuesInMemory = false;
    sawTransferSyntax = false;
    readIssues.clear();
    damagePath.clear();
    const SourceRestorer restorer{source, source, inflated, inflatedSource};

    bool preamble = false;
    try {
        preamble = checkPreamble();
        if (preamble) {
            source->seek(dataOffset);
            setInMetaGroup(true);
        }
        readElements(data, preamble);
        // A file that ends within or right after the meta group.
        checkDataSetDecodable();
    } catch (Exception& error) {
        // Bytes without the marker whose first element does not parse are
        // no DICOM data at all, rather than a damaged data set.
        if (!preamble && nothingStored(*data) && error.getCode() == Errc::Malformed) {
            error.setCode(Errc::NotDicom, "no DICM marker at byte 128, and no data set element at byte 0");
        }
        if (!lenient) {
            throw;
        }
        ReadIssue issue{ReadIssue::Severity::Error, errorCode, error.getMessage(), error.hasTag(),
                        error.getGroup(), error.getElement(), error.getPosition(), damagePath};
        readIssues.push_back(std::move(issue));
        damagePath.clear();
    }
    // Implicit VR carries no VRs: those the dictionary does not decide alone
    // are chosen from the data set.
    if (mode == ImplicitAfterMeta || mode == ImplicitNoPreamble) {
        resolveAmbiguousVRs(*data);
    }
}

void FileReader::readElements(DicomData* data, bool preamble) {
    for (;;) {
        auto element = std::make_unique<Element>(0x0000, 0x0000);
        bool more = false;
        try {
            more = readElement(*element);
        } catch (const Exception&) {
            // A lenient read keeps a sequence (or encapsulated data) with
            // the items it had; an element cut inside its value is dropped.
            if (lenient && element->getSequenceCount() > 0 && element->groupID() != 0x0002) {
                data->addElement(std::move(element));
            } else {
                damagePath.clear();  // nothing of it is kept
            }
            throw;
        }
        if (!more) {
            break;
        }
        // Group 0002 is the meta group where it opens the file; after the
        // data set began (behind a meta group) it is an ordinary element.
        if (element->groupID() == 0x0002 && (inMetaGroup || !preamble)) {
            storeMetaElement(data, *element);
        } else if (!isStrayDelimiter(*element)) {
            // A delimiter outside any sequence carries nothing and is passed over.
            data->addElement(std::move(element));
        }
    }
}

bool FileReader::checkPreamble() {
    // Without a source (readDataSet called outside open) readFile reports
    // the short read.
    // A file too short for the marker fails where it ends, not past it.
    std::uint8_t marker[4];
    if (source != nullptr) source->seek(fileSize < markerOffset ? fileSize : markerOffset);
    readFile(marker, 4);
    source->seek(0);
    if (std::memcmp(marker, "DICM", 4) == 0) {
        mode = ExplicitVR;
        return true;
    }
    // A bare data set: two upper-case letters of a VR code where an
    // explicit header has them (bytes 4 and 5) make it explicit VR.
    std::uint8_t header[6];
    const bool whole = source->read(header, 6) == 6;
    source->seek(0);
    mode = whole && isKnownVRCode(header[4], header[5]) ? ExplicitNoPreamble : ImplicitNoPreamble;
    if (lenient && mode == ExplicitNoPreamble && explicitOrderFits(0, true) && !explicitOrderFits(0, false)) {
        bigEndian = true;
        warn(ReadIssue::Code::BigEndianDataSet,
             "FileReader.checkPreamble(): ファイルメタ情報のないデータセットをビッグエンディアンの明示的VRとして読みます");
    }
    return false;
}

void FileReader::storeMetaElement(DicomData* data, Element& element) {
    if (element.groupID() != 0x0002) {
        return;
    }
    switch (element.elementID()) {
    case 0x0002:
        data->setMediaStorageSopClassUid(element.getString().c_str());
        break;
    case 0x0003:
        data->setMediaStorageSopInstanceUid(element.getString().c_str());
        break;
    case 0x0010:
        data->setTransferSyntaxUid(element.getString().c_str());
        break;
    case 0x0012:
        data->setImplementationClassUid(element.getString().c_str());
        break;
    case 0x0013:
        data->setImplementationVersionName(element.getString().c_str());
        break;
    case 0x0016:
        data->setSourceApplicationEntityTitle(element.getString().c_str());
        break;
    default:
        break;  // group length, version and the rest of the group are not kept
    }
}

void FileReader::applyTransferSyntax(Element& element) {
    if (mode == ImplicitNoPreamble || mode == ExplicitNoPreamble) {
        return;  // a bare data set keeps the encoding its first header showed
    }
    // The implicit syntax is compared exactly (up to the first NUL, so a NUL
    // pad is harmless); the others with their padding removed. A later
    // (0002,0010) overrides an earlier one.
    sawTransferSyntax = true;
    declaredSyntax = element.getString();
    const std::string value = element.getString();
    const std::string uid = withoutTrailingPadding(value);
    mode = value == implicitLittleEndian ? ImplicitAfterMeta : ExplicitVR;
    dataSetEncoding = uid == explicitBigEndian              ? DataSetEncoding::BigEndian
                      : uid == deflatedExplicitLittleEndian ? DataSetEncoding::Deflated
                                                            : DataSetEncoding::AsMode;
    undecodableSyntax = uid == jpipReferencedDeflate ? value : std::string();
}

void FileReader::beginDataSet(std::size_t tagBytesRead) {
    setInMetaGroup(false);
    const std::int64_t back = -static_cast<std::int64_t>(tagBytesRead);
    if (!undecodableSyntax.empty()) {
        // Reported at the data set's first byte, next to the last meta
        // element read.
        source->skip(back);
        checkDataSetDecodable();
    }
    switch (dataSetEncoding) {
    case DataSetEncoding::BigEndian:
        bigEndian = true;
        break;
    case DataSetEncoding::Deflated:
        source->skip(back);
        inflateRest();
        valuesInMemory = true;
        break;
    case DataSetEncoding::AsMode:
        break;
    }
}

void FileReader::detectEncoding(const std::uint8_t* header, std::size_t got) {
    if (!lenient || got < 8 || dataSetEncoding == DataSetEncoding::Deflated || !undecodableSyntax.empty()) {
        return;
    }
    // Two letters of a VR code where an explicit header has them make it
    // explicit VR; read as an implicit length they would be a gigabyte or
    // more, so an implicit header is believed unless that passes the end.
    const bool explicitNow = mode == ExplicitVR;
    const bool explicitSeen =
        isKnownVRCode(header[4], header[5]) && (explicitNow || le::readUInt32(header + 4) > fileSize);
    // The byte order is the one in which the first element leads to a
    // second one (or to the end); where both or neither do, the declared one.
    const std::uint64_t start = source->tell() - got;
    const bool littleFits = explicitSeen && explicitOrderFits(start, false);
    const bool bigFits = explicitSeen && explicitOrderFits(start, true);
    const bool bigSeen = explicitSeen && (littleFits != bigFits ? bigFits : bigEndian);
    const char* const encodings[2][2] = {{"暗黙的VRリトルエンディアン", "暗黙的VRリトルエンディアン"},
                                         {"明示的VRリトルエンディアン", "明示的VRビッグエンディアン"}};
    const char* const seen = encodings[explicitSeen ? 1 : 0][bigSeen ? 1 : 0];
    if (sawTransferSyntax && explicitSeen == explicitNow && bigSeen == bigEndian) {
        return;
    }
    const std::string message =
        sawTransferSyntax
            ? formatString("FileReader.readDataSet(): データセットは転送構文 \"%s\" の符号化ではありません。%sとして読みます",
                           withoutTrailingPadding(declaredSyntax).c_str(), seen)
            : formatString("FileReader.readDataSet(): ファイルメタ情報に転送構文 (0002,0010) がありません。データセットを%sとして読みます",
                           seen);
    mode = explicitSeen ? ExplicitVR : ImplicitAfterMeta;
    bigEndian = bigSeen;
    // Reported at the data set's first byte, naming its first tag.
    currentGroup = toUInt16(header);
    currentElement = toUInt16(header + 2);
    const std::int64_t back = static_cast<std::int64_t>(got);
    source->skip(-back);
    warn(sawTransferSyntax ? ReadIssue::Code::WrongEncoding : ReadIssue::Code::MissingTransferSyntax, message);
    source->skip(back);
}

bool FileReader::explicitOrderFits(std::uint64_t start, bool big) {
    const std::uint64_t origin = source->tell();
    const auto number16 = [big](const std::uint8_t* bytes) {
        return big ? be::readUInt16(bytes) : le::readUInt16(bytes);
    };
    const auto number32 = [big](const std::uint8_t* bytes) {
        return big ? be::readUInt32(bytes) : le::readUInt32(bytes);
    };
    std::uint8_t header[12];
    source->seek(start);
    const std::size_t got = source->read(header, sizeof header);
    bool fits = false;
    if (got >= 8) {
        const char vr[3] = {static_cast<char>(header[4]), static_cast<char>(header[5]), '\0'};
        const bool longForm = isLongLengthCode(vr);
        const std::uint64_t length = longForm ? (got == 12 ? number32(header + 8) : fileSize) : number16(header + 6);
        const std::uint64_t headerSize = longForm ? 12 : 8;
        if (longForm && length == 0xFFFFFFFFu) {
            fits = true;  // items follow; nothing to tell the order by
        } else if (start + headerSize + length == fileSize) {
            fits = true;  // the only element
        } else if (start + headerSize + length + 6 <= fileSize) {
            // The next header: a group not below this one, and a VR code.
            std::uint8_t next[6];
            source->seek(start + headerSize + length);
            fits = source->read(next, 6) == 6 && number16(next) >= number16(header) &&
                   isKnownVRCode(next[4], next[5]);
        }
    }
    source->seek(origin);
    return fits;
}

void FileReader::warn(ReadIssue::Code code, const std::string& message) {
    const std::uint64_t position = source != nullptr ? source->tell() : 0;
    readIssues.push_back(ReadIssue{ReadIssue::Severity::Warning, code, withLocation(message.c_str()), tagRead,
                                   currentGroup, currentElement, position, {}});
}

void FileReader::checkDataSetDecodable() {
    if (undecodableSyntax.empty()) {
        return;
    }
    throwError(formatString("FileReader.readDataSet(): 対応していない転送構文です \"%s\"",
                            undecodableSyntax.c_str())
                   .c_str(),
               Errc::UnsupportedTransferSyntax, "the data set's transfer syntax cannot be read");
}

void FileReader::inflateRest() {
    const std::uint64_t origin = source->tell();
    inflated = std::make_unique<ByteBlockRef>(ByteBlockRef::make());
    ByteBlock& block = *inflated->get();
    const InflateOutcome outcome = inflateRaw(*source, inflateLimit, block);
    if (outcome != InflateOutcome::Complete) {
        // What was inflated is given back before the error is reported.
        inflated.reset();
    }
    switch (outcome) {
    case InflateOutcome::Complete:
        break;
    case InflateOutcome::Truncated:
        throwError("FileReader.readDataSet(): deflate で圧縮されたデータセットが途中で終わっています",
                   Errc::Truncated, "the deflated data set ends early");
    case InflateOutcome::Corrupt:
        throwError("FileReader.readDataSet(): deflate で圧縮されたデータセットが壊れています", Errc::Malformed,
                   "the deflated data set is corrupt");
    case InflateOutcome::TooLarge:
        throwError(formatString("FileReader.readDataSet(): 展開したデータセットが上限 %llu バイトを超えます",
                                static_cast<unsigned long long>(inflateLimit))
                       .c_str(),
                   Errc::TooLarge,
                   ("the inflated data set exceeds the limit of " + std::to_string(inflateLimit) + " bytes").c_str());
    case InflateOutcome::OutOfMemory:
        throwError("FileReader.readDataSet(): 展開したデータセットを置くメモリが足りません", Errc::TooLarge,
                   "no memory for the inflated data set", ENOMEM);
    }
    // Positions in the inflated data set count from where the compressed
    // bytes began, and the bounds are those of the inflated bytes.
    inflatedSource = std::make_unique<MemorySource>(block.bytes(), block.size(), origin);
    source = inflatedSource.get();
    fileSize = origin + block.size();
}

const ByteBlock* FileReader::takeInflatedSlice(std::uint32_t length, std::size_t& offset) {
    if (!inflated || source != inflatedSource.get() || bigEndian || length % 2 != 0 ||
        length < smallestSharedValue) {
        return nullptr;
    }
    // The inflated bytes end where the data set does.
    const ByteBlock* block = inflated->get();
    offset = static_cast<std::size_t>(source->tell() - (fileSize - block->size()));
    source->skip(static_cast<std::int64_t>(length));
    return block;
}

std::string FileReader::withLocation(const char* message) const {
    const std::uint64_t position = source != nullptr ? source->tell() : 0;
    const std::string tagText = formatString("(%04x,%04x)", static_cast<unsigned>(currentGroup),
                                             static_cast<unsigned>(currentElement));
    return formatString("%s ( \"%s\" タグ%s付近、ファイル位置 %lluByte目(0x%llxByte目)付近)", message,
                        fileName.c_str(), tagText.c_str(), static_cast<unsigned long long>(position),
                        static_cast<unsigned long long>(position));
}

void FileReader::throwError(const char* message, ReadIssue::Code code) {
    // The short form keeps the value checks small enough to inline.
    if (code == ReadIssue::Code::UnexpectedEnd) {
        throwError(message, Errc::Truncated, "the data ends early");
    }
    throwError(message, Errc::Malformed, "");
}

void FileReader::throwError(const char* message, Errc code, const char* description, int errorNumber) {
    errorCode = code == Errc::Truncated || code == Errc::Io ? ReadIssue::Code::UnexpectedEnd
                                                            : ReadIssue::Code::Malformed;
    const std::uint64_t position = source != nullptr ? source->tell() : 0;
    Exception error(withLocation(message));
    error.setFile(fileName).setPosition(position).setCode(code, description).setErrno(errorNumber);
    if (tagRead) {
        error.setTag(currentGroup, currentElement);
    }
    throw error;
}

void FileReader::throwError(const Exception& cause) {
    throwError(cause.getMessage().c_str(), cause.getCode(), cause.getDescription().c_str(), cause.getErrno());
}

// ---- byte access ----------------------------------------------------------

void FileReader::readFile(void* data, std::size_t length) {
    const std::size_t count = source != nullptr && length > 0 ? source->read(data, length) : 0;
    if (count < length) {
        // A read the system refused (a directory, a device error) is no end of the data.
        const int error = source != nullptr ? source->readError() : 0;
        throwError("FileReader.readFile(): ファイルからのデータ読み込みに失敗しました",
                   error != 0 ? Errc::Io : Errc::Truncated,
                   error != 0 ? "reading the file failed" : "the data ends early", error);
    }
}

std::uint16_t FileReader::toUInt16(const std::uint8_t* bytes) const {
    return bigEndian ? be::readUInt16(bytes) : le::readUInt16(bytes);
}

std::uint32_t FileReader::toUInt32(const std::uint8_t* bytes) const {
    return bigEndian ? be::readUInt32(bytes) : le::readUInt32(bytes);
}

std::uint32_t FileReader::readUInt32() {
    std::uint8_t bytes[4];
    readFile(bytes, 4);
    return toUInt32(bytes);
}

std::uint16_t FileReader::readUInt16() {
    std::uint8_t bytes[2];
    readFile(bytes, 2);
    return toUInt16(bytes);
}

int FileReader::readLength32() { return static_cast<int>(readUInt32()); }

int FileReader::readLength16() {
    const std::uint16_t length = readUInt16();
    return length == 0xFFFF ? -1 : static_cast<int>(length);
}

void FileReader::requireAvailable(std::uint64_t length) {
    const std::uint64_t position = source != nullptr ? source->tell() : 0;
    const std::uint64_t remaining = fileSize > position ? fileSize - position : 0;
    if (length <= remaining) {
        return;
    }
    // Report it exactly as reading the value would: the bytes that exist
    // are passed over and the read comes up short at the end of the file.
    if (remaining > 0 && source != nullptr) {
        source->skip(static_cast<std::int64_t>(remaining));
    }
    throwError("FileReader.readFile(): ファイルからのデータ読み込みに失敗しました", ReadIssue::Code::UnexpectedEnd);
}

void FileReader::readFragmentValue(Sequence& item, std::uint64_t& consumed, std::uint32_t length) {
    requireAvailable(length);
    std::size_t offset = 0;
    if (const ByteBlock* block = takeInflatedSlice(length, offset)) {
        try {
            item.shareValue(*block, offset, length);
        } catch (const Exception& error) {
            throwError(error);
        }
        consumed += length;
        return;
    }
    std::uint8_t* bytes = nullptr;
    try {
        bytes = item.allocateValue(length);
    } catch (const Exception& error) {
        throwError(error);
    }
    // The bytes go straight into the value's own buffer: one copy.
    readFile(bytes, length);
    consumed += length;
}

void FileReader::readElementValue(Element& element, std::uint64_t& consumed, std::uint32_t length) {
    requireAvailable(length);
    std::size_t offset = 0;
    if (const ByteBlock* block = takeInflatedSlice(length, offset)) {
        try {
            element.shareValue(*block, offset, length);
        } catch (const Exception& error) {
            throwError(error);
        }
        consumed += length;
        return;
    }
    std::uint8_t* bytes = nullptr;
    try {
        bytes = element.allocateValue(length);
    } catch (const Exception& error) {
        throwError(error);
    }
    readFile(bytes, length);
    consumed += length;
    be::swapNumbers(bytes, length, valueSwapUnit());
}

unsigned FileReader::valueSwapUnit() const {
    return bigEndian ? static_cast<unsigned>(be::numberSize(valueVR)) : 1;
}

}  // namespace kalep
