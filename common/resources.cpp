// Language and OEM resource servers, texts by number, language fonts and
// the template's tag texts.
#include "common/resources.h"

#include "common/system_api.h"
#include "platform/dispatch/client.h"
#include "platform/dispatch/conversions.h"
#include "platform/dispatch/create_object.h"

namespace common {
namespace {

// Builds language servers from a locale ID, keeps the loaded one in Globals, and serves texts,
// fonts and section captions from it. LLR tries the console's locale and hands over to LDR on an
// error; both fill the global font name and size that the font helpers later write to forms and
// controls. initresource reads its texts through that same server, so a language load has to come
// first, or the tags resolve to empty text. Most dispatch errors end here as a log line, a default
// value or a skipped step rather than reaching the caller.
constexpr const char* FALLBACK_LOCALE = "409";
constexpr const char* NO_LANGUAGE_FILE = "Cannot locate language resource file.";

// String 103 as a font size: its leading number rounded half to even; text
// without a number, and a number outside 16 bits, read as 0.
int16_t font_size_of(const std::string& text) {
  int16_t size = 0;
  // For example "8.5" becomes 8 and "9.5" becomes 10. A failed conversion is reset to 0
  // explicitly, whatever it left in size.
  if (dispatch::to_int16(dispatch::Val(text), size).failed()) size = 0;
  return size;
}

void load_fonts(Globals& g) {
  LoadLanguageFont(g.gResources, STR_FONT_NAME, STR_FONT_SIZE, g.gFontName, g.gFontSize);
}

// Used while another error is being logged, so a target whose Name cannot be read yields ""
// instead of raising a second error.
std::string name_of(const dispatch::ObjectRef& target) {
  std::string name;
  dispatch::attempt([&] { name = dispatch::CStr(dispatch::get(target, "Name")); });
  return name;
}

// Sets Name and Size of the font object `member` of `control`; silently skipped when missing.
void copy_font(const dispatch::ObjectRef& control, std::string_view member, const dispatch::Variant& name,
               const dispatch::Variant& size) {
  // The three calls share one attempt: when the font object is missing or refuses Name, Size is
  // not tried either.
  dispatch::attempt([&] {
    dispatch::ObjectRef font = dispatch::object_of(dispatch::get(control, member));
    dispatch::put(font, "Name", name);
    dispatch::put(font, "Size", size);
  });
}

// Text such as "200 x" gives 200 and text without a leading number gives 0. A number beyond 32
// bits raises, which the surrounding resource_step logs before moving on.
int32_t tag_number(std::string_view tag) { return dispatch::CLng(dispatch::Val(tag)); }

// Adds tag -> its language text unless the tag is there already.
void add_tag_text(Globals& g, const std::string& tag) {
  // The key is the tag's text, not its number, so "12" and "012" are two entries with the same
  // language text. GetSectionTitle must be asked with the spelling the template uses.
  if (!g.gSectionTitles->exists(tag)) g.gSectionTitles->add(tag, GetResourceString(g, tag_number(tag)));
}

// Runs one step of initresource; an error is logged and the next step runs.
template <class Step>
void resource_step(Globals& g, Step&& body) {
  dispatch::DispatchError error = dispatch::attempt(body);
  if (error) g.log("initresource:err:" + error.description);
}

}  // namespace

std::string ResourceProgId(std::string_view prefix, std::string_view localeId) {
  // Prefix "VGRD_MS_RS" with locale "409" gives "VGRD_MS_RS409.clsResources".
  return std::string(prefix) + std::string(localeId) + ".clsResources";
}

dispatch::DispatchError CreateResourceServer(std::string_view prefix, std::string_view localeId,
                                             dispatch::ObjectRef& server) {
  // Returns the error for the caller to examine, whereas LLR and LDR use the raising CreateObject
  // inside an attempt.
  return dispatch::create_object(ResourceProgId(prefix, localeId), server);
}

std::string GetResourceString(const dispatch::ObjectRef& server, int32_t number) {
  if (!server) return "";
  std::string text;
  // text is assigned after both the call and the conversion succeed, so a failure in either leaves
  // "". A caller cannot tell a missing string from an empty one.
  dispatch::attempt([&] {
    dispatch::Args args{number};
    text = dispatch::CStr(dispatch::call(server, "GetResourceString", args));
  });
  return text;
}

std::string GetResourceString(Globals& g, int32_t number) { return GetResourceString(g.gResources, number); }

void LoadLanguageFont(const dispatch::ObjectRef& server, int32_t nameNumber, int32_t sizeNumber,
                      std::string& fontName, int16_t& fontSize) {
  // Missing font strings give an empty name or size 0, not an error, so a server without them
  // still counts as loaded and does not trigger the 409 fallback.
  fontName = GetResourceString(server, nameNumber);
  fontSize = font_size_of(GetResourceString(server, sizeNumber));
}

bool LLR(Globals& g) {
  g.log("LLR:enter");
  dispatch::DispatchError error = dispatch::attempt([&] {
    // Raising here turns a missing host into an ordinary load error, which leads to LDR instead of
    // a null dereference.
    if (g.gHost == nullptr) dispatch::raise(dispatch::err::ObjectNotSet, "no console host");
    g.gLocalID = g.gHost->locale_id();
    std::string progId = ResourceProgId(LANGUAGE_PREFIX, g.gLocalID);
    g.log("LLR:CO:" + progId);
    g.gResources = dispatch::CreateObject(progId);
    load_fonts(g);
    g.log("LLR:exit:ok");
  });
  // On an error LDR replaces the locale that was already stored in gLocalID, and its outcome
  // becomes the result.
  return error ? LDR(g) : true;
}

bool LDR(Globals& g) {
  g.log("LDR:enter");
  std::string progId = ResourceProgId(LANGUAGE_PREFIX, FALLBACK_LOCALE);
  g.log("LLR:CO:" + progId);
  // Set before the creation is attempted, so gLocalID reads 409 even when the fallback fails as
  // well.
  g.gLocalID = FALLBACK_LOCALE;
  dispatch::DispatchError error = dispatch::attempt([&] {
    g.gResources = dispatch::CreateObject(progId);
    load_fonts(g);
    g.log("LLR:exit:ok");
  });
  if (!error) return true;
  g.log(std::string("LLR:err:") + NO_LANGUAGE_FILE);
  // Without a server the title cannot come from a language string, so a fixed one is put in place
  // before the message is shown.
  g.gAppTitle = "Site Security";
  ShowMessage(g, NO_LANGUAGE_FILE);
  return false;
}

bool LoadORes(Globals& g) {
  g.log("iLoadORes:enter");
  dispatch::ObjectRef server;
  // A missing OEM server is a normal outcome: the result is false and gOEMResources keeps what it
  // held.
  if (dispatch::create_object(OEM_PROG_ID, server).failed()) {
    g.log("LoadORes:None");
    return false;
  }
  g.gOEMResources = std::move(server);
  return true;
}

void SetFontAttr(Globals& g, const dispatch::ObjectRef& font) {
  // Name and Size are put in separate attempts, so a font that refuses one still receives the
  // other.
  if (auto e = dispatch::attempt([&] { dispatch::put(font, "Name", g.gFontName); })) {
    g.log("SetFontAttr:err:" + e.description);
  }
  if (auto e = dispatch::attempt([&] { dispatch::put(font, "Size", g.gFontSize); })) {
    g.log("SetFontAttr:err:" + e.description);
  }
}

void SetDefaultFont(Globals& g, const dispatch::ObjectRef& target) {
  // The target's name is looked up after a failure has happened, which spares the extra property
  // read when both puts succeed.
  auto logged = [&](const dispatch::DispatchError& e) {
    std::string name = name_of(target);
    g.log("SetDefaultFont:err:" + name + ":" + e.description + ":name:" + name);
  };
  if (auto e = dispatch::attempt([&] { dispatch::put(target, "FontName", g.gFontName); })) logged(e);
  if (auto e = dispatch::attempt([&] { dispatch::put(target, "FontSize", g.gFontSize); })) logged(e);
}

void SetControlFonts(Globals&, const dispatch::ObjectRef& controls,
                     const dispatch::ObjectRef& referenceFont) {
  dispatch::attempt([&] {
    // Both reference values are read before the loop; if either is missing, no control is changed.
    dispatch::Variant name = dispatch::get(referenceFont, "Name");
    dispatch::Variant size = dispatch::get(referenceFont, "Size");
    for (const dispatch::Variant& item : dispatch::enumerate(controls)) {
      dispatch::ObjectRef control = item.is_object() ? item.object() : nullptr;
      if (!control) continue;
      copy_font(control, "Font", name, size);
      std::string controlName = name_of(control);
      // A control with this name has a second font for its selected tab, which setting Font alone
      // would leave as it was.
      if (dispatch::same_member_name(controlName, "tabSectionTabs"))
        copy_font(control, "FontSelectedTab", name, size);
      if (dispatch::same_member_name(controlName, "grid")) copy_font(control, "ColumnHeaderFont", name, size);
    }
  });
}

void SetFormFonts(Globals&, const dispatch::ObjectRef& form, const dispatch::ObjectRef& reference) {
  dispatch::attempt([&] {
    dispatch::Variant name = dispatch::get(reference, "FontName");
    dispatch::Variant size = dispatch::get(reference, "FontSize");
    dispatch::ObjectRef controls = dispatch::object_of(dispatch::get(form, "Controls"));
    for (const dispatch::Variant& item : dispatch::enumerate(controls)) {
      if (!item.is_object() || !item.object()) continue;
      // The attempts inside the loop keep a control without FontName or FontSize from ending the
      // pass over the remaining ones.
      dispatch::attempt([&] { dispatch::put(item.object(), "FontName", name); });
      dispatch::attempt([&] { dispatch::put(item.object(), "FontSize", size); });
    }
  });
}

void SetFormFonts(Globals& g, ui::Form& form) {
  // The form's own font is updated first because the loop then copies that whole font to the
  // controls.
  form.font.Name = g.gFontName;
  form.font.Size = g.gFontSize;
  for (const auto& control : form.controls()) control->font = form.font;
}

bool initresource(Globals& g, const pugi::xml_document& settingsTemplate) {
  g.log("initresource:enter");
  g.log("initresource:phase1");
  // Fresh collections drop the entries of an earlier run; otherwise add_tag_text would keep texts
  // of a previously loaded language.
  g.gSectionTitles.renew();
  g.gHelpFiles.renew();

  g.log("initresource:process sections");
  g.gTabTitles.renew();
  for (const pugi::xpath_node& node : settingsTemplate.select_nodes("site/sections/section")) {
    resource_step(g, [&] {
      std::string name = node.node().child("sectionname").text().as_string();
      pugi::xml_node tagNode = node.node().child("sectiontag");
      if (!tagNode) {
        // A section without a tag is captioned with its own name and needs no language text.
        g.gTabTitles->add(name, name);
        return;
      }
      std::string tag = tagNode.text().as_string();
      add_tag_text(g, tag);
      // A tag shared by several sections captions each of them.
      g.gTabTitles->add(name, g.gSectionTitles->item(tag));
    });
  }

  g.log("initresource:process key");
  for (const pugi::xpath_node& node :
       settingsTemplate.select_nodes("site/sections/section/staticitems/item/key[@tagid]")) {
    resource_step(g, [&] { add_tag_text(g, node.node().attribute("tagid").value()); });
  }

  g.log("initresource:process title");
  for (const pugi::xpath_node& node :
       settingsTemplate.select_nodes("site/sections/section/fields/field[titletag !=  '']")) {
    resource_step(g, [&] { add_tag_text(g, node.node().child("titletag").text().as_string()); });
  }

  g.log("initresource:process help");
  for (const pugi::xpath_node& node :
       settingsTemplate.select_nodes("site/sections/section[helpfile !=  '']")) {
    resource_step(g, [&] {
      std::string name = node.node().child("sectionname").text().as_string();
      // The first help file given for a section name is kept; later ones for the same name are
      // passed over.
      if (!g.gHelpFiles->exists(name))
        g.gHelpFiles->add(name, node.node().child("helpfile").text().as_string());
    });
  }

  g.log("initresource:exit:ok");
  // Failed steps do not change the result; they show up in the log alone.
  return true;
}

std::string GetSectionTitle(Globals& g, std::string_view tag) {
  std::string title;
  dispatch::attempt([&] { title = dispatch::CStr(g.gSectionTitles->item(std::string(tag))); });
  return title;
}

}  // namespace common
