/*
 * Registers recipe types at static initialisation, from single tool settings up to whole documents
 * and previews. A nested part can therefore be echoed without wrapping it in a full recipe.
 */
#include "orvanel/records/recipe.hpp"

#include "registry.hpp"

namespace orvanel {
ORV_ECHO(AutoMeasurementSearchRoi);
ORV_ECHO(AutoMeasurementEdgeSettings);
ORV_ECHO(AutoMeasurementTolerance);
ORV_ECHO(AutoMeasurementTool);
ORV_ECHO(AutoMeasurementConfiguration);
ORV_ECHO(CaptureDefinition);
ORV_ECHO(InspectionDefinition);
ORV_ECHO(ManualMeasurementConfiguration);
ORV_ECHO(ReportDefinition);
ORV_ECHO(RecipeDraft);
ORV_ECHO(RecipeDocument);
ORV_ECHO(RecipeSaveRequest);
ORV_ECHO(RecipeValidationIssue);
ORV_ECHO(RecipeValidationResult);
ORV_ECHO(RecipeExecutionPreviewStep);
ORV_ECHO(RecipeExecutionPreview);
}  // namespace orvanel
