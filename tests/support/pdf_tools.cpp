/*
 * Checks a PDF by running command-line tools on it and comparing their reports with what the
 * document should contain. The bytes go into a temporary folder, and each tool runs as a child
 * process whose output is captured in files. Each check adds a text to one list of problems and
 * the next check runs regardless, so a single call reports everything found; an empty list means
 * that all checks passed.
 */
#include "pdf_tools.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace orvanel::test {
namespace {

// A file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A private temporary folder, removed with its files at the end of the scope.
struct TempDir {
  std::string path;
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/orvanel-pdf-XXXXXX";
    // The path stays empty when the folder cannot be created; users must test for that before
    // building file names from it.
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// Looks for an executable in each PATH folder, so that a missing tool is recognized without
// starting a process. Empty PATH entries are skipped.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// Output goes to files instead of pipes, so a talkative child cannot block on a full pipe while
// the parent waits for it. No value means that the tool could not be started; a tool that ran and
// failed still returns a result.
std::optional<ToolRun> run_tool(const std::vector<std::string>& argv) {
  if (argv.empty() || !on_path(argv[0])) return std::nullopt;
  TempDir dir;
  if (dir.path.empty()) return std::nullopt;
  const std::string out_path = dir.path + "/out", err_path = dir.path + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Nothing else is inherited: every other descriptor closes at exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> args;
  // The argument array wants non-const pointers and a null at its end. The strings belong to argv,
  // which outlives the spawn.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  // A signal may interrupt the wait before the child has ended, so it is repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ToolRun run;
  // Death by a signal is mapped as shells do it: signal 9 becomes 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

std::vector<std::string> missing_pdf_tools() {
  std::vector<std::string> missing;
  for (const char* tool : {"qpdf", "pdfinfo", "pdffonts", "pdftotext", "pdftoppm"}) {
    if (!on_path(tool)) missing.emplace_back(tool);
  }
  return missing;
}

std::vector<std::string> check_pdf(std::span<const std::uint8_t> pdf,
                                   const std::vector<std::vector<std::string>>& pages) {
  std::vector<std::string> problems;
  TempDir dir;
  if (dir.path.empty()) return {"cannot create a temporary folder"};
  const std::string file = dir.path + "/doc.pdf";
  {
    // The inner block closes the stream, so that all bytes are in the file before the first tool
    // opens it.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pdf.data()), static_cast<std::streamsize>(pdf.size()));
  }
  // A tool that cannot start yields a default result, so the later checks still run and may add
  // problems of their own. Any text on standard error is a problem, even with exit code 0.
  const auto run = [&](const std::vector<std::string>& argv) -> ToolRun {
    auto r = run_tool(argv);
    if (!r) {
      problems.push_back(argv[0] + " could not be started");
      return {};
    }
    if (!r->err.empty()) problems.push_back(argv[0] + " wrote to standard error: " + r->err);
    return *r;
  };

  const auto qpdf = run({"qpdf", "--check", file});
  if (qpdf.exit_code != 0) problems.push_back("qpdf --check exit " + std::to_string(qpdf.exit_code) + ": " + qpdf.out);
  if (qpdf.out.find("WARNING") != std::string::npos) problems.push_back("qpdf warns: " + qpdf.out);

  // The last-page option makes pdfinfo print a size line for each page, which the loop over the
  // pages reads.
  const auto info = run({"pdfinfo", "-l", "-1", file});
  const auto lines = split_lines(info.out);
  // Collects the values of all lines starting with the key. Comparing with a one-element vector
  // therefore rejects a missing line as well as a repeated one.
  const auto field = [&](const std::string& key) -> std::vector<std::string> {
    std::vector<std::string> values;
    for (const auto& l : lines) {
      if (l.rfind(key, 0) == 0) {
        const auto at = l.find_first_not_of(' ', key.size());
        values.push_back(at == std::string::npos ? "" : l.substr(at));
      }
    }
    return values;
  };
  if (field("PDF version:") != std::vector<std::string>{"1.4"}) problems.push_back("pdfinfo: not PDF 1.4\n" + info.out);
  if (field("Pages:") != std::vector<std::string>{std::to_string(pages.size())}) {
    problems.push_back("pdfinfo: page count is not " + std::to_string(pages.size()) + "\n" + info.out);
  }
  for (std::size_t p = 1; p <= pages.size(); ++p) {
    // Rebuilds the right-aligned page number: "Page    1 size:", "Page   12 size:" and "Page  123
    // size:" all have the same width.
    const std::string key = "Page" +
                            std::string(p < 10    ? "    "
                                        : p < 100 ? "   "
                                                  : "  ") +
                            std::to_string(p) + " size:";
    if (field(key) != std::vector<std::string>{"595 x 842 pts (A4)"}) {
      problems.push_back("pdfinfo: page " + std::to_string(p) + " is not A4 595 x 842\n" + info.out);
    }
  }

  const auto fonts = run({"pdffonts", file});
  const auto font_lines = split_lines(fonts.out);
  // Two heading lines and one row for the only font.
  bool font_ok = font_lines.size() == 3;
  if (font_ok) {
    std::stringstream row(font_lines[2]);
    std::vector<std::string> cells;
    for (std::string cell; row >> cell;) cells.push_back(cell);
    // The type "CID TrueType" splits into two cells, so the encoding is cell 3 and the embedded,
    // subset and Unicode columns are cells 4 to 6. The size test comes first to keep the indexing
    // in range.
    font_ok = cells.size() >= 9 && cells[0] == "NotoSansSCSubset" && cells[1] == "CID" && cells[2] == "TrueType" &&
              cells[3] == "Identity-H" && cells[4] == "yes" && cells[5] == "no" && cells[6] == "yes";
  }
  if (!font_ok) problems.push_back("pdffonts: not exactly the one embedded CID TrueType font\n" + fonts.out);

  const auto text = run({"pdftotext", "-raw", "-enc", "UTF-8", file, "-"});
  std::vector<std::vector<std::string>> got;
  std::string page_text;
  std::stringstream all(text.out);
  // Form feeds separate the pages. Trailing spaces and blank lines are dropped, as for the
  // expected lines below, so only the text and its order within each page count.
  for (std::string page; std::getline(all, page, '\f');) {
    std::vector<std::string> kept;
    for (auto line : split_lines(page)) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (!line.empty()) kept.push_back(line);
    }
    got.push_back(std::move(kept));
  }
  // pdftotext ends every page with a form feed: the piece after the last one is empty.
  if (!got.empty() && got.back().empty() && got.size() == pages.size() + 1) got.pop_back();
  std::vector<std::vector<std::string>> want;
  for (const auto& page : pages) {
    std::vector<std::string> kept;
    for (auto line : page) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (!line.empty()) kept.push_back(line);
    }
    want.push_back(std::move(kept));
  }
  if (got != want) {
    std::string shown;
    for (std::size_t p = 0; p < got.size(); ++p) {
      shown += "-- page " + std::to_string(p + 1) + "\n";
      for (const auto& l : got[p]) shown += l + "\n";
    }
    problems.push_back("pdftotext: the pages' text differs from the expected lines; it reads\n" + shown);
  }

  const auto render = run({"pdftoppm", "-r", "20", file, dir.path + "/page"});
  if (render.exit_code != 0) problems.push_back("pdftoppm exit " + std::to_string(render.exit_code));
  std::size_t rendered = 0;
  // The images share the folder with doc.pdf, so only names starting with "page" are counted.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    if (entry.path().filename().string().rfind("page", 0) == 0) ++rendered;
  }
  if (rendered != pages.size()) problems.push_back("pdftoppm rendered " + std::to_string(rendered) + " pages");
  return problems;
}

}  // namespace orvanel::test
