// The sessions' work on the offline-file engine: the upload and the
// download of app/filetransfer as KXFileTransferWork.
#include <utility>

#include "app/filetransfer/kxdownloadsession.h"
#include "app/filetransfer/kxfilemanager.h"
#include "app/filetransfer/kxfiletransfersession.h"
#include "app/filetransfer/kxuploadsession.h"
#include "app/storage/services/kxclientconfig.h"
#include "app/storage/services/kxservicecenter.h"

namespace {

// One engine transfer as a session's work. An upload's engine is made when
// it starts; a download's when the session is made.
class KXFileTransferEngineWork final : public KXFileTransferWork {
public:
    using EngineMaker = std::function<std::unique_ptr<KXTransferEngine>()>;

    explicit KXFileTransferEngineWork(std::unique_ptr<KXTransferEngine> engine) : m_engine(std::move(engine)) {}
    explicit KXFileTransferEngineWork(EngineMaker maker) : m_maker(std::move(maker)) {}

    std::uint64_t initialTotalBytes() const override { return m_engine ? m_engine->totalBytes() : 0; }

    void start(Reports reports) override {
        if (!m_engine && m_maker) m_engine = m_maker();
        if (!m_engine) {
            if (reports.failed) reports.failed("the transfer could not be set up");
            return;
        }
        KXTransferEngine* engine = m_engine.get();
        KXTransferEngine::Listener listener;
        listener.totalBytesChanged = [engine, progress = reports.progress](std::uint64_t totalBytes) {
            if (progress) progress(totalBytes, engine->speed());
        };
        listener.statusChanged = [engine, completed = reports.completed, failed = reports.failed](std::int32_t status) {
            if (status == KXTransferEngineComplete && completed) completed();
            if (status == KXTransferEngineFailed && failed) failed(engine->failureReason());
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

private:
    EngineMaker m_maker;
    std::unique_ptr<KXTransferEngine> m_engine;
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
            if (!KXFileManager::getfileidWithFileTransfer(*transfer)) return nullptr;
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
