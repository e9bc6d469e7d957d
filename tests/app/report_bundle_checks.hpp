#pragma once

// Checks shared by the report bundle tests: the files of a folder, the
// top-level keys of a pretty JSON document, the receipt stored in it, and
// the PDF tools run over every PDF.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fault_file_system.hpp"
#include "orvanel/json/reader.hpp"
#include "orvanel/records/report.hpp"
#include "pdf_tools.hpp"

namespace orvanel::test {

inline std::set<std::string> folder_files(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().native());
  return names;
}

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& file) {
  const std::string text = read_text(file);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The keys at the first level of a pretty document, in their order.
inline std::vector<std::string> top_level_keys(const std::string& pretty) {
  std::vector<std::string> keys;
  std::size_t at = 0;
  while ((at = pretty.find("\n  \"", at)) != std::string::npos) {
    at += 4;
    keys.push_back(pretty.substr(at, pretty.find('"', at) - at));
  }
  return keys;
}

inline json::Value parse_file(const std::filesystem::path& file) {
  auto value = json::parse(read_text(file));
  EXPECT_TRUE(value.has_value()) << file;
  return value ? std::move(*value) : json::Value();
}

inline ReportArtifactReceipt stored_receipt(const json::Value& document) {
  const json::Value* artifacts = document.find("artifacts");
  EXPECT_NE(artifacts, nullptr);
  if (artifacts == nullptr) return {};
  auto receipt = json::read_tree<ReportArtifactReceipt>(*artifacts);
  EXPECT_TRUE(receipt.has_value());
  return receipt ? *receipt : ReportArtifactReceipt{};
}

// The PDF passes the tools, with the text page(s) and the evidence page,
// and embeds the evidence JPEG unchanged.
inline void expect_report_pdf(const std::vector<std::uint8_t>& pdf, const std::string& title,
                              const std::vector<std::string>& lines, const std::vector<std::uint8_t>& evidence) {
  if (const auto missing = missing_pdf_tools(); !missing.empty()) {
    FAIL() << "PDF tools not installed (scripts/install-deps installs them): " << missing.front();
  }
  // pdftotext reads a run of spaces as one.
  std::vector<std::string> first{title};
  for (std::string line : lines) {
    for (std::size_t at; (at = line.find("  ")) != std::string::npos;) line.erase(at, 1);
    first.push_back(std::move(line));
  }
  for (const auto& problem : check_pdf(pdf, {first, {title + " - Evidence Image"}})) ADD_FAILURE() << problem;
  const std::string text(pdf.begin(), pdf.end());
  EXPECT_NE(text.find(std::string(evidence.begin(), evidence.end())), std::string::npos)
      << "the PDF does not embed the evidence file";
}

}  // namespace orvanel::test
