#pragma once
// The name an element is shown with, wherever a tool lists elements: the
// dictionary's name, else what its tag tells (private creator, private data
// element by its creator, group length).

#include <string>

namespace kalep {

class DataElement;
class PrivateCreators;

// The dictionary's name of the tag when it has one (the classic
// getExplanation()); else "Private Creator" for a private creator element,
// the private dictionary's name for a private data element whose creator
// (in `creators`, those of the element's item) it knows, "Group Length" for
// (gggg,0000); "" otherwise.
std::string elementName(const DataElement& element, const PrivateCreators& creators);

}  // namespace kalep
