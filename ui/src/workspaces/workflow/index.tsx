export { runWorkspace as workflowWorkspace } from "./workspace";
