#pragma once

// The level windows of the range cycle (-120, -72, -36, N FLOOR): top and floor in dB. Shared by the
// range menu and the view range; only the analyser's sources include this.

namespace
{
constexpr float rangeTopDb[] = { 12.0f, 12.0f, 12.0f, -60.0f };
constexpr float rangeFloorDb[] = { -120.0f, -72.0f, -36.0f, -150.0f };
} // namespace
