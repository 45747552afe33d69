// The data sets kalep refuses to write, every one of them: each refusal is a
// kalep::Exception naming the element, thrown before the output (a file or a
// memory buffer) is touched, in every encoding that cannot keep the element.

#include "RoundTrip.h"
#include "ScratchFile.h"

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileWriter.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/Sequence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using kalep::DicomData;
using kalep::Element;
using kalep::Sequence;
using namespace kalep_test;

Sequence itemWith(const Element& element) {
    Sequence item;
    item.addElement(element);
    return item;
}

const Element referencedUid(0x0008, 0x1155, "1.2.3\0", 6);

struct Refusal {
    const char* name;
    std::function<void(DicomData&)> build;
    // Empty for an encoding that writes the data set.
    const char* implicitMessage;
    const char* explicitMessage;
};

const Refusal refusals[] = {
    {"a value and items in one element",
     [](DicomData& data) {
         Element both(0x0008, 0x1115, "AB", 2);
         both.addSequence(itemWith(referencedUid));
         data.addElement(both);
     },
     "FileWriter.write(): 値と項目の両方を持つ要素は書き込めません (0008,1115)",
     "FileWriter.write(): 値と項目の両方を持つ要素は書き込めません (0008,1115)"},
    {"a sequence element with a value",
     [](DicomData& data) { data.addElement(Element(0x0008, 0x1115, "AB", 2)); },
     "FileWriter.write(): 値を持つシーケンス要素は書き込めません (0008,1115)",
     "FileWriter.write(): 値を持つシーケンス要素は書き込めません (0008,1115)"},
    {"items in an element of a VR that cannot hold them",
     [](DicomData& data) {
         Element name(0x0010, 0x0010);
         name.addSequence(itemWith(referencedUid));
         data.addElement(name);
     },
     "FileWriter.write(): このVRの要素には項目を書き込めません (0010,0010)",
     "FileWriter.write(): このVRの要素には項目を書き込めません (0010,0010)"},
    {"a sequence item with a value of its own, nested",
     [](DicomData& data) {
         Sequence item = itemWith(referencedUid);
         item.setData("AB", 2);
         Element inner(0x0008, 0x1140);
         inner.addSequence(item);
         Element outer(0x0008, 0x1115);
         outer.addSequence(itemWith(inner));
         data.addElement(outer);
     },
     "FileWriter.write(): シーケンスの項目に値があります (0008,1140)",
     "FileWriter.write(): シーケンスの項目に値があります (0008,1140)"},
    {"an item or delimiter tag stored as an element",
     [](DicomData& data) {
         data.addElement(Element(0x0008, 0x0060, "OT", 2));
         data.addElement(Element(0xFFFE, 0xE00D));
     },
     "FileWriter.write(): 項目と区切りのタグは要素として書き込めません (fffe,e00d)",
     "FileWriter.write(): 項目と区切りのタグは要素として書き込めません (fffe,e00d)"},
    {"a top-level group 0002 element, which the meta group would repeat or lose",
     [](DicomData& data) {
         data.addElement(Element(0x0002, 0x0016, "KALEP ", 6));
         data.addElement(Element(0x0010, 0x0020, "0001", 4));
     },
     "FileWriter.write(): データセットの最上位にあるグループ0002の要素は書き込めません (0002,0016)",
     "FileWriter.write(): データセットの最上位にあるグループ0002の要素は書き込めません (0002,0016)"},
    {"directory record offsets that do not name one record each",
     [](DicomData& data) {
         // Two records, one offset: which record it names cannot be told.
         const std::uint8_t offset[4] = {0x90, 0x01, 0x00, 0x00};
         data.addElement(Element(0x0004, 0x1200, offset, 4));
         Element records(0x0004, 0x1220);
         records.addSequence(itemWith(Element(0x0004, 0x1430, "PATIENT ", 8)));
         records.addSequence(itemWith(Element(0x0004, 0x1430, "STUDY ", 6)));
         data.addElement(records);
     },
     "FileWriter.write(): ディレクトリレコードのオフセットがレコードと一対一に対応しません (0004,1220)",
     "FileWriter.write(): ディレクトリレコードのオフセットがレコードと一対一に対応しません (0004,1220)"},
    {"a value too long for the 16-bit length of its VR, explicit VR only",
     [](DicomData& data) {
         const std::string value(0x10000, 'A');
         data.addElement(Element(0x0008, 0x0080, value.data(), static_cast<int>(value.size())));
     },
     "", "FileWriter.write(): 2バイトのデータ長で表せない長さの値があります (0008,0080)"},
};

