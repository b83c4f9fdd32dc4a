// Start and stop of the filter inside the web server process.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/windows_types.h"

void FilterInit();
void FilterTerm();
void WorkerThread();
void LoadCounters();
void SaveCounters();
void InstallEventSource();

// Pause between two saves of the counters file (tests shorten it).
extern std::atomic<uint32_t> counterSaveIntervalMs;

// Where the filter registers its event-log source and what it names there.
constexpr const char* EVENT_SOURCE_KEY =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Veyrguard";
constexpr const char* PREVIOUS_INSTALL_ROOT_KEY = "SOFTWARE\\Norvane\\Veyrguard";
constexpr const char* COUNTERS_FILE_NAME = "Veyrguard.ctr";

// Event-log ids (source "Veyrguard").
constexpr DWORD EVENT_COUNTERS_NOT_SAVED = 0xC0000031;   // the counters file could not be written
constexpr DWORD EVENT_FILTER_START_FAILED = 0xC0000032;  // a thread or object of the filter's start
