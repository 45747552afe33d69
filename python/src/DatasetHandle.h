#pragma once
// DatasetHandle: what a Python Dataset holds: its document and which data
// set of it (the top level, or one item). An item handle made before the
// sequence holding the item was replaced or removed refuses to act instead
// of reaching a freed item.

#include "Document.h"

#include "kalep/model/DataSet.h"

#include <memory>

namespace kalep::python {

class DatasetHandle {
public:
    // The top-level data set of document.
    explicit DatasetHandle(std::shared_ptr<Document> document) : document_(std::move(document)) {}
    // An item of the document.
    DatasetHandle(std::shared_ptr<Document> document, DataSet& item)
        : document_(std::move(document)), item_(&item), structure_(document_->structure()) {}

    // The data set; throws NativeError (NotFound) for an item that is gone.
    DataSet& dataSet() const;
    Document& document() const { return *document_; }
    const std::shared_ptr<Document>& sharedDocument() const { return document_; }
    bool isTopLevel() const { return item_ == nullptr; }

private:
    std::shared_ptr<Document> document_;
    DataSet* item_ = nullptr;
    std::uint64_t structure_ = 0;
};

}  // namespace kalep::python
