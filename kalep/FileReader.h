#pragma once
// FileReader turns one DICOM Part 10 file, a bare data set, or the same bytes
// held in memory or behind any FileSource, into a DicomData in a single
// forward pass: preamble and "DICM" detection, the meta group routed into
// the data set's meta values, then element after element in the encoding the
// meta group names (explicit or implicit VR little endian, explicit VR big
// endian, deflated explicit VR little endian), with sequences, items and
// encapsulated fragments to a bounded depth. Every parse error is a
// kalep::Exception naming the file, the tag being read and the byte position,
// in its message and as fields; a lenient read instead keeps what was read
// before the damage and returns the error in a list of read issues.
// OnDemandFileReader derives from it and replaces the two value loaders.

#include <cstddef>
#include "kalep/io/ReadIssue.h"
#include "kalep/core/Errc.h"
#include "kalep/core/Tag.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalep {

class ByteBlock;
class ByteBlockRef;
class DicomData;
class Element;
class Exception;
class Sequence;
class FileSource;
class MemorySource;

// How the elements of a file are encoded, as checkPreamble() and the transfer syntax decide.
enum EncodingMode {
    ExplicitVR = 0,          // explicit VR for every element
    ImplicitAfterMeta = 1,   // explicit for the top-level group 0002, implicit for the rest
    ImplicitNoPreamble = 2,  // a bare data set: implicit for every element
    ExplicitNoPreamble = 3,  // a bare data set: explicit for every element
};

class FileReader {
public:
    // Loads a fragment's bytes into the item.
    virtual void readFragmentValue(Sequence& item, std::uint64_t& consumed, std::uint32_t length);
    // Loads an element's value bytes into the element.
    virtual void readElementValue(Element& element, std::uint64_t& consumed, std::uint32_t length);

    FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();

    // Reads the file at path into data (cleared first). Throws
    // kalep::Exception on any failure; data keeps what was stored before it.
    void open(DicomData* data, const char* path);
    // The same for the size bytes at bytes; name stands in messages where
    // the file name would.
    void read(DicomData* data, const void* bytes, std::size_t size, const char* name);
    // The same for size bytes from source, starting at its position 0.
    void read(DicomData* data, FileSource& source, std::uint64_t size, const char* name);

    // The part of open after the file is open.
    void readDataSet(DicomData* data);
    // Looks for "DICM" at byte 128 and sets the encoding mode; without it,
    // the first element header tells explicit from implicit VR.
    bool checkPreamble();
    void storeMetaElement(DicomData* data, Element& element);

    // Reads one element, without the byte count.
    bool readElement(Element& element);
    // Reads one element; consumed is the bytes it took in the file. False,
    // with nothing stored, when no further tag can be read in full. The int
    // form gives INT_MAX for an element larger than that.
    bool readElement(Element& element, std::uint64_t& consumed);
    bool readElement(Element& element, int& consumed);

    // An item or sequence delimitation read where an element stands.
    static bool isStrayDelimiter(const Element& element);
    // Whether an explicit-VR header with this VR has the 32-bit length form, and whether the VR is SQ.
    static bool isLongLengthCode(const char* vr);
    static bool isSequenceCode(const char* vr);

    // The items of an element, of a defined length or up to the sequence
    // delimiter; each returns the bytes consumed.
    std::uint64_t readSequence(Element& element, std::uint32_t length);
    std::uint64_t readOneSequence(Sequence& item);
    std::uint64_t readOneSequenceImplicitLength(Sequence& item, bool& end);
    std::uint64_t readSequenceBody(Sequence& item, std::uint32_t length);
    std::uint64_t readCupsuleData(Element& element);

    // Reads exactly length bytes or throws.
    void readFile(void* data, std::size_t length);
    // The 32-bit and 16-bit length fields in the byte order being read;
    // FFFFFFFFH and FFFFH give -1, the undefined length.
    int readLength32();
    int readLength16();

    // The encoding of the elements being read.
    EncodingMode getMode() const { return mode; }
    // Whether the data set is being (or was last) read in big-endian order.
    bool isBigEndian() const { return bigEndian; }

