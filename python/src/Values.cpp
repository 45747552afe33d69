// Values: data element values to and from Python objects.
#include "Values.h"

#include "NativeError.h"

#include "kalep/Element.h"
#include "kalep/core/Error.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace py = pybind11;

namespace kalep::python {

namespace {

// Held for the life of the process: the interpreter may be finalised
// before static objects are destroyed.
PyObject* datasetClass = nullptr;
// Both class pointers stay null until setValueClasses is called, which has to happen before
// valueOf meets items or a person name.
PyObject* personNameClass = nullptr;

py::object datetimeModule() {
    // Imported on first use. The reference is released from its owner, so no destructor touches
    // Python at exit; each caller gets a counted reference of its own.
    static PyObject* module = py::module_::import("datetime").release().ptr();
    return py::reinterpret_borrow<py::object>(module);
}

// One value as a scalar, several as a list, none as None.
template <class T>
py::object scalarOrList(const std::vector<T>& values) {
    // No value becomes None here, whereas stringsValue and textValues give an empty string for it.
    if (values.empty()) return py::none();
    if (values.size() == 1) return py::cast(values.front());
    return py::cast(values);
}

py::object stringsValue(const std::vector<std::string>& values) {
    if (values.empty()) return py::str("");
    if (values.size() == 1) return py::str(values.front());
    py::list list;
    for (const std::string& value : values) list.append(py::str(value));
    return std::move(list);
}

py::object dateValue(const std::string& text) {
    const std::optional<Date> date = Date::parse(text);
    // Text that does not parse is handed on as it stands, so one malformed date does not make the
    // element unreadable.
    if (!date) return py::str(text);
    return datetimeModule().attr("date")(date->year, date->month, date->day);
}

py::object timeValue(const std::string& text) {
    const std::optional<Time> time = Time::parse(text);
    if (!time) return py::str(text);
    return datetimeModule().attr("time")(time->hour, time->minute, time->second, time->microsecond);
}

py::object dateTimeValue(const std::string& text) {
    const std::optional<DateTime> value = DateTime::parse(text);
    if (!value) return py::str(text);
    const py::object datetime = datetimeModule();
    py::object zone = py::none();
    // Without an offset zone stays None and the result is a naive datetime. An offset of -330
    // minutes becomes the timezone UTC-05:30.
    if (value->utcOffsetMinutes) {
        zone = datetime.attr("timezone")(datetime.attr("timedelta")(py::arg("minutes") = *value->utcOffsetMinutes));
    }
    const Time time = value->time.value_or(Time{});
    // Python refuses a month or day of 0, so year 2024 with month 0 and day 0 becomes January 1,
    // 2024.
    return datetime.attr("datetime")(value->date.year, value->date.month == 0 ? 1 : value->date.month,
                                     value->date.day == 0 ? 1 : value->date.day, time.hour, time.minute,
                                     time.second, time.microsecond, zone);
}

template <class Convert>
py::object textValues(const std::vector<std::string>& values, Convert&& convert) {
    if (values.empty()) return py::str("");
    if (values.size() == 1) return convert(values.front());
    py::list list;
    for (const std::string& value : values) list.append(convert(value));
    return std::move(list);
}

// IS and DS: numbers, or the text of a value that is no number.
template <class T>
py::object numberTexts(const DataElement& element) {
    const std::vector<std::string> texts = element.texts();
    if (texts.empty() || (texts.size() == 1 && texts.front().empty())) return py::none();
    std::vector<std::optional<T>> numbers;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        try {
            // Each value is tried on its own, so the IS texts 1, x and 3 give the list 1, 'x', 3.
            // Errors other than the library's are not taken for "no number" and pass on.
            numbers.push_back(element.number<T>(i));
        } catch (const Error&) {
            numbers.push_back(std::nullopt);
        }
    }
    py::list list;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        list.append(numbers[i] ? py::cast(*numbers[i]) : py::object(py::str(texts[i])));
    }
    if (list.size() == 1) return list[0];
    return std::move(list);
}

