// The choice between a vector path and its scalar twin. Both are built on every target (the
// vector path falls back to the twin where the processor has no 16-byte vectors), so that tests
// can hold one against the other.
#pragma once

namespace textio {

enum class Lanes { kScalar, kVector };

#if defined(__SSE2__)
inline constexpr Lanes kBestLanes = Lanes::kVector;
#else
inline constexpr Lanes kBestLanes = Lanes::kScalar;
#endif

}  // namespace textio
