#pragma once
// The one entry point of the application code. The host program calls it with its
// arguments already in UTF-8; it returns the process exit code.
extern "C" int quorvaneAppMain(int argc, char** argv);
