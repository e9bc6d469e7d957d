// The JSON forms of the Recipe documents, check and preview, compiled once for every user.

#include "orvanel/records/recipe.hpp"

namespace orvanel::json {

template struct Codec<CaptureDefinition>;
template struct Codec<InspectionDefinition>;
template struct Codec<ManualMeasurementConfiguration>;
template struct Codec<ReportDefinition>;
template struct Codec<RecipeDraft>;
template struct Codec<RecipeDocument>;
template struct Codec<RecipeSaveRequest>;
template struct Codec<RecipeSummary>;
template struct Codec<RecipeValidationIssue>;
template struct Codec<RecipeValidationResult>;
template struct Codec<RecipeExecutionPreviewStep>;
template struct Codec<RecipeExecutionPreview>;

}  // namespace orvanel::json
