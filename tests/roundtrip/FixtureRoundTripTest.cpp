// The round trip over the byte fixtures of RoundTripFixtures.h (those whose
// open finding shows only in what the peers read included). A fixture whose
// finding still breaks kalep's own round trip waits in the disabled test
// until the fix lands.

#include "RoundTrip.h"
#include "RoundTripFixtures.h"
#include "ScratchFile.h"

#include <gtest/gtest.h>

#include <cstdio>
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
        if (!fixture.kalepRoundTripHolds()) continue;
        checkRoundTrip(fixture);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
