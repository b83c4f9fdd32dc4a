// The web front-end's page, script and style, compiled in (web/ holds their sources).
#pragma once

#include <string>

namespace console {

// The text of web/<name>; "" for an unknown name.
std::string web_asset(const std::string& name);

}  // namespace console
