#pragma once

namespace parvel {

// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
enum class ColorSchemePreference { none = 0, dark = 1, light = 2 };

} // namespace parvel
