// A service's configuration in the registry stand-in, and the dependency
// graph computed from every service's DependOnService.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows_types.h"

namespace platform::scm {

struct ServiceConfig {
  std::string name;  // as the registry key spells it
  std::string displayName;
  std::string imagePath;
  DWORD startType = 3;
  std::vector<std::string> dependencies;
  std::string objectName;
  std::string loadOrderGroup;
  bool readyOnLaunch = false;
  bool markedForDeletion = false;
};

// Names: 1-256 bytes, no '/', '\' or control character, not "." or "..".
bool is_valid_service_name(std::string_view name);
// The runtime files' name: the service name with ASCII letters lower-cased.
std::string state_key(std::string_view name);
bool same_service(std::string_view a, std::string_view b);

// ERROR_SERVICE_DOES_NOT_EXIST for a missing key or a key without ImagePath.
DWORD read_service_config(std::string_view name, ServiceConfig& config);
// Writes every value (creating the key); false when the registry refuses.
bool write_service_config(const ServiceConfig& config);
// Marks for deletion (DeleteFlag) or removes the key with everything below it.
bool mark_service_for_deletion(std::string_view name);
bool remove_service_key(std::string_view name);
// Every key under Services that has an ImagePath.
std::vector<ServiceConfig> read_all_services();

// Splits ImagePath into the program and its arguments; nullopt for an
// unterminated quote or an empty path.
std::optional<std::vector<std::string>> split_image_path(std::string_view imagePath);

// True when `name`, with `dependencies` in place of its configured ones,
// would reach itself through DependOnService.
bool creates_cycle(const std::vector<ServiceConfig>& all, std::string_view name,
                   const std::vector<std::string>& dependencies);
// Every service that depends on `name`, directly or through others, as
// configured (each once, whatever the cycles).
std::vector<ServiceConfig> dependents_of(const std::vector<ServiceConfig>& all, std::string_view name);
// Only the services that name `name` in their own DependOnService.
std::vector<ServiceConfig> direct_dependents_of(const std::vector<ServiceConfig>& all, std::string_view name);

}  // namespace platform::scm
