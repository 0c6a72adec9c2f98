// The view layer's side of UserFeedback: messages become snack bars, progress the window's
// overlay. Installed when the library loads, before any view model can speak.
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/global_progress.h"
#include "view_model/user_feedback.h"

namespace {
[[maybe_unused]] const bool installed = [] {
    UserFeedback::Hooks& hooks = UserFeedback::hooks();
    hooks.message = [](QWidget* context, const QString& text, AppFeedbackTone tone) {
        showAppSnackBar(context, text, tone);
    };
    hooks.showProgress = [](QWidget* context, const QString& caption, double fraction) {
        GlobalProgress::of(context).show(Progress{caption, fraction});
    };
    hooks.hideProgress = [](QWidget* context) {
        GlobalProgress& overlay = GlobalProgress::of(context);
        if (overlay.isVisible())
            overlay.hide();
    };
    return true;
}();
} // namespace
