// Damaged files: every prefix of a few fixtures and sample files (a file cut
// short anywhere) and every single-byte flip of the small sample files. Each
// must end in a kalep::Exception or a clean read, never a crash, and both
// readers must agree: the same message, or the same tree.

#include "RoundTrip.h"
#include "RoundTripFixtures.h"

#include "kalep/Element.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace kalep_test;

const std::string sampleDir = KALEP_TEST_DATA_DIR;

// The file each damaged variant is written to in turn: in memory-backed
// /dev/shm where there is one, since the sweep writes thousands of them.
class SweepFile {
public:
    SweepFile() {
        const bool shm = std::filesystem::is_directory("/dev/shm");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = (shm ? std::string("/dev/shm/") : ::testing::TempDir()) + "kalep_sweep_" + info->name() + "_" +
                std::to_string(::getpid()) + ".dcm";
    }
    ~SweepFile() { std::remove(path_.c_str()); }
    SweepFile(const SweepFile&) = delete;
    SweepFile& operator=(const SweepFile&) = delete;

    void write(const std::vector<std::uint8_t>& bytes) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + path_);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Outcome {
    bool fullReadSucceeded = false;
    // "" when both readers end alike, else how they differ.
    std::string disagreement;
};

Outcome readBoth(const std::string& path) {
    std::unique_ptr<kalep::DicomData> trees[2];
    std::string messages[2];
    for (ReadMode mode : {ReadMode::Full, ReadMode::OnDemand}) {
        try {
            trees[static_cast<int>(mode)] = readDicom(path, mode);
        } catch (const kalep::Exception& e) {
            messages[static_cast<int>(mode)] = e.getMessage();
        }
    }
    Outcome outcome;
    outcome.fullReadSucceeded = static_cast<bool>(trees[0]);
    if (!trees[0] || !trees[1]) {
        if (trees[0] || trees[1] || messages[0] != messages[1]) {
            outcome.disagreement = "full: \"" + messages[0] + "\", on-demand: \"" + messages[1] + "\"";
        }
        return outcome;
    }
    const TreeDifferences differences = compareTrees(*trees[0], *trees[1]);
    if (!differences.empty()) outcome.disagreement = "trees differ:\n" + differences.report();
    return outcome;
}

struct Damage {
    std::size_t cases = 0;
    std::size_t read = 0;  // cases that read cleanly
    std::vector<std::string> disagreements;
};

void check(const std::vector<std::uint8_t>& bytes, const SweepFile& file, const std::string& label, Damage& damage) {
    file.write(bytes);
    ++damage.cases;
    const Outcome outcome = readBoth(file.path());
    if (!outcome.disagreement.empty() && damage.disagreements.size() < 10) {
        damage.disagreements.push_back(label + ": " + outcome.disagreement);
    }
    if (outcome.fullReadSucceeded) ++damage.read;
}

// The dictionary lives while any element does: one kept for the whole sweep
// spares loading it for each of the thousands of reads.
class CorruptionSweep : public ::testing::Test {
protected:
    const kalep::Element dictionaryKeeper{0x0008, 0x0005};
};

std::string report(const Damage& damage) {
    std::string text;
    for (const std::string& line : damage.disagreements) text += line + "\n";
    return text;
}

using Sources = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

Sources sweepSources(const char* const* samples, std::size_t count) {
    Sources sources;
    for (std::size_t i = 0; i < count; ++i) {
        sources.emplace_back(samples[i], fileBytes(sampleDir + "/" + samples[i]));
    }
    return sources;
}

// The big-endian, deflated and bare explicit encodings of one sample, when
// DCMTK wrote them (make_variants.sh): each has a decoding path of its own.
void addVariants(Sources& sources) {
    const std::string variants = KALEP_ROUNDTRIP_VARIANTS_DIR;
    for (const char* name : {"gspstest_big_endian.dcm", "gspstest_deflated.dcm", "gspstest_bare_explicit.dcm"}) {
        const std::vector<std::uint8_t> bytes = fileBytes(variants + "/" + name);
        if (!bytes.empty()) sources.emplace_back(name, bytes);
    }
}

TEST_F(CorruptionSweep, EveryPrefixEndsInAnExceptionOrACleanReadAlikeInBothReaders) {
    const char* const samples[] = {"gspstest.pre", "implicit_len.pre"};
    Sources sources = sweepSources(samples, 2);
    addVariants(sources);
    for (const Fixture& fixture : roundTripFixtures()) {
        const std::string id = fixture.id;
        if (id == "sequences_explicit" || id == "sequences_implicit" || id == "fragments" || id == "bare_implicit") {
            sources.emplace_back(id, fixture.build().bytes());
        }
    }
    SweepFile file;
    for (const auto& source : sources) {
        SCOPED_TRACE(source.first);
        ASSERT_GT(source.second.size(), 132u) << "sample missing";
        Damage damage;
        for (std::size_t length = 0; length <= source.second.size(); ++length) {
            const std::vector<std::uint8_t> prefix(source.second.begin(), source.second.begin() + length);
            check(prefix, file, "first " + std::to_string(length) + " bytes", damage);
        }
        EXPECT_TRUE(damage.disagreements.empty()) << report(damage);
        // The whole file reads, and so may a prefix ending between
        // top-level elements; most cuts land inside one and must fail.
        EXPECT_GE(damage.read, 1u);
        EXPECT_LT(damage.read, damage.cases / 2);
    }
}

TEST_F(CorruptionSweep, EverySingleByteFlipEndsInAnExceptionOrACleanReadAlikeInBothReaders) {
    const char* const samples[] = {"gspstest.pre", "ivrex_implicit.pre", "implicit_len.pre", "annotation.pre"};
    Sources sources = sweepSources(samples, 4);
    addVariants(sources);
    SweepFile file;
    for (const auto& source : sources) {
        SCOPED_TRACE(source.first);
        ASSERT_GT(source.second.size(), 132u) << "sample missing";
        Damage damage;
        std::vector<std::uint8_t> flipped = source.second;
        // The preamble is never read: start at "DICM" (a bare data set has none).
        const bool bare = source.first.find("_bare_") != std::string::npos;
        for (std::size_t at = bare ? 0 : 128; at < flipped.size(); ++at) {
            flipped[at] ^= 0xFF;
            check(flipped, file, "byte " + std::to_string(at) + " flipped", damage);
            flipped[at] ^= 0xFF;
        }
        EXPECT_TRUE(damage.disagreements.empty()) << report(damage);
        // Flips inside values still read; flips of tags, VRs and lengths
        // mostly do not.
        EXPECT_GT(damage.read, 0u);
        EXPECT_LT(damage.read, damage.cases);
    }
}

}  // namespace
