export { recipeStationWorkspace as recipeWorkspace } from "./workspace";
