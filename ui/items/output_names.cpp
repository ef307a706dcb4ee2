#include "ui/items/output_names.h"

#include "common/safe_write.h"
#include "encoder/options.h"
#include "ui/items/item_maker.h"

std::vector<_VOB_INFO*> KeepOutputNamesDistinct(const std::vector<_VOB_INFO*>& items,
                                                std::vector<std::string>* refused) {
  std::vector<_VOB_INFO*> changed;
  // Every item's inputs are taken from the start: an earlier item's output
  // must not replace a later item's source before that one is converted.
  std::vector<std::string> taken;
  for (const _VOB_INFO* item : items)
    if (item)
      for (const std::string& input : ItemInputs(*item))
        if (!input.empty()) taken.push_back(input);
  for (_VOB_INFO* item : items) {
    if (!item || !item->EncOptions.output_file[0]) continue;
    _ENC_OPTIONS& opt = item->EncOptions;
    const std::string name = DistinctOutputName(opt.output_file, taken);
    if (name != opt.output_file) {
      changed.push_back(item);
      if (opt_set_output_file(&opt, name.c_str()) != 0) {
        // Its name is another item's file; no name is better than that.
        if (refused) refused->push_back(item->SourcePath + ": " + opt.error_text);
        opt.output_file[0] = '\0';
        continue;
      }
    }
    taken.push_back(opt.output_file);
  }
  return changed;
}

const _VOB_INFO* OutputNameUser(const std::vector<_VOB_INFO*>& items, const _VOB_INFO* item, const std::string& name) {
  if (name.empty()) return nullptr;
  for (const _VOB_INFO* other : items)
    if (other && other != item && other->EncOptions.output_file[0] &&
        sylvo_files::SameFileNode(name, other->EncOptions.output_file))
      return other;
  return nullptr;
}

std::string OutputNameTakenText(const _VOB_INFO& other, const std::string& name) {
  return "The output file \"" + name + "\" is already used by the item \"" + MakeItemTexts(other).caption + "\" (" +
         other.SourcePath + "). Choose another name.";
}
