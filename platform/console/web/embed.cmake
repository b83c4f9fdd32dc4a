# Writes web_assets.cpp: the page's files as raw string literals, looked up by name.
set(names index.html app.js app.css)
set(body "// Generated from platform/console/web by embed.cmake.\n#include \"platform/console/web_assets.h\"\n\nnamespace console {\n\nstd::string web_asset(const std::string& name) {\n")
foreach(name ${names})
  file(READ ${DIR}/${name} text)
  string(APPEND body "  if (name == \"${name}\") return R\"VGWEB(${text})VGWEB\";\n")
endforeach()
string(APPEND body "  return \"\";\n}\n\n}  // namespace console\n")
file(WRITE ${OUT} "${body}")
