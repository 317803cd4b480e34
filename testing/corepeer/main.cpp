// kx_corepeer: one messaging core, headless, driven by JSON lines.
//
//   kx_corepeer --host 127.0.0.1 --port N
//
// Commands come on standard input, one JSON object per line; replies and
// every core event go to standard output, one JSON object per line. The end
// of standard input quits like the "quit" command. See README.md.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "core/services/curlproxy.h"
#include "platform/mainloop.h"
#include "testing/corepeer/peerapp.h"
#include "testing/corepeer/peermainloop.h"

namespace {

void corePeerUsage() {
    std::cerr << "usage: kx_corepeer --host <127.x.y.z> --port <port>\n"
                 "  reads JSON commands on stdin, writes replies and core events on stdout\n";
}

bool corePeerParseArgs(int argc, char** argv, corepeer::PeerApp::Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--host" || arg == "--port") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--host") {
                options.host = value;
            } else {
                if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos)
                    return false;
                options.port = std::stoi(value);
            }
        } else {
            return false;
        }
    }
    // A literal loopback address without a port: the stream connects to it
    // as given and never asks a resolver.
    return options.host.find(':') == std::string::npos && corepeer::PeerApp::isLoopbackLiteral(options.host) &&
           options.port > 0 && options.port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
    corepeer::PeerApp::Options options;
    if (!corePeerParseArgs(argc, argv, options)) {
        corePeerUsage();
        return 2;
    }
    // The picture worker's HTTP requests must go straight to the loopback
    // services, never through a proxy from the environment.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    std::signal(SIGPIPE, SIG_IGN);
    // Before any thread exists.
    CurlProxy::globalInit();

    // The core writes its trace lines to standard output; the protocol keeps
    // the real standard output to itself and the traces go to standard error.
    const int protocolFd = ::dup(STDOUT_FILENO);
    if (protocolFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::perror("kx_corepeer: cannot set up the output");
        return 1;
    }

    corepeer::PeerMainLoop loop(STDIN_FILENO);
    platform::MainLoop::install(&loop);
    auto output = std::make_shared<corepeer::PeerOutput>(protocolFd);
    corepeer::PeerApp app(loop, output, options);
    app.start();
    loop.run({
        [&app](std::string line) { app.handleLine(line); },
        [&app] { app.handleOverlongLine(); },
        [&app] { app.quit(); },
    });
    app.shutdown();
    platform::MainLoop::uninstall(&loop);
    ::close(protocolFd);
    return 0;
}
