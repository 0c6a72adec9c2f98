#pragma once
// The start-up sequence that the main view runs once it is first shown.
class MainView;

void runStartupSequence(MainView& mainView);
