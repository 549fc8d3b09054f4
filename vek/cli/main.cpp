// vek: makes Vek archives and self-extractors, lists and tests them.
#include <stdio.h>

#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/help.h"

using vekcli::FinishOutput;
using vekcli::HelpText;
using vekcli::SetUsageCommand;
using vekcli::Usage;

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage("no command given");
    const std::string command = args[0];
    if (command == "--version" || command == "-V") {
        printf("vek %s\n", VEK_VERSION);
        return FinishOutput();
    }
    if (command == "--help" || command == "-h" || command == "help") {
        // `vek help` alone is the overview; `vek help CMD` the command's help.
        std::string topic = command == "help" && args.size() > 1 ? args[1] : "";
        const char* text = HelpText(topic);
        if (!text) return Usage("no command " + topic + " (the commands: create, extract, list, test)");
        fputs(text, stdout);
        return FinishOutput();
    }
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (const char* text = HelpText(command)) {
        SetUsageCommand(command);
        for (const std::string& arg : rest) {
            if (arg == "--") break;
            if (arg == "--help" || arg == "-h") {
                fputs(text, stdout);
                return FinishOutput();
            }
        }
    }
    if (command == "create") return vekcli::CreateCommand(rest);
    if (command == "list" || command == "test") return vekcli::ListOrTestCommand(command, rest);
    if (command == "extract" || command == "x") return vekcli::ExtractCommandLine(rest);
    return Usage("unknown command " + command);
}