    // The most a deflated data set may inflate to before it is refused;
    // guards against a small file that would inflate without bound.
    void setInflateLimit(std::uint64_t bytes) { inflateLimit = bytes; }
    std::uint64_t getInflateLimit() const { return inflateLimit; }
    static constexpr std::uint64_t defaultInflateLimit = std::uint64_t{1} << 30;

    // Lenient reading (off by default): a read error no longer throws; the
    // data set keeps every element read before it (enclosing sequences and
    // items keep what they had, the damaged element is dropped) and the
    // error ends the list of read issues. Where the file meta names no
    // transfer syntax, or one the data set is not encoded in, and for a bare
    // big-endian data set, the encoding is told from the first data set
    // element header, with a warning. A file that cannot be opened still
    // throws.
    void setLenient(bool on) { lenient = on; }
    bool isLenient() const { return lenient; }
    // The warnings and the error of the last read, in the order they arose;
    // empty after a strict read.
    const std::vector<ReadIssue>& getReadIssues() const { return readIssues; }
    // Whether the last (lenient) read stopped at an error.
    bool hasReadError() const { return !readIssues.empty() && readIssues.back().isError(); }

    // How deep sequences may nest before the file is rejected, by default.
    static constexpr int maxNestingDepth = 64;
    // The nesting limit of the reads to come: sequences nested deeper than
    // this are an error (TooDeep). At most largestNestingLimit, which keeps
    // the recursion well within a thread's stack; a larger number is taken
    // as that.
    void setNestingLimit(int levels);
    int getNestingLimit() const { return nestingLimit; }
    static constexpr int largestNestingLimit = 256;

    // Where the reads to come stop: at the first top-level data set element
    // whose tag is this one or a later one; the elements before it are read
    // as usual, nothing from it on. Nullopt (the default) reads everything.
    // The file meta group is always read in full.
    void setStopBefore(const std::optional<Tag>& tag) {
        stopBefore = tag;
        topLevelChecks = inMetaGroup || stopBefore.has_value();
    }
    const std::optional<Tag>& getStopBefore() const { return stopBefore; }

protected:
    // Throws message with the file name, tag and byte position appended;
    // UnexpectedEnd is Truncated ("the data ends early"), the rest Malformed.
    [[noreturn]] void throwError(const char* message,
                                 ReadIssue::Code code = ReadIssue::Code::Malformed);
    // The same with the error code, its English description and the errno
    // of a failed system call; the read issue of a lenient read is
    // UnexpectedEnd for Truncated and Io, Malformed for the rest.
    [[noreturn]] void throwError(const char* message, Errc code, const char* description, int errorNumber = 0);
    // Throws the message, code, description and errno of cause (an error of
    // the value storage) with the location appended.
    [[noreturn]] void throwError(const Exception& cause);
    // True while the values being read cannot be left in the file: they are
    // inflated, or come from memory.
    bool valuesStayInMemory() const { return valuesInMemory; }
    // The size of the numbers the value being read is made of when they
    // must be byte-swapped (big endian, by the VR of its header, or for a UN
    // header the dictionary's); 1 otherwise.
    unsigned valueSwapUnit() const;

    // The state of the read in progress: encoding, size and name of the input, the source, the tag being read
    // and how deep in items the reader is.
    EncodingMode mode;
    std::uint64_t fileSize;
    std::string fileName;
    FileSource* source;
    std::uint16_t currentGroup;
    std::uint16_t currentElement;
    int nestingDepth;

private:
    enum class DataSetEncoding { AsMode, BigEndian, Deflated };

