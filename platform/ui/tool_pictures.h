// The managers' tool pictures, each telling its action apart at a glance: arm (a green shield
// with a tick), disarm (the shield grey, struck through), apply (a disk), add (a plus), delete
// (a cross), and the site policy manager's own shortcut (a sheet of rules under a shield).
//
//   imgToolbarImages->add(0, "", ui::tool_picture(ui::ToolPicture::Arm));
#pragma once
#include "platform/ui/picture.h"

namespace ui {

enum class ToolPicture { Arm, Disarm, Apply, Add, Delete, Policies };

// The picture, named "tool:<action>" ("tool:arm", ...).
Picture tool_picture(ToolPicture which);

}  // namespace ui
