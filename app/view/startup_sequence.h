#pragma once
// The start-up sequence that the main view runs once after its first frame.
class MainView;

void runStartupSequence(MainView& mainView);
