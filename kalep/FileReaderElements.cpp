// FileReader: element headers (explicit and implicit VR, either byte order),
// sequences and their items of defined and undefined length, sequences of
// unknown VR, and the fragments of encapsulated pixel data. Nesting is read
// by recursion, bounded by maxNestingDepth.

#include "kalep/FileReader.h"

#include "kalep/model/AmbiguousVR.h"
#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/core/ItemTags.h"
#include "kalep/io/MemorySource.h"
#include "kalep/Sequence.h"
#include "kalep/core/VRSets.h"
#include "kalep/core/Tag.h"
#include "kalep/core/Tags.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace kalep {

namespace {

constexpr std::uint32_t undefinedLength = 0xFFFFFFFFu;

bool isPixelData(Tag tag) { return tag == tags::PixelData; }

}  // namespace

bool FileReader::isStrayDelimiter(const Element& element) {
    return element.groupID() == itemGroup &&
           (element.elementID() == itemDelimitationTag || element.elementID() == sequenceDelimitationTag);
}

namespace {

// Counts one level of sequence nesting for as long as it is being read.
class NestingLevel {
public:
    explicit NestingLevel(int& depth) : depth(depth) { ++depth; }
    ~NestingLevel() { --depth; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

private:
    int& depth;
};

// Sets an encoding for as long as a nested part is read in it, and restores
// the enclosing one afterwards.
class EncodingScope {
public:
    EncodingScope(EncodingMode& mode, bool& bigEndian, EncodingMode nestedMode, bool nestedBigEndian)
        : mode(mode), bigEndian(bigEndian), savedMode(mode), savedBigEndian(bigEndian) {
        mode = nestedMode;
        bigEndian = nestedBigEndian;
    }
    ~EncodingScope() {
        mode = savedMode;
        bigEndian = savedBigEndian;
    }
    EncodingScope(const EncodingScope&) = delete;
    EncodingScope& operator=(const EncodingScope&) = delete;

private:
    EncodingMode& mode;
    bool& bigEndian;
    EncodingMode savedMode;
    bool savedBigEndian;
};

// Reads strictly for as long as it lives, whatever the mode of the read.
class StrictScope {
public:
    explicit StrictScope(bool& lenient) : lenient(lenient), saved(lenient) { lenient = false; }
    ~StrictScope() { lenient = saved; }
    StrictScope(const StrictScope&) = delete;
    StrictScope& operator=(const StrictScope&) = delete;

private:
    bool& lenient;
    bool saved;
};

}  // namespace

bool FileReader::isLongLengthCode(const char* vr) {
    return vr != nullptr && vr::isLongLength(vr[0], vr[0] != '\0' ? vr[1] : '\0');
}

bool FileReader::isSequenceCode(const char* vr) {
    return vr != nullptr && vr[0] == 'S' && vr[1] == 'Q';
}

std::size_t FileReader::readHeader(std::uint8_t (&bytes)[8]) {
    return source != nullptr ? source->read(bytes, 8) : 0;
}

FileReader::ItemHeader FileReader::readItemHeader(bool delimiterEnds) {
    // Tag and length come in one read; what follows puts the position where
    // reading them one at a time would have left it.
    std::uint8_t bytes[8];
    const std::size_t got = readHeader(bytes);
    if (got < 4) {
        throwError("FileReader.readFile(): ファイルからのデータ読み込みに失敗しました", Errc::Truncated,
                   "the data ends inside an item tag");
    }
    ItemHeader header{toUInt16(bytes), toUInt16(bytes + 2), 0, got == 8};
    if (delimiterEnds && header.group == itemGroup && header.element == sequenceDelimitationTag) {
        // Its length is passed over, not read.
        source->skip(static_cast<std::int64_t>(8 - got));
        header.complete = true;
        return header;
    }
    if (header.group != itemGroup || header.element != itemTag) {
        source->skip(-static_cast<std::int64_t>(got - 4));
        header.complete = false;
        return header;
    }
    if (got < 8) {
        throwError("FileReader.readFile(): ファイルからのデータ読み込みに失敗しました", Errc::Truncated,
                   "the data ends inside an item header");
    }
    header.length = toUInt32(bytes + 4);
    return header;
}

bool FileReader::readElement(Element& element) {
    std::uint64_t consumed = 0;
    return readElement(element, consumed);
}

bool FileReader::readElement(Element& element, int& consumed) {
    std::uint64_t count = 0;
    const bool read = readElement(element, count);
    consumed = count > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
    return read;
}

bool FileReader::readElement(Element& element, std::uint64_t& consumed) {
    consumed = 0;
    element.clear();

    // Tag, then VR and length (explicit) or length (implicit): 8 bytes in
    // one read.
    std::uint8_t header[8];
    std::size_t got = readHeader(header);
    // One test for the top-level work: the end of the meta group, a stop tag.
    if (nestingDepth == 0 && topLevelChecks) {
        if (inMetaGroup) {
            // The data set begins at the first tag of another group; a deflated
            // one at the first byte after the meta group, however short.
            const bool deflated = dataSetEncoding == DataSetEncoding::Deflated;
            if (got >= 4 ? toUInt16(header) != 0x0002 : deflated && got > 0) {
                beginDataSet(got);
                if (deflated) {
                    got = readHeader(header);
                }
                detectEncoding(header, got);
            }
        }
        // A read told to stop before this tag ends here as at the end of the
        // data, the position back at the tag; the file meta group is read whole.
        if (stopBefore && got >= 4) {
            const Tag next{toUInt16(header), toUInt16(header + 2)};
            if (next.group() != 0x0002 && next >= *stopBefore) {
                source->skip(-static_cast<std::int64_t>(got));
                return false;
            }
        }
    }
    // A tag that cannot be read in full is the end of the data; the bytes of
    // a partial tag are consumed and ignored.
    if (got < 4) {
        return false;
    }
    consumed += 4;
    const Tag tag{toUInt16(header), toUInt16(header + 2)};

    element.setGroupID(tag.group());
    element.setElementID(tag.element());
    currentGroup = tag.group();
    currentElement = tag.element();
    tagRead = true;
    if (got < 8) {
        // The file ends inside the header.
        throwError("FileReader.readFile(): ファイルからのデータ読み込みに失敗しました", Errc::Truncated,
                   "the data ends inside an element header");
    }
    // Group FFFE frames items; only its delimiters may stand where an
    // element does (they end an item, or are passed over).
    if (tag.group() == itemGroup && !isStrayDelimiter(element)) {
        throwError("FileReader.readElement(): 要素の位置に項目のタグがあります", Errc::Malformed,
                   "an item tag stands where an element should");
    }

    std::uint32_t length = 0;
    bool sequence = false;
    bool unknownVR = false;
    const bool explicitHeader = mode == ExplicitVR || mode == ExplicitNoPreamble ||
                                (mode == ImplicitAfterMeta && tag.group() == 0x0002 && nestingDepth == 0 &&
                                 inMetaGroup);
    if (explicitHeader) {
        currentVR[0] = static_cast<char>(header[4]);
        currentVR[1] = static_cast<char>(header[5]);
        if (isLongLengthCode(currentVR)) {
            // Bytes 6 and 7 are reserved; the 32-bit length follows.
            length = readUInt32();
            consumed += 8;
        } else {
            const std::uint16_t shortLength = toUInt16(header + 6);
            length = shortLength == 0xFFFF ? undefinedLength : shortLength;
            consumed += 4;
        }
        sequence = isSequenceCode(currentVR);
        unknownVR = currentVR[0] == 'U' && currentVR[1] == 'N';
        // The element keeps the VR where the dictionary alone does not decide
        // it, and where the file's is of another kind than the dictionary's.
        element.setVR(currentVR);
        if (!unknownVR) {
            element.keepFileVR(currentVR);
        }
        // A UN value is in the file's byte order too: its numbers are those
        // of the VR the dictionary gives its tag.
        const char* numbers = unknownVR ? element.vrCode() : currentVR;
        valueVR[0] = numbers[0];
        valueVR[1] = numbers[0] != '\0' ? numbers[1] : '\0';
    } else {
        currentVR[0] = '\0';
        valueVR[0] = '\0';
        length = toUInt32(header + 4);
        consumed += 4;
        sequence = element.isSequenceVR();
        // The dictionary does not know the tag (private tags among them).
        unknownVR = !sequence && length == undefinedLength && element.getVR() == "UN";
    }

    if (sequence) {
        consumed += readSequence(element, length);
    } else if (length == undefinedLength) {
        if (isPixelData(tag)) {
            if (bigEndian) {
                throwError("FileReader.readElement(): ビッグエンディアンの転送構文にカプセル化された画像データがあります",
                           Errc::Malformed, "encapsulated pixel data in a big-endian data set");
            }
            consumed += readCupsuleData(element);
        } else if (unknownVR) {
            // Without a VR in the header it has shown itself to be a
            // sequence; an explicit UN keeps the VR it carried.
            if (!explicitHeader) {
                element.setVR("SQ");
            }
            consumed += readUnknownSequence(element);
        } else {
            throwError("FileReader.readElement(): シーケンスタグでも画像タグでもない要素に、暗黙的長さがセットされています",
                       Errc::Malformed, "undefined length on an element that is neither a sequence nor pixel data");
        }
    } else if (length > fileSize) {
        throwError("FileReader.readElement(): データ長がファイルサイズを超えています", Errc::Malformed,
                   "a value length exceeds the size of the data");
    } else if (unknownVR && explicitHeader && element.isSequenceVR()) {
        readUnknownAsSequence(element, consumed, length);
    } else {
        requireAvailable(length);
        readElementValue(element, consumed, length);
        // Only the file meta group names the transfer syntax: a group 0002
        // element after the data set began is an ordinary element.
        if (nestingDepth == 0 && inMetaGroup && tag == tags::TransferSyntaxUID) {
            applyTransferSyntax(element);
        }
    }
    return true;
}

std::uint64_t FileReader::readUnknownSequence(Element& element) {
    const bool enclosingExplicit = mode != ImplicitAfterMeta && mode != ImplicitNoPreamble;
    std::uint64_t count = 0;
    {
        const EncodingScope implicitItems(mode, bigEndian, ImplicitAfterMeta, false);
        count = readSequence(element, undefinedLength);
    }
    // The items carry no VRs: choose them as for an implicit data set (an
    // implicit one is resolved as a whole when it has been read).
    if (enclosingExplicit) {
        for (const auto& item : *element.getSequences()) {
            resolveAmbiguousVRs(*item);
        }
    }
    return count;
}

std::uint64_t FileReader::readSequence(Element& element, std::uint32_t length) {
    if (nestingDepth >= nestingLimit) {
        throwError(formatString("FileReader.readSequence(): シーケンスの入れ子が深すぎます(上限 %d 階層)", nestingLimit)
                       .c_str(),
                   Errc::TooDeep,
                   ("sequences nested deeper than the limit of " + std::to_string(nestingLimit) + " levels").c_str());
    }
    const NestingLevel level(nestingDepth);

    std::uint32_t number = 0;
    // A lenient read keeps the item the error came in, with what it holds.
    const auto keepDamaged = [&](std::unique_ptr<Sequence>& item) {
        if (lenient) {
            if (item->getElementCount() > 0) {
                element.addSequence(std::move(item));
            }
            damagePath.insert(damagePath.begin(), ReadIssue::Step{element.groupID(), element.elementID(), number});
        }
    };

    if (length != undefinedLength) {
        std::uint64_t remaining = length;
        while (remaining > 0) {
            auto item = std::make_unique<Sequence>();
            ++number;
            std::uint64_t count = 0;
            try {
                count = readOneSequence(*item);
            } catch (const Exception&) {
                keepDamaged(item);
                throw;
            }
            element.addSequence(std::move(item));
            if (count > remaining) {
                // An item that ends beyond the declared length: refused, or
                // kept whole by a lenient read, which then goes on after it.
                currentGroup = element.groupID();
                currentElement = element.elementID();
                const char* message = "FileReader.readSequence(): 項目がシーケンスの長さを超えています";
                if (!lenient) {
                    throwError(message, Errc::Malformed, "an item ends beyond the length of its sequence");
                }
                warn(ReadIssue::Code::ItemBeyondSequence, message);
                return length + (count - remaining);
            }
            remaining -= count;
        }
        return length;
    }

    std::uint64_t total = 0;
    for (;;) {
        auto item = std::make_unique<Sequence>();
        ++number;
        bool end = false;
        try {
            total += readOneSequenceImplicitLength(*item, end);
        } catch (const Exception&) {
            keepDamaged(item);
            throw;
        }
        if (end) {
            return total;
        }
        element.addSequence(std::move(item));
    }
}

void FileReader::readUnknownAsSequence(Element& element, std::uint64_t& consumed, std::uint32_t length) {
    requireAvailable(length);
    // The value is read whole first: it is what the element keeps when it
    // turns out not to be items.
    const std::uint64_t origin = source->tell();
    std::vector<std::uint8_t> bytes(length);
    readFile(bytes.data(), length);
    consumed += length;

    FileSource* const enclosingSource = source;
    const std::uint64_t enclosingSize = fileSize;
    const bool enclosingInMemory = valuesInMemory;
    const std::size_t issueCount = readIssues.size();
    MemorySource items(bytes.data(), bytes.size(), origin);
    bool parsed = true;
    {
        // Items of a UN value are implicit VR little endian in any transfer
        // syntax; their values are the bytes just read, so none stays in the file.
        const EncodingScope implicitItems(mode, bigEndian, ImplicitAfterMeta, false);
        // The value is items only if it reads as items in full: damage that a
        // lenient read would keep makes it a UN value here, in either mode,
        // so that no byte of it is lost.
        const StrictScope strictItems(lenient);
        source = &items;
        fileSize = origin + length;
        valuesInMemory = true;
        try {
            readSequence(element, length);
        } catch (const Exception&) {
            parsed = false;
        }
        source = enclosingSource;
        fileSize = enclosingSize;
        valuesInMemory = enclosingInMemory;
    }
    if (parsed) {
        for (const auto& item : *element.getSequences()) {
            resolveAmbiguousVRs(*item);
        }
        return;
    }
    // Not items: the value stays UN, byte for byte, and nothing read in it is reported.
    element.getSequences()->clear();
    readIssues.resize(issueCount);
    damagePath.clear();
    element.keepUnknownVR();
    std::uint8_t* value = nullptr;
    try {
        value = element.allocateValue(length);
    } catch (const Exception& error) {
        throwError(error);
    }
    if (length > 0) {
        std::memcpy(value, bytes.data(), length);
    }
}

std::uint64_t FileReader::readOneSequence(Sequence& item) {
    item.clear();
    const ItemHeader header = readItemHeader(false);
    if (!header.isItem()) {
        throwError("FileReader.readOneSequence(): 要素の読み込みに失敗しました", Errc::Malformed,
                   "an item tag was expected");
    }
    return 8 + readSequenceBody(item, header.length);
}

std::uint64_t FileReader::readOneSequenceImplicitLength(Sequence& item, bool& end) {
    end = false;
    item.clear();
    const ItemHeader header = readItemHeader(true);
    if (header.isSequenceDelimitation()) {
        end = true;
        return 8;
    }
    if (!header.isItem()) {
        throwError("FileReader.readOneSequenceImplicitLength(): シーケンスタグの下に、シーケンス開始タグ以外のタグがあります",
                   Errc::Malformed, "an item or sequence delimitation tag was expected");
    }
    return 8 + readSequenceBody(item, header.length);
}

bool FileReader::readElementKeepingDamage(Sequence& item, std::unique_ptr<Element>& element,
                                          std::uint64_t& count) {
    try {
        return readElement(*element, count);
    } catch (const Exception&) {
        // As at the top level: a sequence keeps the items it had, an element
        // cut inside its value is dropped.
        if (lenient && element->getSequenceCount() > 0) {
            item.addElement(std::move(element));
        } else {
            damagePath.clear();  // nothing of it is kept
        }
        throw;
    }
}

std::uint64_t FileReader::readSequenceBody(Sequence& item, std::uint32_t length) {
    std::uint64_t total = 0;
    if (length != undefinedLength) {
        std::uint64_t remaining = length;
        while (remaining > 0) {
            auto element = std::make_unique<Element>(0x0000, 0x0000);
            std::uint64_t count = 0;
            if (!readElementKeepingDamage(item, element, count)) {
                throwError("FileReader.readSequenceBody(): 明示的DICOM要素の読み込みに失敗しました", Errc::Truncated,
                           "the data ends inside an item");
            }
            // A delimiter where an element may stand carries nothing.
            if (!isStrayDelimiter(*element)) {
                item.addElement(std::move(element));
            }
            total += count;
            if (count > remaining) {
                // An element that ends beyond its item: refused, or kept by
                // a lenient read, which ends the item after it.
                const char* message = "FileReader.readSequenceBody(): シーケンス長が不正です";
                if (!lenient) {
                    throwError(message, Errc::Malformed, "an element ends beyond the length of its item");
                }
                warn(ReadIssue::Code::ItemBeyondSequence, message);
                return total;
            }
            remaining -= count;
        }
        return total;
    }

    for (;;) {
        auto element = std::make_unique<Element>(0x0000, 0x0000);
        std::uint64_t count = 0;
        if (!readElementKeepingDamage(item, element, count)) {
            throwError("FileReader.readSequenceBody(): 暗黙的要素の読み込みに失敗しました", Errc::Truncated,
                       "the data ends inside an item of undefined length");
        }
        total += count;
        if (element->groupID() == itemGroup && element->elementID() == itemDelimitationTag) {
            return total;
        }
        if (!isStrayDelimiter(*element)) {
            item.addElement(std::move(element));
        }
    }
}

std::uint64_t FileReader::readCupsuleData(Element& element) {
    try {
        return readFragments(element);
    } catch (const Exception&) {
        if (lenient) {
            const auto number = static_cast<std::uint32_t>(element.getSequenceCount() + 1);
            damagePath.insert(damagePath.begin(), ReadIssue::Step{element.groupID(), element.elementID(), number});
        }
        throw;
    }
}

std::uint64_t FileReader::readFragments(Element& element) {
    std::uint64_t count = 0;
    for (;;) {
        const ItemHeader header = readItemHeader(true);
        if (header.isSequenceDelimitation()) {
            return count + 8;
        }
        if (!header.isItem()) {
            throwError("FileReader.readCupsuleData(): カプセル構造にデータタグ以外のタグが存在します", Errc::Malformed,
                       "a fragment item tag was expected");
        }
        count += 8;
        const std::uint32_t length = header.length;
        if (length == undefinedLength) {
            throwError("FileReader.readCupsuleData(): カプセル構造のデータタグに、暗黙的長さがセットされています。",
                       Errc::Malformed, "a fragment has undefined length");
        }
        const std::uint64_t position = source->tell();
        if (position > fileSize || length > fileSize - position) {
            throwError("FileReader.readCupsuleData(): カプセル構造のデータ長がファイルの残りサイズを超えています",
                       Errc::Truncated, "a fragment runs past the end of the data");
        }
        auto item = std::make_unique<Sequence>();
        readFragmentValue(*item, count, length);
        element.addSequence(std::move(item));
    }
}

}  // namespace kalep
