// The argument reading of every command: the first input byte picks the row
// of the command table, the rest is the request body. Nothing of a body runs.
// A refusal must be the shell's argument text naming one of the row's keys
// and the command; a row without keys reads any body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "orvanel/app/commands/handler.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanel;
  const auto table = commands::command_table();
  if (size == 0 || data[0] >= table.size()) return 0;
  const commands::CommandInfo& row = table[data[0]];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const fuzz::Input in{row.name, body};

  const auto read = commands::read_command_arguments(data[0], body);
  if (read) return 0;
  const std::string& text = read.error().text;
  bool names_a_key = false;
  for (const commands::ArgumentInfo& a : row.arguments()) {
    const std::string prefix =
        "invalid args `" + std::string(a.key) + "` for command `" + std::string(row.name) + "`: ";
    if (text.starts_with(prefix) && text.size() > prefix.size()) names_a_key = true;
  }
  if (!names_a_key) fuzz::fail(in, "a refusal that is not the shell's argument text", text);
  return 0;
}

extern "C" std::size_t orvanel_fuzz_kinds() { return orvanel::commands::command_table().size(); }
