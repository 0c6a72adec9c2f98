#include "view/startup_sequence.h"

#include "view/main_view.h"

void runStartupSequence(MainView& mainView)
{
    // The start-up steps are added with the start-up work.
    (void)mainView;
}
