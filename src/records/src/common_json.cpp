// The JSON forms of the records in common.hpp, compiled once for every user.

#include "orvanel/records/common.hpp"

namespace orvanel::json {

template struct Codec<AppError>;
template struct Codec<Size>;
template struct Codec<Roi>;
template struct Codec<BrightnessInspectionSettings>;
template struct Codec<CameraDescriptor>;
template struct Codec<CameraFormatDescriptor>;
template struct Codec<CameraRequest>;
template struct Codec<CameraControlDescriptor>;
template struct Codec<CameraControlUpdate>;
template struct Codec<CameraRuntimeStatus>;
template struct Codec<PreviewStatus>;
template struct Codec<SnapshotReceipt>;
template struct Codec<SystemStatus>;
template struct Codec<InspectionResult>;

}  // namespace orvanel::json
