/*
 * Picks an echo function by type name, feeds it all of standard input and prints its text. Bad
 * arguments exit with 2 before any input is read; otherwise the echo's own code is returned.
 */
#include <iostream>
#include <iterator>
#include <string>

#include "registry.hpp"

namespace orvanel::echo {
// The function-local static is built on first use, so registrars in other source files can run in
// any order.
std::map<std::string, EchoFn, std::less<>>& registry() {
  static std::map<std::string, EchoFn, std::less<>> r;
  return r;
}
}  // namespace orvanel::echo

int main(int argc, char** argv) {
  using orvanel::echo::registry;
  if (argc != 3) {
    std::cerr << "usage: record_echo TYPE FORM   (FORM: tree, stream or pretty)\n";
    std::cerr << "types:";
    for (const auto& [name, fn] : registry()) std::cerr << ' ' << name;
    std::cerr << '\n';
    return 2;
  }
  const std::string form = argv[2];
  if (form != "tree" && form != "stream" && form != "pretty") {
    std::cerr << "unknown form " << form << '\n';
    return 2;
  }
  auto it = registry().find(argv[1]);
  if (it == registry().end()) {
    std::cerr << "unknown type " << argv[1] << '\n';
    return 2;
  }
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::string out;
  const int rc = it->second(form, input, out);
  std::cout << out << '\n';
  return rc;
}