    // Fails, at the end of the file as a short read would, when fewer than
    // length bytes are left; so no value is allocated on a length's word.
    void requireAvailable(std::uint64_t length);
    // The 8 bytes of an element or item header, as many as there are.
    std::size_t readHeader(std::uint8_t (&bytes)[8]);
    // An item or delimiter header: tag and 32-bit length.
    struct ItemHeader {
        std::uint16_t group;
        std::uint16_t element;
        std::uint32_t length;
        bool complete;
        bool isItem() const { return complete && group == 0xFFFE && element == 0xE000; }
        bool isSequenceDelimitation() const { return complete && group == 0xFFFE && element == 0xE0DD; }
    };
    // Reads an item header. The tag must be there in full (else the short
    // read is reported); a tag other than an item (or, where delimiterEnds,
    // a sequence delimitation) is returned incomplete, with the position
    // just after the tag.
    ItemHeader readItemHeader(bool delimiterEnds);
    std::uint16_t toUInt16(const std::uint8_t* bytes) const;
    std::uint32_t toUInt32(const std::uint8_t* bytes) const;
    std::uint32_t readUInt32();
    std::uint16_t readUInt16();
    // The transfer syntax rules, applied when the top-level (0002,0010) has
    // been read.
    void applyTransferSyntax(Element& element);
    // Called at the first top-level element after the meta group, whose tag
    // bytes have just been read: refuses an undecodable syntax, switches to
    // big endian or inflates the rest from the data set's first byte.
    void beginDataSet(std::size_t tagBytesRead);
    // Fails when the meta group named a transfer syntax this reader cannot
    // decode; called where the data set would begin.
    void checkDataSetDecodable();
    // Inflates the rest of the source and reads on from the inflated bytes.
    void inflateRest();
    // When the next length bytes are a value that shares the inflated bytes
    // instead of being copied (even, and long), passes them over and
    // returns the block with their offset.
    const ByteBlock* takeInflatedSlice(std::uint32_t length, std::size_t& offset);
    // Reads the items of an element of unknown VR and undefined length: a
    // sequence whose items are implicit VR little endian.
    std::uint64_t readUnknownSequence(Element& element);
    // Reads an element that carried UN with a defined length, whose tag the
    // dictionary knows as a sequence: the value is parsed as implicit VR
    // little endian items, or kept as UN bytes when it is no such items.
    void readUnknownAsSequence(Element& element, std::uint64_t& consumed, std::uint32_t length);
    // The message with the file name, tag and byte position appended, as
    // throwError gives it.
    std::string withLocation(const char* message) const;
    // readElement for an element of item; a lenient read that fails in it
    // keeps it in the item when it holds items.
    bool readElementKeepingDamage(Sequence& item, std::unique_ptr<Element>& element, std::uint64_t& count);
    // The fragments of encapsulated pixel data, for readCupsuleData.
    std::uint64_t readFragments(Element& element);
    // The element loop of readDataSet.
    void readElements(DicomData* data, bool preamble);
    // Whether, in that byte order, the explicit-VR element header at start
    // leads to another element header or to the end of the data.
    bool explicitOrderFits(std::uint64_t start, bool big);
    // Records a warning of a lenient read at the current position.
    void warn(ReadIssue::Code code, const std::string& message);
    // Where the file meta is missing or wrong, tells the data set's
    // encoding from its first element header (lenient reads only).
    void detectEncoding(const std::uint8_t* header, std::size_t got);
    // Runs a whole read of data from source; the entry points share it.
    void readFrom(DicomData* data, FileSource& from, std::uint64_t size);

    // The undecodable transfer syntax the meta group named; empty when the
    // data set can be read.
    std::string undecodableSyntax;
    // The (0002,0010) value the meta group named, as it was.
    std::string declaredSyntax;
    DataSetEncoding dataSetEncoding;
    bool inMetaGroup;
    bool bigEndian;
    bool valuesInMemory;
    bool tagRead;
    bool lenient;
    // Whether the meta group named a transfer syntax.
    bool sawTransferSyntax;
    // The code of the error thrown last.
    ReadIssue::Code errorCode;
    std::vector<ReadIssue> readIssues;
    // The sequences and items a lenient read keeps although the error came
    // inside them, gathered outermost first while the error unwinds.
    std::vector<ReadIssue::Step> damagePath;
    // The VR of the explicit header read last ("" after an implicit one).
    char currentVR[3];
    // The VR whose numbers the value being read is made of: the header's, or
    // for a UN header the dictionary's ("" after an implicit header).
    char valueVR[3];
    std::uint64_t inflateLimit;
    int nestingLimit;
    std::optional<Tag> stopBefore;
    // inMetaGroup or a stop tag: whether readElement has top-level work.
    bool topLevelChecks;
    void setInMetaGroup(bool on) {
        inMetaGroup = on;
        topLevelChecks = on || stopBefore.has_value();
    }
    // The inflated data set and the source over it, while it is read; the
    // values read from it share its bytes.
    std::unique_ptr<ByteBlockRef> inflated;
    std::unique_ptr<MemorySource> inflatedSource;
};

}  // namespace kalep
