export { autoMeasureStationWorkspace as autoMeasureWorkspace } from "./workspace";
