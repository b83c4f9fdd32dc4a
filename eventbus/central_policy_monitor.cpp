// The central policy monitor; its threads come with the monitor itself.
#include "eventbus/central_policy_monitor.h"
