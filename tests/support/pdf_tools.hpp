#pragma once

// Checks a PDF with the Debian PDF tools (qpdf, poppler-utils): the document
// passes qpdf's check, has the expected A4 pages and the one embedded font,
// every page renders, and each page's extracted text equals the expected
// lines.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvanel::test {

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program found on PATH with no descriptors but the two captured
// outputs; none when it cannot be started.
std::optional<ToolRun> run_tool(const std::vector<std::string>& argv);

// The names of the PDF tools that are not installed.
std::vector<std::string> missing_pdf_tools();

// Every problem found (empty when the document passes). `pages` holds each
// page's expected lines, the title first.
std::vector<std::string> check_pdf(std::span<const std::uint8_t> pdf,
                                   const std::vector<std::vector<std::string>>& pages);

}  // namespace orvanel::test
