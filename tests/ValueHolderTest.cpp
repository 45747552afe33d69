// ValueHolder through Element and Sequence: a buffer handed out to be filled
// in place, and copies that keep their bytes when the source gets a new value.

#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/Sequence.h"
#include "kalep/model/ValueHolder.h"
#include "kalep/ValueStorage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads the whole value through readValue and cuts the string to the count it returns, so a short
// read shows up as a shorter string, not as trailing '#' characters.
std::string bytesOf(const kalep::ValueStorage& value) {
    std::string bytes(value.valueLength(), '#');
    bytes.resize(value.readValue(&bytes[0], 0, bytes.size()));
    return bytes;
}

TEST(ValueHolderTest, AllocatedValuesAreFilledInPlaceAndPaddedToEvenLength) {
    struct Case {
        std::uint32_t length;
        std::string fill;
        // The padded cases pass an explicit size because a string built from a plain literal would
        // stop at its first zero byte and lose the pad.
        std::string stored;
    };
    const Case cases[] = {
        {0, "", ""},
        {1, "A", std::string("A\0", 2)},
        {4, "ABCD", "ABCD"},
        {5, "ABCDE", std::string("ABCDE\0", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        kalep::Element element(0x0009, 0x1010);
        kalep::Sequence item;
        for (std::uint8_t* bytes : {element.allocateValue(c.length), item.allocateValue(c.length)}) {
            // Length 0 must give a usable pointer too, since memcpy needs valid pointers even when
            // it copies nothing.
            ASSERT_NE(bytes, nullptr);
            // Only the unpadded bytes are written here, so the pad has to come from allocateValue:
            // for length 5, five bytes are copied and six are expected back, the last one zero.
            std::memcpy(bytes, c.fill.data(), c.fill.size());
        }
        EXPECT_EQ(bytesOf(element.getValue()), c.stored);
        EXPECT_EQ(bytesOf(item.getValue()), c.stored);
        EXPECT_EQ(element.length(), static_cast<int>(c.stored.size()));
        EXPECT_EQ(item.valueLength(), c.stored.size());
        EXPECT_TRUE(element.getValue().isInMemory());
        // The bytes handed out are the ones the value keeps: no second copy.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(element.data()), c.stored.size()),
                  c.stored);
    }
}

TEST(ValueHolderTest, ACopyKeepsItsBytesWhenTheSourceIsGivenANewValue) {
    kalep::Element source(0x0009, 0x1010);
    std::memcpy(source.allocateValue(4), "OLD!", 4);
    const kalep::Element copy(source);
    EXPECT_EQ(copy.getValue().data(), source.getValue().data()) << "copies share the bytes";

    // The copy still shares the old bytes, so this allocation must give the source a different
    // buffer; filling the shared one would turn the copy into "NEW!".
    std::memcpy(source.allocateValue(4), "NEW!", 4);
    EXPECT_EQ(bytesOf(copy.getValue()), "OLD!");
    EXPECT_EQ(bytesOf(source.getValue()), "NEW!");
    source.setData("XY", 2);
    EXPECT_EQ(bytesOf(copy.getValue()), "OLD!");
}

TEST(ValueHolderTest, AnUndefinedLengthCannotBeAllocated) {
    kalep::Element element(0x0009, 0x1010);
    element.setData("KEEP", 4);
    // This length is odd, and rounding it up to even would wrap to 0 in 32 bits.
    EXPECT_THROW(element.allocateValue(0xFFFFFFFFu), kalep::Exception);
    EXPECT_EQ(bytesOf(element.getValue()), "KEEP") << "a refused allocation leaves the value";
    kalep::Sequence item;
    EXPECT_THROW(item.allocateValue(0xFFFFFFFFu), kalep::Exception);
}

}  // namespace
