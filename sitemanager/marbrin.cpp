// The factory of libMarbrin.so: a ManageSites control for "VGRD_Sites.ManageSites".
#include "platform/dispatch/create_object.h"
#include "sitemanager/manage_sites.h"

extern "C" __attribute__((visibility("default"))) void VG_CreateManageSites(
    const dispatch::CreateRequest&, dispatch::CreateResult& result) noexcept {
  try {
    result.object = std::make_shared<sites::ManageSites>();
  } catch (...) {
    result.error = dispatch::current_error();
  }
}
