// The client's user-agent text as RFC violation messages quote it, and the
// bounded formatting of those messages.
#pragma once
#include <cstddef>

struct RequestInfo;

constexpr size_t USER_AGENT_TEXT_SIZE = 1024;

// Copies the text from "USER-AGENT:" up to the next CR (at most size - 1
// bytes) out of the record's header block; false when there is none.
bool find_user_agent(const RequestInfo* record, char* out, size_t size);

// Formats into a message buffer of MESSAGE_SIZE bytes; longer texts are cut.
void format_message(char* message, const char* format, ...) __attribute__((format(printf, 2, 3)));
