#pragma once
// The roles of the theme's named colours (AppColors). View models hand roles to the
// views; the views resolve them under the theme in effect.

enum class AppColorToken { accent, success, warning, danger, info, violet, orange, teal, muted, panel, shadow, minimum, maximum };
