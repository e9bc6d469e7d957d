#include "orvanel/app/shell/run.hpp"

// No argument is read: only the program's name is handed on.
int main(int argc, char** argv) { return orvanel::shell::run(argc > 0 ? argv[0] : nullptr); }
