// Crash reports: what is purged without an upload, the upload request
// against a loopback listener, and the failure path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/kxcrashreportmanager.h"
#include "core/utility/kxutility.h"

namespace {

// Answers one HTTP request on 127.0.0.1 with the given status and keeps
// what it received.
class KXCrashListener {
public:
    // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname
    // reads it back for base(). The thread starts last, once the socket listens, so a client that
    // connects before accept() is reached waits in the queue instead of being refused.
    explicit KXCrashListener(int status) : m_status(status) {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_socket, 1);
        m_thread = std::thread([this] { serve(); });
    }
    // On Linux, shutting down a listening socket wakes a blocked accept() with an error. serve()
    // then returns, and join() does not hang when no request ever came.
    ~KXCrashListener() {
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // Blocks until serve() has set its result. The future gives its value up once, so call this
    // once per listener.
    std::string requestLine() { return m_request.get().first; }
    // Read this only after requestLine() has returned: serve() writes m_body before it sets the
    // promise, and that order is the only synchronisation between the two threads.
    std::string body() { return m_body; }

private:
    void serve() {
        const int client = ::accept(m_socket, nullptr, nullptr);
        if (client < 0) {
            // An empty result still releases a caller waiting in requestLine().
            m_received.set_value({});
            return;
        }
        std::string data;
        char buffer[4096];
        std::size_t headerEnd = std::string::npos;
        std::size_t wanted = 0;
        while (true) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            data.append(buffer, static_cast<std::size_t>(got));
            // The search covers all the data so far, since the blank line may be split between two
            // reads. Without a Content-Length, wanted stays 0 and the body counts as complete with
            // the headers.
            if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
                std::smatch match;
                const std::string headers = data.substr(0, headerEnd);
                if (std::regex_search(headers, match, std::regex("Content-Length: *([0-9]+)", std::regex::icase))) {
                    wanted = std::stoul(match[1]);
                }
            }
            // The 4 is the length of the blank line's "\r\n\r\n": headers ending at offset 200
            // with a Content-Length of 7 are complete at 211 bytes. Waiting for the client to
            // close instead could block both sides, as it is waiting for the reply.
            if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + wanted) break;
        }
        const std::string reply =
            "HTTP/1.1 " + std::to_string(m_status) + " Answer\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
        m_body = headerEnd == std::string::npos ? std::string() : data.substr(headerEnd + 4);
        m_received.set_value({data.substr(0, data.find("\r\n")), m_body});
    }

    int m_status;
    int m_socket = -1;
    int m_port = 0;
    std::string m_body;
    std::promise<std::pair<std::string, std::string>> m_received;
    // Taken from m_received, which must therefore stay declared above it.
    std::future<std::pair<std::string, std::string>> m_request = m_received.get_future();
    std::thread m_thread;
};

class KXCrashFakeSource : public KXCrashReportSource {
public:
    bool hasPendingCrashReport() override { return pending; }
    std::optional<std::vector<std::uint8_t>> loadPendingCrashReportData() override { return data; }
    bool parseCrashReport(const std::vector<std::uint8_t>&) override { return parses; }
    void purgePendingCrashReport() override {
        // Counted before the callback, so a test woken by onPurge already sees the new number.
        ++purged;
        if (onPurge) onPurge();
    }
    void enableCrashReporter() override { ++enabled; }
    std::string reportFileExtension() override { return "plcrash"; }

    bool pending = true;
    bool parses = true;
    // Seven bytes with a zero among them, so a body handled as a C string would arrive cut to
    // five.
    std::optional<std::vector<std::uint8_t>> data = std::vector<std::uint8_t>{'c', 'r', 'a', 's', 'h', 0, 1};
    std::atomic<int> purged{0};
    int enabled = 0;
    std::function<void()> onPurge;
};

class KXCrashReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/kx-crash-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        // The temporary stream closes at the end of this statement, so the id is in the file
        // before the manager is given its path.
        std::ofstream(m_folder + "/machine-id") << "0123456789abcdef0123456789abcdef\n";
        m_manager.setMachineIdPath(m_folder + "/machine-id");
        m_manager.setSource(m_source);
    }
    void TearDown() override {
        if (!std::getenv("KEEP_TEST_TMP")) std::filesystem::remove_all(m_folder);
    }
    std::string m_folder;
    std::shared_ptr<KXCrashFakeSource> m_source = std::make_shared<KXCrashFakeSource>();
    KXCrashReportManager m_manager;
};

}  // namespace

