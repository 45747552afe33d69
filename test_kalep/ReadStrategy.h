#pragma once
// How the file-read checks obtain a data set: the suite "testFileRead" reads
// every file completely, "testOnDemandRead" opens it on demand, leaving pixel
// data in the file. The checks only see the current strategy.

#include "kalep/DicomData.h"

#include <memory>

namespace kalep::check {

class ReadStrategy {
public:
    // A new data set read from path, or null when the toolkit raised an
    // exception (it has been reported and the partial data set deleted).
    virtual std::unique_ptr<DicomData> read(const char* path) = 0;
    virtual ~ReadStrategy() = default;
};

// Reads the whole file into a DicomData with FileReader.
class FileReadStrategy : public ReadStrategy {
public:
    std::unique_ptr<DicomData> read(const char* path) override;
};

// Opens the file as an OnDemandDicomData with OnDemandFileReader.
class OnDemandReadStrategy : public ReadStrategy {
public:
    std::unique_ptr<DicomData> read(const char* path) override;
};

// The strategy installed by the running file-read suite; null otherwise.
ReadStrategy* currentReadStrategy();
void installReadStrategy(std::unique_ptr<ReadStrategy> strategy);
void removeReadStrategy();

}  // namespace kalep::check
