// The files of a run: the steering file's name and the fixed unit numbers, which the log prints.
#pragma once

namespace run {

inline constexpr const char* kSteeringFile = "Tarvelin.str";
inline constexpr int kSteeringUnit = 10;
inline constexpr int kCheckUnit = 11;  // the steering file read ahead by the checks
inline constexpr int kLogUnit = 21;
inline constexpr int kMaskUnit = 23;
inline constexpr int kLevelUnits[] = {24, 25, 26, 27};
inline constexpr float kNoChangeThreshold = 0.001f;

}  // namespace run
