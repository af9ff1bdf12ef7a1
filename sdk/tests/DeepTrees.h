#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

// Folder chains far deeper than a walk holding one open folder per level could
// go with few open files: one folder "d" per level below the top.
struct DeepTreeShape
{
    const char* name;
    int depth;
    bool fileAtEachLevel;         // "f" at every level
    bool emptyFolderAtEachLevel;  // "side" at every level
};

inline constexpr DeepTreeShape kDeepTreeShapes[] = {
    {"bare chain", 300, false, false},
    {"chain with files", 300, true, false},
    {"chain with side folders", 200, true, true},
};

// Makes the chain at `top`; answers how many entries lie below it (-1 when a
// step failed) and puts the deepest folder in `deepest`.
inline long MakeDeepTree(const std::string& top, const DeepTreeShape& shape, std::string& deepest)
{
    long entries = 0;
    std::string level = top;
    for (int i = 0; i < shape.depth; ++i)
    {
        if (::mkdir(level.c_str(), 0755) != 0)
            return -1;
        entries += i == 0 ? 0 : 1;
        if (shape.fileAtEachLevel)
        {
            std::FILE* file = std::fopen((level + "/f").c_str(), "wb");
            const bool written = file != nullptr && std::fputc('x', file) != EOF;
            if (file == nullptr || std::fclose(file) != 0 || !written)
                return -1;
            ++entries;
        }
        if (shape.emptyFolderAtEachLevel)
        {
            if (::mkdir((level + "/side").c_str(), 0755) != 0)
                return -1;
            ++entries;
        }
        deepest = level;
        level += "/d";
    }
    return entries;
}

// Runs `step` in a child allowed 32 open files and answers its exit code: 2
// when the limit could not be set, -1 when the child did not exit.
inline int ExitCodeWithFewOpenFiles(const std::function<int()>& step)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0)
    {
        ::alarm(60);
        const rlimit few = {32, 32};
        ::_exit(::setrlimit(RLIMIT_NOFILE, &few) != 0 ? 2 : step());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
