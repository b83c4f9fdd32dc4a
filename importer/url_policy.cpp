// A site's root URL policy: the imported values that differ from web0.ini.
#include "importer/url_policy.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "filter/policy_model.h"
#include "importer/ini_file.h"
#include "importer/legacy_policy.h"
#include "importer/reference_lists.h"
#include "platform/dispatch/raise.h"
#include "platform/profile.h"
#include "policy/text_rules.h"

namespace importer {
namespace {

// A protection switch and the request part it guards, in the filter's own
// reading of a keyword mask.
struct Switch {
  const char* name;
  int weight;
};
constexpr Switch TRAVERSAL[] = {{"DTE_URL", MASK_URL},
                                {"DTE_Header", MASK_HEADERS},
                                {"DTE_QueryString", MASK_QUERY},
                                {"DTE_PostData", MASK_POST}};
constexpr Switch ENCODING[] = {{"EAE_URL", MASK_URL},
                               {"EAE_Header", MASK_HEADERS},
                               {"EAE_QueryString", MASK_QUERY},
                               {"EAE_PostData", MASK_POST}};
constexpr const char* TRAVERSAL_KEYWORDS[] = {"..\\", "\\..", "../", "/.."};
constexpr const char* ENCODING_KEYWORDS[] = {"%U"};

struct WebApp {
  const char* key;
  const char* kind;
};
constexpr WebApp WEB_APPS[] = {{"FrontpageServerExtensions", "FrontPage"}, {"OutlookWebAccess", "OWA"}};

// The previous version's own alert page, which the built-in page replaces.
constexpr const char* OLD_ALERT_PAGE = "Veyrguard.html";

using AddNew = bool (*)(UpgradeContext&, const std::string&, const std::string&, const std::string&);

class Conversion {
 public:
  Conversion(UpgradeContext& ctx, const std::string& siteId, const std::string& siteFile,
             dispatch::Dictionary& policy)
      : ctx_(ctx),
        siteId_(siteId),
        policy_(policy),
        web0_(ctx.g, ctx.web0Ini),
        url_(ctx.g, ctx.destPolicies + "web" + siteId + "-0.ini"),
        site_(ctx.g, siteFile) {}

  const std::string& url_file() const { return url_.path(); }
  bool ok() const { return ok_; }

  // One step; an error in it is logged and the next step runs.
  void step(const std::function<void()>& body) {
    dispatch::DispatchError error = dispatch::attempt(body);
    if (error) fail(error.description);
  }

  void remove_old_file() {
    if (!platform::remove_nocase(url_.path())) fail(url_.path() + " could not be deleted");
  }

  void buffers() {
    for_each("Buffers", [&](const std::string& key, const std::string& item) {
      if (item != web0_.value("Buffers", key)) put("Buffers", key, item);
    });
  }

  // A method or keyword web0.ini lists is written under web0's key and in
  // web0's spelling when its switches differ; one it does not list is new.
  void listed(const char* name, const ReferenceList& web0, AddNew addNew) {
    for_each(name, [&](const std::string& key, const std::string& item) {
      const std::string* global = web0.find(key);
      if (global == nullptr) {
        ok_ = addNew(ctx_, url_.path(), key, item) && ok_;
        return;
      }
      // "<flag>[,<mask>],<name>" here; "<web0 key>," and the same in web0's list.
      size_t fields = static_cast<size_t>(std::count(item.begin(), item.end(), ',')) + 1;
      std::string spelling = field_of(*global, fields + 1, fields + 1);
      std::string wanted = switches_of(item, fields) + spelling;
      if (wanted != switches_of(field_of(*global, 2, 2), fields) + spelling)
        put(name, field_of(*global, 1, 2), wanted);
    });
  }

  // The global byte list stays; only its enable flag is the site's.
  void shellcode() {
    for_each("ShellCode", [&](const std::string& key, const std::string& flag) {
      std::optional<std::string> global = web0_.find("Shellcode", key);
      if (!global) return skip("Shellcode", key);
      if (global->substr(0, 1) != flag)
        put("Shellcode", key, flag + global->substr(std::min<size_t>(1, global->size())));
    });
  }

  // The switches of one kind that differ go to [Protect]; when any differs,
  // the generated keywords get the mask of all four as they now stand.
  template <size_t N>
  void protection(const Switch (&switches)[4], const char* const (&keywords)[N], int firstKey) {
    dispatch::Dictionary& imported = section(policy_, "Protect");
    double mask = 0;
    bool changed = false;
    for (const Switch& s : switches) {
      std::string global = web0_.value("Protect", s.name);
      std::string own = entry(policy_, "Protect", s.name);
      bool differs = imported.exists(s.name) && own != global;
      if (differs) {
        put("Protect", s.name, own);
        changed = true;
      }
      mask += number(differs ? own : global) * s.weight;
    }
    if (!changed) return;
    long rounded = std::lround(mask);
    std::string prefix = std::string(rounded != 0 ? "1" : "0") + "," + std::to_string(rounded) + ",";
    for (size_t i = 0; i < N; ++i)
      put("dynamickeyword", std::to_string(firstKey + static_cast<int>(i)), prefix + keywords[i]);
  }