py::bytes bytesOf(const std::vector<std::uint8_t>& bytes) {
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void appendLittleEndian32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Encapsulated pixel data as the file holds it: each fragment as an item,
// the Basic Offset Table first; the sequence delimiter that ends them is
// not part of the value (as other Python toolkits give it).
py::bytes encapsulatedBytes(const DataElement& element) {
    std::string out;
    for (std::size_t i = 0; i < element.fragmentCount(); ++i) {
        const std::vector<std::uint8_t> fragment = element.fragment(i);
        // The item tag (FFFE,E000) as one number with the group in the low half, so its bytes come
        // out as FE FF 00 E0. A fragment of 4 bytes adds 12 in all: the tag, the length 04 00 00
        // 00 and the data.
        appendLittleEndian32(out, 0xE000FFFEu);
        appendLittleEndian32(out, static_cast<std::uint32_t>(fragment.size()));
        out.append(reinterpret_cast<const char*>(fragment.data()), fragment.size());
    }
    return py::bytes(out);
}

}  // namespace

void setValueClasses(py::object dataset, py::object personName) {
    datasetClass = dataset.release().ptr();
    personNameClass = personName.release().ptr();
}

py::object valueOf(const DataElement& element, const DatasetHandle& handle) {
    if (element.kind() == DataElement::Kind::Items) {
        // The handles are made first: making the Python objects runs Python
        // code, during which another thread may change the data set.
        std::vector<DatasetHandle> handles;
        for (DataSet& item : const_cast<DataElement&>(element).items()) {
            handles.emplace_back(handle.sharedDocument(), item);
        }
        py::list items;
        const py::handle make(datasetClass);
        for (DatasetHandle& item : handles) items.append(make(std::move(item)));
        return std::move(items);
    }
    // Decided by kind before the switch on the VR, so that fragments keep their item headers.
    if (element.kind() == DataElement::Kind::Fragments) return encapsulatedBytes(element);
    switch (element.vr()) {
        case VR::AE: case VR::AS: case VR::CS: case VR::LO: case VR::SH: case VR::UC: case VR::UI:
            return stringsValue(element.texts());
        // These VRs hold one text in which a backslash is an ordinary character, so it is not
        // split into values.
        case VR::LT: case VR::ST: case VR::UT: case VR::UR:
            return py::str(element.text());
        case VR::PN: {
            const py::handle make(personNameClass);
            return textValues(element.texts(), [&](const std::string& text) { return make(py::str(text)); });
        }
        case VR::DA: return textValues(element.texts(), dateValue);
        case VR::TM: return textValues(element.texts(), timeValue);
        case VR::DT: return textValues(element.texts(), dateTimeValue);
        case VR::IS: return numberTexts<std::int64_t>(element);
        case VR::DS: return numberTexts<double>(element);
        case VR::US: return scalarOrList(element.numbers<std::uint16_t>());
        case VR::SS: return scalarOrList(element.numbers<std::int16_t>());
        case VR::UL: return scalarOrList(element.numbers<std::uint32_t>());
        case VR::SL: return scalarOrList(element.numbers<std::int32_t>());
        case VR::UV: return scalarOrList(element.numbers<std::uint64_t>());
        case VR::SV: return scalarOrList(element.numbers<std::int64_t>());
        case VR::FL: return scalarOrList(element.numbers<float>());
        case VR::FD: return scalarOrList(element.numbers<double>());
        case VR::AT: {
            std::vector<std::uint32_t> numbers;
            for (const Tag tag : element.tagValues()) numbers.push_back(tag.number());
            return scalarOrList(numbers);
        }
        // An empty sequence, which assignValue stores as zero bytes, is not of the Items kind and
        // ends up here.
        case VR::SQ: return py::list();
        default: return bytesOf(element.bytes());
    }
}

VR dictionaryVR(Tag tag) {
    // An Element built from the tag alone supplies the VR code. A code that parseVR does not
    // accept becomes UN, which assignValue takes as a tag the dictionary does not know.
    const Element probe(tag.group(), tag.element());
    const char* code = probe.vrCode();
    return parseVR(code[0], code[1]).value_or(VR::UN);
}

