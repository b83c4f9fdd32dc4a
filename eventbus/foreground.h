// Running the service frame without a service control manager: the main
// thread is the dispatcher, SIGTERM and SIGINT are the stop control.
#pragma once
#include "eventbus/service_frame.h"

namespace eventbus {

// Blocks the stop signals for this thread and every thread it starts later;
// call before any thread exists.
void block_stop_signals();
// Runs ServiceMain on its own thread and turns each stop signal into control 1.
void run_foreground(CServiceBase& service);

}  // namespace eventbus
