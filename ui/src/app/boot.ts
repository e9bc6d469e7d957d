// Boot: both statuses asked together, once; stored only when both answered.
import type { CameraRuntimeStatus, SystemStatus } from "../records";

export interface BootSources {
  getSystemStatus: () => Promise<SystemStatus>;
  getCameraStatus: () => Promise<CameraRuntimeStatus>;
}

export interface BootOutcome {
  onReady: (systemStatus: SystemStatus, cameraStatus: CameraRuntimeStatus) => void;
  onError: (error: unknown) => void;
}

/** Starts the boot requests; the returned function makes later answers be ignored. */
export function startBoot(sources: BootSources, outcome: BootOutcome): () => void {
  let live = true;
  Promise.all([sources.getSystemStatus(), sources.getCameraStatus()]).then(
    ([systemStatus, cameraStatus]) => {
      if (live) outcome.onReady(systemStatus, cameraStatus);
    },
    (error: unknown) => {
      if (live) outcome.onError(error);
    },
  );
  return () => {
    live = false;
  };
}
