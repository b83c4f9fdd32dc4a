// Start and stop of the filter inside the web server process.
#pragma once

void FilterInit();
void FilterTerm();
void WorkerThread();
void LoadCounters();
void SaveCounters();
void InstallEventSource();