namespace {

bool isText(VR vr) { return traitsOf(vr).kind == VRKind::Text; }

std::string twoDigits(int value, int width = 2) {
    // Pads with zeros up to width: 7 gives 07, and 250 with width 6 gives 000250.
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

std::string timeText(const py::handle& time) {
    std::string text = twoDigits(time.attr("hour").cast<int>()) + twoDigits(time.attr("minute").cast<int>()) +
                       twoDigits(time.attr("second").cast<int>());
    const int microsecond = time.attr("microsecond").cast<int>();
    // 09:05:07 becomes 090507, and with 250 microseconds 090507.000250.
    if (microsecond != 0) text += "." + twoDigits(microsecond, 6);
    return text;
}

// A scalar Python value as the text of one value of a text VR.
std::string textOf(const py::handle& value, VR vr) {
    const py::object datetime = datetimeModule();
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    // Has to come before the test for date: datetime is a subclass of date, and the date branch
    // would drop the time.
    if (py::isinstance(value, datetime.attr("datetime"))) {
        std::string text = twoDigits(value.attr("year").cast<int>(), 4) + twoDigits(value.attr("month").cast<int>()) +
                           twoDigits(value.attr("day").cast<int>()) + timeText(value);
        const py::object offset = value.attr("utcoffset")();
        if (!offset.is_none()) {
            // An offset of -19800 seconds is -330 minutes and gives -0530. The sign is split off
            // first, as dividing the negative number would put a minus into both parts.
            const int minutes = static_cast<int>(offset.attr("total_seconds")().cast<double>() / 60);
            const int size = minutes < 0 ? -minutes : minutes;
            text += (minutes < 0 ? "-" : "+") + twoDigits(size / 60) + twoDigits(size % 60);
        }
        return text;
    }
    if (py::isinstance(value, datetime.attr("date"))) {
        return twoDigits(value.attr("year").cast<int>(), 4) + twoDigits(value.attr("month").cast<int>()) +
               twoDigits(value.attr("day").cast<int>());
    }
    if (py::isinstance(value, datetime.attr("time"))) return timeText(value);
    if ((vr == VR::IS || vr == VR::DS) && (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value))) {
        return std::string();  // numbers take the number path
    }
    if (personNameClass != nullptr && py::isinstance(value, py::handle(personNameClass))) {
        return py::str(value).cast<std::string>();
    }
    throw NativeError(Errc::CannotEncode, "a " + std::string(codeOf(vr)) + " value cannot be made of " +
                                              py::str(py::type::of(value).attr("__name__")).cast<std::string>());
}

bool isNumber(const py::handle& value) {
    // Python's bool is a subclass of int, so True and False pass as 1 and 0.
    return (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value));
}

std::vector<py::handle> valuesOf(const py::handle& value) {
    // The handles are borrowed and hold no reference, so they are good only while value and its
    // contents stay alive. A string counts as one value, and an empty list gives none.
    std::vector<py::handle> values;
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        for (const py::handle item : value) values.push_back(item);
    } else {
        values.push_back(value);
    }
    return values;
}

bool isBuffer(const py::handle& value) {
    // True for bytes, bytearray and numpy arrays, among others. For a VR that is not text, AT or
    // SQ, prepare then stores their memory as it lies, without converting numbers to the VR.
    return PyObject_CheckBuffer(value.ptr()) != 0 && !py::isinstance<py::str>(value);
}

std::vector<std::uint8_t> bufferBytes(const py::handle& value) {
    const py::buffer buffer = py::reinterpret_borrow<py::buffer>(value);
    const py::buffer_info info = buffer.request();
    // The copy below reads size * itemsize bytes in one run, 6 for three 16-bit numbers, so a
    // buffer with gaps, such as every second element of an array, is refused.
    if (!PyBuffer_IsContiguous(buffer.request().view(), 'C')) {
        throw NativeError(Errc::CannotEncode, "a value's buffer must be contiguous");
    }
    const auto* start = static_cast<const std::uint8_t*>(info.ptr);
    return std::vector<std::uint8_t>(start, start + info.size * info.itemsize);
}

