// Language and OEM resources: the language server created by ProgID from the
// console's locale (with the 409 fallback), texts by number, the language
// font applied to forms and controls, and the template's tag texts.
//
//   common::LLR(g);                                  // site policy manager start-up
//   std::string title = common::GetResourceString(g, 200);
//   dispatch::ObjectRef server;                      // other controls, own prefix
//   common::CreateResourceServer("VGRD_QMV_RS", "409", server);
//   common::GetResourceString(server, 2003);
#pragma once
#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "common/globals.h"
#include "platform/dispatch/object.h"
#include "platform/ui/form.h"

namespace common {

// Language strings this module fixes.
inline constexpr int32_t STR_FONT_NAME = 102;
inline constexpr int32_t STR_FONT_SIZE = 103;
inline constexpr int32_t STR_APP_TITLE = 200;

inline constexpr const char* LANGUAGE_PREFIX = "VGRD_MS_RS";
inline constexpr const char* OEM_PROG_ID = "VGRD_OEM_RS.clsOEMResources";

// The ProgID of a language server: prefix & localeId & ".clsResources".
std::string ResourceProgId(std::string_view prefix, std::string_view localeId);
// Creates the language server for a prefix and locale (error 429 when it cannot).
dispatch::DispatchError CreateResourceServer(std::string_view prefix, std::string_view localeId,
                                             dispatch::ObjectRef& server);
// The server's text for `number`; "" without a server and on any error.
std::string GetResourceString(const dispatch::ObjectRef& server, int32_t number);
std::string GetResourceString(Globals& g, int32_t number);

// A language font from a server: the name from string `nameNumber`, the size
// from string `sizeNumber` (its leading number rounded half to even; 0 when
// there is none or it does not fit 16 bits). Controls whose tables keep the
// font elsewhere pass their own numbers, or skip the font.
void LoadLanguageFont(const dispatch::ObjectRef& server, int32_t nameNumber, int32_t sizeNumber,
                      std::string& fontName, int16_t& fontSize);

// The site policy manager's load: the console's language, else 409; fonts from 102/103.
bool LLR(Globals& g);
bool LDR(Globals& g);
bool LoadORes(Globals& g);

// Font helpers. A target lacking a member is skipped.
void SetFontAttr(Globals& g, const dispatch::ObjectRef& font);
void SetDefaultFont(Globals& g, const dispatch::ObjectRef& target);
void SetControlFonts(Globals& g, const dispatch::ObjectRef& controls,
                     const dispatch::ObjectRef& referenceFont);
void SetFormFonts(Globals& g, const dispatch::ObjectRef& form, const dispatch::ObjectRef& reference);
// A dialog of the form model and every control on it get the language font.
void SetFormFonts(Globals& g, ui::Form& form);

// Resolves the template's tag numbers into gSectionTitles, gTabTitles and gHelpFiles.
bool initresource(Globals& g, const pugi::xml_document& settingsTemplate);
std::string GetSectionTitle(Globals& g, std::string_view tag);

}  // namespace common
