// The core of the console object (`ConsoleHost`) that the console hands to
// a control's init1 and that the control calls back by name: the debug log
// (WriteDebugInfo), the values from the host's configuration (LocalID,
// QuietMode, FolderNames, ConsoleFileName, UpdateRequest), the properties
// the control writes and the calls it makes (recorded in order), and the
// outline's AddNode. vg-console builds on it and adds the rest of the
// console (tool bar, detail pane, the other outline operations).
//
//   console::HostConfig config = console::read_host_config();   // console.ini
//   config.quiet = true;                                        // options override
//   auto host = std::make_shared<console::ConsoleHost>(config);
//   dispatch::call(control, "init1", {host});
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/dictionary.h"
#include "platform/dispatch/member_table.h"

namespace console {

struct HostConfig {
  std::string localId = "409";
  bool quiet = false;
  bool updateRequest = false;
  std::string root;                     // install root, no trailing separator
  std::string docpath;                  // folder name below the root
  std::string policypath = "Policies";  // the folder the filter reads
  std::string consoleFileName;          // the running console program
};

// Root and docpath from <sysroot>/console/console.ini [FolderNames]; every
// other field keeps its default for the caller's options to set.
HostConfig read_host_config();

// One recorded member call or property write.
struct HostCall {
  std::string member;
  dispatch::Args args;  // for a property write: the new value
};

// The console's tree: AddNode(index, node) is recorded; the node is the
// control's NodeDictionary.
class Outline : public dispatch::TableObject {
 public:
  struct AddedNode {
    int32_t index;
    dispatch::ObjectRef node;
  };
  Outline();
  std::vector<AddedNode> added;
};

class ConsoleHost : public dispatch::TableObject {
 public:
  explicit ConsoleHost(HostConfig config);

  const HostConfig& config() const { return config_; }
  const std::vector<HostCall>& calls() const { return calls_; }
  const std::shared_ptr<Outline>& outline() const { return outline_; }
  // The last value the control wrote to a console property (Empty if none).
  dispatch::Variant written(std::string_view property) const;

 protected:
  // Records a call of `member` (subclasses use it for the members they add).
  void record(std::string_view member, const dispatch::Args& args);
  // A property the control writes and the console keeps.
  void writable(std::string_view property);

  HostConfig config_;
  std::shared_ptr<Outline> outline_;

 private:
  std::vector<HostCall> calls_;
  std::shared_ptr<dispatch::Dictionary> written_ =
      std::make_shared<dispatch::Dictionary>(dispatch::Dictionary::Compare::Text);
};

}  // namespace console
