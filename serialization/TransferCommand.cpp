/*
 * Runs a flat command range in order; after a command with nestedCount 2 it advances by 3.
 */
#include "serialization/TransferCommand.h"

void RunTransferCommands(TransferCommandRange range, TransferArguments& arguments)
{
    for (const TransferCommand* command = range.first; command < range.end; command += 1 + command->nestedCount)
    {
        arguments.current = command;
        command->callback(*command, arguments);
    }
}
