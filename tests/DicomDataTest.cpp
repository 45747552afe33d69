// DicomData: a data set's elements plus the six file meta values, its
// clearing, and its two copies: cloneData (everything) and the inherited
// clone (a plain item, no meta values).

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Sequence.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using kalep::DicomData;
using kalep::Element;

struct MetaValue {
    const char* name;
    void (DicomData::*set)(const char*);
    std::string (DicomData::*get)() const;
    const char* sample;
};

// The six values, each with a sample of its own, so a value routed to the
// wrong member shows.
const MetaValue metaValues[] = {
    {"media storage SOP class UID", &DicomData::setMediaStorageSopClassUid,
     &DicomData::getMediaStorageSopClassUid, "1.2.840.10008.5.1.4.1.1.11.1"},
    {"media storage SOP instance UID", &DicomData::setMediaStorageSopInstanceUid,
     &DicomData::getMediaStorageSopInstanceUid, "1.2.3.4.5.6.7"},
    {"transfer syntax UID", &DicomData::setTransferSyntaxUid, &DicomData::getTransferSyntaxUid,
     "1.2.840.10008.1.2"},
    {"implementation class UID", &DicomData::setImplementationClassUid,
     &DicomData::getImplementationClassUid, "1.2.392.200036"},
    {"implementation version name", &DicomData::setImplementationVersionName,
     &DicomData::getImplementationVersionName, "KALEP_100 "},
    {"source application entity title", &DicomData::setSourceApplicationEntityTitle,
     &DicomData::getSourceApplicationEntityTitle, "STATION1"},
};

void fill(DicomData& data) {
    for (const MetaValue& value : metaValues) {
        (data.*value.set)(value.sample);
    }
    Element date(0x0008, 0x0020);
    date.setString("20240101");
    data.addElement(date);
    Element shape(0x0018, 0x1600);
    shape.setString("RECTANGULAR");
    data.addElement(shape);
}

void expectMetaValues(const DicomData& data, bool filled) {
    for (const MetaValue& value : metaValues) {
        EXPECT_EQ((data.*value.get)(), filled ? value.sample : "") << value.name;
    }
}

TEST(DicomDataTest, ANewDataSetHasNoElementsAndEmptyMetaValues) {
    const DicomData data;
    EXPECT_EQ(data.getElementCount(), 0);
    EXPECT_EQ(data.length(), 0);
    expectMetaValues(data, false);
}

TEST(DicomDataTest, EachMetaValueIsStoredAsGivenTrailingSpaceIncluded) {
    DicomData data;
    fill(data);
    expectMetaValues(data, true);
    // A setter stores a copy of the text.
    std::string text = "1.2.3";
    data.setTransferSyntaxUid(text.c_str());
    text[0] = '9';
    EXPECT_EQ(data.getTransferSyntaxUid(), "1.2.3");
}

TEST(DicomDataTest, ClearEmptiesElementsOwnValueAndMetaValues) {
    DicomData data;
    fill(data);
    const std::uint8_t bytes[] = {1, 2};
    data.setData(bytes, 2);
    data.clear();
    EXPECT_EQ(data.getElementCount(), 0);
    EXPECT_EQ(data.search(0x0008, 0x0020), nullptr);
    EXPECT_EQ(data.length(), 0);
    expectMetaValues(data, false);
    // Usable again after clearing.
    fill(data);
    expectMetaValues(data, true);
    EXPECT_EQ(data.getElementCount(), 2);
}

TEST(DicomDataTest, CloneDataIsAnIndependentCopyOfElementsAndMetaValues) {
    DicomData source;
    fill(source);
    std::unique_ptr<DicomData> copy = source.cloneData();
    ASSERT_NE(copy, nullptr);
    expectMetaValues(*copy, true);
    ASSERT_EQ(copy->getElementCount(), 2);
    EXPECT_EQ(copy->getString(0x0008, 0x0020), "20240101");
    EXPECT_EQ(copy->getString(0x0018, 0x1600), "RECTANGULAR ");
    EXPECT_NE(copy->search(0x0008, 0x0020), source.search(0x0008, 0x0020));
    EXPECT_EQ(copy->search(0x0008, 0x0020)->data(), source.search(0x0008, 0x0020)->data());

    copy->clear();
    expectMetaValues(source, true);
    EXPECT_EQ(source.getElementCount(), 2);
    EXPECT_EQ(source.getString(0x0008, 0x0020), "20240101");

    // And the other way round: the copy survives the source.
    auto second = std::make_unique<DicomData>();
    fill(*second);
    std::unique_ptr<DicomData> survivor = second->cloneData();
    second.reset();
    expectMetaValues(*survivor, true);
    EXPECT_EQ(survivor->getString(0x0018, 0x1600), "RECTANGULAR ");
}

TEST(DicomDataTest, CopyConstructionCopiesMetaValuesToo) {
    DicomData source;
    fill(source);
    const DicomData copy(source);
    expectMetaValues(copy, true);
    EXPECT_EQ(copy.getElementCount(), 2);
}

TEST(DicomDataTest, CloneOfADataSetIsAPlainItemWithItsElements) {
    DicomData source;
    fill(source);
    std::unique_ptr<kalep::SequenceBase> clone = source.clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(dynamic_cast<DicomData*>(clone.get()), nullptr);
    EXPECT_NE(dynamic_cast<kalep::Sequence*>(clone.get()), nullptr);
    EXPECT_EQ(clone->getElementCount(), 2);
    EXPECT_EQ(clone->getString(0x0008, 0x0020), "20240101");
}

}  // namespace
