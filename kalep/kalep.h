#pragma once
// kalep: a small toolkit for DICOM Part 10 files. This header includes the
// whole public API.

#include "kalep/AmbiguousVR.h"
#include "kalep/ByteSink.h"
#include "kalep/CharacterSet.h"
#include "kalep/DicomData.h"
#include "kalep/DicomFile.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/FileBackedValue.h"
#include "kalep/FileReader.h"
#include "kalep/FileWriter.h"
#include "kalep/MemorySource.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/OnDemandFileReader.h"
#include "kalep/ReadIssue.h"
#include "kalep/Sequence.h"
#include "kalep/TagDictionary.h"
#include "kalep/TextValue.h"
#include "kalep/VR.h"
#include "kalep/ValueHolder.h"
#include "kalep/ValueStorage.h"