// Numbers into the bytes of vr, checked by the library against the VR.
std::vector<std::uint8_t> numberBytes(Tag tag, VR vr, const std::vector<py::handle>& values) {
    DataSet scratch;
    // The empty element carries the VR, as setNumbers is given only the tag and the numbers.
    scratch.setBytes(tag, vr, {});
    // The list takes one path as a whole: a single float sends all numbers as double; failing
    // that, a single integer above the signed 64-bit range sends all as unsigned; otherwise they
    // go as signed.
    bool integers = true;
    bool large = false;
    for (const py::handle value : values) {
        if (!isNumber(value)) {
            throw NativeError(Errc::CannotEncode,
                              "a " + std::string(codeOf(vr)) + " value must be a number, not " +
                                  py::str(py::type::of(value).attr("__name__")).cast<std::string>());
        }
        if (py::isinstance<py::float_>(value)) {
            integers = false;
        } else if (value.cast<py::int_>() > py::int_(std::numeric_limits<std::int64_t>::max())) {
            // The comparison is between Python integers, which do not overflow: 2**63 sets this
            // flag, 2**63 - 1 does not.
            large = true;
        }
    }
    try {
        if (!integers) {
            std::vector<double> numbers;
            for (const py::handle value : values) numbers.push_back(value.cast<double>());
            scratch.setNumbers(tag, numbers);
        } else if (large) {
            std::vector<std::uint64_t> numbers;
            // A negative number beside a large one does not convert to unsigned and ends in the
            // cast_error below.
            for (const py::handle value : values) numbers.push_back(value.cast<std::uint64_t>());
            scratch.setNumbers(tag, numbers);
        } else {
            std::vector<std::int64_t> numbers;
            for (const py::handle value : values) numbers.push_back(value.cast<std::int64_t>());
            scratch.setNumbers(tag, numbers);
        }
    } catch (const py::cast_error&) {
        throw NativeError(Errc::CannotEncode, "a number does not fit the VR " + std::string(codeOf(vr)));
    }
    return scratch.bytes(tag);
}

// Copies of the data sets of a list of kalep.Dataset, for a sequence.
std::vector<DataSet> itemCopies(const py::handle& value) {
    std::vector<DataSet> copies;
    for (const py::handle item : valuesOf(value)) {
        // A Dataset is known by its _handle attribute. valuesOf also lets a single Dataset stand
        // for a list of one.
        if (!py::hasattr(item, "_handle")) {
            throw NativeError(Errc::CannotEncode, "a sequence is a list of kalep.Dataset");
        }
        // Copied whole, so later edits of the given Dataset do not reach the sequence.
        copies.push_back(item.attr("_handle").cast<const DatasetHandle&>().dataSet());
        // File meta information belongs to a file, not to an item, so the copy of a top-level data
        // set loses it.
        copies.back().meta() = FileMeta();
    }
    return copies;
}

// A value made ready from its Python object, so that storing it runs no
// Python code (which could let another thread change the data set).
struct Prepared {
    // Tells which one of the members below holds the value. The default, Bytes with nothing in it,
    // is what None becomes for a VR that is neither text nor SQ.
    enum class Kind { Text, Bytes, Tags, Items } kind = Kind::Bytes;
    std::string text;
    std::vector<std::uint8_t> bytes;
    std::vector<Tag> tags;
    std::vector<DataSet> items;
};

