// The language and OEM resource servers: one factory in libvg_resources.so
// serves every "<prefix>_RS<locale>.clsResources" and
// "VGRD_OEM_RS.clsOEMResources" class. A server loads its string table when
// it is created (the class's `Data` path, else
// <sysroot>/resources/<ProgID>.strings) and answers GetResourceString
// (number, by reference) with its text, "" for a number it lacks. A missing
// or refused table makes creation fail (429, with file:line).
//
//   resources::install_shipped_tables();                 // tests, demo roots
//   resources::register_resource_server("VGRD_MS_RS40C.clsResources", "/path/fr.strings");
#pragma once
#include <filesystem>
#include <string>

namespace resources {

inline constexpr const char* FACTORY_SYMBOL = "VG_CreateResourceServer";

// Registers `progId` as served by this library, with an optional table path.
bool register_resource_server(const std::string& progId, const std::string& dataPath = {});
// Where the project's own tables lie in the source tree.
std::filesystem::path shipped_tables_dir();
// Copies the shipped tables into <sysroot>/resources and registers each of
// their classes (the OEM table is not shipped, so it stays unregistered).
bool install_shipped_tables();

}  // namespace resources
