// A file in the test's temporary directory for the unit tests: named after the
// running test (and an optional suffix), so that tests run in parallel never
// share one, and removed when the object goes.
#pragma once

#include "ByteBuilder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalep_test {

// The whole content of a file; "" when it cannot be opened.
inline std::string readWholeFile(const std::string& path) {
    std::string bytes;
    if (std::FILE* stream = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) bytes.append(buffer, got);
        std::fclose(stream);
    }
    return bytes;
}

class ScratchFile {
public:
    // Names the file without creating it.
    static ScratchFile named(const std::string& suffix) { return ScratchFile(NameOnly{}, suffix); }

    ScratchFile() : ScratchFile(NameOnly{}, std::string()) {}
    explicit ScratchFile(const std::string& bytes, const std::string& suffix = "") : ScratchFile(NameOnly{}, suffix) {
        write(bytes);
    }
    explicit ScratchFile(const std::vector<std::uint8_t>& bytes, const std::string& suffix = "")
        : ScratchFile(NameOnly{}, suffix) {
        write(bytes);
    }
    explicit ScratchFile(const ByteBuilder& bytes, const std::string& suffix = "") : ScratchFile(NameOnly{}, suffix) {
        write(bytes);
    }
    ~ScratchFile() { remove(); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Each write replaces the whole file; throws when it cannot be written.
    const std::string& write(const std::string& bytes) const { return write(bytes.data(), bytes.size()); }
    const std::string& write(const std::vector<std::uint8_t>& bytes) const {
        return write(bytes.data(), bytes.size());
    }
    const std::string& write(const ByteBuilder& bytes) const { return write(bytes.data(), bytes.size()); }

    void remove() const { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    const char* c_str() const { return path_.c_str(); }

private:
    struct NameOnly {};

    ScratchFile(NameOnly, const std::string& suffix) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name() + suffix;
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        path_ = ::testing::TempDir() + "kalep_" + name + "_" + std::to_string(::getpid());
    }

    const std::string& write(const void* bytes, std::size_t size) const {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (file == nullptr) throw std::runtime_error("ScratchFile: cannot create " + path_);
        const std::size_t written = size == 0 ? 0 : std::fwrite(bytes, 1, size, file);
        const bool closed = std::fclose(file) == 0;
        if (written != size || !closed) throw std::runtime_error("ScratchFile: cannot write " + path_);
        return path_;
    }

    std::string path_;
};

}  // namespace kalep_test
