// The work whose instruction count tests/heap/order_cost.cmake compares under
// callgrind: n elements added to an item, or read from a file, in ascending
// or in descending tag order. Only measuredWork() is counted
// (--toggle-collect), so building the input and the process around it do
// not blur the comparison.
//
//   kalep_order_cost add|read ascending|descending|scattered N

#include "ByteBuilder.h"

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/Sequence.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Input {
    bool read = false;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> tags;  // in the order they are added
    std::string bytes;                                         // the file, for read
};

// Distinct tags over many groups, both halves of the element numbers.
std::pair<std::uint16_t, std::uint16_t> nthTag(std::size_t i) {
    return {static_cast<std::uint16_t>(0x0009 + 2 * (i / 4096)), static_cast<std::uint16_t>(0x1000 + i % 4096)};
}

// Kept out of line and by name, so that callgrind counts exactly this call.
__attribute__((noinline)) std::size_t measuredWork(const Input& input) {
    if (input.read) {
        kalep::DicomData data;
        kalep::FileReader().read(&data, input.bytes.data(), input.bytes.size(), "order-cost");
        return static_cast<std::size_t>(data.getElementCount());
    }
    kalep::Sequence item;
    for (const auto& tag : input.tags) item.addElement(std::make_unique<kalep::Element>(tag.first, tag.second));
    return static_cast<std::size_t>(item.getElementCount());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "add") != 0 && std::strcmp(argv[1], "read") != 0) ||
        (std::strcmp(argv[2], "ascending") != 0 && std::strcmp(argv[2], "descending") != 0 &&
         std::strcmp(argv[2], "scattered") != 0)) {
        std::fprintf(stderr, "usage: kalep_order_cost add|read ascending|descending|scattered N\n");
        return 2;
    }
    const std::size_t n = std::strtoul(argv[3], nullptr, 10);
    Input input;
    input.read = std::strcmp(argv[1], "read") == 0;
    const bool descending = std::strcmp(argv[2], "descending") == 0;
    const bool scattered = std::strcmp(argv[2], "scattered") == 0;
    // 7919 is a prime that divides no N used: every tag once, scattered.
    for (std::size_t k = 0; k < n; ++k) {
        input.tags.push_back(nthTag(descending ? n - 1 - k : scattered ? (k * 7919) % n : k));
    }
    if (input.read) {
        kalep_test::ByteBuilder file = kalep_test::ByteBuilder().partTen(kalep_test::kExplicitLittle);
        for (const auto& tag : input.tags) file.explicitElement(tag.first, tag.second, "LO", "VALUE ");
        input.bytes = file.str();
    }
    try {
        const std::size_t count = measuredWork(input);
        if (count != n) {
            std::fprintf(stderr, "kalep_order_cost: %zu elements stored, %zu expected\n", count, n);
            return 1;
        }
    } catch (const kalep::Exception& error) {
        std::fprintf(stderr, "kalep_order_cost: %s\n", error.getMessage().c_str());
        return 1;
    }
    return 0;
}
