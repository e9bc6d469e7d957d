// A stand-in for the system's open program: writes the descriptors it
// inherited, one a line, to ARG.fds (through a temporary name, so that the
// file appears whole).

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 1;
  std::vector<int> fds;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != dirfd(dir)) fds.push_back(fd);
  }
  closedir(dir);
  const std::string out = std::string(argv[1]) + ".fds";
  const std::string tmp = out + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return 1;
  for (int fd : fds) std::fprintf(f, "%d\n", fd);
  std::fclose(f);
  return std::rename(tmp.c_str(), out.c_str()) == 0 ? 0 : 1;
}
