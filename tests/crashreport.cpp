// A test program that dies of a signal says which test it was running and
// where: GoogleTest itself prints nothing then, and a crash that is seldom
// seen must be readable from the one log that saw it. Linked into every test
// program of the builds without sanitizers (those print their own report).
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

namespace kxcrashreport {

void report(int signal) {
    char line[512];
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const int length =
        test ? std::snprintf(line, sizeof line, "\n*** signal %d (%s) in test %s.%s\n", signal, strsignal(signal),
                             test->test_suite_name(), test->name())
             : std::snprintf(line, sizeof line, "\n*** signal %d (%s) outside any test\n", signal, strsignal(signal));
    if (length > 0) {
        const ssize_t written = write(STDERR_FILENO, line, std::min<std::size_t>(length, sizeof line - 1));
        static_cast<void>(written);
    }
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    // The default action ends the process with the same signal.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

const bool installed = [] {
    // Loads the unwinder now, not inside the handler.
    void* frame[1];
    backtrace(frame, 1);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction action {};
        action.sa_handler = report;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
    return true;
}();

}  // namespace kxcrashreport
