// Prints the VR trait table and the transfer syntax registry, one tab-separated
// row each, for check_core_tables.py to compare with pydicom.

#include "kalep/core/TransferSyntax.h"
#include "kalep/core/VR.h"

#include <cstdio>
#include <string>

// Walks the two registries by index and writes every entry to standard output, with vr or ts in
// the first column to tell the row kinds apart and flags as 0 or 1.
int main() {
    using namespace kalep;
    // Indexed by the numeric value of t.kind, so the order here must follow that enum.
    static const char* const kinds[] = {"text", "binary", "sequence"};
    for (std::size_t i = 0; i < vrCount; ++i) {
        const VRTraits& t = traitsOf(static_cast<VR>(i));
        // The padding passes through unsigned char first, since a negative char would widen to
        // more than two hex digits.
        std::printf("vr\t%s\t%s\t%02X\t%d\t%u\t%u\n", t.code, kinds[static_cast<int>(t.kind)],
                    static_cast<unsigned>(static_cast<unsigned char>(t.padding)), t.longHeader ? 1 : 0,
                    static_cast<unsigned>(t.valueSize), static_cast<unsigned>(t.swapUnit));
    }
    for (std::size_t i = 0; i < TransferSyntax::count(); ++i) {
        const TransferSyntax& s = *TransferSyntax::all()[i];
        std::printf("ts\t%s\t%s\t%d\t%d\t%d\t%d\t%d\n", std::string(s.uid()).c_str(), std::string(s.name()).c_str(),
                    s.isExplicitVR() ? 1 : 0, s.isBigEndian() ? 1 : 0, s.isDeflated() ? 1 : 0,
                    s.isEncapsulated() ? 1 : 0, s.isRetired() ? 1 : 0);
    }
    return 0;
}
