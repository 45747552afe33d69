#include "Library.h"

namespace kalep_bench {

const std::vector<Library>& libraries() {
    static const std::vector<Library> all = [] {
        std::vector<Library> list{kalepLibrary(), kalepCoreLibrary()};
#ifdef KALEP_BENCH_HAVE_DCMTK
        list.push_back(dcmtkLibrary());
#endif
#ifdef KALEP_BENCH_HAVE_GDCM
        list.push_back(gdcmLibrary());
#endif
        return list;
    }();
    return all;
}

}  // namespace kalep_bench
