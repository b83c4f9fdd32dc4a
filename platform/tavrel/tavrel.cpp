// PLACEHOLDER
#include "platform/tavrel/tavrel.h"
#define TAVREL_EXPORT extern "C" __attribute__((visibility("default")))
TAVREL_EXPORT BOOL EventClientInit() { return TRUE; }
TAVREL_EXPORT BOOL WriteBusA(const void*) { return FALSE; }
