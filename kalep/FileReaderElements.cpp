// FileReader: element headers (explicit and implicit VR, either byte order),
// sequences and their items of defined and undefined length, sequences of
// unknown VR, and the fragments of encapsulated pixel data. Nesting is read
// by recursion, bounded by maxNestingDepth.

#include "kalep/FileReader.h"

#include "kalep/AmbiguousVR.h"
#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/ItemTags.h"
#include "kalep/Sequence.h"
#include "kalep/VR.h"

#include <climits>
#include <memory>

namespace kalep {

namespace {

constexpr std::uint32_t undefinedLength = 0xFFFFFFFFu;

struct Tag {
    std::uint16_t group;
    std::uint16_t element;

    bool is(std::uint16_t g, std::uint16_t e) const { return group == g && element == e; }
};

bool isPixelData(const Tag& tag) { return tag.is(0x7FE0, 0x0010); }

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

}  // namespace

bool FileReader::isLongLengthCode(const char* vr) {
    return vr != nullptr && vr::isLongLength(vr[0], vr[0] != '\0' ? vr[1] : '\0');
}

bool FileReader::isSequenceCode(const char* vr) {
    return vr != nullptr && vr[0] == 'S' && vr[1] == 'Q';
}

bool FileReader::readTag(std::uint8_t (&bytes)[4]) {
    return source != nullptr && source->read(bytes, 4) == 4;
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

    // A tag that cannot be read in full is the end of the data; the bytes of
    // a partial tag are consumed and ignored.
    std::uint8_t tagBytes[4];
    const std::size_t tagBytesRead = source != nullptr ? source->read(tagBytes, 4) : 0;
    if (nestingDepth == 0 && inMetaGroup) {
        // The data set begins at the first tag of another group; a deflated
        // one at the first byte after the meta group, however short.
        const bool deflated = dataSetEncoding == DataSetEncoding::Deflated;
        if (tagBytesRead == 4 ? toUInt16(tagBytes) != 0x0002 : deflated && tagBytesRead > 0) {
            beginDataSet(tagBytesRead);
            if (deflated && !readTag(tagBytes)) {
                return false;
            }
        } else if (tagBytesRead < 4) {
            return false;
        }
    } else if (tagBytesRead < 4) {
        return false;
    }
    consumed += 4;
    const Tag tag{toUInt16(tagBytes), toUInt16(tagBytes + 2)};

    element.setGroupID(tag.group);
    element.setElementID(tag.element);
    currentGroup = tag.group;
    currentElement = tag.element;
    tagRead = true;

    std::uint32_t length = 0;
    bool sequence = false;
    bool unknownVR = false;
    const bool explicitHeader = mode == ExplicitVR || mode == ExplicitNoPreamble ||
                                (mode == ImplicitAfterMeta && tag.group == 0x0002 && nestingDepth == 0);
    if (explicitHeader) {
        readFile(currentVR, 2);
        consumed += 2;
        if (isLongLengthCode(currentVR)) {
            source->skip(2);  // reserved
            length = readUInt32();
            consumed += 6;
        } else {
            const std::uint16_t shortLength = readUInt16();
            length = shortLength == 0xFFFF ? undefinedLength : shortLength;
            consumed += 2;
        }
        sequence = isSequenceCode(currentVR);
        unknownVR = currentVR[0] == 'U' && currentVR[1] == 'N';
        // The element keeps the VR where the dictionary alone does not decide it.
        element.setVR(currentVR);
    } else {
        currentVR[0] = '\0';
        length = readUInt32();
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
                throwError("FileReader.readElement(): ビッグエンディアンの転送構文にカプセル化された画像データがあります");
            }
            consumed += readCupsuleData(element);
        } else if (unknownVR) {
            consumed += readUnknownSequence(element);
        } else {
            throwError("FileReader.readElement(): シーケンスタグでも画像タグでもない要素に、暗黙的長さがセットされています");
        }
    } else if (length > fileSize) {
        throwError("FileReader.readElement(): データ長がファイルサイズを超えています");
    } else {
        requireAvailable(length);
        readElementValue(element, consumed, length);
        if (nestingDepth == 0 && tag.is(0x0002, 0x0010)) {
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
    if (nestingDepth >= maxNestingDepth) {
        throwError(formatString("FileReader.readSequence(): シーケンスの入れ子が深すぎます(上限 %d 階層)",
                                maxNestingDepth)
                       .c_str());
    }
    const NestingLevel level(nestingDepth);

    if (length != undefinedLength) {
        // An item that ends beyond the declared length ends the sequence;
        // the declared length is what the element took.
        std::uint64_t remaining = length;
        while (remaining > 0) {
            auto item = std::make_unique<Sequence>();
            const std::uint64_t count = readOneSequence(*item);
            element.addSequence(std::move(item));
            if (count >= remaining) {
                break;
            }
            remaining -= count;
        }
        return length;
    }

    std::uint64_t total = 0;
    for (;;) {
        auto item = std::make_unique<Sequence>();
        bool end = false;
        total += readOneSequenceImplicitLength(*item, end);
        if (end) {
            return total;
        }
        element.addSequence(std::move(item));
    }
}

std::uint64_t FileReader::readOneSequence(Sequence& item) {
    std::uint64_t count = 0;
    item.clear();
    std::uint8_t tagBytes[4];
    readFile(tagBytes, 4);
    count += 4;
    if (!Tag{toUInt16(tagBytes), toUInt16(tagBytes + 2)}.is(itemGroup, itemTag)) {
        throwError("FileReader.readOneSequence(): 要素の読み込みに失敗しました");
    }
    const std::uint32_t length = readUInt32();
    count += 4;
    count += readSequenceBody(item, length);
    return count;
}

std::uint64_t FileReader::readOneSequenceImplicitLength(Sequence& item, bool& end) {
    std::uint64_t count = 0;
    end = false;
    item.clear();
    std::uint8_t tagBytes[4];
    readFile(tagBytes, 4);
    count += 4;
    const Tag tag{toUInt16(tagBytes), toUInt16(tagBytes + 2)};
    if (tag.is(itemGroup, sequenceDelimitationTag)) {
        source->skip(4);  // its length is not read
        count += 4;
        end = true;
        return count;
    }
    if (!tag.is(itemGroup, itemTag)) {
        throwError("FileReader.readOneSequenceImplicitLength(): シーケンスタグの下に、シーケンス開始タグ以外のタグがあります");
    }
    const std::uint32_t length = readUInt32();
    count += 4;
    count += readSequenceBody(item, length);
    return count;
}

std::uint64_t FileReader::readSequenceBody(Sequence& item, std::uint32_t length) {
    std::uint64_t total = 0;
    if (length != undefinedLength) {
        std::uint64_t remaining = length;
        while (remaining > 0) {
            auto element = std::make_unique<Element>(0x0000, 0x0000);
            std::uint64_t count = 0;
            if (!readElement(*element, count)) {
                throwError("FileReader.readSequenceBody(): 明示的DICOM要素の読み込みに失敗しました");
            }
            item.addElement(std::move(element));
            total += count;
            if (count > remaining) {
                throwError("FileReader.readSequenceBody(): シーケンス長が不正です");
            }
            remaining -= count;
        }
        return total;
    }

    for (;;) {
        auto element = std::make_unique<Element>(0x0000, 0x0000);
        std::uint64_t count = 0;
        if (!readElement(*element, count)) {
            throwError("FileReader.readSequenceBody(): 暗黙的要素の読み込みに失敗しました");
        }
        total += count;
        if (element->groupID() == itemGroup && element->elementID() == itemDelimitationTag) {
            return total;
        }
        item.addElement(std::move(element));
    }
}

std::uint64_t FileReader::readCupsuleData(Element& element) {
    std::uint64_t count = 0;
    for (;;) {
        std::uint8_t tagBytes[4];
        readFile(tagBytes, 4);
        count += 4;
        const Tag tag{toUInt16(tagBytes), toUInt16(tagBytes + 2)};
        if (tag.is(itemGroup, sequenceDelimitationTag)) {
            source->skip(4);
            count += 4;
            return count;
        }
        if (!tag.is(itemGroup, itemTag)) {
            throwError("FileReader.readCupsuleData(): カプセル構造にデータタグ以外のタグが存在します");
        }
        const std::uint32_t length = readUInt32();
        count += 4;
        if (length == undefinedLength) {
            throwError("FileReader.readCupsuleData(): カプセル構造のデータタグに、暗黙的長さがセットされています。");
        }
        const std::uint64_t position = source->tell();
        if (position > fileSize || length > fileSize - position) {
            throwError("FileReader.readCupsuleData(): カプセル構造のデータ長がファイルの残りサイズを超えています");
        }
        auto item = std::make_unique<Sequence>();
        readFragmentValue(*item, count, length);
        element.addSequence(std::move(item));
    }
}

}  // namespace kalep