Prepared prepare(Tag tag, VR vr, const py::handle& value) {
    Prepared prepared;
    if (vr == VR::SQ) {
        prepared.kind = Prepared::Kind::Items;
        if (!value.is_none()) prepared.items = itemCopies(value);
    } else if (value.is_none()) {
        prepared.kind = isText(vr) ? Prepared::Kind::Text : Prepared::Kind::Bytes;
    } else if (isText(vr)) {
        prepared.kind = Prepared::Kind::Text;
        const std::vector<py::handle> values = valuesOf(value);
        // IS and DS take the number path only if each value is a number. An empty list passes that
        // test too, so emptiness is checked separately and gives an empty text.
        bool numbers = vr == VR::IS || vr == VR::DS;
        for (const py::handle item : values) numbers = numbers && isNumber(item);
        if (numbers && !values.empty()) {
            DataSet scratch;
            scratch.setBytes(tag, vr, {});
            std::vector<double> parsed;
            for (const py::handle item : values) parsed.push_back(item.cast<double>());
            scratch.setNumbers(tag, parsed);
            prepared.text = scratch.text(tag);
        } else {
            for (std::size_t i = 0; i < values.size(); ++i) {
                const std::string text = textOf(values[i], vr);
                // A lone string may hold the delimiter and so set several values at once. In a
                // longer list it would shift the count: 'A\B' and 'C' would be read back as three
                // values.
                if (values.size() > 1 && text.find('\\') != std::string::npos) {
                    throw NativeError(Errc::CannotEncode, "a value holds the delimiter '\\'");
                }
                prepared.text += (i ? "\\" : "") + text;
            }
        }
    } else if (vr == VR::AT) {
        prepared.kind = Prepared::Kind::Tags;
        for (const py::handle item : valuesOf(value)) {
            // Checked as Python integers before the cast, so -1 and 2**32 get this message and not
            // that of a failed conversion.
            if (!py::isinstance<py::int_>(item) || item.cast<py::int_>() < py::int_(0) ||
                item.cast<py::int_>() > py::int_(0xFFFFFFFFu)) {
                throw NativeError(Errc::CannotEncode, "an AT value is a tag number from 0 to 0xFFFFFFFF");
            }
            prepared.tags.push_back(Tag::fromNumber(item.cast<std::uint32_t>()));
        }
    } else if (isBuffer(value)) {
        prepared.bytes = bufferBytes(value);
    } else {
        prepared.bytes = numberBytes(tag, vr, valuesOf(value));
    }
    return prepared;
}

}  // namespace

void assignValue(const DatasetHandle& handle, Tag tag, const py::handle& value, const std::string& code) {
    std::optional<VR> vr;
    if (!code.empty()) {
        vr = parseVR(code);
        if (!vr) throw NativeError(Errc::CannotEncode, "not a VR: " + code);
    }
    std::optional<VR> existingVR;
    // The VR is copied out and the pointer not kept, since prepare may run Python code and the
    // element may be gone afterwards.
    if (const DataElement* existing = handle.dataSet().find(tag)) existingVR = existing->vr();
    // The caller's VR wins, then that of the element in place, then the dictionary's.
    const VR chosen = vr ? *vr : existingVR ? *existingVR : dictionaryVR(tag);
    // UN from the dictionary alone does not say how to encode a number or a text, so only a buffer
    // or None is accepted with it. A VR given by the caller, or the element's own, skips this
    // test.
    if (chosen == VR::UN && !vr && !existingVR && !isBuffer(value) && !value.is_none()) {
        throw NativeError(Errc::CannotEncode, "the dictionary does not know the tag " + tag.toString() +
                                                  ": give its VR (vr=...) or bytes");
    }
    // A value refused here leaves the data set as it was, since nothing has been stored yet.
    Prepared prepared = prepare(tag, chosen, value);

    // From here on no Python code runs: the data set is looked up again.
    std::unique_lock<std::shared_mutex> guard(handle.document().lock());
    DataSet& target = handle.dataSet();
    const DataElement* existing = target.find(tag);
    // Noted before the setters below replace the old value; afterwards its kind could no longer be
    // asked.
    const bool itemsGo = existing != nullptr && existing->kind() != DataElement::Kind::Bytes;
    switch (prepared.kind) {
        case Prepared::Kind::Text: target.setText(tag, chosen, prepared.text); break;
        case Prepared::Kind::Bytes: target.setBytes(tag, chosen, prepared.bytes); break;
        case Prepared::Kind::Tags: target.setTagValues(tag, prepared.tags); break;
        case Prepared::Kind::Items:
            // addItem appends, so the old items have to go first or the new ones would follow
            // them.
            target.remove(tag);
            if (prepared.items.empty()) {
                // With no items there is no addItem call to create the element, so a zero-length
                // SQ is stored; valueOf reads it as an empty list.
                target.setBytes(tag, VR::SQ, {});
            }
            for (DataSet& item : prepared.items) target.addItem(tag) = std::move(item);
            break;
    }
    if (itemsGo) handle.document().itemsMayHaveGone();
    // Comes after the change and still under the exclusive lock, so a reader that gets the lock
    // next finds both the new value and the document told of it.
    handle.document().changed();
}

}  // namespace kalep::python