TEST_F(KXCrashReportTest, TheFileNameIsMachineIdStampBuildAndExtension) {
    // The whole name must match, so the newline that ends the machine id file may not get into it.
    const std::string name = m_manager.crashFileName();
    EXPECT_TRUE(std::regex_match(name, std::regex("0123456789abcdef0123456789abcdef-[0-9]{14}-[0-9]+\\.plcrash")))
        << name;
    m_manager.setMachineIdPath(m_folder + "/none");
    EXPECT_EQ(m_manager.crashFileName().front(), '-') << "an unreadable machine id is empty";
}

TEST_F(KXCrashReportTest, AReportThatCannotBeLoadedOrParsedIsPurgedWithoutAnUpload) {
    m_manager.setEndpoint("http://127.0.0.1:9");  // nothing may be sent
    m_source->data.reset();
    m_manager.checkAndSendcrashReport();
    EXPECT_EQ(m_source->purged, 1);
    EXPECT_EQ(m_source->enabled, 1);
    m_source->data = std::vector<std::uint8_t>{1};
    m_source->parses = false;
    m_manager.checkAndSendcrashReport();
    EXPECT_EQ(m_source->purged, 2);
    // With nothing pending the purge count stays at 2, while the reporter is enabled on each of
    // the three checks.
    m_source->pending = false;
    m_manager.checkAndSendcrashReport();
    EXPECT_EQ(m_source->purged, 2);
    EXPECT_EQ(m_source->enabled, 3);
}

TEST_F(KXCrashReportTest, TheUploadPostsTheRawReportWithItsCheckAndIsPurgedEitherWay) {
    for (const int status : {200, 404}) {
        SCOPED_TRACE(status);
        // A listener answers a single request, so each status gets its own.
        KXCrashListener listener(status);
        m_manager.setEndpoint(listener.base());
        std::promise<bool> outcome;
        m_manager.uploadTheCrashReport(
            *m_source->data, [&] { outcome.set_value(true); }, [&] { outcome.set_value(false); });
        auto result = outcome.get_future();
        // The callbacks hold outcome by reference. The time limit turns an upload that never
        // answers into a failure instead of a hang.
        ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(result.get(), status == 200);

        const std::string line = listener.requestLine();
        std::smatch match;
        ASSERT_TRUE(std::regex_match(
            line, match, std::regex("POST /\\?ver=1&check=([0-9A-F]{32})&fid=([^&]+)&fsize=7&range=0 HTTP/1\\.1")))
            << line;
        // The check is the MD5, in upper-case hex, of the fid as it stands in the request line
        // followed by a fixed suffix.
        EXPECT_EQ(match[1].str(), stringMD5(match[2].str() + "Rfmtzk748"));
        // The explicit length keeps the zero byte, at which a plain literal would end.
        EXPECT_EQ(listener.body(), std::string("crash\0\1", 7));
    }

    // Through the whole path: the failed upload purges the report too.
    KXCrashListener refusing(500);
    m_manager.setEndpoint(refusing.base());
    std::promise<void> purged;
    m_source->onPurge = [&purged] { purged.set_value(); };
    m_manager.checkAndSendcrashReport();
    ASSERT_EQ(purged.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // A count of 1 also shows that the two direct uploads above purged nothing: the purge belongs
    // to checkAndSendcrashReport(), not to uploadTheCrashReport().
    EXPECT_EQ(m_source->purged, 1);
}

TEST_F(KXCrashReportTest, WithoutAnEndpointTheUploadFails) {
    std::promise<bool> outcome;
    // The fixture is new for each test, so no endpoint is set here, and the failure callback must
    // still run or the get() below would wait forever.
    m_manager.uploadTheCrashReport(
        {1, 2}, [&] { outcome.set_value(true); }, [&] { outcome.set_value(false); });
    EXPECT_FALSE(outcome.get_future().get());
}
