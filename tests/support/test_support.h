// Helpers shared by the tests: temporary folders, paths of the built programs and test data.
#pragma once

#include <string>

namespace zarn::test {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Changes the working directory for the lifetime of the object (the firmware's managers work on
// files relative to it: ./config.json, database).
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::string m_previous;
};

std::string sourceDir();
std::string dataPath(const std::string& name);      // tests/data/<name>
std::string firmwarePath();                         // the built firmware binary
std::string emulatorPath(const std::string& name);  // tests/emulators/<name>.cpp, built

std::string readFile(const std::string& path);  // whole file, empty when missing
// Standard output of a shell command run to its end (empty when it cannot be started).
std::string commandOutput(const std::string& command);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

// The calling thread's system id, and the name the system shows for a thread of this process
// (/proc/self/task/<tid>/comm without its line end).
long currentThreadId();
std::string systemThreadName(long tid);

}  // namespace zarn::test
