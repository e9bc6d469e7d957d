#pragma once

// Steps the report bundles share: the CSV and PDF files and the receipt's
// fixed part.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanel/app/report_files.hpp"

namespace orvanel::report_files::steps {

// The table text with the byte-order mark, through write_atomic.
Checked write_csv(FileSystem& fs, const std::filesystem::path& file, std::string_view text, std::string_view label);

// Reads back the evidence JPEG just written, builds the PDF with it as the
// evidence image of the given size, and writes it through write_atomic.
Checked write_pdf(FileSystem& fs, const std::filesystem::path& file, const std::filesystem::path& evidence,
                  std::string_view title, const std::vector<std::string>& lines, std::uint32_t width,
                  std::uint32_t height, std::string_view label);

// A receipt with its schema version, id, time, folder and document path;
// the file paths are left absent.
ReportArtifactReceipt receipt(std::string_view report_id, std::uint64_t created_at_ms,
                              const std::filesystem::path& folder, const std::filesystem::path& document);

// The display path of a file that was written, else absent.
inline std::optional<std::string> shown_if(bool written, const std::filesystem::path& file) {
  if (!written) return std::nullopt;
  return display_path(file);
}

}  // namespace orvanel::report_files::steps
