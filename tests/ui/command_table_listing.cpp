// Prints the core's command table as JSON for the front end's gateway test:
// one array entry per command, in table order, with its argument keys in the
// order the command reads them.
//   [{"name":"get_system_status","arguments":[]}, ...]

#include <cstdio>
#include <string>
#include <string_view>

#include "orvanel/app/commands/handler.hpp"

namespace {

// Command names and keys are plain ASCII identifiers (a colon and a bar in the
// dialog's name at most); quote and backslash are escaped all the same.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

int main() {
  std::string out = "[";
  bool first = true;
  for (const auto& command : orvanel::commands::command_table()) {
    if (!first) out += ",\n ";
    first = false;
    out += "{\"name\":" + quoted(command.name) + ",\"arguments\":[";
    bool first_key = true;
    for (const auto& argument : command.arguments()) {
      if (!first_key) out += ",";
      first_key = false;
      out += quoted(argument.key);
    }
    out += "]}";
  }
  out += "]\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}
