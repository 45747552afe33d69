// The transfer syntax registry: each UID's encoding as the standard defines
// it, and the lookups by UID and by short name.

#include "kalep/core/TransferSyntax.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kalep {
namespace {

// One expected registry entry. The values are written out here and not taken from the registry, so
// a wrong entry there cannot confirm itself.
struct StandardSyntax {
    const char* uid;
    const char* shortName;
    bool explicitVR;
    bool bigEndian;
    bool deflated;
    bool encapsulated;
    Fidelity fidelity;
    bool retired;
};

// Short names that keep each table row on one line. Either is for syntaxes whose UID alone does
// not settle whether the pixels were changed; isLossless must be false for them.
constexpr Fidelity exact = Fidelity::Lossless;
constexpr Fidelity lossy = Fidelity::Lossy;
constexpr Fidelity either = Fidelity::Either;

// Deflated refers to the data set as a whole. That is why "deflate" is deflated but not
// encapsulated, while "deflate-frames", which compresses inside the fragments, is the reverse. A
// syntax added to the registry needs a row here too, or the count check fails.
const StandardSyntax standardSyntaxes[] = {
    {"1.2.840.10008.1.2", "implicit", false, false, false, false, exact, false},
    {"1.2.840.10008.1.2.1", "explicit", true, false, false, false, exact, false},
    {"1.2.840.10008.1.2.1.98", "encapsulated", true, false, false, true, exact, false},
    {"1.2.840.10008.1.2.1.99", "deflate", true, false, true, false, exact, false},
    {"1.2.840.10008.1.2.2", "explicit-big", true, true, false, false, exact, true},
    {"1.2.840.10008.1.2.4.50", "jpeg-baseline", true, false, false, true, lossy, false},
    {"1.2.840.10008.1.2.4.51", "jpeg-extended", true, false, false, true, lossy, false},
    {"1.2.840.10008.1.2.4.53", "jpeg-spectral", true, false, false, true, lossy, true},
    {"1.2.840.10008.1.2.4.55", "jpeg-progressive", true, false, false, true, lossy, true},
    {"1.2.840.10008.1.2.4.57", "jpeg-lossless-p14", true, false, false, true, exact, false},
    {"1.2.840.10008.1.2.4.70", "jpeg-lossless", true, false, false, true, exact, false},
    {"1.2.840.10008.1.2.4.80", "jpeg-ls", true, false, false, true, exact, false},
    {"1.2.840.10008.1.2.4.81", "jpeg-ls-near", true, false, false, true, lossy, false},
    {"1.2.840.10008.1.2.4.90", "j2k", true, false, false, true, exact, false},
    {"1.2.840.10008.1.2.4.91", "j2k-lossy", true, false, false, true, either, false},
    {"1.2.840.10008.1.2.4.110", "jpegxl-lossless", true, false, false, true, exact, false},
    {"1.2.840.10008.1.2.4.111", "jpegxl-recompression", true, false, false, true, lossy, false},
    {"1.2.840.10008.1.2.4.112", "jpegxl", true, false, false, true, either, false},
    {"1.2.840.10008.1.2.4.201", "htj2k", true, false, false, true, exact, false},
    {"1.2.840.10008.1.2.4.202", "htj2k-rpcl", true, false, false, true, exact, false},
    {"1.2.840.10008.1.2.4.203", "htj2k-lossy", true, false, false, true, either, false},
    {"1.2.840.10008.1.2.5", "rle", true, false, false, true, exact, false},
    {"1.2.840.10008.1.2.8.1", "deflate-frames", true, false, false, true, exact, false},
};

TEST(TransferSyntaxTest, EachUidHasItsEncoding) {
    std::set<std::string> names;
    for (const StandardSyntax& expected : standardSyntaxes) {
        const TransferSyntax* syntax = TransferSyntax::find(expected.uid);
        // Fatal, since everything after it dereferences syntax.
        ASSERT_NE(syntax, nullptr) << expected.uid;
        EXPECT_EQ(syntax->uid(), expected.uid);
        EXPECT_EQ(syntax->shortName(), expected.shortName) << expected.uid;
        // Compares pointers, not contents: both lookups must lead to the same registry object.
        EXPECT_EQ(TransferSyntax::findByName(expected.shortName), syntax) << expected.shortName;
        EXPECT_EQ(syntax->isExplicitVR(), expected.explicitVR) << expected.uid;
        EXPECT_EQ(syntax->isBigEndian(), expected.bigEndian) << expected.uid;
        EXPECT_EQ(syntax->byteOrder(),
                  expected.bigEndian ? ByteOrderKind::BigEndian : ByteOrderKind::LittleEndian);
        EXPECT_EQ(syntax->isDeflated(), expected.deflated) << expected.uid;
        EXPECT_EQ(syntax->isEncapsulated(), expected.encapsulated) << expected.uid;
        EXPECT_EQ(syntax->fidelity(), expected.fidelity) << expected.uid;
        EXPECT_EQ(syntax->isLossless(), expected.fidelity == Fidelity::Lossless) << expected.uid;
        EXPECT_EQ(syntax->isRetired(), expected.retired) << expected.uid;
        EXPECT_FALSE(syntax->name().empty());
        // The insert reports false for a name already seen, so two syntaxes cannot share a display
        // name.
        EXPECT_TRUE(names.insert(std::string(syntax->name())).second) << syntax->name();
    }
    // Every row was found above and the UIDs in the table differ, so equal counts mean that the
    // registry holds no syntax the table lacks.
    EXPECT_EQ(TransferSyntax::count(), std::size(standardSyntaxes));
}

// Walks the registry by index, where the test above starts from known UIDs. Looking up an entry's
// own UID must give back that very entry, which would fail for the second of two entries with one
// UID.
TEST(TransferSyntaxTest, RegistryListsEverySyntaxOnceInUidOrder) {
    std::set<std::string> uids;
    for (std::size_t i = 0; i < TransferSyntax::count(); ++i) {
        const TransferSyntax* syntax = TransferSyntax::all()[i];
        EXPECT_EQ(TransferSyntax::find(syntax->uid()), syntax);
        EXPECT_TRUE(uids.insert(std::string(syntax->uid())).second) << syntax->uid();
    }
    EXPECT_EQ(TransferSyntax::all()[0], &TransferSyntax::ImplicitVRLittleEndian);
    EXPECT_EQ(*TransferSyntax::find("1.2.840.10008.1.2.1"), TransferSyntax::ExplicitVRLittleEndian);
    EXPECT_NE(TransferSyntax::ExplicitVRLittleEndian, TransferSyntax::ImplicitVRLittleEndian);
}

// UIDs are stored with an even length, so an odd one gets a trailing byte. The 19 characters of
// 1.2.840.10008.1.2.1 become 20 with a NUL, and find must accept the value as stored. A trailing
// space is accepted as well.
TEST(TransferSyntaxTest, UidLookupToleratesPaddingOnly) {
    using namespace std::string_literals;
    // The s suffix is needed to keep the NUL; a plain literal would be cut off at it and test
    // nothing.
    EXPECT_EQ(TransferSyntax::find("1.2.840.10008.1.2.1\0"s), &TransferSyntax::ExplicitVRLittleEndian);
    EXPECT_EQ(TransferSyntax::find("1.2.840.10008.1.2 "), &TransferSyntax::ImplicitVRLittleEndian);
    EXPECT_EQ(TransferSyntax::find("1.2.840.10008.1.2.4.201\0"s), &TransferSyntax::HTJ2KLossless);
    // Near misses: a shorter UID that begins a listed one, .9 and .990 around the listed .99, a
    // space in front, a trailing letter. The last has a NUL in the middle, where cutting at the
    // NUL would wrongly find the implicit syntax.
    const std::string notInRegistry[] = {"", "\0"s, "1.2.840.10008.1", "1.2.840.10008.1.2.1.9",
                                         "1.2.840.10008.1.2.1.990", " 1.2.840.10008.1.2.1", "1.2.840.10008.1.2.4.52",
                                         "1.2.840.10008.1.2.1x", "1.2.840.10008.1.2\0.1"s};
    for (const std::string& uid : notInRegistry) {
        EXPECT_EQ(TransferSyntax::find(uid), nullptr) << '"' << uid << '"';
    }
    // Names match whole and by case. A setting such as "=2" is not part of the name, so a caller
    // has to split it off first, and a UID is not accepted as a name.
    for (const char* name : {"", "Explicit", "jpeg-ls-near=2", "j2k-lossy=10", "1.2.840.10008.1.2.1", "big"}) {
        EXPECT_EQ(TransferSyntax::findByName(name), nullptr) << name;
    }
}

}  // namespace
}  // namespace kalep
