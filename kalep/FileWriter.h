#pragma once
// FileWriter writes a DicomData as a DICOM Part 10 file, to a path or into
// memory (the same bytes): the preamble, "DICM", a file meta group it builds
// itself (explicit VR, with its group length), then the data set in implicit
// or explicit VR little endian. The element encoders below do the byte work
// for one write call, into a ByteSink; group length elements of the data set
// are never written, and every value is written with even length. A data set
// that cannot be encoded faithfully, or a transfer syntax that names another
// encoding than the one written, is rejected before the output is touched.

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

namespace kalep {

class ByteSink;
class DataSet;
class DicomData;
class ElementBase;
class SequenceBase;

class FileWriter {
public:
    FileWriter();

    // Nonzero: the data set is written in implicit VR; 0: explicit VR.
    void setImplicitVR(int flag);
    // Values written to (0002,0010), (0002,0012) and (0002,0013). Until a
    // transfer syntax is set (or after an empty one), (0002,0010) names the
    // little-endian syntax of the VR form written; one that names big endian
    // or a deflated data set is replaced by it too, as the data set is written
    // plain little endian. write() refuses a syntax of the other VR form:
    // implicit VR little endian for explicit VR, and for implicit VR any
    // other (readers take every other one, a private one too, for explicit).
    void setTransferSyntaxUid(const char* text);
    void setImplementationClassUid(const char* text);
    void setImplementationVersionName(const char* text);

    // The Group Length value of one group of data: the bytes its elements take
    // once encoded (explicitVR chooses the header sizes). Group 0xFFFF counts
    // every element. Items count their tag, their value, their elements and an
    // item delimiter each, plus one sequence delimiter per element with items.
    // A total beyond the int range gives INT_MAX.
    int calcGroupLen(std::uint16_t group, bool explicitVR, const SequenceBase* data) const;

    // Writes data to path, replacing an existing file. (0002,0002) and
    // (0002,0003) copy the data set's (0008,0016) and (0008,0018); where one
    // is missing, the value the data set's own file meta held is written.
    // Throws kalep::Exception before the file is opened when the data set
    // cannot be encoded (a top-level group 0002 element other than a group
    // length included: the meta group is the writer's own), when the
    // transfer syntax disagrees with the VR form, or when values of it still
    // lie in that very file; afterwards when the file cannot be opened or a
    // write fails, and the file is closed then. A directory's record offsets
    // are written as the places of its records in this file.
    void write(const DicomData* data, const char* path);
    // The same bytes into output, which they replace. On an exception output
    // is left as it was.
    void write(const DicomData* data, std::vector<std::uint8_t>& output);
    // The same bytes into a file the caller opened for writing (a temporary
    // file to be renamed into place, say), from where it stands; the file
    // stays open. Throws before writing anything when the data set cannot be
    // encoded, and when a write fails.
    void write(const DicomData* data, std::FILE* file);
    // The same for any data set (a DicomData is one), whose meta() values
    // stand for the file meta it came with: into a file the caller opened,
    // into a caller's stream (in blocks, flushed at the end; a stream that
    // fails is a failed write), or into memory.
    void write(const DataSet& data, std::FILE* file);
    void write(const DataSet& data, std::ostream& stream);
    void write(const DataSet& data, std::vector<std::uint8_t>& output);

private:
    // Preamble, "DICM", meta group and data set into sink.
    void encode(const DataSet& data, const SequenceBase& meta, ByteSink& sink) const;
    // The transfer syntax (0002,0010) names for the VR form written; throws
    // when the one set names the other VR form.
    std::string writtenTransferSyntax() const;

    int implicitVR;
    std::string transferSyntaxUid;
    std::string implementationClassUid;
    std::string implementationVersionName;
    // False until a caller sets a transfer syntax other than the empty one.
    bool transferSyntaxSet;
};

// Encodes elements, with their items, into a ByteSink. The two encodings
// share the tag, length, item and value helpers; only the element header
// differs.
class ElementEncoder {
public:
    virtual ~ElementEncoder();
    // Writes one element: its header in this encoding, then its value or items.
    virtual void writeElement(ByteSink& sink, const ElementBase& element) = 0;

    // A tag and the 32-bit little-endian number as the file has them.
    void writeTag(ByteSink& sink, std::uint16_t group, std::uint16_t element);
    void writeUInt32(ByteSink& sink, std::uint32_t value);
    // A tag followed by a 32-bit length, as items and delimiters are written.
    void writeItemTag(ByteSink& sink, std::uint16_t group, std::uint16_t element, std::uint32_t length);
    void writeBytes(const void* bytes, std::size_t count, ByteSink& sink);
    // Every element of sequence in stored order, except group lengths (gggg,0000).
    void writeElements(ByteSink& sink, const SequenceBase& sequence);

protected:
    // A 16-bit little-endian number.
    void writeUInt16(ByteSink& sink, std::uint16_t value);
    // The element's own value bytes, then a pad byte when their count is odd.
    // A value kept in its file is copied part by part, neither loaded whole
    // nor changed.
    void writeValue(ByteSink& sink, const ElementBase& element, std::uint8_t padByte);
    // The items of element, their elements encoded by itemEncoder, then the
    // sequence delimiter.
    void writeItems(ByteSink& sink, const ElementBase& element, ElementEncoder& itemEncoder);
};

// Writes elements with explicit VR headers (the VR each element reports).
class ExplicitVREncoder : public ElementEncoder {
public:
    void writeElement(ByteSink& sink, const ElementBase& element) override;
};

// Writes elements with implicit VR headers (tag and 32-bit length).
class ImplicitVREncoder : public ElementEncoder {
public:
    void writeElement(ByteSink& sink, const ElementBase& element) override;
};

}  // namespace kalep
