#pragma once
// The scratch folder of one run: a bundle that shows the player the given
// bundle's data (each entry linked, never copied or changed) with the boot
// options the run adds to its "boot.config", and a home folder for what the
// player writes. Removed when the object goes, or when the process exits first.

#include <string>
#include <system_error>

class RunFolder
{
public:
    RunFolder() = default;
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // `bundle` holds the "Data" folder vistrel-pack writes; `bootLine` ("" for
    // none) is appended to its "boot.config", whose own threading lines it replaces.
    bool make(const std::string& bundle, const std::string& bootLine, std::string& error);

    std::string bundlePath() const { return root_ + "/bundle"; }
    std::string homePath() const { return root_ + "/home"; }

private:
    std::string root_;
};

// The folder a run given `--out requested` writes: absolute (the player changes
// the working folder as it starts), its ".." dropped by name, before any link.
std::string RunOutputFolder(const std::string& requested, std::error_code& failure);

// False, with `error` saying so, when the folder the run writes for `out` (as
// RunOutputFolder names it) is the bundle's folder or lies in it, by its name
// or through links: the run's files would change the bundle, and clearing an
// earlier run's would remove files of it.
bool OutputOutsideBundle(const std::string& out, const std::string& bundle, std::string& error);
