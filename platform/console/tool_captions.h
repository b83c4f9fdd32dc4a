// The console's caption and tooltip for each tool id of the controls it hosts:
// the controls hand over only ids and pictures, the console names its buttons.
//
//   if (const console::ToolCaption* c = console::tool_caption("ID_STAT_TOT")) show(c->caption, c->tip);
#pragma once
#include <string_view>

namespace console {

struct ToolCaption {
  const char* id;
  const char* caption;
  const char* tip;
  int picture = 0;  // a picture of the console's list for a tool its control gives none
};

// The id's caption and tooltip, compared exactly; null for an id the console does not know.
const ToolCaption* tool_caption(std::string_view id);

}  // namespace console
