// The sessions' work on the offline-file engine: the upload and the
// download of app/filetransfer as KXFileTransferWork.
#include <utility>

#include "app/filetransfer/kxdownloadsession.h"
#include "app/filetransfer/kxfilemanager.h"
#include "app/filetransfer/kxfiletransfersession.h"
#include "app/filetransfer/kxuploadsession.h"
#include "app/storage/services/kxclientconfig.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/mainloop.h"

namespace {

// One engine transfer as a session's work. An upload's engine is made when
// it starts; a download's when the session is made.
class KXFileTransferEngineWork final : public KXFileTransferWork {
public:
    using EngineMaker = std::function<std::unique_ptr<KXTransferEngine>()>;

    explicit KXFileTransferEngineWork(std::unique_ptr<KXTransferEngine> engine) : m_engine(std::move(engine)) {}
    explicit KXFileTransferEngineWork(EngineMaker maker) : m_maker(std::move(maker)) {}
    // A transfer that must not run: it fails when started, for `why`.
    static std::unique_ptr<KXFileTransferEngineWork> refusing(std::string why) {
        auto work = std::make_unique<KXFileTransferEngineWork>(EngineMaker());
        work->m_refusal = std::move(why);
        return work;
    }

    std::uint64_t initialTotalBytes() const override { return m_engine ? m_engine->totalBytes() : 0; }

    void start(Reports reports) override {
        if (!m_refusal.empty()) {
            // Reported on a later turn, as an engine reports.
            platform::MainLoop::instance().post([failed = reports.failed, why = m_refusal] {
                if (failed) failed(KXTransferFailure::of(KXTransferFailure::Kind::Other, why));
            });
            return;
        }
        if (!m_engine && m_maker) m_engine = m_maker();
        if (!m_engine) {
            if (reports.failed)
                reports.failed(
                    KXTransferFailure::of(KXTransferFailure::Kind::Other, "the transfer could not be set up"));
            return;
        }
        KXTransferEngine* engine = m_engine.get();
        KXTransferEngine::Listener listener;
        listener.totalBytesChanged = [engine, progress = reports.progress](std::uint64_t totalBytes) {
            if (progress) progress(totalBytes, engine->speed());
        };
        listener.statusChanged = [engine, completed = reports.completed, failed = reports.failed](std::int32_t status) {
            if (status == KXTransferEngineComplete && completed) completed();
            if (status == KXTransferEngineFailed && failed) failed(engine->failure());
            // Cancelled is the session's own doing.
        };
        m_engine->setListener(std::move(listener));
        m_engine->start();
    }

    void cancel() override {
        if (!m_engine) return;
        m_engine->setListener({});
        m_engine->cancel();
    }

    void pause() override {
        if (m_engine) m_engine->pause();
    }

    bool canRetry() const override { return m_engine && m_engine->canRetry(); }
    bool retry() override { return m_engine && m_engine->retry(); }

private:
    EngineMaker m_maker;
    std::unique_ptr<KXTransferEngine> m_engine;
    std::string m_refusal;
};

}  // namespace

std::string KXFileTransferEngineSessions::partialRecordPath(KXServiceCenter& center) {
    const std::optional<std::string> folder = center.currentUserCacheDirectoryPath();
    return folder ? *folder + "/partialdownloads.text" : std::string();
}

KXFileTransferOfflineSession::WorkMaker KXFileTransferEngineSessions::workMaker(KXServiceCenter& center,
                                                                                KXClientConfig& config) {
    return [&center, &config](const std::shared_ptr<KXFileTransfer>& transfer) -> std::unique_ptr<KXFileTransferWork> {
        if (!transfer) return nullptr;
        if (transfer->isUpload) {
            // An upload listed before (restored at login) carries the size
            // its row shows; the identity is formed again from the items.
            const std::optional<std::string> listedID = transfer->fileID;
            const std::uint64_t listedSize = transfer->filePacketSize;
            if (!KXFileManager::getfileidWithFileTransfer(*transfer)) return nullptr;
            if (listedID && listedSize > 0 && transfer->fileID && transfer->filePacketSize != listedSize) {
                // The items changed size since: what the row describes can no
                // longer be sent, and the new bytes would never reach the
                // row's size. It stays listed as it was and fails when started.
                const std::string why = "the chosen items changed size since the transfer was listed (" +
                                        std::to_string(transfer->filePacketSize) + " bytes, listed " +
                                        std::to_string(listedSize) + ")";
                transfer->fileID = listedID;
                transfer->filePacketSize = listedSize;
                return KXFileTransferEngineWork::refusing(why);
            }
            return std::make_unique<KXFileTransferEngineWork>(
                [transfer, &config]() -> std::unique_ptr<KXTransferEngine> {
                    KXUploadSession::Server server;
                    server.host = config.offlineServerHost().value_or("");
                    server.port = config.offlineServerHostPort();
                    server.password = config.offlinePwd();
                    return std::make_unique<KXUploadSession>(transfer, std::move(server));
                });
        }
        KXDownloadSession::Options options;
        options.downloadFolder = center.downloadDir();
        options.partialRecordPath = partialRecordPath(center);
        return std::make_unique<KXFileTransferEngineWork>(std::make_unique<KXDownloadSession>(transfer, options));
    };
}

void KXFileTransferEngineSessions::install() {
    KXFileTransferOfflineSession::installFactory(
        workMaker(KXServiceCenter::defualtCenter(), KXClientConfig::shareClientConfig()));
}
