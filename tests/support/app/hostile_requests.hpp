#pragma once

// Malformed argument bodies for every row of the command table: the parser's
// refusals at the first key, then each key in turn missing, `null` and of a
// wrong type (the keys before it valid), each with the shell text it must
// be refused with.

#include <string>
#include <vector>

#include "orvanel/app/commands/handler.hpp"

namespace orvanel::testing {

struct HostileRequest {
  std::string what;
  std::string body;
  std::string expected_prefix;  // the whole text when `whole`
  bool whole = false;
};

// Nothing for a row without keys (it reads no body).
std::vector<HostileRequest> hostile_requests(const commands::CommandInfo& row);

}  // namespace orvanel::testing
