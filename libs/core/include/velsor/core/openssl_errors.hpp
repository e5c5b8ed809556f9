#pragma once
// The text of OpenSSL's error queue, for the messages of failed TLS and certificate set-ups.
#include <string>

namespace velsor {

// Empties this thread's OpenSSL error queue and returns its entries, oldest first, joined by
// ", " (empty when the queue was empty). Any thread may call it; it reads only its own queue.
std::string drain_errors();

}  // namespace velsor
