// Errc and its category, kalep::Error's message and parts, Result and Length.

#include "kalep/core/Errc.h"
#include "kalep/core/Error.h"
#include "kalep/core/Length.h"
#include "kalep/core/Result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalep {
namespace {

TEST(ErrcTest, EveryCodeHasItsOwnEnglishMessage) {
    const std::pair<Errc, const char*> cases[] = {
        {Errc::NotFound, "not found"},
        {Errc::NotDicom, "not a DICOM file"},
        {Errc::Truncated, "data ends early"},
        {Errc::Malformed, "malformed data"},
        {Errc::UnsupportedTransferSyntax, "unsupported transfer syntax"},
        {Errc::TooDeep, "sequences nested too deep"},
        {Errc::TooLarge, "value too large"},
        {Errc::CannotEncode, "cannot encode the value"},
        {Errc::Io, "input/output error"},
    };
    std::set<std::string> messages;
    for (const auto& [code, message] : cases) {
        // Relies on the implicit conversion from Errc, which must choose the kalep category
        // checked next.
        const std::error_code ec = code;
        EXPECT_EQ(ec.category(), errorCategory());
        EXPECT_EQ(ec.message(), message);
        // An error_code with value 0 tests as false, so no Errc may be numbered 0 or it would pass
        // for success.
        EXPECT_TRUE(static_cast<bool>(ec)) << message;  // no code means success
        messages.insert(ec.message());
    }
    // The set drops duplicates, so two codes sharing a message would leave it smaller than the
    // table.
    EXPECT_EQ(messages.size(), std::size(cases));
    EXPECT_STREQ(errorCategory().name(), "kalep");
    EXPECT_EQ(errorCategory().message(999), "unknown kalep error 999");
    // Another category's code of the same number is not equal.
    EXPECT_NE(std::error_code(Errc::NotFound), std::error_code(1, std::generic_category()));
}

TEST(ErrorTest, MessageNamesTheKnownParts) {
    const Error bare(Errc::Truncated);
    // With no parts known, the message ends without a colon or empty parentheses.
    EXPECT_STREQ(bare.what(), "data ends early");
    EXPECT_FALSE(bare.tag().has_value());
    EXPECT_FALSE(bare.offset().has_value());
    EXPECT_EQ(bare.systemErrno(), 0);

    Error full(Errc::Truncated, "the value needs 100 bytes, 20 remain");
    // The calls change the object in place and can be chained. what() must reflect all of them,
    // listing tag, byte and file in that order.
    full.withTag(Tag(0x7FE0, 0x0010)).withOffset(1024).withPath("ct.dcm");
    EXPECT_STREQ(full.what(),
                 "data ends early: the value needs 100 bytes, 20 remain (tag (7FE0,0010), byte 1024, file ct.dcm)");
    EXPECT_EQ(full.code(), Errc::Truncated);
    EXPECT_EQ(full.errc(), Errc::Truncated);
    EXPECT_EQ(full.tag(), Tag(0x7FE0, 0x0010));
    EXPECT_EQ(full.offset(), 1024u);
    EXPECT_EQ(full.path(), "ct.dcm");
    EXPECT_EQ(full.description(), "the value needs 100 bytes, 20 remain");

    Error io(Errc::Io);
    io.withPath("/no/such").withErrno(ENOENT);
    EXPECT_EQ(io.systemErrno(), ENOENT);
    // The system's text comes last and is built here from the same errno, because its wording
    // differs between platforms.
    EXPECT_EQ(std::string(io.what()), "input/output error (file /no/such, " +
                                          std::generic_category().message(ENOENT) + ")");
}

TEST(ErrorTest, IsCaughtAsASystemError) {
    try {
        // The offset is added to a temporary inside the throw expression. It has to survive into
        // the thrown object and be readable through the base class reference below.
        throw Error(Errc::TooDeep, "nesting past 64").withOffset(7);
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), Errc::TooDeep);
        EXPECT_STREQ(e.what(), "sequences nested too deep: nesting past 64 (byte 7)");
        return;
    }
    FAIL() << "not caught";
}

TEST(ResultTest, HoldsAValueOrAnError) {
    Result<std::vector<int>> good(std::vector<int>{1, 2, 3});
    ASSERT_TRUE(good);
    EXPECT_EQ(good.value().size(), 3u);
    EXPECT_EQ(good->back(), 3);
    // Asking a good result for its error is a mistake in the calling code, so it throws
    // logic_error and not a kalep Error.
    EXPECT_THROW(good.error(), std::logic_error);
    // Calling value() on an rvalue allows the vector to be moved out, so good is not read again
    // after this.
    const std::vector<int> moved = std::move(good).value();
    EXPECT_EQ(moved, (std::vector<int>{1, 2, 3}));

    const Result<int> bad(Error(Errc::NotDicom).withPath("a.txt"));
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), Errc::NotDicom);
    EXPECT_EQ(bad.error().path(), "a.txt");
    // Written out by hand because EXPECT_THROW checks just the type, while the code and path must
    // survive as well.
    try {
        (void)bad.value();
        FAIL() << "value() of an error gave a value";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Errc::NotDicom);
        EXPECT_EQ(e.path(), "a.txt");
    }

    const Result<void> done;
    EXPECT_TRUE(done);
    EXPECT_NO_THROW(done.value());
    EXPECT_THROW(done.error(), std::logic_error);
    const Result<void> failed{Error(Errc::Io)};
    EXPECT_FALSE(failed);
    // With no value to return, value() on a Result<void> serves as a check that throws the held
    // error.
    EXPECT_THROW(failed.value(), Error);
}

TEST(LengthTest, SaysUndefinedAndRefusesToGiveItsValue) {
    constexpr Length undefined = Length::fromField32(0xFFFFFFFFu);
    static_assert(undefined.isUndefined() && undefined == Length::undefined());
    // FFFFFFFE is one below the undefined mark and so the largest length a 32-bit field can state.
    // As a static_assert, a mistake here stops the build.
    static_assert(Length::fromField32(0xFFFFFFFEu).value() == 0xFFFFFFFEu);
    static_assert(Length().value() == 0 && Length().isDefined());
    EXPECT_THROW((void)undefined.value(), std::logic_error);
    EXPECT_EQ(undefined.valueOr(7), 7u);
    // Past 4 GiB: a length that a 32-bit field cannot hold.
    const Length large(std::uint64_t{1} << 33);
    // The low 32 bits of 2^33 are all zero, so a length cut to 32 bits would come back as 0.
    EXPECT_EQ(large.value(), std::uint64_t{1} << 33);
    EXPECT_NE(large, undefined);
    // The one 64-bit number that means undefined is not a byte count.
    EXPECT_THROW(Length(~std::uint64_t{0}), std::length_error);
}

}  // namespace
}  // namespace kalep
