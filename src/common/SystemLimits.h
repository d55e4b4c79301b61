#pragma once

namespace kwx {

// The size of the installation: master IP groups, fan units of a group, fans
// of a unit. Record arrays, per-group tables and device queues are sized by
// these and by nothing else.
inline constexpr int kGroupCount = 30;
inline constexpr int kFanUnitsPerGroup = 16;
inline constexpr int kFansPerUnit = 9;

} // namespace kwx
