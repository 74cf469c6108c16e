#pragma once
// The engine's log file in a home of its own for the life of the object: every writeToLog line of the
// test goes to a fresh volog.txt, which text() reads back. The home and the setting go with the object.

#include "misc.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace qvtest {

class EngineLogFile
{
public:
    explicit EngineLogFile(const std::string &name)
        : m_home(std::filesystem::temp_directory_path() / ("qv-" + name + "-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(m_home);
        std::filesystem::create_directories(m_home);
        ::setenv("QV_HOME_OVERRIDE", m_home.c_str(), 1);
        UC::resetLogPathForTesting();
    }
    ~EngineLogFile()
    {
        ::unsetenv("QV_HOME_OVERRIDE");
        UC::resetLogPathForTesting();
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }
    EngineLogFile(const EngineLogFile &) = delete;
    EngineLogFile &operator=(const EngineLogFile &) = delete;

    std::string text() const
    {
        std::ifstream in(UC::logFilePath());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // How often needle occurs in the log.
    int count(const std::string &needle) const
    {
        const std::string log = text();
        int n = 0;
        for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + needle.size()))
            ++n;
        return n;
    }

private:
    std::filesystem::path m_home;
};

} // namespace qvtest
