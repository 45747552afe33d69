// The extension module kalep._kalep: reading, the data set handle with its
// values, frames and writing. The Python classes of the package (Dataset,
// DataElement, PersonName, the errors) are built on it in kalep/*.py.
#include "DatasetHandle.h"
#include "Document.h"
#include "NativeError.h"
#include "Pixels.h"
#include "Values.h"

#include "kalep/DicomData.h"
#include "kalep/OnDemandDicomData.h"
#include "kalep/TagDictionary.h"
#include "kalep/core/Tag.h"
#include "kalep/core/TransferSyntax.h"
#include "kalep/deid/Deidentify.h"
#include "kalep/deid/SafePrivate.h"
#include "kalep/json/Json.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <shared_mutex>
#include <sys/stat.h>

namespace py = pybind11;
using namespace kalep;
using namespace kalep::python;


namespace {

// Binds the C++ library to Python. Module functions read or create a Document and wrap it in a
// DatasetHandle; the handle's methods look elements up in its DataSet, change them, or pass the
// whole document on to be written. Arguments are turned into plain C++ settings first; the long
// work on a document then runs with the interpreter lock released and the document's lock held,
// shared for output and exclusive for changes. A finished change is told to the document with
// changed(). Library failures become NativeError through currentError and are raised by the
// translator registered when the module loads.
Tag tagOf(std::uint32_t number) { return Tag::fromNumber(number); }

// The lossy settings and thread count save and to_bytes take by keyword
// (quality, near, ratio, threads); a name it does not know is refused.
TranscodeOptions encodingOptions(const py::dict& given) {
    // Starts from the library's defaults, so a setting that is not given keeps its default.
    TranscodeOptions options;
    for (const auto& [key, value] : given) {
        const std::string name = py::cast<std::string>(key);
        if (value.is_none()) continue;
        if (name == "quality") {
            options.jpegQuality = py::cast<int>(value);
            if (options.jpegQuality < 1 || options.jpegQuality > 100) throw py::value_error("quality is 1 to 100");
        } else if (name == "near") {
            options.jpegLsNear = py::cast<int>(value);
            if (options.jpegLsNear < 0 || options.jpegLsNear > 255) throw py::value_error("near is 0 to 255");
        } else if (name == "ratio") {
            options.compressionRatio = py::cast<double>(value);
            // Written as a negated comparison so that NaN is refused too: NaN > 1.0 is false,
            // while a test for ratio <= 1.0 would let it pass.
            if (!(options.compressionRatio > 1.0)) throw py::value_error("ratio must be above 1");
        } else if (name == "threads") {
            const int threads = py::cast<int>(value);
            // Tested before the cast, as -1 turned into a 32-bit unsigned would ask for 4294967295
            // threads.
            if (threads < 0) throw py::value_error("threads is 0 (one per core) or more");
            options.threads = static_cast<unsigned>(threads);
        } else {
            throw py::value_error("unknown encoding setting: " + name);
        }
    }
    return options;
}

std::optional<Tag> optionalTag(const std::optional<std::uint32_t>& number) {
    return number ? std::optional<Tag>(Tag::fromNumber(*number)) : std::nullopt;
}

ReadSettings settingsOf(bool lazy, const std::optional<std::uint32_t>& stopBefore, bool lenient) {
    ReadSettings settings;
    settings.lazy = lazy;
    settings.stopBefore = optionalTag(stopBefore);
    settings.lenient = lenient;
    return settings;
}

bool sameFile(const std::string& a, const std::string& b) {
    // Compares device and inode, not names, so a relative path, a symbolic link or a hard link to
    // the same file counts as the same. When either stat fails, for instance because the target
    // does not exist yet, the answer is false.
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

py::list issuesOf(const Document& document) {
    py::list issues;
    for (const ReadIssue& issue : document.issues) {
        py::dict record;
        record["severity"] = issue.severity == ReadIssue::Severity::Error ? "error" : "warning";
        record["message"] = issue.message;
        // Group and element are joined into one number: group 0x0028 with element 0x0010 gives
        // 0x00280010. The group is widened to 32 unsigned bits before the shift, since a group of
        // 0x8000 or more shifted as int would run into the sign bit.
        record["tag"] = issue.hasTag ? py::object(py::int_(std::uint32_t{issue.group} << 16 | issue.element))
                                     : py::object(py::none());
        record["offset"] = issue.position;
        issues.append(record);
    }
    return issues;
}

}  // namespace

PYBIND11_MODULE(_kalep, module) {
    module.doc() = "kalep's native module: DICOM data sets read and written by the C++ library";
    // NativeError derives from std::exception, which pybind11 would report as a plain RuntimeError
    // without this translator.
    registerErrorTranslation();

    py::class_<DatasetHandle>(module, "DatasetHandle")
        .def("tags",
             [](const DatasetHandle& self) {
                 // Python gets the tag numbers of this moment, not an iterator into the data set,
                 // so it may add or remove elements while walking the list.
                 std::vector<std::uint32_t> tags;
                 for (const DataElement& element : self.dataSet()) tags.push_back(element.tag().number());
                 return tags;
             })
        .def("__len__", [](const DatasetHandle& self) { return self.dataSet().size(); })
        .def("contains", [](const DatasetHandle& self, std::uint32_t tag) { return self.dataSet().contains(tagOf(tag)); })
        .def("value",
             [](const DatasetHandle& self, std::uint32_t tag) -> py::object {
                 const DataElement* element = self.dataSet().find(tagOf(tag));
                 // A missing tag is a KeyError here, raised outside the try so that currentError
                 // does not see it; info answers None for the same case.
                 if (element == nullptr) throw py::key_error(tagOf(tag).toString());
                 try {
                     return valueOf(*element, self);
                 } catch (const py::error_already_set&) {
                     // An error raised by Python code, such as the person name class that valueOf
                     // calls, passes through with its own type and traceback.
                     throw;
                 } catch (...) {
                     // Library errors get the document's source as path when they name none, and
                     // the tag below. An exception of a kind currentError does not know escapes
                     // from it as it is.
                     NativeError error = currentError(self.document().source());
                     if (!error.tag) error.tag = tag;
                     throw error;
                 }
             })
        .def("info",
             [](const DatasetHandle& self, std::uint32_t tag) -> py::object {
                 const DataElement* element = self.dataSet().find(tagOf(tag));
                 if (element == nullptr) return py::none();
                 const char* kind = element->kind() == DataElement::Kind::Items       ? "items"
                                    : element->kind() == DataElement::Kind::Fragments ? "fragments"
                                                                                       : "bytes";
                 return py::make_tuple(std::string(codeOf(element->vr())), element->length(), kind,
                                       element->inMemory());
             })
        .def("set",
             [](const DatasetHandle& self, std::uint32_t tag, py::handle value, const std::string& vr) {
                 assignValue(self, tagOf(tag), value, vr);
             },
             py::arg("tag"), py::arg("value"), py::arg("vr") = "")
        .def("remove",
             [](const DatasetHandle& self, std::uint32_t tag) {
                 DataSet& data = self.dataSet();
                 const DataElement* element = data.find(tagOf(tag));
                 if (element == nullptr) return false;
                 // Read before the removal, because element points into the data set and is not
                 // valid after it.
                 const bool itemsGo = element->kind() != DataElement::Kind::Bytes;
                 std::unique_lock<std::shared_mutex> guard(self.document().lock());
                 data.remove(tagOf(tag));
                 if (itemsGo) self.document().itemsMayHaveGone();
                 self.document().changed();
                 return true;
             })
        .def("add_item",
             [](const DatasetHandle& self, std::uint32_t tag) {
                 DataSet& data = self.dataSet();
                 const DataElement* element = data.find(tagOf(tag));
                 // Lets three cases through: a tag not there yet, a sequence with items, and an
                 // element of VR SQ that is not of the Items kind. The last is how assignValue
                 // stores an empty sequence, so a test of the kind alone would refuse to add its
                 // first item.
                 if (element != nullptr && element->kind() != DataElement::Kind::Items && element->vr() != VR::SQ) {
                     throw NativeError(Errc::CannotEncode, tagOf(tag).toString() + " is no sequence");
                 }
                 std::unique_lock<std::shared_mutex> guard(self.document().lock());
                 DataSet& item = data.addItem(tagOf(tag));
                 self.document().changed();
                 // The new handle refers to the item inside its parent, so edits through it change
                 // the parent, and it shares the document that owns the item.
                 return DatasetHandle(self.sharedDocument(), item);
             })
        .def_property_readonly("is_top_level", &DatasetHandle::isTopLevel)
        .def_property_readonly("edition", [](const DatasetHandle& self) { return self.document().edition(); })
        .def_property_readonly("source", [](const DatasetHandle& self) { return self.document().source(); })
        .def("meta",
             [](const DatasetHandle& self) {
                 const FileMeta& meta = self.dataSet().meta();
                 py::dict values;
                 values["MediaStorageSOPClassUID"] = meta.mediaStorageSopClassUid;
                 values["MediaStorageSOPInstanceUID"] = meta.mediaStorageSopInstanceUid;
                 values["TransferSyntaxUID"] = meta.transferSyntaxUid;
                 values["ImplementationClassUID"] = meta.implementationClassUid;
                 values["ImplementationVersionName"] = meta.implementationVersionName;
                 values["SourceApplicationEntityTitle"] = meta.sourceApplicationEntityTitle;
                 return values;
             })
        .def("to_json",
             [](const DatasetHandle& self, std::optional<std::uint64_t> bulkDataAbove, int indent) {
                 JsonOptions options;
                 if (bulkDataAbove) options.bulkDataAbove(*bulkDataAbove);
                 options.indent(indent);
                 const DataSet& data = self.dataSet();
                 std::string json;
                 {
                     // The order matters: the interpreter lock is released before waiting for the
                     // document's, and guard, declared later, is destroyed first. So this thread
                     // does not hold the document's lock while waiting for the interpreter's,
                     // which a thread inside set or remove keeps as it waits for the document.
                     py::gil_scoped_release unlocked;
                     std::shared_lock<std::shared_mutex> guard(self.document().lock());
                     try {
                         json = toJson(data, options);
                     } catch (...) {
                         throw currentError(self.document().source());
                     }
                 }
                 return json;
             },
             py::arg("bulk_data_above") = py::none(), py::arg("indent") = 0)
        .def("deidentify",
             [](const DatasetHandle& self, const py::bytes& key, const std::vector<std::string>& optionNames) {
                 // Items are refused because the work below replaces the contents of the whole
                 // document, not the data set behind this handle.
                 if (!self.isTopLevel()) throw NativeError(Errc::CannotEncode, "only a top-level data set is de-identified");
                 static const std::pair<const char*, ProfileOption> names[] = {
                     {"retain_safe_private", ProfileOption::RetainSafePrivate},
                     {"retain_uids", ProfileOption::RetainUids},
                     {"retain_device_identity", ProfileOption::RetainDeviceIdentity},
                     {"retain_institution_identity", ProfileOption::RetainInstitutionIdentity},
                     {"retain_patient_characteristics", ProfileOption::RetainPatientCharacteristics},
                     {"retain_full_dates", ProfileOption::RetainLongFullDates},
                     {"retain_modified_dates", ProfileOption::RetainLongModifiedDates},
                     {"clean_descriptors", ProfileOption::CleanDescriptors},
                     {"clean_structured_content", ProfileOption::CleanStructuredContent},
                     {"clean_graphics", ProfileOption::CleanGraphics},
                 };
                 DeidentifyOptions options;
                 options.key = key;
                 for (const std::string& name : optionNames) {
                     bool known = false;
                     for (const auto& [text, option] : names) {
                         if (name == text) {
                             options.profile.set(option);
                             known = true;
                         }
                     }
                     // A misspelt option fails here, before the data set is touched, instead of
                     // being ignored.
                     if (!known) throw py::value_error("unknown de-identification option: " + name);
                 }
                 if (options.profile.has(ProfileOption::RetainSafePrivate)) {
                     options.safePrivate = knownSafePrivateAttributes();
                 }
                 Document& document = self.document();
                 DeidentifyReport report;
                 {
                     py::gil_scoped_release unlocked;
                     // Held from the copy until its contents are moved back, so no edit can fall
                     // in between and be lost.
                     std::unique_lock<std::shared_mutex> guard(document.lock());
                     // Work on a copy, so that a refusal leaves the data set as it was.
                     std::unique_ptr<DicomData> copy = document.data().cloneData();
                     try {
                         report = deidentify(*copy, options);
                     } catch (...) {
                         throw currentError(document.source());
                     }
                     // Only the DataSet part is moved back. The document keeps its own DicomData
                     // object, and with it the type that save tests for OnDemandDicomData.
                     static_cast<DataSet&>(document.data()) = std::move(static_cast<DataSet&>(*copy));
                     // The old contents are gone as a whole, so this is told without looking at
                     // kinds as remove does.
                     document.itemsMayHaveGone();
                     document.changed();
                 }
                 py::dict counts;
                 // Lists each action by name, also those with a count of 0, so callers can read a
                 // key without testing for it.
                 for (std::size_t i = 0; i < kDeidActionCount; ++i) {
                     counts[deidActionName(static_cast<DeidAction>(i))] = report.counts[i];
                 }
                 return counts;
             },
             py::arg("key"), py::arg("options") = std::vector<std::string>())
        .def("issues", [](const DatasetHandle& self) { return issuesOf(self.document()); })
        .def("pixel_array", &pixelArray, py::arg("squeeze") = true)
        .def("frame", &frameArray, py::arg("index"))
        .def("image_info", &imageInfo)
        .def("save",
             [](const DatasetHandle& self, const std::string& path, const std::string& transferSyntax,
                const py::dict& encoding) {
                 if (!self.isTopLevel()) throw NativeError(Errc::CannotEncode, "only a top-level data set is saved");
                 WriteSettings settings;
                 settings.transferSyntaxUid = transferSyntax;
                 settings.encoding = encodingOptions(encoding);
                 Document& document = self.document();
                 // Decided before writing, while path still names the file that was there. A
                 // document that is not on demand gives false without a look at the files, and so
                 // does a path where no file exists yet.
                 const bool overSource = dynamic_cast<const OnDemandDicomData*>(&document.data()) != nullptr &&
                                         sameFile(path, document.source());
                 {
                     py::gil_scoped_release unlocked;
                     std::shared_lock<std::shared_mutex> guard(document.lock());
                     // The shared lock lets other readers go on while the file is written and
                     // keeps edits out until it is done.
                     writePath(document, path, settings);
                 }
                 // Values left in the replaced file are gone with it: the caller
                 // re-reads the saved file (see kalep/dataset.py).
                 return overSource;
             },
             py::arg("path"), py::arg("transfer_syntax") = "", py::arg("encoding") = py::dict())
        .def("to_bytes",
             [](const DatasetHandle& self, const std::string& transferSyntax, const py::dict& encoding) {
                 if (!self.isTopLevel()) throw NativeError(Errc::CannotEncode, "only a top-level data set is written");
                 WriteSettings settings;
                 settings.transferSyntaxUid = transferSyntax;
                 settings.encoding = encodingOptions(encoding);
                 std::vector<std::uint8_t> bytes;
                 {
                     py::gil_scoped_release unlocked;
                     std::shared_lock<std::shared_mutex> guard(self.document().lock());
                     bytes = writeMemory(self.document(), settings);
                 }
                 return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
             },
             py::arg("transfer_syntax") = "", py::arg("encoding") = py::dict());

    module.def(
        "read_path",
        [](const std::string& path, bool lazy, std::optional<std::uint32_t> stopBefore, bool lenient) {
            std::shared_ptr<Document> document;
            {
                // No document lock is taken: the document is still local to this call, so no other
                // thread can reach it.
                py::gil_scoped_release unlocked;
                document = readPath(path, settingsOf(lazy, stopBefore, lenient));
            }
            return DatasetHandle(document);
        },
        py::arg("path"), py::arg("lazy") = true, py::arg("stop_before") = py::none(), py::arg("lenient") = false);
    module.def(
        "read_bytes",
        [](py::bytes bytes, const std::string& name, std::optional<std::uint32_t> stopBefore, bool lenient) {
            std::string data = bytes;
            std::shared_ptr<Document> document;
            {
                py::gil_scoped_release unlocked;
                // Lazy is fixed to false: data ends with this call, so values cannot be left in it
                // to be read later.
                document = readMemory(data, name, settingsOf(false, stopBefore, lenient));
            }
            return DatasetHandle(document);
        },
        py::arg("data"), py::arg("name") = "<bytes>", py::arg("stop_before") = py::none(),
        py::arg("lenient") = false);
    module.def(
        "read_many",
        [](const std::vector<std::string>& paths, bool lazy, std::optional<std::uint32_t> stopBefore, bool lenient,
           int workers) {
            const ReadSettings settings = settingsOf(lazy, stopBefore, lenient);
            // Both vectors have one slot per path from the start, so readPaths can fill them by
            // index and the results keep the order of paths.
            std::vector<std::shared_ptr<Document>> documents(paths.size());
            std::vector<std::optional<NativeError>> failures(paths.size());
            {
                py::gil_scoped_release unlocked;
                readPaths(paths, settings, workers, documents, failures);
            }
            py::list results;
            for (std::size_t i = 0; i < paths.size(); ++i) {
                // readPaths must leave a failure in each slot without a document, as it is
                // dereferenced here. A failed file becomes an exception object in the list, not a
                // raised error, so it does not cost the caller the other files.
                results.append(documents[i] ? py::cast(DatasetHandle(documents[i])) : exceptionObject(*failures[i]));
            }
            return results;
        },
        py::arg("paths"), py::arg("lazy") = true, py::arg("stop_before") = py::none(), py::arg("lenient") = false,
        py::arg("workers") = 1);
    module.def("from_json", [](const std::string& json) {
        auto data = std::make_unique<DicomData>();
        {
            py::gil_scoped_release unlocked;
            try {
                static_cast<DataSet&>(*data) = fromJson(json);
            } catch (...) {
                throw currentError("<json>");
            }
        }
        return DatasetHandle(std::make_shared<Document>(std::move(data), "<json>"));
    });
    module.def("new_dataset", []() {
        // The document has no file, so a label in angle brackets serves as its source and shows up
        // as the path of errors.
        return DatasetHandle(std::make_shared<Document>(std::make_unique<DicomData>(), "<new>"));
    });
    // Has to be called before values are read: valueOf builds items and person names with the
    // classes given here.
    module.def("set_value_classes", &setValueClasses);
    module.def("keyword_of", [](std::uint32_t tag) {
        // The shift keeps the upper 16 bits and the second cast drops them: 0x00100020 gives group
        // 0x0010 and element 0x0020.
        return std::string(keywordOf(static_cast<std::uint16_t>(tag >> 16), static_cast<std::uint16_t>(tag)));
    });
    module.def("tag_of", [](const std::string& text) -> std::optional<std::uint32_t> {
        const std::optional<Tag> tag = Tag::parse(text);
        return tag ? std::optional<std::uint32_t>(tag->number()) : std::nullopt;
    });
    module.def("dictionary_vr", [](std::uint32_t tag) { return std::string(codeOf(dictionaryVR(tagOf(tag)))); });
    module.def("transfer_syntax_uid", [](const std::string& nameOrUid) -> std::optional<std::string> {
        // Tries the text as a UID first and as a name second; None means that neither matched.
        const TransferSyntax* syntax = TransferSyntax::find(nameOrUid);
        if (syntax == nullptr) syntax = TransferSyntax::findByName(nameOrUid);
        return syntax ? std::optional<std::string>(std::string(syntax->uid())) : std::nullopt;
    });
    module.def("transfer_syntax_name", [](const std::string& uid) -> std::optional<std::string> {
        const TransferSyntax* syntax = TransferSyntax::find(uid);
        return syntax ? std::optional<std::string>(std::string(syntax->name())) : std::nullopt;
    });
    module.def("error_code_names", []() {
        py::dict names;
        // Walks the codes by number, so NotFound must stay the first code and Io the last, with no
        // gaps between them. A code added after Io would be absent from the table.
        for (int code = static_cast<int>(Errc::NotFound); code <= static_cast<int>(Errc::Io); ++code) {
            names[py::int_(code)] = errorCategory().message(code);
        }
        return names;
    });
}
