// FileReader: element headers (explicit and implicit VR), sequences and
// their items of defined and undefined length, and the fragments of
// encapsulated pixel data. Nesting is read by recursion, bounded by
// maxNestingDepth.

#include "kalep/FileReader.h"

#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/ItemTags.h"
#include "kalep/LittleEndian.h"
#include "kalep/Sequence.h"
#include "kalep/VR.h"

namespace kalep {

namespace {

struct Tag {
    std::uint16_t group;
    std::uint16_t element;

    bool is(std::uint16_t g, std::uint16_t e) const { return group == g && element == e; }
};

Tag toTag(const std::uint8_t* bytes) { return Tag{le::readUInt16(bytes), le::readUInt16(bytes + 2)}; }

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

}  // namespace

bool FileReader::isLongLengthCode(const char* vr) {
    return vr != nullptr && vr::isLongLength(vr[0], vr[0] != '\0' ? vr[1] : '\0');
}

bool FileReader::isSequenceCode(const char* vr) {
    return vr != nullptr && vr[0] == 'S' && vr[1] == 'Q';
}

bool FileReader::readElement(Element& element) {
    int consumed = 0;
    return readElement(element, consumed);
}

bool FileReader::readElement(Element& element, int& consumed) {
    consumed = 0;
    element.clear();

    // A tag that cannot be read in full is the end of the data; the bytes of
    // a partial tag are consumed and ignored.
    std::uint8_t tagBytes[4];
    if (source == nullptr || source->read(tagBytes, 4) < 4) {
        return false;
    }
    consumed += 4;
    const Tag tag = toTag(tagBytes);

    if (nestingDepth == 0 && tag.group != 0x0002 && !undecodableSyntax.empty()) {
        // The data set begins here: report it at its first byte, next to the
        // last meta element read.
        source->skip(-4);
        checkDataSetDecodable();
    }

    element.setGroupID(tag.group);
    element.setElementID(tag.element);
    currentGroup = tag.group;
    currentElement = tag.element;

    int length = 0;
    bool sequence = false;
    const bool explicitHeader = mode == ExplicitVR || (mode == ImplicitAfterMeta && tag.group == 0x0002);
    if (explicitHeader) {
        char vr[3] = {0, 0, 0};
        readFile(vr, 2);
        consumed += 2;
        if (isLongLengthCode(vr)) {
            source->skip(2);  // reserved
            length = readLength32();
            consumed += 6;
        } else {
            length = readLength16();
            consumed += 2;
        }
        sequence = isSequenceCode(vr);
    } else {
        length = readLength32();
        consumed += 4;
        sequence = element.isSequenceVR();
    }

    if (sequence) {
        consumed += readSequence(element, length);
    } else if (length == -1) {
        if (!tag.is(0x7FE0, 0x0010)) {
            throwError("FileReader.readElement(): シーケンスタグでも画像タグでもない要素に、暗黙的長さがセットされています");
        }
        consumed += readCupsuleData(element);
    } else if (length < 0) {
        throwError("FileReader.readElement(): 負のデータ長がセットされています");
    } else if (length > fileSize) {
        throwError("FileReader.readElement(): データ長がファイルサイズを超えています");
    } else {
        requireAvailable(length);
        readElementValue(element, consumed, length);
        if (tag.is(0x0002, 0x0010)) {
            applyTransferSyntax(element);
        }
    }
    return true;
}

int FileReader::readSequence(Element& element, int length) {
    if (nestingDepth >= maxNestingDepth) {
        throwError(formatString("FileReader.readSequence(): シーケンスの入れ子が深すぎます(上限 %d 階層)",
                                maxNestingDepth)
                       .c_str());
    }
    const NestingLevel level(nestingDepth);

    Sequence item;
    if (length >= 0) {
        // An item that ends beyond the declared length ends the sequence;
        // the declared length is what the element took.
        int remaining = length;
        while (remaining > 0) {
            const int count = readOneSequence(item);
            element.addSequence(item);
            remaining -= count;
        }
        return length;
    }

    int total = 0;
    bool end = false;
    for (;;) {
        const int count = readOneSequenceImplicitLength(item, end);
        total += count;
        if (end) {
            return total;
        }
        element.addSequence(item);
    }
}

int FileReader::readOneSequence(Sequence& item) {
    int count = 0;
    item.clear();
    std::uint8_t tagBytes[4];
    readFile(tagBytes, 4);
    count += 4;
    if (!toTag(tagBytes).is(itemGroup, itemTag)) {
        throwError("FileReader.readOneSequence(): 要素の読み込みに失敗しました");
    }
    const int length = readLength32();
    count += 4;
    count += readSequenceBody(item, length);
    return count;
}

int FileReader::readOneSequenceImplicitLength(Sequence& item, bool& end) {
    int count = 0;
    end = false;
    item.clear();
    std::uint8_t tagBytes[4];
    readFile(tagBytes, 4);
    count += 4;
    const Tag tag = toTag(tagBytes);
    if (tag.is(itemGroup, sequenceDelimitationTag)) {
        source->skip(4);  // its length is not read
        count += 4;
        end = true;
        return count;
    }
    if (!tag.is(itemGroup, itemTag)) {
        throwError("FileReader.readOneSequenceImplicitLength(): シーケンスタグの下に、シーケンス開始タグ以外のタグがあります");
    }
    const int length = readLength32();
    count += 4;
    count += readSequenceBody(item, length);
    return count;
}

int FileReader::readSequenceBody(Sequence& item, int length) {
    Element element(0x0000, 0x0000);
    int total = 0;
    if (length >= 0) {
        while (length > 0) {
            int count = 0;
            if (!readElement(element, count)) {
                throwError("FileReader.readSequenceBody(): 明示的DICOM要素の読み込みに失敗しました");
            }
            item.addElement(element);
            total += count;
            length -= count;
            if (length < 0) {
                throwError("FileReader.readSequenceBody(): シーケンス長が不正です");
            }
        }
        return total;
    }

    for (;;) {
        int count = 0;
        if (!readElement(element, count)) {
            throwError("FileReader.readSequenceBody(): 暗黙的要素の読み込みに失敗しました");
        }
        total += count;
        if (element.groupID() == itemGroup && element.elementID() == itemDelimitationTag) {
            return total;
        }
        item.addElement(element);
    }
}

int FileReader::readCupsuleData(Element& element) {
    Sequence item;
    int count = 0;
    for (;;) {
        item.clear();
        std::uint8_t tagBytes[4];
        readFile(tagBytes, 4);
        count += 4;
        const Tag tag = toTag(tagBytes);
        if (tag.is(itemGroup, sequenceDelimitationTag)) {
            source->skip(4);
            count += 4;
            return count;
        }
        if (!tag.is(itemGroup, itemTag)) {
            throwError("FileReader.readCupsuleData(): カプセル構造にデータタグ以外のタグが存在します");
        }
        const int length = readLength32();
        count += 4;
        if (length < 0) {
            throwError("FileReader.readCupsuleData(): カプセル構造のデータタグに、暗黙的長さがセットされています。");
        }
        if (static_cast<long long>(length) > static_cast<long long>(fileSize) - source->tell()) {
            throwError("FileReader.readCupsuleData(): カプセル構造のデータ長がファイルの残りサイズを超えています");
        }
        readFragmentValue(item, count, length);
        element.addSequence(item);
    }
}

}  // namespace kalep
