// The two read strategies and the current-strategy slot.

#include "ReadStrategy.h"

#include "CheckAssert.h"

#include "kalep/Exception.h"
#include "kalep/FileReader.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"

namespace kalep::check {

namespace {

std::unique_ptr<ReadStrategy>& strategySlot() {
    // Built on the first call and null until a suite installs something. The slot owns the
    // strategy, so replacing or resetting it destroys the old one.
    static std::unique_ptr<ReadStrategy> strategy;
    return strategy;
}

}  // namespace

std::unique_ptr<DicomData> FileReadStrategy::read(const char* path) {
    auto data = std::make_unique<DicomData>();
    FileReader reader;
    try {
        reader.open(data.get(), path);
    } catch (const Exception& exception) {
        reportException(exception);
        return nullptr;
    }
    return data;
}

std::unique_ptr<DicomData> OnDemandReadStrategy::read(const char* path) {
    auto data = std::make_unique<OnDemandDicomData>();
    OnDemandFileReader reader;
    try {
        reader.open(*data, path);
    } catch (const Exception& exception) {
        reportException(exception);
        return nullptr;
    }
    // The reader is a local and ends here while the data set lives on, so later reads of pixel
    // data cannot lean on the reader object.
    return data;
}

// The pointer is only borrowed: it dangles after the next install or remove.
ReadStrategy* currentReadStrategy() { return strategySlot().get(); }

void installReadStrategy(std::unique_ptr<ReadStrategy> strategy) {
    strategySlot() = std::move(strategy);
}

void removeReadStrategy() { strategySlot().reset(); }

}  // namespace kalep::check
