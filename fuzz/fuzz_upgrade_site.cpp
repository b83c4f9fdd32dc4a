// Fuzzes the conversion of one previous-version site policy: the input is an
// old <site id>.ini, read and converted into a site file and a root URL
// policy against a web0.ini and catalog built once from the project's
// template (the catalog put back before every input).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/testing/fake_host.h"
#include "fuzz/fuzz_sysroot.h"
#include "importer/legacy_policy.h"
#include "importer/upgrade_run.h"

namespace {

struct Upgrade {
  Upgrade() {
    std::filesystem::path root = fuzzing::fuzz_sysroot("upgrade_site");
    std::filesystem::create_directories(root / "new" / "Policies");
    std::filesystem::copy_file(VG_POLICY_TEMPLATE, root / "new" / "veyrguard.settings");
    ctx.g.gHost = &host;
    ctx.sourceRoot = (root / "old").string();
    ctx.destRoot = (root / "new").string();
    ctx.destPolicies = ctx.destRoot + "/Policies/";
    ctx.web0Ini = ctx.destPolicies + "web0.ini";
    ctx.allSectionsIni = ctx.destPolicies + "AllSections.ini";
    oldFile = (root / "1.ini").string();
    importer::AddWebSite(ctx, "Main", "1", "/srv/www");
    if (!importer::CreateWeb0(ctx) || !importer::CreateAllSection(ctx)) std::abort();
    std::ifstream in(ctx.allSectionsIni, std::ios::binary);
    catalog.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  common::testing::FakeHost host;
  importer::UpgradeContext ctx;
  std::string oldFile;
  std::string catalog;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Upgrade upgrade;
  std::ofstream(upgrade.oldFile, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::ofstream(upgrade.ctx.allSectionsIni, std::ios::binary | std::ios::trunc) << upgrade.catalog;
  upgrade.host.lines.clear();
  dispatch::Dictionary policy;
  if (importer::LoadIF(upgrade.ctx.g, upgrade.oldFile, policy))
    importer::CreateNewPolicy(upgrade.ctx, "1", policy);
  return 0;
}
