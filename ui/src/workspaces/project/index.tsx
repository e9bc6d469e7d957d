export { projectStationWorkspace as projectWorkspace } from "./workspace";
