/*
 * Holds the steps shared by the report exports: writing a CSV, writing a PDF with a picture, and
 * starting a receipt. The writers pass the first error back to the caller.
 */
#include "report_bundles/steps.hpp"

#include "orvanel/app/pdf_report.hpp"

namespace orvanel::report_files::steps {

Checked write_csv(FileSystem& fs, const std::filesystem::path& file, std::string_view text, std::string_view label) {
  const std::vector<std::uint8_t> document = csv_document(text);
  return write_atomic(fs, file, std::span<const std::uint8_t>(document), label);
}

Checked write_pdf(FileSystem& fs, const std::filesystem::path& file, const std::filesystem::path& evidence,
                  std::string_view title, const std::vector<std::string>& lines, std::uint32_t width,
                  std::uint32_t height, std::string_view label) {
  // The picture is read from disk, so the caller must have written it before, and width and height
  // must be those of that file.
  auto jpeg = read_evidence_jpeg(fs, evidence);
  if (!jpeg) return fail(jpeg.error());
  auto pdf = pdf_report::build_text_pdf(title, lines, pdf_report::EvidenceImage{*jpeg, width, height});
  if (!pdf) return fail(pdf.error());
  return write_atomic(fs, file, std::span<const std::uint8_t>(*pdf), label);
}

ReportArtifactReceipt receipt(std::string_view report_id, std::uint64_t created_at_ms,
                              const std::filesystem::path& folder, const std::filesystem::path& document) {
  // Image, CSV and PDF paths are left unset for the caller, who knows which files were made.
  ReportArtifactReceipt receipt;
  receipt.schema_version = kReportArtifactReceiptSchemaVersion;
  receipt.report_id = std::string(report_id);
  receipt.created_at_ms = created_at_ms;
  receipt.output_folder = display_path(folder);
  receipt.result_json_path = display_path(document);
  return receipt;
}

}  // namespace orvanel::report_files::steps
