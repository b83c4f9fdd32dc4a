// "Let the message loop run once": ui::pump() runs the handler that the host
// installed (the console's front-end processes its pending input there).
// Without a host handler it does nothing, as a loop with no messages.
#pragma once
#include <functional>

namespace ui {

void pump();
// Installs the host's handler (an empty function removes it); returns the previous one.
std::function<void()> set_pump_handler(std::function<void()> handler);

}  // namespace ui
