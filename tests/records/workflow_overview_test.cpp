/*
 * Checks the JSON that a workflow overview and its parts are written as, and that a copied
 * overview shares nothing with its source. The node helper builds single tree nodes, and
 * three_level_overview joins them with the sample validation and preview into a new value on each
 * call. The first test compares that value with a golden file. The second writes small parts
 * against inline text, then builds the overview afresh to measure a copy against.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvanel/records/workflow.hpp"
#include "record_checks.hpp"
#include "workflow_fixtures.hpp"

namespace orvanel {
namespace {

// Children come last and default to none, so a leaf leaves them out. The values are handed to
// WorkflowTreeNode by position, so their order must follow the type's own.
WorkflowTreeNode node(std::string id, std::string title, WorkflowTreeNodeStatus status, std::string description,
                      std::string message, std::vector<std::string> parameters,
                      std::vector<WorkflowTreeNode> children = {}) {
  return WorkflowTreeNode{std::move(id),      std::move(title),      status, std::move(description),
                          std::move(message), std::move(parameters), std::move(children)};
}

WorkflowOverview three_level_overview() {
  using S = WorkflowTreeNodeStatus;
  WorkflowOverview o;
  o.validation = test::sample_validation();
  o.preview = test::sample_preview();
  // The deepest path is recipe, inspect, roi. Some nodes carry messages and parameters and others
  // leave them empty, so one golden covers both; an edit here needs the same edit there.
  o.tree.roots = {node(
      "recipe", "Recipe \"Bracket\"", S::Warning, "The saved Recipe that runs.", "", {"Mode: Mixed", "Revision: 4"},
      {node("inspect", "Inspect", S::Warning, "Compares the frame with the reference.", "1 warning to review.", {},
            {node("roi", "ROIs", S::NotConfigured, "Regions compared with the reference.", "", {"ROIs: 0"}),
             node("reference", "Reference", S::Error, "The stored reference image.", "No reference image is stored.",
                  {})}),
       node("measure", "Measure", S::Preview, "Manual measurement definitions.", "", {}),
       node("export", "Export", S::Disabled, "Report outputs.", "", {})})};
  o.readiness = WorkflowSetupReadiness{WorkflowSetupStatus::NeedsSetup, "Draw at least one inspection ROI.",
                                       "The Recipe needs setup before it can run."};
  return o;
}

// The tree is written to its full depth in list order, empty lists as [],
// empty messages as "" and an absent selection as null.
TEST(WorkflowOverviewForm, WritesTheWholeTreeCompactly) {
  EXPECT_EQ(json::write_compact(three_level_overview()), test::golden("workflow/overview_three_levels.compact.json"));
}

TEST(WorkflowOverviewForm, SelectionStatusesAndCopies) {
  WorkflowTreeResult tree;
  // The id is written although roots is empty: the writer does not look the selection up in the
  // tree.
  tree.selected_node_id = "recipe";
  EXPECT_EQ(json::write_compact(tree), R"({"roots":[],"selectedNodeId":"recipe"})");
  tree.roots = {node("capture", "Capture", WorkflowTreeNodeStatus::Ready, "d", "m", {"Frame: 640 × 480"})};
  EXPECT_EQ(json::write_compact(tree),
            R"({"roots":[{"nodeId":"capture","title":"Capture","status":"ready","description":"d","message":"m",)"
            R"("parameters":["Frame: 640 × 480"],"children":[]}],"selectedNodeId":"recipe"})");
  EXPECT_EQ(json::write_compact(WorkflowSetupReadiness{WorkflowSetupStatus::CannotRun, "", ""}),
            R"({"status":"cannot-run","nextAction":"","summary":""})");
  EXPECT_EQ(json::write_compact(WorkflowSetupReadiness{WorkflowSetupStatus::Ready, "Run", "Ready."}),
            R"({"status":"ready","nextAction":"Run","summary":"Ready."})");
  // A node owns its children: a changed copy leaves the original alone.
  const WorkflowOverview original = three_level_overview();
  WorkflowOverview copy = original;
  // This is the reference node, two levels below its root, so sharing at either level would show
  // up in the original.
  copy.tree.roots[0].children[0].children[1].message = "changed";
  EXPECT_NE(copy, original);
  EXPECT_EQ(original, three_level_overview());
}

}  // namespace
}  // namespace orvanel
