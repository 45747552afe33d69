#pragma once
// FileReader turns one DICOM Part 10 file (or a bare implicit-VR data set)
// into a DicomData in a single forward pass: preamble and "DICM" detection,
// the meta group routed into the data set's meta values, then element after
// element in explicit or implicit VR little endian, with sequences, items and
// encapsulated fragments to a bounded depth. Every parse error is a
// kalep::Exception naming the file, the tag being read and the byte position.
// OnDemandFileReader derives from it and replaces the two value loaders.

#include <cstdint>
#include <string>

namespace kalep {

class DicomData;
class Element;
class Sequence;
class FileSource;

enum EncodingMode {
    ExplicitVR = 0,          // explicit VR for every element
    ImplicitAfterMeta = 1,   // explicit for group 0002, implicit for the rest
    ImplicitNoPreamble = 2,  // implicit for every element
};

class FileReader {
public:
    // Loads a fragment's bytes into the item.
    virtual void readFragmentValue(Sequence& item, int& consumed, int length);
    // Loads an element's value bytes into the element.
    virtual void readElementValue(Element& element, int& consumed, int length);

    FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Reads the file at path into data (cleared first). Throws
    // kalep::Exception on any failure; data keeps what was stored before it.
    void open(DicomData* data, const char* path);
    // The part of open after the file is open.
    void readDataSet(DicomData* data);
    // Looks for "DICM" at byte 128 and sets the encoding mode.
    bool checkPreamble();
    void storeMetaElement(DicomData* data, Element& element);

    bool readElement(Element& element);
    // Reads one element; consumed is the bytes it took in the file. False,
    // with nothing stored, when no further tag can be read in full.
    bool readElement(Element& element, int& consumed);

    static bool isLongLengthCode(const char* vr);
    static bool isSequenceCode(const char* vr);

    int readSequence(Element& element, int length);
    int readOneSequence(Sequence& item);
    int readOneSequenceImplicitLength(Sequence& item, bool& end);
    int readSequenceBody(Sequence& item, int length);
    int readCupsuleData(Element& element);

    void readFile(void* data, int length);
    int readLength32();
    int readLength16();

    EncodingMode getMode() const { return mode; }

    // How deep sequences may nest before the file is rejected.
    static constexpr int maxNestingDepth = 64;

protected:
    [[noreturn]] void throwError(const char* message);

    EncodingMode mode;
    int fileSize;
    std::string fileName;
    FileSource* source;
    std::uint16_t currentGroup;
    std::uint16_t currentElement;
    int nestingDepth;

private:
    // Fails, at the end of the file as a short read would, when fewer than
    // length bytes are left; so no value is allocated on a length's word.
    void requireAvailable(int length);
    // The transfer syntax rules, applied when (0002,0010) has been read.
    void applyTransferSyntax(Element& element);
    // Fails when the meta group named a transfer syntax this reader cannot
    // decode; called where the data set would begin.
    void checkDataSetDecodable();

    // The undecodable transfer syntax the meta group named; empty when the
    // data set can be read.
    std::string undecodableSyntax;
};

}  // namespace kalep