const std::string sentinel = "existing output, to be kept";

TEST(WriteRefusal, EachRefusalNamesTheElementAndLeavesTheOutputUntouched) {
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        DicomData data;
        refusal.build(data);
        for (const bool implicitVR : {true, false}) {
            SCOPED_TRACE(implicitVR ? "implicit VR" : "explicit VR");
            const std::string expected = implicitVR ? refusal.implicitMessage : refusal.explicitMessage;
            ScratchFile output(sentinel);
            std::string fileMessage = "(written)";
            try {
                writeDicom(data, implicitVR, output.path());
            } catch (const kalep::Exception& e) {
                fileMessage = e.getMessage();
            }
            std::vector<std::uint8_t> memory(sentinel.begin(), sentinel.end());
            std::string memoryMessage = "(written)";
            kalep::FileWriter writer;
            setUpWriter(writer, data, implicitVR);
            try {
                writer.write(&data, memory);
            } catch (const kalep::Exception& e) {
                memoryMessage = e.getMessage();
            }
            // Into a file opened beforehand, after what it holds.
            ScratchFile opened(sentinel, "_opened");
            std::string openedMessage = "(written)";
            {
                const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(opened.c_str(), "ab"),
                                                                            std::fclose);
                ASSERT_TRUE(file);
                try {
                    writer.write(&data, file.get());
                } catch (const kalep::Exception& e) {
                    openedMessage = e.getMessage();
                }
            }
            if (expected.empty()) {
                EXPECT_EQ("(written)", fileMessage);
                EXPECT_EQ("(written)", memoryMessage);
                EXPECT_EQ("(written)", openedMessage);
                const auto back = readDicom(output.path(), ReadMode::Full);
                EXPECT_TRUE(compareTrees(data, *back).empty());
                continue;
            }
            EXPECT_EQ(expected, fileMessage);
            EXPECT_EQ(expected, memoryMessage);
            EXPECT_EQ(expected, openedMessage);
            EXPECT_EQ(std::vector<std::uint8_t>(sentinel.begin(), sentinel.end()), fileBytes(output.path()));
            EXPECT_EQ(std::vector<std::uint8_t>(sentinel.begin(), sentinel.end()), memory);
            EXPECT_EQ(std::vector<std::uint8_t>(sentinel.begin(), sentinel.end()), fileBytes(opened.path()));
        }
    }
}

TEST(WriteRefusal, TheFileOnDemandValuesStillLieInIsNotOverwritten) {
    // Pixel Data stays in the source file when read on demand.
    ScratchFile source(ByteBuilder().partTen(kExplicitLittle).explicitElement(0x7FE0, 0x0010, "OB", filled(64, '\x7A')));
    const std::vector<std::uint8_t> before = fileBytes(source.path());
    kalep::OnDemandDicomData data;
    kalep::OnDemandFileReader reader;
    reader.open(data, source.c_str());
    for (const bool implicitVR : {true, false}) {
        try {
            writeDicom(data, implicitVR, source.path());
            ADD_FAILURE() << "overwrote the file its values lie in";
        } catch (const kalep::Exception& e) {
            EXPECT_EQ("FileWriter.write(): 値の読み込み元のファイルには書き込めません", e.getMessage());
        }
        EXPECT_EQ(before, fileBytes(source.path()));
    }
}

}  // namespace
