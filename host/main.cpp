// The host program: hands a launch's link to a running instance, or loads the
// application code from the data folder and runs it. It owns no application state.
#include "app_loader.h"
#include "command_line.h"
#include "deep_link/single_instance_protocol.h"

int main(int argc, char** argv)
{
#if defined(_WIN32)
    const std::vector<std::string> arguments = host::processCommandLineToUtf8();
#else
    const std::vector<std::string> arguments = host::commandLineToUtf8(argc, argv);
#endif
    if (single_instance::handOff(arguments))
        return 0;
    return host::runApplicationCode(host::applicationCodePath(), arguments);
}
