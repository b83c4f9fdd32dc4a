// The importer's start: the old and the new install folders from the
// command line, else the registry, else the dialog; then the upgrade.
//
//   importer::UpgradeContext ctx;
//   ctx.g.gHost = &host;
//   int code = importer::Main(ctx, {args, true, perform});
#pragma once
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "importer/upgrade_context.h"

namespace importer {

// Registry keys of the old and the new version's install root (value "Path").
inline constexpr const char* OLD_INSTALL_KEY = "Software\\Norvane\\Veyrguard";
inline constexpr const char* NEW_INSTALL_KEY = "Software\\Norvane\\Veyrguard2";

// Exit codes.
constexpr int EXIT_CLEAN = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_NOT_RUN = 2;

struct StartOptions {
  std::vector<std::string> args;  // the arguments after the program name
  // False when no one can answer the dialog: it then acts as Close.
  bool dialogAvailable = true;
  // The upgrade run; true when it succeeded.
  std::function<bool(UpgradeContext&)> performUpgrade;
  // Besides the log, the folders a run uses are told on `out` and a folder
  // passed over on `err`; either may be null.
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
};

// Runs the start procedure and, when both folders are known and not
// cancelled, the upgrade. Returns the exit code.
int Main(UpgradeContext& ctx, const StartOptions& options);

// "<root>/Policies/", naming an existing policies folder in whatever case it has.
std::string policies_folder_of(const std::string& root);

}  // namespace importer
