// Destinations of the main list's items: no two items write into one file,
// and no item writes over a file another item reads. A plain function over
// the list's items; the main window runs it after every change of an output
// name (new item, profile, wizard, menu, settings copied to a disc's items)
// and before a batch.
#pragma once
#include <string>
#include <vector>

#include "ui/items/vob_info.h"

// Walks the items in list order. An item whose output name names the same
// file as an earlier item's output, or any item's input (compared through the
// file system: links, "..", an existing file reached by two names), gets the
// first free name of "<name>_1.<ext>", "<name>_2.<ext>" ... (the earlier item
// keeps its name). A distinct name that does not fit the option record
// leaves the item without an output name (it then converts nothing), and
// *refused (when given) says so. Returns the items whose name changed.
std::vector<_VOB_INFO*> KeepOutputNamesDistinct(const std::vector<_VOB_INFO*>& items,
                                                std::vector<std::string>* refused = nullptr);

// The first item of `items`, other than `item`, whose output name names the
// same file as `name` (compared as KeepOutputNamesDistinct does); null when
// none does.
const _VOB_INFO* OutputNameUser(const std::vector<_VOB_INFO*>& items, const _VOB_INFO* item, const std::string& name);
// Why `name` is refused for an item: `other` writes there already.
std::string OutputNameTakenText(const _VOB_INFO& other, const std::string& name);
