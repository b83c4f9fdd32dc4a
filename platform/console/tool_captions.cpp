// Captions and tooltips of the hosted controls' tools.
#include "platform/console/tool_captions.h"

#include "platform/console/console_object.h"

namespace console {
namespace {

// A row without a fourth value gets picture 0 from the struct's default; here only
// ID_VGRD_ExportPolicy names a picture of its own. Ids must keep their exact spelling, as the
// mixed case differs between controls: ID_VGRD_ShortCut but ID_STAT_Shortcut. Each id needs to be
// a real string, because the lookup turns it into a string_view.
constexpr ToolCaption CAPTIONS[] = {
    // The site policy manager.
    {"ID_VGRD_Arm", "Arm", "Register the request filter in the web server and restart it"},
    {"ID_VGRD_DisArm", "Disarm", "Remove the request filter from the web server and restart it"},
    {"ID_VGRD_ApplyChanges", "Apply", "Write the changes and make the running filter reload them"},
    {"ID_VGRD_AddNewItem", "Add", "Add a row to the shown section"},
    {"ID_VGRD_DeleteItem", "Delete", "Delete the selected row"},
    {"ID_VGRD_ExportPolicy", "Export", "Export the policy to a file", Console::kExportPicture},
    {"ID_VGRD_ShortCut", "Site policies", "The site policy manager"},
    // The file-monitor manager.
    {"ID_QMV_Arm", "Arm", "Start the file-monitor service"},
    {"ID_QMV_DisArm", "Disarm", "Stop the file-monitor service"},
    {"ID_QMV_DeleteItem", "Delete", "Delete the selected entry"},
    // The activity scanner: one toggle per chart, then the time frame.
    {"ID_STAT_Shortcut", "Site statistics", "The activity scanner"},
    {"ID_STAT_TOT", "All requests", "Show or hide the chart of all requests"},
    {"ID_STAT_VFE", "Missing files", "Show or hide the chart of requests for missing files"},
    {"ID_STAT_VLD", "Forbidden folders", "Show or hide the chart of requests into forbidden folders"},
    {"ID_STAT_VHB", "High-bit", "Show or hide the chart of requests with high-bit data"},
    {"ID_STAT_VHM", "Methods", "Show or hide the chart of requests with disallowed methods"},
    {"ID_STAT_VKW", "Keywords", "Show or hide the chart of requests with forbidden keywords"},
    {"ID_STAT_VBS", "Buffers", "Show or hide the chart of requests with oversized parts"},
    {"ID_STAT_VRF", "RFC errors", "Show or hide the chart of requests that break the HTTP rules"},
    {"ID_STAT_MIN", "Minutes", "Chart the last 91 minutes"},
    {"ID_STAT_HRS", "Hours", "Chart the last 91 hours"},
    {"ID_STAT_DAY", "Days", "Chart the last 91 days"},
};

}  // namespace

// The result points into the constant table, so it stays valid for the whole run and the caller
// must not free it.
const ToolCaption* tool_caption(std::string_view id) {
  // The first match wins, so a second row with the same id would never be reached. Otherwise the
  // order of rows does not matter. Whole strings are compared: "ID_STAT" does not match
  // "ID_STAT_TOT", and an empty id matches no row.
  for (const ToolCaption& c : CAPTIONS)
    if (id == c.id) return &c;
  return nullptr;
}

}  // namespace console
