#pragma once
// A character set as a data set or item declares it in Specific Character Set
// (0008,0005), and the conversion of text values between the bytes of that
// set and UTF-8. Decoding never fails: what cannot be decoded becomes U+FFFD
// and is listed in the result. Encoding throws kalep::Exception when a
// character has no code in the set.
//
// The ISO 2022 code extensions (escape sequences designating G0 and G1, and
// the return to the initial designations at every delimiter, control
// character and value end) are handled here; the byte conversion of each
// code element is the C library's iconv. Elements do not know the item that
// holds them, so the set in effect is carried down explicitly with of().
// A CharacterSet does not change once made and may be shared between
// threads: every decode and encode call opens converters of its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kalep {

class DataSet;

// One thing met while decoding a value or reading (0008,0005).
struct TextProblem {
    // What was met.
    enum Kind {
        UnknownTerm,          // a defined term kalep does not know; a fallback was used
        NonStandardTerm,      // a misspelt or non-ISO-2022 form of a known term, accepted
        UnknownEscape,        // an escape sequence that designates no known code element
        UndeclaredCodeElement,  // a designation of a known code element (0008,0005) does not list
        InvalidBytes,         // bytes that are no character of the code element in use
        TruncatedCharacter,   // a multi-byte character cut short by the value's end or a delimiter
        RepeatedDesignation,  // G1 bytes after a delimiter without a new designation, read in the set last designated
    };
    // What was met, and a message saying it in words.
    Kind kind;
    std::size_t offset;  // byte position in the value (0 for problems of (0008,0005))
    std::string message;
};

// A text value decoded to UTF-8.
struct DecodedText {
    // The whole value, trailing padding (spaces, 0x00) removed; value
    // delimiters are kept as "\". Decoded, every "\", "=" and "^" in the
    // text is a real delimiter, so PN groups and components can be split
    // here safely (in the raw bytes they can be halves of characters).
    std::string text;
    // The values of a multi-valued VR (text split at "\", each without
    // trailing spaces); one value for LT, ST, UT and UR; none when empty.
    std::vector<std::string> values;
    // False when U+FFFD stands for some bytes or an unknown term was guessed.
    bool complete = true;
    std::vector<TextProblem> problems;
};

class CharacterSet {
public:
    // The default repertoire (ISO IR 6).
    CharacterSet();
    // From the value of Specific Character Set (0008,0005), for example
    // "ISO_IR 100" or "\\ISO 2022 IR 87" (terms separated by "\").
    explicit CharacterSet(const std::string& specificCharacterSet);
    // UTF-8 (ISO_IR 192).
    static CharacterSet utf8();
    // The set in effect for the elements of item: its own (0008,0005) when
    // it has one, else the enclosing item's (the default for a data set).
    static CharacterSet of(const DataSet& item, const CharacterSet& enclosing = CharacterSet());

    // The declared value as given, without padding ("" for the default).
    const std::string& getValue() const { return declared; }
    // The declared value, or "ISO_IR 6" for the default: for messages.
    std::string getName() const;
    bool isDefault() const;
    bool isUtf8() const;
    // True when several terms are declared and escape sequences may switch.
    bool usesCodeExtensions() const { return extensions; }
    // Problems of the declared value itself (unknown or misspelt terms).
    const std::vector<TextProblem>& getProblems() const { return termProblems; }

    // Decodes value bytes of the given VR (which decides the delimiters:
    // "\" for multi-valued VRs, also "^" and "=" for PN).
    DecodedText decode(const void* bytes, std::size_t count, const std::string& vr) const;
    DecodedText decode(const std::string& bytes, const std::string& vr) const;
    // Encodes UTF-8 text of the given VR; no padding is added. Throws
    // kalep::Exception naming the character and the set when a character
    // cannot be represented, or when the text is not valid UTF-8.
    std::string encode(const std::string& utf8, const std::string& vr) const;

private:
    friend class TextDecoder;
    friend class TextEncoder;

    // Index of a code element in the built-in table; -1 for none.
    using CodeElementId = int;

    enum class Form { Iso2022, Utf8, Gb18030, Gbk };

    std::string declared;
    Form form = Form::Iso2022;
    bool extensions = false;
    bool guessed = false;  // an unknown term was replaced by a fallback
    CodeElementId initialG0;
    CodeElementId initialG1;
    std::vector<CodeElementId> available;  // code elements that may be designated, in declared order
    std::vector<TextProblem> termProblems;
};

}  // namespace kalep
