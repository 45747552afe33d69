/*
 * Turns C++ source text into rows by scanning it line by line with regular expressions: an array
 * header chooses the list that the following lines feed, and a closing line ends it.
 * currentDictionarySource() runs the scan on its first call and hands out the same constant result
 * afterwards. A line that fits no pattern adds no row, so the patterns and the table's layout have
 * to change together.
 */
#pragma once
// Reads the rows of the generated kalep/dictionary/CurrentDictionaryTable.cpp back from
// the source file, so that the tests can hold every row against the public
// lookups (the tables themselves are internal and not exported from a shared
// library).

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalep_test {

struct SourceTagInfo {
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    std::string vr;
    std::string name;
    std::string keyword;
    bool retired = false;
};

struct SourceKeyword {
    std::string keyword;
    std::uint16_t group = 0;
    std::uint16_t element = 0;
};

// Rows keep the order of the source file, and duplicates are kept too.
struct CurrentDictionarySource {
    std::vector<SourceTagInfo> entries;           // currentEditionEntries
    std::vector<SourceTagInfo> repeatingEntries;  // the info of currentEditionRepeatingEntries
    std::vector<SourceKeyword> builtinKeywords;
    std::vector<SourceKeyword> keywordIndex;
    std::vector<std::uint32_t> severalVRTags;
};

// The bytes of a C string literal's body: octal escapes and \" \\ \? undone.
inline std::string unescapeCString(const std::string& body) {
    std::string bytes;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // A backslash that ends the body has nothing to escape and is kept as it is.
        if (body[i] != '\\' || i + 1 == body.size()) {
            bytes += body[i];
            continue;
        }
        const char next = body[i + 1];
        // An octal escape must have three digits: "\303" gives the byte 0xC3, and i += 3 plus the
        // loop's own step moves past all four characters.
        if (next >= '0' && next <= '7' && i + 3 < body.size()) {
            bytes += static_cast<char>(std::stoi(body.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            bytes += next;
            i += 1;
        }
    }
    return bytes;
}

// The patterns pass exactly four hex digits, so the cast loses nothing.
inline std::uint16_t hex16(const std::string& text) {
    return static_cast<std::uint16_t>(std::stoul(text, nullptr, 16));
}

inline CurrentDictionarySource readCurrentDictionarySource(const std::string& path) {
    std::ifstream in(path);
    // An empty result instead would let a loop over the rows pass without checking one.
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    // Accepting a backslash with its next character as a pair keeps an escaped quote from ending
    // the literal. The one capture group here becomes groups 4 and 5 of info.
    const std::string literal = R"re("((?:[^"\\]|\\.)*)")re";
    const std::regex arrayStart(R"re(^const [\w:]+ (\w+)\[\] = \{$)re");
    const std::regex info("\\{0x([0-9A-F]{4}), 0x([0-9A-F]{4}), \"([A-Z]{2})\", " + literal + ", " +
                          literal + ", (true|false)\\}");
    const std::regex tagKeyword(R"re(^    \{0x([0-9A-F]{4}), 0x([0-9A-F]{4}), "(\w+)"\},$)re");
    const std::regex keywordTag(R"re(^    \{"(\w+)", 0x([0-9A-F]{4}), 0x([0-9A-F]{4})\},$)re");
    const std::regex tag32(R"re(^    0x([0-9A-F]{8}),$)re");

    CurrentDictionarySource source;
    // Name of the array being read, empty between arrays so that lines there are ignored.
    std::string array;
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
        if (std::regex_match(line, match, arrayStart)) {
            array = match[1];
            continue;
        }
        if (line == "};") {
            array.clear();
            continue;
        }
        if (array == "currentEditionEntries" || array == "currentEditionRepeatingEntries") {
            // Searching, not matching the whole line, finds an info that sits inside a wider row;
            // only the first on a line is taken.
            if (std::regex_search(line, match, info)) {
                SourceTagInfo row;
                row.group = hex16(match[1]);
                row.element = hex16(match[2]);
                row.vr = match[3];
                row.name = unescapeCString(match[4]);
                row.keyword = unescapeCString(match[5]);
                row.retired = match[6] == "true";
                (array == "currentEditionEntries" ? source.entries : source.repeatingEntries).push_back(row);
            }
        } else if (array == "builtinKeywords" && std::regex_match(line, match, tagKeyword)) {
            // These rows put the tag before the keyword, the reverse of keywordIndex, hence group
            // 3 first.
            source.builtinKeywords.push_back({match[3], hex16(match[1]), hex16(match[2])});
        } else if (array == "keywordIndex" && std::regex_match(line, match, keywordTag)) {
            source.keywordIndex.push_back({match[1], hex16(match[2]), hex16(match[3])});
        } else if (array == "severalVRTags" && std::regex_match(line, match, tag32)) {
            source.severalVRTags.push_back(static_cast<std::uint32_t>(std::stoul(match[1], nullptr, 16)));
        }
    }
    return source;
}

// The generated table of this source tree, read once.
inline const CurrentDictionarySource& currentDictionarySource() {
    // If reading throws, the static stays uninitialised and the next call tries again.
    static const CurrentDictionarySource source =
        readCurrentDictionarySource(std::string(KALEP_SOURCE_DIR) + "/kalep/dictionary/CurrentDictionaryTable.cpp");
    return source;
}

}  // namespace kalep_test
