#pragma once
// Starts a new instance of the program when this one ends for a change of
// account. The process's own is KXProcessRelauncher; tests use a fake.
#include <string>
#include <utility>
#include <vector>

class KXRelauncher {
public:
    virtual ~KXRelauncher() = default;
    // Asked once the ending instance has saved everything; a failure is
    // logged only (the ending instance ends all the same).
    virtual void relaunch() = 0;
};

// The program run again in place of this process, once it has finished: the
// same executable, arguments and environment it was started with, and the
// same process id, so whoever started it (a terminal, run.sh with its demo
// service, a session manager) still has it and sees it end only once. It
// runs only after this instance has written everything it writes, so the new
// one reads the settings as this one left them (the change of account's
// "switchAccount" among them) and nothing writes them behind its back.
class KXProcessRelauncher final : public KXRelauncher {
public:
    // Reads how the process was started (/proc/self).
    KXProcessRelauncher();
    // Runs another program instead (tests).
    KXProcessRelauncher(std::string executable, std::vector<std::string> arguments,
                        std::vector<std::string> environment)
        : m_executable(std::move(executable)),
          m_arguments(std::move(arguments)),
          m_environment(std::move(environment)) {}

    // Only asks: the process is replaced by replaceProcessIfAsked().
    void relaunch() override { m_asked = true; }
    bool asked() const { return m_asked; }

    // When asked: runs the program again in this process, every descriptor
    // but standard input, output and error closed. Returns only when that
    // failed (logged), or when nothing was asked.
    void replaceProcessIfAsked();

    const std::string& executable() const { return m_executable; }
    const std::vector<std::string>& arguments() const { return m_arguments; }
    const std::vector<std::string>& environment() const { return m_environment; }

private:
    std::string m_executable;
    std::vector<std::string> m_arguments;    // the program name first
    std::vector<std::string> m_environment;  // "NAME=value" each
    bool m_asked = false;
};
