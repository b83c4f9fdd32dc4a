// Reload on the refresh event, answered on the update event.
#pragma once

void RefreshListenerThread();
void close_refresh_events();
int IsNt5OrLater();
