// Helpers shared by the Backplane-layer tests: running a test in a folder of its own
// and handing the ORB the program arguments every test ORB uses.
#pragma once

#include <string>
#include <vector>

// Changes the working folder for the life of the object (and back afterwards).
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& path);
    ~WorkingFolder();

private:
    std::string previous_;
};

// Records a program command line for the ORB start-up: the program path, then the
// given arguments, then a loopback endpoint and short time-outs unless `plain`.
void SetTestProgramArguments(const std::vector<std::string>& args, bool plain = false);

void WriteTextFile(const std::string& path, const std::string& text);
