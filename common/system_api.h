// System information and messages for the shared modules: the OS name, the
// computer name, error texts, error reports and message boxes (shown through
// the host's presenter unless it is quiet, always logged), the install-root
// registry values and folder trees. Every procedure logs through g.gHost.
//
//   common::ReportError(g, error, "SWS:OSCM");     // context, App Err, Sys Err
//   if (common::AskYesNo(g, text)) ...
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/globals.h"
#include "platform/dispatch/dispatch_error.h"

namespace common {

// The install-root key and its values.
inline constexpr const char* INSTALL_ROOT_KEY = "SOFTWARE\\Norvane\\Veyrguard2";
inline constexpr const char* COMPUTER_NAME_KEY =
    "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";

// "Windows 95", "Windows 98", "Windows NT 3.51", "Windows NT 4.0", "Windows 2000" or "".
std::string GOS(Globals& g);
// The computer name from the registry, cut at its first NUL; "" when missing.
std::string GCN(Globals& g);
// The text of a system error code, ending in CR LF; "" for 0; "System Error Code: N"
// for a code the table does not hold.
std::string GetErrorMsg(Globals& g, uint32_t code);
// Context, then "App Err: " and the description, then "Sys Err: " and the
// system text, joined by CR LF. Logged; also shown (OK box, title string 200)
// unless the host is quiet.
void ReportError(Globals& g, const dispatch::DispatchError& error, std::string_view context);
// An OK box titled gAppTitle unless quiet, then a log line.
void ShowMessage(Globals& g, std::string_view text);
// A Yes/No box titled gAppTitle, asked even when quiet; True for Yes.
bool AskYesNo(Globals& g, std::string_view text);
std::string GetPolicyExportPath(Globals& g);
void SavePolicyExportPath(Globals& g, std::string_view path);
// Creates the install-root key and writes `Path` = gRootPath (text without a
// NUL). A failed step is reported ("CreateRK:err:") and the next step runs.
// The system's text of the first failure ("" when every step was done).
std::string CreateAllRK(Globals& g);
// Creates a folder with its missing parents, top down; errors reach the caller.
void CreateFolderTree(Globals& g, std::string_view path);

}  // namespace common
