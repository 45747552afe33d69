// DatasetHandle: the data set a Python Dataset refers to, checked.
#include "DatasetHandle.h"

#include "NativeError.h"

namespace kalep::python {

DataSet& DatasetHandle::dataSet() const {
    if (item_ == nullptr) return document_->data();
    if (structure_ != document_->structure()) {
        throw NativeError(Errc::NotFound,
                          "the item is gone: a sequence of its data set was replaced or removed after it was taken");
    }
    return *item_;
}

}  // namespace kalep::python
