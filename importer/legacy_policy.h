// Reading one policy file of the previous version (<site id>.ini) into an
// ImportedPolicy: eight dictionaries, in this order, whose keys and values
// are already in the current policy files' form.
//
//   dispatch::DictionaryRef policy{true};
//   if (!importer::LoadIF(g, "/old/Policies/1.ini", *policy)) ...
//   std::string url = importer::entry(policy, "Buffers", "URL");   // "1,100"
#pragma once
#include <string>
#include <string_view>

#include "common/globals.h"
#include "platform/dispatch/dictionary.h"

namespace importer {

// The eight entries of an ImportedPolicy, in order.
inline constexpr const char* IMPORTED_SECTIONS[] = {"Buffers",          "Methods", "ShellCode", "Keywords",
                                                    "Web Applications", "Protect", "Error",     "Folders"};

// Fills `policy` (empty) with the eight entries. An entry that cannot be
// carried over sound (a duplicate, a bad mask, a name with a comma) is left
// out with the line "LoadIF:skip:<section>:<key>"; a key missing from the old
// file is not imported, so the site inherits the global value. False when
// the read stopped on an error.
bool LoadIF(common::Globals& g, const std::string& path, dispatch::Dictionary& policy);

// One converted [Buffers] value: "<flag>,<size>".
std::string ReadBufferEntry(common::Globals& g, const std::string& path, const std::string& key);
// One converted [ShellCode] flag.
std::string ReadShellCodeEntry(common::Globals& g, const std::string& path, const std::string& key);

// The entry dictionary `section` of a filled policy, and one item of it as
// text ("" when missing).
dispatch::Dictionary& section(dispatch::Dictionary& policy, std::string_view name);
std::string entry(dispatch::Dictionary& policy, std::string_view name, std::string_view key);

// The decimal value of the first character when it is a digit, else 0.
int flag_of(std::string_view value);

}  // namespace importer
