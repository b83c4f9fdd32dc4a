// The console's state built from the bytes of a policy file and serialised as pages and `dump`
// read it: the file's sections and keys become outline nodes, its rows a grid's rows. Whatever
// the bytes, the text is JSON whose every string is UTF-8, each marked text is the
// windows-1252 reading of bytes that are not UTF-8, and a node named as the page shows it is
// found again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_sysroot.h"
#include "platform/console/console_presenter.h"
#include "platform/console/page_text.h"
#include "platform/console/session.h"
#include "platform/console/state_json.h"
#include "platform/ui/grid.h"
#include "policy/ini_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto root = fuzzing::fuzz_sysroot("console-state");
  const policy::IniDocument document =
      policy::IniDocument::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  console::ScriptPresenter presenter;
  console::ConsoleSession session(console::HostConfig{}, "VG_Fuzz.Policy", presenter);
  console::OutlineTree& tree = session.host().tree();
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<std::string> keys;  // of the nodes added
  std::string error;
  for (const std::string& section : document.sections()) {
    if (tree.add({section, "", section}, error)) keys.push_back(section);
    for (const std::string& key : document.keys(section)) {
      std::string value = document.value(section, key).value_or("");
      if (tree.add({section + '\x7f' + key, section, value}, error)) keys.push_back(section + '\x7f' + key);
      rows.emplace_back(key, std::move(value));
    }
  }
  ui::Grid grid;
  grid.name = "grid";
  grid.columns_add("Key", 0, 0, "Key");
  grid.columns_add("Value", 0, 0, "Value");
  grid.events.UnboundReadData = [&](int row, ui::RowValues& v) {
    v.set_value(1, rows[row - 1].first);
    v.set_value(2, rows[row - 1].second);
  };
  grid.set_item_count(static_cast<int>(rows.size()));

  nlohmann::json state = session.state();
  state["widgets"].push_back(console::widget_json(grid, -1));
  const std::string text = console::page_json(state);
  const nlohmann::json page = nlohmann::json::parse(text, nullptr, false);
  if (page.is_discarded() || !console::is_valid_utf8(text)) std::abort();
  if (page.contains("not_utf8"))
    for (auto it = page["not_utf8"].begin(); it != page["not_utf8"].end(); ++it) {
      const nlohmann::json::json_pointer at(it.key());
      const std::string& stored = state.at(at).get_ref<const std::string&>();
      std::string foreign;
      if (page.at(at) != console::page_text(stored, &foreign) || foreign != it.value()) std::abort();
    }
  for (const std::string& key : keys) {
    const std::string shown = console::page_text(key);
    if (!console::shown_as(tree.stored_key(shown), shown)) std::abort();
  }
  return 0;
}
