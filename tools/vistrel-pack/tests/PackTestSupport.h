#pragma once
// What the packer's tests share. The engine starts once per process and
// packing and playing each start it their own way, so every case that runs
// the engine runs it in a child process of its own and hands back a text report.

#include <filesystem>
#include <functional>
#include <map>
#include <string>

// Runs `body` in a forked child; its report, with a note when the child did not end well.
std::string InChildProcess(const std::function<std::string()>& body);
std::string ReadFile(const std::filesystem::path& path);
// The sample's folder: descriptions of the tests read their images from there.
std::filesystem::path SampleFolder();
std::string SampleText();
// An empty path under the test's temporary folder, unique to this process.
std::filesystem::path Scratch(const std::string& name);
// Parses `json` as a file of the sample's folder and packs it; empty on success, else the error.
std::string Pack(const std::string& json, const std::filesystem::path& folder);
std::string PackInChild(const std::string& json, const std::filesystem::path& folder);
// File name to bytes, for every file of the folder.
std::map<std::string, std::string> FolderContents(const std::filesystem::path& folder);
