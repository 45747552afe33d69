#pragma once
// FileWriter writes a DicomData to a DICOM Part 10 file: the preamble, "DICM",
// a file meta group it builds itself (explicit VR, with its group length), then
// the data set in implicit or explicit VR little endian. The element encoders
// below do the byte work for one write call; group length elements of the
// data set are never written. A data set that cannot be encoded faithfully is
// rejected before the output file is touched.

#include <cstdint>
#include <cstdio>
#include <string>

namespace kalep {

class DicomData;
class ElementBase;
class SequenceBase;

class FileWriter {
public:
    FileWriter();

    // Nonzero: the data set is written in implicit VR; 0: explicit VR.
    void setImplicitVR(int flag);
    // Values written to (0002,0010), (0002,0012) and (0002,0013).
    void setTransferSyntaxUid(const char* text);
    void setImplementationClassUid(const char* text);
    void setImplementationVersionName(const char* text);

    // The Group Length value of one group of data: the bytes its elements take
    // once encoded (explicitVR chooses the header sizes). Group 0xFFFF counts
    // every element. Items count their tag, their value, their elements and an
    // item delimiter each, plus one sequence delimiter per element with items.
    int calcGroupLen(std::uint16_t group, bool explicitVR, const SequenceBase* data) const;

    // Writes data to path, replacing an existing file. Throws kalep::Exception
    // before the file is opened when the data set cannot be encoded or when
    // values of it still lie in that very file; afterwards when the file
    // cannot be opened or a write fails, and the file is closed then.
    void write(const DicomData* data, const char* path);

private:
    int implicitVR;
    std::string transferSyntaxUid;
    std::string implementationClassUid;
    std::string implementationVersionName;
};

// Encodes elements, with their items, into an open file. The two encodings
// share the tag, length, item and value helpers; only the element header
// differs.
class ElementEncoder {
public:
    virtual ~ElementEncoder();
    virtual void writeElement(std::FILE* file, const ElementBase& element) = 0;

    void writeTag(std::FILE* file, std::uint16_t group, std::uint16_t element);
    void writeUInt32(std::FILE* file, std::uint32_t value);
    // A tag followed by a 32-bit length, as items and delimiters are written.
    void writeItemTag(std::FILE* file, std::uint16_t group, std::uint16_t element, std::uint32_t length);
    // Writes all count bytes or throws "ファイル書き込みに失敗".
    void writeBytes(const void* bytes, std::size_t count, std::FILE* file);
    // Every element of sequence in stored order, except group lengths (gggg,0000).
    void writeElements(std::FILE* file, const SequenceBase& sequence);

protected:
    void writeUInt16(std::FILE* file, std::uint16_t value);
    // The element's own value bytes, read part by part so that a value kept
    // in its file is neither loaded whole nor changed.
    void writeValue(std::FILE* file, const ElementBase& element);
    // The items of element, then the sequence delimiter.
    void writeItems(std::FILE* file, const ElementBase& element);
};

class ExplicitVREncoder : public ElementEncoder {
public:
    void writeElement(std::FILE* file, const ElementBase& element) override;
};

class ImplicitVREncoder : public ElementEncoder {
public:
    void writeElement(std::FILE* file, const ElementBase& element) override;
};

}  // namespace kalep
