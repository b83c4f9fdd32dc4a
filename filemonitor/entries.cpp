// Dispatch members of the watched entries: plain stored values.
#include "filemonitor/entries.h"

namespace fmon {

// Pairs the dispatch names of the watched entries with the C++ fields behind them, during
// construction, so a new entry has them at once.
CEventData::CEventData() : TableObject("CEventData") {
  field("CheckRename", CheckRename);
  field("CheckModify", CheckModify);
  field("CheckAdd", CheckAdd);
  field("CheckRemove", CheckRemove);
  field("CheckRecursive", CheckRecursive);
  field("path", path);
  field("ItemEnabled", ItemEnabled);
}

// Has no CheckAdd or CheckRecursive: a single file holds no entries below it.
CFileData::CFileData() : TableObject("CFileData") {
  field("CheckRename", CheckRename);
  field("CheckModify", CheckModify);
  field("CheckRemove", CheckRemove);
  field("path", path);
  field("ItemEnabled", ItemEnabled);
}

}  // namespace fmon
