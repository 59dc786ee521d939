#include "ServerWatch.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>

namespace velto::bench {

namespace {

// The value in kB of a "Key:   123 kB" line of a /proc file, 0 when absent.
std::uint64_t ProcValueKib(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
            line[key.size()] == ':')
            return std::stoull(line.substr(key.size() + 1));
    }
    return 0;
}

std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> result;
    std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(taskDir.c_str()), ::closedir);
    if (!dir)
        return result;
    while (dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream in(taskDir + "/" + entry->d_name + "/children");
        pid_t child;
        while (in >> child)
            result.push_back(child);
    }
    return result;
}

std::uint64_t PssKib(pid_t pid) {
    return ProcValueKib("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss");
}

} // namespace

ServerWatch::ServerWatch(pid_t pid) : pid_(pid) {}

void ServerWatch::Begin() {
    std::string base = "/proc/" + std::to_string(pid_);
    std::ofstream(base + "/clear_refs") << "5\n";
    report_ = {};
    report_.startRssKib = ProcValueKib(base + "/status", "VmRSS");
    Sample();
}

void ServerWatch::Sample() {
    std::vector<pid_t> pending{pid_};
    std::uint64_t total = 0;
    std::uint64_t children = 0;
    while (!pending.empty()) {
        pid_t pid = pending.back();
        pending.pop_back();
        total += PssKib(pid);
        for (pid_t child : Children(pid)) {
            pending.push_back(child);
            ++children;
        }
    }
    report_.treePeakKib = std::max(report_.treePeakKib, total);
    report_.maxChildren = std::max(report_.maxChildren, children);
}

MemoryReport ServerWatch::End() {
    Sample();
    report_.hwmKib = ProcValueKib("/proc/" + std::to_string(pid_) + "/status", "VmHWM");
    return report_;
}

} // namespace velto::bench
