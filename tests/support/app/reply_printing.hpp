/*
 * Gives GoogleTest its `PrintTo` overloads, placed in the namespaces of the printed types because
 * they are found by argument-dependent lookup.
 */
#pragma once

// Readable replies in test failure messages.

#include <ostream>

#include "orvanel/app/commands/reply.hpp"

namespace orvanel {
inline void PrintTo(const AppError& e, std::ostream* os) {
  *os << "AppError{" << e.code << ", \"" << e.message << "\", " << (e.is_recoverable ? "recoverable" : "fatal")
      << "}";
}
}  // namespace orvanel

namespace orvanel::commands {
inline void PrintTo(const JsonReply& r, std::ostream* os) { *os << "json " << r.json; }
// Only the size is printed, so a long binary reply does not fill the failure message.
inline void PrintTo(const BytesReply& r, std::ostream* os) { *os << r.bytes.size() << " bytes"; }
inline void PrintTo(const ShellText& r, std::ostream* os) { *os << "shell text \"" << r.text << "\""; }
}  // namespace orvanel::commands
