#pragma once

// Records of the result archive: the kind of a past result, the list entry of
// an archivable result and the answer to an archiving request.

#include <cstdint>
#include <string>
#include <tuple>

#include "orvanel/json/mapping.hpp"

namespace orvanel {

// The kind of a past result. Its strings are snake_case, unlike the
// kebab-case strings of the other enumerations: `auto_measurement`.
enum class HistoricalResultKind { Workflow, Inspection, Measurement, AutoMeasurement, Job };

// One archivable result, an element of the answer of `list_historical_archives`.
struct HistoricalArchiveItem {
  HistoricalResultKind kind{};
  std::string id;                  // the result's folder name within the folder of its kind
  std::uint64_t created_at_ms = 0;
  bool operator==(const HistoricalArchiveItem&) const = default;
};

// The answer of `archive_historical_result`.
struct HistoricalArchiveReceipt {
  std::string output_folder;       // display text of the new archive folder's path
  std::uint32_t file_count = 0;    // result files copied, the archive's own manifest not counted
  bool operator==(const HistoricalArchiveReceipt&) const = default;
};

}  // namespace orvanel

namespace orvanel::json {

template <>
struct Enum<HistoricalResultKind> {
  static constexpr std::string_view name = "HistoricalResultKind";
  // Read alone as the command argument `kind`.
  static constexpr unsigned forms = kReadTree | kWriteForms;
  static constexpr std::array values = {
      EnumValue<HistoricalResultKind>{HistoricalResultKind::Workflow, "workflow", "Workflow"},
      EnumValue<HistoricalResultKind>{HistoricalResultKind::Inspection, "inspection", "Inspection"},
      EnumValue<HistoricalResultKind>{HistoricalResultKind::Measurement, "measurement", "Measurement"},
      EnumValue<HistoricalResultKind>{HistoricalResultKind::AutoMeasurement, "auto_measurement",
                                      "AutoMeasurement"},
      EnumValue<HistoricalResultKind>{HistoricalResultKind::Job, "job", "Job"},
  };
};

template <>
struct Record<HistoricalArchiveItem> {
  static constexpr std::string_view name = "HistoricalArchiveItem";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("kind", &HistoricalArchiveItem::kind),
      field("id", &HistoricalArchiveItem::id),
      field("createdAtMs", &HistoricalArchiveItem::created_at_ms),
  };
};
extern template struct Codec<HistoricalArchiveItem>;

template <>
struct Record<HistoricalArchiveReceipt> {
  static constexpr std::string_view name = "HistoricalArchiveReceipt";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("outputFolder", &HistoricalArchiveReceipt::output_folder),
      field("fileCount", &HistoricalArchiveReceipt::file_count),
  };
};
extern template struct Codec<HistoricalArchiveReceipt>;

}  // namespace orvanel::json
