#pragma once
// The four tones in which the application reports results. View models name the tone; the
// views draw it.

enum class AppFeedbackTone { info, success, warning, danger };
