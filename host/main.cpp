// The host program: hands its arguments to the application code and runs it.
#include "app_entry.h"

int main(int argc, char** argv) { return quorvaneAppMain(argc, argv); }