  void web_applications() {
    ctx_.nextUrlKey = 2;
    for (const WebApp& app : WEB_APPS) {
      dispatch::Dictionary& imported = section(policy_, "Web Applications");
      if (!imported.exists(app.key)) continue;
      std::string value = entry(policy_, "Web Applications", app.key);
      if (value == web0_.value("Web Applications", app.key)) continue;
      if (!site_.write("Web Applications", app.key, value))
        fail(site_.path() + " [Web Applications] not written");
      if (value == "1") ok_ = UFVES(ctx_, app.kind, siteId_, site_.path()) && ok_;
    }
  }

  // The new policy answers a block with its built-in page (type 1) or a
  // redirect (type 2) and reads no page file, so an old page never carries
  // over: the site keeps the global response, with its own report flag, and
  // a page of its own is told in the log rather than written where nothing
  // reads it. The previous version's own alert page needs no word.
  void error_pages() {
    for (const char* key : {"404file", "406file"}) {
      if (!section(policy_, "Error").exists(key)) continue;
      std::optional<std::string> global = web0_.find("Errors", key);
      if (!global) {
        skip("Errors", key);
        continue;
      }
      std::string item = entry(policy_, "Error", key);
      std::string flag = field_of(item, 1, 3), page = field_of(item, 3, 3);
      bool ownAlertPage = folder_of(page) == ctx_.sourceRoot && name_of(page) == OLD_ALERT_PAGE;
      if (!page.empty() && !ownAlertPage)
        ctx_.g.log("CreateURLIni:skip:[Errors] " + std::string(key) + ":custom page " + page +
                   " not carried, the new policy serves only its built-in page (type 1):" + url_.path());
      if (flag != field_of(*global, 1, 3))
        put("Errors", key, flag + "," + field_of(*global, 2, 3) + "," + field_of(*global, 3, 3));
    }
  }

 private:
  template <typename Body>
  void for_each(const char* name, Body body) {
    dispatch::Dictionary& items = section(policy_, name);
    for (const dispatch::Variant& key : items.keys())
      body(dispatch::CStr(key), dispatch::CStr(items.item(key)));
  }

  void put(const char* section, const std::string& key, const std::string& value) {
    if (!url_.write(section, key, value)) fail("[" + std::string(section) + "] " + key + " not written");
  }
  void fail(const std::string& description) {
    ctx_.g.log("CreateURLIni:err:" + description + ":" + url_.path());
    ok_ = false;
  }
  // web0.ini lacks the value this step takes apart: the site inherits it.
  void skip(const char* section, const std::string& key) {
    ctx_.g.log("CreateURLIni:skip:web0.ini has no [" + std::string(section) + "] " + key + ":" + url_.path());
  }

  // The first `fields` - 1 fields of a value, each followed by its comma.
  static std::string switches_of(const std::string& value, size_t fields) {
    std::string out;
    for (size_t i = 1; i < fields; ++i) out += field_of(value, i, fields) + ",";
    return out;
  }
  static double number(const std::string& text) {
    return static_cast<double>(policy::leading_number_as_int16(text).value_or(0));
  }
  static std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  static std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

  UpgradeContext& ctx_;
  std::string siteId_;
  dispatch::Dictionary& policy_;
  IniFile web0_;
  IniFile url_;
  IniFile site_;
  bool ok_ = true;
};

}  // namespace

bool CreateURLIni(UpgradeContext& ctx, const std::string& siteId, const std::string& siteFile,
                  dispatch::Dictionary& policy) {
  Conversion c(ctx, siteId, siteFile, policy);
  ctx.g.log("CreateURLIni:" + c.url_file());
  c.step([&] { c.remove_old_file(); });
  c.step([&] { c.buffers(); });
  c.step([&] { c.listed("Methods", ctx.lists.web0Methods, AddNewMethod); });
  c.step([&] { c.shellcode(); });
  c.step([&] { c.listed("Keywords", ctx.lists.web0Keywords, AddNewKeyword); });
  c.step([&] { c.protection(TRAVERSAL, TRAVERSAL_KEYWORDS, 0); });
  c.step([&] { c.protection(ENCODING, ENCODING_KEYWORDS, 4); });
  c.step([&] { c.web_applications(); });
  c.step([&] { c.error_pages(); });
  if (!c.ok()) {
    ctx.g.log("CreateURLIni:exit:failed:" + c.url_file());
    return false;
  }
  ctx.g.log("CreateURLIni:ok:" + c.url_file());
  return true;
}

}  // namespace importer
