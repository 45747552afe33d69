// The round trip over the byte fixtures of RoundTripFixtures.h (those whose
// open finding shows only in what the peers read included), and the refusal
// of those the writer refuses by design. A fixture whose
// finding still breaks kalep's own round trip waits in the disabled test
// until the fix lands.

#include "RoundTrip.h"
#include "RoundTripFixtures.h"
#include "ScratchFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using namespace kalep_test;

void checkRoundTrip(const Fixture& fixture) {
    SCOPED_TRACE(fixture.name);
    ScratchFile source(fixture.build(), std::string("_") + std::to_string(&fixture - roundTripFixtures().data()));
    ScratchFile scratch = ScratchFile::named("_out");
    ASSERT_NO_THROW(readDicom(source.path(), ReadMode::Full)) << "the fixture itself does not read";
    const std::string report = roundTripReport(source.path(), scratch.path());
    EXPECT_TRUE(report.empty()) << report;
    std::remove((scratch.path() + ".implicit.dcm").c_str());
    std::remove((scratch.path() + ".explicit.dcm").c_str());
}

TEST(FixtureRoundTrip, EveryFixtureKeepsItsTree) {
    int checked = 0;
    for (const Fixture& fixture : roundTripFixtures()) {
        if (!fixture.kalepRoundTripHolds() || !fixture.written()) continue;
        checkRoundTrip(fixture);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// A fixture the writer refuses by design: both readers keep the element,
// and every write of either tree, in either encoding, is refused with the
// fixture's message.
TEST(FixtureRoundTrip, FixturesTheWriterRefusesAreRefusedFromBothReadersInBothEncodings) {
    int checked = 0;
    for (const Fixture& fixture : roundTripFixtures()) {
        if (fixture.written()) continue;
        SCOPED_TRACE(fixture.name);
        ScratchFile source(fixture.build(), std::string("_refused") + std::to_string(checked));
        for (ReadMode mode : {ReadMode::Full, ReadMode::OnDemand}) {
            SCOPED_TRACE(modeName(mode));
            std::unique_ptr<kalep::DicomData> data;
            ASSERT_NO_THROW(data = readDicom(source.path(), mode)) << "the fixture itself does not read";
            for (const bool implicitVR : {true, false}) {
                std::string message = "(written)";
                try {
                    writeDicomToMemory(*data, implicitVR);
                } catch (const kalep::Exception& e) {
                    message = e.getMessage();
                }
                EXPECT_EQ(fixture.writeRefusal, message) << (implicitVR ? "implicit VR" : "explicit VR");
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
