// PLACEHOLDER
#include "filter/refresh_listener.h"
void RefreshListenerThread() {}
void close_refresh_events() {}
int IsNt5OrLater() { return 1; }
